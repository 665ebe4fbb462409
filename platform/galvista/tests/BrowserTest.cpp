// The browser object with its view in a headless 1024 x 738 frame, driven
// through the engine's input like a user.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Browser.h"
#include "Objects.h"
#include "Pictures.h"
#include "Strings.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/Module.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Image.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
namespace vt = zx::vortal;

namespace galvista {
// This file's names stay its own: test programs compile several files as
// one unit.
namespace browser_test {
namespace {

// The two inner panels tile the frame below a 40 pixel strip: 280 + 744 = 1024 across and 40 + 698
// = 738 down. Start finds them by name, and the size tests count on the 744 x 698 of the right
// one.
constexpr char kFrame[] = R"(<layout width="1024" height="738">
  <panel name="frame" left="0" top="0" width="1024" height="738">
    <panel name="_GX" left="0" top="40" width="280" height="698"/>
    <panel name="_WorkAreaRight" left="280" top="40" width="744" height="698"/>
  </panel>
</layout>)";

// Keeps the codes in order of arrival, so a test can check how often a code came and not just that
// it came.
struct Sink final : IGXHostSink {
  std::vector<int32_t> codes;
  int32_t Reserved1(intptr_t, intptr_t) override { return 0; }
  int32_t Reserved2(intptr_t) override { return 0; }
  int32_t OnSinkEvent(int32_t code, int32_t, int32_t) override {
    codes.push_back(code);
    return 0;
  }
  IGXSelectBin* GetSelectBin() override { return nullptr; }
  int Ready() const { return static_cast<int>(std::count(codes.begin(), codes.end(), kGXSinkReady)); }
};

// A timer manager the test ticks by hand.
struct Manager final : IGXTimerManager {
  // Each record here holds one reference on its object, taken in AddTimer and given back in
  // RemoveTimer.
  std::vector<GXTimerRec> timers;
  // Duplicates and unknown timers are not counted, so equal numbers mean that each timer taken in
  // was also taken out.
  int added = 0, removed = 0;
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  // The counts are fixed because the manager lives on a test's stack: no Release may delete it.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT AddTimer(const GXTimerRec* t, uint32_t) override {
    // Object, method and argument together identify a timer. Adding the same three again returns 1
    // and takes no second reference, so a single RemoveTimer still balances it.
    for (const auto& r : timers)
      if (r.object == t->object && r.method == t->method && r.argument == t->argument) return 1;
    t->object->AddRef();
    timers.push_back(*t);
    ++added;
    return 0;
  }
  HRESULT RemoveTimer(const GXTimerRec* t) override {
    for (auto it = timers.begin(); it != timers.end(); ++it)
      if (it->object == t->object && it->method == t->method && it->argument == t->argument) {
        // The reference goes back before the erase, which destroys the record holding the pointer.
        // The erase also ends the iterator's use, hence the return straight after it.
        it->object->Release();
        timers.erase(it);
        ++removed;
        return 0;
      }
    return 0;
  }
  void Tick() {
    // A timer's method may add or remove timers while it runs, which would upset a loop over the
    // live list, so the loop goes over a copy.
    std::vector<GXTimerRec> due = timers;
    for (const auto& r : due) {
      int32_t result = 0;
      r.method(r.object, r.argument, &result);
    }
  }
};

// A host that offers a timer manager at most. The other services fail with a null result, so the
// browser has to work without them.
struct Site final : IGXHostSite {
  // Null makes GetTimerManager fail, and the browser's work then runs from the message loop, which
  // the tests drive with Pump.
  Manager* manager = nullptr;
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT GetTimerManager(IGXTimerManager** m) override {
    *m = manager;
    return manager ? S_OK : E_FAIL;
  }
  HRESULT GetPulseGroups(IGXPulseGroups** g) override { return *g = nullptr, E_FAIL; }
  HRESULT Reserved1(intptr_t) override { return E_FAIL; }
  HRESULT GetExtrasArea(IGXExtrasArea** a) override { return *a = nullptr, E_FAIL; }
  HRESULT Reserved2(intptr_t) override { return E_FAIL; }
  HRESULT GetPopupMenu(IGXMenuService** s) override { return *s = nullptr, E_FAIL; }
  HRESULT Reserved3(intptr_t) override { return 1; }
};

struct Calls {
  // The Id of the Record that was called, with the path it was given. Open and menu calls share
  // the list, so their order can be checked too.
  std::vector<std::pair<int32_t, std::wstring>> seen;
  // Copied into the callback's handled flag: 1 keeps later callbacks from being called, 0 lets
  // them run.
  int32_t handle = 1;
};

// The Id is a template argument because a callback is a plain function pointer: each Id gives a
// function of its own, and the Id tells in the log which one ran.
template <int32_t Id>
int32_t Record(const char16_t* path, int32_t, void* context, int32_t* handled) {
  auto* calls = static_cast<Calls*>(context);
  calls->seen.emplace_back(Id, FromU16(path));
  *handled = calls->handle;
  return 0;
}

// SetUp builds the frame, the pictures and a bare browser object. A test then calls Start to
// initialize it and attach the view, or leaves that out to use the object without a view.
class BrowserTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Set ahead of Application::Create, so that the variable is in place when the application
    // starts.
    setenv("ZENTRIX_UI", "headless", 1);
    app_ = vt::Ref<vt::Application>::Adopt(vt::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app_);
    ui_ = vt::Ref<vt::Ui>::Adopt(vt::Ui::LoadText(kFrame, "frame.xml"));
    win_ = vt::Ref<vt::Window>::Adopt(vt::Window::Create(app_.get(), 0, 0, L"frame", 0, 0, 1024, 738, nullptr));
    ASSERT_TRUE(ui_ && win_);
    win_->AttachUi(ui_.get());
    win_->Show(vt::kShowNormal);
    // The x is there to be cut off again: parent_path leaves the pics folder.
    pics_ = File("pics/x");
    pics_ = pics_.parent_path();
    fs::create_directories(pics_ / "sub" / "deep");
    ASSERT_TRUE(test::WritePicture(pics_ / "b.png", 50, 30));
    // Twice as wide as high, which lets the timer test check that a thumbnail keeps the
    // proportions.
    ASSERT_TRUE(test::WritePicture(pics_ / "A.jpg", 400, 200));
    ASSERT_TRUE(test::WritePicture(pics_ / "c.tif", 40, 60));
    // Text under a picture's name: a listing that went by the extension would count four pictures
    // here, not three.
    zx::testing::WriteBytes(pics_ / "x.jpg", "text");
    // Lies a folder deeper, so it must not show up in the listing of pics. It is the one picture
    // found when sub is shown.
    ASSERT_TRUE(test::WritePicture(pics_ / "sub" / "s.png", 8, 8));
    browser_ = new CGXBrowser();
  }
  void TearDown() override {
    // Null when an ASSERT ended SetUp early, as gtest runs TearDown even then. The view goes
    // first, while the window and the controls it was attached to still exist; the application
    // goes last.
    if (browser_) {
      browser_->DestroyView();
      browser_->Release();
    }
    win_->Destroy();
    win_.Reset();
    ui_.Reset();
    app_.Reset();
    RootedTest::TearDown();
  }

  std::wstring Pics() const { return zx::FromPath(pics_); }

  // `showPics` false leaves the start folder to the browser.
  void Start(Manager* manager = nullptr, bool showPics = true) {
    // Must be set before CreateView, which receives the site and through it the manager.
    site_.manager = manager;
    GXInitBlock init{};
    // The blocks passed to the browser carry their own size; the attach block and the callback
    // records below do the same.
    init.size = sizeof init;
    ASSERT_TRUE(CopyU16(zx::FromPath(Data()), init.appDataFolder, 260));
    ASSERT_TRUE(CopyU16(L"BrowserConfig.xml", init.configFile, 260));
    ASSERT_EQ(browser_->Initialize(&init), S_OK);
    // Done before CreateView, so the view comes up on the test's pictures and not on the stored or
    // default folder.
    if (showPics) ShowPics();
    // Advised before the view exists, so that the ready code cannot be missed. The tests wait for
    // a count of exactly 1.
    browser_->AdviseSink(&sink_);
    GXCallbackReg open{sizeof(GXCallbackReg), kGXCallbackOpen, Record<0>, &calls_};
    GXCallbackReg menu{sizeof(GXCallbackReg), kGXCallbackMenu, Record<1>, &calls_};
    browser_->RegisterCallback(&open);
    browser_->RegisterCallback(&menu);
    vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(ui_->Root());
    GXAttachBlock attach{};
    attach.size = sizeof attach;
    attach.application = app_.get();
    attach.browserPanel = root->Find(L"_GX");
    attach.rightPanel = root->Find(L"_WorkAreaRight");
    attach.frameWindow = win_.get();
    attach.hostSite = &site_;
    ASSERT_EQ(browser_->CreateView(&attach), S_OK);
  }
  fs::path Data() { return root() / "data"; }
  void ShowPics() {
    // Goes through the service interfaces, as a host would, and gives back both references it was
    // handed.
    IGXServices* services = nullptr;
    ASSERT_EQ(browser_->GetServices(&services), S_OK);
    IGXFolderView* view = nullptr;
    ASSERT_EQ(services->GetFolderView(&view), S_OK);
    view->ShowFolder(ToU16(Pics()).c_str(), 0, 0);
    view->Release();
    services->Release();
  }
  // Empties the queue and returns without waiting. Work that another thread has yet to post needs
  // PumpUntil.
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Tests the condition before it pumps, so a condition that already holds costs no messages. The
  // condition may do work itself: the timer test ticks its manager in it.
  template <class F>
  bool PumpUntil(F done) {
    // The limit turns a hang into a failed ASSERT in the caller. A steady clock keeps a change of
    // the system time from cutting the wait short or stretching it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      std::this_thread::yield();
    }
    return true;
  }
  vt::Ref<vt::Control> Find(const wchar_t* name) {
    vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(ui_->Root());
    return vt::Ref<vt::Control>::Adopt(root->Find(name));
  }
  vt::Ref<vt::Control> Cell(const wchar_t* gridName, int32_t index) {
    vt::Ref<vt::Control> grid = Find(gridName);
    // Brings the item into view first, since the search below goes through the grid's present
    // children. A call can therefore scroll the grid, and a cell fetched earlier may no longer
    // show its item.
    grid->GridEnsureVisible(index, 0);
    for (size_t i = 0; i < grid->ChildCount(); ++i) {
      vt::Ref<vt::Control> cell = vt::Ref<vt::Control>::Adopt(grid->ChildAt(i));
      // The grid is asked which item a child shows; the child's position is not taken for the
      // item's index.
      if (grid->GridIndexOfCell(cell.get()) == index) return cell;
    }
    return nullptr;
  }
  // The point lies at the fraction dx of the width and at half the height. A control at x 280 that
  // is 100 wide gives 330 for the default 0.5.
  intptr_t Point(vt::Control* c, double dx = 0.5) {
    double x, y, w, h;
    c->WindowRect(&x, &y, &w, &h);
    return vt::MakePointParam(static_cast<int>(std::lround(x + w * dx)), static_cast<int>(std::lround(y + h / 2)));
  }
  void Click(int32_t index, uintptr_t modifiers = 0) {
    vt::Ref<vt::Control> cell = Cell(L"_gx_thumbs", index);
    ASSERT_TRUE(cell) << index;
    // The button's flag goes with the press and not with the release, because the flags tell what
    // is held down at that moment. Ctrl or Shift stays held for both.
    win_->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON | modifiers, Point(cell.get()));
    win_->Input(vt::WM_LBUTTONUP, modifiers, Point(cell.get()));
  }
  std::vector<std::wstring> Selected() {
    IGXItemList* list = nullptr;
    // Starts at -1, so a call that left the count unwritten would fail the comparison below even
    // for an empty selection.
    int32_t word = -1;
    EXPECT_EQ(browser_->GetSelectedItems(&list, 0, &word), S_OK);
    std::vector<std::wstring> out;
    for (int32_t i = 0; list && i < list->GetCount(); ++i) {
      IGXItem* item = nullptr;
      GXItemInfo info{};
      list->GetAt(i, &item);
      item->GetInfo(&info);
      // Cuts off the folder and the slash after it: with /t/pics, 7 characters long, substr(8)
      // turns /t/pics/A.jpg into A.jpg. This holds for items under pics alone, so tests on other
      // folders compare indexes or whole paths.
      out.push_back(FromU16(info.path).substr(Pics().size() + 1));
      item->Release();
    }
    EXPECT_EQ(word, static_cast<int32_t>(out.size()));
    if (list) list->Release();
    return out;
  }

  vt::Ref<vt::Application> app_;
  vt::Ref<vt::Ui> ui_;
  vt::Ref<vt::Window> win_;
  fs::path pics_;
  // The fixture owns one reference. A test that releases the object must put a new one here,
  // because TearDown releases whatever it finds.
  CGXBrowser* browser_ = nullptr;
  // The browser is given the addresses of the sink, the site and the call log. As members they
  // outlive it, since TearDown releases the browser before the fixture's members end.
  Sink sink_;
  Site site_;
  Calls calls_;
};

