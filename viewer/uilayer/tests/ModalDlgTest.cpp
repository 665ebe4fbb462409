/*
 * Drives the modal message box from inside its own loop and checks its buttons, icon, geometry and
 * result. Showing a box blocks the caller, so a test queues a step first; the step runs while the
 * box is up, copies what it sees into locals and then presses or clicks something to end the box.
 * The results are 1 for OK, 2 for Cancel, 6 for Yes, 7 for No and 8 for Escape or a box that could
 * not be shown. The fixture installs the host that supplies the frame and the layouts, and one
 * test swaps it for a host that refuses the box's layout.
 */
#include <set>

#include "tests/UiTestFrame.h"
#include "uilayer/ModalDlg.h"

namespace uilayer::test {
namespace {

struct Geometry {
  double x = 0, y = 0, w = 0, h = 0;
};

// The host is built from the loaded layout's root, so Load has to come before it. The fixture owns
// the host and hands out a plain pointer to it.
class ModalDlgTest : public UiFrameTest {
 public:
  void SetUp() override {
    UiFrameTest::SetUp();
    Load(kFrameXml);
    host = std::make_unique<CFrameUiHost>(Root().get());
    SetUiLayerHost(host.get());
  }
  Geometry Rect(const wchar_t* name) {
    // A control that is not there gives all zeros.
    Geometry g;
    if (Ref<Control> c = Get(name)) c->WindowRect(&g.x, &g.y, &g.w, &g.h);
    return g;
  }
  bool Shown(const wchar_t* name) {
    Ref<Control> c = Get(name);
    return c && c->IsVisible();
  }
  int Box(int style, double w, double h, const wchar_t* text, std::function<void()> step) {
    // Queued before the call because ShowMessageBox returns only when the box has ended. The step
    // must end the box itself, or the loop goes on waiting. As it runs before Box returns, steps
    // may capture the test's locals by reference.
    Later(std::move(step));
    DlgSize size{w, h};
    return ShowMessageBox(nullptr, L"Caption", text, style, 0, nullptr, &size, nullptr, nullptr, nullptr);
  }

