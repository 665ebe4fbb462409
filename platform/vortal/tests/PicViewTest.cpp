#include <cairo.h>

#include "platform/MessageLoop.h"
#include "tests/VortalFixture.h"
#include "testing/Fixtures.h"

namespace zx::vortal::test {
namespace {

constexpr int kW = 2000, kH = 1500;

// One level: a white 24-bit picture, rows bottom-up, with a 40-pixel red block at its centre.
class Layer final : public IPicLayer {
 public:
  Layer() : stride_((kW * 24 + 31) / 32 * 4), rows_(static_cast<size_t>(stride_) * kH, 0xFF) {
    for (int y = kH / 2 - 20; y < kH / 2 + 20; ++y)
      for (int x = kW / 2 - 20; x < kW / 2 + 20; ++x) {
        uint8_t* p = &rows_[static_cast<size_t>(kH - 1 - y) * stride_ + x * 3];
        p[0] = 0; p[1] = 0; p[2] = 0xFF;
      }
  }
  // Every pixel one colour (red, green, blue from the top byte down).
  void Fill(uint32_t rgb) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = &rows_[static_cast<size_t>(y) * stride_ + x * 3];
        p[0] = rgb & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = (rgb >> 16) & 0xFF;
      }
  }
  HRESULT QueryInterface(const IID&, void** o) override { *o = nullptr; return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  int32_t GetLevelKind() override { return 1; }
  HRESULT GetImageSize(PicSize* s) override { s->cx = kW; s->cy = kH; return S_OK; }
  HRESULT LockBits(PicLockData* d) override {
    EXPECT_TRUE(d->left >= 0 && d->top >= 0 && d->right <= kW && d->bottom <= kH);
    lockedArea = static_cast<int64_t>(d->right - d->left) * (d->bottom - d->top);
    d->bitsPerPixel = 24;
    d->stride = stride_;
    d->bits = rows_.data() + static_cast<size_t>(kH - d->bottom) * stride_ + d->left * 3;
    ++locks;
    return S_OK;
  }
  HRESULT UnlockBits() override { --locks; return S_OK; }
  uint32_t refs = 1;
  int locks = 0;
  int64_t lockedArea = 0;

 private:
  int stride_;
  std::vector<uint8_t> rows_;
};

class Source final : public IPicLayerSource {
 public:
  HRESULT QueryInterface(const IID&, void** o) override { *o = nullptr; return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetImageSize(PicSize* s) override { s->cx = kW; s->cy = kH; return S_OK; }
  IPicLayer* GetLayerForView(PicDrawing* d) override {
    seenScale = d ? d->CurrentScale() : -1;
    layer.AddRef();
    return &layer;
  }
  uint32_t refs = 1;
  double seenScale = 0;
  Layer layer;
};

class PicViewTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(R"(<layout width="500" height="400"><picview name="view" left="0" top="0" width="500" height="400"/></layout>)",
         500, 400);
    view = Get(L"view");
    drawing = Ref<PicDrawing>::Adopt(view->PicDrawingObject());
    drawing->SetLayerSource(&source);
    BindAll(L"view", {kEvNotify});
  }
  void TearDown() override {
    if (drawing) {
      IPicLayerSource* back = drawing->TakeLayerSource();
      if (back) back->Release();
    }
    drawing.Reset();
    view.Reset();
    VortalTest::TearDown();
  }
  size_t ViewChanges() const {
    size_t n = 0;
    for (auto& e : events) n += e.id == kEvNotify && e.code == kNotifyViewChanged;
    return n;
  }
  Source source;
  Ref<Control> view;
  Ref<PicDrawing> drawing;
};

TEST_F(PicViewTest, FitsTheLayerAndDrawsItsCentreAtTheViewCentre) {
  EXPECT_DOUBLE_EQ(view->PicFitInScale(), 0.25);
  EXPECT_TRUE(view->PicFitToView());
  EXPECT_DOUBLE_EQ(view->PicScale(), 0.25);
  EXPECT_DOUBLE_EQ(drawing->CurrentScale(), 0.25);
  double x = 1, y = 1;
  view->PicScrollPoint(&x, &y);
  EXPECT_DOUBLE_EQ(x, 0);
  EXPECT_DOUBLE_EQ(y, 0);
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), 0xFFFF0000u);
  EXPECT_EQ(win->PixelAt(10, 10), 0xFFFFFFFFu);
  EXPECT_DOUBLE_EQ(source.seenScale, 0.25);
  EXPECT_EQ(source.layer.locks, 0);
  EXPECT_EQ(source.layer.refs, 1u);
}

