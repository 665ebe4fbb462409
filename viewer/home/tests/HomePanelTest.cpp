// The home panel and the frame's hand-over on the headless engine, with the
// real frame layout and a launch recorder in place of started programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "home/HomeRules.h"
#include "home/VistelleHomePanel.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "support/StubHost.h"
#include "support/StubPage.h"
#include "uilayer/SettingsIni.h"
#include "home/tests/TableSettings.h"
#include "util/PzPath.h"

namespace {

namespace fs = std::filesystem;
using zx::vortal::Application;
using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

using home_test::TableSettings;

// A page whose help link the test chooses.
class LinkPage : public viewer_test::StubPage {
 public:
  const wchar_t* GetPageName() override { return L"Probe"; }
  int IsShareItemEnabled(const char*) override { return 0; }
  // Notes the control's name before answering, so a test can check which buttons asked the page
  // and in what order. The returned pointer points into link and holds only until link is next
  // assigned.
  const wchar_t* GetLinkUrl(int, const char* control, int*) override {
    asked.push_back(control);
    return link.c_str();
  }
  std::wstring link;
  std::vector<std::string> asked;
};

// A loaded plug-in page known only by its name.
class NamedPage : public viewer_test::StubPage {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the page. The tests pass
  // string literals, which do.
  explicit NamedPage(const wchar_t* name) : name_(name) {}
  const wchar_t* GetPageName() override { return name_; }
  int IsShareItemEnabled(const char*) override { return 0; }

 private:
  const wchar_t* name_;
};

// Answers the panel and the product link from public fields, so a test can change what they see
// between two clicks without building them again. The pages are borrowed pointers, mostly to
// locals of a test body, and a page must live through each click made while it is set here.
class HomeHost : public viewer_test::StubHost {
 public:
  CPz4SettingsIni* GetSettings() override { return &settings; }
  // A null list gives 0. Otherwise the caller's list is replaced, not added to, and the answer is
  // 1 even when no plug-in is set.
  int GetPlugins(std::vector<IVistellePage*>* pages) override {
    if (!pages) return 0;
    *pages = plugins;
    return 1;
  }
  std::vector<IVistellePage*> plugins;
  // Goes through the real lookup, so the AppName values a test writes to the registry decide
  // whether a product counts as installed.
  std::wstring GetProductPath(const std::wstring& name) override { return home::ProductPath(name); }
  IVistellePage* GetCurrentPage() override { return page; }
  TableSettings settings;
  IVistellePage* page = nullptr;
};

// Counts the notices for features that are not there yet instead of showing them, so a test can
// compare the number with its clicks.
class TestPanel : public CVistelleHomePanel {
 public:
  using CVistelleHomePanel::CVistelleHomePanel;
  int comingSoon = 0;

