// Whatever the document model writes, as text or as a file, must parse again
// to the same document. "Same" is judged on libxml2's own trees, described
// node by node here, independently of the writer.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "util/VizXml.h"

using VIZ::My_viz_DOM_Doc;
using VIZ::viz_DOM_Element;
using zx::testing::ReadBytes;

namespace {

using ElementPtr = std::unique_ptr<viz_DOM_Element>;

// A null string gets a text of its own, so that a missing value and an empty one compare as
// different.
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : "(null)"; }

// Declared ahead because Describe and DescribeChildren call each other.
void Describe(xmlNodePtr n, std::string& out);

// The brackets are written even for an empty list, so an element with no content ends in [] and
// the nesting stays unambiguous.
void DescribeChildren(xmlNodePtr first, std::string& out) {
  out += "[";
  for (xmlNodePtr c = first; c; c = c->next) Describe(c, out);
  out += "]";
}

// Every fact of a node that the document carries, in a comparable text.
void Describe(xmlNodePtr n, std::string& out) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
      out += "E(" + S(n->name) + " ns=" + (n->ns ? S(n->ns->prefix) + ":" + S(n->ns->href) : "-");
      // Declarations are listed apart from the namespace the element itself uses, so one that is
      // lost, moved or reordered shows up even if nothing refers to it.
      for (xmlNsPtr d = n->nsDef; d; d = d->next) out += " N(" + S(d->prefix) + "=" + S(d->href) + ")";
      for (xmlAttrPtr a = n->properties; a; a = a->next) {
        out += " A(" + (a->ns ? S(a->ns->href) + ":" : "") + S(a->name) + "=";
        // An attribute's value is a list of nodes, not a plain string. Describing those nodes
        // keeps an entity reference such as &y; distinct from the text it stands for.
        DescribeChildren(a->children, out);
        out += ")";
      }
      DescribeChildren(n->children, out);
      out += ")";
      break;
    case XML_TEXT_NODE: out += "T(" + S(n->content) + ")"; break;
    case XML_CDATA_SECTION_NODE: out += "C(" + S(n->content) + ")"; break;
    case XML_COMMENT_NODE: out += "M(" + S(n->content) + ")"; break;
    case XML_PI_NODE: out += "P(" + S(n->name) + " " + S(n->content) + ")"; break;
    case XML_ENTITY_REF_NODE: out += "R(" + S(n->name) + ")"; break;
    case XML_DTD_NODE: {
      // The declaration structs of libxml2 begin with the same fields as xmlNode, so `type`
      // decides which struct the node may be cast to.
      auto* dtd = reinterpret_cast<xmlDtdPtr>(n);
      out += "D(" + S(dtd->name) + " " + S(dtd->ExternalID) + " " + S(dtd->SystemID);
      // Notations sit in a hash table of the DTD and not among its children, so only their
      // presence is compared, not their names or identifiers.
      out += dtd->notations ? " notations" : "";
      DescribeChildren(n->children, out);
      out += ")";
      break;
    }
    case XML_ATTRIBUTE_DECL: {
      auto* d = reinterpret_cast<xmlAttributePtr>(n);
      out += "AD(" + S(d->elem) + " " + S(d->prefix) + ":" + S(d->name) + " " + std::to_string(d->atype) + " " +
             std::to_string(d->def) + " " + S(d->defaultValue);
      // For an enumerated type the permitted values follow in order: (x|y) adds " x y".
      for (xmlEnumerationPtr e = d->tree; e; e = e->next) out += " " + S(e->name);
      out += ")";
      break;
    }
    case XML_ENTITY_DECL: {
      auto* e = reinterpret_cast<xmlEntityPtr>(n);
      out += "ED(" + S(e->name) + " " + std::to_string(e->etype) + " " + S(e->content) + " " + S(e->ExternalID) +
             " " + S(e->SystemID) + ")";
      break;
    }
    case XML_ELEMENT_DECL:
      // Only the kind of content is recorded. Two content models of the same kind would compare as
      // equal.
      out += "ELD(" + S(n->name) + " " + std::to_string(reinterpret_cast<xmlElementPtr>(n)->etype) + ")";
      break;
    // A node type not listed above still leaves its number in the text, so it cannot vanish from
    // one side unnoticed.
    default: out += "?" + std::to_string(n->type); break;
  }
}

