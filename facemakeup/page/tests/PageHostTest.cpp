// The make-up page inside the stand-in viewer (headless): the page linked
// into the test drives a real frame, the engine finds the faces of a real
// photograph, and the pictures reach the page through the message loop. The
// last tests run visagio-host itself as the viewer would be run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include "VisagioHost.h"
#include "page/FaceGridItem.h"
#include "page/LustraPlugIn.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"

namespace {

using zx::vortal::Control;
using zx::vortal::Ref;

// The detector finds exactly one face in this picture, and the default tool values expected below
// were taken for it. Tests that need more faces tile it with Tiled.
const std::string kFace = std::string(VISAGIO_TESTDATA) + "/astronaut-face.png";

// The caller owns the returned picture and must Release it. It can be null, so callers check it
// before reading a header from it.
IPzDib* OpenDib(const std::string& path) {
  return CPz4ImgFunc::OpenImg2PzDib(zx::Utf8ToWide(path).c_str(), 1, nullptr, nullptr);
}

// `count` copies of the photograph side by side (rows as the file gives them).
std::string Tiled(const std::filesystem::path& folder, int count) {
  IPzDib* one = OpenDib(kFace);
  if (!one) return {};
  // The sign of biHeight in a bitmap header only tells the row order, so abs gives the row count
  // in either case.
  const int w = one->GetBitmapInfoHeader()->biWidth, h = std::abs(one->GetBitmapInfoHeader()->biHeight);
  IPzDib* all = CPz4ImgFunc::CreatePzDib(w * count, h, 24);
  // Copy k of a row starts k * w * 3 bytes into the wide row, as a 24-bit pixel takes three bytes:
  // with w = 100, the second copy starts at byte 300. Each picture is stepped by its own stride
  // because rows are padded separately.
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < count; ++k)
      std::memcpy(all->GetBits() + static_cast<size_t>(y) * all->GetStride() + static_cast<size_t>(k) * w * 3,
                  one->GetBits() + static_cast<size_t>(y) * one->GetStride(), static_cast<size_t>(w) * 3);
  // The file's rows come top first; the PNG writer takes bottom-up rows.
  CPz4ImgFunc::VFlipDib(all->GetBits(), all->GetStride(), h);
  // The count is part of the name, so tilings of 2 and 5 in the same folder become faces2.png and
  // faces5.png and do not overwrite each other.
  const std::string path = (folder / ("faces" + std::to_string(count) + ".png")).string();
  // The outcome is kept until both pictures are released; a failed write then comes back as an
  // empty path, like a photograph that did not open.
  const bool ok = WriteDibPng(all, path);
  one->Release();
  all->Release();
  return ok ? path : std::string();
}

// The widened box the engine renders a face in, for a picture whose rows come top first.
LiRect RenderedArea(IPzDib* topFirst, LiRect face) {
  // CropFace also fills a pixel buffer and its stride, which are dropped here. Asking the engine
  // for the box, instead of computing it again, keeps the tests in step with how far it widens a
  // face.
  std::vector<uint8_t> buffer;
  int32_t stride = 0;
  LiRect crop{};
  CFaceMakeupEngine::CropFace(topFirst, buffer, stride, face, crop);
  return crop;
}

// Pixels of two top-first pictures that differ inside and outside `area`.
void CountChanges(IPzDib* a, IPzDib* b, const LiRect& area, int* inside, int* outside) {
  *inside = *outside = 0;
  // The size and stride of `a` serve for both pictures, so `b` must have the same width, height
  // and pixel format.
  const int w = a->GetBitmapInfoHeader()->biWidth, h = std::abs(a->GetBitmapInfoHeader()->biHeight);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With a stride of 300, pixel (5, 2) starts at byte 2 * 300 + 5 * 3 = 615.
      const size_t at = static_cast<size_t>(y) * a->GetStride() + static_cast<size_t>(x) * 3;
      if (std::memcmp(a->GetBits() + at, b->GetBits() + at, 3) == 0) continue;
      // Right and bottom are exclusive: an area from left 10 to right 20 holds the columns 10 to
      // 19.
      const bool in = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
      ++*(in ? inside : outside);
    }
}

// Works on a copy, so the page's own picture keeps its row order. The caller releases the copy.
IPzDib* Flipped(IPzDib* dib) {
  IPzDib* copy = CPz4ImgFunc::CopyPzDib(dib);
  CPz4ImgFunc::VFlipDib(copy->GetBits(), copy->GetStride(), std::abs(copy->GetBitmapInfoHeader()->biHeight));
  return copy;
}

// A frame with the page linked into the test; the backend is the subclass's choice.
class PageFixture : public zx::testing::RootedTest {
 protected:
  // The order matters: the frame must be open and the host published through SetPlugHost before
  // the page is created, and the page must be attached before Initialize and Enter build its
  // content and tools. A failed ASSERT here only leaves this helper, but it still marks SetUp as
  // failed, so the test body does not run.
  void StartPage() {
    host_ = std::make_unique<CVisagioHost>();
    host_->SetLayoutFolder(zx::ProgramFolder() / "VistellePlug" / "Visagio");
    ASSERT_TRUE(host_->OpenFrame());
    SetPlugHost(host_.get());
    page_ = new CLustraPlugIn(host_.get());
    host_->AttachPage(page_);
    page_->GetPageName();
    ASSERT_EQ(page_->Initialize(), 1);
    ASSERT_EQ(page_->Enter(), 1);
    ASSERT_EQ(page_->Tools().size(), 16u);
  }
  // Closes the page while host and page both still exist, then drops the fixture's reference, and
  // clears the global host pointer before the host is destroyed so that it never points at a dead
  // object. The null checks matter when SetUp ended before StartPage, as in a skipped test.
  void TearDown() override {
    if (host_) host_->ClosePage(false);
    if (page_) page_->Release();
    SetPlugHost(nullptr);
    host_.reset();
    RootedTest::TearDown();
  }

