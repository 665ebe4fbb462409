// Copies of a skin-engine window's drawn pixels, checked against the
// engine's own PNG of the same frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace {

using zx::vortal::Application;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

// Blue over yellow, green, red bands, 300 x 200.
constexpr char kLayout[] = R"(<layout width="300" height="200">
  <panel left="0" top="0" width="100" height="50" background="#FF0000FF"/>
  <panel left="0" top="50" width="100" height="150" background="#FFFFFF00"/>
  <panel left="100" top="0" width="100" height="200" background="#FF00FF00"/>
  <panel left="200" top="0" width="100" height="200" background="#FFFF0000"/>
</layout>)";

// The RGB of (x, y), y counted from the top, of a 24- or 32-bit bitmap
// whose rows are stored bottom-up or, for an opened picture, top first.
uint32_t DibPixel(IPzDib* dib, int x, int y, bool topFirst = false) {
  const int height = std::abs(dib->GetBitmapInfoHeader()->biHeight);
  const int row = topFirst ? y : height - 1 - y;
  const int bytes = dib->GetBitmapInfoHeader()->biBitCount / 8;
  const uint8_t* p = dib->GetBits() + static_cast<size_t>(row) * dib->GetStride() + bytes * x;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

class WindowCopyTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    zx::vortal::LoadError err;
    ui = Ref<Ui>::Adopt(Ui::LoadText(kLayout, "bands.xml", &err));
    ASSERT_TRUE(ui) << err.reason;
    win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"bands", 0, 0, 300, 200, nullptr));
    ASSERT_TRUE(win);
    win->AttachUi(ui.get());
  }
  void TearDown() override {
    if (win) win->Destroy();
    win.Reset();
    ui.Reset();
    app.Reset();
    unsetenv("ZENTRIX_UI");
    RootedTest::TearDown();
  }
  HWND Handle() const { return reinterpret_cast<HWND>(win->Handle()); }

  Ref<Application> app;
  Ref<Ui> ui;
  Ref<Window> win;
};

TEST_F(WindowCopyTest, ARectangleOfTheWindowHasTheEnginesPixels) {
  win->Paint();
  const auto png = File("frame.png");
  ASSERT_TRUE(win->WritePng(png));
  IPzDib* frame = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(png).c_str(), 0, nullptr, nullptr);
  ASSERT_NE(frame, nullptr);

  // 100 x 50 from (60, 20): blue above yellow, then green.
  IPzDib* copy = CPz4ImgFunc::GetDibFromLumoWnd(Handle(), RECT{60, 20, 160, 70});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetBitmapInfoHeader()->biWidth, 100);
  EXPECT_EQ(copy->GetBitmapInfoHeader()->biHeight, 50) << "rows bottom-up";
  EXPECT_EQ(copy->GetBitmapInfoHeader()->biBitCount, 24);
  const struct {
    int x, y;  // in the copy
    uint32_t rgb;
  } points[] = {{0, 0, 0x0000FF}, {39, 29, 0x0000FF}, {39, 30, 0xFFFF00}, {40, 10, 0x00FF00}, {99, 49, 0x00FF00}};
  for (const auto& p : points) {
    EXPECT_EQ(DibPixel(copy, p.x, p.y), p.rgb) << p.x << "," << p.y;
    EXPECT_EQ(DibPixel(copy, p.x, p.y), DibPixel(frame, 60 + p.x, 20 + p.y, true)) << "as in the PNG";
  }
  copy->Release();

  // Clipped to the window: only its part inside comes back.
  copy = CPz4ImgFunc::GetDibFromLumoWnd(Handle(), RECT{250, 180, 400, 260});
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetBitmapInfoHeader()->biWidth, 50);
  EXPECT_EQ(copy->GetBitmapInfoHeader()->biHeight, 20);
  EXPECT_EQ(DibPixel(copy, 0, 0), 0xFF0000u);
  copy->Release();
  frame->Release();
}

TEST_F(WindowCopyTest, NothingForAnEmptyClipOrAWindowThatIsNotTheEngines) {
  const RECT empty[] = {{10, 10, 10, 40}, {50, 50, 40, 60}, {300, 0, 350, 50}, {-40, -40, 0, 0}};
  for (const RECT& r : empty) EXPECT_EQ(CPz4ImgFunc::GetDibFromLumoWnd(Handle(), r), nullptr) << r.left << "," << r.top;
  EXPECT_EQ(CPz4ImgFunc::GetDibFromLumoWnd(nullptr, RECT{0, 0, 10, 10}), nullptr);
  // A plain window of the platform keeps no drawn pixels.
  zx::Hwnd plain = zx::CreateMessageWindow(L"plain", L"plain", [](zx::Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    return zx::DefWindowProc(h, m, w, l);
  });
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(CPz4ImgFunc::GetDibFromLumoWnd(reinterpret_cast<HWND>(plain), RECT{0, 0, 10, 10}), nullptr);
  zx::DestroyWindow(plain);
}

}  // namespace