using Names = std::vector<std::wstring>;

TEST_F(BrowserTest, ClicksSelectAndOpenAndMenusCallBack) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  EXPECT_EQ(Find(L"_gx_thumbs")->GridCount(), 3) << "pictures only: the text file named .jpg is left out";

  // The items are listed by name: 0 is A.jpg, 1 is b.png, 2 is c.tif.
  Click(0);
  EXPECT_EQ(Selected(), (Names{L"A.jpg"}));
  Click(2, vt::MK_CONTROL);
  EXPECT_EQ(Selected(), (Names{L"A.jpg", L"c.tif"}));
  Click(0, vt::MK_CONTROL);
  EXPECT_EQ(Selected(), (Names{L"c.tif"}));
  // The Ctrl+click before took item 0 out of the selection but still made it the anchor, so the
  // range covers 0 to 2 and brings A.jpg back.
  Click(2, vt::MK_SHIFT);  // from the anchor, the last Ctrl+click
  EXPECT_EQ(Selected(), (Names{L"A.jpg", L"b.png", L"c.tif"}));
  EXPECT_TRUE(Find(L"_gx_thumbs")->GridIsSelected(1)) << "the grid shows the component's selection";
  Click(1);
  EXPECT_EQ(Selected(), (Names{L"b.png"}));

  // Enter opens b.png, the item clicked last. This and the clicks below make up the four expected
  // calls, in this order.
  win_->Input(vt::WM_KEYDOWN, vt::VK_RETURN, 0);
  vt::Ref<vt::Control> cell = Cell(L"_gx_thumbs", 2);
  win_->Input(vt::WM_LBUTTONDBLCLK, vt::MK_LBUTTON, Point(cell.get()));
  win_->Input(vt::WM_RBUTTONDOWN, vt::MK_RBUTTON, Point(cell.get()));
  win_->Input(vt::WM_RBUTTONUP, 0, Point(cell.get()));
  vt::Ref<vt::Control> grid = Find(L"_gx_thumbs");
  double x, y, w, h;
  grid->WindowRect(&x, &y, &w, &h);
  // Five pixels inside the grid's lower right corner. Three pictures do not fill the first line,
  // so no cell lies there, and the menu callback gets an empty path.
  const intptr_t empty = vt::MakePointParam(static_cast<int>(x + w) - 5, static_cast<int>(y + h) - 5);
  win_->Input(vt::WM_RBUTTONDOWN, vt::MK_RBUTTON, empty);
  win_->Input(vt::WM_RBUTTONUP, 0, empty);
  const std::vector<std::pair<int32_t, std::wstring>> expected = {
      {0, Pics() + L"/b.png"}, {0, Pics() + L"/c.tif"}, {1, Pics() + L"/c.tif"}, {1, L""}};
  EXPECT_EQ(calls_.seen, expected);

  // Gives a second ready code, if one were waiting in the queue, the chance to arrive before the
  // count is checked.
  Pump();
  EXPECT_EQ(sink_.Ready(), 1) << "once per view";

  auto rightClick = [&](int32_t index) {
    vt::Ref<vt::Control> at = Cell(L"_gx_thumbs", index);
    win_->Input(vt::WM_RBUTTONDOWN, vt::MK_RBUTTON, Point(at.get()));
    win_->Input(vt::WM_RBUTTONUP, 0, Point(at.get()));
  };
  // Selects two of the three items, so there is one selected item and one unselected item to
  // right-click.
  Click(0);
  Click(2, vt::MK_CONTROL);
  rightClick(2);
  EXPECT_EQ(Selected(), (Names{L"A.jpg", L"c.tif"})) << "a selected item keeps the selection";
  rightClick(1);
  EXPECT_EQ(Selected(), (Names{L"b.png"})) << "an unselected item is selected before the call";
  EXPECT_EQ(calls_.seen.back(), (std::pair<int32_t, std::wstring>{1, Pics() + L"/b.png"}));
}

