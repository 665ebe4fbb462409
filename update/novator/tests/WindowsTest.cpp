// Novator's windows on the headless engine, with a host that stands for the
// application object and items whose states the tests script.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "NovatorTexts.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "testing/Fixtures.h"
#include "testing/UpdateServerSim.h"
#include "NovatorConfig.h"
#include "ui/DialogRules.h"
#include "ui/Windows.h"

namespace novator {
namespace {

using namespace std::chrono_literals;
namespace ctl = zx::vortal::ctl;

// ---- Sums and texts ----

TEST(DialogRulesTest, AddressesEscapeAndCarryTheLanguageLetters) {
  // The first four checks fix the escaping byte by byte. A space gives %20 and an ampersand %26,
  // while the marks in the second check pass through unchanged, reserved ones such as / ? : = $
  // and the comma included. A plus sign is escaped to %2B, and the two UTF-8 bytes of é become two
  // escapes, %C3%A9.
  EXPECT_EQ(UrlEscapeUtf8("Foto & Co"), "Foto%20%26%20Co");
  EXPECT_EQ(UrlEscapeUtf8("a-_.!~*'();/?:=$,Z9"), "a-_.!~*'();/?:=$,Z9");
  EXPECT_EQ(UrlEscapeUtf8("\xC3\xA9+#%@"), "%C3%A9%2B%23%25%40");
  // The explicit length 2 is needed: built from the literal alone, the string would end before the
  // zero byte, and the %00 half of the check would be lost.
  EXPECT_EQ(UrlEscapeUtf8(std::string("\x7f\x00", 2)), "%7F%00");
  // A key stays in the query when its value is empty, as SubFolder= does here. The language
  // letters are passed on as given in this query and the product list, but in upper case in the
  // upgrade, plug-in and companion queries.
  EXPECT_EQ(UpdatesQuery(L"Foto & Co", L"en", L""), L"?ProductId=Foto%20%26%20Co&Lang=en&SubFolder=");
  EXPECT_EQ(UpdatesQuery(L"Caf\u00e9", L"de", L"x"), L"?ProductId=Caf%C3%A9&Lang=de&SubFolder=x");
  EXPECT_EQ(UpgradeQuery(L"", L"en"), L"?DISPLAY=UPGRADE&PRODUCT_TO=&LANGUAGE=EN");
  EXPECT_EQ(PluginQuery(L"en", L"P1", L"fx"), L"?DISPLAY=PLUGIN&LANGUAGE=EN&PRODUCT_FROM=P1&PLUGIN=fx&PLATFORM=1");
  EXPECT_EQ(CompanionQuery(L"fr", L"P1"), L"?DISPLAY=COMPANION&LANGUAGE=FR&PRODUCT_FROM=P1");
  // The comma between the products stays a comma, which agrees with the unescaped marks checked
  // above.
  EXPECT_EQ(ProductListQuery(L"en", L"a,b"), L"?Lang=en&ProdList=a,b");
}

TEST(DialogRulesTest, MeasuredButtonsFollowTheLanguageRules) {
  // The table gives the text's width, the language base and the expected button width. With base 0
  // the update button is the text plus 10, so 80 gives 90, but not under 70, so 30 gives 70. With
  // base 16000 the widths are fixed: a text of 100 still gives 90, and the cancel button is 130
  // for a text of 10 as for one of 300.
  struct Case {
    MeasuredButton button;
    int text, base, width;
  } cases[] = {
      {MeasuredButton::UpdateNow, 80, 0, 90},     {MeasuredButton::UpdateNow, 30, 0, 70},
      {MeasuredButton::UpdateNow, 100, 16000, 90}, {MeasuredButton::UpdateNow, 40, 15000, 100},
      {MeasuredButton::WaitCancel, 10, 16000, 130}, {MeasuredButton::WaitCancel, 300, 16000, 130},
      {MeasuredButton::WaitCancel, 40, 15000, 130}, {MeasuredButton::RestartNo, 10, 16000, 155},
      {MeasuredButton::RestartNo, 50, 15000, 120}, {MeasuredButton::RestartNo, 70, 1000, 80},
  };
  for (const Case& c : cases) {
    // Puts the text width and the base into one number for the failure message: 100 and 16000 read
    // as 10016000.
    SCOPED_TRACE(c.text * 100000 + c.base);
    EXPECT_EQ(MeasuredButtonWidth(c.button, c.text, c.base), c.width);
  }
}

TEST(DialogRulesTest, DialogsCentreAndStayInsideTheWorkArea) {
  const Rect work{0, 0, 1920, 1040};
  struct Case {
    Rect on;
    int left, top;
  } cases[] = {
      {work, 860, 470},                      // no owner: the work area's middle
      {{100, 100, 500, 300}, 200, 150},      // on the owner
      {{-300, 10, -100, 60}, 0, 0},          // past the left and the top edge
      {{1800, 1000, 1920, 1080}, 1720, 940},  // past the right and the bottom edge
  };
  for (const Case& c : cases) {
    // A dialog of 200 by 100 has its middle put on the middle of the given rectangle and is then
    // pushed back into the work area. On the whole area that is (1920 - 200) / 2 = 860 and (1040 -
    // 100) / 2 = 470. For the last case the middle is 1860, which would give a left edge of 1760;
    // the limit is 1920 - 200 = 1720.
    const Rect r = CentreInWorkArea(200, 100, c.on, work);
    EXPECT_EQ(r.left, c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.Width(), 200);
  }
}

TEST(DialogRulesTest, OnlyTheFirstPercentSIsFilled) {
  EXPECT_EQ(FormatOneString(L"Close %s first.", L"Foto & Co"), L"Close Foto & Co first.");
  // Other percent sequences must come out as they went in: the text is data with one placeholder
  // and is not handed to a printf-like formatter, where %d or %n would read arguments that do not
  // exist.
  EXPECT_EQ(FormatOneString(L"%d%% %s %s %n", L"X"), L"%d%% X %s %n");
  EXPECT_EQ(FormatOneString(L"no placeholder", L"X"), L"no placeholder");
  EXPECT_EQ(DialogTitle(L"Foto & Co", L"Software Update"), L"Foto & Co-Software Update");
  EXPECT_EQ(DialogFontPixels(96), 12);
  // A resolution of 0 counts as 96. The size grows in proportion, so 144 gives 12 * 144 / 96 = 18.
  EXPECT_EQ(DialogFontPixels(0), 12);
  EXPECT_EQ(DialogFontPixels(144), 18);
}

// The bar's colours and its text's colour, read back from pixels.
TEST(DialogRulesTest, PercentBarPaintsItsColoursAndText) {
  // This test has no fixture that selects the headless engine, so it does so itself before it
  // makes a font or a paint context.
  setenv("ZENTRIX_UI", "headless", 1);
  const int W = 200, H = 14;
  auto paint = [&](int pos, std::vector<uint32_t>* pixels) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    zx::vortal::FontDesc font;
    font.pixelHeight = 12;
    zx::vortal::PaintContext pc(cr, W, H, font);
    CPercentBar::Paint(pc, pos);
    // Cairo may still hold drawing back; the flush has to come before the pixels are read straight
    // from the surface's memory.
    cairo_surface_flush(s);
    // The stride is in bytes and may be larger than a row of W pixels, so rows are stepped by
    // stride / 4 and not by W. The copy in `pixels` is packed, which is why `at` can use y * W +
    // x.
    const int stride = cairo_image_surface_get_stride(s) / 4;
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    pixels->clear();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) pixels->push_back(data[y * stride + x] & 0xFFFFFF);
    // The context and the surface go after the copy, because `data` points into the surface's own
    // memory.
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  };
  auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[y * W + x]; };
  // Counts text pixels (neither bar colour) left and right of a column.
  auto textPixels = [&](const std::vector<uint32_t>& p, int from, int to, bool dark) {
    int n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = from; x < to; ++x) {
        const uint32_t c = at(p, x, y);
        // What is neither bar colour belongs to the text. Its green channel then serves as
        // brightness: under 60 counts as black, over 240 as white, and the blended edge pixels
        // between the two count as neither.
        if (c == kBarGrey || c == kBarBlue) continue;
        const int g = static_cast<int>((c >> 8) & 255);
        if (dark ? g < 60 : g > 240) ++n;
      }
    return n;
  };
  std::vector<uint32_t> p;
  // At 0 the bar is grey from corner to corner and the text is black. Columns 80 to 120 are the 40
  // around the middle of the 200 pixel bar, where the centred text lies.
  paint(0, &p);
  EXPECT_EQ(at(p, 0, 0), kBarGrey);
  EXPECT_EQ(at(p, 199, 13), kBarGrey);
  EXPECT_GT(textPixels(p, 80, 120, true), 0);
  EXPECT_EQ(textPixels(p, 80, 120, false), 0);

  // At 50 the blue ends after 200 * 50 / 100 = 100 pixels, so column 99 is blue and column 100
  // grey. The edge runs through the text, which has to change colour at that very column, not at a
  // letter's end.
  paint(50, &p);
  EXPECT_EQ(at(p, 0, 0), kBarBlue);
  EXPECT_EQ(at(p, 99, 0), kBarBlue);
  EXPECT_EQ(at(p, 100, 0), kBarGrey);
  EXPECT_EQ(at(p, 199, 0), kBarGrey);
  EXPECT_GT(textPixels(p, 80, 100, false), 0);  // white over the blue
  EXPECT_EQ(textPixels(p, 100, 120, false), 0);
  EXPECT_GT(textPixels(p, 100, 120, true), 0);  // black over the grey
  EXPECT_EQ(textPixels(p, 80, 100, true), 0);

  paint(100, &p);
  EXPECT_EQ(at(p, 0, 0), kBarBlue);
  EXPECT_EQ(at(p, 199, 13), kBarBlue);
  EXPECT_GT(textPixels(p, 80, 120, false), 0);
  EXPECT_EQ(textPixels(p, 80, 120, true), 0);
}

