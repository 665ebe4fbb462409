/*
 * Reads and writes an engine object's properties as INI text in its user data, and supplies the
 * default answers a project object gives about its flags, files, parent and page. Each typed
 * getter or setter goes through Store, which builds a fresh CPzObjIniProp from the user data. A
 * read then scans the raw text in place, while a write parses it, rebuilds the whole text and
 * stores it back. The functions in pz4prj at the end are bodies that take the project object or
 * engine object as an argument and combine its properties with its layer, id and picture file.
 */
#include "object/PzObjPropImp.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PrjPage.h"
#include "project/PzUndoRedo.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzPath.h"
#include "util/TextIniTool.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace {
constexpr const wchar_t* kSection = L"sec";
}

// ---- CPzObjIniProp ----

namespace {

// The value that CIniTools::Parse of the text would hold for the section
// (names compared as CIniTools compares them) and key: the same states,
// the last assignment winning; without building the tree. `at(i)` gives
// character i of the `length` characters.
template <class At>
bool ScanIniValue(const At& at, size_t length, const std::wstring& section, std::wstring_view key,
                  std::wstring& value) {
  // Text before the first '[' is skipped in Start, which is never entered again; after that each
  // line is read from Body.
  enum State { Start, SectionName, Body, Key, AfterEquals, Value };
  const CIniNoCaseLess less;
  State state = Start;
  size_t begin = 0;
  std::wstring name;
  bool inSection = false, keyMatches = false, found = false;
  auto isKeyStart = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
  };
  // Assignments to other keys or sections leave value alone, and a later match overwrites an
  // earlier one: "[sec]", "a=1", "a=2" gives 2 for a.
  auto setValue = [&](size_t from, size_t count) {
    if (inSection && keyMatches) {
      value.resize(count);
      for (size_t k = 0; k < count; ++k) value[k] = at(from + k);
      found = true;
    }
  };
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = at(i);
    switch (state) {
      case Start:
        if (c == L'[') state = SectionName, begin = i + 1;
        break;
      case SectionName:
        if (c == L']') {
          // Folding keeps the length: names of other lengths never match.
          inSection = false;
          if (i - begin == section.size()) {
            name.resize(i - begin);
            for (size_t k = 0; k < name.size(); ++k) name[k] = at(begin + k);
            // CIniNoCaseLess only orders names, so two names are equal when neither sorts before
            // the other.
            inSection = !less(name, section) && !less(section, name);
          }
          state = Body;
        }
        break;
      case Body:
        if (c == L'[') {
          state = SectionName, begin = i + 1;
        } else if (c == L';') {
          while (i < length && at(i) != L'\r' && at(i) != L'\n') ++i;
          --i;  // the line end is read again in Body
        } else if (isKeyStart(c)) {
          // A key begins at the first ASCII letter or digit, and anything before it on the line is
          // passed over: "_a=1" assigns to the key "a".
          state = Key, begin = i;
        }
        break;
      case Key:
        if (c == L'=') {
          // Unlike section names, keys are compared exactly, with case, and blanks before the '='
          // belong to the key.
          keyMatches = i - begin == key.size();
          for (size_t k = 0; keyMatches && k < key.size(); ++k) keyMatches = at(begin + k) == key[k];
          state = AfterEquals;
        }
        break;
      case AfterEquals:
        if (c == L'\r' || c == L'\n') {
          // A line end straight after the '=' is an assignment of an empty value, so the key
          // counts as found. Blanks before a value are dropped, those after it are kept.
          setValue(0, 0);
          state = Body;
        } else if (c != L' ' && c != L'\t') {
          state = Value, begin = i;
        }
        break;
      case Value:
        if (c == L'\r' || c == L'\n') {
          setValue(begin, i - begin);
          state = Body;
        }
        break;
    }
  }
  // The last line may lack a line end; its value then runs to the end of the text.
  if (state == Value) setValue(begin, length - begin);
  return found;
}

}  // namespace