// The description of a document parsed the way the document model parses
// (no network, blank-only text dropped); "unparsable" when it does not parse.
std::string DescribeParsed(const std::string& bytes, bool isText) {
  // Text has already been turned into UTF-8, so the encoding it declares no longer applies and is
  // ignored. In a file the declaration decides how the bytes are read.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      (isText ? XML_PARSE_IGNORE_ENC : 0);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    isText ? "UTF-8" : nullptr, options);
  // `wellFormed` belongs to the context and has to be read before the context is freed; the
  // document is freed separately, after it has been described.
  const bool ok = doc && ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  std::string out = ok ? "" : "unparsable";
  if (ok) DescribeChildren(doc->children, out);
  xmlFreeDoc(doc);
  return out;
}

std::string DescribeText(const std::wstring& text) { return DescribeParsed(zx::WideToUtf8(text), true); }

class VizXmlRoundTripTest : public zx::testing::RootedTest {
 protected:
  // Loads `xml`, then checks that its text and its saved file describe the
  // same document as the original.
  void ExpectRoundTrip(const std::wstring& xml) {
    // The expected description comes straight from the source through libxml2. Anything the
    // document model loses while loading therefore shows up as a difference too.
    const std::string expected = DescribeText(xml);
    ASSERT_NE(expected, "unparsable") << zx::WideToUtf8(xml);
    My_viz_DOM_Doc doc;
    ASSERT_EQ(doc.loadXml(xml.c_str()), 0) << zx::WideToUtf8(xml);
    std::wstring text;
    // The text is taken before the save, because saving leaves the document empty.
    ASSERT_EQ(doc.getXmlText(text), 1);
    EXPECT_EQ(DescribeText(text), expected) << "text: " << zx::WideToUtf8(text);

    // The counter gives each call its own file, saved-1.xml, then saved-2.xml, so a failed save
    // cannot pass by reading an earlier result.
    const std::filesystem::path file = File("saved-" + std::to_string(++saves_) + ".xml");
    zx::testing::DebugNotes notes;
    doc.saveAs(zx::FromPath(file).c_str());
    // The note is what proves the save: saveAs also returns 1 when the file could not be written.
    ASSERT_EQ(notes.Take(), "DOM saved\n");
    const std::string bytes = ReadBytes(file);
    EXPECT_EQ(DescribeParsed(bytes, false), expected) << "file: " << bytes;
    My_viz_DOM_Doc again;
    EXPECT_EQ(again.openXML(zx::FromPath(file).c_str()), 0) << bytes;
  }

 private:
  // Starts at 0 in each test, since gtest builds a new fixture object for every one.
  int saves_ = 0;
};

// The parser turns &lt; in the namespace name into a bare "<". Writing it back unescaped would put
// "<" inside an attribute value, which no parser accepts.
TEST_F(VizXmlRoundTripTest, NamespaceHoldingALessThanSignLoadsAgainAfterSaving) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.loadXml(L"<e xmlns=\"&lt;\"/>"), 0);
  std::wstring text;
  ASSERT_EQ(doc.getXmlText(text), 1);
  My_viz_DOM_Doc fromText;
  ASSERT_EQ(fromText.loadXml(text.c_str()), 0) << zx::WideToUtf8(text);
  EXPECT_EQ(ElementPtr(fromText.documentElement())->getAttribute(L"xmlns"), L"<");

  const std::wstring path = zx::FromPath(File("ns.xml"));
  zx::testing::DebugNotes notes;
  EXPECT_EQ(doc.saveAs(path.c_str()), 1);
  EXPECT_EQ(notes.Take(), "DOM saved\n");
  My_viz_DOM_Doc fromFile;
  ASSERT_EQ(fromFile.openXML(path.c_str()), 0);
  EXPECT_EQ(ElementPtr(fromFile.documentElement())->getAttribute(L"xmlns"), L"<");

  ExpectRoundTrip(L"<e xmlns=\"&lt;\"/>");
}

