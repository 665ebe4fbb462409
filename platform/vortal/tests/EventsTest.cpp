/*
 * Feeds mouse, wheel, key and character messages to a window and checks which events reach which
 * control, in what order and with what values. The usual path is to bind events through BindAll,
 * send raw messages with Input and Click or script lines with ReplayInputLine, and compare the ids
 * recorded for a control. A recorded list therefore shows the order among the bound events and
 * says nothing of others. Tests that need an event's own fields bind a callback with a context
 * object. The last test runs a script from a pipe inside the message loop, beside a timer.
 */
#include <unistd.h>

#include "platform/Clipboard.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// The button's place adds up from its panel: 10 + 5 margin + 5 across and 20 + 5 + 5 down, so it
// covers 20 to 60 by 30 to 50 and a click at 40, 40 hits it. The control "inner" is not disabled
// itself but sits in a disabled panel.
const char kEventsLayout[] = R"(<layout width="300" height="200">
  <panel name="panel" left="10" top="20" width="100" height="50" margin="5,5,5,5">
    <button name="button" left="5" top="5" width="40" height="20"/>
  </panel>
  <button name="off" left="150" top="20" width="40" height="20" enabled="0"/>
  <panel name="offp" left="200" top="20" width="60" height="40" enabled="0"><button name="inner" width="20" height="20"/></panel>
  <checkbox name="check" left="10" top="100" width="80" height="20"/>
  <slider name="slider" left="0" top="150" width="200" height="20" min="0" max="100" step="1"/>
  <edit name="edit" left="210" top="150" width="80" height="20"/>
</layout>)";

class EventsTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(kEventsLayout, 300, 200);
  }
};

TEST_F(EventsTest, ClickGoesToDeepestControlOnly) {
  BindAll(L"button", {kEvLeftDown, kEvLeftUp, kEvClick});
  BindAll(L"panel", {kEvLeftDown, kEvLeftUp, kEvClick});
  Click(40, 40);
  EXPECT_EQ(Ids(L"button"), (std::vector<uint32_t>{kEvLeftDown, kEvLeftUp, kEvClick}));
  // The panel lies under the same point with the same bindings, so an empty list shows that these
  // events aren't passed up to the parent.
  EXPECT_TRUE(Ids(L"panel").empty());
}

TEST_F(EventsTest, DisabledControlAndDisabledParentGetNothing) {
  BindAll(L"off", {kEvLeftDown, kEvLeftUp, kEvClick});
  BindAll(L"inner", {kEvLeftDown, kEvClick});
  BindAll(L"offp", {kEvLeftDown, kEvClick});
  Click(160, 30);
  Click(205, 25);
  EXPECT_TRUE(events.empty());
}

TEST_F(EventsTest, DragBetweenDownAndUp) {
  BindAll(L"button", {kEvDrag});
  win->Input(WM_LBUTTONDOWN, 1, MakePointParam(40, 40));
  win->Input(WM_MOUSEMOVE, 1, MakePointParam(45, 42));
  win->Input(WM_MOUSEMOVE, 1, MakePointParam(50, 44));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(50, 44));
  EXPECT_EQ(Ids(L"button").size(), 2u);
}

TEST_F(EventsTest, CheckBoxTogglesAndSlidesSetValue) {
  BindAll(L"check", {kEvChecked, kEvUnchecked});
  Click(20, 110);
  Click(20, 110);
  EXPECT_EQ(Ids(L"check"), (std::vector<uint32_t>{kEvChecked, kEvUnchecked}));
  BindAll(L"slider", {kEvSlider});
  Click(50, 160);
  ASSERT_EQ(Ids(L"slider").size(), 1u);
  EXPECT_EQ(events.back().code, kSliderChanged);
  // The slider is 200 wide for a range of 100, so x = 50 is a quarter of the way: 25.
  EXPECT_DOUBLE_EQ(Get(L"slider")->Value(), 25);
}

