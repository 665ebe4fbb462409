/*
 * Tests dialogs, their controls and message boxes, built from XML templates in dialog units. The
 * usual path is to parse a template, create a Dialog with the Recorder procedure, feed mouse and
 * key input to its top window and compare the messages gathered in `seen`. Creation itself records
 * WM_INITDIALOG, so cases that check exact counts clear the list first. Modal cases act from
 * callbacks instead, because the call does not return until the dialog ends. Further cases cover
 * scaling, subclassing, child pages, list columns and image strips.
 */
#include "platform/vortal/Dialog.h"
#include "platform/vortal/MessageBox.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include "VortalFixture.h"
#include "core/WindowData.h"

namespace zx::vortal::test {
namespace {

// Multiplies, then divides with halves rounded up, for values that are not negative: 50 units at
// base 7 over 4 is 87.5 and gives (350 + 2) / 4 = 88.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

// The order of the controls is also the Tab order that a test below spells out. A radio with
// group="1" starts a new group, so 1070 and 1071 belong together and 1072 stands alone. Button 1
// is the default one, and no control carries the Cancel id. Changing ids, order or groups here
// changes what several tests expect.
const char kTemplate[] = R"(<dialog units="dlu" font="Sans,9" width="260" height="305" caption="Settings">
  <tab id="1100" left="7" top="7" width="246" height="270" text="General|Network"/>
  <checkbox id="1062" left="14" top="30" width="100" height="10" text="Start with the system"/>
  <radio id="1070" left="14" top="45" width="60" height="10" group="1" text="Daily"/>
  <radio id="1071" left="14" top="57" width="60" height="10" text="Weekly"/>
  <radio id="1072" left="14" top="69" width="60" height="10" group="1" text="Other group"/>
  <progress id="1080" left="14" top="90" width="120" height="8"/>
  <button id="1" left="140" top="285" width="50" height="14" default="1" text="OK"/>
  <button id="1010" left="199" top="285" width="50" height="14" text="Apply"/>
</dialog>)";

struct Seen {
  uint32_t message;
  uintptr_t wParam;
  uint32_t code;  // a notification's code
};

class DialogTest : public VortalTest {
 protected:
  // A failed parse is reported but does not stop the caller, which then goes on with whatever was
  // parsed.
  DialogTemplate Template(const char* xml = kTemplate) {
    DialogTemplate t;
    std::string error;
    EXPECT_TRUE(t.Parse(xml, &error)) << error;
    return t;
  }
  DialogProc Recorder() {
    return [this](Hwnd, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
      // Paint and mouse messages are left out so that the tests can compare exact counts. A
      // notification's code is copied at once, because `l` is only a pointer to the sender's
      // header.
      if (m == WM_COMMAND || m == WM_NOTIFY || m == WM_TIMER || m == WM_INITDIALOG || m == WM_DESTROY ||
          m == WM_CLOSE)
        seen.push_back({m, w, m == WM_NOTIFY ? reinterpret_cast<NotifyHeader*>(l)->code : 0});
      return 0;
    };
  }
  // Presses and releases at the centre of `r`, through the top window, so the dialog has to find
  // the control under the point itself. An empty rectangle, with left equal to right and top equal
  // to bottom, clicks exactly one point.
  void ClickAt(Dialog* d, const PixelRect& r) {
    Window* w = d->TopWindow();
    w->Input(WM_LBUTTONDOWN, 1, MakePointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    w->Input(WM_LBUTTONUP, 0, MakePointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  }
  std::vector<Seen> seen;
};

TEST_F(DialogTest, ControlRectanglesFollowTheDialogUnitFormula) {
  DialogTemplate t = Template();
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, Recorder()));
  ASSERT_TRUE(d);
  int bx, by;
  d->BaseUnits(&bx, &by);
  // The base units come from the font, so only loose lower bounds are checked and the sizes below
  // are worked out from the measured values.
  EXPECT_GT(bx, 2);
  EXPECT_GT(by, 8);
  int wx, wy, ww, wh;
  d->TopWindow()->GetRect(&wx, &wy, &ww, &wh);
  // Across, a dialog unit is a quarter of the base width; down, it is an eighth of the base
  // height. With a base height of 16, the 305 units make 610 pixels.
  EXPECT_EQ(ww, MulDiv(260, bx, 4));
  EXPECT_EQ(wh, MulDiv(305, by, 8));
  for (const ControlTemplate& c : t.controls) {
    PixelRect r = ctl::WindowRect(d->Item(c.id));
    // Adds the control's id to a failure message, since one loop checks them all.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(r.left, MulDiv(c.x, bx, 4));
    EXPECT_EQ(r.top, MulDiv(c.y, by, 8));
    EXPECT_EQ(r.Width(), MulDiv(c.width, bx, 4));
    EXPECT_EQ(r.Height(), MulDiv(c.height, by, 8));
    EXPECT_EQ(ctl::Kind(d->Item(c.id)), Utf8ToWide(c.kind));
  }
  // WM_INITDIALOG came first, once.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().message, WM_INITDIALOG);
}

TEST_F(DialogTest, ClicksGiveCommandsAndTabSelectionChanges) {
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(Template(), nullptr, Recorder()));
  d->Show(kShowNormal);
  // Drops the messages from creation, so that index 0 below is the click's command.
  seen.clear();
  ClickAt(d.get(), ctl::WindowRect(d->Item(1010)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_COMMAND);
  EXPECT_EQ(seen[0].wParam, MakeCommandParam(1010, BN_CLICKED));

  // The second tab's header: right of the first one, in the header strip.
  Hwnd tab = d->Item(1100);
  PixelRect tr = ctl::WindowRect(tab);
  seen.clear();
  ClickAt(d.get(), {tr.right - 10, tr.top + 2, tr.right - 10, tr.top + 2});  // beyond the headers: nothing
  EXPECT_TRUE(seen.empty());
  int fw, fh;
  PaintContext(nullptr, 0, 0, ctl::Font(tab)).Measure(L"General", &fw, &fh);
  // The place is built from the header's layout: a margin of 2, the first label's width, 12 of
  // padding, then 5 pixels into the second header. With a label 40 wide that is 59 pixels from the
  // tab's left edge. A change to the padding of the headers has to be followed here.
  int x = tr.left + 2 + fw + 12 + 5;
  ClickAt(d.get(), {x, tr.top + 5, x, tr.top + 5});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WM_NOTIFY);
  EXPECT_EQ(seen[0].code, TCN_SELCHANGE);
  EXPECT_EQ(ctl::TabSelection(tab), 1);
  // Clicking the selected tab again changes nothing.
  ClickAt(d.get(), {x, tr.top + 5, x, tr.top + 5});
  EXPECT_EQ(seen.size(), 1u);

