// The debug output (PZDBG), the file log (CPZLog) and the formats they share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "testing/Fixtures.h"
#include "log/LogFormat.h"
#include "log/LogState.h"
#include "util/PzDbg.h"
#include "util/PzLog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

// Splits at line feeds. A feed at the very end adds no empty entry, so the number of entries is
// the number of lines written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test a fresh root and a fresh logging state, and collects what would go to the
// debugger. The logging state belongs to the process, so it is reset both before and after a test.
class LogTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    // The base class comes first, because the log folder is looked up below the root it prepares.
    RootedTest::SetUp();
    // Each test starts as the library does at load, in its own root.
    pz4::ResetDebugOutput();
    pz4::CloseFileLog();
    // The sink gets a view, so the text is copied for later checks. The lock lets messages arrive
    // from other threads.
    zx::SetDebugSink([this](std::wstring_view text) {
      std::lock_guard lock(mu_);
      debugger_.emplace_back(text);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be taken away before the fixture goes.
    zx::SetDebugSink(nullptr);
    pz4::ResetDebugOutput();
    pz4::CloseFileLog();
    RootedTest::TearDown();
  }

  std::vector<std::wstring> debugger() {
    std::lock_guard lock(mu_);
    return debugger_;
  }
  fs::path LogFolder() const { return zx::KnownFolder(zx::Folder::Logs); }
  // The presence of this file is the switch, and its content stays empty. It must be made before
  // the first message of a test, since the look-up happens once.
  void CreateSwitch() { WriteBytes(LogFolder() / "zenpz.log", ""); }

 private:
  std::mutex mu_;
  std::vector<std::wstring> debugger_;
};

// ---- Formats ----

std::wstring W(const wchar_t* format, ...) {
  // Wraps the arguments in a va_list as the log functions do, with their limit of 2047 characters.
  va_list args;
  va_start(args, format);
  std::wstring text = pz4::FormatLogW(format, args, 2047);
  va_end(args);
  return text;
}

std::string A(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = pz4::FormatLogA(format, args, 2047);
  va_end(args);
  return text;
}

