#include "util/VizXml.h"


#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/DebugOutput.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4Unknown.h"
#include "xml/VizXmlWriter.h"
#include "xml/XmlLibrary.h"

namespace fs = std::filesystem;

namespace VIZ {

struct VizDom {
  explicit VizDom(xmlDocPtr d) : doc(d) {}
  ~VizDom() {
    // Detached nodes still point into the document's dictionary: they go first.
    for (xmlNodePtr n : detached) Xml().xmlFreeNodeList(n);
    Xml().xmlFreeDoc(doc);
  }
  VizDom(const VizDom&) = delete;
  VizDom& operator=(const VizDom&) = delete;

  xmlDocPtr doc;
  // The declaration as a new document was given it; empty: libxml2's own.
  std::string declaration;
  // Content replaced by setText: element objects may still point into it.
  std::vector<xmlNodePtr> detached;
};

namespace {

// A string that libxml2 allocated.
struct XmlString {
  explicit XmlString(xmlChar* s) : text(s) {}
  ~XmlString() { (*Xml().xmlFree)(text); }
  XmlString(const XmlString&) = delete;
  XmlString& operator=(const XmlString&) = delete;
  std::string str() const { return text ? reinterpret_cast<const char*>(text) : std::string(); }
  xmlChar* text;
};

// Loads and initialises libxml2 once.
void InitLibrary() { Xml(); }

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string U8(const wchar_t* text) { return text ? zx::WideToUtf8(text) : std::string(); }
std::wstring W(const xmlChar* text) {
  return text ? zx::Utf8ToWide(reinterpret_cast<const char*>(text)) : std::wstring();
}
std::wstring Trimmed(std::wstring text) {
  CPZ4StrTool::Trim(text);
  return text;
}

bool ValidName(const std::string& name) { return !name.empty() && Xml().xmlValidateName(X(name), 0) == 0; }

// "prefix:name" or "name".
std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string q;
  if (ns && ns->prefix) q = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
  if (name) q += reinterpret_cast<const char*>(name);
  return q;
}

bool HasDeclaration(const VizDom& dom) { return !dom.declaration.empty() || dom.doc->standalone != -1; }

// The declaration line; `withEncoding` false for text that is handed over
// as characters, where a byte encoding means nothing.
std::string DeclarationLine(const VizDom& dom, bool withEncoding) {
  if (!HasDeclaration(dom)) return {};
  if (!dom.declaration.empty() && withEncoding) return "<?xml " + dom.declaration + "?>\n";
  std::string line = "<?xml version=\"";
  line += dom.doc->version ? reinterpret_cast<const char*>(dom.doc->version) : "1.0";
  line += "\"";
  if (withEncoding && dom.doc->encoding)
    line += std::string(" encoding=\"") + reinterpret_cast<const char*>(dom.doc->encoding) + "\"";
  if (dom.doc->standalone == 0) line += " standalone=\"no\"";
  if (dom.doc->standalone == 1) line += " standalone=\"yes\"";
  return line + "?>\n";
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

// The whole document as UTF-8, after its declaration line.
std::string DocumentText(const VizDom& dom, bool withEncoding) {
  return DeclarationLine(dom, withEncoding) + WriteMarkup(reinterpret_cast<xmlNodePtr>(dom.doc));
}

// Writes the tree in the encoding its declaration names: UTF-8 and UTF-16
// (little-endian with a byte-order mark) ourselves; any other encoding
// through libxml2's encoder, which writes a character the encoding lacks as
// a character reference.
bool SaveDom(const VizDom& dom, const std::wstring& path) {
  if (path.empty()) return false;
  const fs::path file = zx::ToPath(path);
  std::string encoding = dom.doc->encoding ? reinterpret_cast<const char*>(dom.doc->encoding) : "";
  std::string upper;
  for (char c : encoding) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const std::string text = DocumentText(dom, true);
  if (upper.empty() || upper == "UTF-8" || upper == "UTF8") return WriteFile(file, text);
  if (upper == "UTF-16") return WriteFile(file, "\xFF\xFE" + zx::WideToUtf16Le(zx::Utf8ToWide(text)));
  xmlCharEncodingHandlerPtr encoder = Xml().xmlFindCharEncodingHandler(encoding.c_str());
  if (!encoder || text.size() > static_cast<size_t>(INT32_MAX)) return false;
  // Encoded in memory and written by us: libxml2 would read the path as a URI.
  std::string encoded;
  auto append = [](void* context, const char* bytes, int length) {
    static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
  };
  xmlOutputBufferPtr out = Xml().xmlOutputBufferCreateIO(append, nullptr, &encoded, encoder);
  if (!out) {
    Xml().xmlCharEncCloseFunc(encoder);
    return false;
  }
  const int written = Xml().xmlOutputBufferWrite(out, static_cast<int>(text.size()), text.c_str());
  return Xml().xmlOutputBufferClose(out) >= 0 && written >= 0 && WriteFile(file, encoded);
}

// Keeps the first error of a parse as its reason.
void CollectError(void* data, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
  auto* reason = ctxt ? static_cast<std::string*>(ctxt->_private) : nullptr;
  if (!reason || !error || error->level < XML_ERR_ERROR || !reason->empty()) return;
  *reason = error->message ? error->message : "unknown error";
  while (!reason->empty() && (reason->back() == '\n' || reason->back() == ' ')) reason->pop_back();
}

// Unlinks every child of `node` into the tree's detached list.
void DetachChildren(VizDom& dom, xmlNodePtr node) {
  while (xmlNodePtr child = node->children) {
    Xml().xmlUnlinkNode(child);
    dom.detached.push_back(child);
  }
}

int SetNodeText(VizDom& dom, xmlNodePtr node, const wchar_t* text) {
  const std::string value = U8(text);
  if (!IsDocumentText(value)) return E_FAIL;
  xmlNodePtr textNode = nullptr;
  if (!value.empty()) {
    textNode = Xml().xmlNewDocTextLen(node->doc, X(value), static_cast<int>(value.size()));
    if (!textNode) return E_OUTOFMEMORY;
  }
  DetachChildren(dom, node);
  if (textNode && !Xml().xmlAddChild(node, textNode)) {
    Xml().xmlFreeNode(textNode);
    return E_FAIL;
  }
  return S_OK;
}

// Descendant elements of that name ("*": all), in document order.
void Collect(xmlNodePtr parent, const std::string& name, std::vector<xmlNodePtr>& out) {
  for (xmlNodePtr n = parent->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (name == "*" || QualifiedName(n->name, n->ns) == name) out.push_back(n);
    Collect(n, name, out);
  }
}

}  // namespace

// ---- Abstract bases ----

viz_DOM_Doc::~viz_DOM_Doc() = default;
viz_DOM_Element::~viz_DOM_Element() = default;

// ---- Elements ----

viz_MX_DOM_Element::viz_MX_DOM_Element(viz_MX_DOM_Doc* doc, std::shared_ptr<VizDom> dom, void* node)
    : m_pDoc(doc), m_dom(node ? std::move(dom) : nullptr), m_pElement(node) {}

viz_MX_DOM_Element::~viz_MX_DOM_Element() = default;

namespace {
xmlNodePtr Node(void* p) { return static_cast<xmlNodePtr>(p); }
}  // namespace

std::wstring viz_MX_DOM_Element::name() {
  if (!m_pElement) return {};
  return Trimmed(zx::Utf8ToWide(QualifiedName(Node(m_pElement)->name, Node(m_pElement)->ns)));
}

std::wstring viz_MX_DOM_Element::getAttribute(const wchar_t* name) {
  if (!m_pElement) return {};
  const std::string wanted = U8(name);
  for (xmlNsPtr ns = Node(m_pElement)->nsDef; ns; ns = ns->next) {
    const std::string declName = ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns";
    if (declName == wanted) return Trimmed(W(ns->href));
  }
  for (xmlAttrPtr a = Node(m_pElement)->properties; a; a = a->next) {
    if (QualifiedName(a->name, a->ns) != wanted) continue;
    XmlString value(Xml().xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
    return Trimmed(W(value.text));
  }
  return {};
}

int32_t viz_MX_DOM_Element::getAllAttribute(viz_AttributeArray& out) {
  if (!m_pElement) return 0;
  // Namespace declarations are attributes to callers; libxml2 keeps them apart.
  for (xmlNsPtr ns = Node(m_pElement)->nsDef; ns; ns = ns->next) {
    const std::string declName = ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns";
    out.emplace_back(Trimmed(zx::Utf8ToWide(declName)), W(ns->href));
  }
  for (xmlAttrPtr a = Node(m_pElement)->properties; a; a = a->next) {
    XmlString value(Xml().xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a)));
    out.emplace_back(Trimmed(zx::Utf8ToWide(QualifiedName(a->name, a->ns))), W(value.text));
  }
  return static_cast<int32_t>(out.size());
}

