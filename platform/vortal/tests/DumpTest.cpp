// The window description and its ZENTRIX_UI_DUMP file.
#include <thread>

#include "platform/Desktop.h"
#include "platform/FileIo.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/MessageBox.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// The label's text holds a backslash, a line break and a tab, characters that would blur or break
// a dump made of lines. The edit has no text, so it is expected to have a control line but no text
// line.
const char kLayout[] = R"(<layout width="300" height="200">
  <label name="label" left="10" top="10" width="200" height="20" text="a\b&#10;c&#9;d"/>
  <edit name="empty" left="10" top="40" width="100" height="20"/>
</layout>)";

class DumpTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    dump = File("ui.dump");
    // Set before the test body loads or shows a window; TearDown removes it so that later tests in
    // the process don't write here.
    setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZENTRIX_UI_DUMP");
    VortalTest::TearDown();
  }

 public:
  // A file that can't be read and an empty one both come back as "", so a test that expects ""
  // accepts either.
  std::string Read() { return ReadWholeFile(dump).value_or(""); }
  std::filesystem::path dump;
};

TEST_F(DumpTest, AWindowAndTheMessageBoxOverItThenTheWindowAlone) {
  Load(kLayout, 300, 200);
  win->Show(kShowNormal);
  win->Paint();
  // In the file the label's text reads a\\b\nc\td: the backslash is doubled and the line break and
  // the tab take two characters each, so one text stays on one line.
  EXPECT_EQ(Read(),
            "window 0x0 0 0 300 200 test\n"
            "control label label 10 10 200 20 1\n"
            "control empty edit 10 40 100 20 1\n"
            "text label a\\\\b\\nc\\td\n");
  struct Seen {
    DumpTest* test;
    std::string during;
  } seen{this, ""};
  MessageBoxOptions options;
  options.owner = win.get();
  options.context = &seen;
  options.onShown = [](void* context, Window* box) {
    auto* s = static_cast<Seen*>(context);
    box->Paint();
    s->during = s->test->Read();
    // Posted rather than handled here, so the key is processed after this callback has returned;
    // Escape then closes the box and lets ShowMessageBox return to the test.
    PostMessage(box->Handle(), WM_KEYDOWN, VK_ESCAPE, 1);
  };
  ShowMessageBox(L"Keep the changes?", L"Editor", kMbYesNoCancel, options);
  // rfind with position 0 can match at the very start alone, so this checks that the owner comes
  // first. The next search begins with a line break and so needs another window line further down.
  EXPECT_EQ(seen.during.rfind("window 0x0 0 0 300 200 test\n", 0), 0u) << seen.during;
  EXPECT_NE(seen.during.find("\nwindow 0x0 "), std::string::npos) << seen.during;
  EXPECT_NE(seen.during.find(" Editor\n"), std::string::npos) << seen.during;
  EXPECT_NE(seen.during.find("\ncontrol butn_Y button "), std::string::npos) << seen.during;
  EXPECT_NE(seen.during.find("\ntext butn_N No\n"), std::string::npos) << seen.during;
  EXPECT_NE(seen.during.find("\ntext text Keep the changes?\n"), std::string::npos) << seen.during;
  const std::string after = Read();
  EXPECT_EQ(after.find("Editor"), std::string::npos) << after;
  EXPECT_EQ(after.rfind("window 0x0 0 0 300 200 test\n", 0), 0u) << after;
  // A hidden window leaves the file.
  win->Show(kShowHide);
  EXPECT_EQ(Read(), "");
}