// Takes a snapshot of the user data: a first call with null asks for the stored size, a second one
// fills the buffer. Later changes made elsewhere to the object do not show in it.
CPzObjIniProp::CPzObjIniProp(IObject* object) : m_object(object) {
  // At most the buffer's worth is read, as through a record of its size.
  const int32_t stored = m_object != nullptr ? std::min(m_object->GetUserData(nullptr), kBufferSize) : 0;
  // The buffer keeps the header, then the text that follows it; the
  // header's bytes beyond what was read stay as a fresh header has them.
  m_buffer.assign(static_cast<size_t>(std::max(stored, kHeaderSize)), 0);
  // The first bytes carry the buffer size until stored data overwrites them. For an object with no
  // user data they stay, and the first Set writes them out as part of the header.
  const uint32_t mark = kBufferSize;
  std::memcpy(m_buffer.data(), &mark, sizeof mark);
  if (stored <= 0) return;
  tagPEBlob blob;
  blob.length = stored;
  blob.data = m_buffer.data();
  m_object->GetUserData(&blob);
  // The text ends at its terminator or at the end of what was read; it is
  // read in place until a write needs it decoded.
  const uint8_t* const units = m_buffer.data() + kHeaderSize;
  // The division drops an odd last byte: 7 bytes after the header give 3 units.
  const size_t available = (m_buffer.size() - kHeaderSize) / 2;
  size_t count = 0;
  bool paired = false;
  for (; count < available; ++count) {
    // Units are put together from two bytes, low byte first, so neither the alignment of the
    // buffer nor the width of wchar_t matters.
    const wchar_t unit = static_cast<wchar_t>(units[2 * count] | (units[2 * count + 1] << 8));
    if (unit == 0) break;
    paired |= unit >= 0xD800 && unit <= 0xDFFF;
  }
  m_units = count;
  // Pairs of UTF-16 units outside the basic plane go through the codec.
  if (paired) {
    // Joining units one by one would leave a pair such as D83D DE00 as two characters, where a
    // wide wchar_t needs the single character 1F600.
    m_text = zx::Utf16LeToWide(std::string(reinterpret_cast<const char*>(units), count * 2));
    m_decoded = true;
  }
}

// Decodes the units on first use. Text with surrogate pairs was already decoded by the constructor
// and is returned as it is.
const std::wstring& CPzObjIniProp::Text() {
  if (!m_decoded) {
    m_decoded = true;
    const uint8_t* const units = m_buffer.data() + kHeaderSize;
    m_text.resize(m_units);
    for (size_t k = 0; k < m_units; ++k) m_text[k] = static_cast<wchar_t>(units[2 * k] | (units[2 * k + 1] << 8));
  }
  return m_text;
}

CIniTools& CPzObjIniProp::Ini() {
  if (!m_parsed) {
    m_parsed = true;
    // Parse is given a writable copy, so m_text stays intact whatever the parser does to its
    // input.
    std::wstring parsed = Text();
    if (!parsed.empty()) m_ini.Parse(parsed.data());
  }
  return m_ini;
}

// Looks in the parsed tree if there is one, else scans the decoded text, else the raw bytes. Being
// const, it neither decodes nor parses, which keeps a single read cheap. When a scan finds
// nothing, value keeps what the caller had in it.
int32_t CPzObjIniProp::Get(const wchar_t* section, const wchar_t* key, std::wstring& value) const {
  if (m_object == nullptr || key == nullptr || section == nullptr) return 0;
  if (m_parsed) return m_ini.Get(section, key, value);
  const std::wstring wantedSection(section);
  const std::wstring_view wantedKey(key);
  bool found;
  if (m_decoded) {
    const std::wstring& text = m_text;
    found = ScanIniValue([&](size_t i) { return text[i]; }, text.size(), wantedSection, wantedKey, value);
  } else {
    const uint8_t* const units = m_buffer.data() + kHeaderSize;
    found = ScanIniValue([units](size_t i) { return static_cast<wchar_t>(units[2 * i] | (units[2 * i + 1] << 8)); },
                         m_units, wantedSection, wantedKey, value);
  }
  return found ? 1 : 0;
}