  // Enter picks the default button, Escape gives Cancel.
  seen.clear();
  // 13 is Return and 27 is Escape. Escape gives the Cancel command even though the template has no
  // such button.
  d->TopWindow()->Input(WM_KEYDOWN, 13, 0);
  d->TopWindow()->Input(WM_KEYDOWN, 27, 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].wParam, MakeCommandParam(1, BN_CLICKED));
  EXPECT_EQ(seen[1].wParam, MakeCommandParam(kDialogCancel, BN_CLICKED));

  // A disabled button sends nothing.
  seen.clear();
  ctl::Enable(d->Item(1010), false);
  ClickAt(d.get(), ctl::WindowRect(d->Item(1010)));
  EXPECT_TRUE(seen.empty());
}

TEST_F(DialogTest, CheckBoxesAndRadioGroups) {
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(Template(), nullptr, Recorder()));
  ClickAt(d.get(), ctl::WindowRect(d->Item(1062)));
  EXPECT_TRUE(ctl::IsChecked(d->Item(1062)));
  ClickAt(d.get(), ctl::WindowRect(d->Item(1062)));
  EXPECT_FALSE(ctl::IsChecked(d->Item(1062)));

  // Checked first, in the other group, so that the clicks below can show they leave it alone.
  ctl::SetCheck(d->Item(1072), true);
  ClickAt(d.get(), ctl::WindowRect(d->Item(1070)));
  ClickAt(d.get(), ctl::WindowRect(d->Item(1071)));
  EXPECT_FALSE(ctl::IsChecked(d->Item(1070)));
  EXPECT_TRUE(ctl::IsChecked(d->Item(1071)));
  EXPECT_TRUE(ctl::IsChecked(d->Item(1072)));  // another group

  // A position beyond the end is held at 100.
  ctl::ProgressSet(d->Item(1080), 140);
  EXPECT_EQ(ctl::ProgressPosition(d->Item(1080)), 100);
}

