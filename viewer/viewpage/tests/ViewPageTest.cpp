// The page in the viewer's real frame and its own layouts, on the headless
// engine: opening, the texts, the picture list file, the two-stage display,
// zoom, comparison, turning, deleting and the plug-in menu.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "save/PictureSave.h"
#include "support/HeadlessFrame.h"
#include "support/StubHost.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "viewpage/ViewDecode.h"
#include "viewpage/ViewPageRules.h"
#include "viewpage/VistelleViewPage.h"

namespace viewpage {
namespace {

namespace fs = std::filesystem;
using zx::FromPath;
using zx::vortal::Application;
using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

// The frame's side of the page: its layout, work area and engine; plug-in
// pages and product paths as a test sets them.
class TestHost : public viewer_test::StubHost {
 public:
  // The viewer's layouts, then the dialogs' (installed side by side in the program).
  TestHost() { layoutFolders = {fs::path(VIEWPAGE_UI), fs::path(VIEWPAGE_UI) / ".." / "uilayer" / "ui"}; }
  const wchar_t* GetLanguage() override { return L"cs"; }
  int GetPlugins(std::vector<IVistellePage*>* pages) override {
    if (!pages) return 0;
    *pages = plugins;
    return 1;
  }
  std::wstring GetProductPath(const std::wstring& name) override { return L"/opt/products/" + name + L"/" + name; }

  std::vector<IVistellePage*> plugins;
};

// Answers every message box with OK while it lives, and keeps what they said.
struct Told : zx::vortal::DialogObserver {
  Told() { zx::vortal::AddDialogObserver(this); }
  ~Told() override { zx::vortal::RemoveDialogObserver(this); }
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    if (info.kind != zx::vortal::DialogKind::MessageBox) return std::nullopt;
    texts.push_back(info.text);
    styles.push_back(info.style);
    return 1;
  }
  void Ended(const zx::vortal::DialogInfo&, int) override {}
  std::vector<std::wstring> texts;
  std::vector<uint32_t> styles;
};

class ViewPageTest : public zx::testing::RootedTest, protected viewer_test::HeadlessFrame {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    ASSERT_EQ(OpenFrame(fs::path(VIEWPAGE_UI) / "ViewPic_MainFrame.xml", host), "");
    page = new CVistelleViewPage(&host);
    ASSERT_EQ(page->EnterView(), 1);
  }
  void TearDown() override {
    if (page) {
      page->LeaveView();
      page->Release();
    }
    CloseFrame();
    RootedTest::TearDown();
  }

  // a.jpg 800 x 600 in quadrants, b.png 400 x 300, c.gif, d.txt, e.JPEG.
  fs::path MakeFolder(const char* name = "pics") {
    const fs::path dir = root() / name;
    fs::create_directories(dir);
    EXPECT_TRUE(test::Save(test::Quadrants(800, 600), dir / "a.jpg", LUMO_FORMAT_JPEG));
    EXPECT_TRUE(test::Save(test::Quadrants(400, 300), dir / "b.png", LUMO_FORMAT_PNG));
    test::WriteAll(dir / "c.gif", "GIF89a");
    test::WriteAll(dir / "d.txt", "text");
    EXPECT_TRUE(test::Save(test::PhotoLike(320, 240, 5), dir / "e.JPEG", LUMO_FORMAT_JPEG));
    return dir;
  }
  std::wstring Text(const wchar_t* name) {
    Ref<Control> c = Ref<Control>::Adopt(page->Find(name));
    return c ? c->Text() : L"<missing>";
  }
  bool Shown(const wchar_t* name) {
    Ref<Control> c = Ref<Control>::Adopt(page->Find(name));
    return c && c->IsVisible();
  }
  Ref<Control> Get(const wchar_t* name) { return Ref<Control>::Adopt(page->Find(name)); }
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  static int Width(IPzDib* d) { return d ? d->GetBitmapInfoHeader()->biWidth : 0; }
  static int Height(IPzDib* d) { return d ? std::abs(d->GetBitmapInfoHeader()->biHeight) : 0; }
  // Opens the path and lets the strip and the open timer do their work.
  void OpenAndSettle(const fs::path& file, int force = 0) {
    ASSERT_EQ(page->OpenPath(FromPath(file), force), 1);
    page->FireThumbTimer();
    page->FireOpenTimer();
  }

  TestHost host;
  CVistelleViewPage* page = nullptr;
};

