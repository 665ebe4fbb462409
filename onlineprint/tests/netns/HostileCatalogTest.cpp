// A catalogue from the print service whose style codes, catalogue ids and
// picture addresses try to name files outside the resource folder, fetched
// and merged through the manager's update against the print-service
// simulator on 127.0.0.1 port 80 of a private network namespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "onlineprint/Network.h"
#include "platform/Text.h"
#include "testing/PrintServiceSim.h"
#include "tests/ManagerTestSupport.h"

using namespace manager_test;
using zx::testing::PrintServiceSim;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace hostile_catalog_test {
namespace {

constexpr const char* kCatalogPath = "/onlineprint/catalog.aspx";
constexpr const char* kPicture = "served picture";

class HostileCatalogTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 80, .https = false});
    sim_->ServeCatalogue(kCatalogPath);
  }
  void TearDown() override {
    ManagerTest::TearDown();
    sim_.reset();
  }

  ScopedNetworkState online_{true};
  std::unique_ptr<PrintServiceSim> sim_;
};

TEST_F(HostileCatalogTest, StyleCodesIdsAndPicturesWriteNothingOutsideTheResourceFolder) {
  fs::create_directories(OwnCatalog().parent_path());
  zx::testing::WriteBytes(OwnCatalog(), CatalogXml("S1", 1, {10}));
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  const fs::path res = ResFolder();
  ASSERT_FALSE(res.empty());
  // Product 7's resources are there: "<res>/7" exists for a code to climb out of.
  fs::create_directories(res / "7");

  // Enough ".." to climb from "<res>/<id>" to the test's root, so that a
  // fault would show as a file under the root rather than somewhere unseen.
  const fs::path below = res.lexically_relative(root());
  std::string up;
  for (auto part = below.begin(); part != below.end(); ++part) up += "../";
  struct Style {
    std::string code, catalogId, picture;
  };
  const std::vector<Style> styles = {
      {"A", "7", "/s/good.jpg"},                       // the one that must arrive
      {"/" + up + "Escaped1", "7", "/s/p1.jpg"},       // the reported one
      {"..", "7", "/s/p2.jpg"},
      {"x/" + up + "Escaped3", "7", "/s/p3.jpg"},
      {"\\" + up + "Escaped4", "7", "/s/p4.jpg"},      // '\' read as '/'
      {"x\\..\\..\\..\\Escaped5", "7", "/s/p5.jpg"},
      {"B", "/" + up + "Escaped6", "/s/p6.jpg"},       // the id is a number: "0B"
      {"C", "7", "/s/" + up + "Escaped7"},             // the picture's name
      {"D", "7", "/s/.."},
      {"E", "7", "/s/x\\..\\..\\..\\Escaped9"},
  };
  std::string xml = CatalogXml("S1", 2, {10});
  std::string block = "<StyleResources>";
  for (const Style& s : styles) {
    block += "<StyleResource code='" + s.code + "' version='1' CatalogID='" + s.catalogId + "'><PicListSmall><image>" +
             s.picture + "</image></PicListSmall></StyleResource>";
    sim_->SetPicture(s.picture, {kPicture});
  }
  block += "</StyleResources>";
  xml.insert(xml.rfind("</catalog>"), block);
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .region = "eu", .catalog = xml});

  const size_t from = progress_.Count();
  ASSERT_EQ(iface_->UpdateNow(), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), 0);
  manager_->JoinResourceWork();

  EXPECT_EQ(zx::testing::ReadBytes(res / "7A" / "good.jpg"), kPicture) << "the pass ran";
  EXPECT_EQ(zx::testing::ReadBytes(res / "0B" / "p6.jpg"), kPicture);
  // Every picture file and every folder the hostile names could make lies
  // below the resource folder.
  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    const fs::path relative = entry.path().lexically_relative(res);
    const bool below = !relative.empty() && *relative.begin() != "..";
    const std::string name = entry.path().filename().string();
    const bool suspect = name.find("Escaped") != std::string::npos ||
                         (entry.is_regular_file() && zx::testing::ReadBytes(entry.path()) == kPicture);
    if (suspect && !below) outside.push_back(entry.path().string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{});
  // The refused styles are not offered to the host either.
  CRef<IProductCatalog> held = Catalog();
  CProductCatalog* catalog = CProductCatalog::From(held.Get());
  ASSERT_NE(catalog, nullptr);
  wchar_t answer[260] = {};
  unsigned length = 260;
  EXPECT_EQ(catalog->GetStyleSmallPictures(zx::Utf8ToWide(styles[1].code).c_str(), 7, answer, &length), 1);
  length = 260;
  EXPECT_EQ(catalog->GetStyleSmallPictures(L"..", 7, answer, &length), 1);
}

}  // namespace
}  // namespace hostile_catalog_test
