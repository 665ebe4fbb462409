// The reference-counted base that the print-service library's objects and the
// update service's interfaces share: the slot order, its id and the result
// codes callers test. GUID is the platform's 16-byte interface id.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"

// Callers compare and pass ids as 16 bytes.
static_assert(sizeof(GUID) == 16, "GUID must have the 16-byte layout");

// ---- Result codes (32-bit) ----
inline constexpr int32_t BASE_S_OK = 0;
inline constexpr int32_t BASE_S_FALSE = 1;  // failed, buffer too small or not found
inline constexpr int32_t BASE_E_NOINTERFACE = static_cast<int32_t>(0x81000001u);
inline constexpr int32_t BASE_E_POINTER = static_cast<int32_t>(0x81000002u);
inline constexpr int32_t BASE_E_NOCLASS = static_cast<int32_t>(0x81000006u);

// {E9FB86DC-7AEE-4BA1-9BE1-196E84489A80}
inline constexpr GUID IID_IBaseUnknown = {0xE9FB86DC, 0x7AEE, 0x4BA1, {0x9B, 0xE1, 0x19, 0x6E, 0x84, 0x48, 0x9A, 0x80}};

// Slots in this order: AddRef, Release, QueryInterface (not the COM order).
// No virtual destructor: it would take slots. An object is destroyed by the
// Release that takes its count to 0.
class IBaseUnknown {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // The object under `iid` with a reference added: 0; BASE_E_NOINTERFACE for
  // an id it does not answer (out not looked at); BASE_E_POINTER for a null out.
  virtual int32_t QueryInterface(const GUID* iid, void** out) = 0;

 protected:
  ~IBaseUnknown() = default;
};
