// The project's pre-order checker: a hidden message window whose timer walks
// the pages, and the warning records the host reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjChecker.h"
#include "project/Pz4PrjHead.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjObj.h"
#include "util/MsgWnd.h"
#include "util/Pz4Lock.h"

class CUsbDriveList;

// One warning: the page and (unless page-level) the object, both referenced.
struct tagPrjWarning {
  tagPrjWarning(IPz4PrjPage* page, IPzPrjObjBase* object);
  tagPrjWarning(const tagPrjWarning& other);
  tagPrjWarning& operator=(const tagPrjWarning& other);
  ~tagPrjWarning();

  IPz4PrjPage* page = nullptr;
  IPzPrjObjBase* object = nullptr;
  uint8_t flags[kPrjWarnKinds] = {};
};

class CPz4PrjCheckerImp final : public IPz4PrjChecker, public IMsgWndNotify {
 public:
  // The window timer that drives the walk.
  static constexpr uintptr_t kTimerId = 135;

  CPz4PrjCheckerImp();
  ~CPz4PrjCheckerImp() override;
  CPz4PrjCheckerImp(const CPz4PrjCheckerImp&) = delete;
  CPz4PrjCheckerImp& operator=(const CPz4PrjCheckerImp&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t StartCheck(IPz4Prj* project, PrjCheckDone callback, intptr_t argument) override;
  void StopCheck() override;
  int32_t CheckPageObjs(IPz4PrjPage* page) override;
  int32_t CheckObj(IPz4PrjPage* page, IPzPrjObjBase* object) override;
  int32_t GetWarningKinds(uint8_t kinds[kPrjWarnKinds]) override;
  int32_t IsLowQuality(IPz4PrjPage* page, IPzPrjObjBase* object) override;
  int32_t IsFileLost(IPz4PrjPage* page, IPzPrjObjBase* object) override;
  int32_t IsOnRemovableDrive(IPz4PrjPage* page, IPzPrjObjBase* object) override;
  int32_t IsBeyondSafeRect(IPz4PrjPage* page, IPzPrjObjBase* object) override;
  int32_t IsPageEmpty(IPz4PrjPage* page) override;
  int32_t IsEmptyCell(IPz4PrjPage* page, IPzPrjObjBase* object) override;
  int32_t GetObjWarnings(IPz4PrjPage* page, IPzPrjObjBase* object, uint8_t flags[kPrjWarnKinds]) override;
  IPz4PrjPage* GetNextWarnedPage() override;
  std::wstring GetWarningText(PubVorPE::IObject* object, uint8_t flags[kPrjWarnKinds]) override;
  int32_t HasWarning(IPzPrjObjBase* object, int32_t kind) override;
  void ShowUnsafeRect(IPz4PrjPage* page) override;
  void HideUnsafeRect(IPz4PrjPage* page) override;

  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;

  // The records, for tests.
  const std::vector<tagPrjWarning>& Warnings() const { return m_warnings; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(CPz4PrjCheckerImp& outer) : m_outer(outer) {}
    HRESULT QueryInterface(const IID& iid, void** object) override { return m_outer.QueryInterface(iid, object); }
    uint32_t AddRef() override { return m_outer.AddRef(); }
    uint32_t Release() override { return m_outer.Release(); }

   private:
    CPz4PrjCheckerImp& m_outer;
  };

  void OnTick();
  // The page's index in the held project, searched from the last page; -1.
  int32_t PageIndex(IPz4PrjPage* page) const;
  void MarkVisited(PubVorPE::IPage* page);
  bool Visited(PubVorPE::IPage* page) const;
  // The walk's rule: after the records of its page and of earlier pages.
  void AddAfterPage(const tagPrjWarning& record);
  // The rule of single checks: replaces, removes or inserts before the
  // records of its page and of later pages.
  void Update(const tagPrjWarning& record, bool hasWarnings);
  // Picture objects the warnings are about: not text, demo or library ones.
  static bool IsCheckedPicture(IPzPrjObjBase* object);

  Inner m_inner{*this};
  std::atomic<int32_t> m_refs{1};
  CUsbDriveList* m_drives;
  CPZAutoPtr<IPz4PrjPage> m_current;
  IPz4Prj* m_project = nullptr;
  PrjCheckDone m_callback = nullptr;
  intptr_t m_argument = 0;
  CMyCri m_lock;
  std::vector<tagPrjWarning> m_warnings;
  std::vector<PubVorPE::IPage*> m_visited;
  CMsgWnd* m_window = nullptr;
};
