/*
 * Keeps a small XML list of "Item" elements that tie a package key ("file") to a download id
 * ("time") and a digest ("md5"). Open fills m_doc and m_root, and the setters change only that
 * tree: the disk sees nothing until Save. RemoveItems is the exception, since it deletes the file
 * itself once no item is left. An unreadable file shows as a null root, on which lookups find
 * nothing and changes answer 0.
 */
#include "DownloadJournal.h"

#include <libxml/parser.h>

#include <filesystem>

#include "InstalledProducts.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace renovar {
namespace fs = std::filesystem;

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Leaves `out` as it was when the attribute is absent. xmlGetProp hands over its own copy of the
// text, hence the xmlFree.
bool Attribute(xmlNode* node, const char* name, std::wstring& out) {
  xmlChar* value = node ? xmlGetProp(node, X(name)) : nullptr;
  if (!value) return false;
  out = zx::Utf8ToWide(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return true;
}

bool IsItem(xmlNode* node) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X("Item")) == 0;
}

}  // namespace

// Recursive, so a thread that already holds the lock can enter again, for instance through a
// download event, without blocking itself.
std::recursive_mutex& JournalLock() {
  static std::recursive_mutex lock;
  return lock;
}

// An empty prefix matches nothing, so it cannot select the whole journal. "1.0_2.0" reaches
// "1.0_2.0\Patch.exe" because the next character is a separator; a prefix that itself ends in one
// needs no such test.
bool KeyUnder(const std::wstring& key, const std::wstring& prefix) {
  if (prefix.empty() || key.size() < prefix.size()) return false;
  if (!zx::EqualsNoCase(std::wstring_view(key).substr(0, prefix.size()), prefix)) return false;
  if (key.size() == prefix.size()) return true;
  const wchar_t last = prefix.back(), next = key[prefix.size()];
  return last == L'\\' || last == L'/' || next == L'\\' || next == L'/';
}

CDownloadJournal::~CDownloadJournal() {
  if (m_doc) xmlFreeDoc(m_doc);
}

// May be called again on the same object: the earlier document is freed with its nodes before the
// new path is taken.
int CDownloadJournal::Open(const std::wstring& path) {
  if (m_doc) xmlFreeDoc(m_doc);
  m_doc = nullptr;
  m_root = nullptr;
  m_path = path;
  const std::string file = zx::WideToUtf8(LongPathForm(path));
  std::error_code ec;
  if (fs::exists(file, ec)) {
    m_doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!m_doc) m_doc = xmlNewDoc(X("1.0"));  // unreadable: no root
    else m_root = xmlDocGetRootElement(m_doc);
    return m_doc ? 1 : 0;
  }
  m_doc = xmlNewDoc(X("1.0"));
  if (!m_doc) return 0;
  m_root = xmlNewNode(nullptr, X("InfoList"));
  xmlDocSetRootElement(m_doc, m_root);
  return 1;
}

int CDownloadJournal::Save() {
  if (!m_doc || m_path.empty()) return 0;
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(m_doc, &bytes, &size, "UTF-8", 1);
  if (!bytes) return 0;
  const fs::path file = zx::ToPath(LongPathForm(m_path));
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  const bool ok = zx::ReplaceFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes), size));
  xmlFree(bytes);
  return ok ? 1 : 0;
}

xmlNode* CDownloadJournal::Find(const std::wstring& key) const {
  for (xmlNode* c = m_root ? m_root->children : nullptr; c; c = c->next) {
    std::wstring file;
    if (IsItem(c) && Attribute(c, "file", file) && zx::EqualsNoCase(file, key)) return c;
  }
  return nullptr;
}

int CDownloadJournal::FindTime(const std::wstring& key, std::wstring& out) const {
  xmlNode* item = Find(key);
  return item && Attribute(item, "time", out) ? 1 : 0;
}

// An existing item keeps its "md5" here; the manager's event for a transfer from the beginning
// clears that separately.
int CDownloadJournal::SetTime(const std::wstring& key, const std::wstring& text) {
  if (!m_root) return 0;
  xmlNode* item = Find(key);
  if (!item) {
    item = xmlNewChild(m_root, nullptr, X("Item"), nullptr);
    xmlSetProp(item, X("file"), X(zx::WideToUtf8(key).c_str()));
  }
  xmlSetProp(item, X("time"), X(zx::WideToUtf8(text).c_str()));
  return 1;
}

int CDownloadJournal::FindDigest(const std::wstring& key, std::wstring& out) const {
  xmlNode* item = Find(key);
  return item && Attribute(item, "md5", out) ? 1 : 0;
}

int CDownloadJournal::SetDigest(const std::wstring& key, const std::wstring& md5) {
  if (!m_root) return 0;
  xmlNode* item = Find(key);
  // Clearing a digest that has no item is already done, so no empty item is made for it.
  if (!item && md5.empty()) return 1;
  if (!item) {
    item = xmlNewChild(m_root, nullptr, X("Item"), nullptr);
    xmlSetProp(item, X("file"), X(zx::WideToUtf8(key).c_str()));
  }
  if (md5.empty())
    xmlUnsetProp(item, X("md5"));
  else
    xmlSetProp(item, X("md5"), X(zx::WideToUtf8(md5).c_str()));
  return 1;
}

int CDownloadJournal::RemoveItems(const std::wstring& prefix, int all) {
  if (!m_root) return 0;
  int removed = 0;
  for (xmlNode* c = m_root->children; c;) {
    // Taken before the node is freed, as its links go with it.
    xmlNode* next = c->next;
    std::wstring file;
    if (IsItem(c) && Attribute(c, "file", file) && KeyUnder(file, prefix)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
      removed = 1;
      if (!all) break;
    }
    c = next;
  }
  // Only "Item" elements count; the blank text nodes of an indented file do not keep it alive.
  bool anyLeft = false;
  for (xmlNode* c = m_root->children; c && !anyLeft; c = c->next) anyLeft = IsItem(c);
  if (!anyLeft) {
    std::error_code ec;
    fs::remove(zx::ToPath(LongPathForm(m_path)), ec);
    // From here Save answers 0, so a caller that saves after a removal does not write the deleted
    // file again.
    xmlFreeDoc(m_doc);
    m_doc = nullptr;
    m_root = nullptr;
  }
  return removed;
}

}  // namespace renovar