  // Runs the loop until `done` holds; the worker's results arrive as messages.
  void RunUntil(const std::function<bool()>& done) {
    // The condition is tested before each GetMessage, so one that already holds takes nothing from
    // the queue. GetMessage blocks until a message comes, and a result of 0 or less ends the loop
    // with the condition possibly still false, so callers check what they need afterwards.
    zx::Msg m;
    while (!done() && zx::GetMessage(&m) > 0) zx::DispatchMessage(m);
  }
  // Handles what is queued now and returns without waiting. A result the worker has not yet posted
  // is missed, so tests call WaitIdle first when they need it.
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // A null parent gives an empty Ref, so a chain of look-ups can be checked once at its end.
  Ref<Control> Find(Control* in, const wchar_t* name) { return Ref<Control>::Adopt(in ? in->Find(name) : nullptr); }
  // Press and release go to the same point in frame coordinates, with fractions cut off. The Pump
  // at the end handles whatever the click posted, so the test can check the effect straight away.
  void ClickAt(double x, double y) {
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x), static_cast<int>(y));
    host_->Frame()->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    host_->Frame()->Input(zx::vortal::WM_LBUTTONUP, 0, at);
    Pump();
  }
  // Clicks the middle of the control: one at x = 100 with width 50 is hit at x = 125. A null
  // control fails the test but only returns from this helper.
  void Click(Control* c) {
    ASSERT_NE(c, nullptr);
    double x, y, w, h;
    c->WindowRect(&x, &y, &w, &h);
    ClickAt(x + w / 2, y + h / 2);
  }
  // Tools are known by the value of Low(), not by their place in the list. An unknown bit gives
  // null, and many callers use the result directly, so they must pass a bit the page has.
  CFaceParamPanel* Tool(uint32_t bit) {
    for (auto* t : page_->Tools())
      if (t->Low() == bit) return t;
    return nullptr;
  }

  std::unique_ptr<CVisagioHost> host_;
  CLustraPlugIn* page_ = nullptr;
};

class PageHostTest : public PageFixture {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Must be set before StartPage opens the frame. The last argument replaces a value inherited
    // from the environment, so these tests do not depend on the caller's display settings.
    setenv("ZENTRIX_UI", "headless", 1);
    StartPage();
  }

  // Opens the picture and waits for the first render of the default effects.
  void OpenAndRender(const std::string& path) {
    // The ASSERTs in this helper return only from it; the calling test runs on after a failure.
    ASSERT_EQ(host_->OpenPicture(zx::Utf8ToWide(path)), 1);
    ASSERT_GT(page_->Engine().GetFaceCount(), 0);
    // Waiting for the engine alone would not be enough: a finished render counts as taken only
    // once its message has been dispatched, so the loop has to run here.
    RunUntil([&] { return page_->Stats().resultsTaken >= 1 && page_->Stats().lastMessage == kMsgResultReady; });
    // First wait, then pump: a render that ends during the wait posts its result, and only the
    // Pump after it delivers that message. Swapped, a late result could arrive in the middle of a
    // test's checks.
    page_->Engine().WaitIdle();
    Pump();
  }
  // The Ref ends with this line, so the caller gets a borrowed pointer to the tool's check box and
  // must not release it.
  Control* Check(uint32_t bit) { return Find(Tool(bit)->Clone(), L"_chk_skinimprove").get(); }
  // Runs `step` once the loop that runs next (the save prompt's) pumps.
  static void Later(std::function<void()> step) {
    // The step is moved to the heap because Later returns before the timer fires. The timer
    // callback takes it into a unique_ptr, which frees it after its single run.
    auto* held = new std::function<void()>(std::move(step));
    zx::SetTimer(nullptr, 0, 0, [held](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
      // The timer is killed before the step runs. The step can pump messages itself, through
      // Click, and a timer still alive would fire again inside it and use the same step twice.
      zx::KillTimer(nullptr, id);
      std::unique_ptr<std::function<void()>> own(held);
      (*own)();
    });
  }
};

TEST_F(PageHostTest, OneFacePortraitGetsTheDefaultToolsRenderedOnTheWorker) {
  OpenAndRender(kFace);
  EXPECT_EQ(page_->Engine().GetFaceCount(), 1);
  // Results are computed on the worker but must be taken on the thread that runs the loop, so this
  // count has to stay at zero.
  EXPECT_EQ(page_->Stats().resultsOffThread, 0);
  EXPECT_GE(page_->Stats().resultsTaken, 1);
  // The tools expected to be on after the first render, with the values they show; a second value
  // of -1 is not compared. Tool 0x200 must show 50 and 50, while 0x10000 must show 40 and its
  // second value is left open. A tool missing from the table must be off.
  struct Expect {
    uint32_t bit;
    int level, second;
  } on[] = {{0x1, 50, 0}, {0x2000, 50, 0}, {0x200, 50, 50}, {0x10000, 40, -1}};
  for (auto* tool : page_->Tools()) {
    const Expect* e = nullptr;
    for (const Expect& x : on)
      if (x.bit == tool->Low()) e = &x;
    EXPECT_EQ(tool->IsEffectOn(), e ? 1 : 0) << std::hex << tool->Low();
    if (!e) continue;
    EXPECT_EQ(tool->ShownLevel(), e->level) << std::hex << tool->Low();
    if (e->second >= 0) EXPECT_EQ(tool->ShownSecond(), e->second) << std::hex << tool->Low();
  }
  Ref<Control> faceList = Find(host_->Root(), L"_panel_facelist");
  ASSERT_TRUE(faceList);
  // With a single face there is nothing to choose between, so the list stays hidden.
  EXPECT_FALSE(faceList->IsVisible());
  // The result differs from the source inside the rendered face area only.
  IPzDib* result = page_->GetResultDib();
  ASSERT_TRUE(result && page_->SourcePicture());
  // The face rectangle counts rows from the top, while the page's pictures are bottom-up. Both are
  // flipped as copies so that y means the same row in the rectangle and in the pixels.
  IPzDib* before = Flipped(page_->SourcePicture());
  IPzDib* after = Flipped(result);
  RECT face{};
  page_->Engine().GetFaceRect(&face, 0);
  int inside = 0, outside = 0;
  CountChanges(before, after, RenderedArea(before, LiRect{face.left, face.top, face.right, face.bottom}), &inside,
               &outside);
  // GetResultDib hands out a reference of its own, so it is released along with the two copies.
  // SourcePicture is only borrowed and is not released.
  for (IPzDib* d : {result, before, after}) d->Release();
  // The two counts belong together: the first shows that the make-up was drawn at all, the second
  // that no pixel beyond the rendered box was touched.
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
}

