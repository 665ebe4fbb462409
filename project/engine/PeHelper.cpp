/*
 * Free functions that walk, search, edit, compare and render the tree of projects, pages and
 * objects through its reference-counted interfaces. The listing and finding functions hand out
 * borrowed pointers, which stay valid only while the tree holds the objects; functions that clone,
 * detach or create give the caller a reference to release. Editing code takes positions and extra
 * references before it touches a child list, since removal shifts indices and may free an object.
 * Comparisons run from page to object to mask and layer and stop at the first difference.
 * Rendering works on a copy of the page, so the caller's page keeps its state.
 */
#include "project/PeHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "controls/PZControlMgrImp.h"
#include "engine/EngineRefs.h"
#include "platform/Desktop.h"
#include "platform/vortal/Pointer.h"
#include "project/PETransInfoHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PzPrjObj.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4Lock.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzDib.h"
#include "util/RectGeometry.h"

using namespace PubVorPE;
using pz4prj::Ref;

// Climbs until an object has no parent, so a top-level object is its own root. Each parent
// reference is given back at once, which means the result carries no reference and the caller must
// not release it.
IObject* GetRootParentObj(IObject* object) {
  if (object == nullptr) return nullptr;
  IObject* at = object;
  for (;;) {
    IObject* parent = at->GetParent();
    if (parent == nullptr) return at;
    parent->Release();
    at = parent;
  }
}

namespace PH {

// Sets width, height and a rectangle that starts at (0, 0); other members of the structure are
// left as they were.
void InitPaperInfo(int32_t width, int32_t height, tagPaperInfo& paper) {
  paper.width = width;
  paper.height = height;
  paper.rect = {0, 0, width, height};
}

void InitPaperInfo(const PubVorPE::SIZE& size, tagPaperInfo& paper) { InitPaperInfo(size.cx, size.cy, paper); }

// ---- Listing ----

int32_t EnumSubObjs(IElement* element, ObjList& list, int32_t recurse, int32_t filter) {
  // Appends to the list without clearing it and returns only the number added by this call, nested
  // objects included. Parents come before their children. No reference is added for a listed
  // object.
  if (element == nullptr) return 0;
  const size_t start = list.size();
  const int32_t count = element->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    IObject* child = pz4prj::Borrow(element->GetChild(i));
    if (child == nullptr) continue;
    // A hidden child is skipped together with everything below it.
    if (filter != 0 && child->GetVisible() == 0) continue;
    list.push_back(child);
    // The filter is passed on as 0, so it acts on the first level only. With a visible A that
    // holds a hidden B, both are listed; if A is hidden, neither is.
    if (recurse != 0) EnumSubObjs(child, list, recurse, 0);
  }
  return static_cast<int32_t>(list.size() - start);
}

namespace {

// Whether a control plug-in claims the object: its objects are listed but
// not descended into.
bool ClaimedByControl(IObject* object) { return IsClaimedByControl(object); }

// Unlike EnumSubObjs, the flags are passed down unchanged and so apply at every level. A child
// that fails a test takes its whole subtree with it. The element must not be null; EnumSubObjsEx
// checks that.
int32_t EnumSubObjsExImpl(IElement* element, ObjList& list, uint32_t flags) {
  const size_t start = list.size();
  const int32_t count = element->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    IObject* child = pz4prj::Borrow(element->GetChild(i));
    if (child == nullptr) continue;
    if ((flags & kEnumVisibleOnly) != 0 && child->GetVisible() == 0) continue;
    // A child is dropped only when its transform can be read and all three switches are 0; one
    // without a readable transform stays in. When this flag is set, kEnumUnfixedOnly is not looked
    // at, because the two tests are alternatives.
    if ((flags & kEnumTransformed) != 0) {
      CPZAutoPtr<ITransform> transform;
      if (QueryPEITransform(child, transform) != 0 && transform->GetSwitch5() == 0 &&
          transform->GetSwitch14() == 0 && transform->GetSwitch20() == 0)
        continue;
    } else if ((flags & kEnumUnfixedOnly) != 0 && child->GetFixed() != 0) {
      continue;
    }
    list.push_back(child);
    // The test comes after the push, so a claimed object is itself listed and only its children
    // are left out.
    if ((flags & kEnumStopAtControls) != 0 && ClaimedByControl(child)) continue;
    if ((flags & kEnumRecurse) != 0) EnumSubObjsExImpl(child, list, flags);
  }
  return static_cast<int32_t>(list.size() - start);
}

}  // namespace

int32_t EnumSubObjsEx(IElement* element, ObjList& list, uint32_t flags) {
  if (element == nullptr) return 0;
  return EnumSubObjsExImpl(element, list, flags);
}

int32_t EnumPageObjs(IPage* page, ObjList& list, int32_t recurse, int32_t filter) {
  return EnumSubObjs(page, list, recurse, filter);
}

// Lists page after page, so the objects appear in page order. The page reference is dropped after
// each pass, and the listed pointers then depend on the project keeping its pages.
int32_t EnumPrjObjs(IProject* project, ObjList& list, int32_t recurse, int32_t filter) {
  if (project == nullptr) return 0;
  int32_t added = 0;
  const int32_t pages = project->GetPageCount();
  for (int32_t i = 0; i < pages; ++i) {
    Ref<IPage> page(project->GetPage(i));
    added += EnumPageObjs(page.get(), list, recurse, filter);
  }
  return added;
}

int32_t EnumPrjObjsEx(IProject* project, ObjList& list, uint32_t flags) {
  if (project == nullptr) return 0;
  int32_t added = 0;
  const int32_t pages = project->GetPageCount();
  for (int32_t i = 0; i < pages; ++i) {
    Ref<IPage> page(project->GetPage(i));
    added += EnumSubObjsEx(page.get(), list, flags);
  }
  return added;
}

// Works in tandem with EnumSubObjsRecursive and, unlike EnumPageObjs, also enters pages that
// objects carry. Hidden objects are included, as there is no filter.
int32_t EnumPageObjsRecursive(IPage* page, ObjList& list) {
  if (page == nullptr) return 0;
  const size_t start = list.size();
  const int32_t count = page->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    IObject* child = pz4prj::Borrow(page->GetChild(i));
    if (child == nullptr) continue;
    list.push_back(child);
    EnumSubObjsRecursive(child, list);
  }
  return static_cast<int32_t>(list.size() - start);
}

