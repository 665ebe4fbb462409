// The smart photo layout: one object on a page ("photoslayout") that carries a
// page of its own, the layout page, whose objects are the cells that show the
// user's photos. The arrangements come from the host's smart-layout service
// (PzSmartLayoutService.h); this object keeps the photo list, fills the cells,
// turns them into frames and fits them to a new paper. Its state lives in the
// engine: the object's "sec" properties and those of the layout page.
//
// Made by CreatePz4PrjObj; the caller owns one reference. One thread at a
// time; the deferred filling holds the process-wide engine lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/PzPrjObj.h"
#include "util/Pz4Types.h"

// One photo of a layout: its file and its size in pixels.
struct SUBFRAME_FILE_NODE {
  std::wstring path;
  int32_t width = 0;
  int32_t height = 0;
};

// Positions 0 ... 53 are those of IPzPrjObjBase; GetObjKind gives 6.
class IPzPrjObjSmartPhotoLayout : public IPzPrjObjBase {
 public:
  // ---- The photo list (`record` may be null: the change then goes to the
  // host's undo list; flags bit 0 asks the host to place faces) ----
  virtual int32_t SetPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, IPzUndoRedo** record,
                            int32_t flags) = 0;                                                    // 54
  virtual int32_t SetPhotoFiles(const std::vector<std::wstring>& files, IPzUndoRedo** record, int32_t flags) = 0;  // 55
  virtual int32_t AddPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, IPzUndoRedo** record,
                            int32_t flags) = 0;                                                    // 56
  virtual int32_t AddPhotoFiles(const std::vector<std::wstring>& files, IPzUndoRedo** record, int32_t flags) = 0;  // 57
  // The photos the cells show, appended; the number appended.
  virtual int32_t GetPhotos(std::vector<SUBFRAME_FILE_NODE>& photos) = 0;                            // 58
  virtual int32_t GetPhotoFiles(std::vector<std::wstring>& files) = 0;                              // 59

  // ---- Layout pages and frames ----
  // A copy of `page` (null: the current page emptied) filled with `photos`
  // (null: the current ones) becomes the layout page.
  virtual int32_t ApplyLayoutPage(PubVorPE::IPage* page, IPzUndoRedo** record,
                                  const std::vector<SUBFRAME_FILE_NODE>* photos, int32_t notify) = 0;  // 60
  virtual int32_t ApplyFrameObj(PubVorPE::IObject* frame, IPzUndoRedo** record) = 0;                // 61
  virtual int32_t ApplyFrameFromPaper(PubVorPE::IObject* frame, IPzUndoRedo** record) = 0;          // 62
  virtual int32_t ApplyFrameFile(const wchar_t* file, IPzUndoRedo** record) = 0;                    // 63
  // 1 when both show the same photo files in the same order.
  virtual int32_t IsSamePhotos(IPzPrjObjSmartPhotoLayout* other) = 0;                               // 64
  virtual void RefitToPaper() = 0;                                                                  // 65

  // ---- Settings ----
  virtual PubVorPE::SIZE* GetLayoutSize(PubVorPE::SIZE* size) = 0;                                  // 66
  virtual tagDSIZE* GetCellFrameSize(tagDSIZE* size) = 0;                                           // 67
  virtual int32_t GetLayoutMargin(PubVorPE::RECT* margin) = 0;                                      // 68
  virtual int32_t SetLayoutMargin(const PubVorPE::RECT& margin) = 0;                                // 69
  virtual const wchar_t* GetLayoutID(std::wstring& id) = 0;                                         // 70
  virtual int32_t SetLayoutID(const wchar_t* id) = 0;                                               // 71
  virtual int32_t IsBackgroundLayout() = 0;                                                         // 72
  // Lays the photos out with the algorithm of `guid`; 0 when the service
  // has no arrangement for them (the layout is then unchanged).
  virtual int32_t ApplLayoutAlgorithm(const wchar_t* guid) = 0;                                     // 73
  virtual const wchar_t* GetFrameID(std::wstring& id) = 0;                                          // 74
  virtual int32_t SetFrameID(const wchar_t* id) = 0;                                                // 75
  virtual int32_t IsThemePage() = 0;                                                                // 76
  virtual int32_t SetThemePage(int32_t theme) = 0;                                                  // 77
  virtual int32_t IsNonFrameLayout() = 0;                                                           // 78
  virtual int32_t GetPLBkgMode() = 0;                                                               // 79
  virtual int32_t GetEdSub() = 0;                                                                   // 80
  virtual int32_t SetEdSub(int32_t value) = 0;                                                      // 81
  virtual int32_t SetQuickMode(int32_t quick) = 0;                                                  // 82
  virtual int32_t GetQuickMode() = 0;                                                               // 83
  // Fills the cells from a stored photo list: the filling's result when a
  // list waited, else 0.
  virtual int32_t EnsureFilled() = 0;                                                               // 84
  virtual PubVorPE::IPage* GetLayoutPage() = 0;                                                     // 85: borrowed
  // The cell at `index` (the caller's), after EnsureFilled; null outside.
  virtual IPzPrjObjBase* GetCellObj(int32_t index) = 0;                                             // 86
  virtual int32_t GetSmartManualMode() = 0;                                                         // 87
  virtual int32_t SetSmartManualMode(int32_t manual) = 0;                                           // 88

 protected:
  ~IPzPrjObjSmartPhotoLayout() = default;
};
