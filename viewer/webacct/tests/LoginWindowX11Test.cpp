// webaccount-demo's login window under a private 1920 x 1080 Xvfb against
// the print-service simulator: placement, the posted document, the page's
// login and what the window leaves in user.ini.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/PrintServiceSim.h"
#include "util/PzPath.h"

namespace {

using namespace std::chrono_literals;

constexpr char kPagePath[] = "/ZenOnlinePrint/v4/userfeedback.aspx";

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
}

// The window's place and size as the X server has them.
Geometry GeometryOf(const std::string& id) {
  const std::string info = zx::testing::RunProgram("/usr/bin/xwininfo", {"-id", id});
  auto field = [&info](const std::string& name) {
    const size_t at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

// Waits (within a generous bound) for the window to take `expected`.
Geometry WaitForGeometry(const std::string& id, const Geometry& expected) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  Geometry now = GeometryOf(id);
  while (!(now == expected) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    now = GeometryOf(id);
  }
  return now;
}

// The colour of one screen pixel, "#RRGGBB".
std::string ScreenPixel(int x, int y) {
  const std::string text = zx::testing::RunProgram(
      "/usr/bin/import",
      {"-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
  const size_t hash = text.find('#', text.find("0,0:"));
  return hash == std::string::npos ? text : text.substr(hash, 7);
}

void Pointer(const std::vector<std::string>& steps) {
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", steps), "");
}

class LoginWindowProgramX11 : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (std::string(WEBVIEW_PROGRAM).empty() || !std::filesystem::exists(WEBVIEW_PROGRAM))
      GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb.Start("1920x1080x24"));
    zx::testing::PrintServiceSim::Options options;
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    sim->HandleAnyBody("/report", [](const zx::testing::SimExchange&) { return std::optional<std::string>("ok"); });
    settings = File("settings.ini");
    ASSERT_TRUE(zx::WriteProfileString(settings, L"WebLoginPage", L"PODHOST",
                                       zx::Utf8ToWide("http://127.0.0.1:" + std::to_string(sim->httpPort())).c_str()));
  }
  void TearDown() override {
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }
  void ServePage(const std::string& script) {
    sim->HandleAnyBody(kPagePath, [script](const zx::testing::SimExchange&) {
      return std::optional<std::string>("<html><body style='background:#3366cc'><script>" + script +
                                        "</script></body></html>");
    });
  }
  // Starts the demo and waits for its page: the window's id, or "" after a failure.
  std::string OpenLoaded(zx::testing::OutputChild& demo) {
    if (!demo.Start({WEBACCOUNT_DEMO, "login", "--settings", settings.string()})) {
      ADD_FAILURE() << "the demo did not start";
      return "";
    }
    const size_t at = demo.WaitFor("state 1\n") ? demo.seen.find("window ") : std::string::npos;
    if (at == std::string::npos) {
      ADD_FAILURE() << demo.seen;
      return "";
    }
    return demo.seen.substr(at + 7, demo.seen.find('\n', at) - at - 7);
  }
  std::filesystem::path UserIni() {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root()))
      if (e.path().filename() == "user.ini") return e.path();
    return {};
  }
  std::wstring Ini(const wchar_t* section, const wchar_t* key) {
    return zx::ReadProfileString(UserIni(), section, key, L"<none>");
  }

  zx::testing::PrivateXvfb xvfb;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  std::filesystem::path settings;
};

