// The plug-in host: libraries found in sub-folders of the plug-in folder,
// files that must not be loaded, the page chosen by "/p", and the order of
// the calls at unload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/VistelleMain.h"
#include "app/VistellePlugMgr.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

class VistellePlugMgrTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    plugins = File("app/VistellePlug");
    fs::create_directories(plugins / "sub");
    log = File("probe.log");
    setenv("VISTELLE_PROBE_LOG", log.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VISTELLE_PROBE_LOG");
    RootedTest::TearDown();
  }
  // A copy of a built library with the given permission bits.
  static void Place(const char* from, const fs::path& to, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, perms);
  }
  fs::path plugins, log;
};

TEST_F(VistellePlugMgrTest, OnlyTrustworthyLibrariesWithTheExportGivePages) {
  Place(VISTELLE_TESTPLUG, plugins / "sub" / "libprobe.so");
  Place(VISTELLE_NOEXPORT, plugins / "libnoexport.so");
  WriteBytes(plugins / "libbad.so", "this is text, not a library\n");
  // Each of these would add a second probe page if it were loaded.
  Place(VISTELLE_TESTPLUG, plugins / "libgroupwritable.so", fs::perms(0664));
  Place(VISTELLE_TESTPLUG, plugins / "libotherwritable.so", fs::perms(0646));
  Place(VISTELLE_TESTPLUG, File("outside/libprobe2.so"));
  fs::create_symlink(File("outside/libprobe2.so"), plugins / "liblinkout.so");
  fs::create_symlink(File("outside"), plugins / "linkeddir");

  zx::testing::DebugNotes notes;
  CVistellePlugMgr manager(nullptr);
  EXPECT_EQ(manager.LoadPluginsFrom(plugins), 1);
  std::vector<IVistellePage*> pages;
  ASSERT_EQ(manager.GetPages(&pages), 1);
  EXPECT_EQ(std::wstring(pages[0]->GetPageName()), L"Probe");
  EXPECT_EQ(manager.GetPages(nullptr), 0);
  EXPECT_EQ(manager.UnloadPlugins(), 1);
  EXPECT_EQ(manager.GetPages(&pages), 0);
  const std::string lines = notes.Take();
  for (const char* skipped : {"libbad.so", "libnoexport.so", "libgroupwritable.so", "libotherwritable.so",
                              "liblinkout.so"})
    EXPECT_NE(lines.find(skipped), std::string::npos) << skipped << "\n" << lines;
  EXPECT_EQ(ReadBytes(log), "initialize\nterminate\nrelease\n");
}

TEST_F(VistellePlugMgrTest, AnEmptyOrMissingFolderGivesNoPages) {
  CVistellePlugMgr manager(nullptr);
  EXPECT_EQ(manager.LoadPluginsFrom(File("none/VistellePlug")), 0);
  EXPECT_EQ(manager.LoadPluginsFrom(plugins), 0);
  EXPECT_EQ(manager.UnloadPlugins(), 1);
}

TEST_F(VistellePlugMgrTest, PageNameChoosesThePluginPageAndItsDisplayNameTitlesTheFrame) {
  Place(VISTELLE_TESTPLUG, plugins / "sub" / ".libhidden.so");
  struct Case {
    std::vector<std::wstring> args;
    bool chosen;
  };
  for (const Case& c : {Case{{L"Vistelle", L"/p", L"probe"}, true}, Case{{L"Vistelle", L"/P", L"PROBE"}, true},
                        Case{{L"Vistelle", L"/p", L"Lustra"}, false}}) {
    fs::remove(log);
    CVistelleMain frame(std::make_unique<CVistelleCmdLine>(c.args), plugins);
    std::vector<IVistellePage*> pages;
    EXPECT_EQ(frame.GetPlugins(&pages), 1);
    EXPECT_EQ(frame.GetCurrentPage() != nullptr, c.chosen) << zx::WideToUtf8(c.args.back());
    EXPECT_EQ(frame.FrameTitle(), c.chosen ? L"Probe page" : kFallbackTitle);
    EXPECT_EQ(frame.EnterPage(), c.chosen ? 1 : 0);
    frame.Teardown();
    EXPECT_EQ(ReadBytes(log), c.chosen ? "initialize\nenter\nterminate\nrelease\n" : "initialize\nterminate\nrelease\n");
  }
  // Without a page name the browser page is chosen.
  for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{L"Vistelle"},
                                                std::vector<std::wstring>{L"Vistelle", L"/p", L"folioVIEW"}}) {
    CVistelleMain frame(std::make_unique<CVistelleCmdLine>(args), plugins);
    ASSERT_NE(frame.GetCurrentPage(), nullptr);
    EXPECT_EQ(std::wstring(frame.GetCurrentPage()->GetPageName()), L"Folioview");
    EXPECT_EQ(frame.FrameTitle(), L"Craftory图片查看");
    EXPECT_EQ(frame.EnterPage(), 0) << "no frame layout yet";
    frame.Teardown();
  }
}

}  // namespace
