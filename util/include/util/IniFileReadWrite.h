// Typed reading and writing of real ini files through the profile engine
// (platform/profile.h), and the host program's settings file "Craftory.ini"
// in the application folder.
#pragma once

#include <cstdint>
#include <string>

#include "pz4dll_export.h"

// One ini file. Holds only its path; every call reads or writes the file.
// One thread at a time per object.
class PZ4DLL_EXPORT CIniFileReadWrite {
 public:
  CIniFileReadWrite() = default;
  virtual ~CIniFileReadWrite() = default;

  void SetFile(const wchar_t* path);
  const wchar_t* GetFile() const { return m_file.c_str(); }
  // For a file that holds credentials: from now on every write through this
  // object leaves the file readable by its owner only (0600).
  void SetPrivate(bool on) { m_private = on; }

  int ReadInt(const wchar_t* section, const wchar_t* key, int deflt);
  // At most 31 characters of the value; the default when that is empty.
  double ReadDouble(const wchar_t* section, const wchar_t* key, double deflt);
  // The value or the default, cut to size - 1; the number of characters copied.
  int32_t ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                     int32_t size);
  // 1 when written, else 0.
  int WriteInt(const wchar_t* section, const wchar_t* key, int value);
  int WriteDouble(const wchar_t* section, const wchar_t* key, double value);
  int WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value);

 private:
  std::wstring m_file;
  bool m_private = false;
};

extern "C" {
// "%d"; 1 when written.
PZ4DLL_EXPORT int WritePrivateProfileInt(const wchar_t* section, const wchar_t* key, int value, const wchar_t* file);
// Refuses values whose magnitude exceeds 100000 (0, nothing written); else "%f".
PZ4DLL_EXPORT int WritePrivateProfileDouble(const wchar_t* section, const wchar_t* key, double value,
                                            const wchar_t* file);
// The number in the first 31 characters of the value; 0 when absent.
PZ4DLL_EXPORT double GetPrivateProfileDouble(const wchar_t* section, const wchar_t* key, const wchar_t* file);
// From "Craftory.ini" in the application folder; the number of characters copied.
PZ4DLL_EXPORT uint32_t GetAppPrivateProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt,
                                                  wchar_t* buffer, uint32_t size);
// The leading decimal integer of the value (at most 63 characters), or the
// default when the value is empty or absent.
PZ4DLL_EXPORT int GetAppPrivateProfileInt(const wchar_t* section, const wchar_t* key, int deflt);
}