TEST_F(LoginWindowProgramX11, AFirstRunLogsInThroughThePage) {
  ServePage(
      "fetch('/report?v=' + window.external.IE_GetCheckOutVersion).then(function(){"
      "window.external.IE_LoginCallBack('Ann', 'ann@x.test', '2', 'secret');});");
  // A settings file from before, readable by everybody.
  const std::filesystem::path ini = zx::ToPath(CPzPath::GetAppDataFile());
  zx::testing::WriteBytes(ini, "[Vistelle]\r\n");
  std::filesystem::permissions(ini, std::filesystem::perms(0644));
  zx::testing::OutputChild demo;
  ASSERT_TRUE(demo.Start({WEBACCOUNT_DEMO, "login", "--settings", settings.string()}));
  ASSERT_TRUE(demo.WaitFor("email ")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_NE(demo.seen.find("window 0x"), std::string::npos) << demo.seen;
  EXPECT_NE(demo.seen.find("state 0\n"), std::string::npos) << demo.seen;
  EXPECT_NE(demo.seen.find("script IE_LoginCallBack Ann ann@x.test 2 secret\n"), std::string::npos) << demo.seen;
  EXPECT_NE(demo.seen.find("email ann@x.test\n"), std::string::npos) << demo.seen;

  bool posted = false, reported = false;
  for (const zx::testing::SimExchange& ex : sim->exchanges()) {
    if (ex.path == kPagePath) {
      posted = true;
      EXPECT_EQ(ex.method, "POST");
      EXPECT_EQ(ex.request.rfind("<?xml version='1.0' encoding='UTF-8' ?><Feedback><clientscreen retailercode='' "
                                 "version='",
                                 0),
                0u);
      EXPECT_NE(ex.request.find("uistyle='Colorful|"), std::string::npos);
      EXPECT_NE(ex.request.find("username='' email=''/></Feedback>"), std::string::npos);
      EXPECT_EQ(ex.request.back(), '\0');
    }
    if (ex.path == "/report") reported = ex.query == "v=OurCustomBrowser";
  }
  EXPECT_TRUE(posted);
  EXPECT_TRUE(reported);

  EXPECT_EQ(Ini(L"LoginInfo", L"Email"), L"YW5uQHgudGVzdA");
  EXPECT_EQ(Ini(L"LoginInfo", L"Name"), L"Ann");
  EXPECT_EQ(Ini(L"LoginInfo", L"UserLevel"), L"2");
  EXPECT_EQ(Ini(L"LoginInfo", L"Password"), L"<none>");
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"1");
  EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"ann@x.test");
  // 800 x 540 in the middle of the 1920 x 1080 screen.
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgWidth")), 800);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgHeight")), 540);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgX")), 560);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgY")), 270);
  // The file that keeps the login is its owner's alone, and so is its folder.
  EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(ini.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The e-mail is known now: the next run shows no window.
  zx::testing::OutputChild again;
  ASSERT_TRUE(again.Start({WEBACCOUNT_DEMO, "login", "--settings", settings.string()}));
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(again.seen, "email ann@x.test\n");
}

TEST_F(LoginWindowProgramX11, ALoginPostRedirectedToAnotherSiteLogsNobodyIn) {
  // The service answers the page's post with a redirect. The other site
  // (another port: another origin) lets the service's pages read it with
  // their credentials, and its page calls the program as the service's would.
  zx::testing::TestHttpServer service, other;
  const std::string origin = "http://127.0.0.1:" + std::to_string(service.port());
  auto page = [](const std::string& script, zx::testing::HeaderList headers) {
    headers.push_back({"Content-Type", "text/html"});
    return zx::testing::Reply{.headers = headers, .body = "<html><body><script>" + script + "</script></body></html>"};
  };
  other.Route("/evil", page("window.external.IE_LoginCallBack('Mallory', 'mallory@evil.test', '1', 'attackerpw');",
                            {{"Access-Control-Allow-Origin", origin}, {"Access-Control-Allow-Credentials", "true"}}));
  service.Route("/welcome", page("window.external.IE_LoginCallBack('Ann', 'ann@x.test', '2', 'secret');", {}));
  ASSERT_TRUE(zx::WriteProfileString(settings, L"WebLoginPage", L"PODHOST", zx::Utf8ToWide(origin).c_str()));
  struct Case {
    int status;
    std::string location;
    bool logsIn;
  } cases[] = {{302, other.url("/evil"), false}, {307, other.url("/evil"), false}, {302, "/welcome", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    service.Route(kPagePath, zx::testing::Reply{.status = c.status, .headers = {{"Location", c.location}}});
    zx::testing::OutputChild demo;
    ASSERT_TRUE(demo.Start({WEBACCOUNT_DEMO, "login", "--settings", settings.string()}));
    if (c.logsIn) {
      ASSERT_TRUE(demo.WaitFor("email ")) << demo.seen;
      EXPECT_EQ(demo.Wait(), 0);
      EXPECT_NE(demo.seen.find("email ann@x.test\n"), std::string::npos) << demo.seen;
      EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"1");
      continue;
    }
    // The page fails as a failed load would; the other site's call never
    // comes, nothing is stored.
    ASSERT_TRUE(demo.WaitFor("state 3\n")) << demo.seen;
    const size_t at = demo.seen.find("window ");
    ASSERT_NE(at, std::string::npos) << demo.seen;
    const std::string id = demo.seen.substr(at + 7, demo.seen.find('\n', at) - at - 7);
    ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", id, "Escape"}), "");
    ASSERT_TRUE(demo.WaitFor("email ")) << demo.seen;
    EXPECT_EQ(demo.Wait(), 0);
    EXPECT_EQ(demo.seen.find("script IE_LoginCallBack"), std::string::npos) << demo.seen;
    EXPECT_NE(demo.seen.find("email \n"), std::string::npos) << demo.seen;
    EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
    EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"");
    EXPECT_EQ(zx::testing::ReadBytes(UserIni()).find("mallory"), std::string::npos);
    // Not even asked: the post does not leave the service's origin.
    EXPECT_TRUE(other.requests().empty());
  }
}

