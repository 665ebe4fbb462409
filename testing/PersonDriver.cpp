/*
 * Drives installed programs as a person would: on a private X server with a window manager and
 * panels, with mouse and keys sent by xdotool, and with results read from window properties,
 * screenshots and a text dump that the programs write. A test first calls Start for the desktop,
 * then Run, which points a program at this display, root folder and dump file, and then the
 * window, input and control methods. Processes belong to the driver, which ends the programs
 * first, then the helpers, then the X server. X clients act in their own time, so steps that
 * depend on them poll through WaitUntil instead of checking once.
 */
#include "testing/PersonDriver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zx::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The test's environment with `env` ("NAME=VALUE") over it; "NAME=" alone
// with an empty value is kept as given, and "-NAME" removes the variable.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env) {
  // The map keeps one value for each name, so entries are applied in order and the last one wins:
  // "-A" followed by "A=1" leaves A=1. An entry with neither a leading dash nor an equals sign has
  // no effect.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, size_t(eq - *e))] = eq + 1;
  }
  for (const std::string& entry : env) {
    if (!entry.empty() && entry[0] == '-') {
      vars.erase(entry.substr(1));
      continue;
    }
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Starts `command` with its output appended to `log`; -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& env, const fs::path& log,
            const fs::path& folder) {
  if (command.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. Descriptor 1 must be open before it is copied to
  // 2, and the log is opened before the change of folder, so a relative log path still means the
  // test's own folder. Appending keeps what an earlier process wrote to the same log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Its own process group: ending a program ends what it started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // argv and envp hold bare pointers into these copies, so both vectors must stay alive and
  // unchanged until the spawn call has returned.
  std::vector<std::string> words = command, vars = MergedEnvironment(env);
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::string Unescape(const std::string& text) {
  std::string out;
  // Each backslash is taken together with the character after it: backslash, backslash, n gives a
  // backslash and an n. Apart from n and t, the second character stands for itself.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Gives each test its own folder: without a name, test "Opens/0" of suite "Sizes/Window" gets
// "Sizes_Window/Opens_0". Outside a running test there is no test info, and the fixed name is
// used.
std::string OutputFolderName(const std::string& name) {
  if (!name.empty()) return name;
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string suite = info->test_suite_name(), test = info->name();
    // Parameterised names hold slashes.
    for (std::string* s : {&suite, &test})
      for (char& c : *s)
        if (c == '/') c = '_';
    return suite + "/" + test;
  }
  return "person";
}

}  // namespace

fs::path InstalledProgramFolder() {
  // The variable overrides the folder set at build time; an empty value counts as unset.
  if (const char* v = std::getenv("ZENTRIX_PROGRAM_FOLDER"); v && *v) return v;
  return ZX_INSTALLED_PROGRAMS;
}

// ---- The dump ----

const DumpedControl* DumpedWindow::Control(const std::string& name) const {
  // The result points into this window's own list, so it is valid only while the window lives and
  // its controls do not change. Among controls of the same name the first wins.
  for (const DumpedControl& c : controls)
    if (c.name == name) return &c;
  return nullptr;
}

// An empty result means either an empty text or no text of that name.
std::string DumpedWindow::Text(const std::string& name) const {
  for (const auto& [n, t] : texts)
    if (n == name) return t;
  return "";
}

const DumpedItem* DumpedWindow::Item(int id) const {
  for (const DumpedItem& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

// Reads the dump line by line, and each line after a "window" line belongs to that window, so the
// order of the lines carries the nesting. Lines before the first window, and lines of no known
// form, are passed over. The patterns are static because compiling a regex is slow and tests parse
// dumps repeatedly while they wait.
std::vector<DumpedWindow> ParseDump(const std::string& text) {
  static const std::regex window("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) ?(.*)");
  static const std::regex control("control (\\S+) (\\S+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d)");
  // Checked state and text extent came later: older dumps lack them.
  static const std::regex item("item (-?\\d+) (\\S+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d)(?: (\\d) (\\d+) (\\d+))?");
  static const std::regex itemText("itemtext (-?\\d+) (.*)");
  std::vector<DumpedWindow> windows;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, window)) {
      DumpedWindow w;
      w.id = m[1];
      w.box = {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
      w.caption = Unescape(m[6]);
      windows.push_back(std::move(w));
    } else if (windows.empty()) {
      continue;
    } else if (std::regex_match(line, m, control)) {
      windows.back().controls.push_back(
          {m[1], m[2], {std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])}, m[7] == "1"});
    } else if (std::regex_match(line, m, item)) {
      DumpedItem i;
      i.id = std::stoi(m[1]);
      i.kind = m[2];
      i.box = {std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])};
      i.shown = m[7] == "1";
      // The last three fields are one optional group, so they are present or absent together;
      // without them the item keeps its initial values.
      if (m[8].matched) {
        i.checked = m[8] == "1";
        i.textWidth = std::stoi(m[9]);
        i.textHeight = std::stoi(m[10]);
      }
      // A dialog's items are also its controls, named by their ids.
      windows.back().controls.push_back({m[1], i.kind, i.box, i.shown});
      // Must come after the control has been added, since that copies the kind out of the item
      // which is moved away here.
      windows.back().items.push_back(std::move(i));
    } else if (std::regex_match(line, m, itemText)) {
      // Finds only items already read, so an item's text has to follow its "item" line within the
      // same window.
      for (DumpedItem& i : windows.back().items)
        if (i.id == std::stoi(m[1])) i.text = Unescape(m[2]);
    } else if (line.rfind("text ", 0) == 0) {
      // The name starts at index 5, behind "text ", and ends at the next space. In "text status
      // Ready to go" that space is at index 11, which gives the name "status" and the text "Ready
      // to go".
      const size_t space = line.find(' ', 5);
      if (space != std::string::npos)
        windows.back().texts.emplace_back(line.substr(5, space - 5), Unescape(line.substr(space + 1)));
    }
  }
  return windows;
}