// Changes one value by writing the whole text anew from the parsed tree, so comment lines are not
// carried over. A null section means "Property". The result is 0 when the object or key is null or
// the new text does not fit.
int32_t CPzObjIniProp::Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
  if (m_object == nullptr || key == nullptr) return 0;
  CIniTools next;
  std::wstring text;
  // Turns a tree back into text: a section sec holding a with the value 1 becomes "[sec]" and
  // "a=1", each ended by a line feed.
  auto build = [&](const CIniTools& ini) {
    text.clear();
    for (const std::wstring& name : ini.GetSectionList()) {
      const CIniSection* s = ini.GetSection(name);
      if (s == nullptr) continue;
      text += L"[" + name + L"]\n";
      for (const std::wstring& k : s->GetSectionList()) {
        std::wstring v;
        s->GetValue(k, v);
        text += k + L"=" + v + L"\n";
      }
    }
  };
  build(Ini());
  // Parse what is kept into a copy, change the copy, and only take it when
  // the text still fits: a longer write would overrun the buffer.
  std::wstring kept = text;
  next.Parse(kept.data());
  next.Set(section != nullptr ? section : L"Property", key, value);
  build(next);
  // The added 1 is the terminator, so a text of kMaxTextChars - 1 characters is the longest
  // accepted.
  if (static_cast<int32_t>(text.size()) + 1 > kMaxTextChars) return 0;
  m_ini.Clear();
  m_text = text;
  // The buffer still holds the text as it was read; with this flag set, Text returns the new one
  // instead of decoding the old units.
  m_decoded = true;
  std::wstring parsed = text;
  m_ini.Parse(parsed.data());

  const std::string encoded = zx::WideToUtf16Le(text);
  // Header as read, text, terminator.
  if (static_cast<int32_t>(kHeaderSize + encoded.size() + 2) > kBufferSize) return 0;
  std::vector<uint8_t> bytes(m_buffer.begin(), m_buffer.begin() + kHeaderSize);
  bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  bytes.push_back(0);
  bytes.push_back(0);
  tagPEBlob blob;
  blob.length = static_cast<int32_t>(bytes.size());
  blob.data = bytes.data();
  m_object->SetUserData(&blob);
  return 1;
}

// ---- CPzObjPropImp ----

CPzObjPropImp::CPzObjPropImp(IObject* object) : m_object(object) {
  if (m_object != nullptr) m_object->AddRef();
}

// The store works on the same engine object, so it goes before the reference that keeps the object
// alive is given up.
CPzObjPropImp::~CPzObjPropImp() {
  delete m_store;
  if (m_object != nullptr) m_object->Release();
}

// When this part is embedded, the owner's callback ends the whole object and this part with it, so
// no member may be touched after the call.
void CPzObjPropImp::Destroy() {
  if (m_destroyOwner) {
    m_destroyOwner();
    return;
  }
  delete this;
}

// Replaces the store on every call, so each access sees the user data as it is now, including
// changes made through another wrapper. The returned reference is good only until the next call.
CPzObjIniProp& CPzObjPropImp::Store() {
  delete m_store;
  // Cleared first, so that a failing construction does not leave a deleted pointer for the
  // destructor.
  m_store = nullptr;
  m_store = new CPzObjIniProp(m_object);
  return *m_store;
}

int32_t CPzObjPropImp::GetPeFlag24() { return m_object != nullptr ? m_object->GetUserFlag() : 0; }

int32_t CPzObjPropImp::SetPeFlag24(int32_t value) {
  if (m_object == nullptr) return 0;
  m_object->SetUserFlag(value);
  return 1;
}

int32_t CPzObjPropImp::GetPeFlag28() { return m_object != nullptr ? m_object->GetVisible() : 0; }

int32_t CPzObjPropImp::SetPeFlag28(int32_t value) {
  if (m_object == nullptr) return 0;
  m_object->SetVisible(value);
  return 1;
}

// The property counts only for classes whose HasEditLayer is non-zero; for the others it is
// neither read nor written, and both accessors give 0.
int32_t CPzObjPropImp::GetEditLayer() { return HasEditLayer() != 0 ? GetPropInt(L"editlayer", 0) : 0; }

int32_t CPzObjPropImp::SetEditLayer(int32_t value) {
  return HasEditLayer() != 0 ? SetPropInt(L"editlayer", value) : 0;
}

int32_t CPzObjPropImp::HasPeFlags24And28() { return GetPeFlag28() != 0 && GetPeFlag24() != 0 ? 1 : 0; }

