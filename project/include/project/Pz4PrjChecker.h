// The pre-order checker: walks a project's pages in the background (one page
// per timer tick on the user-interface thread) and keeps the warnings the
// host shows before an order: missing or low-resolution pictures, pictures
// beyond the safe area or on a removable drive, empty cells and pages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Unknown.h"

class IPz4Prj;
class IPz4PrjPage;
class IPzPrjObjBase;
namespace PubVorPE {
class IObject;
}

// Indices of the warning flag bytes.
enum : int32_t {
  kPrjWarnFileLost = 0,
  kPrjWarnLowQuality = 1,
  kPrjWarnBeyondSafeRect = 2,
  kPrjWarnRemovableDrive = 3,
  kPrjWarnEmptyPage = 4,
  kPrjWarnEmptyCell = 6,
  kPrjWarnKinds = 7,
};

// Called once when the background walk has visited every page.
using PrjCheckDone = void (*)(intptr_t argument);

// Positions 0 ... 19; a COM head of three. One thread (the one that built the
// checker) for everything but CheckPageObjs and CheckObj.
class IPz4PrjChecker {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;                            // 0
  virtual uint32_t AddRef() = 0;                                                                // 1
  virtual uint32_t Release() = 0;                                                               // 2
  // The project is not referenced: it must outlive the walk.
  virtual int32_t StartCheck(IPz4Prj* project, PrjCheckDone callback, intptr_t argument) = 0;   // 3
  virtual void StopCheck() = 0;                                                                 // 4
  virtual int32_t CheckPageObjs(IPz4PrjPage* page) = 0;                                         // 5
  virtual int32_t CheckObj(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;                       // 6
  virtual int32_t GetWarningKinds(uint8_t kinds[kPrjWarnKinds]) = 0;                            // 7
  virtual int32_t IsLowQuality(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;                   // 8
  virtual int32_t IsFileLost(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;                     // 9
  virtual int32_t IsOnRemovableDrive(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;             // 10
  virtual int32_t IsBeyondSafeRect(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;               // 11
  virtual int32_t IsPageEmpty(IPz4PrjPage* page) = 0;                                           // 12
  virtual int32_t IsEmptyCell(IPz4PrjPage* page, IPzPrjObjBase* object) = 0;                    // 13
  virtual int32_t GetObjWarnings(IPz4PrjPage* page, IPzPrjObjBase* object, uint8_t flags[kPrjWarnKinds]) = 0;  // 14
  // Borrowed: the checker keeps the reference.
  virtual IPz4PrjPage* GetNextWarnedPage() = 0;                                                 // 15
  virtual std::wstring GetWarningText(PubVorPE::IObject* object, uint8_t flags[kPrjWarnKinds]) = 0;  // 16
  // Kind 7: any warning.
  virtual int32_t HasWarning(IPzPrjObjBase* object, int32_t kind) = 0;                          // 17
  virtual void ShowUnsafeRect(IPz4PrjPage* page) = 0;                                           // 18
  virtual void HideUnsafeRect(IPz4PrjPage* page) = 0;                                           // 19

 protected:
  ~IPz4PrjChecker() = default;
};