TEST_F(EventsTest, PressQueryFlagStaysWithThePress) {
  struct Ctx { intptr_t seen = 0; } ctx;
  Ref<Control> b = Get(L"button");
  // The query comes first, and what its callback puts into flag is still there when the left-down
  // callback of the same press reads it.
  b->Bind(kEvPressQuery, &ctx, [](void*, Control*, EventParam* p) { p->flag = 7; });
  b->Bind(kEvLeftDown, &ctx, [](void* c, Control*, EventParam* p) { static_cast<Ctx*>(c)->seen = p->flag; });
  Click(40, 40);
  EXPECT_EQ(ctx.seen, 7);
}

TEST_F(EventsTest, HookMarkingHandledStopsTheBinding) {
  auto hook = [](void*, Control*, EventParam* p) {
    if (p->id == kEvClick) p->handled = true;
  };
  app->AddHook(hook, nullptr);
  BindAll(L"button", {kEvLeftDown, kEvClick});
  Click(40, 40);
  app->RemoveHook(hook, nullptr);
  // The hook sees an event before the bindings do. Left-down passes through unmarked, so its
  // binding runs; the click is stopped.
  EXPECT_EQ(Ids(L"button"), (std::vector<uint32_t>{kEvLeftDown}));
}

TEST_F(EventsTest, CallbackThatUnbindsItselfAndRemovesItsControlRunsOnce) {
  struct Ctx { int runs = 0; } ctx;
  // Static, so that the lambda can pass cb to Unbind without capturing it.
  static EventCallback cb = [](void* c, Control* sender, EventParam*) {
    ++static_cast<Ctx*>(c)->runs;
    sender->Unbind(kEvClick, c, cb);
    Ref<Control> parent = Ref<Control>::Adopt(sender->Parent());
    // This takes the sender out of the tree while its own callback is still running and a
    // duplicate binding is next in line, which must not run.
    parent->RemoveChild(sender);
  };
  {
    // The scope ends the test's own reference before the clicks, so it can't be what keeps the
    // button alive during the callback.
    Ref<Control> b = Get(L"button");
    b->Bind(kEvClick, &ctx, cb);
    b->Bind(kEvClick, &ctx, cb);  // a second binding of the same triple goes with the first
  }
  Click(40, 40);
  Click(40, 40);
  EXPECT_EQ(ctx.runs, 1);
  EXPECT_FALSE(Get(L"button"));
}

TEST_F(EventsTest, HoverEnterLeaveAndNotification) {
  BindAll(L"button", {kEvEnter, kEvLeave, kEvNotify, kEvMove});
  win->Input(WM_MOUSEMOVE, 0, MakePointParam(40, 40));
  EXPECT_TRUE(Get(L"button")->IsPointerOver());
  win->Input(WM_MOUSEMOVE, 0, MakePointParam(290, 190));
  EXPECT_FALSE(Get(L"button")->IsPointerOver());
  // Entering gives enter, notify and then the move itself; leaving gives leave and notify, with no
  // move, as the pointer is then elsewhere.
  EXPECT_EQ(Ids(L"button"), (std::vector<uint32_t>{kEvEnter, kEvNotify, kEvMove, kEvLeave, kEvNotify}));
}

TEST_F(EventsTest, KeysAndTextGoToTheFocusedEdit) {
  BindAll(L"edit", {kEvKeyDown, kEvKey, kEvTextChanged});
  Click(220, 160);
  for (wchar_t ch : std::wstring(L"hé")) win->Input(WM_CHAR, ch, 0);
  win->Input(WM_KEYDOWN, 0x41, 0);
  EXPECT_EQ(Get(L"edit")->Text(), L"hé");
  // The two character messages change the text without key events, and the key-down message gives
  // key-down and key but no text.
  EXPECT_EQ(Ids(L"edit"), (std::vector<uint32_t>{kEvTextChanged, kEvTextChanged, kEvKeyDown, kEvKey}));
  events.clear();
  // Setting handledDefault in key-down keeps the kEvKey that came after it before from being sent;
  // the recording binding on key-down still runs.
  Get(L"edit")->Bind(kEvKeyDown, nullptr, [](void*, Control*, EventParam* p) { p->handledDefault = true; });
  win->Input(WM_KEYDOWN, 0x41, 0);
  EXPECT_EQ(Ids(L"edit"), (std::vector<uint32_t>{kEvKeyDown}));
}

