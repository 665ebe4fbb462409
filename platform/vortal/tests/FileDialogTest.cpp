/*
 * Runs the open, save and folder dialogs without a user: posted window messages stand in for mouse
 * and keyboard, and the returned paths are compared with files the fixture has written. A show
 * call blocks until its dialog ends, so the input has to come from inside the dialog's message
 * loop. Script does that by posting itself a message for each step, and the step lambdas copy what
 * they see into locals that the expectations read after the call returns. The test of the dialog
 * provider has no such hook and instead looks for each dialog by its caption. Providers, observers
 * and environment variables outlast a single dialog, so the tests that set them put them back.
 */
#include "platform/vortal/FileDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "VortalFixture.h"
#include "platform/Clipboard.h"
#include "platform/Endpoint.h"
#include "platform/FileIo.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/MessageBox.h"

namespace zx::vortal::test {
namespace {

// Steps run one by one as the dialog's loop gets to them: each step's input
// is handled before the next step looks.
struct Script {
  // A step should post its input and return. What that input brings about can be seen from the
  // next step on, not within the same one.
  std::vector<std::function<void(Dialog*)>> steps;
  // Null until onShown runs; the steps get it as their argument.
  Dialog* dialog = nullptr;
  size_t next = 0;
  // A message-only carrier for WM_USER, separate from the dialog, so the script's own messages do
  // not reach the dialog's handler.
  Hwnd probe = nullptr;

  // The window procedure captures this, so a Script has to stay where it was built: a copy or a
  // move would leave the probe calling the old address.
  explicit Script(std::vector<std::function<void(Dialog*)>> s) : steps(std::move(s)) {
    probe = CreateMessageWindow(L"probe", L"", [this](Hwnd, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
      // The check on the count ends the chain. With two steps three WM_USER messages are handled,
      // and the third finds next == 2 and posts nothing more.
      if (m == WM_USER && next < steps.size()) {
        // The index goes up before the step is called, so if a message loop runs inside the step
        // and delivers another WM_USER, the following step runs and not the same one again.
        steps[next++](dialog);
        // Posted after the step has returned, and so queued behind the input that the step posted.
        // If a step types "b.png" and Enter, those six messages come first and then the one that
        // starts the next step.
        PostMessage(probe, WM_USER, 0, 0);
      }
      return 0;
    });
  }
  // Destroying the probe also ends the use of the captured this. Steps that had no turn because
  // the dialog closed early are simply dropped.
  ~Script() { DestroyWindow(probe); }
  // The options hold a bare pointer to this Script, which therefore has to outlive the show call
  // they are passed to.
  FileDialogOptions Options() {
    FileDialogOptions o;
    o.context = this;
    // The lambda captures nothing and finds its Script through the context pointer. The first
    // WM_USER is posted here, once there is a dialog to hand to the steps.
    o.onShown = [](void* c, Dialog* d) {
      auto* s = static_cast<Script*>(c);
      s->dialog = d;
      PostMessage(s->probe, WM_USER, 0, 0);
    };
    return o;
  }
};

// One WM_CHAR goes out for each wchar_t, with a repeat count of 1. Control characters travel the
// same way, so "\b" in the text is a Backspace and "\x01" is Ctrl+A.
void Type(Hwnd to, const std::wstring& text) {
  for (wchar_t ch : text) PostMessage(to, WM_CHAR, static_cast<uintptr_t>(ch), 1);
}
// The low bits of the last parameter are the repeat count, 1, and modifiers such as kKeyShiftBit
// are set beside it. Only the key's press is posted, no release.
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
  const int rh = FileDialogRowHeight(list);
  // The row counts from the first one in view, not from the start of the list, as no scroll offset
  // enters the sum. With rows 20 pixels high, row 0 is at top + 2 + 20 + 10 = top + 32 and row 2
  // at top + 72. The point goes with messages to the dialog's handle, not to the list's.
  return MakePointParam(r.left + 20, r.top + 2 + rh + row * rh + rh / 2);
}

// A click on a row with the mouse message's modifier bits (MK_SHIFT, MK_CONTROL).
void ClickRow(Dialog* d, int row, uintptr_t modifiers = 0) {
  // The button's own bit is set on the press and absent on the release, as in real mouse messages.
  // Both points are worked out before either message is handled, so they agree.
  PostMessage(d->Handle(), WM_LBUTTONDOWN, MK_LBUTTON | modifiers, RowPoint(d, row));
  PostMessage(d->Handle(), WM_LBUTTONUP, modifiers, RowPoint(d, row));
}

// A double click on a row of the list, as the display delivers it.
void DoubleClickRow(Dialog* d, int row) {
  // Taken once, before any of the four messages is handled, so all of them carry the same point
  // whatever the first click does to the list.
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
    // The old value is copied into a string before the variable changes, since setenv and unsetenv
    // may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    // A null value means the variable is to be absent for the scope, which is not the same as
    // empty.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to live as long as the object; string literals do.
  const char* name_;
  // Holds nothing if the variable was unset before, so that the destructor unsets it again and
  // does not leave it set to an empty string.
  std::optional<std::string> saved_;
};

class FileDialogTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    // The names differ in case from the patterns in Open(), which are upper case, so a listing of
    // a.jpg also shows that matching ignores case. The sub folder comes into being with the file
    // inside it.
    for (const char* name : {"a.jpg", "b.png", "c.txt", "sub/d.JPG"}) zx::testing::WriteBytes(File(name), "x");
  }
  // parent_path drops a trailing separator, turning "/tmp/t/" into "/tmp/t", the form in which the
  // dialog reports its folder.
  std::wstring Dir() { return Utf8ToWide(File("").parent_path().string()); }
  std::wstring Path(const char* name) { return Utf8ToWide(File(name).string()); }
  OpenFileRequest Open() {
    OpenFileRequest r;
    r.initialFolder = Dir();
    // The first filter is the one in force when the dialog opens, so c.txt stays out of the list.
    // Tests that count on c.txt having a row clear the filters.
    r.filters = {{L"Pictures", L"*.JPG;*.PNG"}, {L"All files", L"*.*"}};
    return r;
  }
};

