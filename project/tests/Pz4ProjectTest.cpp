// The project object: state copies, paths, renaming, the session file and
// the copy with photos, over engine files the tests write.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ProjectFixture.h"
#include "engine/XmlFile.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjChecker.h"
#include "project/Pz4PrjCreator.h"
#include "project/Pz4StateBlock.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace pz4prj::testing {
namespace {

// The settings and listener doubles are members of the fixture, so the raw addresses given to
// frameWork_ stay valid for the whole test body.
class ProjectTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    frameWork_.settings = &settings_;
    frameWork_.renameListener = &listener_;
  }

  // A project opened in place over a user's engine file.
  PrjRef OpenInPlace(const fs::path& file, const std::wstring& projectPath = {}) {
    WriteEngineFile(file);
    PrjRef project(CreatePz4BasePrj());
    // Without a projectPath the project path and the engine's working file are one and the same.
    // Tests that pass a second path get a project whose saved file lies elsewhere, and that file
    // need not exist for the open to succeed.
    const std::wstring path = projectPath.empty() ? file.wstring() : projectPath;
    // This has to be an EXPECT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. A failed open is reported, but the test goes on with
    // the project.
    EXPECT_EQ(project->OpenPeProject(path.c_str(), file.wstring().c_str()), 1);
    return project;
  }

  zx::testing::SettingsDouble settings_;
  zx::testing::RenameListenerDouble listener_;
};

