// The rules of the home panel and the host hand-over, without a window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "home/HomeRules.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "uilayer/SettingsIni.h"
#include "home/tests/TableSettings.h"

namespace {

namespace fs = std::filesystem;
using zx::registry::Hive;

// Both keys are written under the machine hive. The viewer's key holds Chinese characters, so the
// lookups also cross a key name that is not ASCII.
constexpr wchar_t kHostKey[] = L"SOFTWARE\\Zentrix\\Craftory 2.0\\";
constexpr wchar_t kViewerKey[] = L"SOFTWARE\\Zentrix\\Craftory图片查看\\2.0\\";

// Settings that answer from a table instead of the program's file.
using home_test::TableSettings;

// Read in binary so that the searches see the file's exact bytes. A file that can't be opened
// gives an empty string, which then fails the caller's search for text.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HomeRulesTest : public zx::testing::RootedTest {};

// Each value is written to the registry first and then asked for by product name. The two value
// names differ in case, AppName and appname, and both must be found.
TEST_F(HomeRulesTest, ProductPathsComeFromTheMachineKeysByName) {
  ASSERT_EQ(zx::registry::WriteString(Hive::Machine, kHostKey, L"AppName", L"/opt/host dir/Craftory"),
            zx::registry::Result::Ok);
  ASSERT_EQ(zx::registry::WriteString(Hive::Machine, kViewerKey, L"appname", L"/opt/viewer/Vistelle"),
            zx::registry::Result::Ok);
  struct Case {
    const wchar_t* name;
    const wchar_t* path;
  };
  // Product names match whatever their case. Folioview and Vistelle share the viewer's key, so
  // both give its path. Names with nothing recorded, and the empty name, give an empty path.
  for (const Case& c : {Case{L"Craftory", L"/opt/host dir/Craftory"}, Case{L"craftory", L"/opt/host dir/Craftory"},
                        Case{L"FOLIOVIEW", L"/opt/viewer/Vistelle"}, Case{L"Vistelle", L"/opt/viewer/Vistelle"},
                        Case{L"Lustra", L""}, Case{L"Jestrum", L""}, Case{L"", L""}})
    EXPECT_EQ(home::ProductPath(c.name), c.path) << zx::FromPath(zx::ToPath(c.name));
  EXPECT_EQ(home::ProductKey(L"jestrum"), nullptr);

  // The value's buffer holds 259 characters.
  const std::wstring longest = L"/" + std::wstring(258, L'a');
  // One slash and 258 letters make 259 characters, the longest path that still comes back whole.
  ASSERT_EQ(zx::registry::WriteString(Hive::Machine, kHostKey, L"AppName", longest), zx::registry::Result::Ok);
  EXPECT_EQ(home::ProductPath(L"Craftory"), longest);
  // At 260 characters the write still succeeds, but the lookup gives an empty path instead of a
  // cut one, which could name another file.
  ASSERT_EQ(zx::registry::WriteString(Hive::Machine, kHostKey, L"AppName", longest + L"b"), zx::registry::Result::Ok);
  EXPECT_EQ(home::ProductPath(L"Craftory"), L"");
}

// OwnProductPath takes the folder as an argument, so the test can build a program folder under its
// own root and leave the one it runs from alone.
TEST_F(HomeRulesTest, WithoutAKeyTheProgramFolderCarriesItsOwnProducts) {
  const fs::path folder = File("prog dir/app");
  fs::create_directories(folder);
  const fs::path viewer = folder / "Vistelle";
  const fs::path plugIn = folder / "VistellePlug" / "Visagio" / "libVisagio.so";
  struct Case {
    bool viewer, executable, plugIn;
    const wchar_t* name;
    bool found;
  };
  // Lustra needs both an executable viewer and the plug-in's library, while Vistelle and Folioview
  // need the viewer alone. Craftory is not found here even with everything in place.
  for (const Case& c : {Case{true, true, true, L"Lustra", true}, Case{true, true, true, L"vistelle", true},
                        Case{true, true, true, L"Folioview", true}, Case{true, true, true, L"Craftory", false},
                        Case{true, true, false, L"LUSTRA", false}, Case{true, true, false, L"Vistelle", true},
                        Case{true, false, true, L"Lustra", false}, Case{false, false, true, L"Lustra", false}}) {
    // Each case starts from an empty folder, or the plug-in left by the fourth case would still be
    // there in the sixth. The plug-in's folder is made again even when its library is not, so the
    // folder alone must not count as a plug-in.
    fs::remove_all(folder);
    fs::create_directories(plugIn.parent_path());
    if (c.viewer) {
      std::ofstream(viewer) << "#!/bin/sh\n";
      // This replaces the whole mode, so owner_read leaves a viewer that exists but has no execute
      // bit.
      fs::permissions(viewer, c.executable ? fs::perms::owner_all : fs::perms::owner_read);
    }
    if (c.plugIn) std::ofstream(plugIn) << "ELF";
    // The path found is the viewer's own even when Lustra is asked for: the plug-in decides
    // whether there is a product, not which program it is.
    EXPECT_EQ(home::OwnProductPath(c.name, folder), c.found ? zx::FromPath(viewer) : L"")
        << zx::FromPath(zx::ToPath(c.name)) << " viewer " << c.viewer << " plug-in " << c.plugIn;
  }
  // An empty folder gives no product, not a path relative to the working folder.
  EXPECT_EQ(home::OwnProductPath(L"Lustra", {}), L"");
  // Not this test program's folder: no viewer there, so a missing key stays empty.
  EXPECT_EQ(home::ProductPath(L"Lustra"), home::OwnProductPath(L"Lustra", zx::ProgramFolder()));
}

TEST_F(HomeRulesTest, GarbageHiveGivesNoProduct) {
  std::string noise(4096, '\0');
  // A fixed seed gives the same noise in each run, so a failure can be repeated. It must not be
  // zero, because the shifts and XORs below would then yield only zeros.
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  // An output stream makes no folders, so the hive's folder has to exist before the noise is
  // written.
  fs::create_directories(zx::registry::HiveFile(Hive::Machine).parent_path());
  std::ofstream(zx::registry::HiveFile(Hive::Machine), std::ios::binary) << noise;
  for (const wchar_t* name : {L"Craftory", L"Vistelle", L"Lustra"}) EXPECT_EQ(home::ProductPath(name), L"");
}

TEST_F(HomeRulesTest, OnlyExecutableRegularFilesStart) {
  const fs::path program = File("prog dir/tool");
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  const fs::path plain = File("prog dir/notes.txt");
  std::ofstream(plain) << "x";
  struct Case {
    fs::path path;
    bool startable;
  };
  // The folder case matters because folders usually carry execute bits too, so a check of
  // permissions alone would let it through.
  for (const Case& c : {Case{program, true}, Case{plain, false}, Case{program.parent_path(), false},
                        Case{root() / "missing", false}, Case{fs::path(), false}})
    EXPECT_EQ(home::IsStartableProgram(c.path), c.startable) << c.path;
  // A Windows writer's form names the same program.
  const std::wstring windowsForm = zx::FromPath(program.parent_path()) + L"\\tool.exe";
  // The backslash becomes a path separator and the .exe ending is dropped, which leads back to the
  // file made above.
  EXPECT_EQ(home::ProgramFile(windowsForm), program);
  EXPECT_TRUE(home::IsStartableProgram(home::ProgramFile(windowsForm)));
}

TEST_F(HomeRulesTest, LinksAreWebAddressesOrTheDefault) {
  TableSettings settings;
  const fs::path script = File("bin/run.sh");
  std::ofstream(script) << "#!/bin/sh\n";
  fs::permissions(script, fs::perms::owner_all);
  struct Case {
    const wchar_t* value;  // null: not set
    bool kept;
  };
  // Kept in a variable because Case stores only a pointer to the characters, which must stay valid
  // through the loop.
  const std::wstring scriptPath = zx::FromPath(script);
  for (const Case& c : {Case{L"https://blog.example.invalid/zentrix", true}, Case{L"HTTP://example.invalid/", true},
                        Case{nullptr, false}, Case{L"", false}, Case{L"file:///etc/passwd", false},
                        Case{scriptPath.c_str(), false}, Case{L"; touch x", false},
                        Case{L"/usr/share/applications/x.desktop", false}, Case{L"http://", false},
                        Case{L"javascript:alert(1)", false}}) {
    // Without this the unset case would find the value of the case before it.
    settings.values.clear();
    if (c.value) settings.values[home::kKeyMicroBlog] = c.value;
    const std::wstring link = home::LinkSetting(&settings, home::kKeyMicroBlog);
    EXPECT_EQ(link, c.kept ? std::wstring(c.value) : std::wstring(home::DefaultLink(home::kKeyMicroBlog)))
        << (c.value ? zx::WideToUtf8(c.value) : "unset");
  }
  for (const wchar_t* key : {home::kKeyHostMissing, home::kKeyViewerMissing, home::kKeyMicroBlog, home::kKeyHelp,
                             home::kKeyMore}) {
    // The defaults must pass the web address test themselves, since they stand in for refused
    // values. Without any settings object the default is the answer too.
    EXPECT_TRUE(zx::IsWebAddress(home::DefaultLink(key)));
    EXPECT_EQ(home::LinkSetting(nullptr, key), home::DefaultLink(key));
  }
}

TEST_F(HomeRulesTest, PicPathFileHoldsOnePictureAndTheHostGetsItsPath) {
  const fs::path file = File("data with blank/PicPath.xml");
  ASSERT_TRUE(home::WritePicPathFile(file, L"/home/u/my pics/a.jpg"));
  const std::string first = ReadAll(file);
  EXPECT_NE(first.find("<PICTURESPATHS>"), std::string::npos) << first;
  EXPECT_NE(first.find("<FilePath>/home/u/my pics/a.jpg</FilePath>"), std::string::npos) << first;
  // Rewritten whole; without a picture the element is empty.
  ASSERT_TRUE(home::WritePicPathFile(file, L""));
  const std::string second = ReadAll(file);
  EXPECT_EQ(second.find("a.jpg"), std::string::npos) << second;
  // Both spellings of an empty element are the same XML, so either is accepted.
  EXPECT_TRUE(second.find("<FilePath/>") != std::string::npos || second.find("<FilePath></FilePath>") != std::string::npos)
      << second;
  std::ofstream(File("plain")) << "a file, not a folder";
  // The parent here is a regular file, so the target can't be created and the failure must be
  // reported.
  EXPECT_FALSE(home::WritePicPathFile(File("plain") / "PicPath.xml", L"x"));

  // The path stays one element without quotes, although its folder's name holds a blank.
  EXPECT_EQ(home::HostArguments(file),
            (std::vector<std::wstring>{L"/m", L"90", L"/p", L"-1", L"-AssetFilePath", zx::FromPath(file)}));
  EXPECT_EQ(home::PicPathFile().filename(), "PicPath.xml");
}

TEST_F(HomeRulesTest, TipSitsAboveItsAnchorOnScreen) {
  struct Case {
    double left, top, height;
    int wantLeft, wantTop;
  };
  // The tip's top is the anchor's top less the tip's height, cut to a whole number: 300.9 - 96 =
  // 204.9 gives 204. Results below zero become 0, as with 50 - 96 = -46.
  for (const Case& c : {Case{800.7, 300.9, 96, 800, 204}, Case{-5, 300, 96, 0, 204}, Case{12, 50, 96, 12, 0},
                        Case{0, 96, 96, 0, 0}}) {
    const home::TipSpot spot = home::TipAboveAnchor(c.left, c.top, c.height);
    EXPECT_EQ(spot.left, c.wantLeft) << c.left;
    EXPECT_EQ(spot.top, c.wantTop) << c.top;
  }
}

TEST_F(HomeRulesTest, RepeatWithinASecondIsRefused) {
  // The tick wraps after 256 more steps, so adding 999 leaves it at 743. Only an unsigned
  // difference still gives 999 there, one short of the period.
  uint32_t now = 0xFFFFFF00u;  // across the tick's wrap too
  home::RepeatGuard guard([&] { return now; }, 1000);
  int a = 0, b = 0;
  EXPECT_TRUE(guard.Allow(&a));
  now += 999;
  EXPECT_FALSE(guard.Allow(&a));
  EXPECT_TRUE(guard.Allow(&b)) << "another button";
  // Only the last button allowed is remembered, so pressing b frees a at the same tick.
  EXPECT_TRUE(guard.Allow(&a)) << "the other button came between";
  now += 1000;
  // A gap of exactly 1000 is already enough.
  EXPECT_TRUE(guard.Allow(&a));
}

}  // namespace