// ---- Windows ----

class FakeTask final : public IUpdateTask {
 public:
  // The count is not kept: the tests hold these items as local variables, so a Release must not
  // delete them. An item therefore has to outlive the window that uses it, which is why the tests
  // declare it first.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t QueryInterface(const GUID*, void**) override { return BASE_E_NOINTERFACE; }
  int32_t Start(int32_t install) override {
    starts.push_back(install);
    return 1;
  }
  int32_t Resume() override { return 1; }
  int32_t Stop(int32_t remove) override {
    stops.push_back(remove);
    return 1;
  }
  // `len` is the buffer's size in characters with the terminator included, so "P7" needs 3. An
  // unknown property, a null `len` or a buffer that is too small gives 0 and leaves the buffer
  // untouched.
  int32_t GetProperty(int32_t id, wchar_t* buf, unsigned* len, const wchar_t*) override {
    auto it = properties.find(id);
    if (it == properties.end() || !len || it->second.size() + 1 > *len) return 0;
    std::wcscpy(buf, it->second.c_str());
    return 1;
  }
  int32_t GetState() override {
    if (!script.empty()) {
      // The scripted state is also stored in `state`, so the last one stays in force once the
      // script is used up: {4, 4, 6} is seen as 4, 4, 6, 6 and so on. A test that leaves the
      // script empty steers the item by setting `state` directly.
      state = script.front();
      script.erase(script.begin());
    }
    return state;
  }
  int32_t GetProgress() override { return progress; }
  int32_t IsBusy() override { return 0; }
  int32_t GetResult() override { return result; }
  int32_t GetIndex() override { return 0; }
  void IncreasePopTimes() override {}
  void PostponeForced() override {}

  std::map<int32_t, std::wstring> properties;
  int32_t state = 0, progress = 0, result = kUpdateResultNone;
  std::vector<int32_t> script;  // states GetState gives before `state`
  std::vector<int32_t> starts, stops;
};

