/*
 * Drives the upload packer inside the test process, from a project file to the finished JPEG.
 * ProjectFromXml writes a small project, Export runs the packer with a recorded progress, and the
 * tests take the package apart again: info block, carried container, unpacked folder, reopened
 * project. Two tests skip the packer and call single steps on an opened project, the preparation
 * of covers and paper and the refresh of spread covers. The text prototype maker and the copy
 * setting live outside the packer, so the fixture sets them before each test and puts them back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "contentdb/formats/JpgCarrier.h"
#include "isolate/PrjIsolator.h"
#include "pack/PZPackFile.h"
#include "package/PZUploadPacker.h"
#include "platform/Text.h"
#include "platform/pz4cb/Pz4CB.h"
#include "platform/pz4cb/StandIn.h"
#include "prj/PackProject.h"
#include "build/PrepareProject.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"
#include "tests/IsolateSupport.h"

// This file's using-directives stay in it: test programs compile several
// files as one unit.
namespace export_project_test {

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;
using namespace PubVorPE;

namespace {

// The id and the objects are pasted in as they are, without escaping, so callers pass finished
// markup.
std::string PageXml(const std::string& id, const std::string& objects) {
  return "<page id=\"" + id + "\" width=\"1000\" height=\"1000\">" + objects + "</page>";
}
// With no pages this is still a well-formed document, which the test of failure codes uses to get
// a project that opens but has nothing to draw.
std::string Doc(const std::string& pages) { return "<?xml version=\"1.0\"?><vortalpe version=\"1\">" + pages + "</vortalpe>"; }
// A picture object whose layer refers to the file by its full path. std::to_string writes six
// decimals, so -0.2 becomes "-0.200000".
std::string ClipArt(const fs::path& file, double x) {
  return "<object id=\"cl\" flag=\"1\"><t x=\"" + std::to_string(x) + "\" w=\"0.3\" h=\"0.3\"/><layer kind=\"200\" file=\"" +
         file.string() + "\"><t/></layer></object>";
}

// Owns the packer and two source pictures; one packer serves all the exports of a test.
class ExportProjectTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(root() / "Temp");
    // This and the next setting are made through free functions, not on the packer, so they would
    // reach later tests if TearDown did not reset them.
    SetTextSeedMaker(&MakeTestTextSeed);
    SetCopyConFilesOnUpload(1);
    png = root() / "pictures" / "flower.png";
    jpg = root() / "pictures" / "sky.jpg";
    // WritePicture casts each component to one byte, so the gradients stay below 256: 39 × 6 = 234
    // here and 47 × 5 = 235 in the next picture.
    ASSERT_TRUE(WritePicture(png, 40, 30, [](int x, int) { return Rgb{x * 6, 100, 50}; }));
    ASSERT_TRUE(WritePicture(jpg, 64, 48, [](int, int y) { return Rgb{20, y * 5, 200}; }));
    packer = fnPZUploadPackCreator();
    ASSERT_NE(packer, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp failed, so there may be no packer yet. The object
    // is freed through its own method, not with delete.
    if (packer) packer->DeletingDestructor(1);
    SetTextSeedMaker(nullptr);
    SetCopyConFilesOnUpload(-888);
    RootedTest::TearDown();
  }
  // The three pages of two clip arts; `missing` names the PNG of pages 2 and 3.
  fs::path MakeBook(const fs::path& missing = {}) {
    // Page 0 keeps the real PNG in any case. A missing picture is therefore used exactly twice, on
    // pages 1 and 2, and the log test expects it listed twice.
    const fs::path book = root() / "book" / "Summer.prj";
    std::string pages;
    for (int p = 0; p < 3; ++p)
      pages += PageXml("p" + std::to_string(p), ClipArt(p > 0 && !missing.empty() ? missing : png, -0.2) + ClipArt(jpg, 0.2));
    EXPECT_TRUE(ProjectFromXml(book, Doc(pages), L"ModuleID=150\npapername=A4"));
    return book;
  }
  // Exports with the fixture's callback and returns the packer's code. The record of percents is
  // cleared first, so it covers the latest call alone; `packed` is not cleared.
  int32_t Export(const fs::path& project, const fs::path& log = {}) {
    progress.seen.clear();
    // Kept in a variable because the packer gets a pointer into it, which must stay valid during
    // the whole call.
    const std::wstring logText = log.wstring();
    return packer->Export4UploadPrint(project.wstring().c_str(), &Progress::Callback, &progress, packed,
                                      log.empty() ? nullptr : logText.c_str());
  }

  IPZUploadPacker* packer = nullptr;
  Progress progress;
  wchar_t packed[260] = {};
  fs::path png, jpg;
};

TEST_F(ExportProjectTest, AProjectIsPackedWithItsPictures) {
  const fs::path book = MakeBook();
  ASSERT_EQ(Export(book, root() / "err.log"), 0) << Bytes(root() / "err.log");
  // The percents never fall, but 91 and 100 come twice; the whole sequence is fixed, so a step
  // added to the export shows up here.
  EXPECT_EQ(progress.seen, (std::vector<int32_t>{2, 17, 31, 47, 61, 75, 91, 91, 92, 94, 98, 100, 100}));
  const fs::path package = root() / "book" / "Summer.jpg";
  EXPECT_EQ(std::wstring(packed), package.wstring());

  tagPackedInfoHead head{};
  // The structure carries its own size, set before the reader gets it.
  head.cbSize = sizeof head;
  ASSERT_EQ(ReadJpgInfoBlock(package.wstring().c_str(), &head), 1);
  EXPECT_EQ(head.PageCount, 3);
  EXPECT_EQ(std::u16string(head.PaperName), u"A4");

  const fs::path psk = root() / "carried.psk";
  // Success is 1 here but 0 for Unpack below.
  ASSERT_EQ(ExtractFileFromJpg(package.wstring().c_str(), psk.wstring().c_str(), nullptr), 1);
  CPZPackFile container;
  ASSERT_EQ(container.Unpack(psk.wstring().c_str(), (root() / "back").wstring().c_str()), 0);
  const Tree tree = ReadTree(root() / "back");
  // Three pages with two pictures each make six references, yet the container holds three files:
  // the project and one copy of each picture.
  ASSERT_EQ(tree.size(), 3u) << ::testing::PrintToString(tree);
  EXPECT_TRUE(tree.count("Summer.cft"));
  // The copies are byte for byte the sources, so the pictures are not encoded anew. Numbers follow
  // first use: the PNG is the first object of page 0, the JPEG the second.
  EXPECT_EQ(tree.at("Contents/CON00000.png"), Bytes(png));
  EXPECT_EQ(tree.at("Contents/CON00001.jpg"), Bytes(jpg));

  auto saved = OpenProject(root() / "back" / "Summer.cft");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->GetPageCount(), 3);
  for (int p = 0; p < 3; ++p) {
    Ref<IPage> page(saved->GetPage(p));
    Ref<IObject> a(page->GetChild(0)), b(page->GetChild(1));
    // The layers now point below the folder the container was unpacked to, not to the source
    // pictures, so the packed project brings its own files along.
    EXPECT_EQ(LayerFile(a.get()), (root() / "back" / "Contents" / "CON00000.png").wstring());
    EXPECT_EQ(LayerFile(b.get()), (root() / "back" / "Contents" / "CON00001.jpg").wstring());
    EXPECT_EQ(LayerLocation(a.get()), 2);
    EXPECT_EQ(LayerLocation(b.get()), 2);
  }
  // The project's own file and pictures are as they were.
  EXPECT_EQ(LayerFile(Ref<IObject>(Ref<IPage>(OpenProject(book)->GetPage(0))->GetChild(0)).get()), png.wstring());
}

TEST_F(ExportProjectTest, LostPicturesAreListedInTheLog) {
  const fs::path gone = root() / "pictures" / "gone.png";
  const fs::path book = MakeBook(gone);
  const fs::path log = root() / "err.log";
  EXPECT_EQ(Export(book, log), 909);
  EXPECT_FALSE(fs::exists(root() / "book" / "Summer.jpg"));
  const std::string text = Bytes(log);
  // The same file appears once for each page that uses it, not once in all.
  const std::string section = "[LostFilesS]\n" + gone.string() + "\n" + gone.string() + "\n[LostFilesE]\n";
  ASSERT_NE(text.find(section), std::string::npos) << text;
  // Without a log the isolation stops at the first.
  EXPECT_EQ(Export(book), 909);
  EXPECT_FALSE(fs::exists(root() / "book" / "Summer.jpg"));
  // A failed export must clear its working files too, after the run with a log as well as the one
  // without.
  EXPECT_TRUE(ReadTree(root() / "Temp").empty());
}

TEST_F(ExportProjectTest, ProjectsThatDoNotOpenOrShowGiveTheirCodes) {
  fs::create_directories(root() / "book");
  Write(root() / "book" / "junk.prj", "not a project");
  EXPECT_EQ(Export(root() / "book" / "junk.prj"), 103);
  // It opens, but its picture cannot be drawn: no page.
  ASSERT_TRUE(ProjectFromXml(root() / "book" / "empty.prj", Doc(""), L"ModuleID=150"));
  // Doc("") has no page at all, which gives 106 rather than the 103 of a file that does not open.
  EXPECT_EQ(Export(root() / "book" / "empty.prj"), 106);
  // A module the packer does not build packages of: no progress at all.
  ASSERT_TRUE(ProjectFromXml(root() / "book" / "other.prj", Doc(PageXml("p", ClipArt(png, 0))), L"ModuleID=85"));
  EXPECT_EQ(Export(root() / "book" / "other.prj"), 104);
  // Export clears the record at its start, so this speaks for the last call, the one with module
  // 85.
  EXPECT_TRUE(progress.seen.empty());
}

// Module 91 books lose cover pages by their kind; the paper size comes from
// "paperw2"/"paperh2" only when both are set.
TEST_F(ExportProjectTest, PreparationOfCoversAndPaper) {
  const std::string pages = PageXml("outFrontCover", "") + PageXml("inner1", "") + PageXml("inner2", "") +
                            PageXml("innerBackCover", "") + PageXml("outBackCover1", "");
  // A book type and the page ids that must remain: "crystalbook" loses the two back covers,
  // "CanvasBook" keeps all five pages, and without a type the front cover goes as well.
  struct Case {
    const wchar_t* type;
    std::vector<std::string> left;
  } cases[] = {
      {L"crystalbook", {"outFrontCover", "inner1", "inner2"}},
      {L"CanvasBook", {"outFrontCover", "inner1", "inner2", "innerBackCover", "outBackCover1"}},
      {L"", {"inner1", "inner2"}},
  };
  for (const Case& c : cases) {
    // A paperw2 of 0.001 does not count as set, so paperw must stay 30 although paperh2 is 50. An
    // empty type leaves the property out instead of storing an empty value.
    const std::wstring props = std::wstring(L"ModuleID=91\npaperw=30\npaperh=20\npaperw2=0.001\npaperh2=50\n") +
                               (*c.type ? L"luxurybooktype=" + std::wstring(c.type) : L"");
    ASSERT_TRUE(ProjectFromXml(root() / "book" / "lux.prj", Doc(pages), props));
    auto project = OpenPackProject((root() / "book" / "lux.prj").wstring().c_str());
    ASSERT_TRUE(project);
    PrepareProject(*project, 91, nullptr);
    std::vector<std::string> left;
    for (int i = 0; i < project->EnginePageCount(); ++i) left.push_back(project->EnginePageId(i));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(project->GetEngineProperty(L"paperw", 260), L"30");
    EXPECT_EQ(project->GetEngineProperty(L"paperw2", 260), L"0.001");
  }
  ASSERT_TRUE(ProjectFromXml(root() / "book" / "p.prj", Doc(PageXml("p", "")), L"ModuleID=150\npaperw2=40\npaperh2=25.5"));
  auto project = OpenPackProject((root() / "book" / "p.prj").wstring().c_str());
  PrepareProject(*project, 150, nullptr);
  // Both values are set this time, so 40 and 25.5 become the paper size, and paperw2 reads 0
  // afterwards.
  EXPECT_EQ(project->GetEngineProperty(L"paperw", 260), L"40");
  EXPECT_EQ(project->GetEngineProperty(L"paperh", 260), L"25.5");
  EXPECT_EQ(project->GetEngineProperty(L"paperw2", 260), L"0");
}

// The spread cover's content is looked up through the content browser; the
// stand-in logs every call.
TEST_F(ExportProjectTest, SpreadCoverContentComesFromTheContentBrowser) {
  void* module = ::dlopen(PZ4CB_STANDIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto create = reinterpret_cast<pz4cb::PFN_CreateCBInst>(::dlsym(module, "fnCreateCBInst"));
  auto setScript = reinterpret_cast<ZxPz4CBStandInSetScriptProc>(::dlsym(module, "ZxPz4CBStandIn_SetScript"));
  auto getLog = reinterpret_cast<ZxPz4CBStandInGetLogProc>(::dlsym(module, "ZxPz4CBStandIn_GetLog"));
  ASSERT_TRUE(create && setScript && getLog);
  // The first call asks for the length without the closing zero. The buffer gets one character
  // more for that zero, and the last resize drops it again.
  auto logText = [&] {
    std::string text(getLog(nullptr, 0) + 1, '\0');
    getLog(text.data(), text.size());
    text.resize(text.size() - 1);
    return text;
  };
  // Two spread cover pages with an ordinary page between them: the log must show two lookups and
  // none for "inner".
  const std::string pages = PageXml("spreadedCoverPage", ClipArt(png, 0)) + PageXml("inner", "") +
                            PageXml("spreadedCoverPage2", ClipArt(jpg, 0));
  ASSERT_TRUE(ProjectFromXml(root() / "book" / "lux.prj", Doc(pages), L"ModuleID=91\nCoverGuid={cover}"));
  auto project = OpenPackProject((root() / "book" / "lux.prj").wstring().c_str());
  ASSERT_TRUE(project);

  // The item says it is not ready, but fetching it works, so the refresh has to go through Fetch
  // before it asks for the content.
  setScript("guid={cover}\nready=0\nfetch=1\n");
  pz4cb::IContentBrowser* browser = nullptr;
  ASSERT_EQ(create(&browser), 1);
  project->RefreshSpreadCovers(91, browser);
  // One page's lookup. 91 is the module and {cover} the project's CoverGuid; the "Destroyed" lines
  // show that the refresh gives back the references it took.
  const std::string one =
      "QueryInterface IContentService\nQueryInterface IContentQuery\nSetIntCondition 9 91\nSetIntCondition 10 0\n"
      "SetStringCondition 11 \"{cover}\"\nRunQuery 1\nItem.QueryInterface IContentEntry\nIsReady\n"
      "Fetch 0 0 1\nGetContentObject\nDestroyed item\nDestroyed query\nDestroyed service\nDestroyed content\n";
  EXPECT_EQ(logText(), "fnCreateCBInst\n" + one + one);

  // An item that is neither ready nor fetched ends the refresh at the first page.
  setScript("ready=0\nfetch=0\n");
  browser->Release();
  browser = nullptr;
  ASSERT_EQ(create(&browser), 1);
  // The log keeps growing, so its length is noted here, after the new browser was created, and
  // just the refresh's own calls are compared.
  const size_t before = logText().size();
  project->RefreshSpreadCovers(91, browser);
  const std::string after = logText().substr(before);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n') > 0, true);
  // No second RunQuery: the failure on the first cover page keeps the second from being looked up.
  EXPECT_EQ(after.find("RunQuery", after.find("RunQuery") + 1), std::string::npos) << after;
  EXPECT_EQ(after.find("GetContentObject"), std::string::npos);
  // Without a content browser nothing happens.
  project->RefreshSpreadCovers(91, nullptr);
  // The browser's code lies in the loaded module, so its reference is given back before the module
  // is closed.
  browser->Release();
  ::dlclose(module);
}

}  // namespace

namespace {

// With no prototype maker of the test's, texts come from the project
// library's factory.
TEST_F(ExportProjectTest, TextsBecomePicturesThroughTheFactorysPrototype) {
  // Undoes the fixture's setting for this test.
  SetTextSeedMaker(nullptr);
  const std::string text = "<object id=\"words\"><t w=\"0.3\" h=\"0.1\"/><layer kind=\"201\"><t/><text>Hello</text></layer></object>";
  const fs::path book = root() / "book" / "Text.prj";
  ASSERT_TRUE(ProjectFromXml(book, Doc(PageXml("p", ClipArt(png, 0.3) + text)), L"ModuleID=150"));
  ASSERT_EQ(Export(book), 0);
  const fs::path psk = root() / "carried.psk";
  ASSERT_EQ(ExtractFileFromJpg((root() / "book" / "Text.jpg").wstring().c_str(), psk.wstring().c_str(), nullptr), 1);
  CPZPackFile container;
  ASSERT_EQ(container.Unpack(psk.wstring().c_str(), (root() / "back").wstring().c_str()), 0);
  auto saved = OpenProject(root() / "back" / "Text.cft");
  ASSERT_TRUE(saved);
  Ref<IPage> page(saved->GetPage(0));
  // The page went in with two objects and comes out with three: the clip art, the new picture, and
  // the text itself, kept but hidden right behind the picture.
  ASSERT_EQ(page->GetChildCount(), 3);
  Ref<IObject> picture(page->GetChild(1)), hidden(page->GetChild(2));
  EXPECT_EQ(IdOf(picture.get()), "text2picobj");
  EXPECT_EQ(IdOf(hidden.get()), "words");
  EXPECT_EQ(hidden->GetVisible(), 0);
  // The clip art took CON00000, so the file made for the text is the next number. It belongs to
  // the picture's mask, not to its layer.
  EXPECT_EQ(MaskFile(picture.get()), (root() / "back" / "Contents" / "CON00001.tiff").wstring());
  EXPECT_EQ(MaskLocation(picture.get()), 2);
}

}  // namespace

}  // namespace export_project_test
