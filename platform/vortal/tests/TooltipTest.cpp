/*
 * Checks when a control's tooltip appears, where it is placed and what takes it away. The fixture
 * shortens the engine's waiting periods, fixes the screen and work area and registers a recorder.
 * Rest then moves the pointer and runs the message loop until a button's rest event arrives, after
 * which a test reads what the recorder kept. The observer list, period scale and desktop facts are
 * shared beyond one test, so whatever SetUp changes there TearDown has to undo.
 */
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/vortal/PopupObserver.h"
#include "tests/TipRecorder.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

constexpr ScreenRect kTooltipWork{0, 0, 1280, 770};

class TooltipTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    periods = PeriodScale();
    SetPeriodScale(0.001);
    SetDesktopFactsProvider([] {
      DesktopFacts f;
      f.screen = {0, 0, 1280, 800};
      f.workArea = kTooltipWork;
      return f;
    });
    AddPopupObserver(&rec);
    Load(R"(<layout width="400" height="300">
      <button name="save" left="20" top="20" width="80" height="30" tip="保存图片">
        <label name="caption" left="0" top="0" width="80" height="30" text="Save"/>
      </button>
      <button name="plain" left="20" top="100" width="80" height="30"/>
    </layout>)", 400, 300);
    win->Move(100, 100);
    for (const wchar_t* name : {L"save", L"plain"}) Get(name)->Bind(kEvRest, &rested, OnRest);
  }
  static void OnRest(void* ctx, Control*, EventParam*) { *static_cast<bool*>(ctx) = true; }
  void TearDown() override {
    VortalTest::TearDown();
    // rec dies with the fixture, so its address must leave the observer list here; the scale and
    // desktop facts would otherwise carry over into later tests.
    RemovePopupObserver(&rec);
    SetDesktopFactsProvider(nullptr);
    SetPeriodScale(periods);
  }
  // Moves the pointer there and runs the loop until the rest has passed.
  void Rest(int x, int y) {
    // An earlier rest left the flag true, and the loop would then end before this one happened. A
    // point over neither button has no handler to set the flag and runs to the bound.
    rested = false;
    win->Input(WM_MOUSEMOVE, 0, MakePointParam(x, y));
    bool stuck = false;
    uintptr_t bound = SetTimer(nullptr, 0, 5000, [&stuck](Hwnd, uint32_t, uintptr_t, uint32_t) { stuck = true; });
    Msg m;
    // The rest timer fires at once with the periods shortened; the bound only keeps a broken build from hanging.
    while (!rested && !stuck && GetMessage(&m) > 0) DispatchMessage(m);
    KillTimer(nullptr, bound);
  }
  // Looks for the tip of save alone; a text set on plain does not count.
  bool Shown() { return DescribeShownWindows().find("保存图片") != std::string::npos; }

  TipRecorder rec;
  double periods = 1;
  bool rested = false;
};

TEST_F(TooltipTest, ShowsTheTipBesideThePointerAfterTheRest) {
  EXPECT_EQ(Get(L"save")->ItemTip(), L"保存图片");
  Rest(50, 30);  // on the label inside the button: the button's tip
  ASSERT_EQ(rec.shown.size(), 1u);
  const PopupInfo& p = rec.shown[0];
  EXPECT_EQ(p.text, L"保存图片");
  // The window stands at (100, 100), so the pointer at (50, 30) is at (150, 130) on the screen,
  // and the tip opens 20 below it.
  EXPECT_EQ(p.x, 150);
  EXPECT_EQ(p.y, 130 + 20);
  EXPECT_GT(p.width, 20);
  EXPECT_TRUE(Shown());
  // Its window draws the text on the tip's colour inside a border.
  p.window->Paint();
  EXPECT_EQ(p.window->PixelAt(0, p.height / 2), 0xFF757575u);
  EXPECT_EQ(p.window->PixelAt(2, 2), 0xFFFFFFE1u);
  bool text = false;
  for (int x = 0; x < p.width; ++x)
    if ((p.window->PixelAt(x, p.height / 2) & 0xFF) < 0x80) text = true;
  EXPECT_TRUE(text);
  // Resting again on the same control keeps the one tip.
  Rest(52, 30);
  EXPECT_EQ(rec.shown.size(), 1u);
  EXPECT_EQ(rec.hidden, 0);
}

TEST_F(TooltipTest, HidesOnLeavePressAndKey) {
  struct Case {
    const char* what;
    uint32_t message;
    int x, y;
  } cases[] = {
      {"the pointer leaves", WM_MOUSEMOVE, 300, 250},
      {"the pointer leaves the window", WM_MOUSEMOVE, -1, -1},
      {"a press", WM_LBUTTONDOWN, 50, 30},
      {"a key", WM_KEYDOWN, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.hidden = 0;
    Rest(50, 30);
    ASSERT_TRUE(Shown());
    if (c.message == WM_KEYDOWN) win->Input(WM_KEYDOWN, VK_SPACE, 1);
    else win->Input(c.message, c.message == WM_LBUTTONDOWN ? 1 : 0, MakePointParam(c.x, c.y));
    EXPECT_FALSE(Shown());
    EXPECT_EQ(rec.hidden, 1);
    win->Input(WM_LBUTTONUP, 0, MakePointParam(300, 250));
    // Ends over neither button, so the next pass enters the button anew and gets a fresh tip.
    win->Input(WM_MOUSEMOVE, 0, MakePointParam(300, 250));
  }
}

TEST_F(TooltipTest, StaysInsideTheWorkArea) {
  struct Case {
    const char* what;
    int windowX, windowY;
    bool above;
  } cases[] = {
      {"room below", 600, 300, false},
      {"near the bottom: above the pointer", 600, 730 - 30, true},
      {"near the right", 1230 - 50, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.shown.clear();
    // Leaving the button first takes the previous tip down; resting again on the same control
    // would keep the old one instead of showing a new one.
    win->Input(WM_MOUSEMOVE, 0, MakePointParam(300, 250));
    win->Move(c.windowX, c.windowY);
    Rest(50, 30);
    ASSERT_EQ(rec.shown.size(), 1u);
    const PopupInfo& p = rec.shown[0];
    EXPECT_TRUE(p.x >= kTooltipWork.left && p.y >= kTooltipWork.top && p.x + p.width <= kTooltipWork.right &&
                p.y + p.height <= kTooltipWork.bottom);
    // In the second case the pointer is at 700 + 30 = 730; 20 below that is 750, which leaves 20
    // up to the work area's bottom at 770, so the tip goes above.
    const int pointerY = c.windowY + 30;
    if (c.above) {
      EXPECT_LT(p.y + p.height, pointerY);
    } else {
      EXPECT_GT(p.y, pointerY);
    }
  }
}

TEST_F(TooltipTest, TheCallSetsAndClearsTheTip) {
  Ref<Control> plain = Get(L"plain");
  Rest(50, 110);
  EXPECT_TRUE(rec.shown.empty());
  plain->SetTip(L"Print\tnow");
  win->Input(WM_MOUSEMOVE, 0, MakePointParam(300, 250));
  Rest(50, 110);
  ASSERT_EQ(rec.shown.size(), 1u);
  EXPECT_EQ(rec.shown[0].text, L"Print\tnow");
  EXPECT_NE(DescribeShownWindows().find("Print\\tnow"), std::string::npos);
  // Clearing it takes the shown tip away.
  plain->SetTip(nullptr);
  EXPECT_EQ(rec.hidden, 1);
  EXPECT_TRUE(plain->ItemTip().empty());
}

}  // namespace
}  // namespace zx::vortal::test
