// The object property store over an engine object's user data, the property
// sub-object every project object embeds, and the shared body of the
// project object classes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/EngineRefs.h"
#include "project/PeModuleHold.h"
#include "project/PzPrjObj.h"
#include "util/IniTools.h"

// The user data: a 1,068-byte header kept as read (in a store that read
// nothing: u32 21548 and zeros), then the property text in UTF-16LE with its
// terminator, at most 10,240 characters with it.
class CPzObjIniProp {
 public:
  static constexpr int32_t kBufferSize = 21548;
  static constexpr int32_t kHeaderSize = 1068;
  static constexpr int32_t kMaxTextChars = 10240;

  // Reads the object's user data now (the object is borrowed).
  explicit CPzObjIniProp(PubVorPE::IObject* object);

  int32_t Get(const wchar_t* section, const wchar_t* key, std::wstring& value) const;
  // 1 written; 0 without an object or when the text would not fit (the user
  // data then stays as it was).
  int32_t Set(const wchar_t* section, const wchar_t* key, const std::wstring& value);

 private:
  // The tree of the text, parsed when a write first needs it; reads scan
  // the text until then.
  CIniTools& Ini();
  // The property text, decoded from the buffer when first asked for.
  const std::wstring& Text();

  PubVorPE::IObject* m_object;
  std::vector<uint8_t> m_buffer;  // the header first, then what followed it
  size_t m_units = 0;             // UTF-16 units of text after the header
  std::wstring m_text;            // the property text, once decoded
  bool m_decoded = false;
  CIniTools m_ini;
  bool m_parsed = false;
};

class CPzObjPropImp : public IPzObjProp {
 public:
  explicit CPzObjPropImp(PubVorPE::IObject* object);
  virtual ~CPzObjPropImp();
  CPzObjPropImp(const CPzObjPropImp&) = delete;
  CPzObjPropImp& operator=(const CPzObjPropImp&) = delete;

  // The project object this sub-object lives in; position 0 then destroys it.
  void SetOwner(IPzPrjObjBase* owner, std::function<void()> destroyOwner) {
    m_owner = owner;
    m_destroyOwner = std::move(destroyOwner);
  }
  PubVorPE::IObject* Obj() const { return m_object; }
  IPzPrjObjBase* Owner() const { return m_owner; }

  void Destroy() override;
  int32_t GetPeFlag24() override;
  int32_t SetPeFlag24(int32_t value) override;
  int32_t GetPeFlag28() override;
  int32_t SetPeFlag28(int32_t value) override;
  int32_t HasEditLayer() override { return 0; }
  int32_t GetEditLayer() override;
  int32_t SetEditLayer(int32_t value) override;
  int32_t HasImageMask() override { return 0; }
  int32_t HasImageMaskEx() override { return 0; }
  int32_t HasPeFlags24And28() override;
  void GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) override;
  void EndEditLayer() override;
  void UpdateState() override {}
  PubVorPE::IObject* GetImagePeObj() override { return m_object; }
  int32_t GetLayerFileName(std::wstring& name) override;
  int32_t SetLayerFileName(const wchar_t* path) override;
  int32_t GetMaskFileName(std::wstring& name) override;
  int32_t SetMaskFileName(const wchar_t* path) override;
  const wchar_t* GetLayerOriFile(std::wstring& path) override;
  int32_t SetLayerOriFile(const wchar_t* path) override;
  int32_t IsTopLevel() override;
  int32_t HasUserImage() override { return 0; }
  int32_t GetSubObjCount() override { return 0; }
  IPzPrjObjBase* GetSubObj(int32_t) override { return nullptr; }
  IPzPrjObjBase* GetParentObj() override;
  int32_t RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) override;
  IPz4PrjPage* GetPage() override;

  // ---- Called by the object directly ----
  int32_t GetPropInt(const wchar_t* key, int32_t deflt);
  double GetPropDouble(const wchar_t* key, double deflt);
  const wchar_t* GetPropString(std::wstring& value, const wchar_t* key, const wchar_t* deflt);
  int32_t SetPropInt(const wchar_t* key, int32_t value);
  int32_t SetPropDouble(const wchar_t* key, double value);
  int32_t SetPropString(const wchar_t* key, const wchar_t* value);
  int32_t SetPropStruct(const wchar_t* key, const void* data, int32_t size);
  int32_t GetPropStruct(const wchar_t* key, void* data, int32_t size);
  // 5, 14, 20, or -1 for any of them (5, then 20, then 14).
  int32_t GetTransFlag(int32_t which);

  // The object that carries the page the object lies in, unless it lies
  // straight on its page or in a foreground or background carrier; borrowed.
  static PubVorPE::IObject* ContainerObj(PubVorPE::IObject* object);

 protected:
  PubVorPE::IObject* m_object;

 private:
  // The store read afresh each time: other wrappers may have written.
  CPzObjIniProp& Store();

  CPzObjIniProp* m_store = nullptr;
  IPzPrjObjBase* m_owner = nullptr;
  std::function<void()> m_destroyOwner;
};

// The body every project object class shares: the interface `I` over the
// property sub-object `Prop` (a CPzObjPropImp or a class's own).
template <class I, class Prop = CPzObjPropImp>
class CPzPrjObjT : public CPz4PrjUnknown<I> {
 public:
  explicit CPzPrjObjT(PubVorPE::IObject* object) : m_prop(object) {
    m_prop.SetOwner(this, [this] { delete this; });
  }

