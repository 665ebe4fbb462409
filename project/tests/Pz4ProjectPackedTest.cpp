// The project object over the folder manager and the page objects: made
// from a template, saved as a packed project, opened again, and its pages.
#include <filesystem>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <regex>
#include <string>

#include "ProjectFixture.h"
#include "testing/ChildProcess.h"
#include "engine/XmlFile.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace pz4prj::testing {
namespace {

// 3 March 2011, noon UTC.
constexpr int64_t kMarch3 = 1299153600;

// The buffer starts zeroed, so a lookup that writes nothing gives an empty string. Values are read
// through a buffer of 1024 wide characters, which is ample for the paths and identifiers compared
// here.
std::wstring Property(IPz4Prj& project, const wchar_t* key) {
  wchar_t buffer[1024] = {};
  project.GetPropertyWrapper()->GetPropertyString(key, buffer, L"", 1024);
  return buffer;
}

// The packed tests run with and without a host framework.
class PackedTest : public EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Calls the RootedTest setup directly and then makes its own fnPz4PrjInit call, because the
  // first argument depends on the test parameter: a framework double, or null.
  void SetUp() override {
    zx::testing::RootedTest::SetUp();
    // The clock is fixed before any project exists, because default file names and SignNum both
    // carry the date and are compared with 20110303 below.
    zx::SetCalendarTimeForTests(kMarch3);
    if (GetParam()) {
      module_.name = L"Books";
      module_.id = 150;
      // The framework double holds a plain pointer to module_. Both are members of the fixture, so
      // they live as long as the test body.
      frameWork_.module = &module_;
    }
    ASSERT_EQ(fnPz4PrjInit(GetParam() ? &frameWork_ : nullptr, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
    Pz4DllSetExeRootPath(root().wstring().c_str());
    // copy_file does not create directories, so this relies on File() giving a path whose parent
    // folder is already there.
    fs::copy_file(Seed("ContentsCreateTemplate.prj"), File("PETemplate/ContentsCreateTemplate.prj"));
    template_ = File("PETemplate/ContentsCreateTemplate.prj").wstring();
  }
  void TearDown() override {
    zx::ResetCalendarTimeForTests();
    EngineTest::TearDown();
  }
  // Stem of the default project name: the module's name when a framework is present, otherwise
  // untitled. With the fixed date the first project becomes "Books 20110303.cftz" or "untitled
  // 20110303.cftz".
  std::wstring Base() const { return GetParam() ? L"Books" : L"untitled"; }

  zx::testing::FrameworkDouble frameWork_;
  zx::testing::ModuleDouble module_;
  std::wstring template_;
};

// One long chain in which later steps lean on earlier ones: the saved file is the source of every
// copy opened below, and its presence on disk forces the _2 suffix further down.
TEST_P(PackedTest, CreateSaveAndOpenAgain) {
  PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(template_.c_str(), nullptr, L""), 1);
  std::wstring path, folder;
  // The path is settled at creation, before anything has been written there.
  EXPECT_EQ(made->GetProjectPath(path), Saved(Base() + L" 20110303.cftz"));
  EXPECT_EQ(Property(*made, L"Type"), L"10002");
  EXPECT_EQ(Property(*made, L"pz4FileVersion"), L"1");
  // The third group is matched in lower case while the others are upper case, so the pattern
  // cannot be folded into one character class without changing what it accepts.
  EXPECT_TRUE(std::regex_match(zx::WideToUtf8(Property(*made, L"Guid")),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  // regex_match covers the whole string, so the value must be exactly 16 digits: the 8 of the date
  // and 8 more.
  const std::string sign = zx::WideToUtf8(Property(*made, L"SignNum"));
  EXPECT_TRUE(std::regex_match(sign, std::regex("20110303[0-9]{8}"))) << sign;
  EXPECT_EQ(Property(*made, L"TemplatePath"), template_);
  EXPECT_EQ(made->GetActivePageIndex(), 0);
  EXPECT_EQ(made->IsFromTemplate(), 1);
  made->GetProjectFolder(folder);
  EXPECT_TRUE(fs::is_directory(folder));

  // With no target given, the save goes to the project's own path, which is why the packed bytes
  // are read from `path` afterwards. The preview lands in the working folder.
  ASSERT_EQ(made->SaveProject(nullptr, nullptr, 13), 1);
  int width = 0, height = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension((fs::path(folder) / L"preview.jpg").wstring().c_str(), width,
                                                height, 0));
  // Only the longer side is fixed at 640; the other follows from the shape of the page.
  EXPECT_EQ(std::max(width, height), 640);
  const std::string packed = zx::testing::ReadBytes(path);
  ASSERT_GT(packed.size(), 4u);
  // FF D8 are the two bytes that open a JPEG stream, so picture viewers can recognise the project
  // file.
  EXPECT_EQ(packed.substr(0, 2), "\xFF\xD8") << "a packed project is a picture";
  if (GetParam()) {
    EXPECT_EQ(Property(*made, L"ModuleID"), L"150");
    EXPECT_EQ(Property(*made, L"ModuleName"), L"Books");
    EXPECT_EQ(Property(*made, L"PAGESPRINTINONESIDE"), L"1");
  }

  // The first project stays open on purpose: the same file is opened a second time beside it, and
  // the two must not share a working folder.
  PrjRef opened(CreatePz4Prj());
  ASSERT_EQ(opened->OpenProject(path.c_str()), 1);
  EXPECT_EQ(opened->GetPageCount(), made->GetPageCount());
  EXPECT_EQ(opened->GetActivePageIndex(), made->GetActivePageIndex());
  {
    // The inner block releases the page object before the projects are used further.
    PageRef page(opened->GetPage(0));
    PubVorPE::SIZE size;
    page->GetPaperSize(size);
    EXPECT_EQ(size.cx, 3000) << "the stored paper comes back";
    EXPECT_EQ(size.cy, 2000);
  }
  // These values identify the project and must survive the round trip unchanged. The Guid matters
  // most, since the older extension below gets a new one.
  for (const wchar_t* key : {L"Guid", L"SignNum", L"Type", L"TemplatePath"})
    EXPECT_EQ(Property(*opened, key), Property(*made, key)) << zx::WideToUtf8(key);
  std::wstring openedFolder;
  opened->GetProjectFolder(openedFolder);
  EXPECT_NE(openedFolder, folder) << "each open works in a folder of its own";

  // The older extension, written exactly so, opens the packed way and is
  // saved as the current one.
  const std::wstring legacy = File("old/Trip.zcft").wstring();
  // The bytes are the same as in the current file, so any difference in behaviour comes from the
  // extension alone.
  fs::copy_file(path, legacy);
  PrjRef old(CreatePz4Prj());
  ASSERT_EQ(old->OpenProject(legacy.c_str()), 1);
  std::wstring oldPath;
  old->GetProjectPath(oldPath);
  // The project is given a fresh default name in place of the path it was opened from. The plain
  // dated name is already on disk, so the number 2 is appended; the extension stays old until the
  // save.
  EXPECT_EQ(oldPath, Saved(Base() + L" 20110303_2.zcft"));
  EXPECT_NE(Property(*old, L"Guid"), Property(*made, L"Guid"));
  ASSERT_EQ(old->SaveProject(nullptr, nullptr, 13), 1);
  old->GetProjectPath(oldPath);
  EXPECT_EQ(oldPath, Saved(Base() + L" 20110303_2.cftz"));
  EXPECT_TRUE(fs::exists(oldPath));
  EXPECT_EQ(Property(*old, L"isoldversion"), L"1");

  // The same letters in upper case, or no extension at all, do not count as the older extension:
  // path and Guid are both kept.
  for (const char* name : {"other/Trip.ZCFT", "other/Trip"}) {
    const std::wstring copy = File(name).wstring();
    fs::copy_file(path, copy);
    PrjRef regular(CreatePz4Prj());
    ASSERT_EQ(regular->OpenProject(copy.c_str()), 1) << name;
    std::wstring kept;
    EXPECT_EQ(regular->GetProjectPath(kept), copy) << "the regular way keeps the path";
    EXPECT_EQ(Property(*regular, L"Guid"), Property(*made, L"Guid"));
  }

  // A template that is not there leaves the open project alone.
  EXPECT_EQ(made->CreateFromTemplate(File("missing.prj").wstring().c_str(), nullptr, L""), 0);
  std::wstring still;
  EXPECT_EQ(made->GetProjectPath(still), path);
  EXPECT_NE(made->GetPePrj(), nullptr);

  // `folder` was copied out earlier, so it can still be checked once the project is gone.
  made.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the working folder goes with the project";
}

TEST_P(PackedTest, ANewProjectTakesANewNameFreely) {
  PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(template_.c_str(), nullptr, L""), 1);
  // Before the first save a rename only changes the path the project will be written to. The whole
  // stem is replaced, date included, giving Holiday.cftz.
  EXPECT_EQ(made->RenameProject(L"Holiday"), 1) << "never saved: nothing to move";
  std::wstring path;
  EXPECT_EQ(made->GetProjectPath(path), Saved(L"Holiday.cftz"));
  ASSERT_EQ(made->SaveProject(nullptr, nullptr, 13), 1);
  EXPECT_TRUE(fs::exists(Saved(L"Holiday.cftz")));
  // Refused names: the one the project already has, and one that contains a path separator.
  EXPECT_EQ(made->RenameProject(L"Holiday"), 0);
  EXPECT_EQ(made->RenameProject(L"a/b"), 0);
  // Now that a file exists, the rename has to move it: the old name disappears and the new one
  // appears without another save.
  EXPECT_EQ(made->RenameProject(L"Trip"), 1);
  EXPECT_FALSE(fs::exists(Saved(L"Holiday.cftz")));
  EXPECT_TRUE(fs::exists(Saved(L"Trip.cftz")));
}

TEST_P(PackedTest, PlainEngineFilesOpenOnlyInPlace) {
  const fs::path plain = File("user/book.prj");
  WriteEngineFile(plain);
  PrjRef project(CreatePz4Prj());
  // A plain engine file is not a packed project. The refusal leaves the object closed but usable,
  // as the same object opens the file in place a few lines down.
  EXPECT_EQ(project->OpenProject(plain.wstring().c_str()), 0);
  EXPECT_EQ(project->GetPePrj(), nullptr);
  std::wstring path;
  EXPECT_STREQ(project->GetProjectPath(path), L"") << "closed";
  // The first path is what the project reports as its own, the second is the engine file actually
  // read. Here they are one and the same.
  ASSERT_EQ(project->OpenPeProject(plain.wstring().c_str(), plain.wstring().c_str()), 1);
  EXPECT_EQ(project->GetPageCount(), 3);
  EXPECT_EQ(Property(*project, L"Type"), L"10002");
  // The project is closed before the check, because closing removes working folders and must not
  // take the user's own file with it.
  project.reset();
  EXPECT_TRUE(fs::exists(plain));
}

TEST_P(PackedTest, SmallPreviewReportsTheWrite) {
  PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(template_.c_str(), nullptr, L""), 1);
  // The leaf "x" is only there to obtain a folder path inside the test root; no such file is
  // written.
  const fs::path folder = File("previews/x").parent_path();
  // For this kind of save the first argument is the folder that receives the preview.
  ASSERT_EQ(made->SaveProject(folder.wstring().c_str(), nullptr, kSavePrjSmallPreview), 1);
  int width = 0, height = 0;
  // The upper-case extension is part of the expected name and matters on a case-sensitive file
  // system.
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension((folder / "preview.PNG").wstring().c_str(), width, height, 0));
  EXPECT_EQ(std::max(width, height), 180);
  EXPECT_EQ(made->SaveProject(File("no/such/x").wstring().c_str(), nullptr, kSavePrjSmallPreview), 1)
      << "the folder is made";
  // A regular file now occupies the place of the folder, so no folder can be made there and the
  // write has to fail.
  zx::testing::WriteBytes(File("blocked"), "x");
  EXPECT_EQ(made->SaveProject(File("blocked").wstring().c_str(), nullptr, kSavePrjSmallPreview), 0)
      << "a failed write is reported";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // Comparing the whole listing, instead of looking for one name, also catches leftovers under
  // names the test does not know.
  EXPECT_EQ(left, std::vector<std::string>{"preview.PNG"}) << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Host, PackedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithFramework" : "WithoutFramework";
                         });

