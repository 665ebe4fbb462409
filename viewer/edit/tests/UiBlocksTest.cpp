// The tip, the event binder and the busy animation on the headless engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "edit/UiBlocks.h"
#include "support/HeadlessFrame.h"
#include "support/StubHost.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "uilayer/ImgThumb.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "viewer/VistellePage.h"

namespace {

namespace fs = std::filesystem;
using zx::vortal::Application;
using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

// The box is 200 by 80 at 300,300, so the expected places in the tip test follow from these
// numbers. The panel around it is as large as the frame, which lets a click at 900,700 land inside
// the layout and still outside the box.
constexpr char kTipLayout[] = R"(<layout width="1024" height="738">
  <panel name="_tippanel" left="0" top="0" width="1024" height="738">
    <panel name="_roottip" left="300" top="300" width="200" height="80" background="#ff303030">
      <label name="txt_Dialog" left="8" top="8" width="184" height="20"/>
      <button name="butn_Y" left="20" top="44" width="60" height="28" text="Yes"/>
      <button name="butn_N" left="120" top="44" width="60" height="28" text="No"/>
    </panel>
  </panel>
</layout>
)";

using BlocksHost = viewer_test::StubHost;

// The fixture is itself the tip's sink: answers arrive in OnTipResult and are kept in `results`,
// so a test can compare the whole sequence at once.
class UiBlocksTest : public zx::testing::RootedTest, public IVistelleTipSink, protected viewer_test::HeadlessFrame {
 protected:
  // The base class runs first because root() is needed for the files. Each stream is a temporary
  // that closes at the end of its statement, so the layouts are complete on disk before OpenFrame
  // reads the first one.
  void SetUp() override {
    RootedTest::SetUp();
    std::ofstream(root() / "frame.xml") << R"(<layout width="1024" height="738"><panel name="frame" left="0" top="0" width="1024" height="738"/></layout>)";
    std::ofstream(root() / "tip.xml") << kTipLayout;
    ASSERT_EQ(OpenFrame(root() / "frame.xml", host), "");
    host.layoutFolders = {root()};
  }
  // Reverse order of SetUp: the frame goes before the folder its layouts came from.
  void TearDown() override {
    CloseFrame();
    RootedTest::TearDown();
  }
  void OnTipResult(int code) override { results.push_back(code); }
  // Searches the frame's whole layout, so it also finds controls a tip has put there. Both
  // pointers are adopted, which means each Ref gives back the reference it was handed. The result
  // is empty for an unknown name, and tests use that to see that a tip is gone.
  Ref<Control> Get(const wchar_t* name) {
    Ref<Control> top = Ref<Control>::Adopt(layout->Root());
    return Ref<Control>::Adopt(top->Find(name));
  }
  // Presses and releases at one point, then empties the message queue, so whatever the click
  // posted has been handled when this returns and the caller can check results at once.
  void ClickAt(int x, int y) {
    const intptr_t at = zx::vortal::MakePointParam(x, y);
    window->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Clicks the middle of the control where it stands now, so it still hits after the tip has
  // moved. The control must exist, since the lookup is not checked.
  void Click(const wchar_t* name) {
    double x = 0, y = 0, w = 0, h = 0;
    Get(name)->WindowRect(&x, &y, &w, &h);
    ClickAt(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
  }

  BlocksHost host;
  std::vector<int> results;
};

TEST_F(UiBlocksTest, TipAnswersAndStaysOnScreen) {
  auto* tip = new CVistelleTipPopup(&host, this);
  ASSERT_EQ(tip->Create(L"tip.xml"), 1);
  tip->SetText(L"Install it?");
  EXPECT_EQ(Get(L"txt_Dialog")->Text(), L"Install it?");
  Ref<Control> box = Get(L"_roottip");
  // The box is 200 by 80: a pointer at 500,400 gives 500 - 160 = 340 and 400 - 80 = 320. At 10,10
  // the sums would be -150 and -70, and both stop at 0.
  struct Case {
    double x, y, left, top;
  };
  // 0.8 of the width to the left, the height above; never negative.
  for (const Case& c : {Case{500, 400, 340, 320}, Case{10, 10, 0, 0}, Case{100, 500, 0, 420}, Case{400, 30, 240, 0}}) {
    EXPECT_EQ(tip->MoveTo(c.x, c.y), 1);
    EXPECT_EQ(box->Left(), c.left) << c.x << "," << c.y;
    EXPECT_EQ(box->Top(), c.top) << c.x << "," << c.y;
  }
  // Puts the box at 340,320, so the middle of Yes is at 390,378 and 900,700 is well clear of the
  // box.
  tip->MoveTo(500, 400);
  tip->Show(1);
  Click(L"butn_Y");
  tip->Show(1);
  Click(L"butn_N");
  tip->Show(1);
  ClickAt(900, 700);  // outside the tip
  EXPECT_EQ(results, (std::vector<int>{1, 2, 3}));
  // The sink here only records, so it is the popup that has hidden its own box after the answer.
  EXPECT_FALSE(Get(L"_roottip")->IsVisible());
  tip->SetUrl(L"https://example.invalid/x");
  EXPECT_EQ(tip->GetUrl(), L"https://example.invalid/x");
  EXPECT_EQ(tip->Destroy(), 1);
  EXPECT_FALSE(Get(L"_roottip"));
  // With the box destroyed, the same click that gave answer 3 before must add nothing to
  // `results`.
  ClickAt(900, 700);
  EXPECT_EQ(results.size(), 3u) << "no longer observing";
  // Destroy takes the box out of the layout but leaves the object alive; this gives back the
  // reference that came with new.
  tip->Release();
}

// Counts the clicks its bindings see.
class ClickBinder : public CPzEventBinder {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  // The counts are constant because the binder lives on the test's stack and must not delete
  // itself.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  void FillBindings() override {
    AddBinding("butn_Y", zx::vortal::kEvClick, this, &ClickBinder::Count);
    AddBinding("butn_N", zx::vortal::kEvClick, this, &ClickBinder::Count);
    // A binding whose control is not in the layout still counts, which is why the tests expect 3
    // bindings with two real buttons.
    AddBinding("no_such_control", zx::vortal::kEvClick, this, &ClickBinder::Count);
  }
  // Static, because a binding takes a plain function and a context pointer; the context is the
  // binder given to AddBinding.
  static void Count(void* context, Control*, zx::vortal::EventParam*) { ++static_cast<ClickBinder*>(context)->clicks; }
  int clicks = 0;
};

TEST_F(UiBlocksTest, BinderBindsEachEventOnceAndLetsGo) {
  auto* tip = new CVistelleTipPopup(&host, this);
  ASSERT_EQ(tip->Create(L"tip.xml"), 1);
  tip->Show(1);
  ClickBinder binder;
  Ref<Control> top = Ref<Control>::Adopt(layout->Root());
  binder.Attach(top.get());
  // Were the events bound twice, the single click below would count 2.
  binder.Attach(top.get());  // again: still once each
  EXPECT_EQ(binder.BindingCount(), 3u);
  Click(L"butn_Y");
  EXPECT_EQ(binder.clicks, 1);
  // The Yes click also answered the tip, so it is shown again; otherwise the next click could miss
  // a hidden button and prove nothing about Detach.
  tip->Show(1);
  binder.Detach();
  EXPECT_EQ(binder.BindingCount(), 0u);
  Click(L"butn_Y");
  EXPECT_EQ(binder.clicks, 1) << "unbound";
  binder.Attach(nullptr);  // no container: nothing bound
  EXPECT_EQ(binder.BindingCount(), 3u);
  tip->Destroy();
  tip->Release();
}

// Stops after a number of ticks.
struct Ticks : IPzLoadingTickSink {
  int left = 0, seen = 0;
  // With left = 2 the first tick leaves 1 and returns 1 to go on, and the second leaves 0 and
  // returns 0 to stop, so `seen` ends at 2.
  int OnLoadingTick() override {
    ++seen;
    return --left > 0;
  }
};

TEST_F(UiBlocksTest, LoadingAnimationFramesAndTimer) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick missing";
  // A layered file written by ImageMagick: the composite and 13 layers.
  const fs::path psd = root() / "anim.psd";
  std::string command = "/usr/bin/convert -size 24x24";
  // Each image has its own red value, from 0 to 195 in steps of 15, so no two layers are alike.
  for (int i = 0; i < 14; ++i) command += " xc:'rgb(" + std::to_string(i * 15) + ",80,100)'";
  command += " -alpha off -depth 8 '" + psd.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<IPz4LayerBits*> layers;
  const long count = dhl::CreatePzLayerBitsFromPsd(zx::FromPath(psd).c_str(), layers);
  // The layers arrive with a reference each, which is given back here; only their number matters
  // to the test.
  for (IPz4LayerBits* l : layers) l->Release();
  ASSERT_EQ(count, 13) << "13 layers as the imaging layer reads them";