TEST_F(DialogTest, TabFollowsTheTemplateArrowsStayInTheRadioGroupAndSpaceAndReturnClick) {
  DialogTemplate t = Template();
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, Recorder()));
  ASSERT_TRUE(d);
  Window* w = d->TopWindow();
  // The low part of the last argument is the key's repeat count, 1 here; `bits` adds the Shift
  // flag where it is wanted.
  auto key = [w](uint32_t vk, intptr_t bits = 0) { w->Input(WM_KEYDOWN, vk, 1 | bits); };
  auto focused = [&] { return ctl::Id(ctl::Focused(d->Item(1))); };
  // Template order; the progress bar takes no focus; a radio group is one
  // stop, at its first radio while none is checked.
  const int forward[] = {1100, 1062, 1070, 1072, 1, 1010, 1100};
  // The first Tab starts with nothing focused and lands on the tab control. 1071 is passed over as
  // part of 1070's group, and the last entry shows the wrap from 1010 back to the start.
  for (int id : forward) {
    key(VK_TAB);
    EXPECT_EQ(focused(), id);
  }
  // Going back from the first control wraps to the last one.
  key(VK_TAB, kKeyShiftBit);
  EXPECT_EQ(focused(), 1010);
  seen.clear();
  // Space on the check box toggles it, as a click does.
  ctl::SetFocus(d->Item(1062));
  key(VK_SPACE);
  EXPECT_TRUE(ctl::IsChecked(d->Item(1062)));
  // Arrows move the check inside the group only: 1070 and 1071, not 1072.
  ctl::SetFocus(d->Item(1070));
  key(VK_DOWN);
  EXPECT_EQ(focused(), 1071);
  EXPECT_TRUE(ctl::IsChecked(d->Item(1071)));
  // From the last radio of the group the arrow wraps to the first.
  key(VK_DOWN);
  EXPECT_EQ(focused(), 1070);
  EXPECT_TRUE(ctl::IsChecked(d->Item(1070)));
  EXPECT_FALSE(ctl::IsChecked(d->Item(1071)));
  EXPECT_FALSE(ctl::IsChecked(d->Item(1072)));
  // Return on a focused button clicks that button, not the default one.
  ctl::SetFocus(d->Item(1010));
  key(VK_RETURN);
  std::vector<uintptr_t> commands;
  // The low word of a command's wParam is the control's id. The arrows reported 1071 and 1070 just
  // as clicks would, and Return gave 1010 instead of the default button 1.
  for (const Seen& s : seen)
    if (s.message == WM_COMMAND) commands.push_back(s.wParam & 0xFFFF);
  EXPECT_EQ(commands, (std::vector<uintptr_t>{1062, 1071, 1070, 1010}));
  // With a radio checked, Tab into the group lands on it, and leaves it at the next stop.
  ctl::SetCheck(d->Item(1071), true);
  ctl::SetFocus(d->Item(1062));
  // Forward from the check box, the stop is the checked 1071 and not the group's first radio;
  // Shift+Tab from 1072 comes back to the same one.
  key(VK_TAB);
  EXPECT_EQ(focused(), 1071);
  key(VK_TAB);
  EXPECT_EQ(focused(), 1072);
  key(VK_TAB, kKeyShiftBit);
  EXPECT_EQ(focused(), 1071);
}

TEST_F(DialogTest, AControlsPlaceInItsDialogHoldsWhereverTheDialogIsOnTheScreen) {
  DialogTemplate t = Template();
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, Recorder()));
  ASSERT_TRUE(d);
  // A program measures a control against its dialog after placing the dialog.
  d->TopWindow()->Move(575, 398);
  const PixelRect self = ctl::WindowRect(d->Handle()), apply = ctl::WindowRect(d->Item(1010));
  // MapRect turns the template's units into pixels counted from the dialog's corner, which is what
  // the differences below give.
  const PixelRect want = d->MapRect(199, 285, 50, 14);
  EXPECT_EQ(apply.left - self.left, want.left);
  EXPECT_EQ(apply.top - self.top, want.top);
  EXPECT_EQ(self.Width(), ctl::ClientRect(d->Handle()).Width());
  // Moving the control by that difference keeps it where it was.
  ctl::Move(d->Item(1010), apply.left - self.left, apply.top - self.top, 80, apply.Height());
  // No offset is taken off here: WindowRect counts from the top window's corner, so the dialog's
  // own left is 0 even with the window at 575, 398.
  EXPECT_EQ(ctl::WindowRect(d->Item(1010)).left, want.left);
  EXPECT_EQ(ctl::WindowRect(d->Item(1010)).Width(), 80);
}