 protected:
  void ShowComingSoon() override { ++comingSoon; }
};

// Builds one frame for each test: application, layout, window, host and panel, in that order,
// since each step uses the ones before it. Time is the clock field, so the guard against repeated
// clicks can be tested without waiting.
class HomePanelTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Set before the application is created, so the choice of engine is in place by the time it
    // can be read.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    // A failed ASSERT here leaves SetUp early with panel still null and window empty. TearDown
    // still runs then, which is why it tests both before using them.
    ASSERT_TRUE(app);
    layout = Ref<Ui>::Adopt(Ui::LoadFile(fs::path(HOME_UI) / "ViewPic_MainFrame.xml"));
    ASSERT_TRUE(layout);
    window = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"frame", 0, 0, 1024, 738, nullptr));
    window->AttachUi(layout.get());
    window->Show(zx::vortal::kShowNormal);
    host.app = app.get();
    host.window = window.get();
    host.layout = layout.get();
    host.layoutFolders = {HOME_UI};
    clock = 0;
    // Made with new but ended with Release in TearDown, as the panel counts its references. It
    // must not be deleted directly.
    panel = new TestPanel(&host);
    // The lambda reads the field at each call, so changing clock moves time for a panel that
    // already exists.
    panel->SetRepeatClock([this] { return clock; });
  }
  // The panel goes first, while the window and layout it is bound to still exist. Then the window,
  // layout and application go in the reverse order of their creation.
  void TearDown() override {
    if (panel) {
      panel->Close();
      panel->Release();
    }
    if (window) window->Destroy();
    window.Reset();
    layout.Reset();
    app.Reset();
    RootedTest::TearDown();
  }
  // Searches from the layout's root and gives back a single control. Once both tips are in the
  // frame their control names occur twice, so the test with two tips searches inside one box
  // instead.
  Ref<Control> Get(const wchar_t* name) {
    Ref<Control> top = Ref<Control>::Adopt(layout->Root());
    return Ref<Control>::Adopt(top->Find(name));
  }
  // Empties the message queue without waiting, so work posted by an input is done before the test
  // looks at the result.
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Sends real pointer input to the middle of the control instead of calling a handler, so
  // position and binding are tested too. A control at x 10 with width 25 is hit at 22, the
  // fraction of 22.5 being cut. The ASSERT leaves only this helper; the test itself goes on.
  void Click(const wchar_t* name) {
    Ref<Control> c = Get(name);
    ASSERT_TRUE(c) << zx::WideToUtf8(name);
    double x = 0, y = 0, w = 0, h = 0;
    c->WindowRect(&x, &y, &w, &h);
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    window->Input(zx::vortal::WM_MOUSEMOVE, 0, at);
    window->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
    Pump();
    clock += 2000;  // the next click is no repeat
  }
  // Loads the introduction first and makes the panel visible after that. If Show fails, the ASSERT
  // skips SetVisible but does not stop the calling test.
  void ShowPanel() {
    ASSERT_EQ(panel->Show(L"ViewPic_BeginMake.xml"), 1);
    panel->SetVisible(1);
  }
  // A program that may be started, in a folder with a blank.
  fs::path Program(const char* name) {
    // The blank in the folder name would show up in the recorded arguments if a path were ever
    // split. The temporary stream closes at the end of its statement, so the script is written
    // before its permissions are set. Without the execute right the file would count as not
    // installed.
    const fs::path p = File(std::string("opt/with blank/") + name);
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // Gives a braced list the vector type that EXPECT_EQ needs for its comparison, and the call's
  // parentheses keep the commas in the list from splitting the macro's arguments.
  static std::vector<std::wstring> Argv(std::initializer_list<std::wstring> list) { return list; }

  Ref<Application> app;
  Ref<Ui> layout;
  Ref<Window> window;
  HomeHost host;
  TestPanel* panel = nullptr;
  uint32_t clock = 0;
};

TEST_F(HomePanelTest, ShowPutsTheIntroductionInAndTheCheckBoxDrivesTheLaunchPanel) {
  ShowPanel();
  EXPECT_TRUE(Get(L"_Panel_homepage")->IsVisible());
  EXPECT_TRUE(Get(L"_beginmake")) << "the page's introduction is appended";
  EXPECT_TRUE(Get(L"_chk_LaunchShow")->IsChecked());
  EXPECT_TRUE(Get(L"_panel_launch")->IsVisible());
  // The box starts checked, so the first click must hide the launch panel and the second bring it
  // back.
  Click(L"_chk_LaunchShow");
  EXPECT_FALSE(Get(L"_chk_LaunchShow")->IsChecked());
  EXPECT_FALSE(Get(L"_panel_launch")->IsVisible());
  Click(L"_chk_LaunchShow");
  EXPECT_TRUE(Get(L"_panel_launch")->IsVisible());
  // Pointer over a button: the hand, and the arrow again after it.
  double x = 0, y = 0, w = 0, h = 0;
  Get(L"_btn_mocronlog")->WindowRect(&x, &y, &w, &h);
  window->Input(zx::vortal::WM_MOUSEMOVE, 0, zx::vortal::MakePointParam(static_cast<int>(x + 2), static_cast<int>(y + 2)));
  EXPECT_EQ(window->GetCursor(), zx::vortal::kCursorHand);
  window->Input(zx::vortal::WM_MOUSEMOVE, 0, zx::vortal::MakePointParam(400, 400));
  EXPECT_EQ(window->GetCursor(), zx::vortal::kCursorArrow);

  // A second panel on the same host, used only for the failing Show. The host's layout is put back
  // before the fixture's own panel is closed in TearDown.
  CVistelleHomePanel* bare = new CVistelleHomePanel(&host);
  host.layout = nullptr;
  EXPECT_EQ(bare->Show(L"ViewPic_BeginMake.xml"), 0) << "no frame layout, no panel";
  host.layout = layout.get();
  bare->Release();
}

