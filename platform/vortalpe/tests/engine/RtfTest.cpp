// The rich text reader: strict text decoding and its output's shape (runs,
// not a format per character), which keeps time and memory linear.
#include <gtest/gtest.h>

#include <string>

#include "engine/text/Rtf.h"

namespace {

using namespace vortalpe::text;

std::wstring Read(const std::string& rtf) {
  RichText out;
  EXPECT_TRUE(ReadRtf(rtf, out)) << rtf;
  return out.text;
}

TEST(RtfReadTest, TextIsDecodedStrictly) {
  const struct {
    std::string rtf;
    std::wstring text;
  } cases[] = {
      {"{\\rtf1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80}", L"\u00E9\u20AC\U0001F600"},
      {"{\\rtf1 a\xC0\x80z}", L"a\uFFFD\uFFFDz"},              // overlong NUL
      {"{\\rtf1 a\xE0\x80\x80z}", L"a\uFFFD\uFFFD\uFFFDz"},     // overlong, three bytes
      {"{\\rtf1 a\xF0\x80\x80\x80z}", L"a\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"{\\rtf1 a\xED\xA0\x80z}", L"a\uFFFD\uFFFD\uFFFDz"},     // a surrogate
      {"{\\rtf1 a\xF4\x90\x80\x80z}", L"a\uFFFD\uFFFD\uFFFD\uFFFDz"},  // beyond U+10FFFF
      {"{\\rtf1 a\xE2\x82z}", L"a\uFFFD\uFFFDz"},               // cut short
      {"{\\rtf1 a\x01\x0B\x1F\tb\x7F}", L"a\tb\x7F"},            // control bytes dropped, tab kept
      {std::string("{\\rtf1 plain text\0\0\0\ty}", 23), L"plain text\ty"},
      {"{\\rtf1 a\\'0bb\\'e9}", L"ab\u00E9"},
      {"{\\rtf1 a\\u11?b\\u-2?c\\u65535?d}", L"abcd"},         // not XML characters
      {"{\\rtf1 \\u-10179?\\u-8704?}", L"\U0001F600"},          // a surrogate pair
      {"{\\rtf1 a\\u-10179?b\\u-8704?c}", L"a\uFFFDb\uFFFDc"},  // lone halves
      {"{\\rtf1 a\\par b\\line c\\tab d}", L"a\r\nb\nc\td"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.rtf), c.text) << c.rtf;
}

// What the writer makes of any text the reader gave reads back the same.
TEST(RtfReadTest, WhatWasReadWritesAndReadsBackTheSame) {
  for (const std::string& rtf : {std::string("{\\rtf1 plain text\0\0\0\ty}", 23),
                                std::string("{\\rtf1 {\\b a\\u-10179?\\u-8704?}\\'0b b\\tab\\par c\xC3\xA9}"),
                                // NUL in a skipped group, a raw 8-bit byte in a font name
                                std::string("{\\rtf1{\\*\\generator\x00x;}{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\xa9'ce\\'cc\\'e5;}}\\f0\\'c4\\'e3\\[\x00""a\\'c3{\\b nested {\\i deeper}}\\par}", 120)}) {
    RichText first, second;
    ASSERT_TRUE(ReadRtf(rtf, first));
    ASSERT_TRUE(ReadRtf(WriteRtf(first.text, first.Spans()), second));
    EXPECT_EQ(second.text, first.text);
    ASSERT_EQ(second.formats.size(), first.formats.size());
    for (size_t i = 0; i < first.formats.size(); ++i) {
      EXPECT_EQ(second.formats[i].start, first.formats[i].start);
      EXPECT_EQ(second.formats[i].count, first.formats[i].count);
      EXPECT_EQ(second.styles[second.formats[i].style].weight, first.styles[first.formats[i].style].weight);
    }
  }
}

TEST(RtfReadTest, FormatsComeAsRunsThatCoverTheText) {
  RichText plain;
  ASSERT_TRUE(ReadRtf("{\\rtf1 " + std::string(1 << 20, 'x') + "}", plain));
  ASSERT_EQ(plain.text.size(), size_t{1} << 20);
  ASSERT_EQ(plain.formats.size(), 1u);
  EXPECT_EQ(plain.formats[0].count, size_t{1} << 20);

  // A switch that changes nothing or a group that ends where it started
  // continues the run; a real change starts one.
  RichText mixed;
  ASSERT_TRUE(ReadRtf("{\\rtf1 aa\\b0 b{c}\\b d\\b0\\i0 e{\\b f}}", mixed));
  EXPECT_EQ(mixed.text, L"aabcdef");
  size_t covered = 0;
  for (const FormatSpan& span : mixed.Spans()) {
    EXPECT_EQ(span.start, covered);
    covered += span.count;
    for (size_t i = span.start; i < span.start + span.count; ++i)
      EXPECT_EQ(span.format.weight, (i == 4 || i == 6) ? 700 : 400) << i;
  }
  EXPECT_EQ(covered, mixed.text.size());
  EXPECT_LE(mixed.formats.size(), 6u);
}

// Many fonts and many switches: each switch names its font; the last entry
// given for a number counts.
TEST(RtfReadTest, FontSwitchesNameTheirEntries) {
  std::string rtf = "{\\rtf1{\\fonttbl";
  for (int i = 0; i < 1024; ++i) rtf += "{\\f" + std::to_string(i) + " Face" + std::to_string(i) + ";}";
  rtf += "{\\f7 Again;}}";
  for (int i = 0; i < 3000; ++i) rtf += "\\f" + std::to_string(i % 1024) + " x";
  rtf += "\\f7 y}";
  RichText out;
  ASSERT_TRUE(ReadRtf(rtf, out));
  ASSERT_EQ(out.text.size(), 3001u);
  ASSERT_EQ(out.formats.size(), 3001u);
  EXPECT_EQ(out.styles.size(), 1024u);  // each format once ("Face7" was never used)
  const auto spans = out.Spans();
  EXPECT_EQ(std::wstring(spans[5].format.face), L"Face5");
  EXPECT_EQ(std::wstring(spans[1023].format.face), L"Face1023");
  EXPECT_EQ(std::wstring(spans[1024].format.face), L"Face0");
  EXPECT_EQ(std::wstring(spans.back().format.face), L"Again");
}

}  // namespace
