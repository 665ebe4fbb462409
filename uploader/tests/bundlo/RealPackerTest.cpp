// An order through the real package builder, loaded by name as the program
// loads it: a project made through the engine whose picture is gone makes
// the builder's lost-files log, the upload asks about it, and Retry once
// the picture is back packs the project and uploads the package.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>

#include "client/OPHistClient.h"
#include "platform/Text.h"
#include "tests/IsolateSupport.h"
#include "tests/UploadTestSupport.h"
#include "upload/UploadContext.h"

namespace upload_test {
namespace {

std::string ClipArt(const fs::path& file) {
  return "<object id=\"cl\" flag=\"1\"><t w=\"0.3\" h=\"0.3\"/><layer kind=\"200\" file=\"" + file.string() +
         "\"><t/></layer></object>";
}

class RealPackerTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    static void* bundlo = dlopen(BUNDLO_LIBRARY, RTLD_NOW);
    ASSERT_NE(bundlo, nullptr) << dlerror();
    Entries().packCreator = reinterpret_cast<PFN_PZUploadPackCreator>(dlsym(bundlo, "fnPZUploadPackCreator"));
    Entries().packInit = reinterpret_cast<PFN_PZUploadPackInit>(dlsym(bundlo, "fnPZUploadPackInit"));
    ASSERT_NE(Entries().packCreator, nullptr);
    ASSERT_NE(Entries().packInit, nullptr);
    Entries().packInit(nullptr);
    fs::create_directories(root() / "Temp");
  }
};

TEST_F(RealPackerTest, AMissingPictureAsksAndRetryOnceItIsBackCompletesTheOrder) {
  const fs::path picture = root() / "pictures" / "flower.png";
  ASSERT_TRUE(bundlo::testing::WritePicture(picture, 40, 30, [](int x, int) {
    return bundlo::testing::Rgb{x * 6, 100, 50};
  }));
  const fs::path book = root() / "book" / "Summer.prj";
  const std::string page = "<page id=\"p\" width=\"1000\" height=\"1000\">" + ClipArt(picture) + "</page>";
  ASSERT_TRUE(bundlo::testing::ProjectFromXml(
      book, "<?xml version=\"1.0\"?><vortalpe version=\"1\">" + page + "</vortalpe>", L"ModuleID=150\npapername=A4"));
  // The picture goes away (a device unplugged) before the order is packed.
  const fs::path away = root() / "away.png";
  fs::rename(picture, away);
  Order o{.id = "O1"};
  o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = book.string()}}}};
  WriteHistory({o});

  std::vector<std::wstring> listed;
  int asked = 0;
  app->SetAskUser([&](int32_t code) {
    EXPECT_EQ(code, 1);
    ++asked;
    if (COPHistClient* client = app->Manager().CurrentClient()) listed = client->LostFiles();
    // Put back, then Retry.
    fs::rename(away, picture);
    return 4;
  });
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(listed, std::vector<std::wstring>{picture.wstring()});
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  // What the print service holds is the builder's package: the preview JPEG
  // that carries the project and its picture.
  const fs::path package = root() / "book" / "Summer.jpg";
  ASSERT_TRUE(fs::exists(package));
  const std::string held = sim->Held("O1", 11, 1);
  EXPECT_GT(held.size(), zx::testing::ReadBytes(picture).size());
  EXPECT_TRUE(held == zx::testing::ReadBytes(package));
  EXPECT_EQ(held.substr(0, 2), "\xFF\xD8");
}

}  // namespace
}  // namespace upload_test