TEST_F(EventsTest, CtrlCCopiesTheEditAndCtrlVPastesOneLineOfText) {
  struct Board : ClipboardProvider {
    std::optional<std::wstring> text;
    bool SetText(const std::wstring& t) override { return text = t, true; }
    bool SetPicture(const ClipboardPicture&) override { return false; }
    std::optional<std::wstring> GetText() override { return text; }
  };
  auto board = std::make_shared<Board>();
  SetClipboardProvider(board);
  BindAll(L"edit", {kEvTextChanged});
  Click(220, 160);
  for (wchar_t ch : std::wstring(L"ab")) win->Input(WM_CHAR, ch, 0);
  // A control character is the letter's place in the alphabet: 3 for Ctrl+C, 0x16 (22) for Ctrl+V.
  // The test has selected nothing, and the copy takes the whole text.
  win->Input(WM_CHAR, 0x03, 0);
  EXPECT_EQ(board->text, L"ab");
  board->text = L"c\td\r\nsecond line";
  win->Input(WM_CHAR, 0x16, 0);
  // The paste stops at the first line break and drops the tab: "c\td" becomes "cd", added to "ab".
  EXPECT_EQ(Get(L"edit")->Text(), L"abcd");
  board->text = L"\nnothing on the first line";
  // With an empty first line there is nothing to insert, so no text-changed event comes either, as
  // the count of three below shows.
  win->Input(WM_CHAR, 0x16, 0);
  EXPECT_EQ(Get(L"edit")->Text(), L"abcd");
  EXPECT_EQ(Ids(L"edit").size(), 3u) << "two letters and one paste";
  // A password box gives nothing away.
  Get(L"edit")->SetPassword(true);
  win->Input(WM_CHAR, 0x03, 0);
  EXPECT_EQ(board->text, L"\nnothing on the first line");
  SetClipboardProvider(nullptr);
  win->Input(WM_CHAR, 0x16, 0);
  EXPECT_EQ(Get(L"edit")->Text(), L"abcd");
}

TEST_F(EventsTest, AWindowReleasedWithoutDestroyEndsOnce) {
  // Its end sends the window's last message while the object goes.
  Load(kEventsLayout, 300, 200);
  Load(kEventsLayout, 300, 200);
  EXPECT_TRUE(Get(L"button"));
}

TEST_F(EventsTest, SetsSendNoInputEvents) {
  BindAll(L"check", {kEvChecked, kEvUnchecked, kEvClick, kEvShown, kEvHidden});
  Ref<Control> c = Get(L"check");
  c->SetChecked(true);
  c->Hide();
  c->Show();
  EXPECT_TRUE(events.empty());
}

TEST_F(EventsTest, WheelCarriesItsValue) {
  BindAll(L"button", {kEvWheel});
  // The wheel distance travels in the high half of wParam. Going through uint16_t first turns -120
  // into 0xFF88 and keeps its sign from filling the bits above; the event's code is then read back
  // as signed.
  win->Input(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-120)) << 16, MakePointParam(40, 40));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(events[0].code), -120);
}

