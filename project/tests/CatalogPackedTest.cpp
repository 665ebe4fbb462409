// The catalogue's writer over real packed projects: a preview carrying the
// zipped project folder and the legacy information of module 93.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog/Pz4PrjCatalogImp.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "contentdb/formats/PEFileProperty.h"
#include "engine/XmlFile.h"
#include "testing/CatalogDouble.h"
#include "tests/ZPrjFixtures.h"
#include "util/VizXml.h"

namespace {

namespace fs = std::filesystem;
using namespace zprjtest;

// The legacy text: 13 lines, the third the project's name, and the tail
// with the module id at offset 20.
std::string Legacy(const std::wstring& name, int32_t moduleId) {
  std::wstring lines;
  // With the name "a" the text runs line1, line2, a, line4 and so on to line13, each ended by a
  // line feed.
  for (int i = 1; i <= 13; ++i) lines += (i == 3 ? name : L"line" + std::to_wstring(i)) + L"\n";
  std::string tail(84, '\0');
  // Copies the id as four raw bytes, which the tests expect back as the module in the \".info\"
  // file and the file info.
  std::memcpy(tail.data() + 20, &moduleId, 4);
  return zx::WideToUtf16Le(lines) + tail;
}

// Each test gets its own root folder with an initialised library and an empty project folder;
// Packed then puts carriers into that folder for the catalogue to find.
class CatalogPackedTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    app_ = root() / "App";
    fs::create_directories(app_);
    Pz4DllSetExeRootPath(app_.wstring().c_str());
    // Set before fnPz4PrjInit, so the lookup is in place from the first moment the library can ask
    // the framework for it.
    frameWork_.productLookup = &lookup_;
    ASSERT_EQ(fnPz4PrjInit(&frameWork_, &lib_), 0);
    // The library thread asks the framework for its loader: let it finish.
    GetPeEngine();
    folder_ = root() / "Documents" / "My Craftory";
    fs::create_directories(folder_);
    jpeg_ = Jfif(root() / "scratch");
  }
  void TearDown() override {
    // The catalogue goes before the library is released, and both go before the base class tears
    // down the folders they work in.
    DestroyPz4PrjCatalog();
    // Still null when SetUp failed before the library was made, as TearDown runs then too.
    if (lib_ != nullptr) lib_->Release();
    Pz4DllSetExeRootPath(nullptr);
    RootedTest::TearDown();
  }

  // A packed project of `pages` inner pages and a cover.
  void Packed(const std::string& stem, int pages, int32_t product) {
    // The cover has its own page id and is not part of the inner page count: three pages here make
    // four page elements, and the tests expect 3.
    std::string xml = "<vortalpe version=\"1\"><page id=\"Cover\" width=\"100\" height=\"100\" rect=\"0,0,100,100\"/>";
    for (int i = 0; i < pages; ++i) xml += "<page id=\"Page\" width=\"100\" height=\"100\" rect=\"0,0,100,100\"/>";
    xml += "</vortalpe>";
    const fs::path cft = root() / "scratch" / (stem + ".cft");
    zx::testing::WriteBytes(cft, vortalpe::FileFromXml(xml));
    {
      // The inner scope ends the wrapper's life before the file is read back for the zip, so the
      // carrier gets the saved properties.
      CPEPropertyWrapper2 props(cft.wstring().c_str());
      props.SetPropertyInt(L"zirarorireprodid", product);
      props.SetPropertyString(L"TemplatePath", L"Contents/Books/t.prj");
      ASSERT_EQ(props.Save(), 1);
    }
    // The block names the project by its stem and carries module 93, while product and template
    // path travel inside the .cft.
    const std::string block = InfoBlock(Legacy(zx::Utf8ToWide(stem), 93));
    // The same picture serves as the carrier and as the preview within the zip. A failed assertion
    // leaves only this helper, and the test body goes on.
    ASSERT_TRUE(MakeCarrier(folder_ / (stem + ".zcft"), jpeg_,
                            StoredZip({{stem + ".cft", zx::testing::ReadBytes(cft)}, {"preview.jpg", jpeg_}}), &block));
  }

  zx::testing::FrameworkDouble frameWork_;
  zx::testing::ProductLookupDouble lookup_;
  IPz4PrjLib* lib_ = nullptr;
  fs::path app_, folder_;
  std::string jpeg_;
};