// Lists what lies below the object, not the object itself: first its children with their subtrees,
// then the contents of its carried page. The carried page is not an entry in the list, and a null
// one adds nothing.
int32_t EnumSubObjsRecursive(IObject* object, ObjList& list) {
  if (object == nullptr) return 0;
  const size_t start = list.size();
  const int32_t count = object->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    IObject* child = pz4prj::Borrow(object->GetChild(i));
    if (child == nullptr) continue;
    list.push_back(child);
    EnumSubObjsRecursive(child, list);
  }
  if (object->CarriesPage() != 0) {
    // The object holds its carried page, so the objects listed stay alive.
    IPage* carried = pz4prj::Borrow(object->GetCarriedPage());
    EnumPageObjsRecursive(carried, list);
  }
  return static_cast<int32_t>(list.size() - start);
}

int32_t EnumPrjObjsRecursive(IProject* project, ObjList& list) {
  if (project == nullptr) return 0;
  int32_t added = 0;
  const int32_t pages = project->GetPageCount();
  for (int32_t i = 0; i < pages; ++i) {
    IPage* page = pz4prj::Borrow(project->GetPage(i));
    added += EnumPageObjsRecursive(page, list);
  }
  return added;
}

// ---- Indices ----

int32_t GetPePageIndex(IProject* project, IPage* page) {
  if (project == nullptr || page == nullptr) return -1;
  const int32_t count = project->GetPageCount();
  for (int32_t i = 0; i < count; ++i)
    if (pz4prj::Borrow(project->GetPage(i)) == page) return i;
  return -1;
}

// Finds the object's page and that page's project first. An object without a page gives -1, and a
// page without a project does so too through the null check in GetPePageIndex.
int32_t GetPEPageIndex(IObject* object) {
  if (object == nullptr) return -1;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return -1;
  Ref<IProject> project(page->GetProject());
  return GetPePageIndex(project.get(), page.get());
}

// Only direct children are searched, by pointer. The optional count is zeroed before the null
// checks and then holds the number of children even when the result is -1, so a caller can rely on
// it either way.
int32_t GetPeSubObjIndex(IElement* element, IObject* object, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (element == nullptr || object == nullptr) return -1;
  const int32_t children = element->GetChildCount();
  if (count != nullptr) *count = children;
  for (int32_t i = 0; i < children; ++i)
    if (pz4prj::Borrow(element->GetChild(i)) == object) return i;
  return -1;
}

int32_t GetPeObjIndex(IPage* page, IObject* object, int32_t* count) { return GetPeSubObjIndex(page, object, count); }

int32_t GetSubObjIndex(IObject* parent, IObject* object, int32_t* count) {
  return GetPeSubObjIndex(parent, object, count);
}

// ---- Finding ----

IObject* FindSubObjInElementByID(IElement* element, const char* id) {
  // Searches depth first and returns the first match as a borrowed pointer. The element's own ID
  // is not tested, only those of what it contains.
  if (element == nullptr || id == nullptr) return nullptr;
  const int32_t count = element->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    IObject* child = pz4prj::Borrow(element->GetChild(i));
    if (child == nullptr) continue;
    if (pz4prj::IdEquals(pz4prj::IdOf(child), id)) return child;
    IObject* hit = nullptr;
    // For a child that carries a page, the search goes into that page instead of the child's own
    // children.
    if (child->CarriesPage() != 0) {
      hit = FindSubObjInElementByID(pz4prj::Borrow(child->GetCarriedPage()), id);
    } else if (child->GetChildCount() > 0) {
      hit = FindSubObjInElementByID(child, id);
    }
    if (hit != nullptr) return hit;
  }
  return nullptr;
}

// An index below 0 or past the last page gives null, and so does an ID that is not on that page;
// other pages are not searched.
IObject* FindObjInProject(IProject* project, int32_t page, const char* id) {
  if (project == nullptr || page < 0 || page >= project->GetPageCount()) return nullptr;
  return FindSubObjInElementByID(pz4prj::Borrow(project->GetPage(page)), id);
}

// Tests the object itself before what is below it, unlike FindSubObjInElementByID, and stays out
// of carried pages.
IObject* FindChildObjByID(IObject* object, const char* id) {
  if (object == nullptr || id == nullptr) return nullptr;
  if (pz4prj::IdEquals(pz4prj::IdOf(object), id)) return object;
  for (int32_t i = 0; i < object->GetChildCount(); ++i) {
    IObject* child = pz4prj::Borrow(object->GetChild(i));
    if (child == nullptr) continue;
    if (pz4prj::IdEquals(pz4prj::IdOf(child), id)) return child;
    // The child has just been compared, so one without children needs no further call.
    if (child->GetChildCount() > 0)
      if (IObject* hit = FindChildObjByID(child, id)) return hit;
  }
  return nullptr;
}

IObject* FindObjByID(IPage* page, const char* id) {
  if (page == nullptr || id == nullptr) return nullptr;
  const int32_t count = page->GetChildCount();
  for (int32_t i = 0; i < count; ++i)
    if (IObject* hit = FindChildObjByID(pz4prj::Borrow(page->GetChild(i)), id)) return hit;
  return nullptr;
}

// ---- Pages ----

namespace {
// Takes over the reference that TakeOutPage returned and releases it last, because the calls
// before it still use the page. Null is accepted, so the result of a failed take-out can be passed
// straight in.
void DropTakenPage(IPage* page) {
  if (page == nullptr) return;
  page->BeforeRemove();
  if (page->GetKept39() != 0) page->SetKept40(0);
  page->Release();
}
}  // namespace

// An index of 0 or more removes that page, a negative one removes all pages, and one past the end
// does nothing.
void RemovePageFromProject(IProject* project, int32_t index) {
  if (project == nullptr || index >= project->GetPageCount()) return;
  if (index >= 0) {
    DropTakenPage(project->TakeOutPage(index));
    return;
  }
  // Goes from last to first so that taking a page out does not shift the ones still to be visited.
  // RemoveAllPages follows once each page has had its BeforeRemove call.
  for (int32_t i = project->GetPageCount() - 1; i >= 0; --i) DropTakenPage(project->TakeOutPage(i));
  project->RemoveAllPages();
}