// The host answers the windows from plain fields that a test sets beforehand, and records what the
// windows ask of it, such as the current window, cancelled checks and restarts, for the test to
// compare afterwards.
class FakeHost final : public INovatorUiHost {
 public:
  explicit FakeHost(std::filesystem::path data) : data_(std::move(data)) {}
  std::wstring Text(int32_t offset) override {
    // Other offsets come back as T and their number, so a check for T1003 tells which text was
    // chosen without depending on its wording. Offset 1041 is the exception and gives "Sans".
    if (offset == 1041) return L"Sans";
    return L"T" + std::to_wstring(offset);
  }
  int32_t LanguageBase() override { return base; }
  std::wstring LanguageLetters() override { return L"en"; }
  std::wstring ProductTitle() override { return L"Foto & Co"; }
  std::wstring ProductName() override { return L"Foto & Co"; }
  std::wstring ProductFolder() override { return L"/opt/foto"; }
  IUpdateTask* Task(TaskSlot slot) override {
    // A slot without an entry means that there is no such item, and the window sees a null
    // pointer. The map does not own the items.
    auto it = tasks.find(slot);
    return it == tasks.end() ? nullptr : it->second;
  }
  bool PackageDownloaded() override { return downloaded; }
  void SetCurrentWindow(Hwnd window, int32_t kind) override {
    current = window;
    currentKind = kind;
  }
  void SetTrayNoticeWindow(Hwnd window) override { notice = window; }
  bool Checking() override { return false; }
  void RunCheck() override { ++checks; }
  void CancelCheck() override { ++cancels; }
  CCheckSchedule LoadSchedule() override {
    // The schedule is read from the data folder again at every call, so a test sees what a window
    // really saved and not a copy kept in memory.
    CCheckSchedule s(zx::FromPath(data_).c_str(), L"Foto");
    s.Load(nullptr);
    return s;
  }
  void RestartSystem() override { ++restarts; }
  std::wstring HomePageUrl() override { return home; }

  int32_t base = 0;
  std::wstring home = L"https://example.invalid/";  // [ZENTRIXHOMEPAGE] url
  bool downloaded = false;
  std::map<TaskSlot, IUpdateTask*> tasks;
  Hwnd current = nullptr, notice = nullptr;
  int32_t currentKind = -1;
  // Atomic because the checking dialog works with a thread of its own, while the test reads the
  // count from the main thread.
  std::atomic<int> checks{0};
  int cancels = 0, restarts = 0;

 private:
  std::filesystem::path data_;
};

// Sees modal dialogs; `act` runs once the dialog's loop runs (posted), or
// answers at once.
class Watcher final : public zx::vortal::DialogObserver {
 public:
  // Registration lasts as long as the object, so a Watcher in an inner block sees just the dialogs
  // opened inside that block.
  Watcher() { zx::vortal::AddDialogObserver(this); }
  ~Watcher() override { zx::vortal::RemoveDialogObserver(this); }
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    captions.push_back(info.caption);
    Dialog* d = info.window ? Dialog::FromHandle(info.window->Handle()) : nullptr;
    // A returned number ends the dialog at once with that result; an empty one lets its loop run,
    // so that posted clicks or the dialog's own timer must end it. `onShown` goes before `answer`,
    // but needs a dialog object; where none is found for the window, `answer` decides.
    if (onShown && d) return onShown(d);
    return answer;
  }
  void Ended(const zx::vortal::DialogInfo&, int result) override { results.push_back(result); }
  std::function<std::optional<int>(Dialog*)> onShown;
  std::optional<int> answer;
  std::vector<std::wstring> captions;
  std::vector<int> results;
};

// The fixture gives each test a headless application, a FakeHost whose data lies in the test's
// root folder, and helpers for messages. `Click` is handled before it returns, whereas `PostClick`
// waits in the queue until some loop runs.
class NovatorWindowsTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The engine is chosen before the application object is created.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    host = std::make_unique<FakeHost>(root() / "Data");
    std::filesystem::create_directories(root() / "Data");
    SetUiHost(host.get(), std::filesystem::path(NOVATOR_SOURCE_DIR) / "ui" / "files");
  }
  void TearDown() override {
    // The windows hold a plain pointer to the host, so it is taken back before the application
    // goes and before the fixture's members, the host among them, are destroyed.
    SetUiHost(nullptr, {});
    app.Reset();
    RootedTest::TearDown();
  }
  void Pump() {
    zx::Msg m;
    // Each round empties the queue; the further rounds pick up messages that arrive after
    // PeekMessage first found nothing.
    for (int round = 0; round < 3; ++round)
      while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Runs messages until the window's pages reported (a safety bound only).
  void PumpUntilReported(CUpdateWindow& w) {
    // Running out of time is not reported here. A test that depends on the pages has to check
    // `AllPagesReported` itself afterwards.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!w.AllPagesReported() && std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(1ms);
    }
    Pump();
  }
  // Takes the posted messages out; true when a quit with code 18 was among them.
  static bool TakeQuit() {
    zx::Msg m;
    bool quit = false;
    // Messages are removed without being dispatched, so nothing more happens in the windows.
    // Anything a test still wants handled must be pumped before this call.
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE))
      if (m.message == zx::WM_QUIT) quit = m.wParam == 18;
    return quit;
  }
  static void Click(Dialog* d, int id) {
    // The command goes straight to the dialog and passes by the control, so a check box does not
    // change its state through this; a test has to set the mark itself first.
    zx::SendMessage(d->Handle(), zx::vortal::WM_COMMAND, zx::vortal::MakeCommandParam(id, zx::vortal::BN_CLICKED), 0);
  }
  // The input a user gives: a click in the middle of the control, posted.
  static void PostClick(Dialog* d, int id) {
    // A control from 10 to 50 across is hit at 30. The messages are posted and not sent because
    // the tests call this from `onShown`, before the modal loop runs; the loop then handles them
    // in the order in which they were posted.
    const zx::vortal::PixelRect r = ctl::WindowRect(d->Item(id));
    const intptr_t at = zx::vortal::MakePointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    zx::PostMessage(d->Handle(), zx::vortal::WM_LBUTTONDOWN, 1, at);
    zx::PostMessage(d->Handle(), zx::vortal::WM_LBUTTONUP, 0, at);
  }

  Ref<zx::vortal::Application> app;
  std::unique_ptr<FakeHost> host;
};