TEST_F(CatalogPackedTest, WriterOpensEachProjectAndLeavesNoWorkingFolder) {
  Packed("a", 3, 7);
  CPz4PrjCatalogImp* catalog = GetPz4PrjCatalogImp();
  catalog->Refresh();
  // The \".info\" file is written by the writer that Refresh sets going; waiting for it keeps the
  // checks below from running too early.
  catalog->JoinWriter();
  ASSERT_TRUE(fs::exists(folder_ / "a.info"));
  VIZ::viz_MX_DOM_Doc doc;
  ASSERT_EQ(doc.openXML((folder_ / "a.info").wstring().c_str()), 0);
  std::unique_ptr<VIZ::viz_DOM_Element> rootElement(doc.documentElement());
  std::vector<std::wstring> texts;
  for (VIZ::viz_DOM_Element* raw : rootElement->childElements()) {
    // The child elements come as raw pointers that the caller must delete, so each one is taken
    // over at once.
    std::unique_ptr<VIZ::viz_DOM_Element> child(raw);
    texts.push_back(child->text());
  }
  doc.closeXML(false);
  ASSERT_EQ(texts.size(), 6u);
  // The first five texts are product, inner pages, module, project path and template path; the
  // sixth is only counted here.
  EXPECT_EQ(texts[0], L"7");
  EXPECT_EQ(texts[1], L"3");
  EXPECT_EQ(texts[2], L"93");
  EXPECT_EQ(texts[3], (folder_ / "a.zcft").wstring());
  EXPECT_EQ(texts[4], L"Contents/Books/t.prj");
  // One project in the folder means one call at this framework position.
  EXPECT_EQ(frameWork_.CallsOf(90).size(), 1u);
  // The working folder the project came out in is gone.
  const fs::path work = zx::KnownFolder(zx::Folder::Temp) / "pz4~Contents" / "Craftory";
  EXPECT_TRUE(Names(work).empty());

  // Read back: the file info carries the record.
  IPz4PrjFileInfo* info = nullptr;
  ASSERT_EQ(catalog->LoadFileInfo((folder_ / "a.zcft").wstring().c_str(), &info), 0);
  // The type is 10004, the packed type, although Packed never sets one.
  EXPECT_EQ(info->GetPropertyInt(L"Type", 0), 10004);
  EXPECT_EQ(info->GetPropertyInt(L"ModuleID", 0), 93);
  EXPECT_EQ(info->GetPropertyInt(L"zirarorireprodid", 0), 7);
  info->Release();
}

// No Refresh runs here, so the file must come from LoadFileInfo itself.
TEST_F(CatalogPackedTest, LoadFileInfoWritesTheInfoOfAProjectNotYetDescribed) {
  Packed("b", 2, 0);
  CPz4PrjCatalogImp* catalog = GetPz4PrjCatalogImp();
  IPz4PrjFileInfo* info = nullptr;
  ASSERT_EQ(catalog->LoadFileInfo((folder_ / "b.zcft").wstring().c_str(), &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetPropertyInt(L"zirarorireInnerPages", 0), 2);
  info->Release();
  EXPECT_TRUE(fs::exists(folder_ / "b.info"));
  // A file that is no packed project gets no ".info".
  zx::testing::WriteBytes(folder_ / "c.zcft", "not a carrier");
  // The pointer was released above and is cleared so that the old object cannot be used again.
  info = nullptr;
  // The result is 1 here, against 0 for the readable project.
  EXPECT_EQ(catalog->LoadFileInfo((folder_ / "c.zcft").wstring().c_str(), &info), 1);
  EXPECT_FALSE(fs::exists(folder_ / "c.info"));
  // Lets any writer finish before TearDown takes the catalogue and the folder away.
  catalog->JoinWriter();
}

}  // namespace