std::wstring viz_MX_DOM_Element::text() {
  if (!m_pElement) return {};
  XmlString content(Xml().xmlNodeGetContent(Node(m_pElement)));
  return Trimmed(W(content.text));
}

std::wstring viz_MX_DOM_Element::getXml() {
  if (!m_pElement) return {};
  return Trimmed(zx::Utf8ToWide(WriteMarkup(Node(m_pElement))));
}

viz_ElementArray viz_MX_DOM_Element::childElements() {
  viz_ElementArray out;
  if (!m_pElement) return out;
  for (xmlNodePtr n = Node(m_pElement)->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) out.push_back(new viz_MX_DOM_Element(m_pDoc, m_dom, n));
  return out;
}

viz_ElementArray viz_MX_DOM_Element::getElementsByTagName(const wchar_t* name) {
  viz_ElementArray out;
  if (!m_pElement) return out;
  std::vector<xmlNodePtr> nodes;
  Collect(Node(m_pElement), U8(name), nodes);
  for (xmlNodePtr n : nodes) out.push_back(new viz_MX_DOM_Element(m_pDoc, m_dom, n));
  return out;
}

int viz_MX_DOM_Element::setName(const wchar_t*) { return 0; }

int viz_MX_DOM_Element::setText(const wchar_t* text) {
  if (!m_pElement) return 0;
  return SetNodeText(*m_dom, Node(m_pElement), text);
}

