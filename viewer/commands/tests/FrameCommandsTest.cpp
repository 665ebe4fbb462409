// Copying the result picture to the clipboard: the fitted size, the pixels
// in display order, and the box that reports it, on the headless engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "commands/FrameCommands.h"
#include "platform/vortal/FileDialog.h"
#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Window.h"
#include "support/StubHost.h"
#include "support/StubPage.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace {

namespace fs = std::filesystem;
using zx::vortal::Ref;

// A page whose result picture is a copy of the one it holds.
class ResultPage : public viewer_test::StubPage {
 public:
  // Gives a copy because the caller releases what it gets; the page's own picture survives the
  // call.
  IPzDib* GetResultDib() override { return picture ? CPz4ImgFunc::CopyPzDib(picture) : nullptr; }
  IPzDib* picture = nullptr;
};

// Stands in for the system clipboard: keeps the last picture it was given, or refuses it to play a
// clipboard that cannot be taken.
struct Board : zx::ClipboardProvider {
  bool SetText(const std::wstring&) override { return false; }
  bool SetPicture(const zx::ClipboardPicture& p) override {
    if (refuse) return false;
    last = p;
    return true;
  }
  std::optional<std::wstring> GetText() override { return std::nullopt; }
  std::optional<zx::ClipboardPicture> last;
  bool refuse = false;
};

struct Boxes : zx::vortal::DialogObserver {
  std::vector<zx::vortal::DialogInfo> seen;
  // Records the box and answers 1 in the user's place.
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    seen.push_back(info);
    return 1;
  }
  void Ended(const zx::vortal::DialogInfo&, int) override {}
};

// Top half red, bottom half blue as shown. Rows are bottom-up (the bottom
// row first), as the pages keep their pictures, unless `topDown`, which
// gives the header a negative height.
IPzDib* Halves(int w, int h, bool topDown = false) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(w, h, 24);
  for (int row = 0; row < h; ++row) {
    // With 6 rows kept bottom-up, row 0 in memory is shown row 5 and so gets blue.
    const int y = topDown ? row : h - 1 - row;  // the row as shown
    for (int x = 0; x < w; ++x) {
      uint8_t* p = dib->GetBits() + static_cast<size_t>(row) * dib->GetStride() + x * 3;
      p[0] = y < h / 2 ? 0 : 255, p[1] = 0, p[2] = y < h / 2 ? 255 : 0;
    }
  }
  // Only the sign changes, after the rows are written: the bytes stay where they are and the
  // header now says the top row comes first.
  if (topDown) dib->GetBitmapInfoHeader()->biHeight = -h;
  return dib;
}

class FrameCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the application is created, so that it comes up headless.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    layout = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadFile(fs::path(COMMANDS_UI) / "ViewPic_MainFrame.xml"));
    ASSERT_TRUE(app && layout);
    window = Ref<zx::vortal::Window>::Adopt(
        zx::vortal::Window::Create(app.get(), 0, 0, L"frame", 0, 0, 1024, 738, nullptr));
    window->AttachUi(layout.get());
    host.app = app.get();
    host.window = window.get();
    host.layout = layout.get();
    host.layoutFolders = {COMMANDS_UI, COMMANDS_DIALOGS};
    zx::SetClipboardProvider(board);
    zx::vortal::AddDialogObserver(&boxes);
  }
  void TearDown() override {
    // The observer was registered by address and is a member of the fixture, so it must be taken
    // off before the fixture goes.
    zx::vortal::RemoveDialogObserver(&boxes);
    zx::SetClipboardProvider(nullptr);
    if (page.picture) page.picture->Release();
    // TearDown also runs after a failed ASSERT in SetUp, when there may be no window yet.
    if (window) window->Destroy();
  }
  // Members are destroyed in reverse order, so the window and the layout let go before the
  // application does.
  Ref<zx::vortal::Application> app;
  Ref<zx::vortal::Ui> layout;
  Ref<zx::vortal::Window> window;
  viewer_test::StubHost host;
  ResultPage page;
  // Shared with the clipboard layer, while the test keeps its own pointer to read what arrived.
  std::shared_ptr<Board> board = std::make_shared<Board>();
  Boxes boxes;
};

TEST_F(FrameCommandsTest, FitsIntoTwoHundredAndReportsSuccess) {
  struct Case {
    int w, h, outW, outH;
  };
  // The longer side becomes 200: 1000 × 500 shrinks by 5, 50 × 40 grows by 4, and 300 × 900 gives
  // a width of 66.67, rounded to 67.
  for (const Case& c : {Case{1000, 500, 200, 100}, Case{50, 40, 200, 160}, Case{300, 900, 67, 200}}) {
    SCOPED_TRACE(c.w);
    if (page.picture) page.picture->Release();
    page.picture = Halves(c.w, c.h);
    boxes.seen.clear();
    // Emptied for each case, so that a copy that never arrives cannot pass with the picture of the
    // case before.
    board->last.reset();
    EXPECT_EQ(commands::CopyResultToClipboard(&host, &page), 1);
    ASSERT_TRUE(board->last);
    EXPECT_EQ(board->last->width, c.outW);
    EXPECT_EQ(board->last->height, c.outH);
    // The top stays on top: red there, blue at the bottom.
    EXPECT_EQ(board->last->pixels[static_cast<size_t>(c.outW) / 2], 0xFFFF0000u);
    // The last pixel is the bottom right one, which must be blue if the rows were not turned over.
    EXPECT_EQ(board->last->pixels.back(), 0xFF0000FFu);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].caption, L"提示");
    EXPECT_EQ(boxes.seen[0].text, L"图片复制成功，请直接在QQ聊天窗口粘贴(Ctrl+V)即可。");
    EXPECT_EQ(boxes.seen[0].style, 0x40u);
  }
}

