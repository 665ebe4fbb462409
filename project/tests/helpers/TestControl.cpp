// A control plug-in for the tests: logs every command it receives, claims
// engine objects whose id starts with "ctl" and makes wrappers for them that
// log the operations handed to them. Its log is read through TestCtrl_Log.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "project/PZControlMgr.h"

namespace {

// Each entry begins with the command number, or with 57 or 61 for an operation on a wrapper.
// Nothing here empties the log, so entries stay in call order and a test that wants only the new
// ones must remember the earlier size.
std::vector<std::vector<intptr_t>> g_log;
PZCtrlCallbackFn g_callback = nullptr;
// Raised in the CtrlObj constructor and lowered in Release just before the delete, so it returns
// to zero only when every wrapper has been fully released.
int g_liveWrappers = 0;

// Overrides a method with one that ignores its arguments and returns zero. The literal 0 casts to
// numbers and pointers alike, so pointer methods return null; out parameters stay untouched.
#define CTRL_ZERO(ret, name, ...) \
  ret name(__VA_ARGS__) override { return static_cast<ret>(0); }

class CtrlObj final : public IPzPrjCtrlObj {
 public:
  explicit CtrlObj(PubVorPE::IObject* object) : object_(object) { ++g_liveWrappers; }
  HRESULT QueryInner(const IID&, void**, intptr_t, intptr_t) override { return E_NOINTERFACE; }
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs_); }
  uint32_t Release() override {
    // The new count is kept in a local because refs_ no longer exists once delete this has run.
    const int left = --refs_;
    if (left == 0) {
      --g_liveWrappers;
      delete this;
    }
    return static_cast<uint32_t>(left);
  }
  PubVorPE::IObject* GetPeObj() override { return object_; }
  PubVorPE::IObject* GetBasePeObj() override { return object_; }
  CTRL_ZERO(int32_t, GetLayerFileName, std::wstring&)
  CTRL_ZERO(int32_t, SetLayerFileName, const wchar_t*)
  CTRL_ZERO(int32_t, GetMaskFileName, std::wstring&)
  CTRL_ZERO(int32_t, SetMaskFileName, const wchar_t*)
  CTRL_ZERO(int32_t, IsPhotoObj)
  CTRL_ZERO(int32_t, IsDemoImage)
  CTRL_ZERO(int32_t, IsInImageLibrary)
  CTRL_ZERO(int32_t, GetImageSize, PubVorPE::SIZE*)
  CTRL_ZERO(PubVorPE::IObject*, GetImagePeObj)
  CTRL_ZERO(const wchar_t*, GetLayerOriFile, std::wstring&)
  CTRL_ZERO(int32_t, SetLayerOriFile, const wchar_t*)
  CTRL_ZERO(int32_t, HasUserImage)
  CTRL_ZERO(int32_t, GetSubObjCount)
  CTRL_ZERO(IPzPrjObjBase*, GetSubObj, int32_t)
  CTRL_ZERO(IPzPrjObjBase*, GetParentObj)
  CTRL_ZERO(int32_t, RemoveSubObj, IPzPrjObjBase*, IPzUndoRedo**)
  int32_t GetObjKind() override { return 77; }
  CTRL_ZERO(int32_t, GetPeFlag15)
  CTRL_ZERO(int32_t, SetPeFlag15, int32_t)
  CTRL_ZERO(int32_t, GetPeFlag24)
  CTRL_ZERO(int32_t, SetPeFlag24, int32_t)
  CTRL_ZERO(int32_t, GetPeFlag28)
  CTRL_ZERO(int32_t, SetPeFlag28, int32_t)
  CTRL_ZERO(int32_t, GetTransFlag5)
  CTRL_ZERO(int32_t, GetTransFlag14)
  CTRL_ZERO(int32_t, GetTransFlag20)
  CTRL_ZERO(int32_t, GetAnyTransFlag)
  CTRL_ZERO(int32_t, HasImageMask)
  CTRL_ZERO(int32_t, HasImageMaskEx)
  CTRL_ZERO(int32_t, IsTopLevel)
  CTRL_ZERO(int32_t, HasPeFlags24And28)
  CTRL_ZERO(int32_t, HasEditLayer)
  CTRL_ZERO(int32_t, GetEditLayer)
  CTRL_ZERO(int32_t, SetEditLayer, int32_t)
  void GetDisplayRect(PubVorPE::RECT*, int32_t) override {}
  void EndEditLayer() override {}
  void UpdateState() override {}
  CTRL_ZERO(IPz4PrjPage*, GetPage)
  CTRL_ZERO(int32_t, GetPropInt, const wchar_t*, int32_t)
  CTRL_ZERO(double, GetPropDouble, const wchar_t*, double)
  CTRL_ZERO(const wchar_t*, GetPropString, std::wstring&, const wchar_t*, const wchar_t*)
  CTRL_ZERO(int32_t, SetPropInt, const wchar_t*, int32_t)
  CTRL_ZERO(int32_t, SetPropDouble, const wchar_t*, double)
  CTRL_ZERO(int32_t, SetPropString, const wchar_t*, const wchar_t*)
  CTRL_ZERO(int32_t, SetPropStruct, const wchar_t*, const void*, int32_t)
  CTRL_ZERO(int32_t, GetPropStruct, const wchar_t*, void*, int32_t)
  CTRL_ZERO(intptr_t, CtrlSlot54)
  CTRL_ZERO(intptr_t, CtrlSlot55)
  CTRL_ZERO(intptr_t, CtrlSlot56)
  intptr_t CtrlObjOp(intptr_t a, intptr_t b) override {
    // The wrapper's address ends the entry, so a test can tell which wrapper was called. The sum
    // differs from the product in CtrlObjOp2: 2 and 3 give 5 here and 6 there.
    g_log.push_back({57, a, b, reinterpret_cast<intptr_t>(this)});
    return a + b;
  }
  CTRL_ZERO(intptr_t, CtrlSlot58)
  CTRL_ZERO(intptr_t, CtrlSlot59)
  CTRL_ZERO(intptr_t, CtrlSlot60)
  intptr_t CtrlObjOp2(intptr_t a, intptr_t b) override {
    g_log.push_back({61, a, b, reinterpret_cast<intptr_t>(this)});
    return a * b;
  }

 private:
  // Private, so a wrapper can't live on the stack or be deleted from outside; it ends through
  // Release.
  ~CtrlObj() = default;
  // Borrowed: the wrapper takes no reference, so the engine object has to outlive any use of this
  // pointer.
  PubVorPE::IObject* object_;
  // Starts at one, the reference that passes to whoever receives the new wrapper.
  int refs_ = 1;
};