TEST_F(HomePanelTest, IconsAlternateInPairsAndStopWhileHidden) {
  ShowPanel();
  ASSERT_TRUE(panel->TimersRunning());
  // Indexed by timer, then by pair, then by first or second icon. Each of the three timers drives
  // two pairs.
  const wchar_t* pairs[3][2][2] = {
      {{L"_icon_Microdermabrasion1", L"_icon_Microdermabrasion2"}, {L"_icon_Whitening1", L"_icon_Whitening2"}},
      {{L"_icon_Face-lift1", L"_icon_Face-lift2"}, {L"_icon_Largeeyes1", L"_icon_Largeeyes2"}},
      {{L"_icon_Smile1", L"_icon_Smile2"}, {L"_icon_TeethWhitening1", L"_icon_TeethWhitening2"}}};
  // Tells whether the first icon of a pair is the visible one, and fails the test if both or
  // neither are.
  auto shownFirst = [&](int t, int p) {
    const bool a = Get(pairs[t][p][0])->IsVisible(), b = Get(pairs[t][p][1])->IsVisible();
    EXPECT_NE(a, b) << "exactly one of a pair is shown";
    return a;
  };
  for (int t = 0; t < 3; ++t) {
    for (int p = 0; p < 2; ++p) EXPECT_TRUE(shownFirst(t, p));
    // Each timer is ticked once by hand, and then all pairs are checked. After timer 0 its own
    // pairs show the second icon while those of 1 and 2 still show the first; after timer 1 only
    // those of timer 2 do. That is the comparison other > t.
    panel->OnTimer(panel->TimerId(t));
    for (int other = 0; other < 3; ++other)
      for (int p = 0; p < 2; ++p) EXPECT_EQ(shownFirst(other, p), other > t) << t << "/" << other;
  }
  panel->SetVisible(0);
  EXPECT_FALSE(Get(L"_Panel_homepage")->IsVisible());
  EXPECT_FALSE(panel->AnyTimerRunning());
  // A tick that was already queued changes nothing now.
  panel->OnTimer(0);
  // After the loop all pairs stood on their second icon, so the first ones must still be off. The
  // icon's own state is asked for, as the panel around it is hidden.
  for (int t = 0; t < 3; ++t) EXPECT_FALSE(Get(pairs[t][0][0])->IsShownItself());
  panel->SetVisible(1);
  EXPECT_TRUE(panel->TimersRunning());
  // The pair stood on its second icon before the panel was hidden. One tick brings the first one
  // back, which shows that hiding and showing keep the state instead of starting over.
  panel->OnTimer(panel->TimerId(1));
  EXPECT_TRUE(shownFirst(1, 0));
}

// Six buttons are clicked and four programs are expected: two found through the registry, and two
// started as Vistelle with a page name because that page is among the plug-ins. The last two
// buttons only raise the notice, hence a count of 2.
TEST_F(HomePanelTest, LaunchButtonsStartProgramsAsArgumentElements) {
  ShowPanel();
  const fs::path host_ = Program("Craftory");
  const fs::path viewer = Program("Folio");
  zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory 2.0\\", L"AppName",
                            zx::FromPath(host_));
  zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory图片查看\\2.0\\", L"AppName",
                            zx::FromPath(viewer));
  std::wstring appPath;
  CPzPath::GetAppPath(appPath);
  const fs::path installed = zx::ToPath(appPath) / "Vistelle";
  // The second name is in lower case on purpose. The page is still found, and the argument
  // expected below is "Lustra", the panel's spelling and not the page's.
  NamedPage scene(L"Jestrum"), face(L"lustra");  // the name as the page gives it, in any case
  host.plugins = {&scene, &face};

  zx::ScopedLaunchRecorder recorder;
  Click(L"_btn_lantchcrf");
  Click(L"_btn_lantchpicshow");
  Click(L"_btn_lantchscene");
  Click(L"_btn_lantchFaceEffect");
  Click(L"_btn_lantcheffect");
  Click(L"_btn_lantchShantu");
  const std::vector<zx::Launch> got = recorder.launches();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].argv, Argv({zx::FromPath(host_)}));
  EXPECT_EQ(got[0].workingFolder, host_.parent_path());
  EXPECT_EQ(got[1].argv, Argv({zx::FromPath(viewer), L"/p", L"Folioview"}));
  EXPECT_EQ(got[1].workingFolder, viewer.parent_path());
  EXPECT_EQ(got[2].argv, Argv({zx::FromPath(installed), L"/p", L"Jestrum"}));
  EXPECT_EQ(got[3].argv, Argv({zx::FromPath(installed), L"/p", L"Lustra"}));
  EXPECT_EQ(got[3].workingFolder, installed.parent_path());
  EXPECT_EQ(panel->comingSoon, 2);
  EXPECT_FALSE(Get(L"_roottip")) << "no tip while the products are there";
}

