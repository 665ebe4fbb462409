// The micro-blog dialogs in process on a headless frame: links, the Tab
// rule, the result dialog's profile button and the log-out pass of the flow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Postwire.h"
#include "blog/PzBlogDialogs.h"
#include "blog/PzBlogFrame.h"
#include "demo/HeadlessHost.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/Fixtures.h"
#include "viewer/VistelleBase64.h"

namespace {

using namespace zx::vortal;

// Runs the log-in, send and result dialogs inside the test process against a simulated service and
// judges them by the events they leave. The watch notes a dialog's opening and end, and on opening
// it takes the next entry of script and starts it from a timer. ShareToBlog and DoModal come back
// after their dialogs have ended, so a test fills script first, makes the call, then compares
// events, recorded launches and the simulator's requests. The dialog pointer ties the two sides
// together: the watch sets and clears it, the steps check it.
class BlogDialogTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    ::setenv("ZENTRIX_UI", "headless", 1);
    ASSERT_TRUE(host.Open());
    sim.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice 小"});
    Set(L"ServiceURL", zx::Utf8ToWide(sim.base()));
    Set(L"WebSite", L"https://web.blog.test");
    Set(L"MainSite", L"https://main.blog.test");
    Set(L"BlogSite", L"https://new.blog.test");
    Set(L"LoginSite", L"https://login.blog.test");
    frame = std::make_unique<CPzBlogFrame>(VistelleBlogContext{&host, [] { return 1; }, File("user.ini").wstring()});
    BlogDialogWatch watch;
    watch.opened = [this](const std::wstring& layout, Window* window) {
      dialog = window;
      events.push_back("dialog " + zx::WideToUtf8(layout));
      if (script.empty()) return;
      // Copied before the erase destroys the element, and captured by value below because the
      // timer fires after this callback has returned.
      auto step = script.front();
      script.erase(script.begin());
      // A timer lets the opened callback return before the step acts on the window. It is killed
      // before the step, so the step runs once.
      zx::SetTimer(nullptr, 0, 0, [step, window, this](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
        zx::KillTimer(nullptr, id);
        // The dialog may have ended before the tick; ended then cleared the pointer, and the stale
        // window is not touched.
        if (dialog == window) step(window);
      });
    };
    watch.ended = [this](const std::wstring& layout, int code) {
      dialog = nullptr;
      events.push_back("result " + zx::WideToUtf8(layout) + " " + std::to_string(code));
    };
    SetBlogDialogWatch(watch);
  }
  void TearDown() override {
    // The watch's lambdas capture this fixture, and one test's also capture its locals, so the
    // watch goes first. The frame was given the host's address and therefore goes before the host
    // closes.
    SetBlogDialogWatch({});
    frame.reset();
    host.Close();
    RootedTest::TearDown();
  }
  static void Set(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, name, value),
              zx::registry::Result::Ok);
  }
  static Ref<Control> Find(Window* window, const wchar_t* name) {
    Ref<Ui> ui = Ref<Ui>::Adopt(window->GetUi());
    Ref<Control> root = Ref<Control>::Adopt(ui ? ui->Root() : nullptr);
    return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
  }
  // Clicks the centre of the control by replayed input, so hit testing is exercised too. The
  // rectangle is multiplied by the window's scale: x 100 and width 40 at scale 1.5 give a click at
  // 180. A missing control fails the test but leaves only this function.
  static void Click(Window* window, const wchar_t* name) {
    Ref<Control> control = Find(window, name);
    ASSERT_TRUE(control) << zx::WideToUtf8(name);
    window->Paint();
    double x = 0, y = 0, w = 0, h = 0;
    control->WindowRect(&x, &y, &w, &h);
    const double scale = window->Scale();
    ReplayInputLine(window, "click " + std::to_string(static_cast<int>((x + w / 2) * scale)) + " " +
                                std::to_string(static_cast<int>((y + h / 2) * scale)));
  }
  // Escape, unless the dialog already went.
  void Escape(Window* window) {
    if (dialog == window) ReplayInputLine(window, "key 27");
  }

  blogdemo::HeadlessHost host;
  zx::testing::BlogServiceSim sim;
  std::unique_ptr<CPzBlogFrame> frame;
  Window* dialog = nullptr;
  std::vector<std::function<void(Window*)>> script;  // one step per dialog shown, in order
  std::vector<std::string> events;
};

TEST_F(BlogDialogTest, TheLoginDialogsLinksOpenTheServicePages) {
  const struct {
    const wchar_t* button;
    const wchar_t* setting;
    const wchar_t* page;
  } links[] = {
      {L"_btnRegister", L"MainSite", L"/reg.php?ps=u3&lang=zh"},
      {L"_btnNewAccount", L"BlogSite", L"/reg.php?"},
      {L"_btnGetBackPwd", L"LoginSite", L"/member/getpwd/getpwd0.php?entry=sso"},
  };
  // The sites come from settings anyone may edit: only a web site opens.
  const struct {
    const wchar_t* site;
    bool opens;
  } sites[] = {{L"https://site.blog.test", true},
               {L"file:///etc/passwd", false},
               {L"/usr/bin/xterm", false},
               {L"javascript:alert(1)", false},
               {L"", false}};
  for (const auto& link : links) {
    for (const auto& site : sites) {
      SCOPED_TRACE(zx::WideToUtf8(std::wstring(link.button) + L" " + site.site));
      Set(link.setting, site.site);
      // Made anew for each pairing of button and site, so the launch count below starts at zero.
      zx::ScopedLaunchRecorder launches;
      events.clear();
      script = {[&](Window* w) {
        Click(w, link.button);
        // The dialog is behind the page (if one opened) and still there.
        EXPECT_EQ(w->ZOrder(), kZBottom);
        Escape(w);
      }};
      frame->ShareToBlog();
      EXPECT_EQ(events,
                (std::vector<std::string>{"dialog ViewPic_MicBlogLogin.xml", "result ViewPic_MicBlogLogin.xml 3"}));
      ASSERT_EQ(launches.launches().size(), site.opens ? 1u : 0u);
      if (site.opens) {
        EXPECT_EQ(launches.launches()[0].argv,
                  (std::vector<std::wstring>{L"xdg-open", std::wstring(site.site) + link.page}));
      }
    }
  }
}

