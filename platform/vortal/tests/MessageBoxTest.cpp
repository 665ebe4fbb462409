#include "platform/vortal/MessageBox.h"

#include <gtest/gtest.h>

#include "VortalFixture.h"
#include "platform/Endpoint.h"

namespace zx::vortal::test {
namespace {

class MessageBoxTest : public VortalTest {};

struct Script {
  std::vector<std::pair<uint32_t, uintptr_t>> keys;  // posted keys
  const wchar_t* click = nullptr;                     // a button to click
  Window* owner = nullptr;
  bool ownerDisabled = false;
  std::vector<std::wstring> names;
};

void Drive(void* context, Window* box) {
  auto* s = static_cast<Script*>(context);
  if (s->owner) s->ownerDisabled = !s->owner->IsEnabled();
  Ref<Ui> ui = Ref<Ui>::Adopt(box->GetUi());
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  for (const wchar_t* n : {L"butn_ok", L"butn_cancel", L"butn_Y", L"butn_N"}) {
    bool found = false;
    Ref<Control>::Adopt(root->Find(n, &found));
    if (found) s->names.push_back(n);
  }
  for (auto [m, wp] : s->keys) PostMessage(box->Handle(), m, wp, 0);
  if (s->click) {
    Ref<Control> b = Ref<Control>::Adopt(root->Find(s->click));
    double x, y, w, h;
    b->WindowRect(&x, &y, &w, &h);
    intptr_t pt = MakePointParam(int(x + w / 2), int(y + h / 2));
    PostMessage(box->Handle(), WM_LBUTTONDOWN, 1, pt);
    PostMessage(box->Handle(), WM_LBUTTONUP, 0, pt);
  }
}

int RunBox(uint32_t style, Script* s) {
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
  };
  const Case cases[] = {
      {kMbYesNoCancel | kMbIconQuestion, {}, L"butn_N", kIdNo},
      {kMbYesNoCancel, {{WM_KEYDOWN, 27}}, nullptr, kIdCancel},
      {kMbYesNoCancel, {{WM_KEYDOWN, 13}}, nullptr, kIdYes},
      {kMbYesNoCancel | kMbDefaultButton2, {{WM_KEYDOWN, 13}}, nullptr, kIdNo},
      // Tab to the second button: Return answers it rather than the default.
      {kMbYesNoCancel, {{WM_KEYDOWN, 9}, {WM_KEYDOWN, 9}, {WM_KEYDOWN, 13}}, nullptr, kIdNo},
      // Without Cancel, Escape and closing do nothing.
      {kMbYesNo, {{WM_KEYDOWN, 27}, {WM_CLOSE, 0}, {WM_KEYDOWN, 13}}, nullptr, kIdYes},
      {kMbOkCancel | kMbIconWarning, {}, L"butn_cancel", kIdCancel},
      {kMbOkCancel, {{WM_CLOSE, 0}}, nullptr, kIdCancel},
      {kMbOk | kMbIconInformation, {{WM_KEYDOWN, 27}}, nullptr, kIdOk},
      {kMbOk, {}, L"butn_ok", kIdOk},
  };
  for (const Case& c : cases) {
    Script s;
    s.keys = c.keys;
    s.click = c.click;
    EXPECT_EQ(RunBox(c.style, &s), c.result) << std::hex << c.style;
  }
  Script names;
  names.keys = {{WM_KEYDOWN, 27}};
  RunBox(kMbYesNoCancel, &names);
  EXPECT_EQ(names.names, (std::vector<std::wstring>{L"butn_cancel", L"butn_Y", L"butn_N"}));
}

TEST_F(MessageBoxTest, OwnerIsDisabledWhileTheBoxRunsAndTheProviderShowsIt) {
  Load(R"(<layout width="100" height="100"/>)", 400, 300);
  Script s;
  s.owner = win.get();
  s.keys = {{WM_KEYDOWN, 13}};
  EXPECT_EQ(RunBox(kMbYesNo | kMbDefaultButton2, &s), kIdNo);
  EXPECT_TRUE(s.ownerDisabled);
  EXPECT_TRUE(win->IsEnabled());

  // Through the platform dialog service: the box is the engine's; Escape answers it.
  SetDialogProvider(CreateDialogProvider());
  PostMessage(nullptr, WM_NULL, 0, 0);
  bool posted = false;
  uintptr_t t = SetTimer(nullptr, 0, 10, [&](Hwnd, uint32_t, uintptr_t, uint32_t) {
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

}  // namespace
}  // namespace zx::vortal::test
