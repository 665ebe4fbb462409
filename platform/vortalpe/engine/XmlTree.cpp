/*
 * Turns XML text into linked XmlNode and XmlAttr records. Parse first runs libxml2 with callbacks
 * that add nodes as events arrive; if a callback gives up, the partial nodes are dropped and
 * FromDocument parses the same text again into a document, which Copy walks. Both paths build
 * through Add and AddAttr. Names, and some values, point into memory held by Owned, and bytes
 * copied by Keep live in the tree's own blocks, so nodes are valid as long as the XmlTree is.
 */
#include "engine/XmlTree.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vortalpe {
namespace {

// No network, no entity expansion, no DTD loading.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                         XML_PARSE_COMPACT;
constexpr size_t kBlock = 1 << 20;

// The parser's events for a plain document. Anything the plain build could
// read differently from libxml2's tree (namespaces, references left in
// attribute values, white space that the tree may drop, a document type)
// stops the parse and hands the document to the tree instead.
struct Builder {
  XmlTree* tree = nullptr;
  xmlParserCtxtPtr context = nullptr;
  // Elements started but not yet ended, innermost last; the back is the parent of whatever comes
  // next.
  std::vector<XmlNode*> open;
  XmlNode* root = nullptr;
  bool plain = true;

  // Clears the flag before stopping, so Parse can tell a document for the fallback from a
  // malformed one, and the handlers ignore events that still arrive.
  void GiveUp() {
    plain = false;
    xmlStopParser(context);
  }
};

// The parse in progress on this thread (the parser's own user pointer is
// reset when a read starts).
thread_local Builder* current = nullptr;

Builder& Of(void*) { return *current; }

// Adds the element under the innermost open one and pushes it. The name is kept as a bare pointer
// because it lies in the context's dictionary, which Owned keeps alive.
void StartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int namespaces,
                  const xmlChar**, int attributes, int defaulted, const xmlChar** values) {
  Builder& b = Of(context);
  if (!b.plain) return;
  if (prefix || namespaces || defaulted || (b.open.empty() && b.root)) return b.GiveUp();
  XmlNode* node = b.tree->Add(b.open.empty() ? nullptr : b.open.back(), reinterpret_cast<const char*>(localName));
  if (!b.root) b.root = node;
  const XmlAttr* last = nullptr;
  for (int i = 0; i < attributes; ++i) {
    const xmlChar* const* a = values + 5 * i;  // local name, prefix, URI, value, end
    // The value is a begin and end pointer into parser memory without a terminating zero, so it is
    // measured here and copied by Keep below.
    const std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
    if (a[1] || value.find('&') != std::string_view::npos) return b.GiveUp();
    last = b.tree->AddAttr(node, last, reinterpret_cast<const char*>(a[0]), b.tree->Keep(value));
  }
  b.open.push_back(node);
}

void EndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  Builder& b = Of(context);
  if (b.plain && !b.open.empty()) b.open.pop_back();
}

// Each call makes its own text node, so one run of character data can become several siblings.
// Text outside the root is ignored, and CDATA is exempt from the white space test.
void AddText(Builder& b, const xmlChar* bytes, int length, bool cdata) {
  if (!b.plain || b.open.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  if (!cdata && text.find_first_not_of(" \t\r\n") == std::string_view::npos) return b.GiveUp();
  b.tree->Add(b.open.back(), nullptr)->text = b.tree->Keep(text);
}

void Characters(void* context, const xmlChar* bytes, int length) { AddText(Of(context), bytes, length, false); }
void Cdata(void* context, const xmlChar* bytes, int length) { AddText(Of(context), bytes, length, true); }
void Blanks(void* context, const xmlChar*, int) { Of(context).GiveUp(); }
void Reference(void* context, const xmlChar*) { Of(context).GiveUp(); }
void Subset(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { Of(context).GiveUp(); }
void Quiet(void*, xmlErrorPtr) {}

// Copies libxml2's element and its children; attribute values as
// xmlGetProp gives them.
void Copy(XmlTree& tree, XmlNode* parent, const xmlNode* element) {
  XmlNode* node = tree.Add(parent, reinterpret_cast<const char*>(element->name));
  const XmlAttr* last = nullptr;
  for (const xmlAttr* a = element->properties; a; a = a->next) {
    const xmlNode* t = a->children;
    std::string_view value;
    // A value held in one text node is pointed to in place, since the document outlives the nodes.
    // Several pieces, such as text around an entity reference, are joined by libxml2 into a
    // temporary string that must be copied before it is freed.
    if (t && !t->next && (t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE) && t->content) {
      value = reinterpret_cast<const char*>(t->content);
    } else if (xmlChar* v = xmlNodeListGetString(element->doc, t, 1)) {
      value = tree.Keep(reinterpret_cast<const char*>(v));
      xmlFree(v);
    }
    last = tree.AddAttr(node, last, reinterpret_cast<const char*>(a->name), value);
  }
  // Comments, processing instructions and entity reference nodes match neither branch and are left
  // out.
  for (const xmlNode* c = element->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE)
      Copy(tree, node, c);
    else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      tree.Add(node, nullptr)->text = reinterpret_cast<const char*>(c->content);
  }
}

}  // namespace