  std::unique_ptr<CFrameUiHost> host;
};

TEST_F(ModalDlgTest, StyleShowsCancelYesNoWithTheInformationIconCentredInTheFrame) {
  std::set<std::wstring> shown;
  Geometry box;
  bool iconSet = false;
  uint32_t iconPixel = 0;
  // 0x43 is 3, for Yes, No and Cancel, plus 0x40, for the information icon.
  int r = Box(0x43, 415, 150, L"Save the changes?", [&] {
    for (const wchar_t* n : {L"butn_ok", L"butn_cancel", L"butn_Y", L"butn_N", L"butn_Y_all", L"img_Message"})
      if (Shown(n)) shown.insert(n);
    box = Rect(L"_DialogSize");
    if (Ref<Control> icon = Get(L"img_Message")) {
      // GetImage returns a counted reference, which Adopt takes over. The pixel is read now
      // because the controls are gone once the box ends.
      Ref<zx::vortal::Image> img = Ref<zx::vortal::Image>::Adopt(icon->GetImage());
      iconSet = static_cast<bool>(img);
      if (img) iconPixel = img->PixelAt(2, 16);
    }
    ClickCentre(L"butn_cancel");
  });
  EXPECT_EQ(r, 2);
  EXPECT_EQ(shown, (std::set<std::wstring>{L"butn_cancel", L"butn_Y", L"butn_N", L"img_Message"}));
  // These are the margins of a frame of 1024 by 738: (1024 - 415) / 2 is 304.5, cut to 304, and
  // (738 - 150) / 2 is 294.
  EXPECT_EQ(box.x, 304);
  EXPECT_EQ(box.y, 294);
  EXPECT_EQ(box.w, 415);
  EXPECT_EQ(box.h, 150);
  ASSERT_TRUE(iconSet);
  // The information icon is the blue one.
  Ref<zx::vortal::Image> info =
      Ref<zx::vortal::Image>::Adopt(zx::vortal::Image::FromFile(zx::ProgramFolder() / "ui" / "icon_info.png"));
  ASSERT_TRUE(info);
  // One pixel stands for the whole icon: the same spot in the file must have the same colour.
  EXPECT_EQ(iconPixel, info->PixelAt(2, 16));
  // Ended: the box's tree has left the frame.
  EXPECT_FALSE(Get(L"_DialogSize"));
}

TEST_F(ModalDlgTest, ButtonsKeysAndCloseGiveTheirResults) {
  struct Case {
    const char* what;
    std::function<void(ModalDlgTest*)> act;
    int result;
  };
  // Expected results for style 0x43, whose buttons run Yes, No, Cancel.
  const Case cases[] = {
      {"cancel", [](ModalDlgTest* t) { t->ClickCentre(L"butn_cancel"); }, 2},
      {"yes", [](ModalDlgTest* t) { t->ClickCentre(L"butn_Y"); }, 6},
      {"no", [](ModalDlgTest* t) { t->ClickCentre(L"butn_N"); }, 7},
      {"escape", [](ModalDlgTest* t) { t->Key(27); }, 8},
      {"enter presses the default button, the first", [](ModalDlgTest* t) { t->Key(13); }, 6},
      {"a click on the dimmed frame does nothing", [](ModalDlgTest* t) {
         // (20, 20) lies outside the box, which starts at (304, 294). The click must leave the box
         // open, so Escape is what ends it, with 8.
         t->Click(20, 20);
         t->Key(27);
       }, 8},
      {"tab goes round the box's buttons only; enter answers the focused one", [](ModalDlgTest* t) {
         // The first Tab lands on Yes and the second on No, so Enter gives 7.
         t->Key(9);
         t->Key(9);
         t->Key(13);
       }, 7},
      {"past the last button tab comes back to the first", [](ModalDlgTest* t) {
         // Yes, No, Cancel and then Yes again: the fourth Tab wraps round without reaching
         // controls of the frame behind.
         for (int i = 0; i < 4; ++i) t->Key(9);
         t->Key(13);
       }, 6},
      {"the first answer wins over a later Escape", [](ModalDlgTest* t) {
         // Both inputs arrive in one step, so the Escape comes after an answer is already set and
         // must not turn 7 into 8.
         t->ClickCentre(L"butn_N");
         t->Key(27);
       }, 7},
  };
  for (const Case& c : cases) {
    int r = Box(0x43, 415, 150, L"Question", [&] { c.act(this); });
    EXPECT_EQ(r, c.result) << c.what;
  }
  // OK in a plain box.
  EXPECT_EQ(Box(0, 415, 150, L"Done", [&] { ClickCentre(L"butn_ok"); }), 1);
  // Enter: the first shown button, the second with 0x100; Escape stays the close path.
  struct Default {
    int style, enter;
  };
  // 0x104 is Yes and No with the second button as default, so Enter gives 7 where plain 4 gives 6.
  // 0x143 does the same with three buttons and an icon.
  for (const Default& c : {Default{0, 1}, Default{0x40, 1}, Default{1, 1}, Default{4, 6},
                           Default{0x104, 7}, Default{0x143, 7}}) {
    EXPECT_EQ(Box(c.style, 415, 150, L"Question", [&] { Key(13); }), c.enter) << std::hex << c.style;
    EXPECT_EQ(Box(c.style, 415, 150, L"Question", [&] { Key(27); }), 8) << std::hex << c.style;
  }
  // Enter on the button the keyboard focused answers that one.
  EXPECT_EQ(Box(0x43, 415, 150, L"Question", [&] {
              // Focus outranks the default: Yes would answer Enter here if No had not been
              // focused.
              Get(L"butn_N")->SetFocus();
              Key(13);
            }),
            7);
}

TEST_F(ModalDlgTest, ButtonsSpeakTheQuestionsLanguageAndLineUpAtTheRightSizedToTheirTexts) {
  struct Seen {
    std::vector<std::wstring> texts;
    std::vector<Geometry> boxes;
    Geometry box;
  };
  // Shows one box and returns copies of its texts and rectangles, in the order Yes, No, Cancel.
  // The copies are needed because the controls leave the frame when the box ends.
  auto show = [&](int style, const wchar_t* text, const wchar_t* cancel) {
    Seen seen;
    Later([&] {
      for (const wchar_t* n : {L"butn_Y", L"butn_N", L"butn_cancel"}) {
        seen.texts.push_back(Get(n)->Text());
        seen.boxes.push_back(Rect(n));
      }
      seen.box = Rect(L"_DialogSize");
      Key(27);
    });
    DlgSize size{415, 150};
    ShowMessageBox(nullptr, L"Caption", text, style, 0, nullptr, &size, nullptr, nullptr, cancel);
    return seen;
  };
  // Whatever the locale, a Chinese question gets Chinese buttons.
  Seen zh = show(0x43, L"是否保存对作品的修改？", nullptr);
  EXPECT_EQ(zh.texts, (std::vector<std::wstring>{L"是", L"否", L"取消"}));
  // The English question gets English buttons in the same run, so the choice follows the text and
  // not a setting made once.
  Seen en = show(0x43, L"Save the changes?", nullptr);
  EXPECT_EQ(en.texts, (std::vector<std::wstring>{L"Yes", L"No", L"Cancel"}));
  // In order, the last one near the box's right edge.
  for (const Seen* s : {&zh, &en}) {
    EXPECT_LT(s->boxes[0].x + s->boxes[0].w, s->boxes[1].x);
    EXPECT_LT(s->boxes[1].x + s->boxes[1].w, s->boxes[2].x);
    const double right = s->boxes[2].x + s->boxes[2].w;
    EXPECT_LE(right, s->box.x + s->box.w);
    // The last button may end at most 30 short of the box's right edge, and the check before it
    // keeps it from sticking out.
    EXPECT_GE(right, s->box.x + s->box.w - 30);
  }
  // Yes and No alone move to the right edge too; a long text widens its button.
  Seen two = show(4, L"Go on?", nullptr);
  // Index 1 is No, the last button shown in style 4. The hidden Cancel is still in the tree, so
  // its entry exists but says nothing about the row.
  EXPECT_GE(two.boxes[1].x + two.boxes[1].w, two.box.x + two.box.w - 30);
  // Only the Cancel text is given, so the other two keep their defaults. The wider button must
  // still fit within the box.
  Seen wide = show(0x43, L"Go on?", L"Keep everything as it was and go back");
  EXPECT_GT(wide.boxes[2].w, 2 * en.boxes[2].w);
  EXPECT_LE(wide.boxes[2].x + wide.boxes[2].w, wide.box.x + wide.box.w);
}

TEST_F(ModalDlgTest, AnObserverSeesTheBoxAndMayAnswerIt) {
  struct Watch : zx::vortal::DialogObserver {
    std::wstring text;
    int ended = -1;
    std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
      text = info.text;
      // A value answers the dialog in the user's place; an empty optional gives no answer, so
      // other kinds of dialog are not answered with 6.
      return info.kind == zx::vortal::DialogKind::MessageBox ? std::optional<int>(6) : std::nullopt;
    }
    void Ended(const zx::vortal::DialogInfo&, int result) override { ended = result; }
  } watch;
  zx::vortal::AddDialogObserver(&watch);
  // No scripted step: the observer answers before the box's loop would run one.
  DlgSize size{415, 150};
  const int r = ShowMessageBox(nullptr, L"Caption", L"Answered for me", 0x43, 0, nullptr, &size, nullptr, nullptr, nullptr);
  // The observer is a local that was registered by address, so it has to be removed before the
  // test returns.
  zx::vortal::RemoveDialogObserver(&watch);
  EXPECT_EQ(r, 6);
  EXPECT_EQ(watch.text, L"Answered for me");
  // Ended receives the observer's own answer, the same number the caller gets.
  EXPECT_EQ(watch.ended, 6);
  EXPECT_FALSE(Shown(L"butn_Y")) << "the box is gone";
}

// The low digit picks the buttons and the next one the icon: 0x24 is 4, Yes and No, plus 0x20, the
// doubt icon. 0x10 and 0x30 share the warning icon.
TEST_F(ModalDlgTest, VisibilityFollowsTheStyle) {
  struct Case {
    int style;
    std::set<std::wstring> buttons;
    const wchar_t* icon;
  };
  const Case cases[] = {
      {0, {L"butn_ok"}, nullptr},
      {4, {L"butn_Y", L"butn_N"}, nullptr},
      {0x24, {L"butn_Y", L"butn_N"}, L"icon_doubt.png"},
      {3, {L"butn_cancel", L"butn_Y", L"butn_N"}, nullptr},
      {0x10, {L"butn_ok"}, L"icon_warning.png"},
      {0x30, {L"butn_ok"}, L"icon_warning.png"},
      {0x40, {L"butn_ok"}, L"icon_info.png"},
  };
  for (const Case& c : cases) {
    std::set<std::wstring> shown;
    uint32_t pixel = 0;
    bool iconShown = false;
    Box(c.style, 415, 150, L"x", [&] {
      // The Yes-to-all button is looked up as well, although no style here expects it; if it
      // appeared, the sets would differ.
      for (const wchar_t* n : {L"butn_ok", L"butn_cancel", L"butn_Y", L"butn_N", L"butn_Y_all"})
        if (Shown(n)) shown.insert(n);
      iconShown = Shown(L"img_Message");
      if (Ref<Control> icon = Get(L"img_Message"))
        if (Ref<zx::vortal::Image> img = Ref<zx::vortal::Image>::Adopt(icon->GetImage())) pixel = img->PixelAt(2, 16);
      // Escape ends the box even when OK is its only button.
      Key(27);
    });
    EXPECT_EQ(shown, c.buttons) << "style " << c.style;
    EXPECT_EQ(iconShown, c.icon != nullptr) << "style " << c.style;
    if (c.icon) {
      Ref<zx::vortal::Image> want =
          Ref<zx::vortal::Image>::Adopt(zx::vortal::Image::FromFile(zx::ProgramFolder() / "ui" / c.icon));
      ASSERT_TRUE(want);
      EXPECT_EQ(pixel, want->PixelAt(2, 16)) << "style " << c.style;
    }
  }
}

TEST_F(ModalDlgTest, AWrappingTextGrowsTheBoxAndAOneLineTextLeavesIt) {
  const wchar_t* longText =
      L"The project could not be saved because the folder it lives in is no longer there. Choose another folder "
      L"and try again, or cancel to keep working on the project as it is.";
  Geometry wrapped, oneLine;
  Box(0x43, 300, 150, longText, [&] {
    wrapped = Rect(L"_DialogSize");
    Key(27);
  });
  Box(0x43, 300, 150, L"Saved.", [&] {
    oneLine = Rect(L"_DialogSize");
    Key(27);
  });
  EXPECT_EQ(wrapped.w, 300);
  // Only the height gives way to a long text; the width stays at the 300 asked for.
  EXPECT_GT(wrapped.h, 150);
  EXPECT_EQ(oneLine.w, 300);
  EXPECT_EQ(oneLine.h, 150);
  // Centred on the size it had before it was sized.
  EXPECT_EQ(oneLine.x, 304);
}

// Its Yes button opens another box and keeps it own box up.
class NestingBox : public CModalMsgBox {
 public:
  explicit NestingBox(ModalDlgTest* t) : t_(t) {}
  void OnButton(Control* sender) override {
    // Buttons other than Yes go to the base class. Yes does not, and that is why the outer box
    // stays open.
    if (sender->Name() != L"butn_Y") return CModalMsgBox::OnButton(sender);
    ModalDlgTest* t = t_;
    // Enter reaches only the innermost box.
    inner = t->Box(0x40, 300, 120, L"Inner", [t] { t->Key(13); });
    // Queued only after the inner box has returned. Queued earlier, the step could run in the
    // inner loop, and its Escape would end the wrong box.
    UiFrameTest::Later([this] {
      outerStillShown = t_->Shown(L"_DialogSize");
      t_->Key(27);
    });
  }
  int inner = -1;
  bool outerStillShown = false;

