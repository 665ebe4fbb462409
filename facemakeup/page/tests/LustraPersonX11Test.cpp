// The make-up page in the installed viewer, reached as a person reaches it:
// the viewer on the portrait, its plug-in menu, the page's tools switched
// on and off on the screen, the page left and entered again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/EffectSettings.h"
#include "engine/FaceMakeupEngine.h"
#include "platform/Folders.h"
#include "testing/PersonDriver.h"
#include "util/Pz4ImgFunc.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;
using Clock = std::chrono::steady_clock;

const fs::path kPortrait = fs::path(VISAGIO_TESTDATA) / "astronaut-face.png";
constexpr int kMenuItemHeight = 26;  // the viewer's menu layout
// Screen pixels a tool must change for a person to see it, and how long its
// render may take under the sanitizers on a loaded machine.
constexpr int kSeen = 50;
// Spots repairs only the spots it finds: this portrait's skin holds none and
// its fringe is hair, so the page's test puts dark dots on the cheeks.
constexpr int kSeenSpots = 20;
// Dots of 2 x 2 pixels at three fifths of their levels, where the engine's
// landmark search puts the cheeks on the portrait (between the eyes' outer
// corners or the contour and the mouth's corners).
constexpr struct {
  int x, y;
} kCheekDots[] = {{83, 112}, {137, 114}, {92, 142}, {129, 143}};
int SeenFor(const std::string& tool) { return tool == "Spots" || tool == "祛斑祛痘" ? kSeenSpots : kSeen; }
constexpr std::chrono::milliseconds kToolBound{15000};
// How long the view must not change to count as settled.
constexpr std::chrono::milliseconds kStill{3000};

// A screenshot's pixels, rows top first.
class Shot {
 public:
  explicit Shot(const fs::path& file) : dib_(CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(file).c_str(), 1, nullptr, nullptr)) {}
  ~Shot() {
    if (dib_) dib_->Release();
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  bool ok() const { return dib_ != nullptr; }
  const uint8_t* At(int x, int y) const {
    const int bytes = dib_->GetBitmapInfoHeader()->biBitCount / 8;
    return dib_->GetBits() + static_cast<size_t>(y) * dib_->GetStride() + static_cast<size_t>(x) * bytes;
  }
  // Pixels of `box` where any channel differs by 4 levels or more.
  int Changed(const Shot& other, const ScreenBox& box) const {
    int n = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
      for (int x = box.x; x < box.x + box.w; ++x) {
        const uint8_t *a = At(x, y), *b = other.At(x, y);
        if (std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4 || std::abs(a[2] - b[2]) >= 4) ++n;
      }
    return n;
  }

 private:
  IPzDib* dib_;
};

class LustraPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "wmctrl", "import"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start());
    portrait_ = person_->root() / "portrait.png";
    fs::copy_file(kPortrait, portrait_);
  }

  // The shown window whose dump has a shown control `name`.
  bool WindowWith(const std::string& name, DumpedWindow* window, DumpedControl* control) const {
    return person_->FindControl(name, window, control);
  }
  std::vector<DumpedControl> All(const DumpedWindow& w, const std::string& name) const {
    std::vector<DumpedControl> found;
    for (const DumpedControl& c : w.controls)
      if (c.name == name) found.push_back(c);
    return found;
  }
  std::vector<std::string> Texts(const DumpedWindow& w, const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [n, text] : w.texts)
      if (n == name) found.push_back(text);
    return found;
  }
  ScreenBox OnScreen(const DumpedWindow& w, const DumpedControl& c) const {
    const ScreenBox at = person_->Geometry(w.id);
    return {at.x + c.box.x, at.y + c.box.y, c.box.w, c.box.h};
  }
  void ClickMiddle(const ScreenBox& b) const { person_->Click(b.x + b.w / 2, b.y + b.h / 2); }

  // The page's window once its tools are listed and the face was found; false after the bound.
  // The page lives in the viewer's frame, whose window stays when it is left.
  // The page finds the face before it shows its tools: under the sanitizers
  // on a loaded machine that takes a while. A person clicks once the window
  // holds still where the manager put it: the page maximises after it shows
  // and its tools move with it, so the layout kept is the one laid out for
  // the size the window has on the screen.
  bool WaitPage(DumpedWindow* page) const {
    ScreenBox last;
    return PersonDriver::WaitUntil(
        [&] {
          DumpedControl edit;
          if (!WindowWith("_panel_lustra_page", page, &edit)) return false;
          const DumpedControl* panel = page->Control("_panel_edit");
          if (!panel || !panel->shown || All(*page, "_chk_skinimprove").size() != 16 ||
              Texts(*page, "_chk_skinimprove").size() != 16)
            return false;
          return person_->HoldsStill(page->id, &last) && last.w == page->box.w && last.h == page->box.h;
        },
        3 * PersonDriver::kBound);
  }

  // The edit view's box alone on the screen, as "NAME.png" beside the screenshots.
  std::unique_ptr<Shot> ViewShot(const std::string& name, const ScreenBox& b) {
    if (shots_.empty()) shots_ = person_->Screenshot("first").parent_path();
    const fs::path file = shots_ / (name + ".png");
    person_->Tool("import", {"-window", "root", "-crop",
                             std::to_string(b.w) + "x" + std::to_string(b.h) + "+" + std::to_string(b.x) + "+" +
                                 std::to_string(b.y),
                             "+repage", file.string()});
    return std::make_unique<Shot>(file);
  }

  // The page's first render follows its tools: the view once it has held
  // still for a while.
  std::unique_ptr<Shot> StillView(const std::string& name, const ScreenBox& viewBox) {
    const ScreenBox inShot{0, 0, viewBox.w, viewBox.h};
    std::unique_ptr<Shot> view = ViewShot(name, viewBox);
    Clock::time_point still = Clock::now();
    EXPECT_TRUE(PersonDriver::WaitUntil([&] {
      std::unique_ptr<Shot> now = ViewShot(name, viewBox);
      if (!now->ok() || !view->ok() || now->Changed(*view, inShot) != 0) {
        view = std::move(now);
        still = Clock::now();
      }
      return Clock::now() - still >= kStill;
    })) << name << ": the view holds still";
    return view;
  }

  // Switches every tool on the screen once and back; the changed pixels of
  // the edit view, per tool, in the tools' order. Only the view is captured,
  // and the view as it is after a tool is switched back is the next tool's
  // starting picture.
  std::vector<int> ToggleEveryTool(const DumpedWindow& page, const std::string& round) {
    const DumpedControl* view = page.Control("photoviewerEDIT");
    EXPECT_NE(view, nullptr);
    if (!view) return {};
    const ScreenBox viewBox = OnScreen(page, *view);
    const ScreenBox inShot{0, 0, viewBox.w, viewBox.h};
    std::vector<int> changed;
    const std::vector<DumpedControl> checks = All(page, "_chk_skinimprove");
    const std::vector<std::string> names = Texts(page, "_chk_skinimprove");
    std::unique_ptr<Shot> before = StillView(round + "-start", viewBox);
    for (size_t i = 0; i < checks.size(); ++i) {
      const std::string name = round + "-tool" + std::to_string(i);
      ClickMiddle(OnScreen(page, checks[i]));
      int most = 0;
      std::unique_ptr<Shot> on;
      PersonDriver::WaitUntil([&] {
        on = ViewShot(name, viewBox);
        most = std::max(most, on->ok() ? on->Changed(*before, inShot) : 0);
        return most >= SeenFor(i < names.size() ? names[i] : "");
      }, kToolBound);
      changed.push_back(most);
      // Back, and settled, before the next tool: as it was, or (a colour
      // tool switched on again takes its colour anew) another picture that
      // holds still.
      ClickMiddle(OnScreen(page, checks[i]));
      std::unique_ptr<Shot> again, previous;
      EXPECT_TRUE(PersonDriver::WaitUntil([&] {
        previous = std::move(again);
        again = ViewShot(name + "-back", viewBox);
        if (!again->ok()) return false;
        if (again->Changed(*before, inShot) < kSeen) return true;
        return on->ok() && again->Changed(*on, inShot) >= kSeen && previous && previous->ok() &&
               again->Changed(*previous, inShot) == 0;
      }, kToolBound)) << name << " switched back";
      if (again->ok()) before = std::move(again);
    }
    return changed;
  }

  // The portrait at portrait_ with the dark dots on its cheeks.
  void DotTheCheeks() {
    IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(kPortrait).c_str(), 1, nullptr, nullptr);
    ASSERT_NE(dib, nullptr);
    const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
    ASSERT_EQ(h->biBitCount, 24);
    for (const auto& d : kCheekDots)
      for (int y = d.y; y < d.y + 2; ++y)
        for (int x = d.x; x < d.x + 2; ++x)
          for (int k = 0; k < 3; ++k) {
            uint8_t& v = dib->GetBits()[static_cast<size_t>(y) * dib->GetStride() + 3 * static_cast<size_t>(x) + k];
            v = static_cast<uint8_t>(v * 3 / 5);
          }
    const int saved = CPz4ImgFunc::SaveDibData2File(dib->GetBits(), h->biWidth, std::abs(h->biHeight),
                                                    zx::FromPath(portrait_).c_str(), LUMO_FORMAT_PNG, 24);
    dib->Release();
    ASSERT_EQ(saved, 1);
    // The dots where they were meant to be: the rows are read top first (the
    // background above, the dark shirt below), and beside a dot nothing changed.
    const Shot was(kPortrait), now(portrait_);
    ASSERT_TRUE(was.ok() && now.ok());
    ASSERT_GT(was.At(112, 3)[1], was.At(112, 215)[1] + 100);
    for (const auto& d : kCheekDots) {
      EXPECT_EQ(now.At(d.x, d.y)[1], was.At(d.x, d.y)[1] * 3 / 5) << d.x << "," << d.y;
      EXPECT_EQ(now.At(d.x + 2, d.y)[1], was.At(d.x + 2, d.y)[1]) << d.x << "," << d.y;
    }
  }

  std::unique_ptr<PersonDriver> person_;
  fs::path portrait_;
  fs::path shots_;
};

