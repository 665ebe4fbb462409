// Element-only walking over the shared XML wrapper.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "platform/xml/XmlHelper.h"
#include "platform/Text.h"

namespace renovar {

inline CXmlNode ElementFrom(xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return CXmlNode(node);
}
inline CXmlNode FirstElement(const CXmlNode& node) {
  return node.IsValid() ? ElementFrom(node.Get()->children) : CXmlNode();
}
inline CXmlNode NextElement(const CXmlNode& node) { return node.IsValid() ? ElementFrom(node.Get()->next) : CXmlNode(); }
inline bool NameIsNoCase(const CXmlNode& node, const wchar_t* name) {
  return node.IsValid() && zx::EqualsNoCase(node.GetName(), name);
}
// The first child element of that name, compared exactly.
inline CXmlNode ChildElement(const CXmlNode& node, const wchar_t* name) {
  for (CXmlNode c = FirstElement(node); c.IsValid(); c = NextElement(c))
    if (c.IsName(name)) return c;
  return CXmlNode();
}

}  // namespace renovar