 private:
  ModalDlgTest* t_;
};

TEST_F(ModalDlgTest, ABoxOpenedFromABoxReturnsWithoutEndingTheOuterOne) {
  auto* box = new NestingBox(this);
  Later([&] { ClickCentre(L"butn_Y"); });
  DlgSize size{415, 150};
  // Show is called on the object directly so that the test can read inner and outerStillShown
  // afterwards; its own reference keeps the box alive until the Release.
  int outer = box->Show(L"Outer", L"Open another?", 0x43, 0, nullptr, &size);
  EXPECT_EQ(box->inner, 1);
  EXPECT_TRUE(box->outerStillShown);
  EXPECT_EQ(outer, 8);
  box->Release();
}

// Refuses the message box's layout.
class NoMessageBoxHost : public IUiLayerHost {
 public:
  explicit NoMessageBoxHost(IUiLayerHost* inner) : inner_(inner) {}
  Control* GetFrameLayout() override { return inner_->GetFrameLayout(); }
  Ui* LoadLayout(const wchar_t* name) override {
    // Only this one name is refused; other layouts and the frame still come from the wrapped host,
    // which is borrowed and has to outlive this one.
    if (std::wstring(name) == L"MessageBox.xml") return nullptr;
    return inner_->LoadLayout(name);
  }