// The zeroed buffer reads as an empty id if GetID writes nothing, which doesn't match. "ctl7"
// matches; "ct" and "xctl" don't.
bool IsOurs(PubVorPE::IObject* object) {
  if (object == nullptr) return false;
  char id[64] = {};
  object->GetID(id, sizeof(id));
  return std::strncmp(id, "ctl", 3) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) intptr_t PZCTRL_Inter(int32_t command, intptr_t a, intptr_t b) {
  switch (command) {
    case kPZCtrlStart:
      g_log.push_back({command, a, b});
      return 1;
    case kPZCtrlCallback:
      g_callback = reinterpret_cast<PZCtrlCallbackFn>(a);
      // This entry holds the command alone, so a reader must not index past its first element.
      g_log.push_back({command});
      return 1;
    case kPZCtrlClaim: {
      auto* object = reinterpret_cast<PubVorPE::IObject*>(a);
      // Logged before the id is tested, so refused objects appear in the log too.
      g_log.push_back({command, a});
      if (!IsOurs(object)) return 0;
      // The caller's b must have room for a GUID; it is written only when the object is claimed.
      std::memcpy(reinterpret_cast<GUID*>(b), &CLSID_PZControlObj, sizeof(GUID));
      return 1;
    }
    case kPZCtrlCreate: {
      const auto* args = reinterpret_cast<const PZCtrlCreateArgs*>(b);
      // The arguments are read before the ownership test, so b must be valid even for an object
      // that is then refused.
      g_log.push_back({command, a, args->flags, args->value});
      auto* object = reinterpret_cast<PubVorPE::IObject*>(a);
      if (!IsOurs(object)) return 0;
      // Cast to the base first, because the integer carries the bare address and the receiver
      // can't adjust it from CtrlObj.
      return reinterpret_cast<intptr_t>(static_cast<IPzPrjObjBase*>(new CtrlObj(object)));
    }
    default:
      g_log.push_back({command, a, b});
      return 0;
  }
}

// The commands so far, one entry each: command and its values.
extern "C" __attribute__((visibility("default"))) const std::vector<std::vector<intptr_t>>* TestCtrl_Log() { return &g_log; }
// Calls the library's callback the plug-in was handed.
extern "C" __attribute__((visibility("default"))) intptr_t TestCtrl_CallBack(int32_t value) {
  // Gives -1 until kPZCtrlCallback has supplied a function.
  return g_callback != nullptr ? g_callback(value) : -1;
}
extern "C" __attribute__((visibility("default"))) int TestCtrl_LiveWrappers() { return g_liveWrappers; }
