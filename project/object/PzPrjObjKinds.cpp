// The object classes and the kind dispatch that chooses among them.
#include <cstring>

#include "frame/FrameObj.h"
#include "object/PzObjPropImp.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "smartlayout/SmartPhotoLayoutObj.h"
#include "util/PZ4StrTool.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace {

bool IdIs(IObject* object, const char* id) {
  return pz4prj::IdEquals(pz4prj::IdOf(object), id);
}

bool HasPrefixI(const std::string& text, const char* prefix) { return pz4prj::IdStartsWith(text, prefix); }

// Lower case with "/" for either separator.
std::wstring Normalised(std::wstring name) {
  // A name such as D:\Toolbox\Cutter\a.png comes out as d:/toolbox/cutter/a.png, so any fragment
  // searched for in the result must be lower case with forward slashes.
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/';
  return zx::ToLower(name);
}

// ---- The generic picture ----

class CPzPrjObj final : public CPzPrjObjT<IPzPrjObj> {
 public:
  using CPzPrjObjT::CPzPrjObjT;
  int32_t GetObjKind() override { return m_prop.Obj() != nullptr ? kPrjObjPicture : kPrjObjNone; }
  int32_t IsDCBgObj() override { return HasPrefixI(pz4prj::IdOf(m_prop.Obj()), "DC-bg-") ? 1 : 0; }
  int32_t IsDCClObj() override { return HasPrefixI(pz4prj::IdOf(m_prop.Obj()), "DC-cl-") ? 1 : 0; }
  int32_t EnumSubObjs(std::vector<IObject*>& objects) override {
    return m_prop.Obj() != nullptr ? PH::EnumSubObjs(m_prop.Obj(), objects, 1, 0) : 0;
  }
};

// Objects that are never photos and answer no picture questions.
template <class I, class Prop>
class CPzPrjNoPhotoObj : public CPzPrjObjT<I, Prop> {
 public:
  using CPzPrjObjT<I, Prop>::CPzPrjObjT;
  int32_t IsPhotoObj() override { return 0; }
  int32_t IsDemoImage() override { return 0; }
  int32_t IsInImageLibrary() override { return 0; }
  int32_t GetImageSize(PubVorPE::SIZE*) override { return 0; }
};

// ... and also have no file names of their own.
template <class I, class Prop>
class CPzPrjNoFileObj : public CPzPrjNoPhotoObj<I, Prop> {
 public:
  using CPzPrjNoPhotoObj<I, Prop>::CPzPrjNoPhotoObj;
  int32_t GetLayerFileName(std::wstring&) override { return 0; }
  int32_t SetLayerFileName(const wchar_t*) override { return 0; }
  int32_t GetMaskFileName(std::wstring&) override { return 0; }
  int32_t SetMaskFileName(const wchar_t*) override { return 0; }
  // The caller's string is neither cleared nor filled. The returned pointer points into it and
  // lasts only as long as that string is left unchanged.
  const wchar_t* GetLayerOriFile(std::wstring& path) override { return path.c_str(); }
  int32_t SetLayerOriFile(const wchar_t*) override { return 0; }
};

// ---- Clip art ----

class ClipArtProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  IObject* GetImagePeObj() override { return nullptr; }
};

// This derives from the no-photo base rather than the no-file one, so the layer and mask file name
// calls still reach the property sub-object.
class CPzPrjObjClipArt final : public CPzPrjNoPhotoObj<IPzPrjObjBase, ClipArtProp> {
 public:
  using CPzPrjNoPhotoObj::CPzPrjNoPhotoObj;
  int32_t GetObjKind() override { return kPrjObjClipArt; }
};

// ---- Group ----

class GroupProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  IObject* GetImagePeObj() override { return nullptr; }
  int32_t GetSubObjCount() override { return m_object != nullptr ? m_object->GetChildCount() : 0; }
  IPzPrjObjBase* GetSubObj(int32_t index) override {
    // The range test comes before the engine is asked, so an index below 0 or at or past the child
    // count gives null. Each call builds a new wrapper. Passing 0 as the parent test makes the
    // factory judge the child by itself, instead of climbing to its root or parent and possibly
    // ending at this group again.
    if (m_object == nullptr || index < 0 || index >= GetSubObjCount()) return nullptr;
    Ref<IObject> child(m_object->GetChild(index));
    return child != nullptr ? CreatePz4PrjObj(child.get(), 0) : nullptr;
  }
};

class CPzPrjGroupObj final : public CPzPrjNoFileObj<IPzPrjObjBase, GroupProp> {
 public:
  using CPzPrjNoFileObj::CPzPrjNoFileObj;
  int32_t GetObjKind() override { return kPrjObjGroup; }
};

// ---- "ri" and "st" ----

class RiProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  int32_t HasImageMask() override { return 1; }
};

class CPzPrjObjRi final : public CPzPrjNoFileObj<IPzPrjObjBase, RiProp> {
 public:
  using CPzPrjNoFileObj::CPzPrjNoFileObj;
  int32_t GetObjKind() override { return kPrjObjRi; }
};

class CPzPrjObjSt final : public CPzPrjNoFileObj<IPzPrjObjBase, CPzObjPropImp> {
 public:
  using CPzPrjNoFileObj::CPzPrjNoFileObj;
  int32_t GetObjKind() override { return kPrjObjSt; }
};

// ---- Edit layers: a mask and a photo layer ----

int32_t EditLayerTest(IObject* object) {
  // Both parts are needed: a mask without a photo layer, or a photo layer without a mask, gives 0.
  // The layer's kind is read only after the null test.
  if (object == nullptr) return 0;
  Ref<IMask> mask(object->GetMask());
  Ref<ILayer> layer(object->GetLayer());
  return mask != nullptr && layer != nullptr && layer->GetKind() == kLayerPhoto ? 1 : 0;
}

// ---- "bg" ----

class BgProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  int32_t HasEditLayer() override { return EditLayerTest(m_object); }
  // Any mask is enough here, whatever the layer's kind, so an object can report an image mask and
  // still have no edit layer.
  int32_t HasImageMask() override {
    if (m_object == nullptr) return 0;
    Ref<IMask> mask(m_object->GetMask());
    return mask != nullptr ? 1 : 0;
  }
  IObject* GetImagePeObj() override { return nullptr; }
};

class CPzPrjObjBg final : public CPzPrjNoPhotoObj<IPzPrjObjBg, BgProp> {
 public:
  using CPzPrjNoPhotoObj::CPzPrjNoPhotoObj;
  int32_t GetObjKind() override { return kPrjObjBg; }
  // The fragment may stand anywhere in the mask's path. The return value of the name query is
  // ignored, because an empty name finds nothing and gives 0.
  int32_t IsCutterMask() override {
    std::wstring name;
    GetMaskFileName(name);
    return Normalised(name).find(L"toolbox/cutter") != std::wstring::npos ? 1 : 0;
  }
};

// ---- The page background ----

class BackgroundProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  int32_t HasEditLayer() override { return EditLayerTest(m_object); }
  // The state is derived from the mask and layer rather than stored, which is why the setter below
  // refuses every value with 0.
  int32_t GetEditLayer() override { return HasEditLayer(); }
  int32_t SetEditLayer(int32_t) override { return 0; }
  // The photo decision lives in the owning project object, so this relies on the owner set by the
  // CPzPrjObjT constructor. The same decision feeds the user image test below, which also excludes
  // demo images.
  IObject* GetImagePeObj() override { return Owner()->IsPhotoObj() != 0 ? m_object : nullptr; }
  int32_t HasUserImage() override { return Owner()->IsPhotoObj() != 0 && Owner()->IsDemoImage() == 0 ? 1 : 0; }
};