class ProjectPagesTest : public EngineTest {
 protected:
  // Writes the shared three-page engine file under the given name and opens it in place. EXPECT is
  // used because the ASSERT macros return without a value and cannot be used in a function that
  // returns one.
  PrjRef Open(const char* name) {
    const fs::path file = File(name);
    WriteEngineFile(file);
    PrjRef project(CreatePz4BasePrj());
    EXPECT_EQ(project->OpenPeProject(file.wstring().c_str(), file.wstring().c_str()), 1);
    return project;
  }
};

// Each GetPage call makes a new object that the caller must release, while the engine page beneath
// is shared. Compare pages by GetBasePePage, not by the address of the page object.
TEST_F(ProjectPagesTest, PagesAreNewObjectsOverTheEnginePages) {
  PrjRef project = Open("a.cft");
  PageRef first(project->GetPage(1)), second(project->GetPage(1));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetBasePePage(), second->GetBasePePage());
  EXPECT_EQ(first->GetOwner(), project.get());
  EXPECT_EQ(project->GetPage(3), nullptr);
  EXPECT_EQ(project->GetPage(-1), nullptr);
  int32_t a = -1, b = -1;
  // The range is half open: three pages give 0 and 3, the end being one past the last index.
  EXPECT_EQ(project->GetPageRange(a, b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
}

TEST_F(ProjectPagesTest, PagesKeepTheirPaperWhenNoneWasStored) {
  PrjRef project = Open("a.cft");
  PageRef page(project->GetPage(0));
  PubVorPE::SIZE size;
  page->GetPaperSize(size);
  EXPECT_EQ(size.cx, 1000);
  EXPECT_EQ(size.cy, 800);
}

// Starts with three pages and page 2 active. Deleting page 2 moves the active index to 1, deleting
// page 0 shifts it to 0, and taking out the last page leaves -1.
TEST_F(ProjectPagesTest, DeletingPagesMovesTheActivePage) {
  PrjRef project = Open("a.cft");
  ASSERT_EQ(project->SetActivePageIndex(2), 1);
  EXPECT_EQ(project->DeletePage(3), 0);
  ASSERT_EQ(project->DeletePage(2), 1);
  EXPECT_EQ(project->GetActivePageIndex(), 1) << "the new last page";
  ASSERT_EQ(project->DeletePage(0), 1);
  EXPECT_EQ(project->GetActivePageIndex(), 0);
  PageRef taken(project->TakeOutPage(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(project->GetPageCount(), 0);
  EXPECT_EQ(project->GetActivePageIndex(), -1) << "no page is left";
  EXPECT_EQ(project->GetActivePage(), nullptr);
  // Putting the page back at index 0 must also work in a project that has become empty. `taken`
  // keeps hold of its page object throughout.
  ASSERT_EQ(project->InsertPage(0, taken.get()), 1);
  EXPECT_EQ(project->GetPageCount(), 1);
}

TEST_F(ProjectPagesTest, ActivePageMustBeOneOfTheProjects) {
  PrjRef project = Open("a.cft"), other = Open("b.cft");
  ASSERT_EQ(project->SetActivePageIndex(1), 1);
  // Index 2 is valid in both projects, so the refusal must come from whose page it is, not from a
  // range check.
  PageRef foreign(other->GetPage(2));
  EXPECT_EQ(project->SetActivePage(foreign.get()), 0);
  EXPECT_EQ(project->GetActivePageIndex(), 1);
  EXPECT_EQ(project->SetActivePage(nullptr), 0);
  PageRef own(project->GetPage(2));
  EXPECT_EQ(project->SetActivePage(own.get()), 1);
  EXPECT_EQ(project->GetActivePageIndex(), 2);
  PageRef active(project->GetActivePage());
  // The active page comes back as another new object, hence the comparison of the engine pages.
  EXPECT_EQ(active->GetBasePePage(), own->GetBasePePage());
  EXPECT_EQ(project->SetActivePageIndex(3), 0);
  EXPECT_EQ(project->GetActivePageIndex(), 2);
}

TEST_F(ProjectPagesTest, AdoptTakesTheOtherEngineProjectWithThesePages) {
  PrjRef project = Open("a.cft");
  const fs::path one = File("one.cft");
  zx::testing::WriteBytes(one, vortalpe::FileFromXml(R"(<vortalpe version="1">
    <page id="only" width="10" height="10" rect="0,0,10,10"/></vortalpe>)"));
  PrjRef other(CreatePz4BasePrj());
  ASSERT_EQ(other->OpenPeProject(one.wstring().c_str(), one.wstring().c_str()), 1);
  // Remembered before the call, so the comparison does not depend on what `other` holds
  // afterwards.
  PubVorPE::IProject* theirs = other->GetPePrj();
  // Zero means success here, unlike the opening and saving calls, which return 1.
  EXPECT_EQ(project->AdoptProject(other.get(), kPrjStateValues), 0);
  EXPECT_EQ(project->GetPePrj(), theirs);
  // The other project had a single page named "only". Three pages ending in p3 show that its page
  // was replaced, not added to.
  ASSERT_EQ(project->GetPageCount(), 3) << "this project's pages, in the other's project";
  PageRef last(project->GetPage(2));
  EXPECT_EQ(pz4prj::IdOf(last->GetBasePePage()), "p3");
  EXPECT_EQ(project->IsModified(), 1);
}

}  // namespace
}  // namespace pz4prj::testing

namespace pz4prj::testing {
namespace {

// ---- A saving process killed at random moments ----

class KilledSaveTest : public EngineTest {};

// CPU time the process has used, in clock ticks; -1 once it is gone.
long CpuTicks(pid_t pid) {
  // Linux keeps one line per process here. The file cannot be read once the process has been
  // reaped, which gives the -1 below.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // The fields after the command's closing parenthesis; utime and stime are
  // the 12th and 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::stol(field);
  return ticks;
}

// Waits until the child has worked `ticks` more clock ticks of CPU time, so
// that the kill lands anywhere inside its next steps, not only at a mark.
void LetItWork(pid_t pid, long ticks) {
  const long from = CpuTicks(pid);
  const auto bound = std::chrono::steady_clock::now() + zx::testing::OutputChild::kBound;
  // The bound also ends the wait when the child stops using CPU time without disappearing. Asking
  // for 0 ticks returns on the first pass.
  while (std::chrono::steady_clock::now() < bound) {
    const long now = CpuTicks(pid);
    if (now < 0 || now - from >= ticks) return;
    // Yields rather than sleeps, so that the return stays close to the moment the tick count is
    // reached.
    std::this_thread::yield();
  }
}

// The numbers that follow `word` in the child's output.
std::vector<int> Numbers(const std::string& seen, const std::string& word) {
  std::vector<int> out;
  // The newline is required, so a number cut off by the kill is not taken for a shorter one. For
  // example "saved 4\nsaved 5\nsaved 1" gives 4 and 5.
  const std::regex line(word + " ([0-9]+)\n");
  for (auto it = std::sregex_iterator(seen.begin(), seen.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// Each run starts a child that keeps saving to the same target, kills it at a random point and
// then opens what is on disk. A save must leave either the old file or the new one, never a part
// of one.
TEST_F(KilledSaveTest, PackedFileAndSessionFileAreAlwaysWhole) {
  fs::copy_file(Seed("ContentsCreateTemplate.prj"), File("PETemplate/ContentsCreateTemplate.prj"));
  const fs::path templ = File("PETemplate/ContentsCreateTemplate.prj");
  const fs::path target = File("out/kill.cftz"), ses = File("out/kill.ses");
  const unsigned seed = std::random_device{}();
  // Printed on failure so the same marks and tick counts can be drawn again; the exact moment of
  // each kill still depends on scheduling.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const char* const kMarks[] = {"begin", "saved", "ses"};
  // Until a save has completed there is no file to find whole: a kill may
  // land before the first save of the first runs.
  bool everSaved = false;
  // Target and session file are carried over from run to run, so later runs mostly overwrite an
  // existing file.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    zx::testing::OutputChild child;
    ASSERT_TRUE(child.Start({PRJ_SAVE_CHILD, templ.string(), target.string()}));
    ASSERT_TRUE(child.WaitFor("start "));
    // The number can arrive after the word, so the end of the line is awaited before it is parsed.
    ASSERT_TRUE(child.WaitFor("\n"));
    const std::vector<int> start = Numbers(child.seen, "start");
    ASSERT_EQ(start.size(), 1u) << child.seen;
    // Killed right after one of its steps for one of its next three pages:
    // the child is then somewhere inside the following step.
    const int n = start[0] + 1 + static_cast<int>(random() % 3);
    const std::string mark = std::string(kMarks[random() % 3]) + " " + std::to_string(n) + "\n";
    ASSERT_TRUE(child.WaitFor(mark)) << child.seen;
    // Between 0 and 7 further ticks spread the kill over the step that follows the mark.
    LetItWork(child.pid, static_cast<long>(random() % 8));
    child.Kill(SIGKILL);
    // Signal 9 gives 137. Any other status means the child ended by itself and the run tested
    // nothing.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL) << child.seen;

    const std::vector<int> saved = Numbers(child.seen, "saved");
    // The last save the child reported, or the count it started from when it reported none.
    const int known = saved.empty() ? start[0] : saved.back();
    if (!everSaved && saved.empty() && !fs::exists(target)) continue;
    // From now on a missing target is a failure, since the skip above no longer applies.
    everSaved = true;
    PrjRef project(CreatePz4Prj());
    ASSERT_EQ(project->OpenProject(target.wstring().c_str()), 1) << child.seen;
    const int pages = project->GetPageCount();
    // The kill may fall after the new file is in place but before its line is printed. After
    // "saved 5", 5 or 6 pages are right; fewer means a lost save.
    EXPECT_TRUE(pages == known || pages == known + 1) << pages << " pages after " << known << " saved";

    // The session file has its own mark after the save, so an early kill can leave a project
    // without one.
    if (!fs::exists(ses)) continue;
    zx::ProfileDocument doc;
    ASSERT_EQ(doc.Load(ses), zx::ProfileDocument::LoadResult::Loaded);
    for (const wchar_t* section : {L"PhotoBins", L"ContentIDs", L"Warning", L"PrjPhotos"})
      EXPECT_TRUE(doc.HasSection(section)) << zx::WideToUtf8(section);
    const std::wstring* count = doc.Find(L"PhotoBins", L"PhotoNum");
    ASSERT_NE(count, nullptr);
    const int photos = std::stoi(*count);
    // One key per photo plus PhotoNum itself: 3 photos make 4 keys. Together with the last entry's
    // value this shows a file cut short or mixed from two saves.
    EXPECT_EQ(doc.Keys(L"PhotoBins").size(), static_cast<size_t>(photos) + 1);
    const std::wstring* last = doc.Find(L"PhotoBins", L"Photo" + std::to_wstring(photos));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, L"/photos/p" + std::to_wstring(photos) + L".jpg");
  }
}

}  // namespace
}  // namespace pz4prj::testing

namespace pz4prj::testing {
namespace {

// ---- Copies ----

const char* kWithPhotos = R"(<vortalpe version="1">
  <page id="p1" width="1000" height="800" rect="0,0,1000,800">
    <object id="one"><layer kind="200" file="PHOTOS/a.jpg"/><mask kind="400" file="PHOTOS/m.png"/></object>
    <object id="two"><layer kind="200" file="PHOTOS/a.jpg"/></object>
    <object id="gone"><layer kind="200" file="PHOTOS/missing.jpg"/></object>
  </page>
</vortalpe>)";

class ProjectCopyTest : public EngineTest {
 protected:
  // Writes two of the three pictures the page names; missing.jpg is left out so that a copy has to
  // cope with an absent file.
  void SetUp() override {
    EngineTest::SetUp();
    zx::testing::WriteBytes(File("photos/a.jpg"), "A");
    zx::testing::WriteBytes(File("photos/m.png"), "M");
    std::string xml = kWithPhotos;
    // Each pass replaces the first remaining placeholder, 6 being its length. The loop ends
    // because the search is case-sensitive and the inserted folder is named in lower case.
    for (size_t at; (at = xml.find("PHOTOS")) != std::string::npos;) xml.replace(at, 6, File("photos").string());
    const fs::path file = File("w/trip.cft");
    zx::testing::WriteBytes(file, vortalpe::FileFromXml(xml));
    project_.reset(CreatePz4BasePrj());
    // The reported project path and the engine file differ here, which lets the clone test tell
    // them apart.
    ASSERT_EQ(project_->OpenPeProject(File("saved/trip.cftz").wstring().c_str(), file.wstring().c_str()), 1);
  }
  std::wstring LayerFile(IPz4Prj& project, const char* id) {
    std::wstring name;
    PH::GetPeLayerFileName(PH::FindObjInProject(project.GetPePrj(), 0, id), name);
    return name;
  }

  PrjRef project_;
};

TEST_F(ProjectCopyTest, CopyCarriesEachPictureOnceAndLeavesTheOriginal) {
  const fs::path folder = File("copies/x").parent_path();
  ASSERT_EQ(project_->CopyProjectWithPhotos(folder.wstring().c_str(), 0), 0);
  EXPECT_EQ(LayerFile(*project_, "one"), File("photos/a.jpg").wstring()) << "the original is not touched";

  PrjRef copy(CreatePz4BasePrj());
  // The copy has no extension, so it opens the regular way.
  ASSERT_EQ(copy->OpenProject((folder / "trip").wstring().c_str()), 1);
  std::wstring work;
  copy->GetProjectFolder(work);
  const std::wstring one = LayerFile(*copy, "one"), two = LayerFile(*copy, "two");
  EXPECT_EQ(one, two) << "one copy for both objects";
  // rfind with position 0 can match only at the start, so this says the picture lies inside the
  // copy's working folder.
  EXPECT_EQ(one.rfind(work, 0), 0u) << zx::WideToUtf8(one);
  EXPECT_EQ(zx::testing::ReadBytes(one), "A");
  std::wstring mask;
  PH::GetPEObjMaskFileName(PH::FindObjInProject(copy->GetPePrj(), 0, "one"), mask);
  EXPECT_EQ(zx::testing::ReadBytes(mask), "M");
  size_t pictures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(work)))
    pictures += entry.path().extension() == ".jpg" && entry.path().filename() != "preview.jpg";
  EXPECT_EQ(pictures, 1u);
}

TEST_F(ProjectCopyTest, CopyNeedsRoomForThePictures) {
  zx::FaultInjectingFileSystem files;
  // Declared after `files` and therefore destroyed first, so the substitute is uninstalled while
  // it still exists.
  zx::ScopedFileSystem scoped(files);
  files.SetFreeSpace(100 * 1024);
  // The pictures total two bytes, yet 102400 free bytes are not enough: the check asks for more
  // room than the pictures alone. The refusal must come before anything is created.
  EXPECT_EQ(project_->CopyProjectWithPhotos(File("copies/x").parent_path().wstring().c_str(), 0), 112);
  EXPECT_FALSE(fs::exists(File("copies/trip")));
}

TEST_F(ProjectCopyTest, CloneIsAnIndependentProjectWithItsOwnWorkingFolder) {
  IPz4Prj* raw = nullptr;
  ASSERT_EQ(project_->CloneProject(&raw), 0);
  // The clone arrives through an out parameter and is handed to PrjRef at once, so that it is
  // released on every way out of the test.
  PrjRef clone(raw);
  ASSERT_NE(clone->GetPePrj(), nullptr);
  EXPECT_NE(clone->GetPePrj(), project_->GetPePrj());
  EXPECT_EQ(clone->GetPageCount(), project_->GetPageCount());
  std::wstring a, b;
  // The clone reports the original's path but works in a folder of its own, so saving its engine
  // file writes there and leaves the original's engine file in place.
  EXPECT_EQ(clone->GetProjectPath(a), File("saved/trip.cftz").wstring());
  clone->GetProjectFolder(b);
  EXPECT_TRUE(fs::is_directory(b));
  ASSERT_EQ(clone->SavePeProject(nullptr), 1);
  EXPECT_TRUE(fs::exists(fs::path(b) / "coppiedtmp.cft"));
  clone.reset();
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(File("w/trip.cft")));
}

}  // namespace
}  // namespace pz4prj::testing
