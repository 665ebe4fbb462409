// The micro-blog dialogs as real windows under a private Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "Postwire.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace {

using Clock = std::chrono::steady_clock;

class BlogX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!zx::testing::PrivateXvfb::Have({"/usr/bin/xdotool"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1280x1024x24")) << "Xvfb did not start";
    CPz4ImgFunc::Init();
    sim.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice 小"});
    ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL",
                                        zx::Utf8ToWide(sim.base())),
              zx::registry::Result::Ok);
  }
  void TearDown() override {
    if (demo.pid > 0) {
      demo.Kill(SIGTERM);
      demo.Wait();
    }
    xvfb.Stop();
    RootedTest::TearDown();
  }
  // The dump's text once it holds `text`; empty when it never does.
  std::string DumpHolding(const std::string& text) {
    for (auto deadline = Clock::now() + zx::testing::OutputChild::kBound; Clock::now() < deadline;) {
      std::ifstream in(File("dump.txt"));
      std::string dump{std::istreambuf_iterator<char>(in), {}};
      if (dump.find(text) != std::string::npos) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  zx::testing::PrivateXvfb xvfb;
  zx::testing::BlogServiceSim sim;
  zx::testing::OutputChild demo;
};

TEST_F(BlogX11Test, TheSendDialogIsAWindowOverTheFrameAndItsCloseButtonEndsAPostUnderWay) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(320, 240, 24);
  const auto picture = File("pic.jpg");
  ASSERT_TRUE(CPz4ImgFunc::SavePzDib2JpgFile(dib, zx::Utf8ToWide(picture.string()).c_str()));
  dib->Release();
  // Held for longer than the test runs: only the close ends it.
  sim.SetKnobs("/post", {.delay = std::chrono::minutes(10)});
  ::setenv("ZENTRIX_UI_DUMP", File("dump.txt").c_str(), 1);
  ASSERT_TRUE(demo.Start({BLOG_DEMO, "flow", picture.string(), "--account", "alice@blog.test", "--password",
                          "pw1234", "--text", "你好世界"}));
  ::unsetenv("ZENTRIX_UI_DUMP");
  ASSERT_TRUE(demo.WaitFor("counter 你还可以输入126个字\n")) << demo.seen;
  ASSERT_TRUE(sim.waitForRequests(4, std::chrono::seconds(20)));  // log-in, user, follow, post

  // A window of its own, centred over the 1024 x 738 frame, with the loading veil up.
  const std::string dump = DumpHolding("control _loadingroot panel 0 36 520 364 1");
  ASSERT_FALSE(dump.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dump, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) 520 400 BlogLogin\n")))
      << dump;
  EXPECT_NE(m[1], "0x0");
  EXPECT_EQ(m[2], "252");
  EXPECT_EQ(m[3], "169");
  EXPECT_NE(dump.find("text _txtNickName Alice 小 ，欢迎你\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("control _ModalDim panel 0 0 1024 738 1\n"), std::string::npos) << dump;

  // Dragged by its title, the window follows the pointer.
  zx::testing::RunProgram("/usr/bin/xdotool", {"mousemove", "400", "180", "mousedown", "1", "mousemove", "420",
                                               "200", "mousemove", "450", "230", "mouseup", "1"});
  ASSERT_FALSE(DumpHolding(" 302 219 520 400 BlogLogin\n").empty());

  // The close button, pressed with the pointer, ends the dialog and the post
  // at once: the flow does not wait for the held post's answer.
  const auto clicked = Clock::now();
  zx::testing::RunProgram("/usr/bin/xdotool", {"mousemove", "801", "237", "click", "1"});
  ASSERT_TRUE(demo.WaitFor("result ViewPic_MicBlogLogin2.xml 1\n")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0) << demo.seen;
  EXPECT_LT(Clock::now() - clicked, std::chrono::seconds(2)) << "the flow ended this long after the click";
  EXPECT_EQ(demo.seen.find("ViewPic_MicBlogLogin3.xml"), std::string::npos) << demo.seen;
}

}  // namespace
