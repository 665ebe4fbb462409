// The page's edit mode on the headless engine: opening it, the adjusted
// pictures coming back through the host, leaving it, and the save question.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "edit/VistelleEditPanel.h"
#include "support/HeadlessFrame.h"
#include "support/StubHost.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "viewpage/VistelleViewPage.h"

namespace viewpage {
namespace {

namespace fs = std::filesystem;
using zx::vortal::Application;
using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

// The frame's side: adjusted pictures go to the page, as the main frame
// routes them; saves are counted; texts come from a small table.
class EditHost : public viewer_test::StubHost {
 public:
  int GetText(const char* id, wchar_t* buffer, int size, const CVistelleStringTable*) override {
    const std::wstring text = std::string(id) == "IDD_MSGBOX_SAVE_TITLE" ? L"Title" : L"Save the changes?";
    std::wcsncpy(buffer, text.c_str(), size);
    return 1;
  }
  // Saves as the frame does: 0 when cancelled or failed, and a save that
  // was written tells the page.
  int SavePictureAs(IPzDib* dib) override {
    ++saves;
    const int saved = dib ? saveResult : 0;
    if (saved && page) page->NoteSaved();
    return saved;
  }
  IPzDib* GetCurrentDib() override { return page ? page->GetCurrentDib() : nullptr; }
  int SetPictureDib(IPzDib* dib, intptr_t) override { return page ? page->SetPicture(dib, nullptr) : 0; }
  IVistellePage* GetCurrentPage() override { return page; }

  CVistelleViewPage* page = nullptr;
  int saves = 0;
  int saveResult = 1;
};

// Answers every message box with the next of its answers and notes what it saw.
struct Answers : zx::vortal::DialogObserver {
  std::vector<int> answers;
  std::vector<zx::vortal::DialogInfo> seen;
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    if (info.kind != zx::vortal::DialogKind::MessageBox) return std::nullopt;
    seen.push_back(info);
    if (answers.empty()) return 2;
    const int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void Ended(const zx::vortal::DialogInfo&, int) override {}
};

class EditModeTest : public zx::testing::RootedTest, protected viewer_test::HeadlessFrame {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    ASSERT_EQ(OpenFrame(fs::path(VIEWPAGE_UI) / "ViewPic_MainFrame.xml", host), "");
    // The viewer's layouts, then the dialogs' (installed side by side in the program).
    host.layoutFolders = {fs::path(VIEWPAGE_UI), fs::path(VIEWPAGE_UI) / ".." / "uilayer" / "ui"};
    page = new CVistelleViewPage(&host);
    page->SetAdjustmentLibrary(zx::FromPath(fs::path(STANDIN_FULL)));
    host.page = page;
    ASSERT_EQ(page->EnterView(), 1);
    zx::vortal::AddDialogObserver(&answers);
    // A picture whose values lie in 100..150.
    test::Rows rows{64, 48, {}};
    rows.bytes.resize(static_cast<size_t>(rows.Stride()) * rows.height);
    for (int y = 0; y < rows.height; ++y)
      for (int x = 0; x < rows.width; ++x)
        for (int c = 0; c < 3; ++c) rows.At(x, y)[c] = static_cast<uint8_t>(100 + (x + y + c * 7) % 51);
    path = root() / "low.png";
    ASSERT_TRUE(test::Save(rows, path, LUMO_FORMAT_PNG));
  }
  void TearDown() override {
    zx::vortal::RemoveDialogObserver(&answers);
    if (page) {
      page->LeaveView();
      page->Release();
    }
    CloseFrame();
    RootedTest::TearDown();
  }
  // Opens the picture and lets its open timer decode it.
  void Open() {
    host.picture = zx::FromPath(path);
    ASSERT_EQ(page->OpenPicture(), 1);
    page->FireOpenTimer();
  }
  Ref<Control> Get(const wchar_t* name) { return Ref<Control>::Adopt(page->Find(name)); }
  void Click(const wchar_t* name) {
    double x = 0, y = 0, w = 0, h = 0;
    Get(name)->WindowRect(&x, &y, &w, &h);
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    window->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
  }
  std::pair<int, int> Spread() {
    IPzDib* dib = page->CurrentPicture();
    const int stride = dib->GetStride(), h = dib->GetBitmapInfoHeader()->biHeight;
    const int w = dib->GetBitmapInfoHeader()->biWidth;
    int lo = 255, hi = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) {
        lo = std::min<int>(lo, dib->GetBits()[y * stride + x]);
        hi = std::max<int>(hi, dib->GetBits()[y * stride + x]);
      }
    return {lo, hi};
  }
  // Edit mode from the command line, a picture, automatic levels.
  void Enhanced() {
    ASSERT_EQ(page->EnterEdit(1), 1);
    Open();
    Click(L"_btn_AutoEnhance");
    ASSERT_EQ(page->EditPanel()->IsModified(), 1);
  }

