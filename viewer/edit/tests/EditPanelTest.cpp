// The edit panel in the viewer's frame and page layouts on the headless
// engine, with a stand-in adjustment library that records its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "edit/VistelleEditPanel.h"
#include "support/StubHost.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Module.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "viewer/VistellePage.h"

namespace {

namespace fs = std::filesystem;
using zx::vortal::Application;
using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

// The pictures the panel hands over, as their rows.
class PanelHost : public viewer_test::StubHost {
 public:
  // `current` is the host's own copy, so the host releases it.
  ~PanelHost() {
    if (current) current->Release();
  }
  int SavePictureAs(IPzDib* dib) override {
    saved.push_back(dib);
    return 1;
  }
  // Hands out a fresh copy, so what the caller does with it leaves `current` as it was.
  IPzDib* GetCurrentDib() override { return current ? CPz4ImgFunc::CopyPzDib(current) : nullptr; }
  int SetPictureDib(IPzDib* dib, intptr_t) override {
    const int stride = dib->GetStride(), h = dib->GetBitmapInfoHeader()->biHeight;
    // Whole rows are copied, padding included, so tests index them as y * stride + x and can still
    // read them after the panel has released its picture.
    shown.emplace_back(dib->GetBits(), dib->GetBits() + static_cast<size_t>(stride) * h);
    if (current) current->Release();
    current = CPz4ImgFunc::CopyPzDib(dib);
    return 1;
  }

  IPzDib* current = nullptr;
  std::vector<std::vector<uint8_t>> shown;
  std::vector<IPzDib*> saved;  // not referenced; compared only
};

// The stand-in's controls, reached through the same load the panel makes.
struct StandIn {
  // Loading a path that is already loaded yields the same instance, so these calls act on the very
  // log and gate that the panel's conversions use.
  explicit StandIn(const char* path) : module(zx::FromPath(fs::path(path))) {}
  // The returned pointer is copied into a string at once, because the next standinLog call
  // rewrites its buffer.
  std::string Log() { return module.function<const char* (*)()>("standinLog")(); }
  void Clear() { module.function<void (*)()>("standinClear")(); }
  void Hold(bool on) { module.function<void (*)(int)>("standinHold")(on); }
  void EmptyOutput(bool on) { module.function<void (*)(int)>("standinEmptyOutput")(on); }
  bool WaitHeld() { return module.function<int (*)()>("standinWaitHeld")() != 0; }
  int Count(const std::string& call) {
    const std::string log = Log();
    int n = 0;
    // Counts places where the text occurs, not whole lines: "ispSetParamBrightness 1" would also
    // match a line with 10. Pass enough of the line to be unambiguous.
    for (size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) ++n;
    return n;
  }
  zx::Module module;
};

// A w×h 24-bit picture whose bytes run through `from`..`from + span`.
IPzDib* Picture(int w, int h, int from, int span) {
  // The caller owns the picture and releases it. `from + span` must not exceed 255, or the cast
  // wraps the values.
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(w, h, 24);
  // The pattern runs on from row to row and skips the padding: at a width of 5 and `from` 0, row 1
  // starts at 15 although it lies 16 bytes in. After `from + span` it starts again at `from`.
  const int stride = dib->GetStride();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) dib->GetBits()[y * stride + x] = static_cast<uint8_t>(from + (x + y * w * 3) % (span + 1));
  return dib;
}

