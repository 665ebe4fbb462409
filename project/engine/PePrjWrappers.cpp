/*
 * Opens engine projects from disk and wraps raw project, page and object interfaces in helpers
 * that manage their references. The property wrapper turns typed reads and writes into string
 * calls on a project. The three scoped classes detach a page or object in the constructor and put
 * it back in the destructor, so their lifetime marks how long it stays out. The bitmap export
 * works on a copy of the page, places the copied object at pixel scale and hands back a packed
 * bitmap. CSaveObjInfo snapshots an object's geometry in SaveInfo for a later RestoreInfo.
 */
#include "project/PePrjWrappers.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "project/PETransInfoHelper.h"
#include "util/PzDib.h"
#include "util/PEMatrix.h"
#include "platform/lumo/Lumo.h"
#include <climits>
#include <cstring>
#include "project/PeHelper.h"
#include "project/PzPrjObj.h"
#include "util/PzPath.h"

PubVorPE::IProject* OpenPeprj(const wchar_t* path) {
  if (path == nullptr) return nullptr;
  PubVorPE::IPeEngine* engine = GetPeEngine();
  if (engine == nullptr) return nullptr;
  OpacLumoFSRef* file = Lumo0FSRCreateWithPath(path);
  if (file == nullptr) return nullptr;
  PubVorPE::IProject* project = engine->Open(file);
  // The file reference was created here, so it is released whether or not Open returned a project.
  Lumo0FSRRelease(file);
  return project;
}

PubVorPE::IProject* LoadPeTempatePrj(const wchar_t* name) {
  if (name == nullptr) return nullptr;
  std::wstring path = L"PETemplate";
  // The string goes in as the bare folder name and is rewritten in place, so the separator can
  // only be judged after this call.
  CPzPath::BuildExePath(path);
  if (!path.empty() && path.back() != L'/') path += L'/';
  path += name;
  return OpenPeprj(path.c_str());
}

// ---- CPEPropertyWrapper ----

namespace {
// Counted in wide characters with the terminator included, so a value read through it has room for
// 259.
constexpr int32_t kValueChars = 260;
}

// The wrapper shares ownership of the project through its own reference. A null project is
// accepted, and each method then returns 0 or the default passed in.
CPEPropertyWrapper::CPEPropertyWrapper(PubVorPE::IProject* project) : m_project(project) {
  if (m_project != nullptr) m_project->AddRef();
}

CPEPropertyWrapper::~CPEPropertyWrapper() {
  if (m_project != nullptr) m_project->Release();
}

// A null buffer passes the project's length answer straight through, with no default applied.
// Otherwise a length of zero or less counts as no value and selects the default, cut to fit. With
// size 4 and the default "hello", three characters and a terminator are written, and 3 is
// returned.
int32_t CPEPropertyWrapper::GetPropertyString(const wchar_t* key, wchar_t* buffer, const wchar_t* deflt,
                                              int32_t size) {
  if (m_project != nullptr) {
    const int32_t length = m_project->GetProperty(key, buffer, size);
    if (buffer == nullptr || length > 0) return length;
  }
  if (buffer == nullptr || deflt == nullptr || size <= 0) return 0;
  const int32_t copied = std::min<int32_t>(size - 1, static_cast<int32_t>(std::wcslen(deflt)));
  std::copy(deflt, deflt + copied, buffer);
  buffer[copied] = L'\0';
  return copied;
}

// The default applies only when no text came back. Text that is present but not numeric goes
// through wcstol, so "12px" gives 12 and "abc" gives 0, not deflt.
int32_t CPEPropertyWrapper::GetPropertyInt(const wchar_t* key, int32_t deflt) {
  wchar_t text[kValueChars] = {};
  GetPropertyString(key, text, L"", kValueChars);
  if (m_project == nullptr || text[0] == L'\0') return deflt;
  return static_cast<int32_t>(std::wcstol(text, nullptr, 10));
}

