/*
 * Imports project files as pictures through a plug-in loaded from a folder, and checks the
 * resulting sizes and pixels. The fixture links the plug-in into its own folder and loads it
 * before each test. Import then runs one request and leaves its outcome in the fixture's fields,
 * which the tests read directly. Each further call replaces that outcome, so checks must come
 * before the next import.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/EngineSupport.h"
#include "tests/engine/RenderSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

// A 1,000 x 500 page whose left half is filled red.
const char* kPageXml = R"(<?xml version="1.0"?>
<vortalpe version="1"><page id="p1" width="1000" height="500">
<object id="left" fill="1,0,255"><t x="-0.5" y="0" w="1" h="1"/><layer kind="200"><t/></layer></object>
</page><page id="p2" width="100" height="100"/></vortalpe>)";

class ProjectImportTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    std::filesystem::create_directories(File("Plugin"));
    std::filesystem::create_symlink(PRJ_IMPORT_PLUGIN, File("Plugin/libzxprjimport.so"));
    // Only "*.so" files of the folder are tried.
    std::filesystem::create_symlink(PRJ_IMPORT_PLUGIN, File("Plugin/zz-not-a-plugin.txt"));
    // The links must exist before this call, since the folder is searched here.
    filter = lumoLoadFilePlugIns(File("Plugin").wstring().c_str());
  }
  void TearDown() override {
    // Teardown reverses SetUp: the plug-ins are unloaded before the base fixture is torn down.
    lumoUnloadFilePlugIns(filter);
    RootedTest::TearDown();
  }
  // Imports the file: 0 on success, with the picture's size and layer 1's rows.
  int Import(LumoFilter* through, const std::filesystem::path& path, int mode, int fit = 0) {
    void* picture = lumoCreatePicture(0);
    LUMO_FILE_RECORD file{};
    // copy writes no terminator; the zeroed record supplies it. Characters past 259 are dropped.
    path.wstring().copy(file.path, 259);
    LUMO_IMPORT_REQUEST request{};
    request.size = sizeof request;
    request.mode = mode;
    request.fitWidth = request.fitHeight = fit;
    const int result = lumoImportToPicture(through, &file, picture, &request);
    // Cleared first so that a failed import can't pass off the previous call's size as its own.
    width = height = 0;
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &width, 4, 0);
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &height, 4, 0);
    // Stays empty when the picture has no layer 1, which is how a test tells that no pixels were
    // delivered.
    rows.clear();
    if (void* layer = lumoGetLayer(picture, 1, nullptr)) {
      LumoRect rect{};
      lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &rect, sizeof rect, 0);
      layerWidth = rect.right - rect.left;
      // Three bytes a pixel with no padding between rows: 640 x 320 takes 614,400 bytes, at 1,920
      // a row.
      rows.resize(static_cast<size_t>(layerWidth) * 3 * static_cast<size_t>(rect.bottom - rect.top));
      lumoGetLayerBits(rows.data(), layer, rect, layerWidth * 3);
    }
    lumoDestroyPicture(picture);
    return result;
  }
  Rgb At(int x, int y) const {
    // There is no bounds check, so a test confirms the size of rows first. With a width of 640,
    // (100, 160) starts at byte 307,500. Bytes are stored blue, green, red, hence the reversed
    // order below.
    const uint8_t* p = rows.data() + (static_cast<size_t>(y) * layerWidth + x) * 3;
    return {p[2], p[1], p[0]};
  }
  LumoFilter* filter = nullptr;
  int32_t width = 0, height = 0, layerWidth = 0;
  std::vector<uint8_t> rows;
};

TEST_F(ProjectImportTest, TheFirstPageIsDrawnToFit640) {
  for (const char* name : {"book.prj", "book.cft"}) {
    const auto path = File(name);
    ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(kPageXml)));
    ASSERT_EQ(Import(filter, path, LUMO_MODE_MERGED), 0) << name;
    EXPECT_EQ(width, 640);
    // 1,000 x 500 scaled to a width of 640 gives 500 * 640 / 1,000 = 320.
    EXPECT_EQ(height, 320);
    ASSERT_EQ(rows.size(), 640u * 320u * 3u);
    // The halves meet at x = 320, so both samples lie well away from the edge.
    const Rgb left = At(100, 160), right = At(500, 160);
    EXPECT_GT(left.r, 240);
    EXPECT_LT(left.g, 15);
    EXPECT_GT(right.g, 240);  // the paper
  }
}

TEST_F(ProjectImportTest, HeadersReducedImportsAndWhatThePlugInDoesNotRead) {
  const auto path = File("book.prj");
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(kPageXml)));
  ASSERT_EQ(Import(filter, path, LUMO_MODE_INFO), 0);
  EXPECT_EQ(width, 640);
  // An info import reports the size but yields no layer.
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(Import(filter, path, LUMO_MODE_FIT, 160), 0);
  EXPECT_EQ(width, 160);
  // The 2:1 shape is kept inside the 160 x 160 box.
  EXPECT_EQ(height, 80);
  // The built-in set alone does not read project files.
  EXPECT_NE(Import(nullptr, path, LUMO_MODE_MERGED), 0);
  EXPECT_NE(Import(lumoIOLoadPlugs(), path, LUMO_MODE_MERGED), 0);
  // A damaged project file is refused.
  std::string bytes = FileFromXml(kPageXml);
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, bytes));
  EXPECT_NE(Import(filter, path, LUMO_MODE_MERGED), 0);
  // Pictures still go through the built-in codecs.
  const auto png = File("a.png");
  ASSERT_TRUE(WritePicture(png, 8, 4, [](int, int) { return Rgb{0, 0, 255}; }));
  ASSERT_EQ(Import(filter, png, LUMO_MODE_MERGED), 0);
  EXPECT_EQ(width, 8);
}

}  // namespace
