/*
 * Parses, edits and saves libxml2 trees, both through the handle and owner classes and through
 * free functions on the same trees. Input from a file or from memory ends in ParseBytes; each save
 * runs SaveAtomically, which dumps the tree, parses the dump again and only then replaces the
 * file. The class setters forward to the free functions, so the checks on text sit in one place.
 * Handles are bare pointers into a tree: they dangle once their node is removed or the owner
 * loads, frees or creates another document. A writer needs Create before AddRoot, and a root
 * before Save can succeed.
 */
#include "platform/xml/XmlHelper.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace {

// The pointer lives only as long as `s`. Passing a temporary, as in X(Utf8(name)), works because
// the temporary lasts until the whole call expression ends.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::string Utf8(const wchar_t* text) { return text ? zx::WideToUtf8(text) : std::string(); }

std::wstring Wide(const xmlChar* text) {
  return text ? zx::Utf8ToWide(reinterpret_cast<const char*>(text)) : std::wstring();
}

// The leading decimal number with an optional sign; 0 for none.
int32_t LeadingNumber(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  // Going through uint32_t keeps the low 32 bits, so a value written by SetTextInt as 4294967295
  // reads back as -1, the same bit pattern.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A document that declares entities could expand without bound or reach
// outside files: refused.
bool DeclaresEntities(xmlDoc* doc) {
  // Either subset may be absent. Parameter entities are kept in a table of their own, so both
  // tables are looked at.
  for (xmlDtd* dtd : {doc->intSubset, doc->extSubset})
    if (dtd && (dtd->entities || dtd->pentities)) return true;
  return false;
}

// Without network access, without substituting entities or loading DTDs.
constexpr int kParseOptions = XML_PARSE_NONET;

xmlDoc* ParseBytes(const char* bytes, size_t length) {
  // xmlReadMemory takes an int length; a larger size_t would be cut by the cast below.
  if (!bytes || length > static_cast<size_t>(INT32_MAX)) return nullptr;
  xmlDoc* doc = xmlReadMemory(bytes, static_cast<int>(length), nullptr, nullptr,
                              kParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The check runs on the finished tree, so a refused document has to be freed here; callers see
  // the same null as for malformed input.
  if (doc && DeclaresEntities(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

xmlDoc* ParsePath(const wchar_t* path) {
  if (!path) return nullptr;
  const auto bytes = zx::ReadWholeFile(zx::ToPath(path));
  if (!bytes) return nullptr;
  return ParseBytes(bytes->data(), bytes->size());
}

bool Dump(xmlDoc* doc, std::string& out) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 1);
  // The dump function returns nothing; a pointer still null is the only sign of failure.
  if (!mem) return false;
  out.assign(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return true;
}

// Formatted UTF-8, replacing the file atomically (an existing file keeps its
// permissions, so a read-only file stays read-only). A file that would not
// reopen never replaces the old one.
int SaveAtomically(xmlDoc* doc, const wchar_t* path) {
  if (!doc || !path || !*path) return 0;
  std::string bytes;
  if (!Dump(doc, bytes)) return 0;
  // The parse serves as a test of the bytes alone. It catches what the tree accepts but a parser
  // does not, such as a document without a root or an element name with a space.
  xmlDoc* check = ParseBytes(bytes.data(), bytes.size());
  if (!check) return 0;
  xmlFreeDoc(check);
  return zx::ReplaceFileAtomically(zx::ToPath(path), bytes) ? 1 : 0;
}

void SetLiteralText(xmlNode* node, const std::string& text) {
  if (node->type == XML_ELEMENT_NODE) {
    // xmlNodeSetContent would read entity references in its argument, so it is used only to clear.
    // The text goes in as a text node, which is escaped on output: "&amp;" is written as
    // "&amp;amp;".
    xmlNodeSetContent(node, nullptr);  // frees the children
    if (!text.empty()) xmlAddChild(node, xmlNewDocText(node->doc, X(text)));
  } else {
    // Text-like nodes hold their content as it stands.
    xmlNodeSetContent(node, nullptr);
    xmlNodeAddContent(node, X(text));
  }
}

}  // namespace

// ---- XML characters ----

bool XmlIsChar(uint32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  // Only U+FFFE and U+FFFF fall out here. Their counterparts in higher planes, such as U+1FFFE,
  // pass the last line.
  if (c < 0x10000) return c <= 0xFFFD;
  return c <= 0x10FFFF;
}

bool XmlIsText(std::wstring_view text) {
  for (wchar_t c : text)
    if (!XmlIsChar(static_cast<uint32_t>(c))) return false;
  return true;
}

// Decodes one sequence per round: the lead byte gives the count of continuation bytes and the
// smallest value that needs this length. E2 82 AC starts with c = 2, becomes 0x82, then 0x20AC,
// which is above 0x800 and accepted.
bool XmlIsUtf8Text(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    int more;
    uint32_t c, least;
    if (b < 0x80) more = 0, c = b, least = 0;
    else if (b >= 0xC2 && b < 0xE0) more = 1, c = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b < 0xF0) more = 2, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b < 0xF5) more = 3, c = b & 0x07, least = 0x10000;
    else return false;
    // The lead byte counts too, so more than `more` bytes must remain: E2 82 at the end leaves 2
    // for a sequence of 3 and is refused before reading past the end.
    if (utf8.size() - i <= static_cast<size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      c = (c << 6) | (d & 0x3F);
    }
    // `least` rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800. Surrogates and values
    // above U+10FFFF fall to XmlIsChar.
    if (c < least || !XmlIsChar(c)) return false;
    i += static_cast<size_t>(more) + 1;
  }
  return true;
}