int viz_MX_DOM_Element::addAttribute(const wchar_t* name, const wchar_t* value) {
  if (!m_pElement) return 0;
  const std::string n = U8(name);
  const std::string v = U8(value);
  if (!ValidName(n) || !IsDocumentText(v)) return E_FAIL;
  return Xml().xmlSetProp(Node(m_pElement), X(n), X(v)) ? S_OK : E_FAIL;
}

viz_DOM_Element* viz_MX_DOM_Element::newChild(const wchar_t* name, const wchar_t* text) {
  // The child is made by the owning document; it must still hold this
  // element's tree, or the child would belong to another one.
  if (!m_pElement || !m_pDoc || m_pDoc->m_pXmlDoc != m_dom) return new viz_MX_DOM_Element(m_pDoc, nullptr, nullptr);
  const std::string n = U8(name);
  if (!ValidName(n)) return new viz_MX_DOM_Element(m_pDoc, nullptr, nullptr);
  xmlNodePtr child = Xml().xmlNewDocNode(m_dom->doc, nullptr, X(n), nullptr);
  if (!child) return new viz_MX_DOM_Element(m_pDoc, nullptr, nullptr);
  if (SetNodeText(*m_dom, child, text) < 0 || !Xml().xmlAddChild(Node(m_pElement), child)) {
    Xml().xmlFreeNode(child);
    return new viz_MX_DOM_Element(m_pDoc, nullptr, nullptr);
  }
  return new viz_MX_DOM_Element(m_pDoc, m_dom, child);
}

// ---- Documents ----

namespace {

// The wrappers' notes of failures and saves go to the debug log: standard
// output belongs to the program that uses them.
void NoteNoDom() {
  zx::DebugOutput(std::string_view("Failed to CoCreate an instance of an XML DOM"));
  char code[32];
  std::snprintf(code, sizeof code, "Error code: %x", static_cast<unsigned>(E_OUTOFMEMORY));
  zx::DebugOutput(std::string_view(code));
}

void NoteLoadFailed(const std::string& what, const std::string& reason) {
  zx::DebugOutput("Failed to load DOM from " + what + ". " + reason);
}

}  // namespace

viz_MX_DOM_Doc::viz_MX_DOM_Doc() { InitLibrary(); }

viz_MX_DOM_Doc::~viz_MX_DOM_Doc() { clean(); }

void viz_MX_DOM_Doc::clean() { m_pXmlDoc.reset(); }

int viz_MX_DOM_Doc::createDocument() {
  xmlDocPtr doc = Xml().xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc) {
    NoteNoDom();
    return E_OUTOFMEMORY;
  }
  m_pXmlDoc = std::make_shared<VizDom>(doc);
  return S_OK;
}

bool viz_MX_DOM_Doc::parse(const std::string& bytes, const std::string& url, bool ignoreDeclaredEncoding,
                           std::string& reason) {
  xmlParserCtxtPtr ctxt = Xml().xmlNewParserCtxt();
  if (!ctxt) {
    NoteNoDom();
    reason = "out of memory";
    return false;
  }
  ctxt->_private = &reason;
  ctxt->sax->serror = &CollectError;
  // No network, no external entities or DTDs, no validation; blank-only
  // text between elements is not kept.
  int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (ignoreDeclaredEncoding) options |= XML_PARSE_IGNORE_ENC;
  xmlDocPtr doc = bytes.size() > static_cast<size_t>(INT32_MAX)
                      ? nullptr
                      : Xml().xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url.c_str(),
                                          ignoreDeclaredEncoding ? "UTF-8" : nullptr, options);
  const bool ok = doc && ctxt->wellFormed;
  if (reason.empty() && !ok) {
    const xmlError* last = Xml().xmlCtxtGetLastError(ctxt);
    reason = last && last->message ? last->message : "the text is not well-formed";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  }
  Xml().xmlFreeParserCtxt(ctxt);
  if (!ok) {
    Xml().xmlFreeDoc(doc);
    return false;
  }
  m_pXmlDoc = std::make_shared<VizDom>(doc);
  return true;
}

