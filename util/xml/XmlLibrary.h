// libxml2, loaded by the first document that needs it rather than with this
// library: a program that never reads or writes XML (a thumbnail, a picture
// opened by a double-click) does not pay for loading it at start-up.
// Internal to the XML document model.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

namespace VIZ {

#define VIZ_XML_FUNCTIONS(F)                                                                                        \
  F(xmlAddChild) F(xmlBufferContent) F(xmlBufferCreate) F(xmlBufferFree) F(xmlBufferLength) F(xmlCharEncCloseFunc) \
  F(xmlCtxtGetLastError) F(xmlCtxtReadMemory) F(xmlDocGetRootElement) F(xmlDumpNotationTable)                     \
  F(xmlFindCharEncodingHandler) F(xmlFreeDoc) F(xmlFreeNode) F(xmlFreeNodeList) F(xmlFreeParserCtxt)             \
  F(xmlInitParser) F(xmlNewDoc) F(xmlNewDocNode) F(xmlNewDocPI) F(xmlNewDocTextLen) F(xmlNewParserCtxt)          \
  F(xmlNodeGetContent) F(xmlOutputBufferClose) F(xmlOutputBufferCreateIO) F(xmlOutputBufferWrite) F(xmlSaveClose) \
  F(xmlSaveToBuffer) F(xmlSaveTree) F(xmlSetProp) F(xmlStrEqual) F(xmlStrdup) F(xmlUnlinkNode) F(xmlValidateName)

// The entry points this library uses, under libxml2's own names.
struct XmlLibrary {
#define VIZ_XML_FIELD(name) decltype(&::name) name;
  VIZ_XML_FUNCTIONS(VIZ_XML_FIELD)
#undef VIZ_XML_FIELD
  // libxml2's variable that holds the deallocator of the strings it hands
  // out (its xmlFree).
  xmlFreeFunc* xmlFree;
};

// Loads libxml2 on the first call and keeps it to the end of the process.
// A machine without it cannot run this library, as if the dynamic loader
// had refused to start the program: the process ends with a message.
const XmlLibrary& Xml();

}  // namespace VIZ