  PubVorPE::IObject* GetPeObj() override { return m_prop.Obj(); }
  PubVorPE::IObject* GetBasePeObj() override { return m_prop.Obj(); }
  int32_t GetLayerFileName(std::wstring& name) override { return m_prop.GetLayerFileName(name); }
  int32_t SetLayerFileName(const wchar_t* path) override { return m_prop.SetLayerFileName(path); }
  int32_t GetMaskFileName(std::wstring& name) override { return m_prop.GetMaskFileName(name); }
  int32_t SetMaskFileName(const wchar_t* path) override { return m_prop.SetMaskFileName(path); }
  int32_t IsPhotoObj() override;
  int32_t IsDemoImage() override;
  int32_t IsInImageLibrary() override;
  int32_t GetImageSize(PubVorPE::SIZE* size) override;
  PubVorPE::IObject* GetImagePeObj() override { return m_prop.GetImagePeObj(); }
  const wchar_t* GetLayerOriFile(std::wstring& path) override { return m_prop.GetLayerOriFile(path); }
  int32_t SetLayerOriFile(const wchar_t* path) override { return m_prop.SetLayerOriFile(path); }
  int32_t HasUserImage() override { return m_prop.HasUserImage(); }
  int32_t GetSubObjCount() override { return m_prop.GetSubObjCount(); }
  IPzPrjObjBase* GetSubObj(int32_t index) override { return m_prop.GetSubObj(index); }
  IPzPrjObjBase* GetParentObj() override { return m_prop.GetParentObj(); }
  int32_t RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) override {
    return m_prop.RemoveSubObj(child, record);
  }
  int32_t GetPeFlag15() override { return m_prop.Obj() != nullptr ? m_prop.Obj()->GetFixed() : 0; }
  int32_t SetPeFlag15(int32_t value) override {
    if (m_prop.Obj() == nullptr) return 0;
    m_prop.Obj()->SetFixed(value);
    return 1;
  }
  int32_t GetPeFlag24() override { return m_prop.GetPeFlag24(); }
  int32_t SetPeFlag24(int32_t value) override { return m_prop.SetPeFlag24(value); }
  int32_t GetPeFlag28() override { return m_prop.GetPeFlag28(); }
  int32_t SetPeFlag28(int32_t value) override { return m_prop.SetPeFlag28(value); }
  int32_t GetTransFlag5() override { return m_prop.GetTransFlag(5); }
  int32_t GetTransFlag14() override { return m_prop.GetTransFlag(14); }
  int32_t GetTransFlag20() override { return m_prop.GetTransFlag(20); }
  int32_t GetAnyTransFlag() override { return m_prop.GetTransFlag(-1); }
  int32_t HasImageMask() override { return m_prop.HasImageMask(); }
  int32_t HasImageMaskEx() override { return m_prop.HasImageMaskEx(); }
  int32_t IsTopLevel() override { return m_prop.IsTopLevel(); }
  int32_t HasPeFlags24And28() override { return m_prop.HasPeFlags24And28(); }
  int32_t HasEditLayer() override { return m_prop.HasEditLayer(); }
  int32_t GetEditLayer() override { return m_prop.GetEditLayer(); }
  int32_t SetEditLayer(int32_t value) override { return m_prop.SetEditLayer(value); }
  void GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) override { m_prop.GetDisplayRect(rect, withText); }
  void EndEditLayer() override { m_prop.EndEditLayer(); }
  void UpdateState() override { m_prop.UpdateState(); }
  IPz4PrjPage* GetPage() override { return m_prop.GetPage(); }
  int32_t GetPropInt(const wchar_t* key, int32_t deflt) override { return m_prop.GetPropInt(key, deflt); }
  double GetPropDouble(const wchar_t* key, double deflt) override { return m_prop.GetPropDouble(key, deflt); }
  const wchar_t* GetPropString(std::wstring& value, const wchar_t* key, const wchar_t* deflt) override {
    return m_prop.GetPropString(value, key, deflt);
  }
  int32_t SetPropInt(const wchar_t* key, int32_t value) override { return m_prop.SetPropInt(key, value); }
  int32_t SetPropDouble(const wchar_t* key, double value) override { return m_prop.SetPropDouble(key, value); }
  int32_t SetPropString(const wchar_t* key, const wchar_t* value) override { return m_prop.SetPropString(key, value); }
  int32_t SetPropStruct(const wchar_t* key, const void* data, int32_t size) override {
    return m_prop.SetPropStruct(key, data, size);
  }
  int32_t GetPropStruct(const wchar_t* key, void* data, int32_t size) override {
    return m_prop.GetPropStruct(key, data, size);
  }

 protected:
  ~CPzPrjObjT() override = default;

  // First, so that it goes last: the object's release calls into the engine.
  CPeModuleHold m_engineHold;
  Prop m_prop;
};

// The shared bodies of positions 10, 11, 12 and 15 over any engine object.
namespace pz4prj {
int32_t IsPhotoObjOf(IPzPrjObjBase* self, PubVorPE::IObject* object);
int32_t IsDemoImageOf(IPzPrjObjBase* self);
int32_t IsInImageLibraryOf(IPzPrjObjBase* self);
int32_t GetImageSizeOf(PubVorPE::IObject* object, PubVorPE::SIZE* size);
}  // namespace pz4prj

template <class I, class Prop>
int32_t CPzPrjObjT<I, Prop>::IsPhotoObj() {
  return pz4prj::IsPhotoObjOf(this, m_prop.Obj());
}
template <class I, class Prop>
int32_t CPzPrjObjT<I, Prop>::IsDemoImage() {
  return pz4prj::IsDemoImageOf(this);
}
template <class I, class Prop>
int32_t CPzPrjObjT<I, Prop>::IsInImageLibrary() {
  return pz4prj::IsInImageLibraryOf(this);
}
template <class I, class Prop>
int32_t CPzPrjObjT<I, Prop>::GetImageSize(PubVorPE::SIZE* size) {
  return pz4prj::GetImageSizeOf(m_prop.Obj(), size);
}