double CPEPropertyWrapper::GetPropertyDouble(const wchar_t* key, double deflt) {
  wchar_t text[kValueChars] = {};
  GetPropertyString(key, text, L"", kValueChars);
  if (m_project == nullptr || text[0] == L'\0') return deflt;
  return std::wcstod(text, nullptr);
}

int32_t CPEPropertyWrapper::SetPropertyString(const wchar_t* key, const wchar_t* value) {
  return m_project != nullptr ? m_project->SetProperty(key, value) : 0;
}

int32_t CPEPropertyWrapper::SetPropertyInt(const wchar_t* key, int32_t value) {
  if (m_project == nullptr) return 0;
  wchar_t text[kValueChars] = {};
  std::swprintf(text, kValueChars, L"%d", value);
  return SetPropertyString(key, text);
}

// "%f" keeps six decimals, so 0.0000001 is stored as 0.000000 and reads back as zero. The decimal
// point follows the C locale, as it does for wcstod in GetPropertyDouble, so writing and reading
// need the same locale.
int32_t CPEPropertyWrapper::SetPropertyDouble(const wchar_t* key, double value) {
  if (m_project == nullptr) return 0;
  wchar_t text[kValueChars] = {};
  std::swprintf(text, kValueChars, L"%f", value);
  return SetPropertyString(key, text);
}

int32_t CPEPropertyWrapper::GetPropertySection(wchar_t* buffer, int32_t size) {
  if (m_project == nullptr) return 0;
  // With no buffer the size is forced to 0, whatever the caller passed.
  return m_project->GetPropertySection(buffer, buffer != nullptr ? size : 0);
}

int32_t CPEPropertyWrapper::SetPropertySection(const wchar_t* text) {
  return m_project != nullptr ? m_project->SetPropertySection(text) : 0;
}

int32_t CPEPropertyWrapper::Save() {
  if (m_project == nullptr) return 0;
  m_project->StoreProperties();
  // Reports that there was a project to store; it carries no result from StoreProperties.
  return 1;
}

// ---- Scoped detach ----

CTmpRemovePageFromObj::CTmpRemovePageFromObj(PubVorPE::IPage* page) : m_page(page) {
  if (m_page == nullptr) return;
  // Taken before the owner lets go of the page, since the owner's reference could be the last one.
  m_page->AddRef();
  m_owner = m_page->GetOwner();
  if (m_owner != nullptr) m_owner->SetCarriedPage(nullptr);
}

CTmpRemovePageFromObj::~CTmpRemovePageFromObj() {
  if (m_owner != nullptr) {
    m_owner->SetCarriedPage(m_page);
    m_owner->Release();
  }
  if (m_page != nullptr) m_page->Release();
}

// Remembers the page's position before removing it. A negative index means the page was not found
// in the project, and then neither the constructor nor the destructor touches the page list.
CTmpRemovePePageFromPrj::CTmpRemovePePageFromPrj(PubVorPE::IPage* page) : m_page(page) {
  if (m_page == nullptr) return;
  m_page->AddRef();
  m_project = m_page->GetProject();
  m_index = PH::GetPePageIndex(m_project, m_page);
  if (m_index >= 0) m_project->RemovePage(m_page);
}

CTmpRemovePePageFromPrj::~CTmpRemovePePageFromPrj() {
  if (m_project != nullptr) {
    // The index is the one from construction, so the list should be otherwise unchanged by now. If
    // a page ahead of this one was removed meanwhile, a page taken from index 2 would land one
    // place too late.
    if (m_index >= 0) m_project->InsertPage(static_cast<int32_t>(m_index), m_page);
    m_project->Release();
  }
  if (m_page != nullptr) m_page->Release();
}