TEST_F(PageHostTest, ZoomStaysInTheSliderRangeAndFitFollowsTheFaceBox) {
  OpenAndRender(kFace);
  Control* edit = page_->EditView();
  Control* original = page_->OriginalView();
  ASSERT_TRUE(edit && original);
  // The values fit a zoom step of factor 1.2 held between 0.1 and 4.0: 1.0 goes in to 1.2 and 1.2
  // goes out to 1.0, while 3.5 * 1.2 = 4.2 is cut to 4.0. Starting at either end leaves the scale
  // where it is.
  struct Case {
    double from;
    bool in;
    double to;
  } cases[] = {{3.5, true, 4.0}, {1.0, true, 1.2}, {4.0, true, 4.0}, {0.1, false, 0.1}, {1.2, false, 1.0}};
  for (const Case& c : cases) {
    edit->PicSetScale(c.from);
    if (c.in)
      page_->ZoomIn();
    else
      page_->ZoomOut();
    // Both views and the slider must agree after each step, since the zoom is one setting shown in
    // three places.
    EXPECT_NEAR(edit->PicScale(), c.to, 1e-9) << c.from;
    EXPECT_NEAR(original->PicScale(), c.to, 1e-9) << c.from;
    EXPECT_NEAR(page_->ZoomSlider()->Value(), c.to, 1e-9) << c.from;
  }
  // The results fit a 100-pixel box widened to 160 and the smallest of three limits: 1000 / 160 =
  // 6.25, 800 / 160 = 5.0 and the source width / 160. A source width of 300 makes the last one
  // decide, at 1.875. Without a box the whole picture is fitted: the smaller of 1000 / 2000 and
  // 800 / 1500, which is 0.5.
  RECT box{0, 0, 100, 100};
  EXPECT_DOUBLE_EQ(FaceFitScale(1000, 800, &box, 2000, 1500, 2000), 5.0);
  EXPECT_DOUBLE_EQ(FaceFitScale(1000, 800, nullptr, 2000, 1500, 2000), 0.5);
  EXPECT_DOUBLE_EQ(FaceFitScale(1000, 800, &box, 2000, 1500, 300), 300.0 / 160);
  // Through the page: the views take the fitted scale of the found face.
  page_->FitToFace(0);
  RECT face{};
  page_->Engine().GetFaceRect(&face, 0);
  // The inputs are the view size in whole pixels, the size of the result picture and the width of
  // the source picture.
  const double expected = FaceFitScale(static_cast<int32_t>(edit->Width()), static_cast<int32_t>(edit->Height()), &face,
                                       page_->ResultPicture()->GetBitmapInfoHeader()->biWidth,
                                       std::abs(page_->ResultPicture()->GetBitmapInfoHeader()->biHeight),
                                       page_->SourcePicture()->GetBitmapInfoHeader()->biWidth);
  EXPECT_NEAR(edit->PicScale(), expected, 1e-9);
  EXPECT_NEAR(original->PicScale(), expected, 1e-9);
}

TEST_F(PageHostTest, ScrollPointsFollowOnlyWhenTheyDifferEnough) {
  OpenAndRender(kFace);
  Control* edit = page_->EditView();
  Control* original = page_->OriginalView();
  // Both views get the same scale, so that a scroll point means the same place in each.
  edit->PicSetScale(3.0);
  original->PicSetScale(3.0);
  edit->PicSetScrollPoint(10, 5);
  Pump();
  double x = 0, y = 0;
  original->PicScrollPoint(&x, &y);
  EXPECT_NEAR(x, 10, 1e-9);
  EXPECT_NEAR(y, 5, 1e-9);
  // This point is 0.005 away from the other view's on both axes, under the limit of 0.01, so that
  // view must stay at 10. Without such a limit, two views that copy each other could keep passing
  // rounding differences back and forth.
  original->PicSetScrollPoint(10.005, 5.005);
  Pump();
  edit->PicScrollPoint(&x, &y);
  EXPECT_NEAR(x, 10, 1e-9) << "a point closer than 0.01 is not copied";
  // Here x differs by 0.02 and y not at all, so a difference on one axis is enough. It also shows
  // that following works in both directions, as the edit view led the first time.
  original->PicSetScrollPoint(10.02, 5);
  Pump();
  edit->PicScrollPoint(&x, &y);
  EXPECT_NEAR(x, 10.02, 1e-9);
}

