/*
 * Parses a style list with libxml2 into entries kept in file order, then answers lookups from
 * them. Load appends, so entries of an earlier load stay in front, and GetFiles stops at the first
 * match. Load must therefore run before a lookup can succeed.
 */
#include "app/StyleLangList.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/PZ4StrTool.h"

CStyleLangList& CStyleLangList::Instance() {
  static CStyleLangList list;
  return list;
}

int CStyleLangList::Load(const wchar_t* path) {
  if (!path) return 0;
  // XML_PARSE_NONET bars network fetches; the other two flags silence libxml2's messages, so a
  // failed parse shows only as the return value 0.
  xmlDocPtr doc = xmlReadFile(zx::ToPath(path).c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                     XML_PARSE_NOWARNING);
  if (!doc) return 0;
  const xmlNode* root = xmlDocGetRootElement(doc);
  for (const xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    Entry entry;
    if (strcasecmp(reinterpret_cast<const char*>(n->name), "Lan") == 0) {
      xmlChar* name = xmlGetProp(n, reinterpret_cast<const xmlChar*>("name"));
      entry.language = zx::Utf8ToWide(name ? reinterpret_cast<const char*>(name) : "");
      if (name) xmlFree(name);
      if (entry.language.empty()) continue;
    }
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      // The child's own element name is not looked at: each child element with text counts as one
      // file name. The returned string is a copy that must be freed with xmlFree.
      xmlChar* text = xmlNodeGetContent(c);
      std::wstring file = zx::Utf8ToWide(text ? reinterpret_cast<const char*>(text) : "");
      if (text) xmlFree(text);
      if (!file.empty()) entry.files.push_back(std::move(file));
    }
    entries_.push_back(std::move(entry));
  }
  xmlFreeDoc(doc);
  return root ? 1 : 0;
}

int CStyleLangList::GetFiles(const std::wstring& language, std::vector<std::wstring>* files) const {
  for (const Entry& entry : entries_) {
    if (!CPZ4StrTool::EqualI(entry.language, language)) continue;
    if (files) *files = entry.files;
    return 1;
  }
  return 0;
}
