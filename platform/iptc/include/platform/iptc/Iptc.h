// The IPTC component's object: reads and writes IPTC record 2 datasets and
// the product's own named fields (XMP properties) of picture files. The
// utility library loads the component by name and reaches the object by
// slot, so the order of the virtual functions is fixed.
//
// A handle is one file opened for reading (mode 1) or writing (mode 2);
// several handles may be open at once on different threads.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"

namespace zx::iptc {

// The ids handed to DLLGetIPTCObj: {98282A3A-C020-450A-802D-E5780010B844}
// and {D6FE2E73-4026-45A0-A67F-1A36DAA75623}.
inline constexpr GUID kClassId = {0x98282A3A, 0xC020, 0x450A, {0x80, 0x2D, 0xE5, 0x78, 0x00, 0x10, 0xB8, 0x44}};
inline constexpr GUID kInterfaceId = {0xD6FE2E73, 0x4026, 0x45A0, {0xA6, 0x7F, 0x1A, 0x36, 0xDA, 0xA7, 0x56, 0x23}};

// Modes of Open.
inline constexpr int kRead = 1;
inline constexpr int kWrite = 2;

// Ids are dataset numbers of IPTC record 2 (5 object name, 120 caption).
// Lengths: in, the buffer's capacity in characters with the terminator;
// out, the value's length in characters (a longer value is cut to fit).
class IIptcObject : public IUnknown {
 public:
  // Null when the file cannot be opened or holds no format with IPTC.
  virtual void* Open(const wchar_t* path, int mode) = 0;                                     // slot 3
  // Writes the changes beside the file and renames them over it.
  virtual HRESULT Save(void* handle) = 0;                                                    // slot 4
  // 0 when the file was read (mode 1) or saved (mode 2), else E_FAIL; the
  // handle is gone afterwards.
  virtual HRESULT Close(void* handle) = 0;                                                   // slot 5
  virtual HRESULT GetField(void* handle, int id, wchar_t* buffer, long& length) = 0;         // slot 6
  // A null or empty value removes the field.
  virtual HRESULT SetField(void* handle, int id, const wchar_t* value) = 0;                  // slot 7
  // Slots 8 to 14 are not offered; they answer E_NOTIMPL.
  virtual HRESULT Unused8() = 0;
  virtual HRESULT Unused9() = 0;
  virtual HRESULT Unused10() = 0;
  virtual HRESULT Unused11() = 0;
  virtual HRESULT Unused12() = 0;
  virtual HRESULT Unused13() = 0;
  virtual HRESULT Unused14() = 0;
  virtual HRESULT GetNamedField(void* handle, const char* name, wchar_t* buffer, long& length) = 0;  // slot 15
  virtual HRESULT SetNamedField(void* handle, const char* name, const wchar_t* value) = 0;           // slot 16

 protected:
  ~IIptcObject() = default;
};

// The component's entry: the object for the two ids, with a reference for
// the caller; E_NOINTERFACE for other ids.
using GetIptcObjProc = HRESULT (*)(GUID classId, GUID interfaceId, void** out);

}  // namespace zx::iptc
