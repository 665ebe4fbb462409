/*
 * Checks the XML document model through its own calls: opening, building, reading, saving and
 * releasing, with files kept under the fixture's root. Most tests load a document, take elements
 * from it and compare what they answer. Elements come back as raw pointers that the caller owns,
 * so they are wrapped at once. A refused request for an element still yields an object, one with
 * an empty name, and many failures are reported through debug notes that a DebugNotes object must
 * be capturing beforehand. The last test covers a guard that releases COM-style pointers.
 */
#include "util/VizXml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "util/AutoComRelease.h"

namespace fs = std::filesystem;
using VIZ::My_viz_DOM_Doc;
using VIZ::viz_DOM_Element;
using VIZ::viz_ElementArray;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

using ElementPtr = std::unique_ptr<viz_DOM_Element>;

// Takes ownership of every element in the array.
std::vector<ElementPtr> Own(const viz_ElementArray& elements) {
  std::vector<ElementPtr> owned;
  // The array keeps its raw pointers but no longer owns them, so it must not be passed here twice
  // or have its elements deleted.
  for (viz_DOM_Element* e : elements) owned.emplace_back(e);
  return owned;
}

std::vector<std::wstring> Names(const std::vector<ElementPtr>& elements) {
  std::vector<std::wstring> names;
  for (const auto& e : elements) names.push_back(e->name());
  return names;
}

class VizXmlTest : public zx::testing::RootedTest {
 protected:
  std::wstring PathOf(std::string_view name) { return zx::FromPath(File(name)); }
  // A file with the bytes given; returns its path.
  std::wstring Write(std::string_view name, std::string_view bytes) {
    WriteBytes(File(name), bytes);
    return PathOf(name);
  }
};

TEST_F(VizXmlTest, OpenXmlKeepsThePreviousDocumentWhenTheFileIsMissing) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.openXML(Write("a.xml", "<first><x/></first>").c_str()), 0);

  testing::internal::CaptureStdout();
  // A missing file is noticed before the current document is given up, and nothing is printed. A
  // file that exists but does not parse costs the old document, as the next test shows.
  EXPECT_EQ(doc.openXML(PathOf("missing.xml").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(doc.hasDocument());
  EXPECT_EQ(ElementPtr(doc.documentElement())->name(), L"first");
}

TEST_F(VizXmlTest, OpenXmlOfASyntaxErrorLeavesNoDocumentAndSaysWhy) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.openXML(Write("a.xml", "<first/>").c_str()), 0);
  const std::wstring bad = Write("bad.xml", "<a><b></a>");

  zx::testing::DebugNotes notes;
  EXPECT_EQ(doc.openXML(bad.c_str()), -1);
  const std::string out = notes.Take();
  EXPECT_FALSE(doc.hasDocument());
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(out.rfind("Failed to load DOM from " + zx::WideToUtf8(bad) + ". ", 0), 0u) << out;
  EXPECT_NE(out.find("mismatch"), std::string::npos) << "the first error is the reason: " << out;
  std::wstring text;
  EXPECT_EQ(doc.getXmlText(text), 0);
  // Even with no document the call returns an element that can be asked for its children and has
  // to be deleted.
  EXPECT_FALSE(ElementPtr(doc.documentElement())->childElements().size());
}

TEST_F(VizXmlTest, OpenXmlOfAFolderFailsLikeAnUnreadableFile) {
  My_viz_DOM_Doc doc;
  std::filesystem::create_directories(zx::ToPath(PathOf("folder.xml")));
  zx::testing::DebugNotes notes;
  EXPECT_EQ(doc.openXML(PathOf("folder.xml").c_str()), -1);
  // The folder exists, so this is not the silent missing-file case: a reason is noted and the
  // previous document, if any, is not kept.
  EXPECT_NE(notes.Take().find("cannot be read"), std::string::npos);
  EXPECT_FALSE(doc.hasDocument());
}