TEST_F(DialogTest, DialogsAndMessageBoxesFollowTheDisplayScale) {
  struct Sizes {
    int dialogW = 0, dialogH = 0, textH = 0, boxW = 0;
  };
  // Builds a dialog and a message box under one display scale and returns their pixel sizes.
  auto measure = [this](const char* scale) {
    // Set before the dialog and the box are made, and unset once both are gone, so that later
    // tests do not inherit the scale.
    setenv("ZENTRIX_UI_SCALE", scale, 1);
    Sizes s;
    DialogTemplate t = Template();
    Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, Recorder()));
    d->TopWindow()->GetRect(nullptr, nullptr, &s.dialogW, &s.dialogH);
    d->TopWindow()->Destroy();
    MessageBoxOptions options;
    options.context = &s;
    // ShowMessageBox does not return until the box closes, so the sizes are taken in this
    // callback. It captures nothing and gets the result struct through `context`.
    options.onShown = [](void* context, Window* box) {
      auto* s = static_cast<Sizes*>(context);
      Ref<Ui> ui = Ref<Ui>::Adopt(box->GetUi());
      Ref<Control> root = Ref<Control>::Adopt(ui->Root());
      Ref<Control> text = Ref<Control>::Adopt(root->Find(L"text"));
      // Null text measures the control's own text, at the scale of the box's window.
      text->MeasureText(nullptr, box->Scale(), nullptr, &s->textH);
      box->GetRect(nullptr, nullptr, &s->boxW, nullptr);
      // Posted, not sent: the key is handled by the box's loop after this callback returns, and it
      // closes the box.
      PostMessage(box->Handle(), WM_KEYDOWN, VK_RETURN, 1);
    };
    ShowMessageBox(L"Scaled text", L"Scale", kMbOk, options);
    unsetenv("ZENTRIX_UI_SCALE");
    return s;
  };
  const Sizes one = measure("1"), big = measure("1.5");
  // For b = 1.5a, 3a equals 2b. The slack allows for rounding and for fonts that do not grow
  // evenly: 455 against 683 differs by 1 where 71 is allowed.
  auto near = [](int a, int b) { return std::abs(a * 3 - b * 2) <= b / 10 + 3; };  // b is 1.5 times a
  EXPECT_TRUE(near(one.dialogW, big.dialogW)) << one.dialogW << " " << big.dialogW;
  EXPECT_TRUE(near(one.dialogH, big.dialogH)) << one.dialogH << " " << big.dialogH;
  EXPECT_TRUE(near(one.textH, big.textH)) << one.textH << " " << big.textH;
  EXPECT_TRUE(near(one.boxW, big.boxW)) << one.boxW << " " << big.boxW;
}

TEST_F(DialogTest, SubclassPaintsOverTheFaceAndPassesTheRestOn) {
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(Template(), nullptr, Recorder()));
  Hwnd button = d->Item(1010);
  std::vector<uint32_t> passed;
  // Declared before the lambda, which captures it by reference, because the value arrives only
  // when Subclass returns. The lambda must not be called before that assignment.
  WindowProc old;
  old = ctl::Subclass(button, [&](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    if (m == WM_PAINT) {
      // For WM_PAINT, wParam carries the paint context.
      auto* pc = reinterpret_cast<PaintContext*>(w);
      old(h, m, w, l);  // the default face first, as a caption painter does
      // Filled 2 pixels in from the edges, so the border of the default face remains. The colour
      // has no alpha byte, and the pixel read back is opaque.
      pc->Fill({2, 2, pc->Width() - 2, pc->Height() - 2}, 0xFF0000);
      return 0;
    }
    passed.push_back(m);
    return old(h, m, w, l);
  });
  ASSERT_TRUE(old);
  // The face has to be drawn again before PixelAt can show the new procedure's work.
  d->Repaint();
  PixelRect r = ctl::WindowRect(button);
  EXPECT_EQ(d->TopWindow()->PixelAt((r.left + r.right) / 2, (r.top + r.bottom) / 2), 0xFFFF0000u);
  // The unsubclassed OK button keeps its face.
  PixelRect ok = ctl::WindowRect(d->Item(1));
  EXPECT_NE(d->TopWindow()->PixelAt(ok.left + 4, (ok.top + ok.bottom) / 2), 0xFFFF0000u);
  // Mouse messages reach the old procedure, which still clicks.
  seen.clear();
  ClickAt(d.get(), r);
  // WM_PAINT returns before the push, so the list holds the two mouse messages and nothing from
  // the repaint.
  EXPECT_EQ(passed, (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wParam, MakeCommandParam(1010, BN_CLICKED));
  // Messages posted to the control reach the new procedure.
  PostMessage(button, WM_USER + 5, 0, 0);
  // A posted message waits in the queue until the loop is run.
  Pump();
  EXPECT_EQ(passed.back(), WM_USER + 5);
  // The last message a control gets.
  d->Destroy();
  // `passed` and `old` are declared after `d` and so die before it. Destroying the dialog inside
  // the body ends the control's messages while the lambda's references still hold.
  EXPECT_EQ(passed.back(), WM_NCDESTROY);
}