TEST_F(ProjectTest, StateBlockCopiesValuesListsAndPathsAndMarksTheCopyModified) {
  PrjRef a = OpenInPlace(File("a/a.cft"));
  PrjRef b = OpenInPlace(File("b/b.cft"));
  // The written engine file has three pages, so 2 is the last page and differs from an index left
  // at 0.
  ASSERT_EQ(a->SetActivePageIndex(2), 1);
  // 0x50 is 0x40 and 0x10 together. Each bit is tested by itself in the copy below, so losing one
  // of them would show.
  a->SetFlags(1, 0x50);
  a->SetAuxFlag(0);
  a->SetBkGuidList({L"G1", L"G2", L"G3"});
  a->SetAuxList({L"x"});
  // Clearing the flag after all the setters makes sure that the 1 seen in the copy later comes
  // from loading the block and not from the source.
  a->SetModified(0);
  ASSERT_EQ(a->IsModified(), 0);

  CPz4StateBlock block;
  a->SaveStateBlock(&block, kPrjStateValues | kPrjStateLists | kPrjStatePaths);
  int32_t value = -1;
  EXPECT_EQ(block.GetInt(kPrjStateIdActivePage, &value, 0), 1);
  EXPECT_EQ(value, 2);
  // The count reads 0 although three identifiers were set above, so it is a value of its own and
  // not the length of that list.
  EXPECT_EQ(block.GetInt4(kPrjStateIdBkCount, &value, 0), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(block.GetInt(kPrjStateIdBkCount, &value, 0), 0) << "the count is an entry of the second kind";
  const std::wstring path = File("a/a.cft").wstring();
  wchar_t text[300];
  // The filler makes untouched characters visible: the one right after the path must still be a #
  // after the read.
  std::fill(std::begin(text), std::end(text), L'#');
  // The result is a size in bytes with two for each character, although wchar_t has four bytes on
  // Linux. A path of 20 characters gives 40.
  EXPECT_EQ(block.GetText(kPrjStateIdProjectPath, text, 300, 0), static_cast<int32_t>(2 * path.size()));
  EXPECT_EQ(std::wstring(text, path.size()), path);
  EXPECT_EQ(text[path.size()], L'#') << "no terminator is stored";

  // The second project already has a path, an active page and flags of its own. Loading replaces
  // them, so at the end it even names the first project's file as its path.
  b->LoadStateBlock(&block, kPrjStateValues | kPrjStateLists | kPrjStatePaths);
  EXPECT_EQ(b->GetActivePageIndex(), 2);
  EXPECT_EQ(b->IsModified(), 1) << "a copy is a change, whatever the source's flag";
  EXPECT_EQ(b->GetAuxFlag(), 0);
  EXPECT_EQ(b->TestFlags(0x10, 0), 1);
  EXPECT_EQ(b->TestFlags(0x40, 0), 1);
  std::wstring out;
  // Index 5 is past a list of three and gives the last entry, while -1 gives empty text.
  // GetAuxItem differs: it answers a negative index with the element of its one-entry list.
  EXPECT_STREQ(b->GetBkGuid(out, 5), L"G3");
  EXPECT_STREQ(b->GetBkGuid(out, -1), L"");
  EXPECT_STREQ(b->GetAuxItem(out, -4), L"x");
  EXPECT_STREQ(b->GetProjectPath(out), path.c_str());
}

TEST_F(ProjectTest, StateBlockContentPartCarriesTheProperties) {
  PrjRef a = OpenInPlace(File("a/a.cft"));
  PrjRef b = OpenInPlace(File("b/b.cft"));
  a->GetPropertyWrapper()->SetPropertyString(L"Guid", L"ABC");
  CPz4StateBlock block;
  // With just the content bit set, the property has to travel without the values, lists and paths.
  // The read below defaults to empty text, so a property that was not carried over could not pass
  // as ABC.
  a->SaveStateBlock(&block, kPrjStateContent);
  b->LoadStateBlock(&block, kPrjStateContent);
  wchar_t guid[64] = {};
  b->GetPropertyWrapper()->GetPropertyString(L"Guid", guid, L"", 64);
  EXPECT_STREQ(guid, L"ABC");
}

TEST_F(ProjectTest, StateBlockLeavesValuesThatAreMissingAndSkipsEmptyListEntries) {
  PrjRef b = OpenInPlace(File("b/b.cft"));
  // The block built below has no entry for the active page, so this 1 must survive a load that
  // asks for the values.
  b->SetActivePageIndex(1);
  CPz4StateBlock block;
  block.PutText(kPrjStateIdPageBkIds, L"a", 0);
  // Index 1 is left out on purpose. Loading has to go on past the gap, as a loop that stopped at
  // the first missing index would lose this entry.
  block.PutText(kPrjStateIdPageBkIds, L"c", 2);
  // An entry that exists but is empty is dropped, and the ones after it move up: the text stored
  // at 1 is found at 0 after the load.
  block.PutText(kPrjStateIdBkGuids, L"", 0);
  block.PutText(kPrjStateIdBkGuids, L"g", 1);
  b->LoadStateBlock(&block, kPrjStateValues | kPrjStateLists);
  EXPECT_EQ(b->GetActivePageIndex(), 1);
  std::wstring out;
  EXPECT_STREQ(b->GetBkGuid(out, 0), L"g");
  EXPECT_STREQ(b->GetBkGuid(out, 1), L"g") << "one element left";
  // The page ids are checked by saving them to a second, fresh block and counting its entries. A
  // gap kept as an empty element would make it three.
  CPz4StateBlock copy;
  b->SaveStateBlock(&copy, kPrjStateLists);
  EXPECT_EQ(copy.CountIndices(kPrjStateIdPageBkIds), 2) << "two page ids: the entries 0 and 2";
}

TEST_F(ProjectTest, PaperMarginsLockAndLayoutAreProjectProperties) {
  PrjRef a = OpenInPlace(File("a/a.cft"));
  EXPECT_EQ(a->IsNotSmartLayout(), 1);
  tagPrjPaper paper;
  paper.width = 200;
  paper.height = 100;
  paper.bleed = {5, 5, 5, 5};
  paper.bindingWidth = 1.5;
  paper.orientationFixed = 1;
  wcscpy(paper.name, L"A4 landscape");
  paper.paperSpecId = 17;
  ASSERT_EQ(a->SetPaperInfo(paper), 1);
  tagPageMargin margin;
  margin.margins = {1, 2, 3, 4};
  margin.unit = 1;
  ASSERT_EQ(a->SetPageMargin(margin), 1);
  a->SetLocked(1);

  // Reading into a new structure means that the values compared below come from the project and
  // not from the structure that was filled above.
  tagPrjPaper back;
  ASSERT_EQ(a->GetPaperInfo(back), 1);
  EXPECT_EQ(back.width, 200);
  EXPECT_EQ(back.height, 100);
  EXPECT_EQ(back.bleed.right, 5);
  EXPECT_EQ(back.bindingWidth, 1.5);
  EXPECT_EQ(back.orientationFixed, 1);
  EXPECT_STREQ(back.name, L"A4 landscape");
  EXPECT_EQ(back.paperSpecId, 17);
  tagPageMargin marginBack;
  ASSERT_EQ(a->GetPageMargin(marginBack), 1);
  EXPECT_EQ(marginBack.margins.bottom, 4);
  EXPECT_EQ(marginBack.unit, 1);
  EXPECT_EQ(a->IsLocked(), 1);

  // A project on which nothing was opened has no place to keep properties. Setters and getters
  // answer 0, and asking for a page gives null instead of failing.
  PrjRef empty(CreatePz4BasePrj());
  EXPECT_EQ(empty->SetPaperInfo(paper), 0);
  EXPECT_EQ(empty->GetPageMargin(marginBack), 0);
  EXPECT_EQ(empty->GetPageCount(), 0);
  EXPECT_EQ(empty->GetPage(0), nullptr);
}

TEST_F(ProjectTest, ClosingAProjectOpenedInPlaceKeepsTheUsersFolder) {
  const fs::path file = File("mine/book.cft");
  {
    PrjRef a = OpenInPlace(file);
    EXPECT_EQ(a->CloseProject(), 1);
    EXPECT_TRUE(fs::exists(file));
    // A closed project object can be opened again. This second opening is not closed by hand, so
    // the end of the scope tests that releasing an open project spares the file too.
    EXPECT_EQ(a->OpenPeProject(file.wstring().c_str(), file.wstring().c_str()), 1);
  }
  EXPECT_TRUE(fs::exists(file)) << "releasing the project deletes no user's folder";
  // Nor the current folder for a project without a working file.
  PrjRef empty(CreatePz4BasePrj());
  // The open fails on empty paths, yet CloseProject must still cope with being called. The danger
  // is that the folder of an empty path is taken for the current one.
  EXPECT_EQ(empty->OpenPeProject(L"", L""), 0);
  empty->CloseProject();
  EXPECT_TRUE(fs::exists(fs::current_path()));
}

TEST_F(ProjectTest, RenameRefusesNamesThatAreNotBareOrTaken) {
  PrjRef a = OpenInPlace(File("w/old.cft"), Saved(L"old.cftz"));
  // The last name is the project's current one. Nothing in this test writes old.cftz, so it is
  // refused even without such a file on disk.
  for (const wchar_t* name : {L"", L".", L"..", L"a/b", L"a\\b", L"../up", L"old"}) {
    EXPECT_EQ(a->RenameProject(name), 0) << fs::path(name).string();
  }
  EXPECT_EQ(a->RenameProject(nullptr), 0);
  // The new name gets the project's extension before it is looked up, so a file taken.cftz blocks
  // the bare name "taken".
  zx::testing::WriteBytes(Saved(L"taken.cftz"), "x");
  EXPECT_EQ(a->RenameProject(L"taken"), 0);
  std::wstring path;
  // A refusal must leave no trace: the path is still the old one and the host has heard nothing.
  EXPECT_EQ(a->GetProjectPath(path), Saved(L"old.cftz"));
  EXPECT_TRUE(listener_.calls.empty());
}

TEST_F(ProjectTest, RenameOfASavedProjectMovesItsFilesAndTellsTheHost) {
  PrjRef a = OpenInPlace(File("w/old.cft"), Saved(L"old.cftz"));
  // Each file holds its own old name as content. Finding "old.ses" inside new.ses afterwards
  // proves that the file was moved and not created anew.
  for (const char* file : {"old.cftz", "old.ses", "old.jpg", "old.png"})
    zx::testing::WriteBytes(fs::path(Saved(L"")) / file, file);
  ASSERT_EQ(a->RenameProject(L"new"), 1);
  for (const char* file : {"new.cftz", "new.ses", "new.jpg", "new.png"})
    EXPECT_TRUE(fs::exists(fs::path(Saved(L"")) / file)) << file;
  EXPECT_EQ(zx::testing::ReadBytes(Saved(L"new.ses")), "old.ses");
  EXPECT_FALSE(fs::exists(Saved(L"old.cftz")));
  std::wstring path, name;
  EXPECT_EQ(a->GetProjectPath(path), Saved(L"new.cftz"));
  a->GetProjectName(name);
  EXPECT_EQ(name, L"new");
  ASSERT_EQ(listener_.calls.size(), 1u);
  EXPECT_EQ(listener_.calls[0].position, 3);
  // The host gets bare file names with their extension, old one first, and no folders.
  EXPECT_EQ(listener_.calls[0].texts, (std::vector<std::wstring>{L"old.cftz", L"new.cftz"}));
}

// Names in the user's own script: every conversion between wide text and
// file paths must take UTF-8, never the C library's narrow locale.
TEST_F(ProjectTest, ProjectsNamedInChineseSaveRenameAndMoveTheirFiles) {
  PrjRef a = OpenInPlace(File("w/old.cft"), Saved(L"\u65c5\u884c.cftz"));
  // Just two of the files that belong to a project exist here, so the rename must also succeed
  // when there are no pictures to move.
  for (const std::wstring& file : {L"\u65c5\u884c.cftz", L"\u65c5\u884c.ses"})
    zx::testing::WriteBytes(zx::ToPath(Saved(file)), "x");
  ASSERT_EQ(a->RenameProject(L"\u7167\u7247\u4e66"), 1);
  EXPECT_TRUE(fs::exists(zx::ToPath(Saved(L"\u7167\u7247\u4e66.cftz"))));
  EXPECT_TRUE(fs::exists(zx::ToPath(Saved(L"\u7167\u7247\u4e66.ses"))));
  std::wstring name;
  a->GetProjectName(name);
  EXPECT_EQ(name, L"\u7167\u7247\u4e66");
  ASSERT_EQ(listener_.calls.size(), 1u);
  EXPECT_EQ(listener_.calls[0].texts, (std::vector<std::wstring>{L"\u65c5\u884c.cftz", L"\u7167\u7247\u4e66.cftz"}));
}

TEST_F(ProjectTest, RenameOfANeverSavedProjectGivesTheFromTemplateFlag) {
  // No old.cftz is written, which is what makes this project a never saved one: there is nothing
  // to move and no one to tell.
  PrjRef a = OpenInPlace(File("w/old.cft"), Saved(L"old.cftz"));
  // In this case 0 does not mean a refusal, as the path below has changed. A caller who needs to
  // know whether the name was taken over must compare the path.
  EXPECT_EQ(a->RenameProject(L"other"), 0) << "not made from a template";
  std::wstring path;
  EXPECT_EQ(a->GetProjectPath(path), Saved(L"other.cftz")) << "the name changes all the same";
  EXPECT_TRUE(listener_.calls.empty());
}

TEST_F(ProjectTest, SessionFileHoldsTheListsAndDropsPhotosThatAreGone) {
  // The working file and the project path lie in different folders, which shows that the session
  // file goes beside the project path, with the extension changed to .ses.
  PrjRef a = OpenInPlace(File("w/s.cft"), File("saved/s.cftz").wstring());
  const std::wstring one = File("photos/1.jpg").wstring(), two = File("photos/2.jpg").wstring();
  zx::testing::WriteBytes(one, "1");
  zx::testing::WriteBytes(two, "2");
  tagPrjPhotoList list;
  list.photos = {one, two};
  // Worked through for the text expected below: the first three parts are written low byte first,
  // as 67452301, AB89 and EFCD, and the last eight bytes follow in order. All sixteen bytes add up
  // to 0x7F8, of which the low byte F8 is appended.
  GUID id{0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
  list.contentIds = {id};
  ASSERT_EQ(a->SaveSessionFile(list, 0), 0);

  const fs::path ses = File("saved/s.ses");
  EXPECT_EQ(zx::ReadProfileString(ses, L"PhotoBins", L"PhotoNum"), L"2");
  EXPECT_EQ(zx::ReadProfileString(ses, L"PhotoBins", L"Photo1"), one);
  EXPECT_EQ(zx::ReadProfileString(ses, L"PhotoBins", L"Photo2"), two);
  EXPECT_EQ(zx::ReadProfileString(ses, L"ContentIDs", L"ContentNum"), L"1");
  // The Windows byte order of the identifier, then the bytes' sum (0xF8).
  EXPECT_EQ(zx::ReadProfileString(ses, L"ContentIDs", L"ContentID1"), L"67452301AB89EFCD1032547698BADCFEF8");
  EXPECT_TRUE(zx::ProfileDocument().Load(ses) == zx::ProfileDocument::LoadResult::Loaded);
  // The default "?" tells a key stored with an empty value from a key that is not there.
  EXPECT_EQ(zx::ReadProfileString(ses, L"Warning", L"WarningTypes", L"?"), L"");
  EXPECT_EQ(zx::ReadProfileString(ses, L"PrjPhotos", L"PhotoNum"), L"0");

  tagPrjPhotoList shared;
  shared.sharedPhotos = {one, two};
  ASSERT_EQ(a->SaveSessionFile(shared, 1), 0);
  // The shared list is merged and not replaced: after one and two, saving one again leaves two
  // entries. The bins keep their two photos as well, although the list passed here has none.
  shared.sharedPhotos = {fs::path(one).wstring()};
  ASSERT_EQ(a->SaveSessionFile(shared, 1), 0);
  EXPECT_EQ(zx::ReadProfileString(ses, L"PhotoSharePic", L"PhotoNum"), L"2") << "no photo twice";
  EXPECT_EQ(zx::ReadProfileString(ses, L"PhotoBins", L"PhotoNum"), L"2") << "sharing keeps the bins";

  // The photo vanishes from disk while the session file still names it. Loading has to drop it
  // from the bins and from the shared photos alike.
  fs::remove(two);
  tagPrjPhotoList back;
  // The stale entry shows that loading replaces the caller's list instead of adding to it. The
  // failed load at the end empties the list as well.
  back.photos = {L"stale"};
  ASSERT_EQ(a->LoadSessionFile(back), 0);
  EXPECT_EQ(back.photos, std::vector<std::wstring>{one});
  ASSERT_EQ(back.contentIds.size(), 1u);
  EXPECT_TRUE(back.contentIds[0] == id);
  EXPECT_EQ(back.sharedPhotos, std::vector<std::wstring>{one});

  PrjRef empty(CreatePz4BasePrj());
  EXPECT_EQ(empty->SaveSessionFile(list, 0), E_FAIL);
  EXPECT_EQ(empty->LoadSessionFile(back), E_FAIL);
  EXPECT_TRUE(back.photos.empty());
}

TEST_F(ProjectTest, CopyWithPhotosReportsAFolderThatCannotBeWritten) {
  PrjRef a = OpenInPlace(File("w/c.cft"));
  // Root writes anywhere but into /sys, which refuses even root.
  fs::path folder = "/sys";
  if (geteuid() != 0) {
    // The folder itself exists and can be entered but not written, so the copy fails on the write
    // and not on a missing folder.
    folder = File("locked/x").parent_path();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // A folder that refuses the write is reported as the plain errno value, while a null folder or a
  // project never opened gives E_FAIL. Callers have to tell the two kinds apart.
  EXPECT_EQ(a->CopyProjectWithPhotos(folder.wstring().c_str(), 0), EACCES);
  // Write access is given back so that the folder can be cleared away afterwards.
  if (geteuid() != 0) fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(a->CopyProjectWithPhotos(nullptr, 0), E_FAIL);
  PrjRef empty(CreatePz4BasePrj());
  EXPECT_EQ(empty->CopyProjectWithPhotos(File("any").wstring().c_str(), 0), E_FAIL);
}

TEST_F(ProjectTest, ReservedPositionsAndCloneArguments) {
  PrjRef a = OpenInPlace(File("w/r.cft"));
  // The value is the standard HRESULT for "not implemented".
  EXPECT_EQ(a->Reserved12(), static_cast<HRESULT>(0x80004001u));
  EXPECT_EQ(a->CloneProject(nullptr), PubVorPE::E_INVALIDARG);
  EXPECT_EQ(a->NewFromTemplateEx(nullptr, 0, nullptr), E_FAIL);
  IPz4PrjChecker* first = a->CreateChecker();
  IPz4PrjChecker* second = a->CreateChecker();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second) << "built once and kept, a reference for each caller";
  first->Release();
  second->Release();
  EXPECT_EQ(a->TestFlags(0x1, 0), 1);
  EXPECT_EQ(a->SetModified(1), 1);
  a->SetSaveMark(1);
  // The project is already modified at this point, so the save mark is cleared by the call itself
  // and not by a change of the flag.
  a->SetModified(1);
  EXPECT_EQ(a->GetSaveMark(), 0) << "a change clears the save mark";
}

}  // namespace
}  // namespace pz4prj::testing