// The text argument has no effect here, and without an object the rectangle keeps its old
// contents.
void CPzObjPropImp::GetDisplayRect(PubVorPE::RECT* rect, int32_t) {
  if (m_object != nullptr && rect != nullptr) m_object->GetClipRect(rect);
}

// Does nothing unless editing is on, so a second call does not signal the page again. The property
// is cleared before the page is told.
void CPzObjPropImp::EndEditLayer() {
  if (HasEditLayer() == 0 || GetEditLayer() == 0) return;
  SetEditLayer(0);
  if (Ref<IPage> page{m_object->GetPage()}) page->SetEditingEnded(1);
}

int32_t CPzObjPropImp::GetLayerFileName(std::wstring& name) {
  if (m_object == nullptr) return 0;
  PH::GetPeLayerFileName(m_object, name);
  return 1;
}

int32_t CPzObjPropImp::SetLayerFileName(const wchar_t* path) { return PH::SetPeLayerFileName(m_object, path, 1, 0); }

int32_t CPzObjPropImp::GetMaskFileName(std::wstring& name) {
  if (m_object == nullptr) return 0;
  PH::GetPEObjMaskFileName(m_object, name);
  return 1;
}

int32_t CPzObjPropImp::SetMaskFileName(const wchar_t* path) { return PH::SetPEObjMaskFileName(m_object, path, 0); }

// Without an object path is left as it was; with one, a missing property makes it empty.
const wchar_t* CPzObjPropImp::GetLayerOriFile(std::wstring& path) {
  if (m_object == nullptr) return path.c_str();
  return GetPropString(path, L"LayerOriFile", L"");
}

int32_t CPzObjPropImp::SetLayerOriFile(const wchar_t* path) {
  if (m_object == nullptr) return 0;
  return SetPropString(L"LayerOriFile", path != nullptr ? path : L"");
}

// Finds the object that carries the page this one sits on, as a layout carries the page of its
// cells. The result is null when the container page is the object's own page, or when its owner is
// the "foreground" or "background". Callers here use the pointer without releasing it.
IObject* CPzObjPropImp::ContainerObj(IObject* object) {
  if (object == nullptr) return nullptr;
  Ref<IPage> container(object->GetContainerPage());
  if (container == nullptr) return nullptr;
  Ref<IPage> own(object->GetPage());
  if (container.get() == own.get()) return nullptr;
  IObject* owner = pz4prj::Borrow(container->GetOwner());
  if (owner == nullptr) return nullptr;
  const std::string id = pz4prj::IdOf(owner);
  if (pz4prj::IdEquals(id, "foreground") || pz4prj::IdEquals(id, "background"))
    return nullptr;
  return owner;
}

// Only the carrying object decides this; a direct engine parent is not asked for, unlike in
// GetParentObj.
int32_t CPzObjPropImp::IsTopLevel() { return ContainerObj(m_object) != nullptr ? 0 : 1; }

// A direct engine parent comes first, and only without one the object carrying the page. The local
// reference keeps the parent alive until the new wrapper has been made.
IPzPrjObjBase* CPzObjPropImp::GetParentObj() {
  if (m_object == nullptr) return nullptr;
  Ref<IObject> parent(m_object->GetParent());
  IObject* target = parent != nullptr ? parent.get() : ContainerObj(m_object);
  return target != nullptr ? CreatePz4PrjObj(target, 0) : nullptr;
}

