/*
 * Checks how the path helpers find the program's folders, list and create files, and edit path
 * text. Much of what they read is process-wide: the module and root set through the library calls,
 * the dialog provider, environment variables and the working folder. The fixture resets the first
 * three after each case, and cases that change the others put them back themselves. Files are
 * mostly made below root(). Answers that depend on the program's own name or on the library's
 * place come from copies run as child processes.
 */
#include "util/PzPath.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "util/Pz4Dll.h"

extern char** environ;

namespace fs = std::filesystem;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace pz_path_test {
namespace {

using zx::FromPath;
using zx::testing::WriteBytes;

// The expected application folder is worked out from the address of a library function, not from a
// fixed text, so the cases hold wherever the build puts the module.
std::wstring LibraryFolder() { return FromPath(zx::ModuleFolder(reinterpret_cast<const void*>(&Pz4DllInit))); }

using zx::testing::RunProgram;

// getline drops the line ends, so output that ends in a newline gives no extra empty entry, while
// blank lines in between are kept and would fail a comparison.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PathTest : public zx::testing::RootedTest {
 protected:
  // Module, root and dialog provider outlive a test object. They are cleared here so that the next
  // case starts without a module handle, a root or a dialog.
  void TearDown() override {
    Pz4DllInit(nullptr, nullptr);
    Pz4DllSetExeRootPath(nullptr);
    zx::SetDialogProvider(nullptr);
    RootedTest::TearDown();
  }
  std::wstring W(const fs::path& p) const { return FromPath(p); }
  std::wstring UserData() const { return W(root() / "AppData" / "Zentrix" / "CraftoryTMT"); }
};

// ---- The application folder ----

TEST_F(PathTest, HostProgramUsesItsRootOrItsModuleFolder) {
  // A private copy of the host stand-in and of the library beside it, so
  // that "the module's folder" is a folder of this test.
  const fs::path bin = root() / "bin";
  fs::create_directories(bin);
  fs::copy_file(PZ4DLL_TEST_CRAFTORY, bin / "Craftory");
  fs::copy_file(PZ4DLL_TEST_LIBRARY, bin / "libPz4Dll.so");
  fs::copy_file(PZ4DLL_TEST_PLATFORM_LIBRARY, bin / "libzxplatform.so");
  const std::string appRoot = (root() / "app root").string();

  // The words run in order in one process: set a root, print the folder, drop the root, print
  // again. The second answer falls back to the folder that holds the copies.
  EXPECT_EQ(Lines(RunProgram(bin / "Craftory", {"root=" + appRoot, "print", "noroot", "print"})),
            (std::vector<std::string>{appRoot, bin.string()}));
  EXPECT_EQ(Lines(RunProgram(bin / "Craftory", {"init", "root=" + appRoot, "print", "noroot", "print"})),
            (std::vector<std::string>{appRoot, bin.string()}));
  // A root longer than 259 characters is cut there.
  const std::string longRoot(300, 'r');
  // 259 characters and a terminator fill a 260-character buffer. The folder does not exist, so the
  // root is handled as plain text.
  EXPECT_EQ(Lines(RunProgram(bin / "Craftory", {"root=" + longRoot, "print"})),
            (std::vector<std::string>{longRoot.substr(0, 259)}));

  // The host settings file: the module's own ".ini" when it exists, else
  // "Craftory.ini" beside the executable (no host control library is loaded).
  EXPECT_EQ(Lines(RunProgram(bin / "Craftory", {"init", "userset"})),
            (std::vector<std::string>{(bin / "Craftory.ini").string()}));
  // The answer is the same before and after this file exists: "Craftory.ini" is the fallback name
  // whether or not there is anything to read.
  WriteBytes(bin / "Craftory.ini", "[a]\n");
  EXPECT_EQ(Lines(RunProgram(bin / "Craftory", {"userset"})), (std::vector<std::string>{(bin / "Craftory.ini").string()}));
}

TEST_F(PathTest, OtherProcessesUseTheLibraryFolderWhateverTheRoot) {
  // The same program under another name, with the library in a folder of its own.
  const fs::path bin = root() / "bin", lib = root() / "lib";
  fs::create_directories(bin);
  fs::create_directories(lib);
  // The changed file name is what counts: under "Other" the root given below is ignored, whereas
  // "Craftory" obeys it.
  fs::copy_file(PZ4DLL_TEST_CRAFTORY, bin / "Other");
  fs::copy_file(PZ4DLL_TEST_LIBRARY, lib / "libPz4Dll.so");
  fs::copy_file(PZ4DLL_TEST_PLATFORM_LIBRARY, lib / "libzxplatform.so");
  const char* old = std::getenv("LD_LIBRARY_PATH");
  // The text is copied because a later setenv may invalidate the pointer. The pointer itself is
  // kept as a flag, so that an unset variable is unset again and not left empty.
  const std::string saved = old ? old : "";
  ::setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
  // The child inherits the variable and finds the library in lib. It prints the folder before and
  // after "init", and neither answer may follow the root or the program's own folder.
  const auto lines = Lines(RunProgram(bin / "Other", {"root=/somewhere", "print", "init", "print"}));
  old ? (void)::setenv("LD_LIBRARY_PATH", saved.c_str(), 1) : (void)::unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(lines, (std::vector<std::string>{lib.string(), lib.string()}));

  // And in this process, whose code holds the library's functions.
  std::wstring app;
  EXPECT_EQ(std::wstring(CPzPath::GetAppPath(app)), LibraryFolder());
  Pz4DllSetExeRootPath(L"/somewhere/else");
  // Any function address serves as a module handle. Neither it nor the root set above may move the
  // application folder of a process that is not the host.
  Pz4DllInit(reinterpret_cast<HINSTANCE>(&RunProgram), nullptr);
  EXPECT_EQ(std::wstring(CPzPath::GetAppPath(app)), LibraryFolder());
}

TEST_F(PathTest, ModuleFileAndFoldersBesideIt) {
  std::wstring exe;
  CPzPath::GetExeFileName(exe);
  // With no module given, the module file is the running executable itself, which /proc/self/exe
  // names on Linux.
  EXPECT_EQ(exe, W(fs::read_symlink("/proc/self/exe")));
  const std::wstring exeFolder = W(fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(CPzPath::GetUIPath(), exeFolder + L"/UI");
  EXPECT_EQ(CPzPath::GetUIStylePath(), exeFolder + L"/UI/Style");
  // This is the one folder here that comes with a closing slash; code that appends a file name
  // must not treat the three alike.
  EXPECT_EQ(CPzPath::GetResPath(), exeFolder + L"/UI/StringResource/");

  // Any address inside another module names that module: here a copy of the
  // library in a folder of this test.
  const fs::path copy = root() / "mod" / "libPz4Dll.so";
  fs::create_directories(copy.parent_path());
  // The loader tells libraries apart by file, so a copy gets its own address range and its own
  // path even if the original is loaded.
  fs::copy_file(PZ4DLL_TEST_LIBRARY, copy);
  void* library = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  // The handle is an address inside the copy, not the value dlopen returned. The Pz4DllInit called
  // is this process's own, so only the reported module changes, not the code under test.
  Pz4DllInit(static_cast<HINSTANCE>(::dlsym(library, "Pz4DllUnInit")), nullptr);
  CPzPath::GetExeFileName(exe);
  EXPECT_EQ(zx::ToPath(exe), copy);
  EXPECT_EQ(CPzPath::GetUIPath(), W(root() / "mod" / "UI"));

  // The host settings file: the module's own ".ini" while it exists, else
  // "Craftory.ini" beside the host control library (beside the executable
  // while that library is not loaded).
  EXPECT_EQ(CPzPath::GetUserSetFile(), exeFolder + L"/Craftory.ini");
  // An empty file is enough: its existence decides, not its contents. The setting is looked up
  // anew at each call, which the removal below relies on.
  WriteBytes(root() / "mod" / "libPz4Dll.ini", "");
  EXPECT_EQ(CPzPath::GetUserSetFile(), W(root() / "mod" / "libPz4Dll.ini"));
  fs::remove(root() / "mod" / "libPz4Dll.ini");
  const fs::path host = root() / "host" / "libTovoV2Ax.so";
  fs::create_directories(host.parent_path());
  // The host control library is recognised by the file name it was loaded under, so a copy of our
  // own library can play its part.
  fs::copy_file(PZ4DLL_TEST_LIBRARY, host);
  void* hostLibrary = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hostLibrary, nullptr) << ::dlerror();
  EXPECT_EQ(CPzPath::GetUserSetFile(), W(root() / "host" / "Craftory.ini"));
  // The module is reset before the libraries are closed, because its handle points into code that
  // dlclose may unmap.
  Pz4DllInit(nullptr, nullptr);
  ::dlclose(hostLibrary);
  ::dlclose(library);

  // The suffix is appended to the full executable name and does not replace an extension.
  std::wstring set = CPzPath::GetExeSetFile();
  EXPECT_EQ(set, W(fs::read_symlink("/proc/self/exe")) + L".set");
}

TEST_F(PathTest, NamesJoinedUnderTheApplicationFolder) {
  const std::wstring app = LibraryFolder();
  struct Case {
    // Rooted and relative names both land below the application folder. Dots and doubled slashes
    // are resolved as text, e.g. "a/./b/../c" becomes "/a/c", while a closing slash is kept.
    const wchar_t *name, *want;
  } cases[] = {
      {L"Contents/demo.jpg", L"/Contents/demo.jpg"},
      {L"a/./b/../c", L"/a/c"},
      {L"//a//b", L"/a/b"},
      {L"/x", L"/x"},
      {L"dir/", L"/dir/"},
  };
  for (const auto& c : cases) {
    std::wstring s = c.name;
    EXPECT_EQ(std::wstring(CPzPath::BuildExePath(s)), app + c.want) << c.name;
  }
  std::wstring empty;
  EXPECT_EQ(std::wstring(CPzPath::BuildExePath(empty)), app);
  // A leading ".." climbs out of the application folder: with /p/app the result is /p/x.
  std::wstring up = L"../x";
  EXPECT_EQ(CPzPath::BuildExePath(up), W(zx::ToPath(app).parent_path() / "x"));

  EXPECT_EQ(CPzPath::GetDemoPicFile(), app + L"/Contents/demo.jpg");
  EXPECT_EQ(CPzPath::GetPlugInPath(), app + L"/PlugIn");
  EXPECT_EQ(CPzPath::GetCoopBookTemplatePrj(), app + L"/PETemplate/CoopBookTemplate.cftz");
  EXPECT_EQ(CPzPath::GetCoopBookTemplatePrjIcon(), app + L"/PETemplate/co-worker.png");
  // Unlike the getters above, this gives the relative form without the application folder.
  // IsUserImgDemo accepts that form as well.
  EXPECT_EQ(CPzPath::GetAppDemoPic(), L"Contents/demo.jpg");
}

TEST_F(PathTest, PerUserFolders) {
  // Asking for the folder also creates it, which the next check depends on.
  EXPECT_EQ(CPzPath::GetPz4AppDataFolder(), UserData());
  EXPECT_TRUE(fs::is_directory(zx::ToPath(UserData())));
  // It keeps the logins: its owner's only.
  EXPECT_EQ(fs::status(zx::ToPath(UserData())).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(CPzPath::GetAppDataFile(), UserData() + L"/user.ini");
  std::wstring name = L"a/../b.txt";
  EXPECT_EQ(std::wstring(CPzPath::BuildAppDataPath(name)), UserData() + L"/b.txt");

  EXPECT_EQ(CPzPath::GetSavedPrjPath(), W(root() / "Documents" / "Craftory"));
  // The call must leave Documents itself in place. Whether the project folder below it exists is
  // not promised here.
  EXPECT_TRUE(fs::is_directory(root() / "Documents"));
  EXPECT_EQ(CPzPath::GetV3SavedPrjPath(), W(root() / "Documents" / "My Craftory"));
  EXPECT_EQ(CPzPath::GetMyPicPath(), W(root() / "Pictures"));
  EXPECT_TRUE(fs::is_directory(root() / "Pictures"));

  const std::wstring app = LibraryFolder();
  // The number picks the copy: 0 for the one shipped beside the library, 1 for the user's own. Two
  // getters share the "Contents" folder.
  struct Getter {
    std::wstring (*get)(int);
    const wchar_t* name;
  } getters[] = {
      {&CPzPath::GetContentPath, L"Contents"}, {&CPzPath::GetSamplePrjPath, L"Contents"},
      {&CPzPath::GetToolBoxPath, L"ToolBox"},  {&CPzPath::GetThemePath, L"Themes"},
      {&CPzPath::GetTagPath, L"Tags"},         {&CPzPath::GetImagesPath, L"Images"},
      {&CPzPath::GetShareImagesPath, L"ShareRes"},
  };
  for (const auto& g : getters) {
    EXPECT_EQ(g.get(0), app + L"/" + g.name);
    EXPECT_EQ(g.get(1), UserData() + L"/" + g.name);
  }
}

TEST_F(PathTest, AnEarlierReleasesLooseDataFolderAndSettingsAreTightened) {
  // The goal is 0700 for the folder and 0600 for the settings file, so both a 0755 and a 0750
  // folder must end at 0700.
  const fs::perms kFolder = fs::perms::owner_all, kFile = fs::perms::owner_read | fs::perms::owner_write;
  const struct {
    const char* label;
    fs::perms folder, file;
    bool linked;  // user.ini is a link to a file outside the folder
  } cases[] = {
      {"0755 and 0644 by hand", fs::perms(0755), fs::perms(0644), false},
      {"group access only", fs::perms(0750), fs::perms(0640), false},
      {"already tight", kFolder, kFile, false},
      {"a link is not followed", fs::perms(0755), fs::perms(0644), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A root of its own for each: the program looks once per folder.
    const fs::path caseRoot = root() / ("case" + std::to_string(n++));
    const fs::path data = caseRoot / "AppData" / "Zentrix" / "CraftoryTMT";
    fs::create_directories(data);
    const fs::path outside = caseRoot / "outside.ini";
    WriteBytes(c.linked ? outside : data / "user.ini", "[Pz4Dll]\nkey=1\n");
    if (c.linked) fs::create_symlink(outside, data / "user.ini");
    // The modes are set explicitly after the files are made, since the mode of a new file depends
    // on the process's umask.
    fs::permissions(c.linked ? outside : data / "user.ini", c.file);
    fs::permissions(data, c.folder);
    // The root is read from the environment, so changing the variable moves the per-user folder
    // for this round. The fixture's value is put back after the loop.
    ASSERT_EQ(::setenv("ZENTRIX_ROOT", caseRoot.c_str(), 1), 0);
    // Asking for the settings path is the step that tightens the modes; nothing else in the case
    // calls the library.
    EXPECT_EQ(CPzPath::GetAppDataFile(), W(data / "user.ini"));
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, kFolder);
    // For a link the file outside must keep its 0644, although the folder holding the link is
    // still tightened.
    EXPECT_EQ(fs::status(c.linked ? outside : data / "user.ini").permissions() & fs::perms::all,
              c.linked ? c.file : kFile);
  }
  ASSERT_EQ(::setenv("ZENTRIX_ROOT", root().c_str(), 1), 0);
}

TEST_F(PathTest, ContentPathChangeMovesBetweenTheTwoCopies) {
  const std::wstring user = CPzPath::GetContentPath(1), app = CPzPath::GetContentPath(0);
  std::wstring path = user + L"/Sub/Frame.PNG";
  // The call swaps one folder prefix for the other and leaves the rest, so a second call brings
  // the first path back. These files do not exist: it is an edit of text alone.
  EXPECT_EQ(CPzPath::ContentPathChange(path), 1);
  EXPECT_EQ(path, app + L"/Sub/Frame.PNG");
  EXPECT_EQ(CPzPath::ContentPathChange(path), 1);
  EXPECT_EQ(path, user + L"/Sub/Frame.PNG");

  // Matching ignores case and stored '\' separators; the names keep their case.
  std::wstring stored = zx::ToUpper(app) + L"\\Sub\\x.png";
  EXPECT_EQ(CPzPath::ContentPathChange(stored), 1);
  EXPECT_EQ(stored, user + L"/Sub/x.png");

  std::wstring theme = CPzPath::GetThemePath(1) + L"/t1";
  fs::create_directories(zx::ToPath(theme));
  EXPECT_EQ(CPzPath::ThemePathChange(theme), 1);
  EXPECT_EQ(theme, CPzPath::GetThemePath(0) + L"/t1");
  std::wstring tool = CPzPath::GetToolBoxPath(0) + L"/x";
  EXPECT_EQ(CPzPath::ToolboxPathChange(tool), 1);
  EXPECT_EQ(tool, CPzPath::GetToolBoxPath(1) + L"/x");

  // A path under neither copy has no counterpart, so the result is 0.
  std::wstring empty;
  EXPECT_EQ(CPzPath::ContentPathChange(empty), 0);
  std::wstring relative = L"relative/x.png";
  EXPECT_EQ(CPzPath::ContentPathChange(relative), 0);
}

TEST_F(PathTest, DemoPictureRecognised) {
  const std::wstring app = LibraryFolder();
  // The name must be demo.jpg in any case, and the path must lie below the application or user
  // folder or be the stored relative form. The user's "/x/demo.jpg" shows that a Contents folder
  // is not required there.
  struct Case {
    std::wstring path;
    int want;
  } cases[] = {
      {app + L"/Contents/Demo.jpg", 1},
      {app + L"/Contents/demo.JPG", 1},
      {UserData() + L"/x/demo.jpg", 1},
      {L"Contents/demo.jpg", 1},
      {L"contents\\DEMO.jpg", 1},
      {L"Other/demo.jpg", 0},
      {L"/elsewhere/Demo.jpg", 0},
      {app + L"/Contents/demo2.jpg", 0},
      {app + L"x/Demo.jpg", 0},  // a folder that only begins with the application folder's text
  };
  for (const auto& c : cases) EXPECT_EQ(CPzPath::IsUserImgDemo(c.path.c_str()), c.want) << c.path;
  EXPECT_EQ(CPzPath::IsUserImgDemo(nullptr), 0);
}

// ---- Listing ----

class FindFilesTest : public PathTest {
 protected:
  // The tree mixes what a listing must tell apart: extensions in capitals, dot names, a name
  // hidden because the ".hidden" file lists it, nested folders and a link back to the parent.
  // Sizes differ so that a size attached to the wrong file can show.
  void SetUp() override {
    PathTest::SetUp();
    dir_ = root() / "list";
    WriteBytes(dir_ / "a.jpg", "12345");
    WriteBytes(dir_ / "b.JPG", "1");
    WriteBytes(dir_ / "c.png", "");
    WriteBytes(dir_ / ".dot.jpg", "");
    WriteBytes(dir_ / "listed.jpg", "");
    WriteBytes(dir_ / ".hidden", "listed.jpg\n");
    WriteBytes(dir_ / "sub" / "d.jpg", "123");
    WriteBytes(dir_ / "sub" / "deep" / "e.jpeg", "1234");
    WriteBytes(dir_ / ".hid" / "f.jpg", "");
    fs::create_symlink("..", dir_ / "sub" / "loop");  // must not be followed forever
  }
  std::wstring Dir() const { return W(dir_); }
  // Folders are read in no fixed order, so names are sorted before comparison. The index skips
  // entries of an earlier listing, as FindFiles appends. The cut removes the folder and one slash.
  std::vector<std::wstring> Sorted(const CPzVecFindFiles& list, size_t from = 0) const {
    std::vector<std::wstring> out;
    for (unsigned i = static_cast<unsigned>(from); i < list.size(); ++i)
      out.push_back(list[i].substr(Dir().size() + 1));
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(FindFilesTest, WithoutRecursionFoldersAreListedWhateverThePattern) {
  CPzVecFindFiles list;
  // After the pattern come the filter, the recursion flag, the lists for sizes and times, and the
  // flag for hidden entries. "sub" is listed although it does not match, and listed.jpg and
  // .dot.jpg stay out as hidden: three entries.
  EXPECT_EQ(CPzPath::FindFiles(Dir(), list, L"*.jpg", nullptr, 0, nullptr, nullptr, 0), 3u);
  EXPECT_EQ(Sorted(list), (std::vector<std::wstring>{L"a.jpg", L"b.JPG", L"sub"}));
  // A second listing into the same list counts both; hidden folders too now.
  EXPECT_EQ(CPzPath::FindFiles(Dir(), list, L"*.png; *.JPEG", nullptr, 0, nullptr, nullptr, 1), 6u);
  // The returned 6 is the length of the whole list, three old entries and three new ones, so the
  // new ones start at index 3.
  EXPECT_EQ(Sorted(list, 3), (std::vector<std::wstring>{L".hid", L"c.png", L"sub"}));
}

TEST_F(FindFilesTest, RecursionListsFilesOfEveryDepthWithSizesAndTimes) {
  CPzVecFindFiles list;
  // One entry is put in beforehand to show that sizes and times are appended: 1 + 4 = 5, and file
  // i has its size at i + 1.
  std::vector<uint32_t> sizes = {77};
  std::vector<SYSTEMTIME> times(1);
  EXPECT_EQ(CPzPath::FindFiles(Dir() + L"/", list, L"*.jpg;*.jpeg", nullptr, 1, &sizes, &times, 0), 4u);
  // With recursion the folders themselves are no longer listed. The closing slash given above must
  // not turn into a double one, or the names here would begin with a slash.
  EXPECT_EQ(Sorted(list), (std::vector<std::wstring>{L"a.jpg", L"b.JPG", L"sub/d.jpg", L"sub/deep/e.jpeg"}));
  ASSERT_EQ(sizes.size(), 5u);
  ASSERT_EQ(times.size(), 5u);
  for (unsigned i = 0; i < list.size(); ++i) {
    EXPECT_EQ(sizes[i + 1], fs::file_size(zx::ToPath(list[i]))) << list[i];
    // A loose bound that still catches a time left at zero.
    EXPECT_GE(times[i + 1].year, 2020) << list[i];
  }
  // Hidden entries, and folders of hidden names, only when asked for.
  CPzVecFindFiles all;
  EXPECT_EQ(CPzPath::FindFiles(Dir(), all, L"*.jpg", nullptr, 1, nullptr, nullptr, 1), 6u);
  EXPECT_EQ(Sorted(all), (std::vector<std::wstring>{L".dot.jpg", L".hid/f.jpg", L"a.jpg", L"b.JPG",
                                                    L"listed.jpg", L"sub/d.jpg"}));
}

// A filter gets the full path and accepts with a non-zero result.
int OnlyDeep(const std::wstring& path) { return path.find(L"deep") != std::wstring::npos; }

TEST_F(FindFilesTest, FilterDecidesForFilesAndFolders) {
  CPzVecFindFiles list;
  // The pattern matches nothing on purpose: with a filter the filter alone decides. Of the entries
  // in sub, "deep" is the one whose path passes.
  EXPECT_EQ(CPzPath::FindFiles(Dir() + L"/sub", list, L"*.nothing", &OnlyDeep, 0, nullptr, nullptr, 0), 1u);
  EXPECT_EQ(list[0], Dir() + L"/sub/deep");
  list.clear();
  // The filter refuses "sub" itself, yet the file two levels down is found: a refusal keeps an
  // entry out of the list but does not stop the descent.
  EXPECT_EQ(CPzPath::FindFiles(Dir(), list, L"*.nothing", &OnlyDeep, 1, nullptr, nullptr, 0), 1u);
  EXPECT_EQ(list[0], Dir() + L"/sub/deep/e.jpeg");
}

TEST_F(FindFilesTest, UnreadableFolderGivesZeroAndLeavesTheList) {
  CPzVecFindFiles list;
  list.push_back(L"kept");
  std::vector<uint32_t> sizes;
  // Zero is returned although the list still holds one entry. On failure the result is therefore
  // not the list's length, as it is after a successful listing.
  EXPECT_EQ(CPzPath::FindFiles(Dir() + L"/missing", list, L"*.*", nullptr, 1, &sizes, nullptr, 0), 0u);
  // A plain file in place of a folder fails in the same way.
  EXPECT_EQ(CPzPath::FindFiles(Dir() + L"/a.jpg", list, L"*.*", nullptr, 1, &sizes, nullptr, 0), 0u);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(sizes.empty());
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(list.end() - list.begin(), 1);
  // The list can be handed to code that wants a plain vector, without a copy being made by the
  // caller.
  const std::vector<std::wstring>& v = list;
  EXPECT_EQ(v[0], L"kept");
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST_F(FindFilesTest, WildcardsFollowTheShell) {
  struct Case {
    const wchar_t* pattern;
    std::vector<std::wstring> want;
  } cases[] = {
      {L"*.*", {L"a.jpg", L"b.JPG", L"c.png", L"listed.jpg"}},
      {L"?.jpg", {L"a.jpg", L"b.JPG"}},
      {L"a*", {L"a.jpg"}},
      {L"*.PNG;a.*", {L"a.jpg", L"c.png"}},
      {L"*", {L"a.jpg", L"b.JPG", L"c.png", L"listed.jpg"}},
      {L"", {}},
      {L"*.jp", {}},
      {L"l*d*.j?g", {L"listed.jpg"}},
  };
  // Only files: the filter drops the folders.
  for (const auto& c : cases) {
    // Folders are listed whatever the pattern, so they are deleted first. With ".hidden" gone too,
    // listed.jpg becomes an ordinary visible name, while .dot.jpg stays hidden by its dot. From
    // the second round on there is nothing left to remove.
    fs::remove_all(dir_ / "sub");
    fs::remove_all(dir_ / ".hid");
    fs::remove(dir_ / ".hidden");
    CPzVecFindFiles list;
    CPzPath::FindFiles(Dir(), list, c.pattern, nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(Sorted(list), c.want) << c.pattern;
  }
}

// ---- Temporary folders and files ----

TEST_F(PathTest, TemporaryFoldersAreNewEveryTime) {
  std::wstring a, b;
  // A null base means the system's temporary folder. The folder is really created, not just named.
  ASSERT_EQ(CPzPath::CreateMyTmpDir(a, nullptr), 1);
  ASSERT_EQ(CPzPath::CreateMyTmpDir(b, nullptr), 1);
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_directory(zx::ToPath(a)));
  EXPECT_EQ(zx::ToPath(a).parent_path(), zx::KnownFolder(zx::Folder::Temp));
  EXPECT_EQ(zx::ToPath(a).filename().string().substr(0, 2), "pz");

  // A missing base is created first.
  const std::wstring base = W(root() / "work" / "tmp");
  std::wstring c;
  ASSERT_EQ(CPzPath::CreateMyTmpDir(c, base.c_str()), 1);
  EXPECT_EQ(zx::ToPath(c).parent_path(), zx::ToPath(base));
  // A base that cannot be made fails.
  WriteBytes(root() / "file", "x");
  std::wstring d = L"unchanged";
  // "file" is a regular file, so no folder can be made below it, and the caller's text must
  // survive the failure.
  EXPECT_EQ(CPzPath::CreateMyTmpDir(d, W(root() / "file" / "x").c_str()), 0);
  EXPECT_EQ(d, L"unchanged");
}

TEST_F(PathTest, TemporaryFilesAndTheirExtension) {
  std::wstring plain;
  ASSERT_EQ(CPzPath::CreateMyTmpFile(plain, nullptr, nullptr), 1);
  const fs::path p = zx::ToPath(plain);
  EXPECT_TRUE(fs::is_regular_file(p));
  // The file exists and is empty on return, so its name is already taken when the caller gets it.
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_EQ(p.parent_path(), zx::KnownFolder(zx::Folder::Temp));
  EXPECT_EQ(p.filename().string().substr(0, 3), "p^z");
  EXPECT_EQ(p.extension(), ".tmp");

  const std::wstring folder = W(root() / "out");
  fs::create_directories(zx::ToPath(folder));
  std::wstring a, b;
  // The extension is given with its dot and takes the place of ".tmp".
  ASSERT_EQ(CPzPath::CreateMyTmpFile(a, L".jpg", folder.c_str()), 1);
  ASSERT_EQ(CPzPath::CreateMyTmpFile(b, L".jpg", folder.c_str()), 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(zx::ToPath(a).extension(), ".jpg");
  EXPECT_TRUE(fs::is_regular_file(zx::ToPath(b)));

  // A move that cannot be done is reported, and leaves nothing behind.
  std::wstring failed = L"unchanged";
  // As an extension this text turns the new name into a path through a folder that does not exist,
  // so the rename fails. The two entries counted below are a and b: the half-made file must be
  // gone.
  EXPECT_EQ(CPzPath::CreateMyTmpFile(failed, L"/no-such-folder/x", folder.c_str()), 0);
  EXPECT_EQ(failed, L"unchanged");
  EXPECT_EQ(std::distance(fs::directory_iterator(zx::ToPath(folder)), fs::directory_iterator()), 2);
  // A missing folder fails.
  EXPECT_EQ(CPzPath::CreateMyTmpFile(failed, nullptr, W(root() / "none").c_str()), 0);
}

// ---- Folder trees ----

// Relative folders are made below the working folder, as the tools' command
// lines give them.
TEST_F(PathTest, FolderTreesOfRelativeNames) {
  struct WorkingFolder {
    // The old folder is saved before the change and put back by the destructor, so the working
    // folder of later cases is not affected by how this one ends.
    explicit WorkingFolder(const fs::path& folder) : saved(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(saved); }
    fs::path saved;
  } in(root());
  const struct {
    std::wstring path;
    fs::path made;
  } cases[] = {
      {L"o3", root() / "o3"},
      {L"a/b", root() / "a" / "b"},
      {L"./x", root() / "x"},
      {L"o4/", root() / "o4"},
      {W(root() / "abs" / "c"), root() / "abs" / "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPzPath::CreateDirTree(c.path.c_str()), 1) << zx::WideToUtf8(c.path);
    EXPECT_TRUE(fs::is_directory(c.made)) << c.made;
    // A folder that already exists counts as success, so callers need not check first.
    EXPECT_EQ(CPzPath::CreateDirTree(c.path.c_str()), 1) << "again: " << zx::WideToUtf8(c.path);
  }
  // The last part is taken as a file name and not made: "r/s/f.txt" gives the folders r and r/s.
  EXPECT_EQ(CPzPath::CreateDirTreeForFile(L"r/s/f.txt"), 1);
  EXPECT_TRUE(fs::is_directory(root() / "r" / "s"));
}

TEST_F(PathTest, FolderTrees) {
  EXPECT_EQ(CPzPath::CreateDirTree(L"/"), 1);
  // Empty and null names fail, while "/" above succeeds because it already exists.
  EXPECT_EQ(CPzPath::CreateDirTree(L""), 0);
  EXPECT_EQ(CPzPath::CreateDirTree(nullptr), 0);
  const fs::path deep = root() / "t" / "a" / "b" / "c";
  EXPECT_EQ(CPzPath::CreateDirTree(W(deep).c_str()), 1);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(CPzPath::CreateDirTree((W(deep) + L"/").c_str()), 1);
  WriteBytes(root() / "t" / "file", "x");
  // A regular file in the middle of the path cannot hold a folder, so the call reports 0.
  EXPECT_EQ(CPzPath::CreateDirTree(W(root() / "t" / "file" / "sub").c_str()), 0);

  EXPECT_EQ(CPzPath::CreateDirTreeForFile(W(root() / "u" / "v" / "f.txt").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(root() / "u" / "v"));
  EXPECT_FALSE(fs::exists(root() / "u" / "v" / "f.txt"));
  EXPECT_EQ(CPzPath::CreateDirTreeForFile(nullptr), 0);

  CPzPath::DelDirTree(W(root() / "t").c_str());
  EXPECT_FALSE(fs::exists(root() / "t"));
  CPzPath::DelDirTree(W(root() / "t").c_str());  // missing: nothing happens
  // Empty and null names must be harmless, since a deletion that read them as the working folder
  // or the root would be fatal.
  CPzPath::DelDirTree(L"");
  CPzPath::DelDirTree(nullptr);
  // A link inside is removed, not followed.
  WriteBytes(root() / "keep" / "x", "x");
  fs::create_directories(root() / "del");
  fs::create_directory_symlink(root() / "keep", root() / "del" / "link");
  CPzPath::DelDirTree(W(root() / "del").c_str());
  EXPECT_TRUE(fs::exists(root() / "keep" / "x"));
}

TEST_F(PathTest, WritableProbe) {
  const fs::path dir = root() / "probe";
  fs::create_directories(dir);
  EXPECT_EQ(CPzPath::IsPathWritable(W(dir).c_str()), 1);
  EXPECT_TRUE(fs::is_empty(dir));  // the probe is gone
  EXPECT_EQ(CPzPath::IsPathWritable(W(root() / "missing").c_str()), 0);
  EXPECT_EQ(CPzPath::IsPathWritable(L""), 0);
  EXPECT_EQ(CPzPath::IsPathWritable(nullptr), 0);
  // Folder, '/', "fnXXXXXX" and the terminator must fit 260 characters.
  const std::wstring base = W(dir) + L"/";
  // The folder's path is 250 characters long: 250 + 1 for the slash + 8 for the probe's name + 1
  // for the terminator = 260. One character more makes 261 and is refused, although the folder
  // itself is writable.
  const fs::path fits = zx::ToPath(base + std::wstring(260 - 10 - base.size(), L'f'));
  const fs::path tooLong = zx::ToPath(base + std::wstring(260 - 9 - base.size(), L'g'));
  fs::create_directories(fits);
  fs::create_directories(tooLong);
  EXPECT_EQ(CPzPath::IsPathWritable(W(fits).c_str()), 1);
  EXPECT_EQ(CPzPath::IsPathWritable(W(tooLong).c_str()), 0);
  if (::geteuid() != 0) {  // permissions do not stop root
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(CPzPath::IsPathWritable(W(dir).c_str()), 0);
    // Full access is given back so that the folder can be used and removed afterwards.
    fs::permissions(dir, fs::perms::owner_all);
  }
}

// ---- Path text ----

TEST_F(PathTest, RelativePaths) {
  fs::create_directories(root() / "a" / "b");
  const std::wstring a = W(root() / "a");
  struct Case {
    // "want" leads from base to target. "sub" is 1 when the way never goes up, and the same folder
    // counts. Folders are compared by whole names: "ab" is not inside "a", so the answer is
    // "../ab/c". A relative target has no way from an absolute base and gives an empty text.
    std::wstring base, target, want;
    int sub;
  } cases[] = {
      {a, a + L"/b/c.txt", L"./b/c.txt", 1},
      {a, a + L"/b", L"./b", 1},
      {a, a, L".", 1},
      {a, W(root() / "x" / "y.txt"), L"../x/y.txt", 0},
      {a + L"/b", a, L"..", 0},
      {a, a + L"b/c", L"../ab/c", 0},
      {a, W(root()).substr(0, 0) + L"relative/x", L"", 0},
      {L"/", a, L"." + a, 1},
      {a + L"/B", a + L"/b/x", L"../b/x", 0},  // names are case-sensitive here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPzPath::GetRelativePath(c.base, c.target), c.want) << c.base << " -> " << c.target;
    EXPECT_EQ(CPzPath::IsSubPathOf(c.base, c.target), c.sub) << c.base << " -> " << c.target;
  }
}

TEST_F(PathTest, PathTextEdits) {
  struct Removal {
    // The result tells whether anything was cut. "/a" keeps its root slash, a lone name becomes
    // empty, and "a/b/" loses just the closing slash.
    const wchar_t *in, *out;
    int result;
  } removals[] = {
      {L"/a/b/c.txt", L"/a/b", 1}, {L"/a", L"/", 1}, {L"/", L"/", 0},
      {L"a", L"", 1},              {L"", L"", 0},    {L"a/b/", L"a/b", 1},
  };
  for (const auto& c : removals) {
    std::wstring s = c.in;
    EXPECT_EQ(CPzPath::RemoveFileSpec(s), c.result) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }

  std::wstring p = L"/x/old.name.png";
  // The last extension alone survives: "old.name.png" becomes "new.png".
  EXPECT_EQ(CPzPath::ChangePathFileName(p, L"new"), 1);
  EXPECT_EQ(p, L"/x/new.png");
  p = L"/x.d/file";
  // The dot belongs to the folder "x.d", not to the file, so no extension is carried over.
  EXPECT_EQ(CPzPath::ChangePathFileName(p, L"n"), 1);
  EXPECT_EQ(p, L"/x.d/n");
  EXPECT_EQ(CPzPath::ChangePathFileName(p, nullptr), 0);
  std::wstring empty;
  EXPECT_EQ(CPzPath::ChangePathFileName(empty, L"n"), 0);
  EXPECT_EQ(empty, L"");

  std::wstring rel = L"/a/b/c.txt";
  // The base "/A" matches "/a" here: case is ignored, unlike in GetRelativePath. The result has no
  // leading "./".
  EXPECT_EQ(CPzPath::Change2RelativeNoDot(L"/A", rel), 1);
  EXPECT_EQ(rel, L"b/c.txt");
  rel = L"/a/b";
  // For the folder itself nothing would remain, so the call refuses and leaves the text as it was.
  EXPECT_EQ(CPzPath::Change2RelativeNoDot(L"/a/b", rel), 0);
  EXPECT_EQ(rel, L"/a/b");
  rel = L"/ab/c";
  EXPECT_EQ(CPzPath::Change2RelativeNoDot(L"/a", rel), 0);
  rel = L"/a/c";
  EXPECT_EQ(CPzPath::Change2RelativeNoDot(L"/a/", rel), 1);
  EXPECT_EQ(rel, L"c");
}

TEST_F(PathTest, ColourSuffixes) {
  std::wstring p = L"/f/a.png";
  CPzPath::AddColor2FilePath(p, 255);
  EXPECT_EQ(p, L"/f/a_255.png");
  p = L"/f.d/a";
  // The colour is written as a signed decimal number, so the highest value appears as -1. Without
  // an extension it goes at the end; the dot in "f.d" is not taken for one.
  CPzPath::AddColor2FilePath(p, 0xFFFFFFFF);
  EXPECT_EQ(p, L"/f.d/a_-1");

  struct Case {
    // The digits must follow the last underscore of the file name, with some name before it.
    // "_255.png" fails for lack of a name, "a_.png" for lack of digits, and the "_1" of a folder
    // does not count.
    const wchar_t* path;
    int result;
    uint32_t color;
  } cases[] = {
      {L"/f/frame_16711680.png", 1, 16711680}, {L"a_255.png", 1, 255}, {L"_255.png", 0, 0},
      {L"a255.png", 0, 0},                     {L"a_.png", 0, 0},      {L"/x_1/a.png", 0, 0},
      {L"a_b_7", 1, 7},
  };
  for (const auto& c : cases) {
    // A marker value: after a failed read the caller's colour must be unchanged.
    uint32_t color = 0xABCDEF;
    EXPECT_EQ(CPzPath::GetColorFromFilePath(c.path, color), c.result) << c.path;
    EXPECT_EQ(color, c.result ? c.color : 0xABCDEFu) << c.path;
  }
}

TEST_F(PathTest, ShortcutsResolveToTheirTarget) {
  WriteBytes(root() / "target.jpg", "x");
  // The link holds a relative target, which has to be resolved against the link's own folder and
  // not the working folder.
  fs::create_symlink("target.jpg", root() / "link.jpg");
  wchar_t buffer[260];
  const std::wstring link = W(root() / "link.jpg");
  wcscpy(buffer, link.c_str());
  // The path is replaced in place, so the caller's buffer must have room for 260 characters.
  EXPECT_EQ(CPzPath::ReserveLnkFile(buffer), 1);
  EXPECT_EQ(std::wstring(buffer), W(root() / "target.jpg"));
  EXPECT_EQ(CPzPath::ReserveLnkFile(buffer), 1);  // no shortcut: unchanged
  EXPECT_EQ(std::wstring(buffer), W(root() / "target.jpg"));
  buffer[0] = 0;
  EXPECT_EQ(CPzPath::ReserveLnkFile(buffer), 0);
  EXPECT_EQ(CPzPath::ReserveLnkFile(nullptr), 0);
  // A target that would not fit the buffer leaves it as it was.
  fs::create_symlink(std::string(300, 'x'), root() / "long");
  wcscpy(buffer, W(root() / "long").c_str());
  // The result is still 1 when the target does not fit; the unchanged text is what shows that
  // nothing was resolved.
  EXPECT_EQ(CPzPath::ReserveLnkFile(buffer), 1);
  EXPECT_EQ(std::wstring(buffer), W(root() / "long"));
  CPzPath::ReserveNetHoodLink(buffer);
  EXPECT_EQ(std::wstring(buffer), W(root() / "long"));
}

// Stands in for the user: it hands back the preset answer, where no value means cancelled, and
// keeps the requests so that a test can see what was asked.
class FakeFolderDialog : public zx::DialogProvider {
 public:
  std::optional<std::wstring> answer;
  std::vector<zx::FolderRequest> requests;
  std::optional<std::vector<std::wstring>> OpenFiles(const zx::OpenFileRequest&) override { return std::nullopt; }
  std::optional<std::wstring> ChooseFolder(const zx::FolderRequest& r) override {
    requests.push_back(r);
    return answer;
  }
};

TEST_F(PathTest, FolderDialogs) {
  wchar_t buffer[260];
  // No dialog service: cancelled.
  EXPECT_EQ(CPzPath::SelectNewFolder(nullptr, L"/fallback", buffer), 0);
  // Even when cancelled, the buffer is filled with the fallback folder.
  EXPECT_STREQ(buffer, L"/fallback");
  std::wstring save = L"/start";
  EXPECT_EQ(CPzPath::GetSaveFolder(nullptr, save), 0);
  EXPECT_EQ(save, L"/start");

  auto dialog = std::make_shared<FakeFolderDialog>();
  // The provider is shared, so the test can still change its answer and read its requests. The
  // fixture's teardown takes it out again.
  zx::SetDialogProvider(dialog);
  dialog->answer = L"/chosen/folder";
  EXPECT_EQ(CPzPath::SelectNewFolder(nullptr, L"/fallback", buffer), 1);
  // SelectNewFolder closes the path with a slash and GetSaveFolder does not.
  EXPECT_STREQ(buffer, L"/chosen/folder/");
  EXPECT_EQ(CPzPath::GetSaveFolder(nullptr, save), 1);
  EXPECT_EQ(save, L"/chosen/folder");
  ASSERT_EQ(dialog->requests.size(), 2u);
  EXPECT_FALSE(dialog->requests[0].newStyle);
  EXPECT_TRUE(dialog->requests[1].newStyle);
  // The text passed to GetSaveFolder works both ways: it names the folder to start in and receives
  // the choice.
  EXPECT_EQ(dialog->requests[1].initialFolder, L"/start");

  // A choice that would not fit the 260-character buffer counts as cancelled.
  dialog->answer = L"/" + std::wstring(258, L'x');
  // The choice has 1 + 258 = 259 characters and would fit with its terminator, but the slash to be
  // added makes 261 in all.
  EXPECT_EQ(CPzPath::SelectNewFolder(nullptr, nullptr, buffer), 0);
  EXPECT_STREQ(buffer, L"");
  dialog->answer = std::nullopt;
  EXPECT_EQ(CPzPath::SelectNewFolder(nullptr, std::wstring(400, L'f').c_str(), buffer), 0);
  // An overlong fallback is cut to 259 characters and the terminator, not refused.
  EXPECT_EQ(std::wstring(buffer), std::wstring(259, L'f'));
}

// The folder goes to the search path of the programs we start; our own
// environment, which other threads read meanwhile, stays as it was.
TEST_F(PathTest, PathVariableGetsTheFolder) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(CPzPath::Add2EnvPathVar(L"/opt/app"), 1);
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");
  // The text must match exactly, so no other case in the same process may add a folder before this
  // one.
  EXPECT_EQ(zx::ProgramSearchPath(), "/usr/bin:/opt/app");
  ::unsetenv("PATH");
  EXPECT_EQ(CPzPath::Add2EnvPathVar(L"/opt/b"), 1);
  EXPECT_EQ(std::getenv("PATH"), nullptr);
  // Added folders pile up for the life of the process, so the first is still here. An empty entry
  // would make a search look in the current folder.
  EXPECT_EQ(zx::ProgramSearchPath(), "/opt/app:/opt/b");  // never an empty entry
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace pz_path_test