TEST_F(LustraPersonX11Test, ThePlugInMenuEntersThePageWhoseToolsEachChangeThePortrait) {
  ASSERT_NO_FATAL_FAILURE(DotTheCheeks());
  // A fresh root: nothing registered, the program folder is the installation.
  PersonProgram* viewer = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", portrait_.string()});
  ASSERT_NE(viewer, nullptr);
  DumpedWindow frame;
  DumpedControl plug;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return WindowWith("_btn_plug1", &frame, &plug); }))
      << person_->DumpText() << viewer->Output();
  const ScreenBox plugButton = OnScreen(frame, plug);

  // "插件", then the make-up page's entry below "图片优化".
  // The pop-up menu is a window of its own, captioned "menu". Back in the
  // viewer after the page's own program ended, the first click on the button
  // may open nothing: a person clicks again.
  auto enter = [&](const char* round) -> std::chrono::milliseconds {
    ScreenBox at;
    int clicks = 0;
    while (clicks < 2 && at.h < 2 * kMenuItemHeight) {
      ClickMiddle(plugButton);
      ++clicks;
      PersonDriver::WaitUntil([&] {
        for (const DumpedWindow& w : person_->Dump())
          if (w.caption == "menu") at = w.box;
        return at.h >= 2 * kMenuItemHeight;
      }, clicks == 1 ? std::chrono::milliseconds(5000) : kToolBound);
    }
    EXPECT_GE(at.h, 2 * kMenuItemHeight) << round << person_->DumpText();
    std::cout << round << " entering: the menu opened after " << clicks << " click(s)\n";
    const Clock::time_point chosen = Clock::now();
    person_->Click(at.x + at.w / 2, at.y + at.h - kMenuItemHeight / 2 - 2);
    DumpedWindow page;
    EXPECT_TRUE(WaitPage(&page)) << round << person_->DumpText() << viewer->Output();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - chosen);
  };

  const std::chrono::milliseconds took = enter("first");
  // The product's goal is 3 s; this build runs under the sanitizers on a shared machine.
  EXPECT_LE(took.count(), 10000) << "the page opens on the portrait";
  DumpedWindow page;
  ASSERT_TRUE(WaitPage(&page));
  std::cout << "entered in " << took.count() << " ms, caption \"" << page.caption << "\"\n";

  // Every tool named and the level label given, in the viewer's language.
  std::set<std::string> names;
  for (const std::string& name : Texts(page, "_chk_skinimprove")) {
    EXPECT_EQ(name.rfind("IDD_", 0), std::string::npos) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 16u);
  for (const std::string& level : Texts(page, "_txt_Title1"))
    EXPECT_TRUE(level.find_first_of("0123456789") != std::string::npos && level.rfind("IDD_", 0) == std::string::npos)
        << level;

  // The page in the viewer's skin: the tool column and the work area in the frame's colours.
  {
    const Shot screen(person_->Screenshot("page-in-viewer"));
    ASSERT_TRUE(screen.ok());
    const DumpedControl* tools = page.Control("_panel_content");
    ASSERT_NE(tools, nullptr);
    const ScreenBox box = OnScreen(page, *tools);
    const uint8_t* px = screen.At(box.x + box.w / 2, box.y + box.h - 6);  // below the last tool
    EXPECT_NEAR(px[2], 0x3A, 3);
    EXPECT_NEAR(px[1], 0x3F, 3);
    EXPECT_NEAR(px[0], 0x47, 3);
  }

  const std::vector<int> first = ToggleEveryTool(page, "round1");
  ASSERT_EQ(first.size(), 16u);
  for (size_t i = 0; i < first.size(); ++i) {
    std::cout << "round 1 tool " << i << " (" << Texts(page, "_chk_skinimprove")[i] << "): " << first[i]
              << " screen pixels changed\n";
    EXPECT_GE(first[i], SeenFor(Texts(page, "_chk_skinimprove")[i]))
        << "tool " << i << " changes nothing a person can see";
  }

  // The page runs in a program of its own that the viewer started. Leaving
  // by its frame's close button: the close question comes once (the effects
  // are on); "No" ends that program, and the viewer is left as it was.
  const DumpedControl* close = page.Control("_closeWin");
  ASSERT_NE(close, nullptr);
  ClickMiddle(OnScreen(page, *close));
  ScreenBox no;
  auto findQuestion = [&] {
    DumpedWindow w;
    DumpedControl c;
    if (person_->FindControl("butn_N", &w, &c)) {
      no = OnScreen(w, c);
      return true;
    }
    // Or a dialog window whose No button is item 7.
    std::istringstream in(person_->DumpText());
    std::string line, window;
    ScreenBox windowBox;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "window") {
        words >> window >> windowBox.x >> windowBox.y >> windowBox.w >> windowBox.h;
      } else if (kind == "item" && window != page.id) {
        std::string id, itemKind;
        int x = 0, y = 0, w = 0, h = 0, shown = 0;
        words >> id >> itemKind >> x >> y >> w >> h >> shown;
        if (id == "7" && shown) {
          no = {windowBox.x + x, windowBox.y + y, w, h};
          return true;
        }
      }
    }
    return false;
  };
  ASSERT_TRUE(PersonDriver::WaitUntil(findQuestion)) << person_->DumpText();
  ClickMiddle(no);
  int questions = 1;
  bool asking = true;
  const bool gone = PersonDriver::WaitUntil([&] {
    const bool now = findQuestion();
    if (now && !asking) {
      ++questions;
      ClickMiddle(no);
    }
    asking = now;
    // Gone from the dump, and its window off the screen: the viewer's
    // button is uncovered.
    DumpedWindow w;
    DumpedControl c;
    return !WindowWith("_panel_lustra_page", &w, &c) && person_->Geometry(page.id).w == 0;
  }, std::chrono::seconds(10));
  EXPECT_TRUE(gone) << person_->DumpText();
  EXPECT_EQ(questions, 1);

  // Entering again: the page comes back with every tool working.
  const std::chrono::milliseconds again = enter("second");
  std::cout << "entered again in " << again.count() << " ms\n";
  ASSERT_TRUE(WaitPage(&page));
  const std::vector<int> second = ToggleEveryTool(page, "round2");
  ASSERT_EQ(second.size(), 16u);
  for (size_t i = 0; i < second.size(); ++i) {
    std::cout << "round 2 tool " << i << ": " << second[i] << " screen pixels changed\n";
    EXPECT_GE(second[i], SeenFor(Texts(page, "_chk_skinimprove")[i])) << "tool " << i << " after entering again";
  }
  EXPECT_TRUE(viewer->Running());
}

