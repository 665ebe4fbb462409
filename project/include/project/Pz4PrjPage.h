// The project model's page: a reference-counted wrapper around one engine
// page with its label, paper and margins, trim and safe rectangles, layered
// objects and carriers, rendering, and a page property store (section "sec")
// kept in the engine page's user data. The page creators and the template
// pre-processing over engine projects and pages sit here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

class IPz4Prj;
class IPzPrjObjBase;
class IPzDib;

// ---- Records ----
// The paper record of a page and of a project (lengths in the paper unit).
struct tagPrjPaper {
  int32_t size = sizeof(tagPrjPaper);
  double width = 0;
  double height = 0;
  PubVorPE::tagDRECT bleed;
  double bindingWidth = 0;
  int32_t orientationFixed = 0;
  wchar_t name[100] = {};
  int32_t paperSpecId = 0;
};

// Margins of a page: unit 1 in the paper record's unit, any other value in
// per cent of the trim rectangle's width or height.
struct tagPageMargin {
  int32_t size = sizeof(tagPageMargin);
  PubVorPE::tagDRECT margins;
  int32_t unit = 0;
};

// Page types of GetPageType: the library's own page; the host's page classes
// report codes of their own (such as the logo pages below).
enum : int32_t {
  kPz4PageTypeBase = 32,
  kPz4PageTypeHostLogo = 0x10000002,
  kPz4PageTypeHostLogo2 = 0x10000004,
};

// Kinds of IsPageKind.
enum : int32_t { kPz4PageKindEmpty = 1, kPz4PageKindLogo = 2 };

