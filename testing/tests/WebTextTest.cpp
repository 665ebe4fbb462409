// What the simulators decode from queries and escape into their answers.
#include <gtest/gtest.h>

#include "testing/WebText.h"

namespace zx::testing {
namespace {

TEST(WebText, PercentDecodeKeepsMalformedEscapes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"A%26B+%231+%E4%B8%AD", "A&B #1 \xE4\xB8\xAD"},
      {"%41", "A"},
      {"%4", "%4"},          // cut short at the end
      {"%zz%", "%zz%"},      // not hex
      {"a%2Fb%2f", "a/b/"},  // both cases of hex
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(WebText, XmlEscapeWritesReferencesForMarkup) {
  EXPECT_EQ(XmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
}

}  // namespace
}  // namespace zx::testing