// ---- Programs ----

PersonProgram::~PersonProgram() {
  // Running reaps a program that has already ended, so the signals go only to a pid that is still
  // ours. The final wait collects the killed process, so no zombie stays behind.
  if (Running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Besides answering, this is where the exit code is collected. Once code_ is zero or more the
// process has been reaped and its pid may be given to another process, so the first check keeps it
// from being waited for again.
bool PersonProgram::Running() {
  if (code_ >= 0 || pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // A death by signal is reported as a shell does it: SIGTERM, 15, gives 143. This keeps the code
  // from going negative, which stands for "not ended".
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// A negative result means that the program was still running when the bound ran out; the driver's
// destructor uses this to decide on SIGKILL.
int PersonProgram::WaitExit(std::chrono::milliseconds bound) {
  PersonDriver::WaitUntil([&] { return !Running(); }, bound);
  return code_;
}

void PersonProgram::Signal(int sig) {
  // The check avoids signalling a reused pid. Only the program itself gets the signal, not the
  // rest of its group.
  if (Running()) ::kill(pid_, sig);
}

std::string PersonProgram::Output() const { return fs::exists(log_) ? ReadBytes(log_) : ""; }

// ---- The driver ----

PersonDriver::PersonDriver(const std::string& name) {
  output_ = fs::path(ZX_TEST_OUTPUT) / OutputFolderName(name);
  std::error_code ec;
  // Emptied at the start and not at the end, so that logs, dump and screenshots can be looked at
  // after the test while nothing from an earlier run is mistaken for new.
  fs::remove_all(output_, ec);
  fs::create_directories(output_);
  root_ = output_ / "root";
  fs::create_directories(root_ / "home");
  dump_ = output_ / "dump.txt";
}

PersonDriver::~PersonDriver() {
  // Has to come first, while the programs are still on the screen. The programs then end before
  // the window manager and panels they depend on, and the X server goes last because the others
  // are its clients.
  if (!display().empty() && ::testing::Test::HasFailure()) Screenshot("at-failure");
  programs_.clear();
  // The desktop's parts in the reverse order of their start.
  while (!helpers_.empty()) {
    helpers_.back()->Signal(SIGTERM);
    // The helper gets five seconds to leave by itself. Dropping it from the list then runs its
    // destructor, which kills whatever still runs and reaps it.
    if (helpers_.back()->WaitExit(std::chrono::seconds(5)) < 0) helpers_.back()->Signal(SIGKILL);
    helpers_.pop_back();
  }
  if (!display().empty()) xvfb_.Stop();
}

// Tells whether the installed programs and the needed tools are there, so that a test can check
// before it builds a desktop. Extra tools are given by bare name and looked for in /usr/bin only.
bool PersonDriver::Have(const std::vector<std::string>& tools) {
  if (!fs::exists(InstalledProgramFolder() / "Vistelle")) return false;
  for (const std::string& tool : tools)
    if (::access(("/usr/bin/" + tool).c_str(), X_OK) != 0) return false;
  return PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xprop", "/usr/bin/xwininfo", "/usr/bin/import"});
}

// True means only that the process was started, not that it is ready; callers wait for a sign of
// their own. A second start under the same name appends to the same log.
bool PersonDriver::StartHelper(const std::string& name, const std::vector<std::string>& command,
                               const std::vector<std::string>& env) {
  const pid_t pid = Spawn(command, env, output_ / (name + ".log"), root_);
  if (pid <= 0) return false;
  helpers_.push_back(std::make_unique<PersonProgram>(pid, output_ / (name + ".log")));
  return true;
}

bool PersonDriver::Start(const Desktop& desktop) {
  // Which step did not come up, with what the last helper said: a desktop
  // that fails to start on a loaded machine says why.
  const auto failed = [&](const char* what) {
    std::fprintf(stderr, "person driver: %s\n", what);
    if (!helpers_.empty())
      std::fprintf(stderr, "%s (%s)\n", helpers_.back()->Output().c_str(),
                   helpers_.back()->Running() ? "still running" : "ended");
    return false;
  };
  // Never reset: the checks below connect and leave while Openbox may still be connecting.
  if (!xvfb_.Start(desktop.geometry, PrivateXvfb::Reset::Never)) return failed("the X server did not start");
  // The tools' own settings, fresh: nothing of the machine's user leaks in.
  const fs::path config = output_ / "config";
  const std::vector<std::string> env = {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + config.string(),
                                        "XDG_DATA_HOME=" + (output_ / "data").string(),
                                        "XDG_CACHE_HOME=" + (output_ / "cache").string()};
  if (desktop.openbox) {
    // Should it end at once ("Failed to open the display") it is started again.
    for (int attempt = 0;; ++attempt) {
      if (!StartHelper("openbox", {"/usr/bin/openbox", "--sm-disable"}, env)) return failed("openbox did not start");
      // This reference is valid only until the pop_back below, which destroys the program.
      PersonProgram& openbox = *helpers_.back();
      // The wait ends early when Openbox dies, so the second check tells a finished start from a
      // death.
      if (WaitUntil([&] { return OpenboxReady() || !openbox.Running(); }) && OpenboxReady()) break;
      // Only an Openbox that ended is started again, three starts in all. One that runs but never
      // gets ready is a failure at once.
      if (openbox.Running() || attempt == 2) return failed("openbox did not finish its start");
      helpers_.pop_back();
    }
  }
  // On a loaded machine a panel started right after Openbox sometimes stays
  // unmapped for good, never managed: it is started again.
  const auto startPanel = [&](const std::string& name, const std::vector<std::string>& command,
                              const std::vector<std::string>& classes) {
    // One viewable window of any of the classes is enough.
    const auto shown = [&] {
      return std::any_of(classes.begin(), classes.end(), [&](const std::string& c) { return !FindWindows(c).empty(); });
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!StartHelper(name, command, env)) return false;
      // Half the usual bound for each of up to three tries, so a panel that hangs costs at most
      // one and a half bounds.
      if (WaitUntil(shown, kBound / 2)) return true;
      helpers_.pop_back();  // its end kills it
    }
    return false;
  };
  if (desktop.trayer && !startPanel("trayer",
                                    {"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "26", "--SetDockType", "true"},
                                    {"panel", "trayer"}))
    return failed("trayer showed no window");
  if (desktop.tint2 && !startPanel("tint2", {"/usr/bin/tint2"}, {"tint2"})) return failed("tint2 showed no window");
  if (!desktop.inputMethod.empty()) {
    // Written before fcitx5 starts, since it reads its settings as it comes up. The chosen method
    // is the only one in the group and also the default.
    WriteBytes(config / "fcitx5/profile", "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=" +
                                              desktop.inputMethod + "\n\n[Groups/0/Items/0]\nName=" +
                                              desktop.inputMethod + "\nLayout=\n\n[GroupOrder]\n0=Default\n");
    WriteBytes(config / "fcitx5/config", "[Behavior]\nActiveByDefault=True\n");
    WriteBytes(config / "fcitx5/conf/xim.conf", desktop.imOnTheSpot ? "UseOnTheSpot=True\n" : "UseOnTheSpot=False\n");
    // With its panel, as on a desktop: what is composed and the candidates show at the caret.
    std::string addons = "xim,xcb,keyboard,classicui";
    // Methods named "keyboard-..." come from the keyboard addon, which is already listed. So
    // "keyboard-us" adds nothing, while "pinyin" ends the list with ",pinyin,punctuation".
    if (desktop.inputMethod.rfind("keyboard-", 0) != 0) addons += "," + desktop.inputMethod;
    // Pinyin does not load without its punctuation (which only acts on punctuation keys).
    if (desktop.inputMethod == "pinyin") addons += ",punctuation";
    if (!StartHelper("fcitx5", {"/usr/bin/fcitx5", "--disable=all", "--enable=" + addons}, env))
      return failed("fcitx5 did not start");
    // The helper's own log tells when it is ready. A keyboard layout has no addon of its own name,
    // so the xim addon is awaited instead.
    const std::string ready =
        "Loaded addon " + (desktop.inputMethod.rfind("keyboard-", 0) == 0 ? std::string("xim") : desktop.inputMethod);
    if (!WaitUntil([&] { return helpers_.back()->Output().find(ready) != std::string::npos; }))
      return failed("fcitx5 did not load its input method");
    // Run passes this on as XMODIFIERS, so only programs started after this point use the input
    // method.
    imModifiers_ = "@im=fcitx";
  }
  return true;
}

PersonProgram* PersonDriver::Helper(const std::string& name) const {
  // A helper is known by its log file, whose name StartHelper makes from the helper's name. One
  // that has ended is not returned.
  for (const auto& h : helpers_)
    if (h->log() == output_ / (name + ".log") && h->Running()) return h.get();
  return nullptr;
}

// Puts a file of the test's own among the programs without touching the installed folder. The
// first call builds a private copy of that folder and makes programs_folder_ point to it; later
// calls reuse the copy. Only programs run afterwards are taken from it.
void PersonDriver::ProgramFile(const std::string& relative, const std::string& content) {
  const fs::path own = output_ / "program";
  if (programs_folder_ != own) {
    const fs::path installed = InstalledProgramFolder();
    fs::create_directories(own);
    for (auto it = fs::recursive_directory_iterator(installed); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path to = own / fs::relative(it->path(), installed);
      std::error_code ec;
      if (it->is_symlink()) {
        fs::copy_symlink(it->path(), to, ec);
      } else if (it->is_directory()) {
        fs::create_directories(to);
      } else {
        // A hard link costs no copying but works only within one file system, so a plain copy is
        // the fallback.
        fs::create_hard_link(it->path(), to, ec);
        if (ec) fs::copy_file(it->path(), to, ec);
      }
    }
    programs_folder_ = own;
  }
  // A new file, never written through a link into the installed folder.
  fs::remove(programs_folder_ / relative);
  WriteBytes(programs_folder_ / relative, content);
}

// Starts a program on the private display and returns null if that fails. The driver keeps
// ownership; the pointer stays valid when more programs are added, and ends with the driver.
PersonProgram* PersonDriver::Run(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  std::vector<std::string> command{(programs_folder_ / program).string()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> vars{"DISPLAY=" + display(), "-ZENTRIX_UI", "ZENTRIX_ROOT=" + root_.string(),
                                "ZENTRIX_UI_DUMP=" + dump_.string(), "HOME=" + (root_ / "home").string()};
  if (!imModifiers_.empty()) vars.push_back("XMODIFIERS=" + imModifiers_);
  // Under AddressSanitizer the exit code is the program's own: what a person
  // sees. Leaks at exit (of threads the program leaves running, of the
  // system's libraries) are the unit tests' to find.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The options are separated by colons and a later one overrides an earlier one, so
  // detect_leaks=0 goes behind whatever the test itself was given.
  vars.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  // The caller's entries come last, so they can replace or remove any of the settings above.
  vars.insert(vars.end(), env.begin(), env.end());
  // The dump is its last writer's: one left by programs that have all ended
  // names windows whose ids the server hands out again.
  if (std::none_of(programs_.begin(), programs_.end(), [](const auto& p) { return p->Running(); })) {
    std::error_code ec;
    fs::remove(dump_, ec);
  }
  // The count of programs so far tells apart the logs of one program started several times, as in
  // "Vistelle-0.log" and "Vistelle-1.log".
  const fs::path log = output_ / (fs::path(program).filename().string() + "-" + std::to_string(programs_.size()) + ".log");
  const pid_t pid = Spawn(command, vars, log, root_);
  if (pid <= 0) return nullptr;
  programs_.push_back(std::make_unique<PersonProgram>(pid, log));
  return programs_.back().get();
}

// ---- Windows ----

std::string PersonDriver::Tool(const std::string& tool, const std::vector<std::string>& args) const {
  return RunProgram("/usr/bin/" + tool, args);
}

// Returns the viewable windows whose instance or class equals wmClass, in the order of xwininfo's
// tree. A title needs only to be part of the window's name, and an empty one accepts any. The
// whole tree is searched because a window manager places a program's window inside a frame, so it
// is no longer a direct child of the root.
std::vector<std::string> PersonDriver::FindWindows(const std::string& wmClass, const std::string& title) const {
  // "     0x400007 "title": ("instance" "Class")  800x600+0+0  +0+0"
  static const std::regex line(" (0x[0-9a-f]+) .*: \\(\"([^\"]*)\" \"([^\"]*)\"\\)");
  std::vector<std::string> found;
  std::istringstream tree(Tool("xwininfo", {"-root", "-tree"}));
  std::string text;
  std::smatch m;
  while (std::getline(tree, text)) {
    if (!std::regex_search(text, m, line) || (m[2] != wmClass && m[3] != wmClass)) continue;
    const std::string id = m[1];
    // A window that disappeared after the listing gives no such line and is left out like an
    // unmapped one.
    if (Tool("xwininfo", {"-id", id}).find("Map State: IsViewable") == std::string::npos) continue;
    if (!title.empty() && Property(id, "_NET_WM_NAME").find(title) == std::string::npos &&
        Property(id, "WM_NAME").find(title) == std::string::npos)
      continue;
    found.push_back(id);
  }
  return found;
}

std::string PersonDriver::WaitWindow(const std::string& wmClass, const std::string& title) const {
  std::vector<std::string> found;
  WaitUntil([&] { return !(found = FindWindows(wmClass, title)).empty(); });
  // An empty id means that none appeared in time. With several matches the first in the tree is
  // taken.
  return found.empty() ? "" : found.front();
}

std::vector<std::string> PersonDriver::WindowsOf(const PersonProgram& program) const {
  // xdotool's search walks the window tree and gives up with an X error
  // (BadWindow) when a window goes between being listed and being asked
  // about: the walk is made again until one meets no such window.
  std::string said;
  WaitUntil([&] {
    OutputChild search;
    // If the tool cannot be started, trying again would not help: the wait ends and the result is
    // empty.
    if (!search.Start({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())}, true))
      return true;
    search.Wait();
    said = search.seen;
    return said.find("X Error") == std::string::npos;
  });
  std::vector<std::string> found;
  std::istringstream ids(said);
  for (std::string id; std::getline(ids, id);) {
    // The output can hold messages as well as ids, and only lines made of digits are ids.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ostringstream hex;
    // xdotool prints ids in decimal while xwininfo and xprop use hex: 4194311 becomes 0x400007.
    // ActiveWindow gives the same form, so ids can be compared as text.
    hex << "0x" << std::hex << std::stoul(id);
    found.push_back(hex.str());
  }
  return found;
}

std::string PersonDriver::WaitManaged(const PersonProgram& program, std::chrono::milliseconds bound) const {
  std::string id;
  WaitUntil([&] {
    const std::vector<std::string> windows = WindowsOf(program);
    // The window manager sets the frame extents when it takes a window over, so their presence
    // shows that the window is managed. Without a manager that sets them, this waits out the bound
    // and the id stays empty.
    if (windows.empty() || Property(windows.front(), "_NET_FRAME_EXTENTS").empty()) return false;
    id = windows.front();
    return true;
  }, bound);
  return id;
}

std::string PersonDriver::Property(const std::string& id, const std::string& name) const {
  std::vector<std::string> args = id == "-root" ? std::vector<std::string>{"-root"} : std::vector<std::string>{"-id", id};
  args.push_back(name);
  std::string text = Tool("xprop", args);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // "NAME(TYPE) = value", "NAME(TYPE): window id # 0x..." or "NAME:  not found."
  if (text.find("not found") != std::string::npos || text.find("no such atom") != std::string::npos) return "";
  // " = " is tried first because a value may itself contain ": ". From WM_NAME(STRING) = "a: b"
  // the result is "a: b", still with its quotes.
  for (const char* mark : {" = ", ": "}) {
    const size_t at = text.find(mark);
    if (at != std::string::npos) return text.substr(at + std::strlen(mark));
  }
  return "";
}

namespace {

// The window's rectangle on the screen as xwininfo prints it.
ScreenBox GeometryIn(const std::string& info) {
  ScreenBox b;
  std::smatch m;
  // Each measure is looked for by itself, and one that is missing from the text keeps its initial
  // value. Positions can be negative for a window partly off the screen.
  if (std::regex_search(info, m, std::regex("Absolute upper-left X: +(-?\\d+)"))) b.x = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Absolute upper-left Y: +(-?\\d+)"))) b.y = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Width: +(\\d+)"))) b.w = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex("Height: +(\\d+)"))) b.h = std::stoi(m[1]);
  return b;
}

}  // namespace