TEST_F(BrowserTest, ViewFollowsThePanelSize) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  // The same control is measured before and after: the view has to resize its grid, not replace
  // it.
  vt::Ref<vt::Control> grid = Find(L"_gx_thumbs");
  EXPECT_EQ(grid->Width(), 744);
  Find(L"_WorkAreaRight")->SetWidth(400);
  Find(L"_GX")->SetHeight(300);
  // The new sizes are read after the queue has been emptied, so the view may follow its panels by
  // message.
  Pump();
  EXPECT_EQ(grid->Width(), 400);
  EXPECT_EQ(Find(L"_gx_tree")->Height(), 300);
}

TEST_F(BrowserTest, HandledFlagStopsTheLaterCallbacks) {
  Calls second;
  // Same kind and same function as the callback from Start; just the context differs.
  GXCallbackReg other{sizeof(GXCallbackReg), kGXCallbackOpen, Record<0>, &second};
  Start();
  // Registered after the one from Start, which makes it the later of the two.
  browser_->RegisterCallback(&other);
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  browser_->ItemOpened(0);
  EXPECT_EQ(calls_.seen.size(), 1u);
  EXPECT_TRUE(second.seen.empty()) << "the first callback handled it";
  // With the flag left at 0 the call goes on to the second callback, so both logs grow by one.
  calls_.handle = 0;
  browser_->ItemOpened(1);
  EXPECT_EQ(calls_.seen.size(), 2u);
  EXPECT_EQ(second.seen.size(), 1u);
  // A fresh record with equal values is enough to unregister. The context has to count in the
  // match, as both callbacks share one function: the wrong one would go if the function alone
  // decided.
  GXCallbackReg first{sizeof(GXCallbackReg), kGXCallbackOpen, Record<0>, &calls_};
  EXPECT_EQ(browser_->UnregisterCallback(&first), S_OK);
  EXPECT_NE(browser_->UnregisterCallback(&first), S_OK);
  // The removed callback stays at 2 calls, while the other goes from 1 to 2.
  browser_->ItemOpened(2);
  EXPECT_EQ(calls_.seen.size(), 2u);
  EXPECT_EQ(second.seen.size(), 2u);
}

