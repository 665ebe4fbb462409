/*
 * Runs whole exports against a fake project and checks the package, the return code, the progress
 * and the cleaning up. The fixture registers an opener that hands the packer a FakeProject; the
 * export reads and changes its properties and pages, has it isolated into a temporary folder and
 * packs the result into a .jpg beside the project file. The fake keeps everything in a FakeState
 * owned by the fixture, so a test arranges that state before Export and reads it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contentdb/formats/JpgCarrier.h"
#include "pack/PZPackFile.h"
#include "package/PZUploadPacker.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "prj/PackProject.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;

namespace {

// What a fake project does and what was done to it.
struct FakeState {
  std::wstring filePath;
  std::map<std::wstring, std::wstring> props, engineProps;
  int32_t moduleId = 84, legacyModuleId = 86, pageCount = 24;
  bool hasEngine = true;
  std::vector<std::string> pages;
  Tree isolated{{"Summer.cft", "saved project"}, {"Contents/CON00000.jpg", "picture"}, {"preview.jpg", "p"}};
  // The export turns a report p into 2 + 0.9p, so 0, 50 and 100 arrive at the caller's callback as
  // 2, 47 and 92.
  std::vector<int32_t> isolateReports{0, 50, 100};
  int32_t isolateCode = 0;
  bool throwInIsolate = false;
  bool keepGoingSeen = false;
  fs::path isolatedInto;
};

// Holds only a reference to its state, because the opener makes a new project for each call and
// the packer owns it. The state must outlive the project, and it still shows the changes once the
// project is gone.
class FakeProject final : public IPackProject {
 public:
  explicit FakeProject(FakeState& s) : s_(s) {}
  std::wstring FilePath() override { return s_.filePath; }
  int32_t GetPropertyInt(const wchar_t* key, int32_t deflt) override {
    return std::wstring(key) == L"ModuleID" ? s_.moduleId : deflt;
  }
  std::wstring GetPropertyString(const wchar_t* key, const wchar_t* deflt, int32_t) override {
    auto it = s_.props.find(key);
    return it == s_.props.end() ? deflt : it->second;
  }
  void SetPropertyString(const wchar_t* key, const wchar_t* value) override { s_.props[key] = value; }
  int32_t LegacyModuleId() override { return s_.legacyModuleId; }
  bool HasEngineProject() override { return s_.hasEngine; }
  int32_t PageCount() override { return s_.pageCount; }
  std::wstring GetEngineProperty(const wchar_t* key, int32_t) override { return s_.engineProps[key]; }
  void SetEngineProperty(const wchar_t* key, const wchar_t* value) override { s_.engineProps[key] = value; }
  int32_t EnginePageCount() override { return static_cast<int32_t>(s_.pages.size()); }
  std::string EnginePageId(int32_t index) override { return s_.pages.at(index); }
  // The later pages move down by one, so a caller that removes pages while walking upwards must
  // look at the same index again.
  void RemoveEnginePage(int32_t index) override { s_.pages.erase(s_.pages.begin() + index); }
  void RefreshSpreadCovers(int32_t, void*) override {}
  int32_t Isolate(const std::wstring& folder, IIsolateProgress* sink, bool keepGoing) override {
    s_.keepGoingSeen = keepGoing;
    s_.isolatedInto = zx::ToPath(folder);
    if (s_.throwInIsolate) throw std::runtime_error("isolation");
    // The tree is written before the first report, so a cancelled isolation leaves files behind
    // that the packer has to clear away.
    WriteTree(s_.isolatedInto, s_.isolated);
    for (int32_t p : s_.isolateReports)
      if (!sink->OnIsolateProgress(p)) return 11;
    return s_.isolateCode;
  }

 private:
  FakeState& s_;
};

class PackageBuilderTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(root() / "Temp");
    project = root() / "book" / "Summer.cftz";
    fs::create_directories(project.parent_path());
    // The project file must hold a real picture, because the export gives 106 for one that does
    // not.
    preview = MakeJfif(root(), 6, 4);
    ASSERT_GT(preview.size(), 100u);
    Write(project, preview);
    state.filePath = Wide(project);
    state.props[L"papername"] = L"A4";
    // The opener captures the fixture, so TearDown has to unregister it before the fixture is
    // destroyed.
    SetPackProjectOpener([this](const wchar_t*) { return std::make_unique<FakeProject>(state); });
    packer = fnPZUploadPackCreator();
  }
  void TearDown() override {
    packer->DeletingDestructor(1);
    SetPackProjectOpener(nullptr);
    RootedTest::TearDown();
  }
  int32_t Export(const wchar_t* log = nullptr) {
    return packer->Export4UploadPrint(Wide(project).c_str(), &Progress::Callback, &progress, packed, log);
  }
  fs::path package() const { return root() / "book" / "Summer.jpg"; }
  // Nothing temporary survives a call: no folder or ".psk" in Temp, no staging file beside the package.
  void ExpectNoLeftovers() {
    for (const auto& e : fs::recursive_directory_iterator(root() / "Temp")) ADD_FAILURE() << e.path();
    for (const auto& e : fs::directory_iterator(project.parent_path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "Summer.cftz" || name == "Summer.jpg") << name;
    }
  }

  FakeState state;
  fs::path project;
  std::string preview;
  IPZUploadPacker* packer = nullptr;
  Progress progress;
  wchar_t packed[260] = L"untouched";
};

TEST_F(PackageBuilderTest, PackageCarriesHeadAndContainerOfTheIsolatedProject) {
  ASSERT_EQ(Export(), 0);
  EXPECT_EQ(std::wstring(packed), Wide(package()));
  EXPECT_EQ(progress.seen, (std::vector<int32_t>{2, 47, 92, 94, 98, 100, 100}));
  EXPECT_FALSE(state.keepGoingSeen);

  tagPackedInfoHead head{};
  // The structure carries its own size, which has to be set before the block is read into it.
  head.cbSize = sizeof head;
  ASSERT_EQ(ReadJpgInfoBlock(Wide(package()).c_str(), &head), 1);
  EXPECT_EQ(head.PageCount, 24);
  EXPECT_EQ(std::u16string(head.PaperName), u"A4");

  const fs::path psk = root() / "carried.psk";
  ASSERT_EQ(ExtractFileFromJpg(Wide(package()).c_str(), Wide(psk).c_str(), nullptr), 1);
  CPZPackFile container;
  ASSERT_EQ(container.Unpack(Wide(psk).c_str(), Wide(root() / "back").c_str()), 0);
  // The isolated folder holds preview.jpg too, but the container leaves it out, so the unpacked
  // tree must equal the rest.
  Tree expected = state.isolated;
  expected.erase("preview.jpg");
  EXPECT_EQ(ReadTree(root() / "back"), expected);
  fs::remove(psk);
  ExpectNoLeftovers();
}

// The progress shows where each run ended. A cancel at 94 or 98 gives code 1 and one closing 100;
// a failed isolation gives 910 or 909 and two of them. The exception is thrown before the first
// report, so 999 comes with a lone 100.
TEST_F(PackageBuilderTest, FailuresAndCancelsGiveTheirCodesAndLeaveNothing) {
  struct Case {
    const char* name;
    void (*arrange)(FakeState&, Progress&);
    int32_t code;
    std::vector<int32_t> progress;
  } cases[] = {
      {"cancel at 94", [](FakeState&, Progress& p) { p.cancelAt = 94; }, 1, {2, 47, 92, 94, 100}},
      {"cancel at 98", [](FakeState&, Progress& p) { p.cancelAt = 98; }, 1, {2, 47, 92, 94, 98, 100}},
      {"cancel during isolation", [](FakeState&, Progress& p) { p.cancelAt = 47; }, 910, {2, 47, 100, 100}},
      {"missing picture", [](FakeState& s, Progress&) { s.isolateCode = 10; }, 909, {2, 47, 92, 100, 100}},
      {"isolation throws", [](FakeState& s, Progress&) { s.throwInIsolate = true; }, 999, {100}},
      {"nothing to pack", [](FakeState& s, Progress&) { s.isolated = {{"preview.jpg", "p"}}; }, 805,
       {2, 47, 92, 94, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier package is deleted by a failed build.
    Write(package(), "earlier");
    // State and progress are rebuilt for each case, so that a cancel point or error code set by
    // one does not reach the next.
    state = FakeState{};
    state.filePath = Wide(project);
    progress = Progress{};
    c.arrange(state, progress);
    EXPECT_EQ(Export(), c.code);
    EXPECT_EQ(progress.seen, c.progress);
    // In these failures the buffer already holds the package path although the file itself is
    // deleted, so a caller must go by the return code. Refusals such as 104 and 106 leave the
    // buffer untouched.
    EXPECT_EQ(std::wstring(packed), Wide(package()));
    EXPECT_FALSE(fs::exists(package()));
    if (!state.isolatedInto.empty()) {
      EXPECT_FALSE(fs::exists(state.isolatedInto));
    }
    ExpectNoLeftovers();
  }
}

// A module id of 0 lets the legacy id decide, so 0 with a legacy 85 fails just as 85 itself does.
// These checks come before the first progress report.
TEST_F(PackageBuilderTest, ProjectChecksBeforeTheBuilder) {
  struct Case {
    const char* name;
    void (*arrange)(FakeState&);
    int32_t code;
  } cases[] = {
      {"module 85", [](FakeState& s) { s.moduleId = 85; }, 104},
      {"no module id", [](FakeState& s) { s.moduleId = -1; }, 104},
      {"older project of a module not packed", [](FakeState& s) { s.moduleId = 0, s.legacyModuleId = 85; }, 104},
      {"no engine project", [](FakeState& s) { s.hasEngine = false; }, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = FakeState{};
    state.filePath = Wide(project);
    c.arrange(state);
    progress = Progress{};
    EXPECT_EQ(Export(), c.code);
    EXPECT_TRUE(progress.seen.empty());
    EXPECT_EQ(std::wstring(packed), L"untouched");
  }
}

TEST_F(PackageBuilderTest, ProjectFileThatIsNoPictureGives106) {
  Write(project, "not a picture");
  const std::wstring log = Wide(root() / "err.log");
  EXPECT_EQ(Export(log.c_str()), 106);
  // Unlike the project checks, this failure sends a closing 100 to the callback, yet the buffer
  // still has its old text.
  EXPECT_EQ(progress.seen, (std::vector<int32_t>{100}));
  EXPECT_EQ(std::wstring(packed), L"untouched");
  EXPECT_NE(Bytes(root() / "err.log").find("------------Return Failed: 106--" + project.string() + "--\n"),
            std::string::npos);
  ExpectNoLeftovers();
}

// Giving a log path makes the export ask for the keep-going isolation, which it does not do
// without one. The isolation's result still counts: code 10 ends the export with 909.
TEST_F(PackageBuilderTest, LoggingPicksTheKeepGoingIsolationAndLogsTheResult) {
  const std::wstring log = Wide(root() / "err.log");
  ASSERT_EQ(Export(log.c_str()), 0);
  EXPECT_TRUE(state.keepGoingSeen);
  EXPECT_EQ(Bytes(root() / "err.log"), "------------Start Package------------" + project.string() + "--\n" +
                                           "------------Return Succeed: " + project.string() + "----" +
                                           package().string() + "--\n");
  state.isolateCode = 10;
  EXPECT_EQ(Export(log.c_str()), 909);
  const std::string text = Bytes(root() / "err.log");
  EXPECT_NE(text.find("--Error: IsolatePrj failed.\n------------Return Failed: 909--" + project.string() + "--\n"),
            std::string::npos)
      << text;
}

// With module id 0 the orientation is worked out from the paper, and 30 by 20 gives "0". The
// values of paperw2 and paperh2 move to paperw and paperh and are then set to 0. For CrystalBook
// both back cover pages go, matched without regard to case.
TEST_F(PackageBuilderTest, PreparationOfOlderProjectsPaperAndLuxuryCovers) {
  state.moduleId = 0;
  state.legacyModuleId = 91;
  state.props[L"paperw"] = L"30";
  state.props[L"paperh"] = L"20";
  state.engineProps[L"paperw2"] = L"21.5";
  state.engineProps[L"paperh2"] = L"30";
  state.props[L"luxurybooktype"] = L"CrystalBook";
  state.pages = {"outFrontCover", "page1", "innerFrontCover2", "page2", "innerBackCover", "OUTBACKCOVER"};
  ASSERT_EQ(Export(), 0);
  EXPECT_EQ(state.props[L"IsProdPortrait"], L"0");
  EXPECT_EQ(state.engineProps[L"paperw"], L"21.5");
  EXPECT_EQ(state.engineProps[L"paperh"], L"30");
  EXPECT_EQ(state.engineProps[L"paperw2"], L"0");
  EXPECT_EQ(state.engineProps[L"paperh2"], L"0");
  EXPECT_EQ(state.pages, (std::vector<std::string>{"outFrontCover", "page1", "innerFrontCover2", "page2"}));

  // The cover type decides which pages stay: canvasbook keeps all four, while an empty type loses
  // the front cover and both back cover pages. A paperw2 of 0.001 is too small to count, so paperw
  // keeps its value although paperh2 is 50.
  struct Case {
    const wchar_t* type;
    std::vector<std::string> left;
  } cases[] = {
      {L"canvasbook", {"outFrontCover", "page1", "innerBackCover", "outBackCover"}},
      {L"", {"page1"}},
  };
  for (const Case& c : cases) {
    state.moduleId = 91;
    state.props[L"luxurybooktype"] = c.type;
    state.pages = {"outFrontCover", "page1", "innerBackCover", "outBackCover"};
    state.engineProps[L"paperw2"] = L"0.001";
    state.engineProps[L"paperh2"] = L"50";
    state.engineProps[L"paperw"] = L"kept";
    ASSERT_EQ(Export(), 0);
    EXPECT_EQ(state.pages, c.left);
    EXPECT_EQ(state.engineProps[L"paperw"], L"kept");
  }
  // Equal sides count as portrait: 20 by 20 gives "1" where 30 by 20 gave "0".
  state.moduleId = 0;
  state.props[L"paperw"] = L"20";
  state.props[L"paperh"] = L"20";
  state.legacyModuleId = 84;
  ASSERT_EQ(Export(), 0);
  EXPECT_EQ(state.props[L"IsProdPortrait"], L"1");
}

}  // namespace