TEST_F(NovatorWindowsTest, TabsFollowTheItemsAndTheirPagesReport) {
  zx::testing::UpdateServerSim::Options options;
  options.tls = false;
  // Port 0 lets the system choose a free port, so test runs side by side do not collide. The real
  // address is then taken from `sim.url`.
  options.port = 0;
  zx::testing::UpdateServerSim sim(options);
  sim.AddPage("/up.htm", "<html>upgrade</html>");
  sim.AddPage("/info.htm", "<html>updates</html>");
  const std::wstring site = zx::Utf8ToWide(sim.url("/"));
  FakeTask update, upgrade, companion, emptyCompanion, plugin;
  // Property 14 is the address of the item's page, 20 the product's id and 18 the plug-in's name,
  // as the plug-in address at the end of this test shows. No page is added for missing.htm, which
  // gives the companion case its 404.
  update.properties = {{14, site + L"info.htm"}};
  upgrade.properties = {{14, site + L"up.htm"}};
  companion.properties = {{14, site + L"missing.htm"}, {20, L"P7"}};
  emptyCompanion.properties = {{14, site + L"info.htm"}};
  plugin.properties = {{14, site + L"info.htm"}, {20, L"P7"}, {18, L"fx"}};

  struct Case {
    std::map<TaskSlot, IUpdateTask*> tasks;
    // `updatesTab` is the place of the Updates tab, or -1 without one. With an upgrade item the
    // Upgrade tab comes first and is selected, so Updates moves to 1 and the update-now button,
    // which belongs to it, is hidden.
    int pages, selected, updatesTab;
    bool updateNowShown;
    int loaded;
  } cases[] = {
      {{{TaskSlot::Update, &update}}, 1, 0, 0, true, 1},
      {{{TaskSlot::Update, &update}, {TaskSlot::Upgrade, &upgrade}}, 2, 0, 1, false, 2},
      // The companion tab is never chosen; its page fails (404) but counts.
      {{{TaskSlot::Update, &update}, {TaskSlot::Companion, &companion}}, 2, 0, 0, true, 1},
      // A companion item without property 20 makes no tab.
      {{{TaskSlot::Update, &update}, {TaskSlot::Companion, &emptyCompanion}}, 1, 0, 0, true, 1},
      {{{TaskSlot::Companion, &companion}}, 1, 0, -1, false, 0},
      // A plug-in tab is chosen over the Updates tab, which keeps update-now hidden.
      {{{TaskSlot::Update, &update}, {TaskSlot::Plugin, &plugin}}, 2, 1, 0, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages * 10 + c.loaded);
    // The items must be in place before `Create`, because the tabs are made from them there.
    host->tasks = c.tasks;
    sim.clearLog();
    CUpdateWindow w;
    ASSERT_TRUE(w.Create());
    Dialog* d = w.GetDialog();
    // A created window stays hidden until `Show` is called, so its pages can load before the user
    // sees it.
    EXPECT_EQ(d->TopWindow()->ShowState(), zx::vortal::kShowHide);
    EXPECT_EQ(w.PageCount(), c.pages);
    EXPECT_EQ(w.UpdatesTab(), c.updatesTab);
    EXPECT_EQ(ctl::TabSelection(d->Item(0)), c.selected);
    EXPECT_EQ(ctl::IsShown(d->Item(1010)), c.updateNowShown);
    PumpUntilReported(w);
    ASSERT_TRUE(w.AllPagesReported());
    // A failed page has reported but is not counted as loaded. For Updates with Companion that is
    // two pages and one loaded.
    EXPECT_EQ(w.LoadedPages(), c.loaded);
    if (c.updatesTab >= 0) {
      EXPECT_EQ(w.PageAddress(c.updatesTab), site + L"info.htm?ProductId=Foto%20%26%20Co&Lang=en&SubFolder=");
    }
    w.Destroy();
  }
  // The upgrade page's request as the server saw it.
  bool sawUpgrade = false;
  host->tasks = {{TaskSlot::Upgrade, &upgrade}};
  sim.clearLog();
  {
    // The window lives in its own block, so it is gone before the server's requests are looked
    // through.
    CUpdateWindow w;
    ASSERT_TRUE(w.Create());
    PumpUntilReported(w);
  }
  for (const auto& r : sim.requests())
    if (r.target == "/up.htm?DISPLAY=UPGRADE&PRODUCT_TO=&LANGUAGE=EN") sawUpgrade = true;
  EXPECT_TRUE(sawUpgrade);
  // The plug-in page's address carries the product's id for the folder.
  host->tasks = {{TaskSlot::Plugin, &plugin}};
  CUpdateWindow w;
  // No messages are run here: the page's address is already complete when `Create` returns,
  // whether or not the page ever loads.
  ASSERT_TRUE(w.Create());
  EXPECT_EQ(w.PageAddress(0), site + L"info.htm?DISPLAY=PLUGIN&LANGUAGE=EN&PRODUCT_FROM=P7&PLUGIN=fx&PLATFORM=1");
}