  std::wstring app;
  CPzPath::GetAppPath(app);
  // The animation takes its file relative to the application's folder, so the test file's path is
  // rewritten that way.
  const fs::path relative = fs::relative(psd, zx::ToPath(app));
  CPzLoadingAnim anim(zx::FromPath(relative).c_str());
  EXPECT_EQ(anim.GetFrameCount(), 0) << "nothing before the first frame is asked for";
  ASSERT_TRUE(anim.GetFrame(0));
  // 13 layers less the skipped one leave 12 frames, so 11 is the last valid index and 12 gives an
  // empty frame.
  EXPECT_EQ(anim.GetFrameCount(), 12) << "layer 0 skipped";
  EXPECT_TRUE(anim.GetFrame(11));
  EXPECT_FALSE(anim.GetFrame(12));
  int32_t w = 0, h = 0;
  anim.GetFrame(3)->GetImageSize(&w, &h);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 24);

  Ticks ticks;
  ticks.left = 2;
  anim.SetTickSink(&ticks);
  ASSERT_EQ(anim.Start(0), 1);
  EXPECT_EQ(anim.Interval(), 80u);
  // The loop delivers the ticks; the sink's 0 stops the timer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // PeekMessage does not wait, so an empty queue yields the thread. The deadline turns a timer
  // that never stops into a failed check instead of a hang.
  while (anim.IsRunning() && std::chrono::steady_clock::now() < until) {
    zx::Msg m;
    if (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
    else std::this_thread::yield();
  }
  EXPECT_FALSE(anim.IsRunning());
  EXPECT_EQ(ticks.seen, 2);
}

