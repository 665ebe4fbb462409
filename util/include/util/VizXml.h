// A small XML document model for the viewer, the project model and the face
// make-up plug-in: abstract documents and elements, their implementation over
// libxml2, and a document that is loaded from and returned as XML text.
//
// Parsing never touches the network and never loads external entities or
// DTDs. Failures are reported on standard output with fixed texts and the
// results below; nothing is thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pz4dll_export.h"

namespace VIZ {

class viz_DOM_Element;
// Element pointers handed out are new heap objects that the caller deletes.
using viz_ElementArray = std::vector<viz_DOM_Element*>;
// Name/value pairs of attributes.
using viz_AttributeArray = std::vector<std::pair<std::wstring, std::wstring>>;

// ---- The abstract model (virtual slots in declaration order) ----

class PZ4DLL_EXPORT viz_DOM_Doc {
 public:
  virtual int openXML(const wchar_t* path) = 0;
  virtual viz_DOM_Element* documentElement(const wchar_t* name, const wchar_t* text) = 0;
  virtual viz_DOM_Element* documentElement() = 0;
  virtual ~viz_DOM_Doc();
  virtual int newXML(const wchar_t* path) = 0;
  virtual void closeXML(bool save) = 0;
};

class PZ4DLL_EXPORT viz_DOM_Element {
 public:
  virtual std::wstring name() = 0;
  virtual std::wstring getAttribute(const wchar_t* name) = 0;
  virtual int32_t getAllAttribute(viz_AttributeArray& out) = 0;
  virtual std::wstring text() = 0;
  virtual std::wstring getXml() = 0;
  virtual viz_ElementArray childElements() = 0;
  virtual viz_ElementArray getElementsByTagName(const wchar_t* name) = 0;
  virtual ~viz_DOM_Element();
  virtual int setName(const wchar_t* name) = 0;
  virtual int setText(const wchar_t* text) = 0;
  virtual int addAttribute(const wchar_t* name, const wchar_t* value) = 0;
  virtual viz_DOM_Element* newChild(const wchar_t* name, const wchar_t* text) = 0;
};

// The parsed or built tree, shared by a document object and every element
// object taken from it, so that elements keep their nodes alive after the
// document object has let the tree go. Internal.
struct VizDom;

class viz_MX_DOM_Doc;

// One node of a tree, or none. Belongs to the thread that built its
// document; the owning document object must outlive it when `newChild` is
// used. An element without a node answers empty texts, empty arrays and 0.
class PZ4DLL_EXPORT viz_MX_DOM_Element : public viz_DOM_Element {
 public:
  ~viz_MX_DOM_Element() override;
  viz_MX_DOM_Element(const viz_MX_DOM_Element&) = delete;
  viz_MX_DOM_Element& operator=(const viz_MX_DOM_Element&) = delete;

  // Tag name, trimmed of blanks.
  std::wstring name() override;
  // The value trimmed; empty when there is no such attribute.
  std::wstring getAttribute(const wchar_t* name) override;
  // Appends every attribute in document order (names trimmed, values as
  // they are); returns the array's size afterwards (0 without a node).
  int32_t getAllAttribute(viz_AttributeArray& out) override;
  // Text of the element and its descendants, trimmed.
  std::wstring text() override;
  // The element's markup, trimmed.
  std::wstring getXml() override;
  // Element children only, in order.
  viz_ElementArray childElements() override;
  // Every descendant element of that name ("*": every one), in document order.
  viz_ElementArray getElementsByTagName(const wchar_t* name) override;
  // Does nothing; returns 0.
  int setName(const wchar_t* name) override;
  // Replaces the content by the text. 0 on success (and without a node),
  // else a negative result code; a text holding a character that no
  // document may hold (a control character, U+FFFE, U+FFFF) is refused.
  int setText(const wchar_t* text) override;
  // Adds or replaces the attribute. 0 on success (and without a node), else
  // a negative result code (also for a value that setText would refuse).
  int addAttribute(const wchar_t* name, const wchar_t* value) override;
  // A new last child made in the owning document; its node is null when it
  // could not be made (also for a text that setText would refuse).
  viz_DOM_Element* newChild(const wchar_t* name, const wchar_t* text) override;

  bool hasNode() const { return m_pElement != nullptr; }

 private:
  friend class viz_MX_DOM_Doc;
  // Made by the documents and by newChild only.
  viz_MX_DOM_Element(viz_MX_DOM_Doc* doc, std::shared_ptr<VizDom> dom, void* node);

  viz_MX_DOM_Doc* m_pDoc;       // not owned
  std::shared_ptr<VizDom> m_dom;  // keeps m_pElement alive
  void* m_pElement;             // the libxml2 node; null when none
};

// A document on libxml2. Owns its tree (shared with its elements). One
// thread at a time: the thread that built it.
class PZ4DLL_EXPORT viz_MX_DOM_Doc : public viz_DOM_Doc {
 public:
  viz_MX_DOM_Doc();
  ~viz_MX_DOM_Doc() override;
  viz_MX_DOM_Doc(const viz_MX_DOM_Doc&) = delete;
  viz_MX_DOM_Doc& operator=(const viz_MX_DOM_Doc&) = delete;

  // 0 when the file was parsed (the document and path are kept); -1 when no
  // such file or folder exists (the current document stays) or it does not
  // parse (then no document is left).
  int openXML(const wchar_t* path) override;
  // The root element, created from the name and text when a document exists
  // and has no root yet. The object's node is null when there is none.
  viz_DOM_Element* documentElement(const wchar_t* name, const wchar_t* text) override;
  viz_DOM_Element* documentElement() override;
  // A new empty document for `path`, opened by the declaration
  // "version='1.0' encoding='UTF-16'" and the processing instruction
  // "xml-stylesheet" "type='text/xml' href='dom.xsl'". 0 on success.
  int newXML(const wchar_t* path) override;
  // Saves to the kept path when `save`, then lets the document go.
  void closeXML(bool save) override;

  // True while a document is loaded or created.
  bool hasDocument() const { return m_pXmlDoc != nullptr; }

 protected:
  void clean();
  // Sets up a fresh tree; returns 0 or a negative result code.
  int createDocument();
  // Parses UTF-8 bytes. `ignoreDeclaredEncoding` reads them as UTF-8
  // whatever the declaration names. Keeps the tree on success; fills
  // `reason` on failure.
  bool parse(const std::string& bytes, const std::string& url, bool ignoreDeclaredEncoding, std::string& reason);

  friend class viz_MX_DOM_Element;
  std::shared_ptr<VizDom> m_pXmlDoc;  // null while none is loaded or created
  std::wstring m_path;
};

// A document loaded from and returned as XML text (the viewer's web and
// sharing data). Same thread rules as its base.
class PZ4DLL_EXPORT My_viz_DOM_Doc : public viz_MX_DOM_Doc {
 public:
  My_viz_DOM_Doc();
  ~My_viz_DOM_Doc() override;

  using viz_MX_DOM_Doc::newXML;
  // -1 for an empty text; 0 when it parsed (also when it declares an 8-bit
  // encoding: the text's characters count, not the declaration); else -1
  // and no document.
  int loadXml(const wchar_t* xml);
  // A new empty document without declaration or path. 0 on success.
  int newXML();
  // 1 with the whole document's text in `out`; 0 when there is no document.
  int getXmlText(std::wstring& out);
  // Saves to `path` and lets the document go; returns 1.
  int saveAs(const wchar_t* path);
};

}  // namespace VIZ