TEST_F(ViewPageTest, AnswersAsThePictureViewPage) {
  EXPECT_STREQ(page->GetDisplayName(), L"Craftory图片查看");
  EXPECT_STREQ(page->GetPageName(), L"Vistelle");
  EXPECT_STREQ(page->GetBeginMakeLayout(nullptr), L"ViewPic_BeginMake.xml");
  EXPECT_EQ(page->IsShareItemEnabled("idd_share_share2crf"), 0);
  EXPECT_EQ(page->IsShareItemEnabled("IDD_SHARE_MAIL"), 1);
  void* object = nullptr;
  EXPECT_EQ(page->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(page->Release(), 1u);
  const IID other{1, 2, 3, {4}};
  EXPECT_EQ(page->QueryInterface(other, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Every control the page works with is in its layout.
  for (const wchar_t* name :
       {L"_Grid_Photoview", L"photoviewerEDIT", L"photovieweroriginal", L"tempgrid_thumb", L"photoviewer_prev",
        L"photoviewer_next", L"_txtPicName", L"_txtPicIdx", L"_txtpicdate", L"_txtpicsize", L"_splitPicName",
        L"_splitPicIdx", L"_btn_compare", L"_chk_zoomin", L"_btn_rotate_left", L"_btn_rotate_right", L"_btn_zoomin",
        L"_btn_zoomout", L"_btn_fitin", L"_btn_fullsize", L"_btn_del", L"_btn_print", L"_btn_lantch", L"_btn_plug1",
        L"_chk_wrap", L"scrl_zoom", L"_panel_toolbar", L"_panel_thumbbar"})
    EXPECT_TRUE(Get(name)) << FromPath(zx::ToPath(name));
  // Without a frame nothing is entered.
  TestHost bare;
  auto* lone = new CVistelleViewPage(&bare);
  EXPECT_EQ(lone->EnterView(), 0);
  lone->Release();
}

TEST_F(ViewPageTest, OpensAPictureWithItsFoldersPictures) {
  const fs::path dir = MakeFolder();
  host.picture = FromPath(dir / "a.jpg");
  EXPECT_EQ(page->OpenPicture(), 1);
  EXPECT_TRUE(Shown(L"_panel_toolbar"));
  EXPECT_TRUE(Shown(L"_panel_thumbbar"));
  EXPECT_FALSE(Shown(L"_Panel_OPEN_BIG"));
  EXPECT_EQ(page->Pictures().size(), 3u);
  EXPECT_EQ(page->CurrentIndex(), 0);
  EXPECT_EQ(Text(L"_txtPicName"), L"a.jpg");
  EXPECT_EQ(Text(L"_txtPicIdx"), L"1/3");
  EXPECT_EQ(Text(L"_txtpicdate").size(), 10u);
  EXPECT_TRUE(page->OpenTimerRunning());
  EXPECT_TRUE(page->ThumbTimerRunning());
  // Nothing stood in for the first picture: it was decoded at once.
  EXPECT_TRUE(Shown(L"_txtpicsize"));
  EXPECT_EQ(page->FullDecodes(), 1);

  const std::string list = test::ReadAll(zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicPath.xml");
  const size_t a = list.find("<FilePath>" + (dir / "a.jpg").string() + "</FilePath>");
  const size_t b = list.find("<FilePath>" + (dir / "b.png").string() + "</FilePath>");
  const size_t e = list.find("<FilePath>" + (dir / "e.JPEG").string() + "</FilePath>");
  ASSERT_NE(a, std::string::npos) << list;
  EXPECT_LT(a, b);
  EXPECT_LT(b, e);
  EXPECT_EQ(list.find("c.gif"), std::string::npos);

  page->FireThumbTimer();
  ASSERT_TRUE(page->Strip());
  EXPECT_EQ(page->Strip()->GetCount(), 3);
  page->FireOpenTimer();
  EXPECT_EQ(page->FullDecodes(), 1);
  EXPECT_FALSE(page->OpenTimerRunning());
  // The file's picture, reduced no further than the view shows it at fit.
  Ref<Control> edit = Get(L"photoviewerEDIT");
  IPzDib* shown = page->CurrentPicture();
  EXPECT_EQ(Width(shown) * 600, Height(shown) * 800);
  EXPECT_GE(Width(shown), edit->PicFitInScale() * 800 - 1e-6);
  EXPECT_LE(Width(shown), 800);
  EXPECT_EQ(Text(L"_txtpicsize"), L"800x600像素");
  EXPECT_TRUE(Shown(L"_txtpicsize"));
  // The slider starts at the fit-in scale, which is its minimum.
  Ref<Control> zoom = Get(L"scrl_zoom");
  EXPECT_DOUBLE_EQ(zoom->Minimum(), edit->PicFitInScale());
  EXPECT_DOUBLE_EQ(zoom->Value(), edit->PicFitInScale());
  EXPECT_LT(edit->PicFitInScale(), 1.0);
}

TEST_F(ViewPageTest, TheCurrentPathWithoutForceDoesNothingAndManyQuickOpensDecodeOnce) {
  const fs::path dir = MakeFolder();
  // The strip is left unfilled until the loop below: its job thread would
  // otherwise load a thumbnail to stand in, sooner or later.
  ASSERT_EQ(page->OpenPath(FromPath(dir / "a.jpg"), 0), 1);
  page->FireOpenTimer();
  ASSERT_EQ(page->FullDecodes(), 1);
  // Same path, other case, no force: nothing, no timer.
  EXPECT_EQ(page->OpenPath(FromPath(dir / "A.JPG"), 0), 0);
  EXPECT_FALSE(page->OpenTimerRunning());
  // A click on its thumbnail (force) reloads it: with no thumbnail loaded
  // to stand in and no choice waiting, at once.
  EXPECT_EQ(page->OpenPath(FromPath(dir / "a.jpg"), 1), 1);
  EXPECT_TRUE(page->OpenTimerRunning());
  EXPECT_EQ(page->FullDecodes(), 2);
  // A quick series: the preview each time, one decode after the last.
  EXPECT_EQ(page->OpenPath(FromPath(dir / "b.png"), 0), 1);
  EXPECT_EQ(page->OpenPath(FromPath(dir / "e.JPEG"), 0), 1);
  EXPECT_EQ(page->FullDecodes(), 2);
  // The real timer, delivered by the loop (periods are shortened in tests).
  for (int i = 0; i < 2000 && page->FullDecodes() == 2; ++i) {
    zx::Msg m;
    if (zx::GetMessage(&m, nullptr, 0, 0) > 0) zx::DispatchMessage(m);
  }
  EXPECT_EQ(page->FullDecodes(), 3);
  EXPECT_EQ(Text(L"_txtPicIdx"), L"3/3");
  EXPECT_EQ(Width(page->CurrentPicture()), 320);
  // A GIF of the same folder is not in the list: said, and nothing changes.
  Told told;
  EXPECT_EQ(page->OpenPath(FromPath(dir / "c.gif"), 0), 0);
  EXPECT_EQ(told.texts.size(), 1u);
  EXPECT_EQ(page->CurrentIndex(), 2);
  EXPECT_EQ(Text(L"_txtPicName"), L"e.JPEG");
}

TEST_F(ViewPageTest, ACopySavedBesideThePictureJoinsTheListAndThePictureKeepsItsPlace) {
  const fs::path dir = MakeFolder();  // a.jpg, b.png, e.JPEG
  const fs::path other = root() / "other";
  fs::create_directories(other);
  OpenAndSettle(dir / "b.png");
  ASSERT_EQ(Text(L"_txtPicIdx"), L"2/3");
  const bool sizeShown = Shown(L"_txtpicsize");
  // Written elsewhere, or not a picture the list holds: nothing changes.
  ASSERT_TRUE(test::Save(test::Quadrants(40, 30), other / "copy.png", LUMO_FORMAT_PNG));
  test::WriteAll(dir / "copy.gif", "GIF89a");
  for (const fs::path& written : {other / "copy.png", dir / "copy.gif"}) {
    page->NoteFileWritten(FromPath(written));
    EXPECT_EQ(page->Pictures().size(), 3u) << written;
    EXPECT_FALSE(page->ThumbTimerRunning()) << written;
  }
  // A copy in the folder, sorted before the picture: in the list and the strip.
  ASSERT_TRUE(test::Save(test::Quadrants(40, 30), dir / "b copy.png", LUMO_FORMAT_PNG));
  page->NoteFileWritten(FromPath(dir / "b copy.png"));
  ASSERT_EQ(page->Pictures().size(), 4u);
  EXPECT_EQ(page->Pictures()[1], FromPath(dir / "b copy.png"));
  EXPECT_EQ(page->CurrentIndex(), 2);
  EXPECT_EQ(page->GetCurrentPath(), FromPath(dir / "b.png"));
  EXPECT_EQ(Text(L"_txtPicIdx"), L"3/4");
  EXPECT_EQ(Shown(L"_txtpicsize"), sizeShown);
  page->FireThumbTimer();
  EXPECT_EQ(page->Strip()->GetCount(), 4);
  const std::string list = test::ReadAll(zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicPath.xml");
  EXPECT_NE(list.find("b copy.png"), std::string::npos) << list;
  page->ShowPrevious();
  EXPECT_EQ(Text(L"_txtPicName"), L"b copy.png");
}

TEST_F(ViewPageTest, AFileNoListHoldsIsSaidAndThePageGoesToItsFoldersPictures) {
  // A: p1 .. p6; B: b1 .. b3 and x.gif; E: only e.gif.
  const fs::path a = root() / "A", b = root() / "B", e = root() / "E";
  for (const fs::path& dir : {a, b, e}) fs::create_directories(dir);
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(test::Save(test::Quadrants(60 + i, 40), a / ("p" + std::to_string(i) + ".png"), LUMO_FORMAT_PNG));
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(test::Save(test::Quadrants(80 + i, 40), b / ("b" + std::to_string(i) + ".png"), LUMO_FORMAT_PNG));
  test::WriteAll(a / "x.gif", "GIF89a");
  test::WriteAll(b / "x.gif", "GIF89a");
  test::WriteAll(e / "e.gif", "GIF89a");
  struct Case {
    const char* from;  // in A
    fs::path opened;
    int answer;
    fs::path shown;  // the picture the header names after it
    const wchar_t* index;
    size_t count;
    int width;  // of that picture
    const wchar_t* said;
  };
  const Case cases[] = {
      {"p6.png", b / "x.gif", 1, b / "b3.png", L"3/3", 3, 83, L"x.gif\n无法打开这张图片。"},  // index held to B's list
      {"p2.png", b / "x.gif", 1, b / "b2.png", L"2/3", 3, 82, L"x.gif\n无法打开这张图片。"},  // index kept
      {"p2.png", b / "gone.jpg", 1, b / "b2.png", L"2/3", 3, 82, L"gone.jpg\n无法打开这张图片。"},
      {"p4.png", a / "x.gif", 0, a / "p4.png", L"4/6", 6, 64, L"x.gif\n无法打开这张图片。"},  // its own folder
      {"p3.png", e / "e.gif", 0, a / "p3.png", L"3/6", 6, 63, L"e.gif\n无法打开这张图片。"},  // no pictures there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened.string() + " from " + c.from);
    OpenAndSettle(a / c.from);
    Told told;
    EXPECT_EQ(page->OpenPath(FromPath(c.opened), 0), c.answer);
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_EQ(told.texts[0], c.said);
    EXPECT_EQ(told.styles[0] & 0xF, 0u) << "OK only";
    EXPECT_EQ(page->Pictures().size(), c.count);
    EXPECT_EQ(page->GetCurrentPath(), FromPath(c.shown));
    EXPECT_EQ(Text(L"_txtPicName"), FromPath(c.shown.filename()));
    EXPECT_EQ(Text(L"_txtPicIdx"), c.index);
    // What the header names is what the view shows once decoded.
    page->FireThumbTimer();
    page->FireOpenTimer();
    EXPECT_EQ(Width(page->CurrentPicture()), c.width);
    EXPECT_FALSE(page->IsUnreadable());
  }
}

TEST_F(ViewPageTest, PreviewComesFromTheStripsThumbnailAtTheFullPicturesSize) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "a.jpg");
  IUnknown* item = page->Strip()->GetItem(1);
  auto* thumbItem = dynamic_cast<CVistelleThumbItem*>(item);
  ASSERT_NE(thumbItem, nullptr);
  thumbItem->LoadContent();
  item->Release();
  ASSERT_EQ(page->OpenPath(FromPath(dir / "b.png"), 0), 1);
  EXPECT_EQ(Width(page->CurrentPicture()), 160);
  EXPECT_EQ(Height(page->CurrentPicture()), 120);
  // Shown at 400 x 300 (its full size is below the view's fit size).
  Ref<Control> edit = Get(L"photoviewerEDIT");
  EXPECT_NEAR(edit->PicScale(), 300.0 / 120, 1e-9);
  IPzDib* itemDib = page->GetCurrentItemDib();
  ASSERT_NE(itemDib, nullptr);
  EXPECT_EQ(std::memcmp(itemDib->GetBitmapInfoHeader(), page->CurrentPicture()->GetBitmapInfoHeader(),
                        40 + itemDib->GetStride() * 120),
            0);
  itemDib->Release();
  page->FireOpenTimer();
  EXPECT_EQ(Width(page->CurrentPicture()), 400);
  // A small picture stays at 1:1 when fitted.
  EXPECT_DOUBLE_EQ(edit->PicScale(), 1.0);
}

// Another folder's picture opened before the strip is filled again: no
// thumbnail of the old folder stands in for it.
TEST_F(ViewPageTest, TheOldStripsThumbnailNeverStandsInForAnotherFoldersPicture) {
  const fs::path a = MakeFolder("a"), b = MakeFolder("b");
  OpenAndSettle(a / "b.png");
  IUnknown* item = page->Strip()->GetItem(1);
  ASSERT_NE(item, nullptr);
  dynamic_cast<CVistelleThumbItem*>(item)->LoadContent();
  item->Release();
  ASSERT_EQ(page->OpenPath(FromPath(b / "b.png"), 0), 1);
  // Without its own thumbnail the picture is decoded at once.
  EXPECT_EQ(Width(page->CurrentPicture()), 400) << "a/b.png's thumbnail under b/b.png's name";
  EXPECT_EQ(page->GetCurrentItemDib(), nullptr);
}

TEST_F(ViewPageTest, ZoomStaysWithinTheSliderAndTheWheelZoomsOutsideTheStrip) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "a.jpg");
  Ref<Control> edit = Get(L"photoviewerEDIT");
  Ref<Control> zoom = Get(L"scrl_zoom");
  const double fit = edit->PicFitInScale();
  page->ZoomIn();
  EXPECT_NEAR(edit->PicScale(), fit * 1.2, 1e-9);
  EXPECT_NEAR(zoom->Value(), fit * 1.2, 1e-9);
  for (int i = 0; i < 40; ++i) page->ZoomIn();
  EXPECT_DOUBLE_EQ(edit->PicScale(), 4.0);
  for (int i = 0; i < 40; ++i) page->ZoomOut();
  EXPECT_DOUBLE_EQ(edit->PicScale(), fit);
  page->ActualSize();
  EXPECT_DOUBLE_EQ(edit->PicScale(), 1.0);
  page->FitViews();
  EXPECT_DOUBLE_EQ(edit->PicScale(), fit);

  // The wheel over the picture zooms; over the strip it does not.
  Ref<Control> strip = Get(L"tempgrid_thumb");
  double x, y, w, h;
  edit->WindowRect(&x, &y, &w, &h);
  page->OnAppMessage(zx::vortal::WM_MOUSEWHEEL, uintptr_t{120} << 16,
                     zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2)));
  EXPECT_NEAR(edit->PicScale(), fit * 1.2, 1e-9);
  strip->WindowRect(&x, &y, &w, &h);
  page->OnAppMessage(zx::vortal::WM_MOUSEWHEEL, uintptr_t{0xFF88} << 16,
                     zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2)));
  EXPECT_NEAR(edit->PicScale(), fit * 1.2, 1e-9);
  edit->WindowRect(&x, &y, &w, &h);
  page->OnAppMessage(zx::vortal::WM_MOUSEWHEEL, uintptr_t{0xFF88} << 16,
                     zx::vortal::MakePointParam(static_cast<int>(x + 5), static_cast<int>(y + 5)));
  EXPECT_NEAR(edit->PicScale(), fit, 1e-9);
}

