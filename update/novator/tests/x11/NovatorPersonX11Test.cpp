// The installed update program as a person meets it: started from the
// installed program folder under Openbox, against the update-server
// simulator on port 443 of the test's own network namespace, driven through
// XTEST. Only the program's settings file is the test's own.
#include <signal.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/PersonDriver.h"
#include "testing/UpdateServerSim.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zx::testing::DumpedItem;
using zx::testing::DumpedWindow;
using zx::testing::ParseDump;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;
using zx::testing::UpdateAnswer;
using zx::testing::UpdateServerSim;

const std::string kProduct = "Foto & Co";
const std::string kUpdateTitle = "Foto & Co-Software Update";

// A tall page: green for its first 1500 pixels, then a magenta foot.
const std::string kTallPage =
    "<html><body style='margin:0'><div style='height:1500px;background:#33aa77'></div>"
    "<div style='height:400px;background:#aa3377'></div></body></html>";
constexpr uint32_t kGreen = 0x33aa77, kFoot = 0xaa3377;

class NovatorPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "xdotool"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or xdotool";
    if (panel_ && !PersonDriver::Have({"tint2"})) GTEST_SKIP() << "no tint2";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start({.geometry = "1920x1080x24", .tint2 = panel_, .inputMethod = ""}));
    const fs::path root = person_->root();
    // The registry the program reads lives under its root.
    savedRoot_ = std::getenv("ZENTRIX_ROOT") ? std::getenv("ZENTRIX_ROOT") : "";
    ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
    LayOutProgram();
    install_ = root / "Programs" / "Foto";
    fs::create_directories(install_);
    // The installed product: a program with a version note, registered.
    fs::copy_file(folder_ / "Novator" / "Novator", install_ / "Foto");
    using namespace zx::registry;
    const std::wstring key = L"SOFTWARE\\Zentrix\\" + zx::Utf8ToWide(kProduct) + L"\\";
    WriteString(Hive::Machine, key, L"AppName", zx::FromPath(install_ / "Foto"));
    WriteString(Hive::Machine, key, L"AppPath", zx::FromPath(install_));
    const std::wstring uninstall =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-1234-1234-1234-123456789012}\\";
    WriteString(Hive::Machine, uninstall, L"Publisher", L"Zentrix");
    WriteString(Hive::Machine, uninstall, L"DisplayName", L"Zentrix Foto & Co 4");
    WriteString(Hive::Machine, uninstall, L"InstallLocation", zx::FromPath(install_));
    WriteString(Hive::Machine, uninstall, L"UninstallString", L"/opt/uninst -l0x0409 -x");
    WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Network", L"ExtraCAFile",
                zx::FromPath(zx::testing::TestCertificates::Get().caFile));
    sim_ = std::make_unique<UpdateServerSim>();
  }
  void TearDown() override {
    person_.reset();
    sim_.reset();
    if (savedRoot_.empty()) ::unsetenv("ZENTRIX_ROOT");
    else ::setenv("ZENTRIX_ROOT", savedRoot_.c_str(), 1);
  }

  // The installed folder as links, with a copy of the program beside its own
  // settings (it finds its libraries one folder up from where it runs).
  void LayOutProgram() {
    const fs::path installed = zx::testing::InstalledProgramFolder();
    folder_ = person_->output() / "programs";
    fs::create_directories(folder_ / "Novator");
    for (const auto& entry : fs::directory_iterator(installed))
      if (entry.path().filename() != "Novator") fs::create_symlink(entry.path(), folder_ / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(installed / "Novator")) {
      const fs::path name = entry.path().filename();
      if (name == "Novator") fs::copy_file(entry.path(), folder_ / "Novator" / name);
      else if (name != "Novator.ini") fs::create_symlink(entry.path(), folder_ / "Novator" / name);
    }
    std::ofstream(folder_ / "Novator" / "Novator.ini")
        << "[UPDATERECOMMEND]\nsite=localhost\ninfourl=tovo4/GetDownLoadInfo.aspx\n";
  }

  PersonProgram* Start(bool silent = false, const std::vector<std::string>& env = {}) {
    // A page that fails says why, in the program's output.
    std::vector<std::string> vars{"ZENTRIX_PERIOD_SCALE=0.05", "ZENTRIX_DEBUG_OUTPUT=1"};
    vars.insert(vars.end(), env.begin(), env.end());
    return person_->Run((folder_ / "Novator" / "Novator").string(),
                        {"-s", silent ? "1" : "0", "-d", kProduct, "-p", install_.string(), "-l", "25966", "-sd", "77"},
                        vars);
  }
  void ScriptPage(const std::string& body) {
    sim_->AddPage("/info.htm", body);
    sim_->Script(kProduct, UpdateAnswer::Item("1", {{"url", sim_->url("/info.htm")}}));
  }

  // The shown window with this caption as the dump has it (none: id empty).
  DumpedWindow Shown(const std::string& caption) const {
    for (DumpedWindow& w : ParseDump(person_->DumpText()))
      if (w.caption == caption) return w;
    return {};
  }
  // Each shown text of the window that holds item `id` lies whole in its
  // item, as painted, and runs into no other shown item (group boxes, tabs
  // and what holds the whole item, a background, aside).
  void ExpectTextsFit(const std::string& caption, int id) const {
    DumpedWindow w;
    for (DumpedWindow& each : ParseDump(person_->DumpText()))
      if (each.caption == caption && each.Item(id)) w = each;
    ASSERT_TRUE(w.Item(id)) << person_->DumpText();
    auto meets = [](const ScreenBox& a, const ScreenBox& b) {
      return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    auto holds = [](const ScreenBox& a, const ScreenBox& b) {
      return a.x <= b.x && a.y <= b.y && b.x + b.w <= a.x + a.w && b.y + b.h <= a.y + a.h;
    };
    for (const DumpedItem& i : w.items) {
      if (!i.shown || i.text.empty() || i.kind == "edit" || i.kind == "frame" || i.kind == "tab") continue;
      SCOPED_TRACE(caption + " item " + std::to_string(i.id) + " " + i.text);
      // A check box or radio button paints its text past the box.
      const int indent = i.kind == "checkbox" || i.kind == "radio" ? 17 : 0;
      const bool centred = i.kind == "button";
      ScreenBox text{i.box.x + indent + (centred ? (i.box.w - i.textWidth) / 2 : 0),
                     i.box.y + (i.kind == "label" ? 0 : (i.box.h - i.textHeight) / 2), i.textWidth, i.textHeight};
      EXPECT_LE(indent + i.textWidth, i.box.w);
      EXPECT_LE(i.textHeight, i.box.h);
      for (const DumpedItem& o : w.items)
        if (&o != &i && o.shown && o.box.w > 0 && o.box.h > 0 && o.kind != "frame" && o.kind != "tab" &&
            !holds(o.box, i.box))
          EXPECT_FALSE(meets(text, o.box)) << "runs into item " << o.id << " " << o.kind;
    }
  }

  // The checked ones of these items of the window, in their order.
  std::vector<int> CheckedOf(const std::string& caption, const std::vector<int>& ids) const {
    const DumpedWindow w = Shown(caption);
    std::vector<int> out;
    for (int id : ids)
      if (const DumpedItem* i = w.Item(id); i && i->checked) out.push_back(id);
    return out;
  }

  // An item of a shown window (the dump's "item ID KIND X Y W H SHOWN ..."
  // lines), in screen pixels from the window's client origin as X has it;
  // none until the manager has placed the window, whose origin moves then.
  bool ItemBox(const std::string& caption, int id, std::string* window, ScreenBox* box) const {
    const std::string text = person_->DumpText();
    const std::regex head("window (0x[0-9a-f]+) -?\\d+ -?\\d+ \\d+ \\d+ (.*)");
    const std::regex item("item " + std::to_string(id) + " \\w+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1( .*)?");
    std::istringstream in(text);
    std::string line, current;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, head)) {
        current = m[2] == caption ? std::string(m[1]) : "";
      } else if (!current.empty() && std::regex_match(line, m, item)) {
        if (!person_->Viewable(current)) return false;
        const ScreenBox at = person_->Geometry(current);
        if (at.w == 0) return false;
        *window = current;
        *box = {at.x + std::stoi(m[1]), at.y + std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        return true;
      }
    }
    return false;
  }
  bool WaitItem(const std::string& caption, int id, std::string* window, ScreenBox* box) const {
    return PersonDriver::WaitUntil([&] { return ItemBox(caption, id, window, box); });
  }

  // The screen's pixels in a rectangle, 0xRRGGBB each.
  static std::vector<uint32_t> Pixels(const ScreenBox& r) {
    std::vector<uint32_t> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, r.x, r.y, r.w, r.h, ~0u), nullptr);
      if (image && xcb_get_image_data_length(image) >= r.w * r.h * 4) {
        const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        for (int i = 0; i < r.w * r.h; ++i) out.push_back(data[i] & 0xFFFFFF);
      }
      std::free(image);
    }
    xcb_disconnect(c);
    return out;
  }
  static uint32_t Pixel(int x, int y) {
    const std::vector<uint32_t> p = Pixels({x, y, 1, 1});
    return p.empty() ? 0 : p[0];
  }

  // The pointer's shape as the server shows it (XFixes): its size and pixels.
  static std::vector<unsigned long> PointerImage() {
    std::vector<unsigned long> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
      out = {image->width, image->height};
      out.insert(out.end(), image->pixels, image->pixels + image->width * image->height);
      XFree(image);
    }
    XCloseDisplay(display);
    return out;
  }

  // The shape the server shows for the theme's cursor of that name, as any
  // program that asks for it gets it: over a window of the test's own in
  // the screen's corner, the pointer moved there.
  static std::vector<unsigned long> NamedPointerImage(const char* name, unsigned int fallbackShape) {
    std::vector<unsigned long> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    const int screen = DefaultScreen(display);
    const int x = DisplayWidth(display, screen) - 40, y = DisplayHeight(display, screen) - 40;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, 40, 40, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    Cursor cursor = XcursorLibraryLoadCursor(display, name);
    if (cursor == 0) cursor = XCreateFontCursor(display, fallbackShape);
    XDefineCursor(display, window, cursor);
    XMapRaised(display, window);
    XSync(display, False);
    XWarpPointer(display, 0, window, 0, 0, 0, 0, 20, 20);
    XSync(display, False);
    PersonDriver::WaitUntil([&] {
      if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        out = {image->width, image->height};
        out.insert(out.end(), image->pixels, image->pixels + image->width * image->height);
        XFree(image);
      }
      return out.size() > 2;
    });
    XDestroyWindow(display, window);
    XFreeCursor(display, cursor);
    XCloseDisplay(display);
    return out;
  }

  // The program's browser child, by its parent and name; 0 when none.
  static pid_t BrowserOf(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos || text.find("(zx-webview)") == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent) return std::stoi(name);
    }
    return 0;
  }

  bool panel_ = false;  // a panel at the foot of the screen (tint2)
  std::unique_ptr<PersonDriver> person_;
  std::unique_ptr<UpdateServerSim> sim_;
  fs::path folder_, install_;
  std::string savedRoot_;
};

