// Free functions over the project engine's interfaces (namespace PH): walks,
// finds, indices, removal and replacement, image file names, comparisons,
// design sizes and page rendering. They keep no state and take nulls.
//
// Lists are appended to (never cleared) and the count appended is returned;
// the pointers put in them and the objects the finds return carry no
// reference of their own (they live while their parents hold them), except
// where a function says the caller owns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "pz4prj_export.h"

class IPzDib;

// The topmost ancestor through the parent chain; the object itself without
// a parent; null for null. No reference added.
PZ4PRJ_EXPORT PubVorPE::IObject* GetRootParentObj(PubVorPE::IObject* object);

namespace PH {

using ObjList = std::vector<PubVorPE::IObject*>;

// Which border picture of a layer or mask: 1 ... 4 the corners, 5 the edge.
enum pe_obj_file_type : int32_t { kPeCorner1 = 1, kPeCorner2, kPeCorner3, kPeCorner4, kPeEdge };

// Flags of EnumSubObjsEx.
enum : uint32_t {
  kEnumRecurse = 0x1,
  kEnumVisibleOnly = 0x10,
  kEnumTransformed = 0x100,
  kEnumUnfixedOnly = 0x1000,
  kEnumStopAtControls = 0x10000,
};

// The cursor position in screen coordinates and the screen size.
struct tagPreActModelParam {
  int32_t reserved;
  struct {
    int32_t x, y;
  } pt;
  int32_t screenWidth;
  int32_t screenHeight;
};

// ---- Paper ----
PZ4PRJ_EXPORT void InitPaperInfo(int32_t width, int32_t height, PubVorPE::tagPaperInfo& paper);
PZ4PRJ_EXPORT void InitPaperInfo(const PubVorPE::SIZE& size, PubVorPE::tagPaperInfo& paper);

// ---- Listing ----
PZ4PRJ_EXPORT int32_t EnumSubObjs(PubVorPE::IElement* element, ObjList& list, int32_t recurse, int32_t filter);
PZ4PRJ_EXPORT int32_t EnumSubObjsEx(PubVorPE::IElement* element, ObjList& list, uint32_t flags);
PZ4PRJ_EXPORT int32_t EnumPageObjs(PubVorPE::IPage* page, ObjList& list, int32_t recurse, int32_t filter);
PZ4PRJ_EXPORT int32_t EnumPrjObjs(PubVorPE::IProject* project, ObjList& list, int32_t recurse, int32_t filter);
PZ4PRJ_EXPORT int32_t EnumPrjObjsEx(PubVorPE::IProject* project, ObjList& list, uint32_t flags);
// Every object at every depth, those of carried pages included.
PZ4PRJ_EXPORT int32_t EnumPageObjsRecursive(PubVorPE::IPage* page, ObjList& list);
PZ4PRJ_EXPORT int32_t EnumSubObjsRecursive(PubVorPE::IObject* object, ObjList& list);
PZ4PRJ_EXPORT int32_t EnumPrjObjsRecursive(PubVorPE::IProject* project, ObjList& list);

// ---- Indices ----
// The page's index in the project (first same pointer), -1 when absent or
// an argument is null.
PZ4PRJ_EXPORT int32_t GetPePageIndex(PubVorPE::IProject* project, PubVorPE::IPage* page);
// The index, within its project, of the page that holds the object.
PZ4PRJ_EXPORT int32_t GetPEPageIndex(PubVorPE::IObject* object);
// The object's index among the element's direct children, -1 when absent;
// `count` (when given) gets the number of children, 0 for a null argument.
PZ4PRJ_EXPORT int32_t GetPeSubObjIndex(PubVorPE::IElement* element, PubVorPE::IObject* object, int32_t* count);
PZ4PRJ_EXPORT int32_t GetPeObjIndex(PubVorPE::IPage* page, PubVorPE::IObject* object, int32_t* count);
PZ4PRJ_EXPORT int32_t GetSubObjIndex(PubVorPE::IObject* parent, PubVorPE::IObject* object, int32_t* count);

// ---- Finding (IDs without regard to case) ----
// Searches children, their carried pages and their children.
PZ4PRJ_EXPORT PubVorPE::IObject* FindSubObjInElementByID(PubVorPE::IElement* element, const char* id);
PZ4PRJ_EXPORT PubVorPE::IObject* FindObjInProject(PubVorPE::IProject* project, int32_t page, const char* id);
// The object itself or a descendant; carried pages are not searched.
PZ4PRJ_EXPORT PubVorPE::IObject* FindChildObjByID(PubVorPE::IObject* object, const char* id);
PZ4PRJ_EXPORT PubVorPE::IObject* FindObjByID(PubVorPE::IPage* page, const char* id);

// ---- Pages ----
// A negative index removes every page (last first).
PZ4PRJ_EXPORT void RemovePageFromProject(PubVorPE::IProject* project, int32_t index);
PZ4PRJ_EXPORT int32_t RemovePageByID(PubVorPE::IProject* project, const char* id);
// The page's clone with its paper; the caller owns it.
PZ4PRJ_EXPORT PubVorPE::IPage* CopyPePage(PubVorPE::IPage* page);
PZ4PRJ_EXPORT void CopyPePagePaperSize(PubVorPE::IPage* source, PubVorPE::IPage* target);

// ---- Objects ----
// Appends clones of the top-level objects; the caller owns them.
PZ4PRJ_EXPORT void CopyPeObjs2Vec(PubVorPE::IPage* page, ObjList& list);
PZ4PRJ_EXPORT void RemoveSubObjs(PubVorPE::IElement* element);
PZ4PRJ_EXPORT void RemovePePageObjs(PubVorPE::IPage* page);
PZ4PRJ_EXPORT void ReplaceSubObjs(PubVorPE::IElement* element, const ObjList& list);
PZ4PRJ_EXPORT void ReplacePePageObjs(PubVorPE::IPage* page, const ObjList& list);
PZ4PRJ_EXPORT int32_t SafeRemoveSubObj(PubVorPE::IElement* element, PubVorPE::IObject* child);
PZ4PRJ_EXPORT int32_t RemoveObjFromParent(PubVorPE::IObject* object);
PZ4PRJ_EXPORT int32_t DoReplaceObj(PubVorPE::IPage* page, PubVorPE::IObject* oldObject, PubVorPE::IObject* newObject);
// With a list, the detached children are appended with a reference each.
PZ4PRJ_EXPORT void DetachPeObjs(PubVorPE::IObject* object, ObjList* list);
PZ4PRJ_EXPORT void CopyPeObjUserData(PubVorPE::IElement* source, PubVorPE::IElement* target);
PZ4PRJ_EXPORT int32_t RemoveObjPaperInfo(PubVorPE::IPage* page, PubVorPE::IObject* object);
// A new rectangle object from the content template; the caller owns it.
PZ4PRJ_EXPORT PubVorPE::IObject* CreateNewRectObj();

// ---- Text ----
PZ4PRJ_EXPORT const wchar_t* GetPeTextStr(PubVorPE::IText* text, std::wstring& out);
PZ4PRJ_EXPORT void SetRichText(PubVorPE::IText* text, const wchar_t* string);
PZ4PRJ_EXPORT void CopyText(PubVorPE::IText* source, PubVorPE::IText* target);
PZ4PRJ_EXPORT int32_t IsPeObjText(PubVorPE::IObject* object);

// ---- Image file names ----
// Getters leave `name` alone without a layer or mask (the object forms set it
// to "" first) and return its characters. Setters give 1 when the engine took
// the new name; the same name again (any case) sets nothing, runs the reload
// action when asked and gives 0.
PZ4PRJ_EXPORT const wchar_t* GetPeLayerFileName(PubVorPE::ILayer* layer, std::wstring& name);
PZ4PRJ_EXPORT int32_t SetPeLayerFileName(PubVorPE::ILayer* layer, const wchar_t* name, int32_t refresh, int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPeLayerFileName(PubVorPE::IObject* object, std::wstring& name);
PZ4PRJ_EXPORT int32_t SetPeLayerFileName(PubVorPE::IObject* object, const wchar_t* name, int32_t refresh, int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPEObjMaskFileName(PubVorPE::IMask* mask, std::wstring& name);
PZ4PRJ_EXPORT int32_t SetPEObjMaskFileName(PubVorPE::IMask* mask, const wchar_t* name, int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPEObjMaskFileName(PubVorPE::IObject* object, std::wstring& name);
PZ4PRJ_EXPORT int32_t SetPEObjMaskFileName(PubVorPE::IObject* object, const wchar_t* name, int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPeLayerCornerFileName(PubVorPE::ILayer* layer, std::wstring& name, pe_obj_file_type which);
PZ4PRJ_EXPORT int32_t SetPeLayerCornerFileName(PubVorPE::ILayer* layer, const wchar_t* name, pe_obj_file_type which,
                                               int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPeLayerEdgeFileName(PubVorPE::ILayer* layer, std::wstring& name, pe_obj_file_type which);
PZ4PRJ_EXPORT int32_t SetPeLayerEdgeFileName(PubVorPE::ILayer* layer, const wchar_t* name, pe_obj_file_type which,
                                             int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPeMaskCornerFileName(PubVorPE::IMask* mask, std::wstring& name, pe_obj_file_type which);
PZ4PRJ_EXPORT int32_t SetPeMaskCornerFileName(PubVorPE::IMask* mask, const wchar_t* name, pe_obj_file_type which,
                                              int32_t reload);
PZ4PRJ_EXPORT const wchar_t* GetPeMaskEdgeFileName(PubVorPE::IMask* mask, std::wstring& name, pe_obj_file_type which);
PZ4PRJ_EXPORT int32_t SetPeMaskEdgeFileName(PubVorPE::IMask* mask, const wchar_t* name, pe_obj_file_type which,
                                            int32_t reload);
PZ4PRJ_EXPORT int32_t ClearPEObjAllFileName(PubVorPE::IObject* object);
PZ4PRJ_EXPORT void ClearPeLayerFile(PubVorPE::ILayer* layer);

// ---- Comparisons: 1 equal, 0 different ----
PZ4PRJ_EXPORT int32_t EqualPeLayer(PubVorPE::ILayer* a, PubVorPE::ILayer* b);
PZ4PRJ_EXPORT int32_t EqualPEMask(PubVorPE::IMask* a, PubVorPE::IMask* b);
PZ4PRJ_EXPORT int32_t EqualPEText(PubVorPE::IText* a, PubVorPE::IText* b);
PZ4PRJ_EXPORT int32_t EqualPeObj(PubVorPE::IObject* a, PubVorPE::IObject* b);
PZ4PRJ_EXPORT int32_t EqualPePage(PubVorPE::IPage* a, PubVorPE::IPage* b);

// ---- Design sizes ----
PZ4PRJ_EXPORT int32_t SetCurPaperAsDesign(PubVorPE::IPage* page);
PZ4PRJ_EXPORT int32_t SetCurPaperAsDesign(PubVorPE::IProject* project);
PZ4PRJ_EXPORT int32_t InsertDesignSize(PubVorPE::IPage* page, PubVorPE::SIZE size, int32_t scalMode);
PZ4PRJ_EXPORT int32_t RemoveDesignSize(PubVorPE::IPage* page, PubVorPE::SIZE size, int32_t scalMode);
PZ4PRJ_EXPORT int32_t RemoveAllDesignSize(PubVorPE::IPage* page);
PZ4PRJ_EXPORT int32_t GetPageDesignSize(PubVorPE::IPage* page, int32_t scalMode, std::vector<PubVorPE::SIZE>& sizes);
PZ4PRJ_EXPORT int32_t CalPageMinMaxRatio(PubVorPE::IPage* page, double& minRatio, double& maxRatio);

// ---- Rendering ----
// The page (or the clip of it) at the zoom in a new 24-bit bitmap the caller
// releases; null for a null page, an empty clip or no memory.
PZ4PRJ_EXPORT IPzDib* CreatePePageDib(PubVorPE::IPage* page, double zoom, PubVorPE::RECT* clip);
// The page fitted into `size` as an imaging-platform picture in *picture.
PZ4PRJ_EXPORT int32_t GetPePageLumoPict(PubVorPE::IPage* page, PubVorPE::SIZE& size, void** picture);

// ---- Other helpers ----
PZ4PRJ_EXPORT void InitPreMoveParam(tagPreActModelParam& param);
PZ4PRJ_EXPORT uint32_t InvertColor(uint32_t colour);
PZ4PRJ_EXPORT int32_t IsObjInRight(PubVorPE::IObject* object);
PZ4PRJ_EXPORT PubVorPE::RECT GetObjRectLimit(PubVorPE::IObject* object);
PZ4PRJ_EXPORT int32_t AlignLayer2Mask(PubVorPE::IObject* object, uint32_t flags);

}  // namespace PH