  EditHost host;
  CVistelleViewPage* page = nullptr;
  Answers answers;
  fs::path path;
};

TEST_F(EditModeTest, CommandLineEditModeGetsThePictureFromTheOpenTimer) {
  ASSERT_EQ(page->EnterEdit(1), 1);
  ASSERT_TRUE(page->EditPanel());
  EXPECT_TRUE(page->IsEditing());
  EXPECT_TRUE(Get(L"_panel_edit")->IsVisible());
  Open();
  EXPECT_TRUE(Get(L"_chk_wrap")->IsVisible());
  EXPECT_EQ(Spread(), std::make_pair(100, 150));
  Click(L"_btn_AutoEnhance");
  const auto [lo, hi] = Spread();
  EXPECT_LE(lo, 5);
  EXPECT_GE(hi, 250);
  // Restore shows the source and leaves nothing to ask about.
  Click(L"_btn_restorepic");
  EXPECT_EQ(Spread(), std::make_pair(100, 150));
  EXPECT_EQ(page->QueryClose(), 1);
  EXPECT_TRUE(answers.seen.empty());
}

// A person may use the panel as soon as the picture shows, before the open
// timer hands it over: the edit applies and the timer keeps it.
TEST_F(EditModeTest, AutomaticLevelsBeforeTheOpenTimerApplyAndStay) {
  ASSERT_EQ(page->EnterEdit(1), 1);
  host.picture = zx::FromPath(path);
  ASSERT_EQ(page->OpenPicture(), 1);
  EXPECT_EQ(Spread(), std::make_pair(100, 150));
  Click(L"_btn_AutoEnhance");
  EXPECT_EQ(page->EditPanel()->IsModified(), 1);
  page->FireOpenTimer();
  const auto [lo, hi] = Spread();
  EXPECT_LE(lo, 5);
  EXPECT_GE(hi, 250);
  EXPECT_EQ(page->EditPanel()->IsModified(), 1);
  answers.answers = {2};
  EXPECT_EQ(page->QueryClose(), 0);
  EXPECT_EQ(answers.seen.size(), 1u);
}

TEST_F(EditModeTest, SaveQuestionAnswers) {
  struct Case {
    int answer, saveResult, result, saves;
  };
  // Yes saves and goes on, but a save cancelled or failed (0) keeps the
  // edits; No goes on; Cancel, Escape or the close button (8) and Enter (1)
  // keep the edits.
  for (const Case& c : {Case{6, 1, 1, 1}, Case{6, 0, 0, 1}, Case{7, 1, 1, 0}, Case{2, 1, 0, 0}, Case{8, 1, 0, 0},
                        Case{1, 1, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.answer) + " " + std::to_string(c.saveResult));
    page->EditPanel() ? (void)0 : Enhanced();
    Click(L"_btn_AutoEnhance");
    host.saves = 0;
    host.saveResult = c.saveResult;
    answers.seen.clear();
    answers.answers = {c.answer};
    EXPECT_EQ(page->QueryChangePicture(), c.result);
    EXPECT_EQ(host.saves, c.saves);
    // What was not saved nor dropped is still there, and still asked about.
    EXPECT_EQ(page->EditPanel()->IsModified(), c.result == 0 ? 1 : c.answer == 6 ? 0 : 1);
    EXPECT_GE(Spread().second, 250);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].caption, L"Title");
    EXPECT_EQ(answers.seen[0].text, L"Save the changes?");
    EXPECT_EQ(answers.seen[0].style, 0x43u);
  }
}

