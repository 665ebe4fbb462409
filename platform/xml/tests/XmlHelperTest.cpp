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

#include "platform/Folders.h"
#include "platform/xml/XmlHelper.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

class XmlHelperTest : public zx::testing::RootedTest {
 protected:
  std::wstring W(const fs::path& p) { return zx::FromPath(p); }
};

TEST_F(XmlHelperTest, NodeLookupsFollowTheirCaseRules) {
  CXmlDoc doc;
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
  int32_t n = -5;
  ASSERT_EQ(child.GetAttrInt(L"n", n), 1);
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
  ASSERT_EQ(a.SetText(L"&amp; <b> \u00e9"), 1);
  ASSERT_EQ(a.SetAttr(L"v", L"&lt;\"q\""), 1);
  ASSERT_EQ(root.AddChild(L"big").SetTextInt(4294967295u), 1);
  EXPECT_EQ(a.SetAttr(nullptr, L"x"), 0);
  EXPECT_EQ(a.SetAttr(L"x", nullptr), 0);
  const fs::path f = File("literal.xml");
  ASSERT_EQ(writer.Save(W(f).c_str()), 1);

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

TEST_F(XmlHelperTest, DocumentsWithEntitiesAreRefused) {
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><r>&b;</r>";
  CXmlDoc doc;
  EXPECT_EQ(doc.LoadMemory(bomb.data(), static_cast<uint32_t>(bomb.size())), 0);
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
  EXPECT_EQ(doc.LoadMemory(external.data(), static_cast<uint32_t>(external.size())), 0);
  EXPECT_EQ(XmlParseString(bomb.c_str()), nullptr);
  EXPECT_EQ(doc.LoadMemory(nullptr, 3), 0);
  EXPECT_EQ(doc.LoadFile(nullptr), 0);
}

TEST_F(XmlHelperTest, DumpNamesUtf8AndFreesNothingTwice) {
  xmlDoc* d = XmlNewDoc();
  XmlSetAttr(XmlAddChild(XmlNewRoot(d, L"request"), L"catalog"), L"version", L"2.0");
  char* bytes = reinterpret_cast<char*>(1);
  int length = 0;
  ASSERT_EQ(XmlDumpDoc(d, &bytes, &length, nullptr), 1);
  const std::string text(bytes, static_cast<size_t>(length));
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  XmlFreeMem(bytes);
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
  const std::string xml = "<new>\u00e9</new>";
  ASSERT_EQ(doc.LoadMemory(xml.data(), static_cast<uint32_t>(xml.size())), 1);
  ASSERT_EQ(doc.SaveFile(W(f).c_str()), 1);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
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
  for (int i = 0; big.size() < 20u * 1024 * 1024; ++i) big += "<item n=\"" + std::to_string(i) + "\">payload payload</item>";
  big += "</doc>";
  // Parsed once here; each child saves its inherited copy.
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadMemory(big.data(), static_cast<uint32_t>(big.size())), 1);
  ASSERT_EQ(doc.SaveFile(path.c_str()), 1);
  std::mt19937 rng(4711);
  std::chrono::microseconds cycle{0};
  for (int round = 0; round < 4; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      for (uint32_t n = 0;; ++n) {
        doc.GetRoot().SetAttrInt(L"round", n);
        if (!doc.SaveFile(path.c_str())) ::_exit(4);
        if (::write(pipefd[1], "w", 1) != 1) ::_exit(5);
      }
    }
    ::close(pipefd[1]);
    char c;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    if (cycle.count() == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
      cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver failed with " << WEXITSTATUS(status);
    ::close(pipefd[0]);
    // The killed save's temporary file is the only thing it may leave.
    for (const auto& e : fs::directory_iterator(f.parent_path()))
      if (e.path().filename().string().rfind(".big.xml.", 0) == 0) fs::remove(e.path());
    CXmlDoc check;
    const std::string bytes = ReadBytes(f);
    ASSERT_EQ(check.LoadFile(path.c_str()), 1)
        << "round " << round << " size " << bytes.size() << " head " << bytes.substr(0, 80) << " tail "
        << bytes.substr(bytes.size() > 40 ? bytes.size() - 40 : 0);
    CXmlNode last;
    EXPECT_EQ(check.GetRoot().FindChild(L"item", last), 1);
  }
}

}  // namespace
