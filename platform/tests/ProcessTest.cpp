/*
 * Tests how programs are started, watched, found and ended. Command lines are first checked as
 * text, by splitting, building and turning stored Windows paths into local ones. Launch tests then
 * either run under a ScopedLaunchRecorder, which notes each launch instead of starting it, or
 * start small shell scripts and read back the files they write. Ends of programs are seen through
 * ChildProcess::Wait or through callbacks that need the message loop to be pumped. The last tests
 * look programs up in a made-up process table and in the real one.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "platform/Folders.h"
#include "tests/PeerProcess.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/MessagePump.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace zx {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;
using Words = std::vector<std::wstring>;

// Marks word borders so that two lists compare as one readable text: {"a b"} gives "<a b>", {"a",
// "b"} gives "<a><b>". An empty word shows as "<>", while an empty list gives an empty text.
std::string Join(const Words& words) {
  std::string out;
  for (const auto& w : words) out += "<" + WideToUtf8(w) + ">";
  return out;
}

// ---- Command lines ----

TEST(CommandLine, SplitsWithTheWindowsRules) {
  // Backslashes count as escapes only in front of a quote, where each pair makes one. Three and a
  // quote give one backslash and a literal quote; four and a quote give two backslashes and open
  // or close a quoted part. In a\\\b no quote follows, so all three stay.
  struct Case {
    const wchar_t* line;
    Words argv;
  } cases[] = {
      {LR"("C:\a b\x.exe" -upload "q \"w\"")", {LR"(C:\a b\x.exe)", L"-upload", L"q \"w\""}},
      // The classic backslash and quote cases (arguments after a program p).
      {LR"(p "abc" d e)", {L"p", L"abc", L"d", L"e"}},
      {LR"(p a\\\b d"e f"g h)", {L"p", LR"(a\\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
      {LR"(p "a\\" b)", {L"p", LR"(a\)", L"b"}},
      {LR"(p a\\)", {L"p", LR"(a\\)"}},
      {LR"(p a"b"" c d)", {L"p", L"ab\" c d"}},  // "" inside quotes is a quote
      {LR"(p "" "")", {L"p", L"", L""}},
      {L"p \"open a b", {L"p", L"open a b"}},
      {L"p\ta\t\tb ", {L"p", L"a", L"b"}},
      // The program name knows no escapes and ends at its closing quote.
      {LR"("C:\dir\"x y)", {LR"(C:\dir\)", L"x", L"y"}},
      {LR"("p"q r)", {L"p", L"q", L"r"}},
      {LR"(C:\a\b.exe arg)", {LR"(C:\a\b.exe)", L"arg"}},
      {L"   p   x  ", {L"p", L"x"}},
      {L"", {}},
      {L" \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(SplitCommandLine(c.line)), Join(c.argv)) << WideToUtf8(c.line);
}

TEST(CommandLine, BuildingAndSplittingAgree) {
  std::vector<Words> table = {
      {L"prog", L"plain", L"", L"with space", L"tab\there", L"q\"uote", L"back\\slash", L"end\\",
       L"end\\\\", L"\\\"", L"\"\"", L"\u7167 \u7247"},
      {L"C:\\Program Files\\x.exe", L"-s", L"1"},
  };
  // The fixed seed makes the same words on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const wchar_t alphabet[] = L"ab \t\"\\\u00E4";
  for (int i = 0; i < 200; ++i) {
    Words argv{L"p"};
    // Zero to three arguments of zero to five characters, so empty arguments turn up too. The
    // first word stays "p" because the program name follows other quoting rules.
    for (int n = rng() % 4; n > 0; --n) {
      std::wstring w(rng() % 6, L'a');
      // The size of the array includes the closing NUL; taking one off keeps it out of the words.
      for (auto& ch : w) ch = alphabet[rng() % (std::size(alphabet) - 1)];
      argv.push_back(w);
    }
    table.push_back(argv);
  }
  for (const auto& argv : table)
    EXPECT_EQ(Join(SplitCommandLine(BuildCommandLine(argv))), Join(argv)) << WideToUtf8(BuildCommandLine(argv));
  // Only words that need quotes get them: -upload stays bare.
  EXPECT_EQ(BuildCommandLine({L"C:\\a b\\x.exe", L"-upload", L"q \"w\""}), LR"("C:\a b\x.exe" -upload "q \"w\"")");
}

TEST(CommandLine, StoredProgramPathsBecomeOurs) {
  EXPECT_EQ(ProgramPath(L"Ordaxis\\Ordova.exe"), fs::path("Ordaxis/Ordova"));
  EXPECT_EQ(ProgramPath(L"/opt/z/Setup.EXE"), fs::path("/opt/z/Setup"));
  EXPECT_EQ(ProgramPath(L"/usr/bin/env"), fs::path("/usr/bin/env"));
  // Dropping the ending here would leave no file name, so it stays.
  EXPECT_EQ(ProgramPath(L"dir\\.exe"), fs::path("dir/.exe"));
  EXPECT_EQ(ProgramPath(L"notes.exe.txt"), fs::path("notes.exe.txt"));
}

// ---- Launches, recorded ----

class ProcessTest : public testing::RootedTest {
 protected:
  // An executable shell script under the root.
  fs::path Script(const std::string& relative, const std::string& body) {
    fs::path p = File(relative);
    WriteBytes(p, "#!/bin/sh\n" + body + "\n");
    // The system starts a script directly only when its execute bit is set.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // The text a program wrote into `file`, once the program is done.
  static std::string Output(ChildProcess& child, const fs::path& file) {
    // Starts at -1 so that a Wait that leaves the status untouched fails the check below.
    int status = -1;
    EXPECT_TRUE(child.Wait(&status));
    EXPECT_EQ(status, 0);
    return ReadBytes(file);
  }
};

TEST_F(ProcessTest, RecorderCapturesWhatWouldRun) {
  // From here on launches are only noted, so the programs, folders and attachments named below
  // need not exist.
  ScopedLaunchRecorder recorder;
  const fs::path folder = root() / "Ordaxis";
  ASSERT_TRUE(StartProcess({L"Ordaxis\\Ordova.exe", L"-upload"}, folder));
  ASSERT_TRUE(StartProcessCommandLine(LR"("C:\x y\Ordova.exe" -upload "a \"b\"")", L"/w"));
  ASSERT_TRUE(ShellOpen(L"https://example.invalid/track?id=1&x=2"));
  ASSERT_TRUE(ShellOpen(L"-Photos\\a b.jpg"));
  // The text file is a document, not a program, so it goes to the opener and its parameters are
  // dropped.
  ASSERT_TRUE(ShellRun(L"Pictures\\readme.txt", L"--ignored", L"/w"));
  ASSERT_TRUE(SendMailWithAttachments({"/p/a.jpg", "/p/b c.jpg"}, L"Photos ", L"2 pictures"));

  const auto l = recorder.launches();
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(Join(l[0].argv), "<Ordaxis/Ordova><-upload>");
  EXPECT_EQ(l[0].workingFolder, folder);
  EXPECT_EQ(Join(l[1].argv), "<C:/x y/Ordova><-upload><a \"b\">");
  EXPECT_EQ(l[1].workingFolder, fs::path("/w"));
  EXPECT_EQ(Join(l[2].argv), "<xdg-open><https://example.invalid/track?id=1&x=2>");
  EXPECT_EQ(Join(l[3].argv), "<xdg-open><./-Photos/a b.jpg>");  // never taken for an option
  EXPECT_EQ(Join(l[4].argv), "<xdg-open><Pictures/readme.txt>");
  EXPECT_EQ(Join(l[5].argv),
            "<xdg-email><--utf8><--subject><Photos ><--body><2 pictures><--attach></p/a.jpg><--attach></p/b c.jpg>");
}

TEST_F(ProcessTest, LinksOpenOnlyWebAddressesElseTheirDefault) {
  // A real executable, used as an address below: being runnable must not be enough to get it
  // opened.
  const fs::path program = Script("bin/xterm", "exit 0");
  struct Case {
    std::wstring address;
    bool web;
  } cases[] = {{L"https://gifts.example/a?b=1", true},
               {L"HTTP://gifts.example/", true},
               {L"http://127.0.0.1:8080", true},
               {L"http://", false},
               {L"https:///etc/passwd", false},
               {L"file:///etc/passwd", false},
               {L"javascript:alert(1)", false},
               {FromPath(program), false},
               {L"xterm", false},
               {L" https://x/", false},
               {L"https://x/a b", false},
               {L"https://x/\nb", false},
               {L"httpx://y", false},
               {L"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.address));
    EXPECT_EQ(IsWebAddress(c.address), c.web);
    // A new recorder for each address, so the count below starts from zero.
    ScopedLaunchRecorder recorder;
    // The address or the default, through the opener; without a usable
    // default, nothing.
    EXPECT_TRUE(OpenWebAddress(c.address, L"https://home.example/"));
    // A web address is opened by all three calls, which makes three equal launches. Any other text
    // leaves only the first call with a usable default, so one launch of the home page remains.
    EXPECT_EQ(OpenWebAddress(c.address, L"javascript:x"), c.web);
    EXPECT_EQ(OpenWebAddress(c.address), c.web);
    const auto l = recorder.launches();
    ASSERT_EQ(l.size(), c.web ? 3u : 1u);
    EXPECT_EQ(Join(l[0].argv), "<xdg-open><" + (c.web ? WideToUtf8(c.address) : "https://home.example/") + ">");
    for (const Launch& launch : l) EXPECT_EQ(Join(launch.argv), Join(l[0].argv));
  }
}

TEST_F(ProcessTest, RecorderAnswersAndRecordedChildrenHaveEnded) {
  ScopedLaunchRecorder outer;
  {
    // The inner recorder takes the launches while it lives, and its function decides whether a
    // start succeeds. The refused mail is still noted, which is why two launches are counted
    // below.
    ScopedLaunchRecorder refusing([](const Launch& l) { return l.argv[0] != L"xdg-email"; });
    EXPECT_FALSE(SendMailWithAttachments({"/a.jpg"}, L"", L""));
    ChildProcess child;
    ASSERT_TRUE(StartProcess({L"/opt/setup"}, {}, child));
    int status = -1;
    // A recorded child counts as ended with status 0, so even a wait of no length succeeds.
    EXPECT_TRUE(child.Wait(0ms, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(refusing.launches().size(), 2u);
  }
  EXPECT_FALSE(StartProcess({}, {}));  // nothing to start is not a launch
  EXPECT_TRUE(StartProcess({L"x"}, {}));
  // Only "x" arrives here: the inner launches stayed with the inner recorder, and the empty
  // command was never a launch.
  EXPECT_EQ(outer.launches().size(), 1u);
}

TEST_F(ProcessTest, ShellRunStartsProgramsWithTheirParameters) {
  const fs::path tool = Script("Apps/Tool", "exit 0");
  ScopedLaunchRecorder recorder;
  // No Tool.exe exists, so the ending is dropped and the script beside it is found. As it is a
  // program, it is started directly, with the quoted parameter kept as one word.
  ASSERT_TRUE(ShellRun(FromPath(tool) + L".exe", LR"(-s -a "0x0409 x" -s)", root()));
  ASSERT_TRUE(ShellRun(L"sh", L"-c true", {}));  // a bare name found in PATH
  const auto l = recorder.launches();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(Join(l[0].argv), "<" + tool.string() + "><-s><-a><0x0409 x><-s>");
  EXPECT_EQ(l[0].workingFolder, root());
  EXPECT_EQ(Join(l[1].argv), "<sh><-c><true>");
}

// A file stored under a ".exe" name (a downloaded package) runs as that very
// file, also when a program without the ending lies beside it; our own
// programs named the Windows way still lose it.
TEST_F(ProcessTest, AnExistingFileNamedExeIsThatFile) {
  // The script writes the path it was started by, its neighbour a fixed text, so the output shows
  // which of the two ran.
  const fs::path package = Script("Work/Sample/1.0_2.0/Patch.exe", "printf '%s' \"$0\" > \"$1\"");
  Script("Work/Sample/1.0_2.0/Patch", "printf 'stand-in' > \"$1\"");
  const fs::path program = Script("Apps/Ordova", "exit 0");
  struct Case {
    std::wstring stored;
    fs::path expected;
  };
  // An existing file wins with its ending kept. Otherwise the ending goes, even when neither file
  // exists, as with Missing.exe, unless the name is nothing but ".exe".
  const Case cases[] = {
      {FromPath(package), package},
      {FromPath(root()) + L"\\Work\\Sample\\1.0_2.0\\Patch.exe", package},
      {FromPath(program) + L".exe", program},
      {FromPath(root() / "Apps" / "Missing.exe"), root() / "Apps" / "Missing"},
      {FromPath(root() / "Work") + L"/.exe", root() / "Work" / ".exe"},
      {L"Setup.exe", "Setup"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramPath(c.stored), c.expected) << WideToUtf8(c.stored);

  const fs::path out = File("argv0.txt");
  ChildProcess child;
  ASSERT_TRUE(StartProcess({FromPath(package), FromPath(out)}, package.parent_path(), child));
  EXPECT_EQ(Output(child, out), package.string());
}

TEST_F(ProcessTest, UnquotedProgramPathWithBlanksFindsTheLongestProgram) {
  const fs::path real = Script("My Programs/Ordaxis/Ordova", "exit 0");
  Script("My", "exit 0");  // a planted shorter match must not win
  ScopedLaunchRecorder recorder;
  // Without quotes the program could end at any blank: "<root>/My" and the full path to Ordova
  // both name a script. The longest match must win, and only the text after it is split into
  // arguments.
  const std::wstring line = FromPath(root()) + L"/My Programs/Ordaxis/Ordova.exe  -upload \"a b\"";
  ASSERT_TRUE(StartProcessCommandLine(line, {}));
  ASSERT_TRUE(StartProcessCommandLine(FromPath(root()) + L"\\My Programs\\Ordaxis\\Ordova.exe", {}));
  const auto l = recorder.launches();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(Join(l[0].argv), "<" + real.string() + "><-upload><a b>");
  EXPECT_EQ(Join(l[1].argv), "<" + real.string() + ">");
}

// ---- Launches, real ----

TEST_F(ProcessTest, StartedProgramRunsInTheGivenFolder) {
  const fs::path folder = File("work \u00E4/x").parent_path();
  ChildProcess child;
  ASSERT_TRUE(StartProcess({L"/bin/sh", L"-c", L"pwd > out.txt"}, folder, child));
  EXPECT_GT(child.pid(), 0);
  EXPECT_EQ(Output(child, folder / "out.txt"), folder.string() + "\n");

  // A relative program path is ours, not the new folder's.
  const fs::path script = Script("bin/where", "pwd > \"$1\"");
  // The current folder belongs to the whole process. It is put back before the ASSERT, which would
  // otherwise leave the test with the folder still changed.
  const fs::path saved = fs::current_path();
  fs::current_path(root());
  ChildProcess viaLine;
  // The program is looked up from root, the current folder, and then runs in `folder`, which holds
  // no bin/where. Resolving the path after the change of folder would fail.
  const bool started = StartProcessCommandLine(L"bin\\where.exe \"" + FromPath(root() / "o.txt") + L"\"", folder, viaLine);
  fs::current_path(saved);
  ASSERT_TRUE(started);
  EXPECT_EQ(Output(viaLine, root() / "o.txt"), folder.string() + "\n");
}

TEST_F(ProcessTest, ExitStatusTimeoutsAndEndingAProgram) {
  ChildProcess quick;
  ASSERT_TRUE(StartProcess({L"/bin/sh", L"-c", L"exit 7"}, {}, quick));
  int status = -1;
  ASSERT_TRUE(quick.Wait(&status));
  EXPECT_EQ(status, 7);
  // Once waited for, the number may belong to another process, so ending it is refused.
  EXPECT_FALSE(EndProcess(quick.pid()));  // it has ended

  ChildProcess slow;
  ASSERT_TRUE(StartProcess({L"/bin/sleep", L"30"}, {}, slow));
  const auto t0 = std::chrono::steady_clock::now();
  // A wait that runs out returns false and leaves the child running, so it can still be found and
  // ended below.
  EXPECT_FALSE(slow.Wait(20ms, &status));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  EXPECT_TRUE(IsProcessRunning(L"sleep"));
  EXPECT_TRUE(EndProcess(slow.pid()));
  ASSERT_TRUE(slow.Wait(&status));
  // Death by a signal is given as 128 plus its number, as shells do: SIGKILL is 9, so 137.
  EXPECT_EQ(status, 128 + SIGKILL);

  EXPECT_FALSE(StartProcess({L"/no/such/program"}, {}));
  EXPECT_FALSE(StartProcess({L"no-such-program-zx"}, {}));
  // A working folder that does not exist makes the start itself fail, although the program is
  // there.
  EXPECT_FALSE(StartProcess({L"/bin/sh", L"-c", L"true"}, root() / "missing"));
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
  // neither may get through.
  EXPECT_FALSE(EndProcess(0));
  EXPECT_FALSE(EndProcess(-1));
}

// The end of a program is told from the loop, once, while the loop goes on
// with its own work; a program that had ended already is told the same way.
TEST_F(ProcessTest, AWatchedEndIsToldOnceFromTheLoop) {
  std::vector<std::pair<std::string, int>> told;
  // The first program loops until this file appears, so it cannot end before the timer below
  // creates it.
  const std::string go = (root() / "go").string();
  ChildProcess waiting, killed;
  ASSERT_TRUE(StartProcess({L"/bin/sh", L"-c", Utf8ToWide("while [ ! -e '" + go + "' ]; do sleep 0.02; done; exit 9")},
                           {}, waiting));
  ASSERT_TRUE(StartProcess({L"/bin/sleep", L"30"}, {}, killed));
  // Read before the child is moved into the watch, since the timer needs the number later.
  const int killedPid = killed.pid();
  ASSERT_TRUE(WatchProcessEnd(std::move(waiting), [&](int code) { told.emplace_back("waiting", code); }));
  ASSERT_TRUE(WatchProcessEnd(std::move(killed), [&](int code) { told.emplace_back("killed", code); }));
  {
    ScopedLaunchRecorder recorder;
    ChildProcess recorded;
    ASSERT_TRUE(StartProcess({L"/opt/tool"}, {}, recorded));
    ASSERT_TRUE(WatchProcessEnd(std::move(recorded), [&](int code) { told.emplace_back("recorded", code); }));
  }
  // An empty ChildProcess has no end to wait for, so the watch is refused.
  EXPECT_FALSE(WatchProcessEnd(ChildProcess(), [](int) {}));
  EXPECT_TRUE(told.empty()) << "nothing is told before the loop runs";

  int ticks = 0;
  const uintptr_t timer = SetTimer(nullptr, 0, 10, [&](Hwnd, uint32_t, uintptr_t, uint32_t) {
    // Both programs end only on the third tick, which shows that the loop keeps serving its timer
    // while the watches are pending.
    if (++ticks == 3) {
      WriteBytes(go, "");
      EndProcess(killedPid);
    }
  });
  EXPECT_TRUE(testing::PumpUntil([&] { return told.size() >= 3; }, 20s));
  const int seen = ticks;
  // Twenty more ticks give a second, wrong report time to show up before the list is compared.
  testing::PumpUntil([&] { return ticks >= seen + 20; }, 5s);
  KillTimer(nullptr, timer);
  // The order in which the ends are told is not fixed, so the list is sorted by name first.
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::pair<std::string, int>>{{"killed", 128 + SIGKILL}, {"recorded", 0}, {"waiting", 9}}));
}

// An address the desktop's opener cannot open (no opener on the path, or
// one that finds no program for it, as without a web browser) is told from
// the loop, or at once when nothing could start; an opened one is not.
TEST_F(ProcessTest, AnAddressNoProgramOpensIsToldAndAnOpenedOneIsNot) {
  const char* saved = std::getenv("PATH");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  const std::string before = saved ? saved : "";
  const struct {
    const char* what;
    int exitCode;  // of the opener; -1: none on the path
    bool told;
  } cases[] = {{"opened", 0, false}, {"no opener", -1, true}, {"no program for it", 3, true},
               {"the program failed", 4, true}};
  std::vector<std::string> told;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = root() / c.what, ended = root() / (std::string(c.what) + ".ended");
    fs::create_directories(folder);
    if (c.exitCode >= 0) {
      // The script marks its end with a redirection, which the shell does by itself; PATH holds
      // just this one folder, so no other tool could be found.
      WriteBytes(folder / "xdg-open",
                 "#!/bin/sh\n: > '" + ended.string() + "'\nexit " + std::to_string(c.exitCode) + "\n");
      fs::permissions(folder / "xdg-open", fs::perms::owner_all);
    }
    ::setenv("PATH", folder.c_str(), 1);
    // PATH is narrowed only around the start, so that this folder alone decides which opener is
    // found.
    const bool started =
        ShellOpen(L"https://example.test/page", [&, what = std::string(c.what)] { told.push_back(what); });
    ::setenv("PATH", before.c_str(), 1);
    // Without an opener the call returns false and the callback is still told.
    EXPECT_EQ(started, c.exitCode >= 0);
    // Told once its opener has ended; the ones before have ended already.
    if (c.told) EXPECT_TRUE(testing::PumpUntil([&] { return !told.empty() && told.back() == c.what; }, 20s));
    else EXPECT_TRUE(testing::PumpUntil([&] { return fs::exists(ended); }, 20s));
  }
  // The cases run one after another, so the order is fixed. "opened" comes first in the table,
  // which leaves a late report for it the later pumping to appear in.
  EXPECT_EQ(told, (std::vector<std::string>{"no opener", "no program for it", "the program failed"}));
}

TEST_F(ProcessTest, ProgramsInheritNoOpenFilesAndAreReapedWhenNobodyWaits) {
  const int fd = ::open(root().c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  // A high number is easy to tell apart in the list, and a descriptor made by dup2 stays open
  // across exec unless the launcher closes it.
  ASSERT_EQ(::dup2(fd, 100), 100);
  const fs::path out = root() / "fds.txt";
  int pid = 0;
  // The list goes to a temporary name and is then renamed, so the final file is never half
  // written. Only the number is asked for, so no ChildProcess is there to wait.
  ASSERT_TRUE(StartProcess({L"/bin/sh", L"-c", L"ls /proc/$$/fd > " + FromPath(out) + L".tmp && mv " +
                                                   FromPath(out) + L".tmp " + FromPath(out)},
                           {}, &pid));
  ::close(100);
  ::close(fd);
  ASSERT_GT(pid, 0);
  // The program ends by itself; the background reaper must collect it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Signal 0 sends nothing and only tests whether the number is in use. It still succeeds for a
  // zombie, so failing with ESRCH proves that the child was collected.
  EXPECT_NE(::kill(pid, 0), 0) << "child left as a zombie";
  EXPECT_EQ(errno, ESRCH);
  const std::string fds = ReadBytes(out);
  // Standard input must be listed; otherwise an empty list would pass the check for 100.
  EXPECT_NE(fds.find("0\n"), std::string::npos);
  EXPECT_EQ(fds.find("100"), std::string::npos) << fds;
}

// A finished child's number may go to another process; ending the child by
// its number afterwards must leave that process alone. The peer does it in
// namespaces of its own, where it can hand the number on at once.
TEST(ChildNumberTest, EndingAFinishedChildNeverSignalsTheNextHolderOfItsNumber) {
  for (const char* reaped : {"released", "waited"}) {
    SCOPED_TRACE(reaped);
    testing::PeerProcess peer({"end-reused-pid", reaped});
    ASSERT_TRUE(peer.started());
    const std::optional<std::string> line = peer.ReadLine();
    const int code = peer.Wait();
    // The peer answers 42 when it cannot set up its namespaces; the test is then skipped, not
    // failed.
    if (code == 42) GTEST_SKIP() << "no user and pid namespaces for this user";
    EXPECT_EQ(code, 0) << line.value_or("(no report)");
    // A missing report is nullopt and fails here too. The expected line says that ending the old
    // number did nothing and the new holder lived on.
    EXPECT_EQ(line, "ended 0 survived 1");
  }
}

TEST_F(ProcessTest, AddedSearchFolderReachesStartedProgramsButNotOurEnvironment) {
  const char* before = std::getenv("PATH");
  const std::string saved = before ? before : "";
  const fs::path tools = root() / "tools";
  Script("tools/zx-added-tool", "echo \"$PATH\" > \"$1\"");
  // Not found yet, which shows that the later start succeeds because of the added folder.
  EXPECT_FALSE(StartProcess({L"zx-added-tool"}, {}));

  AddProgramSearchFolder(tools);
  const std::string path = ProgramSearchPath();
  ASSERT_GE(path.size(), tools.string().size() + 1);
  // The new folder goes to the end, so programs in the folders before it are still found first.
  EXPECT_EQ(path.substr(path.size() - tools.string().size() - 1), ":" + tools.string());
  ChildProcess child;
  ASSERT_TRUE(StartProcess({L"zx-added-tool", FromPath(root() / "path.txt")}, {}, child));
  EXPECT_EQ(Output(child, root() / "path.txt"), path + "\n");
  {
    ScopedLaunchRecorder recorder;  // a bare name found there is a program, not a document
    ASSERT_TRUE(ShellRun(L"zx-added-tool", L"a", {}));
    ASSERT_EQ(recorder.launches().size(), 1u);
    EXPECT_EQ(Join(recorder.launches()[0].argv), "<zx-added-tool><a>");
  }
  ASSERT_NE(std::getenv("PATH"), nullptr);
  // The longer path is handed to started programs only; our own PATH stays as it was.
  EXPECT_EQ(std::getenv("PATH"), saved);
}

// ---- Running programs ----

TEST_F(ProcessTest, FindsProgramsByPathOrNameIgnoringCase) {
  // Stands in for the real process list, so the numbers are made up and EndProcess only acts on
  // this table.
  ScopedProcessTable table({{10, "/opt/Zentrix/Ordaxis/Ordova"}, {11, "/usr/bin/bash"}, {12, "/opt/b/Ordova"}});
  // A bare name matches in whatever folder the program lies; a text with a folder must match the
  // whole path, so the next line finds only 10.
  EXPECT_EQ(FindProcesses(L"Ordova.exe"), (std::vector<int>{10, 12}));
  EXPECT_EQ(FindProcesses(L"/OPT/zentrix/ordaxis/ORDOVA.EXE"), std::vector<int>{10});
  EXPECT_TRUE(IsProcessRunning(L"\\opt\\Zentrix\\Ordaxis\\Ordova.exe"));
  EXPECT_FALSE(IsProcessRunning(L"/opt/Zentrix/Ordova"));
  EXPECT_FALSE(IsProcessRunning(L"Ordov"));
  EXPECT_FALSE(IsProcessRunning(L""));
  EXPECT_TRUE(EndProcess(10));
  // The first call took 10 out of the table, so there is nothing left to end.
  EXPECT_FALSE(EndProcess(10));
  EXPECT_EQ(table.ended(), std::vector<int>{10});
  EXPECT_EQ(FindProcesses(L"ordova"), std::vector<int>{12});
}

TEST_F(ProcessTest, RealProcessListHoldsThisProgram) {
  const fs::path self = ModulePath(nullptr);
  const auto found = FindProcesses(FromPath(self));
  // Other copies of this program may be running, so the test looks for its own number and not for
  // a single match.
  EXPECT_NE(std::find(found.begin(), found.end(), CurrentProcessId()), found.end());
  EXPECT_TRUE(IsProcessRunning(FromPath(self.filename())));
  EXPECT_FALSE(IsProcessRunning(L"no-such-program-zx"));
}

}  // namespace
}  // namespace zx