TEST_F(VizXmlRoundTripTest, TrickyDocumentsComeBackTheSame) {
  // Each case has something a careless writer would damage. A bare carriage return is read back as
  // a line feed, so &#13; must stay a reference. "]]>" cannot stand inside one CDATA section and
  // is split over two. The entity q holds both kinds of quote, so neither can delimit it
  // unescaped. &#60;w/> is expanded when the entity is declared, so &z; brings in an element.
  const std::wstring cases[] = {
      L"<e xmlns:p=\"a&amp;b&quot;c'&gt;&lt;\" p:x=\"1\"/>",
      // Line breaks and tabs in a value would come back as spaces.
      L"<e xmlns=\"a&#10;b&#9;c&#13;d\" xmlns:q=\"&#10;\"/>",
      L"<e a=\"&quot;'&#10;&#9;&#13;&lt;&gt;&amp; x\" b='\"'/>",
      L"<e>a]]&gt;b&#13;c&lt;&amp;&#13;&#10;</e>",
      L"<e><![CDATA[x]]]]><![CDATA[>y <&\r]]><![CDATA[]]></e>",
      L"<e><!-- c - d --><?pi a?b ?><?empty?><!----></e>",
      L"<?pi top?><!--top--><e/><!--after-->",
      L"<r xmlns:p=\"u&lt;1\" xmlns=\"d&quot;\"><p:a p:x=\"1\" xml:lang=\"en\"><b/></p:a></r>",
      L"<\u00e9 xmlns:\u00fc=\"\u00fc&lt;\" \u00fc:a=\"\u4e2d\">\u4e2d&#x1F600;\U0001F600</\u00e9>",
      L"<e xml:space=\"preserve\"> <x/> </e>",
      L"<!DOCTYPE e [<!ATTLIST e a CDATA \"&lt;&#34;&#10;&#9;&#13;x&gt;\">]><e/>",
      L"<!DOCTYPE e [<!ENTITY y \"v\"><!ENTITY z \"&#60;w/>\"><!ATTLIST e a CDATA \"x&y;z&amp;w\">]>"
      L"<e a=\"&y;&amp;\">&z;&y;</e>",
      L"<!DOCTYPE e [<!ENTITY q \"a&#34;b'c&#37;\"><!ELEMENT e ANY><!ATTLIST e t (x|y) \"x\" n NOTATION (m) #IMPLIED"
      L" f CDATA #FIXED \"&lt;\" r ID #REQUIRED><!NOTATION m SYSTEM \"x'y\"><!--in--><?p q?>]><e r=\"i\">&q;</e>",
      L"<!DOCTYPE e PUBLIC \"-//x//y\" \"sys'q\"><e/>",
      L"<!DOCTYPE e SYSTEM 'a\"b'><e/>",
      L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><e xmlns=\"&lt;\" a=\"\u4e2d&#10;\">\u00e9\u4e2d</e>",
      L"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><e xmlns:p=\"&lt;&#9;\">\u00e9</e>",
  };
  for (const std::wstring& xml : cases) {
    // The trace names the failing case, since the checks sit in a helper shared by them all.
    SCOPED_TRACE(zx::WideToUtf8(xml));
    ExpectRoundTrip(xml);
  }
}

TEST_F(VizXmlRoundTripTest, AFileInAnEightBitEncodingIsSavedInItAgain) {
  // Latin-1 bytes; the CJK character can only stand there as a reference.
  const std::string original =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<e xmlns=\"&lt;\" a=\"\xe9&#x4e2d;&#10;\">\xe9&#x4e2d;</e>\n";
  const std::filesystem::path in = File("latin1.xml"), out = File("latin1-saved.xml");
  zx::testing::WriteBytes(in, original);
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.openXML(zx::FromPath(in).c_str()), 0);
  zx::testing::DebugNotes notes;
  doc.saveAs(zx::FromPath(out).c_str());
  ASSERT_EQ(notes.Take(), "DOM saved\n");
  const std::string bytes = ReadBytes(out);
  EXPECT_NE(bytes.find("encoding=\"ISO-8859-1\""), std::string::npos) << bytes;
  // In Latin-1 this letter is the single byte E9, while UTF-8 writes it as C3 A9. Finding E9 shows
  // that the bytes agree with the declaration.
  EXPECT_NE(bytes.find('\xe9'), std::string::npos) << "still Latin-1: " << bytes;
  EXPECT_EQ(DescribeParsed(bytes, false), DescribeParsed(original, false)) << bytes;
}