TEST_F(FileDialogTest, OpenListsTheFilterMatchesAndTakesTheTypedName) {
  std::vector<std::wstring> rows, allRows;
  bool nameFocused = false;
  Script script({[&](Dialog* d) {
                   rows = Rows(d);
                   // Focus matters because typed text is posted to the dialog's handle, and the
                   // focused item is the one that receives it.
                   nameFocused = ctl::Focused(d->Handle()) == d->Item(kFileName);
                   // The type button steps through the filters.
                   PixelRect r = ctl::WindowRect(d->Item(kFileType));
                   // This click is handled only after the step returns. The rows read above are
                   // therefore those of the first filter, and the next step reads those of the
                   // second.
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
    // Two lines, of which the box is to take only the first. It also differs from the expected
    // copy, so the check on copied fails if the copy never reaches the board.
    std::optional<std::wstring> text = L"b.png\nignored";
    // The comma operator stores the text first and then makes true the result.
    bool SetText(const std::wstring& t) override { return text = t, true; }
    bool SetPicture(const ClipboardPicture&) override { return false; }
    std::optional<std::wstring> GetText() override { return text; }
  };
  auto board = std::make_shared<Board>();
  SetClipboardProvider(board);
  std::wstring copied;
  // The characters are Ctrl+V and then Ctrl+C, handled in that order, so the copy takes what the
  // paste has just put in the box.
  Script script({[&](Dialog* d) { Type(d->Handle(), L"\x16\x03"); },
                 [&](Dialog* d) {
                   copied = board->text.value_or(L"");
                   Key(d->Handle(), 13);
                 }});
  EXPECT_EQ(ShowOpenDialog(Open(), script.Options()), std::optional<std::wstring>(Path("b.png")));
  EXPECT_EQ(copied, L"b.png");
  // The provider is shared by the whole process, so it is taken out again before later tests use
  // the clipboard.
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
                   // Five backspaces match the five characters of "x.png". The remaining "a" has
                   // no extension, so it gains "jpg" and names the existing a.jpg.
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
                   // The filter stays in force inside the folder, and d.JPG passes it.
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
  // With Yes the first Enter raises the question and the second answers it, giving b.png. With No
  // the dialog is still there for the third step, whose Escape makes the result empty. The name
  // new.png is not on disk, so that case brings no question.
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
                     // The box is up while the dialog is still handling Enter. The box's own loop
                     // delivers the script's message, which is why this step can run before
                     // ShowSaveDialog has its answer.
                     Hwnd box = FindWindow(kWindowClass, L"Confirm Save As");
                     asked = box != nullptr;
                     // Covers the case without a question, where there is nothing to answer.
                     if (!box) return;
                     if (c.answer == kYes) return Key(box, 13);
                     // No is the second of two buttons at the box's bottom right.
                     const intptr_t pt = MakePointParam(300, 107);
                     // The point is fixed in the box's own coordinates, so a change to the box's
                     // size, texts or button layout can move No out from under it.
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

TEST_F(FileDialogTest, TheEngineProviderAnswersOpenSaveAndFolders) {
  SetDialogProvider(CreateDialogProvider());
  // The dialog is found by its caption once its loop runs.
  std::wstring caption;
  // The probe captures caption by reference, so one window serves all four dialogs: each call
  // below sets the caption and then posts one WM_USER to start the search again.
  Hwnd probe = CreateMessageWindow(L"probe", L"", [&](Hwnd self, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
    if (m != WM_USER) return 0;
    if (Hwnd dialog = FindWindow(kWindowClass, caption.c_str())) {
      // The caption picks the answer to type; the last branch, "c.txt", belongs to the first
      // dialog, "Pick a picture".
      Type(dialog, caption == L"Keep a copy" ? L"d.png"
                   : caption == L"Pick some" ? L"\"b.png\" \"c.txt\""
                   : caption == L"Where to"  ? L"sub"
                                             : L"c.txt");
      Key(dialog, 13);
    } else {
      // No such window yet, so the probe asks again through the queue. Waiting in place would keep
      // the loop from ever creating the dialog.
      PostMessage(self, WM_USER, 0, 0);
    }
    return 0;
  });
  OpenFileRequest open = Open();
  // The chained assignment gives the request and the search the same caption. If they differed,
  // the probe would go on posting and the show call would not return.
  open.title = caption = L"Pick a picture";
  open.filters.clear();
  PostMessage(probe, WM_USER, 0, 0);
  EXPECT_EQ(ShowOpenFiles(open), std::optional<std::vector<std::wstring>>({Path("c.txt")}));
  // Several names typed as the list writes them give each file's full path.
  open.title = caption = L"Pick some";
  open.multiSelect = true;
  PostMessage(probe, WM_USER, 0, 0);
  EXPECT_EQ(ShowOpenFiles(open), std::optional<std::vector<std::wstring>>({Path("b.png"), Path("c.txt")}));
  SaveFileRequest save;
  save.initialFolder = Dir();
  save.title = caption = L"Keep a copy";
  PostMessage(probe, WM_USER, 0, 0);
  EXPECT_EQ(ShowSaveFile(save), std::optional<std::wstring>(Path("d.png")));
  FolderRequest folder;
  folder.initialFolder = Dir();
  folder.title = caption = L"Where to";
  PostMessage(probe, WM_USER, 0, 0);
  EXPECT_EQ(ShowChooseFolder(folder), std::optional<std::wstring>(Path("sub")));
  DestroyWindow(probe);
  // Puts the process-wide provider back to none for the tests that follow.
  SetDialogProvider(nullptr);
}

TEST_F(FileDialogTest, TheFolderBrowserListsFoldersAndChoosesTheSelectedOrTheShownOne) {
  zx::testing::WriteBytes(File("sub2/inner/e.jpg"), "x");
  // Posts the command of the OK button itself, so choosing does not depend on the focus or on
  // where the button lies.
  auto choose = [](Dialog* d) { PostMessage(d->Handle(), WM_COMMAND, MakeCommandParam(kDialogOk, BN_CLICKED), 0); };
  FolderRequest r;
  r.initialFolder = Dir();
  std::vector<std::wstring> rows, inner;
  std::wstring named, status;
  // Starts as true so that the check for false fails if the step does not run.
  bool typeShown = true;
  // A selected folder is chosen.
  Script selected({[&](Dialog* d) {
                     rows = Rows(d);
                     typeShown = d->Item(kFileType) != nullptr;
                     ClickRow(d, 2);  // sub2/
                   },
                   [&](Dialog* d) {
                     // The box shows the folder's name without the slash that its row carries.
                     named = ctl::Text(d->Item(kFileName));
                     choose(d);
                   }});
  EXPECT_EQ(ShowFolderDialog(r, selected.Options()), std::optional<std::wstring>(Path("sub2")));
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"../", L"sub/", L"sub2/"}));
  EXPECT_FALSE(typeShown) << "no file types in a folder browser";
  EXPECT_EQ(named, L"sub2");
  // Entered, with nothing selected: the folder shown.
  Script entered({[&](Dialog* d) { DoubleClickRow(d, 2); },
                  [&](Dialog* d) {
                    inner = Rows(d);
                    choose(d);
                  }});
  EXPECT_EQ(ShowFolderDialog(r, entered.Options()), std::optional<std::wstring>(Path("sub2")));
  EXPECT_EQ(inner, (std::vector<std::wstring>{L"../", L"inner/"}));
  // A name that is no folder keeps the dialog open; Escape cancels.
  Script missing({[&](Dialog* d) {
                    // The name exists but is a file, so this tests that being there is not enough.
                    Type(d->Handle(), L"a.jpg");
                    Key(d->Handle(), 13);
                  },
                  [&](Dialog* d) {
                    status = ctl::Text(d->Item(kFileStatus));
                    Key(d->Handle(), 27);
                  }});
  EXPECT_FALSE(ShowFolderDialog(r, missing.Options()).has_value());
  EXPECT_EQ(status, L"Folder not found.");
}