// Takes out a direct child only; a deeper descendant or a foreign object gives 0. On success the
// caller owns the record in *record, in all other cases *record is null.
int32_t CPzObjPropImp::RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) {
  if (record != nullptr) *record = nullptr;
  IObject* childObj = child != nullptr ? child->GetPeObj() : nullptr;
  if (childObj == nullptr || m_object == nullptr) return 0;
  {
    Ref<IObject> parent(childObj->GetParent());
    if (parent.get() != m_object) return 0;
  }
  CPzSubObjsChangeUndoRedo* undo = nullptr;
  if (record != nullptr) {
    undo = new CPzSubObjsChangeUndoRedo(m_object);
    undo->CaptureBefore();
  }
  // The engine's detach (position 47) would take the child out on its own;
  // the child keeps its record through the removal instead.
  PubVorPE::tagTransInfo info;
  // The child's transform is read while it is still attached, since it is written back after the
  // removal.
  CPETransInfoHelper::GetTransInfo(childObj, info);
  m_object->PrepareChildRemoval(childObj);
  // Removal may drop the parent's hold on the child, which is still needed for restoring its
  // transform.
  childObj->AddRef();
  const int32_t result = m_object->RemoveChild(childObj);
  // Marks all parts of the saved transform for writing back, whatever mask the reading left.
  info.mask = kTransAll;
  CPETransInfoHelper::SetTransInfo(childObj, info);
  childObj->Release();
  if (undo != nullptr) {
    if (result == 0) {
      // Nothing was removed, so there is nothing to undo.
      undo->Release();
    } else {
      undo->CaptureAfter();
      *record = undo;
    }
  }
  return result;
}

IPz4PrjPage* CPzObjPropImp::GetPage() {
  if (m_object == nullptr) return nullptr;
  Ref<IPage> page(m_object->GetPage());
  return page ? CreatePz4Page(page.get()) : nullptr;
}

// ---- Properties ----

int32_t CPzObjPropImp::GetPropInt(const wchar_t* key, int32_t deflt) {
  // A missing or empty value gives the default, but text that does not start with a number gives
  // 0, and "12px" gives 12. The cut to 15 characters cannot touch what SetPropInt wrote, as
  // "-2147483648" has only 11.
  std::wstring value;
  if (Store().Get(kSection, key, value) == 0 || value.empty()) return deflt;
  if (value.size() > 15) value.resize(15);
  return static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 10));
}

double CPzObjPropImp::GetPropDouble(const wchar_t* key, double deflt) {
  std::wstring value;
  if (Store().Get(kSection, key, value) == 0 || value.empty()) return deflt;
  if (value.size() > 259) value.resize(259);
  return CPZ4StrTool::Str2Double(value);
}

const wchar_t* CPzObjPropImp::GetPropString(std::wstring& value, const wchar_t* key, const wchar_t*) {
  // The default argument is ignored, so a missing key gives an empty string. Reading into a local
  // keeps a key that points into value valid during the lookup. The returned pointer belongs to
  // value and lasts until that changes.
  std::wstring read;
  Store().Get(kSection, key, read);
  if (read.size() > 2599) read.resize(2599);
  value = read;
  return value.c_str();
}

int32_t CPzObjPropImp::SetPropInt(const wchar_t* key, int32_t value) {
  return Store().Set(kSection, key, std::to_wstring(value));
}

int32_t CPzObjPropImp::SetPropDouble(const wchar_t* key, double value) {
  std::wstring text;
  CPZ4StrTool::Double2Str(text, value, 0);
  return Store().Set(kSection, key, text);
}

int32_t CPzObjPropImp::SetPropString(const wchar_t* key, const wchar_t* value) {
  // Null is stored as an empty value, which GetPropInt and GetPropDouble treat like a missing key.
  return Store().Set(kSection, key, value != nullptr ? value : L"");
}

int32_t CPzObjPropImp::SetPropStruct(const wchar_t* key, const void* data, int32_t size) {
  if (data == nullptr || size <= 0) return Store().Set(kSection, key, L"");
  // Each byte becomes two characters, with one more for a terminator that the resize below takes
  // off again: 4 bytes need 9 characters here and store 8.
  std::wstring text(static_cast<size_t>(size) * 2 + 1, L'\0');
  _Struct2String(data, static_cast<uint32_t>(size), text.data());
  text.resize(static_cast<size_t>(size) * 2);
  return Store().Set(kSection, key, text);
}

// The result 1 says that the arguments were usable, not that the key was found. Text beyond two
// characters per byte is cut off, so a size of 4 uses at most 8.
int32_t CPzObjPropImp::GetPropStruct(const wchar_t* key, void* data, int32_t size) {
  if (data == nullptr || size <= 0 || m_object == nullptr) return 0;
  std::wstring value;
  Store().Get(kSection, key, value);
  if (value.size() > static_cast<size_t>(size) * 2) value.resize(static_cast<size_t>(size) * 2);
  _String2Struct(data, static_cast<uint32_t>(size), value.c_str());
  return 1;
}

