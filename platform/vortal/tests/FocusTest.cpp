// Keyboard focus: Tab order, the keyboard's clicks and the focus mark.
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// Only first, ok, check and slider can take the focus. The others are there to be skipped: a
// hidden button, a disabled one, a label, and inner, which is enabled itself but sits in a
// disabled panel.
const char kFocusLayout[] = R"(<layout width="300" height="200">
  <edit name="first" left="10" top="10" width="80" height="20"/>
  <button name="hidden" left="100" top="10" width="40" height="20" visible="0"/>
  <button name="off" left="150" top="10" width="40" height="20" enabled="0"/>
  <panel name="box" left="10" top="40" width="280" height="60">
    <button name="ok" left="0" top="0" width="60" height="30" background="#FFFFFFFF"/>
    <label name="label" left="70" top="0" width="60" height="30"/>
    <checkbox name="check" left="140" top="0" width="80" height="30"/>
  </panel>
  <panel name="offpanel" left="10" top="110" width="100" height="30" enabled="0">
    <button name="inner" left="0" top="0" width="40" height="20"/>
  </panel>
  <slider name="slider" left="10" top="150" width="200" height="20"/>
</layout>)";

class FocusTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(kFocusLayout, 300, 200);
  }
  // An empty string means that no control has the focus.
  std::wstring Focused() {
    Ref<Control> f = Ref<Control>::Adopt(app->Focus());
    return f ? f->Name() : L"";
  }
  // The 1 is the repeat count in the low bits of a key message; the modifier bits are added to the
  // same parameter.
  void Key(uint32_t vk, intptr_t bits = 0) { win->Input(WM_KEYDOWN, vk, 1 | bits); }
};

TEST_F(FocusTest, TabAndShiftTabWalkTheShownEnabledControlsInDocumentOrder) {
  // Nothing has the focus at first, so the first Tab lands on first; the last entry checks the
  // wrap from slider.
  const std::vector<std::wstring> forward = {L"first", L"ok", L"check", L"slider", L"first"};
  for (const std::wstring& name : forward) {
    Key(VK_TAB);
    EXPECT_EQ(Focused(), name);
  }
  // The walk starts on first, so the first step back wraps to the end.
  const std::vector<std::wstring> back = {L"slider", L"check", L"ok", L"first"};
  for (const std::wstring& name : back) {
    Key(VK_TAB, kKeyShiftBit);
    EXPECT_EQ(Focused(), name);
  }
  // Ctrl+Tab is the page's to use.
  Key(VK_TAB, kKeyControlBit);
  EXPECT_EQ(Focused(), L"first");
  // A control hidden under the focus gives it up; Tab goes on from the start.
  Get(L"ok")->SetFocus();
  // Hides the parent, not ok itself: the focus must go even when an ancestor disappears.
  Get(L"box")->Hide();
  EXPECT_EQ(Focused(), L"");
  Key(VK_TAB);
  Key(VK_TAB);
  // With box hidden the stops are first and slider. Going on from ok's old place would give
  // slider, then first.
  EXPECT_EQ(Focused(), L"slider");
}

TEST_F(FocusTest, ReturnClicksTheFocusedButtonAndSpaceTogglesTheCheckBox) {
  BindAll(L"ok", {kEvClick});
  BindAll(L"check", {kEvChecked, kEvUnchecked, kEvClick});
  Get(L"ok")->SetFocus();
  Key(VK_RETURN);
  Key(VK_SPACE);  // not a button's key here
  // One click, from Return; Space added none.
  EXPECT_EQ(Ids(L"ok"), (std::vector<uint32_t>{kEvClick}));
  Key(VK_TAB);
  Key(VK_SPACE);
  Key(VK_SPACE);
  Key(VK_RETURN);
  // Each Space sends the new state before the click, and Return adds nothing.
  EXPECT_EQ(Ids(L"check"), (std::vector<uint32_t>{kEvChecked, kEvClick, kEvUnchecked, kEvClick}));
  EXPECT_FALSE(Get(L"check")->IsChecked());
  // A page that takes the key keeps the engine's click from happening.
  events.clear();
  Get(L"ok")->SetFocus();
  Get(L"ok")->Bind(kEvKey, nullptr, [](void*, Control*, EventParam* p) { p->handled = true; });
  Key(VK_RETURN);
  // The click is still bound from above, so an empty log means none was sent.
  EXPECT_TRUE(Ids(L"ok").empty());
}

TEST_F(FocusTest, TheFocusMarkShowsOnceTheKeyboardIsUsed) {
  // The mark's dotted frame runs just inside the button (10,40)-(70,70).
  auto markPixels = [&] {
    win->Paint();
    int dark = 0;
    // Row 41 lies one pixel inside the white button, so a pixel of another colour belongs to the
    // mark. The mask drops alpha.
    for (int x = 12; x < 68; ++x) dark += (win->PixelAt(x, 41) & 0xFFFFFF) != 0xFFFFFF;
    return dark;
  };
  Click(30, 50);
  EXPECT_EQ(Focused(), L"ok");
  EXPECT_EQ(markPixels(), 0) << "a click alone shows no mark";
  // Shift moves no focus, yet counts as using the keyboard.
  Key(VK_SHIFT);
  EXPECT_GT(markPixels(), 10);
  Key(VK_TAB);
  EXPECT_EQ(markPixels(), 0) << "the mark went with the focus";
}

}  // namespace
}  // namespace zx::vortal::test