TEST_F(NovatorPersonX11Test, ATallPageScrollsToItsBottomByTheKeysAndTheWheel) {
  ScriptPage(kTallPage);
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string window;
  ScreenBox tab;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 0, &window, &tab)) << person_->DumpText() << novator->Output();
  // A point near the page area's foot: the page's top part shows there first.
  const int x = tab.x + tab.w / 2, y = tab.y + tab.h - 30;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Pixel(x, y) == kGreen; })) << std::hex << Pixel(x, y);
  person_->Screenshot("top");

  person_->Click(x, tab.y + tab.h / 2);
  person_->Keys({"End"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Pixel(x, y) == kFoot; }, 10s)) << std::hex << Pixel(x, y);
  person_->Screenshot("end");
  person_->Keys({"Home"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Pixel(x, y) == kGreen; }, 10s)) << std::hex << Pixel(x, y);

  person_->Wheel(x, tab.y + tab.h / 2, -60);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Pixel(x, y) == kFoot; }, 10s)) << std::hex << Pixel(x, y);
  person_->Screenshot("wheel");
  EXPECT_TRUE(novator->Running());
}

TEST_F(NovatorPersonX11Test, AKilledBrowserLeavesAMessageAndNoZombie) {
  ScriptPage(kTallPage);
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string window;
  ScreenBox tab;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 0, &window, &tab)) << person_->DumpText() << novator->Output();
  const int x = tab.x + tab.w / 2, y = tab.y + tab.h / 2;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Pixel(x, y) == kGreen; })) << std::hex << Pixel(x, y);
  const pid_t browser = BrowserOf(novator->pid());
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(browser, SIGKILL), 0);

  // Reaped: not even a zombie's entry is left.
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(browser)); }, 10s));
  // The page area says so in dark text where the page was.
  const ScreenBox area{tab.x + 4, tab.y + 24, tab.w - 8, tab.h - 28};
  auto dark = [&] {
    int n = 0;
    for (uint32_t p : Pixels(area))
      if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x80) ++n;
    return n;
  };
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return dark() > 20; }, 10s)) << dark();
  person_->Screenshot("stopped");
  EXPECT_TRUE(novator->Running());
}

