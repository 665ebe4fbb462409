// A layer picture whose rows change while the view stays put is prepared off
// the user-interface thread; the last picture shows until then.
#include "platform/MessageLoop.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

constexpr int kW = 2000, kH = 1500;

// One level of one colour (blue, green, red bytes), recoloured by the test.
class PlainLayer final : public IPicLayer {
 public:
  PlainLayer() : stride_((kW * 24 + 31) / 32 * 4), rows_(static_cast<size_t>(stride_) * kH) { Fill(0xFF0000); }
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
    d->bitsPerPixel = 24;
    d->stride = stride_;
    d->bits = rows_.data() + static_cast<size_t>(kH - d->bottom) * stride_ + d->left * 3;
    ++locks;
    return S_OK;
  }
  HRESULT UnlockBits() override { --locks; return S_OK; }
  std::atomic<uint32_t> refs{1};
  std::atomic<int> locks{0};

 private:
  int stride_;
  std::vector<uint8_t> rows_;
};

class PlainSource final : public IPicLayerSource {
 public:
  HRESULT QueryInterface(const IID&, void** o) override { *o = nullptr; return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetImageSize(PicSize* s) override { s->cx = kW; s->cy = kH; return S_OK; }
  IPicLayer* GetLayerForView(PicDrawing*) override {
    layer.AddRef();
    return &layer;
  }
  uint32_t refs = 1;
  PlainLayer layer;
};

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

class PicShotTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(R"(<layout width="500" height="400"><picview name="view" left="0" top="0" width="500" height="400"/></layout>)",
         500, 400);
    view = Get(L"view");
    drawing = Ref<PicDrawing>::Adopt(view->PicDrawingObject());
    drawing->SetLayerSource(&source);
    win->Paint();
    ASSERT_EQ(win->PixelAt(250, 200), kRed);  // the first picture is drawn at once
    ASSERT_EQ(source.layer.locks, 0);
  }
  void TearDown() override {
    if (drawing) {
      if (IPicLayerSource* back = drawing->TakeLayerSource()) back->Release();
    }
    Drain();
    drawing.Reset();
    view.Reset();
    VortalTest::TearDown();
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
  PlainSource source;
  Ref<Control> view;
  Ref<PicDrawing> drawing;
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

  // Rows changed twice while one preparation runs: the latest is shown in the end.
  Recolour(0x00FF00);
  source.layer.Fill(0xFF0000);
  drawing->Redraw();
  win->Paint();
  for (int i = 0; i < 2; ++i) {
    WaitForShot();
    Drain();  // the paint that shows it starts the next preparation
    win->Paint();
  }
  WaitForShot();
  win->Paint();
  EXPECT_EQ(win->PixelAt(250, 200), kRed);
  EXPECT_EQ(source.layer.locks, 0);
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

}  // namespace
}  // namespace zx::vortal::test