int viz_MX_DOM_Doc::openXML(const wchar_t* path) {
  const std::wstring wpath = path ? path : L"";
  std::error_code ec;
  const fs::path file = zx::ToPath(wpath);
  if (wpath.empty() || !fs::exists(file, ec)) return -1;
  clean();
  // Read here rather than by libxml2, which would take the name for a URI
  // and open compressed files.
  std::string reason;
  const std::optional<std::string> bytes = zx::ReadWholeFile(file);
  if (!bytes) reason = "the file cannot be read";
  if (bytes && parse(*bytes, file.string(), false, reason)) {
    m_path = wpath;
    return 0;
  }
  if (reason.empty()) reason = "the file cannot be read";
  NoteLoadFailed(file.string(), reason);
  return -1;
}

int viz_MX_DOM_Doc::newXML(const wchar_t* path) {
  clean();
  m_path = path ? path : L"";
  const int rc = createDocument();
  if (rc < 0) return rc;
  // The declaration is libxml2's, written as given; the encoding it names
  // is the encoding the file is saved in.
  xmlDocPtr doc = m_pXmlDoc->doc;
  m_pXmlDoc->declaration = "version='1.0' encoding='UTF-16'";
  doc->encoding = Xml().xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-16"));
  doc->standalone = -2;
  xmlNodePtr pi = Xml().xmlNewDocPI(doc, reinterpret_cast<const xmlChar*>("xml-stylesheet"),
                              reinterpret_cast<const xmlChar*>("type='text/xml' href='dom.xsl'"));
  if (pi && !Xml().xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), pi)) Xml().xmlFreeNode(pi);
  return rc;
}

viz_DOM_Element* viz_MX_DOM_Doc::documentElement() {
  if (!m_pXmlDoc) return new viz_MX_DOM_Element(this, nullptr, nullptr);
  return new viz_MX_DOM_Element(this, m_pXmlDoc, Xml().xmlDocGetRootElement(m_pXmlDoc->doc));
}

viz_DOM_Element* viz_MX_DOM_Doc::documentElement(const wchar_t* name, const wchar_t* text) {
  const std::string n = U8(name);
  // A document holds one root: a second one is refused.
  if (!m_pXmlDoc || !ValidName(n) || Xml().xmlDocGetRootElement(m_pXmlDoc->doc))
    return new viz_MX_DOM_Element(this, nullptr, nullptr);
  xmlDocPtr doc = m_pXmlDoc->doc;
  xmlNodePtr root = Xml().xmlNewDocNode(doc, nullptr, X(n), nullptr);
  if (!root) return new viz_MX_DOM_Element(this, nullptr, nullptr);
  if (SetNodeText(*m_pXmlDoc, root, text) < 0 || !Xml().xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), root)) {
    Xml().xmlFreeNode(root);
    return new viz_MX_DOM_Element(this, nullptr, nullptr);
  }
  return new viz_MX_DOM_Element(this, m_pXmlDoc, root);
}

void viz_MX_DOM_Doc::closeXML(bool save) {
  if (save)
    zx::DebugOutput(std::string_view(m_pXmlDoc && SaveDom(*m_pXmlDoc, m_path) ? "DOM saved" : "Failed to save DOM"));
  clean();
}

// ---- Documents from text ----

My_viz_DOM_Doc::My_viz_DOM_Doc() = default;
My_viz_DOM_Doc::~My_viz_DOM_Doc() = default;

int My_viz_DOM_Doc::loadXml(const wchar_t* xml) {
  if (!xml || !*xml) return -1;
  clean();
  const std::string bytes = zx::WideToUtf8(xml);
  std::string reason;
  // A text is characters already: its declared encoding is read past. Then,
  // as bytes, with the declaration honoured.
  bool ok = parse(bytes, "", true, reason);
  if (!ok) {
    std::string second;
    ok = parse(bytes, "", false, second);
  }
  if (!ok) {
    NoteLoadFailed(bytes, reason);
    return -1;
  }
  m_path = xml;
  return 0;
}

int My_viz_DOM_Doc::newXML() {
  clean();
  m_path.clear();
  return createDocument();
}

int My_viz_DOM_Doc::getXmlText(std::wstring& out) {
  if (!m_pXmlDoc) return 0;
  out = zx::Utf8ToWide(DocumentText(*m_pXmlDoc, false));
  return 1;
}

int My_viz_DOM_Doc::saveAs(const wchar_t* path) {
  m_path = path ? path : L"";
  closeXML(true);
  return 1;
}

}  // namespace VIZ