// Notes the focus once after the first paint and once after each of three Tabs (key 9), so four
// names; "-" means that no control has it. The third Tab shows that the empty stop leads back to
// the account.
TEST_F(BlogDialogTest, TabGoesFromTheAccountToThePasswordToNothing) {
  std::vector<std::wstring> focused;
  script = {[&](Window* w) {
    Application* app = Application::Current();
    auto focus = [&] {
      Ref<Control> f = Ref<Control>::Adopt(app->Focus());
      focused.push_back(f ? f->Name() : L"-");
    };
    focus();  // the first paint gave the account box the focus
    for (int i = 0; i < 3; ++i) {
      ReplayInputLine(w, "key 9");
      focus();
    }
    Escape(w);
  }};
  frame->ShareToBlog();
  EXPECT_EQ(focused, (std::vector<std::wstring>{L"_combAccount", L"_txtPwd", L"-", L"_combAccount"}));
}

// Expects three dialogs: the first logs in unaided and ends with 2, log-out ends the send dialog
// with 4, and Escape ends the second log-in dialog with 1. The fixture's watch would spend a step
// on the first dialog, so this test sets its own.
TEST_F(BlogDialogTest, AfterALogOutTheLoginDialogWaitsForTheUser) {
  // Remembered with automatic log-in on.
  CIniFileReadWrite* ini = frame->Settings();
  ini->WriteString(L"MicBolgLoginInfo", L"MicBolgEmail", zx::Utf8ToWide(Base64Encode("alice@blog.test")).c_str());
  ini->WriteString(L"MicBolgLoginInfo", L"MicBolgPassword", zx::Utf8ToWide(Base64Encode("pw1234")).c_str());
  ini->WriteInt(L"MicBolgLoginInfo", L"MicBolgAutoLogin", 1);
  const auto picture = File("p.jpg");
  host.picture = zx::Utf8ToWide(picture.string());
  // The first log-in dialog logs in by itself at its first paint: steps
  // start with the send dialog.
  std::vector<std::function<void(Window*)>> steps = {
      [&](Window* w) { Click(w, L"_btnLogout"); },
      [&](Window* w) { Escape(w); },
  };
  BlogDialogWatch watch;
  watch.opened = [&](const std::wstring& layout, Window* window) {
    dialog = window;
    events.push_back("dialog " + zx::WideToUtf8(layout));
    // The line for this dialog was pushed just above, so a size of 1 means the first one.
    const bool autoLoginDialog = events.size() == 1;
    if (autoLoginDialog || steps.empty()) return;
    auto step = steps.front();
    steps.erase(steps.begin());
    zx::SetTimer(nullptr, 0, 0, [step, window, this](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
      zx::KillTimer(nullptr, id);
      if (dialog == window) step(window);
    });
  };
  watch.ended = [this](const std::wstring& layout, int code) {
    dialog = nullptr;
    events.push_back("result " + zx::WideToUtf8(layout) + " " + std::to_string(code));
  };
  SetBlogDialogWatch(watch);
  frame->ShareToBlog();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "dialog ViewPic_MicBlogLogin.xml", "result ViewPic_MicBlogLogin.xml 2",
                        "dialog ViewPic_MicBlogLogin2.xml", "result ViewPic_MicBlogLogin2.xml 4",
                        "dialog ViewPic_MicBlogLogin.xml", "result ViewPic_MicBlogLogin.xml 1"}));
  // One request in all: the stored password served the first dialog, and the dialog after the
  // log-out did not use it again.
  EXPECT_EQ(sim.requests("/login").size(), 1u);
}

TEST_F(BlogDialogTest, TheResultDialogOpensTheProfileAndStays) {
  zx::ScopedLaunchRecorder launches;
  // Logs in without a dialog, because the profile address checked at the end contains the
  // account's user id, 12345.
  ASSERT_EQ(frame->BlogLogin(L"alice@blog.test", L"pw1234", nullptr), 1);
  std::vector<std::string> seen;
  script = {[&](Window* w) {
    Click(w, L"_btnOpenMicBolg");
    seen.push_back(dialog == w ? "open" : "gone");
    Click(w, L"_btnOk");
  }};
  CPzBlogResultDlg result(frame.get());
  EXPECT_EQ(result.DoModal(), kBlogDone);
  EXPECT_EQ(seen, std::vector<std::string>{"open"});
  ASSERT_EQ(launches.launches().size(), 1u);
  EXPECT_EQ(launches.launches()[0].argv.back(), L"https://web.blog.test/12345/profile");
}

}  // namespace