// The 1:1 toggle is pressed exactly when the picture shows at its file's
// size, whatever set the scale: keys, buttons, the slider, the toggle itself,
// a small picture fitted at 1:1, its thumbnail standing in.
TEST_F(ViewPageTest, TheActualSizeToggleIsPressedExactlyAtOneToOne) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "a.jpg");
  Ref<Control> edit = Get(L"photoviewerEDIT");
  Ref<Control> toggle = Get(L"_chk_zoomin");
  Ref<Control> zoom = Get(L"scrl_zoom");
  ASSERT_LT(edit->PicFitInScale(), 0.9) << "a.jpg is fitted below 1:1";
  EXPECT_FALSE(toggle->IsChecked());
  Get(L"_panel_toolbar")->Show();  // shown as when a picture is opened
  const auto click = [&] {
    double x = 0, y = 0, w = 0, h = 0;
    toggle->WindowRect(&x, &y, &w, &h);
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    window->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
  };
  const struct {
    const char* what;
    std::function<void()> act;
    bool pressed;
  } steps[] = {
      {"1", [&] { page->OnKey('1', 0); }, true},
      {"0", [&] { page->OnKey('0', 0); }, false},
      {"keypad 1", [&] { page->OnKey(0x61, 0); }, true},
      {"+", [&] { page->OnKey('+', 0); }, false},
      {"-", [&] { page->OnKey('-', 0); }, true},
      {"-", [&] { page->OnKey('-', 0); }, false},
      {"the 1:1 button", [&] { page->ActualSize(); }, true},
      {"the fit button", [&] { page->FitViews(); }, false},
      {"the slider at 1", [&] { zoom->SetValue(1.0); page->SetZoomFromSlider(); }, true},
      {"ctrl+0", [&] { page->OnKey('0', zx::vortal::kModControl); }, false},
      {"the toggle", click, true},
      {"the toggle again", click, false},
      {"the wheel", [&] { page->ActualSize(); page->ZoomIn(); }, false},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(toggle->IsChecked(), step.pressed) << step.what << " at " << edit->PicScale();
  }

  // b.png (400 x 300) fits at 1:1: pressed while its thumbnail stands in
  // (shown larger than itself) and once it is decoded.
  IUnknown* item = page->Strip()->GetItem(1);
  ASSERT_NE(item, nullptr);
  dynamic_cast<CVistelleThumbItem*>(item)->LoadContent();
  item->Release();
  ASSERT_EQ(page->OpenPath(FromPath(dir / "b.png"), 0), 1);
  ASSERT_EQ(Height(page->CurrentPicture()), 120);
  EXPECT_TRUE(toggle->IsChecked()) << edit->PicScale();
  page->FireOpenTimer();
  EXPECT_TRUE(toggle->IsChecked()) << edit->PicScale();
  page->OnKey('+', 0);
  EXPECT_FALSE(toggle->IsChecked());
  // Back to a.jpg, fitted below 1:1; then a file that cannot be decoded shows no picture.
  ASSERT_EQ(page->OpenPath(FromPath(dir / "a.jpg"), 0), 1);
  page->FireOpenTimer();
  EXPECT_FALSE(toggle->IsChecked()) << edit->PicScale();
  test::WriteAll(dir / "f.png", "not a picture");
  ASSERT_EQ(page->OpenPath(FromPath(dir / "f.png"), 0), 1);
  page->FireOpenTimer();
  ASSERT_TRUE(page->IsUnreadable());
  EXPECT_FALSE(toggle->IsChecked());
}

