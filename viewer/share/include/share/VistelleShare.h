// Sharing in the viewer's frame: the share, gift and plug-in menus popped up
// from the tool bar's buttons, sharing the current picture to the web site
// (the share dialog, the JPEG and the task file for the order upload
// manager), sending it by e-mail, opening gift pages, starting the product
// program of a plug-in page, and the shared photo's upload progress with
// its tip.
//
// The frame makes one once its window exists and keeps it until its
// teardown. UI thread only; the gift request answers on a worker and is
// moved to the UI thread here.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MailSender.h"
#include "platform/vortal/Animation.h"
#include "platform/vortal/Control.h"
#include "share/ModuleSupportTask.h"
#include "share/PicShareJob.h"
#include "share/ShareWindows.h"
#include "util/MsgWnd.h"
#include "viewer/VistelleFrameShare.h"
#include "viewer/VistellePage.h"

// What sharing needs of the frame beyond IVistelleHost. Every member may be
// empty.
struct ShareFrameServices {
  // The e-mail of the user's web account; empty when none is known.
  std::function<std::wstring()> webLoginEmail;
  std::function<void()> shareToBlog;
  // The print service's server for the gift request.
  std::function<ShareServer()> server;
  // Runs a request; empty: the request manager's shared worker.
  std::function<void(IPz4WebTaskCommunication* task)> runRequest;
};

// Posted to the share object's window when gift records arrived.
inline constexpr uint32_t WM_SHARE_GIFTS = 2127;

class CVistelleShare : public IVistelleFrameShare, public CPz4ThreadSwithHelper, public IPzUploadTipsSink {
 public:
  enum MenuKind { kShareMenu = 0, kGiftMenu = 1, kPlugMenu = 2 };

  CVistelleShare(IVistelleHost* host, ShareFrameServices services);
  ~CVistelleShare() override;
  CVistelleShare(const CVistelleShare&) = delete;
  CVistelleShare& operator=(const CVistelleShare&) = delete;

  // At the frame's window creation: the share and plug-in menus, the gift
  // request (unless `requestGifts` is false), and the mail folders of
  // earlier runs that are more than a day old go.
  void Start(bool requestGifts);
  void OnFrameCreated() override { Start(true); }
  void BuildShareMenu();
  void BuildGiftMenu();
  void BuildPlugMenu();
  void DestroyMenu(MenuKind kind);
  // Replaces the gift records and builds the gift menu when it is not there.
  void SetGiftModules(std::vector<VistelleGiftModule> modules) override;
  void RequestGiftModules();

  // The menu actions.
  int UploadToShare(const std::wstring& email);
  int SendPictureByMail();
  void OnShareChoice(intptr_t value);
  void OnGiftChoice(intptr_t index);
  // Opens a gift page in the web browser; says so when none took it.
  void OpenGiftPage(const std::wstring& address) override;
  void OnPlugChoice(intptr_t index);
  // Pops the menu up over its button (the hover, or the frame's click).
  void PopUp(MenuKind kind);

  // The value of message 2159 (see ShareProgressValue).
  void OnShareProgress(int value) override;

  // ---- IPzUploadTipsSink ----
  void OnTipsClosed() override;
  void OnTipsYes() override;
  void OnTipsNo() override {}

  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;

  // For tests and tools.
  zx::vortal::Control* Menu(MenuKind kind) const { return menus_[kind].menu.get(); }
  const std::vector<VistelleGiftModule>& GiftRecords() const { return giftMenuRecords_; }
  CPzUploadTips* Tip() const { return tip_; }
  const std::wstring& LastTaskFile() const { return job_ ? job_->LastTaskFile() : noTask_; }
  // Where mailed pictures are written (a fresh folder below it per mail).
  static std::wstring MailFolderBase();
  // Removes the folders below MailFolderBase older than `ageSeconds`.
  static void RemoveOldMailFolders(int64_t ageSeconds);

 private:
  struct MenuState {
    zx::vortal::Ref<zx::vortal::Ui> ui;
    zx::vortal::Ref<zx::vortal::Control> menu;
    std::vector<zx::vortal::Ref<zx::vortal::Control>> items;
  };
  // Loads "Menu.xml" and adds one item per (caption, value); false when the
  // layout or its menu is missing.
  bool StartMenu(MenuKind kind, const std::vector<std::pair<std::wstring, intptr_t>>& entries,
                 const std::vector<std::wstring>& names = {});
  zx::vortal::Control* Button(MenuKind kind);
  static void ButtonThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void ItemThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void OnItem(zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void BindButtons(bool bind);
  std::wstring Text(const char* id);
  void ShowMessage(const wchar_t* text);
  // The message box for a mail program that is missing or failed.
  void ReportMailFailure(zx::MailResult failure);

  IVistelleHost* host_;
  ShareFrameServices services_;
  MenuState menus_[3];
  zx::vortal::Ref<zx::vortal::Control> buttons_[3];
  std::vector<VistelleGiftModule> giftModules_;      // the latest records
  std::vector<VistelleGiftModule> giftMenuRecords_;  // what the gift menu shows
  std::unique_ptr<CPzPicShareJob> job_;
  CPzUploadTips* tip_ = nullptr;
  zx::vortal::Ref<zx::vortal::Animation> uploadAnimation_;
  std::wstring noTask_;
  // Records from the worker, waiting for the UI thread.
  struct Mailbox {
    std::mutex mutex;
    std::vector<std::vector<VistelleGiftModule>> waiting;
    HWND window = nullptr;
  };
  std::shared_ptr<Mailbox> mailbox_;
  std::unique_ptr<CFrameUiHost> dialogHost_;
  IUiLayerHost* previousDialogHost_ = nullptr;
};
