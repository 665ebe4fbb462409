// Markup of the document model's libxml2 trees, written here rather than by
// libxml2's saver, which leaves some values unescaped (a namespace holding
// '<', an attribute default holding '<' or a line break) so that what it
// writes does not parse again, or parses to another document. Internal to
// the XML document model.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace VIZ {

// The markup of `node` as UTF-8 without declaration: a document node gives
// the whole document, each top-level node on its own line. An element's
// markup also declares the namespaces that it or its descendants take from
// its ancestors, so that it parses on its own.
std::string WriteMarkup(xmlNodePtr node);

// True when every character of the UTF-8 text may stand in a document
// (tab, line feed, carriage return and everything from U+0020 on, except
// U+FFFE and U+FFFF): anything else could be written but never read back.
bool IsDocumentText(const std::string& utf8);

}  // namespace VIZ
