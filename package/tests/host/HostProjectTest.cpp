// Exports that need the host program: packed projects of the previous
// version, whose module id is in their legacy information, and partner
// pictures found in the content database (whose engine loads only in the
// program "Craftory").
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "contentdb/formats/JpgCarrier.h"
#include "isolate/PrjIsolator.h"
#include "pack/PZPackFile.h"
#include "package/PZUploadPacker.h"
#include "platform/Text.h"
#include "project/PzPrjObj.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"
#include "tests/IsolateSupport.h"
#include "util/Pz4Dll.h"

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;
using namespace PubVorPE;

namespace {

std::string PageXml(const std::string& objects) {
  return "<page id=\"p\" width=\"1000\" height=\"1000\">" + objects + "</page>";
}
std::string Doc(const std::string& pages) { return "<?xml version=\"1.0\"?><vortalpe version=\"1\">" + pages + "</vortalpe>"; }
std::string ClipArt(const fs::path& file) {
  return "<object id=\"cl\" flag=\"1\"><t w=\"0.3\" h=\"0.3\"/><layer kind=\"200\" file=\"" + file.string() +
         "\"><t/></layer></object>";
}

// The previous version's information: the 1,704-byte head, then 13 UTF-16
// lines (the third the project name) and the 84-byte tail with the module
// id at 20.
std::string LegacyInfoBlock(const std::wstring& name, int32_t moduleId) {
  std::wstring lines;
  for (int i = 1; i <= 13; ++i) lines += (i == 3 ? name : L"line" + std::to_wstring(i)) + L"\n";
  std::string tail(84, '\0');
  std::memcpy(tail.data() + 20, &moduleId, 4);
  const std::string text = zx::WideToUtf16Le(lines) + tail;
  std::string block(1704, '\0');
  const uint32_t size = static_cast<uint32_t>(block.size() + text.size());
  std::memcpy(block.data(), &size, 4);
  block[4] = 1;
  return block + text;
}

class HostProjectTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(root() / "Temp");
    SetTextSeedMaker(&MakeTestTextSeed);
    SetCopyConFilesOnUpload(1);
    png = root() / "pictures" / "flower.png";
    ASSERT_TRUE(WritePicture(png, 40, 30, [](int x, int) { return Rgb{x * 6, 100, 50}; }));
    packer = fnPZUploadPackCreator();
    ASSERT_NE(packer, nullptr);
  }
  void TearDown() override {
    if (packer) packer->DeletingDestructor(1);
    DbUnInit();
    Pz4DllSetExeRootPath(nullptr);
    SetTextSeedMaker(nullptr);
    SetCopyConFilesOnUpload(-888);
    RootedTest::TearDown();
  }
  int32_t Export(const fs::path& project) {
    const std::wstring path = project.wstring();
    return packer->Export4UploadPrint(path.c_str(), &Progress::Callback, &progress, packed, nullptr);
  }
  // A packed project of the project file and a preview in a zip carried by
  // a JPEG, with the previous version's information when `legacyModule` is set.
  bool PackedProject(const fs::path& packed, const std::string& xml, const std::wstring& properties,
                     int32_t legacyModule) {
    const fs::path work = root() / "work";
    fs::remove_all(work);
    fs::remove_all(root() / "back");
    fs::create_directories(root() / "scratch");
    const std::wstring name = packed.stem().wstring();
    if (!ProjectFromXml(work / (packed.stem().string() + ".cft"), xml, properties)) return false;
    Write(work / "preview.jpg", MakeJfif(root() / "scratch", 8, 6));
    const fs::path zip = root() / "packed.zip";
    CPZZipPackFile zipper;
    if (zipper.Pack(work.wstring().c_str(), zip.wstring().c_str()) != 0) return false;
    fs::create_directories(packed.parent_path());
    Write(packed, MakeJfif(root() / "scratch", 16, 12));
    const std::string block = LegacyInfoBlock(name, legacyModule);
    return InsertFileInJpg(packed.wstring().c_str(), zip.wstring().c_str(), legacyModule ? block.data() : nullptr) == 1;
  }
  // The package's container unpacked into "back"; its saved project.
  Ref<IProject> SavedProject(const fs::path& package, const std::string& cft) {
    const fs::path psk = root() / "carried.psk";
    EXPECT_EQ(ExtractFileFromJpg(package.wstring().c_str(), psk.wstring().c_str(), nullptr), 1);
    CPZPackFile container;
    EXPECT_EQ(container.Unpack(psk.wstring().c_str(), (root() / "back").wstring().c_str()), 0);
    return OpenProject(root() / "back" / cft);
  }

  IPZUploadPacker* packer = nullptr;
  Progress progress;
  wchar_t packed[260] = {};
  fs::path png;
};