TEST_F(ViewPageTest, KeysGoToTheStripAndAResizedViewMovesTheZoomMinimum) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "a.jpg");
  page->OnAppMessage(zx::vortal::WM_KEYDOWN, zx::vortal::VK_RIGHT, 0);
  Ref<Control> focus = Ref<Control>::Adopt(app->Focus());
  EXPECT_EQ(focus.get(), Get(L"tempgrid_thumb").get());
  // A smaller frame: the fit-in scale drops, and the slider's minimum with it.
  Ref<Control> edit = Get(L"photoviewerEDIT");
  Ref<Control> zoom = Get(L"scrl_zoom");
  const double before = edit->PicFitInScale();
  window->Resize(700, 500);
  Pump();
  page->OnViewNotify(edit.get(), zx::vortal::kNotifyWidth);
  EXPECT_LT(edit->PicFitInScale(), before);
  EXPECT_DOUBLE_EQ(zoom->Minimum(), edit->PicFitInScale());
}

TEST_F(ViewPageTest, ComparisonViewsScrollTogether) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "a.jpg");
  Ref<Control> compare = Get(L"_btn_compare");
  compare->SetChecked(true);
  page->SetComparison(true);
  ASSERT_NE(page->UneditedPicture(), nullptr);
  zx::vortal::TrackRecord column;
  ASSERT_TRUE(Get(L"_Grid_Photoview")->GetColumn(1, &column));
  EXPECT_DOUBLE_EQ(column.value, 1.0);
  page->ActualSize();
  Ref<Control> edit = Get(L"photoviewerEDIT");
  Ref<Control> original = Get(L"photovieweroriginal");
  edit->PicSetScrollPoint(40, -30);
  page->OnViewNotify(edit.get(), zx::vortal::kNotifyViewChanged);
  double x1, y1, x2, y2;
  edit->PicScrollPoint(&x1, &y1);
  original->PicScrollPoint(&x2, &y2);
  EXPECT_LT(std::abs(x1 - x2), 0.01);
  EXPECT_LT(std::abs(y1 - y2), 0.01);
  // The other way round.
  original->PicSetScrollPoint(-20, 10);
  page->OnViewNotify(original.get(), zx::vortal::kNotifyViewChanged);
  edit->PicScrollPoint(&x1, &y1);
  EXPECT_NEAR(x1, -20, 0.01);
  EXPECT_NEAR(y1, 10, 0.01);
  page->SetComparison(false);
  ASSERT_TRUE(Get(L"_Grid_Photoview")->GetColumn(1, &column));
  EXPECT_DOUBLE_EQ(column.value, 0.0);
}

TEST_F(ViewPageTest, ComparisonOpensTheUneditedPictureUprightWhenItIsMissing) {
  const fs::path dir = root() / "turned";
  fs::create_directories(dir);
  ASSERT_TRUE(test::Save(test::Quadrants(800, 600), dir / "t.jpg", LUMO_FORMAT_JPEG));
  test::AddOrientation(dir / "t.jpg", 6);
  OpenAndSettle(dir / "t.jpg");
  EXPECT_EQ(Width(page->CurrentPicture()) * 800, Height(page->CurrentPicture()) * 600);  // upright
  // Reopened with its thumbnail standing in: until the timer fires there is
  // no unedited picture.
  IUnknown* item = page->Strip()->GetItem(0);
  ASSERT_NE(dynamic_cast<CVistelleThumbItem*>(item), nullptr);
  dynamic_cast<CVistelleThumbItem*>(item)->LoadContent();
  item->Release();
  ASSERT_EQ(page->OpenPath(FromPath(dir / "t.jpg"), 1), 1);
  ASSERT_EQ(page->UneditedPicture(), nullptr);
  page->SetComparison(true);
  ASSERT_NE(page->UneditedPicture(), nullptr);
  EXPECT_EQ(Width(page->UneditedPicture()), 600);
  EXPECT_EQ(Height(page->UneditedPicture()), 800);
}

TEST_F(ViewPageTest, NextAndPreviousWrapAround) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "a.jpg");
  page->ShowNext();
  EXPECT_EQ(page->CurrentIndex(), 1);
  EXPECT_EQ(Text(L"_txtPicIdx"), L"2/3");
  EXPECT_EQ(Text(L"_txtPicName"), L"b.png");
  EXPECT_EQ(page->GetCurrentPath(), FromPath(dir / "b.png"));
  page->ShowNext();
  page->ShowNext();
  EXPECT_EQ(Text(L"_txtPicName"), L"a.jpg");
  page->ShowPrevious();
  EXPECT_EQ(Text(L"_txtPicName"), L"e.JPEG");
  EXPECT_EQ(page->Strip()->GetCount(), 3);
}

TEST_F(ViewPageTest, FourQuarterTurnsGiveThePictureBackAndTheFileNeverChanges) {
  const fs::path dir = MakeFolder();
  const std::string before = test::ReadAll(dir / "a.jpg");
  OpenAndSettle(dir / "a.jpg");
  IPzDib* start = page->GetCurrentDib();
  ASSERT_NE(start, nullptr);
  // To the right as shown: blue comes to the top left. Rows are bottom-up.
  page->Turn(90);
  EXPECT_EQ(Width(page->CurrentPicture()), 600);
  EXPECT_EQ(Height(page->CurrentPicture()), 800);
  const uint8_t* topLeft =
      page->CurrentPicture()->GetBits() + static_cast<size_t>(page->CurrentPicture()->GetStride()) * 790 + 30;
  EXPECT_GT(topLeft[0], 200);
  EXPECT_LT(topLeft[2], 50);
  for (int i = 0; i < 3; ++i) page->Turn(90);
  ASSERT_EQ(Width(page->CurrentPicture()), 800);
  EXPECT_EQ(std::memcmp(start->GetBits(), page->CurrentPicture()->GetBits(), start->GetStride() * 600), 0);
  start->Release();
  EXPECT_EQ(test::ReadAll(dir / "a.jpg"), before);
}

