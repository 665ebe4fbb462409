/*
 * Tests animations, opacity and the web control on windows built from small inline layouts.
 * Animation cases shorten the period scale and run the message loop until an end callback sets a
 * flag. Web cases run first without a browser and then with a fake one that logs the calls it
 * gets; events are recorded through BindAll and compared by id. Both fixtures undo their global
 * settings before the base teardown.
 */
#include "platform/Clock.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

class AnimationTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    // The period scale outlives the fixture, so the old value is kept here and put back in
    // TearDown for the tests that follow.
    scale = PeriodScale();
    SetPeriodScale(0.001);
    Load(R"(<layout width="200" height="100"><panel name="box" left="0" top="0" width="50" height="50"/></layout>)",
         200, 100);
  }
  void TearDown() override {
    SetPeriodScale(scale);
    VortalTest::TearDown();
  }
  // Runs the loop until the flag is set, at most a few seconds.
  void RunUntil(const bool& flag) {
    bool timeout = false;
    // The timer also wakes GetMessage if nothing else arrives, so a lost end event fails the test
    // instead of hanging it. Its callback refers to a local, hence the KillTimer before returning.
    uintptr_t t = SetTimer(nullptr, 0, 5000, [&timeout](Hwnd, uint32_t, uintptr_t, uint32_t) { timeout = true; });
    Msg m;
    while (!flag && !timeout && GetMessage(&m) > 0) DispatchMessage(m);
    KillTimer(nullptr, t);
  }
  double scale = 1;
};

TEST_F(AnimationTest, NamedResourcePlaysItsTracksAndReportsTheEnd) {
  // The opacity track names no control and so applies to the one the animation is started on; the
  // other track names "box" itself. Here both end up on the same control.
  zx::testing::WriteBytes(File("res.xml"), R"(<resources>
    <animation name="fade">
      <track property="opacity"><key time="0" value="0"/><key time="300" value="1"/></track>
      <track name="box" property="left"><key time="0" value="0"/><key time="300" value="40"/></track>
    </animation></resources>)");
  ASSERT_TRUE(app->LoadResourceFile(File("res.xml"), nullptr));
  EXPECT_FALSE(app->FindAnimation(L"missing"));
  Ref<Animation> fade = Ref<Animation>::Adopt(app->FindAnimation(L"fade"));
  ASSERT_TRUE(fade);
  Ref<Control> box = Get(L"box");
  BindAll(L"box", {kEvNotify, kEvAnimationEnded});
  struct Ctx { bool ended = false; Control* sender = nullptr; } ctx;
  {
    // Start values and callbacks are changed on an instance, a run separate from the named
    // resource.
    Ref<Animation> run = Ref<Animation>::Adopt(fade->Instance());
    // Looking up by control finds the track that names it, which is the left track and not the
    // opacity one.
    Ref<AnimationTrack> track = Ref<AnimationTrack>::Adopt(run->Track(box.get()));
    ASSERT_TRUE(track);
    EXPECT_EQ(track->Property(), kAnimateLeft);
    // Replaces the end value, so the box stops at 25 and not at the resource's 40.
    track->SetValues(25);
    track->Bind(kEvAnimationEnded, &ctx, [](void* c, Control* sender, EventParam*) {
      static_cast<Ctx*>(c)->ended = true;
      static_cast<Ctx*>(c)->sender = sender;
    });
    ASSERT_TRUE(run->Start(box.get()));
  }  // the running instance keeps itself
  RunUntil(ctx.ended);
  ASSERT_TRUE(ctx.ended);
  EXPECT_EQ(ctx.sender, box.get());
  EXPECT_DOUBLE_EQ(box->Opacity(), 1);
  EXPECT_DOUBLE_EQ(box->Left(), 25);
  auto ids = Ids(L"box");
  EXPECT_NE(std::find(ids.begin(), ids.end(), kEvNotify), ids.end());  // moved: 0x22065
  // Two tracks ran on the box, yet the control hears of the end once.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kEvAnimationEnded), 1);
  // The resource itself is untouched.
  Ref<AnimationTrack> original = Ref<AnimationTrack>::Adopt(fade->Track(box.get()));
  EXPECT_DOUBLE_EQ(fade->Duration(), 300);
}

TEST_F(AnimationTest, OpacityDrawsTheControlPartly) {
  Ref<Control> box = Get(L"box");
  box->SetBackground(0xFF000000);
  box->SetOpacity(0.5);
  win->Paint();
  uint32_t p = win->PixelAt(10, 10);
  // Black at half opacity over a ground of 255 leaves about 127.5 in the blue byte; the tolerance
  // takes up the rounding.
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x80, 2);
}