struct XmlTree::Owned {
  xmlParserCtxtPtr context = nullptr;  // its dictionary holds the names
  xmlDocPtr document = nullptr;
  ~Owned() {
    if (document) xmlFreeDoc(document);
    if (context) xmlFreeParserCtxt(context);
  }
};

// The constructor and destructor are defined here because Owned is incomplete in the header, and
// unique_ptr needs the full type to destroy it.
XmlTree::XmlTree() : owned_(std::make_unique<Owned>()) {}
XmlTree::~XmlTree() = default;

XmlNode* XmlTree::Add(XmlNode* parent, const char* name) {
  // A deque does not move its elements when it grows at the end, so the pointers between nodes
  // stay valid; a vector would break them.
  XmlNode& node = nodes_.emplace_back();
  node.name = name;
  if (parent) {
    (parent->lastChild ? parent->lastChild->next : parent->firstChild) = &node;
    parent->lastChild = &node;
  }
  return &node;
}

// Appends after `last`, which is the previous attribute of the same node or null for the first
// one. This keeps document order without searching the list.
const XmlAttr* XmlTree::AddAttr(XmlNode* node, const XmlAttr* last, const char* name, std::string_view value) {
  XmlAttr& attr = attrs_.emplace_back(XmlAttr{name, value, nullptr});
  if (last)
    const_cast<XmlAttr*>(last)->next = &attr;
  else
    node->attrs = &attr;
  return &attr;
}

// Copies bytes into the last block, opening a new one when they do not fit; the rest of the old
// block stays unused. With 1 MiB blocks, a 3 MiB value gets a block of exactly 3 MiB, and the next
// value starts another. Earlier blocks do not move, so returned views hold.
std::string_view XmlTree::Keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > size_ - used_) {
    size_ = std::max(blockSize_, bytes.size());
    blocks_.push_back(std::make_unique<char[]>(size_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {at, bytes.size()};
}

// Works on a fresh tree, one Parse per object. The size check comes first because libxml2 takes
// the length as an int.
bool XmlTree::Parse(std::string_view xml) {
  if (xml.size() > static_cast<size_t>(INT32_MAX)) return false;
  // What is kept comes out of the text: a small document takes little.
  blockSize_ = std::clamp<size_t>(xml.size(), 256, kBlock);
  owned_->context = xmlNewParserCtxt();
  if (!owned_->context || !owned_->context->sax) return false;
  xmlSAXHandler& sax = *owned_->context->sax;
  sax = xmlSAXHandler{};
  // Without this mark libxml2 does not call the namespace-aware start and end handlers set below.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = StartElement;
  sax.endElementNs = EndElement;
  sax.characters = Characters;
  sax.cdataBlock = Cdata;
  sax.ignorableWhitespace = Blanks;
  sax.reference = Reference;
  sax.internalSubset = Subset;
  sax.externalSubset = Subset;
  sax.serror = Quiet;
  Builder builder;
  builder.tree = this;
  builder.context = owned_->context;
  current = &builder;
  xmlCtxtReadMemory(owned_->context, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kOptions);
  // The builder is a local, so the thread's pointer must not outlast it.
  current = nullptr;
  if (builder.plain) {
    // The handlers may have built nodes before an error was met, so the root counts only if the
    // whole text was well formed. A malformed plain document fails here without a second parse.
    root_ = owned_->context->wellFormed ? builder.root : nullptr;
    return root_ != nullptr;
  }
  // Drops the half-built nodes so that the copied root becomes the first node, as FromDocument
  // expects. Blocks stay, and Keep goes on filling the last one.
  nodes_.clear();
  attrs_.clear();
  return FromDocument(xml);
}

bool XmlTree::FromDocument(std::string_view xml) {
  owned_->document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kOptions);
  // A document type makes the first pass give up through Subset, and this test then refuses it.
  if (!owned_->document || owned_->document->intSubset) return false;
  const xmlNode* root = xmlDocGetRootElement(owned_->document);
  if (!root) return false;
  Copy(*this, nullptr, root);
  root_ = &nodes_.front();
  return true;
}

}  // namespace vortalpe