// Builds the frame with the page layout inserted in its work area and points the host at both. The
// panel itself is not made here: a test calls Make with the library it wants, often after opening
// a StandIn. Nothing runs the message loop by itself, so worker results arrive just while a test
// pumps.
class EditPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the application is created, so that the choice is in place when the engine
    // starts.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    zx::vortal::LoadError error;
    layout = Ref<Ui>::Adopt(Ui::LoadFile(fs::path(EDIT_UI) / "ViewPic_MainFrame.xml", &error));
    ASSERT_TRUE(layout) << error.reason;
    window = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"frame", 0, 0, 1024, 738, nullptr));
    window->AttachUi(layout.get());
    window->Show(zx::vortal::kShowNormal);
    Ref<Control> root = Ref<Control>::Adopt(layout->Root());
    Ref<Control> work = Ref<Control>::Adopt(root->Find(L"workarea"));
    Ref<Ui> content = Ref<Ui>::Adopt(Ui::LoadFile(fs::path(EDIT_UI) / "ViewPic_Content.xml", &error));
    ASSERT_TRUE(content && work && work->InsertUi(content.get()));
    // The host gets plain pointers; the references stay in the fixture, which must hold them until
    // the panel is gone.
    host.app = app.get();
    host.window = window.get();
    host.layout = layout.get();
    host.layoutFolders = {EDIT_UI};
  }
  void TearDown() override {
    // The panel goes first, because it works on the host, whose window and layout are still alive
    // here. A test may have detached it already, so Detach has to bear a second call. A test that
    // released its panel sets the pointer to null to skip this.
    if (panel) {
      panel->Detach();
      panel->Release();
    }
    // A sink may capture a test's local variables, and a failed ASSERT leaves the test before its
    // own reset.
    zx::SetDebugSink(nullptr);
    if (window) window->Destroy();
    window.Reset();
    layout.Reset();
    app.Reset();
  }
  void Make(const char* library = STANDIN_FULL) {
    // Stored before Attach is tried, so TearDown also cleans up a panel whose attach failed.
    panel = new CVistelleEditPanel(&host, zx::FromPath(fs::path(library)));
    ASSERT_EQ(panel->Attach(), 1);
  }
  Ref<Control> Get(const wchar_t* name) { return Ref<Control>::Adopt(panel->Find(name)); }
  // Moves the slider from code. Tests follow this with Wake to ask for a conversion, unlike a
  // click on the slider, which wakes the worker by itself.
  void Set(const wchar_t* slider, double value) { Get(slider)->SetValue(value); }
  // Runs the UI thread's messages until `done` holds; false after 20 s.
  template <typename F>
  bool PumpUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before each message, so pumping stops as soon as it holds and leaves
    // later messages queued.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      zx::Msg m;
      if (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
      else std::this_thread::yield();
    }
    return true;
  }
  // A click at `across` of the control's width.
  void Click(const wchar_t* name, double across = 0.5) {
    double x = 0, y = 0, w = 0, h = 0;
    // The layout decides where the control lies, so the point is worked out from its rectangle: 0
    // is the left edge and 0.5 the middle. Press and release hit the same point, which makes it a
    // click and not a drag.
    Get(name)->WindowRect(&x, &y, &w, &h);
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x + w * across), static_cast<int>(y + h / 2));
    window->Input(zx::vortal::WM_LBUTTONDOWN, zx::vortal::MK_LBUTTON, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
  }

  Ref<Application> app;
  Ref<Ui> layout;
  Ref<Window> window;
  PanelHost host;
  CVistelleEditPanel* panel = nullptr;
};

// The calls expected before the adjustments. The 5 3 is the picture's size, so a test that
// compares against this needs a 5×3 picture. "proc flag" says that neither the abort callback nor
// its argument was null.
constexpr char kPreparation[] =
    "ispDisposeRawImage\n"
    "ispSetBGR24ImageColorSpace 5 3 0 0\n"
    "ispSetParamDefault\n"
    "ispSetParamCurrentIndex 0\n"
    "ispSetParamBackGroundColor 0 0 0\n"
    "ispSetParamWorkColorSpace 0\n"
    "ispSetParamOutputColorSpace 0\n"
    "ispSetAbortFunctionForParam proc flag\n";
// The calls expected after the adjustments. The rectangle from the first call, 0 0 5 3, is passed
// on to the second. The closing dispose belongs here because it has to be logged before the
// delivery is counted.
constexpr char kConversion[] =
    "ispGetInnerRectByParam 5 3 0 0\n"
    "ispSetRectRegion 0 0 5 3\n"
    "ispConvertImageByParam 0\n"
    "ispDisposeRawImage\n";