CTmpRemovePeObjFromParent::CTmpRemovePeObjFromParent(PubVorPE::IObject* object) : m_object(object) {
  if (m_object == nullptr) return;
  m_object->AddRef();
  m_parent = m_object->GetParent();
  m_page = m_object->GetContainerPage();
  if (m_page != nullptr) {
    // Must be asked before the removal below, while the page still has the object. Only the
    // pointer comparison is needed, so the returned reference is dropped at once.
    PubVorPE::IObject* current = m_page->GetCurrentObject();
    m_wasCurrent = current != nullptr && current == m_object;
    if (current != nullptr) current->Release();
  }
  PubVorPE::IElement* container = m_parent != nullptr ? static_cast<PubVorPE::IElement*>(m_parent) : m_page;
  // The index is looked up in the same container the object is removed from: the parent's children
  // for a nested object, the page's for a top-level one.
  m_index = m_parent != nullptr ? PH::GetSubObjIndex(m_parent, m_object, nullptr)
                                : PH::GetPeObjIndex(m_page, m_object, nullptr);
  if (m_index >= 0) container->RemoveChild(m_object);
}

CTmpRemovePeObjFromParent::~CTmpRemovePeObjFromParent() {
  PubVorPE::IElement* container = m_parent != nullptr ? static_cast<PubVorPE::IElement*>(m_parent) : m_page;
  if (m_index >= 0 && container != nullptr) {
    container->InsertChild(static_cast<int32_t>(m_index), m_object);
    // Selecting the object again comes after the insertion, because it has to be back in the page
    // first.
    if (m_wasCurrent && m_page != nullptr) m_page->SetCurrentObject(m_object);
  }
  if (m_page != nullptr) m_page->Release();
  if (m_parent != nullptr) m_parent->Release();
  if (m_object != nullptr) m_object->Release();
}

// ---- One object alone ----

namespace {
// Puts a page copy's object at one object unit a paper unit (one pixel at
// zoom 1), unrotated, its layer a size.cx x size.cy rectangle whose top-left
// is the paper's corner; the mask keeps its place on the layer.
bool PlaceAtPixelSize(PubVorPE::IPage* page, PubVorPE::IObject* object, PubVorPE::SIZE size) {
  using PubVorPE::tagTransInfo;
  using PubVorPE::IObject;
  using PubVorPE::ILayer;
  using PubVorPE::IMask;
  // Holds the map from the object's surroundings to paper: the parent's accumulated map for a
  // nested object, or the page's own transform for a top-level one.
  double parent[3][3];
  if (pz4prj::Ref<IObject> up{object->GetParent()}) {
    if (CPETransInfoHelper::CalPEObjTransMap(up.get(), parent, 1) == 0) return false;
  } else {
    tagTransInfo record;
    if (page->GetTransInfo(&record) == 0) return false;
    CPETransInfoHelper::TransInfo2Map(record, parent);
  }
  double target[3][3], own[3][3];
  PEMatrix::LoadIdentity(target);
  // The translation sits in the third row and names the object's centre. For 200 x 100 it is (100,
  // 50), so a layer centred there spans 0 to 200 and 0 to 100.
  target[2][0] = size.cx * 0.5;
  target[2][1] = size.cy * 0.5;
  // Solves own x parent = target, which cancels any scale, rotation or offset from above the
  // object. It fails when the parent map has no inverse.
  if (PEMatrix::RightDivide(own, target, parent) == 0) return false;
  tagTransInfo placed = pz4prj::SplitTransMap(own);
  CPETransInfoHelper::SetTransInfo(object, placed);

  pz4prj::Ref<ILayer> layer(object->GetLayer());
  if (layer == nullptr) return true;
  // The old placement has to be read before the layer is overwritten, as the mask correction below
  // is computed from it.
  tagTransInfo before;
  CPETransInfoHelper::GetTransInfo(layer.get(), before);
  tagTransInfo fresh;
  fresh.width = size.cx;
  fresh.height = size.cy;
  CPETransInfoHelper::SetTransInfo(layer.get(), fresh);
  if (pz4prj::Ref<IMask> mask{object->GetMask()}) {
    // mask' = mask x inverse(old layer) x new layer
    double m[3][3], oldLayer[3][3], newLayer[3][3], rel[3][3];
    CPETransInfoHelper::GetTransMap(mask.get(), m);
    CPETransInfoHelper::TransInfo2Map(before, oldLayer);
    CPETransInfoHelper::TransInfo2Map(fresh, newLayer);
    // If the old layer map cannot be inverted, the mask keeps its present transform.
    if (PEMatrix::RightDivide(rel, m, oldLayer) != 0) {
      PEMatrix::MultMatrix(m, rel, newLayer);
      tagTransInfo moved = pz4prj::SplitTransMap(m);
      CPETransInfoHelper::SetTransInfo(mask.get(), moved);
    }
  }
  return true;
}
}  // namespace