TEST_F(NovatorPersonX11Test, ALinkShowsTheHandWhileThePointerIsOverIt) {
  ScriptPage("<html><body style='background:#33aa77'>What is new</body></html>");
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string window;
  ScreenBox link, close;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1053, &window, &link)) << person_->DumpText() << novator->Output();
  ASSERT_TRUE(ItemBox(kUpdateTitle, 1017, &window, &close));
  // The hand and the arrow as the server draws them (the theme's, else the
  // cursor font's), told apart.
  const std::vector<unsigned long> hand = NamedPointerImage("hand2", XC_hand2);
  const std::vector<unsigned long> arrow = NamedPointerImage("left_ptr", XC_left_ptr);
  ASSERT_GT(hand.size(), 2u);
  ASSERT_GT(arrow.size(), 2u);
  ASSERT_NE(hand, arrow);
  person_->MoveMouse(close.x + close.w / 2, close.y + close.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return PointerImage() == arrow; }, 5s)) << "the arrow over a button";
  person_->MoveMouse(link.x + 2, link.y + link.h / 2);
  person_->MoveMouse(link.x + link.w / 2, link.y + link.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return PointerImage() == hand; }, 5s)) << "the hand over the link";
  person_->MoveMouse(close.x + close.w / 2, close.y + close.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return PointerImage() == arrow; }, 5s));
}

// ---- The schedule: what each choice stores ----

TEST_F(NovatorPersonX11Test, EachScheduleChoiceStoresWhatItSays) {
  ScriptPage("<html><body style='background:#33aa77'>What is new</body></html>");
  const fs::path options =
      person_->root() / "LocalAppData" / "Zentrix" / "Vurarid Daemon" / "Novator" / kProduct / "Options.txt";
  auto stored = [&] {
    std::ifstream in(options, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int32_t mode = -1;
    if (bytes.size() >= 4) std::memcpy(&mode, bytes.data(), 4);
    return std::pair{mode, bytes.size()};
  };
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string window;
  ScreenBox link;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1053, &window, &link)) << person_->DumpText() << novator->Output();
  ExpectTextsFit(kUpdateTitle, 1053);
  // Radio, the mode it stores, the file's length (a date only for daily and weekly).
  const struct {
    int radio;
    int32_t mode;
    size_t length;
  } choices[] = {{1061, 2, 12}, {1031, 3, 8}, {1030, 1, 12}, {1029, 0, 8}};
  const std::vector<int> radios = {1029, 1030, 1061, 1031};
  // Opens Settings from the window's link; its OK button.
  auto openSettings = [&](int radioId, std::string* settings, ScreenBox* radio, ScreenBox* ok) {
    for (int attempt = 0; attempt < 5 && !ItemBox("Settings", radioId, settings, radio); ++attempt) {
      person_->Activate(window);
      person_->Click(link.x + 4, link.y + link.h / 2);
      PersonDriver::WaitUntil([&] { return ItemBox("Settings", radioId, settings, radio); }, 3s);
    }
    return ItemBox("Settings", radioId, settings, radio) && ItemBox("Settings", 1, settings, ok);
  };
  auto closeSettings = [&](std::string& settings) {
    ScreenBox cancel;
    ASSERT_TRUE(ItemBox("Settings", 2, &settings, &cancel));
    ASSERT_TRUE(person_->Activate(settings));
    person_->Click(cancel.x + cancel.w / 2, cancel.y + cancel.h / 2);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !ItemBox("Settings", 2, &settings, &cancel); }));
  };
  int shown = -1;  // the choice Settings should show when it opens
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.radio);
    std::string settings;
    ScreenBox radio, ok;
    ASSERT_TRUE(openSettings(choice.radio, &settings, &radio, &ok)) << person_->DumpText();
    EXPECT_NE(person_->DumpText().find("itemtext 1061 Weekly"), std::string::npos);
    // Reopened, it shows what was stored last.
    if (shown >= 0) EXPECT_EQ(CheckedOf("Settings", radios), std::vector<int>{shown});
    ASSERT_TRUE(person_->Activate(settings));
    person_->Click(radio.x + 6, radio.y + radio.h / 2);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return CheckedOf("Settings", radios) == std::vector<int>{choice.radio}; }))
        << person_->DumpText();
    person_->Click(ok.x + ok.w / 2, ok.y + ok.h / 2);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return stored() == std::pair{choice.mode, choice.length}; }))
        << stored().first << " " << stored().second;
    PersonDriver::WaitUntil([&] { return !ItemBox("Settings", 1, &settings, &ok); });
    // The window's weekly box follows.
    const std::vector<int> weekly = choice.mode == 2 ? std::vector<int>{1062} : std::vector<int>{};
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return CheckedOf(kUpdateTitle, {1062}) == weekly; }));
    shown = choice.radio;
  }
  // The window's weekly box stores weekly, and daily once cleared; Settings
  // shows each when reopened.
  const struct {
    int32_t mode;
    std::vector<int> box;
    int radio;
  } ticks[] = {{2, {1062}, 1061}, {1, {}, 1030}};
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.mode);
    std::string settings;
    ScreenBox box, radio, ok;
    ASSERT_TRUE(openSettings(1029, &settings, &radio, &ok)) << person_->DumpText();
    EXPECT_EQ(CheckedOf("Settings", radios), std::vector<int>{shown});
    closeSettings(settings);
    ASSERT_TRUE(ItemBox(kUpdateTitle, 1062, &window, &box));
    ASSERT_TRUE(person_->Activate(window));
    person_->Click(box.x + 6, box.y + box.h / 2);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return stored() == std::pair{tick.mode, size_t{12}}; }));
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return CheckedOf(kUpdateTitle, {1062}) == tick.box; }));
    shown = tick.radio;
  }
  std::string settings;
  ScreenBox radio, ok;
  ASSERT_TRUE(openSettings(1029, &settings, &radio, &ok)) << person_->DumpText();
  EXPECT_EQ(CheckedOf("Settings", radios), std::vector<int>{shown});
  closeSettings(settings);
}