TEST_F(EventsTest, ModifiersRideOnMouseAndKeyEventsAndTheKeyStateQuery) {
  struct Seen {
    std::vector<uint32_t> modifiers;
    std::vector<bool> shift, ctrl, alt;
  } seen;
  auto record = [](void* c, Control*, EventParam* p) {
    auto* s = static_cast<Seen*>(c);
    s->modifiers.push_back(p->modifiers);
    s->shift.push_back(IsKeyDown(VK_SHIFT));
    s->ctrl.push_back(IsKeyDown(VK_CONTROL));
    s->alt.push_back(IsKeyDown(VK_MENU));
  };
  Ref<Control> b = Get(L"button");
  b->Bind(kEvClick, &seen, record);
  const struct {
    uintptr_t wParam;
    uint32_t modifiers;
  } clicks[] = {{0, 0}, {MK_CONTROL, kModControl}, {MK_SHIFT, kModShift}, {MK_SHIFT | MK_CONTROL, kModShift | kModControl},
                {kMouseAltBit, kModAlt}};
  for (const auto& c : clicks) {
    win->Input(WM_LBUTTONDOWN, MK_LBUTTON | c.wParam, MakePointParam(40, 40));
    win->Input(WM_LBUTTONUP, c.wParam, MakePointParam(40, 40));
  }
  ASSERT_EQ(seen.modifiers.size(), std::size(clicks));
  for (size_t i = 0; i < std::size(clicks); ++i) {
    EXPECT_EQ(seen.modifiers[i], clicks[i].modifiers) << i;
    EXPECT_EQ(seen.shift[i], (clicks[i].modifiers & kModShift) != 0) << i;
    EXPECT_EQ(seen.ctrl[i], (clicks[i].modifiers & kModControl) != 0) << i;
    EXPECT_EQ(seen.alt[i], (clicks[i].modifiers & kModAlt) != 0) << i;
  }

  // Keys: Shift's own press counts it down, its release up; Alt forms are key events too.
  seen = {};
  BindAll(L"edit", {kEvKeyDown, kEvKeyUp});
  Ref<Control> edit = Get(L"edit");
  edit->Bind(kEvKeyDown, &seen, record);
  edit->Bind(kEvKeyUp, &seen, record);
  edit->SetFocus();
  // The shift bit is absent from Shift's own press and still set on its release. The events count
  // the key itself instead, hence kModShift for the press and 0 for the release.
  win->Input(WM_KEYDOWN, VK_SHIFT, 1);
  win->Input(WM_KEYDOWN, 'A', 1 | kKeyShiftBit);
  win->Input(WM_KEYUP, VK_SHIFT, 1 | kKeyShiftBit);
  win->Input(WM_SYSKEYDOWN, 'F', 1 | kKeyAltBit);
  win->Input(WM_SYSKEYUP, 'F', 1 | kKeyAltBit);
  win->Input(WM_KEYDOWN, 'C', 1 | kKeyControlBit);
  EXPECT_EQ(Ids(L"edit"), (std::vector<uint32_t>{kEvKeyDown, kEvKeyDown, kEvKeyUp, kEvKeyDown, kEvKeyUp, kEvKeyDown}));
  EXPECT_EQ(seen.modifiers, (std::vector<uint32_t>{kModShift, kModShift, 0, kModAlt, kModAlt, kModControl}));
  EXPECT_EQ(seen.shift, (std::vector<bool>{true, true, false, false, false, false}));
  EXPECT_EQ(seen.ctrl, (std::vector<bool>{false, false, false, false, false, true}));
}

TEST_F(EventsTest, QuickClicksAreClicksUnlessTheControlBindsTheDoubleClick) {
  // Two script double clicks are four quick presses.
  BindAll(L"button", {kEvClick});
  for (bool binds : {false, true}) {
    SCOPED_TRACE(binds);
    events.clear();
    // The click binding from above stays, so in the second pass both are bound. The second press
    // of each pair is then a double click in place of a click: four clicks become click, double
    // click, click, double click.
    if (binds) BindAll(L"button", {kEvDoubleClick});
    ASSERT_TRUE(ReplayInputLine(win.get(), "dblclick 40 40"));
    ASSERT_TRUE(ReplayInputLine(win.get(), "dblclick 40 40"));
    const std::vector<uint32_t> want =
        binds ? std::vector<uint32_t>{kEvClick, kEvDoubleClick, kEvClick, kEvDoubleClick}
              : std::vector<uint32_t>{kEvClick, kEvClick, kEvClick, kEvClick};
    EXPECT_EQ(Ids(L"button"), want);
  }
  // A check box that binds none toggles on every press.
  Ref<Control> check = Get(L"check");
  ASSERT_TRUE(ReplayInputLine(win.get(), "dblclick 20 110"));
  EXPECT_FALSE(check->IsChecked()) << "two toggles";
  // The right button alike.
  events.clear();
  BindAll(L"button", {kEvRightDown});
  // The button still has its double click bound from the loop, yet the right button's second press
  // comes as another right-down.
  win->Input(WM_RBUTTONDOWN, MK_RBUTTON, MakePointParam(40, 40));
  win->Input(WM_RBUTTONDBLCLK, MK_RBUTTON, MakePointParam(40, 40));
  EXPECT_EQ(Ids(L"button"), (std::vector<uint32_t>{kEvRightDown, kEvRightDown}));
}