TEST_F(HomePanelTest, DoubleClickStartsOneProgram) {
  ShowPanel();
  const fs::path program = Program("Craftory");
  zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory 2.0\\", L"AppName",
                            zx::FromPath(program));
  zx::ScopedLaunchRecorder recorder;
  Click(L"_btn_lantchcrf");
  // The first click is handled at 0, and Click then leaves the clock at 2000. Taking off 1700 puts
  // the second click at 300, inside the guard. Click adds 2000 once more, so the third comes at
  // 2300 and starts a program again.
  clock -= 2000 - 300;  // the second click 300 ms after the first
  Click(L"_btn_lantchcrf");
  EXPECT_EQ(recorder.launches().size(), 1u);
  clock += 0;  // a second and more later
  Click(L"_btn_lantchcrf");
  EXPECT_EQ(recorder.launches().size(), 2u);
}

// Three ways for a product to be missing: no registry key, a path that names a folder, and a file
// without the execute right. Each must show the tip and start nothing until the tip is answered.
TEST_F(HomePanelTest, MissingHostShowsTheTipAboveTheButton) {
  ShowPanel();
  host.settings.values[home::kKeyHostMissing] = L"https://example.invalid/get-it";
  const fs::path folder = File("opt/folder only/x").parent_path();
  const fs::path textFile = File("opt/plain/Craftory");
  std::ofstream(textFile) << "not a program";
  struct Case {
    const char* what;
    std::wstring value;  // empty: no key
    int answer;          // the tip's button
  };
  // An answer of 1 presses Yes and expects the link to be opened; 2 presses No and expects no
  // launch at all.
  for (const Case& c : {Case{"no key", L"", 1}, Case{"a folder", zx::FromPath(folder), 2},
                        Case{"not executable", zx::FromPath(textFile), 1}}) {
    // Keeps the AppName of one case from carrying over into the next.
    zx::registry::DeleteKey(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory 2.0\\");
    if (!c.value.empty())
      zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory 2.0\\", L"AppName", c.value);
    zx::ScopedLaunchRecorder recorder;
    Click(L"_btn_lantchcrf");
    Ref<Control> tip = Get(L"_roottip");
    ASSERT_TRUE(tip) << c.what;
    EXPECT_TRUE(tip->IsVisible()) << c.what;
    EXPECT_EQ(Get(L"txt_Dialog")->Text(), L"Craftory软件尚未安装。是否现在打开Craftory网站下载安装？");
    double ax, ay, aw, ah, tx, ty, tw, th;
    Get(L"_btn_lantchcrf")->WindowRect(&ax, &ay, &aw, &ah);
    tip->WindowRect(&tx, &ty, &tw, &th);
    // The tip's left edge is the button's left with the fraction cut, so a button at 100.6 puts
    // the tip at 100. In the same way the tip's lower edge meets the cut top of the button.
    EXPECT_EQ(tx, static_cast<int>(ax)) << c.what;
    EXPECT_EQ(ty + th, static_cast<int>(ay)) << c.what;
    EXPECT_TRUE(recorder.launches().empty()) << c.what;
    Click(c.answer == 1 ? L"butn_Y" : L"butn_N");
    EXPECT_FALSE(Get(L"_roottip")->IsVisible()) << c.what;
    const std::vector<zx::Launch> got = recorder.launches();
    if (c.answer == 1) {
      ASSERT_EQ(got.size(), 1u) << c.what;
      EXPECT_EQ(got[0].argv, Argv({L"xdg-open", L"https://example.invalid/get-it"}));
    } else {
      EXPECT_TRUE(got.empty()) << c.what;
    }
  }
  // The picture viewer's tip links its own page.
  zx::ScopedLaunchRecorder recorder;
  // Neither a product path nor a link setting exists for the viewer in this test, so the text is
  // the viewer's own and Yes opens the built-in link.
  Click(L"_btn_lantchpicshow");
  EXPECT_EQ(Get(L"txt_Dialog")->Text(), L"Craftory图片查看尚未安装。是否现在打开Craftory网站下载安装？");
  Click(L"butn_Y");
  ASSERT_EQ(recorder.launches().size(), 1u);
  EXPECT_EQ(recorder.launches()[0].argv, Argv({L"xdg-open", home::DefaultLink(home::kKeyViewerMissing)}));
}

TEST_F(HomePanelTest, PagesWithoutTheirPlugInShowTheTipInsteadOfAViewer) {
  ShowPanel();
  host.settings.values[home::kKeyViewerMissing] = L"https://example.invalid/viewer";
  struct Case {
    const wchar_t* button;
    std::wstring text;
  };
  for (const Case& c : {Case{L"_btn_lantchscene", L"Craftory场景尚未安装。是否现在打开Craftory网站下载安装？"},
                        Case{L"_btn_lantchFaceEffect", L"Craftory一键美容尚未安装。是否现在打开Craftory网站下载安装？"}}) {
    // One plug-in is loaded, but not the page the button wants, so the list is not empty and the
    // panel has to compare names. It lives for one round only, and the list is set anew in the
    // next.
    NamedPage other(L"Folioview");
    host.plugins = {&other};
    zx::ScopedLaunchRecorder recorder;
    Click(c.button);
    Ref<Control> tip = Get(L"_roottip");
    ASSERT_TRUE(tip && tip->IsVisible()) << zx::WideToUtf8(c.button);
    EXPECT_EQ(Get(L"txt_Dialog")->Text(), c.text);
    double ax, ay, aw, ah, tx, ty, tw, th;
    Get(c.button)->WindowRect(&ax, &ay, &aw, &ah);
    tip->WindowRect(&tx, &ty, &tw, &th);
    EXPECT_EQ(ty + th, static_cast<int>(ay)) << "above its button";
    // The right edge is checked because a tip laid at its button's left could reach past the
    // frame. In a frame 1024 wide, a tip of 300 may start at 724 at most.
    EXPECT_LE(tx + tw, Get(L"mainframe")->Width()) << "whole inside the frame";
    EXPECT_TRUE(recorder.launches().empty()) << "no viewer started for a page it lacks";
    Click(L"butn_Y");
    ASSERT_EQ(recorder.launches().size(), 1u);
    // A missing page leads to the link for the missing viewer, whichever of the two buttons was
    // clicked.
    EXPECT_EQ(recorder.launches()[0].argv, Argv({L"xdg-open", L"https://example.invalid/viewer"}));
    EXPECT_FALSE(tip->IsVisible());
  }
}

TEST_F(HomePanelTest, LinkButtonsOpenOnlyWebAddresses) {
  ShowPanel();
  LinkPage page;
  host.page = &page;
  host.settings.values[home::kKeyHelp] = L"https://example.invalid/help";
  host.settings.values[home::kKeyMore] = L"file:///etc/passwd";
  struct Case {
    const char* what;
    std::wstring blog;
  };
  // The script could really be run, so an unchecked setting would show up as a launch of the
  // script itself and not just as an odd address.
  const fs::path script = File("bin/open.sh");
  std::ofstream(script) << "#!/bin/sh\ntouch x\n";
  fs::permissions(script, fs::perms::owner_all);
  for (const Case& c : {Case{"web", L"https://example.invalid/blog"}, Case{"script", zx::FromPath(script)},
                        Case{"file", L"file:///tmp/x"}, Case{"shell", L"; touch x"}}) {
    // Changed while the panel is up, so the panel has to read the setting at each click and not
    // keep an earlier value.
    host.settings.values[home::kKeyMicroBlog] = c.blog;
    zx::ScopedLaunchRecorder recorder;
    Click(L"_btn_mocronlog");
    ASSERT_EQ(recorder.launches().size(), 1u) << c.what;
    const std::wstring want = c.blog.rfind(L"https://", 0) == 0 ? c.blog : home::DefaultLink(home::kKeyMicroBlog);
    EXPECT_EQ(recorder.launches()[0].argv, Argv({L"xdg-open", want})) << c.what;
  }
  zx::ScopedLaunchRecorder recorder;
  Click(L"_btn_helpeffect");  // the page gives no link: the setting
  Click(L"_btn_moreeffect");  // a file in the settings: the built-in page
  page.link = L"https://example.invalid/page-help";
  Click(L"_btn_helpeffect");
  const std::vector<zx::Launch> got = recorder.launches();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].argv, Argv({L"xdg-open", L"https://example.invalid/help"}));
  EXPECT_EQ(got[1].argv, Argv({L"xdg-open", home::DefaultLink(home::kKeyMore)}));
  EXPECT_EQ(got[2].argv, Argv({L"xdg-open", L"https://example.invalid/page-help"}));
  // The page is asked first even when a setting supplies the link in the end. The four clicks on
  // the blog button above are not in the list, so that button does not ask the page.
  EXPECT_EQ(page.asked, (std::vector<std::string>{"_btn_helpeffect", "_btn_moreeffect", "_btn_helpeffect"}));
  // A plug-in page's link meets the same check: what is no web page gives
  // the setting's page (itself checked), never the file or program.
  for (const Case& c : {Case{"script", zx::FromPath(script)}, Case{"file", L"file:///tmp/x"},
                        Case{"shell", L"; touch x"}, Case{"script page", L"javascript:alert(1)"}}) {
    // The blog field of Case holds the page's link here. Help then falls back to its web setting,
    // while More, whose setting is a file, falls through to the built-in link.
    page.link = c.blog;
    zx::ScopedLaunchRecorder pageRecorder;
    Click(L"_btn_helpeffect");
    Click(L"_btn_moreeffect");
    ASSERT_EQ(pageRecorder.launches().size(), 2u) << c.what;
    EXPECT_EQ(pageRecorder.launches()[0].argv, Argv({L"xdg-open", L"https://example.invalid/help"})) << c.what;
    EXPECT_EQ(pageRecorder.launches()[1].argv, Argv({L"xdg-open", home::DefaultLink(home::kKeyMore)})) << c.what;
  }
  EXPECT_FALSE(fs::exists(root() / "x"));
}