TEST_F(BrowserTest, HostTimerManagerCarriesTheWorkToTheCells) {
  Manager manager;
  Start(&manager);
  ASSERT_EQ(manager.timers.size(), 1u) << "the host's timers, not the loop's";
  // With a manager from the host, emptying the message queue must not move the work on; the tick
  // below does that.
  Pump();
  EXPECT_EQ(sink_.Ready(), 0) << "nothing is told before the first tick";
  manager.Tick();
  EXPECT_EQ(sink_.Ready(), 1);
  // Ticks on each try, because PumpUntil handles messages alone and the cells get their pictures
  // through the manager's timer. One cell without an image ends the try, and the next round starts
  // over.
  auto thumbsShown = [&] {
    manager.Tick();
    for (int32_t i = 0; i < 3; ++i) {
      vt::Ref<vt::Control> cell = Cell(L"_gx_thumbs", i);
      vt::Ref<vt::Control> image = cell ? vt::Ref<vt::Control>::Adopt(cell->Find(L"_thumb")) : nullptr;
      if (!image) return false;
      vt::Ref<vt::Image> picture = vt::Ref<vt::Image>::Adopt(image->GetImage());
      if (!picture) return false;
    }
    return true;
  };
  ASSERT_TRUE(PumpUntil(thumbsShown));
  vt::Ref<vt::Control> first = vt::Ref<vt::Control>::Adopt(Cell(L"_gx_thumbs", 0)->Find(L"_thumb"));
  vt::Ref<vt::Image> picture = vt::Ref<vt::Image>::Adopt(first->GetImage());
  // A.jpg is 400 x 200, and 160 / 400 = 0.4 gives 160 x 80.
  EXPECT_EQ(picture->Width(), 160);
  EXPECT_EQ(picture->Height(), 80);
  vt::Ref<vt::Control> name = vt::Ref<vt::Control>::Adopt(Cell(L"_gx_thumbs", 0)->Find(L"_name"));
  EXPECT_EQ(name->Text(), L"A.jpg");
  // The last image can be in its cell before the timer is taken back, so the ticking goes on until
  // the list is empty.
  ASSERT_TRUE(PumpUntil([&] {
    manager.Tick();
    return manager.timers.empty();
  })) << "the timer stops once every thumbnail is in";
  // The new listing starts a timer again, after the first one had stopped.
  browser_->Refresh();
  EXPECT_EQ(manager.timers.size(), 1u);
  // Before the next tick: the pictures still listed keep their thumbnails.
  for (int32_t i = 0; i < 3; ++i) {
    vt::Ref<vt::Control> image = vt::Ref<vt::Control>::Adopt(Cell(L"_gx_thumbs", i)->Find(L"_thumb"));
    EXPECT_TRUE(vt::Ref<vt::Image>::Adopt(image->GetImage())) << i;
  }
  // The manager is a local and ends before TearDown, so the view has to hand back its timer here.
  browser_->DestroyView();
  EXPECT_TRUE(manager.timers.empty());
  EXPECT_EQ(manager.added, manager.removed);
  // Neither the refresh nor the end of the view sent another ready code.
  EXPECT_EQ(sink_.Ready(), 1);
}