TEST_F(ViewPageTest, DeletingMovesTheFileToTheTrash) {
  const fs::path dir = MakeFolder();
  OpenAndSettle(dir / "e.JPEG");
  ASSERT_EQ(page->CurrentIndex(), 2);
  page->DeleteCurrent();
  EXPECT_FALSE(fs::exists(dir / "e.JPEG"));
  const fs::path trash = zx::TrashFolder();
  EXPECT_TRUE(fs::exists(trash / "files" / "e.JPEG"));
  EXPECT_TRUE(fs::exists(trash / "info" / "e.JPEG.trashinfo"));
  EXPECT_EQ(page->CurrentIndex(), 1);
  EXPECT_EQ(page->Pictures().size(), 2u);
  EXPECT_EQ(page->Strip()->GetCount(), 2);
  EXPECT_EQ(Text(L"_txtPicIdx"), L"2/2");
  // The view shows the picture the header names, not the deleted one.
  EXPECT_EQ(Text(L"_txtPicName"), L"b.png");
  page->FireOpenTimer();
  EXPECT_EQ(Width(page->CurrentPicture()), 400);
  EXPECT_EQ(page->GetCurrentPath(), FromPath(dir / "b.png"));

  // The only picture of a folder.
  const fs::path lone = root() / "lone";
  fs::create_directories(lone);
  ASSERT_TRUE(test::Save(test::Quadrants(64, 48), lone / "only.png", LUMO_FORMAT_PNG));
  OpenAndSettle(lone / "only.png");
  page->ShowNext();
  EXPECT_EQ(page->CurrentIndex(), 0);
  page->DeleteCurrent();
  EXPECT_EQ(page->CurrentIndex(), -1);
  EXPECT_TRUE(page->Pictures().empty());
  EXPECT_EQ(page->Strip()->GetCount(), 0);
  EXPECT_EQ(page->CurrentPicture(), nullptr);
  EXPECT_EQ(Text(L"_txtPicName"), L"");
  EXPECT_EQ(Text(L"_txtPicIdx"), L"0/0");
  page->DeleteCurrent();  // nothing left: nothing happens
  EXPECT_EQ(page->CurrentIndex(), -1);
}

TEST_F(ViewPageTest, BadFilesLeaveEmptyThumbnailsAndSayTheyCannotBeOpened) {
  const fs::path dir = root() / "bad";
  fs::create_directories(dir);
  test::WriteAll(dir / "x.jpg", "not a picture");
  ASSERT_TRUE(test::Save(test::PhotoLike(640, 480, 9), dir / "good.jpg", LUMO_FORMAT_JPEG));
  const std::string whole = test::ReadAll(dir / "good.jpg");
  test::WriteAll(dir / "cut.jpg", whole.substr(0, whole.size() / 3));
  test::WriteAll(dir / "huge.png", test::PngClaiming(60000, 60000));
  host.picture = FromPath(dir / "good.jpg");
  ASSERT_EQ(page->OpenPicture(), 1);
  page->FireThumbTimer();
  page->FireOpenTimer();
  ASSERT_TRUE(Shown(L"_txtpicsize"));
  ASSERT_EQ(page->Pictures().size(), 4u);
  EXPECT_EQ(Width(page->CurrentPicture()), 640);
  for (int i = 0; i < 4; ++i) {
    IUnknown* item = page->Strip()->GetItem(i);
    auto* thumbItem = dynamic_cast<CVistelleThumbItem*>(item);
    ASSERT_NE(thumbItem, nullptr);
    thumbItem->LoadContent();
    const bool good = FileNameOf(thumbItem->Path()) == L"good.jpg";
    EXPECT_EQ(thumbItem->GetThumbnail()->GetSize() > 0, good) << FromPath(zx::ToPath(thumbItem->Path()));
    item->Release();
  }
  // An unreadable picture, opened or reached by next: no picture under its
  // name, the message instead, and nothing to save or copy.
  auto saysCannotOpen = [&](const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Text(L"_txtPicName"), zx::FromPath(name));
    EXPECT_TRUE(page->IsUnreadable());
    EXPECT_EQ(page->CurrentPicture(), nullptr);
    EXPECT_EQ(page->GetResultDib(), nullptr);
    EXPECT_FALSE(Shown(L"_txtpicsize"));
    EXPECT_TRUE(Shown(L"_txtCannotOpen"));
    EXPECT_EQ(Text(L"_txtCannotOpen"), L"无法打开这张图片。");
    EXPECT_FALSE(Get(L"_btn_save")->IsEnabled());
    EXPECT_FALSE(Get(L"_btn_QQ")->IsEnabled());
  };
  for (const char* name : {"x.jpg", "cut.jpg", "huge.png"}) {
    ASSERT_EQ(page->OpenPath(FromPath(dir / name), 0), 1) << name;
    page->FireOpenTimer();
    saysCannotOpen(name);
  }
  OpenAndSettle(dir / "good.jpg");
  EXPECT_EQ(Width(page->CurrentPicture()), 640);
  EXPECT_TRUE(Shown(L"_txtpicsize"));
  EXPECT_FALSE(Shown(L"_txtCannotOpen"));
  EXPECT_TRUE(Get(L"_btn_save")->IsEnabled());
  EXPECT_TRUE(Get(L"_btn_QQ")->IsEnabled());
  // cut.jpg, good.jpg, huge.png, x.jpg: the previous one of good.jpg.
  page->ShowPrevious();
  EXPECT_EQ(page->CurrentPicture(), nullptr) << "no preview, and not good.jpg's picture either";
  page->FireOpenTimer();
  saysCannotOpen("cut.jpg");
  // Keys do not save or copy it.
  EXPECT_TRUE(page->OnKey('S', zx::vortal::kModControl));
  EXPECT_TRUE(page->OnKey('C', zx::vortal::kModControl));
}

TEST_F(ViewPageTest, AnIndexNeverOutlivesItsListAndKeysMoveThroughIt) {
  // Six pictures in A, the last one open; then B's second of three.
  const fs::path a = root() / "A", b = root() / "B";
  fs::create_directories(a);
  fs::create_directories(b);
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(test::Save(test::Quadrants(60 + i, 40), a / ("p" + std::to_string(i) + ".png"), LUMO_FORMAT_PNG));
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(test::Save(test::Quadrants(80 + i, 40), b / ("b" + std::to_string(i) + ".png"), LUMO_FORMAT_PNG));
  test::WriteAll(b / "notes.gif", "GIF89a");
  OpenAndSettle(a / "p6.png");
  ASSERT_EQ(page->CurrentIndex(), 5);
  // A file B's list does not hold: the page goes to B's list, the index held to it.
  Told told;
  EXPECT_EQ(page->OpenPath(FromPath(b / "notes.gif"), 0), 1);
  EXPECT_EQ(told.texts.size(), 1u);
  ASSERT_EQ(page->Pictures().size(), 3u);
  ASSERT_EQ(page->CurrentIndex(), 2);
  EXPECT_EQ(Text(L"_txtPicName"), L"b3.png");
  page->FireThumbTimer();
  page->FireOpenTimer();
  page->ShowPrevious();
  EXPECT_EQ(Text(L"_txtPicName"), L"b2.png");
  EXPECT_EQ(Text(L"_txtPicIdx"), L"2/3");

  // The page's keys, each from b2.png unless it moved.
  struct Case {
    uint32_t key, modifiers;
    const wchar_t* name;
  };
  using namespace zx::vortal;
  for (const Case& c : {Case{VK_RIGHT, 0, L"b3.png"}, Case{VK_RIGHT, 0, L"b1.png"}, Case{VK_LEFT, 0, L"b3.png"},
                        Case{VK_PRIOR, 0, L"b2.png"}, Case{VK_NEXT, 0, L"b3.png"}, Case{VK_HOME, 0, L"b1.png"},
                        Case{VK_END, 0, L"b3.png"}}) {
    EXPECT_TRUE(page->OnKey(c.key, c.modifiers)) << c.key;
    EXPECT_EQ(Text(L"_txtPicName"), c.name) << c.key;
  }
  page->FireOpenTimer();
  Ref<Control> edit = Get(L"photoviewerEDIT");
  const double fit = edit->PicScale();
  EXPECT_TRUE(page->OnKey('1', 0));
  EXPECT_DOUBLE_EQ(edit->PicScale(), 1.0);
  EXPECT_TRUE(page->OnKey('+', 0));
  EXPECT_NEAR(edit->PicScale(), 1.2, 1e-9);
  EXPECT_TRUE(page->OnKey('-', 0));
  EXPECT_NEAR(edit->PicScale(), 1.0, 1e-9);
  EXPECT_TRUE(page->OnKey('0', kModControl));
  EXPECT_NEAR(edit->PicScale(), fit, 1e-9);
  EXPECT_FALSE(page->OnKey('Q', 0));
  EXPECT_FALSE(page->OnKey(VK_ESCAPE, 0)) << "not editing: Escape is not the page's";
  // Delete: to the trash, and the picture that takes its place shows.
  EXPECT_TRUE(page->OnKey(VK_DELETE, 0));
  EXPECT_FALSE(fs::exists(b / "b3.png"));
  EXPECT_EQ(Text(L"_txtPicName"), L"b2.png");

  // Keys reach the page through the frame window, as typed (to the strip,
  // shown as when a picture is opened).
  Get(L"_panel_thumbbar")->Show();
  window->Input(WM_KEYDOWN, VK_HOME, 0);
  window->Input(WM_KEYUP, VK_HOME, 0);
  Pump();
  EXPECT_EQ(Text(L"_txtPicName"), L"b1.png");
}