// ---- A check that leaves nothing to show says why ----

TEST_F(NovatorPersonX11Test, NothingToShowSaysWhyAndAFailureIsNeverUpToDate) {
  const std::string upToDate = "No updates were found. Your software is up to date.";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string says;
    bool asked;  // whether the server hears of the product
  };
  // The product's key goes last, so that the cases before it find it.
  const std::vector<Case> cases = {
      {"nothing offered", [&] { sim_->Script(kProduct, UpdateAnswer::NoUpdate()); }, upToDate, true},
      {"page fails",
       [&] { sim_->Script(kProduct, UpdateAnswer::Item("1", {{"url", sim_->url("/missing.htm")}})); },
       "The check for updates could not be completed.", true},
      {"not registered",
       [&] {
         zx::registry::DeleteKey(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\" + zx::Utf8ToWide(kProduct));
       },
       kProduct + " is not installed, so no updates can be looked for.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const size_t checksBefore = sim_->checks().size();
    PersonProgram* novator = Start();
    ASSERT_NE(novator, nullptr);
    std::string window;
    ScreenBox ok;
    ASSERT_TRUE(WaitItem("Update Check", 1, &window, &ok)) << person_->DumpText() << novator->Output();
    const std::string dump = person_->DumpText();
    EXPECT_NE(dump.find("itemtext 1040 " + c.says + "\n"), std::string::npos) << dump;
    if (c.says != upToDate) {
      EXPECT_EQ(dump.find(upToDate), std::string::npos);
    }
    EXPECT_EQ(sim_->checks().size() > checksBefore, c.asked);
    person_->Screenshot(c.name);
    ASSERT_TRUE(person_->Activate(window));
    person_->Click(ok.x + ok.w / 2, ok.y + ok.h / 2);
    EXPECT_EQ(novator->WaitExit(20s), 0) << novator->Output();
  }
}

// ---- The silent run's notice ----

// The work area as the window manager publishes it (_NET_WORKAREA).
ScreenBox WorkArea() {
  ScreenBox out;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0, 4,
                         False, AnyPropertyType, &type, &format, &count, &after, &data) == 0 &&
      data && count >= 4 && format == 32) {
    const auto* v = reinterpret_cast<const long*>(data);
    out = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return out;
}

// A desktop with a panel at the bottom, which the work area leaves out.
class NovatorNoticePersonX11Test : public NovatorPersonX11Test {
 protected:
  void SetUp() override {
    panel_ = true;
    NovatorPersonX11Test::SetUp();
  }
};

TEST_F(NovatorNoticePersonX11Test, TheNoticeRisesIntoTheWorkAreasCornerWithItsTextsWhole) {
  ScriptPage("<html><body style='background:#33aa77'>What is new</body></html>");
  // Silent checks at every start, with the notice first.
  const fs::path options =
      person_->root() / "LocalAppData" / "Zentrix" / "Vurarid Daemon" / "Novator" / kProduct / "Options.txt";
  fs::create_directories(options.parent_path());
  std::ofstream(options, std::ios::binary).write("\0\0\0\0\1\0\0\0", 8);
  ScreenBox work;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (work = WorkArea()).h > 0 && work.h < 1080; })) << work.h;
  PersonProgram* novator = Start(true, {"ZENTRIX_PERIOD_SCALE=1"});
  ASSERT_NE(novator, nullptr);
  std::string notice;
  ScreenBox link;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1009, &notice, &link)) << person_->DumpText() << novator->Output();
  // Named and marked as the program's, and a notice out of the task bar:
  // tint2 lists no "Untitled" window for it (see the screenshot).
  EXPECT_EQ(person_->Property(notice, "_NET_WM_NAME"), "\"" + kUpdateTitle + "\"");
  EXPECT_FALSE(person_->Property(notice, "_NET_WM_ICON").empty());
  EXPECT_NE(person_->Property(notice, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
      << person_->Property(notice, "_NET_WM_STATE");
  EXPECT_EQ(person_->Property(notice, "_NET_WM_WINDOW_TYPE").rfind("_NET_WM_WINDOW_TYPE_NOTIFICATION", 0), 0u)
      << person_->Property(notice, "_NET_WM_WINDOW_TYPE");
  // Risen until its foot meets the work area's, flush with its right edge.
  ScreenBox at;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    at = person_->Geometry(notice);
    return at.w > 0 && at.y + at.h == work.y + work.h;
  }, 10s)) << at.x << "," << at.y << " " << at.w << "x" << at.h << " in " << work.y + work.h;
  EXPECT_EQ(at.x + at.w, work.x + work.w);
  EXPECT_EQ(at.w, 242);
  EXPECT_EQ(at.h, 98);
  person_->Screenshot("notice");
  ExpectTextsFit(kUpdateTitle, 1009);
  // Its message and its link lie inside it.
  for (int id : {1048, 1039, 1009}) {
    std::string w;
    ScreenBox item;
    ASSERT_TRUE(ItemBox(kUpdateTitle, id, &w, &item)) << id;
    EXPECT_GE(item.x, at.x) << id;
    EXPECT_LE(item.x + item.w, at.x + at.w) << id;
    EXPECT_LE(item.y + item.h, at.y + at.h) << id;
  }
  // The link opens the update window (clicked again while the notice may
  // still be taking input only once it has risen).
  ASSERT_TRUE(ItemBox(kUpdateTitle, 1009, &notice, &link));
  std::string window;
  ScreenBox close;
  for (int attempt = 0; attempt < 5 && !ItemBox(kUpdateTitle, 1017, &window, &close); ++attempt) {
    person_->Click(link.x + 4, link.y + link.h / 2);
    PersonDriver::WaitUntil([&] { return ItemBox(kUpdateTitle, 1017, &window, &close); }, 3s);
  }
  ASSERT_TRUE(ItemBox(kUpdateTitle, 1017, &window, &close)) << person_->DumpText() << novator->Output();
  // Resized after it was made, its hints give the size it has.
  const ScreenBox placed = person_->Geometry(window);
  const std::string hints = person_->Property(window, "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified size: " + std::to_string(placed.w) + " by " + std::to_string(placed.h)),
            std::string::npos)
      << hints;
}