TEST_F(EventsTest, ScriptLinesDriveTheWindowAndBadLinesAreRefused) {
  // Refused here are missing or non-numeric values, an unknown modifier, key 0, a negative wait
  // and an unknown command.
  for (const char* bad : {"click 1", "click x y", "click 1 2 alt", "key", "key 0", "key 65 meta", "wait -1",
                          "resize 10", "fly 1 2", "wheel 1 2"})
    EXPECT_FALSE(ReplayInputLine(win.get(), bad)) << bad;
  for (const char* nothing : {"", "   ", "# click 40 40"}) EXPECT_TRUE(ReplayInputLine(win.get(), nothing));
  EXPECT_TRUE(events.empty());

  struct Seen {
    std::vector<uint32_t> modifiers;
  } seen;
  Get(L"button")->Bind(kEvClick, &seen, [](void* c, Control*, EventParam* p) {
    static_cast<Seen*>(c)->modifiers.push_back(p->modifiers);
  });
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 40 40 ctrl"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 40 40 shift ctrl"));
  EXPECT_EQ(seen.modifiers, (std::vector<uint32_t>{kModControl, kModShift | kModControl}));

  // Ctrl with a letter types its control character, as the keyboard does.
  struct Board : ClipboardProvider {
    std::optional<std::wstring> text = L"pasted";
    bool SetText(const std::wstring& t) override { return text = t, true; }
    bool SetPicture(const ClipboardPicture&) override { return false; }
    std::optional<std::wstring> GetText() override { return text; }
  };
  SetClipboardProvider(std::make_shared<Board>());
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 220 160"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "text 你好"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "key 86 ctrl"));
  EXPECT_EQ(Get(L"edit")->Text(), L"你好pasted");
  SetClipboardProvider(nullptr);

  std::string out;
  win->Show(kShowNormal);  // the dump lists shown windows
  ASSERT_TRUE(ReplayInputLine(win.get(), "resize 150 100", &out));
  ASSERT_TRUE(ReplayInputLine(win.get(), "dump", &out));
  // The button keeps its place and size although the window is now 150 by 100: the layout isn't
  // scaled with it.
  EXPECT_NE(out.find("control button button 20 30 40 20 1\n"), std::string::npos) << out;
  int w = 0, h = 0;
  win->GetRect(nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 150);
  EXPECT_EQ(h, 100);
}

TEST_F(EventsTest, AScriptOnAPipeWaitsInTheLoopSoTimersKeepRunning) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  BindAll(L"button", {kEvClick});
  win->Show(kShowNormal);
  bool ended = false, endedOk = false;
  std::string printed;
  ASSERT_TRUE(StartInputScript(
      win.get(), "/dev/fd/" + std::to_string(fds[0]), [&](const std::string& out) { printed += out; },
      [&](bool ok) {
        ended = true;
        endedOk = ok;
      }));
  // A timer fires while the script waits for its first line.
  int ticks = 0;
  // The timer and the script share one loop. The first tick supplies the script's lines and the
  // second closes the write end, which the reader takes as the end of input. Were the script to
  // block on the empty pipe, no tick would come, nothing would be written and the test would hang.
  uintptr_t timer = SetTimer(nullptr, 0, 0, [&](Hwnd, uint32_t, uintptr_t, uint32_t) {
    if (++ticks == 1) {
      const char lines[] = "click 40 40\ndump\n";
      ASSERT_EQ(write(fds[1], lines, sizeof lines - 1), static_cast<ssize_t>(sizeof lines - 1));
    } else if (ticks == 2) {
      close(fds[1]);
    }
  });
  Msg m;
  while (!ended && GetMessage(&m) > 0) DispatchMessage(m);
  KillTimer(nullptr, timer);
  close(fds[0]);
  EXPECT_TRUE(endedOk);
  EXPECT_GE(ticks, 2);
  EXPECT_EQ(Ids(L"button"), (std::vector<uint32_t>{kEvClick}));
  EXPECT_NE(printed.find("control button button"), std::string::npos);
}

}  // namespace
}  // namespace zx::vortal::test
