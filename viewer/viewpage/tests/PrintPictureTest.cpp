// The printed page as poppler draws it: one page of the chosen paper with
// the picture upright, fitted inside the margin and centred.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "page/PrintPicture.h"
#include "platform/Folders.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Events.h"
#include "support/HeadlessFrame.h"
#include "support/StubHost.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "viewpage/VistelleViewPage.h"

namespace viewpage {
namespace {

namespace fs = std::filesystem;

class PrintPictureTest : public zx::testing::RootedTest {
 protected:
  // The picture as the page holds it: decoded, rows turned to display order.
  IPzDib* PagePicture(int w, int h) {
    // Repeated calls write over the same picture.png, and the caller owns the returned picture and
    // must Release it.
    const fs::path png = File("picture.png");
    EXPECT_TRUE(test::Save(test::Quadrants(w, h), png, LUMO_FORMAT_PNG));
    IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(png).c_str(), 1, nullptr, nullptr);
    // The decoder hands the rows over top first, which the sampling of the rendered page further
    // down relies on. The flip works in place and leaves them bottom-up, the order the page keeps
    // its pictures in.
    if (dib) CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), h);
    return dib;
  }
};

TEST_F(PrintPictureTest, ThePageHoldsThePictureUprightFittedAndCentred) {
  if (!fs::exists("/usr/bin/pdftoppm")) GTEST_SKIP() << "poppler-utils missing";
  struct Case {
    int w, h;
    size_t paper;
    bool landscape;
  };
  // The cases make different sides decide the scale. On upright A4, 400 x 300 is held by the
  // width; on A4 turned sideways it is held by the height; on the small card, 300 x 400 is held by
  // the width again.
  for (const Case& c : {Case{400, 300, 0, false}, Case{400, 300, 0, true}, Case{300, 400, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.landscape ? " landscape" : " portrait"));
    IPzDib* picture = PagePicture(c.w, c.h);
    ASSERT_NE(picture, nullptr);
    const PaperSize& paper = PaperSizes()[c.paper];
    const fs::path pdf = File("page.pdf");
    ASSERT_TRUE(WritePicturePage(picture, paper, c.landscape, pdf));
    picture->Release();
    // 72 dpi: one pixel a point.
    const fs::path out = File("page");
    zx::testing::RunProgram("/usr/bin/pdftoppm", {"-r", "72", "-png", pdf.string(), out.string()});
    ASSERT_TRUE(fs::exists(File("page-1.png"))) << "one page";
    EXPECT_FALSE(fs::exists(File("page-2.png"))) << "and only one";
    IPzDib* shot = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(File("page-1.png")).c_str(), 1, nullptr, nullptr);
    ASSERT_NE(shot, nullptr);
    const BITMAPINFOHEADER* sh = shot->GetBitmapInfoHeader();
    // Sizes in the paper table are upright and in points, so landscape swaps them here instead of
    // looking up another entry.
    const double pw = c.landscape ? paper.height : paper.width, ph = c.landscape ? paper.width : paper.height;
    EXPECT_NEAR(sh->biWidth, pw, 1.5);
    // The height's sign tells the row order, so its absolute value is compared. The slack of 1.5
    // allows for a paper size that is not a whole number of pixels.
    EXPECT_NEAR(std::abs(sh->biHeight), ph, 1.5);
    // The picture fills the page inside an 18-point margin on its tighter side.
    const double s = std::min((pw - 36) / c.w, (ph - 36) / c.h);
    // The space left over is halved on both axes. For 300 x 400 on the 288 x 432 point card, s =
    // min(252 / 300, 396 / 400) = 0.84, so the picture is 252 x 336 with left = 18 and top = 48.
    const double left = (pw - c.w * s) / 2, top = (ph - c.h * s) / 2;
    const int bytes = sh->biBitCount / 8;
    // Reads one pixel, counting rows from the top because this image is not flipped after
    // decoding. The step comes from biBitCount, so 24 and 32 bit images both work, and the bytes
    // are in blue, green, red order.
    auto at = [&](double x, double y) {
      const uint8_t* p = shot->GetBits() + static_cast<size_t>(y) * shot->GetStride() + static_cast<size_t>(x) * bytes;
      return test::Bgr{p[0], p[1], p[2]};
    };
    auto near = [](test::Bgr a, test::Bgr b) {
      return std::abs(a.r - b.r) < 16 && std::abs(a.g - b.g) < 16 && std::abs(a.b - b.b) < 16;
    };
    // Quarter and three-quarter points are the centres of the four quadrants, far from the colour
    // edges where scaling blends. In the card case they are x = 81 and 207, y = 132 and 300. A
    // picture printed upside down would swap red with blue.
    const double qx[2] = {left + c.w * s / 4, left + c.w * s * 3 / 4}, qy[2] = {top + c.h * s / 4, top + c.h * s * 3 / 4};
    EXPECT_TRUE(near(at(qx[0], qy[0]), test::kRed)) << "top left";
    EXPECT_TRUE(near(at(qx[1], qy[0]), test::kGreen)) << "top right";
    EXPECT_TRUE(near(at(qx[0], qy[1]), test::kBlue)) << "bottom left";
    EXPECT_TRUE(near(at(qx[1], qy[1]), test::kWhite)) << "bottom right";
    // Outside the picture the paper stays white, and the picture reaches
    // the margin on its tighter side.
    EXPECT_TRUE(near(at(4, 4), test::kWhite));
    EXPECT_TRUE(left <= 19 || top <= 19);
    shot->Release();
    // Without this, a later case whose rendering failed would find the image of the case before
    // and pass the existence check.
    fs::remove(File("page-1.png"));
  }
}