ScreenBox PersonDriver::Geometry(const std::string& id) const {
  if (id.empty()) return {};  // xwininfo would wait for a click
  return GeometryIn(Tool("xwininfo", {"-id", id}));
}

// Compares the window's rectangle with the one from the call before, which the caller keeps in
// *last and passes in again. With a fresh box the first call on a visible window records its place
// and gives false; the second gives true if nothing moved. The rectangle and the map state come
// from one run of xwininfo, so they belong together.
bool PersonDriver::HoldsStill(const std::string& id, ScreenBox* last) const {
  if (id.empty()) return false;
  const std::string info = Tool("xwininfo", {"-id", id});
  const ScreenBox at = GeometryIn(info);
  const bool still = at == *last;
  *last = at;
  return still && at.w > 0 && info.find("Map State: IsViewable") != std::string::npos;
}

bool PersonDriver::Viewable(const std::string& id) const {
  return !id.empty() && Tool("xwininfo", {"-id", id}).find("Map State: IsViewable") != std::string::npos;
}

std::string PersonDriver::ActiveWindow() const {
  std::smatch m;
  const std::string value = Property("-root", "_NET_ACTIVE_WINDOW");
  // The root window names the active window as "window id # 0x400007", from which only the id is
  // taken. An id of 0x0 means that no window is active and gives an empty result.
  return std::regex_search(value, m, std::regex("0x[0-9a-f]+")) && m[0] != "0x0" ? m[0].str() : "";
}

