#include "platform/vortal/FileDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "VortalFixture.h"
#include "platform/Clipboard.h"
#include "platform/Endpoint.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/MessageBox.h"

namespace zx::vortal::test {
namespace {

// Steps run one by one as the dialog's loop gets to them: each step's input
// is handled before the next step looks.
struct Script {
  std::vector<std::function<void(Dialog*)>> steps;
  Dialog* dialog = nullptr;
  size_t next = 0;
  Hwnd probe = nullptr;

  explicit Script(std::vector<std::function<void(Dialog*)>> s) : steps(std::move(s)) {
    probe = CreateMessageWindow(L"probe", L"", [this](Hwnd, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
      if (m == WM_USER && next < steps.size()) {
        steps[next++](dialog);
        PostMessage(probe, WM_USER, 0, 0);
      }
      return 0;
    });
  }
  ~Script() { DestroyWindow(probe); }
  FileDialogOptions Options() {
    FileDialogOptions o;
    o.context = this;
    o.onShown = [](void* c, Dialog* d) {
      auto* s = static_cast<Script*>(c);
      s->dialog = d;
      PostMessage(s->probe, WM_USER, 0, 0);
    };
    return o;
  }
};

void Type(Hwnd to, const std::wstring& text) {
  for (wchar_t ch : text) PostMessage(to, WM_CHAR, static_cast<uintptr_t>(ch), 1);
}
void Key(Hwnd to, uintptr_t vk, intptr_t modifiers = 0) { PostMessage(to, WM_KEYDOWN, vk, 1 | modifiers); }

std::vector<std::wstring> Rows(Dialog* d) {
  std::vector<std::wstring> out;
  Hwnd list = d->Item(kFileList);
  for (int i = 0; i < ctl::ListCount(list); ++i) out.push_back(ctl::ListText(list, i));
  return out;
}

// The middle of a row of the list (below its header of column titles).
intptr_t RowPoint(Dialog* d, int row) {
  Hwnd list = d->Item(kFileList);
  PixelRect r = ctl::WindowRect(list);
  const int rh = ctl::Font(list).pixelHeight + 4;
  return MakePointParam(r.left + 20, r.top + 2 + rh + row * rh + rh / 2);
}

// A click on a row with the mouse message's modifier bits (MK_SHIFT, MK_CONTROL).
void ClickRow(Dialog* d, int row, uintptr_t modifiers = 0) {
  PostMessage(d->Handle(), WM_LBUTTONDOWN, MK_LBUTTON | modifiers, RowPoint(d, row));
  PostMessage(d->Handle(), WM_LBUTTONUP, modifiers, RowPoint(d, row));
}

// A double click on a row of the list, as the display delivers it.
void DoubleClickRow(Dialog* d, int row) {
  const intptr_t pt = RowPoint(d, row);
  PostMessage(d->Handle(), WM_LBUTTONDOWN, 1, pt);
  PostMessage(d->Handle(), WM_LBUTTONUP, 0, pt);
  PostMessage(d->Handle(), WM_LBUTTONDBLCLK, 1, pt);
  PostMessage(d->Handle(), WM_LBUTTONUP, 0, pt);
}

// Sets one environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class FileDialogTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    for (const char* name : {"a.jpg", "b.png", "c.txt", "sub/d.JPG"}) zx::testing::WriteBytes(File(name), "x");
  }
  std::wstring Dir() { return Utf8ToWide(File("").parent_path().string()); }
  std::wstring Path(const char* name) { return Utf8ToWide(File(name).string()); }
  OpenFileRequest Open() {
    OpenFileRequest r;
    r.initialFolder = Dir();
    r.filters = {{L"Pictures", L"*.JPG;*.PNG"}, {L"All files", L"*.*"}};
    return r;
  }
};

TEST_F(FileDialogTest, OpenListsTheFilterMatchesAndTakesTheTypedName) {
  std::vector<std::wstring> rows, allRows;
  bool nameFocused = false;
  Script script({[&](Dialog* d) {
                   rows = Rows(d);
                   nameFocused = ctl::Focused(d->Handle()) == d->Item(kFileName);
                   // The type button steps through the filters.
                   PixelRect r = ctl::WindowRect(d->Item(kFileType));
                   const intptr_t pt = MakePointParam(r.left + 5, r.top + 5);
                   PostMessage(d->Handle(), WM_LBUTTONDOWN, 1, pt);
                   PostMessage(d->Handle(), WM_LBUTTONUP, 0, pt);
                 },
                 [&](Dialog* d) {
                   allRows = Rows(d);
                   Type(d->Handle(), L"b.png");
                   Key(d->Handle(), 13);
                 }});
  EXPECT_EQ(ShowOpenDialog(Open(), script.Options()), std::optional<std::wstring>(Path("b.png")));
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"../", L"sub/", L"a.jpg", L"b.png"}));
  EXPECT_EQ(allRows, (std::vector<std::wstring>{L"../", L"sub/", L"a.jpg", L"b.png", L"c.txt"}));
  EXPECT_TRUE(nameFocused);
}

TEST_F(FileDialogTest, ANamePastedIntoTheNameBoxIsTakenAndTheBoxCopiesBack) {
  struct Board : ClipboardProvider {
    std::optional<std::wstring> text = L"b.png\nignored";
    bool SetText(const std::wstring& t) override { return text = t, true; }
    bool SetPicture(const ClipboardPicture&) override { return false; }
    std::optional<std::wstring> GetText() override { return text; }
  };
  auto board = std::make_shared<Board>();
  SetClipboardProvider(board);
  std::wstring copied;
  Script script({[&](Dialog* d) { Type(d->Handle(), L"\x16\x03"); },
                 [&](Dialog* d) {
                   copied = board->text.value_or(L"");
                   Key(d->Handle(), 13);
                 }});
  EXPECT_EQ(ShowOpenDialog(Open(), script.Options()), std::optional<std::wstring>(Path("b.png")));
  EXPECT_EQ(copied, L"b.png");
  SetClipboardProvider(nullptr);
}

