/*
 * Turns a libxml2 tree, or one element of it, into UTF-8 markup by appending to a single string.
 * WriteMarkup is the entry: for an element it first gathers namespaces declared further up, then
 * hands the node to WriteNode, which picks a writer by node type; WriteElement and WriteDtd call
 * back into WriteNode for their children. The tree is only read, and no XML declaration is
 * written, so a caller that wants one puts it in front. IsDocumentText is the check to run on text
 * before it enters a tree, since the writers escape characters but do not reject them.
 */
#include "xml/VizXmlWriter.h"

#include <libxml/entities.h>

#include <string_view>
#include <vector>

#include "xml/XmlLibrary.h"

namespace VIZ {
namespace {

// The view points into the tree's own memory, so it must not outlive the node. A null pointer,
// which libxml2 uses for an absent name or content, becomes an empty view, because a string_view
// cannot be built from null.
std::string_view View(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// "prefix:name" or "name".
std::string Qualified(const xmlChar* name, const xmlNs* ns) {
  std::string q;
  if (ns && ns->prefix) (q += View(ns->prefix)) += ':';
  return q += View(name);
}

// Character data: '>' too, so that "]]>" never appears, and a carriage
// return as a reference, or the reader would turn it into a line feed.
void EscapeText(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// Text of a value between double quotes. Tab, line feed and carriage return go as
// references because a reader turns them into spaces. `keepReferences`
// writes '&' as it stands, for values that libxml2 keeps with their entity
// references unexpanded and "&amp;" as "&#38;" (namespace names and
// attribute defaults).
void EscapeValue(std::string& out, std::string_view text, bool keepReferences = false) {
  for (char c : text) {
    switch (c) {
      // With keepReferences a stored "a&#38;b" goes out unchanged. Escaped again it would be
      // "a&amp;#38;b", which reads back as a different value.
      case '&': out += keepReferences ? "&" : "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// A system literal has no references: it takes the quote it does not hold.
void QuoteLiteral(std::string& out, std::string_view text) {
  const char quote = text.find('"') == std::string_view::npos ? '"' : '\'';
  ((out += quote) += text) += quote;
}

// A null prefix gives the default form, xmlns="...". A null href gives an empty value; with no
// prefix that is xmlns="", which takes the default namespace away below this element.
void WriteNamespace(std::string& out, const xmlNs* ns) {
  if (ns->prefix && View(ns->prefix) == "xml") return;  // bound by definition
  out += ns->prefix ? " xmlns:" + std::string(View(ns->prefix)) : std::string(" xmlns");
  out += "=\"";
  EscapeValue(out, View(ns->href), true);
  out += '"';
}

// The namespaces that nodes of the subtree use but that are declared above it.
std::vector<const xmlNs*> BorrowedNamespaces(xmlNodePtr root) {
  std::vector<const xmlNs*> used, declared;
  // Entries are compared by address, so many nodes that share one declaration add it once.
  auto add = [](std::vector<const xmlNs*>& list, const xmlNs* ns) {
    for (const xmlNs* n : list)
      if (n == ns) return;
    list.push_back(ns);
  };
  // Depth first without recursion: a deep tree must not exhaust the stack.
  for (xmlNodePtr n = root; n;) {
    if (n->type == XML_ELEMENT_NODE) {
      for (const xmlNs* d = n->nsDef; d; d = d->next) add(declared, d);
      if (n->ns) add(used, n->ns);
      for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (a->ns) add(used, a->ns);
    }
    // Only elements are descended into. The children of an entity reference point at the entity's
    // declaration, and climbing back through parent from there would leave the subtree.
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != root && !n->next) n = n->parent;
    // The climb above stops at root, whose own siblings do not belong to the subtree, so reaching
    // it ends the walk.
    n = n == root ? nullptr : n->next;
  }
  std::vector<const xmlNs*> borrowed;
  for (const xmlNs* ns : used) {
    bool inside = false;
    for (const xmlNs* d : declared) inside = inside || d == ns || Xml().xmlStrEqual(d->prefix, ns->prefix);
    if (!inside && !(ns->prefix && View(ns->prefix) == "xml")) add(borrowed, ns);
  }
  return borrowed;
}

// The last word before the value list, if there is one. An enumeration has no keyword, only its
// list in brackets, hence the empty string; NOTATION brings the space that must stand before its
// bracket.
const char* AttributeType(xmlAttributeType type) {
  switch (type) {
    case XML_ATTRIBUTE_ID: return "ID";
    case XML_ATTRIBUTE_IDREF: return "IDREF";
    case XML_ATTRIBUTE_IDREFS: return "IDREFS";
    case XML_ATTRIBUTE_ENTITY: return "ENTITY";
    case XML_ATTRIBUTE_ENTITIES: return "ENTITIES";
    case XML_ATTRIBUTE_NMTOKEN: return "NMTOKEN";
    case XML_ATTRIBUTE_NMTOKENS: return "NMTOKENS";
    case XML_ATTRIBUTE_ENUMERATION: return "";
    case XML_ATTRIBUTE_NOTATION: return "NOTATION ";
    default: return "CDATA";
  }
}

// An attribute b of element a with the values x and y and the default x comes out as <!ATTLIST a b
// (x | y) "x">. The default follows #FIXED when there is one, and stands alone when def names no
// keyword.
void WriteAttributeDecl(std::string& out, const xmlAttribute* decl) {
  out += "<!ATTLIST ";
  out += View(decl->elem);
  out += ' ';
  if (decl->prefix) (out += View(decl->prefix)) += ':';
  out += View(decl->name);
  out += ' ';
  out += AttributeType(decl->atype);
  if (decl->atype == XML_ATTRIBUTE_ENUMERATION || decl->atype == XML_ATTRIBUTE_NOTATION) {
    out += '(';
    for (const xmlEnumeration* e = decl->tree; e; e = e->next) {
      out += View(e->name);
      if (e->next) out += " | ";
    }
    out += ')';
  }
  switch (decl->def) {
    case XML_ATTRIBUTE_REQUIRED: out += " #REQUIRED"; break;
    case XML_ATTRIBUTE_IMPLIED: out += " #IMPLIED"; break;
    case XML_ATTRIBUTE_FIXED: out += " #FIXED"; break;
    default: break;
  }
  if (decl->defaultValue) {
    out += " \"";
    EscapeValue(out, View(decl->defaultValue), true);
    out += '"';
  }
  out += ">\n";
}

// libxml2's own text for a declaration whose values it writes safely.
void WriteByLibrary(std::string& out, xmlNodePtr node) {
  xmlBufferPtr buffer = Xml().xmlBufferCreate();
  if (!buffer) return;
  if (xmlSaveCtxtPtr save = Xml().xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL)) {
    Xml().xmlSaveTree(save, node);
    // Closing flushes what the save context still holds, so the buffer is read only after it.
    Xml().xmlSaveClose(save);
    out.append(reinterpret_cast<const char*>(Xml().xmlBufferContent(buffer)), Xml().xmlBufferLength(buffer));
  }
  Xml().xmlBufferFree(buffer);
}

void WriteNode(std::string& out, xmlNodePtr node, const std::vector<const xmlNs*>& borrowed);

void WriteDtd(std::string& out, xmlDtdPtr dtd) {
  out += "<!DOCTYPE ";
  out += View(dtd->name);
  if (dtd->ExternalID) {
    out += " PUBLIC ";
    QuoteLiteral(out, View(dtd->ExternalID));
    if (dtd->SystemID) {
      out += ' ';
      QuoteLiteral(out, View(dtd->SystemID));
    }
  } else if (dtd->SystemID) {
    out += " SYSTEM ";
    QuoteLiteral(out, View(dtd->SystemID));
  }
  if (dtd->children || dtd->notations) {
    out += " [\n";
    // libxml2 keeps notations in a table of their own and not among the DTD's children, so the
    // loop below would miss them. They are written first, whatever their place in the source.
    if (dtd->notations) {
      xmlBufferPtr buffer = Xml().xmlBufferCreate();
      if (buffer) {
        Xml().xmlDumpNotationTable(buffer, static_cast<xmlNotationTablePtr>(dtd->notations));
        out.append(reinterpret_cast<const char*>(Xml().xmlBufferContent(buffer)), Xml().xmlBufferLength(buffer));
        Xml().xmlBufferFree(buffer);
      }
    }
    for (xmlNodePtr n = dtd->children; n; n = n->next) {
      switch (n->type) {
        case XML_ATTRIBUTE_DECL: WriteAttributeDecl(out, reinterpret_cast<const xmlAttribute*>(n)); break;
        case XML_ELEMENT_DECL:
        case XML_ENTITY_DECL: WriteByLibrary(out, n); break;
        default: WriteNode(out, n, {}); break;
      }
    }
    out += ']';
  }
  out += '>';
}

// Entity references are the only '&' kept; the text around them is escaped.
void WriteAttributeValue(std::string& out, xmlAttrPtr attribute) {
  out += '"';
  // A value is a list of nodes: "x&e;y" parsed with its reference kept is text, reference, text,
  // and is written back the same way.
  for (xmlNodePtr c = attribute->children; c; c = c->next) {
    if (c->type == XML_ENTITY_REF_NODE)
      ((out += '&') += View(c->name)) += ';';
    else
      EscapeValue(out, View(c->content));
  }
  out += '"';
}

void WriteElement(std::string& out, xmlNodePtr node, const std::vector<const xmlNs*>& borrowed) {
  const std::string name = Qualified(node->name, node->ns);
  (out += '<') += name;
  for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) WriteNamespace(out, ns);
  // Filled only for the element WriteMarkup was called on; the children get an empty list, because
  // these declarations are already in scope for them.
  for (const xmlNs* ns : borrowed) WriteNamespace(out, ns);
  for (xmlAttrPtr a = node->properties; a; a = a->next) {
    ((out += ' ') += Qualified(a->name, a->ns)) += '=';
    WriteAttributeValue(out, a);
  }
  // No child nodes at all gives <a/>; a child with empty text still gives <a></a>.
  if (!node->children) {
    out += "/>";
    return;
  }
  out += '>';
  for (xmlNodePtr c = node->children; c; c = c->next) WriteNode(out, c, {});
  ((out += "</") += name) += '>';
}

void WriteNode(std::string& out, xmlNodePtr node, const std::vector<const xmlNs*>& borrowed) {
  switch (node->type) {
    case XML_DOCUMENT_NODE:
      for (xmlNodePtr c = node->children; c; c = c->next) {
        // Each top-level node (document type, comment, instruction, root element) ends its own
        // line. Inside elements no line feed is added, as it would become part of the content.
        WriteNode(out, c, {});
        out += '\n';
      }
      break;
    case XML_ELEMENT_NODE: WriteElement(out, node, borrowed); break;
    case XML_TEXT_NODE: EscapeText(out, View(node->content)); break;
    case XML_CDATA_SECTION_NODE: {
      // "]]>" cannot stand inside a section: it is split across two.
      std::string_view text = View(node->content);
      out += "<![CDATA[";
      // The cut falls after the two brackets: "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>, and a
      // reader joins the two sections into the original text.
      for (size_t end; (end = text.find("]]>")) != std::string_view::npos; text.remove_prefix(end + 2))
        (out += text.substr(0, end + 2)) += "]]><![CDATA[";
      (out += text) += "]]>";
      break;
    }
    case XML_COMMENT_NODE: ((out += "<!--") += View(node->content)) += "-->"; break;
    case XML_PI_NODE:
      (out += "<?") += View(node->name);
      if (node->content && *node->content) (out += ' ') += View(node->content);
      out += "?>";
      break;
    case XML_ENTITY_REF_NODE: ((out += '&') += View(node->name)) += ';'; break;
    case XML_DTD_NODE: WriteDtd(out, reinterpret_cast<xmlDtdPtr>(node)); break;
    default: break;  // nothing else lives in the trees we parse or build
  }
}

}  // namespace

std::string WriteMarkup(xmlNodePtr node) {
  std::string out;
  if (!node) return out;
  // An element taken out of its document must carry the declarations it relied on: the p:b inside
  // <a xmlns:p="u"><p:b/></a> is written as <p:b xmlns:p="u"/>. Other nodes start with an empty
  // list.
  WriteNode(out, node, node->type == XML_ELEMENT_NODE ? BorrowedNamespaces(node) : std::vector<const xmlNs*>{});
  return out;
}

// False for what XML 1.0 cannot hold even as a reference: control characters other than tab, line
// feed and carriage return, and U+FFFE and U+FFFF. The mask 0xFE lets one comparison match both BE
// and BF as the last byte, while EF BF BD (U+FFFD) passes. Empty text passes; whether the bytes
// are well-formed UTF-8 is not examined.
bool IsDocumentText(const std::string& utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
    // U+FFFE and U+FFFF: EF BF BE / EF BF BF.
    if (b == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  return true;
}

}  // namespace VIZ
