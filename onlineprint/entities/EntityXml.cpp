#include "entities/EntityXml.h"

#include <libxml/tree.h>

#include "platform/Text.h"

namespace {
constexpr const wchar_t* kTypeTexts[] = {L"jpg", L"pcjpg", L"pdf", L"zipjpg", L"error"};
}

const wchar_t* ResourceTypeText(int type) { return type >= 0 && type <= 4 ? kTypeTexts[type] : nullptr; }

int ResourceTypeFromText(const std::wstring& text) {
  for (int i = 0; i < 4; ++i)
    if (zx::EqualsNoCase(text, kTypeTexts[i])) return i;
  return 5;
}

int ReadFirstElementXml(CXmlNode element, const std::function<void(const wchar_t*)>& set) {
  if (!element.IsValid()) return 1;
  xmlNode* first = element.Get()->children;
  while (first && first->type != XML_ELEMENT_NODE) first = first->next;
  if (!first) return 1;
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) return 0;
  const int n = xmlNodeDump(buffer, first->doc, first, 0, 0);
  if (n < 0) {
    xmlBufferFree(buffer);
    return 0;
  }
  const std::wstring text = zx::Utf8ToWide(
      std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer))));
  xmlBufferFree(buffer);
  set(text.c_str());
  return 1;
}

void WriteXmlText(CXmlNode element, const std::wstring& text) {
  // The whole text, however long: a cut text would lose the customisation.
  if (!element.IsValid() || text.empty()) return;
  const std::string utf8 = zx::WideToUtf8(text);
  xmlDoc* parsed = XmlParseString(utf8.c_str());
  if (!parsed) return;
  xmlNode* root = xmlDocGetRootElement(parsed);
  if (root) {
    xmlNode* copy = xmlDocCopyNode(root, element.Get()->doc, 1);
    if (copy && !xmlAddChild(element.Get(), copy)) xmlFreeNode(copy);
  }
  xmlFreeDoc(parsed);
}

std::wstring FittedText(const std::wstring& text, size_t width) {
  return text.size() < width ? text : std::wstring();
}