TEST_F(BrowserTest, KeysMoveSelectOpenDeleteAndRefresh) {
  // 14 pictures: 4 a line and 3 lines a screen in the 744 x 698 panel.
  const fs::path many = pics_ / "many";
  fs::create_directories(many);
  // Three digits in each name make the order by name the order by number: item i is n(100 +
  // i).png.
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(test::WritePicture(many / (L"n" + std::to_wstring(100 + i) + L".png"), 8, 8));
  Start(nullptr, false);
  browser_->ShowFolder(zx::FromPath(many));
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  vt::Ref<vt::Control> grid = Find(L"_gx_thumbs");
  ASSERT_EQ(grid->GridCount(), 14);
  auto key = [&](uint32_t code, intptr_t bits = 0) { win_->Input(vt::WM_KEYDOWN, code, bits); };
  // Reads indexes from the browser itself, as the fixture's Selected gives names relative to pics.
  auto indexes = [&] {
    std::vector<int32_t> out;
    for (int32_t i : browser_->Selected().Selected()) out.push_back(i);
    return out;
  };
  using Ints = std::vector<int32_t>;

  Click(0);
  EXPECT_EQ(vt::Ref<vt::Control>::Adopt(app_->Focus()).get(), grid.get()) << "a click gives the grid the keys";
  struct Step {
    uint32_t key;
    intptr_t bits;
    Ints selected;
  } steps[] = {
      {vt::VK_RIGHT, 0, {1}},
      {vt::VK_DOWN, 0, {5}},
      {vt::VK_RIGHT, vt::kKeyShiftBit, {5, 6}},
      {vt::VK_DOWN, vt::kKeyShiftBit, {5, 6, 7, 8, 9, 10}},
      {vt::VK_LEFT, 0, {9}},
      {vt::VK_UP, 0, {5}},
      {vt::VK_END, 0, {13}},  // the clicked cell has scrolled away: the grid still has the keys
      {vt::VK_HOME, 0, {0}},
      {vt::VK_NEXT, 0, {12}},
      {vt::VK_NEXT, 0, {13}},
      {vt::VK_PRIOR, 0, {1}},
      {vt::VK_UP, 0, {0}},
      {vt::VK_LEFT, 0, {0}},
      {vt::VK_END, vt::kKeyShiftBit, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
      {vt::VK_HOME, 0, {0}},
      {'A', vt::kKeyControlBit, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
  };
  // The steps form one sequence: each starts at the item and anchor left by the one before, so
  // moving or dropping a row changes what the later ones expect.
  for (const Step& s : steps) {
    key(s.key, s.bits);
    EXPECT_EQ(indexes(), s.selected) << "key " << s.key;
  }
  EXPECT_EQ(grid->GridIsSelected(13), true) << "the grid shows it";

  key(vt::VK_END);
  // 14 pictures take 4 lines and 3 fit, so the last line cannot be seen without scrolling.
  EXPECT_GT(grid->GridScroll(), 0) << "the current item scrolled into view";
  // From 13 to 12, which is n112.png, the file Enter opens below.
  key(vt::VK_LEFT);
  calls_.seen.clear();
  key(vt::VK_RETURN);
  EXPECT_EQ(calls_.seen, (std::vector<std::pair<int32_t, std::wstring>>{{0, zx::FromPath(many / "n112.png")}}));

  // Delete moves the selection to the trash; the next picture takes its place.
  key(vt::VK_LEFT, vt::kKeyShiftBit);
  key(vt::VK_DELETE);
  EXPECT_FALSE(fs::exists(many / "n111.png"));
  EXPECT_FALSE(fs::exists(many / "n112.png"));
  EXPECT_TRUE(fs::exists(many / "n113.png"));
  EXPECT_EQ(grid->GridCount(), 12);
  // Items 11 and 12 are gone, so n113.png moves from index 13 to 11, the place of the first
  // deleted one.
  EXPECT_EQ(indexes(), (Ints{11}));

  ASSERT_TRUE(test::WritePicture(many / "n200.png", 8, 8));
  key(0x74);  // F5
  EXPECT_EQ(grid->GridCount(), 13);
}

TEST_F(BrowserTest, APictureThatCannotBeReadShowsTheBrokenMark) {
  ASSERT_TRUE(test::WritePicture(pics_ / "cut.jpg", 400, 300));
  const std::string whole = zx::testing::ReadBytes(pics_ / "cut.jpg");
  // The first third keeps the start of the file, enough for the listing to take it as a picture,
  // but not the data for all of its pixels.
  zx::testing::WriteBytes(pics_ / "cut.jpg", whole.substr(0, whole.size() / 3));
  Start();
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  ASSERT_EQ(Find(L"_gx_thumbs")->GridCount(), 4) << "a cut file still reads as a picture";
  auto imageOf = [&](int32_t index) {
    vt::Ref<vt::Control> cell = Cell(L"_gx_thumbs", index);
    vt::Ref<vt::Control> image = vt::Ref<vt::Control>::Adopt(cell->Find(L"_thumb"));
    return vt::Ref<vt::Image>::Adopt(image->GetImage());
  };
  // A, b, c, cut by name.
  ASSERT_TRUE(PumpUntil([&] { return imageOf(3) && imageOf(0); }));
  vt::Ref<vt::Image> mark = imageOf(3);
  // A thumbnail of a 400 x 300 picture would be 160 x 120 at the scale used for the others, so 64
  // x 64 tells the mark from a picture.
  EXPECT_EQ(mark->Width(), 64);
  EXPECT_EQ(mark->Height(), 64);
  EXPECT_EQ(imageOf(0)->Width(), 160) << "the others their thumbnails";
}

TEST_F(BrowserTest, RefreshKeepsTheSelectionOfNamesStillThere) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  // 1 selects the whole listing; 0, used at the end, clears the selection.
  browser_->SelectAll(1);
  EXPECT_EQ(Selected(), (Names{L"A.jpg", L"b.png", L"c.tif"}));
  fs::remove(pics_ / "b.png");
  // One file goes and one comes, so the count stays 3. A selection kept by index would still cover
  // all three and take in a0.png; one kept by name must not.
  ASSERT_TRUE(test::WritePicture(pics_ / "a0.png", 8, 8));
  browser_->Refresh();
  EXPECT_EQ(Find(L"_gx_thumbs")->GridCount(), 3);
  EXPECT_EQ(Selected(), (Names{L"A.jpg", L"c.tif"}));
  browser_->SelectAll(0);
  EXPECT_TRUE(Selected().empty());
}

TEST_F(BrowserTest, StartsInTheFolderShownLastWhenItStillExists) {
  // The folder expected whenever the stored one is not accepted, so it has to exist before the
  // first start.
  const fs::path pictures = zx::KnownFolder(zx::Folder::Pictures);
  fs::create_directories(pictures);
  fs::create_directories(root() / "other place");
  zx::testing::WriteBytes(root() / "a file", "x");
  auto stored = [](const fs::path& folder) {
    return "<?xml version=\"1.0\"?>\n<BrowserConfig><LastFolder>" + folder.string() + "</LastFolder></BrowserConfig>\n";
  };
  // No value in file means that no configuration is written at all. root is the place at the top
  // of the tree and folder the one shown. A stored folder counts if it is an absolute path,
  // without a way up, to an existing folder; the way up through pics is turned down although it
  // leads to a real folder.
  struct Case {
    const char* what;
    std::optional<std::string> file;
    fs::path root, folder;
  } cases[] = {
      {"no file", std::nullopt, pictures, pictures},
      {"garbage", std::string("\x01<<not xml"), pictures, pictures},
      {"another root element", "<Other><LastFolder>" + pics_.string() + "</LastFolder></Other>", pictures, pictures},
      {"a folder gone", stored(root() / "gone"), pictures, pictures},
      {"a file, not a folder", stored(root() / "a file"), pictures, pictures},
      {"a relative name", stored("pics"), pictures, pictures},
      {"a way up", stored(pics_ / ".." / "pics"), pictures, pictures},
      // In the home folder's tree (the test's root).
      {"an existing folder", stored(pics_ / "sub"), root(), pics_ / "sub"},
      {"a blank in its name", stored(root() / "other place"), root(), root() / "other place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Uninitialize saves the folder shown, so without this a round would find the configuration of
    // the round before.
    fs::remove_all(Data());
    if (c.file) zx::testing::WriteBytes(Data() / "BrowserConfig.xml", *c.file);
    Start(nullptr, false);
    EXPECT_EQ(browser_->Root(), zx::FromPath(c.root));
    EXPECT_EQ(browser_->Folder(), zx::FromPath(c.folder));
    EXPECT_EQ(browser_->Uninitialize(), S_OK);
    browser_->Release();
    // Each round needs an object that has not been initialized, and the fixture's pointer must be
    // valid again for the next Start and for TearDown.
    browser_ = new CGXBrowser();
  }

  // Ending saves the folder shown; the next start opens it, inside the pictures' tree.
  fs::create_directories(pictures / "trip");
  Start(nullptr, false);
  // The sink counts over the whole test. The rounds above do not pump, so this is expected to be
  // the first ready code.
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  IGXServices* services = nullptr;
  browser_->GetServices(&services);
  IGXFolderView* view = nullptr;
  services->GetFolderView(&view);
  view->ShowFolder(ToU16(zx::FromPath(pictures / "trip")).c_str(), 0, 0);
  view->Release();
  services->Release();
  EXPECT_EQ(browser_->Uninitialize(), S_OK);
  // The file is read between the two runs, which pins the saving to Uninitialize and not to a
  // later release.
  EXPECT_NE(zx::testing::ReadBytes(Data() / "BrowserConfig.xml").find((pictures / "trip").string()), std::string::npos);
  browser_->Release();
  browser_ = new CGXBrowser();
  Start(nullptr, false);
  // The root is the place that holds the folder, not the folder itself, just as pics/sub above
  // came with the home folder as its root.
  EXPECT_EQ(browser_->Root(), zx::FromPath(pictures));
  EXPECT_EQ(browser_->Folder(), zx::FromPath(pictures / "trip"));
}

// A row of the folder tree as shown.
struct Row {
  std::wstring name;
  int depth;
  bool selected;
  // All three fields count, so a search can tell the pictures folder as a place, at depth 0, from
  // the same folder below home, at depth 1.
  bool operator==(const Row&) const = default;
  // gtest finds this function by the argument's type and prints rows as text, not as raw bytes,
  // when a comparison fails.
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << zx::WideToUtf8(r.name) << " depth " << r.depth << (r.selected ? " selected" : "");
  }
};

TEST_F(BrowserTest, TreeListsTheUsersPlacesFollowsTheFolderAndNavigates) {
  // Home is the test's root; the pictures are in home/pics.
  fs::create_directories(root() / "Pictures" / "trip");
  fs::create_directories(root() / ".cache" / "thumbs");
  ASSERT_TRUE(test::WritePicture(root() / "Pictures" / "trip" / "t.png", 8, 8));
  Start();
  ASSERT_TRUE(PumpUntil([&] { return sink_.Ready() == 1; }));
  auto rows = [&] {
    std::vector<Row> out;
    const int32_t count = Find(L"_gx_tree")->GridCount();
    for (int32_t i = 0; i < count; ++i) {
      vt::Ref<vt::Control> cell = Cell(L"_gx_tree", i);
      vt::Ref<vt::Control> name = vt::Ref<vt::Control>::Adopt(cell->Find(L"_name"));
      vt::Ref<vt::Control> sel = vt::Ref<vt::Control>::Adopt(cell->Find(L"_sel"));
      // The depth is read back from the indent of the name: 20 pixels for a place and 16 more per
      // level, so a left edge of 52 gives (52 - 20) / 16 = 2.
      out.push_back({name->Text(), static_cast<int>(std::lround((name->Left() - 20) / 16)), sel->IsShownItself()});
    }
    return out;
  };
  // Returns the number of rows when there is no match, so the checks compare with the size: below
  // it means found, equal to it means absent.
  auto find = [&](const std::vector<Row>& all, const Row& row) {
    return static_cast<int32_t>(std::find(all.begin(), all.end(), row) - all.begin());
  };
  const std::wstring home = zx::FromPath(root().filename());
  std::vector<Row> all = rows();
  ASSERT_GE(all.size(), 5u);
  const int32_t end = static_cast<int32_t>(all.size());
  EXPECT_EQ(all.front(), (Row{home, 0, false})) << "home first";
  const int32_t pics = find(all, Row{L"pics", 1, true});
  ASSERT_LT(pics, end) << "home is open down to the folder shown";
  // Were pics open, its subfolder sub would stand in this row.
  EXPECT_EQ(all[pics + 1], (Row{L"Pictures", 1, false})) << "the folder shown is not opened";
  EXPECT_LT(find(all, Row{L"Pictures", 0, false}), end) << "the pictures folder, closed (then the drives)";
  EXPECT_EQ(find(all, Row{L".cache", 1, false}), end) << "hidden folders stay out";

  IGXServices* services = nullptr;
  browser_->GetServices(&services);
  IGXFolderView* view = nullptr;
  services->GetFolderView(&view);
  view->ShowFolder(ToU16(Pics() + L"/sub/deep").c_str(), 0, 0);
  all = rows();
  EXPECT_LT(find(all, Row{L"deep", 3, true}), static_cast<int32_t>(all.size())) << "opened down to the folder";
  const int32_t sub = find(all, Row{L"sub", 2, false});
  // Opening pics adds rows below it and none above, so its index from the first listing still
  // holds, and its child comes right after it.
  ASSERT_EQ(sub, pics + 1);
  EXPECT_EQ(Find(L"_gx_thumbs")->GridCount(), 0);
  // A click on a row's name shows that folder.
  auto clickRow = [&](int32_t index, const wchar_t* part) {
    // The cell is looked up anew for each click, because an earlier click may have rebuilt the
    // rows or scrolled them.
    vt::Ref<vt::Control> at = vt::Ref<vt::Control>::Adopt(Cell(L"_gx_tree", index)->Find(part));
    win_->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON, Point(at.get()));
    win_->Input(vt::WM_LBUTTONUP, 0, Point(at.get()));
  };
  clickRow(sub, L"_name");
  EXPECT_EQ(browser_->Folder(), Pics() + L"/sub");
  EXPECT_EQ(Find(L"_gx_thumbs")->GridCount(), 1);
  // A click on its mark closes it.
  const size_t open = rows().size();
  clickRow(sub, L"_mark");
  // Closing sub hides a single row, deep. The folder shown stays sub, as the mark changes the tree
  // and not the folder.
  EXPECT_EQ(rows().size(), open - 1);
  EXPECT_EQ(browser_->Folder(), Pics() + L"/sub");
  // The pictures folder's tree: its mark opens it, a click shows a folder of it.
  all = rows();
  const int32_t place = find(all, Row{L"Pictures", 0, false});
  ASSERT_LT(place, static_cast<int32_t>(all.size()));
  clickRow(place, L"_mark");
  all = rows();
  ASSERT_EQ(all[place + 1], (Row{L"trip", 1, false}));
  clickRow(place + 1, L"_name");
  // The same folder also lies under home, but the click was on a row of the pictures place, so
  // that place becomes the root.
  EXPECT_EQ(browser_->Root(), zx::FromPath(root() / "Pictures"));
  EXPECT_EQ(browser_->Folder(), zx::FromPath(root() / "Pictures" / "trip"));
  EXPECT_EQ(Find(L"_gx_thumbs")->GridCount(), 1);
  all = rows();
  EXPECT_EQ(all.front(), (Row{home, 0, false})) << "the other places stay";
  EXPECT_EQ(all[place + 1], (Row{L"trip", 1, true}));
  // A folder under none of the places becomes a place of its own.
  const fs::path outside = root().parent_path() / (root().filename().string() + "-outside");
  fs::create_directories(outside);
  view->ShowFolder(ToU16(zx::FromPath(outside)).c_str(), 0, 0);
  EXPECT_EQ(browser_->Root(), zx::FromPath(outside));
  EXPECT_EQ(rows().back(), (Row{zx::FromPath(outside.filename()), 0, true}));
  fs::remove_all(outside);
  // Close ends the use of the view but not the reference to it: calls then fail, and Release is
  // still due.
  EXPECT_EQ(view->Close(0), S_OK);
  EXPECT_NE(view->ShowFolder(ToU16(Pics()).c_str(), 0, 0), S_OK) << "closed";
  view->Release();
  services->Release();
}