TEST_F(PageHostTest, WrapUndoAndRedo) {
  OpenAndRender(kFace);
  Ref<Control> panelEdit = Find(page_->WorkContent(), L"_panel_edit");
  Ref<Control> wrap = Find(host_->Root(), L"_chk_wrap");
  ASSERT_TRUE(panelEdit && wrap);
  EXPECT_TRUE(wrap->IsChecked());
  Click(wrap.get());
  EXPECT_FALSE(panelEdit->IsVisible());
  Click(wrap.get());
  EXPECT_TRUE(panelEdit->IsVisible());

  Ref<Control> undo = Find(host_->Root(), L"_btn_Undo");
  Ref<Control> redo = Find(host_->Root(), L"_btn_Redo");
  // One undo switches off all the default tools together, so they form a single step. Nothing lies
  // before that step, which is why undo is then disabled and redo enabled.
  Click(undo.get());
  for (auto* tool : page_->Tools()) EXPECT_EQ(tool->IsEffectOn(), 0) << std::hex << tool->Low();
  EXPECT_FALSE(undo->IsEnabled());
  EXPECT_TRUE(redo->IsEnabled());
  Click(redo.get());
  for (uint32_t bit : {0x1u, 0x2000u, 0x200u, 0x10000u}) EXPECT_EQ(Tool(bit)->IsEffectOn(), 1) << std::hex << bit;
  // Redo must bring back the exact set from before: tool 0x2 was off by default and has to stay
  // off.
  EXPECT_EQ(Tool(0x2)->IsEffectOn(), 0);
  EXPECT_TRUE(undo->IsEnabled());
  EXPECT_FALSE(redo->IsEnabled());
}

TEST_F(PageHostTest, FaceListHasAnEntryForAllAndOnePerFace) {
  // The heights fit 50 per entry plus 10, up to a limit of 210. Two faces make three entries and 3
  // * 50 + 10 = 160; five faces make six entries, where 310 would be needed and 210 is given.
  struct Case {
    int faces;
    double docHeight;
  } cases[] = {{2, 160}, {5, 210}};
  for (const Case& c : cases) {
    const std::string path = Tiled(root(), c.faces);
    ASSERT_FALSE(path.empty());
    // Nothing to save from the picture before: no prompt.
    page_->UncheckAllTools();
    ASSERT_EQ(host_->OpenPicture(zx::Utf8ToWide(path)), 1);
    ASSERT_EQ(page_->Engine().GetFaceCount(), c.faces) << "the detector finds every copy";
    ASSERT_NE(page_->FaceGrid(), nullptr);
    // One entry more than there are faces, because entry 0 stands for all of them. It is also the
    // choice a new picture starts with.
    EXPECT_EQ(page_->FaceGrid()->GetCount(), c.faces + 1);
    EXPECT_TRUE(page_->AllFacesChosen());
    Ref<Control> doc = Find(host_->Root(), L"_panel_facedoc");
    EXPECT_DOUBLE_EQ(doc->Height(), c.docHeight);
    Ref<Control> list = Find(host_->Root(), L"_panel_facelist");
    EXPECT_TRUE(list->IsVisible());
    Ref<Control> tip = Find(host_->Root(), L"_TipText");
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->IsVisible());
    EXPECT_EQ(tip->Text(), std::to_wstring(c.faces) + L" faces: choose one on the left, or work on all.");
    // The tip timer's own tick hides the tip; another timer's does not.
    ASSERT_NE(page_->TipTimerId(), 0u);
    page_->OnTimer(page_->TipTimerId() + 1);
    EXPECT_TRUE(tip->IsVisible());
    page_->OnTimer(page_->TipTimerId());
    EXPECT_FALSE(tip->IsVisible());
    EXPECT_EQ(page_->TipTimerId(), 0u);
    // The worker is finished and its messages are taken before the next round opens another
    // picture, so no result of this one arrives there.
    page_->Engine().WaitIdle();
    Pump();
  }
}

TEST_F(PageHostTest, APictureWithoutFacesOffersNoEditing) {
  IPzDib* grey = CPz4ImgFunc::CreatePzDib(320, 240, 24);
  // A picture of one even colour gives the detector nothing to find.
  std::memset(grey->GetBits(), 0x90, static_cast<size_t>(grey->GetStride()) * 240);
  const std::string path = (root() / "grey.png").string();
  ASSERT_TRUE(WriteDibPng(grey, path));
  grey->Release();
  ASSERT_EQ(host_->OpenPicture(zx::Utf8ToWide(path)), 1);
  Pump();
  EXPECT_EQ(page_->Engine().GetFaceCount(), 0);
  // The faces-found message starts the first render, so without faces it must not arrive at all.
  EXPECT_NE(page_->Stats().lastMessage, kMsgFacesFound);
  Ref<Control> panelEdit = Find(page_->WorkContent(), L"_panel_edit");
  EXPECT_FALSE(panelEdit->IsVisible());
  EXPECT_FALSE(panelEdit->IsEnabled());
  for (const wchar_t* name : {L"_chk_compare", L"_chk_wrap", L"_btn_Undo"})
    EXPECT_FALSE(Find(host_->Root(), name)->IsEnabled()) << name;
  EXPECT_FALSE(Find(host_->Root(), L"_chk_compare")->IsChecked());
  Ref<Control> tip = Find(host_->Root(), L"_TipText");
  EXPECT_TRUE(tip->IsVisible());
  EXPECT_EQ(tip->Text(), L"No face was found in this picture.");
  EXPECT_EQ(Find(host_->Root(), L"_root")->Top(), 36);
  // The page still answers with a picture when it could not edit anything; the caller owns this
  // reference too.
  IPzDib* result = page_->GetResultDib();
  ASSERT_NE(result, nullptr) << "the untouched picture is the page's result";
  result->Release();
}

