#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "util/IniTools.h"
#include "util/TextIniTool.h"

namespace {

// What a store holds, written as "[section]k=v|k=v" per section in order.
std::wstring Dump(const CIniTools& ini) {
  std::wstring out;
  for (const auto& name : ini.GetSectionList()) {
    const CIniSection* s = ini.GetSection(name);
    out += L"[" + name + L"]";
    if (!s) continue;
    bool first = true;
    for (const auto& key : s->GetSectionList()) {
      std::wstring value;
      s->GetValue(key, value);
      out += (first ? L"" : L"|") + key + L"=" + value;
      first = false;
    }
  }
  return out;
}

std::wstring ParseAndDump(const std::wstring& text) {
  std::vector<wchar_t> buffer(text.begin(), text.end());
  buffer.push_back(0);
  CIniTools ini;
  ini.Parse(buffer.data());
  return Dump(ini);
}

TEST(IniParserTest, Table) {
  struct Case {
    const wchar_t* text;
    const wchar_t* want;
  } cases[] = {
      // Spaces before '=' belong to the key, after the value to the value.
      {L"[A]\r\nx = 1 \r\n", L"[A]x =1 "},
      // Keys before the first section are ignored; a last line without end still counts.
      {L"y=2\n[A]\nx=1", L"[A]x=1"},
      // [A] and [a] are one section, listed once.
      {L"[A]\nx=1\n[a]\ny=2\n", L"[A]x=1|y=2"},
      // A comment line is skipped; a ';' after a value belongs to the value.
      {L"[A]\n;k=v\nx=1;c\n", L"[A]x=1;c"},
      // Keys compare exactly; a repeated key keeps its place and takes the new value.
      {L"[A]\nKey=1\nkey=2\nKey=3\n", L"[A]Key=3|key=2"},
      // An empty value is kept in the store; blanks and tabs after '=' are skipped.
      {L"[A]\nx=\ny= \t\nz=\t v\n", L"[A]x=|y=|z=v"},
      // Keys start with a letter or digit: punctuation before them is skipped.
      {L"[A]\n  -_x=1\n", L"[A]x=1"},
      // A key runs across line ends until its '='.
      {L"[A]\nab\ncd=1\n", L"[A]ab\ncd=1"},
      // A key and '=' at the very end, or a header without ']', are dropped.
      {L"[A]\nx=", L"[A]"},
      {L"[A]\nx=1\n[B", L"[A]x=1"},
      // Section names keep their spaces; "[]" is a section with an empty name.
      {L"[ S p ]\nk=v\n[]\nq=1", L"[ S p ]k=v[]q=1"},
      // Garbage parses as far as it is valid.
      {L"]]==;;\n\0ignored", L""},
      // A '=' where a key could start is skipped; the key then runs to the next '='.
      {L"[A]\n=x\n==\n", L"[A]x\n=="},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAndDump(c.text), c.want) << c.text;
}

TEST(IniParserTest, TerminatorsAreWrittenIntoTheText) {
  wchar_t text[] = L"[A]\nk=v\n;note\n";
  CIniTools ini;
  ini.Parse(text);
  EXPECT_EQ(text[2], 0);   // ']'
  EXPECT_EQ(text[5], 0);   // '='
  EXPECT_EQ(text[7], 0);   // line end after the value
  EXPECT_EQ(text[8], 0);   // the comment
  EXPECT_EQ(text[12], 0);
  EXPECT_EQ(text[13], L'\n');
}

TEST(IniToolsTest, SetGetDeleteAndOrder) {
  CIniTools ini;
  EXPECT_FALSE(ini.IsModified());
  EXPECT_EQ(ini.Insert(L"First"), 1);
  EXPECT_EQ(ini.Insert(L"FIRST"), 0);
  EXPECT_EQ(ini.Set(L"second", L"n", 42), 1);
  EXPECT_EQ(ini.Set(L"First", L"c", COLORREF(0xFF8000)), 1);
  EXPECT_EQ(ini.Set(L"first", L"s", L"text"), 1);
  EXPECT_TRUE(ini.IsModified());
  EXPECT_EQ(Dump(ini), L"[First]c=0,128,255|s=text[second]n=42");

  int n = -1;
  EXPECT_EQ(ini.Get(L"SECOND", L"n", n), 1);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(ini.Get(L"second", L"N", n), 0);  // keys are exact
  COLORREF color = 0;
  EXPECT_EQ(ini.Get(L"First", L"c", color), 1);
  EXPECT_EQ(color, 0xFF8000u);
  ini.Set(L"First", L"bad", L"12abc");
  EXPECT_EQ(ini.Get(L"First", L"bad", n), 1);
  EXPECT_EQ(n, 12);
  std::wstring s = L"kept";
  EXPECT_EQ(ini.Get(L"none", L"s", s), 0);
  EXPECT_EQ(s, L"kept");
  EXPECT_EQ(ini.Get(nullptr, L"s", s), 0);

  ini.SetModifiedFlag(0);
  EXPECT_EQ(ini.Delete(L"First", L"missing"), 0);
  EXPECT_TRUE(ini.IsModified());
  EXPECT_EQ(ini.Delete(L"First", L"s"), 1);
  EXPECT_EQ(ini.Delete(L"nothing", nullptr), 0);
  // Deleting under another spelling removes the section from the order too,
  // so that adding it again lists it once.
  EXPECT_EQ(ini.Delete(L"FIRST", nullptr), 1);
  EXPECT_EQ(ini.GetSection(L"first"), nullptr);
  ini.Set(L"First", L"k", L"v");
  EXPECT_EQ(Dump(ini), L"[second]n=42[First]k=v");
}

class IniFileTest : public zx::testing::RootedTest {};

TEST(IniNoCaseLessTest, OrdersAsTheFullFold) {
  // ASCII pairs, characters between the two letter ranges, and characters
  // outside ASCII that fold onto ASCII letters (Kelvin sign, long s).
  const std::vector<std::wstring> names = {
      L"sec", L"SEC", L"Sec2", L"se", L"", L"a", L"Z", L"[", L"_x", L"`", L"{",
      L"\u212A", L"k", L"K", L"\u017Fec", L"s\u00C9c", L"s\u00E9c", L"\u0130", L"i", L"\u00FF", L"\u0178",
      std::wstring(1, static_cast<wchar_t>(0x1F600)), L"\x7F", L"\x80"};
  const CIniNoCaseLess less;
  for (const auto& a : names) {
    for (const auto& b : names) {
      EXPECT_EQ(less(a, b), zx::CompareNoCase(a, b) < 0) << testing::PrintToString(a) << " " << testing::PrintToString(b);
    }
  }
  CIniTools ini;
  ini.Set(L"\u017Fec", L"k", 1);
  EXPECT_EQ(ini.GetSectionList().size(), 1u);
  ini.Set(L"SEC", L"k", 2);
  EXPECT_EQ(ini.GetSectionList().size(), 1u);
}

TEST_F(IniFileTest, SaveWritesUtf16WithoutMarkAndLoadsBack) {
  const std::wstring path = zx::FromPath(File("data/store.ini"));
  CIniTools ini;
  ini.Set(L"Ä", L"k", L"中 v ");
  ini.Set(L"B", L"empty", L"");
  ASSERT_EQ(ini.Save(path.c_str()), 1);
  EXPECT_FALSE(ini.IsModified());
  const std::string bytes = zx::testing::ReadBytes(zx::ToPath(path));
  EXPECT_EQ(bytes.substr(0, 4), std::string("[\0\xC4\0", 4));
  EXPECT_EQ(bytes.size() % 2, 0u);

  CIniTools again(path.c_str());
  EXPECT_STREQ(again.GetFileName(), path.c_str());
  EXPECT_EQ(Dump(again), L"[Ä]k=中 v [B]empty=");

  // Files with a mark, and UTF-8 files, load too.
  zx::testing::WriteBytes(File("u8.ini"), "\xEF\xBB\xBF[S]\r\nk=\xC3\xA4\r\n");
  EXPECT_EQ(again.Load(zx::FromPath(root() / "u8.ini").c_str()), 1);
  EXPECT_EQ(Dump(again), L"[S]k=ä");
  zx::testing::WriteBytes(File("u16.ini"), std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x2D\x4E", 16));
  EXPECT_EQ(again.Load(zx::FromPath(root() / "u16.ini").c_str()), 1);
  EXPECT_EQ(Dump(again), L"[S]k=中");
}

TEST_F(IniFileTest, LoadAndSaveFailures) {
  CIniTools ini;
  ini.Set(L"A", L"k", L"v");
  const std::wstring missing = zx::FromPath(root() / "missing.ini");
  EXPECT_EQ(ini.Load(missing.c_str()), 0);
  EXPECT_EQ(Dump(ini), L"");
  EXPECT_STREQ(ini.GetFileName(), missing.c_str());
  // A folder opens on this system but cannot be read: no file either.
  ini.Set(L"A", L"k", L"v");
  const std::wstring folder = zx::FromPath(root());
  EXPECT_EQ(ini.Load(folder.c_str()), 0);
  EXPECT_EQ(Dump(ini), L"");
  EXPECT_STREQ(ini.GetFileName(), folder.c_str());
  EXPECT_EQ(ini.Load(nullptr), 0);
  EXPECT_STREQ(ini.GetFileName(), L"");
  EXPECT_EQ(ini.Save(), 0);  // no file name

  // A failed save keeps the old file and the modified flag.
  const std::wstring path = zx::FromPath(File("keep.ini"));
  ini.Set(L"A", L"k", L"v");
  ASSERT_EQ(ini.Save(path.c_str()), 1);
  ini.Set(L"A", L"k", L"w");
  EXPECT_EQ(ini.Save(zx::FromPath(root() / "no" / "such" / "x.ini").c_str()), 0);
  EXPECT_TRUE(ini.IsModified());
  CIniTools back(path.c_str());
  std::wstring v;
  EXPECT_EQ(back.Get(L"A", L"k", v), 1);
  EXPECT_EQ(v, L"v");
}

TEST(IniSectionTest, WriteStopsWhenTheStreamFails) {
  CIniSection s;
  s.SetValue(L"a", L"1");
  char buffer[64];
  std::FILE* f = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(s.Write(f, L"S"), 1);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(buffer, "[\0S\0]\0\n\0a\0=\0" "1\0\n\0", 16), 0);
  EXPECT_EQ(s.Write(nullptr, L"S"), 0);
  std::FILE* full = fmemopen(buffer, 4, "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(s.Write(full, L"S"), 0);
  std::fclose(full);
}

// ---- Property store ----

std::wstring PropertyText(CTextIniTool& tool) {
  const uint32_t n = tool.GetIniStrData(nullptr, 0);
  std::vector<wchar_t> buffer(n);
  if (n) {
    EXPECT_EQ(tool.GetIniStrData(buffer.data(), n), 1u);
  }
  return std::wstring(buffer.data());
}

TEST(TextIniToolTest, PropertyTextAndItsLength) {
  CTextIniTool tool;
  EXPECT_EQ(tool.GetIniStrData(nullptr, 0), 1u);  // the terminator alone
  wchar_t one[1] = {L'x'};
  EXPECT_EQ(tool.GetIniStrData(one, 1), 1u);
  EXPECT_EQ(one[0], 0);

  wchar_t text[] = L"[A]\nx=1\n[a]\ny=2\n[Empty]\nz=\n[B]\ne=\nk=v\n";
  EXPECT_EQ(tool.Parse(0, text), 1);
  const std::wstring want = L"[A]\nx=1\ny=2\n[B]\nk=v\n";
  EXPECT_EQ(tool.GetIniStrData(nullptr, 0), want.size() + 1);
  EXPECT_EQ(PropertyText(tool), want);
  std::vector<wchar_t> small(want.size(), L'#');
  EXPECT_EQ(tool.GetIniStrData(small.data(), static_cast<uint32_t>(small.size())), 0u);
  EXPECT_EQ(small[0], L'#');  // nothing written

  EXPECT_EQ(tool.Parse(0, nullptr), 1);  // clears
  EXPECT_EQ(tool.GetIniStrData(nullptr, 0), 1u);
}

TEST(TextIniToolTest, TypedProperties) {
  CTextIniTool tool;
  tool.SetPropertyString(nullptr, L"name", L"Photo");
  tool.SetPropertyInt(nullptr, L"n", -12);
  tool.SetPropertyDouble(L"Geo", L"d", 1.5);
  tool.SetPropertyString(nullptr, L"bad", L"12abc");
  tool.SetPropertyString(nullptr, L"empty", L"");
  EXPECT_EQ(PropertyText(tool), L"[Property]\nname=Photo\nn=-12\nbad=12abc\n[Geo]\nd=1.500000\n");

  wchar_t buffer[16];
  EXPECT_EQ(tool.GetPropertyString(L"Property", L"name", L"def", buffer, 16), 5);
  EXPECT_STREQ(buffer, L"Photo");
  EXPECT_EQ(tool.GetPropertyString(nullptr, L"missing", L"def", buffer, 16), 0);
  EXPECT_STREQ(buffer, L"def");
  EXPECT_EQ(tool.GetPropertyString(nullptr, L"empty", L"def", buffer, 16), 0);
  EXPECT_STREQ(buffer, L"");  // a present empty value wins over the default
  EXPECT_EQ(tool.GetPropertyString(nullptr, L"name", nullptr, nullptr, 16), 0);
  // A value longer than the buffer is cut; nothing is written past it.
  wchar_t tiny[4] = {L'#', L'#', L'#', L'#'};
  EXPECT_EQ(tool.GetPropertyString(nullptr, L"name", nullptr, tiny, 3), 5);
  EXPECT_STREQ(tiny, L"Ph");
  EXPECT_EQ(tiny[3], L'#');

  EXPECT_EQ(tool.GetPropertyInt(nullptr, L"n", 7), -12);
  EXPECT_EQ(tool.GetPropertyInt(nullptr, L"bad", 7), 12);
  EXPECT_EQ(tool.GetPropertyInt(nullptr, L"empty", 7), 7);
  EXPECT_EQ(tool.GetPropertyInt(nullptr, L"missing", 7), 7);
  EXPECT_DOUBLE_EQ(tool.GetPropertyDouble(L"Geo", L"d", 0), 1.5);
  EXPECT_DOUBLE_EQ(tool.GetPropertyDouble(L"Geo", L"none", 2.5), 2.5);
}

TEST(TextIniToolTest, BinaryBlocks) {
  CTextIniTool tool;
  const unsigned char bytes[] = {0x01, 0xAB};
  EXPECT_EQ(tool.SetPropertyStruct(nullptr, L"blk", bytes, 2), 1);
  wchar_t text[8];
  tool.GetPropertyString(nullptr, L"blk", nullptr, text, 8);
  EXPECT_STREQ(text, L"01ab");

  unsigned char four[4] = {9, 9, 9, 9};
  EXPECT_EQ(tool.GetPropertyStruct(nullptr, L"blk", four, 4), 1);
  EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{0x01, 0xAB, 0xAB, 0xAB}));
  EXPECT_EQ(tool.GetPropertyStruct(nullptr, L"absent", four, 4), 1);
  EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{0, 0, 0, 0}));
  EXPECT_EQ(tool.GetPropertyStruct(nullptr, L"blk", nullptr, 4), 0);
  EXPECT_EQ(tool.GetPropertyStruct(nullptr, L"blk", four, 0), 0);

  EXPECT_EQ(tool.SetPropertyStruct(nullptr, L"blk", nullptr, 2), 1);
  EXPECT_EQ(tool.GetPropertyString(nullptr, L"blk", L"x", text, 8), 0);
  EXPECT_STREQ(text, L"");

  // Round trip of every byte value.
  unsigned char all[256], back[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  tool.SetPropertyStruct(L"S", L"all", all, 256);
  tool.GetPropertyStruct(L"S", L"all", back, 256);
  EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(BlockConversionTest, StringToStructReadsOnlyWhatTheTextHolds) {
  struct Case {
    const wchar_t* text;
    std::vector<unsigned char> want;
  } cases[] = {
      {L"0aff", {0x0A, 0xFF}},
      {L"0AFf", {0x0A, 0xFF}},
      {L"a-", {0x0A, 0x0A}},        // one digit before a non-digit is read alone
      {L"zz01", {0x00, 0x01}},      // no number at first: 0
      {L"12zz", {0x12, 0x12}},      // no number later: the previous byte
      {L"", {0, 0, 0}},
      {L"0102030405", {1, 2}},      // only 2 x size characters are read
  };
  for (const auto& c : cases) {
    // The text sits at the end of its allocation so that any read past its
    // terminator is caught by the address sanitizer.
    const size_t n = std::wcslen(c.text) + 1;
    std::unique_ptr<wchar_t[]> exact(new wchar_t[n]);
    std::wmemcpy(exact.get(), c.text, n);
    std::vector<unsigned char> got(c.want.size(), 0x5A);
    _String2Struct(got.data(), static_cast<uint32_t>(got.size()), exact.get());
    EXPECT_EQ(got, c.want) << c.text;
  }
  wchar_t out[7];
  const unsigned char bytes[] = {0x00, 0x7F, 0xFE};
  _Struct2String(bytes, 3, out);
  EXPECT_STREQ(out, L"007ffe");
  _Struct2String(bytes, 0, out);
  EXPECT_STREQ(out, L"");
}

}  // namespace