TEST_F(DialogTest, ModalDialogDisablesItsOwnerAndReturnsItsEndCode) {
  Ref<Window> owner = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"owner", 0, 0, 400, 300, nullptr));
  bool ownerDisabled = false;
  int timerTicks = 0;
  // RunModal hands over the dialog only through its last callback, so the procedure reaches it
  // through this pointer.
  Dialog* running = nullptr;
  int code = Dialog::RunModal(
      Template(), owner.get(),
      [&](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
        if (m == WM_INITDIALOG) SetTimer(h, 7, 10);
        // The timer runs inside the modal loop, which shows that messages still flow there. The
        // count is compared with exactly 2 and the timer is stopped before the click, so the
        // dialog is ended once.
        if (m == WM_TIMER && w == 7 && ++timerTicks == 2) {
          KillTimer(h, 7);
          // Clicking Apply ends the dialog from its command.
          ClickAt(running, ctl::WindowRect(running->Item(1010)));
        }
        if (m == WM_COMMAND && (w & 0xFFFF) == 1010) running->End(42);
        return 0;
      },
      0,
      [&](Dialog* d) {
        running = d;
        // The owner's state has to be read while the dialog is up, as it is enabled again by the
        // time RunModal returns.
        ownerDisabled = !owner->IsEnabled();
      });
  EXPECT_EQ(code, 42);
  EXPECT_EQ(timerTicks, 2);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(owner->IsEnabled());
  owner->Destroy();
}

TEST_F(DialogTest, ChildDialogsAreTabPagesInsideTheDisplayArea) {
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(Template(), nullptr, Recorder()));
  Hwnd tab = d->Item(1100);
  // With false, the tab's rectangle is turned into the area left for a page; with true, a page
  // area is turned back into the tab's rectangle. The checks below follow one round trip.
  PixelRect area = ctl::TabAdjustRect(tab, false, ctl::WindowRect(tab));
  PixelRect back = ctl::TabAdjustRect(tab, true, area);
  EXPECT_EQ(back.left, ctl::WindowRect(tab).left);
  EXPECT_EQ(back.bottom, ctl::WindowRect(tab).bottom);
  std::vector<uint32_t> pageSeen;
  Ref<Dialog> page = Ref<Dialog>::Adopt(Dialog::CreateChild(
      Template(R"(<dialog units="dlu" width="100" height="40"><button id="5" left="0" top="0" width="40" height="14" text="Go"/></dialog>)"),
      d->Handle(), area.left, area.top, [&](Hwnd, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
        if (m == WM_COMMAND) pageSeen.push_back(static_cast<uint32_t>(w));
        return 0;
      }));
  ASSERT_TRUE(page);
  // The button sits at 0 in its page, so its left edge is that of the display area. Its rectangle
  // uses the same coordinates as the outer dialog's controls, which is why the click can go
  // through `d`.
  PixelRect go = ctl::WindowRect(page->Item(5));
  EXPECT_EQ(go.left, area.left);
  seen.clear();
  ClickAt(d.get(), go);
  EXPECT_EQ(pageSeen, (std::vector<uint32_t>{static_cast<uint32_t>(MakeCommandParam(5, BN_CLICKED))}));
  EXPECT_TRUE(seen.empty());  // the page's command stays with the page
  // A hidden page takes no clicks, so the count stays at the one command from before.
  ctl::Show(page->Handle(), false);
  ClickAt(d.get(), go);
  EXPECT_EQ(pageSeen.size(), 1u);
}

