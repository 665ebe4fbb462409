/*
 * Builds small project files in memory, changes their properties through CPEPropertyWrapper2 and
 * compares the saved bytes with files built the same way. A file is a 24-byte head, a TABL
 * directory and the chunks; the properties are UTF-16LE ini text stored as value 1 of the "data"
 * chunk, in the section [ProjectEngine]. A wrapper reads the file when it is constructed, setters
 * change its copy, and Save writes the result back. Tests therefore open a second wrapper, or take
 * the file apart with Chunks, to see what reached the disk.
 */
#include "contentdb/formats/PEFileProperty.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <string>

#include "FormatsTestSupport.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/vortalpe/PropertyBlock.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using namespace pz4fmt::testing;
using vortalpe::GetBe32;
using vortalpe::PutBe32;

namespace {

// A "data" chunk with its values in the given (stored) order.
std::string DataChunk(const std::vector<std::pair<uint32_t, std::string>>& values) {
  // The table has 12 bytes per value: key, offset and size, all big-endian. Offsets count from the
  // start of the body, so the first is 0 and the next is the first value's size.
  std::string table, body;
  for (const auto& [key, bytes] : values) {
    PutBe32(table, key);
    PutBe32(table, static_cast<uint32_t>(body.size()));
    PutBe32(table, static_cast<uint32_t>(bytes.size()));
    body += bytes;
  }
  std::string chunk;
  PutBe32(chunk, 16);
  chunk += "data";
  // Rounded up to a multiple of four, and the stored size includes the padding: a single value of
  // 3 bytes gives 16 + 12 + 3 = 31, stored as 32 with one zero byte at the end.
  const size_t size = (16 + table.size() + body.size() + 3) / 4 * 4;
  PutBe32(chunk, static_cast<uint32_t>(size));
  PutBe32(chunk, static_cast<uint32_t>(values.size()));
  chunk += table + body;
  chunk.resize(size, '\0');
  return chunk;
}

// Tags must have exactly four characters, since each directory entry is a tag and a 4-byte offset.
// Offsets count from the end of the directory: after a first chunk of 16 bytes the second one has
// offset 16.
std::string ProjectFile(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string file = "ENGINEHEAD-24-BYTES-----";
  file += "TABL";
  PutBe32(file, static_cast<uint32_t>(chunks.size()));
  uint32_t offset = 0;
  for (const auto& [tag, bytes] : chunks) {
    file += tag;
    PutBe32(file, offset);
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& [tag, bytes] : chunks) file += bytes;
  return file;
}

// The lengths 5, 11 and 3 are not multiples of four, so padding added to a single value or to a
// foreign chunk would show.
const std::string kHead = "head chunk bytes", kTail = "tail!", kSeven = "value seven", kThree = "333";

class PEFilePropertyTest : public zx::testing::RootedTest {
 protected:
  // Each call writes the same path, so a later Put replaces the file of an earlier one.
  fs::path Put(const std::string& bytes) {
    const fs::path path = File("p/a.cft");
    WriteBytes(path, bytes);
    return path;
  }
  std::string Text(const std::wstring& text) { return zx::WideToUtf16Le(text); }
  // The chunks of a saved file: tag -> bytes, checking the directory's running offsets.
  std::vector<std::pair<std::string, std::string>> Chunks(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_EQ(file.substr(24, 4), "TABL");
    const uint32_t n = GetBe32(file.data() + 28);
    const size_t end = 32 + 8 * n;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t offset = GetBe32(file.data() + 36 + 8 * i);
      // Entries carry no size, so a chunk ends where the next one begins, at 44 + 8i = 36 + 8(i +
      // 1), and the last one ends with the file. An offset that was not updated therefore cuts the
      // wrong bytes out.
      const uint32_t next = i + 1 < n ? GetBe32(file.data() + 44 + 8 * i) : static_cast<uint32_t>(file.size() - end);
      out.emplace_back(file.substr(32 + 8 * i, 4), file.substr(end + offset, next - offset));
    }
    return out;
  }
};