TEST_F(VizXmlTest, NewDocumentIsSavedWithItsDeclarationAndStylesheetInstruction) {
  const std::wstring path = PathOf("new.xml");
  VIZ::viz_MX_DOM_Doc doc;
  ASSERT_EQ(doc.newXML(path.c_str()), 0);
  ElementPtr root(doc.documentElement(L"project", L"caf\u00e9 & <more>"));
  ASSERT_EQ(root->name(), L"project");
  EXPECT_EQ(ElementPtr(doc.documentElement(L"second", L""))->name(), L"") << "a document has one root";

  zx::testing::DebugNotes notes;
  // closeXML(true) saves to the path given to newXML before letting the document go.
  doc.closeXML(true);
  EXPECT_EQ(notes.Take(), "DOM saved\n");
  EXPECT_FALSE(doc.hasDocument());

  // The declaration names UTF-16, so the file is UTF-16 (little-endian, with its mark).
  const std::string bytes = ReadBytes(zx::ToPath(path));
  ASSERT_GE(bytes.size(), 2u);
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The two bytes of the mark are skipped, leaving only UTF-16 code units to convert.
  const std::wstring text = zx::Utf16LeToWide(bytes.substr(2));
  const std::wstring head =
      L"<?xml version='1.0' encoding='UTF-16'?>\n<?xml-stylesheet type='text/xml' href='dom.xsl'?>\n<project>";
  EXPECT_EQ(text.substr(0, head.size()), head) << zx::WideToUtf8(text);

  My_viz_DOM_Doc again;
  ASSERT_EQ(again.openXML(path.c_str()), 0);
  ElementPtr reread(again.documentElement());
  EXPECT_EQ(reread->name(), L"project");
  EXPECT_EQ(reread->text(), L"caf\u00e9 & <more>");
}

TEST_F(VizXmlTest, LoadXmlReadsTheTextsCharactersWhateverEncodingItDeclares) {
  struct Case {
    const char* label;
    std::wstring xml;
  } cases[] = {
      {"8-bit declaration", L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\u00e9t\u00e9\">Gr\u00fc\u00dfe \u00e0 \u4e2d</r>"},
      {"UTF-16 declaration", L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"\u00e9t\u00e9\">Gr\u00fc\u00dfe \u00e0 \u4e2d</r>"},
      {"no declaration", L"<r a=\"\u00e9t\u00e9\">Gr\u00fc\u00dfe \u00e0 \u4e2d</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    My_viz_DOM_Doc doc;
    ASSERT_EQ(doc.loadXml(c.xml.c_str()), 0);
    ElementPtr root(doc.documentElement());
    EXPECT_EQ(root->text(), L"Gr\u00fc\u00dfe \u00e0 \u4e2d");
    EXPECT_EQ(root->getAttribute(L"a"), L"\u00e9t\u00e9");

    // The text handed back parses again to the same tree.
    std::wstring text;
    ASSERT_EQ(doc.getXmlText(text), 1);
    My_viz_DOM_Doc copy;
    ASSERT_EQ(copy.loadXml(text.c_str()), 0) << zx::WideToUtf8(text);
    EXPECT_EQ(ElementPtr(copy.documentElement())->text(), L"Gr\u00fc\u00dfe \u00e0 \u4e2d");
  }
}

TEST_F(VizXmlTest, LoadXmlRefusesEmptyAndBrokenTexts) {
  My_viz_DOM_Doc doc;
  EXPECT_EQ(doc.loadXml(L""), -1);
  EXPECT_EQ(doc.loadXml(nullptr), -1);
  ASSERT_EQ(doc.loadXml(L"<ok/>"), 0);
  zx::testing::DebugNotes notes;
  // Unlike a missing file, a text that does not parse drops the document loaded before it.
  EXPECT_EQ(doc.loadXml(L"<a>"), -1);
  EXPECT_EQ(notes.Take().rfind("Failed to load DOM from <a>. ", 0), 0u);
  EXPECT_FALSE(doc.hasDocument());
}

TEST_F(VizXmlTest, AttributesAreTrimmedOneByOneButNotAllTogether) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.loadXml(L"<r  b=\"  two  \" a=\"1\" xmlns:p=\"urn:p\" p:c=\" x\"/>"), 0);
  ElementPtr root(doc.documentElement());
  EXPECT_EQ(root->getAttribute(L"b"), L"two");
  EXPECT_EQ(root->getAttribute(L"p:c"), L"x");
  EXPECT_EQ(root->getAttribute(L"none"), L"");

  VIZ::viz_AttributeArray all = {{L"kept", L"first"}};
  // The result is the size of the array afterwards, the one entry already there plus four new
  // ones. Namespace declarations come ahead of ordinary attributes, so xmlns:p precedes `b`
  // although it is written after `a`.
  EXPECT_EQ(root->getAllAttribute(all), 5);
  const VIZ::viz_AttributeArray expected = {
      {L"kept", L"first"}, {L"xmlns:p", L"urn:p"}, {L"b", L"  two  "}, {L"a", L"1"}, {L"p:c", L" x"}};
  EXPECT_EQ(all, expected);

  ElementPtr bare(doc.documentElement());
  ASSERT_EQ(doc.loadXml(L"<plain/>"), 0);
  VIZ::viz_AttributeArray none;
  EXPECT_EQ(ElementPtr(doc.documentElement())->getAllAttribute(none), 0);
}