TEST_F(DumpTest, AMessageBoxSpeaksTheUsersLanguageAndGrowsToItsWholeText) {
  struct Seen {
    std::string dump;
    int textW = 0, textH = 0, labelH = 0, boxH = 0;
  };
  auto run = [](const std::wstring& text, Seen* seen) {
    MessageBoxOptions options;
    options.context = seen;
    options.onShown = [](void* context, Window* box) {
      auto* s = static_cast<Seen*>(context);
      s->dump = DescribeShownWindows();
      Ref<Ui> ui = Ref<Ui>::Adopt(box->GetUi());
      Ref<Control> root = Ref<Control>::Adopt(ui->Root());
      Ref<Control> label = Ref<Control>::Adopt(root->Find(L"text"));
      int w = 0;
      label->MeasuredSize(&w, &s->labelH);
      box->GetRect(nullptr, nullptr, nullptr, &s->boxH);
      PostMessage(box->Handle(), WM_KEYDOWN, VK_RETURN, 1);
    };
    ShowMessageBox(text, L"Big", kMbYesNo, options);
  };
  const char* lang = std::getenv("LANG");
  // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
  // and an empty LANG are both kept as "", and both end up unset at the restore.
  const std::string saved = lang ? lang : "";
  setenv("LANG", "zh_CN.UTF-8", 1);
  // LC_ALL and LC_MESSAGES take precedence over LANG for messages, so either one would mask the
  // language set here.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  Seen zh;
  run(L"保存吗？", &zh);
  EXPECT_NE(zh.dump.find("\ntext butn_Y 是\ntext butn_N 否\n"), std::string::npos) << zh.dump;
  setenv("LANG", "en_US.UTF-8", 1);
  Seen en;
  std::wstring longText;
  for (int i = 0; i < 400; ++i) longText += L"word ";
  run(longText, &en);
  if (saved.empty()) unsetenv("LANG");
  else setenv("LANG", saved.c_str(), 1);
  EXPECT_NE(en.dump.find("\ntext butn_Y Yes\ntext butn_N No\n"), std::string::npos) << en.dump;
  // 2,000 characters: the box grew and its text box holds every wrapped line.
  EXPECT_GT(en.boxH, 300);
  EXPECT_NE(en.dump.find("control text label 20 20 "), std::string::npos) << en.dump;
  // 2000 * 6 / 480 is 25 lines, and 17 for each gives a lower bound of 425.
  EXPECT_GE(en.labelH, 17 * (2000 * 6 / 480)) << "at least as many lines as 2,000 narrow characters make";
}

TEST_F(DumpTest, AMessageBoxTallerThanTheWorkAreaScrollsItsWholeText) {
  struct Seen {
    std::string dump;
    int boxH = 0, textH = 0;
    double view = 0, full = 0;
    std::vector<double> tops;
  } seen;
  std::wstring text;
  for (int i = 1; i <= 300; ++i) text += L"line " + std::to_wstring(i) + L"\n";
  MessageBoxOptions options;
  options.context = &seen;
  options.onShown = [](void* context, Window* box) {
    auto* s = static_cast<Seen*>(context);
    s->dump = DescribeShownWindows();
    box->GetRect(nullptr, nullptr, nullptr, &s->boxH);
    Ref<Ui> ui = Ref<Ui>::Adopt(box->GetUi());
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    Ref<Control> label = Ref<Control>::Adopt(root->Find(L"text"));
    Ref<Control> view = Ref<Control>::Adopt(root->Find(L"textview"));
    // Without the label or the view the box still has to be closed, or the test would hang in
    // ShowMessageBox. The comma expression drops PostMessage's result so that the lambda returns
    // void; view stays 0, and the ASSERT_GT below then fails with the dump.
    if (!label || !view) return PostMessage(box->Handle(), WM_KEYDOWN, VK_RETURN, 1), void();
    int w = 0;
    label->MeasuredSize(&w, &s->textH);
    s->view = view->Height(), s->full = label->Height();
    s->tops.push_back(label->Top());
    // Wheel down a notch, then the keys: End, Up, Home; the first line again at the top.
    for (const char* line : {"wheel 100 100 -120", "key 35", "key 38", "key 33", "key 36"}) {
      std::string out;
      EXPECT_TRUE(ReplayInputLine(box, line, &out)) << line;
      s->tops.push_back(label->Top());
    }
    PostMessage(box->Handle(), WM_KEYDOWN, VK_RETURN, 1);
  };
  ShowMessageBox(text, L"Tall", kMbOk, options);
  const zx::ScreenRect work = GetDesktopFacts().workArea;
  EXPECT_LE(seen.boxH, work.bottom - work.top) << "grows only up to the work area";
  ASSERT_GT(seen.view, 0) << seen.dump;
  EXPECT_GE(seen.full, seen.textH) << "every line is in the label";
  EXPECT_GT(seen.full, seen.view);
  EXPECT_NE(seen.dump.find("line 300\\n"), std::string::npos) << "the dump holds the whole text";
  // The top at which the label's bottom meets the bottom of the view. With a view of 500 and a
  // label of 5100 it is -4600; Up then gives -4580, and Page Up moves by the view less 20, to
  // -4100, with 0 as the upper limit.
  const double end = seen.view - seen.full;
  ASSERT_EQ(seen.tops.size(), 6u);
  EXPECT_EQ(seen.tops[0], 0);
  EXPECT_EQ(seen.tops[1], -60);
  EXPECT_EQ(seen.tops[2], end);
  EXPECT_EQ(seen.tops[3], end + 20);
  EXPECT_EQ(seen.tops[4], std::min(0.0, end + 20 + seen.view - 20));
  EXPECT_EQ(seen.tops[5], 0);
}