// The words follow the system language unless the caller gives its own, and
// the entries come folders first, then names as a person reads them.
TEST_F(FileDialogTest, TextsFollowTheLanguageAndEntriesComeInThePersonsOrder) {
  for (const char* name : {"order/b.jpg", "order/A.jpg", "order/a3.png", "order/C2.png", "order/照片.jpg", "order/Z/x"})
    zx::testing::WriteBytes(File(name), "x");
  const std::filesystem::path dump = File("ui.dump");
  // Names the file into which the dialog writes its items when it paints; the step below reads it
  // back.
  ScopedEnv dumping("ZENTRIX_UI_DUMP", dump.c_str());
  // These variables take precedence over LANG, so they are removed for the whole test to let each
  // case's LANG decide.
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), collate("LC_COLLATE", nullptr);
  // Chinese collation puts Han before Latin letters; the root order after.
  const std::vector<std::wstring> zhOrder = {L"../", L"Z/", L"照片.jpg", L"A.jpg", L"a3.png", L"b.jpg", L"C2.png"};
  // Letters compare without regard to case: A, a3, b, C2. Plain code order would give A, C2, a3,
  // b.
  const std::vector<std::wstring> rootOrder = {L"../", L"Z/", L"A.jpg", L"a3.png", L"b.jpg", L"C2.png", L"照片.jpg"};
  struct Case {
    const char* lang;
    const wchar_t* givenFileName;
    const wchar_t *caption, *lookIn, *fileName, *fileType, *open;
    // A reference, so it has to be bound to one of the named vectors above; a temporary would be
    // gone before the loop reads it.
    const std::vector<std::wstring>& rows;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", L"", L"打开", L"查找范围:", L"文件名:", L"文件类型:", L"打开", zhOrder},
      {"C", L"", L"Open", L"Look in:", L"File name:", L"Type:", L"Open", rootOrder},
      {"en_US.UTF-8", L"", L"Open", L"Look in:", L"File name:", L"Type:", L"Open", rootOrder},
      {"zh_CN.UTF-8", L"名字:", L"打开", L"查找范围:", L"名字:", L"文件类型:", L"打开", zhOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + WideToUtf8(c.givenFileName));
    ScopedEnv lang("LANG", c.lang);
    std::vector<std::wstring> rows;
    std::wstring caption, lookIn, fileName, fileType, open;
    std::string dumped;
    Script script({[&](Dialog* d) {
      rows = Rows(d);
      caption = ctl::Text(d->Handle());
      lookIn = ctl::Text(d->Item(kFileLookInLabel));
      fileName = ctl::Text(d->Item(kFileNameLabel));
      fileType = ctl::Text(d->Item(kFileTypeLabel));
      open = ctl::Text(d->Item(kDialogOk));
      // Painting writes the dump, so it has to come before the read in the next line.
      d->Repaint();
      dumped = ReadWholeFile(dump).value_or("");
      Key(d->Handle(), VK_ESCAPE);
    }});
    OpenFileRequest r;
    r.initialFolder = Utf8ToWide(File("order").string());
    FileDialogOptions options = script.Options();
    // An empty text leaves the label to the language. The last case gives one label only, and the
    // other texts still come out in Chinese.
    options.texts.fileName = c.givenFileName;
    EXPECT_FALSE(ShowOpenDialog(r, options).has_value());
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(lookIn, c.lookIn);
    EXPECT_EQ(fileName, c.fileName);
    EXPECT_EQ(fileType, c.fileType);
    EXPECT_EQ(open, c.open);
    // The newlines on both sides make this match a whole line, so a longer text that merely begins
    // with the expected one does not pass.
    EXPECT_NE(dumped.find("\nitemtext " + std::to_string(kFileNameLabel) + " " + WideToUtf8(c.fileName) + "\n"),
              std::string::npos)
        << dumped;
  }
}