// Removes at most one page, the first whose ID matches. The result is 0 only for a null project or
// a null or empty ID; it is 1 even when no page matched, so it does not tell whether a page was
// removed.
int32_t RemovePageByID(IProject* project, const char* id) {
  if (project == nullptr || id == nullptr || *id == '\0') return 0;
  for (int32_t i = 0; i < project->GetPageCount(); ++i) {
    IPage* page = pz4prj::Borrow(project->GetPage(i));
    if (page != nullptr && pz4prj::IdEquals(pz4prj::IdOf(page), id)) {
      if (IPage* taken = project->TakeOutPage(i)) taken->Release();
      // Leaving the loop here matters because the later pages have moved down by one index.
      break;
    }
  }
  return 1;
}

// The caller owns the returned page and must release it. The paper is carried over in a separate
// step after cloning.
IPage* CopyPePage(IPage* page) {
  if (page == nullptr) return nullptr;
  IElement* clone = page->Clone();
  if (clone == nullptr) return nullptr;
  // Relies on a page's Clone giving back a page, as the cast itself checks nothing.
  IPage* copy = static_cast<IPage*>(clone);
  CopyPePagePaperSize(page, copy);
  return copy;
}

void CopyPePagePaperSize(IPage* source, IPage* target) {
  if (source == nullptr || target == nullptr) return;
  tagPaperInfo paper;
  paper.size = 28;
  source->GetPaperInfo(&paper);
  target->SetPaperInfo(&paper);
}

// ---- Objects ----

void CopyPeObjs2Vec(IPage* page, ObjList& list) {
  // Appends clones of the direct children. Each clone comes with a reference that passes to the
  // list's user, unlike the borrowed pointers the Enum functions append. A child that cannot be
  // cloned is left out, so the list may be shorter than the page.
  if (page == nullptr) return;
  const int32_t count = page->GetChildCount();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IObject> child(page->GetChild(i));
    if (child == nullptr) continue;
    if (IElement* clone = child->Clone()) list.push_back(static_cast<IObject*>(clone));
  }
}

// Counts down so the remaining indices stay valid, and releases the reference that each take-out
// hands over.
void RemoveSubObjs(IElement* element) {
  if (element == nullptr) return;
  for (int32_t i = element->GetChildCount() - 1; i >= 0; --i)
    if (IObject* taken = element->TakeOutChild(i)) taken->Release();
}

void RemovePePageObjs(IPage* page) { RemoveSubObjs(page); }

// Puts the listed objects in place of the present children, in list order. Null entries are
// skipped in all three loops, which keeps AddRef and Release balanced.
void ReplaceSubObjs(IElement* element, const ObjList& list) {
  if (element == nullptr) return;
  // The listed objects may be the current children: keep them alive while
  // they are out.
  for (IObject* object : list)
    if (object != nullptr) object->AddRef();
  RemoveSubObjs(element);
  for (IObject* object : list)
    if (object != nullptr) element->InsertChild(-1, object);
  for (IObject* object : list)
    if (object != nullptr) object->Release();
}

void ReplacePePageObjs(IPage* page, const ObjList& list) { ReplaceSubObjs(page, list); }

// Removes the child only if it sits directly under the element. The 1 returned means that the
// child was found there, as the result of RemoveChild is not passed on.
int32_t SafeRemoveSubObj(IElement* element, IObject* child) {
  if (element == nullptr || child == nullptr || GetPeSubObjIndex(element, child, nullptr) < 0) return 0;
  element->RemoveChild(child);
  return 1;
}

// A parent object takes precedence; the container page is asked only when there is none. An object
// that has neither gives 0.
int32_t RemoveObjFromParent(IObject* object) {
  if (object == nullptr) return 0;
  Ref<IObject> parent(object->GetParent());
  if (parent != nullptr) return parent->RemoveChild(object);
  Ref<IPage> container(object->GetContainerPage());
  if (container == nullptr) return 0;
  return container->RemoveChild(object);
}

// Puts newObject at oldObject's position among the page's direct children. Nothing changes and 0
// is returned when oldObject is not such a child or both are the same object.
int32_t DoReplaceObj(IPage* page, IObject* oldObject, IObject* newObject) {
  if (page == nullptr || oldObject == nullptr || newObject == nullptr || oldObject == newObject) return 0;
  const int32_t index = GetPeObjIndex(page, oldObject, nullptr);
  if (index < 0) return 0;
  // The old object's page and the page's current object are read before the removal, since
  // afterwards the answers could differ.
  Ref<IPage> ownPage(oldObject->GetPage());
  Ref<IObject> current(page->GetCurrentObject());
  // RemoveChild may drop the last other reference, and the pointer is still needed for the
  // comparison below.
  oldObject->AddRef();
  page->RemoveChild(oldObject);
  page->InsertChild(index, newObject);
  if (current.get() == oldObject) {
    page->SetCurrentObject(newObject);
    // The page the object reported may be another one than the page that was edited, and then its
    // current object has to follow too.
    if (ownPage != nullptr && ownPage.get() != page) ownPage->SetCurrentObject(newObject);
  }
  oldObject->Release();
  return 1;
}

// Detaches all direct children. When a list is given, it receives one reference for each child,
// which its user must release; without a list the children are just let go.
void DetachPeObjs(IObject* object, ObjList* list) {
  if (object == nullptr) return;
  ObjList children;
  // The children are copied to a separate list first, because detaching changes the one that would
  // be walked.
  EnumSubObjs(object, children, 0, 0);
  for (IObject* child : children) {
    if (list != nullptr) {
      // The reference for the list is taken before the detach, so the Release that follows cannot
      // free the child.
      child->AddRef();
      list->push_back(child);
    }
    if (IObject* taken = object->DetachChild(child)) taken->Release();
  }
}

// Reads in two steps: a call with null gives the length, and a second call fills a buffer of that
// size. SetUserData is called for a length of 0 as well, so an empty source is passed on too.
void CopyPeObjUserData(IElement* source, IElement* target) {
  if (source == nullptr || target == nullptr) return;
  const int32_t length = source->GetUserData(nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(length, 0)), 0);
  tagPEBlob blob;
  blob.length = length;
  blob.data = bytes.data();
  if (length > 0) source->GetUserData(&blob);
  target->SetUserData(&blob);
}

