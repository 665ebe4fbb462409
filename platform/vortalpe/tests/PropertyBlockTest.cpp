/*
 * Checks the text form of a project's properties and the binary layout of its chunks. The property
 * tests split a text around its section, parse the section into pairs and build it again; the
 * storable-pair rule is held against that same round trip. The chunk tests build a data chunk or a
 * directory, parse the bytes back and then pass in cut or altered copies that must be refused. The
 * tests share no state, so they can run in any order.
 */
#include "platform/vortalpe/PropertyBlock.h"

#include <gtest/gtest.h>

namespace {

using namespace vortalpe;

TEST(PropertyTextTest, SplitsAroundTheSection) {
  struct Case {
    const wchar_t* text;
    const wchar_t *prefix, *section, *suffix;
  };
  // The section runs from its header to the next line whose first character after blanks is "[".
  // Blanks before that bracket stay in the section, and without a header the whole text is prefix,
  // so the three parts joined give the text again.
  const Case cases[] = {
      {L"[ProjectEngine]\r\na=1\r\n", L"", L"[ProjectEngine]\r\na=1\r\n", L""},
      {L"head\r\n[ProjectEngine]\r\na=1\r\n  [Other]\r\nb=2", L"head\r\n", L"[ProjectEngine]\r\na=1\r\n  ",
       L"[Other]\r\nb=2"},  // the suffix starts at the "["
      {L"[ProjectEngine]\r\na=[x]\r\n[Next]", L"", L"[ProjectEngine]\r\na=[x]\r\n", L"[Next]"},  // "[" mid-line
      {L"no section at all", L"no section at all", L"", L""},
      {L"[projectengine]\r\na=1", L"[projectengine]\r\na=1", L"", L""},  // the header is case-sensitive
  };
  for (const Case& c : cases) {
    const PropertyText split = SplitPropertyText(c.text);
    EXPECT_EQ(split.prefix, c.prefix) << c.text;
    EXPECT_EQ(split.section, c.section) << c.text;
    EXPECT_EQ(split.suffix, c.suffix) << c.text;
  }
}

TEST(PropertyTextTest, ParsesPairsKeepsAnOpenLastLineAndRebuildsWithCrLf) {
  // The input mixes all three line ends. The blank line gives no pair, only the first "="
  // separates, and a line without "=" becomes a key with an empty value.
  const PropertyPairs pairs = ParseSection(L"[ProjectEngine]\r\nModuleName=Book\n\nx=a=b\r\nlone\rLast=7");
  const PropertyPairs expected = {{L"ModuleName", L"Book"}, {L"x", L"a=b"}, {L"lone", L""}, {L"Last", L"7"}};
  EXPECT_EQ(pairs, expected);
  // Building evens out the spelling: "lone" comes back as "lone=", and the open last line gets its
  // line end.
  EXPECT_EQ(BuildSection(pairs), L"[ProjectEngine]\r\nModuleName=Book\r\nx=a=b\r\nlone=\r\nLast=7\r\n");
  // No pairs means no header either.
  EXPECT_EQ(BuildSection({}), L"");
  EXPECT_TRUE(ParseSection(L"[ProjectEngine]").empty());
}

// What IsStorablePair takes reads back as itself after a build and parse.
TEST(PropertyTextTest, OnlyPairsThatReadBackAsThemselvesAreStorable) {
  // A "[" is refused only where it comes first in the key after blanks, as the line would then
  // read as a section header. "=" would end the key early, a line break in key or value would
  // start another line, and a lone surrogate is not valid text.
  struct Case {
    const wchar_t *key, *value;
    bool storable;
  } cases[] = {
      {L"ModuleID", L"7", true},      {L"x", L"a=b [c]", true},      {L"a]", L"", true},
      {L"k[", L"v", true},           {L"[Other]", L"v", false},     {L"  [Other]", L"v", false},
      {L"\t[x", L"v", false},        {L"a=b", L"c", false},         {L"a\rb", L"c", false},
      {L"a\nb", L"c", false},        {L"", L"c", false},            {L"Email", L"a@b\r\nTemplatePath=/evil/t.prj", false},
      {L"Email", L"a\nb", false},     {L"k", L"a\xDF00", false},       {L"\xD800k", L"v", false},
      {L"k", L"\U0001F600", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStorablePair(c.key, c.value), c.storable) << c.key << " / " << c.value;
    // A pair before ModuleID: what is storable leaves ModuleID readable too.
    const PropertyPairs pairs = {{c.key, c.value}, {L"ModuleID", L"7"}};
    // The "[Next]" header makes the split find the section's end as it would in a longer text.
    const PropertyPairs back = ParseSection(SplitPropertyText(BuildSection(pairs) + L"[Next]\r\n").section);
    if (c.storable) EXPECT_EQ(back, pairs) << c.key;
  }
}

TEST(ChunkLayoutTest, DataChunkRoundTripsInKeyOrderWithPadding) {
  const std::map<uint32_t, std::string> values = {{7, "seven"}, {1, "ab"}, {3, ""}};
  const std::string chunk = BuildDataChunk(values);
  // 16 + 3 * 12 + 7 bytes = 59, padded to 60.
  ASSERT_EQ(chunk.size(), 60u);
  EXPECT_EQ(GetBe32(chunk.data() + 8), 60u);
  EXPECT_EQ(GetBe32(chunk.data() + 12), 3u);
  // Rows are key, offset and size in key order, whatever the order above. Offsets count from the
  // first value byte: the empty value 3 sits at 2 and takes nothing, so 7 starts at 2 as well.
  const uint32_t table[][3] = {{1, 0, 2}, {3, 2, 0}, {7, 2, 5}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(GetBe32(chunk.data() + 16 + 12 * i + 4 * k), table[i][k]);
  std::map<uint32_t, std::string> back;
  ASSERT_TRUE(ParseDataChunk(chunk, back));
  EXPECT_EQ(back, values);
  // The values start at 16 + 36 = 52 and the last one fills bytes 54 to 58, so a cut at 55 leaves
  // it incomplete.
  EXPECT_FALSE(ParseDataChunk(chunk.substr(0, 55), back));
  EXPECT_TRUE(BuildDataChunk({}).empty());
}

TEST(ChunkLayoutTest, DirectoryGivesSizesAndRefusesOtherFiles) {
  std::string file(24, 'h');
  // The directory follows 24 header bytes. The offsets go in as 0 and BuildDirectory fills them by
  // adding up the sizes: 0, 4 and 12.
  file += BuildDirectory({{Tag("head"), 0, 4}, {kDataTag, 0, 8}, {Tag("tail"), 0, 3}});
  // 4 + 8 + 3 bytes, just what the three entries claim.
  file += std::string(15, 'c');
  std::vector<ChunkEntry> entries;
  ASSERT_TRUE(ParseDirectory(file, file.size(), entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].tag, kDataTag);
  EXPECT_EQ(entries[1].offset, 4u);
  EXPECT_EQ(entries[1].size, 8u);
  EXPECT_EQ(entries[2].size, 3u);
  std::string other = file;
  // Byte 24 is the first of the directory's own tag.
  other[24] = 'X';
  EXPECT_FALSE(ParseDirectory(other, other.size(), entries));
  EXPECT_FALSE(ParseDirectory(file.substr(0, 40), 40, entries));
}

}  // namespace
