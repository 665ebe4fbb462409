/*
 * Looks a text up by number: base 1000 and offset 5 try id 1005, then 5, and otherwise give an
 * empty string.
 */
#include "NovatorTexts.h"

bool CNovatorTexts::Load(const std::filesystem::path& file) {
  return m_doc.Load(file) == zx::ProfileDocument::LoadResult::Loaded;
}

std::wstring CNovatorTexts::Get(int32_t languageBase, int32_t offset) const {
  if (const std::wstring* text = m_doc.Find(L"Texts", std::to_wstring(languageBase + offset))) return *text;
  if (const std::wstring* text = m_doc.Find(L"Texts", std::to_wstring(offset))) return *text;
  return {};
}
