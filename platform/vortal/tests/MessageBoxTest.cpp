/*
 * Runs real message boxes and checks the result each one returns. The call that shows a box comes
 * back only once the box is answered, so every test arranges the answer beforehand: an onShown
 * callback or a timer posts key, mouse or close messages, which are handled while the call is
 * still running. What a callback sees travels through the options' context pointer into a struct
 * on the caller's stack, read after the call returns.
 */
#include "platform/vortal/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "VortalFixture.h"
#include "core/WindowData.h"
#include "platform/Endpoint.h"
#include "platform/Text.h"

namespace zx::vortal::test {
namespace {

class MessageBoxTest : public VortalTest {};

// Goes both ways: keys, click and owner tell Drive what to do, while ownerDisabled, offersClose
// and names are filled in by it.
struct BoxScript {
  // Each pair is a message and its wParam, so WM_CLOSE fits here as well as a key press.
  std::vector<std::pair<uint32_t, uintptr_t>> keys;  // posted keys
  const wchar_t* click = nullptr;                     // a button to click
  Window* owner = nullptr;
  bool ownerDisabled = false;
  bool offersClose = false;  // its frame offers the window manager's close
  // Buttons found, in the order Drive looks them up, which need not be their order on screen.
  std::vector<std::wstring> names;
};

// Posts its input instead of sending it, so nothing answers the box until this callback has
// returned.
void Drive(void* context, Window* box) {
  auto* s = static_cast<BoxScript*>(context);
  // Has to be sampled here, because the owner is enabled again by the time the call returns.
  if (s->owner) s->ownerDisabled = !s->owner->IsEnabled();
  s->offersClose = !box->Data()->noClose;
  Ref<Ui> ui = Ref<Ui>::Adopt(box->GetUi());
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  for (const wchar_t* n : {L"butn_ok", L"butn_cancel", L"butn_Y", L"butn_N"}) {
    bool found = false;
    // Only the flag counts: a button that the style leaves out is skipped.
    Ref<Control>::Adopt(root->Find(n, &found));
    if (found) s->names.push_back(n);
  }
  for (auto [m, wp] : s->keys) PostMessage(box->Handle(), m, wp, 0);
  if (s->click) {
    Ref<Control> b = Ref<Control>::Adopt(root->Find(s->click));
    double x, y, w, h;
    b->WindowRect(&x, &y, &w, &h);
    // Aims at the middle of the button: with x 100 and w 80 the click lands at 140.
    intptr_t pt = MakePointParam(int(x + w / 2), int(y + h / 2));
    PostMessage(box->Handle(), WM_LBUTTONDOWN, 1, pt);
    PostMessage(box->Handle(), WM_LBUTTONUP, 0, pt);
  }
}

int RunBox(uint32_t style, BoxScript* s) {
  MessageBoxOptions o;
  o.owner = s->owner;
  o.onShown = Drive;
  o.context = s;
  return ShowMessageBox(L"Save the changes?", L"Editor", style, o);
}

TEST_F(MessageBoxTest, ButtonsKeysAndDefaultsGiveTheWindowsResults) {
  struct Case {
    uint32_t style;
    std::vector<std::pair<uint32_t, uintptr_t>> keys;
    const wchar_t* click;
    int result;
    bool offersClose;
  };
  // Key codes 13, 27 and 9 are Return, Escape and Tab. Messages are handled in the order listed,
  // so a row with WM_CLOSE before Return that yields kIdYes shows that the close left the box
  // open.
  const Case cases[] = {
      {kMbYesNoCancel | kMbIconQuestion, {}, L"butn_N", kIdNo, true},
      {kMbYesNoCancel, {{WM_KEYDOWN, 27}}, nullptr, kIdCancel, true},
      {kMbYesNoCancel, {{WM_KEYDOWN, 13}}, nullptr, kIdYes, true},
      {kMbYesNoCancel | kMbDefaultButton2, {{WM_KEYDOWN, 13}}, nullptr, kIdNo, true},
      // Tab to the second button: Return answers it rather than the default.
      {kMbYesNoCancel, {{WM_KEYDOWN, 9}, {WM_KEYDOWN, 9}, {WM_KEYDOWN, 13}}, nullptr, kIdNo, true},
      // Without Cancel, closing does nothing and no close is offered;
      // Escape answers No, whichever button is the default.
      {kMbYesNo, {{WM_CLOSE, 0}, {WM_KEYDOWN, 13}}, nullptr, kIdYes, false},
      {kMbYesNo, {{WM_CLOSE, 0}, {WM_KEYDOWN, 27}}, nullptr, kIdNo, false},
      {kMbYesNo | kMbDefaultButton2, {{WM_KEYDOWN, 27}, {WM_KEYDOWN, 13}}, nullptr, kIdNo, false},
      {kMbOkCancel | kMbIconWarning, {}, L"butn_cancel", kIdCancel, true},
      {kMbOkCancel, {{WM_CLOSE, 0}}, nullptr, kIdCancel, true},
      {kMbOk | kMbIconInformation, {{WM_KEYDOWN, 27}}, nullptr, kIdOk, true},
      {kMbOk, {}, L"butn_ok", kIdOk, true},
  };
  for (const Case& c : cases) {
    // A fresh script for each case, since Drive appends to names.
    BoxScript s;
    s.keys = c.keys;
    s.click = c.click;
    EXPECT_EQ(RunBox(c.style, &s), c.result) << std::hex << c.style;
    EXPECT_EQ(s.offersClose, c.offersClose) << std::hex << c.style;
  }
  BoxScript names;
  // Without some answer the box would stay open and the call would not return.
  names.keys = {{WM_KEYDOWN, 27}};
  RunBox(kMbYesNoCancel, &names);
  EXPECT_EQ(names.names, (std::vector<std::wstring>{L"butn_cancel", L"butn_Y", L"butn_N"}));
}

TEST_F(MessageBoxTest, OwnerIsDisabledWhileTheBoxRunsAndTheProviderShowsIt) {
  Load(R"(<layout width="100" height="100"/>)", 400, 300);
  BoxScript s;
  s.owner = win.get();
  s.keys = {{WM_KEYDOWN, 13}};
  EXPECT_EQ(RunBox(kMbYesNo | kMbDefaultButton2, &s), kIdNo);
  EXPECT_TRUE(s.ownerDisabled);
  EXPECT_TRUE(win->IsEnabled());

  // Through the platform dialog service: the box is the engine's; Escape answers it.
  SetDialogProvider(CreateDialogProvider());
  PostMessage(nullptr, WM_NULL, 0, 0);
  bool posted = false;
  // This request sets no callback, so the timer looks for the box by class and caption every 10
  // ms. It captures locals by reference and must be killed before they go out of scope.
  uintptr_t t = SetTimer(nullptr, 0, 10, [&](Hwnd, uint32_t, uintptr_t, uint32_t) {
    // The box may still exist at the next tick; one Escape is enough.
    if (posted) return;
    if (Hwnd box = FindWindow(kWindowClass, L"Question")) {
      PostMessage(box, WM_KEYDOWN, 27, 0);
      posted = true;
    }
  });
  MessageBoxRequest r;
  r.text = L"Go on?";
  r.caption = L"Question";
  r.style = kMbYesNoCancel;
  EXPECT_EQ(zx::ShowMessageBox(r), kIdCancel);
  KillTimer(nullptr, t);
  SetDialogProvider(nullptr);
}

TEST_F(MessageBoxTest, ButtonsSpeakTheQuestionsLanguageAndLineUpAtTheRightSizedToTheirTexts) {
  // Puts LANG back even when an ASSERT leaves the test early. The value is copied because setenv
  // may invalidate what getenv returned, and an unset variable is kept apart from an empty one.
  struct KeepLang {
    std::optional<std::string> lang = std::getenv("LANG") ? std::optional<std::string>(std::getenv("LANG")) : std::nullopt;
    ~KeepLang() {
      if (lang) ::setenv("LANG", lang->c_str(), 1);
      else ::unsetenv("LANG");
    }
  } keep;
  // The vectors run in parallel: index 0 is Yes, 1 is No, 2 is Cancel.
  struct Seen {
    std::vector<std::wstring> texts;
    std::vector<double> lefts, rights;
    int boxWidth = 0;
  };
  // LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared for LANG to decide. The
  // caller's options are copied, and only context and onShown are replaced.
  auto run = [](const wchar_t* lang, const std::wstring& text, const MessageBoxOptions& given = {}) {
    ::setenv("LANG", WideToUtf8(lang).c_str(), 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    Seen seen;
    MessageBoxOptions o = given;
    o.context = &seen;
    o.onShown = [](void* context, Window* box) {
      auto* s = static_cast<Seen*>(context);
      box->GetRect(nullptr, nullptr, &s->boxWidth, nullptr);
      Ref<Ui> ui = Ref<Ui>::Adopt(box->GetUi());
      Ref<Control> root = Ref<Control>::Adopt(ui->Root());
      for (const wchar_t* n : {L"butn_Y", L"butn_N", L"butn_cancel"}) {
        Ref<Control> b = Ref<Control>::Adopt(root->Find(n));
        double x, y, w, h;
        b->WindowRect(&x, &y, &w, &h);
        s->texts.push_back(b->Text());
        s->lefts.push_back(x);
        s->rights.push_back(x + w);
      }
      PostMessage(box->Handle(), WM_KEYDOWN, 27, 0);
    };
    EXPECT_EQ(ShowMessageBox(text, L"", kMbYesNoCancel, o), kIdCancel);
    return seen;
  };
  // A Chinese question in a program started without a Chinese locale.
  Seen zh = run(L"C.UTF-8", L"是否保存对作品的修改？");
  EXPECT_EQ(zh.texts, (std::vector<std::wstring>{L"是", L"否", L"取消"}));
  // The locale again contradicts the question, so buttons that followed LANG would fail.
  Seen en = run(L"zh_CN.UTF-8", L"Save the changes to the project?");
  EXPECT_EQ(en.texts, (std::vector<std::wstring>{L"Yes", L"No", L"Cancel"}));
  // Without letters the user's language decides; named buttons stay as named.
  MessageBoxOptions named;
  named.yes = L"Save";
  EXPECT_EQ(run(L"zh_CN.UTF-8", L"?", named).texts, (std::vector<std::wstring>{L"Save", L"否", L"取消"}));
  // Left to right in order, the last one near the right edge; a long text widens its button.
  ASSERT_EQ(en.lefts.size(), 3u);
  EXPECT_LT(en.rights[0], en.lefts[1]);
  EXPECT_LT(en.rights[1], en.lefts[2]);
  // In a box 400 wide, the last button must end between 370 and 400.
  EXPECT_GE(en.rights[2], en.boxWidth - 30);
  EXPECT_LE(en.rights[2], en.boxWidth);
  MessageBoxOptions wide;
  wide.cancel = L"Keep everything as it was and go back";
  Seen w = run(L"C.UTF-8", L"Go on?", wide);
  // Compares the same button under two texts: if "Cancel" takes 80, the long text must take more
  // than 160.
  EXPECT_GT(w.rights[2] - w.lefts[2], 2 * (en.rights[2] - en.lefts[2]));
  EXPECT_LE(w.rights[2], w.boxWidth);
}

}  // namespace
}  // namespace zx::vortal::test