TEST_F(DialogTest, CloseItemDecidesWhetherCloseCancels) {
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(Template(), nullptr, Recorder()));
  seen.clear();
  SendMessage(d->Handle(), WM_CLOSE, 0, 0);
  // The close itself is recorded first, then the Cancel command it leads to.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].wParam, MakeCommandParam(kDialogCancel, BN_CLICKED));
  // Only a close that cancels is offered by the window's frame.
  detail::WindowData& frame = *d->TopWindow()->Data();
  EXPECT_FALSE(frame.noClose);
  d->SetCloseItem(CloseItem::Disabled);
  EXPECT_TRUE(frame.noClose);
  seen.clear();
  SendMessage(d->Handle(), WM_CLOSE, 0, 0);
  // The close still reaches the procedure, but no Cancel follows it.
  EXPECT_EQ(seen.size(), 1u);
  d->SetCloseItem(CloseItem::Removed);
  EXPECT_TRUE(frame.noClose);
  d->SetCloseItem(CloseItem::Enabled);
  EXPECT_FALSE(frame.noClose);
}

TEST_F(DialogTest, BadTemplatesAreRefused) {
  const char* bad[] = {
      "<dialog width=\"10\" height=\"10\"/>",                                       // no units
      "<dialog units=\"dlu\" font=\"Sans\"/>",                                        // no size in the font
      "<dialog units=\"dlu\"><slider id=\"1\"/></dialog>",                            // unknown kind
      "<dialog units=\"dlu\"><button id=\"x1\"/></dialog>",                           // bad number
      "<layout width=\"10\" height=\"10\"/>",                                        // a layout not in dialog units
      "<panel units=\"dlu\"/>",                                                      // not a dialog
      "<dialog units=\"dlu\">",                                                      // broken
  };
  // The template and the error text are new for each entry, so a message left by an earlier one
  // cannot satisfy the check.
  for (const char* xml : bad) {
    DialogTemplate t;
    std::string error;
    EXPECT_FALSE(t.Parse(xml, &error)) << xml;
    EXPECT_FALSE(error.empty());
  }
  // A layout file in dialog units is a template too.
  DialogTemplate t;
  std::string error;
  EXPECT_TRUE(t.Parse(R"(<layout units="dlu" width="60" height="30" caption="L">
  <button id="1" left="5" top="5" width="40" height="14" text="OK"/></layout>)", &error)) << error;
  ASSERT_EQ(t.controls.size(), 1u);
  EXPECT_EQ(t.caption, L"L");
}

TEST_F(DialogTest, ListViewColumnWidensToItsWidestLine) {
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(
      Template(R"(<dialog units="dlu" width="298" height="231"><listview id="1004" left="20" top="46" width="250" height="76"/></dialog>)"),
      nullptr, Recorder()));
  Hwnd list = d->Item(1004);
  ctl::ListSetColumnWidth(list, 350);
  // Eighty wide letters, meant to need more than the 350 pixels the column starts with.
  std::wstring wide(80, L'W');
  for (const std::wstring& line : {std::wstring(L"a.jpg"), wide}) {
    ctl::ListInsert(list, ctl::ListCount(list), line);
    // The larger of the present width and the line's extent is kept, so the column can grow but
    // not shrink: "a.jpg" leaves it at 350 and the long line widens it.
    ctl::ListSetColumnWidth(list, std::max(ctl::ListColumnWidth(list), ctl::ListTextExtent(list, line)));
  }
  EXPECT_EQ(ctl::ListCount(list), 2);
  EXPECT_EQ(ctl::ListText(list, 1), wide);
  EXPECT_GT(ctl::ListColumnWidth(list), 350);
}