TEST_F(BrowserTest, WithoutAViewShowFolderOnlySetsTheFolder) {
  IGXServices* services = nullptr;
  // Start is left out on purpose of the test: the object is used straight from new, neither
  // initialized nor given a view.
  ASSERT_EQ(browser_->GetServices(&services), S_OK);
  IGXFolderView* view = nullptr;
  services->GetFolderView(&view);
  EXPECT_EQ(view->ShowFolder(ToU16(Pics()).c_str(), 0, 0), S_OK);
  EXPECT_EQ(browser_->Folder(), Pics());
  browser_->SelectAll(1);
  EXPECT_TRUE(Selected().empty()) << "nothing listed without a view";
  view->Release();
  services->Release();

  IUnknown* item = nullptr;
  EXPECT_EQ(browser_->CreateItem(ToU16(Pics() + L"/b.png").c_str(), &item, 0), S_OK);
  ASSERT_TRUE(item);
  // The cast adds no reference and asks no interface, so the single Release below is the right
  // number. It relies on CreateItem handing out an IGXItem.
  IGXItem* asItem = static_cast<IGXItem*>(item);
  GXItemInfo info{};
  asItem->GetInfo(&info);
  EXPECT_EQ(FromU16(info.path), Pics() + L"/b.png");
  item->Release();
  // A missing file, a folder and an empty path.
  for (const std::wstring& bad : {Pics() + L"/gone.png", Pics(), std::wstring()}) {
    // A pointer that is neither null nor valid: the check below passes if the failing call itself
    // writes null.
    item = reinterpret_cast<IUnknown*>(1);
    EXPECT_NE(browser_->CreateItem(ToU16(bad).c_str(), &item, 0), S_OK);
    EXPECT_EQ(item, nullptr);
  }
  // The item record holds a whole path or none.
  std::wstring longName = Pics() + L"/" + std::wstring(300, L'n');
  CGXItem* longItem = new CGXItem(longName, 0);
  longItem->GetInfo(&info);
  // info still held the path of b.png from the item above, so an empty path shows that GetInfo
  // cleared it and did not merely skip the copy.
  EXPECT_EQ(info.path[0], u'\0');
  longItem->Release();
}