class CPzPrjObjBackground final : public CPzPrjObjT<IPzPrjObjBackground, BackgroundProp> {
 public:
  using CPzPrjObjT::CPzPrjObjT;
  int32_t GetObjKind() override { return kPrjObjBackground; }
  int32_t IsPhotoObj() override { return IsBackgroundPhoto(); }
  // A background counts as a photo only if it passes every exclusion: it needs a layer file name,
  // no painting info, a zero tplObj, a nonzero flag 28 and an ObjCBType other than 3. Last comes
  // the path: D:\Toolbox\Papers\x.jpg contains "/toolbox/papers" once normalised and gives 0. The
  // fragment starts with a slash, so a relative name beginning with "toolbox/papers" does not
  // match it.
  int32_t IsBackgroundPhoto() override {
    if (m_prop.Obj() == nullptr) return 0;
    std::wstring name;
    GetLayerFileName(name);
    if (name.empty()) return 0;
    std::wstring painting;
    if (!std::wstring(GetPropString(painting, L"ObjChinesePaintingInfo", L"")).empty()) return 0;
    if (GetPropInt(L"tplObj", 0) != 0 || GetPeFlag28() == 0 || GetPropInt(L"ObjCBType", 0) == 3) return 0;
    return Normalised(name).find(L"/toolbox/papers") != std::wstring::npos ? 0 : 1;
  }
  int32_t IsDemoImage() override { return AskPicture([](IPzPrjObjBase* o) { return o->IsDemoImage(); }); }
  int32_t IsInImageLibrary() override {
    return AskPicture([](IPzPrjObjBase* o) { return o->IsInImageLibrary(); });
  }
  int32_t GetImageSize(PubVorPE::SIZE* size) override {
    return AskPicture([size](IPzPrjObjBase* o) { return o->GetImageSize(size); });
  }
  int32_t GetTransFlag5() override { return 0; }
  int32_t GetTransFlag14() override { return 0; }
  int32_t GetTransFlag20() override { return 0; }
  int32_t GetAnyTransFlag() override { return 0; }

 private:
  template <class F>
  int32_t AskPicture(F ask) {
    // Picture questions go to a temporary plain picture over the same engine object, whose class
    // leaves these three methods to the shared bodies. When the background is not a photo the
    // answer is 0 and the question is never run, so GetImageSize then leaves the caller's size
    // untouched. The temporary is released here, so the callback must not keep it.
    if (IsBackgroundPhoto() == 0) return 0;
    IPzPrjObjBase* plain = CreatePz4PrjObjNoLogic(m_prop.Obj());
    if (plain == nullptr) return 0;
    const int32_t result = ask(plain);
    plain->Release();
    return result;
  }
};

// ---- Text ----

IText* TextOf(IObject* object) { return QueryPeText(object); }

class TextProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  IObject* GetImagePeObj() override { return nullptr; }
  void GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) override;
};

class CPzPrjTextObj final : public CPzPrjNoFileObj<IPzPrjTextObj, TextProp> {
 public:
  using CPzPrjNoFileObj::CPzPrjNoFileObj;
  int32_t GetObjKind() override { return kPrjObjText; }
  IText* GetPeText() override { return TextOf(m_prop.Obj()); }

  const wchar_t* GetText(std::wstring& out) override {
    out.clear();
    PH::GetPeTextStr(GetPeText(), out);
    // One trailing line break is dropped: "abc\r\n" has five characters and becomes "abc", while
    // "a\r\n\r\n" keeps its first break. The size test keeps the subtraction from wrapping round
    // on shorter text.
    if (out.size() > 1 && out.compare(out.size() - 2, 2, L"\r\n") == 0) out.resize(out.size() - 2);
    return out.c_str();
  }