TEST_F(PageHostTest, ChoosingTheSameFaceTwiceDoesNothingMore) {
  const std::string path = Tiled(root(), 2);
  ASSERT_FALSE(path.empty());
  OpenAndRender(path);
  ASSERT_EQ(page_->FaceGrid()->GetCount(), 3);
  // The count is taken after the first render has settled. Choosing a face only changes what the
  // tools show, so it must still be the same at the end.
  const int renders = page_->Stats().renders;
  // Entry 2 is the second face: its tools follow that face.
  Ref<Control> grid = Find(host_->Root(), L"tempgrid_face_thumb");
  double x, y, w, h;
  grid->WindowRect(&x, &y, &w, &h);
  // Entries are 50 high and the click goes to the middle of one: entry 2 is hit at y + 125.
  auto clickEntry = [&](int k) { ClickAt(x + w / 2, y + 50 * k + 25); };
  clickEntry(2);
  EXPECT_FALSE(page_->AllFacesChosen());
  // Entry k selects face k - 1, since entry 0 is taken by all faces; entry 2 is therefore face 1.
  EXPECT_EQ(page_->Engine().m_currentFace, 1u);
  EXPECT_EQ(page_->Engine().m_applyToAll, 0);
  // Switching a tool off here changes only the chosen face; choosing it
  // again must not refresh the tools from the engine.
  Tool(0x1)->SetEffectOn(0);
  clickEntry(2);
  EXPECT_EQ(Tool(0x1)->IsEffectOn(), 0) << "the same face again runs nothing";
  EXPECT_EQ(page_->Stats().renders, renders);
  clickEntry(0);
  EXPECT_TRUE(page_->AllFacesChosen());
  EXPECT_EQ(page_->Engine().m_applyToAll, 1);
  EXPECT_EQ(Tool(0x1)->IsEffectOn(), 1) << "entry 0 shows the checks common to all faces";
  EXPECT_EQ(page_->Stats().renders, renders);
}

TEST_F(PageHostTest, TheLeaveStepRunsOnce) {
  // The panel is looked up afresh each time, because leaving takes the page's content out of the
  // tree. Terminate returns 0 whether or not it did anything, so only the tree shows if the leave
  // step ran.
  auto pageShown = [&] { return Ref<Control>::Adopt(host_->Root()->Find(L"_panel_lustra_page")).get() != nullptr; };
  EXPECT_TRUE(pageShown());
  EXPECT_EQ(page_->Terminate(), 0);
  EXPECT_FALSE(pageShown());
  ASSERT_EQ(page_->Enter(), 1);
  EXPECT_TRUE(pageShown());
  // The leave step was used up by the first Terminate, and entering again does not renew it, so
  // the content stays this time.
  EXPECT_EQ(page_->Terminate(), 0);
  EXPECT_TRUE(pageShown()) << "a second terminate leaves nothing";
}

TEST_F(PageHostTest, EnteringAgainBuildsEveryToolOnTheNewContent) {
  ASSERT_EQ(page_->Terminate(), 0);
  ASSERT_EQ(page_->Enter(), 1);
  ASSERT_EQ(page_->Tools().size(), 16u);
  Ref<Control> toolRoot = Find(page_->PageContent(), L"_panel_toolroot");
  ASSERT_TRUE(toolRoot);
  EXPECT_EQ(toolRoot->ChildCount(), 16u) << "no template is left without a tool";
  // Each tool must sit in the content that was just loaded; a tool kept from the first Enter would
  // belong to the old tree.
  for (auto* tool : page_->Tools()) EXPECT_TRUE(tool->Clone()->IsChildOf(toolRoot.get()));

  // And the tools work: the default render switches them on, a click switches one off.
  OpenAndRender(kFace);
  EXPECT_EQ(Tool(0x1)->IsEffectOn(), 1);
  Click(Check(0x1));
  EXPECT_EQ(Tool(0x1)->IsEffectOn(), 0);
}

TEST_F(PageHostTest, GridItemsKnowTheirGridPlaceAndBinding) {
  // An item not yet placed has no grid and index -1.
  {
    // A new item starts with one reference, held by the test, and the Release at the end of the
    // block gives it up.
    auto* loose = new CFaceColourItem(0xFF0000);
    EXPECT_EQ(loose->OwningGrid(), nullptr);
    EXPECT_EQ(loose->GridIndex(), -1);
    loose->SetName(L"rose");
    EXPECT_EQ(loose->CopyName(), L"rose");
    EXPECT_EQ(CFaceGridItem::SameValue(3, 3), 1);
    EXPECT_EQ(CFaceGridItem::SameValue(3, -3), 0);
    loose->Release();
  }
  CFaceParamPanel* lips = Tool(0x10000);
  ASSERT_NE(lips, nullptr);
  OpenAndRender(kFace);
  // The tool is opened before its grid is read, because the loop below requires that each item
  // already has a bound control.
  Click(Find(lips->Clone(), L"_btn_facetool").get());
  ASSERT_EQ(lips->IsExpanded(), 1);
  CPz4TemplGridView* grid = lips->ColourGrid();
  ASSERT_NE(grid, nullptr);
  ASSERT_GT(grid->GetCount(), 1);
  // Collects the index and control of each callback, to show that one UpdateContent call leads to
  // exactly one callback, in grid order.
  std::vector<std::pair<int32_t, Control*>> bound;
  for (int32_t i = 0; i < grid->GetCount(); ++i) {
    auto* item = dynamic_cast<CFaceColourItem*>(grid->GetItem(i));
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->BoundControl(), nullptr) << i;
    EXPECT_EQ(item->OwningGrid(), grid);
    EXPECT_EQ(item->GridIndex(), i);
    item->SetBindCallback([&bound](CFaceGridItem* it, Control* c) { bound.emplace_back(it->GridIndex(), c); });
    item->UpdateContent(item->BoundControl());
    // The callback refers to the local `bound`, while the items live on in the grid after this
    // test body. It has to be removed before that reference goes stale.
    item->SetBindCallback(nullptr);
    // GetItem returned a counted reference; the grid keeps its own.
    item->Release();
  }
  ASSERT_EQ(bound.size(), static_cast<size_t>(grid->GetCount()));
  for (size_t i = 0; i < bound.size(); ++i) EXPECT_EQ(bound[i].first, static_cast<int32_t>(i));
}