TEST_F(FileDialogTest, AMissingNameKeepsTheDialogOpenAndBackspaceMends) {
  std::wstring status;
  bool stillOpen = false;
  Script script({[&](Dialog* d) {
                   Type(d->Handle(), L"x.png");
                   Key(d->Handle(), 13);
                 },
                 [&](Dialog* d) {
                   status = ctl::Text(d->Item(kFileStatus));
                   stillOpen = ctl::IsShown(d->Handle());
                   Type(d->Handle(), L"\b\b\b\b\ba");  // "x.png" gone, "a" then the default extension
                   Key(d->Handle(), 13);
                 }});
  OpenFileRequest r = Open();
  r.defaultExtension = L"jpg";
  EXPECT_EQ(ShowOpenDialog(r, script.Options()), std::optional<std::wstring>(Path("a.jpg")));
  EXPECT_EQ(status, L"File not found: x.png");
  EXPECT_TRUE(stillOpen);
}

TEST_F(FileDialogTest, DoubleClicksEnterFoldersGoUpAndChooseFiles) {
  std::vector<std::wstring> inSub, backUp;
  Script script({[&](Dialog* d) { DoubleClickRow(d, 1); },  // sub/
                 [&](Dialog* d) {
                   inSub = Rows(d);
                   DoubleClickRow(d, 0);  // ../
                 },
                 [&](Dialog* d) {
                   backUp = Rows(d);
                   DoubleClickRow(d, 2);  // a.jpg
                 }});
  EXPECT_EQ(ShowOpenDialog(Open(), script.Options()), std::optional<std::wstring>(Path("a.jpg")));
  EXPECT_EQ(inSub, (std::vector<std::wstring>{L"../", L"d.JPG"}));
  EXPECT_EQ(backUp, (std::vector<std::wstring>{L"../", L"sub/", L"a.jpg", L"b.png"}));
}

TEST_F(FileDialogTest, EscapeCancels) {
  Script script({[&](Dialog* d) { Key(d->Handle(), 27); }});
  EXPECT_FALSE(ShowOpenDialog(Open(), script.Options()).has_value());
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacingAndAddsTheDefaultExtension) {
  enum Answer { kNone, kYes, kNo };
  struct Case {
    const wchar_t* typed;
    Answer answer;
    bool asked;
    std::optional<std::wstring> chosen;
  };
  const Case cases[] = {{L"", kYes, true, Path("b.png")},         // the proposed name exists
                        {L"", kNo, true, std::nullopt},           // No keeps the dialog; then Escape
                        {L"\b\b\b\b\bnew", kNone, false, Path("new.png")}};
  for (const Case& c : cases) {
    bool asked = false, openAfterNo = false;
    Script script({[&](Dialog* d) {
                     Type(d->Handle(), c.typed);
                     Key(d->Handle(), 13);
                   },
                   [&](Dialog*) {
                     Hwnd box = FindWindow(kWindowClass, L"Confirm Save As");
                     asked = box != nullptr;
                     if (!box) return;
                     if (c.answer == kYes) return Key(box, 13);
                     // No is the second of two buttons at the box's bottom right.
                     const intptr_t pt = MakePointParam(300, 107);
                     PostMessage(box, WM_LBUTTONDOWN, 1, pt);
                     PostMessage(box, WM_LBUTTONUP, 0, pt);
                   },
                   [&](Dialog* d) {
                     openAfterNo = ctl::IsShown(d->Handle());
                     Key(d->Handle(), 27);
                   }});
    SaveFileRequest r;
    r.initialFolder = Dir();
    r.proposedName = L"b.png";
    r.defaultExtension = L"png";
    EXPECT_EQ(ShowSaveDialog(r, script.Options()), c.chosen) << c.answer;
    EXPECT_EQ(asked, c.asked) << c.answer;
    if (c.answer == kNo) {
      EXPECT_TRUE(openAfterNo);
    }
  }
}

TEST_F(FileDialogTest, TheEngineProviderAnswersOpenAndSaveAndCancelsFolders) {
  SetDialogProvider(CreateDialogProvider());
  EXPECT_FALSE(ShowChooseFolder(FolderRequest{}).has_value());
  // The dialog is found by its caption once its loop runs.
  std::wstring caption;
  Hwnd probe = CreateMessageWindow(L"probe", L"", [&](Hwnd self, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
    if (m != WM_USER) return 0;
    if (Hwnd dialog = FindWindow(kWindowClass, caption.c_str())) {
      Type(dialog, caption == L"Keep a copy" ? L"d.png" : L"c.txt");
      Key(dialog, 13);
    } else {
      PostMessage(self, WM_USER, 0, 0);
    }
    return 0;
  });
  OpenFileRequest open = Open();
  open.title = caption = L"Pick a picture";
  open.filters.clear();
  PostMessage(probe, WM_USER, 0, 0);
  EXPECT_EQ(ShowOpenFiles(open), std::optional<std::vector<std::wstring>>({Path("c.txt")}));
  SaveFileRequest save;
  save.initialFolder = Dir();
  save.title = caption = L"Keep a copy";
  PostMessage(probe, WM_USER, 0, 0);
  EXPECT_EQ(ShowSaveFile(save), std::optional<std::wstring>(Path("d.png")));
  DestroyWindow(probe);
  SetDialogProvider(nullptr);
}

}  // namespace
}  // namespace zx::vortal::test