// Works only on an object that has no page yet. The object is put into a temporary, emptied copy
// of the page that has the same paper, and that copy is released on return. A result of 1 means
// that the insertion was made.
int32_t RemoveObjPaperInfo(IPage* page, IObject* object) {
  if (page == nullptr || object == nullptr) return 0;
  if (Ref<IPage> own{object->GetPage()}) return 0;
  Ref<IPage> scratch(CopyPePage(page));
  if (scratch == nullptr) return 0;
  scratch->SetScalMode(0);
  // Empties the copy before the paper is set, so that only the given object is ever placed on it.
  RemoveSubObjs(scratch.get());
  CopyPePagePaperSize(page, scratch.get());
  scratch->InsertChild(-1, object);
  return 1;
}

// Takes the first object on the first page of a template project, and returns null if the
// template, the page or the object is missing.
IObject* CreateNewRectObj() {
  Ref<IProject> project(LoadPeTempatePrj(L"ContentsCreateTemplate.prj"));
  if (project == nullptr || project->GetPageCount() < 1) return nullptr;
  Ref<IPage> page(project->GetPage(0));
  if (page == nullptr || page->GetChildCount() < 1) return nullptr;
  // This reference is deliberately not wrapped: it goes to the caller and outlives the template
  // project and page, which are released on return.
  IObject* object = page->GetChild(0);
  if (object == nullptr) return nullptr;
  object->SetKept39(0);
  if (Ref<ILayer> layer{object->GetLayer()}) layer->SetFile(nullptr);
  return object;
}

// ---- Text ----

const wchar_t* GetPeTextStr(IText* text, std::wstring& out) {
  // When there is no text or its length is 0, out keeps its earlier contents, so pass a fresh
  // string to get an empty result. The returned pointer belongs to out and is valid until out
  // changes.
  if (text == nullptr) return out.c_str();
  const int32_t length = text->GetText(nullptr, 0);
  if (length > 0) {
    // One extra place holds the terminator: a length of 5 gives a buffer of 6. The string is then
    // cut at the first terminator, in case fewer characters were written than announced.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    text->GetText(buffer.data(), length + 1);
    buffer.resize(std::wcslen(buffer.c_str()));
    out = buffer;
  }
  return out.c_str();
}

// Replaces the characters of a rich text but keeps its look, by saving one format per character
// and applying them to the new text. Plain text is simply set, and a null string counts as empty.
void SetRichText(IText* text, const wchar_t* string) {
  if (text == nullptr) return;
  const wchar_t* value = string != nullptr ? string : L"";
  if (text->IsRich() == 0) {
    text->SetText(value);
    return;
  }
  // The reported length includes two characters that get no saved format: a length of 7 gives n =
  // 5. The formats must be read before ClearText removes the characters they belong to.
  const int32_t n = text->GetText(nullptr, 0) - 2;
  std::vector<tagPeCharFormat> formats;
  for (int32_t i = 0; i < n; ++i) {
    tagPeCharFormat format;
    std::memset(static_cast<void*>(&format), 0, sizeof format);
    format.size = sizeof format;
    text->GetCharFormat(&format, i, i);
    formats.push_back(format);
  }
  const int32_t kept = text->GetTextKept36();
  // The switch is turned on just for the clear and insert, and only if it was off, so its earlier
  // state is back afterwards.
  if (kept == 0) text->SetTextKept37(1);
  text->ClearText();
  text->InsertText(value);
  if (kept == 0) text->SetTextKept37(0);
  // A text of two characters or fewer has no formats to carry over: the new
  // one keeps the default format.
  if (formats.empty()) return;
  const int32_t length = static_cast<int32_t>(std::wcslen(value));
  for (int32_t i = 0; i < length; ++i) {
    // Characters past the saved ones take the last format. With n = 5 and a new text of 8
    // characters, indices 0 to 4 use their own format and 5 to 7 use format 4.
    const tagPeCharFormat& format = formats[static_cast<size_t>(std::min(i, n - 1))];
    text->SetCharFormat(&format, i, i);
  }
}

