// A parsed project XML as the reader walks it: elements by local name with
// their attribute values, and text. Plain documents (what the engine itself
// writes) are built straight from libxml2's parser events, without its
// document tree; any other document is parsed into libxml2's tree and copied
// across, so that both read the same.
#pragma once

#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace vortalpe {

struct XmlAttr {
  const char* name;
  std::string_view value;
  const XmlAttr* next;
};

struct XmlNode {
  const char* name = nullptr;  // null for text (and CDATA)
  std::string_view text;
  const XmlAttr* attrs = nullptr;
  XmlNode* firstChild = nullptr;
  XmlNode* lastChild = nullptr;
  XmlNode* next = nullptr;
};

// Owns everything its nodes point into. Not copyable.
class XmlTree {
 public:
  XmlTree();
  ~XmlTree();
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  // False when the text does not parse as libxml2 parses it with the
  // reader's options, or carries a document type (refused: no DTD).
  bool Parse(std::string_view xml);
  // The root element; null before a successful Parse.
  const XmlNode* root() const { return root_; }

  // For the builders.
  XmlNode* Add(XmlNode* parent, const char* name);
  const XmlAttr* AddAttr(XmlNode* node, const XmlAttr* last, const char* name, std::string_view value);
  std::string_view Keep(std::string_view bytes);

 private:
  bool FromDocument(std::string_view xml);

  XmlNode* root_ = nullptr;
  std::deque<XmlNode> nodes_;
  std::deque<XmlAttr> attrs_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, size_ = 0;  // of the last block
  size_t blockSize_ = 0;
  struct Owned;
  std::unique_ptr<Owned> owned_;  // the parser's names, or libxml2's tree
};

// Whether the element has this local name.
inline bool Is(const XmlNode* node, const char* name) {
  return node->name && std::string_view(node->name) == name;
}
// The attribute's value; empty when missing.
inline std::string_view AttrValue(const XmlNode* node, const char* name) {
  for (const XmlAttr* a = node->attrs; a; a = a->next)
    if (std::string_view(a->name) == name) return a->value;
  return {};
}

}  // namespace vortalpe