TEST_F(VizXmlRoundTripTest, AnElementsMarkupParsesAloneWithTheNamespacesItBorrows) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.loadXml(L"<r xmlns=\"urn:d\" xmlns:p=\"urn:&lt;p\" xmlns:unused=\"u\"><a><p:b p:x=\"1\"/></a></r>"), 0);
  ElementPtr root(doc.documentElement());
  auto children = root->childElements();
  ASSERT_EQ(children.size(), 1u);
  ElementPtr a(children[0]);
  const std::wstring xml = a->getXml();
  EXPECT_EQ(xml.find(L"unused"), std::wstring::npos) << zx::WideToUtf8(xml);
  // Both declarations end up on `a`, the default one first, although `p` is used only by its child
  // `b`. Without that the prefix would be unbound once the markup stands alone.
  EXPECT_EQ(DescribeText(xml),
            "[E(a ns=(null):urn:d N((null)=urn:d) N(p=urn:<p)[E(b ns=p:urn:<p A(urn:<p:x=[T(1)])[])])]")
      << zx::WideToUtf8(xml);
}

TEST_F(VizXmlRoundTripTest, BuiltValuesComeBackAsSetAndUnwritableCharactersAreRefused) {
  // The carriage returns test that line ends are not normalised, the outer tabs that nothing is
  // trimmed, and "&amp;" that five literal characters are not mistaken for an escaped one.
  const std::wstring values[] = {L"]]>", L"a\r\nb\rc", L"\"'<>&", L"\t x\t", L"\u00e9\u4e2d\U0001F600", L"&amp;"};
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.newXML(), 0);
  ElementPtr root(doc.documentElement(L"r", L""));
  for (const std::wstring& v : values) {
    ElementPtr child(root->newChild(L"c", v.c_str()));
    // A refused newChild still gives an element, but one with an empty name, so the name is what
    // tells success.
    ASSERT_EQ(child->name(), L"c");
    EXPECT_EQ(child->addAttribute(L"v", v.c_str()), 0);
  }
  std::wstring text;
  ASSERT_EQ(doc.getXmlText(text), 1);
  My_viz_DOM_Doc again;
  ASSERT_EQ(again.loadXml(text.c_str()), 0) << zx::WideToUtf8(text);
  auto children = ElementPtr(again.documentElement())->childElements();
  ASSERT_EQ(children.size(), std::size(values));
  for (size_t i = 0; i < children.size(); ++i) {
    ElementPtr child(children[i]);
    VIZ::viz_AttributeArray attributes;
    ASSERT_EQ(child->getAllAttribute(attributes), 1);
    // getAllAttribute gives values untrimmed; getAttribute would strip the tabs from "\t x\t".
    EXPECT_EQ(attributes[0].second, values[i]) << i;
    // text() is trimmed: the parsed markup shows the text as it is.
    EXPECT_EQ(DescribeText(child->getXml()), "[E(c ns=- A(v=[T(" + zx::WideToUtf8(values[i]) + ")])[T(" +
                                                 zx::WideToUtf8(values[i]) + ")])]");
  }

  // Characters no document may hold could be written but never read back.
  for (const wchar_t* bad : {L"a\x01", L"\x1f", L"\xfffe", L"x\xffff"}) {
    SCOPED_TRACE(zx::WideToUtf8(bad));
    // A negative result is a refusal and 0 a success.
    EXPECT_LT(root->setText(bad), 0);
    EXPECT_LT(root->addAttribute(L"a", bad), 0);
    EXPECT_EQ(ElementPtr(root->newChild(L"c", bad))->name(), L"");
  }
  // A successful setText would have removed all the children. Finding the six still here shows
  // that the text is checked before anything is changed.
  VIZ::viz_ElementArray kept = root->childElements();
  EXPECT_EQ(kept.size(), std::size(values)) << "a refused text leaves the content alone";
  for (viz_DOM_Element* e : kept) delete e;
}

// ---- Randomised documents ----