// The target decides what is carried over. A rich target takes only the characters and keeps its
// own formats; a plain target takes the rich stream of a rich source, or else the plain string.
void CopyText(IText* source, IText* target) {
  if (source == nullptr || target == nullptr) return;
  std::wstring plain;
  if (target->IsRich() != 0) {
    SetRichText(target, GetPeTextStr(source, plain));
  } else if (source->IsRich() != 0) {
    const int32_t length = source->GetRichText(nullptr, 0);
    std::string stream(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    if (length > 0) source->GetRichText(stream.data(), length + 1);
    target->SetRichText(stream.c_str());
  } else {
    target->SetText(GetPeTextStr(source, plain));
  }
}

int32_t IsPeObjText(IObject* object) {
  if (object == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  return layer != nullptr && layer->GetKind() == kLayerText ? 1 : 0;
}

// ---- Image file names ----

namespace {

// A null reference and one without a path both give an empty name, so callers need not tell them
// apart. The returned pointer belongs to name.
const wchar_t* ReadRef(OpacLumoFSRef* file, std::wstring& name) {
  if (file != nullptr) {
    CPz4LumoFSRef ref(file);
    const wchar_t* path = ref.GetStrBuffer();
    name = path != nullptr ? path : L"";
  } else {
    name.clear();
  }
  return name.c_str();
}

// Sets through `set` the reference of `name` unless the current name (from
// `get`) already is it; then `same` runs when reload is asked.
template <class Get, class Set, class Same>
int32_t SetName(const wchar_t* name, int32_t reload, Get get, Set set, Same same) {
  // The comparison ignores case, so "A.png" over "a.png" counts as no change and gives 0. A null
  // name skips the comparison and always clears. A result of 0 therefore means either unchanged or
  // refused by the setter; 1 means that the setter accepted the new reference.
  if (name != nullptr) {
    std::wstring current;
    ReadRef(get(), current);
    if (CPZ4StrTool::EqualI(current, name) != 0) {
      if (reload != 0) same();
      return 0;
    }
  }
  if (name == nullptr || *name == L'\0') return set(nullptr) != 0 ? 1 : 0;
  // The reference object is local and must live until the setter has returned.
  CPz4LumoFSRef ref(name);
  return set(ref.GetLumoFSRef()) != 0 ? 1 : 0;
}

}  // namespace

// A null layer leaves name untouched. The overload for objects clears it first, so that an object
// without a layer does not report a name from an earlier call.
const wchar_t* GetPeLayerFileName(ILayer* layer, std::wstring& name) {
  if (layer == nullptr) return name.c_str();
  return ReadRef(layer->GetFile(), name);
}

int32_t SetPeLayerFileName(ILayer* layer, const wchar_t* name, int32_t refresh, int32_t reload) {
  if (layer == nullptr) return 0;
  const int32_t result = SetName(
      name, reload, [&] { return layer->GetFile(); }, [&](OpacLumoFSRef* f) { return layer->SetFile(f); },
      [&] { layer->Reload(); });
  // Refresh runs only after an accepted change. An unchanged name can lead to a Reload instead, so
  // one call does not do both.
  if (result != 0 && refresh != 0) layer->Refresh();
  return result;
}

const wchar_t* GetPeLayerFileName(IObject* object, std::wstring& name) {
  name.clear();
  if (object == nullptr) return name.c_str();
  Ref<ILayer> layer(object->GetLayer());
  return GetPeLayerFileName(layer.get(), name);
}

int32_t SetPeLayerFileName(IObject* object, const wchar_t* name, int32_t refresh, int32_t reload) {
  if (object == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  return SetPeLayerFileName(layer.get(), name, refresh, reload);
}

const wchar_t* GetPEObjMaskFileName(IMask* mask, std::wstring& name) {
  if (mask == nullptr) return name.c_str();
  return ReadRef(mask->GetFile(), name);
}

int32_t SetPEObjMaskFileName(IMask* mask, const wchar_t* name, int32_t reload) {
  if (mask == nullptr) return 0;
  return SetName(
      name, reload, [&] { return mask->GetFile(); }, [&](OpacLumoFSRef* f) { return mask->SetFile(f); },
      [&] { mask->Reload(); });
}

const wchar_t* GetPEObjMaskFileName(IObject* object, std::wstring& name) {
  name.clear();
  if (object == nullptr) return name.c_str();
  Ref<IMask> mask(object->GetMask());
  return GetPEObjMaskFileName(mask.get(), name);
}

int32_t SetPEObjMaskFileName(IObject* object, const wchar_t* name, int32_t reload) {
  if (object == nullptr) return 0;
  Ref<IMask> mask(object->GetMask());
  return SetPEObjMaskFileName(mask.get(), name, reload);
}

const wchar_t* GetPeLayerCornerFileName(ILayer* layer, std::wstring& name, pe_obj_file_type which) {
  if (layer == nullptr) return name.c_str();
  return ReadRef(layer->GetCornerFile(which), name);
}

int32_t SetPeLayerCornerFileName(ILayer* layer, const wchar_t* name, pe_obj_file_type which, int32_t reload) {
  if (layer == nullptr) return 0;
  return SetName(
      name, reload, [&] { return layer->GetCornerFile(which); },
      [&](OpacLumoFSRef* f) { return layer->SetCornerFile(which, f); }, [&] { layer->Reload(); });
}

// There is one edge file per layer, so the file type argument has no effect here or in the setter;
// masks are handled alike.
const wchar_t* GetPeLayerEdgeFileName(ILayer* layer, std::wstring& name, pe_obj_file_type) {
  if (layer == nullptr) return name.c_str();
  return ReadRef(layer->GetEdgeFile(), name);
}

int32_t SetPeLayerEdgeFileName(ILayer* layer, const wchar_t* name, pe_obj_file_type, int32_t reload) {
  if (layer == nullptr) return 0;
  return SetName(
      name, reload, [&] { return layer->GetEdgeFile(); }, [&](OpacLumoFSRef* f) { return layer->SetEdgeFile(f); },
      [&] { layer->Reload(); });
}

const wchar_t* GetPeMaskCornerFileName(IMask* mask, std::wstring& name, pe_obj_file_type which) {
  if (mask == nullptr) return name.c_str();
  return ReadRef(mask->GetCornerFile(which), name);
}

int32_t SetPeMaskCornerFileName(IMask* mask, const wchar_t* name, pe_obj_file_type which, int32_t reload) {
  if (mask == nullptr) return 0;
  return SetName(
      name, reload, [&] { return mask->GetCornerFile(which); },
      [&](OpacLumoFSRef* f) { return mask->SetCornerFile(which, f); }, [&] { mask->Reload(); });
}

const wchar_t* GetPeMaskEdgeFileName(IMask* mask, std::wstring& name, pe_obj_file_type) {
  if (mask == nullptr) return name.c_str();
  return ReadRef(mask->GetEdgeFile(), name);
}

int32_t SetPeMaskEdgeFileName(IMask* mask, const wchar_t* name, pe_obj_file_type, int32_t reload) {
  if (mask == nullptr) return 0;
  return SetName(
      name, reload, [&] { return mask->GetEdgeFile(); }, [&](OpacLumoFSRef* f) { return mask->SetEdgeFile(f); },
      [&] { mask->Reload(); });
}

// Handles the main, corner and edge files of both the mask and the layer. Corners are numbered 1
// to 4. An object with neither part still gives 1, as only a null object counts as failure.
int32_t ClearPEObjAllFileName(IObject* object) {
  if (object == nullptr) return 0;
  Ref<IMask> mask(object->GetMask());
  Ref<ILayer> layer(object->GetLayer());
  if (mask != nullptr) SetPEObjMaskFileName(mask.get(), L"", 0);
  if (layer != nullptr) {
    SetPeLayerFileName(layer.get(), L"", 1, 0);
    for (int32_t corner = 1; corner <= 4; ++corner) layer->SetCornerFile(corner, nullptr);
    layer->SetEdgeFile(nullptr);
  }
  if (mask != nullptr) {
    for (int32_t corner = 1; corner <= 4; ++corner) mask->SetCornerFile(corner, nullptr);
    mask->SetEdgeFile(nullptr);
  }
  return 1;
}

void ClearPeLayerFile(ILayer* layer) {
  if (layer != nullptr) layer->SetFile(nullptr);
}

// ---- Comparisons ----

namespace {

// Settles the pointer cases for the comparisons: 1 for the same object or two nulls, 0 if just one
// is null, and -1 when the contents must be compared. Callers return at once on 0 or more.
template <class T>
int Same(T* a, T* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return -1;  // compare further
}

bool SameRect(const PubVorPE::RECT& a, const PubVorPE::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A successful query hands over a reference, so the callers wrap the result in a Ref. Null means
// that the object offers no text interface.
IText* TextOf(IUnknown* u) {
  IText* text = nullptr;
  if (u->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)) != S_OK) return nullptr;
  return text;
}

// Compares names, not reference objects, and ignores case. A missing file equals one with an empty
// name.
bool SameFileNames(OpacLumoFSRef* a, OpacLumoFSRef* b) {
  std::wstring na, nb;
  ReadRef(a, na);
  ReadRef(b, nb);
  return CPZ4StrTool::EqualI(na, nb) != 0;
}

}  // namespace

// Compares the settings first and leaves the file names for last. Only the main file takes part,
// not the corner and edge files.
int32_t EqualPeLayer(ILayer* a, ILayer* b) {
  if (const int s = Same(a, b); s >= 0) return s;
  if (a->GetKind() != b->GetKind()) return 0;
  if (EqualPeTrans(CPETransInfoHelper::GetPeTrans(a), CPETransInfoHelper::GetPeTrans(b)) == 0) return 0;
  // Only the low byte counts, so 0x100 and 0x000 are equal here.
  if (static_cast<uint8_t>(a->GetKept(37)) != static_cast<uint8_t>(b->GetKept(37))) return 0;
  {
    // Two layers without text both give null, which EqualPEText treats as equal; if only one has
    // text, the layers differ.
    Ref<IText> ta(TextOf(a)), tb(TextOf(b));
    if (EqualPEText(ta.get(), tb.get()) == 0) return 0;
  }
  if (a->GetFlag48() != b->GetFlag48()) return 0;
  PubVorPE::RECT ra, rb;
  a->GetPictureRect(&ra);
  b->GetPictureRect(&rb);
  if (!SameRect(ra, rb)) return 0;
  if (a->GetKept(19) != b->GetKept(19)) return 0;
  int32_t sa[2] = {0, 0}, sb[2] = {0, 0};
  a->GetSize2(&sa[0], &sa[1]);
  b->GetSize2(&sb[0], &sb[1]);
  if (sa[0] != sb[0] || sa[1] != sb[1]) return 0;
  if (a->GetKept(32) != b->GetKept(32)) return 0;
  return SameFileNames(a->GetFile(), b->GetFile()) ? 1 : 0;
}

int32_t EqualPEMask(IMask* a, IMask* b) {
  if (const int s = Same(a, b); s >= 0) return s;
  if (a->GetKept(39) != b->GetKept(39)) return 0;
  if (EqualPeTrans(CPETransInfoHelper::GetPeTrans(a), CPETransInfoHelper::GetPeTrans(b)) == 0) return 0;
  if (a->GetKept26() != b->GetKept26()) return 0;
  double wa = 0, wb = 0;
  a->GetEdgeWidth(&wa);
  b->GetEdgeWidth(&wb);
  // Widths are compared exactly, without a tolerance.
  if (wa != wb) return 0;
  PubVorPE::RECT ra, rb;
  a->GetRect(&ra);
  b->GetRect(&rb);
  if (!SameRect(ra, rb)) return 0;
  int32_t sa[2] = {0, 0}, sb[2] = {0, 0};
  a->GetSize2(&sa[0], &sa[1]);
  b->GetSize2(&sb[0], &sb[1]);
  if (sa[0] != sb[0] || sa[1] != sb[1]) return 0;
  for (int32_t position : {30, 32, 34, 41})
    if (a->GetKept(position) != b->GetKept(position)) return 0;
  return SameFileNames(a->GetFile(), b->GetFile()) ? 1 : 0;
}

// Compares characters with case, then the settings, then the font. The details of an optional
// record are compared only when its switch is on, so leftover values behind a switch that is off
// make no difference.
int32_t EqualPEText(IText* a, IText* b) {
  if (const int s = Same(a, b); s >= 0) return s;
  if (a->IsRich() != b->IsRich()) return 0;
  std::wstring ta, tb;
  GetPeTextStr(a, ta);
  GetPeTextStr(b, tb);
  if (ta != tb) return 0;
  if (a->GetTextKept10() != b->GetTextKept10()) return 0;
  if (a->GetTextKept10() != 0) {
    tagPeTextColour ca, cb;
    a->GetRecord8(&ca);
    b->GetRecord8(&cb);
    if (ca.mode != cb.mode || ca.r != cb.r || ca.g != cb.g || ca.b != cb.b || ca.alpha != cb.alpha) return 0;
  }
  if (a->GetTextKept14() != b->GetTextKept14()) return 0;
  if (a->GetTextKept14() != 0) {
    uint8_t ea[28] = {}, eb[28] = {};
    // The first byte carries the buffer's length of 28. Both buffers start as zeros, so bytes that
    // the calls do not write cannot make the memcmp fail.
    ea[0] = eb[0] = 28;
    a->GetRecord12(ea);
    b->GetRecord12(eb);
    if (std::memcmp(ea, eb, sizeof ea) != 0) return 0;
  }
  if (a->GetTextKept20() != b->GetTextKept20() || a->GetOwnSizeSet() != b->GetOwnSizeSet() ||
      a->GetOwnWidth() != b->GetOwnWidth() || a->GetOwnHeight() != b->GetOwnHeight() ||
      a->GetTextKept33() != b->GetTextKept33() || a->GetTextKept32() != b->GetTextKept32() ||
      a->GetTextKept16() != b->GetTextKept16() || a->GetTextKept34() != b->GetTextKept34())
    return 0;
  tagPeTextFont fa, fb;
  const int32_t ra = a->GetNamedRecord(&fa), rb = b->GetNamedRecord(&fb);
  // The results of the two calls are compared as well, so a font that can be read on one side only
  // counts as a difference.
  if (ra != rb || fa.height != fb.height || fa.weight != fb.weight || fa.italic != fb.italic ||
      fa.underline != fb.underline)
    return 0;
  return CPZ4StrTool::EqualI(fa.face, fb.face) != 0 ? 1 : 0;
}

// Compares the object's own state, including its ID, then transform, mask and layer. Children are
// not visited here; EqualPePage covers them by listing every level.
int32_t EqualPeObj(IObject* a, IObject* b) {
  if (const int s = Same(a, b); s >= 0) return s;
  if (a->GetObjKind() != b->GetObjKind() || a->GetFixed() != b->GetFixed()) return 0;
  if (!pz4prj::IdEquals(pz4prj::IdOf(a), pz4prj::IdOf(b).c_str())) return 0;
  if (a->GetVisible() != b->GetVisible() || a->GetUserFlag() != b->GetUserFlag()) return 0;
  if (static_cast<uint8_t>(a->GetOpacity()) != static_cast<uint8_t>(b->GetOpacity())) return 0;
  if (a->GetKept(38) != b->GetKept(38) || a->GetKept34() != b->GetKept34()) return 0;
  if (a->GetKept55() != b->GetKept55() || a->GetKept53() != b->GetKept53()) return 0;
  if (a->GetKept(58) != b->GetKept(58) || a->GetKept(56) != b->GetKept(56)) return 0;
  if (EqualPeTrans(CPETransInfoHelper::GetPeTrans(a), CPETransInfoHelper::GetPeTrans(b)) == 0) return 0;
  {
    Ref<IMask> ma(a->GetMask()), mb(b->GetMask());
    if (EqualPEMask(ma.get(), mb.get()) == 0) return 0;
  }
  Ref<ILayer> la(a->GetLayer()), lb(b->GetLayer());
  return EqualPeLayer(la.get(), lb.get());
}

// Checks the paper first, then lists the nested objects of both pages and compares them pairwise
// by position, so the same objects in another order are not equal. Contents of carried pages are
// not listed by this walk.
int32_t EqualPePage(IPage* a, IPage* b) {
  if (const int s = Same(a, b); s >= 0) return s;
  tagPaperInfo pa, pb;
  a->GetPaperInfo(&pa);
  b->GetPaperInfo(&pb);
  if (pa.width != pb.width || pa.height != pb.height || !SameRect(pa.rect, pb.rect)) return 0;
  ObjList la, lb;
  EnumPageObjs(a, la, 1, 0);
  EnumPageObjs(b, lb, 1, 0);
  if (la.size() != lb.size()) return 0;
  for (size_t i = 0; i < la.size(); ++i)
    if (EqualPeObj(la[i], lb[i]) == 0) return 0;
  return 1;
}

// ---- Design sizes ----
// The engine keeps one list of design sizes per page, not one per ScalMode:
// every mode reads the whole list.

namespace {
// Asks for the count first, then fills the array and cuts it to the number actually delivered. A
// negative count is treated as an empty list.
std::vector<PubVorPE::SIZE> DesignSizes(IPage* page) {
  std::vector<PubVorPE::SIZE> sizes(static_cast<size_t>(std::max(page->GetDesignSizes(nullptr, 0), 0)));
  if (!sizes.empty()) sizes.resize(static_cast<size_t>(page->GetDesignSizes(sizes.data(), static_cast<int32_t>(sizes.size()))));
  return sizes;
}
}  // namespace

int32_t InsertDesignSize(IPage* page, PubVorPE::SIZE size, int32_t) {
  if (page == nullptr) return 0;
  return page->InsertDesignSize(-1, &size);
}

// Removes the first entry with exactly this width and height; a duplicate further on stays. Gives
// 0 if there is no such entry.
int32_t RemoveDesignSize(IPage* page, PubVorPE::SIZE size, int32_t) {
  if (page == nullptr) return 0;
  const std::vector<PubVorPE::SIZE> sizes = DesignSizes(page);
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i].cx == size.cx && sizes[i].cy == size.cy) return page->RemoveDesignSize(static_cast<int32_t>(i));
  return 0;
}

