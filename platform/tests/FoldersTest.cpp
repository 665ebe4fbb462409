/*
 * Checks where each known folder is placed, who may enter it, and what happens when something
 * unsuitable already sits in its place. FoldersTest runs with ZENTRIX_ROOT set, which puts the
 * folders under one root; XdgFoldersTest clears it and steers placement through HOME, TMPDIR and
 * the XDG variables. Both go through the same table of squatters for the temporary and runtime
 * folders. KnownFolder is asked again after each change to the environment and has to follow it.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/NamedMutex.h"
#include "platform/UserFolders.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

// The root test walks this list, so a folder missing here would go unchecked there.
const Folder kAll[] = {Folder::AppData,  Folder::LocalAppData, Folder::CommonAppData,
                       Folder::Documents, Folder::Pictures,    Folder::Temp,
                       Folder::Registry,  Folder::Runtime,     Folder::Autostart,
                       Folder::Logs,      Folder::Desktop};

// Compares whole path components: with the root /a/b, the path /a/bc becomes ../bc and is refused,
// where a plain text prefix would accept it. The root itself becomes a single dot and counts as
// under. Links are not resolved.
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

TEST_F(FoldersTest, HomeIsTheRootAndDrivesComeFromTheMountTable) {
  EXPECT_EQ(HomeFolder(), root());
  const fs::path table = root() / "mounts";
  testing::WriteBytes(table,
                      "/dev/sda1 / ext4 rw 0 0\n"
                      "proc /proc proc rw 0 0\n"
                      "/dev/sdb1 /media/ann/My\\040Card vfat rw 0 0\n"
                      "/dev/sdc1 /run/media/ann/USB ext4 rw 0 0\n"
                      "/dev/sdd1 /mnt/photos ext4 rw 0 0\n"
                      "tmpfs /mnt tmpfs rw 0 0\n"
                      "/dev/sde1 /mediafiles ext4 rw 0 0\n");
  // The mount table writes a space as the octal escape 040, which has to be decoded. Leaving out
  // /mnt itself and /mediafiles shows that an entry must lie below one of the media folders, not
  // merely begin with the same letters.
  EXPECT_EQ(MountedDrives(table),
            (std::vector<fs::path>{"/media/ann/My Card", "/run/media/ann/USB", "/mnt/photos"}));
  EXPECT_TRUE(MountedDrives(root() / "missing").empty());
}

TEST_F(FoldersTest, PrivateFoldersAreCreatedWithMode0700) {
  for (Folder f : {Folder::Temp, Folder::Runtime}) {
    struct stat st {};
    ASSERT_EQ(::stat(KnownFolder(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// A directory, not a link, that we own and only we may enter.
bool IsPrivate(const fs::path& p) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a perfectly private folder still fails the
  // directory test. The mask also covers the setuid, setgid and sticky bits, so a mode such as
  // 02700 does not pass.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 07777) == 0700;
}

// What someone else may have left where a private folder is expected.
struct Squatter {
  // Also becomes part of folder names in the tests, so it must be usable as a single path
  // component.
  const char* label;
  bool needsRoot;  // giving a folder away takes root
  std::function<void(const fs::path&)> prepare;
};

const Squatter kSquatters[] = {
    {"a folder of another user", true,
     [](const fs::path& p) {
       fs::create_directories(p);
       ::chmod(p.c_str(), 0700);
       // A failing ASSERT here returns from this lambda only; the test that called it goes on.
       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
     }},
    {"a folder open to everyone", false,
     [](const fs::path& p) {
       fs::create_directories(p);
       ::chmod(p.c_str(), 0777);
     }},
    {"a link to a folder", false,
     [](const fs::path& p) {
       // The target is a folder of our own with mode 0700, so the link is the only thing left for
       // KnownFolder to object to.
       const fs::path target = p.string() + ".target";
       fs::create_directories(target);
       ::chmod(target.c_str(), 0700);
       fs::create_directory_symlink(target, p);
     }},
    {"a file", false, [](const fs::path& p) { testing::WriteBytes(p, ""); }},
};

// Everything inside `folder` (following a link to it), by name.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code passed in, a path that is no folder gives an empty list instead of an
  // exception, so this also works on the squatter that is a plain file.
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}

TEST_F(FoldersTest, AFolderThatIsNotOursIsNeverUsedAndAFreshPrivateOneIs) {
  for (const Squatter& squatter : kSquatters) {
    SCOPED_TRACE(squatter.label);
    if (squatter.needsRoot && ::geteuid() != 0) continue;
    // Each case gets a root of its own, so neither the squatter nor a substitute folder chosen for
    // one case carries over to the next.
    const fs::path caseRoot = root() / squatter.label;
    fs::create_directories(caseRoot);
    ::setenv("ZENTRIX_ROOT", caseRoot.c_str(), 1);
    for (const char* name : {"Temp", "Runtime"}) squatter.prepare(caseRoot / name);

    for (Folder f : {Folder::Temp, Folder::Runtime}) {
      const fs::path folder = KnownFolder(f);
      EXPECT_NE(folder, caseRoot / (f == Folder::Temp ? "Temp" : "Runtime"));
      EXPECT_TRUE(IsUnder(folder, caseRoot)) << folder;
      EXPECT_TRUE(IsPrivate(folder)) << folder;
      // If each call made another folder, code that looks for a lock file could search a different
      // place from the one where it was created.
      EXPECT_EQ(KnownFolder(f), folder) << "the same fresh folder for the whole process";
    }

    // Lock files follow the Runtime folder; nothing lands in what the squatter holds.
    auto mutex = NamedMutex::Create(L"squatted");
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(fs::exists(KnownFolder(Folder::Runtime) / ("mutex-" + MutexFileStem(L"squatted") + ".lock")));
    for (const char* name : {"Temp", "Runtime"})
      EXPECT_TRUE(Entries(caseRoot / name).empty()) << name;
  }
}

TEST_F(FoldersTest, OurOwnFolderThatOthersMayOnlyReadIsTightenedAndKept) {
  // Mode 0755 gives others no right to write, so the folder is tightened to 0700 and kept. The
  // 0777 folder among the squatters is passed over instead.
  fs::create_directories(root() / "Temp");
  ::chmod((root() / "Temp").c_str(), 0755);
  EXPECT_EQ(KnownFolder(Folder::Temp), root() / "Temp");
  EXPECT_TRUE(IsPrivate(root() / "Temp"));
}

// Removes the environment of whoever runs the tests and supplies an empty home, so the results
// depend only on what each test sets. It does not build on RootedTest because these tests need
// ZENTRIX_ROOT unset.
class XdgFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::MakeTempFolder("zxhome");
    for (const char* v : {"ZENTRIX_ROOT", "HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR",
                          "XDG_RUNTIME_DIR"}) {
      const char* old = std::getenv(v);
      // The value is copied before unsetenv, after which the pointer may no longer be valid. A
      // variable that was not set is kept as nullopt, so that teardown unsets it again instead of
      // leaving it empty.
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
  // The file's $HOME is expanded, which gives Bilder under the test's home. This version has no
  // desktop entry, so Desktop falls back to its default name until the file is rewritten below.
  testing::WriteBytes(home_ / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(KnownFolder(Folder::Pictures), home_ / "Bilder");
  EXPECT_EQ(KnownFolder(Folder::Desktop), home_ / "Desktop");
  testing::WriteBytes(home_ / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  EXPECT_EQ(KnownFolder(Folder::Desktop), home_ / "桌面");
}

TEST_F(XdgFoldersTest, TempAndRuntimeNeverLieInAFolderThatIsNotOurs) {
  const fs::path tmp = home_ / "tmp";
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The user id in the name keeps users who share one temporary folder apart.
  const fs::path usual = tmp / ("zentrix-" + std::to_string(::getuid()));
  EXPECT_EQ(KnownFolder(Folder::Temp), usual);
  EXPECT_TRUE(IsPrivate(usual));
  EXPECT_EQ(KnownFolder(Folder::Runtime), usual / "runtime") << "no session runtime folder";

  // A session runtime folder counts only when it is ours and closed to others.
  const fs::path session = home_ / "run";
  fs::create_directories(session);
  ::chmod(session.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
  EXPECT_EQ(KnownFolder(Folder::Runtime), session / "zentrix");
  for (const Squatter& squatter : kSquatters) {
    SCOPED_TRACE(squatter.label);
    if (squatter.needsRoot && ::geteuid() != 0) continue;
    const fs::path other = home_ / (std::string("run ") + squatter.label);
    squatter.prepare(other);
    ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    // An unsuitable session folder is neither repaired nor replaced beside itself; Runtime falls
    // back to its place inside the temporary folder.
    EXPECT_EQ(KnownFolder(Folder::Runtime), usual / "runtime");
  }

  // Someone else took the usual temporary folder's name first.
  for (const Squatter& squatter : kSquatters) {
    SCOPED_TRACE(squatter.label);
    if (squatter.needsRoot && ::geteuid() != 0) continue;
    const fs::path otherTmp = home_ / (std::string("tmp ") + squatter.label);
    fs::create_directories(otherTmp);
    ::setenv("TMPDIR", otherTmp.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path squatted = otherTmp / ("zentrix-" + std::to_string(::getuid()));
    squatter.prepare(squatted);
    const fs::path temp = KnownFolder(Folder::Temp);
    EXPECT_NE(temp, squatted);
    // The substitute is made next to the squatted name, so the caller's choice of TMPDIR is still
    // respected.
    EXPECT_EQ(temp.parent_path(), otherTmp);
    EXPECT_TRUE(IsPrivate(temp)) << temp;
    const fs::path runtime = KnownFolder(Folder::Runtime);
    EXPECT_EQ(runtime, temp / "runtime");
    EXPECT_TRUE(IsPrivate(runtime));
    // The first check covers the squatter that is a file. For the folders and the link, an empty
    // listing shows that neither the temporary nor the runtime folder was put inside.
    EXPECT_TRUE(fs::is_regular_file(squatted) || Entries(squatted).empty());
  }
}

TEST(Paths, StoredBackslashPathsBecomeOurs) {
  EXPECT_EQ(PathFromStored(L"Zentrix\\InstallTemp\\a.xml"), L"Zentrix/InstallTemp/a.xml");
  EXPECT_EQ(FromPath(ToPath(L"\u7167/\u7247.jpg")), L"\u7167/\u7247.jpg");
}

TEST(Paths, ProgramAndModuleFolderOfATestAreTheBuildFolder) {
  // The address of a function leads to the module that contains it. ProgramFolder is linked into
  // the test program or lies in a module beside it, so both calls must name the same folder.
  EXPECT_EQ(ProgramFolder(), ModuleFolder(reinterpret_cast<const void*>(&ProgramFolder)));
  EXPECT_TRUE(fs::exists(ModulePath(nullptr)));
}

}  // namespace
}  // namespace zx