TEST_F(PEFilePropertyTest, SetAndSaveKeepTheOtherChunksAndValues) {
  const std::string text = Text(L"pre\r\n[ProjectEngine]\r\nModuleName=Book\r\nPaper=A4\r\n[Later]\r\nz=1");
  // The values are stored as 7, 1, 3 on purpose, and the property text has foreign lines before
  // and after its section.
  const fs::path path = Put(ProjectFile({{"head", kHead}, {"data", DataChunk({{7, kSeven}, {1, text}, {3, kThree}})},
                                         {"tail", kTail}}));
  CPEPropertyWrapper2 props(Wide(path).c_str());
  ASSERT_EQ(props.IsValid(), 1);
  wchar_t buffer[260] = {};
  // Keys match without regard to case, and the count includes the closing zero: "Book" gives 5.
  EXPECT_EQ(props.GetPropertyString(L"modulename", buffer, L"", 260), 5u);
  EXPECT_STREQ(buffer, L"Book");
  ASSERT_EQ(props.SetPropertyString(L"ModuleName", L"X"), 1);
  ASSERT_EQ(props.Save(), 1);

  const auto chunks = Chunks(ReadBytes(path));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], std::make_pair(std::string("head"), kHead));
  EXPECT_EQ(chunks[2], std::make_pair(std::string("tail"), kTail));
  const std::string& data = chunks[1].second;
  ASSERT_EQ(GetBe32(data.data() + 12), 3u);
  const std::wstring saved = L"pre\r\n[ProjectEngine]\r\nModuleName=X\r\nPaper=A4\r\n[Later]\r\nz=1";
  // Save writes the values in ascending key order. The shorter text moves the values behind it, so
  // their offsets are worked out anew, while the lines around the section stay as they were.
  EXPECT_EQ(data, DataChunk({{1, Text(saved)}, {3, kThree}, {7, kSeven}}));  // keys 1, 3, 7, running offsets
  EXPECT_EQ(data.size() % 4, 0u);

  // A second Save on the same object is right too.
  ASSERT_EQ(props.SetPropertyInt(L"Pages", 12), 1);
  ASSERT_EQ(props.Save(), 1);
  CPEPropertyWrapper2 again(Wide(path).c_str());
  EXPECT_EQ(again.GetPropertyInt(L"pages", 0), 12);
  buffer[0] = 0;
  again.GetPropertyString(L"ModuleName", buffer, L"", 260);
  EXPECT_STREQ(buffer, L"X");
  EXPECT_EQ(Chunks(ReadBytes(path))[2].second, kTail);
}

// The engine's rules hold here too: a value with CR LF would plant a second
// key, a key with "=" would read back as another key, one starting with
// "[" would end the section for every key after it.
TEST_F(PEFilePropertyTest, KeysAndValuesThatWouldNotReadBackAreRefused) {
  const std::string text = Text(L"[ProjectEngine]\r\nModuleName=Book\r\n");
  const fs::path path = Put(ProjectFile({{"data", DataChunk({{1, text}})}}));
  CPEPropertyWrapper2 props(Wide(path).c_str());
  ASSERT_EQ(props.IsValid(), 1);
  EXPECT_EQ(props.SetPropertyString(L"Email", L"a@b\r\nTemplatePath=/evil/t.prj"), 0);
  EXPECT_EQ(props.SetPropertyString(L"a=b", L"c"), 0);
  EXPECT_EQ(props.SetPropertyString(L"[Other]", L"v"), 0);
  // Blanks in front do not hide the bracket.
  EXPECT_EQ(props.SetPropertyString(L"  [Other]", L"v"), 0);
  EXPECT_EQ(props.SetPropertyString(L"Bad\n", L"v"), 0);
  // A refused call leaves the object usable, and a later valid change is saved as usual.
  ASSERT_EQ(props.SetPropertyString(L"ModuleID", L"7"), 1);
  ASSERT_EQ(props.Save(), 1);

  CPEPropertyWrapper2 again(Wide(path).c_str());
  wchar_t buffer[260] = {};
  EXPECT_EQ(again.GetPropertyString(L"TemplatePath", buffer, L"", 260), 0u);  // not there
  again.GetPropertyString(L"ModuleID", buffer, L"", 260);
  EXPECT_STREQ(buffer, L"7");
  again.GetPropertyString(L"ModuleName", buffer, L"", 260);
  EXPECT_STREQ(buffer, L"Book");
  // The whole value was refused; the harmless part before the line break was not stored either.
  EXPECT_EQ(again.GetPropertyString(L"Email", buffer, L"", 260), 0u);
}