// ---- Input ----

void PersonDriver::Keys(const std::vector<std::string>& keys) const {
  // The delay between keys is in milliseconds, and each entry is a key or combination in xdotool's
  // notation, such as "ctrl+a".
  std::vector<std::string> args{"key", "--delay", "30"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tool("xdotool", args);
}

void PersonDriver::Type(const std::string& text, int delayMs) const {
  Tool("xdotool", {"type", "--delay", std::to_string(delayMs), text});
}

void PersonDriver::Click(int x, int y, int button) const {
  Tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void PersonDriver::DoubleClick(int x, int y) const {
  // Both clicks go out in one call, 80 ms apart, so the time it takes to start a tool cannot
  // stretch them into two single clicks.
  Tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay", "80", "1"});
}

void PersonDriver::MoveMouse(int x, int y) const { Tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y)}); }

// The button stays pressed across the three calls. The stop halfway gives the program a motion
// event during the drag and not just a jump to the end: from 10,10 to 110,50 the pointer passes
// 60,30.
void PersonDriver::Drag(int fromX, int fromY, int toX, int toY) const {
  Tool("xdotool", {"mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1"});
  Tool("xdotool", {"mousemove", std::to_string((fromX + toX) / 2), std::to_string((fromY + toY) / 2)});
  Tool("xdotool", {"mousemove", std::to_string(toX), std::to_string(toY), "mouseup", "1"});
}

