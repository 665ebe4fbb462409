/*
 * Converts between the entities' values and their XML form: resource types to and from names, and
 * texts that are themselves XML to and from child elements. What WriteXmlText places under an
 * element, ReadFirstElementXml later hands back as text.
 */
#include "entities/EntityXml.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include "platform/Text.h"

namespace {
constexpr const wchar_t* kTypeTexts[] = {L"jpg", L"pcjpg", L"pdf", L"zipjpg", L"error"};
}

const wchar_t* ResourceTypeText(int type) { return type >= 0 && type <= 4 ? kTypeTexts[type] : nullptr; }

int ResourceTypeFromText(const std::wstring& text) {
  // Tests the first four names only: "PDF" gives 2, while "error" and unknown texts give 5, for
  // which ResourceTypeText returns null.
  for (int i = 0; i < 4; ++i)
    if (zx::EqualsNoCase(text, kTypeTexts[i])) return i;
  return 5;
}

// Returns 1 also when there is no child element, without calling set; 0 means the writing failed.
// Further sibling elements are ignored.
int ReadFirstElementXml(CXmlNode element, const std::function<void(const wchar_t*)>& set) {
  if (!element.IsValid()) return 1;
  xmlNode* first = element.Get()->children;
  while (first && first->type != XML_ELEMENT_NODE) first = first->next;
  if (!first) return 1;
  // Written as UTF-8, so that characters stay characters, not references.
  xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
  if (!out) return 0;
  // Attributes are written with character references unless the document
  // names its encoding.
  xmlDoc* doc = first->doc;
  const xmlChar* savedEncoding = doc ? doc->encoding : nullptr;
  if (doc && !savedEncoding) doc->encoding = BAD_CAST "UTF-8";
  xmlNodeDumpOutput(out, doc, first, 0, 0, "UTF-8");
  // Restored before any return: xmlFreeDoc would otherwise try to free the string literal.
  if (doc && !savedEncoding) doc->encoding = nullptr;
  xmlOutputBufferFlush(out);
  if (out->error) {
    xmlOutputBufferClose(out);
    return 0;
  }
  // Copied out first, because closing the buffer frees its content.
  const std::wstring text = zx::Utf8ToWide(std::string_view(
      reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out)));
  xmlOutputBufferClose(out);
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
    // A deep copy made for the target document, since the parsed one is freed below.
    xmlNode* copy = xmlDocCopyNode(root, element.Get()->doc, 1);
    if (copy && !xmlAddChild(element.Get(), copy)) xmlFreeNode(copy);
  }
  xmlFreeDoc(parsed);
}

std::wstring FittedText(const std::wstring& text, size_t width) {
  // Leaves room for a terminating zero: with width 8, seven characters pass and eight give an
  // empty text.
  return text.size() < width ? text : std::wstring();
}
