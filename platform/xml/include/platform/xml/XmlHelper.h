// A small wrapper over libxml2 for the print-service library's files and the
// print service's documents. Names, attribute names and texts are wide at
// this interface and UTF-8 in the tree. Element names compare without regard
// to ASCII case; attribute names exactly.
//
// Documents are parsed without network access and refused when they declare
// entities. Every file written here replaces the old one atomically: a crash
// leaves the old or the new file, never a torn one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _xmlNode xmlNode;
typedef struct _xmlDoc xmlDoc;

// ---- The characters an XML 1.0 file can hold ----
// Tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF. Nothing else can be stored, not even as a character
// reference, so every writer refuses text holding anything else.
bool XmlIsChar(uint32_t c);
bool XmlIsText(std::wstring_view text);
// Well-formed UTF-8 (shortest forms, no surrogates) of XML characters only.
bool XmlIsUtf8Text(std::string_view utf8);

// A non-owning handle on one node (possibly none: "empty"). Every operation
// on an empty handle fails or gives an empty handle.
class CXmlNode {
 public:
  CXmlNode() = default;
  explicit CXmlNode(xmlNode* node) : m_node(node) {}

  xmlNode* Get() const { return m_node; }
  int IsValid() const { return m_node != nullptr; }
  CXmlNode FirstChild() const;   // any kind of node
  CXmlNode NextSibling() const;  // any kind of node
  // First child whose name equals `name` ("text" finds a text node); 1 and
  // `out` set, or 0 and `out` untouched.
  int FindChild(const wchar_t* name, CXmlNode& out) const;
  int IsName(const wchar_t* name) const;
  std::wstring GetName() const;
  // 1 and `out` set when the attribute exists; 0 and `out` untouched otherwise.
  int GetAttr(const wchar_t* name, std::wstring& out) const;
  // As GetAttr, then the leading decimal number (0 for none).
  int GetAttrInt(const wchar_t* name, int32_t& out) const;
  // The text of the node and its descendants; 0 when there is none.
  int GetText(std::wstring& out) const;
  int GetTextInt(int32_t& out) const;
  // Replaces the content by `text`, stored literally ("&amp;" stays five
  // characters). Setters refuse (0, node unchanged) text that XmlIsText
  // refuses.
  int SetText(const wchar_t* text);
  int SetTextInt(uint32_t value);
  int SetAttr(const wchar_t* name, const wchar_t* value);
  int SetAttrInt(const wchar_t* name, uint32_t value);
  // A new element appended as the last child; empty on failure.
  CXmlNode AddChild(const wchar_t* name);
  // Unlinks the node and frees it with its subtree.
  static void RemoveNode(CXmlNode node);

 private:
  xmlNode* m_node = nullptr;
};

// Owns one parsed document. Not for use by several threads at once.
class CXmlDoc {
 public:
  CXmlDoc() = default;
  ~CXmlDoc();
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;

  // 1 parsed, 0 otherwise. A document already loaded is replaced.
  int LoadFile(const wchar_t* path);
  int LoadMemory(const char* bytes, uint32_t length);
  CXmlNode GetRoot() const;
  // Writes formatted UTF-8, replacing the file atomically; a read-only file
  // stays read-only. What is written is parsed once before it replaces the
  // file. 1 written; 0 leaves the old file as it was.
  int SaveFile(const wchar_t* path);
  void Free();
  xmlDoc* Get() const { return m_doc; }

 private:
  xmlDoc* m_doc = nullptr;
};

// Owns one document under construction.
class CXmlDocWriter {
 public:
  CXmlDocWriter() = default;
  ~CXmlDocWriter();
  CXmlDocWriter(const CXmlDocWriter&) = delete;
  CXmlDocWriter& operator=(const CXmlDocWriter&) = delete;

  int Create();  // replaces any document by a new, empty one
  CXmlNode AddRoot(const wchar_t* name);
  // Formatted UTF-8, replacing the file atomically; 1 ok, 0 failure.
  int Save(const wchar_t* path);
  xmlDoc* Get() const { return m_doc; }

 private:
  xmlDoc* m_doc = nullptr;
};

// ---- Document functions of the request builders and file writers ----
xmlDoc* XmlNewDoc();
xmlDoc* XmlParseFile(const wchar_t* path);
xmlDoc* XmlParseString(const char* utf8);
xmlDoc* XmlParseMemory(const char* bytes, size_t length);
xmlNode* XmlGetRoot(xmlDoc* doc);
xmlNode* XmlNewRoot(xmlDoc* doc, const wchar_t* name);
xmlNode* XmlAddChild(xmlNode* parent, const wchar_t* name);
int XmlSetText(xmlNode* node, const wchar_t* text);
int XmlSetAttr(xmlNode* node, const wchar_t* name, const wchar_t* value);
int XmlNameIs(xmlNode* node, const wchar_t* name);
// Formatted UTF-8, replacing the file atomically; 1 when written.
int XmlSaveDoc(xmlDoc* doc, const wchar_t* path);
// Serialises formatted into a new buffer in `encoding` (null: "UTF-8");
// *bytes is set to null first. 1, or 0 for a null document or length.
int XmlDumpDoc(xmlDoc* doc, char** bytes, int* length, const char* encoding);
void XmlFreeMem(void* memory);
void XmlFreeDoc(xmlDoc* doc);
void XmlUnlinkNode(xmlNode* node);
void XmlFreeNode(xmlNode* node);