TEST_F(EditModeTest, LeavingAsksFirstAndCancelKeepsEditMode) {
  Enhanced();
  answers.answers = {2};
  Click(L"_chk_wrap");
  EXPECT_TRUE(page->IsEditing());
  // Escape leaves edit mode the same way.
  answers.answers = {2};
  EXPECT_TRUE(page->OnKey(zx::vortal::VK_ESCAPE, 0));
  EXPECT_TRUE(page->IsEditing());
  EXPECT_TRUE(page->EditPanel()->IsAttached());
  EXPECT_GE(Spread().second, 250) << "the adjusted picture stays";
  answers.answers = {7};
  Click(L"_chk_wrap");
  EXPECT_FALSE(page->IsEditing());
  EXPECT_FALSE(page->EditPanel()->IsAttached());
  EXPECT_FALSE(Get(L"_chk_wrap")->IsVisible());
  EXPECT_FALSE(Get(L"_panel_edit")->IsVisible());
  EXPECT_EQ(page->EditPanel()->IsModified(), 0);
  EXPECT_EQ(answers.seen.size(), 3u);
  EXPECT_FALSE(page->OnKey(zx::vortal::VK_ESCAPE, 0)) << "no edit mode to leave";
}

// Leaving edit mode leaves its edits behind, refused or saved as a copy:
// the page holds the picture they were made on again (turned as it was, and
// still known as the file turned), so that a later edit or save does not
// carry them.
TEST_F(EditModeTest, LeavingGoesBackToThePictureTheEditsWereMadeOn) {
  const std::pair<int, int> original{100, 150};
  for (const int answer : {7, 6}) {
    SCOPED_TRACE(answer == 7 ? "refused" : "saved");
    Enhanced();
    ASSERT_GE(Spread().second, 250);
    answers.answers = {answer};
    Click(L"_chk_wrap");
    ASSERT_FALSE(page->IsEditing());
    EXPECT_EQ(Spread(), original);
    // Edit mode again, from the plug-in menu: the panel starts on that picture.
    page->OnMenuChosen(page->PluginMenuItem(0));
    EXPECT_EQ(Spread(), original);
    answers.answers = {7};
    Click(L"_chk_wrap");
    ASSERT_FALSE(page->IsEditing());
  }
  EXPECT_EQ(host.saves, 1);

  // Turned first: the turn stays, and a save of it can still turn the file.
  page->Turn(90);
  page->OnMenuChosen(page->PluginMenuItem(0));
  Click(L"_btn_AutoEnhance");
  ASSERT_GE(Spread().second, 250);
  answers.answers = {7};
  Click(L"_chk_wrap");
  ASSERT_FALSE(page->IsEditing());
  EXPECT_EQ(Spread(), original);
  EXPECT_EQ(page->CurrentPicture()->GetBitmapInfoHeader()->biWidth, 48);
  EXPECT_TRUE(page->HasUnsavedChange()) << "the turn is still to save";
  std::wstring file;
  int turns = 0;
  EXPECT_TRUE(page->GetTurnedSource(&file, &turns));
  EXPECT_EQ(turns, 1);
}