TEST_F(DialogTest, ImageListCutsFramesAndLeavesTheMaskOut) {
  // A 2-frame strip: frame 0 red with a magenta mask corner, frame 1 blue.
  std::filesystem::path strip = root() / "strip.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 4);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 4, 4);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 0, 1);
  // Covers the top left 2 by 2 pixels of frame 0 with the colour that Load is told to treat as the
  // mask.
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 4, 0, 4, 4);
  cairo_fill(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(s, strip.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);

  ImageList list;
  // Frames are 4 pixels wide, so the strip of 8 gives two.
  ASSERT_TRUE(list.Load(strip, 4, 0xFF00FF));
  EXPECT_EQ(list.Count(), 2);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 4);
  cr = cairo_create(out);
  // Green occurs nowhere in the strip, so a green pixel afterwards means that nothing was drawn
  // there.
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  PaintContext pc(cr, 8, 4, FontDesc{});
  list.Draw(pc, 0, 0, 0);
  list.Draw(pc, 1, 4, 0);
  cairo_destroy(cr);
  // Pending drawing must be finished before the pixels are read directly.
  cairo_surface_flush(out);
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(out));
  // Cairo gives the stride in bytes; divided by 4 it counts 32-bit pixels, so row 3, column 3 is
  // px[3 * stride + 3].
  int stride = cairo_image_surface_get_stride(out) / 4;
  EXPECT_EQ(px[0], 0xFF00FF00u);               // masked: the green below shows
  EXPECT_EQ(px[3 * stride + 3], 0xFFFF0000u);  // red
  EXPECT_EQ(px[5], 0xFF0000FFu);               // the second frame
  cairo_surface_destroy(out);
}

}  // namespace
}  // namespace zx::vortal::test

namespace zx::vortal::test {
namespace {

// The lost-files dialog as the uploader runs it: no close, the list filled and
// widened, retry ending with 4 and cancel-the-order with 2.
TEST_F(DialogTest, LostFilesDialogFillsItsListAndEndsWithTheButtonsCodes) {
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(t.Load(std::filesystem::path(ZX_VORTAL_TESTS_DIR) / "data" / "dialog106.xml", &error)) << error;
  EXPECT_EQ(t.font.face, L"宋体");
  EXPECT_EQ(t.controls.size(), 6u);
  struct Case {
    int button, code;
  };
  // One parsed template serves both runs, and each run ends through a different button.
  for (Case c : {Case{1003, 4}, Case{1007, 2}}) {
    bool closeIgnored = false;
    int columnWidth = 0;
    int code = Dialog::RunModal(
        t, nullptr,
        [&](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
          // Looked up from the handle, because RunModal passes the pointer only to the last
          // callback.
          Dialog* d = Dialog::FromHandle(h);
          if (m == WM_INITDIALOG) {
            d->SetCloseItem(CloseItem::Disabled);
            Hwnd list = d->Item(1004);
            ctl::ListSetColumnWidth(list, 350);
            for (const wchar_t* line : {L"D:\\photos\\a.jpg", L"D:\\photos\\b.jpg"}) {
              ctl::ListInsert(list, ctl::ListCount(list), line);
              // Both paths fit into 350 pixels, so the maximum leaves the width as it was, which
              // is checked after the run.
              ctl::ListSetColumnWidth(list, std::max(ctl::ListColumnWidth(list), ctl::ListTextExtent(list, line)));
            }
            columnWidth = ctl::ListColumnWidth(list);
          }
          if (m == WM_COMMAND && (w & 0xFFFF) == 1003) d->End(4);
          if (m == WM_COMMAND && (w & 0xFFFF) == 1007) d->End(2);
          // The flag is set to true when the dialog is shown, so it stays true only if the posted
          // close never turns into a Cancel command.
          if (m == WM_COMMAND && (w & 0xFFFF) == kDialogCancel) closeIgnored = false;
          return 0;
        },
        0,
        [&](Dialog* d) {
          closeIgnored = true;
          // Queued ahead of the click, so the close is handled while the dialog is still running.
          PostMessage(d->Handle(), WM_CLOSE, 0, 0);  // no close box: nothing happens
          PixelRect r = ctl::WindowRect(d->Item(c.button));
          intptr_t pt = MakePointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
          // Posted so that the modal loop handles the click after this callback has returned. The
          // button's command then ends the dialog with its code.
          PostMessage(d->Handle(), WM_LBUTTONDOWN, 1, pt);
          PostMessage(d->Handle(), WM_LBUTTONUP, 0, pt);
        });
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(closeIgnored);
    EXPECT_EQ(columnWidth, 350);
  }
}

}  // namespace
}  // namespace zx::vortal::test