TEST_F(PageHostTest, LookUpsStayInThePagesOwnContent) {
  // The frame defines the page's names for pages of its own ("_frame_own",
  // before "workarea"): the page drives only what it loaded, whether the
  // host hands over its root or its "workarea" itself, as the viewer does.
  Ref<Control> decoys = Find(host_->Root(), L"_frame_own");
  ASSERT_TRUE(decoys);
  for (bool workAreaItself : {false, true}) {
    ASSERT_EQ(page_->Terminate(), 0);
    // Set between Terminate and Enter, so that the page meets the chosen kind of work area when it
    // loads and places its content.
    host_->HandOverWorkArea(workAreaItself);
    ASSERT_EQ(page_->Enter(), 1) << workAreaItself;
    Ref<Control> area = Find(host_->Root(), L"workarea");
    Ref<Control> content = Find(area.get(), L"_panel_lustra_work");
    ASSERT_TRUE(content) << workAreaItself;
    Ref<Control> tools = Find(content.get(), L"_panel_content");
    ASSERT_TRUE(tools);
    EXPECT_TRUE(page_->PageContent()->IsChildOf(tools.get()));
    // A look-up by name from the frame's root would meet this panel first, as it comes before the
    // work area, and the tools would land in it. It must therefore stay empty.
    EXPECT_EQ(Find(decoys.get(), L"_panel_content")->ChildCount(), 0u);
    OpenAndRender(kFace);
    Ref<Control> edit = Find(content.get(), L"photoviewerEDIT");
    EXPECT_TRUE(edit->PicFitToView()) << "the page's own view shows the picture";
    EXPECT_FALSE(Find(decoys.get(), L"photoviewerEDIT")->PicFitToView());
  }
}

TEST_F(PageHostTest, ToolsSwitchOffAndSlidersRenderOnRelease) {
  OpenAndRender(kFace);
  Ref<Control> undo = Find(host_->Root(), L"_btn_Undo");
  Ref<Control> redo = Find(host_->Root(), L"_btn_Redo");
  const uint32_t on[] = {0x1, 0x2000, 0x200, 0x10000};
  // Switching off the first three tools leaves something to undo. With the fourth the picture has
  // no make-up left, and undo and redo both end up disabled.
  for (size_t i = 0; i < std::size(on); ++i) {
    Click(Check(on[i]));
    EXPECT_EQ(Tool(on[i])->IsEffectOn(), 0);
    const bool last = i + 1 == std::size(on);
    EXPECT_EQ(undo->IsEnabled(), !last) << std::hex << on[i];
    if (last) EXPECT_FALSE(redo->IsEnabled());
  }

  // Open the smoothing tool, drag its slider, release once.
  CFaceParamPanel* smooth = Tool(0x1);
  Ref<Control> button = Find(smooth->Clone(), L"_btn_facetool");
  const int before = page_->Stats().renders;
  Click(button.get());
  EXPECT_EQ(smooth->IsExpanded(), 1);
  EXPECT_EQ(page_->Stats().renders, before) << "opening a tool renders nothing";
  Ref<Control> slider = Find(smooth->Clone(), L"scrl_setvalue1");
  Ref<Control> label = Find(smooth->Clone(), L"_txt_Title1");
  double x, y, w, h;
  // The drag starts in the middle of the slider and ends at 80 percent of its width. The release
  // comes later at the same end point, so the checks between can see the state during the drag.
  slider->WindowRect(&x, &y, &w, &h);
  const int cy = static_cast<int>(y + h / 2);
  host_->Frame()->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON,
                        zx::vortal::MakePointParam(static_cast<int>(x + w / 2), cy));
  host_->Frame()->Input(zx::vortal::WM_MOUSEMOVE, zx::vortal::MK_LBUTTON,
                        zx::vortal::MakePointParam(static_cast<int>(x + w * 0.8), cy));
  Pump();
  const int dragged = static_cast<int>(slider->Value());
  EXPECT_NE(dragged, 50);
  EXPECT_EQ(label->Text(), L"Level " + std::to_wstring(dragged));
  EXPECT_EQ(page_->Stats().renders, before) << "a drag only rewrites its label";
  // The engine keeps the old level until the button is released; otherwise each mouse move would
  // cost a render.
  EXPECT_EQ(page_->Engine().GetLevel(0x1, 0), 50);
  host_->Frame()->Input(zx::vortal::WM_LBUTTONUP, 0, zx::vortal::MakePointParam(static_cast<int>(x + w * 0.8), cy));
  Pump();
  EXPECT_EQ(page_->Stats().renders, before + 1);
  EXPECT_EQ(page_->Engine().GetLevel(0x1, 0), dragged);
  // This tool was switched off in the loop above, so releasing its slider has also switched it on
  // again.
  EXPECT_EQ(smooth->IsEffectOn(), 1);
}

TEST_F(PageHostTest, ColoursAndLevelTexts) {
  OpenAndRender(kFace);
  CFaceParamPanel* shadow = Tool(0x200);
  ASSERT_NE(shadow->ColourGrid(), nullptr);
  ASSERT_GT(shadow->ColourGrid()->GetCount(), 1);
  // The effect is given a colour directly, bypassing the swatches. After PullValues the tool must
  // have a swatch selected and the page must hold that swatch's colour.
  page_->SetEffectColour(0x200, 0, 0x00123456);
  shadow->PullValues();
  const int64_t first = shadow->SelectedColour();
  EXPECT_GE(first, 0);
  EXPECT_EQ(page_->GetEffectColour(0x200, 0), first) << "the first swatch is written";

  // Only %d is replaced, so with level 50 the text becomes "%s 50 %n". The text must not be passed
  // to a printf-style function as its format: %s would read and %n would write through arguments
  // that were never given.
  host_->SetText("IDD_PARAM_VALUE", L"%s %d %n");
  shadow->ShowLevel(50);
  Ref<Control> label = Find(shadow->Clone(), L"_txt_Title1");
  EXPECT_EQ(label->Text(), L"%s 50 %n");
}

