// The XML layer: lookups and their case rules, literal texts, refused
// entities, the serialiser, and saves that replace the file atomically.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/xml/XmlHelper.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

class XmlHelperTest : public zx::testing::RootedTest {
 protected:
  // The interface takes wide paths while the fixture and the file system library work with
  // fs::path.
  std::wstring W(const fs::path& p) { return zx::FromPath(p); }
};

TEST_F(XmlHelperTest, NodeLookupsFollowTheirCaseRules) {
  CXmlDoc doc;
  // The root's children are, in order, a text, `Child`, a comment and `child`. The two elements
  // differ only in case, so a lookup that ignores case has two candidates.
  const std::string xml = "<Root a=\"1\" B=\"x\">text first<Child n=\"42abc\"/><!-- c --><child n=\"7\"/></Root>";
  ASSERT_EQ(doc.LoadMemory(xml.data(), static_cast<uint32_t>(xml.size())), 1);
  CXmlNode root = doc.GetRoot();
  EXPECT_TRUE(root.IsName(L"root"));
  CXmlNode child;
  ASSERT_EQ(root.FindChild(L"text", child), 1);  // text nodes are named "text"
  std::wstring text;
  ASSERT_EQ(child.GetText(text), 1);
  EXPECT_EQ(text, L"text first");
  ASSERT_EQ(root.FindChild(L"CHILD", child), 1);  // element names ignore case
  // Starts at a value the document does not hold, so a call that reports success without storing
  // anything would show.
  int32_t n = -5;
  ASSERT_EQ(child.GetAttrInt(L"n", n), 1);
  // 42 shows two things: the first match was taken, not the one with 7, and the number ends at the
  // first letter of "42abc".
  EXPECT_EQ(n, 42);
  // Attribute names are exact; a missing attribute leaves the value alone.
  std::wstring value = L"keep";
  EXPECT_EQ(root.GetAttr(L"b", value), 0);
  EXPECT_EQ(value, L"keep");
  EXPECT_EQ(root.GetAttr(L"B", value), 1);
  EXPECT_EQ(value, L"x");
  n = 9;
  EXPECT_EQ(root.GetAttrInt(L"missing", n), 0);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(root.FindChild(L"nothing", child), 0);
  // Calls on a handle without a node must fail quietly, which lets callers chain lookups and check
  // only the end.
  CXmlNode empty;
  EXPECT_EQ(empty.FindChild(L"a", child), 0);
  EXPECT_FALSE(empty.AddChild(L"a").IsValid());
  EXPECT_EQ(empty.SetText(L"x"), 0);
}

TEST_F(XmlHelperTest, TextsAndAttributesAreStoredLiterally) {
  CXmlDocWriter writer;
  ASSERT_EQ(writer.Create(), 1);
  CXmlNode root = writer.AddRoot(L"r");
  CXmlNode a = root.AddChild(L"a");
  // Had the setter parsed references, "&amp;" would come back as a single "&". The angle brackets
  // would break the markup if they were not escaped.
  ASSERT_EQ(a.SetText(L"&amp; <b> \u00e9"), 1);
  ASSERT_EQ(a.SetAttr(L"v", L"&lt;\"q\""), 1);
  // The largest uint32_t; formatting it as a signed number would give -1.
  ASSERT_EQ(root.AddChild(L"big").SetTextInt(4294967295u), 1);
  EXPECT_EQ(a.SetAttr(nullptr, L"x"), 0);
  EXPECT_EQ(a.SetAttr(L"x", nullptr), 0);
  const fs::path f = File("literal.xml");
  ASSERT_EQ(writer.Save(W(f).c_str()), 1);

  // Reading through a second document makes the comparison cover escaping on output and unescaping
  // on input, not just the tree in memory.
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadFile(W(f).c_str()), 1);
  CXmlNode r = doc.GetRoot(), child;
  ASSERT_EQ(r.FindChild(L"a", child), 1);
  std::wstring text;
  child.GetText(text);
  EXPECT_EQ(text, L"&amp; <b> \u00e9");
  child.GetAttr(L"v", text);
  EXPECT_EQ(text, L"&lt;\"q\"");
  ASSERT_EQ(r.FindChild(L"big", child), 1);
  child.GetText(text);
  EXPECT_EQ(text, L"4294967295");
}