TEST_F(EditPanelTest, AttachStartsTheLibraryAndShowsThePanel) {
  StandIn standin(STANDIN_FULL);
  // Cleared before the panel exists, so that the exact comparison below sees the calls of this
  // attach alone.
  standin.Clear();
  Make();
  EXPECT_EQ(standin.Log(), "ispStartSDK\nispSetParamGlobalSetting 1 1 0\nispSetParamIsFilllight 1\n");
  EXPECT_TRUE(Get(L"_panel_edit")->IsVisible());
  EXPECT_TRUE(panel->AdjustmentsAvailable());
  struct Range {
    const wchar_t* name;
    double min, max, value;
  };
  // The two level ranges do not meet: low ends at 125 and high begins at 130, so the sliders
  // cannot cross and at least 5 levels lie between them.
  for (const Range& r : {Range{L"scrl_bright", -100, 100, 0}, Range{L"scrl_Contrast", -100, 100, 0},
                         Range{L"scrl_Saturation", -100, 100, 0}, Range{L"scrl_Sharpen", 0, 100, 0},
                         Range{L"scrl_ColorLevel_left", 0, 125, 0}, Range{L"scrl_ColorLevel_right", 130, 255, 255}}) {
    Ref<Control> s = Get(r.name);
    ASSERT_TRUE(s) << r.name;
    EXPECT_EQ(s->Minimum(), r.min);
    EXPECT_EQ(s->Maximum(), r.max);
    EXPECT_EQ(s->Value(), r.value);
  }
  // Attaching again changes nothing: no second start, no second worker.
  EXPECT_EQ(panel->Attach(), 1);
  EXPECT_EQ(standin.Count("ispStartSDK"), 1);
  panel->Detach();
  EXPECT_FALSE(Get(L"_panel_edit")->IsVisible());
  // The second Attach above must not have raised a count that would need two finishes: one start,
  // one finish.
  EXPECT_EQ(standin.Count("ispFinishSDK"), 1);
  // The layout stays inserted and is reused.
  ASSERT_EQ(panel->Attach(), 1);
  Ref<Control> content = Get(L"_panel_content");
  // A second child would mean that attaching again had inserted the layout twice.
  EXPECT_EQ(content->ChildCount(), 1u);
}

TEST_F(EditPanelTest, OnlyTheAdjustmentsThatAreNotNeutralAreSet) {
  StandIn standin(STANDIN_FULL);
  Make();
  IPzDib* source = Picture(5, 3, 0, 255);
  ASSERT_EQ(panel->SetPicture(source), 1);
  struct Case {
    double bright, contrast, saturation, sharpen, low, high;
    const char* parameters;
  };
  // Neutral is 0 for the first five values and 255 for the last, and then no parameter call is
  // expected. Moving either level end is enough for ispSetParamLevel, which then carries both. The
  // last case fixes the order of the calls as well.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 255, ""},
      {0, 0, 0, 0, 0, 254, "ispSetParamLevel 0 254 1.0 0\n"},
      {0, 0, 0, 0, 3, 255, "ispSetParamLevel 3 255 1.0 0\n"},
      {30, 0, 0, 0, 0, 255, "ispSetParamBrightness 30 0\n"},
      {-5, 12, -40, 7, 10, 200,
       "ispSetParamBrightness -5 0\nispSetParamContrast 12 0\nispSetParamSaturation -40\nispSetParamSharpness 7\n"
       "ispSetParamLevel 10 200 1.0 0\n"},
  };
  for (const Case& c : cases) {
    Set(L"scrl_bright", c.bright);
    Set(L"scrl_Contrast", c.contrast);
    Set(L"scrl_Saturation", c.saturation);
    Set(L"scrl_Sharpen", c.sharpen);
    Set(L"scrl_ColorLevel_left", c.low);
    Set(L"scrl_ColorLevel_right", c.high);
    standin.Clear();
    // Deliveries add up over the cases, so each case waits for one more than it started with.
    const int before = panel->Deliveries();
    panel->Wake();
    ASSERT_TRUE(PumpUntil([&] { return panel->Deliveries() == before + 1; })) << c.parameters;
    // Comparing the whole log also catches surplus and misplaced calls, which searching for single
    // lines would miss.
    EXPECT_EQ(standin.Log(), std::string(kPreparation) + c.parameters + kConversion);
  }
  source->Release();
}