TEST_F(PageHostTest, SavePromptAnswers) {
  OpenAndRender(kFace);
  // `mayClose` is the expected answer of QueryClose, and `saves` is how many save attempts the
  // answer causes. A save that fails still counts as an attempt.
  struct Case {
    const char* name;
    std::function<void(CVisagioHost&)> answer;
    int mayClose;
    int saves;
  } cases[] = {
      {"escape", [](CVisagioHost& h) { h.Frame()->Input(zx::vortal::WM_KEYDOWN, zx::vortal::VK_ESCAPE, 0); }, 0, 0},
      // Enter presses the box's default button, Yes: the save, then the close.
      {"enter", [](CVisagioHost& h) { h.Frame()->Input(zx::vortal::WM_KEYDOWN, zx::vortal::VK_RETURN, 0); }, 1, 1},
      {"cancel", [this](CVisagioHost&) { Click(Find(host_->Root(), L"butn_cancel").get()); }, 0, 0},
      {"no", [this](CVisagioHost&) { Click(Find(host_->Root(), L"butn_N").get()); }, 1, 0},
      // Yes with the save cancelled or failed: the page stays, with the make-up.
      {"yes, not saved",
       [this](CVisagioHost& h) {
         h.SetSaveResult(0);
         Click(Find(host_->Root(), L"butn_Y").get());
       },
       0, 1},
      {"yes",
       [this](CVisagioHost& h) {
         // Puts back the successful save after the previous case had set it to fail.
         h.SetSaveResult(1);
         Click(Find(host_->Root(), L"butn_Y").get());
       },
       1, 1},
  };
  // The host counts over the whole test, so the expectation is a running total: 0, 1, 1, 1, 2 and
  // 3 after the six cases.
  int saves = 0;
  for (const Case& c : cases) {
    intptr_t handled = 0;
    // QueryClose does not return until the prompt is answered, so the answer has to be scheduled
    // before the call. Capturing locals by reference works because the step runs inside
    // QueryClose, while they are still alive.
    Later([&] {
      EXPECT_TRUE(page_->SavePromptOpen()) << c.name;
      // While the prompt is open the page claims this frame message by setting `handled`, which
      // keeps the frame from acting on it.
      page_->OnFrameMessage(host_->GetFrameHwnd(), 16, 0, 0, &handled);
      c.answer(*host_);
    });
    EXPECT_EQ(page_->QueryClose(), c.mayClose) << c.name;
    EXPECT_EQ(handled, 1) << c.name << ": the frame does not close under the prompt";
    EXPECT_FALSE(page_->SavePromptOpen());
    saves += c.saves;
    EXPECT_EQ(host_->SaveCount(), saves) << c.name;
  }
  ASSERT_NE(host_->LastSaved(), nullptr);
  EXPECT_EQ(std::memcmp(host_->LastSaved()->GetBits(), page_->ResultPicture()->GetBits(),
                        static_cast<size_t>(page_->ResultPicture()->GetStride()) *
                            std::abs(page_->ResultPicture()->GetBitmapInfoHeader()->biHeight)),
            0)
      << "the result picture was saved";
}

// ---- The program ----

struct HostRun {
  // Holds standard output only. The status is the raw value from waitpid, to be read with macros
  // such as WIFEXITED, and stays -1 if the pipes could not be made.
  std::string out;
  int status = -1;
};