// Over a program's window the dialog speaks the program's language, which
// its texts show, whatever the locale says; a window with no words leaves
// it to the locale.
TEST_F(FileDialogTest, TextsOverAProgramsWindowFollowItsLanguageNotTheLocale) {
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
  struct Case {
    const char* lang;
    const char* windowText;
    const wchar_t *caption, *lookIn, *open, *cancel;
  };
  // In the first two cases the window's words and the locale disagree, and the window wins. In the
  // last two the window's label is empty, so the locale decides.
  const Case cases[] = {
      {"C.UTF-8", "打开图片", L"打开", L"查找范围:", L"打开", L"取消"},
      {"zh_CN.UTF-8", "Open a picture", L"Open", L"Look in:", L"Open", L"Cancel"},
      {"zh_CN.UTF-8", "", L"打开", L"查找范围:", L"打开", L"取消"},
      {"C.UTF-8", "", L"Open", L"Look in:", L"Open", L"Cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.windowText);
    ScopedEnv lang("LANG", c.lang);
    ui = Ref<Ui>::Adopt(Ui::LoadText(std::string(R"(<layout width="300" height="200"><label name="title" text=")") +
                                          c.windowText + R"("/></layout>)",
                                      "program.xml"));
    ASSERT_TRUE(ui);
    win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"", 0, 0, 300, 200, nullptr));
    ASSERT_TRUE(win);
    win->AttachUi(ui.get());
    std::wstring caption, lookIn, open, cancel;
    Script script({[&](Dialog* d) {
      caption = ctl::Text(d->Handle());
      lookIn = ctl::Text(d->Item(kFileLookInLabel));
      open = ctl::Text(d->Item(kDialogOk));
      cancel = ctl::Text(d->Item(kDialogCancel));
      Key(d->Handle(), VK_ESCAPE);
    }});
    OpenFileRequest r;
    r.initialFolder = Dir();
    FileDialogOptions options = script.Options();
    // The owner is the dialog's only link to the program's window and its words.
    options.owner = win.get();
    EXPECT_FALSE(ShowOpenDialog(r, options).has_value());
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(lookIn, c.lookIn);
    EXPECT_EQ(open, c.open);
    EXPECT_EQ(cancel, c.cancel);
    // Each case builds its own window, so this one is destroyed and released before the next is
    // made.
    win->Destroy();
    win.Reset();
  }
}