TEST_F(VizXmlTest, ChildElementsSkipTextAndCommentsAndTagSearchKeepsDocumentOrder) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.loadXml(L"<r>text<a><b id='1'/></a><!-- note --><?pi x?>more<b id='2'><b id='3'/></b><![CDATA[c]]></r>"),
            0);
  ElementPtr root(doc.documentElement());
  auto children = Own(root->childElements());
  EXPECT_EQ(Names(children), (std::vector<std::wstring>{L"a", L"b"}));

  auto bs = Own(root->getElementsByTagName(L"b"));
  std::vector<std::wstring> ids;
  for (const auto& b : bs) ids.push_back(b->getAttribute(L"id"));
  // The match nested in `a` comes before its later siblings, and `3` follows the `2` that contains
  // it.
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"1", L"2", L"3"}));
  // The star matches `a` and the three `b` elements but not the element the search starts from.
  EXPECT_EQ(Own(root->getElementsByTagName(L"*")).size(), 4u);
  // Text and CDATA are joined without separators, "text" + "more" + "c"; the comment and the
  // instruction add nothing.
  EXPECT_EQ(root->text(), L"textmorec");
}

TEST_F(VizXmlTest, DocumentWithoutRootAnswersAnEmptyElement) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.newXML(), 0);
  ElementPtr root(doc.documentElement());
  EXPECT_EQ(root->name(), L"");
  EXPECT_TRUE(root->childElements().empty());
  EXPECT_EQ(root->text(), L"");
  EXPECT_EQ(root->getXml(), L"");
  // With no node behind the element nothing is changed, yet the result is 0, the same as for a
  // success. Only the empty name shows that there is no node.
  EXPECT_EQ(root->setText(L"x"), 0);
  EXPECT_EQ(root->addAttribute(L"a", L"b"), 0);
  VIZ::viz_AttributeArray kept = {{L"kept", L"1"}};
  // Nothing is counted here, not even the entry the caller had put in, and that entry is left in
  // place.
  EXPECT_EQ(root->getAllAttribute(kept), 0);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(ElementPtr(root->newChild(L"c", L""))->name(), L"");
  std::wstring text;
  // The result is 1 because a document exists, even though it has no content; after a failed load
  // or a save it is 0.
  EXPECT_EQ(doc.getXmlText(text), 1);
  EXPECT_EQ(text, L"") << "no declaration in a text document";
}

TEST_F(VizXmlTest, BuildingElementsEscapesTextAndRefusesBadNames) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.newXML(), 0);
  ElementPtr root(doc.documentElement(L"share", L"old"));
  ASSERT_EQ(root->name(), L"share");
  ElementPtr child(root->newChild(L"item", L"a < b & \"c\""));
  ASSERT_EQ(child->name(), L"item");
  EXPECT_EQ(child->addAttribute(L"k", L"v<\"'"), 0);
  // Adding an attribute that is already there replaces its value and does not make a second one.
  EXPECT_EQ(child->addAttribute(L"k", L"replaced"), 0);
  EXPECT_LT(child->addAttribute(L"bad name", L"v"), 0);
  EXPECT_EQ(ElementPtr(root->newChild(L"<x>", L""))->name(), L"");
  EXPECT_EQ(child->setName(L"other"), 0);
  EXPECT_EQ(child->name(), L"item");

  EXPECT_EQ(child->getXml(), L"<item k=\"replaced\">a &lt; b &amp; \"c\"</item>");
  std::wstring text;
  ASSERT_EQ(doc.getXmlText(text), 1);
  // The text of a whole document ends in a line feed, while the markup of a single element does
  // not. Quotes in element text stay as they are.
  EXPECT_EQ(text, L"<share>old<item k=\"replaced\">a &lt; b &amp; \"c\"</item></share>\n");

  // setText replaces everything below, elements included.
  EXPECT_EQ(root->setText(L"only"), 0);
  EXPECT_TRUE(root->childElements().empty());
  EXPECT_EQ(root->text(), L"only");
}