TEST_F(ViewPageTest, PluginMenuStartsTheProductWithOneArgumentPerValue) {
  auto* plugin = new CVistelleViewPage(&host);
  host.plugins = {plugin};
  // Menus are built when the page is entered: enter a fresh page.
  page->LeaveView();
  page->Release();
  page = new CVistelleViewPage(&host);
  ASSERT_EQ(page->EnterView(), 1);
  ASSERT_NE(page->PluginMenuItem(0), nullptr);
  EXPECT_EQ(page->PluginMenuItem(0)->Text(), L"图片优化");
  ASSERT_NE(page->PluginMenuItem(1), nullptr);
  EXPECT_EQ(page->PluginMenuItem(1)->Text(), L"Craftory图片查看");

  // The plug-in menu below its button stays while the pointer is over the
  // button or the menu, and closes once it is anywhere else.
  {
    Ref<Control> plug1 = Get(L"_btn_plug1");
    Ref<Control> toolbar = Get(L"_panel_toolbar");
    toolbar->Show();
    double x, y, w, h;
    plug1->WindowRect(&x, &y, &w, &h);
    const intptr_t centre = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    window->Input(zx::vortal::WM_LBUTTONDOWN, 1, centre);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, centre);
    Pump();
    Ref<Control> menu = Ref<Control>::Adopt(page->PluginMenuItem(0)->Parent());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->GetKind(), zx::vortal::Kind::Menu);
    ASSERT_TRUE(menu->MenuIsOpen());
    const auto move = [&](int px, int py) {
      ASSERT_TRUE(zx::vortal::ReplayInputLine(window.get(), "move " + std::to_string(px) + " " + std::to_string(py)));
    };
    int fx = 0, fy = 0;
    window->GetRect(&fx, &fy, nullptr, nullptr);
    Ref<zx::vortal::Window> popup = Ref<zx::vortal::Window>::Adopt(menu->GetWindow());
    ASSERT_TRUE(popup);
    int px = 0, py = 0, pw = 0, ph = 0;
    popup->GetRect(&px, &py, &pw, &ph);
    EXPECT_EQ(py - fy, static_cast<int>(y + h)) << "below the button";
    struct Point {
      const char* where;
      int x, y;  // in the frame window
      bool open;
    } points[] = {
        {"on the button", static_cast<int>(x + 5), static_cast<int>(y + h / 2), true},
        {"on the menu", px - fx + 5, py - fy + ph / 2, true},
        {"above the button", static_cast<int>(x + 5), static_cast<int>(y - 3), false},
    };
    for (const Point& p : points) {
      SCOPED_TRACE(p.where);
      move(p.x, p.y);
      page->OnFirstItemHover();
      EXPECT_EQ(menu->MenuIsOpen(), p.open);
    }
  }

  const fs::path dir = root() / "odd \"names\"";
  fs::create_directories(dir);
  const fs::path file = dir / "my -edit 1 \"pic\".jpg";
  ASSERT_TRUE(test::Save(test::Quadrants(80, 60), file, LUMO_FORMAT_JPEG));
  OpenAndSettle(file);
  zx::ScopedLaunchRecorder recorder;
  page->OnMenuChosen(page->PluginMenuItem(0));  // edit mode: not this page's
  page->OnMenuChosen(page->PluginMenuItem(1));
  const auto launches = recorder.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].argv, (std::vector<std::wstring>{L"/opt/products/Vistelle/Vistelle", L"/p", L"Vistelle",
                                                         L"-AssetFilePath", FromPath(file)}));
  EXPECT_EQ(launches[0].workingFolder, fs::path("/opt/products/Vistelle"));
  host.plugins.clear();
  plugin->Release();
}


// ---- The picture sized to the view ----

TEST(SharpEighthsTest, TheFewestEighthsWhosePictureStillCoversTheViewAtFitEitherWayUp) {
  struct Case {
    int width, height, viewW, viewH, eighths;
  };
  for (const Case& c : {Case{6000, 6000, 1900, 900, 2},   // 1500 across covers 900; 750 does not
                        Case{8000, 5336, 1900, 900, 2},   // 2000 x 1334 covers the fit's 1349 x 900
                        Case{8000, 5336, 960, 540, 1},    // 1000 x 667 covers 810 x 540
                        Case{4000, 3000, 1920, 826, 3},   // 1500 x 1125 covers 1101 x 826; 1000 x 750 does not
                        Case{6000, 4000, 1920, 826, 2},   // 1500 x 1000 covers 1239 x 826
                        Case{800, 600, 400, 300, 4},      // exactly the view
                        Case{800, 600, 401, 301, 5},      // one pixel short at 4
                        Case{4000, 3000, 800, 2000, 3},   // turned by EXIF it needs 800 of its 3000 across
                        Case{8001, 5001, 1000, 625, 1},   // odd sides round up: 1001 x 626
                        Case{512, 512, 1900, 900, 8},     // smaller than the view
                        Case{0, 600, 400, 300, 8}, Case{800, 600, 0, 0, 8}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.viewW << "x" << c.viewH);
    EXPECT_EQ(SharpEighths(c.width, c.height, c.viewW, c.viewH), c.eighths);
  }
}

class SharpViewTest : public ViewPageTest {
 protected:
  // A photo-like JPEG four times the view each way, so that it decodes reduced.
  fs::path LargeJpeg(const char* name, int orientation = 0) {
    int32_t vw = 0, vh = 0;
    Get(L"photoviewerEDIT")->PicFitInScale();
    vw = static_cast<int32_t>(Get(L"photoviewerEDIT")->Width());
    vh = static_cast<int32_t>(Get(L"photoviewerEDIT")->Height());
    EXPECT_GT(vw, 0);
    // A folder each: a folder's list is read when the page first enters it.
    const fs::path dir = root() / fs::path(name).stem();
    fs::create_directories(dir);
    const fs::path file = dir / name;
    EXPECT_TRUE(test::Save(test::PhotoLike(vw * 4, vh * 4, 3), file, LUMO_FORMAT_JPEG));
    if (orientation) test::AddOrientation(file, orientation);
    return file;
  }
  // The file's whole picture as the page holds pictures (rows bottom-up).
  static IPzDib* WholeDecode(const fs::path& file) {
    IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(FromPath(file).c_str(), 1, nullptr, nullptr);
    if (dib) CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), Height(dib));
    return dib;
  }
  // The mean difference of two pictures of one size, per channel value.
  static double MeanDifference(IPzDib* a, IPzDib* b) {
    if (!a || !b || Width(a) != Width(b) || Height(a) != Height(b)) return 255;
    double sum = 0;
    for (int y = 0; y < Height(a); ++y)
      for (int x = 0; x < Width(a) * 3; ++x)
        sum += std::abs(a->GetBits()[y * a->GetStride() + x] - b->GetBits()[y * b->GetStride() + x]);
    return sum / (static_cast<double>(Width(a)) * 3 * Height(a));
  }
  // The whole picture reduced to the page's picture's size: what the
  // reduced decode must look like.
  static double DifferenceFromWhole(IPzDib* shown, const fs::path& file) {
    IPzDib* whole = WholeDecode(file);
    if (!whole) return 255;
    IPzDib* reduced = CPz4ImgFunc::ResamplePzDib(whole, SIZE{Width(shown), Height(shown)});
    const double d = MeanDifference(shown, reduced);
    if (reduced) reduced->Release();
    whole->Release();
    return d;
  }
};