// The proposed name's part before the extension is selected on opening, so
// typing replaces it; the arrows, Home and End move the caret.
TEST_F(FileDialogTest, TypingReplacesTheProposedNamesPartBeforeTheExtension) {
  struct Case {
    const char* label;
    std::function<void(Hwnd)> input;
    const char* chosen;
  };
  // With IMG_1 selected, "new" leaves ".jpg" standing. Ctrl+A takes the extension too, so the
  // default one is added back. Right puts the caret after IMG_1, giving IMG_1_2.jpg; Home and
  // Delete remove just the I, and P takes its place.
  const Case cases[] = {
      {"typed", [](Hwnd d) { Type(d, L"new"); }, "new.jpg"},
      {"all selected, the default extension added", [](Hwnd d) { Type(d, L"\x01new"); }, "new.jpg"},
      {"Right leaves the selection at its end", [](Hwnd d) { Key(d, VK_RIGHT); Type(d, L"_2"); }, "IMG_1_2.jpg"},
      {"Home then Delete", [](Hwnd d) { Key(d, VK_HOME); Key(d, VK_DELETE); Type(d, L"P"); }, "PMG_1.jpg"},
      {"Shift+End from Home selects all", [](Hwnd d) { Key(d, VK_HOME); Key(d, VK_END, kKeyShiftBit); Type(d, L"x"); },
       "x.jpg"},
      {"Backspace takes the selection", [](Hwnd d) { Type(d, L"\bname"); }, "name.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script({[&](Dialog* d) {
      c.input(d->Handle());
      Key(d->Handle(), VK_RETURN);
    }});
    SaveFileRequest r;
    r.initialFolder = Dir();
    // None of the resulting names is on disk, so no replace question comes up and one step is
    // enough.
    r.proposedName = L"IMG_1.jpg";
    r.defaultExtension = L"jpg";
    EXPECT_EQ(ShowSaveDialog(r, script.Options()), std::optional<std::wstring>(Path(c.chosen)));
  }
}

// The proposed name's selection is drawn under its own clip: the controls
// painted after the name box (the buttons, the type) still show.
TEST_F(FileDialogTest, TheControlsAfterTheSelectedNameAreDrawn) {
  std::vector<std::pair<int, bool>> drawn;
  Script script({[&](Dialog* d) {
    for (int id : {1, 2, static_cast<int>(kFileType)}) {
      const PixelRect r = ctl::WindowRect(d->Item(id));
      // A pixel three to the left of the control, at half its height, gives the background colour
      // to compare with.
      const uint32_t face = d->TopWindow()->PixelAt(r.left - 3, (r.top + r.bottom) / 2);
      bool differs = false;
      // Looks along the middle and the top edge and stops at the first pixel that is not
      // background. The top edge counts because a control filled with the background colour can
      // still show its border.
      for (int x = r.left; x < r.right && !differs; ++x)
        differs = d->TopWindow()->PixelAt(x, (r.top + r.bottom) / 2) != face ||
                  d->TopWindow()->PixelAt(x, r.top) != face;
      drawn.push_back({id, differs});
    }
    Key(d->Handle(), VK_ESCAPE);
  }});
  SaveFileRequest r;
  r.initialFolder = Dir();
  r.proposedName = L"IMG_1.jpg";
  EXPECT_EQ(ShowSaveDialog(r, script.Options()), std::nullopt);
  EXPECT_EQ(drawn, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {static_cast<int>(kFileType), true}}));
}