int32_t SetCurPaperAsDesign(IPage* page) {
  if (page == nullptr) return 0;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  return InsertDesignSize(page, PubVorPE::SIZE{paper.width, paper.height}, page->GetScalMode());
}

// Pages are handled independently, and the result is 1 for a project that is not null, whatever
// the single pages returned.
int32_t SetCurPaperAsDesign(IProject* project) {
  if (project == nullptr) return 0;
  const int32_t pages = project->GetPageCount();
  for (int32_t i = 0; i < pages; ++i) SetCurPaperAsDesign(pz4prj::Borrow(project->GetPage(i)));
  return 1;
}

int32_t RemoveAllDesignSize(IPage* page) {
  if (page == nullptr) return 0;
  // Removes from the end, so the indices of the sizes still to go do not change.
  for (int32_t i = static_cast<int32_t>(DesignSizes(page).size()) - 1; i >= 0; --i) page->RemoveDesignSize(i);
  return 1;
}

// Appends to sizes without clearing it; the result counts only this page's entries.
int32_t GetPageDesignSize(IPage* page, int32_t, std::vector<PubVorPE::SIZE>& sizes) {
  if (page == nullptr) return 0;
  const std::vector<PubVorPE::SIZE> own = DesignSizes(page);
  sizes.insert(sizes.end(), own.begin(), own.end());
  return static_cast<int32_t>(own.size());
}