TEST_F(HomePanelTest, CloseUnbindsEverything) {
  ShowPanel();
  // TearDown closes the panel again, so Close has to bear a second call.
  panel->Close();
  zx::ScopedLaunchRecorder recorder;
  Click(L"_btn_mocronlog");
  Click(L"_chk_LaunchShow");
  EXPECT_TRUE(recorder.launches().empty());
  EXPECT_TRUE(Get(L"_panel_launch")->IsVisible()) << "the check box no longer drives it";
}

// ---- The frame's hand-over ----

class ProductLinkTest : public HomePanelTest {
 protected:
  // The base comes first because it fills the host the link works with. Link and panel read the
  // same clock, so moving it counts for both.
  void SetUp() override {
    HomePanelTest::SetUp();
    link = std::make_unique<CVistelleProductLink>(&host);
    link->SetRepeatClock([this] { return clock; });
  }
  void TearDown() override {
    // The link must go before the base takes down the window, layout and application.
    link.reset();
    HomePanelTest::TearDown();
  }
  // Reads the file as raw bytes. A file that is missing gives an empty string, so a search for an
  // expected element then fails the check.
  std::string PicPathText() {
    std::ifstream in(home::PicPathFile(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::unique_ptr<CVistelleProductLink> link;
};

TEST_F(ProductLinkTest, HostGetsThePictureFileAsSixElements) {
  const fs::path program = Program("Craftory");
  zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory 2.0\\", L"AppName",
                            zx::FromPath(program));
  host.picture = L"/home/u/my pics/a.jpg";
  zx::ScopedLaunchRecorder recorder;
  // The first call runs at 0 and the second, still at 0, is refused. At exactly 1000 ms the third
  // is accepted, so the guard ends at one full second.
  EXPECT_EQ(link->MakeProduct(), 1);
  EXPECT_EQ(link->MakeProduct(), 0) << "a repeat within a second";
  clock += 1000;
  host.picture.clear();
  EXPECT_EQ(link->MakeProduct(), 1) << "without a picture the host still starts";
  const std::vector<zx::Launch> got = recorder.launches();
  ASSERT_EQ(got.size(), 2u);
  // The program comes first, then the six elements of the title. The path stands as its own
  // element after -AssetFilePath, so blanks in it need no quoting.
  EXPECT_EQ(got[0].argv, Argv({zx::FromPath(program), L"/m", L"90", L"/p", L"-1", L"-AssetFilePath",
                               zx::FromPath(home::PicPathFile())}));
  EXPECT_EQ(got[0].workingFolder, program.parent_path());
  const std::string text = PicPathText();
  // The file was written anew by the call without a picture: the old name must be gone while the
  // FilePath element remains.
  EXPECT_EQ(text.find("a.jpg"), std::string::npos) << text;
  EXPECT_NE(text.find("FilePath"), std::string::npos) << text;
  EXPECT_EQ(link->WritePicPathFile(), 1);
}

TEST_F(ProductLinkTest, MissingHostShowsTheFrameTip) {
  host.picture = L"/p/b.jpg";
  for (int answer : {1, 2}) {
    zx::ScopedLaunchRecorder recorder;
    // The answer is 0 as no host was started, yet the picture file is checked below: it must be
    // written even when the product is missing.
    EXPECT_EQ(link->MakeProduct(), 0);
    clock += 1000;
    EXPECT_NE(PicPathText().find("<FilePath>/p/b.jpg</FilePath>"), std::string::npos);
    Ref<Control> tip = Get(L"_roottip");
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->IsVisible());
    EXPECT_EQ(Get(L"txt_Dialog")->Text(), L"Craftory软件尚未安装。是否现在打开Craftory网站下载安装？");
    // Below the button in the title bar, 0.8 of its width to the left of
    // the button's left, inside the frame; never over the bar.
    double bx, by, bw, bh, tx, ty, tw, th, fx, fy, fw, fh;
    Get(L"_btn_photoprints")->WindowRect(&bx, &by, &bw, &bh);
    tip->WindowRect(&tx, &ty, &tw, &th);
    Get(L"_toolbar")->WindowRect(&fx, &fy, &fw, &fh);
    // A button at 900 and a tip 300 wide give 900 - 240 = 660. A button at 100 would give -140, so
    // the tip is held at 0.
    EXPECT_EQ(tx, std::max(0.0, static_cast<int>(bx) - 0.8 * tw));
    EXPECT_GE(ty, by + bh);
    EXPECT_GE(ty, fy + fh) << "below the bar, its buttons uncovered";
    EXPECT_LE(ty, fy + fh + 4);
    // The answer is handed over directly here, without a click on the tip: 1 is Yes and 2 is No.
    link->OnTipResult(answer);
    EXPECT_FALSE(tip->IsVisible());
    const std::vector<zx::Launch> got = recorder.launches();
    if (answer == 1) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].argv, Argv({L"xdg-open", home::DefaultLink(home::kKeyHostMissing)}));
    } else {
      EXPECT_TRUE(got.empty()) << "No opens nothing";
    }
  }
  // A machine hive of noise is no product either.
  std::string noise(4096, '\0');
  uint32_t x = 88172645u;
  // Unsigned arithmetic wraps, and the cast keeps the low byte. With a fixed start value the bytes
  // are the same in each run, so a failure can be repeated.
  for (char& ch : noise) ch = static_cast<char>(x = x * 1103515245u + 12345u);
  fs::create_directories(zx::registry::HiveFile(zx::registry::Hive::Machine).parent_path());
  std::ofstream(zx::registry::HiveFile(zx::registry::Hive::Machine), std::ios::binary) << noise;
  zx::ScopedLaunchRecorder recorder;
  // The last call was at 1000 and the clock now stands at 2000, so this 0 comes from the
  // unreadable product and not from the repeat guard. The visible tip below confirms it.
  EXPECT_EQ(link->MakeProduct(), 0);
  EXPECT_TRUE(recorder.launches().empty());
  EXPECT_TRUE(Get(L"_roottip")->IsVisible());
}

