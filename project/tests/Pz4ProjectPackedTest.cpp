// The project object over the folder manager and the page objects: made
// from a template, saved as a packed project, opened again, and its pages.
#include <filesystem>
#include <regex>
#include <string>

#include "EngineFixture.h"
#include "engine/XmlFile.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace pz4prj::testing {
namespace {

const char* kThreePages = R"(<vortalpe version="1">
  <page id="p1" width="1000" height="800" rect="0,0,1000,800"><object id="a"/></page>
  <page id="p2" width="1000" height="800" rect="0,0,1000,800"><object id="b"/></page>
  <page id="p3" width="1000" height="800" rect="0,0,1000,800"><object id="c"/></page>
</vortalpe>)";

template <class T>
struct HeadReleaser {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
using PrjRef = std::unique_ptr<IPz4Prj, HeadReleaser<IPz4Prj>>;
using PageRef = std::unique_ptr<IPz4PrjPage, HeadReleaser<IPz4PrjPage>>;

// 3 March 2011, noon UTC.
constexpr int64_t kMarch3 = 1299153600;

std::wstring Saved(const std::wstring& file) { return (fs::path(CPzPath::GetSavedPrjPath()) / file).wstring(); }

std::wstring Property(IPz4Prj& project, const wchar_t* key) {
  wchar_t buffer[1024] = {};
  project.GetPropertyWrapper()->GetPropertyString(key, buffer, L"", 1024);
  return buffer;
}

// The packed tests run with and without a host framework.
class PackedTest : public EngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    zx::testing::RootedTest::SetUp();
    zx::SetCalendarTimeForTests(kMarch3);
    if (GetParam()) {
      module_.name = L"Books";
      module_.id = 150;
      frameWork_.module = &module_;
    }
    ASSERT_EQ(fnPz4PrjInit(GetParam() ? &frameWork_ : nullptr, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
    Pz4DllSetExeRootPath(root().wstring().c_str());
    fs::copy_file(Seed("ContentsCreateTemplate.prj"), File("PETemplate/ContentsCreateTemplate.prj"));
    template_ = File("PETemplate/ContentsCreateTemplate.prj").wstring();
  }
  void TearDown() override {
    zx::ResetCalendarTimeForTests();
    EngineTest::TearDown();
  }
  std::wstring Base() const { return GetParam() ? L"Books" : L"untitled"; }

  zx::testing::FrameworkDouble frameWork_;
  zx::testing::ModuleDouble module_;
  std::wstring template_;
};

TEST_P(PackedTest, CreateSaveAndOpenAgain) {
  PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(template_.c_str(), nullptr, L""), 1);
  std::wstring path, folder;
  EXPECT_EQ(made->GetProjectPath(path), Saved(Base() + L" 20110303.cftz"));
  EXPECT_EQ(Property(*made, L"Type"), L"10002");
  EXPECT_EQ(Property(*made, L"pz4FileVersion"), L"1");
  EXPECT_TRUE(std::regex_match(zx::WideToUtf8(Property(*made, L"Guid")),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  const std::string sign = zx::WideToUtf8(Property(*made, L"SignNum"));
  EXPECT_TRUE(std::regex_match(sign, std::regex("20110303[0-9]{8}"))) << sign;
  EXPECT_EQ(Property(*made, L"TemplatePath"), template_);
  EXPECT_EQ(made->GetActivePageIndex(), 0);
  EXPECT_EQ(made->IsFromTemplate(), 1);
  made->GetProjectFolder(folder);
  EXPECT_TRUE(fs::is_directory(folder));

  ASSERT_EQ(made->SaveProject(nullptr, nullptr, 13), 1);
  int width = 0, height = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension((fs::path(folder) / L"preview.jpg").wstring().c_str(), width,
                                                height, 0));
  EXPECT_EQ(std::max(width, height), 640);
  const std::string packed = zx::testing::ReadBytes(path);
  ASSERT_GT(packed.size(), 4u);
  EXPECT_EQ(packed.substr(0, 2), "\xFF\xD8") << "a packed project is a picture";
  if (GetParam()) {
    EXPECT_EQ(Property(*made, L"ModuleID"), L"150");
    EXPECT_EQ(Property(*made, L"ModuleName"), L"Books");
    EXPECT_EQ(Property(*made, L"PAGESPRINTINONESIDE"), L"1");
  }

  PrjRef opened(CreatePz4Prj());
  ASSERT_EQ(opened->OpenProject(path.c_str()), 1);
  EXPECT_EQ(opened->GetPageCount(), made->GetPageCount());
  EXPECT_EQ(opened->GetActivePageIndex(), made->GetActivePageIndex());
  for (const wchar_t* key : {L"Guid", L"SignNum", L"Type", L"TemplatePath"})
    EXPECT_EQ(Property(*opened, key), Property(*made, key)) << zx::WideToUtf8(key);
  std::wstring openedFolder;
  opened->GetProjectFolder(openedFolder);
  EXPECT_NE(openedFolder, folder) << "each open works in a folder of its own";

  // The older extension, written exactly so, opens the packed way and is
  // saved as the current one.
  const std::wstring legacy = File("old/Trip.zcft").wstring();
  fs::copy_file(path, legacy);
  PrjRef old(CreatePz4Prj());
  ASSERT_EQ(old->OpenProject(legacy.c_str()), 1);
  std::wstring oldPath;
  old->GetProjectPath(oldPath);
  EXPECT_EQ(oldPath, Saved(Base() + L" 20110303_2.zcft"));
  EXPECT_NE(Property(*old, L"Guid"), Property(*made, L"Guid"));
  ASSERT_EQ(old->SaveProject(nullptr, nullptr, 13), 1);
  old->GetProjectPath(oldPath);
  EXPECT_EQ(oldPath, Saved(Base() + L" 20110303_2.cftz"));
  EXPECT_TRUE(fs::exists(oldPath));
  EXPECT_EQ(Property(*old, L"isoldversion"), L"1");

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

  made.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the working folder goes with the project";
}

TEST_P(PackedTest, PlainEngineFilesOpenOnlyInPlace) {
  const fs::path plain = File("user/book.prj");
  zx::testing::WriteBytes(plain, vortalpe::FileFromXml(kThreePages));
  PrjRef project(CreatePz4Prj());
  EXPECT_EQ(project->OpenProject(plain.wstring().c_str()), 0);
  EXPECT_EQ(project->GetPePrj(), nullptr);
  std::wstring path;
  EXPECT_STREQ(project->GetProjectPath(path), L"") << "closed";
  ASSERT_EQ(project->OpenPeProject(plain.wstring().c_str(), plain.wstring().c_str()), 1);
  EXPECT_EQ(project->GetPageCount(), 3);
  EXPECT_EQ(Property(*project, L"Type"), L"10002");
  project.reset();
  EXPECT_TRUE(fs::exists(plain));
}

TEST_P(PackedTest, SmallPreviewReportsTheWrite) {
  PrjRef made(CreatePz4Prj());
  ASSERT_EQ(made->CreateFromTemplate(template_.c_str(), nullptr, L""), 1);
  const fs::path folder = File("previews/x").parent_path();
  ASSERT_EQ(made->SaveProject(folder.wstring().c_str(), nullptr, kSavePrjSmallPreview), 1);
  int width = 0, height = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension((folder / "preview.PNG").wstring().c_str(), width, height, 0));
  EXPECT_EQ(std::max(width, height), 180);
  EXPECT_EQ(made->SaveProject(File("no/such/x").wstring().c_str(), nullptr, kSavePrjSmallPreview), 1)
      << "the folder is made";
  zx::testing::WriteBytes(File("blocked"), "x");
  EXPECT_EQ(made->SaveProject(File("blocked").wstring().c_str(), nullptr, kSavePrjSmallPreview), 0)
      << "a failed write is reported";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"preview.PNG"}) << "no temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(Host, PackedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithFramework" : "WithoutFramework";
                         });