// Halves draws the same shown picture both ways, so the same pixels must come out although the
// rows lie in opposite order in memory.
TEST(ToClipboardPicture, TheTopRowComesFirstWhicheverWayTheRowsAreKept) {
  for (const bool topDown : {false, true}) {
    SCOPED_TRACE(topDown);
    IPzDib* picture = Halves(4, 6, topDown);
    zx::ClipboardPicture board;
    ASSERT_TRUE(commands::ToClipboardPicture(picture, &board));
    EXPECT_EQ(board.width, 4);
    EXPECT_EQ(board.height, 6);
    EXPECT_EQ(board.pixels.front(), 0xFFFF0000u) << "red on top";
    EXPECT_EQ(board.pixels.back(), 0xFF0000FFu) << "blue at the bottom";
    picture->Release();
  }
}

TEST(OpenDialogFolder, TheCurrentPicturesFolderElseTheUsersPictures) {
  // The process id keeps test runs at the same time out of each other's folders.
  const fs::path root = fs::path(::testing::TempDir()) / ("opendlg" + std::to_string(getpid()));
  fs::create_directories(root / "home" / "shots");
  setenv("ZENTRIX_ROOT", (root / "home").c_str(), 1);
  const fs::path pictures = zx::KnownFolder(zx::Folder::Pictures);
  // The folder has to exist, since OpenDialogFolder passes over a pictures folder that is not
  // there.
  fs::create_directories(pictures);
  // "a.jpg" is never written: only the folder has to be there, not the picture.
  EXPECT_EQ(commands::OpenDialogFolder(zx::FromPath(root / "home" / "shots" / "a.jpg")),
            zx::FromPath(root / "home" / "shots"));
  EXPECT_EQ(commands::OpenDialogFolder(zx::FromPath(root / "gone" / "a.jpg")), zx::FromPath(pictures));
  EXPECT_EQ(commands::OpenDialogFolder(L""), zx::FromPath(pictures));
  // The variable belongs to the whole process and would otherwise reach the tests that run after
  // this one.
  unsetenv("ZENTRIX_ROOT");
  fs::remove_all(root);
}

TEST_F(FrameCommandsTest, EveryFailureGivesTheOneErrorBox) {
  page.picture = Halves(40, 40);
  board->refuse = true;  // the clipboard cannot be taken
  EXPECT_EQ(commands::CopyResultToClipboard(&host, &page), 1);
  page.picture->Release();
  // Cleared after the release, or TearDown would release the picture a second time.
  page.picture = nullptr;  // no picture
  EXPECT_EQ(commands::CopyResultToClipboard(&host, &page), 1);
  EXPECT_EQ(commands::CopyResultToClipboard(&host, nullptr), 1);  // no page
  // One box for each of the three calls: a refused clipboard, a page without a picture, and no
  // page.
  ASSERT_EQ(boxes.seen.size(), 3u);
  for (const auto& box : boxes.seen) {
    EXPECT_EQ(box.caption, L"错误");
    EXPECT_EQ(box.text, L"复制失败！");
    EXPECT_EQ(box.style, 0x10u);
  }
}

TEST(ReadFileBuffer, OnePathOrAFolderAndNames) {
  using V = std::vector<std::wstring>;
  struct Case {
    std::wstring buffer;
    V want;
  };
  const std::wstring z(1, L'\0');
  for (const Case& c : {Case{L"/p/b.png" + z + z, V{L"/p/b.png"}},
                        Case{L"/p" + z + L"a.jpg" + z + L"b.png" + z + z, V{L"/p/a.jpg", L"/p/b.png"}},
                        Case{L"/p" + z + L"a.jpg" + z + z + L"c.jpg" + z, V{L"/p/a.jpg"}},  // the empty text ends it
                        Case{z + z, V{}}, Case{L"", V{}}})
    EXPECT_EQ(commands::ReadFileBuffer(c.buffer), c.want);
  // Reading stops at 25,999 characters: a name running past them is cut there.
  const std::wstring longName(26000, L'x');
  const V cut = commands::ReadFileBuffer(L"/p" + z + longName + z + z);
  ASSERT_EQ(cut.size(), 1u);
  // "/p" and its null use 3 of the 25,999 characters, which leaves 25,996 of the name. Joining
  // puts "/p/" in front, so the path is 25,999 long.
  EXPECT_EQ(cut[0].size(), std::wstring(L"/p/").size() + 25999 - 3);
  // A folder with a single name must come back as one full path, the form ChoosePictureToOpen
  // relies on when it takes the first file.
  const zx::vortal::ChosenFiles one{L"/p", {L"b.png"}};
  EXPECT_EQ(commands::ReadFileBuffer(zx::vortal::FileBufferText(one)), V{L"/p/b.png"}) << "the engine's own form";
}

TEST(OpenPictureFilters, AllPicturesFirstThenEachType) {
  const std::vector<zx::FileFilter> f = commands::OpenPictureFilters();
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], (zx::FileFilter{L"所有支持的图片格式", L"*.BMP;*.TIF;*.TIFF;*.JPG;*.JPEG;*.PNG"}));
  // Each single type's name starts with a tab; the entry for all pictures does not.
  EXPECT_EQ(f[1], (zx::FileFilter{L"\tBMP (*.bmp;*.dib)", L"*.BMP;*.DIB"}));
  EXPECT_EQ(f[4], (zx::FileFilter{L"\tPNG (*.png)", L"*.PNG"}));
}

}  // namespace
