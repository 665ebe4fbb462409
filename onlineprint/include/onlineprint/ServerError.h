// The error a print-service answer reports in its `error` element.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xml/XmlHelper.h"

class CServerError {
 public:
  // From an `error` element: code (-1 when absent), message and language
  // (empty when absent). 1, or 0 for an empty handle.
  int Load(CXmlNode node);
  // The message when loaded, null otherwise.
  const wchar_t* GetMessage() const { return m_loaded ? m_message.c_str() : nullptr; }
  // The code when loaded, 0 otherwise.
  int32_t GetCode() const { return m_loaded ? m_code : 0; }
  const std::wstring& GetLanguage() const { return m_language; }
  bool IsLoaded() const { return m_loaded; }

 private:
  bool m_loaded = false;
  int32_t m_code = -1;
  std::wstring m_message;
  std::wstring m_language;
};