namespace pz4prj::testing {
namespace {

// A host creator whose project is the library's own, counted.
class ProjectCreator final : public CPz4PrjUnknown<IPz4PrjCreator> {
 public:
  // Counts the requests and not the projects handed out, as it goes up before a refusal too.
  int projects = 0;
  // Set to false, the creator answers with null, which makes the library fall back on its own
  // project.
  bool give = true;
  IPz4Prj* CreatePrj(intptr_t a, intptr_t b) override {
    ++projects;
    args = {a, b};
    return give ? CreatePz4BasePrj() : nullptr;
  }
  IPz4PrjPage* CreatePage() override { return nullptr; }
  std::vector<intptr_t> args;
};

TEST_F(ProjectTest, CreatorsAskTheHostModuleFirstAndAttachTheEngineProject) {
  zx::testing::ModuleDouble module;
  frameWork_.module = &module;
  auto* creator = new ProjectCreator;
  module.queried = static_cast<IPz4PrjCreator*>(creator);

  // A new creator starts with the one reference that the test keeps until its last line. Without
  // this extra one, the library's release would destroy the object while the test still uses it.
  creator->AddRef();  // the library releases what the query handed out
  PrjRef hosted(CreatePz4Prj());
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(creator->projects, 1);
  EXPECT_EQ(creator->args, (std::vector<intptr_t>{0, 0}));

  creator->give = false;
  creator->AddRef();
  PrjRef fallback(CreatePz4Prj());
  ASSERT_NE(fallback, nullptr) << "the library's own project";
  EXPECT_EQ(creator->projects, 2);
  // The two references added for the two queries must be gone, which leaves the test's own. Adding
  // one then gives 2, and a missed release would give 3.
  EXPECT_EQ(creator->AddRef(), 2u) << "every creator handed out was released";
  creator->Release();

  const fs::path file = File("e/e.cft");
  WriteEngineFile(file);
  Ref<PubVorPE::IProject> engine(OpenPeprj(file.wstring().c_str()));
  // From here on the module offers no creator, so the last project comes from the library, with
  // the engine project already attached.
  module.queried = nullptr;
  PrjRef attached(CreatePz4Prj(engine.get()));
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->GetPePrj(), engine.get());
  // Attaching the engine project that is already attached is accepted, and its pages can still be
  // counted.
  EXPECT_EQ(attached->AttachPeProject(engine.get()), 1);
  EXPECT_EQ(attached->GetPageCount(), 3);
  creator->Release();
}

}  // namespace
}  // namespace pz4prj::testing
