// The one formatter for the host's texts that carry a number.
#include <gtest/gtest.h>

#include "page/HostText.h"

namespace {

TEST(HostTextTest, ReplacesTheFirstIntegerPlaceholderOnly) {
  struct Case {
    const wchar_t* format;
    int value;
    const wchar_t* expected;
  } cases[] = {
      {L"Level %d", 50, L"Level 50"},
      {L"%d faces", 3, L"3 faces"},
      {L"%s %d %n", 50, L"%s 50 %n"},
      {L"%n%s%p", 7, L"%n%s%p"},
      {L"%d and %d", 4, L"4 and %d"},
      {L"%5d|%-3i|%lu", 9, L"9|%-3i|%lu"},
      {L"%%d %d", 1, L"%%d 1"},
      {L"50%", 2, L"50%"},
      {L"", 1, L""},
      {L"no number", 1, L"no number"},
      {L"%ld%%", 40, L"40%%"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHostCount(c.format, c.value), c.expected) << c.format;
}

}  // namespace
