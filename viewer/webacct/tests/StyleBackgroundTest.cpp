// The picture of the skin behind the account pages, made from a headless
// frame: which part, what size at the frame's scale, made once or always.
#include "webacct/StyleBackground.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/Folders.h"
#include "platform/vortal/Image.h"
#include "support/HeadlessFrame.h"
#include "testing/Fixtures.h"
#include "util/PzPath.h"

namespace webacct {
namespace {

using zx::vortal::Image;
using zx::vortal::Ref;

// The skin behind the page's place is blue; the rest of the frame grey.
constexpr char kFrame[] = R"(<layout width="400" height="300">
  <panel name="root" left="0" top="0" width="400" height="300" anchor="ltrb" background="#FF808080">
    <panel name="bgarea" left="0" top="0" width="400" height="300" anchor="ltrb" mouse="false"/>
    <panel name="blue" left="100" top="50" width="200" height="100" background="#FF3366CC"/>
    <panel name="embedwebparent" left="100" top="50" width="200" height="100" mouse="false"/>
    <panel name="other" left="0" top="200" width="40" height="20" mouse="false"/>
  </panel>
</layout>)";

class StyleBackground : public zx::testing::RootedTest, public viewer_test::HeadlessFrame {
 protected:
  void Open(const char* scale) {
    setenv("ZENTRIX_UI_SCALE", scale, 1);
    zx::testing::WriteBytes(File("frame.xml"), kFrame);
    ASSERT_EQ(OpenFrame(File("frame.xml"), host, 800, 600), "");
    unsetenv("ZENTRIX_UI_SCALE");
  }
  void TearDown() override {
    CloseFrame();
    RootedTest::TearDown();
  }
  static Ref<Image> Picture(const std::wstring& path) { return Ref<Image>::Adopt(Image::FromFile(zx::ToPath(path))); }

  viewer_test::StubHost host;
};

TEST_F(StyleBackground, ThePartBehindThePageIsMadeOnceAtThePagesScale) {
  struct Case {
    const char* scale;
    int width, height;  // of the picture
  };
  // 137 % snaps to 136.458 %: 274 x 137 pixels are drawn at 200.8 x 100.4.
  const Case cases[] = {{"1", 200, 100}, {"1.5", 200, 100}, {"1.37", 201, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    Open(c.scale);
    std::wstring path;
    std::filesystem::remove(zx::ToPath(CPzPath::GetPz4AppDataFolder() + L"/uistylebk.jpg"));
    EXPECT_EQ(MakeStyleBackground(&host, &path), 2);
    EXPECT_EQ(path, CPzPath::GetPz4AppDataFolder() + L"/uistylebk.jpg");
    Ref<Image> made = Picture(path);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Width(), c.width);
    EXPECT_EQ(made->Height(), c.height);
    // JPEG: near the skin's blue, all over.
    const std::pair<int, int> points[] = {{2, 2}, {c.width / 2, c.height / 2}, {c.width - 3, c.height - 3}};
    for (const auto& [x, y] : points) {
      const uint32_t p = made->PixelAt(x, y);
      EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x33, 8);
      EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x66, 8);
      EXPECT_NEAR(static_cast<int>(p & 0xFF), 0xCC, 8);
    }
    // Made once: the picture that is there stays.
    EXPECT_EQ(MakeStyleBackground(&host, &path), 1);
    CloseFrame();
  }
}

TEST_F(StyleBackground, ANamedPlaceIsAlwaysMadeAndAMissingOneGivesNothing) {
  Open("1");
  std::wstring path;
  EXPECT_EQ(MakeStyleBackground(&host, &path, L"other"), 2);
  EXPECT_EQ(path, CPzPath::GetPz4AppDataFolder() + L"/uistylebkother.jpg");
  EXPECT_EQ(MakeStyleBackground(&host, &path, L"other"), 2);
  Ref<Image> made = Picture(path);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Width(), 40);
  EXPECT_NEAR(static_cast<int>(made->PixelAt(20, 10) & 0xFF), 0x80, 8);
  EXPECT_EQ(MakeStyleBackground(&host, &path, L"nosuch"), 0);
  EXPECT_EQ(MakeStyleBackground(nullptr, &path), 0);
}

}  // namespace
}  // namespace webacct