TEST_F(SharpViewTest, ALargeJpegShowsAtOnceReducedToTheViewUprightAndSharp) {
  for (const int orientation : {0, 6}) {
    SCOPED_TRACE(orientation);
    const fs::path file = LargeJpeg(orientation ? "turned.jpg" : "plain.jpg", orientation);
    int fullW = 0, fullH = 0;
    ASSERT_NE(CPz4ImgFunc::GetImgFileDimension(FromPath(file).c_str(), fullW, fullH, 1), 0);
    // The first picture: nothing stands in for it, it is decoded at once.
    ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
    ASSERT_TRUE(page->ShowsReducedPicture());
    EXPECT_EQ(page->FullDecodes(), orientation ? 2 : 1);
    IPzDib* shown = page->CurrentPicture();
    ASSERT_NE(shown, nullptr);
    // Upright, smaller than the file, and no smaller than the view shows it.
    EXPECT_EQ(Width(shown) < Height(shown), fullW < fullH);
    EXPECT_LT(Width(shown), fullW);
    Ref<Control> edit = Get(L"photoviewerEDIT");
    const double fit = edit->PicFitInScale();
    EXPECT_GE(Width(shown), fit * fullW - 1e-6);
    EXPECT_GE(Height(shown), fit * fullH - 1e-6);
    // The view works in the whole picture's pixels and says its size.
    EXPECT_DOUBLE_EQ(edit->PicScale(), fit);
    EXPECT_EQ(Text(L"_txtpicsize"), std::to_wstring(fullW) + L"x" + std::to_wstring(fullH) + L"像素");
    // The same picture as the whole decode reduced: a DCT reduction and an
    // area one differ by rounding only.
    EXPECT_LT(DifferenceFromWhole(shown, file), 3.0);
    // At fit the timer has nothing more to decode.
    page->FireOpenTimer();
    EXPECT_TRUE(page->ShowsReducedPicture());
    EXPECT_EQ(page->FullDecodes(), orientation ? 2 : 1);
  }
}

TEST_F(SharpViewTest, ZoomPastTheReducedPicturesPixelsBringsTheWholePictureInPlace) {
  const fs::path file = LargeJpeg("zoom.jpg");
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  ASSERT_TRUE(page->ShowsReducedPicture());
  Ref<Control> edit = Get(L"photoviewerEDIT");
  const double own = static_cast<double>(Width(page->CurrentPicture())) / (4 * edit->Width());
  ASSERT_LE(edit->PicScale(), own);
  // Zooming within the reduced picture's pixels keeps it; the wheel past
  // them brings the whole picture, at the scale asked for.
  page->ZoomIn();
  EXPECT_EQ(page->ShowsReducedPicture(), edit->PicScale() <= own);
  double x, y, w, h;
  edit->WindowRect(&x, &y, &w, &h);
  const intptr_t centre = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
  while (page->ShowsReducedPicture() && edit->PicScale() < 4.0)
    page->OnAppMessage(zx::vortal::WM_MOUSEWHEEL, uintptr_t{120} << 16, centre);
  ASSERT_FALSE(page->ShowsReducedPicture());
  EXPECT_GT(edit->PicScale(), own);
  IPzDib* whole = WholeDecode(file);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(Width(page->CurrentPicture()), Width(whole));
  EXPECT_EQ(MeanDifference(page->CurrentPicture(), whole), 0.0);
  whole->Release();
  EXPECT_EQ(page->FullDecodes(), 2);

  // Actual size straight from fit, on a picture turned while it was reduced:
  // the whole picture comes turned the same way.
  page->FireOpenTimer();
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  ASSERT_TRUE(page->ShowsReducedPicture());
  page->Turn(90);
  ASSERT_TRUE(page->ShowsReducedPicture());
  const int turnedW = Width(page->CurrentPicture()), turnedH = Height(page->CurrentPicture());
  EXPECT_LT(turnedW, turnedH);
  page->ActualSize();
  ASSERT_FALSE(page->ShowsReducedPicture());
  EXPECT_DOUBLE_EQ(edit->PicScale(), 1.0);
  EXPECT_EQ(Width(page->CurrentPicture()), static_cast<int>(4 * edit->Height()));
  EXPECT_EQ(Height(page->CurrentPicture()), static_cast<int>(4 * edit->Width()));
  IPzDib* reducedAgain = CPz4ImgFunc::ResamplePzDib(page->CurrentPicture(), SIZE{turnedW, turnedH});
  page->Turn(-90);  // turned back: nothing to ask about when it is opened again
  page->FireOpenTimer();
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  page->Turn(90);
  EXPECT_LT(MeanDifference(page->CurrentPicture(), reducedAgain), 3.0) << "turned the same way";
  reducedAgain->Release();
}

TEST_F(SharpViewTest, AViewGrownAtFitTakesTheFileAgainForItsNewSize) {
  window->Resize(700, 500);
  Pump();
  const fs::path file = LargeJpeg("grown.jpg");
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  ASSERT_TRUE(page->ShowsReducedPicture());
  const int before = Width(page->CurrentPicture()), decodes = page->FullDecodes();
  // A window maximised after the picture came: the view grows, still at fit.
  window->Resize(1200, 800);
  Pump();
  Ref<Control> edit = Get(L"photoviewerEDIT");
  page->OnViewNotify(edit.get(), zx::vortal::kNotifyWidth);
  EXPECT_EQ(page->FullDecodes(), decodes + 1);
  EXPECT_GT(Width(page->CurrentPicture()), before);
  EXPECT_DOUBLE_EQ(edit->PicScale(), edit->PicFitInScale());
  int fullW = 0, fullH = 0;
  ASSERT_NE(CPz4ImgFunc::GetImgFileDimension(FromPath(file).c_str(), fullW, fullH, 1), 0);
  EXPECT_GE(Width(page->CurrentPicture()), edit->PicFitInScale() * fullW - 1e-6);
  EXPECT_GE(Height(page->CurrentPicture()), edit->PicFitInScale() * fullH - 1e-6);
  // Nothing more while it stays so.
  page->OnViewNotify(edit.get(), zx::vortal::kNotifyWidth);
  EXPECT_EQ(page->FullDecodes(), decodes + 1);
}

