// The class behind IPzPrjObjSmartPhotoLayout and the steps of its layout
// algorithms. Built only by the kind dispatch over an engine object with the
// ID "photoslayout".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "object/PzObjPropImp.h"
#include "project/PzPrjSmartPhotoLayout.h"
#include "util/Pz4Types.h"

class CPzPrjSmartPhotoLayoutObj;

// The property sub-object: the cells are the layout page's objects.
class CPzSmartLayoutProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  int32_t HasPeFlags24And28() override { return 0; }
  PubVorPE::IObject* GetImagePeObj() override { return nullptr; }
  int32_t IsTopLevel() override { return 0; }
  void EndEditLayer() override;
  int32_t GetSubObjCount() override;
  IPzPrjObjBase* GetSubObj(int32_t index) override;
  int32_t RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) override;

 private:
  CPzPrjSmartPhotoLayoutObj* Layout() const;
};

// A cell's place for moving frames: its rectangle without rotation and the
// rotation in whole degrees.
struct SmartCellPlace {
  tagDRECT rect;
  double rotation = 0;
};

// A cell turned into a frame, with its index on the page and its place.
struct SmartFrameCell {
  IPzPrjObjBase* cell = nullptr;  // owned by the list that holds it
  int32_t index = 0;
  SmartCellPlace place;
};

class CPzPrjSmartPhotoLayoutObj final : public CPzPrjObjT<IPzPrjObjSmartPhotoLayout, CPzSmartLayoutProp> {
 public:
  explicit CPzPrjSmartPhotoLayoutObj(PubVorPE::IObject* object);

  // ---- IPzPrjObjBase positions answered differently ----
  int32_t GetLayerFileName(std::wstring&) override { return 0; }
  int32_t SetLayerFileName(const wchar_t*) override { return 0; }
  int32_t GetMaskFileName(std::wstring&) override { return 0; }
  int32_t SetMaskFileName(const wchar_t*) override { return 0; }
  int32_t IsPhotoObj() override { return 0; }
  int32_t IsDemoImage() override { return 0; }
  int32_t IsInImageLibrary() override { return 0; }
  int32_t GetImageSize(PubVorPE::SIZE*) override { return 0; }
  PubVorPE::IObject* GetImagePeObj() override { return nullptr; }
  const wchar_t* GetLayerOriFile(std::wstring& path) override { return path.c_str(); }
  int32_t SetLayerOriFile(const wchar_t*) override { return 0; }
  IPzPrjObjBase* GetSubObj(int32_t index) override { return GetCellObj(index); }
  int32_t GetObjKind() override { return kPrjObjSmartPhotoLayout; }