// Another writer saved the file after the wrapper read it: its chunks no
// longer stand where the wrapper's directory says, so it does not save.
TEST_F(PEFilePropertyTest, AFileChangedSinceItWasReadIsNotSavedOver) {
  auto file = [&](const std::string& head, const std::string& tail, const wchar_t* value) {
    return ProjectFile({{"head", head},
                        {"data", DataChunk({{1, Text(std::wstring(L"[ProjectEngine]\r\nA=") + value + L"\r\n")}})},
                        {"tail", tail}});
  };
  const fs::path path = Put(file(kHead, kTail, L"1"));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // Replaced, as the engine saves: a new file with a longer first chunk.
  CPEPropertyWrapper2 props(Wide(path).c_str());
  // The longer first chunk moves the data chunk from offset 16 to 32, so writing by the wrapper's
  // old directory would land inside the other writer's bytes.
  const std::string replaced = file(kHead + kHead, kTail, L"2");
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, replaced));
  ASSERT_EQ(props.SetPropertyString(L"B", L"3"), 1);
  EXPECT_EQ(props.Save(), 0);
  EXPECT_EQ(ReadBytes(path), replaced);

  // Rewritten in place to the same size and time, the chunks moved: the
  // directory read again from the file tells.
  WriteBytes(path, file(kHead, kTail, L"1"));
  CPEPropertyWrapper2 inPlace(Wide(path).c_str());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The first chunk gains four bytes and the last keeps just "!", so the total is equal while the
  // data chunk starts at 20 instead of 16.
  const std::string moved = file(kHead + "++++", kTail.substr(4), L"1");
  ASSERT_EQ(moved.size(), ReadBytes(path).size());
  {
    // "r+b" overwrites the existing file without truncating or replacing it, so it remains the
    // same file to the system.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(moved.data(), 1, moved.size(), f), moved.size());
    std::fclose(f);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // With the old times put back, size and time match what the wrapper saw, and just the
  // directory's contents can reveal the change.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(inPlace.SetPropertyString(L"B", L"3"), 1);
  EXPECT_EQ(inPlace.Save(), 0);
  EXPECT_EQ(ReadBytes(path), moved);

  // Read afresh, the same change is saved whole.
  CPEPropertyWrapper2 fresh(Wide(path).c_str());
  ASSERT_EQ(fresh.SetPropertyString(L"B", L"3"), 1);
  ASSERT_EQ(fresh.Save(), 1);
  const auto chunks = Chunks(ReadBytes(path));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].second, kHead + "++++");
  EXPECT_EQ(chunks[2].second, kTail.substr(4));
  CPEPropertyWrapper2 again(Wide(path).c_str());
  EXPECT_EQ(again.GetPropertyInt(L"A", 0), 1);
  EXPECT_EQ(again.GetPropertyInt(L"B", 0), 3);
}