// Runs visagio-host headless, feeding `lines` one at a time: each waits until
// the output holds its trigger.
HostRun RunHost(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& lines) {
  HostRun run;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return run;
  // Ready before the fork: the child only rewires and runs the program.
  args.insert(args.begin(), {VISAGIO_HOST, "--headless", "--input", "-"});
  // The pointers refer to the strings inside `args`, so `args` must not change from here on. execv
  // needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A child whose execv fails ends with 127. It uses _exit so that it neither runs the test
  // program's exit handlers nor flushes its copied output buffers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent has just closed its copy of the child's output end. Had it stayed open, the read
  // below would never see the end of the output.
  size_t next = 0;
  char chunk[4096];
  for (;;) {
    // Triggers are searched in the whole output so far and strictly in order. One that has already
    // appeared counts at once, so several lines can go out in a single pass.
    while (next < lines.size() && run.out.find(lines[next].first) != std::string::npos) {
      const std::string line = lines[next++].second + "\n";
      if (::write(in[1], line.data(), line.size()) < 0) break;
    }
    // Closing the pipe after the last line gives the program an end of input; -1 marks it as
    // closed, so it is not closed a second time below.
    if (next == lines.size() && in[1] >= 0) {
      ::close(in[1]);
      in[1] = -1;
    }
    // Blocks until the program prints something. It returns 0 once the program has ended and
    // closed its output, which is the normal way out of the loop.
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    run.out.append(chunk, static_cast<size_t>(n));
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

class VisagioHostProgramTest : public zx::testing::RootedTest {};

TEST_F(VisagioHostProgramTest, HeadlessPortraitDumpsItsToolsAndSavesTheResult) {
  const std::string saved = (root() / "out.png").string();
  // Each answer waits for its moment: the dump is asked for after the first result, quit after the
  // dump has printed tool 0x10000, and the key goes to the prompt that appears while closing.
  HostRun run = RunHost({"--save", saved, kFace}, {{"message 2024", "dump"}, {"tool 0x10000", "quit"},
                                                     {"closing", "key 27"}});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  // The faces must be announced before the first result, because the first render starts from that
  // message.
  const size_t found = run.out.find("message 2025"), rendered = run.out.find("message 2024");
  ASSERT_NE(found, std::string::npos) << run.out;
  ASSERT_NE(rendered, std::string::npos) << run.out;
  EXPECT_LT(found, rendered);
  // Entries without a line end are compared by their beginning only, which leaves their remaining
  // values open. The space after the number keeps 0x2 apart from 0x200 and 0x2000.
  for (const char* line : {"tool 0x1 1 50 0\n", "tool 0x2 0 ", "tool 0x200 1 50 50\n", "tool 0x2000 1 50 0\n",
                           "tool 0x10000 1 40 ", "tool 0x8 0 "})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  const size_t list = run.out.find("control _panel_facelist ");
  ASSERT_NE(list, std::string::npos);
  // Takes the two characters before the line end that follows the control's name, which is the
  // last field of that line.
  EXPECT_EQ(run.out.substr(run.out.find('\n', list) - 2, 2), " 0") << "the face list stays hidden";
  EXPECT_NE(run.out.find("query-close 0"), std::string::npos) << "Escape keeps the make-up";

  // Both files open with their rows top first, as the detector takes them.
  IPzDib* source = OpenDib(kFace);
  IPzDib* result = OpenDib(saved);
  ASSERT_TRUE(source && result);
  LiRect* faces = nullptr;
  int32_t count = 0;
  ASSERT_EQ(CFaceMakeupEngine::DetectFaces(source, &faces, &count), 0);
  ASSERT_EQ(count, 1);
  // Computed before the array is freed, as it reads the first face. DetectFaces hands the array
  // over, and the caller frees it with delete[].
  const LiRect area = RenderedArea(source, faces[0]);
  delete[] faces;
  int inside = 0, outside = 0;
  CountChanges(source, result, area, &inside, &outside);
  source->Release();
  result->Release();
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
}

}  // namespace

// ---- In a real window ----

namespace {

class PageX11Test : public PageFixture {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Skipping returns from SetUp before there is a page or a display; TearDown still runs and has
    // to cope with that.
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "Xvfb missing";
    // The display server must be running before StartPage opens the frame on it.
    ASSERT_TRUE(xvfb_.Start("1280x1024x24"));
    StartPage();
    // A native window id tells the X11 frame from a headless one, so the test cannot pass on the
    // wrong backend unnoticed.
    ASSERT_NE(host_->Frame()->NativeId(), 0u) << "the X11 backend";
  }
  void TearDown() override {
    // The page and its window go first, while the display server they are connected to still runs.
    PageFixture::TearDown();
    xvfb_.Stop();
  }

  zx::testing::PrivateXvfb xvfb_;
};

TEST_F(PageX11Test, FirstRenderArrivesOnTheUiThreadWhileTheWindowAnswers) {
  // Opens the picture directly instead of through OpenAndRender, which would wait for the result
  // and leave no time to click during the render.
  ASSERT_EQ(host_->OpenPicture(zx::Utf8ToWide(kFace)), 1);
  // Message 2025 starts the first render on the worker.
  zx::Msg m;
  while (page_->Stats().lastMessage != kMsgFacesFound && zx::GetMessage(&m) > 0) zx::DispatchMessage(m);
  // The worker may be quick, so a render that has already been counted is as good as one still
  // running.
  ASSERT_TRUE(page_->Engine().IsRendering() || page_->Stats().renders > 0);
  // Input is handled while the worker renders: the wrap check toggles.
  Ref<Control> wrap = Ref<Control>::Adopt(host_->Root()->Find(L"_chk_wrap"));
  const int takenBefore = page_->Stats().resultsTaken;
  Click(wrap.get());
  EXPECT_FALSE(wrap->IsChecked());
  Click(wrap.get());
  EXPECT_TRUE(wrap->IsChecked());
  // Whether the result comes before or after the clicks depends on the machine, so either order
  // passes. What is checked is that the clicks take effect.
  if (page_->Stats().resultsTaken == takenBefore) SUCCEED() << "input answered before the render arrived";
  while (page_->Stats().resultsTaken < 1 && zx::GetMessage(&m) > 0) zx::DispatchMessage(m);
  EXPECT_EQ(page_->Stats().resultsOffThread, 0);
  EXPECT_EQ(page_->ResultPicture() != nullptr, true);

  // A tool's button opens its panel, closes the others, renders nothing.
  page_->Engine().WaitIdle();
  Pump();
  const int renders = page_->Stats().renders;
  Click(Ref<Control>::Adopt(Tool(0x1)->Clone()->Find(L"_btn_facetool")).get());
  EXPECT_EQ(Tool(0x1)->IsExpanded(), 1);
  Click(Ref<Control>::Adopt(Tool(0x200)->Clone()->Find(L"_btn_facetool")).get());
  EXPECT_EQ(Tool(0x200)->IsExpanded(), 1);
  // Only one tool can be open at a time: opening 0x200 must have closed 0x1 as well.
  for (auto* tool : page_->Tools())
    if (tool->Low() != 0x200) EXPECT_EQ(tool->IsExpanded(), 0) << std::hex << tool->Low();
  EXPECT_EQ(page_->Stats().renders, renders);

  // A swatch renders once with its colour.
  CPz4TemplGridView* grid = Tool(0x200)->ColourGrid();
  ASSERT_GT(grid->GetCount(), 2);
  host_->Frame()->Paint();
  Ref<Control> gridControl = Ref<Control>::Adopt(Tool(0x200)->Clone()->Find(L"tempgrid_color"));
  // Swatches lie 34 apart, so the third one starts at x + 68 and its middle is at x + 85; the
  // middle of the first row is at y + 17.
  double x, y, w, h;
  gridControl->WindowRect(&x, &y, &w, &h);
  // The third swatch of the first row.
  ClickAt(x + 34 * 2 + 17, y + 17);
  EXPECT_EQ(page_->Stats().renders, renders + 1);
  const int64_t chosen = Tool(0x200)->SelectedColour();
  ASSERT_GE(chosen, 0);
  EXPECT_EQ(page_->GetEffectColour(0x200, 0), chosen);
  // Index 2 is the swatch just clicked. GetItem returns a counted reference, released after its
  // colour has been compared with the selected one.
  IUnknown* third = grid->GetItem(2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(chosen), dynamic_cast<CFaceColourItem*>(static_cast<IPz4TemplGridItem*>(third))->Colour());
  third->Release();
  Pump();
  host_->Frame()->Paint();
  // Writes a picture of the frame only if the variable names a file; the test's result does not
  // depend on it.
  if (const char* shot = std::getenv("VISAGIO_SCREENSHOT")) host_->Frame()->WritePng(shot);
}

}  // namespace