TEST_F(SharpViewTest, SaveEditAndComparisonGetTheWholePicture) {
  const fs::path file = LargeJpeg("save.jpg");
  int fullW = 0, fullH = 0;
  ASSERT_NE(CPz4ImgFunc::GetImgFileDimension(FromPath(file).c_str(), fullW, fullH, 1), 0);
  struct Case {
    const char* what;
    std::function<void()> ask;
  };
  IPzDib* result = nullptr;
  const fs::path saved = root() / "saved.jpg";
  for (const Case& c : {Case{"save", [&] {
                               result = page->GetResultDib();
                               ASSERT_NE(result, nullptr);
                               ASSERT_EQ(save::WritePictureJpeg(result, FromPath(file), FromPath(saved)), 1);
                               result->Release();
                             }},
                        Case{"edit", [&] { page->OpenEditMode(true); }},
                        Case{"compare", [&] { page->SetComparison(true); }}}) {
    SCOPED_TRACE(c.what);
    if (page->IsEditing()) {
      ASSERT_TRUE(page->LeaveEditMode());
    }
    page->SetComparison(false);
    page->FireOpenTimer();  // no choice waiting: the picture comes at once
    ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
    ASSERT_TRUE(page->ShowsReducedPicture());
    c.ask();
    EXPECT_FALSE(page->ShowsReducedPicture());
    EXPECT_EQ(Width(page->CurrentPicture()), fullW);
    EXPECT_EQ(Height(page->CurrentPicture()), fullH);
  }
  // The saved file holds the whole picture.
  int savedW = 0, savedH = 0;
  ASSERT_NE(CPz4ImgFunc::GetImgFileDimension(FromPath(saved).c_str(), savedW, savedH, 1), 0);
  EXPECT_EQ(savedW, fullW);
  EXPECT_EQ(savedH, fullH);
  EXPECT_EQ(Width(page->UneditedPicture()), fullW);
  // In a quick series the picture waits for the timer, which decodes it for the view.
  page->SetComparison(false);
  const fs::path other = LargeJpeg("other.jpg");
  page->FireOpenTimer();
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  const int decodes = page->FullDecodes();
  ASSERT_EQ(page->OpenPath(FromPath(other), 1), 1);
  EXPECT_EQ(page->CurrentPicture(), nullptr);
  EXPECT_EQ(page->FullDecodes(), decodes);
  page->FireOpenTimer();
  EXPECT_TRUE(page->ShowsReducedPicture());
  EXPECT_EQ(page->FullDecodes(), decodes + 1);
}


TEST_F(SharpViewTest, DecodedAheadTheFirstPictureArrivesOnThePagesThreadAsTheDecodeAtOnceWouldShowIt) {
  for (const int orientation : {0, 6}) {
    SCOPED_TRACE(orientation);
    const fs::path file = LargeJpeg(orientation ? "ahead_turned.jpg" : "ahead.jpg", orientation);
    // The picture decoded at once, for comparison.
    page->SetDecodeAhead(false);
    ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
    ASSERT_TRUE(page->ShowsReducedPicture());
    IPzDib* atOnce = CPz4ImgFunc::CopyPzDib(page->CurrentPicture());
    page->FireOpenTimer();

    page->SetDecodeAhead(true);
    const int decodes = page->FullDecodes();
    ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
    // Nothing is shown until the page's own thread takes the worker's picture.
    EXPECT_TRUE(page->DecodeAheadPending());
    EXPECT_EQ(page->CurrentPicture(), nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (page->DecodeAheadPending() && std::chrono::steady_clock::now() < end) Pump();
    ASSERT_FALSE(page->DecodeAheadPending());
    ASSERT_TRUE(page->ShowsReducedPicture());
    EXPECT_EQ(page->FullDecodes(), decodes + 1);
    EXPECT_EQ(MeanDifference(page->CurrentPicture(), atOnce), 0.0);
    EXPECT_EQ(MeanDifference(page->UneditedPicture(), atOnce), 0.0);
    EXPECT_NE(page->UneditedPicture(), page->CurrentPicture());
    Ref<Control> edit = Get(L"photoviewerEDIT");
    EXPECT_DOUBLE_EQ(edit->PicScale(), edit->PicFitInScale());
    // The timer then has nothing more to decode.
    page->FireOpenTimer();
    EXPECT_EQ(page->FullDecodes(), decodes + 1);
    atOnce->Release();
  }
}

TEST_F(SharpViewTest, APictureDecodedAheadIsTakenByWhatNeedsItAndDroppedByTheNextChoice) {
  page->SetDecodeAhead(true);
  const fs::path file = LargeJpeg("wanted.jpg"), other = LargeJpeg("next.jpg");
  int fullW = 0, fullH = 0;
  ASSERT_NE(CPz4ImgFunc::GetImgFileDimension(FromPath(file).c_str(), fullW, fullH, 1), 0);
  // The open timer, or anything that hands the picture out, waits for the
  // worker instead of decoding again.
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  int decodes = page->FullDecodes();
  page->FireOpenTimer();
  EXPECT_FALSE(page->DecodeAheadPending());
  EXPECT_TRUE(page->ShowsReducedPicture());
  EXPECT_EQ(page->FullDecodes(), decodes + 1);
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  ASSERT_TRUE(page->DecodeAheadPending());
  IPzDib* result = page->GetResultDib();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Width(result), fullW);
  EXPECT_EQ(Height(result), fullH);
  result->Release();
  EXPECT_FALSE(page->DecodeAheadPending());
  page->FireOpenTimer();

  // A choice made before the worker's picture came: the view shows the
  // chosen picture, never the one before.
  ASSERT_EQ(page->OpenPath(FromPath(file), 1), 1);
  ASSERT_TRUE(page->DecodeAheadPending());
  ASSERT_EQ(page->OpenPath(FromPath(other), 1), 1);
  EXPECT_FALSE(page->DecodeAheadPending());
  decodes = page->FullDecodes();
  page->FireOpenTimer();
  ASSERT_TRUE(page->ShowsReducedPicture());
  EXPECT_EQ(page->FullDecodes(), decodes + 1);
  EXPECT_LT(DifferenceFromWhole(page->CurrentPicture(), other), 3.0);
  EXPECT_EQ(page->GetCurrentPath(), FromPath(other));

  // A file that cannot be decoded gets the page's message, as at once.
  const fs::path cut = root() / "cut" / "cut.jpg";
  fs::create_directories(cut.parent_path());
  fs::copy_file(file, cut);
  fs::resize_file(cut, 600);
  page->FireOpenTimer();
  ASSERT_EQ(page->OpenPath(FromPath(cut), 1), 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (page->DecodeAheadPending() && std::chrono::steady_clock::now() < end) Pump();
  EXPECT_EQ(page->CurrentPicture(), nullptr);
  page->FireOpenTimer();
  EXPECT_TRUE(Shown(L"_txtCannotOpen"));
}

TEST(ViewDecodeJobTest, AJobDroppedUntakenWaitsForItsWorkerAndTakesOnce) {
  const fs::path dir = fs::temp_directory_path() / ("view_decode_job." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "p.jpg";
  ASSERT_TRUE(test::Save(test::PhotoLike(640, 480, 3), file, LUMO_FORMAT_JPEG));
  { ViewDecodeJob dropped(FromPath(file), 100, 100); }  // nothing leaks (the sanitizer's check)
  ViewDecodeJob job(FromPath(file), 160, 120);
  IPzDib *picture = nullptr, *unedited = nullptr;
  bool reduced = false;
  ASSERT_TRUE(job.Take(&picture, &unedited, &reduced));
  EXPECT_TRUE(job.Ready());
  EXPECT_TRUE(reduced);
  EXPECT_EQ(picture->GetBitmapInfoHeader()->biWidth, 160);
  EXPECT_EQ(unedited->GetBitmapInfoHeader()->biWidth, 160);
  picture->Release();
  unedited->Release();
  EXPECT_FALSE(job.Take(&picture, &unedited, &reduced)) << "taken once";
  ViewDecodeJob missing(FromPath(dir / "missing.jpg"), 160, 120);
  EXPECT_FALSE(missing.Take(&picture, &unedited, &reduced));
  EXPECT_EQ(picture, nullptr);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace viewpage