// ---- Installing a package that asks for a restart ----

class NovatorRestartPersonX11Test : public NovatorPersonX11Test {
 protected:
  void SetUp() override {
    NovatorPersonX11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    using namespace zx::registry;
    WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts", L"localhost");
    const std::wstring build = L"SOFTWARE\\Zentrix\\" + zx::Utf8ToWide(kProduct) + L"\\4.0\\";
    WriteString(Hive::Machine, build, L"AppName", zx::FromPath(install_ / "FotoRun"));
    WriteString(Hive::Machine, build, L"AppPath", zx::FromPath(install_));
    fs::copy_file("/bin/sleep", install_ / "FotoRun");
    // The restart goes to a recorder found first in the search path.
    const fs::path bin = person_->root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "systemctl") << "#!/bin/sh\necho \"$@\" >> '" << Reboots().string() << "'\n";
    fs::permissions(bin / "systemctl", fs::perms(0755));
    const std::string result = (person_->root() / "AllUsers" / "Zentrix" / "InstallTemp" / (kProduct + ".ini")).string();
    sim_->AddPackage("/1.0_2.0/Patch.exe", "#!/bin/sh\nmkdir -p \"$(dirname '" + result + "')\"\nprintf '" +
                                               "[InstallResult]\\nSuccess=Yes\\nReboot=Yes\\n' > '" + result + "'\n");
    sim_->Script(kProduct, UpdateAnswer::Item("0", {{"PathUrl", sim_->url("/1.0_2.0/Patch.exe")},
                                                   {"subfolder", "1.0_2.0"}}));
  }
  fs::path Reboots() const { return person_->root() / "reboots.log"; }
  std::string RebootLog() const {
    std::ifstream in(Reboots());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(NovatorRestartPersonX11Test, TheRestartQuestionCanBeDeclinedEveryWayAndYesRestartsOnce) {
  enum class Answer { LaterByClick, Escape, AltF4, Yes };
  for (Answer answer : {Answer::LaterByClick, Answer::Escape, Answer::AltF4, Answer::Yes}) {
    SCOPED_TRACE(static_cast<int>(answer));
    PersonProgram* novator =
        Start(false, {"PATH=" + (person_->root() / "bin").string() + ":" + std::getenv("PATH")});
    ASSERT_NE(novator, nullptr);
    std::string notice;
    ScreenBox ok;
    ASSERT_TRUE(WaitItem(kUpdateTitle, 1056, &notice, &ok)) << person_->DumpText() << novator->Output();
    ASSERT_TRUE(person_->Activate(notice));
    person_->Keys({"Return"});

    // The restart question: both buttons inside its window.
    std::string question;
    ScreenBox yes, later;
    ASSERT_TRUE(WaitItem(kUpdateTitle, 7, &question, &later)) << person_->DumpText();
    ASSERT_TRUE(ItemBox(kUpdateTitle, 6, &question, &yes));
    const ScreenBox frame = person_->Geometry(question);
    for (const ScreenBox& b : {yes, later}) {
      EXPECT_GE(b.x, frame.x);
      EXPECT_GE(b.y, frame.y);
      EXPECT_LE(b.x + b.w, frame.x + frame.w);
      EXPECT_LE(b.y + b.h, frame.y + frame.h);
    }
    ASSERT_TRUE(person_->Activate(question));
    // Input that reaches a window before it is mapped is lost: answered again
    // until the question is gone.
    auto gone = [&] { return person_->DumpText().find("window " + question) == std::string::npos; };
    for (int attempt = 0; attempt < 10 && !gone(); ++attempt) {
      switch (answer) {
        case Answer::LaterByClick: person_->Click(later.x + later.w / 2, later.y + later.h / 2); break;
        case Answer::Escape: person_->Keys({"Escape"}); break;
        case Answer::AltF4: person_->Keys({"alt+F4"}); break;
        case Answer::Yes: person_->Click(yes.x + yes.w / 2, yes.y + yes.h / 2); break;
      }
      PersonDriver::WaitUntil(gone, 2s);
    }
    if (!gone()) {
      ADD_FAILURE() << "the question stayed up";
      novator->Signal(SIGKILL);
      novator->WaitExit(20s);
      continue;
    }
    EXPECT_EQ(novator->WaitExit(20s), 0) << novator->Output();
    EXPECT_EQ(RebootLog(), answer == Answer::Yes ? "reboot\n" : "");
  }
}

// ---- Update now: the download, the install and the outcome ----

class NovatorDownloadPersonX11Test : public NovatorPersonX11Test {
 protected:
  void SetUp() override {
    NovatorPersonX11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    using namespace zx::registry;
    WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts", L"localhost");
    sim_->AddPage("/info.htm", "<html><body style='background:#33aa77'>What is new</body></html>");
  }
  // Offers the page and, at `package`, an update to fetch with Update now.
  void Offer(const std::string& package) {
    sim_->Script(kProduct, UpdateAnswer::Item("1", {{"url", sim_->url("/info.htm")},
                                                   {"PathUrl", sim_->url(package)},
                                                   {"subfolder", "1.0_2.0"}}));
  }
  std::string Requests() const {
    std::string text;
    for (const auto& r : sim_->requests()) text += r.target + " " + r.header("Range").value_or("") + "\n";
    return text;
  }
  // Presses Update now; true once `done` holds within `bound` of the press.
  bool UpdateNow(PersonProgram* novator, const std::function<bool()>& done, std::chrono::milliseconds bound) {
    std::string window;
    ScreenBox now;
    if (!WaitItem(kUpdateTitle, 1010, &window, &now)) {
      ADD_FAILURE() << person_->DumpText() << novator->Output();
      return false;
    }
    person_->Activate(window);
    const auto start = std::chrono::steady_clock::now();
    // A click that reaches the window before it takes input is lost: clicked
    // again until the progress panel (its Stop button) or the outcome shows.
    std::string panel;
    ScreenBox stop;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Where the button is now: the window may have been placed again since.
      ItemBox(kUpdateTitle, 1010, &window, &now);
      person_->Click(now.x + now.w / 2, now.y + now.h / 2);
      if (PersonDriver::WaitUntil([&] { return done() || ItemBox(kUpdateTitle, 1025, &panel, &stop); }, 2s)) break;
    }
    return PersonDriver::WaitUntil(done, bound) && std::chrono::steady_clock::now() - start <= bound;
  }
  // The installer result file the program reads.
  std::string ResultFile() const {
    return (person_->root() / "AllUsers" / "Zentrix" / "InstallTemp" / (kProduct + ".ini")).string();
  }
  // An installer that reports success and notes that it ran in `ran`,
  // padded to `padding` bytes and more.
  std::string SucceedingInstaller(const fs::path& ran, size_t padding) const {
    return "#!/bin/sh\nmkdir -p \"$(dirname '" + ResultFile() + "')\"\nprintf '[InstallResult]\\nSuccess=Yes\\n' > '" +
           ResultFile() + "'\necho >> '" + ran.string() + "'\n# " + std::string(padding, 'x') + "\n";
  }
  // An installer at `package` that notes its start in `started`, then runs
  // until `gate` exists and reports success.
  void AddGatedInstaller(const std::string& package, const fs::path& started, const fs::path& gate) {
    const std::string result = ResultFile();
    sim_->AddPackage(package, "#!/bin/sh\necho >> '" + started.string() + "'\nwhile [ ! -e '" + gate.string() +
                                  "' ]; do sleep 0.05; done\nmkdir -p \"$(dirname '" + result +
                                  "')\"\nprintf '[InstallResult]\\nSuccess=Yes\\n' > '" + result + "'\n");
  }
  // Pixels of the progress bar's blue fill in `box`.
  int FilledPixels(const ScreenBox& box) const {
    int n = 0;
    for (uint32_t p : Pixels(box))
      if (p == 0x316AC5) ++n;
    return n;
  }
  // The fill in `box` read five times, each read waiting (bounded) for it to grow.
  std::vector<int> FillAsItGrows(const ScreenBox& box) const {
    std::vector<int> widths{FilledPixels(box)};
    for (int i = 0; i < 4; ++i) {
      const int last = widths.back();
      PersonDriver::WaitUntil([&] { return FilledPixels(box) > last; }, 5s);
      widths.push_back(FilledPixels(box));
    }
    return widths;
  }
};