// Returns the byte count and stores in *out a malloc'd block, a 40-byte header followed by the
// pixel rows, which the caller must free. On failure it returns 0 and leaves *out untouched.
int32_t CPECropsizeHelp::GetPeObjDib(PubVorPE::IObject* object, PubVorPE::SIZE size, unsigned char** out) {
  using namespace PubVorPE;
  if (object == nullptr || out == nullptr) return 0;
  // The packed copy's size is an int32: refuse what cannot be held before
  // anything is allocated.
  if (size.cx <= 0 || size.cy <= 0) return 0;
  // Rows hold 3 bytes a pixel, rounded up to a multiple of 4: a width of 5 needs 15 bytes and
  // takes 16. The 64-bit arithmetic keeps large sizes from overflowing before the check below.
  const int64_t stride = (int64_t{size.cx} * 3 + 3) & ~int64_t{3};
  if (int64_t{size.cx} * size.cy > lumo::kMaxPixels || 40 + stride * size.cy > INT32_MAX) return 0;
  pz4prj::Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  // Position is what links the original to its counterpart, since the cloned page holds different
  // object pointers.
  const int32_t index = std::max<int32_t>(PH::GetPeObjIndex(page.get(), object, nullptr), 0);
  pz4prj::Ref<IPage> clone(PH::CopyPePage(page.get()));
  if (clone == nullptr) return 0;
  pz4prj::Ref<IObject> copy(clone->GetChild(index));
  if (copy == nullptr) return 0;
  if (!PlaceAtPixelSize(clone.get(), copy.get(), size)) return 0;
  // Read after the placement, so that the clip matches the object's new position and size.
  PubVorPE::RECT clip;
  if (copy->GetClipRect(&clip) == 0) return 0;
  IPzDib* dib = PH::CreatePePageDib(clone.get(), 1, &clip);
  if (dib == nullptr) return 0;
  int32_t total = 0;
  const BITMAPINFOHEADER* header = dib->GetBitmapInfoHeader();
  if (header != nullptr) {
    // A negative biHeight marks a top-down bitmap, so the row count is its absolute value.
    const int32_t rows = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // Computed afresh from the bitmap actually produced, whose rows and stride decide how much is
    // copied.
    const int64_t wanted = 40 + static_cast<int64_t>(rows) * dib->GetStride();
    total = wanted <= INT32_MAX ? static_cast<int32_t>(wanted) : 0;
    auto* bytes = total > 0 ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total))) : nullptr;
    if (bytes != nullptr) {
      std::memcpy(bytes, header, 40);
      std::memcpy(bytes + 40, dib->GetBits(), static_cast<size_t>(total - 40));
      *out = bytes;
    } else {
      total = 0;
    }
  }
  // Comes after the copying, because the header and the bits are read from memory the bitmap owns.
  dib->Release();
  return total;
}

// ---- PH::CSaveObjInfo ----