  const wchar_t* GetRichText(std::wstring& out) override {
    IText* text = GetPeText();
    if (text == nullptr) {
      out.clear();
      return out.c_str();
    }
    if (text->IsRich() == 0) return GetText(out);
    // The first call passes no buffer and only asks for the length. The buffer is twice that plus
    // one, so a length of 10 gives 21 zeroed bytes. A negative length is raised to 0 before the
    // cast, which would otherwise turn it into a huge size. The string is then cut at its first
    // zero byte.
    const int32_t length = text->GetRichText(nullptr, 0);
    std::string bytes(static_cast<size_t>(std::max(length, 0)) * 2 + 1, '\0');
    if (length > 0) text->GetRichText(bytes.data(), static_cast<int32_t>(bytes.size()));
    bytes.resize(std::strlen(bytes.c_str()));
    // The system code page of this build is UTF-8.
    out = zx::AnsiToWide(bytes);
    return out.c_str();
  }

  int32_t SetText(const wchar_t* value) override {
    IText* text = GetPeText();
    if (value == nullptr || text == nullptr) return 0;
    const std::wstring given(value);
    // Shorter strings fail the size test, and the five-character prefix is compared without regard
    // to case. Anything else goes straight to the plain text call at the end.
    if (given.size() >= 5 && zx::EqualsNoCase(given.substr(0, 5), L"{\\rtf")) {
      const std::string bytes = zx::WideToAnsi(given);
      const int32_t result = text->SetRichText(bytes.c_str());
      if (result != 0) return result;
      // A zero result is not yet taken as failure: the rich text is read back, and if it equals
      // the input apart from case the write counts as done. Otherwise control falls through to
      // SetText with the same string.
      std::wstring back;
      if (zx::EqualsNoCase(GetRichText(back), given)) return 1;
    }
    return text->SetText(value);
  }

  int32_t HasText() override {
    IText* text = GetPeText();
    // The answer comes from the text's own recorded size, not from its characters: the size must
    // be set and the width above 0.
    return text != nullptr && text->GetOwnSizeSet() != 0 && text->GetOwnWidth() > 0 ? 1 : 0;
  }

  int32_t IsEdited() override { return GetPropInt(L"Edited", 0); }

  int32_t SetEdited(int32_t edited) override {
    // Only the outcome of writing the flag is returned. The UTC stamp is written whatever the
    // flag's value, including 0, and its fields are not padded, so hour 7, minute 5, second 9
    // reads 7:5:9.
    const int32_t result = SetPropInt(L"Edited", edited);
    const zx::SystemTime now = zx::UtcTime();
    wchar_t stamp[64];
    std::swprintf(stamp, 64, L"%d-%d-%d %d:%d:%d", now.year, now.month, now.day, now.hour, now.minute, now.second);
    SetPropString(L"Txt_EditDate", stamp);
    return result;
  }
};

void TextProp::GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) {
  if (rect == nullptr || m_object == nullptr) return;
  IText* text = TextOf(m_object);
  Ref<IPage> page(m_object->GetPage());
  const bool hasText = text != nullptr && text->GetOwnSizeSet() != 0 && text->GetOwnWidth() > 0;
  // Without a page, without a usable own size, or when the caller does not want the text included,
  // the base class supplies the rectangle.
  if (withText == 0 || page == nullptr || !hasText) {
    CPzObjPropImp::GetDisplayRect(rect, withText);
    return;
  }
  const double w = text->GetOwnWidth(), h = text->GetOwnHeight();
  double m[3][3];
  // The text's own box is centred on the origin, and each corner is multiplied as a row vector,
  // with the translation in the matrix's third row. Take a 100 by 40 box, a quarter turn with rows
  // (0, 1) and (-1, 0), and translation (200, 100). Corner (-50, -20) lands at (220, 50) and
  // corner (50, 20) at (180, 150), so the rectangle becomes 180, 50, 220, 150.
  CPETransInfoHelper::CalPeObjTransMapInDspPage2(m_object, m, 1);
  std::vector<tagDPOINT> corners;
  for (const double sx : {-0.5, 0.5})
    for (const double sy : {-0.5, 0.5}) {
      tagDPOINT p{sx * w, sy * h};
      const double x = p.x * m[0][0] + p.y * m[1][0] + m[2][0];
      const double y = p.x * m[0][1] + p.y * m[1][1] + m[2][1];
      corners.push_back({x, y});
    }
  // A turn or mirroring can make any corner the outermost one, so all four are compared. The casts
  // to integers cut toward zero: -3.7 becomes -3.
  double l = corners[0].x, t = corners[0].y, r = l, b = t;
  for (const auto& p : corners) {
    l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
  }
  *rect = {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
}

}  // namespace

