/*
 * Packs small folders, reads the container's bytes directly, and unpacks sound and altered
 * containers, comparing trees and return codes. The layout relied on is a 52-byte header (a
 * 40-byte UTF-16 name, two zero words, the file count), one 536-byte entry per file, then the data
 * in entry order. An entry holds four 32-bit words, the first two being offset and size, and 260
 * UTF-16 units of relative path; offsets count from the start of the data. The last two tests put
 * the zip variant through Pack and Unpack in the same way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pack/PZPackFile.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/HostileNames.h"
#include "tests/BundloTestSupport.h"

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;

namespace {

// Four 32-bit words and 260 two-byte path units: 16 + 520 = 536. Entry i begins at 52 + 536 * i,
// and the data of n files begins at 52 + 536 * n.
constexpr size_t kEntry = 536;

class PZPackFileTest : public zx::testing::RootedTest {
 protected:
  fs::path src() const { return root() / "src"; }
  fs::path out() const { return root() / "out" / "pack.psk"; }
  // The wide strings are temporaries that live until the call returns, so the pointers handed over
  // must not be used after it.
  int32_t Pack(const fs::path& folder, const fs::path& file) {
    return packer.Pack(Wide(folder).c_str(), Wide(file).c_str());
  }
  int32_t Unpack(const fs::path& file, const fs::path& folder) {
    return packer.Unpack(Wide(file).c_str(), Wide(folder).c_str());
  }
  // The container with its first entry's stored path replaced.
  static std::string WithFirstPath(std::string c, const std::u16string& path) {
    // The whole path field, bytes 68 to 587, is cleared first so that no tail of the old path
    // survives behind a shorter one. Units are then stored low byte first. The container is taken
    // by value, which leaves the caller's copy as it was.
    std::fill(c.begin() + 52 + 16, c.begin() + 52 + kEntry, '\0');
    for (size_t i = 0; i < path.size(); ++i) {
      c[52 + 16 + 2 * i] = static_cast<char>(path[i] & 0xFF);
      c[52 + 17 + 2 * i] = static_cast<char>(path[i] >> 8);
    }
    return c;
  }
  // The relative path of entry i as stored.
  static std::u16string EntryPath(const std::string& c, size_t i) { return Utf16At(c, 52 + kEntry * i + 16, 260); }

  CPZPackFile packer;
};

TEST_F(PZPackFileTest, OneEmptyFileGivesHeaderAndOneEntry) {
  WriteTree(src(), {{"e", ""}});
  ASSERT_EQ(Pack(src(), out()), 0);
  const std::string c = Bytes(out());
  // 52 + 536 = 588: an empty file adds an entry but no data.
  ASSERT_EQ(c.size(), 588u);
  std::string magic(40, '\0');
  const std::u16string name = u"PZPACKFILE";
  // Ten characters fill 20 of the 40 bytes, low byte first, and the rest stay zero.
  for (size_t i = 0; i < name.size(); ++i) magic[2 * i] = static_cast<char>(name[i]);
  EXPECT_EQ(c.substr(0, 40), magic);
  EXPECT_EQ(Le32(c, 40), 0u);
  EXPECT_EQ(Le32(c, 44), 0u);
  EXPECT_EQ(Le32(c, 48), 1u);
  for (size_t at : {52, 56, 60, 64}) EXPECT_EQ(Le32(c, at), 0u) << at;
  EXPECT_EQ(EntryPath(c, 0), u"e");
  // Behind the single path unit the remaining 520 - 2 = 518 bytes must be zero, so the unused part
  // of the field is really cleared.
  EXPECT_EQ(c.substr(52 + 16 + 2, 520 - 2), std::string(518, '\0'));

  // A container of empty files ends with its directory and still unpacks.
  ASSERT_EQ(Unpack(out(), root() / "back"), 0);
  EXPECT_EQ(ReadTree(root() / "back"), (Tree{{"e", ""}}));
}

TEST_F(PZPackFileTest, OffsetsFollowTheSizesAndDataFollowsTheDirectory) {
  WriteTree(src(), {{"ten", "0123456789"}, {"five", "abcde"}});
  ASSERT_EQ(Pack(src(), out()), 0);
  const std::string c = Bytes(out());
  // The data starts at 52 + 2 * 536 = 1124, and the two files add 10 + 5 bytes.
  ASSERT_EQ(c.size(), 1124u + 15);
  ASSERT_EQ(Le32(c, 48), 2u);
  // The directory keeps the listing's order, whichever that is.
  const bool tenFirst = EntryPath(c, 0) == u"ten";
  // Whichever file is listed first, its offset is 0 and the second entry's offset equals the first
  // one's size.
  EXPECT_EQ(Le32(c, 52), 0u);
  EXPECT_EQ(Le32(c, 56), tenFirst ? 10u : 5u);
  EXPECT_EQ(Le32(c, 52 + kEntry), tenFirst ? 10u : 5u);
  EXPECT_EQ(Le32(c, 56 + kEntry), tenFirst ? 5u : 10u);
  EXPECT_EQ(c.substr(1124), tenFirst ? "0123456789abcde" : "abcde0123456789");
}

TEST_F(PZPackFileTest, SubFolderPathsAreStoredWithBackslashes) {
  WriteTree(src(), {{"sub/x", "x"}});
  ASSERT_EQ(Pack(src(), out()), 0);
  EXPECT_EQ(EntryPath(Bytes(out()), 0), u"sub\\x");
}

TEST_F(PZPackFileTest, TreeOfNonAsciiNamesRoundTripsByteForByte) {
  Tree tree;
  const char* names[] = {"Fotos/Привет", "Fotos/日本語/写真", "é/ü/ß", "plain", "émoji 😀"};
  // The number in each name keeps the five repeated stems apart. Sizes vary from one file to the
  // next and include an empty one: i = 0 gives 0, i = 1 gives 7919, i = 3 gives 23757 % 20000 =
  // 3757.
  for (int i = 0; i < 200; ++i)
    tree[std::string(names[i % 5]) + "_" + std::to_string(i) + ".jpg"] = RandomBytes((i * 7919) % 20000, i);
  WriteTree(src(), tree);
  ASSERT_EQ(Pack(src(), out()), 0);
  ASSERT_EQ(Unpack(out(), root() / "back"), 0);
  EXPECT_EQ(ReadTree(root() / "back"), tree);
}

TEST_F(PZPackFileTest, PackRefusesBadArgumentsWithoutWriting) {
  WriteTree(src(), {{"a", "a"}, {"deep/b", "b"}});
  EXPECT_EQ(packer.Pack(nullptr, Wide(out()).c_str()), 2);
  EXPECT_EQ(packer.Pack(Wide(src()).c_str(), nullptr), 2);
  EXPECT_EQ(Pack(root() / "missing", out()), 2);
  EXPECT_EQ(Pack(src(), src() / "pack.psk"), 2);
  EXPECT_EQ(Pack(src(), src() / "deep" / "pack.psk"), 2);
  // The folder has a trailing separator and DEEP differs in case from the real subfolder, yet the
  // target still counts as lying inside the folder.
  EXPECT_EQ(Pack(src() / "", src() / "DEEP" / "pack.psk"), 2);
  EXPECT_FALSE(fs::exists(src() / "pack.psk"));
  EXPECT_FALSE(fs::exists(src() / "deep" / "pack.psk"));
  // A sibling whose name merely begins like the folder is outside it.
  EXPECT_EQ(Pack(src(), root() / "src2" / "pack.psk"), 0);

  // Only files count, so a folder that holds nothing but an empty subfolder has nothing to pack.
  fs::create_directories(root() / "empty" / "sub");
  EXPECT_EQ(Pack(root() / "empty", out()), 6);
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(PZPackFileTest, PathLongerThan259UnitsIsNotStored) {
  // 259 UTF-16 units fit; a character outside the BMP takes two of them.
  const std::string fits = std::string(100, 'a') + "/" + std::string(158, 'b');
  WriteTree(src(), {{fits, "ok"}});
  ASSERT_EQ(Pack(src(), out()), 0);
  EXPECT_EQ(EntryPath(Bytes(out()), 0).size(), 259u);
  fs::remove(out());

  // 100 + 1 + 157 + 2 = 260 units would fill the field and leave no room for a closing zero.
  WriteTree(root() / "long", {{std::string(100, 'a') + "/" + std::string(157, 'b') + "😀", "no"}});
  EXPECT_EQ(Pack(root() / "long", out()), 2);
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(PZPackFileTest, WriteFailuresAndFullDisksLeaveNoContainer) {
  // The sizes add up to the 305000 used below. Header and directory take 52 + 2 * 536 = 1124
  // bytes, so each of the two space limits is a single byte short of what is needed.
  WriteTree(src(), {{"a", RandomBytes(300000, 1)}, {"b", RandomBytes(5000, 2)}});
  struct Case {
    const char* name;
    void (*arm)(zx::FaultInjectingFileSystem&);
    int32_t code;
  } cases[] = {
      {"write fails", [](auto& f) { f.Fail(zx::FileCall::Write, 1, EIO, true); }, 10},
      {"disk fills in the data", [](auto& f) { f.FillDiskAt(zx::FileCall::Write, 2); }, 10},
      {"open fails", [](auto& f) { f.Fail(zx::FileCall::Open, 1, EACCES); }, 8},
      {"too little space for the directory", [](auto& f) { f.SetFreeSpace(52 + 2 * 536 - 1); }, 3},
      {"too little space for the data", [](auto& f) { f.SetFreeSpace(52 + 2 * 536 + 305000 - 1); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scope is declared after the faults, so it ends first and the injected file system is no
    // longer installed when it is destroyed.
    zx::FaultInjectingFileSystem faults;
    zx::ScopedFileSystem scope(faults);
    c.arm(faults);
    EXPECT_EQ(Pack(src(), out()), c.code);
    EXPECT_FALSE(fs::exists(out()));
  }
}

TEST_F(PZPackFileTest, UnpackRefusesBadContainersBeforeWritingAnything) {
  WriteTree(src(), {{"a", RandomBytes(1000, 3)}, {"b", RandomBytes(2000, 4)}});
  ASSERT_EQ(Pack(src(), out()), 0);
  const std::string good = Bytes(out());
  auto withPath = [&](const std::u16string& path) { return WithFirstPath(good, path); };
  // Overwrites one 32-bit word, low byte first, in a fresh copy of the good container.
  auto patched = [&](size_t at, uint32_t value) {
    std::string c = good;
    for (int i = 0; i < 4; ++i) c[at + i] = static_cast<char>(value >> (8 * i));
    return c;
  };
  // The data is 3000 bytes long. Whichever file comes first, an offset of 2500 plus at least 1000
  // bytes runs past the end, and so does a size of 4000. A count of 1000 would need 536000 bytes
  // of directory in a file of 4124.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"byte 40 not zero", patched(40, 1)},
      {"second reserved word", patched(44, 7)},
      {"no files", patched(48, 0)},
      {"more entries than the file holds", patched(48, 1000)},
      {"other magic", [&] { std::string c = good; c[2] = 'X'; return c; }()},
      {"entry reserved field", patched(52 + 8, 1)},
      {"cut inside the data", good.substr(0, good.size() - 1)},
      {"offset past the data", patched(52, 2500)},
      {"size past the data", patched(56, 4000)},
      {"parent component", withPath(u"..\\evil")},
      {"parent inside", withPath(u"a\\..\\..\\evil")},
      {"absolute", withPath(u"\\tmp\\evil")},
      {"drive", withPath(u"C:\\evil")},
      {"empty path", withPath(u"")},
      {"only the header", good.substr(0, 53)},
      {"header alone", good.substr(0, 52)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bad = root() / "bad.psk";
    Write(bad, c.bytes);
    // Not even the parent of the target folder may appear. The path cases alter only the first
    // entry, so a sound second entry must not be written either.
    EXPECT_EQ(Unpack(bad, root() / "target" / "x"), 1);
    EXPECT_FALSE(fs::exists(root() / "target"));
    EXPECT_FALSE(fs::exists(root() / "evil"));
  }
  EXPECT_EQ(Unpack(root() / "missing.psk", root() / "target"), 2);
  EXPECT_EQ(packer.Unpack(nullptr, Wide(root()).c_str()), 2);
}

// The shared hostile names as a first entry's path (where a NUL ends the
// stored path, what is left is an ordinary name), and a link already in the
// target folder that would carry an entry outside it.
TEST_F(PZPackFileTest, HostileEntryPathsWriteNothingOutsideTheFolder) {
  WriteTree(src(), {{"a", "alpha"}, {"b", "beta"}});
  ASSERT_EQ(Pack(src(), out()), 0);
  const std::string good = Bytes(out());
  // Four levels deep, so that a name climbing a few folders still lands under the root, where the
  // walk below finds it.
  const fs::path target = root() / "t1" / "t2" / "t3" / "t4";
  for (const std::wstring& name : zx::testing::HostileNames()) {
    SCOPED_TRACE(zx::WideToUtf8(name));
    const std::u16string path(name.begin(), name.end());
    Write(root() / "bad.psk", WithFirstPath(good, path));
    const int32_t code = Unpack(root() / "bad.psk", target);
    if (name.find(L'\0') == std::wstring::npos) {
      EXPECT_EQ(code, 1);
    }
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      if (e.path().filename().string().find("Esc") != std::string::npos) {
        // Seen from the target, a path outside it would begin with "..", so requiring "Esc" as the
        // first component proves the file lies inside.
        EXPECT_EQ(e.path().lexically_relative(target).begin()->string(), "Esc") << e.path();
      }
    }
    fs::remove_all(root() / "t1");
  }

  fs::create_directories(target);
  fs::create_directories(root() / "elsewhere");
  fs::create_symlink(root() / "elsewhere", target / "link");
  // The stored path is an ordinary one, so the container itself passes its checks. The refusal
  // comes from the link met on disk and has its own code, 11 instead of 1.
  Write(root() / "bad.psk", WithFirstPath(good, u"link\\Escaped"));
  EXPECT_EQ(Unpack(root() / "bad.psk", target), 11);
  EXPECT_FALSE(fs::exists(root() / "elsewhere" / "Escaped"));
}

TEST_F(PZPackFileTest, ZipVariantWritesAnArchiveUnzipAccepts) {
  const Tree tree{{"a.txt", "hello"}, {"sub/b.bin", RandomBytes(70000, 5)}, {"sub/deeper/c", ""}};
  WriteTree(src(), tree);
  CPZZipPackFile zip;
  const fs::path archive = root() / "out" / "pack.zip";
  ASSERT_EQ(zip.Pack(Wide(src()).c_str(), Wide(archive).c_str()), 0);
  // An independent reader checks the archive, because a mistake shared by Pack and Unpack could
  // cancel itself out in the round trip. The test needs the unzip program on the machine.
  EXPECT_EQ(RunQuiet({"unzip", "-tq", archive.string()}), 0);
  ASSERT_EQ(zip.Unpack(Wide(archive).c_str(), Wide(root() / "back").c_str()), 0);
  EXPECT_EQ(ReadTree(root() / "back"), tree);

  EXPECT_EQ(zip.Pack(Wide(src()).c_str(), Wide(src() / "in.zip").c_str()), 2);
  Write(root() / "not.zip", "not an archive");
  EXPECT_EQ(zip.Unpack(Wide(root() / "not.zip").c_str(), Wide(root() / "back2").c_str()), 16);
}

TEST_F(PZPackFileTest, ZipVariantReportsAndStopsWhenTheSinkSaysSo) {
  WriteTree(src(), {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
  // Answering 0 asks the packer to stop. The default stopAt of -1 matches none of the percentages
  // expected here, so the first run goes through to the end.
  struct Sink final : IPZPackProgress {
    std::vector<int32_t> seen;
    int32_t stopAt = -1;
    int32_t OnPackProgress(int32_t p) override {
      seen.push_back(p);
      return p == stopAt ? 0 : 1;
    }
  } sink;
  CPZZipPackFile zip;
  zip.SetProgressSink(&sink);
  const fs::path archive = root() / "pack.zip";
  ASSERT_EQ(zip.Pack(Wide(src()).c_str(), Wide(archive).c_str()), 0);
  // After 3, 4 and 5 each file reports 5 + 95 * (i + 1) / 4 in integer division: 95 / 4 is 23,
  // giving 28, then 190 / 4 is 47, giving 52.
  EXPECT_EQ(sink.seen, (std::vector<int32_t>{3, 4, 5, 28, 52, 76, 100}));

  sink.seen.clear();
  // 52 is the report of the second of four files. The first run left a finished archive at this
  // same path, so its absence afterwards shows that a stopped Pack leaves neither a partial
  // archive nor the earlier one.
  sink.stopAt = 52;
  EXPECT_EQ(zip.Pack(Wide(src()).c_str(), Wide(archive).c_str()), 17);
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