// The engine's picture as the page keeps it, for comparing with what it saved.
class KeptResult : public IMakeupEngineOwner {
 public:
  ~KeptResult() {
    if (dib) dib->Release();
  }
  void SetResultDib(IPzDib* d) override {
    if (dib) dib->Release();
    dib = CPz4ImgFunc::CopyPzDib(d);
  }
  bool HostPresent() override { return true; }
  void BeginWait() override {}
  void EndWait() override {}
  IPzDib* dib = nullptr;
};

// A picture file opened as the page opens one.
IPzDib* OpenAsThePage(const fs::path& file) {
  IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(file).c_str(), 1, nullptr, nullptr);
  if (dib) {
    const long height = std::abs(dib->GetBitmapInfoHeader()->biHeight);
    CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), height);
  }
  return dib;
}

// How two pictures differ: the pixels where a channel differs by more than
// `by` levels, and the channels' mean difference in levels; -1 for both when
// the sizes differ.
struct Difference {
  int pixels = -1;
  double mean = -1;
};
Difference Compare(IPzDib* a, IPzDib* b, int by) {
  const BITMAPINFOHEADER* ha = a->GetBitmapInfoHeader();
  const BITMAPINFOHEADER* hb = b->GetBitmapInfoHeader();
  if (ha->biWidth != hb->biWidth || std::abs(ha->biHeight) != std::abs(hb->biHeight)) return {};
  const int na = ha->biBitCount / 8, nb = hb->biBitCount / 8;
  int n = 0;
  double sum = 0;
  for (long y = 0; y < std::abs(ha->biHeight); ++y)
    for (long x = 0; x < ha->biWidth; ++x) {
      const uint8_t* pa = a->GetBits() + y * a->GetStride() + x * na;
      const uint8_t* pb = b->GetBits() + y * b->GetStride() + x * nb;
      int most = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(pa[c] - pb[c]);
        sum += d;
        most = std::max(most, d);
      }
      n += most > by;
    }
  return {n, sum / (3.0 * ha->biWidth * std::abs(ha->biHeight))};
}
int Differing(IPzDib* a, IPzDib* b, int by) { return Compare(a, b, by).pixels; }