TEST_F(UiBlocksTest, ShippedAnimationsHaveTwelveFrames) {
  std::wstring app;
  CPzPath::GetAppPath(app);
  for (const char* name : {"loading.psd", "webloading.psd"}) {
    const fs::path relative = fs::relative(fs::path(EDIT_SKIN) / name, zx::ToPath(app));
    CPzLoadingAnim anim(zx::FromPath(relative).c_str());
    // The frame is asked for before the count, because the file is read on the first request and
    // the count is 0 until then.
    EXPECT_TRUE(anim.GetFrame(0)) << name;
    EXPECT_EQ(anim.GetFrameCount(), 12) << name;
  }
}

// A file that cannot be read as layers must end in an empty frame and a count of 0. Opening the
// stream truncates the file, so nothing of one round is left for the next.
TEST_F(UiBlocksTest, BrokenLayeredFileGivesNoFrames) {
  for (const char* bytes : {"", "8BPS", "8BPS\x00\x01garbage"}) {
    const fs::path psd = root() / "broken.psd";
    std::ofstream(psd, std::ios::binary) << bytes;
    std::wstring app;
    CPzPath::GetAppPath(app);
    CPzLoadingAnim anim(zx::FromPath(fs::relative(psd, zx::ToPath(app))).c_str());
    EXPECT_FALSE(anim.GetFrame(0));
    EXPECT_EQ(anim.GetFrameCount(), 0);
  }
  CPzLoadingAnim missing(L"UI/no-such.psd");
  EXPECT_FALSE(missing.GetFrame(0));
}

}  // namespace