// ---- CXmlNode ----

CXmlNode CXmlNode::FirstChild() const { return CXmlNode(m_node ? m_node->children : nullptr); }

CXmlNode CXmlNode::NextSibling() const { return CXmlNode(m_node ? m_node->next : nullptr); }

// Looks at direct children only, in document order, so the first of several matches wins.
int CXmlNode::FindChild(const wchar_t* name, CXmlNode& out) const {
  if (!m_node || !name) return 0;
  const std::string n = Utf8(name);
  for (xmlNode* c = m_node->children; c; c = c->next) {
    if (c->name && xmlStrcasecmp(c->name, X(n)) == 0) {
      out = CXmlNode(c);
      return 1;
    }
  }
  return 0;
}

int CXmlNode::IsName(const wchar_t* name) const { return XmlNameIs(m_node, name); }

std::wstring CXmlNode::GetName() const { return m_node ? Wide(m_node->name) : std::wstring(); }

int CXmlNode::GetAttr(const wchar_t* name, std::wstring& out) const {
  if (!m_node || !name || m_node->type != XML_ELEMENT_NODE) return 0;
  // xmlGetProp hands back an allocated copy, which must be released with xmlFree after the
  // conversion.
  xmlChar* value = xmlGetProp(m_node, X(Utf8(name)));
  if (!value) return 0;
  out = Wide(value);
  xmlFree(value);
  return 1;
}

int CXmlNode::GetAttrInt(const wchar_t* name, int32_t& out) const {
  std::wstring text;
  if (!GetAttr(name, text)) return 0;
  out = LeadingNumber(text);
  return 1;
}

int CXmlNode::GetText(std::wstring& out) const {
  if (!m_node) return 0;
  xmlChar* content = xmlNodeGetContent(m_node);
  if (!content) return 0;
  out = Wide(content);
  xmlFree(content);
  return 1;
}

int CXmlNode::GetTextInt(int32_t& out) const {
  std::wstring text;
  if (!GetText(text)) return 0;
  out = LeadingNumber(text);
  return 1;
}

int CXmlNode::SetText(const wchar_t* text) { return XmlSetText(m_node, text); }

int CXmlNode::SetTextInt(uint32_t value) { return SetText(std::to_wstring(value).c_str()); }

int CXmlNode::SetAttr(const wchar_t* name, const wchar_t* value) { return XmlSetAttr(m_node, name, value); }

int CXmlNode::SetAttrInt(const wchar_t* name, uint32_t value) {
  return SetAttr(name, std::to_wstring(value).c_str());
}

CXmlNode CXmlNode::AddChild(const wchar_t* name) { return CXmlNode(XmlAddChild(m_node, name)); }

// Other handles to this node or to anything below it dangle afterwards.
void CXmlNode::RemoveNode(CXmlNode node) {
  if (!node.m_node) return;
  // xmlFreeNode does not detach the node; without this step the parent and siblings would keep
  // pointing at freed memory.
  xmlUnlinkNode(node.m_node);
  xmlFreeNode(node.m_node);
}

// ---- CXmlDoc ----

CXmlDoc::~CXmlDoc() { Free(); }

int CXmlDoc::LoadFile(const wchar_t* path) {
  xmlDoc* doc = ParsePath(path);
  if (!doc) return 0;
  // The old document goes only after the new one has parsed, so a failed load keeps it and its
  // handles usable.
  Free();
  m_doc = doc;
  return 1;
}

int CXmlDoc::LoadMemory(const char* bytes, uint32_t length) {
  xmlDoc* doc = ParseBytes(bytes, length);
  if (!doc) return 0;
  Free();
  m_doc = doc;
  return 1;
}

CXmlNode CXmlDoc::GetRoot() const { return CXmlNode(XmlGetRoot(m_doc)); }

int CXmlDoc::SaveFile(const wchar_t* path) { return SaveAtomically(m_doc, path); }

void CXmlDoc::Free() {
  if (m_doc) xmlFreeDoc(m_doc);
  // Clearing the pointer lets the destructor or a later load call Free again without a double
  // free.
  m_doc = nullptr;
}