namespace PH {

CSaveObjInfo::CSaveObjInfo() { m_font.size = sizeof m_font; }

CSaveObjInfo::~CSaveObjInfo() {
  if (m_kept && m_object != nullptr) m_object->Release();
}

// With keep nonzero the snapshot holds a reference to the object. With keep zero it stores a bare
// pointer, so the caller must keep the object alive until RestoreInfo. Calling it again drops the
// earlier reference and replaces the snapshot.
void CSaveObjInfo::SaveInfo(PubVorPE::IObject* object, int32_t keep) {
  using namespace PubVorPE;
  if (m_kept && m_object != nullptr) m_object->Release();
  m_object = object;
  m_kept = keep != 0 && object != nullptr;
  if (m_kept) m_object->AddRef();
  if (m_object == nullptr) return;
  CPETransInfoHelper::GetTransInfo(m_object, m_obj);
  pz4prj::Ref<IMask> mask(m_object->GetMask());
  if (mask != nullptr) {
    CPETransInfoHelper::GetTransInfo(mask.get(), m_mask);
    const int32_t kind = mask->GetKind();
    // Only mask kinds 404 to 406 have this extra pair saved, and RestoreInfo tests the same range
    // before writing it back.
    if (kind >= 404 && kind <= 406) mask->GetSize2(&m_maskInts[0], &m_maskInts[1]);
  }
  pz4prj::Ref<ILayer> layer(m_object->GetLayer());
  if (layer != nullptr) CPETransInfoHelper::GetTransInfo(layer.get(), m_layer);
  if (IsPeObjText(m_object) != 0) {
    if (IText* text = QueryPeText(m_object)) {
      m_textInts[0] = text->GetOwnWidth();
      m_textInts[1] = text->GetOwnHeight();
      m_textInts[2] = text->GetTextKept32();
      m_textInts[3] = text->GetOwnSizeSet();
      m_textInts[4] = text->GetTextKept34();
      m_font.size = sizeof m_font;
      text->GetNamedRecord(&m_font);
    }
  } else if (layer != nullptr) {
    m_flag43 = layer->GetFlag43();
    m_flag45 = layer->GetFlag45();
    const int32_t kind = layer->GetKind();
    if (kind == kLayerFill || kind == kLayerFrame || kind == kLayerTiled)
      layer->GetSize2(&m_layerInts[0], &m_layerInts[1]);
  }
}

// Writes the last snapshot back and can be repeated, since the snapshot is not consumed. Text
// objects finish with their own fields and never reach the layer step.
void CSaveObjInfo::RestoreInfo() {
  using namespace PubVorPE;
  if (m_object == nullptr) return;
  // Overrides whatever mask the record held after saving, so the restore does not depend on it.
  m_obj.mask = kTransAll;
  CPETransInfoHelper::SetTransInfo(m_object, m_obj);
  if (pz4prj::Ref<IMask> mask{m_object->GetMask()}) {
    m_mask.mask = kTransAll;
    CPETransInfoHelper::SetTransInfo(mask.get(), m_mask);
    const int32_t kind = mask->GetKind();
    if (kind >= 404 && kind <= 406) mask->SetSize2(m_maskInts[0], m_maskInts[1]);
  }
  if (IsPeObjText(m_object) != 0) {
    if (IText* text = QueryPeText(m_object)) {
      text->SetOwnWidth(m_textInts[0]);
      text->SetOwnHeight(m_textInts[1]);
      text->SetTextKept31(m_textInts[2]);
      text->SetOwnSizeSet(m_textInts[3]);
      text->SetTextKept35(m_textInts[4]);
      text->SetNamedRecord(&m_font);
    }
    return;
  }
  pz4prj::Ref<ILayer> layer(m_object->GetLayer());
  if (layer == nullptr) return;
  // The route follows the layer's kind now, not at save time. Kinds with a size pair get that pair
  // back; otherwise saved flag 43 wins over flag 45, and the stored transform is used only when
  // both are zero.
  const int32_t kind = layer->GetKind();
  if (kind == kLayerFill || kind == kLayerFrame || kind == kLayerTiled) {
    layer->SetSize2(m_layerInts[0], m_layerInts[1]);
  } else if (m_flag43 != 0) {
    layer->Restore();
  } else if (m_flag45 != 0) {
    layer->Refresh();
  } else {
    m_layer.mask = kTransAll;
    CPETransInfoHelper::SetTransInfo(layer.get(), m_layer);
  }
}

}  // namespace PH