  // ---- IPzPrjObjSmartPhotoLayout ----
  int32_t SetPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, IPzUndoRedo** record, int32_t flags) override;
  int32_t SetPhotoFiles(const std::vector<std::wstring>& files, IPzUndoRedo** record, int32_t flags) override;
  int32_t AddPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, IPzUndoRedo** record, int32_t flags) override;
  int32_t AddPhotoFiles(const std::vector<std::wstring>& files, IPzUndoRedo** record, int32_t flags) override;
  int32_t GetPhotos(std::vector<SUBFRAME_FILE_NODE>& photos) override;
  int32_t GetPhotoFiles(std::vector<std::wstring>& files) override;
  int32_t ApplyLayoutPage(PubVorPE::IPage* page, IPzUndoRedo** record, const std::vector<SUBFRAME_FILE_NODE>* photos,
                          int32_t notify) override;
  int32_t ApplyFrameObj(PubVorPE::IObject* frame, IPzUndoRedo** record) override;
  int32_t ApplyFrameFromPaper(PubVorPE::IObject* frame, IPzUndoRedo** record) override;
  int32_t ApplyFrameFile(const wchar_t* file, IPzUndoRedo** record) override;
  int32_t IsSamePhotos(IPzPrjObjSmartPhotoLayout* other) override;
  void RefitToPaper() override;
  PubVorPE::SIZE* GetLayoutSize(PubVorPE::SIZE* size) override;
  tagDSIZE* GetCellFrameSize(tagDSIZE* size) override;
  int32_t GetLayoutMargin(PubVorPE::RECT* margin) override;
  int32_t SetLayoutMargin(const PubVorPE::RECT& margin) override;
  const wchar_t* GetLayoutID(std::wstring& id) override;
  int32_t SetLayoutID(const wchar_t* id) override;
  int32_t IsBackgroundLayout() override;
  int32_t ApplLayoutAlgorithm(const wchar_t* guid) override;
  const wchar_t* GetFrameID(std::wstring& id) override;
  int32_t SetFrameID(const wchar_t* id) override;
  int32_t IsThemePage() override;
  int32_t SetThemePage(int32_t theme) override;
  int32_t IsNonFrameLayout() override;
  int32_t GetPLBkgMode() override;
  int32_t GetEdSub() override;
  int32_t SetEdSub(int32_t value) override;
  int32_t SetQuickMode(int32_t quick) override;
  int32_t GetQuickMode() override;
  int32_t EnsureFilled() override;
  PubVorPE::IPage* GetLayoutPage() override;
  IPzPrjObjBase* GetCellObj(int32_t index) override;
  int32_t GetSmartManualMode() override;
  int32_t SetSmartManualMode(int32_t manual) override;

  // ---- Steps shared by the layout code ----
  // The layout page's objects: the carried page, or the engine object itself
  // when it cannot carry one; null otherwise (borrowed).
  PubVorPE::IElement* CellContainer();
  int32_t CellCount();
  // Puts `page` in place as the layout page (see ApplyLayoutPage).
  int32_t AttachLayoutPage(PubVorPE::IPage* page, IPzUndoRedo** record, int32_t notify);
  void StorePaper();
  // The object removed through RemoveSubObj (position 26 of the property
  // sub-object).
  int32_t RemoveCell(IPzPrjObjBase* child, IPzUndoRedo** record);

  // Layout algorithms.
  static void GetObjRectAndRotation(PubVorPE::IObject* object, SmartCellPlace& place);
  double GetLayoutUnitScale();
  int32_t IsFrameLayoutID(const std::wstring& id);
  tagDSIZE CalcCellFrameSize(const wchar_t* frameName);
  std::wstring GetCellFrameName();
  PubVorPE::IPage* BuildLayoutPage(const std::vector<SUBFRAME_FILE_NODE>& photos);
  void TransferFrames(PubVorPE::IPage* newPage, PubVorPE::IPage* oldPage, const std::wstring& frameId, double scale);
  int32_t FillPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, int32_t flags);
  // A copy of `object` that went through a temporary project file (the
  // caller's), or null; the file is gone afterwards.
  static PubVorPE::IObject* CopyThroughTmpProject(PubVorPE::IObject* object);
  // For each design size: both papers set to it, and every frame cell placed
  // where the source page's object at its index stands.
  static void PlaceFramesPerDesignSize(PubVorPE::IPage* source, PubVorPE::IPage* target,
                                       const std::vector<PubVorPE::SIZE>& designs,
                                       const std::vector<SmartFrameCell>& cells, double scale);
  // New places for the frame cells of `page` when their frame becomes
  // `frameName`; 1 when it gave them.
  int32_t RelayoutForFrame(PubVorPE::IPage* page, const std::wstring& frameName, std::vector<tagDRECT>& rects,
                           std::vector<double>& rotations);

 private:
  ~CPzPrjSmartPhotoLayoutObj() override;

  std::vector<tagDSIZE> ServicePhotoSizes(const std::vector<SUBFRAME_FILE_NODE>& photos);
  tagDSIZE LayoutSizeD();
  int32_t DefaultLayoutIndex(int32_t count);

  bool m_filling = false;
};

// What the kind dispatch makes for "photoslayout".
IPzPrjObjBase* NewSmartPhotoLayoutObj(PubVorPE::IObject* object);