TEST_F(PEFilePropertyTest, EverySectionLineEndsCrLfAndAnOpenLastLineSurvives) {
  const fs::path path =
      Put(ProjectFile({{"data", DataChunk({{1, Text(L"[ProjectEngine]\nA=1\rB=2\r\nLast=9")}})}}));
  CPEPropertyWrapper2 props(Wide(path).c_str());
  EXPECT_EQ(props.GetPropertyInt(L"Last", 0), 9);
  ASSERT_EQ(props.SetPropertyString(L"A", L"one"), 1);
  ASSERT_EQ(props.Save(), 1);
  const std::string data = Chunks(ReadBytes(path))[0].second;
  EXPECT_EQ(data, DataChunk({{1, Text(L"[ProjectEngine]\r\nA=one\r\nB=2\r\nLast=9\r\n")}}));
  // Removing every pair drops the section, and with nothing around it value 1 goes.
  CPEPropertyWrapper2 empty(Wide(path).c_str());
  // An empty value removes the pair, and the keys are again found in a different case.
  for (const wchar_t* key : {L"a", L"B", L"last"}) empty.SetPropertyString(key, L"");
  ASSERT_EQ(empty.Save(), 1);
  // The directory entry remains, now with no bytes behind it.
  EXPECT_EQ(Chunks(ReadBytes(path))[0].second, "");
}

TEST_F(PEFilePropertyTest, AFileWithoutDataGainsItLast) {
  const fs::path path = Put(ProjectFile({{"head", kHead}, {"tail", kTail}}));
  CPEPropertyWrapper2 props(Wide(path).c_str());
  EXPECT_EQ(props.GetPropertyInt(L"ModuleID", 5), 0);  // absent: 0 whatever the default
  // Neither the chunk nor the section exists yet; both are created by this first property and its
  // Save.
  props.SetPropertyInt(L"ModuleID", 42);
  ASSERT_EQ(props.Save(), 1);
  const auto chunks = Chunks(ReadBytes(path));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].second, kHead);
  EXPECT_EQ(chunks[1].second, kTail);
  // The new chunk goes behind the existing ones, so their order and contents stay the same.
  EXPECT_EQ(chunks[2].first, "data");
  EXPECT_EQ(chunks[2].second, DataChunk({{1, Text(L"[ProjectEngine]\r\nModuleID=42\r\n")}}));
}

TEST_F(PEFilePropertyTest, AFileWithoutADirectoryIsRefusedAndLeftAlone) {
  const std::string other = std::string(24, 'h') + "NOPE" + std::string(40, 'x');
  const fs::path path = Put(other);
  CPEPropertyWrapper2 props(Wide(path).c_str());
  // A file that could be read counts as valid even without a TABL directory; the refusal comes
  // from Save.
  EXPECT_EQ(props.IsValid(), 1);
  wchar_t buffer[8] = L"keep";
  EXPECT_EQ(props.GetPropertyString(L"a", buffer, L"", 8), 0u);
  // When nothing is found the buffer stays untouched; the empty default is not copied into it.
  EXPECT_STREQ(buffer, L"keep");
  // Setting succeeds because it changes just the copy in memory.
  EXPECT_EQ(props.SetPropertyString(L"a", L"b"), 1);
  EXPECT_EQ(props.Save(), 0);
  EXPECT_EQ(ReadBytes(path), other);
  CPEPropertyWrapper2 missing(Wide(path.parent_path() / "none.cft").c_str());
  EXPECT_EQ(missing.Save(), 0);
}

TEST_F(PEFilePropertyTest, GetPropertyStringCutsAndTerminates) {
  const fs::path path = Put(ProjectFile({{"data", DataChunk({{1, Text(L"[ProjectEngine]\r\nK=abcdef\r\n")}})}}));
  CPEFilePropertyImp imp(Wide(path).c_str());
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  // The count of 4 includes the closing zero, so three letters fit, and the result is the number
  // of characters written with that zero. The buffer starts full of 'x', so the terminator must
  // really be written.
  EXPECT_EQ(imp.GetPropertyString(L"k", buffer, 4), 4);
  EXPECT_STREQ(buffer, L"abc");
  // A null buffer asks for the size needed: six letters and the zero make 7. An empty key finds
  // nothing and gives 0.
  EXPECT_EQ(imp.GetPropertyString(L"K", nullptr, 0), 7);
  EXPECT_EQ(imp.GetPropertyString(L"", buffer, 4), 0);
}

}  // namespace
