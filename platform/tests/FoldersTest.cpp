#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

const Folder kAll[] = {Folder::AppData,  Folder::LocalAppData, Folder::CommonAppData,
                       Folder::Documents, Folder::Pictures,    Folder::Temp,
                       Folder::Registry,  Folder::Runtime,     Folder::Autostart,
                       Folder::Logs};

bool IsUnder(const fs::path& p, const fs::path& root) {
  auto rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

class FoldersTest : public testing::RootedTest {};

TEST_F(FoldersTest, EveryKnownFolderLiesUnderTheRoot) {
  for (Folder f : kAll) EXPECT_TRUE(IsUnder(KnownFolder(f), root())) << KnownFolder(f);
  EXPECT_EQ(KnownFolder(Folder::CommonAppData), root() / "AllUsers");
  EXPECT_EQ(KnownFolder(Folder::Registry), root() / "Registry");
}

TEST_F(FoldersTest, PrivateFoldersAreCreatedWithMode0700) {
  for (Folder f : {Folder::Temp, Folder::Runtime}) {
    struct stat st {};
    ASSERT_EQ(::stat(KnownFolder(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

class XdgFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::MakeTempFolder("zxhome");
    for (const char* v : {"ZENTRIX_ROOT", "HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    fs::remove_all(home_);
  }
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(XdgFoldersTest, WithoutRootFoldersFollowXdg) {
  EXPECT_EQ(KnownFolder(Folder::AppData), home_ / ".local/share");
  EXPECT_EQ(KnownFolder(Folder::LocalAppData), home_ / ".local/state");
  EXPECT_EQ(KnownFolder(Folder::CommonAppData), home_ / ".local/share/AllUsers");
  EXPECT_EQ(KnownFolder(Folder::Documents), home_ / "Documents");
  EXPECT_EQ(KnownFolder(Folder::Autostart), home_ / ".config/autostart");

  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  EXPECT_EQ(KnownFolder(Folder::AppData), home_ / "data");
  testing::WriteBytes(home_ / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(KnownFolder(Folder::Pictures), home_ / "Bilder");
}

TEST(Paths, StoredBackslashPathsBecomeOurs) {
  EXPECT_EQ(PathFromStored(L"Zentrix\\InstallTemp\\a.xml"), L"Zentrix/InstallTemp/a.xml");
  EXPECT_EQ(FromPath(ToPath(L"\u7167/\u7247.jpg")), L"\u7167/\u7247.jpg");
}

TEST(Paths, ProgramAndModuleFolderOfATestAreTheBuildFolder) {
  EXPECT_EQ(ProgramFolder(), ModuleFolder(reinterpret_cast<const void*>(&ProgramFolder)));
  EXPECT_TRUE(fs::exists(ModulePath(nullptr)));
}

}  // namespace
}  // namespace zx
