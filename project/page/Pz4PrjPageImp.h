// The library's page class behind IPz4PrjPage. Host page classes derive from
// it; the positions that the base behaviour calls through the interface
// (GetBasePePage, GetPageType, DetachPePage, PrepareRender and the other
// positions it names) reach their overrides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/PeModuleHold.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPageIniProp.h"
#include "util/Pz4Types.h"

// Holds one reference to its engine page and none to its owner, which must
// outlive it. The property store is built on first use and rebuilt whenever
// another page object over the same engine page wrote in between. One
// thread at a time; a failure leaves 0, null or the default.
class IPz4PrjChecker;
class CPz4PrjPage : public CPz4PrjUnknown<IPz4PrjPage> {
 public:
  CPz4PrjPage(IPz4Prj* owner, PubVorPE::IPage* page);

  PubVorPE::IPage* GetPePage() override;
  PubVorPE::IPage* GetBasePePage() override;
  IPz4Prj* GetOwner() override;
  IPz4Prj* GetProject() override;
  int32_t AttachPePage(PubVorPE::IPage* page) override;
  int32_t DetachPePage() override;
  int32_t GetPeFlag15() override;
  int32_t SetPeFlag15(int32_t value) override;
  HRESULT Clone(IPz4PrjPage** out) override;
  int32_t GetPageLabel(std::wstring& label) override;
  int32_t GetPageType() override;
  int32_t SetPaperInfo(const tagPrjPaper& paper) override;
  int32_t GetPaperInfo(tagPrjPaper& paper) override;
  int32_t SetPageMargin(const tagPageMargin& margin) override;
  int32_t GetPageMargin(tagPageMargin& margin) override;
  void GetPaperSize(PubVorPE::SIZE& size) override;
  void GetTrimRect(PubVorPE::RECT& rect) override;
  void GetSafeMarginSize(PubVorPE::SIZE& size) override;
  void GetSafeRect(PubVorPE::RECT& rect) override;
  int32_t Reserved23() override;
  PubVorPE::IPage* GetForegroundPage() override;
  PubVorPE::IObject* GetForegroundPeObj() override;
  PubVorPE::IPage* GetBackgroundPage() override;
  PubVorPE::IObject* GetBackgroundPeObj() override;
  PubVorPE::IPage* GetSpinePage() override;
  PubVorPE::IObject* GetSpinePeObj() override;
  int32_t RemoveObj(IPzPrjObjBase* object) override;
  int32_t CollectAllObjs(std::vector<IPzPrjObjBase*>& objects) override;
  IPzPrjObjBase* GetCurrentObj() override;
  int32_t SetCurrentObj(IPzPrjObjBase* object) override;
  int32_t AcceptsBackground() override;
  int32_t PrepareRender() override;
  int32_t CollectPhotoObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t CollectPhotoFileNames(std::vector<std::wstring>& names) override;
  int32_t CollectOriFileNames(std::vector<std::wstring>& names) override;
  int32_t CollectLowQualityObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t CollectRemovableDriveObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t CollectLostFileObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t CollectUnsafeRectObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t CollectEmptyCellObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t CollectWarnedObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t IsPageEmpty() override;
  int32_t CollectPhotoAndTextObjs(std::vector<IPzPrjObjBase*>& objects) override;
  int32_t IsPageKind(int32_t kind) override;
  int32_t AreAllPhotosDemo(int32_t unused) override;
  int32_t IsPaperMatching(int32_t flags) override;
  int32_t GetObjCount() override;
  IPzPrjObjBase* GetObj(int32_t index) override;
  int32_t InsertObj(int32_t index, IPzPrjObjBase* object) override;
  int32_t RemoveObjAt(int32_t index) override;
  int32_t GetBgObjCount() override;
  IPzPrjObjBase* GetBgObj(int32_t index) override;
  int32_t InsertBgObj(int32_t index, IPzPrjObjBase* object) override;
  int32_t RemoveBgObjAt(int32_t index) override;
  IPzPrjObjBase* GetBackgroundObj() override;
  IPzPrjObjBase* GetBackgroundObjs(IPzPrjObjBase** second) override;
  int32_t UpdateBackgroundRect() override;
  int32_t Hook61() override;
  int32_t SetBackgroundObj(IPzPrjObjBase* object, int32_t flag) override;
  int32_t SetBackgroundObjEx(IPzPrjObjBase* first, IPzPrjObjBase* second, int32_t flag) override;
  IPzDib* RenderDib(int32_t cx, int32_t cy, int32_t fit) override;
  IPzDib* RenderDibScaled(double zoom, PubVorPE::RECT* clip, int32_t notifyFlag) override;
  int32_t GetPropInt(const wchar_t* key, int32_t deflt) override;
  double GetPropDouble(const wchar_t* key, double deflt) override;
  const wchar_t* GetPropString(std::wstring& value, const wchar_t* key, const wchar_t* deflt) override;
  int32_t SetPropInt(const wchar_t* key, int32_t value) override;
  int32_t SetPropDouble(const wchar_t* key, double value) override;
  int32_t SetPropString(const wchar_t* key, const wchar_t* value) override;
  int32_t SetPropStruct(const wchar_t* key, const void* data, int32_t size) override;
  int32_t GetPropStruct(const wchar_t* key, void* data, int32_t size) override;
  PubVorPE::IObject* GetPeCurrentObj() override;
  int32_t SetPeCurrentObj(PubVorPE::IObject* object) override;
  int32_t CollectOriFileObjs(std::vector<IPzPrjObjBase*>& objects) override;

 protected:
  ~CPz4PrjPage() override;

 private:
  int32_t CollectChecked(std::vector<IPzPrjObjBase*>& objects,
                         int32_t (*test)(IPz4PrjChecker*, IPz4PrjPage*, IPzPrjObjBase*));
  using ObjList = std::vector<PubVorPE::IObject*>;

  // The carrier with this ID among the engine page's direct children (the
  // last one that carries a page), borrowed.
  PubVorPE::IObject* FindCarrier(const char* id);
  PubVorPE::IPage* CarriedPage(PubVorPE::IObject* carrier);
  // The two object lists, built afresh on every call (borrowed pointers).
  ObjList LayerObjs();
  ObjList BgLayerObjs();
  // The engine object that sits under the layer objects: the background
  // carrier, or else the background object's.
  PubVorPE::IObject* BackgroundPeObjForIndex();
  int32_t CollectPhotos(std::vector<IPzPrjObjBase*>& objects, bool keepText);
  CPzPageIniProp* Store();
  void NoteStamp();

  // First, so that it goes last: the page's release calls into the engine.
  CPeModuleHold m_engineHold;
  PubVorPE::IPage* m_page = nullptr;
  IPz4Prj* m_owner;
  CPzPageIniProp* m_store = nullptr;
  FILETIME m_seen{};
};