// Update now as a person meets it: the bar fills while the download runs,
// the installer runs once, and the outcome is said.
TEST_F(NovatorDownloadPersonX11Test, UpdateNowFetchesTwoMegabytesAndInstalls) {
  const fs::path root = person_->root();
  const fs::path ran = root / "installer-ran";
  sim_->AddPackage("/1.0_2.0/Patch.exe", SucceedingInstaller(ran, 2 * 1024 * 1024));
  // Slow enough for the bar to be read as it fills.
  sim_->SetKnobs("/1.0_2.0/Patch.exe", {.trickleBytes = 32768, .trickleDelay = 80ms});
  Offer("/1.0_2.0/Patch.exe");
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string window;
  ScreenBox bar;
  ASSERT_TRUE(UpdateNow(novator, [&] { return ItemBox(kUpdateTitle, 1007, &window, &bar) && FilledPixels(bar) > 0; },
                        20s))
      << Requests() << person_->DumpText() << novator->Output();
  const std::vector<int> widths = FillAsItGrows(bar);
  for (size_t i = 1; i < widths.size(); ++i) EXPECT_GT(widths[i], widths[i - 1]) << i;
  // Fetched, checked, run once, and cleaned away after its success.
  const fs::path fetched =
      root / "LocalAppData" / "Zentrix" / "Vurarid Daemon" / "Novator" / kProduct / "1.0_2.0" / "Patch.exe";
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    return person_->DumpText().find("itemtext 1008 The update was installed successfully.") != std::string::npos;
  })) << Requests() << person_->DumpText() << novator->Output();
  EXPECT_EQ(zx::testing::ReadBytes(ran), "\n");
  EXPECT_FALSE(fs::exists(fetched));
  EXPECT_FALSE(fs::exists(ResultFile()));
  person_->Screenshot("installed");
  EXPECT_TRUE(novator->Running());
}

