/*
 * Runs the demo program once for each case and compares its exact output.
 */
#include <gtest/gtest.h>

#include "testing/Fixtures.h"

namespace {

std::string Demo(std::vector<std::string> args) { return zx::testing::RunProgram(WEBACCOUNT_DEMO, args); }

TEST(WebAccountDemo, Base64AndZoomSnap) {
  // Encoding writes no padding and decoding takes text with or without it. 137 percent of 96 is
  // 131.52, cut to 131, and 131 / 96 gives back 136.458333 percent.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"b64", "enc", "abc"}, "YWJj\n"},   {{"b64", "enc", "ab"}, "YWI\n"},
      {{"b64", "enc", "a"}, "YQ\n"},       {{"b64", "dec", "YWI="}, "ab\n"},
      {{"b64", "dec", "YWI"}, "ab\n"},     {{"b64", "dec", "Y"}, "\n"},
      {{"zoomsnap", "137"}, "136.458333\n"}, {{"zoomsnap", "150"}, "150.000000\n"},
      {{"zoomsnap", "50"}, "50.000000\n"},   {{"zoomsnap", "x"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Demo(c.args), c.out) << c.args[0] << " " << c.args.back();
}

}  // namespace