// ---- CXmlDocWriter ----

CXmlDocWriter::~CXmlDocWriter() {
  if (m_doc) xmlFreeDoc(m_doc);
}

int CXmlDocWriter::Create() {
  xmlDoc* doc = XmlNewDoc();
  if (!doc) return 0;
  if (m_doc) xmlFreeDoc(m_doc);
  m_doc = doc;
  return 1;
}

CXmlNode CXmlDocWriter::AddRoot(const wchar_t* name) { return CXmlNode(XmlNewRoot(m_doc, name)); }

int CXmlDocWriter::Save(const wchar_t* path) { return SaveAtomically(m_doc, path); }

// ---- Document functions ----

xmlDoc* XmlNewDoc() {
  xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
  // Known as UTF-8, so that serialising keeps characters as they are
  // instead of turning them into character references.
  if (doc) doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
  return doc;
}

xmlDoc* XmlParseFile(const wchar_t* path) { return ParsePath(path); }

// The length comes from the terminating zero, so bytes holding zeros belong in XmlParseMemory.
xmlDoc* XmlParseString(const char* utf8) { return utf8 ? ParseBytes(utf8, std::strlen(utf8)) : nullptr; }

xmlDoc* XmlParseMemory(const char* bytes, size_t length) { return ParseBytes(bytes, length); }

xmlNode* XmlGetRoot(xmlDoc* doc) { return doc ? xmlDocGetRootElement(doc) : nullptr; }

xmlNode* XmlNewRoot(xmlDoc* doc, const wchar_t* name) {
  if (!doc || !name) return nullptr;
  xmlNode* root = xmlNewDocNode(doc, nullptr, X(Utf8(name)), nullptr);
  if (!root) return nullptr;
  // libxml2 unlinks the previous root and returns it, which makes freeing it this function's task.
  xmlNode* old = xmlDocSetRootElement(doc, root);
  if (old) xmlFreeNode(old);
  return root;
}

xmlNode* XmlAddChild(xmlNode* parent, const wchar_t* name) {
  if (!parent || !name) return nullptr;
  // The name is not checked here; one that no parser takes shows up as a failed save.
  xmlNode* child = xmlNewDocNode(parent->doc, nullptr, X(Utf8(name)), nullptr);
  if (!child) return nullptr;
  if (!xmlAddChild(parent, child)) {
    // A child that was not attached still belongs to this function.
    xmlFreeNode(child);
    return nullptr;
  }
  return child;
}

int XmlSetText(xmlNode* node, const wchar_t* text) {
  // The check comes before any change, so refused text leaves the node as it was. A null text is
  // accepted and empties the node, whereas XmlSetAttr refuses a null value.
  if (!node || (text && !XmlIsText(text))) return 0;
  SetLiteralText(node, Utf8(text));
  return 1;
}

int XmlSetAttr(xmlNode* node, const wchar_t* name, const wchar_t* value) {
  if (!node || !name || !value || node->type != XML_ELEMENT_NODE || !XmlIsText(value)) return 0;
  // xmlSetProp stores the value as it stands (no entity references parsed).
  return xmlSetProp(node, X(Utf8(name)), X(Utf8(value))) ? 1 : 0;
}

int XmlNameIs(xmlNode* node, const wchar_t* name) {
  if (!node || !name || !node->name) return 0;
  return xmlStrcasecmp(node->name, X(Utf8(name))) == 0 ? 1 : 0;
}

int XmlSaveDoc(xmlDoc* doc, const wchar_t* path) { return SaveAtomically(doc, path); }

int XmlDumpDoc(xmlDoc* doc, char** bytes, int* length, const char* encoding) {
  // Cleared before the other checks, so the caller finds null after a failure and can pass it to
  // XmlFreeMem. On success the caller owns the buffer. Unlike a save, the dump is not parsed
  // again.
  if (bytes) *bytes = nullptr;
  if (!doc || !length || !bytes) return 0;
  xmlChar* mem = nullptr;
  xmlDocDumpFormatMemoryEnc(doc, &mem, length, encoding ? encoding : "UTF-8", 1);
  if (!mem) return 0;
  *bytes = reinterpret_cast<char*>(mem);
  return 1;
}

void XmlFreeMem(void* memory) {
  // The buffer comes from libxml2's allocator and has to go back through its matching function.
  if (memory) xmlFree(memory);
}

void XmlFreeDoc(xmlDoc* doc) {
  if (doc) xmlFreeDoc(doc);
}

void XmlUnlinkNode(xmlNode* node) {
  // The detached subtree no longer goes with its document; the caller must attach it again or free
  // it.
  if (node) xmlUnlinkNode(node);
}

void XmlFreeNode(xmlNode* node) {
  // Does not unlink: a node still in a tree must go through XmlUnlinkNode first.
  if (node) xmlFreeNode(node);
}