void PersonDriver::Wheel(int x, int y, int clicks) const {
  if (clicks == 0) return;
  // X reports wheel steps as clicks of button 4 for up and 5 for down, so a positive count scrolls
  // up and a negative one down.
  Tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                   std::to_string(std::abs(clicks)), "--delay", "30", clicks > 0 ? "4" : "5"});
}

// Asks the window manager to close the window, as its close button would, so the program can still
// react or ask a question. The -i makes wmctrl take the argument as an id and not as a title.
void PersonDriver::CloseByManager(const std::string& id) const { Tool("wmctrl", {"-i", "-c", id}); }

bool PersonDriver::Activate(const std::string& id) const {
  Tool("wmctrl", {"-i", "-a", id});
  // Compared as text, so the id must be written as xprop prints it, without leading zeros.
  return WaitUntil([&] { return ActiveWindow() == id; });
}

bool PersonDriver::WaitFocused(const std::string& id) const {
  // The id is in hex and xdotool answers in decimal, so both are compared as numbers.
  const unsigned long want = std::strtoul(id.c_str(), nullptr, 16);
  return WaitUntil([&] { return std::strtoul(Tool("xdotool", {"getwindowfocus"}).c_str(), nullptr, 10) == want; });
}

// ---- The dump ----

std::string PersonDriver::DumpText() const { return fs::exists(dump_) ? ReadBytes(dump_) : ""; }