// Every character either comes back as it was set or is refused by the
// setter; nothing is taken that the saved file could not hold (a manual
// line break U+000B, U+FFFE, a lone surrogate).
TEST_F(XmlHelperTest, EveryCodePointSavesAndReopensEqualOrIsRefused) {
  // The expected set is spelled out here instead of calling XmlIsChar, so the test does not
  // measure the code against itself.
  auto refused = [](uint32_t c) {
    return (c >= 0x1 && c <= 0x8) || c == 0xB || c == 0xC || (c >= 0xE && c <= 0x1F) ||
           (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF;
  };
  std::vector<uint32_t> points;
  for (uint32_t c = 1; c <= 0xFFFF; ++c) points.push_back(c);  // U+0000 ends a C string
  // The first and last code points above U+FFFF, one in between, and the first value beyond the
  // Unicode range.
  for (uint32_t c : {0x10000u, 0x1F600u, 0x10FFFFu, 0x110000u}) points.push_back(c);

  CXmlDocWriter writer;
  ASSERT_EQ(writer.Create(), 1);
  CXmlNode root = writer.AddRoot(L"r");
  std::vector<std::wstring> kept;
  for (uint32_t c : points) {
    // The letters keep the tested character away from the edges of the text and put it at index 1,
    // where the failure messages below pick it up.
    const std::wstring text = std::wstring(L"a") + static_cast<wchar_t>(c) + L"b";
    CXmlNode node = root.AddChild(L"c");
    const int attr = node.SetAttr(L"v", text.c_str());
    const int content = node.SetText(text.c_str());
    // The single & makes both calls run whatever the first returns. They store the same text again
    // through the free functions, which must agree with the class.
    const int plain = XmlSetAttr(node.Get(), L"w", text.c_str()) & XmlSetText(node.Get(), text.c_str());
    ASSERT_EQ(attr, refused(c) ? 0 : 1) << std::hex << c;
    ASSERT_EQ(content, attr) << std::hex << c;
    ASSERT_EQ(plain, attr) << std::hex << c;
    ASSERT_EQ(XmlIsText(text), attr == 1);
    if (attr) {
      kept.push_back(text);
    } else {
      std::wstring none;
      EXPECT_EQ(node.GetAttr(L"v", none), 0);  // a refused value is not stored
      // Only accepted nodes stay in the tree, so the nodes in the file line up with `kept` by
      // index.
      CXmlNode::RemoveNode(node);
    }
  }
  const fs::path f = File("every.xml");
  ASSERT_EQ(writer.Save(W(f).c_str()), 1);
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadFile(W(f).c_str()), 1);
  size_t i = 0;
  for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid(); n = n.NextSibling()) {
    // Formatted output may put whitespace between elements, which comes back as text nodes; they
    // are not counted.
    if (!n.IsName(L"c")) continue;
    ASSERT_LT(i, kept.size());
    std::wstring attr, text;
    ASSERT_EQ(n.GetAttr(L"v", attr), 1);
    ASSERT_EQ(n.GetText(text), 1);
    // Tab, line feed and carriage return are the delicate cases. A parser turns raw ones in an
    // attribute into spaces, and a raw carriage return in text into a line feed, so equality needs
    // them written as character references where that applies.
    ASSERT_EQ(attr, kept[i]) << std::hex << static_cast<uint32_t>(kept[i][1]);
    ASSERT_EQ(text, kept[i]) << std::hex << static_cast<uint32_t>(kept[i][1]);
    ++i;
  }
  // The loop checks only the nodes it meets; the count catches nodes missing at the end.
  EXPECT_EQ(i, kept.size());
}