class Generator {
 public:
  // The seed fixes every later draw, so the same calls in the same order give the same documents.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Document() {
    std::string out;
    if (Chance(4)) out += "<!--" + CommentText() + "-->";
    Element(out, 0);
    if (Chance(4)) out += "<?pi " + PiText() + "?>";
    return out;
  }

 private:
  // True once in `oneIn` draws on average. `oneIn` must be at least 1, or the range of the
  // distribution is empty.
  bool Chance(int oneIn) { return std::uniform_int_distribution<int>(0, oneIn - 1)(rng_) == 0; }
  // Both ends are included: Upto(4) gives 0 to 4, which is why an index into an array is drawn
  // with its size minus one.
  int Upto(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }

  // Raw characters, the troublesome ones often.
  std::string Raw() {
    // Characters outside ASCII are whole pieces, so joining pieces never cuts a UTF-8 sequence.
    static const char* const pieces[] = {"a", "Z", " ", "<", ">", "&", "\"", "'", "\t", "\n", "\r",
                                         "]]>", "]", "-", "?", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
    std::string s;
    for (int i = Upto(6); i > 0; --i) s += pieces[Upto(std::size(pieces) - 1)];
    return s;
  }

  // Raw text written as the source would: escaped, in one of several ways.
  std::string Escaped(const std::string& raw, bool inValue) {
    std::string out;
    // This goes byte by byte. The bytes of a multi-byte character match no case and pass through
    // unchanged.
    for (char c : raw) {
      switch (c) {
        case '<': out += Chance(2) ? "&lt;" : "&#60;"; break;
        case '&': out += Chance(2) ? "&amp;" : "&#x26;"; break;
        // Always escaped, so that "]]>" cannot appear in element content, where it is not allowed.
        case '>': out += "&gt;"; break;
        case '"': out += inValue ? "&quot;" : "\""; break;
        // A bare tab or line feed in an attribute value is read as a space, so values need the
        // reference; element content keeps them as they are.
        case '\t': out += inValue ? "&#9;" : "\t"; break;
        case '\n': out += inValue ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
      }
    }
    return out;
  }

  std::string Without(std::string text, const std::string& bad) {
    // The search starts afresh after each removal because the parts that close up can form the
    // same string again: taking "]]>" out of "]]]>]>" leaves "]]>".
    for (size_t at; (at = text.find(bad)) != std::string::npos;) text.erase(at, bad.size());
    return text;
  }
  std::string CommentText() {
    // A comment may not contain "--" or end in "-", so every hyphen goes. Carriage returns go too,
    // as a comment has no way to escape them.
    std::string t = Without(Without(Raw(), "\r"), "-");
    return t;
  }
  std::string PiText() { return "x" + Without(Without(Raw(), "?>"), "\r"); }

  void Element(std::string& out, int depth) {
    const std::string name = "e" + std::to_string(Upto(3));
    const bool prefixed = Chance(3);
    out += "<" + std::string(prefixed ? "p:" : "") + name;
    // A prefixed element always declares the prefix itself and never relies on a parent. The
    // closing x keeps the name from being empty, which a prefix declaration may not be; the
    // default namespace below may be.
    if (prefixed || Chance(3)) out += " xmlns:p=\"" + Escaped(Raw(), true) + "x\"";
    if (Chance(3)) out += " xmlns=\"" + Escaped(Raw(), true) + "\"";
    // The countdown gives the attributes different names, a2 and then a1, so none is repeated.
    for (int i = Upto(2); i > 0; --i) out += " a" + std::to_string(i) + "=\"" + Escaped(Raw(), true) + "\"";
    out += ">";
    // Elements at depth 3 get no children, which bounds the recursion to four levels.
    for (int i = depth < 3 ? Upto(4) : 0; i > 0; --i) {
      switch (Upto(4)) {
        case 0: Element(out, depth + 1); break;
        case 1: out += "<![CDATA[" + Without(Raw(), "]]>") + "]]>"; break;
        case 2: out += "<!--" + CommentText() + "-->"; break;
        case 3: out += "<?pi " + PiText() + "?>"; break;
        // Blank-only text may be dropped by the reader: keep a letter in it.
        default: out += "t" + Escaped(Raw(), false); break;
      }
    }
    out += "</" + std::string(prefixed ? "p:" : "") + name + ">";
  }

  std::mt19937 rng_;
};

TEST_F(VizXmlRoundTripTest, RandomDocumentsComeBackTheSame) {
  constexpr uint32_t kSeed = 20240611;
  Generator generate(kSeed);
  // The loop stops at the first document that fails, so its trace is not buried under later ones.
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    const std::string xml = generate.Document();
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", document " + std::to_string(i) + ": " + xml);
    ExpectRoundTrip(zx::Utf8ToWide(xml));
  }
}

}  // namespace