TEST_F(EditPanelTest, BrightnessReachesTheHostFromTheSourceEachTime) {
  StandIn standin(STANDIN_FULL);
  Make();
  // The bytes run from 200 to 244, so 30 pushes the upper ones into saturation: 244 gives 255,
  // while 200 gives 230.
  IPzDib* source = Picture(5, 3, 200, 55);
  panel->SetPicture(source);
  const int stride = source->GetStride();
  // A copy taken before the first conversion, so a panel that wrote into the source itself would
  // be noticed.
  const std::vector<uint8_t> rows(source->GetBits(), source->GetBits() + stride * 3);
  // The smaller value comes second on purpose: 200 must become 210. Adding to the previous result
  // would give 240, and the saturated bytes could not come back.
  for (int brightness : {30, 10}) {  // never on top of the last result
    Set(L"scrl_bright", brightness);
    const size_t before = host.shown.size();
    panel->Wake();
    ASSERT_TRUE(PumpUntil([&] { return host.shown.size() == before + 1; }));
    const std::vector<uint8_t>& out = host.shown.back();
    ASSERT_EQ(out.size(), rows.size());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 15; ++x)
        EXPECT_EQ(out[y * stride + x], std::min(255, rows[y * stride + x] + brightness)) << x << "," << y;
  }
  EXPECT_EQ(panel->IsModified(), 1);
  // A new picture starts afresh.
  panel->SetPicture(source);
  // The same picture object is passed again, so the reset must come from the call and not from a
  // change of pointer.
  EXPECT_EQ(panel->IsModified(), 0);
  EXPECT_EQ(Get(L"scrl_bright")->Value(), 0);
  source->Release();
}

TEST_F(EditPanelTest, WakeUpsDuringAConversionGiveOneMoreWithTheLatestValues) {
  StandIn standin(STANDIN_FULL);
  Make();
  IPzDib* source = Picture(5, 3, 0, 100);
  panel->SetPicture(source);
  standin.Clear();
  // The gate closes before the wake-up, so the first conversion is sure to stop there with
  // brightness 1 already logged. Without it the worker could finish between the next lines and
  // convert the value 2 as well.
  standin.Hold(true);
  Set(L"scrl_bright", 1);
  panel->Wake();
  ASSERT_TRUE(standin.WaitHeld());
  Set(L"scrl_bright", 2);
  panel->Wake();
  Set(L"scrl_bright", 3);
  panel->Wake();
  standin.Hold(false);
  // The first delivery is the held conversion with 1. The second stands for both later wake-ups
  // and reads the sliders as they are by then, at 3.
  ASSERT_TRUE(PumpUntil([&] { return panel->Deliveries() == 2; }));
  // Let a third conversion show itself if there were one: one more
  // round through the worker with a marker, then count.
  Set(L"scrl_bright", 9);
  panel->Wake();
  ASSERT_TRUE(PumpUntil([&] { return panel->Deliveries() == 3; }));
  EXPECT_EQ(standin.Count("ispConvertImageByParam"), 3);
  const std::string log = standin.Log();
  EXPECT_NE(log.find("ispSetParamBrightness 1 0\n"), std::string::npos);
  EXPECT_EQ(log.find("ispSetParamBrightness 2 0\n"), std::string::npos) << "the middle value is skipped";
  EXPECT_NE(log.find("ispSetParamBrightness 3 0\n"), std::string::npos);
  // Index 1 is the second delivery; the source's first byte is 0, so 3 is expected.
  EXPECT_EQ(host.shown[1][0], source->GetBits()[0] + 3);
  source->Release();
}

TEST_F(EditPanelTest, ANewPictureDuringAConversionThrowsItsResultAway) {
  StandIn standin(STANDIN_FULL);
  Make();
  IPzDib* first = Picture(5, 3, 0, 100);
  // The two pictures start at 0 and 50, so the first byte of a result tells which one it was made
  // from.
  IPzDib* turned = Picture(5, 3, 50, 100);
  panel->SetPicture(first);
  standin.Hold(true);
  Set(L"scrl_bright", 30);
  panel->Wake();
  // Makes sure that the conversion of the first picture is under way. Cancelling before it began
  // would test something else.
  ASSERT_TRUE(standin.WaitHeld());
  // As the page turns a picture: cancel, then the turned picture.
  panel->Cancel();
  panel->SetPicture(turned);
  standin.Hold(false);
  Set(L"scrl_bright", 10);
  panel->Wake();
  ASSERT_TRUE(PumpUntil([&] { return panel->Deliveries() == 1; }));
  ASSERT_EQ(host.shown.size(), 1u) << "the cancelled result never reached the host";
  // The turned picture with the new value gives 50 + 10 = 60; the cancelled conversion would have
  // given 0 + 30.
  EXPECT_EQ(host.shown[0][0], turned->GetBits()[0] + 10);
  first->Release();
  turned->Release();
}