// Ctrl and Shift clicks choose several files when the caller asks; the
// answer is the folder and the names, in the file buffer's form too.
TEST_F(FileDialogTest, CtrlAndShiftClicksChooseSeveralFilesOfTheFolder) {
  struct Click {
    int row;
    uintptr_t modifiers;
  };
  struct Case {
    const char* label;
    bool multi;
    std::vector<Click> clicks;  // rows: ../ sub/ a.jpg b.png c.txt
    std::vector<std::wstring> names;
  };
  // A plain click starts the selection anew and sets where a Shift range begins: rows 2 to 4 give
  // three files. Rows 1 to 3 include sub/, which is left out of the names. Without multiSelect the
  // Ctrl click replaces the choice.
  const Case cases[] = {
      {"Ctrl adds", true, {{2, 0}, {4, MK_CONTROL}}, {L"a.jpg", L"c.txt"}},
      {"Shift takes the range", true, {{2, 0}, {4, MK_SHIFT}}, {L"a.jpg", L"b.png", L"c.txt"}},
      {"Ctrl takes one away", true, {{2, 0}, {3, MK_CONTROL}, {2, MK_CONTROL}}, {L"b.png"}},
      {"folders in the range are no choice", true, {{1, 0}, {3, MK_SHIFT}}, {L"a.jpg", L"b.png"}},
      {"one file unless asked", false, {{2, 0}, {4, MK_CONTROL}}, {L"c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring nameBox;
    Script script({[&](Dialog* d) {
                     for (const Click& k : c.clicks) ClickRow(d, k.row, k.modifiers);
                   },
                   [&](Dialog* d) {
                     nameBox = ctl::Text(d->Item(kFileName));
                     Key(d->Handle(), VK_RETURN);
                   }});
    OpenFileRequest r = Open();
    // With no filter c.txt is listed, which the cases rely on as row 4.
    r.filters.clear();
    r.multiSelect = c.multi;
    std::optional<ChosenFiles> chosen = ShowOpenFilesDialog(r, script.Options());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->folder, Dir());
    EXPECT_EQ(chosen->names, c.names);
    std::wstring buffer;
    if (c.names.size() == 1) {
      // One file is its full path and a null, and the check below adds the closing null. The null
      // is appended as a character because a string literal L"\0" would count as empty and add
      // nothing.
      buffer = Path(WideToUtf8(c.names[0]).c_str()) + L'\0';
    } else {
      // Several files are the folder, then each bare name, each ended by a null, with one more
      // null closing the list: folder, 0, a.jpg, 0, c.txt, 0, 0.
      buffer = Dir() + L'\0';
      for (const std::wstring& n : c.names) buffer += n + L'\0';
    }
    EXPECT_EQ(FileBufferText(*chosen), buffer + L'\0');
    if (c.names.size() == 2) EXPECT_EQ(nameBox, L"\"" + c.names[0] + L"\" \"" + c.names[1] + L"\"");
  }
}

// Quoted names in the name box: one is that file; several are chosen only
// when the caller asks for several.
TEST_F(FileDialogTest, QuotedNamesAreChosenAsTheRequestAllows) {
  struct Case {
    const wchar_t* typed;
    bool multi;
    // Empty means that the dialog refuses the text and stays open, with the reason in its status
    // line.
    std::optional<std::vector<std::wstring>> names;
  };
  const Case cases[] = {
      {L"\"b.png\"", false, std::vector<std::wstring>{L"b.png"}},
      {L"\"b.png\" \"c.txt\"", true, std::vector<std::wstring>{L"b.png", L"c.txt"}},
      {L"\"b.png\" \"c.txt\"", false, std::nullopt},
      {L"\"b.png\" \"x.png\"", true, std::nullopt},  // every file must exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.typed) + (c.multi ? " several" : " one"));
    std::wstring status;
    Script script({[&](Dialog* d) {
                     Type(d->Handle(), c.typed);
                     Key(d->Handle(), VK_RETURN);
                   },
                   [&](Dialog* d) {
                     status = ctl::Text(d->Item(kFileStatus));
                     // Only the refused cases need this Escape; without it their dialog would stay
                     // open and the show call would not return.
                     Key(d->Handle(), VK_ESCAPE);
                   }});
    OpenFileRequest r = Open();
    r.filters.clear();
    r.multiSelect = c.multi;
    std::optional<ChosenFiles> chosen = ShowOpenFilesDialog(r, script.Options());
    EXPECT_EQ(chosen.has_value(), c.names.has_value());
    if (chosen && c.names) EXPECT_EQ(chosen->names, *c.names);
    if (!c.names) EXPECT_NE(status.find(L"File not found: "), std::wstring::npos) << WideToUtf8(status);
  }
}

// The list by keyboard: arrows, Page Down, Home, End, the first letters of a
// name, Enter into a folder or on a file, Backspace up.
TEST_F(FileDialogTest, TheListGoesByKeys) {
  struct Case {
    const char* label;
    std::function<void(Hwnd)> keys;
    const char* chosen;
  };
  // The focus enters the list with no row selected, so the first Down lands on ../ and the third
  // on a.jpg, row 2. Each case is finished by the Enter that the script adds after its keys.
  const Case cases[] = {
      {"Down from the top", [](Hwnd d) { Key(d, VK_DOWN); Key(d, VK_DOWN); Key(d, VK_DOWN); }, "a.jpg"},
      {"End", [](Hwnd d) { Key(d, VK_END); }, "c.txt"},
      {"End then Up", [](Hwnd d) { Key(d, VK_END); Key(d, VK_UP); }, "b.png"},
      {"Page Down stops at the last", [](Hwnd d) { Key(d, VK_NEXT); Key(d, VK_NEXT); }, "c.txt"},
      {"Home, Down, Enter into the folder, a letter", [](Hwnd d) {
         // Home is ../, Down is sub/ and Enter goes in, where the letter D picks d.JPG.
         Key(d, VK_HOME); Key(d, VK_DOWN); Key(d, VK_RETURN); Type(d, L"D");
       }, "sub/d.JPG"},
      {"letters spell a name", [](Hwnd d) { Type(d, L"B"); }, "b.png"},
      {"into a folder by its letters and back up", [](Hwnd d) {
         // The letters "su" together pick sub/. Backspace acts as "go up" here because the list
         // has the focus; in the name box it deletes.
         Type(d, L"su"); Key(d, VK_RETURN); Key(d, VK_BACK); Type(d, L"c");
       }, "c.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script({[&](Dialog* d) {
      Key(d->Handle(), VK_TAB, kKeyShiftBit);  // from the name box back to the list
      c.keys(d->Handle());
      Key(d->Handle(), VK_RETURN);
    }});
    OpenFileRequest r = Open();
    // With all files shown c.txt is the last row, which End and Page Down are expected to reach.
    r.filters.clear();
    EXPECT_EQ(ShowOpenDialog(r, script.Options()), std::optional<std::wstring>(Path(c.chosen)));
  }
}

