// uilayer-demo in a real window under a private Xvfb, clicked with xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace uilayer::test {
namespace {

using Child = zx::testing::OutputChild;
using zx::testing::PrivateXvfb;

// The line of output that starts with `prefix`, split in words.
std::vector<std::string> Line(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  // Only a match at position 0 counts and the first such line wins. With no match the result is
  // empty, so the callers' size check fails and prints the output seen so far.
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      std::istringstream ls(line);
      std::vector<std::string> words;
      for (std::string w; ls >> w;) words.push_back(w);
      return words;
    }
  return {};
}

class DemoX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The skip leaves SetUp before the display is started, but TearDown still runs afterwards and
    // calls Stop on it.
    if (!PrivateXvfb::Have({"/usr/bin/xdotool"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1280x1024x24")) << "Xvfb did not start";
  }
  void TearDown() override {
    xvfb.Stop();
    RootedTest::TearDown();
  }
  static void ClickAt(int x, int y) {
    zx::testing::RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

  PrivateXvfb xvfb;
};

TEST_F(DemoX11Test, AClickOnNoEndsTheBoxWithSeven) {
  Child demo;
  ASSERT_TRUE(demo.Start({UILAYER_DEMO, "msgbox", "0x43", "415x150", "Keep the changes you made to this project?"}));
  ASSERT_TRUE(demo.WaitFor("control _ButnClose")) << demo.seen;
  EXPECT_NE(demo.seen.find("window 0x"), std::string::npos);
  // After name and kind come left, top, width and height; 415 and 150 are the size given on the
  // command line.
  EXPECT_NE(demo.seen.find("control _DialogSize panel 304 294 415 150 1"), std::string::npos) << demo.seen;
  auto no = Line(demo.seen, "control butn_N ");
  ASSERT_EQ(no.size(), 8u) << demo.seen;
  EXPECT_EQ(no[7], "1");
  // The centre is left plus half the width and top plus half the height. For the panel above that
  // would be 304 + 207 = 511 and 294 + 75 = 369.
  int x = std::stoi(no[3]) + std::stoi(no[5]) / 2, y = std::stoi(no[4]) + std::stoi(no[6]) / 2;
  ClickAt(x, y);
  ASSERT_TRUE(demo.WaitFor("result 7\n")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0);
}

TEST_F(DemoX11Test, AClickOnTheThirdCellIsChosenTwo) {
  Child demo;
  ASSERT_TRUE(demo.Start({UILAYER_DEMO, "grid", "50"}));
  ASSERT_TRUE(demo.WaitFor("window 0x")) << demo.seen;
  ASSERT_TRUE(demo.WaitFor("cell 2 ")) << demo.seen;
  // The wait for cell 2 can end with only the start of its line read. Once cell 3 appears, the
  // line before it is complete and can be split.
  ASSERT_TRUE(demo.WaitFor("cell 3 ")) << demo.seen;
  auto cell = Line(demo.seen, "cell 2 ");
  ASSERT_EQ(cell.size(), 6u) << demo.seen;
  int x = std::stoi(cell[2]) + std::stoi(cell[4]) / 2, y = std::stoi(cell[3]) + std::stoi(cell[5]) / 2;
  ClickAt(x, y);
  ASSERT_TRUE(demo.WaitFor("chosen 2\n")) << demo.seen;
  EXPECT_EQ(demo.seen.find("chosen 0"), std::string::npos);
  // Unlike the message box, the grid demo is not expected to end by itself, so its exit status is
  // not checked.
  demo.Kill(SIGTERM);
  demo.Wait();
}

}  // namespace
}  // namespace uilayer::test