TEST_F(EditPanelTest, DetachWhileAResultWaitsForTheUiThread) {
  StandIn standin(STANDIN_FULL);
  Make();
  IPzDib* source = Picture(5, 3, 0, 100);
  panel->SetPicture(source);
  Set(L"scrl_bright", 30);
  panel->Wake();
  // The UI thread does not run: the worker's hand-over stays pending.
  zx::Msg m;
  // PM_NOREMOVE looks at the hand-over message and leaves it in the queue, so Detach meets it
  // still pending. Pumping here would deliver it and lose the case under test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!zx::PeekMessage(&m, nullptr, WM_EDIT_RENDERED, WM_EDIT_RENDERED, zx::PM_NOREMOVE))
    ASSERT_LT(std::chrono::steady_clock::now(), until);
  const auto start = std::chrono::steady_clock::now();
  // Called on the thread that would have to handle the message. If the worker waited for that
  // handling while Detach waited for the worker, neither could go on.
  EXPECT_EQ(panel->Detach(), 1);
  // Ending the worker takes milliseconds; a worker left waiting for the
  // hand-over would hold the detach for good.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(zx::PeekMessage(&m, nullptr, WM_EDIT_RENDERED, WM_EDIT_RENDERED, zx::PM_NOREMOVE))
      << "the pending hand-over is dropped";
  EXPECT_TRUE(host.shown.empty());
  source->Release();
}

TEST_F(EditPanelTest, WithoutAPictureAWakeUpConvertsNothing) {
  StandIn standin(STANDIN_FULL);
  Make();
  standin.Clear();
  // No SetPicture came before, so there is nothing to convert, and pumping would have nothing to
  // wait for. The count is final once Detach has returned.
  panel->Wake();
  // Detaching ends the worker; nothing was converted or handed over.
  EXPECT_EQ(panel->Detach(), 1);
  EXPECT_EQ(standin.Count("ispConvertImageByParam"), 0);
  EXPECT_TRUE(host.shown.empty());
}

TEST_F(EditPanelTest, AWakeUpJustBeforeADetachNeverHoldsIt) {
  StandIn standin(STANDIN_FULL);
  Make();
  // The worker may be anywhere between its wake-up and its next wait when
  // the detach comes; every such moment must let it end.
  for (int round = 0; round < 300; ++round) {
    panel->Wake();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(panel->Detach(), 1);
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "round " << round;
    ASSERT_EQ(panel->Attach(), 1);
  }
  EXPECT_EQ(standin.Count("ispConvertImageByParam"), 0);
}

TEST_F(EditPanelTest, EmptyOutputHandsNothingOver) {
  StandIn standin(STANDIN_FULL);
  Make();
  // One wake-up with the picture in place: a wake-up sent before the picture
  // came may be taken before or after it, which would make the count vary.
  IPzDib* source = Picture(5, 3, 0, 100);
  panel->SetPicture(source);
  standin.Clear();
  standin.EmptyOutput(true);
  panel->Wake();
  // No delivery is expected from this conversion, so the log is watched instead.
  ASSERT_TRUE(PumpUntil([&] { return standin.Count("ispConvertImageByParam") == 1; }));
  standin.EmptyOutput(false);
  Set(L"scrl_bright", 4);
  panel->Wake();
  ASSERT_TRUE(PumpUntil([&] { return panel->Deliveries() == 1; }));
  EXPECT_EQ(host.shown.size(), 1u);
  // Two conversions against one delivery: the empty one reached neither the host nor the delivery
  // count.
  EXPECT_EQ(standin.Count("ispConvertImageByParam"), 2);
  source->Release();
}