// ---- Creators ----

IText* QueryPeText(IObject* object) {
  if (object == nullptr) return nullptr;
  IText* text = nullptr;
  if (object->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)) != S_OK || text == nullptr) return nullptr;
  // The object holds its text interface: hand it out borrowed.
  text->Release();
  return text;
}

// Climbs from an object to its root parent, then through the page that contains that root's page
// to the object owning it, and repeats. It stops when there is no further container page, or the
// owner is missing or is the "foreground" carrier, which is treated like the page itself.
IObject* GetRootObj(IObject* object) {
  if (object == nullptr) return nullptr;
  IObject* at = object;
  // Each carrier lies one page further out, so the climb ends.
  for (int guard = 0; guard < 4096; ++guard) {
    IObject* root = GetRootParentObj(at);
    Ref<IPage> page(root->GetPage());
    Ref<IPage> container(root->GetContainerPage());
    if (page.get() == container.get() || container == nullptr) return root;
    IObject* owner = pz4prj::Borrow(container->GetOwner());
    if (owner == nullptr || IdIs(owner, "foreground")) return root;
    at = owner;
  }
  return at;
}

// Skips the kind dispatch altogether, so even a background or a group is wrapped as a plain
// picture. The background class depends on this for its picture questions.
IPzPrjObjBase* CreatePz4PrjObjNoLogic(IObject* object) {
  if (object == nullptr) return nullptr;
  return new CPzPrjObj(object);
}

// The order of tests decides the kind, since one object may satisfy several: layout, group, text
// and frame come before the plain ids, and whatever is left is a picture. With a parent test, the
// result may wrap the root group or the parent frame instead of the object passed in.
IPzPrjObjBase* CreatePz4PrjObj(IObject* object, int32_t parentTest) {
  if (object == nullptr) return nullptr;
  const std::string id = pz4prj::IdOf(object);
  auto is = [&](const char* other) { return pz4prj::IdEquals(id, other); };
  if (is("photoslayout")) return NewSmartPhotoLayoutObj(object);
  IObject* groupCandidate = parentTest != 0 ? GetRootObj(object) : object;
  // A "group" with one child or none is not wrapped as a group and goes on to the later tests.
  if (groupCandidate != nullptr && groupCandidate->GetChildCount() > 1 && IdIs(groupCandidate, "group"))
    return new CPzPrjGroupObj(groupCandidate);
  if (PH::IsPeObjText(object) != 0) return new CPzPrjTextObj(object);
  {
    // With a parent test, an existing parent is examined in place of the object, so a picture
    // inside a frame yields the frame. The object's own id is used only when there is no parent.
    // More than one child rules the frame out, and the id tests below then look at the object
    // itself.
    Ref<IObject> parent(parentTest != 0 ? object->GetParent() : nullptr);
    IObject* frame = parent != nullptr ? parent.get() : object;
    const std::string frameId = parent != nullptr ? pz4prj::IdOf(frame) : id;
    if ((CPZ4StrTool::IsStrHasPreFix(frameId.c_str(), "fr") != 0 || HasPrefixI(frameId, "ab2fr")) &&
        frame->GetChildCount() <= 1)
      return NewPzPrjFrameObj(frame);
  }
  if (is("bgSpread")) return new CPzPrjObjBackground(object);
  if (is("bg")) return new CPzPrjObjBg(object);
  if (is("cl")) return new CPzPrjObjClipArt(object);
  if (is("ri")) return new CPzPrjObjRi(object);
  if (is("st")) return new CPzPrjObjSt(object);
  // Control plug-ins claim their objects once their manager exists.
  return new CPzPrjObj(object);
}
