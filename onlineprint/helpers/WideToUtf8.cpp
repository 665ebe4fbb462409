/*
 * Keeps one text in wide form and hands it out as raw wide bytes, UTF-8 or ANSI; the pointers live
 * no longer than the object, and kinds 1 and 2 share one buffer that the next such call
 * overwrites.
 */
#include "onlineprint/WideToUtf8.h"

#include "platform/Text.h"

CWideToUtf8::CWideToUtf8(const wchar_t* wide) {
  if (wide) m_wide = wide;
}

CWideToUtf8::CWideToUtf8(const char* utf8) {
  if (utf8) m_wide = zx::Utf8ToWide(utf8);
}

const char* CWideToUtf8::GetMultiByte(int kind) {
  switch (kind) {
    case 0:
      return reinterpret_cast<const char*>(m_wide.c_str());
    case 1:
      m_bytes = zx::WideToUtf8(m_wide);
      return m_bytes.c_str();
    case 2:
      m_bytes = zx::WideToAnsi(m_wide);
      return m_bytes.c_str();
    default:
      return nullptr;
  }
}