// The page interface (77 positions; position k is virtual slot k). Engine
// pointers it returns are borrowed (the page or its parents hold them);
// project objects it returns or appends carry one reference for the caller.
// Collections append to the caller's vector and return its size afterwards,
// except CollectAllObjs (the number appended). One thread at a time.
class IPz4PrjPage : public IPz4PrjHead {
 public:
  virtual PubVorPE::IPage* GetPePage() = 0;                                          // 4
  virtual PubVorPE::IPage* GetBasePePage() = 0;                                      // 5
  virtual IPz4Prj* GetOwner() = 0;                                                   // 6: borrowed
  // 7: the owner with a reference; without one a new project over the
  // engine page's project; null without an engine page.
  virtual IPz4Prj* GetProject() = 0;
  virtual int32_t AttachPePage(PubVorPE::IPage* page) = 0;                           // 8
  virtual int32_t DetachPePage() = 0;                                                // 9
  virtual int32_t GetPeFlag15() = 0;                                                 // 10
  virtual int32_t SetPeFlag15(int32_t value) = 0;                                    // 11
  // 12: a deep copy without owner in *out (null when it could not be made);
  // 0, or E_INVALIDARG for a null `out`.
  virtual HRESULT Clone(IPz4PrjPage** out) = 0;
  virtual int32_t GetPageLabel(std::wstring& label) = 0;                             // 13
  virtual int32_t GetPageType() = 0;                                                 // 14
  virtual int32_t SetPaperInfo(const tagPrjPaper& paper) = 0;                        // 15
  virtual int32_t GetPaperInfo(tagPrjPaper& paper) = 0;                              // 16
  virtual int32_t SetPageMargin(const tagPageMargin& margin) = 0;                    // 17
  virtual int32_t GetPageMargin(tagPageMargin& margin) = 0;                          // 18
  virtual void GetPaperSize(PubVorPE::SIZE& size) = 0;                               // 19
  virtual void GetTrimRect(PubVorPE::RECT& rect) = 0;                                // 20
  virtual void GetSafeMarginSize(PubVorPE::SIZE& size) = 0;                          // 21
  virtual void GetSafeRect(PubVorPE::RECT& rect) = 0;                                // 22
  virtual int32_t Reserved23() = 0;                                                  // 23: 0
  virtual PubVorPE::IPage* GetForegroundPage() = 0;                                  // 24
  virtual PubVorPE::IObject* GetForegroundPeObj() = 0;                               // 25
  virtual PubVorPE::IPage* GetBackgroundPage() = 0;                                  // 26
  virtual PubVorPE::IObject* GetBackgroundPeObj() = 0;                               // 27
  virtual PubVorPE::IPage* GetSpinePage() = 0;                                       // 28
  virtual PubVorPE::IObject* GetSpinePeObj() = 0;                                    // 29
  virtual int32_t RemoveObj(IPzPrjObjBase* object) = 0;                              // 30
  virtual int32_t CollectAllObjs(std::vector<IPzPrjObjBase*>& objects) = 0;          // 31
  virtual IPzPrjObjBase* GetCurrentObj() = 0;                                        // 32
  virtual int32_t SetCurrentObj(IPzPrjObjBase* object) = 0;                          // 33
  virtual int32_t AcceptsBackground() = 0;                                           // 34: 1
  virtual int32_t PrepareRender() = 0;                                               // 35: a hook, 0
  virtual int32_t CollectPhotoObjs(std::vector<IPzPrjObjBase*>& objects) = 0;        // 36
  virtual int32_t CollectPhotoFileNames(std::vector<std::wstring>& names) = 0;       // 37
  virtual int32_t CollectOriFileNames(std::vector<std::wstring>& names) = 0;         // 38
  virtual int32_t CollectLowQualityObjs(std::vector<IPzPrjObjBase*>& objects) = 0;   // 39
  virtual int32_t CollectRemovableDriveObjs(std::vector<IPzPrjObjBase*>& objects) = 0;  // 40
  virtual int32_t CollectLostFileObjs(std::vector<IPzPrjObjBase*>& objects) = 0;     // 41
  virtual int32_t CollectUnsafeRectObjs(std::vector<IPzPrjObjBase*>& objects) = 0;   // 42
  virtual int32_t CollectEmptyCellObjs(std::vector<IPzPrjObjBase*>& objects) = 0;    // 43
  virtual int32_t CollectWarnedObjs(std::vector<IPzPrjObjBase*>& objects) = 0;       // 44
  virtual int32_t IsPageEmpty() = 0;                                                 // 45
  virtual int32_t CollectPhotoAndTextObjs(std::vector<IPzPrjObjBase*>& objects) = 0;  // 46
  virtual int32_t IsPageKind(int32_t kind) = 0;                                      // 47
  virtual int32_t AreAllPhotosDemo(int32_t unused) = 0;                              // 48
  virtual int32_t IsPaperMatching(int32_t flags) = 0;                                // 49
  virtual int32_t GetObjCount() = 0;                                                 // 50
  virtual IPzPrjObjBase* GetObj(int32_t index) = 0;                                  // 51
  virtual int32_t InsertObj(int32_t index, IPzPrjObjBase* object) = 0;               // 52
  virtual int32_t RemoveObjAt(int32_t index) = 0;                                    // 53
  virtual int32_t GetBgObjCount() = 0;                                               // 54
  virtual IPzPrjObjBase* GetBgObj(int32_t index) = 0;                                // 55
  virtual int32_t InsertBgObj(int32_t index, IPzPrjObjBase* object) = 0;             // 56
  virtual int32_t RemoveBgObjAt(int32_t index) = 0;                                  // 57
  virtual IPzPrjObjBase* GetBackgroundObj() = 0;                                     // 58
  // 59: the first background; with `second`, a further one ("bg" objects
  // included) in *second.
  virtual IPzPrjObjBase* GetBackgroundObjs(IPzPrjObjBase** second) = 0;
  virtual int32_t UpdateBackgroundRect() = 0;                                        // 60
  virtual int32_t Hook61() = 0;                                                      // 61: 1
  virtual int32_t SetBackgroundObj(IPzPrjObjBase* object, int32_t flag) = 0;         // 62
  virtual int32_t SetBackgroundObjEx(IPzPrjObjBase* first, IPzPrjObjBase* second, int32_t flag) = 0;  // 63
  // 64: the trim rectangle in a new bitmap of (cx, cy), or fitted into it.
  virtual IPzDib* RenderDib(int32_t cx, int32_t cy, int32_t fit) = 0;
  // 65: the trim rectangle at the zoom, clipped (relative to it) when asked.
  virtual IPzDib* RenderDibScaled(double zoom, PubVorPE::RECT* clip, int32_t notifyFlag) = 0;
  // Properties of the section "sec" (positions 66 to 73).
  virtual int32_t GetPropInt(const wchar_t* key, int32_t deflt) = 0;                 // 66
  virtual double GetPropDouble(const wchar_t* key, double deflt) = 0;                // 67
  // 68: an absent key gives "" whatever the default.
  virtual const wchar_t* GetPropString(std::wstring& value, const wchar_t* key, const wchar_t* deflt) = 0;
  virtual int32_t SetPropInt(const wchar_t* key, int32_t value) = 0;                 // 69
  virtual int32_t SetPropDouble(const wchar_t* key, double value) = 0;               // 70
  virtual int32_t SetPropString(const wchar_t* key, const wchar_t* value) = 0;       // 71
  virtual int32_t SetPropStruct(const wchar_t* key, const void* data, int32_t size) = 0;  // 72
  virtual int32_t GetPropStruct(const wchar_t* key, void* data, int32_t size) = 0;   // 73
  virtual PubVorPE::IObject* GetPeCurrentObj() = 0;                                  // 74: borrowed
  virtual int32_t SetPeCurrentObj(PubVorPE::IObject* object) = 0;                    // 75
  virtual int32_t CollectOriFileObjs(std::vector<IPzPrjObjBase*>& objects) = 0;      // 76

 protected:
  ~IPz4PrjPage() = default;
};

// ---- Creators (every result carries one reference for the caller) ----
// The host module's page when its creator makes one, else the library's;
// the engine page (null allowed) is attached either way.
PZ4PRJ_EXPORT IPz4PrjPage* CreatePz4Page(PubVorPE::IPage* page);
// The library's page without owner or engine page; null without memory.
PZ4PRJ_EXPORT IPz4PrjPage* CreatePz4BasePrjPage();
// A page object of the library's class with an owner (not referenced: it
// must outlive the page) over the engine page; what a project builds for
// each of its pages.
PZ4PRJ_EXPORT IPz4PrjPage* CreatePz4BasePrjPage(IPz4Prj* owner, PubVorPE::IPage* page);

// ---- Papers kept through a save ----
// Each page's engine paper into its properties "papersize" and "paperlayout"
// (before the engine project is saved), and back (after one was opened).
// Nothing for a null project or one without pages.
PZ4PRJ_EXPORT void SavePagePapers(IPz4Prj* project);
PZ4PRJ_EXPORT void RestorePagePapers(IPz4Prj* project);

// ---- Template pre-processing ----
// Run once over a freshly opened template project: IDs of page-carrying
// layouts, frame switches, text selection mode and the template mark of
// every object.
PZ4PRJ_EXPORT void PreProcessTemplatePrj(PubVorPE::IProject* project);
// The same for one page, as a project prepares a page it takes in.
PZ4PRJ_EXPORT void PreparePageTemplateObjs(PubVorPE::IPage* page);