TEST_F(EditModeTest, ATurnIsAChangeThatIsAskedAbout) {
  // Turned only: asked; Cancel keeps it, Yes saves it.
  Open();
  page->Turn(90);
  EXPECT_TRUE(page->HasUnsavedChange());
  answers.answers = {2, 6};
  EXPECT_EQ(page->QueryClose(), 0);
  EXPECT_EQ(page->QueryClose(), 1);
  EXPECT_EQ(host.saves, 1);
  EXPECT_EQ(answers.seen.size(), 2u);
  // Turned back round: nothing to ask about.
  for (int i = 0; i < 3; ++i) page->Turn(90);
  EXPECT_FALSE(page->HasUnsavedChange());
  answers.seen.clear();
  EXPECT_EQ(page->QueryClose(), 1);
  EXPECT_TRUE(answers.seen.empty());

  // Edited, then turned: the panel starts afresh on the turned picture, which
  // still holds the edits, even when turned back.
  Enhanced();
  page->Turn(90);
  EXPECT_EQ(page->EditPanel()->IsModified(), 0);
  for (int i = 0; i < 3; ++i) page->Turn(90);
  EXPECT_TRUE(page->HasUnsavedChange());
  answers.answers = {7};
  EXPECT_EQ(page->QueryClose(), 1);
  EXPECT_EQ(answers.seen.size(), 1u);
}

// A save leaves nothing to ask about until the next change: an edit or a
// turn. A failed save leaves the question as it was.
TEST_F(EditModeTest, NothingIsAskedAfterASaveUntilTheNextChange) {
  Enhanced();
  host.saveResult = 0;
  IPzDib* result = page->GetResultDib();
  EXPECT_EQ(host.SavePictureAs(result), 0);
  result->Release();
  EXPECT_TRUE(page->HasUnsavedChange());
  host.saveResult = 1;
  result = page->GetResultDib();
  EXPECT_EQ(host.SavePictureAs(result), 1);
  result->Release();
  EXPECT_FALSE(page->HasUnsavedChange());
  answers.seen.clear();
  EXPECT_EQ(page->QueryClose(), 1);
  EXPECT_EQ(page->QueryChangePicture(), 1);
  EXPECT_TRUE(answers.seen.empty());

  Click(L"_btn_AutoEnhance");
  Click(L"_btn_AutoEnhance");
  page->Turn(90);
  EXPECT_TRUE(page->HasUnsavedChange()) << "a turn after the save";
  result = page->GetResultDib();
  EXPECT_EQ(host.SavePictureAs(result), 1);
  result->Release();
  EXPECT_FALSE(page->HasUnsavedChange());
  Click(L"_btn_AutoEnhance");
  EXPECT_TRUE(page->HasUnsavedChange()) << "an edit after the save";
  answers.answers = {2};
  EXPECT_EQ(page->QueryClose(), 0);
  EXPECT_EQ(answers.seen.size(), 1u);
}

// Ctrl+S runs the frame's save when it gave one (which takes the picture
// only once it is named), else hands the picture to the host's save.
TEST_F(EditModeTest, CtrlSRunsTheFramesSave) {
  Open();
  EXPECT_TRUE(page->OnKey('S', zx::vortal::kModControl));
  EXPECT_EQ(host.saves, 1);
  int actions = 0;
  page->SetSaveAction([&] { ++actions; });
  EXPECT_TRUE(page->OnKey('S', zx::vortal::kModControl));
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(host.saves, 1);
  page->SetSaveAction(nullptr);
}

TEST_F(EditModeTest, CancelKeepsThePictureAndItsIndexNoMovesExactlyOne) {
  const fs::path dir = root() / "row";
  fs::create_directories(dir);
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(test::Save(test::Quadrants(40 + i, 30), dir / ("p" + std::to_string(i) + ".png"), LUMO_FORMAT_PNG));
  path = dir / "p2.png";
  Open();
  page->Turn(90);
  answers.answers = {2};
  page->ShowNext();
  EXPECT_EQ(page->CurrentIndex(), 1);
  EXPECT_EQ(page->GetCurrentPath(), zx::FromPath(dir / "p2.png"));
  EXPECT_EQ(Get(L"_txtPicIdx")->Text(), L"2/4");
  answers.answers = {7};
  page->ShowNext();
  EXPECT_EQ(page->CurrentIndex(), 2);
  EXPECT_EQ(Get(L"_txtPicIdx")->Text(), L"3/4");
  EXPECT_EQ(answers.seen.size(), 2u);
  // The same for the last and the first.
  page->FireOpenTimer();
  page->Turn(-90);
  answers.answers = {2, 2};
  page->ShowLast();
  page->ShowFirst();
  EXPECT_EQ(page->CurrentIndex(), 2);
  EXPECT_EQ(answers.seen.size(), 4u);
}

