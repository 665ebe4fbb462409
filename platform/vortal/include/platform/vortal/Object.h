// The reference-counted base of every engine object (application, window,
// UI, control, image, menu item, animation) and a small owning pointer.
//
// Every object starts with a count of 1 that belongs to its creator; every
// lookup returns a new reference that the caller releases. Objects are used
// on the UI thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/Unknown.h"
#include "zxvortal_export.h"

namespace zx::vortal {

// {6A1E2C40-0B7D-4F59-9D61-3C2F8E0A5B01}
inline constexpr IID IID_VortalObject = {0x6A1E2C40, 0x0B7D, 0x4F59, {0x9D, 0x61, 0x3C, 0x2F, 0x8E, 0x0A, 0x5B, 0x01}};

class ZXVORTAL_EXPORT Object : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  virtual ~Object();

 protected:
  Object();

 private:
  uint32_t refs_ = 1;
};

// Owns one reference. Adopt() takes over a reference the caller already has
// (a lookup's result); Share() adds one.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  static Ref Adopt(T* p) { Ref r; r.p_ = p; return r; }
  static Ref Share(T* p) { if (p) p->AddRef(); return Adopt(p); }
  Ref(const Ref& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
  Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
  ~Ref() { if (p_) p_->Release(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() { if (T* p = std::exchange(p_, nullptr)) p->Release(); }

 private:
  T* p_ = nullptr;
};

}  // namespace zx::vortal