// The three known numbers return the engine's switch as it is; any other number asks whether at
// least one of them is on and gives 1 or 0. A fixed object, or one without a transform interface,
// gives 0.
int32_t CPzObjPropImp::GetTransFlag(int32_t which) {
  if (m_object == nullptr || m_object->GetFixed() != 0) return 0;
  CPZAutoPtr<ITransform> transform;
  if (QueryPEITransform(m_object, transform) == 0) return 0;
  switch (which) {
    case 5: return transform->GetSwitch5();
    case 14: return transform->GetSwitch14();
    case 20: return transform->GetSwitch20();
    default:
      return transform->GetSwitch5() != 0 || transform->GetSwitch20() != 0 || transform->GetSwitch14() != 0 ? 1 : 0;
  }
}

// ---- Shared bodies ----

namespace pz4prj {

// A photo object has a layer, is visible, has its user flag set and is not text; its id must also
// not be one of those reserved below.
int32_t IsPhotoObjOf(IPzPrjObjBase* self, IObject* object) {
  if (object == nullptr) return 0;
  {
    Ref<ILayer> layer(object->GetLayer());
    if (layer == nullptr) return 0;
  }
  if (object->GetVisible() == 0 || object->GetUserFlag() == 0 || self->GetObjKind() == kPrjObjText) return 0;
  const std::string id = IdOf(object);
  // These ids must match in full, while those in the next loop match as prefixes: "bg" and
  // "DC-bg-1" are ruled out, "bgSpread" is not.
  for (const char* other : {"cl", "bg", "fr", "sp", "ri", "st", "cu", "br"})
    if (id == other) return 0;
  for (const char* prefix : {"ab2fr", "DC-cl-", "DC-bg-"})
    if (IdStartsWith(id, prefix)) return 0;
  return 1;
}

// The user's own mark outranks the file name. Without it, an object with no file counts as a demo
// image.
int32_t IsDemoImageOf(IPzPrjObjBase* self) {
  if (self->GetPropInt(L"bUserDefineImg", 0) != 0) return 0;
  std::wstring name;
  PH::GetPeLayerFileName(self->GetPeObj(), name);
  if (name.empty()) return 1;
  return CPzPath::IsUserImgDemo(name.c_str()) != 0 ? 1 : 0;
}

// The picture must lie directly in one of the two folders; one in a subfolder gives 0.
int32_t IsInImageLibraryOf(IPzPrjObjBase* self) {
  std::wstring name;
  PH::GetPeLayerFileName(self->GetPeObj(), name);
  if (name.empty()) return 0;
  const size_t slash = name.find_last_of(L"/\\");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
  // Both paths are asked for once, at the first call that gets here, and kept for the rest of the
  // process.
  static const std::wstring images = CPzPath::GetImagesPath(1);
  static const std::wstring shared = CPzPath::GetShareImagesPath(1);
  // The folder was cut before its last separator, so separators at the end of the other path must
  // go too: "D:\img\a.jpg" gives "D:\img", which then matches "D:\img\".
  auto same = [&](std::wstring other) {
    while (other.size() > 1 && (other.back() == L'/' || other.back() == L'\\')) other.pop_back();
    return CPZ4StrTool::EqualI(folder, other) != 0;
  };
  return same(images) || same(shared) ? 1 : 0;
}

int32_t GetImageSizeOf(IObject* object, PubVorPE::SIZE* size) {
  if (object == nullptr || size == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  if (layer == nullptr) return 0;
  const int32_t result = layer->GetPictureSize(size);
  if (layer->HasFile() != 0) {
    std::wstring path;
    PH::GetPeLayerFileName(layer.get(), path);
    const int orientation = CPz4ImgFunc::GetFileOrientation(path);
    // EXIF orientations 5 to 8 turn the picture by a quarter, so width and height change places:
    // 4000 x 3000 with orientation 6 is reported as 3000 x 4000.
    if (orientation >= 5 && orientation <= 8) std::swap(size->cx, size->cy);
  }
  return result;
}

}  // namespace pz4prj