TEST_F(EditModeTest, ThePluginMenusFirstItemOpensEditModeWithThePicture) {
  Open();
  Control* first = page->PluginMenuItem(0);
  ASSERT_TRUE(first);
  page->OnMenuChosen(first);
  ASSERT_TRUE(page->EditPanel());
  EXPECT_TRUE(page->EditPanel()->IsAttached());
  EXPECT_TRUE(Get(L"_chk_wrap")->IsVisible());
  // Chosen again: still one panel, bound once (one click, one picture).
  page->OnMenuChosen(first);
  Click(L"_btn_AutoEnhance");
  EXPECT_GE(Spread().second, 250) << "the panel had the picture";
}

}  // namespace
}  // namespace viewpage

namespace viewpage {
namespace {

// The strip's thumbnails from the media browser component: a file whose
// name says JPEG but whose bytes are PNG is no picture to the page's own
// JPEG reader, while the component decides by content.
class MediaBrowserStripTest : public EditModeTest {
 protected:
  // A fresh page with the component's library given; 1 when entered.
  int Reenter(const fs::path& library) {
    page->LeaveView();
    page->Release();
    page = new CVistelleViewPage(&host);
    host.page = page;
    page->SetMediaBrowserLibrary(zx::FromPath(library));
    return page->EnterView();
  }
  fs::path Folder() {
    const fs::path dir = root() / "strip";
    fs::create_directories(dir);
    EXPECT_TRUE(test::Save(test::Quadrants(320, 160), dir / "p.jpg", LUMO_FORMAT_PNG));
    EXPECT_TRUE(test::Save(test::Quadrants(100, 100), dir / "a.png", LUMO_FORMAT_PNG));
    return dir;
  }
};

TEST_F(MediaBrowserStripTest, ThumbnailsComeFromTheComponentWhenItIsThere) {
  const fs::path dir = Folder();
  ASSERT_EQ(Reenter(VISTELLE_GALVISTA), 1);
  EXPECT_TRUE(page->HasMediaBrowser());
  ASSERT_EQ(page->OpenPath(zx::FromPath(dir / "p.jpg"), 1), 1);
  page->FireThumbTimer();
  ASSERT_EQ(page->CurrentIndex(), 1);
  IPzDib* thumb = page->GetCurrentItemDib();
  ASSERT_TRUE(thumb) << "the component's thumbnail of the PNG bytes";
  EXPECT_EQ(thumb->GetBitmapInfoHeader()->biWidth, 160);
  EXPECT_EQ(std::abs(thumb->GetBitmapInfoHeader()->biHeight), 80);
  thumb->Release();
}

TEST_F(MediaBrowserStripTest, WithoutTheComponentThePageMakesItsOwn) {
  const fs::path dir = Folder();
  ASSERT_EQ(Reenter(root() / "missing" / "libGalvista.so"), 1);
  EXPECT_FALSE(page->HasMediaBrowser());
  ASSERT_EQ(page->OpenPath(zx::FromPath(dir / "a.png"), 1), 1);
  page->FireThumbTimer();
  // The strip's own loader makes the thumbnail on its worker: the page's,
  // of the square picture, once it is there.
  IPzDib* thumb = nullptr;
  for (int i = 0; i < 2000 && !(thumb = page->GetCurrentItemDib()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(thumb) << "the page's own thumbnail";
  EXPECT_EQ(thumb->GetBitmapInfoHeader()->biWidth, std::abs(thumb->GetBitmapInfoHeader()->biHeight));
  thumb->Release();
}

}  // namespace
}  // namespace viewpage