TEST_F(DumpTest, DialogItemsAreListedWithTheirTexts) {
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(t.Parse(R"(<dialog units="dlu" font="Sans,9" width="100" height="60" caption="Ask">
  <label id="10" left="5" top="5" width="90" height="10" text="Name:"/>
  <button id="1" left="5" top="40" width="40" height="14" default="1" text="OK"/>
</dialog>)", &error)) << error;
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [](Hwnd, uint32_t, uintptr_t, intptr_t) -> intptr_t {
    return 0;
  }));
  ASSERT_TRUE(d);
  d->TopWindow()->Show(kShowNormal);
  d->TopWindow()->Paint();
  const std::string text = Read();
  EXPECT_NE(text.find(" Ask\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nitem 10 label "), std::string::npos) << text;
  EXPECT_NE(text.find("\nitem 1 button "), std::string::npos) << text;
  EXPECT_NE(text.find("\nitemtext 10 Name:\nitemtext 1 OK\n"), std::string::npos) << text;
  d->TopWindow()->Destroy();
}

TEST_F(DumpTest, AReaderNeverSeesHalfAFile) {
  Load(kLayout, 300, 200);
  win->Show(kShowNormal);
  Ref<Control> label = Get(L"label");
  // Each rewrite is longer than the last, so a torn file shows as a cut line.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (reads < 1000 && !stop) {
      std::optional<std::string> text = ReadWholeFile(dump);
      // No file yet, or an empty one, counts neither as a read nor as torn.
      if (!text || text->empty()) continue;
      ++reads;
      const bool whole = text->rfind("window ", 0) == 0 && text->back() == '\n' &&
                         text->find("\ntext label value ") != std::string::npos && text->find("control empty") != std::string::npos;
      if (!whole) ++torn;
    }
  });
  std::wstring value = L"value ";
  // The limit on i keeps the test from running for ever when the reader gets nothing; stop then
  // releases the reader before the join.
  for (int i = 0; reads < 1000 && i < 100000; ++i) {
    value += static_cast<wchar_t>(L'a' + i % 26);
    if (value.size() > 300) value = L"value ";
    label->SetText(value.c_str());
    win->Paint();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(reads, 1000);
  EXPECT_EQ(torn, 0);
}

TEST_F(DumpTest, AnObserverSeesBoxesAndDialogsAndMayAnswer) {
  struct Watch : DialogObserver {
    std::vector<std::wstring> shown;
    std::vector<int> ended;
    std::optional<int> answer;
    std::optional<int> Shown(const DialogInfo& info) override {
      shown.push_back(std::to_wstring(static_cast<int>(info.kind)) + L" " + info.caption + L" " + info.text);
      EXPECT_TRUE(info.window);
      return answer;
    }
    void Ended(const DialogInfo&, int result) override { ended.push_back(result); }
  } watch;
  AddDialogObserver(&watch);
  watch.answer = kIdNo;
  EXPECT_EQ(ShowMessageBox(L"Save?", L"Editor", kMbYesNoCancel), kIdNo);
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(t.Parse(R"(<dialog units="dlu" font="Sans,9" width="100" height="60" caption="Ask">
  <button id="1" left="5" top="40" width="40" height="14" default="1" text="OK"/>
</dialog>)", &error)) << error;
  // 7 is no item's id in this template, so the result can have come from the observer alone.
  watch.answer = 7;
  EXPECT_EQ(Dialog::RunModal(t, nullptr, [](Hwnd, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }), 7);
  // The observer was registered by address and lives in this stack frame, so it is taken out
  // before the test returns.
  RemoveDialogObserver(&watch);
  // The kind is 0 for a message box and 1 for a dialog; the dialog is reported with an empty text,
  // hence the trailing space.
  EXPECT_EQ(watch.shown, (std::vector<std::wstring>{L"0 Editor Save?", L"1 Ask "}));
  EXPECT_EQ(watch.ended, (std::vector<int>{kIdNo, 7}));
  EXPECT_EQ(Read(), "") << "both windows went";
}

}  // namespace
}  // namespace zx::vortal::test