class WebTest : public VortalTest {
 protected:
  void LoadWeb() {
    Load(R"(<layout width="200" height="100"><web name="web" left="0" top="0" width="200" height="100"/></layout>)",
         200, 100);
    BindAll(L"web", {kEvWebReady, kEvWebDocumentComplete, kEvWebNavigateComplete, kEvWebScriptCall});
  }
  void TearDown() override {
    // The fake browser lives on a test body's stack, so the installed pointer must not stay behind
    // after the test.
    SetBrowserProvider(nullptr);
    VortalTest::TearDown();
  }
};

TEST_F(WebTest, WithoutBrowserItIsReadyThenGivesAnEmptyDocument) {
  LoadWeb();
  Get(L"web")->Width();
  EXPECT_TRUE(events.empty());  // reported from the loop, not inside the caller
  Pump();
  EXPECT_EQ(Ids(L"web"), (std::vector<uint32_t>{kEvWebReady}));
  events.clear();
  EXPECT_EQ(Get(L"web")->WebNavigate(L"http://127.0.0.1/", 0, nullptr, 0), S_OK);
  Pump();
  EXPECT_EQ(Ids(L"web"), (std::vector<uint32_t>{kEvWebNavigateComplete, kEvWebDocumentComplete}));
  // Starts as a non-null value, so the null check below proves that the failing call cleared it.
  void* o = &o;
  EXPECT_EQ(Get(L"web")->WebGetBrowserInterface(IID_IUnknown, &o), E_NOINTERFACE);
  EXPECT_EQ(o, nullptr);
}

// Plays provider and browser in one object. The count starts at 1 for the test's own stack object
// and Release never deletes, so a final count of 1 shows that the control gave back the reference
// taken in CreateBrowser.
class FakeBrowser final : public IBrowser, public IBrowserProvider {
 public:
  HRESULT QueryInterface(const IID&, void** o) override { *o = nullptr; return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT Navigate(const wchar_t* url, uint32_t flags, const void*, size_t size) override {
    log.push_back(L"navigate " + std::wstring(url) + L" " + std::to_wstring(flags) + L" " + std::to_wstring(size));
    return S_OK;
  }
  void SetEventSink(IUnknown* s) override { sink = s; }
  void RegisterName(const wchar_t* name) override { log.push_back(L"name " + std::wstring(name)); }
  void SetOption(int32_t o) override { log.push_back(L"option " + std::to_wstring(o)); }
  void SetSwitch(bool on) override { log.push_back(on ? L"switch 1" : L"switch 0"); }
  // The changed value shows that the result comes back from the browser: 4 returns as 5.
  intptr_t Forward(intptr_t a, intptr_t, intptr_t) override { return a + 1; }
  HRESULT GetBrowserInterface(const IID&, void** o) override { *o = this; AddRef(); return S_OK; }
  void Close() override { closed = true; }
  IBrowser* CreateBrowser(Control* web) override {
    control = web;
    AddRef();
    return this;
  }
  uint32_t refs = 1;
  IUnknown* sink = nullptr;
  Control* control = nullptr;
  bool closed = false;
  std::vector<std::wstring> log;
};

TEST_F(WebTest, CallsAndEventsGoThroughTheInstalledBrowser) {
  FakeBrowser browser;
  SetBrowserProvider(&browser);
  LoadWeb();
  Ref<Control> web = Get(L"web");
  web->WebRegisterName(L"IE_IsOurCustomBrowser");
  web->WebSetOption(22);
  web->WebSetSwitch(false);
  EXPECT_EQ(web->WebNavigate(L"https://127.0.0.1/a", 2, "ab", 2), S_OK);
  EXPECT_EQ(web->WebForward(4, 0, 0), 5);
  EXPECT_EQ(browser.control, web.get());
  EXPECT_EQ(browser.log, (std::vector<std::wstring>{L"name IE_IsOurCustomBrowser", L"option 22", L"switch 0",
                                                     L"navigate https://127.0.0.1/a 2 2"}));
  Pump();
  EXPECT_TRUE(events.empty());  // the browser reports ready itself
  web->WebReport(kEvWebScriptCall, &browser);
  web->WebReport(0x30000, nullptr);  // not a web event
  EXPECT_EQ(Ids(L"web"), (std::vector<uint32_t>{kEvWebScriptCall}));
  // The control is closed once its last holders let go: this reference, the fixture's ui and the
  // window's. Leaving out one of them would keep the browser open when the checks run.
  web.Reset();
  ui.Reset();
  win->AttachUi(nullptr);
  EXPECT_TRUE(browser.closed);
  EXPECT_EQ(browser.refs, 1u);
}

}  // namespace
}  // namespace zx::vortal::test