TEST_F(NovatorWindowsTest, UpdateWindowLayoutTitleCloseAndWeeklyBox) {
  FakeTask update;
  update.properties = {{14, L"file:///nowhere"}};  // refused: the page fails
  host->tasks = {{TaskSlot::Update, &update}};
  CUpdateWindow w;
  ASSERT_TRUE(w.Create());
  Dialog* d = w.GetDialog();
  PumpUntilReported(w);
  EXPECT_TRUE(w.AllPagesReported());
  EXPECT_EQ(w.LoadedPages(), 0);
  // Controls below the tab control, Close at its right edge.
  const auto tab = ctl::WindowRect(d->Item(0)), close = ctl::WindowRect(d->Item(1017));
  const auto now = ctl::WindowRect(d->Item(1010)), box = ctl::WindowRect(d->Item(1062));
  EXPECT_EQ(close.right, tab.right);
  EXPECT_GT(close.top, tab.bottom);
  EXPECT_EQ(now.top, close.top);
  EXPECT_LT(now.right, close.left);
  EXPECT_EQ(box.left, tab.left);
  EXPECT_GT(box.top, tab.bottom);
  // The window fits the tab control and the row of buttons below it.
  int wx, wy, ww, wh;
  d->TopWindow()->GetRect(&wx, &wy, &ww, &wh);
  int bx, by;
  d->BaseUnits(&bx, &by);
  // The window ends by / 8 pixels past the tab control and the same distance below the Close
  // button. `by` is the height of the base unit, so with a height of 16 that margin is 2 pixels on
  // both sides.
  EXPECT_EQ(ww, tab.right + by / 8);
  EXPECT_EQ(wh, close.bottom + by / 8);
  EXPECT_EQ(ctl::Text(d->Item(1017)), L"T1019");
  EXPECT_EQ(ctl::Text(d->Item(1010)), L"T1050");
  EXPECT_FALSE(ctl::IsChecked(d->Item(1062)));

  // The weekly box writes the schedule.
  ctl::SetCheck(d->Item(1062), true);
  // The box was marked by hand on the line before, since `Click` sends just the command; the
  // handler reads the mark and saves a weekly schedule.
  Click(d, 1062);
  CCheckSchedule s = host->LoadSchedule();
  EXPECT_EQ(s.mode, kScheduleWeekly);
  // Dates are numbers of the form 20200101, so a plain comparison puts them in order of time.
  EXPECT_GT(s.nextDate, CCheckSchedule::Today());

  // The settings link: daily with the notice, OK; the box follows the record.
  {
    Watcher watcher;
    watcher.onShown = [&](Dialog* settings) -> std::optional<int> {
      // Daily, then the notice, then OK. The order matters, as OK closes the dialog and saves what
      // is chosen at that moment.
      PostClick(settings, 1030);
      PostClick(settings, 1036);
      PostClick(settings, 1);
      return std::nullopt;
    };
    // The settings dialog is modal, so this call returns after OK was handled, and the watcher
    // already holds the result 1.
    Click(d, 1053);
    ASSERT_EQ(watcher.results, std::vector<int>{1});
  }
  s = host->LoadSchedule();
  EXPECT_EQ(s.mode, kScheduleDaily);
  EXPECT_EQ(s.noticeOption, 1);
  CCheckSchedule tomorrow = s;
  // The expected date is worked out on a copy by the same class, so the test needs no calendar
  // arithmetic across the ends of months and years.
  tomorrow.SetNextDate(kScheduleDaily);
  EXPECT_EQ(s.nextDate, tomorrow.nextDate);
  EXPECT_FALSE(ctl::IsChecked(d->Item(1062)));

  // Show: no tool window any more, the current window of kind 2.
  w.Show();
  EXPECT_EQ(d->TopWindow()->ExStyle(), 0u);
  EXPECT_EQ(host->current, d->Handle());
  EXPECT_EQ(host->currentKind, kKindOther);

  // Close stops the update item and ends the loop with 18.
  Click(d, 1017);
  EXPECT_EQ(update.stops, std::vector<int32_t>{0});
  EXPECT_TRUE(TakeQuit());
  // Escape, in the window or in a page, is the close.
  for (Hwnd at : {d->Handle(), w.PageHandle(0)}) {
    ASSERT_NE(at, nullptr);
    // Each close adds an entry; without the clearing, the entry from the Close button would still
    // be there and the list would read {0, 0}.
    update.stops.clear();
    zx::SendMessage(at, zx::vortal::WM_COMMAND, zx::vortal::MakeCommandParam(zx::vortal::kDialogCancel, 0), 0);
    Pump();
    EXPECT_EQ(update.stops, std::vector<int32_t>{0});
  }
}

TEST_F(NovatorWindowsTest, ProgressPanelFollowsTheItemsStates) {
  FakeTask update;
  update.properties = {{14, L"file:///nowhere"}};
  host->tasks = {{TaskSlot::Update, &update}};
  CUpdateWindow w;
  ASSERT_TRUE(w.Create());
  Dialog* d = w.GetDialog();
  PumpUntilReported(w);
  ASSERT_TRUE(ctl::IsShown(d->Item(1010)));
  // Update-now opens the panel, hides itself and starts the item with 0, a download without
  // installing.
  Click(d, 1010);
  CProgressPanel* panel = w.Panel();
  ASSERT_TRUE(panel);
  EXPECT_FALSE(ctl::IsShown(d->Item(1010)));
  EXPECT_EQ(update.starts, std::vector<int32_t>{0});
  Dialog* p = panel->GetDialog();
  const Hwnd status = p->Item(1008), bar = p->Item(1007), button = p->Item(1025);
  // No product list: no empty box where it would go.
  EXPECT_FALSE(ctl::IsShown(p->Item(1013)));
  // The status text starts inside the page, even where the page is the narrower.
  EXPECT_GE(ctl::WindowRect(p->Handle()).left, ctl::WindowRect(d->Item(0)).left);
  EXPECT_GE(ctl::WindowRect(p->Handle()).top, ctl::WindowRect(d->Item(0)).top);

  // The rows follow one update in order: 1 and 2 show the download text, 3 and 4 the next one.
  // From 3 on the panel's button is disabled, and in state 4 the window cannot be closed either.
  // State 6 ends it with the finished text and hides the button.
  struct Step {
    int state, progress;
    const wchar_t* text;
    bool buttonEnabled, buttonShown, closeEnabled;
  } steps[] = {
      {1, 0, L"T1003", true, true, true},   {2, 30, L"T1003", true, true, true},
      {2, 60, L"T1003", true, true, true},  {3, 0, L"T1004", false, true, true},
      {4, 50, L"T1004", false, true, false}, {6, 0, L"T1023", false, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.state * 1000 + s.progress);
    update.state = s.state;
    update.progress = s.progress;
    // `Tick` is called by hand in place of the timer. No messages are pumped in this loop, so no
    // timer poll comes in between and each row is seen exactly once.
    panel->Tick();
    EXPECT_EQ(ctl::Text(status), s.text);
    EXPECT_EQ(ctl::IsEnabled(button), s.buttonEnabled);
    EXPECT_EQ(ctl::IsShown(button), s.buttonShown);
    EXPECT_EQ(ctl::IsEnabled(d->Item(1017)), s.closeEnabled);
    // The close item of the window's frame must agree with the Close button, or state 4 could
    // still be left that way.
    EXPECT_EQ(d->GetCloseItem() == zx::vortal::CloseItem::Enabled, s.closeEnabled);
    if (s.state == 2 || s.state == 4) {
      EXPECT_EQ(ctl::ProgressPosition(bar), s.progress);
    }
  }
  EXPECT_FALSE(ctl::IsShown(bar));
  // After the final state nothing polls the item any more.
  EXPECT_FALSE(panel->TimerRunning());
  // The update-now button does not come back on a tab switch.
  zx::SendMessage(d->Handle(), zx::vortal::WM_NOTIFY, 0, 0);
  EXPECT_FALSE(ctl::IsShown(d->Item(1010)));
}

