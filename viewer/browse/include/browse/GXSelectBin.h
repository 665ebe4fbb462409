// The selection bin's data: the process's item registry, which marks the
// bin's pictures, and the bin the component fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/galvista/GXComponent.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {
class Control;
}

namespace Galvista {

inline constexpr uint32_t kGXBinMark = 0x10000;
// Three mark bits, 16 to 18, of which kGXBinMark is the lowest; marks combine as a bit set, so one
// entry can carry several.
inline constexpr uint32_t kGXAllMarks = 0x70000;

class CGXItemRegistry final : public IGXItemRegistry {
 public:
  static constexpr size_t kLimit = 3000, kTrimTo = 2800;

  // The process's one registry; made when missing and `create` is set.
  static CGXItemRegistry* Instance(bool create);
  static void DestroyInstance();

  CGXItemRegistry() = default;
  ~CGXItemRegistry() override;
  int32_t Add(const char16_t* name, IUnknown* object, uint32_t marks) override;
  IUnknown* GetObjectAt(int32_t index) override;
  IUnknown* Find(const char16_t* name, int32_t create, uint32_t marks) override;
  int32_t Remove(const char16_t* name, uint32_t marks) override;
  int32_t Clear() override;
  int32_t RemoveMark(uint32_t marks) override;
  int32_t CountMarked(uint32_t marks) override;
  const char16_t* GetNameAt(int32_t index) override;
  int32_t GetMarkedNames(std::vector<std::u16string>* names, uint32_t marks) override;
  int32_t Contains(const char16_t* name) override;
  IGXBrowser* GetProvider() override { return provider_; }
  // Stores the bare pointer without taking a reference, so the component must stay alive while it
  // is set here. CFolioviewHost sets it once the view has been created and destroys the registry
  // before it releases the component.
  void SetProvider(IGXBrowser* provider) override { provider_ = provider; }
  int32_t HasNoProvider() override { return provider_ ? 0 : 1; }
  int32_t Reserved1(intptr_t) override { return 0; }
  int32_t Reserved2(intptr_t, intptr_t) override { return 1; }

  static uint16_t Hash(const std::u16string& name);
  size_t Count() const { return entries_.size(); }
  // There is no range check: the index must be below Count().
  uint32_t MarksAt(size_t index) const { return entries_[index].marks; }

 private:
  // A 16-bit hash has 65536 values, so two names can share one; a match needs the name compared as
  // well.
  struct Entry {
    std::u16string name;
    IUnknown* object;
    uint16_t hash;
    uint32_t marks;
  };
  // The result points into entries_, so it must not be kept across an insertion or removal, which
  // can move the entries.
  Entry* Match(const std::u16string& name);
  void Trim();
  std::vector<Entry> entries_;
  IGXBrowser* provider_ = nullptr;
};

class CGXSelectBin final : public IGXSelectBin {
 public:
  explicit CGXSelectBin(zx::vortal::Control* control);
  virtual ~CGXSelectBin();
  CGXSelectBin(const CGXSelectBin&) = delete;
  CGXSelectBin& operator=(const CGXSelectBin&) = delete;

  int32_t Clear() override;
  int32_t Remove(const char16_t* key) override;
  int32_t Add(const char16_t* key, IUnknown* object, int32_t unused) override;
  int32_t AddList(const GXNamedObjectList* list) override;
  int32_t Contains(const char16_t* key) override;
  // Leaves the caller's buffer unwritten and returns 0, so a caller gets no text from it.
  int32_t GetCurrent(char16_t*) override { return 0; }

  const std::vector<std::u16string>& Keys() const { return keys_; }

 private:
  void Keep(const std::u16string& key);
  zx::vortal::Control* control_;
  CGXItemRegistry* registry_;
  std::vector<std::u16string> keys_;
};

}  // namespace Galvista