// A package the server does not have (404), or whose digest file it does
// not have, is said to be not downloaded, and nothing is installed.
TEST_F(NovatorDownloadPersonX11Test, AMissingPackageSaysItCouldNotBeDownloaded) {
  const fs::path ran = person_->root() / "installer-ran";
  for (const std::string missing : {"/1.0_2.0/Patch.exe", "/1.0_2.0/Patch.MD5.txt"}) {
    SCOPED_TRACE(missing);
    sim_->AddPackage("/1.0_2.0/Patch.exe", SucceedingInstaller(ran, 1024));
    sim_->ClearKnobs();
    sim_->SetKnobs(missing, {.status = 404});
    sim_->clearLog();
    Offer("/1.0_2.0/Patch.exe");
    PersonProgram* novator = Start();
    ASSERT_NE(novator, nullptr);
    ASSERT_TRUE(UpdateNow(novator, [&] {
      return person_->DumpText().find("itemtext 1008 The update could not be downloaded.") != std::string::npos;
    }, 20s)) << Requests() << person_->DumpText() << novator->Output();
    EXPECT_NE(Requests().find(missing + " "), std::string::npos) << Requests();
    EXPECT_EQ(person_->DumpText().find("installed successfully"), std::string::npos);
    EXPECT_FALSE(fs::exists(ran));
    person_->Screenshot("missing");
    novator->Signal(SIGTERM);
    EXPECT_EQ(novator->WaitExit(PersonDriver::kBound), 0) << novator->Output();
  }
}


// The update window as a person leaves it: the progress panel shows no
// empty box under its bar, and Escape closes the window as its close does.
TEST_F(NovatorDownloadPersonX11Test, EscapeClosesTheUpdateWindowAndThePanelShowsNoEmptyBox) {
  const fs::path root = person_->root();
  const fs::path started = root / "installer-started", gate = root / "gate";
  AddGatedInstaller("/1.0_2.0/Patch.exe", started, gate);
  Offer("/1.0_2.0/Patch.exe");
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  ASSERT_TRUE(UpdateNow(novator, [&] { return fs::exists(started); }, 20s)) << Requests() << novator->Output();
  std::ofstream(gate).put('\n');
  std::string window;
  ScreenBox status;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    return person_->DumpText().find("itemtext 1008 The update was installed successfully.") != std::string::npos;
  })) << person_->DumpText();
  person_->Screenshot("panel");
  // The product list's area: not shown without a list.
  ASSERT_TRUE(ItemBox(kUpdateTitle, 1008, &window, &status));
  const DumpedWindow shown = Shown(kUpdateTitle);
  const DumpedItem* area = nullptr;
  for (const DumpedItem& i : shown.items)
    if (i.id == 1013 && i.kind == "frame") area = &i;
  EXPECT_TRUE(!area || !area->shown) << person_->DumpText();
  ASSERT_TRUE(person_->Activate(window));
  person_->Keys({"Escape"});
  EXPECT_EQ(novator->WaitExit(PersonDriver::kBound), 0) << novator->Output();
}

// Cancel during the download says that it was cancelled, not that it failed.
TEST_F(NovatorDownloadPersonX11Test, CancelDuringTheDownloadSaysCancelled) {
  sim_->AddPackage("/1.0_2.0/Patch.exe", "#!/bin/sh\nexit 0\n# " + std::string(4 * 1024 * 1024, 'x') + "\n");
  // Slow enough that the download is under way when the person cancels.
  sim_->SetKnobs("/1.0_2.0/Patch.exe", {.trickleBytes = 16384, .trickleDelay = 50ms});
  Offer("/1.0_2.0/Patch.exe");
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  ASSERT_TRUE(UpdateNow(novator, [&] {
    return person_->DumpText().find("itemtext 1008 Downloading the update...") != std::string::npos;
  }, 20s)) << person_->DumpText() << novator->Output();
  std::string window;
  ScreenBox stop;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1025, &window, &stop));
  person_->Click(stop.x + stop.w / 2, stop.y + stop.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    return person_->DumpText().find("itemtext 1008 The download was cancelled.") != std::string::npos;
  })) << person_->DumpText();
  EXPECT_EQ(person_->DumpText().find("The update failed."), std::string::npos);
  person_->Screenshot("cancelled");
}

// A package that does not match its digest is named as damaged; Resume
// fetches it again from its first byte, and the good one installs.
TEST_F(NovatorDownloadPersonX11Test, ADamagedPackageIsSaidSoAndTheNextTryStartsFromNothing) {
  const fs::path ran = person_->root() / "installer-ran";
  const std::string package = SucceedingInstaller(ran, 1024 * 1024);
  sim_->AddPackage("/1.0_2.0/Patch.exe", package, zx::testing::DigestMode::Right, true);
  Offer("/1.0_2.0/Patch.exe");
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  ASSERT_TRUE(UpdateNow(novator, [&] {
    return person_->DumpText().find("itemtext 1008 The downloaded update was damaged.") != std::string::npos;
  }, 20s)) << person_->DumpText() << novator->Output();
  EXPECT_FALSE(fs::exists(ran));
  person_->Screenshot("damaged");
  // The server now has it right: Resume fetches every byte again.
  sim_->AddPackage("/1.0_2.0/Patch.exe", package);
  sim_->clearLog();
  std::string window;
  ScreenBox resume;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1025, &window, &resume));
  person_->Click(resume.x + resume.w / 2, resume.y + resume.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(ran); })) << Requests() << novator->Output();
  // The pieces' ranges: the first begins at byte 0 again.
  bool fromZero = false;
  for (const auto& r : sim_->requests())
    if (r.target == "/1.0_2.0/Patch.exe" && r.header("Range") && r.header("Range")->rfind("bytes=0-", 0) == 0)
      fromZero = true;
  EXPECT_TRUE(fromZero) << Requests();
}

