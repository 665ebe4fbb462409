/*
 * Checks the conversions between wide text, UTF-8, UTF-16 and GB18030, and the case functions.
 * Valid text goes through one parameterised test that compares four spellings of the same string
 * in both directions. Malformed input has its own test, since there the way back cannot restore
 * the original. The expected bytes are spelled out, so an encoder and decoder that share the same
 * mistake do not pass.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace zx {
namespace {

// One text in its different encodings; `utf16le` has a fixed byte order, independent of the
// machine.
struct RoundTrip {
  const char* name;
  std::wstring text;
  std::string utf8;
  std::string utf16le;
};

// The test library finds this by its argument type and prints the case's name instead of raw
// bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class TextRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TextRoundTrip, Utf8WideUtf16AgreeBothWays) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(WideToUtf8(c.text), c.utf8);
  EXPECT_EQ(Utf8ToWide(c.utf8), c.text);
  EXPECT_EQ(WideToUtf16Le(c.text), c.utf16le);
  EXPECT_EQ(Utf16LeToWide(c.utf16le), c.text);
  EXPECT_EQ(Utf16LeToWide(WideToUtf16Le(Utf8ToWide(c.utf8))), c.text);
  // The same units as char16_t, in the machine's order.
  const std::u16string units = WideToUtf16(c.text);
  // Must hold before the loop, which reads two bytes per unit.
  ASSERT_EQ(units.size() * 2, c.utf16le.size());
  // Puts a unit together from its low and high byte: 67 71 gives 0x7167. The casts keep bytes from
  // 0x80 up from turning negative where char is signed.
  for (size_t i = 0; i < units.size(); ++i)
    EXPECT_EQ(units[i], static_cast<unsigned char>(c.utf16le[2 * i]) | static_cast<unsigned char>(c.utf16le[2 * i + 1]) << 8);
  EXPECT_EQ(Utf16ToWide(units), c.text);
}

// Texts with NUL bytes need an explicit length. "1\0" is a separate literal because \0 followed by
// 1 would read as a single octal escape. U+1F600 becomes the pair D83D DE00, stored as 3D D8 00
// DE.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRoundTrip,
    ::testing::Values(
        RoundTrip{"Empty", L"", "", ""},
        RoundTrip{"Ascii", L"Ab1", "Ab1", std::string("A\0b\0" "1\0", 6)},
        RoundTrip{"FullwidthYen", L"\uFFE5", "\xEF\xBF\xA5", "\xE5\xFF"},
        RoundTrip{"Cjk", L"\u7167\u7247", "\xE7\x85\xA7\xE7\x89\x87", "\x67\x71\x47\x72"},
        RoundTrip{"NonBmp", L"\U0001F600", "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)}),
    [](const auto& info) { return info.param.name; });

TEST(TextCodec, MalformedInputIsReplacedNotDropped) {
  // Truncated sequence, overlong form, encoded surrogate, stray continuation byte.
  EXPECT_EQ(Utf8ToWide("a\xE7\x85"), L"a\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF" "b"), L"\uFFFD\uFFFD" L"b");
  // An encoded surrogate gives one U+FFFD for its three bytes, whereas the overlong form above
  // gives one per byte.
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), L"\uFFFD");
  EXPECT_EQ(Utf8ToWide("\x80z"), L"\uFFFDz");
  // Lone surrogates and an odd trailing byte in UTF-16LE.
  EXPECT_EQ(Utf16LeToWide(std::string("\x00\xD8" "a\x00", 4)), L"\uFFFDa");
  EXPECT_EQ(Utf16LeToWide(std::string("\x00\xDC", 2)), L"\uFFFD");
  EXPECT_EQ(Utf16LeToWide(std::string("a\x00" "b", 3)), L"a\uFFFD");
  // The literal is split so that the 'a' is not read as another hex digit.
  EXPECT_EQ(Utf16ToWide(u"\xD800" u"a"), L"\uFFFDa");
  EXPECT_EQ(Utf16ToWide(u"x\xDC00"), L"x\uFFFD");
  EXPECT_EQ(WideToUtf16(std::wstring(1, wchar_t(0xDFFF))), u"\uFFFD");
  // A wide string holding a surrogate code point cannot be encoded as it is.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextCase, ComparisonIgnoresCaseBeyondAscii) {
  EXPECT_TRUE(EqualsNoCase(L"Section", L"sECTION"));
  EXPECT_TRUE(EqualsNoCase(L"\u00C9T\u00C9", L"\u00E9t\u00E9"));
  EXPECT_TRUE(EqualsNoCase(L"\u0414\u043E\u043C", L"\u0434\u041E\u041C"));
  EXPECT_TRUE(EqualsNoCase(L"\uFF21", L"\uFF41"));  // fullwidth A/a
  EXPECT_FALSE(EqualsNoCase(L"abc", L"abd"));
  EXPECT_FALSE(EqualsNoCase(L"abc", L"abcd"));
  // Just the sign of the result counts. In the next check the shorter text is a prefix of the
  // longer one and sorts first.
  EXPECT_LT(CompareNoCase(L"ABC", L"abd"), 0);
  EXPECT_GT(CompareNoCase(L"abcd", L"ABC"), 0);
  EXPECT_EQ(ToUpper(L"a\u00e9z"), L"A\u00C9Z");
  EXPECT_EQ(ToLower(L"A\u00C9Z"), L"a\u00e9z");
}

// ASCII is cased without the Unicode library; it must case it as the
// library would.
TEST(TextCase, AsciiCasesAsTheUnicodeLibraryDoes) {
  // Starts at 0, so NUL is covered as well; it makes a string of length 1, not an empty one.
  for (wchar_t c = 0; c < 0x80; ++c) {
    const std::wstring one(1, c);
    EXPECT_EQ(FoldCase(c), static_cast<wchar_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT))) << int(c);
    EXPECT_EQ(ToUpper(one), std::wstring(1, static_cast<wchar_t>(u_toupper(c)))) << int(c);
    EXPECT_EQ(ToLower(one), std::wstring(1, static_cast<wchar_t>(u_tolower(c)))) << int(c);
  }
}

TEST(TextGb18030, KnownBytesGiveTheirCharacters) {
  // Two double-byte characters followed by plain ASCII, which passes through unchanged.
  EXPECT_EQ(Gb18030ToWide("\xD6\xD0\xCE\xC4.txt"), L"\u4E2D\u6587.txt");
  EXPECT_EQ(Gb18030ToWide("\x81\x30\x81\x30"), L"\u0080");  // a four-byte sequence
  EXPECT_EQ(Gb18030ToWide(""), L"");
}

}  // namespace
}  // namespace zx