TEST(GalvistaLibrary, OnlyTheBrowserClassGivesAnObject) {
  // Loads the built library and goes through its exported entry, as a host would, and so needs no
  // fixture. The module is declared before the objects taken from it, which are released while
  // their code is still loaded.
  zx::Module module(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  ASSERT_TRUE(module.loaded()) << module.error();
  auto entry = module.function<GXGetClassObjectProc>("MyDllGetClassObject");
  ASSERT_TRUE(entry);
  const GUID other = {0xB478C984, 0xB3EB, 0x4CCB, {0xB4, 0x11, 0xB4, 0xFA, 0x71, 0xDB, 0x1F, 0xDB}};
  // The first row alone is to give an object. The others change one thing each: an unknown class,
  // an interface the browser does not offer, and a null for either id.
  struct Case {
    const GUID* classId;
    const IID* iid;
    bool gives;
  } cases[] = {
      {&CLSID_GXBrowser, &IID_IGXBrowser, true},  {&other, &IID_IGXBrowser, false},
      {&CLSID_GXBrowser, &IID_IGXNotifySite, false}, {nullptr, &IID_IGXBrowser, false},
      {&CLSID_GXBrowser, nullptr, false},
  };
  for (const auto& c : cases) {
    // Starts as a non-null dummy, so the refused calls must set it to null themselves.
    void* object = reinterpret_cast<void*>(1);
    HRESULT hr = entry(c.classId, c.iid, &object);
    EXPECT_EQ(hr == S_OK, c.gives);
    EXPECT_EQ(object != nullptr, c.gives);
    if (object) {
      // A void pointer has to be cast to the very interface that was asked for, here IGXBrowser; a
      // cast to another base could give a wrong address.
      auto* browser = static_cast<IGXBrowser*>(object);
      void* site = nullptr;
      EXPECT_EQ(browser->QueryInterface(IID_IGXCallbackSite, &site), S_OK);
      static_cast<IUnknown*>(site)->Release();
      // site still holds the pointer from the query above, so the null check shows that a refused
      // query clears its result.
      EXPECT_EQ(browser->QueryInterface(IID_IGXHostSite, &site), GX_E_NOINTERFACE);
      EXPECT_EQ(site, nullptr);
      browser->Release();
    }
  }
  // With nowhere to put the object, the entry has to return an error and not write through the
  // null pointer.
  EXPECT_NE(entry(&CLSID_GXBrowser, &IID_IGXBrowser, nullptr), S_OK);
}

}  // namespace
}  // namespace browser_test
}  // namespace galvista