// A packed project whose "ModuleID" reads 0 takes its module from the legacy
// information and is marked landscape or portrait by its paper.
TEST_F(HostProjectTest, OlderPackedProjectTakesItsModuleAndOrientation) {
  struct Case {
    const wchar_t* paper;
    const wchar_t* portrait;
  } cases[] = {{L"paperw=30\npaperh=20", L"0"}, {L"paperw=20\npaperh=30", L"1"}};
  for (const Case& c : cases) {
    const fs::path book = root() / "book" / "Old.cftz";
    ASSERT_TRUE(PackedProject(book, Doc(PageXml(ClipArt(png))), L"ModuleID=0\n" + std::wstring(c.paper), 150));
    ASSERT_EQ(Export(book), 0) << zx::WideToUtf8(c.paper);
    auto saved = SavedProject(root() / "book" / "Old.jpg", "Old.cft");
    ASSERT_TRUE(saved);
    wchar_t value[32] = {};
    saved->GetProperty(L"IsProdPortrait", value, 32);
    EXPECT_STREQ(value, c.portrait) << zx::WideToUtf8(c.paper);
  }
  // Without the legacy information the module is unknown: not packed.
  const fs::path plain = root() / "book" / "Plain.cftz";
  ASSERT_TRUE(PackedProject(plain, Doc(PageXml(ClipArt(png))), L"ModuleID=0\npaperw=30\npaperh=20", 0));
  EXPECT_EQ(Export(plain), 104);
}

// In a partner's project a picture the material table knows as a partner's
// (type 15) is marked with its GUID and not copied.
TEST_F(HostProjectTest, PartnerPicturesAreMarkedNotCopied) {
  const fs::path app = root() / "app";
  fs::create_directories(app);
  fs::create_symlink(BUNDLO_DB_ENGINE, app / "libGXMediaService.so");
  fs::create_symlink(BUNDLO_DB_ENGINE_LAYER, app / fs::path(BUNDLO_DB_ENGINE_LAYER).filename());
  Pz4DllSetExeRootPath(app.wstring().c_str());
  DbUnInit();

  const fs::path other = root() / "pictures" / "other.png";
  ASSERT_TRUE(WritePicture(other, 20, 20, [](int, int) { return Rgb{1, 2, 3}; }));
  IPz4MaterialDbTool* tool = nullptr;
  ASSERT_EQ(QueryDBInterface(&IID_IPz4MaterialDbTool, reinterpret_cast<void**>(&tool)), S_OK);
  ASSERT_NE(tool, nullptr);
  std::vector<tagMaterialRow> rows(2);
  rows[0].Seq = 1, rows[0].GUID = L"{partner}", rows[0].Layer = png.wstring(), rows[0].ObjType = 15;
  rows[1].Seq = 2, rows[1].GUID = L"{plain}", rows[1].Layer = other.wstring(), rows[1].ObjType = 3;
  ASSERT_EQ(tool->AddMaterial(&rows), 1);
  tool->Release();

  const fs::path book = root() / "book" / "Partner.cftz";
  for (const wchar_t* type : {L"Type=10003", L"Type=1"}) {
    ASSERT_TRUE(PackedProject(book, Doc(PageXml(ClipArt(png) + ClipArt(other))), L"ModuleID=150\n" + std::wstring(type), 0));
    ASSERT_EQ(Export(book), 0) << zx::WideToUtf8(type);
    auto saved = SavedProject(root() / "book" / "Partner.jpg", "Partner.cft");
    ASSERT_TRUE(saved);
    Ref<IPage> page(saved->GetPage(0));
    Ref<IObject> partner(page->GetChild(0)), plain(page->GetChild(1));
    const bool isPartner = std::wstring(type) == L"Type=10003";
    auto coop = [](IObject* object) {
      Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object, 1));
      std::wstring guid;
      if (prj) prj->GetPropString(guid, L"ObjCoopGUID", L"");
      return guid;
    };
    EXPECT_EQ(coop(partner.get()), isPartner ? L"{partner}" : L"") << zx::WideToUtf8(type);
    EXPECT_EQ(LayerFile(partner.get()),
              isPartner ? png.wstring() : (root() / "back" / "Contents" / "CON00000.png").wstring());
    // A picture of any other type is copied as always.
    EXPECT_EQ(fs::path(LayerFile(plain.get())).parent_path(), root() / "back" / "Contents");
    EXPECT_EQ(coop(plain.get()), L"");
  }
}

}  // namespace