TEST_F(EditPanelTest, MarkersMoveOnTheBarAndGiveTheLevels) {
  Make();
  Ref<Control> bar = Get(L"_nb_level"), left = Get(L"_btn_ColorLevelleft"), right = Get(L"_btn_ColorLevelright");
  ASSERT_TRUE(bar && left && right);
  double bx = 0, by = 0, bw = 0, bh = 0;
  bar->WindowRect(&bx, &by, &bw, &bh);
  const double startLeft = left->Left(), startRight = right->Left();
  // DragMarker takes a position in window coordinates, while Left() is relative to the marker's
  // parent. That is why the bar's left edge is added here and distances from the start are
  // compared.
  panel->DragMarker(left.get(), bx + 50);
  EXPECT_EQ(left->Left(), startLeft + 50);
  panel->DragMarker(left.get(), bx - 30);
  EXPECT_EQ(left->Left(), startLeft) << "past the bar's end: back to the start";
  // The right marker is brought inwards first, so that the left one, sent to the far end, runs
  // into it and not into the end of the bar.
  panel->DragMarker(right.get(), bx + 40);
  panel->DragMarker(left.get(), bx + bw);
  EXPECT_EQ(left->Left(), right->Left() - 15) << "stops 15 before the other";
  panel->DragMarker(right.get(), bx + bw + 10);
  EXPECT_EQ(right->Left(), startRight);
  panel->DragMarker(left.get(), bx + 50);
  panel->DragMarker(right.get(), bx + bw - 50);
  // Each marker moves its level slider, whose value decides and is shown.
  const int span = static_cast<int>(startRight - startLeft);
  EXPECT_EQ(Get(L"scrl_ColorLevel_left")->Value(), 50 * 255 / span);
  EXPECT_EQ(Get(L"scrl_ColorLevel_right")->Value(), (span - 50) * 255 / span);
  // ReadControls is checked apart from the sliders because its result is what a conversion works
  // with.
  edit::Adjustments v = panel->ReadControls();
  EXPECT_EQ(v.levelLow, 50 * 255 / span);
  EXPECT_EQ(v.levelHigh, (span - 50) * 255 / span);
  EXPECT_EQ(Get(L"_val_ColorLevel_left")->Text(), std::to_wstring(50 * 255 / span));
  // Past its slider's range a marker stops where the slider does.
  panel->DragMarker(right.get(), bx + 60);
  // At offset 60 the level would be 60 * 255 / span, below the slider's minimum of 130, so the
  // slider stops there and the marker is placed from the slider's value, not from the mouse.
  EXPECT_EQ(Get(L"scrl_ColorLevel_right")->Value(), 130);
  EXPECT_DOUBLE_EQ(right->Left(), edit::MarkerForLevel(130, static_cast<int32_t>(startLeft),
                                                       static_cast<int32_t>(startRight)));
  // And a level slider moved by the person takes its marker along.
  Ref<Control> slider = Get(L"scrl_ColorLevel_left");
  // The left edge of the slider is its minimum, so the level and its marker go back to the start
  // together.
  Click(L"scrl_ColorLevel_left", 0.0);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_EQ(left->Left(), startLeft);
  EXPECT_EQ(Get(L"_val_ColorLevel_left")->Text(), L"0");
  // A new picture puts them back.
  IPzDib* source = Picture(2, 2, 0, 10);
  panel->SetPicture(source);
  EXPECT_EQ(left->Left(), startLeft);
  EXPECT_EQ(right->Left(), startRight);
  source->Release();
}