 private:
  IUiLayerHost* inner_;
};

TEST_F(ModalDlgTest, WithoutItsLayoutTheBoxReturnsEightAtOnceAndShowsNothing) {
  NoMessageBoxHost missing(host.get());
  SetUiLayerHost(&missing);
  size_t before = Root()->ChildCount();
  bool ran = false;
  // If a loop ran after all, this step would run in it and set the flag.
  Later([&] { ran = true; });
  DlgSize size{415, 150};
  int r = ShowMessageBox(nullptr, L"Caption", L"Text", 0x43, 0, nullptr, &size, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 8);
  EXPECT_FALSE(ran) << "no loop ran";
  EXPECT_EQ(Root()->ChildCount(), before);
  EXPECT_FALSE(Get(L"_DialogSize"));
  // The step is still queued and refers to the local ran, so it is let through while that variable
  // exists.
  Pump();
}

TEST_F(ModalDlgTest, CustomButtonTextsReplaceTheDefaults) {
  std::wstring ok, cancel, yes;
  Later([&] {
    // The OK button is hidden in this style but still gets its text, so it can be checked along
    // with the shown ones.
    ok = Get(L"butn_ok")->Text();
    cancel = Get(L"butn_cancel")->Text();
    yes = Get(L"butn_Y")->Text();
    Key(13);
  });
  DlgSize size{415, 150};
  // The three texts go in as OK, Yes, Cancel. The caption may be null, and Enter still answers the
  // first shown button, Yes, whatever its text says.
  EXPECT_EQ(ShowMessageBox(nullptr, nullptr, L"t", 0x43, 0, nullptr, &size, L"Fine", L"Sure", L"Stop"), 6);
  EXPECT_EQ(ok, L"Fine");
  EXPECT_EQ(cancel, L"Stop");
  EXPECT_EQ(yes, L"Sure");
}

}  // namespace
}  // namespace uilayer::test