TEST_F(PicViewTest, ScaleAndDragPanWithNotifications) {
  view->PicSetScale(1);
  EXPECT_EQ(ViewChanges(), 1u);
  win->Paint();
  EXPECT_LE(source.layer.lockedArea, 504 * 404);  // only the part in view is read
  EXPECT_EQ(win->PixelAt(250, 200), 0xFFFF0000u);
  // Dragging right by 50 moves the picture with the pointer.
  win->Input(WM_LBUTTONDOWN, 1, MakePointParam(250, 200));
  win->Input(WM_MOUSEMOVE, 1, MakePointParam(300, 200));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(300, 200));
  double x, y;
  view->PicScrollPoint(&x, &y);
  EXPECT_DOUBLE_EQ(x, 50);
  EXPECT_DOUBLE_EQ(y, 0);
  EXPECT_EQ(ViewChanges(), 2u);
  win->Paint();
  EXPECT_EQ(win->PixelAt(300, 200), 0xFFFF0000u);
  // The view never leaves the picture; at the fit-in scale it stays centred.
  view->PicSetScrollPoint(5000, -5000);
  view->PicScrollPoint(&x, &y);
  EXPECT_DOUBLE_EQ(x, 750);
  EXPECT_DOUBLE_EQ(y, -550);
  view->PicFitToView();
  view->PicSetScrollPoint(100, 100);
  view->PicScrollPoint(&x, &y);
  EXPECT_DOUBLE_EQ(x, 0);
  view->PicSetScaleRange(0.5, 2);
  view->PicSetScale(8);
  EXPECT_DOUBLE_EQ(view->PicScale(), 2);
  IPicLayerSource* back = drawing->TakeLayerSource();
  EXPECT_EQ(back, &source);
  back->Release();
  EXPECT_EQ(source.refs, 1u);
  EXPECT_FALSE(view->PicFitToView());
}

TEST_F(PicViewTest, AnImageScaledOnceForItsScaleRepaintsTheSameAndFollowsItsChanges) {
  IPicLayerSource* back = drawing->TakeLayerSource();
  if (back) back->Release();
  Ref<Image> img = Ref<Image>::Adopt(Image::CreateBlank(kW, kH, 0xFFFFFFFF));
  for (int y = kH / 2 - 20; y < kH / 2 + 20; ++y)
    for (int x = kW / 2 - 20; x < kW / 2 + 20; ++x) img->Pixels()[static_cast<size_t>(y) * kW + x] = 0xFFFF0000;
  view->SetImage(img.get());
  ASSERT_TRUE(view->PicFitToView());
  auto frame = [&] {
    win->Paint();
    std::vector<uint32_t> px;
    for (int y = 150; y < 250; y += 3)
      for (int x = 200; x < 300; x += 3) px.push_back(win->PixelAt(x, y));
    return px;
  };
  const auto first = frame();
  EXPECT_EQ(win->PixelAt(250, 200), 0xFFFF0000u);
  view->SetBackground(0);  // a repaint of the view alone
  EXPECT_EQ(frame(), first) << "the kept picture draws as the first one did";
  // Pixels changed in place and announced: the next paint shows them.
  for (int y = kH / 2 - 20; y < kH / 2 + 20; ++y)
    for (int x = kW / 2 - 20; x < kW / 2 + 20; ++x) img->Pixels()[static_cast<size_t>(y) * kW + x] = 0xFF0000FF;
  view->ImageChanged();
  frame();
  EXPECT_EQ(win->PixelAt(250, 200), 0xFF0000FFu);
  // Another scale is scaled anew: at half the fit the block is half as wide.
  view->PicSetScale(0.125);
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), 0xFF0000FFu);
  EXPECT_EQ(win->PixelAt(250 + 4, 200), 0xFFFFFFFFu);
  EXPECT_EQ(win->PixelAt(250 + 8, 200), 0xFFFFFFFFu);
}

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