// Levels within which a lossy file still holds a picture.
constexpr int kNear = 12;

// The page's program as the viewer's plug-in menu starts it: closing it with
// the make-up on asks once; Yes saves the made-up picture, which is the
// engine's render of the page's starting tools, as a JPEG named ".jpg" even
// when ".png" was typed, and the program ends.
TEST_F(LustraPersonX11Test, YesToTheCloseQuestionSavesThePagesRenderOnce) {
  PersonProgram* program = person_->Run("Vistelle", {"/p", "Lustra", "-AssetFilePath", portrait_.string()});
  ASSERT_NE(program, nullptr);
  DumpedWindow page;
  ASSERT_TRUE(WaitPage(&page)) << person_->DumpText() << program->Output();
  const DumpedControl* view = page.Control("photoviewerEDIT");
  ASSERT_NE(view, nullptr);
  StillView("save-start", OnScreen(page, *view));

  const DumpedControl* close = page.Control("_closeWin");
  ASSERT_NE(close, nullptr);
  ClickMiddle(OnScreen(page, *close));
  auto asking = [&] {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("butn_Y", &w, &c);
  };
  ASSERT_TRUE(PersonDriver::WaitUntil(asking)) << person_->DumpText();
  {
    DumpedWindow question;
    DumpedControl yes;
    ASSERT_TRUE(person_->FindControl("butn_Y", &question, &yes));
    ASSERT_TRUE(person_->WaitFocused(question.id));
  }
  person_->Keys({"Return"});  // Yes, the default button
  std::string dialog;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person_->Dump())
      if (w.caption == "Save As" || w.caption == "另存为") dialog = w.id;
    return !dialog.empty();
  })) << person_->DumpText();
  ASSERT_TRUE(person_->WaitFocused(dialog));
  person_->Keys({"ctrl+a"});
  // A typed ".png" becomes the dialog's one type, ".jpg", and the file holds JPEG data.
  person_->Type("made-up.png");
  person_->Keys({"Return"});
  fs::path saved;
  auto found = [&] {
    for (const auto& entry : fs::directory_iterator(portrait_.parent_path()))
      if (entry.path().stem() == "made-up" && entry.file_size() > 100) saved = entry.path();
    return !saved.empty();
  };
  int questions = 1;
  bool was = true;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    const bool now = asking();
    if (now && !was) ++questions;
    was = now;
    return !program->Running();
  })) << "the program ends once saved" << person_->DumpText() << program->Output();
  EXPECT_EQ(questions, 1);
  ASSERT_TRUE(PersonDriver::WaitUntil(found)) << person_->DumpText();
  EXPECT_EQ(saved.filename(), "made-up.jpg");
  {
    std::ifstream in(saved, std::ios::binary);
    unsigned char magic[3] = {};
    in.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_TRUE(magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) << "JPEG data";
  }

  // The page's render: the engine on the portrait with the tools the page
  // switches on at the start, at their default levels.
  KeptResult kept;
  {
    CFaceMakeupEngine engine(&kept);
    IPzDib* source = OpenAsThePage(portrait_);
    ASSERT_NE(source, nullptr);
    engine.SetPicture(source);
    source->Release();
    ASSERT_EQ(engine.GetFaceCount(), 1);
    engine.CreateFaceSettings();
    engine.m_applyToAll = 1;
    uint32_t request = 0;
    for (const EffectRow& row : EffectTable) {
      engine.SetLevel(row.lowBit, row.highBit, DefaultLevel(row.lowBit, row.highBit));
      engine.SetSecondValue(row.lowBit, row.highBit, DefaultSecondValue(row.lowBit, row.highBit));
    }
    for (uint32_t bit : DefaultEffectSet) request |= bit;
    engine.Process(request, 0, 0);
  }
  ASSERT_NE(kept.dib, nullptr);
  IPzDib* written = OpenAsThePage(saved);
  ASSERT_NE(written, nullptr);
  // The render through the same quality-90 writer: the saved file is that
  // file to the level (a lossy type alone moves hundreds of this portrait's
  // pixels by more than 12 levels, more than the make-up does).
  const fs::path reference = portrait_.parent_path() / "reference.jpg";
  {
    // The writer takes the rows the other way up from the page's pictures.
    IPzDib* upright = CPz4ImgFunc::CopyPzDib(kept.dib);
    ASSERT_NE(upright, nullptr);
    CPz4ImgFunc::VFlipDib(upright->GetBits(), upright->GetStride(), std::abs(upright->GetBitmapInfoHeader()->biHeight));
    ASSERT_EQ(CPz4ImgFunc::SavePzDib2JpgFile(upright, zx::FromPath(reference).c_str()), 1);
    upright->Release();
  }
  IPzDib* encoded = OpenAsThePage(reference);
  IPzDib* original = OpenAsThePage(portrait_);
  ASSERT_NE(encoded, nullptr);
  ASSERT_NE(original, nullptr);
  const int offByOne = Differing(written, encoded, 1);
  std::cout << "saved " << saved.filename() << ": " << Differing(written, encoded, 0)
            << " pixels differ from the render written at quality 90 (" << offByOne << " by more than 1 level, "
            << Compare(written, encoded, 0).mean << " levels on average); by more than " << kNear << " levels "
            << Differing(written, kept.dib, kNear) << " from the render, " << Differing(written, original, kNear)
            << " from the portrait, the render " << Differing(kept.dib, original, kNear) << " from the portrait\n";
  EXPECT_EQ(offByOne, 0) << "the saved picture is the page's render, of its size";
  EXPECT_LE(Compare(written, encoded, 0).mean, 0.05);
  encoded->Release();
  written->Release();
  original->Release();
}

}  // namespace