// The update server goes away in the middle of the download: the person
// learns within seconds that it stalled (at the program's own periods, not
// shortened), and Resume once the server is back completes and installs.
TEST_F(NovatorDownloadPersonX11Test, AServerThatGoesAwayIsToldWithinSecondsAndResumeCompletes) {
  const fs::path ran = person_->root() / "installer-ran";
  const std::string package = SucceedingInstaller(ran, 4 * 1024 * 1024);
  sim_->AddPackage("/1.0_2.0/Patch.exe", package);
  sim_->SetKnobs("/1.0_2.0/Patch.exe", {.trickleBytes = 8192, .trickleDelay = 100ms});
  Offer("/1.0_2.0/Patch.exe");
  PersonProgram* novator = Start(false, {"ZENTRIX_PERIOD_SCALE=1", "ZENTRIX_DEBUG_OUTPUT=1"});
  ASSERT_NE(novator, nullptr);
  ASSERT_TRUE(UpdateNow(novator, [&] {
    for (const auto& r : sim_->requests())
      if (r.target == "/1.0_2.0/Patch.exe" && r.header("Range")) return true;
    return false;
  }, 30s)) << Requests() << person_->DumpText() << novator->Output();
  // Well under way: an eighth of the bar filled, every piece begun.
  std::string window;
  ScreenBox bar;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1007, &window, &bar)) << person_->DumpText();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return FilledPixels(bar) > bar.w * bar.h / 8; }, 30s)) << Requests();
  sim_.reset();
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    return person_->DumpText().find("itemtext 1008 The download stalled") != std::string::npos;
  }, 40s)) << person_->DumpText() << novator->Output();
  const auto told = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone);
  RecordProperty("told_after_ms", std::to_string(told.count()));
  EXPECT_LE(told, 20s);
  person_->Screenshot("stalled");

  // Back, at full speed: Resume takes it up and it installs.
  sim_ = std::make_unique<UpdateServerSim>();
  sim_->AddPage("/info.htm", "<html><body style='background:#33aa77'>What is new</body></html>");
  sim_->AddPackage("/1.0_2.0/Patch.exe", package);
  Offer("/1.0_2.0/Patch.exe");
  ScreenBox resume;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1025, &window, &resume));
  person_->Click(resume.x + resume.w / 2, resume.y + resume.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(ran); }, 60s)) << Requests() << novator->Output();
  // Taken up where it stood: not every byte again.
  bool fromZero = false;
  for (const auto& r : sim_->requests())
    if (r.target == "/1.0_2.0/Patch.exe" && r.header("Range") && r.header("Range")->rfind("bytes=0-", 0) == 0)
      fromZero = true;
  EXPECT_FALSE(fromZero) << Requests();
}

TEST_F(NovatorDownloadPersonX11Test, TheBarMovesWhileTheInstallerRuns) {
  const fs::path root = person_->root();
  const std::string result = ResultFile();
  const fs::path started = root / "installer-started", gate = root / "gate";
  // The installer runs until the test lets it end.
  AddGatedInstaller("/1.0_2.0/Patch.exe", started, gate);
  Offer("/1.0_2.0/Patch.exe");
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string window;
  ScreenBox tab;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 0, &window, &tab)) << person_->DumpText() << novator->Output();
  ASSERT_TRUE(UpdateNow(novator, [&] { return fs::exists(started); }, 20s)) << Requests() << novator->Output();
  // The bar's filled part: its blue, in the page below the tabs.
  auto filled = [&] { return FilledPixels(tab); };
  const std::vector<int> widths = FillAsItGrows(tab);
  person_->Screenshot("installing");
  // The progress panel's texts in it, whole.
  ExpectTextsFit(kUpdateTitle, 1025);
  for (size_t i = 1; i < widths.size(); ++i) EXPECT_GT(widths[i], widths[i - 1]) << i;
  std::ofstream(gate).put('\n');
  // Done: the bar gives way to the outcome.
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !fs::exists(result) && filled() == 0; }, 20s)) << filled();
  person_->Screenshot("installed");
  ExpectTextsFit(kUpdateTitle, 1025);
}


TEST_F(NovatorDownloadPersonX11Test, TheInstallDialogsBarMovesWhileTheInstallerRuns) {
  const fs::path root = person_->root();
  const fs::path started = root / "installer-started", gate = root / "gate";
  AddGatedInstaller("/1.0_2.0/Patch.exe", started, gate);
  // Fetched during the check: the ready-to-install notice comes up.
  sim_->Script(kProduct, UpdateAnswer::Item("0", {{"PathUrl", sim_->url("/1.0_2.0/Patch.exe")},
                                                 {"subfolder", "1.0_2.0"}}));
  PersonProgram* novator = Start();
  ASSERT_NE(novator, nullptr);
  std::string notice;
  ScreenBox ok;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1056, &notice, &ok)) << person_->DumpText() << novator->Output();
  person_->Screenshot("ready");
  ExpectTextsFit(kUpdateTitle, 1056);
  // Its inside stays centred in the work area where the program put it: the
  // manager's frame goes around it.
  const ScreenBox work = WorkArea(), placed = person_->Geometry(notice);
  EXPECT_LE(std::abs(placed.x + placed.w / 2 - (work.x + work.w / 2)), 1) << placed.x << " " << placed.w;
  EXPECT_LE(std::abs(placed.y + placed.h / 2 - (work.y + work.h / 2)), 1) << placed.y << " " << placed.h;
  ASSERT_TRUE(person_->Activate(notice));
  person_->Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(started); }));
  std::string dialog;
  ScreenBox bar;
  ASSERT_TRUE(WaitItem(kUpdateTitle, 1007, &dialog, &bar)) << person_->DumpText();
  const std::vector<int> widths = FillAsItGrows(bar);
  person_->Screenshot("installing");
  for (size_t i = 1; i < widths.size(); ++i) EXPECT_GT(widths[i], widths[i - 1]) << i;
  std::ofstream(gate).put('\n');
  std::string done;
  ScreenBox close;
  EXPECT_TRUE(WaitItem(kUpdateTitle, 1060, &done, &close)) << person_->DumpText();
  EXPECT_NE(person_->DumpText().find("itemtext 1060 The update was installed successfully."), std::string::npos);
}

}  // namespace