// A layer picture whose rows change while the view stays put is prepared off
// the user-interface thread; the last picture shows until then.
class PicShotTest : public PicViewTest {
 protected:
  void SetUp() override {
    PicViewTest::SetUp();
    win->Paint();
    ASSERT_EQ(win->PixelAt(250, 200), kRed);  // the first picture is drawn at once
    ASSERT_EQ(source.layer.locks, 0);
  }
  void TearDown() override {
    if (drawing) {
      if (IPicLayerSource* back = drawing->TakeLayerSource()) back->Release();
    }
    Drain();
    PicViewTest::TearDown();
  }
  // New rows announced, then a paint: it starts preparing them.
  void Recolour(uint32_t rgb) {
    source.layer.Fill(rgb);
    drawing->Redraw();
    win->Paint();
  }
  // Handles messages until the preparation in flight is taken.
  void WaitForShot() {
    while (source.layer.locks > 0) {
      Msg m;
      if (GetMessage(&m) <= 0) break;
      DispatchMessage(m);
    }
  }
  void Drain() {
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(m);
  }
};

TEST_F(PicShotTest, NewRowsShowOnceReadyAndTheLastPictureStaysMeanwhile) {
  // Painting again without a change reads no rows.
  win->Paint();
  EXPECT_EQ(source.layer.locks, 0);
  EXPECT_EQ(source.layer.refs, 1u);

  Recolour(0x0000FF);
  EXPECT_EQ(win->PixelAt(250, 200), kRed);     // still the last picture
  EXPECT_EQ(source.layer.locks, 1);            // rows held for the worker
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), kRed);
  WaitForShot();
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), kBlue);
  EXPECT_EQ(win->PixelAt(0, 200), kBlue);      // edge to edge
  EXPECT_EQ(win->PixelAt(499, 200), kBlue);
  EXPECT_EQ(source.layer.locks, 0);
  EXPECT_EQ(source.layer.refs, 1u);

  // Announced again while one preparation runs (rows never change while
  // locked): that one is shown, and the rows are read once more after it.
  Recolour(0x00FF00);
  ASSERT_EQ(source.layer.locks, 1);
  drawing->Redraw();
  win->Paint();
  EXPECT_EQ(source.layer.locks, 1);  // no second preparation beside the first
  WaitForShot();
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), 0xFF00FF00u);
  EXPECT_EQ(source.layer.locks, 1);  // the next one
  WaitForShot();
  win->Paint();
  EXPECT_EQ(source.layer.locks, 0);  // up to date: nothing more to prepare
  EXPECT_EQ(win->PixelAt(250, 200), 0xFF00FF00u);
}

TEST_F(PicShotTest, AViewMovedOrEmptiedDuringAPreparationShowsTheNewStateAtOnce) {
  Recolour(0x0000FF);
  ASSERT_EQ(source.layer.locks, 1);
  view->PicSetScale(1);  // a new place: what is being prepared no longer fits
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), kBlue);
  EXPECT_EQ(source.layer.locks, 0);
  Drain();  // the worker's late report changes nothing
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), kBlue);
  EXPECT_EQ(source.layer.refs, 1u);

  Recolour(0xFF0000);
  ASSERT_EQ(source.layer.locks, 1);
  IPicLayerSource* back = drawing->TakeLayerSource();
  EXPECT_EQ(back, &source);
  back->Release();
  EXPECT_EQ(source.layer.locks, 0);  // unlocked and given back when the source goes
  EXPECT_EQ(source.layer.refs, 1u);
  EXPECT_EQ(source.refs, 1u);
  Drain();
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), 0xFFFFFFFFu);  // nothing left to draw
}

class PicViewToolTest : public zx::testing::RootedTest {};

TEST_F(PicViewToolTest, ToolDrawsAPictureFileFittedInTheView) {
  cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(big);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, kW / 2 - 20, kH / 2 - 20, 40, 40);
  cairo_fill(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(big, File("big.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(big);
  zx::testing::WriteBytes(File("p.xml"), R"(<layout width="500" height="400">
    <picview name="view" left="0" top="0" width="500" height="400" image="big.png"/></layout>)");
  std::string out = zx::testing::RunProgram(ZX_VORTAL_TOOL, {File("p.xml").string(), "--png", File("p.png").string()});
  EXPECT_NE(out.find("control view picview 0 0 500 400 1\n"), std::string::npos) << out;
  cairo_surface_t* png = cairo_image_surface_create_from_png(File("p.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png));
  int stride = cairo_image_surface_get_stride(png) / 4;
  EXPECT_EQ(px[200 * stride + 250] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[10 * stride + 10] & 0xFFFFFF, 0xFFFFFFu);
  cairo_surface_destroy(png);
}

}  // namespace
}  // namespace zx::vortal::test
