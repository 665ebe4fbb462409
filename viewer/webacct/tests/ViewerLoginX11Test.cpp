// The viewer program asks for the account when a picture is shared to the
// site and no e-mail is known: its share menu opens the login window over
// the frame (covered while the window is up), the account page is asked for
// with the program's settings, and Escape gives the frame back.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/Profile.h"
#include "platform/Text.h"
#include "support/ProgramDriver.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace viewer_login_x11_test {
namespace {

namespace fs = std::filesystem;
using viewer_test::WaitUntil;
using zx::testing::RunProgram;

constexpr char kPagePath[] = "/ZenOnlinePrint/v4/userfeedback.aspx";

struct Shown {
  std::string id;
  int x = 0, y = 0, w = 0, h = 0;
};

class ViewerLoginX11 : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (std::string(WEBVIEW_PROGRAM).empty() || !fs::exists(WEBVIEW_PROGRAM))
      GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({"/usr/bin/xdotool"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1280x900x24"));
    zx::testing::PrintServiceSim::Options options;
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    sim->HandleAnyBody(kPagePath, [](const zx::testing::SimExchange&) {
      return std::optional<std::string>("<html><body style='background:#3366cc'></body></html>");
    });

    program = File("prog");
    viewer_test::MakeProgramFolder(program, VISTELLE_PROGRAM, VISTELLE_PZ4DLL, VISTELLE_DATA, "#!/bin/sh\nexit 0\n");
    viewer_test::CopyWindowLayouts(program, VISTELLE_DATA);
    fs::create_symlink(WEBVIEW_PROGRAM, program / "zx-webview");
    // The account page of the program's settings; the gift request goes nowhere.
    ASSERT_TRUE(zx::WriteProfileString(program / "Vistelle.ini", L"WebLoginPage", L"PODHOST",
                                       zx::Utf8ToWide("http://127.0.0.1:" + std::to_string(sim->httpPort())).c_str()));
    zx::testing::WriteBytes(program / "Craftory.ini", "[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
    dump = File("dump.txt");
  }
  void TearDown() override {
    if (viewer.pid > 0) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
    }
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }

  // The login window as the dump shows it.
  bool LoginWindow(Shown* shown) {
    const std::string text = fs::exists(dump) ? zx::testing::ReadBytes(dump) : "";
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) SelPic\n")))
      return false;
    *shown = {m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    return true;
  }
  bool Covered() {
    viewer_test::DumpedControl cover;
    return viewer_test::FindControl(dump, "_ModalDim", &cover) && cover.shown;
  }
  size_t PagePosts() {
    size_t n = 0;
    for (const zx::testing::SimExchange& ex : sim->exchanges())
      if (ex.path == kPagePath && ex.method == "POST") ++n;
    return n;
  }

  zx::testing::PrivateXvfb xvfb;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  zx::testing::OutputChild viewer;
  fs::path program, dump;
};

TEST_F(ViewerLoginX11, SharingToTheSiteWithoutAnAccountOpensTheLoginWindowOverTheFrame) {
  ASSERT_TRUE(viewer_test::StartProgram(viewer, program, dump, VISTELLE_LIBRARY_PATH, {"/p", "Nosuch"}));
  viewer_test::DumpedControl share;
  ASSERT_TRUE(WaitUntil([&] { return viewer_test::FindControl(dump, "_btn_sharetofridends", &share) && share.shown; }))
      << viewer.seen;
  EXPECT_FALSE(Covered());

  // The menu opens over its button; its first item shares to the site.
  RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(share.x - 40), std::to_string(share.y + share.h / 2)});
  RunProgram("/usr/bin/xdotool",
             {"mousemove", std::to_string(share.x + share.w / 2), std::to_string(share.y + share.h / 2)});
  std::smatch m;
  std::string tree;
  ASSERT_TRUE(WaitUntil([&] {
    tree = RunProgram("/usr/bin/xwininfo", {"-root", "-children"});
    return std::regex_search(tree, m, std::regex("\"menu\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"));
  })) << viewer.seen;
  const int menuX = std::stoi(m[3]), menuY = std::stoi(m[4]);
  RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(menuX + 40), std::to_string(menuY + 14), "click", "1"});

  // Placed by the screen's work area alone, over the covered frame; the page is asked for.
  Shown login;
  ASSERT_TRUE(WaitUntil([&] { return LoginWindow(&login); })) << viewer.seen;
  EXPECT_EQ(login.w, 800);
  EXPECT_EQ(login.h, 540);
  EXPECT_EQ(login.x, (1280 - 800) / 2);
  EXPECT_EQ(login.y, (900 - 540) / 2);
  EXPECT_TRUE(Covered());
  ASSERT_TRUE(WaitUntil([&] { return PagePosts() >= 1; })) << viewer.seen;

  // Escape gives the frame back; nothing is known, so nothing is shared.
  ASSERT_EQ(RunProgram("/usr/bin/xdotool", {"mousemove", "0", "0", "key", "--window", login.id, "Escape"}), "");
  EXPECT_TRUE(WaitUntil([&] { return !LoginWindow(&login) && !Covered(); })) << viewer.seen;
  EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen;
}

}  // namespace
}  // namespace viewer_login_x11_test