TEST_F(EditPanelTest, AutomaticLevelsAndRestoreWorkFromTheSource) {
  // A complete library, one that the panel must treat as incomplete, and a path that does not
  // exist. Automatic levels, restore and save have to work alike with all three.
  for (const char* library : {STANDIN_FULL, STANDIN_PARTIAL, "/nonexistent/libNegafix.so"}) {
    SCOPED_TRACE(library);
    std::vector<std::wstring> lines;
    zx::SetDebugSink([&](std::wstring_view line) { lines.emplace_back(line); });
    // The host lives through all rounds, and the counts below start from an empty list.
    host.shown.clear();
    Make(library);
    // Compared as a string, since == on two char pointers would compare addresses.
    const bool complete = std::string(library) == STANDIN_FULL;
    EXPECT_EQ(panel->AdjustmentsAvailable(), complete);
    for (const wchar_t* name : {L"scrl_bright", L"scrl_Contrast", L"scrl_Saturation", L"scrl_Sharpen",
                                L"scrl_ColorLevel_left", L"scrl_ColorLevel_right", L"_btn_ColorLevelleft"})
      EXPECT_EQ(Get(name)->IsEnabled(), complete) << zx::ToPath(name);
    if (!complete) {
      EXPECT_FALSE(lines.empty()) << "a debug line names what is missing";
    }
    // A row has 40 * 3 = 120 bytes, a multiple of 4, so there is no padding. That lets the checks
    // below take the first 120 bytes as one row and compare the picture with its source as one
    // block.
    IPzDib* source = Picture(40, 10, 100, 50);
    panel->SetPicture(source);
    Click(L"_btn_AutoEnhance");
    // Checked without pumping: the click itself has to hand the picture over, with no wait for a
    // worker.
    ASSERT_EQ(host.shown.size(), 1u) << "one click, one picture";
    const std::vector<uint8_t>& out = host.shown[0];
    // Stretching 100..150 over the full range takes 100 to about 0 and 150 to about 255. One row
    // holds every value of the 51-step pattern; the margin of 5 leaves room for rounding.
    EXPECT_LE(*std::min_element(out.begin(), out.begin() + 120), 5);
    EXPECT_GE(*std::max_element(out.begin(), out.begin() + 120), 250);
    EXPECT_EQ(panel->IsModified(), 1);
    // The level controls show the points the picture was stretched between
    // (its bytes run from 100 to 150), the markers with them.
    EXPECT_EQ(Get(L"scrl_ColorLevel_left")->Value(), 100);
    EXPECT_EQ(Get(L"scrl_ColorLevel_right")->Value(), 150);
    EXPECT_EQ(Get(L"_val_ColorLevel_left")->Text(), L"100");
    EXPECT_EQ(Get(L"_val_ColorLevel_right")->Text(), L"150");
    // Levels 100 and 150 lie inside the range, so both markers must have left their ends.
    EXPECT_GT(Get(L"_btn_ColorLevelleft")->Left(), Get(L"_nb_level")->Left());
    EXPECT_LT(Get(L"_btn_ColorLevelright")->Left(), Get(L"_nb_level")->Left() + Get(L"_nb_level")->Width() - 40);
    Click(L"_btn_restorepic");
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_TRUE(std::equal(host.shown[1].begin(), host.shown[1].end(), source->GetBits())) << "the source again";
    EXPECT_EQ(panel->IsModified(), 0);
    EXPECT_EQ(Get(L"_val_ColorLevel_right")->Text(), L"255") << "restore shows neutral levels";
    Click(L"_btn_save_oper");
    EXPECT_EQ(host.saved.size(), 1u);
    // These pointers hold no reference, so they must not be kept past the release below.
    host.saved.clear();
    source->Release();
    panel->Detach();
    panel->Release();
    // Keeps TearDown from releasing this panel a second time after the last round.
    panel = nullptr;
    zx::SetDebugSink(nullptr);
  }
}

TEST_F(EditPanelTest, AttachingTwiceBindsEachEventOnce) {
  Make();
  EXPECT_EQ(panel->Attach(), 1);
  IPzDib* source = Picture(8, 4, 100, 50);
  panel->SetPicture(source);
  Click(L"_btn_AutoEnhance");
  // With the click bound twice, two pictures would arrive here.
  EXPECT_EQ(host.shown.size(), 1u);
  // A click on the slider changes its value: one wake-up, one conversion.
  Click(L"scrl_bright", 0.75);
  EXPECT_GT(Get(L"scrl_bright")->Value(), 0);
  EXPECT_EQ(Get(L"_val_bright")->Text(), std::to_wstring(static_cast<int>(Get(L"scrl_bright")->Value())))
      << "the value is shown beside the slider";
  EXPECT_TRUE(PumpUntil([&] { return panel->Deliveries() == 1; }));
  // A second round through the worker before counting: a surplus conversion caused by the click
  // would otherwise perhaps not have been logged yet.
  Set(L"scrl_bright", 0);
  panel->Wake();
  EXPECT_TRUE(PumpUntil([&] { return panel->Deliveries() == 2; }));
  // Opened this late it still shows the earlier calls, because the panel has kept the library
  // loaded since Make.
  StandIn standin(STANDIN_FULL);
  EXPECT_EQ(standin.Count("ispConvertImageByParam"), 2) << "the click woke the worker once";
  source->Release();
}

}  // namespace
