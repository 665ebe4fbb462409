/*
 * Pins down the results of the CPZ4StrTool string helpers: comparing, number and colour parsing,
 * editing, URL escaping, e-mail checks, a fixed-position record and a reversible scrambler. Most
 * tests walk a table of inputs and expected results, where each row stands for one rule or edge
 * case, and print the input when a row fails. Pairs of opposite functions are also run against
 * each other, so that a change to one side alone is noticed. The scrambler and file-writer tests
 * use a rooted fixture, since they work with a settings file and a text file on disk.
 */
#include "util/PZ4StrTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "util/PzPath.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace pz4_str_tool_test {
namespace {

using S = CPZ4StrTool;

TEST(StrToolTest, ComparisonsAndPredicates) {
  EXPECT_EQ(S::EqualI(L"ABC", L"abc"), 1);
  EXPECT_EQ(S::Equal(L"ABC", L"abc"), 0);
  EXPECT_EQ(S::Equal(L"abc", L"abc"), 1);
  EXPECT_EQ(S::EqualI(std::wstring(L"Straße"), L"STRASSE"), 0);  // simple folding only
  EXPECT_EQ(S::EqualI(std::wstring(L"ÄÖ"), std::wstring(L"äö")), 1);
  EXPECT_EQ(S::EqualI("ABC", "abc"), 1);
  EXPECT_EQ(S::EqualI("ABC", "abd"), 0);
  EXPECT_EQ(S::Equal("ABC", "abc"), 0);
  // A null string is not equal to an empty one.
  EXPECT_EQ(S::EqualI(static_cast<const wchar_t*>(nullptr), L""), 0);

  std::vector<std::wstring> names = {L"b", L"A", L"a", L"C"};
  // A predicate made without a string compares two arguments and gives an order; one made with a
  // string matches a single argument against it.
  std::sort(names.begin(), names.end(), S::CStrIPredicate());
  // "A" and "a" are equal in this order and std::sort may leave them either way round, so the
  // first name is checked without regard to case.
  EXPECT_TRUE(S::CStrIPredicate(L"a")(names[0]));
  EXPECT_EQ(names.back(), L"C");
  std::set<std::wstring, S::CStrPredicate> exact = {L"a", L"A"};
  EXPECT_EQ(exact.size(), 2u);
  EXPECT_NE(std::find_if(names.begin(), names.end(), S::CStrIPredicate(L"c")), names.end());
  // The list holds "C" but no "c", so the exact search must fail where the one above succeeded.
  EXPECT_EQ(std::find_if(names.begin(), names.end(), S::CStrPredicate(L"c")), names.end());
  S::CStrPredicate p;
  p = std::wstring(L"x");
  EXPECT_EQ(p.GetStr(), L"x");
}

TEST(StrToolTest, NumbersAndBooleans) {
  EXPECT_EQ(S::Str2Long(L"  42abc"), 42);
  EXPECT_EQ(S::Str2Long(static_cast<const wchar_t*>(nullptr)), 0);
  EXPECT_EQ(S::Str2Long(L"x1"), 0);
  // A number too large for 32 bits is held at the limit instead of wrapping round.
  EXPECT_EQ(S::Str2Long(L"99999999999"), INT32_MAX);
  // The exponent is read, 1.5 x 100, and reading stops at the 'x'.
  EXPECT_DOUBLE_EQ(S::Str2Double(L" 1.5e2x"), 150.0);
  EXPECT_DOUBLE_EQ(S::Str2Double(std::wstring()), 0.0);
  for (const wchar_t* yes : {L"yes", L"TRUE", L"On", L"1"}) EXPECT_EQ(S::Str2Bool(yes), 1) << yes;
  // Only whole words count: "true " fails because of its trailing blank, and "2" is not taken as a
  // nonzero number.
  for (const wchar_t* no : {L"2", L"", L"no", L"true "}) EXPECT_EQ(S::Str2Bool(no), 0) << no;
  std::wstring out;
  // The last argument selects the precision: 0 gives six decimals, 1 gives more.
  EXPECT_STREQ(S::Double2Str(out, 0.5, 0), L"0.500000");
  EXPECT_STREQ(S::Double2Str(out, 0.5, 1), L"0.5000000000000000");
  EXPECT_STREQ(S::Long2Str(out, -7), L"-7");
}

// Commas, semicolons and blanks separate numbers, and a run of them counts as one. In ";;1,,2 ;3 4
// 5" the leading separators are skipped and the fifth number is dropped. A piece that is no
// number, such as the 'x' in "-1,x,3,4", reads as 0 but still takes its place.
TEST(StrToolTest, Rectangles) {
  struct Case {
    const wchar_t* text;
    RECT want;
  } cases[] = {
      {L"10, 20;30 40", {10, 20, 30, 40}},
      {L"5", {5, 0, 0, 0}},
      {L"", {0, 0, 0, 0}},
      {L";;1,,2 ;3 4 5", {1, 2, 3, 4}},
      {L"-1,x,3,4", {-1, 0, 3, 4}},
  };
  for (const auto& c : cases) {
    // Starts at 9 so that a side which the call fails to set to 0 is noticed.
    RECT r{9, 9, 9, 9};
    S::Str2Rect(c.text, r);
    EXPECT_EQ(r.left, c.want.left) << c.text;
    EXPECT_EQ(r.top, c.want.top) << c.text;
    EXPECT_EQ(r.right, c.want.right) << c.text;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.text;
  }
  tagDRECT d;
  S::Str2DRect(L"0.5 1.25,2;3", d);
  EXPECT_DOUBLE_EQ(d.top, 1.25);
  EXPECT_DOUBLE_EQ(d.bottom, 3);
  std::wstring out;
  EXPECT_STREQ(S::Rect2Str(out, RECT{1, -2, 3, 4}), L"1,-2,3,4");
  EXPECT_STREQ(S::DRect2Str(out, tagDRECT{0.5, 1, 2, 3}), L"0.500000,1.000000,2.000000,3.000000");
}

// A COLORREF keeps red in its lowest byte, so the text order red, green, blue appears reversed in
// the expected values: ff8000 becomes 0x0080FF. In the "r=10, g=300, b=x5" row, 300 is 0x12C and
// its low byte 0x2C remains.
TEST(StrToolTest, Colours) {
  struct Case {
    const wchar_t* text;
    int result;
    COLORREF color;
  } cases[] = {
      {L"#00ff8000", 1, 0x0080FF},      // red 255, green 128, blue 0
      {L"12345", 0, 0},                 // neither 6 nor 9 characters
      {L"ff8000", 1, 0x0080FF},         // without '#', read from the start
      {L"  #00000102  ", 1, 0x020100},  // trimmed first
      {L"255,128,0", 1, 0x0080FF},
      {L"1,2", 1, 0x000201},            // missing numbers are 0
      {L"1,2,3,4", 1, 0x030201},        // reading stops at the third ','
      {L"r=10, g=300, b=x5", 1, 0x05'2C'0A},  // digits only; low 8 bits
      {L"-12345", 0, 0},                // negative
  };
  for (const auto& c : cases) {
    // A refused text must leave the caller's colour as it was, which this marker shows.
    COLORREF color = 0xDEADBEEF;
    EXPECT_EQ(S::Str2ColorRef(c.text, &color), c.result) << c.text;
    EXPECT_EQ(color, c.result ? c.color : 0xDEADBEEF) << c.text;
  }
  EXPECT_EQ(S::Str2ColorRef(nullptr, nullptr), 0);
  // The colour pointer may be null when only the result is wanted.
  EXPECT_EQ(S::Str2ColorRef(L"#00ff8000", nullptr), 1);
  // Color2Str and Str2ColorRef agree.
  std::wstring text;
  for (COLORREF c : {0x000000u, 0x0080FFu, 0xFFFFFFu, 0x123456u}) {
    S::Color2Str(text, c);
    COLORREF back = 0;
    ASSERT_EQ(S::Str2ColorRef(text.c_str(), &back), 1) << text;
    EXPECT_EQ(back, c) << text;
  }
  EXPECT_EQ(S::Color2Str(text, 0x0080FF), std::wstring(L"#00ff8000"));
}

TEST(StrToolTest, EditingAndSplitting) {
  struct ReplaceCase {
    const wchar_t *text, *from, *to, *want;
  } replaces[] = {
      {L"aba", L"a", L"aa", L"aabaa"},  // inserted text is not rescanned
      {L"aaa", L"aa", L"b", L"ba"},
      {L"abc", L"", L"x", L"abc"},
      {L"abc", L"b", L"", L"ac"},
      {L"", L"a", L"b", L""},
  };
  // Replacing runs from left to right without overlap: in "aaa" the first two letters become "b"
  // and the last stays, giving "ba". An empty search text changes nothing.
  for (const auto& c : replaces) {
    std::wstring s = c.text;
    EXPECT_STREQ(S::Replace(s, c.from, c.to), c.want) << c.text;
  }

  std::wstring t = L"abc";
  // The result tells whether the text changed, not whether the call worked.
  EXPECT_EQ(S::Trim(t), 0);
  t = L"  a b  ";
  EXPECT_EQ(S::Trim(t), 1);
  EXPECT_EQ(t, L"a b");
  // Only blanks are trimmed; the tab in front stays.
  t = L"\ta ";
  EXPECT_EQ(S::Trim(t), 1);
  EXPECT_EQ(t, L"\ta");

  std::vector<std::wstring> pieces = {L"old"};
  // New pieces are added behind those already there, and the result is the size of the whole
  // vector: "old", "a" and "b" make 3. The empty piece between the commas is skipped.
  EXPECT_EQ(S::SplitString(L"a,,b", L",", pieces), 3);
  EXPECT_EQ(pieces, (std::vector<std::wstring>{L"old", L"a", L"b"}));
  pieces.clear();
  // Each character of the second argument is a separator by itself, so nothing is left here.
  EXPECT_EQ(S::SplitString(L",;", L",;", pieces), 0);

  wchar_t path[] = L"a/b/c";
  EXPECT_EQ(S::BackSlashStr(path), 1);
  EXPECT_STREQ(path, L"a\\b\\c");
  // The second call finds no forward slash to change and says so with 0.
  EXPECT_EQ(S::BackSlashStr(path), 0);
  EXPECT_EQ(S::Find(L"abc", L'c'), 2);
  EXPECT_EQ(S::Find(L"abc", L'x'), -1);
  EXPECT_EQ(S::Find(nullptr, L'x'), -1);

  std::wstring u = L"straße ä";
  S::MakeUpper(u);
  // The sharp s has no single capital letter in simple case mapping, so it stays and the length
  // does not change.
  EXPECT_EQ(u, L"STRAßE Ä");
  S::MakeLower(u);
  EXPECT_EQ(u, L"straße ä");

  EXPECT_EQ(S::IsStrHasPreFix("Hello", "hE"), 1);
  EXPECT_EQ(S::IsStrHasPreFix("He", "hello"), 0);
  EXPECT_EQ(S::IsStrHasPreFix(nullptr, "h"), 0);
  EXPECT_EQ(S::IsStrHasPreFix(std::wstring(L"Ärger"), std::wstring(L"ä")), 1);
  EXPECT_EQ(S::IsStrHasSuffix("photo.JPG", ".jpg"), 1);
  EXPECT_EQ(S::IsStrHasSuffix("g", ".jpg"), 0);
  EXPECT_EQ(S::IsStrHasSuffix("a", nullptr), 0);
}

// The limit includes the terminator, so ten letters need 11. With 10, nine characters are left:
// six letters and three dots. Below that the dots themselves are cut, down to an empty text at 1.
// Backslashes and '@' become '/' in the result.
TEST(StrToolTest, CompactStr) {
  struct Case {
    const wchar_t* text;
    int max;
    const wchar_t* want;
  } cases[] = {
      {L"a\\b@c/d", 100, L"a/b/c/d"},
      {L"abcdefghij", 11, L"abcdefghij"},
      {L"abcdefghij", 10, L"abcdef..."},
      {L"abcdefghij", 4, L"..."},
      {L"abcdefghij", 3, L".."},
      {L"abcdefghij", 1, L""},
      {L"a/b/c/d/e/f", 8, L"a/b/..."},
  };
  for (const auto& c : cases) {
    // Old contents must be replaced, not added to.
    std::wstring out = L"junk";
    EXPECT_EQ(S::CompactStr(c.text, out, c.max, 0), 1);
    EXPECT_EQ(out, c.want) << c.text << " " << c.max;
    EXPECT_LT(out.size(), static_cast<size_t>(std::max(c.max, 1)));
  }
}

// Characters outside ASCII are escaped byte by byte from their UTF-8 form: U+00E4 is C3 A4 and
// becomes %C3%A4. Escaping writes capital hex digits.
TEST(StrToolTest, UrlEscaping) {
  struct Case {
    const wchar_t *plain, *escaped;
  } cases[] = {
      {L"a b&c", L"a%20b%26c"},
      {L"x@y.z", L"x%40y.z"},
      {L"!$'()*+,-./:;=?_~", L"!$'()*+,-./:;=?_~"},
      {L"ä", L"%C3%A4"},
      {L"100%", L"100%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S::UrlEscapeTstring(c.plain), c.escaped) << c.plain;
    EXPECT_EQ(S::UrlUnescapeTstring(c.escaped), c.plain) << c.escaped;
  }
  // Both cases of hex digits decode; nothing after a bare '%' is lost.
  struct Unescape {
    const wchar_t *in, *out;
  } unescapes[] = {
      {L"a%2fb", L"a/b"},
      {L"a%2Fb", L"a/b"},
      {L"a%zzb", L"a%zzb"},
      {L"50%", L"50%"},
      {L"%4", L"%4"},
      {L"a+b", L"a+b"},
      {L"%e4%b8%ad", L"中"},
  };
  // A '%' without two hex digits behind it is kept as it stands, and '+' is not turned into a
  // blank.
  for (const auto& c : unescapes) EXPECT_EQ(S::UrlUnescapeTstring(c.in), c.out) << c.in;
  EXPECT_EQ(S::UrlEscapeTstring(nullptr), L"");
}

// The domain may hold one to three dots. The last two rows guard against cutting wide characters
// to bytes: U+0140 would turn into 0x40, the '@', and U+0141 into 0x41, the 'A'.
TEST(StrToolTest, EmailCheck) {
  struct Case {
    const wchar_t* text;
    int valid;
  } cases[] = {
      {L"anna.berg@example.com", 1},
      {L"a_b-c@mail.example.co.uk", 1},  // three dots after '@'
      {L"a@b.c", 1},
      {L"anna@localhost", 0},            // no dot in the domain
      {L"anna@a.b.c.d.e", 0},            // four dots
      {L"anna.@example.com", 0},         // ".@"
      {L"anna@.example.com", 0},         // "@."
      {L"anna@example.com.", 0},         // ends in '.'
      {L"a@b.", 0},                      // too short
      {L"_anna@example.com", 0},         // first character
      {L"an@na@example.com", 0},         // two '@'
      {L"an na@example.com", 0},         // blank
      {L"anna@exämple.com", 0},          // not ASCII
      {L"an\u0140na.example.com", 0},    // U+0140 is no '@' even if its low byte is
      {L"\u0141nna@example.com", 0},     // U+0141 is no 'A'
  };
  for (const auto& c : cases) EXPECT_EQ(S::IsValidEmail(c.text), c.valid) << c.text;
}

TEST(StrToolTest, NamesAndContentTypes) {
  // Of the address, the first two characters before the '@' and the ending from the dot remain;
  // the stars have a fixed number and do not give away the length.
  EXPECT_EQ(S::GetMergeNameEmail(L"Anna", L"anna@example.com"), L"Anna/an**@****.com");
  // Without a name the address is returned unmasked, so callers that need it hidden must pass a
  // name.
  EXPECT_EQ(S::GetMergeNameEmail(L"", L"x@y.z"), L"x@y.z");
  EXPECT_EQ(S::GetMergeNameEmail(L"Bo", L""), L"Bo");
  EXPECT_EQ(S::GetMergeNameEmail(L"Bo", L"b@host"), L"Bo/b**@****.");
  EXPECT_EQ(S::GetMergeNameEmail(L"Bo", L".x"), L"Bo/.x**@****.");  // a '.' only at the start counts as none
  EXPECT_EQ(S::ContentType2Name(CT_Embellishments), L"Embellishments");
  EXPECT_EQ(S::ContentType2Name(CT_StyleLayout), L"StyleLayout");
  EXPECT_EQ(S::ContentType2Name(CT_Template), L"Template");
  // A value without a name gives an empty text.
  EXPECT_EQ(S::ContentType2Name(static_cast<ContentType>(11)), L"");
}

// The record has no separators: each field is found by its position alone, shown in hex above the
// text. Numbers are one or two hex digits, so "0a" is 10 and "7f" is 127, and the two colours take
// nine characters each.
TEST(StrToolTest, FixedPositionFrameRecord) {
  //           0 1 23 4 56 7 89 ab c de f 01 23 45 67 8-(24..32) 3 45 67 89 01 23 4-(42..50)
  const std::wstring text = L"1" L"2" L"0a" L"3" L"ff" L"4" L"10" L"20" L"5" L"7f" L"6" L"01" L"02" L"03"
                            L"04" L"#00ff0000" L"7" L"0b" L"0c" L"0d" L"0e" L"1,2,3xxxx";
  ASSERT_EQ(text.size(), 51u);
  stBasicframeinfo info;
  info.field[14] = info.field[21] = -5;  // fields 15 and 22 are not read
  // The record ends after 51 characters; what follows must not matter.
  EXPECT_EQ(S::ParseBasicframeinfo(text + L"IGNORED", info), 1);
  // The two -5 entries are the values set beforehand. The first colour, #00ff0000, is pure red and
  // so 0x0000FF; the second, "1,2,3xxxx", is padded to nine characters and reads as 1, 2, 3.
  const int32_t want[24] = {1, 2, 10, 3, 255, 4, 16, 32, 5, 127, 6, 1, 2, 3, -5, 4, 0x0000FF, 7, 11, 12, 13, -5,
                            14, 0x030201};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(info.field[i], want[i]) << "field " << i + 1;

  stBasicframeinfo partial;
  partial.field[3] = 99;
  EXPECT_EQ(S::ParseBasicframeinfo(L"12f", partial), 1);
  EXPECT_EQ(partial.field[2], 15);  // a piece cut by the end is still read
  EXPECT_EQ(partial.field[3], 99);  // a piece beyond the end leaves its field
  EXPECT_EQ(S::ParseBasicframeinfo(L"", partial), 0);
}

class ScramblerTest : public zx::testing::RootedTest {};

TEST_F(ScramblerTest, EncryptThenDecryptGivesTheInputBack) {
  const std::wstring inputs[] = {L"", L"a", L"Hello, World!", L"中文 ä ö", L"\U0001F600 emoji", L"\x7F\xFF\xFFFF"};
  for (const auto& in : inputs) {
    // A character may need two UTF-16 units, as the emoji does, and each unit becomes four
    // characters; hence 8 per character and one terminator.
    std::vector<wchar_t> enc(in.size() * 8 + 1), dec(in.size() + 1);
    ASSERT_EQ(S::EncryptStr(in.c_str(), enc.data(), enc.size()), 1);
    ASSERT_EQ(S::DecryptStr(enc.data(), dec.data(), dec.size()), 1);
    EXPECT_EQ(std::wstring(dec.data()), in);
  }
  // Four characters per UTF-16 unit: key character plus one nibble each.
  wchar_t enc[9];
  ASSERT_EQ(S::EncryptStr(L"A", enc, 9), 1);
  const std::wstring key = S::ScramblerKey();
  ASSERT_EQ(key.size(), 4u);
  // 'A' is 0x0041, so its nibbles from the highest down are 0, 0, 4 and 1, each added to the key
  // character at the same place.
  EXPECT_EQ(enc[0], key[0] + 0);
  EXPECT_EQ(enc[1], key[1] + 0);
  EXPECT_EQ(enc[2], key[2] + 4);
  EXPECT_EQ(enc[3], key[3] + 1);
  EXPECT_EQ(enc[4], 0);
}

TEST_F(ScramblerTest, BuffersAreNeverOverrun) {
  // One canary past the stated length: it must survive every call.
  wchar_t out[6];
  std::fill(std::begin(out), std::end(out), L'#');
  // Two letters take 8 characters and a terminator. On failure the output is made an empty string.
  EXPECT_EQ(S::EncryptStr(L"ab", out, 5), 0);  // needs 9
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[5], L'#');
  wchar_t enc[9];
  ASSERT_EQ(S::EncryptStr(L"ab", enc, 9), 1);
  std::fill(std::begin(out), std::end(out), L'#');
  EXPECT_EQ(S::DecryptStr(enc, out, 2), 0);  // needs 3
  EXPECT_EQ(out[2], L'#');
  EXPECT_EQ(S::EncryptStr(nullptr, out, 5), 0);
  EXPECT_EQ(S::EncryptStr(L"a", nullptr, 0), 0);
  // An incomplete last group is dropped, never read past the text.
  std::wstring cut(enc, 6);
  wchar_t dec[4];
  // Six of the eight characters are the whole group for 'a' and half of the one for 'b'.
  ASSERT_EQ(S::DecryptStr(cut.c_str(), dec, 4), 1);
  EXPECT_STREQ(dec, L"a");
}

TEST_F(ScramblerTest, KeyComesFromThePerUserSettings) {
  wchar_t before[9], after[9];
  ASSERT_EQ(S::EncryptStr(L"k", before, 9), 1);
  // The new key takes effect with the next call, so text scrambled under the old key no longer
  // decrypts to its input.
  ASSERT_TRUE(zx::WriteProfileString(zx::ToPath(CPzPath::GetAppDataFile()), L"Pz4Dll", L"ScramblerKey", L"WXYZ"));
  EXPECT_EQ(S::ScramblerKey(), L"WXYZ");
  ASSERT_EQ(S::EncryptStr(L"k", after, 9), 1);
  EXPECT_NE(std::wstring(before), std::wstring(after));
  // The highest nibble of 'k' (0x006B) is 0, which leaves the first key character as it is.
  EXPECT_EQ(after[0], L'W');
  wchar_t dec[2];
  ASSERT_EQ(S::DecryptStr(after, dec, 2), 1);
  EXPECT_STREQ(dec, L"k");
  // A key that is not four characters long leaves the default in use.
  ASSERT_TRUE(zx::WriteProfileString(zx::ToPath(CPzPath::GetAppDataFile()), L"Pz4Dll", L"ScramblerKey", L"short"));
  ASSERT_EQ(S::EncryptStr(L"k", after, 9), 1);
  EXPECT_EQ(std::wstring(before), std::wstring(after));
}

TEST_F(ScramblerTest, UnicodeWriterAppendsUtf16AfterTheMark) {
  const std::filesystem::path file = File("notes.txt");
  const std::wstring path = zx::FromPath(file);
  EXPECT_EQ(S::UnicodeWiter2File(path.c_str(), L"ab"), 1);
  EXPECT_EQ(S::UnicodeWiter2File(path.c_str(), L"中"), 1);
  // The mark is written once, when the file is new; the second call only appends. The literal is
  // split because the 'a' would otherwise be read as a further hex digit of \xFE, and the length 8
  // is given because of the zero bytes inside.
  EXPECT_EQ(zx::testing::ReadBytes(file), std::string("\xFF\xFE" "a\0b\0\x2D\x4E", 8));
  // A missing parent folder is not created, and a path that names a folder is refused too.
  EXPECT_EQ(S::UnicodeWiter2File(zx::FromPath(root() / "missing" / "x.txt").c_str(), L"a"), 0);
  EXPECT_EQ(S::UnicodeWiter2File(zx::FromPath(root()).c_str(), L"a"), 0);
}

}  // namespace
}  // namespace pz4_str_tool_test
