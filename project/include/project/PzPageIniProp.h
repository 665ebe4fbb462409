// A page's own properties (section "sec": paper, margins, whatever the host
// stores) kept as ini text in the engine page's user data:
//   28-byte header {u32 28, u32, u32, u32, u32, FILETIME of the last write},
//   u32 byte length, UTF-16LE text with its terminator.
// An older 288-byte header is read too and converted on the next write.
#pragma once

#include <cstdint>

#include "platform/vortalpe/PubVorPE.h"
#include "pz4prj_export.h"
#include "util/Pz4Types.h"
#include "util/TextIniTool.h"

// The page object's cache of that text: read at construction, getters answer
// from memory, every successful set writes the whole text back. The page is
// borrowed (no reference) and must outlive the store. One thread at a time.
class PZ4PRJ_EXPORT CPzPageIniProp {
 public:
  explicit CPzPageIniProp(PubVorPE::IPage* page);
  ~CPzPageIniProp();
  CPzPageIniProp(const CPzPageIniProp&) = delete;
  CPzPageIniProp& operator=(const CPzPageIniProp&) = delete;

  // The stored text's stamp: zero without user data or a header below 28
  // bytes; without a page `out` stays as it was. Each write stores a stamp
  // strictly above the one it replaces, so another store over the same page
  // always sees the change.
  void GetStamp(FILETIME* out);

  int32_t GetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                            int32_t length);
  int32_t GetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t deflt);
  int GetPropertyStruct(const wchar_t* section, const wchar_t* key, void* data, uint32_t size);
  // The tool's result; above 0 the text is written back to the page.
  int SetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* value);
  int SetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t value);
  int SetPropertyStruct(const wchar_t* section, const wchar_t* key, const void* data, uint32_t size);

 private:
  void ReadText();
  // 1 written (or nothing to write), 0 without a page or memory.
  int WriteText();

  PubVorPE::IPage* m_page;
  CTextIniTool m_ini;
};