// A long folder scrolls by the wheel and follows the keys; a click then
// takes the row shown under the pointer.
TEST_F(FileDialogTest, ClicksTakeTheRowShownAfterScrolling) {
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/f%02d.txt", i);
    zx::testing::WriteBytes(File(name), "x");
  }
  auto shown = [](Dialog* d) {
    Hwnd list = d->Item(kFileList);
    const int rh = FileDialogRowHeight(list);
    // Counts the whole rows below the header, less two pixels of border at top and bottom. A list
    // 304 high with rows of 20 gives (304 - 4 - 20) / 20 = 14.
    return (ctl::ClientRect(list).Height() - 4 - rh) / rh;
  };
  struct Case {
    const char* label;
    std::function<void(Dialog*)> scroll;
    std::function<int(Dialog*)> firstShown;  // the file number in the top row
  };
  // The wheel's turn is the signed high word: 0xFF88 is -120, one notch down. For End there are 41
  // rows, 0 to 40, with ../ as row 0. If 14 are in view the top one is row 27, which holds f26,
  // and 40 - 14 = 26.
  const Case cases[] = {
      {"one notch down is three rows", [](Dialog* d) { PostMessage(d->Handle(), WM_MOUSEWHEEL, uintptr_t{0xFF88} << 16, 0); },
       [](Dialog*) { return 2; }},  // rows ../ f00 f01 went by
      {"End shows the last rows", [](Dialog* d) { Key(d->Handle(), VK_TAB, kKeyShiftBit); Key(d->Handle(), VK_END); },
       [&](Dialog* d) { return 40 - shown(d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Stays -1 if the second step does not run, which makes a file name that does not exist, so
    // the comparison fails.
    int expected = -1;
    Script script({[&](Dialog* d) { c.scroll(d); },
                   [&](Dialog* d) {
                     // Worked out only now, after the scrolling input has been handled. Row 0 of
                     // the click below is the top row in view, not ../.
                     expected = c.firstShown(d);
                     ClickRow(d, 0);
                   },
                   [&](Dialog* d) { PostMessage(d->Handle(), WM_COMMAND, MakeCommandParam(kDialogOk, BN_CLICKED), 0); }});
    OpenFileRequest r;
    r.initialFolder = Utf8ToWide(File("many").string());
    std::optional<std::wstring> chosen = ShowOpenDialog(r, script.Options());
    char name[32];
    std::snprintf(name, sizeof name, "many/f%02d.txt", expected);
    EXPECT_EQ(chosen, std::optional<std::wstring>(Path(name)));
  }
}

TEST_F(FileDialogTest, PlacesAreTheUsersFoldersAndTheRemovableDrives) {
  const std::filesystem::path home = File("home/x").parent_path();
  ScopedEnv homeVar("HOME", home.c_str());
  std::filesystem::create_directories(root() / "Desktop");  // pictures does not exist: left out
  // The mount point is the fifth field, with a space written as octal 040, so the stick's name
  // comes out as "USB STICK". The mounts / and /home are not places, and a line that does not
  // parse is passed over.
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "23 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "90 22 8:17 / /media/alice/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
      "91 22 8:33 / /run/media/bob/CARD rw - exfat /dev/sdc1 rw\n"
      "bad line\n";
  FileDialogTexts texts;
  texts.home = L"家";
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  for (const FilePlace& p : FileDialogPlaces(mountinfo, texts)) seen.emplace_back(p.label, p.folder);
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"家", Utf8ToWide(home.string())},
      {L"Desktop", Utf8ToWide((root() / "Desktop").string())},
      {L"USB STICK", L"/media/alice/USB STICK"},
      {L"CARD", L"/run/media/bob/CARD"}};
  ScopedEnv lang("LANG", "C"), all("LC_ALL", nullptr);
  EXPECT_EQ(seen, expected);

  // A click on a place enters it.
  std::wstring folder;
  Script script({[&](Dialog* d) {
                   Hwnd places = d->Item(kFilePlaces);
                   PixelRect r = ctl::WindowRect(places);
                   const int rh = FileDialogRowHeight(places);
                   // Unlike the file list, this one has no header row. With rows of 20 the second
                   // spans top + 22 to top + 42 and is hit at top + 32; it is Desktop, after the
                   // home folder.
                   const intptr_t pt = MakePointParam(r.left + 10, r.top + 2 + rh + rh / 2);  // the second row
                   PostMessage(d->Handle(), WM_LBUTTONDOWN, 1, pt);
                   PostMessage(d->Handle(), WM_LBUTTONUP, 0, pt);
                 },
                 [&](Dialog* d) {
                   folder = ctl::Text(d->Item(kFileFolderLabel));
                   Key(d->Handle(), VK_ESCAPE);
                 }});
  EXPECT_FALSE(ShowOpenDialog(Open(), script.Options()).has_value());
  EXPECT_EQ(folder, Utf8ToWide((root() / "Desktop").string()));
}