class ProjectPagesTest : public EngineTest {
 protected:
  PrjRef Open(const char* name) {
    const fs::path file = File(name);
    zx::testing::WriteBytes(file, vortalpe::FileFromXml(kThreePages));
    PrjRef project(CreatePz4BasePrj());
    EXPECT_EQ(project->OpenPeProject(file.wstring().c_str(), file.wstring().c_str()), 1);
    return project;
  }
};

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
  EXPECT_EQ(project->GetPageRange(a, b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
}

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
  ASSERT_EQ(project->InsertPage(0, taken.get()), 1);
  EXPECT_EQ(project->GetPageCount(), 1);
}

TEST_F(ProjectPagesTest, ActivePageMustBeOneOfTheProjects) {
  PrjRef project = Open("a.cft"), other = Open("b.cft");
  ASSERT_EQ(project->SetActivePageIndex(1), 1);
  PageRef foreign(other->GetPage(2));
  EXPECT_EQ(project->SetActivePage(foreign.get()), 0);
  EXPECT_EQ(project->GetActivePageIndex(), 1);
  EXPECT_EQ(project->SetActivePage(nullptr), 0);
  PageRef own(project->GetPage(2));
  EXPECT_EQ(project->SetActivePage(own.get()), 1);
  EXPECT_EQ(project->GetActivePageIndex(), 2);
  PageRef active(project->GetActivePage());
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
  PubVorPE::IProject* theirs = other->GetPePrj();
  EXPECT_EQ(project->AdoptProject(other.get(), kPrjStateValues), 0);
  EXPECT_EQ(project->GetPePrj(), theirs);
  ASSERT_EQ(project->GetPageCount(), 3) << "this project's pages, in the other's project";
  PageRef last(project->GetPage(2));
  EXPECT_EQ(pz4prj::IdOf(last->GetBasePePage()), "p3");
  EXPECT_EQ(project->IsModified(), 1);
}

}  // namespace
}  // namespace pz4prj::testing
