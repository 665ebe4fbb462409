/*
 * Runs whole isolations on small projects built from XML and checks what they leave behind: the
 * copies under Contents, the saved .cft project, the names and location kinds of layers and masks,
 * and the return codes. A test joins object strings into pages, opens them through ProjectFromXml
 * and hands the project to the fixture's Isolate, which runs CPZPrjIsolator on the folder out. The
 * isolation changes the opened project itself, so many tests read the result from the same
 * objects, while others reopen the saved file. The text seed maker and the copy setting outlive a
 * test, so the fixture sets both and undoes both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "isolate/PrjIsolator.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "project/PzPrjObj.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"
#include "tests/IsolateSupport.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;
using namespace PubVorPE;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace isolate_test {
namespace {

// Keeps the percentages in the order they arrive, repeats included, so that a test can compare the
// whole sequence. Nothing resets it between isolations: a test that checks a second run must clear
// seen first.
struct Sink final : IIsolateProgress {
  std::vector<int32_t> seen;
  int32_t OnIsolateProgress(int32_t percent) override {
    seen.push_back(percent);
    return 1;
  }
};

// The objects go in as raw XML, so several are joined by plain concatenation, and an empty string
// makes a page without objects.
std::string Page(const std::string& id, const std::string& objects, int w = 1000, int h = 1000) {
  return "<page id=\"" + id + "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\">" + objects +
         "</page>";
}
std::string Doc(const std::string& pages) { return "<?xml version=\"1.0\"?><vortalpe version=\"1\">" + pages + "</vortalpe>"; }
// The path is pasted in unescaped, so the test root must not contain a quote, an ampersand or an
// angle bracket. Objects made here share the id "cl", by which tests recognise the one that
// stayed; std::to_string writes x with six decimals, -0.2 as -0.200000.
std::string ClipArt(const fs::path& file, double x) {
  return "<object id=\"cl\" flag=\"1\"><t x=\"" + std::to_string(x) + "\" w=\"0.3\" h=\"0.3\"/><layer kind=\"200\" file=\"" +
         file.string() + "\"><t/></layer></object>";
}

// Each test starts with two pictures that differ in format, size and content, so a copy can be
// traced to its source by extension as well as by bytes.
class IsolateTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(root() / "Temp");
    // These two settings are not part of the fixture, so TearDown has to undo them. Tests of the
    // content-library rule change the copy setting to 0 themselves, after this has run.
    SetTextSeedMaker(&MakeTestTextSeed);
    SetCopyConFilesOnUpload(1);
    png = root() / "pictures" / "flower.png";
    jpg = root() / "pictures" / "sky.jpg";
    // The factors keep the colours within a byte: x reaches 39 here, giving 234, and y reaches 47
    // in the next picture, giving 235.
    ASSERT_TRUE(WritePicture(png, 40, 30, [](int x, int) { return Rgb{x * 6, 100, 50}; }));
    ASSERT_TRUE(WritePicture(jpg, 64, 48, [](int, int y) { return Rgb{20, y * 5, 200}; }));
  }
  void TearDown() override {
    SetTextSeedMaker(nullptr);
    // Without this a test that had set 0 would pass its setting on to the next test in the same
    // process.
    SetCopyConFilesOnUpload(-888);
    RootedTest::TearDown();
  }
  // Isolates into a new folder "out"; the code.
  int32_t Isolate(IProject* project, bool keepGoing, const std::wstring& path = L"/x/Summer Trip.cftz") {
    // The folder is created when absent but not emptied, so a test that isolates twice and expects
    // numbering from CON00000 has to remove it in between. The isolator is new for each call,
    // while the sink is the fixture's and goes on collecting.
    out = root() / "out";
    fs::create_directories(out);
    CPZPrjIsolator isolator(&sink);
    return isolator.IsolatePrj(project, path, out.wstring(), keepGoing);
  }
  // Gives an empty Ref when the page is null; p holds the page until GetChild has returned.
  Ref<IObject> Object(IProject* project, int page, int index) {
    Ref<IPage> p(project->GetPage(page));
    return Ref<IObject>(p ? p->GetChild(index) : nullptr);
  }

  // The path out stays empty until Isolate first sets it, so tests that clear the folder
  // beforehand spell it root() / "out".
  fs::path png, jpg, out;
  Sink sink;
};

// Three pages use the same two pictures, six uses in all, yet only three files may come out: two
// copies and the project.
TEST_F(IsolateTest, EachPictureIsCopiedOnceAndTheSavedProjectNamesTheCopies) {
  const std::string objects = ClipArt(png, -0.2) + ClipArt(jpg, 0.2);
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", objects) + Page("p2", objects) + Page("p3", objects)),
                                L"ModuleID=150\npapername=A4");
  ASSERT_TRUE(project);
  ASSERT_EQ(Isolate(project.get(), true), 0);
  // Between the opening 1 and the closing 99 and 100 stand six values, one for each object. They
  // equal 98 * (i + 1) / 6 + 1 in integer division: 98 / 6 is 16, giving 17, and 196 / 6 is 32,
  // giving 33.
  EXPECT_EQ(sink.seen, (std::vector<int32_t>{1, 17, 33, 50, 66, 82, 99, 99, 100}));
  const Tree tree = ReadTree(out);
  ASSERT_EQ(tree.size(), 3u) << ::testing::PrintToString(tree);
  // Numbers are given in the order of first use, and a copy keeps the extension of its source.
  EXPECT_EQ(tree.at("Contents/CON00000.png"), Bytes(png));
  EXPECT_EQ(tree.at("Contents/CON00001.jpg"), Bytes(jpg));
  ASSERT_TRUE(tree.count("Summer Trip.cft"));

  // Reopening shows that the new names reached the file and were not merely changed in the project
  // held in memory.
  auto saved = OpenProject(out / "Summer Trip.cft");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->GetPageCount(), 3);
  for (int page = 0; page < 3; ++page) {
    auto a = Object(saved.get(), page, 0), b = Object(saved.get(), page, 1);
    EXPECT_EQ(LayerFile(a.get()), (out / "Contents/CON00000.png").wstring());
    EXPECT_EQ(LayerFile(b.get()), (out / "Contents/CON00001.jpg").wstring());
    // A picture copied under Contents has location kind 2 throughout these tests; one left in the
    // per-user folder has 4.
    EXPECT_EQ(LayerLocation(a.get()), 2);
    EXPECT_EQ(LayerLocation(b.get()), 2);
  }
  // The plain variant reports by objects: 98 (i + 1) / N + 1.
  sink.seen.clear();
  auto again = ProjectFromXml(root() / "book" / "b.prj", Doc(Page("p1", objects) + Page("p2", objects)));
  // The first run's files must go, because names already on disk are stepped over and the
  // numbering would not start again at zero.
  fs::remove_all(root() / "out");
  ASSERT_EQ(Isolate(again.get(), false), 0);
  // With four objects 98 / 4 is 24, giving 25, and 294 / 4 is 73, giving 74; the last object gives
  // 98 + 1 = 99.
  EXPECT_EQ(sink.seen, (std::vector<int32_t>{1, 25, 50, 74, 99, 99, 100}));
}

// SavedProjectPath and TakeConName are called without an isolator: what they return follows from
// the arguments, from the files already in the folder and, when there is no name, from the current
// date.
TEST_F(IsolateTest, NamesOfTheSavedProjectAndOfTheCopies) {
  const fs::path folder = root() / "names";
  fs::create_directories(folder / "Contents");
  EXPECT_EQ(CPZPrjIsolator::SavedProjectPath(folder.wstring(), L"/a/Summer Trip.cftz"), (folder / "Summer Trip.cft").wstring());
  // With the plain name taken, the next call has to add _1, so that an earlier saved project is
  // not overwritten.
  Write(folder / "Summer Trip.cft", "x");
  EXPECT_EQ(CPZPrjIsolator::SavedProjectPath(folder.wstring(), L"/a/Summer Trip.cftz"), (folder / "Summer Trip_1.cft").wstring());
  // A long name is cut to 30 characters.
  EXPECT_EQ(CPZPrjIsolator::SavedProjectPath(folder.wstring(), L"/a/" + std::wstring(40, L'n') + L".prj"),
            folder.wstring() + L"/" + std::wstring(30, L'n') + L".cft");
  // No name: the local date, month and day padded with spaces.
  const std::wstring dated = CPZPrjIsolator::SavedProjectPath(folder.wstring(), L"");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  wchar_t expected[64];
  // %2d pads with a space and not with a zero, so month 3 and day 5 end the name in "- 3- 5.cft".
  std::swprintf(expected, 64, L"%ls/%d-%2d-%2d.cft", folder.wstring().c_str(), local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  EXPECT_EQ(dated, expected);

  const std::wstring contents = (folder / "Contents").wstring();
  // CON00001.jpg is occupied so that the second call has to step over it. The counter belongs to
  // the caller and is left one past the number used: 0 becomes 1, and then 1 becomes 3 because
  // number 2 was given out.
  Write(folder / "Contents/CON00001.jpg", "taken");
  int32_t counter = 0;
  EXPECT_EQ(CPZPrjIsolator::TakeConName(contents, counter, L".jpg"), contents + L"/CON00000.jpg");
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(CPZPrjIsolator::TakeConName(contents, counter, L".jpg"), contents + L"/CON00002.jpg");
  EXPECT_EQ(counter, 3);
  // At the limit an empty string tells the caller that no name is left.
  counter = kMaxConNumber;
  EXPECT_EQ(CPZPrjIsolator::TakeConName(contents, counter, L".jpg"), L"");

  CPZPrjIsolator isolator(nullptr);
  // Lookups ignore the case of the path, and a later entry for the same path wins over the earlier
  // one. A hit returns 1 and fills copy, a miss returns 0.
  isolator._SetMapFile(L"/D/Photos/a.jpg", L"c1");
  std::wstring copy;
  ASSERT_EQ(isolator._GetMapFile(L"/D/PHOTOS/A.JPG", copy), 1);
  EXPECT_EQ(copy, L"c1");
  isolator._SetMapFile(L"/d/photos/A.jpg", L"c2");  // logged, and found first
  ASSERT_EQ(isolator._GetMapFile(L"/D/Photos/a.jpg", copy), 1);
  EXPECT_EQ(copy, L"c2");
  EXPECT_EQ(isolator._GetMapFile(L"/D/Photos/b.jpg", copy), 0);
}

// The codes separate the causes: nothing to isolate, a folder path that is too long, and a
// Contents folder that cannot be made.
TEST_F(IsolateTest, BadFoldersAndEmptyProjectsGiveTheirCodes) {
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", ClipArt(png, 0))));
  CPZPrjIsolator isolator(nullptr);
  EXPECT_EQ(isolator.IsolatePrj(nullptr, L"a.prj", root().wstring(), true), kIsolateNothing);
  EXPECT_EQ(isolator.IsolatePrj(project.get(), L"a.prj", L"", true), kIsolateNothing);
  // The name is sized so that the full path, separator included, has exactly 200 characters: after
  // a root of 30 characters come the separator and 169 letters.
  const fs::path deep = root() / std::string(200 - root().string().size() - 1, 'd');
  fs::create_directories(deep);
  ASSERT_EQ(deep.string().size(), 200u);
  EXPECT_EQ(isolator.IsolatePrj(project.get(), L"a.prj", deep.wstring(), true), kIsolateBadFolder);
  // The refusal comes before Contents is created, so the folder is left as it was.
  EXPECT_TRUE(fs::is_empty(deep));
  // A project whose only page has no objects gives the same code as no project at all.
  auto empty = ProjectFromXml(root() / "book" / "e.prj", Doc(Page("p1", "")));
  fs::create_directories(root() / "out");
  fs::create_directories(root() / "blocked");
  EXPECT_EQ(isolator.IsolatePrj(empty.get(), L"e.prj", (root() / "out").wstring(), false), kIsolateNothing);
  // A plain file of that name stands in the way of the folder, so creating Contents must fail.
  Write(root() / "blocked" / "Contents", "a file where the folder goes");
  EXPECT_EQ(isolator.IsolatePrj(project.get(), L"a.prj", (root() / "blocked").wstring(), true), kIsolateNoContents);
}

TEST_F(IsolateTest, MissingPicturesAreLostOnlyWithTheSecondFlag) {
  // Neither gone.png nor noext is ever written. The three objects cover a missing layer with flag
  // 0, a missing mask with flag 1 beside a good layer, and a missing layer with flag 1 beside a
  // good mask.
  const fs::path gone = root() / "pictures" / "gone.png";
  const std::string objects =
      "<object id=\"cl\" flag=\"0\"><t/><layer kind=\"200\" file=\"" + gone.string() + "\"><t/></layer></object>" +
      "<object id=\"m\" flag=\"1\"><t/><layer kind=\"200\" file=\"" + png.string() + "\"><t/></layer>"
      "<mask kind=\"400\" file=\"" + gone.string() + "\"><t/></mask></object>" +
      "<object id=\"noext\" flag=\"1\"><t/><layer kind=\"200\" file=\"" + (root() / "pictures" / "noext").string() +
      "\"><t/></layer><mask kind=\"400\" file=\"" + jpg.string() + "\"><t/></mask></object>";
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", objects)));
  ASSERT_EQ(Isolate(project.get(), true), 0);
  auto kept = Object(project.get(), 0, 0), masked = Object(project.get(), 0, 1), noext = Object(project.get(), 0, 2);
  EXPECT_EQ(LayerFile(kept.get()), gone.wstring());  // a missing layer keeps its path, dangling
  EXPECT_EQ(MaskFile(masked.get()), L"");             // a missing mask is only cleared
  // The same loss as in the first object, but with flag 1 the name is cleared. The object itself
  // stays, since it still has its mask.
  EXPECT_EQ(LayerFile(noext.get()), L"");
  // This mask gets number 1, directly after the layer of object "m": missing files use up no
  // number.
  EXPECT_EQ(MaskFile(noext.get()), (out / "Contents/CON00001.jpg").wstring());
}

TEST_F(IsolateTest, InvisibleAndEmptyObjectsLeaveTheProject) {
  const std::string objects =
      "<object id=\"hidden\" visible=\"0\"><t/><layer kind=\"200\" file=\"" + png.string() + "\"><t/></layer></object>" +
      "<object id=\"bare\"><t/></object>" + ClipArt(jpg, 0);
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", objects)));
  ASSERT_EQ(Isolate(project.get(), true), 0);
  Ref<IPage> page(project->GetPage(0));
  ASSERT_EQ(page->GetChildCount(), 1);
  auto left = Object(project.get(), 0, 0);
  EXPECT_EQ(IdOf(left.get()), "cl");
  // The one file belongs to the object that stayed; the hidden object's picture exists on disk but
  // is not copied before the object goes.
  EXPECT_EQ(ReadTree(out / "Contents").size(), 1u);
}

// Picture names come from whoever made the project: they are read where they
// point, and nothing is written anywhere but under the folder.
TEST_F(IsolateTest, NamesWithDotsAndAbsolutePathsAreOnlyRead) {
  const fs::path elsewhere = root() / "elsewhere";
  ASSERT_TRUE(WritePicture(elsewhere / "e.png", 8, 8, [](int, int) { return Rgb{1, 2, 3}; }));
  // This absolute path goes through book and out again, while the second object reaches the same
  // file by a relative name, taken from the project's folder.
  const std::string dotted = (root() / "book" / ".." / "elsewhere" / "e.png").string();
  const std::string objects = "<object id=\"a\" flag=\"1\"><t/><layer kind=\"200\" file=\"" + dotted +
                              "\"><t/></layer></object>" +
                              "<object id=\"b\" flag=\"1\"><t/><layer kind=\"200\" file=\"../elsewhere/e.png\"><t/></layer></object>";
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", objects)));
  // Taken after the project file has been written, so that only what the isolation itself writes
  // can make the two trees differ.
  const Tree before = ReadTree(root());
  ASSERT_EQ(Isolate(project.get(), true), 0);
  Tree after = ReadTree(root());
  // What lies under out is allowed and is dropped before the comparison. erase already returns the
  // next iterator, so the loop must not step forward again after it.
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("out/", 0) == 0 ? after.erase(it) : std::next(it);
  EXPECT_EQ(after, before);
  // The two names differ as texts: two copies of the one file.
  const Tree copies = ReadTree(out / "Contents");
  ASSERT_EQ(copies.size(), 2u);
  for (const auto& [name, bytes] : copies) EXPECT_EQ(bytes, Bytes(elsewhere / "e.png")) << name;
}

TEST_F(IsolateTest, ContentLibraryPicturesStayInTheUserFolderWhenNotCopied) {
  // The first object has an ObjCBGUID and a file under the per-user folder, and it keeps that
  // file. The second has neither and is copied as usual, even with the setting at 0.
  SetCopyConFilesOnUpload(0);
  const fs::path userData = zx::ToPath(CPzPath::GetPz4AppDataFolder());
  const fs::path clip = userData / "Content" / "clip.png";
  ASSERT_TRUE(WritePicture(clip, 8, 8, [](int, int) { return Rgb{9, 9, 9}; }));
  const std::string objects = "<object id=\"cl\" flag=\"1\"><t/><layer kind=\"200\" file=\"" + clip.string() +
                              "\"><t/></layer></object>" + ClipArt(png, 0.3);
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", objects)));
  auto object = Object(project.get(), 0, 0);
  {
    // This wrapper is released at the end of the block, before the isolation runs; a new one is
    // made afterwards to read the property back from the object.
    Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object.get(), 1));
    ASSERT_TRUE(prj);
    prj->SetPropString(L"ObjCBGUID", L"{content}");
  }
  ASSERT_EQ(Isolate(project.get(), true), 0);
  EXPECT_EQ(LayerFile(object.get()), clip.wstring());
  EXPECT_EQ(LayerLocation(object.get()), 4);
  {
    Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object.get(), 1));
    EXPECT_EQ(prj->GetPropInt(L"isolateProcessed", 0), 1);
  }
  EXPECT_EQ(ReadTree(out / "Contents").size(), 1u);  // only the other clip art
  // Saved through "pic": read back where the per-user folder is then.
  const std::string saved = Bytes(out / "Summer Trip.cft");
  // Pointing "pic" at another folder before reopening shows that the file stores the picture
  // relative to that name and not as an absolute path. Nothing is ever written to "moved"; only
  // the resulting name is checked.
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", (root() / "moved").wstring().c_str()), 0);
  auto reopened = OpenProject(out / "Summer Trip.cft");
  // Unregistered ahead of the assertion, so that a failed reopening does not leave the name
  // redirected for later tests.
  Lumo0TranPathRegister(L"pic", nullptr);
  ASSERT_TRUE(reopened);
  auto moved = Object(reopened.get(), 0, 0);
  EXPECT_EQ(LayerFile(moved.get()), (root() / "moved" / "Content" / "clip.png").wstring());
  // A second isolation skips it at once.
  ASSERT_EQ(Isolate(project.get(), true), 0);
  EXPECT_EQ(LayerFile(object.get()), clip.wstring());
}

}  // namespace
}  // namespace isolate_test

namespace isolate_test {
namespace {

// The leading space lets several attributes be chained directly behind an element's name. The
// value goes in unescaped, as in ClipArt.
std::string Attr(const char* name, const fs::path& value) { return std::string(" ") + name + "=\"" + value.string() + "\""; }

// A tiled frame's corners and edge are copied after its picture, each file
// once; a corner whose file is gone is cleared.
TEST_F(IsolateTest, TiledFramesCopyTheirCornersAndEdge) {
  const fs::path corner = root() / "pictures" / "corner.png", edge = root() / "pictures" / "edge.png";
  ASSERT_TRUE(WritePicture(corner, 8, 8, [](int, int) { return Rgb{1, 1, 1}; }));
  ASSERT_TRUE(WritePicture(edge, 8, 2, [](int, int) { return Rgb{2, 2, 2}; }));
  const fs::path gone = root() / "pictures" / "gone.png";
  // c1 and c3 name the same picture and c4 a file that is never made, so the five names that do
  // exist lead to four copies.
  const std::string tiled = "<object id=\"tile\" flag=\"1\"><t w=\"0.5\" h=\"0.5\"/><layer kind=\"205\"" + Attr("file", png) +
                            Attr("c1", jpg) + Attr("c2", corner) + Attr("c3", jpg) + Attr("c4", gone) + Attr("edge", edge) +
                            "><t/></layer></object>";
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", tiled)));
  ASSERT_TRUE(project);
  ASSERT_EQ(Isolate(project.get(), true), 0);
  auto object = Object(project.get(), 0, 0);
  Ref<ILayer> layer(object->GetLayer());
  ASSERT_TRUE(layer);
  const fs::path contents = out / "Contents";
  EXPECT_EQ(LayerFile(object.get()), (contents / "CON00000.png").wstring());
  // The rows follow the order of copying: corner 2 is taken before corner 1, so corner.png becomes
  // number 1 and the jpg number 2, which corner 3 then shares. For corner 4 the expected kind is
  // read from the layer itself, so that row tests only the cleared name.
  struct Case {
    PH::pe_obj_file_type which;
    std::wstring copy;
    int32_t location;
  } cases[] = {
      {PH::kPeCorner2, (contents / "CON00001.png").wstring(), 2},
      {PH::kPeCorner1, (contents / "CON00002.jpg").wstring(), 2},
      {PH::kPeCorner3, (contents / "CON00002.jpg").wstring(), 2},
      {PH::kPeCorner4, L"", layer->GetPictureLocationKind(PH::kPeCorner4)},
      {PH::kPeEdge, (contents / "CON00003.png").wstring(), 2},
  };
  for (const Case& c : cases) {
    std::wstring name;
    if (c.which == PH::kPeEdge)
      PH::GetPeLayerEdgeFileName(layer.get(), name, c.which);
    else
      PH::GetPeLayerCornerFileName(layer.get(), name, c.which);
    EXPECT_EQ(name, c.copy) << c.which;
    EXPECT_EQ(layer->GetPictureLocationKind(c.which), c.location) << c.which;
  }
  const Tree copies = ReadTree(contents);
  ASSERT_EQ(copies.size(), 4u) << ::testing::PrintToString(copies);
  EXPECT_EQ(copies.at("CON00001.png"), Bytes(corner));
  EXPECT_EQ(copies.at("CON00002.jpg"), Bytes(jpg));
  EXPECT_EQ(copies.at("CON00003.png"), Bytes(edge));
}

// In the bleed module the "bleedfr" objects are hidden and so leave the
// page; elsewhere they are copied as any other.
TEST_F(IsolateTest, BleedFramesLeaveTheBleedModulesPages) {
  const std::string bleed = "<object id=\"BleedFr\"><t w=\"1\" h=\"1\"/><layer kind=\"200\"" + Attr("file", png) +
                            "><t/></layer></object>";
  // Both rounds use the same XML, so the module alone makes the difference: 93 leaves one object
  // and one copy, 150 leaves two of each.
  for (const int module : {93, 150}) {
    SCOPED_TRACE(module);
    // Without this the second round would count the copies of the first as well.
    fs::remove_all(root() / "out");
    auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", bleed + ClipArt(jpg, 0))),
                                  L"ModuleID=" + std::to_wstring(module));
    ASSERT_TRUE(project);
    ASSERT_EQ(Isolate(project.get(), true), 0);
    Ref<IPage> page(project->GetPage(0));
    ASSERT_EQ(page->GetChildCount(), module == 93 ? 1 : 2);
    EXPECT_EQ(IdOf(Object(project.get(), 0, 0).get()), module == 93 ? "cl" : "BleedFr");
    EXPECT_EQ(ReadTree(out / "Contents").size(), module == 93 ? 1u : 2u);
  }
}

// Under the content-library rule a copyright picture is taken at its "_big"
// size when there is one.
TEST_F(IsolateTest, CopyrightPicturesTakeTheirBigFile) {
  SetCopyConFilesOnUpload(0);
  // The two files differ in size and colour because the copy is called CON00000.png in either
  // case, and only its bytes tell which source was taken.
  const fs::path small = root() / "pictures" / "mark.png", big = root() / "pictures" / "mark_big.png";
  ASSERT_TRUE(WritePicture(small, 8, 8, [](int, int) { return Rgb{3, 3, 3}; }));
  // The round with the big file runs first and deletes it at its end, so the second round finds
  // only the small one.
  for (const bool withBig : {true, false}) {
    SCOPED_TRACE(withBig);
    fs::remove_all(root() / "out");
    if (withBig) {
      ASSERT_TRUE(WritePicture(big, 32, 32, [](int, int) { return Rgb{4, 4, 4}; }));
    }
    const std::string mark = "<object id=\"LgCopyright\" flag=\"1\"><t w=\"0.1\" h=\"0.1\"/><layer kind=\"200\"" +
                             Attr("file", small) + "><t/></layer></object>";
    auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", mark)));
    ASSERT_TRUE(project);
    ASSERT_EQ(Isolate(project.get(), true), 0);
    EXPECT_EQ(LayerFile(Object(project.get(), 0, 0).get()), (out / "Contents" / "CON00000.png").wstring());
    EXPECT_EQ(Bytes(out / "Contents" / "CON00000.png"), Bytes(withBig ? big : small));
    fs::remove(big);
  }
}

// A content-library frame whose own files lie under the per-user folder
// stays there; its picture from elsewhere is copied.
TEST_F(IsolateTest, ContentLibraryFramesStayInTheUserFolder) {
  SetCopyConFilesOnUpload(0);
  const fs::path userData = zx::ToPath(CPzPath::GetPz4AppDataFolder());
  const fs::path frameMask = userData / "Content" / "frame.png";
  ASSERT_TRUE(WritePicture(frameMask, 8, 8, [](int, int) { return Rgb{5, 5, 5}; }));
  // The frame has the library file as its mask and an ordinary picture in its child "image", so a
  // single object tree meets both rules.
  const std::string frame = "<object id=\"frA\" flag=\"1\"><t w=\"0.5\" h=\"0.5\"/><mask kind=\"400\"" +
                            Attr("file", frameMask) + "><t/></mask><object id=\"image\" flag=\"1\"><t/><layer kind=\"200\"" +
                            Attr("file", png) + "><t/></layer></object></object>";
  auto project = ProjectFromXml(root() / "book" / "a.prj", Doc(Page("p1", frame)));
  ASSERT_TRUE(project);
  auto object = Object(project.get(), 0, 0);
  {
    Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object.get(), 1));
    ASSERT_TRUE(prj);
    prj->SetPropString(L"ObjCBGUID", L"{frame}");
  }
  ASSERT_EQ(Isolate(project.get(), true), 0);
  EXPECT_EQ(MaskFile(object.get()), frameMask.wstring());
  EXPECT_EQ(MaskLocation(object.get()), 4);
  {
    Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object.get(), 1));
    EXPECT_EQ(prj->GetPropInt(L"isolateProcessed", 0), 1);
  }
  // The child is treated by its own file even though its parent is marked as processed: its
  // picture is copied and takes the first number, while the mask uses none.
  Ref<IObject> inner(object->GetChild(0));
  ASSERT_TRUE(inner);
  EXPECT_EQ(LayerFile(inner.get()), (out / "Contents" / "CON00000.png").wstring());
  EXPECT_EQ(ReadTree(out / "Contents").size(), 1u);
}

}  // namespace
}  // namespace isolate_test