TEST_F(XmlHelperTest, Utf8TextIsCheckedStrictly) {
  // The bytes are a std::string so that a case can hold a zero byte; "a\0b" gets its length
  // explicitly because a plain literal would end at the zero. Among the others, ED A0 80 decodes
  // to 0xD800 and EF BF BE to 0xFFFE: well-shaped sequences refused for their value.
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"plain \t\r\n", true},        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"a\x0B", false},               {std::string("a\0b", 3), false},
      {"\xC0\x80", false},           {"\xE0\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},       {"\xEF\xBF\xBE", false},  // surrogate, U+FFFE
      {"\xF4\x90\x80\x80", false},   {"\xE2\x82", false},      // above U+10FFFF, cut short
      {"\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlIsUtf8Text(c.bytes), c.ok) << c.bytes;
}

// A document that would not reopen (here an element name no parser takes)
// never replaces the file.
TEST_F(XmlHelperTest, ASaveThatWouldNotReopenLeavesTheOldFile) {
  const fs::path f = File("kept.xml");
  WriteBytes(f, "<old/>");
  CXmlDocWriter writer;
  ASSERT_EQ(writer.Create(), 1);
  // The tree takes the name, but it is written as a tag `no` followed by an attribute `good`
  // without a value, which is not well-formed.
  writer.AddRoot(L"r").AddChild(L"no good");
  EXPECT_EQ(writer.Save(W(f).c_str()), 0);
  EXPECT_EQ(ReadBytes(f), "<old/>");
  // The free function must refuse the same tree, since both ways of saving promise to keep the old
  // file.
  EXPECT_EQ(XmlSaveDoc(writer.Get(), W(f).c_str()), 0);
  EXPECT_EQ(ReadBytes(f), "<old/>");
}

TEST_F(XmlHelperTest, DocumentsWithEntitiesAreRefused) {
  // Fully expanded this is only 5 times 10 characters, so the refusal must come from the
  // declarations and not from a size limit.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><r>&b;</r>";
  CXmlDoc doc;
  EXPECT_EQ(doc.LoadMemory(bomb.data(), static_cast<uint32_t>(bomb.size())), 0);
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
  EXPECT_EQ(doc.LoadMemory(external.data(), static_cast<uint32_t>(external.size())), 0);
  EXPECT_EQ(XmlParseString(bomb.c_str()), nullptr);
  // A null buffer is refused even though the length claims three bytes.
  EXPECT_EQ(doc.LoadMemory(nullptr, 3), 0);
  EXPECT_EQ(doc.LoadFile(nullptr), 0);
}

TEST_F(XmlHelperTest, DumpNamesUtf8AndFreesNothingTwice) {
  xmlDoc* d = XmlNewDoc();
  // Each call hands its result straight to the next; a failure inside would travel outward as
  // null, which these functions accept.
  XmlSetAttr(XmlAddChild(XmlNewRoot(d, L"request"), L"catalog"), L"version", L"2.0");
  // A non-null start value that is never dereferenced: XmlDumpDoc overwrites the pointer before
  // anything else.
  char* bytes = reinterpret_cast<char*>(1);
  int length = 0;
  ASSERT_EQ(XmlDumpDoc(d, &bytes, &length, nullptr), 1);
  const std::string text(bytes, static_cast<size_t>(length));
  // rfind with position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  XmlFreeMem(bytes);
  // `bytes` still holds the address just freed. The failing call must reset it to null, or a
  // caller's cleanup would free it a second time.
  EXPECT_EQ(XmlDumpDoc(nullptr, &bytes, &length, nullptr), 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(XmlDumpDoc(d, &bytes, nullptr, nullptr), 0);
  XmlFreeDoc(d);
  XmlFreeDoc(nullptr);
  XmlFreeMem(nullptr);
}

TEST_F(XmlHelperTest, SavingOverAReadOnlyFileKeepsItReadOnly) {
  const fs::path f = File("history/order.xml");
  WriteBytes(f, "<old/>");
  ::chmod(f.c_str(), 0444);
  CXmlDoc doc;
  // Without an XML declaration the parser takes the bytes as UTF-8.
  const std::string xml = "<new>\u00e9</new>";
  ASSERT_EQ(doc.LoadMemory(xml.data(), static_cast<uint32_t>(xml.size())), 1);
  // The save has to succeed although the mode of the old file grants no one write access.
  ASSERT_EQ(doc.SaveFile(W(f).c_str()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_NE(ReadBytes(f).find("<new>"), std::string::npos);
  // Into a folder that does not exist: fails, nothing is left behind.
  EXPECT_EQ(doc.SaveFile(W(File("none") / "x" / "y.xml").c_str()), 0);
  EXPECT_EQ(XmlSaveDoc(doc.Get(), nullptr), 0);
}

// A child saves a 20 MB document over and over and is killed at random
// moments: the file always parses.
TEST_F(XmlHelperTest, AKilledSaveLeavesTheOldOrTheNewDocument) {
  const fs::path f = File("big.xml");
  const std::wstring path = W(f);
  std::string big = "<doc>";
  for (int i = 0; big.size() < 5u * 1024 * 1024; ++i) big += "<item n=\"" + std::to_string(i) + "\">payload payload</item>";
  big += "</doc>";
  // Parsed once here; each child saves its inherited copy.
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadMemory(big.data(), static_cast<uint32_t>(big.size())), 1);
  // Puts a complete document in place before the first round.
  ASSERT_EQ(doc.SaveFile(path.c_str()), 1);
  // A fixed seed repeats the sequence of random numbers; the moment a kill lands still depends on
  // the machine's timing.
  std::mt19937 rng(4711);
  std::chrono::microseconds cycle{0};
  for (int round = 0; round < 4; ++round) {
    // The child writes one byte after each finished save, which tells the parent how far it has
    // come.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      // The loop never ends by itself: the child leaves by SIGKILL or by _exit, which skips the
      // exit handlers inherited from the test process. Codes 4 and 5 tell a failed save from a
      // failed pipe write.
      for (uint32_t n = 0;; ++n) {
        // A new number each time makes successive documents differ.
        doc.GetRoot().SetAttrInt(L"round", n);
        if (!doc.SaveFile(path.c_str())) ::_exit(4);
        if (::write(pipefd[1], "w", 1) != 1) ::_exit(5);
      }
    }
    ::close(pipefd[1]);
    char c;
    // Waits for one complete save, so the kill falls into later ones. As the parent has closed its
    // writing end, a child that dies early gives end of file here instead of a hang.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    // Measured in the first round only, as the time until the next finished save, and used again
    // in the later rounds.
    if (cycle.count() == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
      cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }
    // Adding 1 keeps the divisor above zero and includes the full cycle: with 30000 measured, the
    // delay is 0 to 30000 microseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that left through _exit was not ended by a signal, so its own failure is reported
    // here with its code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with " << WEXITSTATUS(status);
    ::close(pipefd[0]);
    // The killed save's temporary file is the only thing it may leave.
    for (const auto& e : fs::directory_iterator(f.parent_path()))
      if (e.path().filename().string().rfind(".big.xml.", 0) == 0) fs::remove(e.path());
    CXmlDoc check;
    // Read beforehand so that a failed parse can show the size and both ends of the file.
    const std::string bytes = ReadBytes(f);
    ASSERT_EQ(check.LoadFile(path.c_str()), 1)
        << "round " << round << " size " << bytes.size() << " head " << bytes.substr(0, 80) << " tail "
        << bytes.substr(bytes.size() > 40 ? bytes.size() - 40 : 0);
    CXmlNode last;
    // Parsing alone would also accept a root without content; finding an item shows that the
    // payload is there.
    EXPECT_EQ(check.GetRoot().FindChild(L"item", last), 1);
  }
}

}  // namespace