// Both tips in one frame: the panel's and the frame's, each with its own
// controls of the same names, used one after the other and again.
TEST_F(ProductLinkTest, BothTipsKeepTheirOwnControlsAndKeys) {
  ShowPanel();
  host.settings.values[home::kKeyHostMissing] = L"https://example.invalid/host";
  host.settings.values[home::kKeyViewerMissing] = L"https://example.invalid/viewer";
  // The tips' boxes in the frame, in the order they were inserted.
  auto tips = [&] {
    // Looks into each top-level child separately, because one search from the root would give back
    // just one of the two boxes.
    std::vector<Ref<Control>> boxes;
    Ref<Control> top = Ref<Control>::Adopt(layout->Root());
    for (size_t i = 0; i < top->ChildCount(); ++i) {
      Ref<Control> child = Ref<Control>::Adopt(top->ChildAt(i));
      if (Ref<Control> box = Ref<Control>::Adopt(child->Find(L"_roottip"))) boxes.push_back(box);
    }
    return boxes;
  };
  auto text = [](const Ref<Control>& box) { return Ref<Control>::Adopt(box->Find(L"txt_Dialog"))->Text(); };
  auto key = [&](uint32_t vk) {
    window->Input(zx::vortal::WM_KEYDOWN, vk, 0);
    window->Input(zx::vortal::WM_KEYUP, vk, 0);
    Pump();
  };
  // Like Click, but it finds the name inside the given box, as both tips have a butn_Y. It leaves
  // the clock alone, so callers move it themselves where it matters.
  auto clickIn = [&](const Ref<Control>& box, const wchar_t* name) {
    Ref<Control> c = Ref<Control>::Adopt(box->Find(name));
    double x = 0, y = 0, w = 0, h = 0;
    c->WindowRect(&x, &y, &w, &h);
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    window->Input(zx::vortal::WM_MOUSEMOVE, 0, at);
    window->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
    Pump();
  };
  // The tip whose box holds `text`: each Create lays its panel anew, last.
  auto tipWith = [&](const std::wstring& wanted) {
    // The result is a copy of the reference, so it outlives the temporary list. No match gives an
    // empty reference, which the callers check.
    for (const Ref<Control>& box : tips())
      if (text(box) == wanted) return box;
    return Ref<Control>();
  };
  const std::wstring viewerText = L"Craftory图片查看尚未安装。是否现在打开Craftory网站下载安装？";
  const std::wstring hostText = L"Craftory软件尚未安装。是否现在打开Craftory网站下载安装？";
  for (int round = 0; round < 2; ++round) {
    zx::ScopedLaunchRecorder recorder;
    Click(L"_btn_lantchpicshow");
    EXPECT_EQ(link->MakeProduct(), 0);
    clock += 2000;
    // Still two in the second round, so a tip laid anew replaces its old box and does not add a
    // third.
    ASSERT_EQ(tips().size(), 2u) << round;
    Ref<Control> panelTip = tipWith(viewerText), frameTip = tipWith(hostText);
    ASSERT_TRUE(panelTip && frameTip) << "each tip shows its own text, round " << round;
    EXPECT_TRUE(frameTip->IsVisible());
    // Each Yes opens its own tip's link and closes only that tip.
    clickIn(frameTip, L"butn_Y");
    ASSERT_EQ(recorder.launches().size(), 1u) << round;
    EXPECT_EQ(recorder.launches()[0].argv, Argv({L"xdg-open", L"https://example.invalid/host"}));
    EXPECT_FALSE(frameTip->IsVisible());
    Click(L"_btn_lantchpicshow");
    // Fetched again because showing the tip lays it anew; the earlier reference belongs to the old
    // box.
    panelTip = tipWith(viewerText);
    ASSERT_TRUE(panelTip && panelTip->IsVisible()) << round;
    // Laid anew after the frame's tip, it still goes above its own button.
    double ax, ay, aw, ah, tx, ty, tw, th;
    // With a frame 1024 wide and a tip of 300, a button at 800 gives min(800, 724) = 724, while
    // one at 100 gives 100.
    Get(L"_btn_lantchpicshow")->WindowRect(&ax, &ay, &aw, &ah);
    panelTip->WindowRect(&tx, &ty, &tw, &th);
    // At its button's left, kept whole inside the frame.
    EXPECT_EQ(tx, std::min(static_cast<int>(ax), static_cast<int>(Get(L"mainframe")->Width() - tw))) << round;
    EXPECT_EQ(ty + th, static_cast<int>(ay)) << round;
    clickIn(panelTip, L"butn_Y");
    ASSERT_EQ(recorder.launches().size(), 2u) << round;
    EXPECT_EQ(recorder.launches()[1].argv, Argv({L"xdg-open", L"https://example.invalid/viewer"}));
    EXPECT_FALSE(panelTip->IsVisible());
  }
  // The keys of a shown tip: Tab moves to No and Enter answers it; Escape
  // closes; Enter on the first focus answers Yes.
  zx::ScopedLaunchRecorder recorder;
  // Moves the clock after each call so the next one is no repeat, and looks the box up afresh. The
  // result of MakeProduct is left out, since the tip itself is what the callers check.
  auto showFrameTip = [&] {
    link->MakeProduct();
    clock += 2000;
    return tipWith(hostText);
  };
  Ref<Control> frameTip = showFrameTip();
  ASSERT_TRUE(frameTip && frameTip->IsVisible());
  key(zx::vortal::VK_TAB);
  key(zx::vortal::VK_RETURN);
  EXPECT_FALSE(frameTip->IsVisible()) << "Enter on No";
  EXPECT_TRUE(recorder.launches().empty());
  frameTip = showFrameTip();
  ASSERT_TRUE(frameTip && frameTip->IsVisible());
  key(zx::vortal::VK_ESCAPE);
  EXPECT_FALSE(frameTip->IsVisible()) << "Escape";
  EXPECT_TRUE(recorder.launches().empty());
  frameTip = showFrameTip();
  ASSERT_TRUE(frameTip && frameTip->IsVisible());
  // Tab had moved the focus to No when the tip was first shown. Enter answers Yes now, so each
  // showing must start with the focus on Yes again.
  key(zx::vortal::VK_RETURN);
  EXPECT_FALSE(frameTip->IsVisible());
  ASSERT_EQ(recorder.launches().size(), 1u) << "Enter on Yes";
  EXPECT_EQ(recorder.launches()[0].argv, Argv({L"xdg-open", L"https://example.invalid/host"}));
}

}  // namespace