TEST_F(PrintPictureTest, ALargePictureIsReducedToWhatThePaperShows) {
  // 3000 x 2000 on a 4 x 6 inch card: its 5.25 inches at 300 dots an inch
  // need 1575 x 1050 pixels; on A4 it keeps all of its own.
  IPzDib* picture = PagePicture(3000, 2000);
  ASSERT_NE(picture, nullptr);
  const fs::path full = File("full.pdf"), card = File("card.pdf");
  // On A4 sideways the picture is 806 points wide, about 11.2 inches. At 300 dots an inch that is
  // some 3358 dots, more than the 3000 pixels it has, so nothing is reduced.
  ASSERT_TRUE(WritePicturePage(picture, PaperSizes()[0], true, full));
  ASSERT_TRUE(WritePicturePage(picture, PaperSizes()[2], true, card));
  picture->Release();
  // Picture and orientation are the same in both files, so the difference in size comes from the
  // paper.
  EXPECT_LT(fs::file_size(card), fs::file_size(full));
  // The size comparison above needs no outside tool, so a missing pdfimages ends the test here
  // without marking it skipped.
  if (!fs::exists("/usr/bin/pdfimages")) return;
  const std::string list = zx::testing::RunProgram("/usr/bin/pdfimages", {"-list", card.string()});
  // The spaces around the number make it match a whole column of the listing and not digits inside
  // a longer number.
  EXPECT_NE(list.find(" 1575 "), std::string::npos) << list;
  EXPECT_EQ(list.find(" 3000 "), std::string::npos) << list;
}

TEST_F(PrintPictureTest, NothingIsMadeOrSentWithoutAPictureOrAPrinter) {
  EXPECT_FALSE(WritePicturePage(nullptr, PaperSizes()[0], false, File("none.pdf")));
  IPzDib* grey = CPz4ImgFunc::CreatePzDib(4, 4, 8);
  if (grey) {
    // An 8 bit picture is refused just like a missing one.
    EXPECT_FALSE(WritePicturePage(grey, PaperSizes()[0], false, File("grey.pdf")));
    grey->Release();
  }
  std::string error;
  // A default PrintChoice names no printer: the result is 0 and the reason is left in error.
  EXPECT_EQ(SubmitPrint(PrintChoice{}, File("none.pdf"), "t", &error), 0);
  EXPECT_FALSE(error.empty());
}

// "打印" in the page on the headless frame: the set-up shows over the frame;
// with no print service it says there is no printer and cannot print.
class PrintButtonTest : public zx::testing::RootedTest,
                        protected viewer_test::HeadlessFrame,
                        protected zx::vortal::DialogObserver {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);  // nobody answers there
    // The frame and page layouts come from the first folder; the second adds the shared dialog
    // layouts.
    host.layoutFolders = {fs::path(VIEWPAGE_UI), fs::path(VISTELLE_DATA) / "uilayer" / "ui"};
    ASSERT_EQ(OpenFrame(fs::path(VIEWPAGE_UI) / "ViewPic_MainFrame.xml", host), "");
    page = new CVistelleViewPage(&host);
    ASSERT_EQ(page->EnterView(), 1);
    // Registered last, because Shown looks controls up through page, which must exist by then.
    zx::vortal::AddDialogObserver(this);
  }
  void TearDown() override {
    // Taken off before the page is released, so that no dialog can reach Shown with a dead page.
    // The rest is undone in the reverse order of SetUp.
    zx::vortal::RemoveDialogObserver(this);
    // TearDown also runs when an assertion stopped SetUp early, and page is still null if the
    // frame did not open.
    if (page) {
      page->LeaveView();
      page->Release();
    }
    CloseFrame();
    ::unsetenv("CUPS_SERVER");
    RootedTest::TearDown();
  }
  // Called while the set-up is on screen. The texts and states are copied now because the dialog
  // is gone by the time the test body looks at them.
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    shown.push_back(info.layout);
    zx::vortal::Ref<zx::vortal::Control> note = zx::vortal::Ref<zx::vortal::Control>::Adopt(page->Find(L"_txt_printinfo"));
    zx::vortal::Ref<zx::vortal::Control> ok = zx::vortal::Ref<zx::vortal::Control>::Adopt(page->Find(L"_btn_printok"));
    info_ = note ? note->Text() : L"<missing>";
    okEnabled = ok && ok->IsEnabled();
    // Returning a value answers the dialog without a user; the same number comes back through
    // Ended, where the test expects it.
    return 2;  // Cancel
  }
  void Ended(const zx::vortal::DialogInfo&, int result) override { results.push_back(result); }

  viewer_test::StubHost host;
  CVistelleViewPage* page = nullptr;
  std::vector<std::string> shown;
  std::vector<int> results;
  std::wstring info_;
  // Starts as true so that the test sees false only after Shown has looked at the button.
  bool okEnabled = true;
};

TEST_F(PrintButtonTest, WithoutAPrinterTheSetUpSaysSoAndPrintsNothing) {
  const fs::path dir = root() / "pics";
  fs::create_directories(dir);
  ASSERT_TRUE(test::Save(test::Quadrants(40, 30), dir / "a.png", LUMO_FORMAT_PNG));
  ASSERT_EQ(page->OpenPath(zx::FromPath(dir / "a.png"), 0), 1);
  // Runs the open timer's work by hand, so the picture is settled before printing starts and the
  // test need not wait.
  page->FireOpenTimer();
  EXPECT_EQ(page->PrintCurrent(), 0);
  // Exactly one dialog: the missing printer is told inside the set-up, with no message box before
  // or after it.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "ViewPic_Print.xml");
  EXPECT_EQ(info_, L"没有找到打印机");
  EXPECT_FALSE(okEnabled);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], 2);
}

}  // namespace
}  // namespace viewpage