TEST_F(LoginWindowProgramX11, AFailedPageShowsOfflineAndTooFewArgumentsChangeNothing) {
  ServePage(
      "window.external.IE_LoginCallBack('Ann', 'ann@x.test');"
      "window.external.IE_SetHtmlLoadFail();");
  zx::testing::OutputChild demo;
  ASSERT_TRUE(demo.Start({WEBACCOUNT_DEMO, "login", "--settings", settings.string()}));
  ASSERT_TRUE(demo.WaitFor("state 3\n")) << demo.seen;
  EXPECT_NE(demo.seen.find("script IE_LoginCallBack Ann ann@x.test\n"), std::string::npos) << demo.seen;
  // The window stays until the user closes it.
  EXPECT_EQ(demo.seen.find("email"), std::string::npos);
  // Its retry button (in the middle of the offline panel) asks for the page again.
  auto posts = [this] {
    size_t n = 0;
    for (const zx::testing::SimExchange& ex : sim->exchanges()) n += ex.path == kPagePath ? 1 : 0;
    return n;
  };
  const size_t before = posts();
  Pointer({"mousemove", "960", "557", "click", "1"});
  EXPECT_TRUE(demo.WaitFor("state 3\nstate 0\n")) << demo.seen;
  EXPECT_TRUE(demo.WaitFor("state 0\nscript IE_LoginCallBack Ann ann@x.test\nscript IE_SetHtmlLoadFail\nstate 3\n"))
      << demo.seen;
  EXPECT_GT(posts(), before);
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "Escape"}), "");
  ASSERT_TRUE(demo.WaitFor("email "));
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_NE(demo.seen.find("state 3\nemail \n"), std::string::npos) << demo.seen;
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
  EXPECT_EQ(Ini(L"LoginInfo", L"Email"), L"");
}

TEST_F(LoginWindowProgramX11, ABrowserThatEndsLeavesTheWindowUsableAndTheSizeIsKept) {
  ServePage("");
  zx::testing::OutputChild demo;
  const std::string id = OpenLoaded(demo);
  ASSERT_FALSE(id.empty());
  // The user makes it larger (the X server's size is what the window keeps).
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"windowsize", "--sync", id, "1000", "700"}), "");
  const std::vector<pid_t> browsers = zx::testing::ChildrenOf(demo.pid, "zx-webview");
  ASSERT_EQ(browsers.size(), 1u);
  ::kill(browsers[0], SIGKILL);
  ASSERT_TRUE(demo.WaitFor("state 3\n")) << demo.seen;
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", id, "Escape"}), "");
  ASSERT_TRUE(demo.WaitFor("email ")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgWidth")), 1000);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgHeight")), 700);

  // The next window takes the kept size, in the middle of the screen.
  zx::testing::OutputChild next;
  const std::string nextId = OpenLoaded(next);
  ASSERT_FALSE(nextId.empty());
  EXPECT_EQ(next.seen.find("state 3"), std::string::npos) << next.seen;
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", nextId, "Escape"}), "");
  ASSERT_TRUE(next.WaitFor("email ")) << next.seen;
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgX")), 460);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgY")), 190);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgWidth")), 1000);

  // Smaller than the page's room: held at 800 x 540.
  zx::testing::OutputChild small;
  const std::string smallId = OpenLoaded(small);
  ASSERT_FALSE(smallId.empty());
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"windowsize", "--sync", smallId, "600", "400"}), "");
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", smallId, "Escape"}), "");
  ASSERT_TRUE(small.WaitFor("email ")) << small.seen;
  EXPECT_EQ(small.Wait(), 0);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgWidth")), 800);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgHeight")), 540);
}