TEST_F(NovatorWindowsTest, TheHomePageLinkOpensOnlyAWebAddress) {
  struct Case {
    std::wstring setting, opened;
  } cases[] = {{L"https://home.example/x", L"https://home.example/x"},
               {L"file:///etc/passwd", kDefaultHomePageUrl},
               {L"/usr/bin/xterm", kDefaultHomePageUrl},
               {L"javascript:alert(1)", kDefaultHomePageUrl},
               {L"", L""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(zx::WideToUtf8(c.setting));
    host->home = c.setting;
    FakeTask update;
    update.properties = {{14, L"file:///nowhere"}};
    host->tasks = {{TaskSlot::Update, &update}};
    CUpdateWindow w;
    ASSERT_TRUE(w.Create());
    PumpUntilReported(w);
    Click(w.GetDialog(), 1010);
    ASSERT_TRUE(w.Panel());
    const Hwnd link = w.Panel()->GetDialog()->Item(1001);
    ASSERT_TRUE(link);
    // The recorder is made just before the click, so it holds what this click launches and nothing
    // from the window's creation.
    zx::ScopedLaunchRecorder launches;
    zx::SendMessage(link, zx::vortal::WM_LBUTTONDOWN, 1, 0);
    zx::SendMessage(link, zx::vortal::WM_LBUTTONUP, 0, 0);
    // Never a program: the page through the desktop's opener, or nothing
    // without an address.
    if (c.opened.empty()) {
      EXPECT_TRUE(launches.launches().empty());
    } else {
      ASSERT_EQ(launches.launches().size(), 1u);
      EXPECT_EQ(launches.launches()[0].argv, (std::vector<std::wstring>{L"xdg-open", c.opened}));
    }
    // State 6 and one more poll bring the panel to its end, which stops its timer before the
    // window and the item go out of scope.
    update.state = 6;
    w.Panel()->Tick();
  }
}

TEST_F(NovatorWindowsTest, ProgressPanelStopsResumesAndAsks) {
  FakeTask update;
  host->tasks = {{TaskSlot::Update, &update}};
  CUpdateWindow w;
  ASSERT_TRUE(w.Create());
  PumpUntilReported(w);
  Click(w.GetDialog(), 1010);
  CProgressPanel* panel = w.Panel();
  ASSERT_TRUE(panel);
  Dialog* p = panel->GetDialog();
  update.state = 2;
  update.progress = 40;
  panel->Tick();
  // Stop at 40 %: the item is stopped, the next poll sees it stopped.
  EXPECT_EQ(panel->ButtonText(), L"T1008");
  Click(p, 1025);
  EXPECT_EQ(update.stops, std::vector<int32_t>{0});
  EXPECT_FALSE(panel->Running());
  EXPECT_EQ(panel->ButtonText(), L"T1024");
  // Stopping is a request: the panel goes on polling until the item itself reports state 10.
  EXPECT_TRUE(panel->TimerRunning());
  update.state = 10;
  panel->Tick();
  // Said as what it was: cancelled, not failed.
  EXPECT_EQ(ctl::Text(p->Item(1008)), L"T1053");
  EXPECT_FALSE(ctl::IsShown(p->Item(1007)));
  EXPECT_TRUE(ctl::IsEnabled(p->Item(1025)));
  // Resume starts it again and the download display comes back.
  Click(p, 1025);
  EXPECT_EQ(panel->ButtonText(), L"T1008");
  // The first 0 comes from update-now, the second from resuming.
  EXPECT_EQ(update.starts, (std::vector<int32_t>{0, 0}));
  update.state = 1;
  panel->Tick();
  EXPECT_EQ(ctl::Text(p->Item(1008)), L"T1003");
  // A download that fails says that it could not be downloaded, and why
  // where the item knows: a damaged package, a transfer that stood still.
  for (auto [why, text] : {std::pair{kUpdateResultNone, L"T1006"}, std::pair{kUpdateResultDamaged, L"T1054"},
                           std::pair{kUpdateResultStalled, L"T1055"}}) {
    // The reason is set before the state, because the poll that sees state 7 also picks the text
    // by the reason. Each round ends with a restart, so that the next failure starts from a
    // running download.
    update.result = why;
    update.state = 7;
    panel->Tick();
    EXPECT_EQ(ctl::Text(p->Item(1008)), text) << why;
    Click(p, 1025);
    update.state = 1;
    panel->Tick();
  }
  update.result = kUpdateResultNone;

  // State 12: the waiting dialog; continue starts the item again, cancel fails.
  Watcher watcher;
  watcher.answer = 1013;
  update.state = 12;
  panel->Tick();
  // Six starts: one by update-now, one by resuming, three after the failures above and one because
  // the waiting dialog was answered with 1013.
  EXPECT_EQ(update.starts.size(), 6u);
  EXPECT_TRUE(panel->TimerRunning());
  watcher.answer = 1000;
  panel->Tick();
  EXPECT_EQ(ctl::Text(p->Item(1008)), L"T1022");
  // State 11: the restart dialog; No gives the finished text 1025.
  Click(p, 1025);
  watcher.answer = 7;
  update.state = 11;
  panel->Tick();
  EXPECT_EQ(ctl::Text(p->Item(1008)), L"T1025");
  EXPECT_EQ(host->restarts, 0);
  watcher.answer = 6;
  // The item is started again, but its state is still 11, so the next poll asks about the restart
  // once more. This time the answer is 6, Yes, and the host is told to restart once.
  Click(p, 1025);
  panel->Tick();
  EXPECT_EQ(host->restarts, 1);
  EXPECT_EQ(watcher.captions.back(), L"Foto & Co-T1014");
  // Yes ends the program's loop first.
  EXPECT_TRUE(TakeQuit());
}

TEST_F(NovatorWindowsTest, MeasuredButtonsOfTheModalDialogs) {
  host->base = 16000;
  Watcher watcher;
  int width = 0;
  bool inside = false;
  watcher.onShown = [&](Dialog* d) -> std::optional<int> {
    // The waiting dialog is known by its item 1000, its cancel button; the restart dialog has
    // none, so its No button, 7, is measured.
    const zx::vortal::PixelRect b = ctl::WindowRect(d->Item(d->Item(1000) ? 1000 : 7));
    width = b.Width();
    // Measured after the dialog took its place on the screen: still in it.
    const zx::vortal::PixelRect client = ctl::ClientRect(d->Handle());
    inside = b.left >= 0 && b.top >= 0 && b.right <= client.right && b.bottom <= client.bottom;
    // Ends either dialog at once, so no loop has to run.
    return 1000;
  };
  RunWaitingDialog(nullptr);
  // Both widths are the fixed ones for base 16000, 130 and 155, and do not depend on how wide the
  // headless font makes the text.
  EXPECT_EQ(width, 130);
  EXPECT_TRUE(inside);
  RunRestartDialog(nullptr);
  EXPECT_EQ(width, 155);
  EXPECT_TRUE(inside);
}

TEST_F(NovatorWindowsTest, InstallRunsToItsResult) {
  FakeTask update;
  host->tasks = {{TaskSlot::Update, &update}};
  host->downloaded = true;
  struct Case {
    // One state is used up by each poll. The last case begins with 12, which brings the notice
    // back; after OK the item is started a second time and then runs through 4 to 6.
    std::vector<int32_t> states;
    std::vector<std::wstring> captions;  // after the notice and the progress dialog
    int installs;
  } cases[] = {
      {{4, 4, 6}, {L"T1023"}, 1},
      {{4, 8}, {L"T1022"}, 1},
      {{7}, {L"T1022"}, 1},  // would wait for ever otherwise
      {{12, 4, 6}, {L"notice", L"T1023"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.states.front());
    update.starts.clear();
    update.script = c.states;
    update.state = 0;
    Watcher watcher;
    std::vector<std::wstring> seen;
    watcher.onShown = [&](Dialog* d) -> std::optional<int> {
      // The dialogs are told apart by their items: 1057 exists in the notice and 1060 holds the
      // text of the result.
      if (d->Item(1057)) {  // the ready-to-install notice: OK, once its loop runs
        seen.push_back(L"notice");
        PostClick(d, 1056);
        return std::nullopt;
      }
      if (d->Item(1060)) {
        seen.push_back(ctl::Text(d->Item(1060)));
        return 1;
      }
      return std::nullopt;  // the install progress runs by its timer
    };
    RunReadyToInstall();
    std::vector<std::wstring> expected{L"notice"};
    expected.insert(expected.end(), c.captions.begin(), c.captions.end());
    EXPECT_EQ(seen, expected);
    // The count comes first and the value second: two installs give {1, 1}. The value 1 asks for
    // an install, unlike the 0 of a download.
    EXPECT_EQ(update.starts, std::vector<int32_t>(c.installs, 1));
  }
}

// The shipped wording of a text the test host gave as "T<id>".
std::wstring Shipped(const std::wstring& shown) {
  CNovatorTexts texts;
  if (shown.size() < 2 || shown[0] != L'T' || !texts.Load(std::filesystem::path(NOVATOR_SOURCE_DIR) / "NovatorMUI.ini"))
    return shown;
  // For example, T1030 gives the wording of text 1030 at base 0. What follows the T must be a
  // number, since std::stoi throws otherwise. Text without the T, or a missing text file, returns
  // the input unchanged.
  return texts.Get(0, std::stoi(shown.substr(1)));
}

TEST_F(NovatorWindowsTest, ScheduleSettingsSaveTheChoice) {
  // Each radio says what its mode does; OK stores that mode, and the dialog
  // opened again shows the same choice.
  struct Case {
    int radio;
    const wchar_t* label;
    int32_t mode;
    bool ok;
  } cases[] = {{1029, L"At every start", 0, true},
               {1030, L"Daily", 1, true},
               {1061, L"Weekly", 2, true},
               {1031, L"Never", 3, true},
               {1061, L"Weekly", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    CCheckSchedule before = host->LoadSchedule();
    // Mode 7 matches none of the four radios, so a saved choice can be told from the old record,
    // and the cancelled case can show that the record was left alone.
    before.mode = 7;
    before.noticeOption = 0;
    before.nextDate = 20200101;
    before.Save();
    Watcher watcher;
    bool initial = false;
    std::wstring label, notice[2];
    watcher.onShown = [&](Dialog* d) -> std::optional<int> {
      initial = ctl::IsChecked(d->Item(1030)) && ctl::IsChecked(d->Item(1035));
      label = ctl::Text(d->Item(c.radio));
      notice[0] = ctl::Text(d->Item(1035));
      notice[1] = ctl::Text(d->Item(1036));
      PostClick(d, c.radio);
      PostClick(d, 1036);
      // 1 is OK and 2 is Cancel; the clicks on the radios come first so that Cancel really has
      // changes to drop.
      PostClick(d, c.ok ? 1 : 2);
      return std::nullopt;
    };
    EXPECT_EQ(RunScheduleSettings(nullptr), c.ok ? 1 : 2);
    EXPECT_TRUE(initial);  // mode 7 shows as daily
    EXPECT_EQ(Shipped(label), c.label);
    EXPECT_EQ(Shipped(notice[0]), L"Open the update window at once");
    EXPECT_EQ(Shipped(notice[1]), L"Show a notice first");
    const CCheckSchedule after = host->LoadSchedule();
    if (!c.ok) {
      EXPECT_EQ(after.mode, 7);
      continue;
    }
    EXPECT_EQ(after.mode, c.mode);
    EXPECT_EQ(after.noticeOption, 1);
    // Modes 0 and 3 are not run by a date, so the date is compared just for daily and weekly.
    if (c.mode == 1 || c.mode == 2) {
      CCheckSchedule expected;
      expected.SetNextDate(c.mode);
      EXPECT_EQ(after.nextDate, expected.nextDate);
    }
    // Opened again: the stored choice is the one checked.
    bool shownAgain = false;
    watcher.onShown = [&](Dialog* d) -> std::optional<int> {
      shownAgain = ctl::IsChecked(d->Item(c.radio)) && ctl::IsChecked(d->Item(1036));
      // Leaves through Cancel, so looking at the dialog again does not write the record.
      PostClick(d, 2);
      return std::nullopt;
    };
    EXPECT_EQ(RunScheduleSettings(nullptr), 2);
    EXPECT_TRUE(shownAgain);
  }
}

TEST_F(NovatorWindowsTest, TrayNoticeSlidesInAndEnds) {
  // A fixed desktop makes the positions exact. The notice is 242 by 98, so it starts at 1920 - 242
  // = 1678 across and at 1080, just below the lower edge, and comes to rest at 1080 - 98 = 982.
  zx::SetDesktopFactsProvider([] {
    zx::DesktopFacts f;
    f.screen = {0, 0, 1920, 1080};
    f.workArea = {0, 0, 1920, 1080};
    return f;
  });
  Watcher watcher;
  int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
  bool disabled = false;
  Hwnd noticeWindow = nullptr;
  uint32_t exStyle = 0;
  watcher.onShown = [&](Dialog* d) -> std::optional<int> {
    d->TopWindow()->GetRect(&x0, &y0, &w0, &h0);
    disabled = !d->TopWindow()->IsEnabled();
    noticeWindow = d->Handle();
    exStyle = d->TopWindow()->ExStyle();
    return std::nullopt;
  };
  // Left alone: it ends by itself (scaled lifetime) with -1.
  EXPECT_EQ(RunTrayNotice(nullptr), -1);
  EXPECT_EQ(x0, 1678);
  EXPECT_EQ(y0, 1080);
  EXPECT_EQ(w0, 242);
  EXPECT_EQ(h0, 98);
  EXPECT_TRUE(disabled);
  // Named as the program's windows are; a topmost tool window, out of the task bar.
  ASSERT_FALSE(watcher.captions.empty());
  EXPECT_EQ(watcher.captions.back(), L"Foto & Co-T1014");
  // The bits of the mask must all be set; other style bits may be set as well.
  EXPECT_EQ(exStyle & 0x08000088u, 0x08000088u);
  EXPECT_EQ(host->currentKind, kKindTrayNotice);
  EXPECT_EQ(host->current, noticeWindow);

  // Where it stands after the slide, and the second instance's command.
  int x1 = 0, y1 = 0, w1, h1;
  watcher.onShown = [&](Dialog* d) -> std::optional<int> {
    Window* win = d->TopWindow();
    // The timer looks at the notice while its modal loop runs and acts once the slide is over and
    // the window has been enabled. If that never came, the notice would end by itself with -1 and
    // the check below would fail.
    zx::SetTimer(nullptr, 0, 1, [&, win, d](Hwnd, uint32_t, uintptr_t id, uint32_t) {
      win->GetRect(&x1, &y1, &w1, &h1);
      if (y1 == 1080 - 98 && win->IsEnabled()) {
        // The timer is stopped before the command is sent, as the command ends the dialog and a
        // later call would use a window that is gone.
        zx::KillTimer(nullptr, id);
        zx::SendMessage(d->Handle(), zx::vortal::WM_COMMAND, 1009, 0);
      }
    });
    return std::nullopt;
  };
  EXPECT_EQ(RunTrayNotice(nullptr), 1009);
  EXPECT_EQ(x1, 1678);
  EXPECT_EQ(y1, 982);
  // The provider holds for the whole process, so it is taken away again for the tests that follow.
  zx::SetDesktopFactsProvider(nullptr);
}

TEST_F(NovatorWindowsTest, NothingFoundRetryAndChecking) {
  Watcher watcher;
  watcher.answer = 1;
  EXPECT_EQ(RunNothingFound(L"T1038", false), 1);
  watcher.answer = 6;
  EXPECT_EQ(RunRetry(), 6);
  ASSERT_EQ(watcher.captions.size(), 2u);
  // The nothing-found dialog carries a text of its own as its title, while the retry question uses
  // the product's name and title.
  EXPECT_EQ(watcher.captions[0], L"T1040");
  EXPECT_EQ(watcher.captions[1], L"Foto & Co-T1014");

  CCheckingDlg checking;
  ASSERT_TRUE(checking.Create());
  EXPECT_EQ(host->currentKind, kKindChecking);
  // Cancel: the check is asked to stop, the dialog goes, the loop ends with 18.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (checking.ThreadRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // Read after the thread has ended, so the one check it runs has been counted.
  EXPECT_EQ(host->checks.load(), 1);
  Click(checking.GetDialog(), 1000);
  EXPECT_TRUE(checking.Cancelled());
  // Cancel destroys the dialog at once; the object itself remains and can still be asked whether
  // it was cancelled.
  EXPECT_EQ(checking.GetDialog(), nullptr);
  EXPECT_EQ(host->cancels, 1);
  EXPECT_TRUE(TakeQuit());
}

}  // namespace
}  // namespace novator
