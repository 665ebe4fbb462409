// The helper layer: the zip reader's limits, string conversion, server
// errors, folders and the network state.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <string>

#include "onlineprint/FolderHelpers.h"
#include "onlineprint/Network.h"
#include "onlineprint/ServerError.h"
#include "onlineprint/StringHelpers.h"
#include "onlineprint/UnzipHelper.h"
#include "onlineprint/WideToUtf8.h"
#include "platform/xml/XmlHelper.h"
#include "platform/Folders.h"
#include "testing/Fixtures.h"
#include "testing/ForeignZips.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

class HelpersTest : public zx::testing::RootedTest {
 protected:
  std::wstring W(const fs::path& p) { return zx::FromPath(p); }

  // A zip with the given (name, content) entries; names are stored as given.
  fs::path MakeZip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The archive is created anew under its name, so a test can reuse one name in a loop. The
    // checks are EXPECT because googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    const fs::path path = File(name);
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const auto& [entry, content] : entries) {
      zip_fileinfo info{};
      EXPECT_EQ(zipOpenNewFileInZip(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
      EXPECT_EQ(zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
      zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return path;
  }
};

TEST_F(HelpersTest, UnzipRefusesEntriesThatLeaveTheTarget) {
  const fs::path target = File("out/target");
  // An absolute name in this test's own folder: one elsewhere could exist already.
  const std::string absolute = File("abs").string();
  // With the target out/target, "../x" would land at out/x. "a/../../x" goes down one folder and
  // up two and ends at the same place, so looking at the first part of a name is not enough. The
  // last name uses a backslash as its separator.
  for (const std::string& bad : {std::string("../x"), std::string("a/../../x"), absolute, std::string("..\\x")}) {
    SCOPED_TRACE(bad);
    const fs::path zip = MakeZip("bad.zip", {{"good.txt", "fine"}, {bad, "evil"}});
    CUnzipHelper unzip(W(zip).c_str());
    // The bad entry is still counted; it is refused on extraction.
    EXPECT_EQ(unzip.GetEntryCount(), 2u);
    EXPECT_EQ(unzip.ExtractAll(W(target).c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(File("out/x")));
    EXPECT_FALSE(fs::exists(target.parent_path().parent_path() / "x"));
    EXPECT_FALSE(fs::exists(absolute));
    // The good entry may have been unpacked before the bad one was met, so the target is cleared
    // for the next name.
    fs::remove_all(target);
  }
}

TEST_F(HelpersTest, ACorruptEntryLeavesNoFileUnderItsName) {
  const std::string content(5000, 'z');
  fs::path zip = MakeZip("torn.zip", {{"first.txt", "ok"}, {"second.txt", content}});
  // Damage the second entry's compressed data: its check fails at the end.
  std::string bytes = ReadBytes(zip);
  // The first match is in the entry's local header, as the central directory with its second copy
  // of the name comes at the end of a zip. The name has 10 characters, so offsets 12 to 19 are
  // past it, and the XOR with a non-zero value changes each of those bytes.
  const size_t header = bytes.find("second.txt");
  ASSERT_NE(header, std::string::npos);
  for (size_t i = header + 12; i < header + 20; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  WriteBytes(zip, bytes);
  CUnzipHelper unzip(W(zip).c_str());
  EXPECT_EQ(unzip.ExtractAll(W(File("t")).c_str(), 0), 0);
  EXPECT_EQ(ReadBytes(File("t/first.txt")), "ok");  // complete entries before it stay
  EXPECT_FALSE(fs::exists(File("t/second.txt")));
  for (const auto& e : fs::directory_iterator(File("t")))
    EXPECT_EQ(e.path().filename(), "first.txt") << "left behind: " << e.path();
}

TEST_F(HelpersTest, UnzipExtractsFiltersAndJunksPaths) {
  const fs::path zip = MakeZip("pack.zip", {{"dir/", ""}, {"dir/a.XML", "<a/>"}, {"b.txt", "bee"}, {"xml", "no dot"}});
  CUnzipHelper unzip(W(zip).c_str());
  ASSERT_EQ(unzip.FirstEntry(L"xml"), 1);
  ZipEntryInfo info;
  ASSERT_EQ(unzip.GetEntryInfo(&info), 1);
  // The archive stores the name with a slash; the entry info gives it with a backslash. The filter
  // found it although the case differs.
  EXPECT_STREQ(info.name, L"dir\\a.XML");
  EXPECT_EQ(unzip.NextEntry(L"xml"), 0);  // "xml" itself has no dot
  // The walk above has run to its end, yet everything is unpacked: ExtractAll starts from the
  // first entry by itself.
  ASSERT_EQ(unzip.ExtractAll(W(File("x")).c_str(), 0), 1);
  EXPECT_EQ(ReadBytes(File("x/dir/a.XML")), "<a/>");
  EXPECT_EQ(ReadBytes(File("x/b.txt")), "bee");
  // Junked paths; the default folder is the archive's path without extension.
  ASSERT_EQ(unzip.FirstEntry(L"XML"), 1);
  ASSERT_EQ(unzip.ExtractCurrent(nullptr, 0, 1), 1);
  EXPECT_EQ(ReadBytes(File("pack/a.XML")), "<a/>");

  const fs::path none = MakeZip("empty.zip", {});
  CUnzipHelper empty(W(none).c_str());
  EXPECT_EQ(empty.ExtractAll(W(File("e")).c_str(), 0), 0);
  CUnzipHelper missing(W(File("missing.zip")).c_str());
  EXPECT_EQ(missing.GetEntryCount(), 0u);
  EXPECT_EQ(missing.ExtractAll(W(File("m")).c_str(), 0), 0);
}

// The resource unpacker reads archives as the project unpacker does: the
// same table of archives other tools write.
TEST_F(HelpersTest, ArchivesOtherToolsWriteUnpackToTheirFilesAndCollisionsFail) {
  int n = 0;
  for (const auto& c : zx::testing::ForeignZips()) {
    SCOPED_TRACE(c.label);
    const fs::path scratch = File("src" + std::to_string(n) + "/x").parent_path();
    // The number goes up in the last initializer, after the archive's name was built, so archive
    // and target of one case share it and the next case gets fresh names.
    const fs::path archive = File("a" + std::to_string(n) + ".zip"), target = File("out" + std::to_string(n++));
    ASSERT_TRUE(c.make(archive, scratch));
    CUnzipHelper unzip(W(archive).c_str());
    EXPECT_EQ(unzip.ExtractAll(W(target).c_str(), 0), c.unpacks ? 1 : 0);
    EXPECT_EQ(zx::testing::FilesBelow(target), c.files);
  }
}

TEST_F(HelpersTest, EntryInfoOfZip64AndCodePage936Names) {
  const auto cases = zx::testing::ForeignZips();
  // Cases are looked up by the start of their label; an unknown label gives false and fails the
  // caller's assertion. create_directories answers true just when it made a folder, so the scratch
  // folder must not exist beforehand.
  auto make = [&](const std::string& label, const fs::path& archive, const fs::path& scratch) {
    for (const auto& c : cases)
      if (c.label.rfind(label, 0) == 0) return fs::create_directories(scratch) && c.make(archive, scratch);
    return false;
  };
  const fs::path archive = File("names.zip");
  ASSERT_TRUE(make("code page 936 names, made on FAT", archive, File("src")));
  CUnzipHelper unzip(W(archive).c_str());
  ASSERT_EQ(unzip.FirstEntry(L"TXT"), 1);
  ZipEntryInfo info;
  ASSERT_EQ(unzip.GetEntryInfo(&info), 1);
  EXPECT_STREQ(info.name, L"\u6625.txt");
  EXPECT_EQ(info.uncompressedSize, 6u);
  EXPECT_EQ(info.flags & (1u << 11), 0u) << "the name is not flagged UTF-8";
  while (unzip.NextEntry(L"txt")) ASSERT_EQ(unzip.GetEntryInfo(&info), 1);
  // When NextEntry finds no more, the info is not read again, so it still holds the last match.
  EXPECT_STREQ(info.name, L"\u5e74\\\u6625.txt");

  const fs::path wide = File("zip64.zip");
  ASSERT_TRUE(make("zip -fz (ZIP64", wide, File("src64")));
  CUnzipHelper zip64(W(wide).c_str());
  ASSERT_EQ(zip64.FirstEntry(L"bin"), 1);
  ASSERT_EQ(zip64.GetEntryInfo(&info), 1);
  EXPECT_STREQ(info.name, L"b.bin");
  // In a ZIP64 entry the 32-bit size field can hold a filler value and the real size sits in the
  // extra field, so reading the plain field would not give 70000.
  EXPECT_EQ(info.uncompressedSize, 70000u) << "from the ZIP64 field";
}

TEST_F(HelpersTest, ConverterServerErrorAndStrings) {
  CWideToUtf8 wide(L"\u00e9t\u00e9");
  EXPECT_STREQ(wide.GetMultiByte(1), "\xC3\xA9t\xC3\xA9");
  EXPECT_STREQ(wide.GetMultiByte(2), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(wide.GetMultiByte(7), nullptr);
  CWideToUtf8 fromUtf8("\xC3\xA9");
  EXPECT_STREQ(fromUtf8.GetWide(), L"\u00e9");
  // The cast picks the wide constructor, as a bare nullptr fits both. A null text is then treated
  // as an empty one.
  CWideToUtf8 null(static_cast<const wchar_t*>(nullptr));
  EXPECT_STREQ(null.GetWide(), L"");

  CServerError error;
  EXPECT_EQ(error.GetMessage(), nullptr);
  EXPECT_EQ(error.GetCode(), 0);
  EXPECT_EQ(error.Load(CXmlNode()), 0);
  CXmlDoc doc;
  const std::string xml = "<error message=\"m\" language=\"en\"/>";
  ASSERT_EQ(doc.LoadMemory(xml.data(), static_cast<uint32_t>(xml.size())), 1);
  ASSERT_EQ(error.Load(doc.GetRoot()), 1);
  // The element carries no code, which gives -1, while an error that was not loaded has 0.
  EXPECT_EQ(error.GetCode(), -1);
  EXPECT_STREQ(error.GetMessage(), L"m");

  wchar_t* owned = nullptr;
  EXPECT_EQ(DupString(L"abc", &owned), 1);
  EXPECT_STREQ(owned, L"abc");
  EXPECT_EQ(DupString(nullptr, &owned), 0);
  EXPECT_EQ(owned, nullptr);
}

TEST_F(HelpersTest, FolderHelpers) {
  const std::wstring deep = W(File("f")) + L"\\a\\b/c";
  EXPECT_EQ(CreateFolderTree(deep.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(File("f/a/b/c")));
  const std::wstring chain = W(File("g")) + L"/one/two";
  EXPECT_EQ(CreateFolderChain(chain.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(File("g/one")));
  EXPECT_FALSE(fs::exists(File("g/one/two")));  // the last part is not made
  // The second call finds the folder already there and answers 0, so here 0 does not mean that the
  // folder is missing.
  EXPECT_EQ(CreateFolderChain(chain.c_str()), 0);  // the last one existed
  EXPECT_EQ(CreateParentFolder(L"nofolder"), 0);
  EXPECT_EQ(CreateParentFolder((W(File("p")) + L"/q/file.txt").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(File("p/q")));
  WriteBytes(File("plain"), "x");
  // A plain file stands where a folder would be needed, so the tree cannot be made.
  EXPECT_EQ(CreateFolderTree((W(File("plain")) + L"/sub").c_str()), 0);
}

TEST_F(HelpersTest, NetworkStateIsAnswerableAndConnectionsAreBounded) {
  {
    ScopedNetworkState down(false);
    EXPECT_EQ(IsNetConnected(), 0);
    EXPECT_EQ(CheckConnection(L"127.0.0.1"), 0);
    // The newer state covers the older one while both live. They end in reverse order at the
    // closing brace, after which the machine's real state is asked; that depends on where the test
    // runs, so both 0 and 1 are accepted.
    ScopedNetworkState up(true);
    EXPECT_EQ(IsNetConnected(), 1);
    EXPECT_EQ(CheckConnection(nullptr), 0);
  }
  const int real = IsNetConnected();
  EXPECT_TRUE(real == 0 || real == 1);
}

}  // namespace