int32_t CalPageMinMaxRatio(IPage* page, double& minRatio, double& maxRatio) {
  if (page == nullptr) return 0;
  std::vector<PubVorPE::SIZE> sizes;
  // Both calls read the same list, so every size is in there twice. Duplicates do not move a
  // minimum or a maximum.
  GetPageDesignSize(page, 1, sizes);
  GetPageDesignSize(page, 2, sizes);
  std::vector<::SIZE> plain;
  // The ratio helper takes the global SIZE type, not the engine's own one.
  for (const PubVorPE::SIZE& s : sizes) plain.push_back(::SIZE{s.cx, s.cy});
  return RT::CalMinMaxRatio(plain, minRatio, maxRatio);
}

// ---- Rendering ----

IPzDib* CreatePePageDib(IPage* page, double zoom, PubVorPE::RECT* clip) {
  // The caller owns the returned bitmap. A clip is given in zoomed pixels, not paper units: it is
  // not scaled, and its width and height become those of the bitmap. An empty or inverted clip
  // gives null.
  if (page == nullptr) return nullptr;
  if (clip != nullptr && (clip->right <= clip->left || clip->bottom <= clip->top)) return nullptr;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  // Rounds to the nearest pixel: a width of 101 at zoom 0.5 is 50.5 and becomes 51.
  int32_t width = static_cast<int32_t>(std::floor(paper.width * zoom + 0.5));
  int32_t height = static_cast<int32_t>(std::floor(paper.height * zoom + 0.5));
  PubVorPE::RECT drawn{0, 0, width, height};
  if (clip != nullptr) {
    drawn = *clip;
    width = clip->right - clip->left;
    height = clip->bottom - clip->top;
  }
  if (width <= 0 || height <= 0) return nullptr;
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(width, height, 24);
  if (dib == nullptr) return nullptr;
  // The next steps change a setting on every object, so they are done on a copy. If copying fails,
  // the bitmap is returned without anything drawn.
  Ref<IPage> copy(CopyPePage(page));
  if (copy != nullptr) {
    ObjList all;
    // This listing also reaches objects on carried pages, which the plain page listing would miss.
    EnumPageObjsRecursive(copy.get(), all);
    for (IObject* object : all) object->SetKept81(0);
    tagPeRenderTarget target;
    target.pixels = dib->GetBits();
    target.stride = dib->GetStride();
    target.rect = {0, 0, width, height};
    tagPeRenderRequest request;
    request.zoomX = request.zoomY = zoom;
    request.drawn = drawn;
    request.quality = 1;
    request.target = &target;
    // The lock is held until the block ends, so the Render call runs entirely under it.
    CLockCri lock(CPeOperateCri::GetCri());
    copy->Render(&request);
  }
  return dib;
}

