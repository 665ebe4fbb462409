/*
 * Drives the three picture layouts through the one proxy object that PZSMART hands out, where
 * asking for an index also switches which layout the proxy speaks for. A test therefore picks its
 * layout first, then calls Run, which feeds page, pictures and gap to the proxy and collects the
 * cells that DoLayout fills. Settings and random seed are shared beyond a single test, so the
 * fixture pins them before each test and releases them afterwards. Expected rectangles are exact
 * where the result is fixed; elsewhere the tests check properties such as staying on the page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "layouts/LayoutBase.h"
#include "testing/Fixtures.h"
#include "util/PzRandom.h"
#include "util/SmartLayout.h"

namespace {

using AP2::tagSmartLayoutCell;
using AP2::tagSmartLayoutImage;

class SmartLayout : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    // The base goes first because File() needs the test's root. No test writes none.set, so the
    // layouts start from their built-in limits, and the fixed seed makes random choices
    // repeatable.
    RootedTest::SetUp();
    smartlayout::ReloadSettings(File("none.set"));
    PzRandom::SetFixedSeed(4321);
  }
  void TearDown() override {
    PzRandom::SetFixedSeed(std::nullopt);
    smartlayout::ReloadSettings(std::nullopt);
    RootedTest::TearDown();
  }
  // Runs one complete layout and returns the cells, with DoLayout's verdict in result. A negative
  // cellCount means one cell for each picture; a smaller count lets a test offer too few cells.
  // The same gap is used for both axes.
  static std::vector<tagSmartLayoutCell> Run(AP2::IBaseLayout* layout, double W, double H,
                                             std::vector<std::pair<double, double>> sizes, double gap, int* result,
                                             int cellCount = -1) {
    layout->SetPageInfo({32, 0, W, H, 0});
    std::vector<tagSmartLayoutImage> images;
    for (auto [w, h] : sizes) {
      tagSmartLayoutImage image{};
      image.width = w, image.height = h;
      images.push_back(image);
    }
    layout->SetImages(images.data(), static_cast<int>(images.size()));
    layout->SetCellGap(gap, gap);
    // Cells start zeroed, so one that the layout does not fill still reads as an empty rectangle
    // with index 0.
    std::vector<tagSmartLayoutCell> cells(static_cast<size_t>(cellCount < 0 ? sizes.size() : cellCount));
    for (auto& c : cells) c.size = 64;
    int scratch = -1;
    *result = layout->DoLayout(cells.data(), static_cast<int>(cells.size()), &scratch);
    return cells;
  }
};

void ExpectCell(const tagSmartLayoutCell& c, double l, double t, double r, double b) {
  EXPECT_NEAR(c.left, l, 1e-6);
  EXPECT_NEAR(c.top, t, 1e-6);
  EXPECT_NEAR(c.right, r, 1e-6);
  EXPECT_NEAR(c.bottom, b, 1e-6);
}

TEST_F(SmartLayout, RegistryProxyAndCounts) {
  EXPECT_EQ(PZSMART::GetLayoutCount(), 3);
  AP2::IBaseLayout* proxy = PZSMART::GetLayoutPtr(1);
  ASSERT_NE(proxy, nullptr);
  // An index out of range returns null and leaves the selection alone, which the best count of 4
  // below confirms.
  EXPECT_EQ(PZSMART::GetLayoutPtr(3), nullptr);
  EXPECT_EQ(PZSMART::GetLayoutPtr(-1), nullptr);
  EXPECT_EQ(proxy->GetBestCount(), 4);  // still the random layout
  // This id has one f too many in its last group. Matching is on the whole id, so it finds
  // nothing, while the correct spelling on the next line does.
  EXPECT_EQ(PZSMART::GetLayoutPtr(L"e8b59bd7-fe73-4289-8ed3-deffffc651f6b"), nullptr);
  EXPECT_EQ(PZSMART::GetLayoutPtr(L"e8b59bd7-fe73-4289-8ed3-defffc651f6b"), proxy);
  EXPECT_STREQ(proxy->GetName(), L"Doviva Layout");
  EXPECT_EQ(PZSMART::GetLayoutPtr(static_cast<const wchar_t*>(nullptr)), nullptr);
  const int best[] = {3, 4, 5}, maxes[] = {6, 7, 8};
  // The pointer stays the same while its answers change, so code that keeps a proxy sees whichever
  // layout was selected last.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(PZSMART::GetLayoutPtr(i), proxy);
    EXPECT_EQ(proxy->GetBestCount(), best[i]);
    EXPECT_EQ(proxy->GetMaxCount(), maxes[i]);
  }
  void* object = nullptr;
  EXPECT_EQ(proxy->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_NE(object, nullptr);
  // A successful QueryInterface adds a reference, which has to be given back here.
  static_cast<AP2::IBaseLayout*>(object)->Release();
  EXPECT_EQ(proxy->QueryInterface(IID{1, 2, 3, {}}, &object), E_NOINTERFACE);

  // Pairs of count and expected gap. The gap shrinks by 0.004 a step from 0.026 at 2 to 0.014 at
  // 5, and 100 gives 0.01.
  const double gaps[][2] = {{0, 0.026}, {2, 0.026}, {3, 0.022}, {4, 0.018}, {5, 0.014}, {100, 0.01}};
  for (const auto& g : gaps) EXPECT_EQ(PZSMART::GetCellsGap(static_cast<int>(g[0])), g[1]);
}

TEST_F(SmartLayout, SetFileSwitches) {
  zx::testing::WriteBytes(File("app.set"), "[user]\nMaxCount=30\nbImgBk=1\n");
  smartlayout::ReloadSettings(File("app.set"));
  AP2::IBaseLayout* proxy = PZSMART::GetLayoutPtr(0);
  // The 30 from the file is not taken as it stands: layout 0 reports 24, and further down a 0
  // becomes 2. Layouts 1 and 2 report one more than the 7 and 8 they have without a file.
  EXPECT_EQ(proxy->GetMaxCount(), 24);
  PZSMART::GetLayoutPtr(1);
  EXPECT_EQ(proxy->GetMaxCount(), 8);
  PZSMART::GetLayoutPtr(2);
  EXPECT_EQ(proxy->GetMaxCount(), 9);
  int command[2] = {1, 0};
  for (int i = 0; i < 3; ++i) {
    PZSMART::GetLayoutPtr(i);
    // The answer comes back in the second element, so it is cleared each time to keep an earlier 1
    // from passing for a new one.
    command[1] = 0;
    EXPECT_EQ(proxy->Command(AP2::kCmdCanLayout, command), 0);
    EXPECT_EQ(command[1], 1);
  }
  zx::testing::WriteBytes(File("app.set"), "[user]\nMaxCount=0\nbBkgImg=1\n");
  smartlayout::ReloadSettings(File("app.set"));
  PZSMART::GetLayoutPtr(0);
  EXPECT_EQ(proxy->GetMaxCount(), 2);
}

TEST_F(SmartLayout, BasicSlicing) {
  AP2::IBaseLayout* layout = PZSMART::GetLayoutPtr(0);
  int ok = 0;
  // Side by side the pictures form 600 x 200, the page's own 3:1 shape, so they fill it at scale
  // 2.5. On the 600 x 800 page below they fit exactly when stacked, with the second picture on
  // top.
  auto cells = Run(layout, 1500, 500, {{300, 200}, {300, 200}}, 0, &ok);
  ASSERT_EQ(ok, 1);
  ExpectCell(cells[0], 0, 0, 750, 500);
  ExpectCell(cells[1], 750, 0, 1500, 500);
  cells = Run(layout, 600, 800, {{300, 200}, {300, 200}}, 0, &ok);
  ASSERT_EQ(ok, 1);
  ExpectCell(cells[0], 0, 400, 600, 800);
  ExpectCell(cells[1], 0, 0, 600, 400);
  // The stack is 500 x 800, centred at 250 to 750. A gap of 0.01 is 10 across and 8 down, and half
  // of it comes off each side of a cell: 255 to 745 and 4 to 396.
  cells = Run(layout, 1000, 800, {{500, 400}, {500, 400}}, 0.01, &ok);
  ASSERT_EQ(ok, 1);
  ExpectCell(cells[0], 255, 404, 745, 796);
  ExpectCell(cells[1], 255, 4, 745, 396);
  EXPECT_EQ(cells[0].index, 0);
  EXPECT_EQ(cells[1].index, 1);

  Run(layout, 1000, 800, {{0, 400}, {500, 400}}, 0, &ok);
  EXPECT_EQ(ok, 0);
  Run(layout, 1000, 800, {}, 0, &ok);
  EXPECT_EQ(ok, 0);
  Run(layout, 1000, 800, {{5, 4}, {5, 4}, {5, 4}}, 0, &ok, 2);  // more pictures than cells
  EXPECT_EQ(ok, 0);
  // One more than the 36 pictures that the next test lays out successfully.
  std::vector<std::pair<double, double>> many(37, {4, 3});
  Run(layout, 1000, 800, many, 0, &ok);
  EXPECT_EQ(ok, 0);
}

TEST_F(SmartLayout, BasicSlicingOfManyPicturesStaysOnThePage) {
  AP2::IBaseLayout* layout = PZSMART::GetLayoutPtr(0);
  for (int n : {3, 5, 7, 13, 36}) {
    std::vector<std::pair<double, double>> sizes;
    for (int i = 0; i < n; ++i) sizes.push_back({i % 2 ? 400.0 : 300.0, i % 3 ? 300.0 : 400.0});
    int ok = 0;
    auto cells = Run(layout, 1000, 800, sizes, 0.01, &ok);
    ASSERT_EQ(ok, 1) << n;
    std::vector<int> seen;
    for (const auto& c : cells) {
      EXPECT_GE(c.left, -1e-6) << n;
      EXPECT_GE(c.top, -1e-6) << n;
      EXPECT_LE(c.right, 1000 + 1e-6) << n;
      EXPECT_LE(c.bottom, 800 + 1e-6) << n;
      EXPECT_GT(c.right - c.left, 0) << n;
      seen.push_back(c.index);
    }
    // Cells may come in any order, but sorted indices must be 0 to n - 1, so no picture is lost or
    // used twice.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i) << n;
  }
}

TEST_F(SmartLayout, RandomLayout) {
  AP2::IBaseLayout* layout = PZSMART::GetLayoutPtr(1);
  int option[2] = {1, 0};
  EXPECT_EQ(layout->Command(AP2::kCmdOption, option), 0);
  EXPECT_EQ(option[1], 1);
  int ok = 0;
  auto cells = Run(layout, 1000, 800, {{400, 300}}, 0, &ok);
  ASSERT_EQ(ok, 1);
  // Width limits the scale to 2.5, giving 1000 x 750, and the 50 left over is split above and
  // below.
  ExpectCell(cells[0], 0, 25, 1000, 775);
  EXPECT_EQ(cells[0].index, 0);
  EXPECT_EQ(cells[0].background, 0);

  std::vector<std::pair<double, double>> nine(9, {400, 300});
  cells = Run(layout, 1000, 800, nine, 0.01, &ok);
  ASSERT_EQ(ok, 1);
  // This layout takes at most 7 pictures and lists them last to first. The two surplus cells stay
  // empty, so their index 0 does not refer to a picture.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(cells[static_cast<size_t>(k)].index, 6 - k);
  for (int k : {7, 8}) {
    ExpectCell(cells[static_cast<size_t>(k)], 0, 0, 0, 0);
    EXPECT_EQ(cells[static_cast<size_t>(k)].index, 0);
  }
  Run(layout, 1000, 800, {{400, 300}, {400, 0}}, 0, &ok);
  EXPECT_EQ(ok, 0);
}

TEST_F(SmartLayout, WindmillLayout) {
  AP2::IBaseLayout* layout = PZSMART::GetLayoutPtr(2);
  int option[2] = {1, 0};
  layout->Command(AP2::kCmdOption, option);
  for (int run = 0; run < 20; ++run) {
    // Replaces the fixture's seed so that twenty different random arrangements are tried, each of
    // them repeatable.
    PzRandom::SetFixedSeed(static_cast<uint32_t>(run * 7919));
    int ok = 0;
    auto cells = Run(layout, 1000, 800, {{400, 300}, {300, 400}, {500, 300}, {300, 300}}, 0.01, &ok);
    ASSERT_EQ(ok, 1);
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (size_t k = 0; k < 4; ++k) {
      const auto& c = cells[k];
      EXPECT_EQ(c.index, 3 - static_cast<int>(k));
      EXPECT_GE(c.left, -1e-3);
      EXPECT_GE(c.top, -1e-3);
      EXPECT_LE(c.right, 1000 + 1e-3);
      EXPECT_LE(c.bottom, 800 + 1e-3);
      l = std::min(l, c.left), t = std::min(t, c.top), r = std::max(r, c.right), b = std::max(b, c.bottom);
      for (size_t j = 0; j < k; ++j) {
        const auto& d = cells[j];
        // Two rectangles are apart if they are separated along at least one axis; the tolerance
        // lets them touch.
        const bool apart = c.right <= d.left + 1e-3 || d.right <= c.left + 1e-3 || c.bottom <= d.top + 1e-3 ||
                           d.bottom <= c.top + 1e-3;
        EXPECT_TRUE(apart) << run << ": " << k << " and " << j;
      }
    }
    // The arrangement as a whole is centred on the page, whatever its random shape.
    EXPECT_NEAR((l + r) / 2, 500, 1e-3);
    EXPECT_NEAR((t + b) / 2, 400, 1e-3);
  }
  std::vector<std::pair<double, double>> nine(9, {400, 300});
  int ok = 0;
  auto cells = Run(layout, 1000, 800, nine, 0.01, &ok);
  ASSERT_EQ(ok, 1);
  // With a limit of 8, the ninth cell stays empty and the reversed order starts at index 7.
  ExpectCell(cells[8], 0, 0, 0, 0);
  EXPECT_EQ(cells[0].index, 7);
}

}  // namespace