TEST_F(FileDialogTest, TheReplaceQuestionSpeaksTheCallersWordsAndHoldsTheDialog) {
  Script script({[&](Dialog* d) { Key(d->Handle(), VK_RETURN); },
                 [&](Dialog*) {
                   if (Hwnd box = FindWindow(kWindowClass, L"Sure?")) Key(box, VK_RETURN);
                 }});
  struct Watch : DialogObserver {
    // A pointer to the script, not to the dialog, because the dialog does not exist until the show
    // call is under way.
    Script* script = nullptr;
    std::wstring text;
    // Starts as true, so the check for false also proves that the observer saw the question.
    bool dialogEnabled = true;
    std::optional<int> Shown(const DialogInfo& info) override {
      // Other kinds of dialog are passed over, so that only the question's text and moment are
      // recorded.
      if (info.kind != DialogKind::MessageBox) return std::nullopt;
      text = info.text;
      // Has to be read now, while the question is up, since the dialog is held only for that long.
      dialogEnabled = script->dialog->TopWindow()->IsEnabled();
      // An empty result gives no answer on the user's behalf, so the box appears and the script's
      // Enter answers it.
      return std::nullopt;
    }
    void Ended(const DialogInfo&, int) override {}
  } watch;
  watch.script = &script;
  // Registers the address of a local object, so it has to be removed again before the test's scope
  // ends.
  AddDialogObserver(&watch);
  SaveFileRequest r;
  r.initialFolder = Dir();
  r.proposedName = L"b.png";
  FileDialogOptions options = script.Options();
  // The %1 stands for the file's name, so b.png gives "Write over b.png?".
  options.texts.replaceQuestion = L"Write over %1?";
  options.texts.replaceTitle = L"Sure?";
  EXPECT_EQ(ShowSaveDialog(r, options), std::optional<std::wstring>(Path("b.png")));
  RemoveDialogObserver(&watch);
  EXPECT_EQ(watch.text, L"Write over b.png?");
  EXPECT_FALSE(watch.dialogEnabled) << "the question is modal to the dialog";
}

}  // namespace
}  // namespace zx::vortal::test