// Takes the first shown control of that name, in the order of the dump. The caption needs only to
// be part of the window's, so an empty one matches every window. The two results are written only
// when the answer is true.
bool PersonDriver::FindControl(const std::string& name, DumpedWindow* window, DumpedControl* control,
                               const std::string& caption) const {
  for (const DumpedWindow& w : Dump()) {
    if (w.caption.find(caption) == std::string::npos) continue;
    for (const DumpedControl& c : w.controls)
      if (c.name == name && c.shown) {
        *window = w;
        *control = c;
        return true;
      }
  }
  return false;
}

bool PersonDriver::ClickControl(const std::string& name, const std::string& caption) const {
  DumpedWindow w;
  DumpedControl c;
  if (!WaitUntil([&] { return FindControl(name, &w, &c, caption); })) return false;
  // The dump lists a window once the program shows it; a person clicks it
  // once the server has mapped it where the manager puts it, and not before.
  ScreenBox at;
  // Its result is not used: at holds the last rectangle seen, and only a width of zero stops the
  // click.
  WaitUntil([&] { return HoldsStill(w.id, &at); });
  if (at.w == 0) return false;
  // Control boxes are relative to their window. With the window at 100,50 and a control at 20,30
  // of size 80 by 24, the click lands in its middle, at 160,92.
  Click(at.x + c.box.x + c.box.w / 2, at.y + c.box.y + c.box.h / 2);
  return true;
}

// ---- Screens ----

fs::path PersonDriver::Screenshot(const std::string& name) const {
  const fs::path file = output_ / (name + ".png");
  // Taking the root window shows the whole desktop, with panels and frames, and not just one
  // program.
  Tool("import", {"-display", display(), "-window", "root", file.string()});
  return file;
}

// Calls done about every 20 ms until it holds or the bound has passed, so done must stand being
// called many times. A call that is under way is not interrupted, and a slow one can overrun the
// bound.
bool PersonDriver::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the bound catches what became true during the final sleep, and makes sure
  // that done runs once even with a bound of zero.
  return done();
}

}  // namespace zx::testing