TEST_F(LoginWindowProgramX11, TheRealWindowIsUndecoratedOnTopAndFollowsItsTitleAndGrip) {
  ServePage("");
  const std::filesystem::path dump = File("ui-dump.txt");
  ::setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
  zx::testing::OutputChild demo;
  const std::string id = OpenLoaded(demo);
  ::unsetenv("ZENTRIX_UI_DUMP");
  ASSERT_FALSE(id.empty());

  // No frame of the desktop's, above the others, out of the task bar.
  const std::string props = zx::testing::RunProgram(
      "/usr/bin/xprop", {"-id", id, "_NET_WM_STATE", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE"});
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  EXPECT_NE(props.find("_MOTIF_WM_HINTS) = 0x3, 0x4, 0x0,"), std::string::npos) << props;
  ASSERT_EQ(WaitForGeometry(id, {560, 270, 800, 540}), (Geometry{560, 270, 800, 540}));
  // The frame under it is covered, and the page is drawn inside the window.
  const std::string frameDump = zx::testing::ReadBytes(dump);
  EXPECT_NE(frameDump.find("control _ModalDim panel"), std::string::npos) << frameDump;
  std::string middle;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if ((middle = ScreenPixel(960, 540)) == "#3366CC") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(middle, "#3366CC");

  // The title moves it by the pointer's way from the press.
  Pointer({"mousemove", "860", "286", "mousedown", "1", "mousemove", "910", "310", "mousemove", "960", "336"});
  EXPECT_EQ(WaitForGeometry(id, {660, 320, 800, 540}), (Geometry{660, 320, 800, 540}));
  Pointer({"mouseup", "1"});
  // The grip in the lower right corner sizes it, down to the least size the page needs.
  Pointer({"mousemove", "1452", "852", "mousedown", "1", "mousemove", "1502", "902", "mousemove", "1552", "952"});
  EXPECT_EQ(WaitForGeometry(id, {660, 320, 900, 640}), (Geometry{660, 320, 900, 640}));
  Pointer({"mousemove", "1200", "700", "mousemove", "900", "500"});
  EXPECT_EQ(WaitForGeometry(id, {660, 320, 800, 540}), (Geometry{660, 320, 800, 540}));
  // Keys go where the pointer is: off the page, Escape is the window's.
  Pointer({"mouseup", "1", "mousemove", "0", "0"});

  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", id, "Escape"}), "");
  ASSERT_TRUE(demo.WaitFor("email ")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgX")), 660);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgY")), 320);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgWidth")), 800);
  EXPECT_EQ(std::stod(Ini(L"OrderDlgSize", L"OrderDlgHeight")), 540);
}

TEST_F(LoginWindowProgramX11, KeysAreThePagesWhileItHasTheFocus) {
  ServePage("document.addEventListener('keydown', function(e) { window.external.IE_LogoutCallBack(e.key); });");
  zx::testing::OutputChild demo;
  const std::string id = OpenLoaded(demo);
  ASSERT_FALSE(id.empty());
  // Before the page is clicked the window has the keys; once it is, they
  // reach the page through the window.
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", id, "a"}), "");
  Pointer({"mousemove", "960", "540", "click", "1", "mousemove", "0", "0"});
  // The page asks for the keyboard in its own time: type until a key arrives.
  bool arrived = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !arrived && std::chrono::steady_clock::now() < until;) {
    ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", id, "b"}), "");
    arrived = demo.WaitFor("script IE_LogoutCallBack b\n", 200ms);
  }
  EXPECT_TRUE(arrived) << demo.seen;
  EXPECT_EQ(demo.seen.find("IE_LogoutCallBack a"), std::string::npos) << demo.seen;
  // A press on the title takes the keyboard back: Escape closes the window.
  Pointer({"mousemove", "860", "286", "click", "1", "mousemove", "0", "0"});
  ASSERT_EQ(zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", id, "Escape"}), "");
  ASSERT_TRUE(demo.WaitFor("email ")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0);
}

}  // namespace