TEST_F(VizXmlTest, ElementsKeepTheirNodesAfterTheDocumentLetsGo) {
  auto doc = std::make_unique<My_viz_DOM_Doc>();
  ASSERT_EQ(doc->loadXml(L"<r><a n='1'><b>deep</b></a></r>"), 0);
  ElementPtr root(doc->documentElement());
  auto as = Own(root->childElements());
  ASSERT_EQ(as.size(), 1u);
  auto bs = Own(as[0]->childElements());
  ASSERT_EQ(bs.size(), 1u);

  // Replacing the content of an ancestor must not free nodes still held.
  EXPECT_EQ(root->setText(L"gone"), 0);
  EXPECT_EQ(bs[0]->text(), L"deep");
  EXPECT_EQ(as[0]->getAttribute(L"n"), L"1");

  doc->closeXML(false);
  EXPECT_EQ(root->text(), L"gone");
  // The owning document no longer holds this tree: nothing is made in it.
  EXPECT_EQ(ElementPtr(root->newChild(L"c", L""))->name(), L"");
  doc.reset();
  // `b` is now neither in the tree nor backed by a document object, and its element alone keeps it
  // readable.
  EXPECT_EQ(bs[0]->name(), L"b");
}

TEST_F(VizXmlTest, SaveAsWritesTheFileAndLeavesTheDocumentEmpty) {
  My_viz_DOM_Doc doc;
  ASSERT_EQ(doc.loadXml(L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\u00e9</r>"), 0);
  const std::wstring path = PathOf("out/saved.xml");
  zx::testing::DebugNotes notes;
  EXPECT_EQ(doc.saveAs(path.c_str()), 1);
  EXPECT_EQ(notes.Take(), "DOM saved\n");
  std::wstring text;
  // Saving lets the document go, so a caller that still needs the text must fetch it first.
  EXPECT_EQ(doc.getXmlText(text), 0);

  My_viz_DOM_Doc again;
  ASSERT_EQ(again.openXML(path.c_str()), 0);
  EXPECT_EQ(ElementPtr(again.documentElement())->text(), L"\u00e9");

  // A folder that cannot take the file.
  ASSERT_EQ(doc.loadXml(L"<r/>"), 0);
  zx::testing::DebugNotes folderNotes;
  // The result is 1 here as well, so it does not tell whether the file was written; the note does.
  EXPECT_EQ(doc.saveAs(zx::FromPath(root() / "no/such/folder/x.xml").c_str()), 1);
  EXPECT_EQ(folderNotes.Take(), "Failed to save DOM\n");
}

TEST_F(VizXmlTest, ExternalEntitiesAndDtdsAreNeverLoaded) {
  const fs::path secret = File("secret.txt");
  WriteBytes(secret, "TOP-SECRET");
  const std::string uri = "file://" + secret.string();
  const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"" + uri + "\">]><r>&x;</r>";
  const std::string withDtd = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"" + uri + "\"><r>plain</r>";

  My_viz_DOM_Doc fromText;
  // Refusing the text and loading it with the entity left unresolved are both accepted. What must
  // not happen is that the file's content turns up in the markup or in the text.
  if (fromText.loadXml(zx::Utf8ToWide(xml).c_str()) == 0) {
    std::wstring text;
    ASSERT_EQ(fromText.getXmlText(text), 1);
    EXPECT_EQ(text.find(L"TOP-SECRET"), std::wstring::npos);
    EXPECT_EQ(ElementPtr(fromText.documentElement())->text().find(L"TOP-SECRET"), std::wstring::npos);
  }
  My_viz_DOM_Doc fromFile;
  // The DTD named here exists but holds no valid declarations. The document has to load all the
  // same, which shows that the DTD is not read.
  ASSERT_EQ(fromFile.openXML(Write("dtd.xml", withDtd).c_str()), 0);
  EXPECT_EQ(ElementPtr(fromFile.documentElement())->text(), L"plain");
}

class CountedUnknown : public IUnknown {
 public:
  CountedUnknown(std::vector<int>* log, int id) : log_(log), id_(id) {}
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  // Logs the id and frees nothing, so the objects can live on the stack. The counts returned are
  // constants, not a tally.
  uint32_t Release() override {
    log_->push_back(id_);
    return 1;
  }

 private:
  std::vector<int>* log_;
  int id_;
};

TEST(AutoComReleaseTest, ReleasesEveryPointerLastAddedFirst) {
  std::vector<int> log;
  CountedUnknown a(&log, 1), b(&log, 2), c(&log, 3);
  {
    CAutoComRelease guard(&a);
    // A null pointer is passed over: the log ends up with three entries, not four.
    guard.Add(nullptr);
    guard.Add(&b);
    guard.Add(&c);
  }
  // The releases happen when the guard leaves its scope, in the reverse of the order 1, 2, 3 in
  // which the pointers were given.
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  log.clear();
  { CAutoComRelease empty(nullptr); }
  EXPECT_TRUE(log.empty());
}

}  // namespace
