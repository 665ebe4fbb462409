// The property store of the content database and the project model: typed
// properties in an ini text held in memory, written out as the property-text
// format (sections "[name]", lines "key=value", each ended by LF; empty
// values and sections without values are left out). Binary blocks are
// lower-case hexadecimal pairs.
#pragma once

#include <cstdint>

#include "pz4dll_export.h"

class CIniTools;

// Owns its store. One thread at a time. A null section means "Property".
class PZ4DLL_EXPORT CTextIniTool {
 public:
  CTextIniTool();
  ~CTextIniTool();
  CTextIniTool(const CTextIniTool&) = delete;
  CTextIniTool& operator=(const CTextIniTool&) = delete;

  // Clears the store, then parses the text in place (terminators are
  // written into it) when it is not null. `length` is not used. Returns 1.
  int Parse(uint32_t length, wchar_t* text);
  // Null buffer: the characters the property text needs, terminator
  // included. Otherwise 0 when `length` is smaller (nothing written), else
  // the text and its terminator are written and 1 returned.
  uint32_t GetIniStrData(wchar_t* buffer, uint32_t length);

  // ---- Typed properties ----
  int SetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* value);
  // 0 for a null buffer. A present key's value is copied (cut to fit
  // length - 1) and its length returned; else the default, when given, is
  // copied the same way and 0 returned.
  int32_t GetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                            int32_t length);
  int SetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t value);
  // The default unless the key holds a non-empty value.
  int32_t GetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t deflt);
  int SetPropertyDouble(const wchar_t* section, const wchar_t* key, double value);
  double GetPropertyDouble(const wchar_t* section, const wchar_t* key, double deflt);
  // 2 x size hexadecimal digits; an empty value for null data or size 0.
  int SetPropertyStruct(const wchar_t* section, const wchar_t* key, const void* data, uint32_t size);
  // Fills exactly `size` bytes as _String2Struct does (an absent key reads
  // as empty). 0 for null data or size 0, else 1.
  int GetPropertyStruct(const wchar_t* section, const wchar_t* key, void* data, uint32_t size);

 private:
  CIniTools* m_pIni;
};

extern "C" {
// The bytes as lower-case hexadecimal pairs and a terminator; `text` holds
// at least 2 x size + 1 characters.
PZ4DLL_EXPORT void _Struct2String(const void* data, uint32_t size, wchar_t* text);
// Fills `size` bytes from the pairs of `text`, reading no further than its
// terminator: byte i from characters 2i and 2i+1 (either case; one digit
// followed by something else is read alone); a pair holding no number
// repeats the previous byte (0 for the first).
PZ4DLL_EXPORT void _String2Struct(void* data, uint32_t size, const wchar_t* text);
}