// Renders the whole page at the size that fits into the given one and converts the bitmap to a
// picture for the caller. The output pointer is written only on success.
int32_t GetPePageLumoPict(IPage* page, PubVorPE::SIZE& size, void** picture) {
  if (page == nullptr || size.cx <= 0 || size.cy <= 0 || picture == nullptr) return 0;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  if (paper.width <= 0 || paper.height <= 0) return 0;
  int32_t fitW = 0, fitH = 0;
  RT::GetFitInSize(size.cx, size.cy, paper.width, paper.height, fitW, fitH);
  // The width alone sets the zoom, which keeps the proportions. For paper of 400 by 300 and fitW =
  // 200 the zoom is 0.5 and the bitmap is 200 by 150.
  IPzDib* dib = CreatePePageDib(page, static_cast<double>(fitW) / paper.width, nullptr);
  if (dib == nullptr) return 0;
  void* layer = CPz4ImgFunc::PzDib2LumoLayer(dib);
  // The bitmap is no longer needed once the layer exists, and releasing it before the check covers
  // the failure case as well.
  dib->Release();
  if (layer == nullptr) return 0;
  // The picture takes the layer over.
  void* made = CPz4ImgFunc::LumoLayer2LumoPic(layer);
  if (made == nullptr) {
    // Without a picture nobody has taken the layer over, so it has to be destroyed here.
    CPz4ImgFunc::DestroyLayer(layer);
    return 0;
  }
  *picture = made;
  return 1;
}

// ---- Other helpers ----

void InitPreMoveParam(tagPreActModelParam& param) {
  // The pointer as the skin engine knows it ((0, 0) when it knows nothing).
  zx::vortal::ScreenPoint point;
  zx::vortal::GetCursorPos(&point);
  param.pt.x = point.x;
  param.pt.y = point.y;
  param.screenWidth = zx::vortal::GetSystemMetrics(zx::vortal::SM_CXSCREEN);
  param.screenHeight = zx::vortal::GetSystemMetrics(zx::vortal::SM_CYSCREEN);
}

// Flips the three colour bytes and clears the top one: 0x00FF8000 becomes 0x00007FFF.
uint32_t InvertColor(uint32_t colour) { return (~colour) & 0x00FFFFFFu; }

int32_t IsObjInRight(IObject* object) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  PubVorPE::tagDRECT bounds;
  object->GetDBounds(&bounds);
  // The centre is cut to a whole number before the strict comparison. On paper from 0 to 800 the
  // middle is 400: bounds of 300 to 501 give 400 and so 0, while 300 to 502 give 401 and so 1.
  const int32_t centre = static_cast<int32_t>((bounds.left + bounds.right) * 0.5);
  const int32_t middle = (paper.rect.left + paper.rect.right) / 2;
  return centre > middle ? 1 : 0;
}

PubVorPE::RECT GetObjRectLimit(IObject* object) {
  PubVorPE::RECT rect;
  IPzPrjObjBase* wrapper = CreatePz4PrjObj(object, 1);
  // Without a wrapper the rectangle is returned as it was constructed.
  if (wrapper == nullptr) return rect;
  wrapper->GetDisplayRect(&rect, 1);
  wrapper->Release();
  return rect;
}

// Moves the layer so that its edges or centre line up with the mask's, without resizing it. Needs
// both parts, a mask of kind 400 or 403, and a direction in at least one half of the flags' low
// byte.
int32_t AlignLayer2Mask(IObject* object, uint32_t flags) {
  if (object == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  Ref<IMask> mask(object->GetMask());
  if (layer == nullptr || mask == nullptr) return 0;
  const int32_t kind = mask->GetKind();
  if (kind != 400 && kind != 403) return 0;
  PubVorPE::tagTransInfo m, l;
  if (CPETransInfoHelper::GetTransInfo(mask.get(), m) == 0 || CPETransInfoHelper::GetTransInfo(layer.get(), l) == 0)
    return 0;
  // The high half of the byte chooses the horizontal alignment and the low half the vertical one.
  // If one is 0, that coordinate is written back as it was read.
  const uint32_t h = flags & 0xF0, v = flags & 0x0F;
  if (h == 0 && v == 0) return 0;
  // The arithmetic treats x as a centre. A mask at x = 100 with width 40 starts at 80; a layer of
  // width 60 is put at 110 and also starts at 80. The 0x30 case puts it at 90, so both end at 120.
  if (h == 0x10) l.x = m.x + (l.width - m.width) * 0.5;
  else if (h == 0x30) l.x = m.x - (l.width - m.width) * 0.5;
  else if (h == 0x20) l.x = m.x;
  if (v == 1) l.y = m.y + (l.height - m.height) * 0.5;
  else if (v == 3) l.y = m.y - (l.height - m.height) * 0.5;
  else if (v == 2) l.y = m.y;
  // Limits the write to the position, so the other values read from the layer are not applied
  // again.
  l.mask = kTransX | kTransY;
  return CPETransInfoHelper::SetTransInfo(layer.get(), l);
}

}  // namespace PH