TEST(LogFormatTest, WideAndNarrowConversions) {
  // In a wide format plain %s takes wide text and %S narrow text; in a narrow format, further
  // down, the two change places.
  EXPECT_EQ(W(L"%s and %ls", L"wide", L"long wide"), L"wide and long wide");
  EXPECT_EQ(W(L"%hs and %S", "narrow", "capital"), L"narrow and capital");
  EXPECT_EQ(W(L"%hs", "Gr\xc3\xbc\xc3\x9f" "e"), L"Grüße");  // narrow text is UTF-8
  EXPECT_EQ(W(L"%c%C%lc", L'ä', 'b', L'c'), L"äbc");
  // A width of 5 pads on the left, a minus sign on the right, and the precision .2 cuts "efgh" to
  // "ef".
  EXPECT_EQ(W(L"[%5s|%-5s|%.2s]", L"ab", L"cd", L"efgh"), L"[   ab|cd   |ef]");
  EXPECT_EQ(W(L"%d %5.2f %x %X %u %%", -3, 2.5, 255u, 255u, 7u), L"-3  2.50 ff FF 7 %");
  // Both large values lie outside 32 bits, so a conversion that read too few bytes would show
  // here.
  EXPECT_EQ(W(L"%I64d %lld %I64u", int64_t(-5000000000), (long long)7, uint64_t(9000000000)),
            L"-5000000000 7 9000000000");
  // A star takes its number from the arguments, before the value itself: 4 and 1 give "   1", 3
  // and 2 give "2  ", and 1 with 3.14159 gives "3.1".
  EXPECT_EQ(W(L"%*d|%-*d|%.*f", 4, 1, 3, 2, 1, 3.14159), L"   1|2  |3.1");
  // "l" numbers are the callers' 32-bit LONG and DWORD values.
  EXPECT_EQ(W(L"%ld|%5ld|%lu|%lx|%li", int32_t(-7), int32_t(-2), uint32_t(4000000000u), uint32_t(0xABCDEF01u),
              int32_t(INT32_MIN)),
            L"-7|   -2|4000000000|abcdef01|-2147483648");
  EXPECT_EQ(A("%ld %lu", int32_t(-1), uint32_t(7)), "-1 7");
  // A null string prints a placeholder instead of being read.
  EXPECT_EQ(W(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
  int count = 0;
  EXPECT_EQ(W(L"a%nb", &count), L"ab");  // nothing is written through %n
  EXPECT_EQ(count, 0);

  EXPECT_EQ(A("%s and %S and %ls", "narrow", L"wide", L"Grüße"), "narrow and wide and Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_EQ(A("%c%lc|%3d|%08.3f", 'x', L'ü', 7, 3.25), "x\xc3\xbc|  7|0003.250");
}

TEST(LogFormatTest, LongTextIsCutWithinItsBuffer) {
  const std::wstring longWide(3000, L'w');
  EXPECT_EQ(W(L"%s", longWide.c_str()).size(), 2047u);
  // Never inside a UTF-8 sequence: "ü" takes two bytes.
  std::string narrow(2046, 'n');
  // 2046 letters plus the two bytes of "ü" make 2048, one over the limit, so the character is
  // dropped whole and 2046 bytes stay.
  EXPECT_EQ(A("%s%ls", narrow.c_str(), L"ü"), narrow);
  // A limit of 3 falls between the two bytes of "ü" and gives "ab"; a limit of 4 holds the whole
  // text.
  EXPECT_EQ(pz4::CutUtf8("ab\xc3\xbc", 3), "ab");
  EXPECT_EQ(pz4::CutUtf8("ab\xc3\xbc", 4), "ab\xc3\xbc");
}

// The file log's line is made without printf, to printf's own bytes: the
// fields as printf pads and cuts them, and the elapsed milliseconds rounded
// exactly as printf rounds a double (ties to even on its binary value, the
// sign of a negative value that rounds to zero kept).
TEST(LogFormatTest, FileLogLinesAreWhatPrintfMakes) {
  // Serves as the reference: it fills the same fields through the C library, whose output the
  // hand-made line must match byte for byte.
  auto printf = [](const pz4::FileLogFields& f) {
    char line[4096];
    std::snprintf(line, sizeof line, "[%6d-%06d|%-32.32s|%5d|%02d:%02d:%02d:%03d%3.3s%12.4lf] - %s\n", f.pid, f.tid,
                  f.source, f.line, f.hour, f.minute, f.second, f.millisecond, f.marker, f.elapsed, f.text);
    return std::string(line);
  };
  // The rows cover usual values, fields wider than their columns, negative and empty ones, and a
  // marker longer than three characters, which %3.3s cuts to "too". The last row's -0.00004 rounds
  // to zero but keeps its sign: "-0.0000".
  const pz4::FileLogFields fields[] = {
      {4711, 4712, "PzLogCtrl.cpp", 62, 9, 5, 7, 3, "***", 0.0, "CLockPZLogCtrl.constructor"},
      {1234567, 7654321, "AVeryLongSourceFileNameThatIsCutAt32.cpp", 123456, 23, 59, 59, 999, "---", 1.5, ""},
      {-5, -42, "", -7, -1, 0, 60, 1000, "toolong", -0.0, "x"},
      {0, 0, "Gr\xc3\xbc\xc3\x9f" "e.cpp", 0, 0, 0, 0, 0, "", -0.00004, "Gr\xc3\xbc\xc3\x9f" "e"},
  };
  for (const auto& f : fields) EXPECT_EQ(pz4::FileLogLine(f), printf(f));

  pz4::FileLogFields f = fields[0];
  // 0.03125 lies exactly between 0.0312 and 0.0313 and goes to the even digit, 0.0312, while
  // 0.09375 goes up to 0.0938. 0.00005 only looks like a tie, as its binary value isn't exact. The
  // others reach for carries through many digits, the smallest doubles, values wider than the
  // column, infinities and NaN.
  const double values[] = {0.03125, -0.03125, 0.09375, 0.00005, 0.00015, 1.23456789, 2.5e-5, 7.5e-5, 123456.78905,
                           99999.99995, 99999999.99995, 5e-324, -5e-324, 1e13, 99999999999999.98, 1e14, -1e14,
                           1e300, -1e300, INFINITY, -INFINITY, NAN, 1e-320, 0.5, 4503599627370495.5};
  for (double value : values) {
    f.elapsed = value;
    EXPECT_EQ(pz4::FileLogLine(f), printf(f)) << value;
  }
  // The fixed seed makes each run use the same values, so a mismatch can be repeated.
  std::mt19937_64 random(11);
  for (int i = 0; i < 200000; ++i) {
    // Whole binary values over the range timings take, and some far out.
    const uint64_t exponent = 1023 - 40 + random() % 90;
    // Builds a double from its parts: 52 random bits of fraction, the exponent and a random sign.
    // The exponent field runs from 983 to 1072, that is from 2^-40 to 2^49, so zero, infinity and
    // NaN don't occur here.
    f.elapsed = std::bit_cast<double>((random() >> 12) | exponent << 52 | (random() & 1) << 63);
    // An ASSERT stops at the first mismatch instead of reporting up to 200000 of them.
    ASSERT_EQ(pz4::FileLogLine(f), printf(f)) << f.elapsed;
  }
}

// ---- PZDBG ----

TEST_F(LogTest, WithoutSwitchOrLogFileNothingIsPrinted) {
  PZDBG::MyOutPutPrintW(L"nothing %d\n", 1);
  PZDBG::MyOutPutPrintA("nothing %d\n", 2);
  { PZDBG::CDbg3 timer(L"scope", L""); }
  EXPECT_TRUE(debugger().empty());
  // The switch is looked up once: made later, it changes nothing.
  CreateSwitch();
  // The first message already found no switch, and that answer holds until the state is reset in
  // the next SetUp.
  PZDBG::MyOutPutPrintW(L"still nothing\n");
  EXPECT_TRUE(debugger().empty());
  // These messages don't go to the file log either, so its file isn't created.
  EXPECT_FALSE(fs::exists(LogFolder() / "PZLog.log"));
}

TEST_F(LogTest, SwitchFileSendsMessagesAloneToTheDebugger) {
  CreateSwitch();
  PZDBG::MyOutPutPrintW(L"value %d %s\n", 5, L"wide");
  PZDBG::MyOutPutPrintA("narrow %s\n", "text");
  // The debugger gets no time in front, and the narrow message arrives there as wide text.
  EXPECT_EQ(debugger(), (std::vector<std::wstring>{L"value 5 wide\n", L"narrow text\n"}));
}

TEST_F(LogTest, LogFileGetsTimedLines) {
  const fs::path file = File("dbg/trace.log");
  // The file has to exist before it is named, because SetLogFile ignores a missing one.
  WriteBytes(file, "");
  PZDBG::SetLogFile(zx::FromPath(file).c_str());
  PZDBG::MyOutPutPrintW(L"wide %s ✓\n", L"Grüße");
  PZDBG::MyOutPutPrintA("narrow %d\n", 7);
  const auto lines = Lines(ReadBytes(file));
  ASSERT_EQ(lines.size(), 2u);
  // The wide call writes milliseconds after the seconds, and the narrow one stops at the seconds.
  // Day, month and time may have one digit, as they aren't padded with zeros.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\.\d{1,3}\twide Grüße ✓)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\tnarrow 7)")))
      << lines[1];
  // The debugger gets the message alone.
  EXPECT_EQ(debugger().back(), L"narrow 7\n");
}

TEST_F(LogTest, SetLogFileAppendsUpToTenMebibytesAndEmptiesLargerFiles) {
  // The limit itself is still allowed: a file of 10485760 bytes is appended to, and one byte more
  // empties it.
  constexpr size_t kLimit = 10 * 1024 * 1024;
  const fs::path atLimit = File("at.log"), overLimit = File("over.log");
  WriteBytes(atLimit, std::string(kLimit, 'a'));
  WriteBytes(overLimit, std::string(kLimit + 1, 'o'));

  PZDBG::SetLogFile(zx::FromPath(overLimit).c_str());
  PZDBG::MyOutPutPrintA("x\n");
  const std::string over = ReadBytes(overLimit);
  // Under 100 bytes means that the old content is gone and just the new timed line is there.
  EXPECT_LT(over.size(), 100u);
  EXPECT_EQ(over.back(), '\n');

  PZDBG::SetLogFile(zx::FromPath(atLimit).c_str());
  PZDBG::MyOutPutPrintA("y\n");
  const std::string at = ReadBytes(atLimit);
  EXPECT_GT(at.size(), kLimit);
  // The old content must stay byte for byte in front of the new line.
  EXPECT_EQ(at.substr(0, kLimit), std::string(kLimit, 'a'));
  EXPECT_EQ(at.substr(at.size() - 2), "y\n");
  // The earlier file got nothing more.
  EXPECT_EQ(ReadBytes(overLimit), over);

  // A missing file changes nothing; null neither.
  PZDBG::SetLogFile(zx::FromPath(root() / "missing.log").c_str());
  PZDBG::SetLogFile(nullptr);
  PZDBG::MyOutPutPrintA("z\n");
  EXPECT_FALSE(fs::exists(root() / "missing.log"));
  // After the missing file and the null, output still goes to the last file that was accepted.
  EXPECT_EQ(ReadBytes(atLimit).substr(ReadBytes(atLimit).size() - 2), "z\n");
}

TEST_F(LogTest, ScopeTimerPrintsItsTime) {
  CreateSwitch();
  { PZDBG::CDbg3 timer(L"Loader::Open", L"a.jpg"); }
  { PZDBG::CDbg3 timer(L"Loader::Close"); }
  // Both timers print when they are destroyed at their closing braces, so the two lines are there
  // by now, in that order.
  const auto lines = debugger();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(zx::WideToUtf8(lines[0]), std::regex(R"(Loader::Open used time \d+\.\d{6}  \(a\.jpg\)\n)")))
      << zx::WideToUtf8(lines[0]);
  // The form with one argument names the thread in hexadecimal, so the pattern is built with this
  // thread's own id.
  char thread[32];
  std::snprintf(thread, sizeof thread, "0x%x", unsigned(zx::CurrentThreadId()));
  EXPECT_TRUE(std::regex_match(zx::WideToUtf8(lines[1]),
                               std::regex(std::string(R"(used time \d+\.\d{6}\t )") + thread + R"( \(Loader::Close\)\n)")))
      << zx::WideToUtf8(lines[1]);
}

TEST_F(LogTest, MessagesAreCutAt2047Characters) {
  CreateSwitch();
  const std::wstring longText(5000, L'm');
  PZDBG::MyOutPutPrintW(L"%s", longText.c_str());
  ASSERT_EQ(debugger().size(), 1u);
  // Of 5000 characters 2047 are left, with no mark at the end to show the cut.
  EXPECT_EQ(debugger()[0], std::wstring(2047, L'm'));
}

// ---- The file log ----

// "[  pid-tid   |file                            | line|hh:mm:ss:mmm***    elapsed] - text"
struct LogLine {
  int pid = 0, tid = 0, line = 0;
  std::string file, marker, text;
  double elapsed = 0;
};

bool Parse(const std::string& raw, LogLine& out) {
  // The pattern is compiled once and then shared. It demands at least six digits for the thread,
  // exactly 32 bytes for the file and four decimals for the time, so a shifted column fails to
  // match.
  static const std::regex re(
      R"(\[ *(\d{1,})-(\d{6,})\|(.{32})\| *(-?\d+)\|\d{2}:\d{2}:\d{2}:\d{3}(\*\*\*|---) *(-?\d+\.\d{4})\] - (.*))");
  std::smatch m;
  // On a mismatch the output is left as it was.
  if (!std::regex_match(raw, m, re)) return false;
  out.pid = std::stoi(m[1]);
  out.tid = std::stoi(m[2]);
  out.file = m[3];
  out.line = std::stoi(m[4]);
  out.marker = m[5];
  out.elapsed = std::stod(m[6]);
  out.text = m[7];
  return true;
}

std::vector<LogLine> ReadLog(const fs::path& file) {
  std::vector<LogLine> lines;
  for (const std::string& raw : Lines(ReadBytes(file))) {
    LogLine line;
    EXPECT_TRUE(Parse(raw, line)) << raw;
    // A line that can't be parsed fails the test but is still added with default values, so the
    // count stays that of the file.
    lines.push_back(line);
  }
  return lines;
}

TEST_F(LogTest, PlainLinesCarryTheTimeSinceThePreviousOne) {
  // The folder part is removed from both path styles, with backslashes and with slashes, whatever
  // the platform.
  VarLog("C:\\work\\src\\Loader.cpp", 120, "opened %s (%d)", "a.jpg", 3);
  std::this_thread::sleep_for(30ms);
  VarLog("/home/me/src/Saver.cpp", 7, L"saved %s", L"Grüße");
  _WriteLog2File("plain.cpp", 99999, "raw text");
  const fs::path file = LogFolder() / "PZLog.log";
  const std::string raw = ReadBytes(file);
  const auto lines = ReadLog(file);
  ASSERT_EQ(lines.size(), 3u) << raw;
  for (const LogLine& l : lines) {
    EXPECT_EQ(l.pid, int(::getpid()));
    EXPECT_EQ(l.tid, int(zx::CurrentThreadId()));
    EXPECT_EQ(l.marker, "---");
  }
  // Ten characters and 22 spaces fill the 32 of the column.
  EXPECT_EQ(lines[0].file, "Loader.cpp" + std::string(22, ' '));
  EXPECT_EQ(lines[0].line, 120);
  EXPECT_EQ(lines[0].text, "opened a.jpg (3)");
  EXPECT_EQ(lines[1].file, "Saver.cpp" + std::string(23, ' '));
  EXPECT_EQ(lines[1].text, "saved Grüße");
  // The pause was 30 ms, and one is given away for differences between the clocks. The upper bound
  // is wide so that a busy machine still passes.
  EXPECT_GE(lines[1].elapsed, 29.0);
  EXPECT_LT(lines[1].elapsed, 5000.0);
  // The third line follows the second without a pause. Its shorter time shows that the clock
  // restarts with each line and doesn't run from the first.
  EXPECT_LT(lines[2].elapsed, lines[1].elapsed);
  EXPECT_EQ(lines[2].line, 99999);
  EXPECT_EQ(lines[2].text, "raw text");
  // The exact layout of one line.
  EXPECT_NE(raw.find("|Loader.cpp                      |  120|"), std::string::npos) << raw;
}

// Log lines go out through the file seam: short writes still give whole
// lines, and a full disk costs the lines it refused, not the ones before.
TEST_F(LogTest, LogLinesSurviveShortWritesAndAFullDisk) {
  zx::FaultInjectingFileSystem disk;
  zx::ScopedFileSystem use(disk);
  // Each write takes at most three bytes, so a writer that doesn't go on with the rest would leave
  // cut lines.
  disk.LimitWrites(3);
  VarLog("a.cpp", 1, "first line, written three bytes at a time");
  const fs::path trace = File("dbg/trace.log");
  WriteBytes(trace, "");
  PZDBG::SetLogFile(zx::FromPath(trace).c_str());
  PZDBG::MyOutPutPrintA("debug line %d\n", 1);

  disk.Clear();
  // The disk counts as full from the first write after the faults were cleared, so both messages
  // below are lost.
  disk.FillDiskAt(zx::FileCall::Write, 1);
  VarLog("a.cpp", 2, "refused");
  PZDBG::MyOutPutPrintA("refused\n");
  disk.Clear();
  VarLog("a.cpp", 3, "after the disk had space again");

  const auto lines = ReadLog(LogFolder() / "PZLog.log");
  // The refused line is missing as a whole, and the later one starts on a line of its own, so no
  // part of it was left behind.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first line, written three bytes at a time");
  EXPECT_EQ(lines[1].text, "after the disk had space again");
  const auto debug = Lines(ReadBytes(trace));
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("\tdebug line 1"), std::string::npos) << debug[0];
}

TEST_F(LogTest, ScopeObjectsWriteTimedLines) {
  {
    CPZLog scope("src/Builder.cpp", 10, "Build", "page 1");
    CPZLog copy("other.cpp", 1, L"Other", nullptr);
    // The copy's own name and extra text are replaced before it is destroyed, which is why "Other"
    // appears nowhere in the log.
    copy = scope;  // a copy keeps everything, the start included
    // Writes a line at once, with the scope's name in front of the text and the line number given
    // here. The scope still writes its own line at its end.
    scope.OutputTimeCurrent("src/Builder.cpp", 12, "half", 1);
    CPZLog wide("w.cpp", 3, L"Größe", nullptr);
  }
  const std::string longName(400, 'n');
  { CPZLog cut("a-very-long-source-file-name-that-goes-on.cpp", 5, longName.c_str(), ""); }
  const auto lines = ReadLog(LogFolder() / "PZLog.log");
  // One line from the explicit call and one from each of the four objects. The three in the block
  // are destroyed in reverse order: wide, copy, scope.
  ASSERT_EQ(lines.size(), 5u);
  for (const LogLine& l : lines) {
    EXPECT_EQ(l.marker, "***");
    EXPECT_GE(l.elapsed, 0.0);
  }
  EXPECT_EQ(lines[0].text, "Build:half");
  EXPECT_EQ(lines[0].line, 12);
  EXPECT_EQ(lines[1].text, "Größe");  // a null extra: the name alone
  EXPECT_EQ(lines[1].line, 3);
  EXPECT_EQ(lines[2].text, "Build:page 1");  // the copy, destroyed first of the two
  EXPECT_EQ(lines[3].text, "Build:page 1");
  EXPECT_EQ(lines[3].line, 10);
  EXPECT_EQ(lines[3].file.substr(0, 11), "Builder.cpp");
  // Of the 400 letters 259 are kept, with no colon after them because the extra text is empty.
  EXPECT_EQ(lines[4].text, std::string(259, 'n'));
  // The file name is cut to the 32 characters of its column.
  EXPECT_EQ(lines[4].file, "a-very-long-source-file-name-tha");
}

TEST_F(LogTest, LibraryWritesItsLoadAndUnloadLines) {
  // The host stand-in links the shared library and does nothing else.
  zx::ChildProcess child;
  ASSERT_TRUE(zx::StartProcess({zx::Utf8ToWide(PZ4DLL_TEST_CRAFTORY)}, {}, child));
  int exitCode = -1;
  // The second line is written when the library is unloaded, so the log is complete only after the
  // child has ended.
  ASSERT_TRUE(child.Wait(60s, &exitCode));
  EXPECT_EQ(exitCode, 0);
  const auto lines = ReadLog(LogFolder() / "PZLog.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "CLockPZLogCtrl.constructor");
  // The log must show exactly these line numbers, 62 here and 66 below, so they are part of the
  // expected output.
  EXPECT_EQ(lines[0].line, 62);
  EXPECT_EQ(lines[0].marker, "***");
  // The first line of a process has no earlier one to measure from, so its time is exactly zero.
  EXPECT_EQ(lines[0].elapsed, 0.0);
  EXPECT_EQ(lines[0].file, "PzLogCtrl.cpp" + std::string(19, ' '));
  EXPECT_EQ(lines[1].text, "CLockPZLogCtrl.destructor");
  EXPECT_EQ(lines[1].line, 66);
  EXPECT_EQ(lines[1].marker, "***");
  EXPECT_EQ(lines[1].pid, lines[0].pid);
  // The lines come from the child, so their process id differs from that of this test.
  EXPECT_NE(lines[0].pid, int(::getpid()));
}

}  // namespace
