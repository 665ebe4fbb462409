/*
 * Runs bundlo-tool as a separate process and checks it from outside: its exit code, its printed
 * lines and the bytes it leaves on disk. A test writes a Tree below root(), has the tool package
 * or pack it, then opens or unpacks the result and compares the trees. The layout test also walks
 * the JPEG's segments by hand, with CarriedData joining the container's pieces. The last test
 * kills the tool at random points and checks that the target still opens as one whole package.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"

namespace fs = std::filesystem;
using namespace bundlo::testing;

namespace {

// Payload of a full carried segment: the 16-bit length is at most 65535 and counts its own 2 bytes
// and the 7-byte tag, which leaves 65535 - 9 = 65526.
constexpr size_t kPiece = 65526;

// Keeps the 6 × 4 JFIF preview both in memory and as preview.jpg, so that a package can be
// compared with the picture it started from.
class BundloToolTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    preview = MakeJfif(root(), 6, 4);
    // The start marker (2 bytes) and an APP0 segment without a thumbnail (18) make 20, so a larger
    // file has picture data behind them. The layout test reads the APP0 length from this string
    // without checking its size again.
    ASSERT_GT(preview.size(), 20u);
    Write(root() / "preview.jpg", preview);
  }
  // Nothing left in the temporary folder (no ".psk", no folder).
  std::vector<std::string> TempLeftovers() {
    std::vector<std::string> left;
    std::error_code ec;
    // The error code keeps a missing Temp folder from throwing; it counts as empty.
    for (const auto& e : fs::recursive_directory_iterator(root() / "Temp", ec)) left.push_back(e.path().string());
    return left;
  }
  std::string p(const fs::path& path) const { return path.string(); }

  std::string preview;
};

// The carried container, segment by segment: checks every segment's marker,
// length and tag and returns the payloads joined, and the offset after them.
std::string CarriedData(const std::string& jpeg, size_t at, size_t& end) {
  std::string data;
  bool shortSeen = false;
  // Marker and length, four bytes, must be there before they are read. The walk ends at the first
  // other marker, where the picture's own segments go on.
  while (at + 4 <= jpeg.size() && jpeg.compare(at, 2, "\xFF\xEF") == 0) {
    EXPECT_FALSE(shortSeen) << "a full segment after the shorter one";
    // The length is big-endian. The casts matter: a signed char holding 0xFF would become -1 and
    // spoil the sum.
    const size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    EXPECT_EQ(jpeg.compare(at + 4, 7, "ZENPAZO"), 0);
    // The payload starts after marker, length and tag (2 + 2 + 7 = 11); the length covers itself
    // and the tag, hence minus 9.
    data += jpeg.substr(at + 11, length - 9);
    if (length != 0xFFFF) shortSeen = true;
    // The length leaves out the two marker bytes.
    at += 2 + length;
  }
  // Without a short segment the data must be whole pieces. A full segment cut off by the end of
  // the file fails here, because substr then returns fewer bytes than asked for.
  EXPECT_TRUE(shortSeen || data.size() % kPiece == 0);
  end = at;
  return data;
}

TEST_F(BundloToolTest, PackageLayoutOpenAndCancels) {
  const Tree tree{{"Summer.cft", RandomBytes(120000, 1)}, {"Contents/CON00000.jpg", RandomBytes(80000, 2)}};
  WriteTree(root() / "folder", tree);
  const fs::path package = root() / "out" / "Summer.jpg";
  fs::create_directories(package.parent_path());

  ToolRun run = RunTool({"package", p(root() / "preview.jpg"), p(root() / "folder"), p(package), "--pages", "24",
                         "--paper", "A4"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"progress 94", "progress 98", "progress 100", "code 0"}));
  ToolRun packRun = RunTool({"pack", p(root() / "folder"), p(root() / "plain.psk")});
  ASSERT_EQ(packRun.lines, (std::vector<std::string>{"code 0"}));
  const std::string container = Bytes(root() / "plain.psk");
  // 52 bytes, 536 for each file and the contents at their own size: 52 + 1072 + 200000 = 201124.
  // In pieces of 65526 that is three full segments (196578) and a last one of 4546.
  ASSERT_EQ(container.size(), 52u + 2 * 536 + 200000);

  const std::string jpeg = Bytes(package);
  ASSERT_EQ(preview.compare(0, 4, "\xFF\xD8\xFF\xE0"), 0);
  // The APP0 length counts its own two bytes but not the marker, and the start marker stands
  // before both: a length of 16 gives 4 + 16 = 20.
  const size_t app0End = 4 + ((static_cast<unsigned char>(preview[4]) << 8) | static_cast<unsigned char>(preview[5]));
  ASSERT_EQ(jpeg.compare(0, app0End, preview, 0, app0End), 0);
  // 0x06B1 is 1713: the 1704 bytes of the head, 2 for the length and 7 for the tag.
  ASSERT_EQ(jpeg.compare(app0End, 11, std::string("\xFF\xEE\x06\xB1ZENPAZO", 11)), 0);
  const std::string head = jpeg.substr(app0End + 11, 1704);
  std::string expectedHead(1704, '\0');
  // The head begins with its own size, low byte first: 1704 is 0x06A8, so 0xA8 and then 0x06. The
  // paper name has two-byte characters, which puts the '4' at 538. Whatever is not set here must
  // be zero.
  expectedHead[0] = static_cast<char>(1704 & 0xFF);
  expectedHead[1] = static_cast<char>(1704 >> 8);
  expectedHead[12] = 24;
  expectedHead[536] = 'A';
  expectedHead[538] = '4';
  EXPECT_EQ(head, expectedHead);
  size_t end = 0;
  // The carried bytes must equal what the pack command writes for the same folder, so the
  // container may depend on nothing but the folder.
  EXPECT_EQ(CarriedData(jpeg, app0End + 11 + 1704, end), container);
  EXPECT_EQ(jpeg.substr(end), preview.substr(app0End));
  EXPECT_EQ(RunQuiet({"djpeg", "-outfile", p(root() / "decoded.ppm"), p(package)}), 0);
  // 6 × 4 pixels of 3 bytes are 72; the PPM header makes a complete file larger than that.
  EXPECT_GT(fs::file_size(root() / "decoded.ppm"), 6u * 4 * 3);

  run = RunTool({"open", p(package), p(root() / "back")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"head 1704", "pages 24", "paper A4", "code 0"}));
  EXPECT_EQ(ReadTree(root() / "back"), tree);
  EXPECT_TRUE(TempLeftovers().empty());

  // These are the two percents reported before 100. Cancelling at either must leave no target.
  for (const char* at : {"94", "98"}) {
    SCOPED_TRACE(at);
    const fs::path other = root() / "out" / "Other.jpg";
    run = RunTool({"package", p(root() / "preview.jpg"), p(root() / "folder"), p(other), "--cancel-at", at});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines.back(), "code 1");
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(TempLeftovers().empty());
    // Only the finished package is beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(package.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Summer.jpg"});
  }
  // The tool leaves the ready folder as it was.
  EXPECT_EQ(ReadTree(root() / "folder"), tree);
}

TEST_F(BundloToolTest, APackageInsideItsFolderCarriesTheFolder) {
  const Tree tree{{"Summer.cft", RandomBytes(70000, 3)}, {"Contents/CON00000.jpg", RandomBytes(140000, 4)}};
  WriteTree(root() / "folder", tree);
  // The target lies in the folder being packed. Only names starting with ".Summer.jpg." are
  // dropped before the comparison, so a packed Summer.jpg would still fail it.
  const fs::path package = root() / "folder" / "Summer.jpg";
  const ToolRun run = RunTool({"package", p(root() / "preview.jpg"), p(root() / "folder"), p(package)});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"progress 94", "progress 98", "progress 100", "code 0"}));
  ASSERT_EQ(RunTool({"open", p(package), p(root() / "back")}).exitCode, 0);
  // The preview's staging copy beside the package is in the folder too.
  Tree back = ReadTree(root() / "back");
  std::erase_if(back, [](const auto& entry) { return entry.first.rfind(".Summer.jpg.", 0) == 0; });
  EXPECT_EQ(back, tree);
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(BundloToolTest, PackUnpackAndTheirCodes) {
  const Tree tree{{"a", "alpha"}, {"b/c", "gamma"}};
  WriteTree(root() / "folder", tree);
  // Unlike the package command, pack refuses a target inside its own folder, with code 2.
  EXPECT_EQ(RunTool({"pack", p(root() / "folder"), p(root() / "folder" / "in.psk")}).lines,
            std::vector<std::string>{"code 2"});
  ToolRun run = RunTool({"pack", p(root() / "folder"), p(root() / "c.psk")});
  EXPECT_EQ(run.exitCode, 0);
  run = RunTool({"unpack", p(root() / "c.psk"), p(root() / "back")});
  EXPECT_EQ(run.lines, std::vector<std::string>{"code 0"});
  EXPECT_EQ(ReadTree(root() / "back"), tree);

  run = RunTool({"pack", "--zip", p(root() / "folder"), p(root() / "c.zip")});
  EXPECT_EQ(run.lines, std::vector<std::string>{"code 0"});
  // A foreign program tests the archive, so pack and unpack cannot merely agree on a mistake of
  // their own.
  EXPECT_EQ(RunQuiet({"unzip", "-tq", p(root() / "c.zip")}), 0);
  run = RunTool({"unpack", "--zip", p(root() / "c.zip"), p(root() / "zback")});
  EXPECT_EQ(run.lines, std::vector<std::string>{"code 0"});
  EXPECT_EQ(ReadTree(root() / "zback"), tree);

  // Folders named relative to the working folder, as a command line gives
  // them; a short one ("s/") is no drive root.
  {
    WriteTree(root() / "s", tree);
    // The tool inherits the test's working folder, so the test moves there and goes back before
    // checking the results.
    const fs::path saved = fs::current_path();
    fs::current_path(root());
    run = RunTool({"unpack", "c.psk", "o3"});
    const ToolRun zipRun = RunTool({"pack", "--zip", "s", "x.zip"});
    const ToolRun zipBack = RunTool({"unpack", "--zip", "x.zip", "o4"});
    const ToolRun plainRun = RunTool({"pack", "s/", "x.psk"});
    fs::current_path(saved);
    EXPECT_EQ(run.lines, std::vector<std::string>{"code 0"});
    EXPECT_EQ(ReadTree(root() / "o3"), tree);
    EXPECT_EQ(zipRun.lines, std::vector<std::string>{"code 0"});
    EXPECT_EQ(zipBack.lines, std::vector<std::string>{"code 0"});
    EXPECT_EQ(ReadTree(root() / "o4"), tree);
    EXPECT_EQ(plainRun.lines, std::vector<std::string>{"code 0"});
  }

  // A picture that carries nothing.
  run = RunTool({"open", p(root() / "preview.jpg"), p(root() / "nothing")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"head 0", "code 1"}));
  EXPECT_FALSE(fs::exists(root() / "nothing"));

  Write(root() / "bad.psk", std::string(600, 'x'));
  run = RunTool({"unpack", p(root() / "bad.psk"), p(root() / "nothing")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"code 1"});
  EXPECT_FALSE(fs::exists(root() / "nothing"));
}

TEST_F(BundloToolTest, ExportGoesThroughTheExportedPacker) {
  Write(root() / "p.cftz", "project");
  // The exit code is 1 while the printed code is more exact: 103 for a file that exists but does
  // not open as a project, 101 for a missing one.
  ToolRun run = RunTool({"export", p(root() / "p.cftz"), p(root() / "err.log")});
  EXPECT_EQ(run.exitCode, 1);
  // No project opens yet: no progress at all.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"code 103", "package "}));
  EXPECT_NE(Bytes(root() / "err.log").find("--Error: open project file(lpszNeedPackFile) failed.\n"),
            std::string::npos);
  run = RunTool({"export", p(root() / "missing.prj")});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"code 101", "package "}));
}

// Measures how far a running build has come: the size of the regular files below the root, leaving
// out the target and the input lying directly in "folder".
uintmax_t BytesBeside(const fs::path& root, const fs::path& target) {
  uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file(ec) && e.path() != target && e.path().parent_path().filename() != "folder")
      total += e.file_size(ec);
  return total;
}

TEST_F(BundloToolTest, KilledPackageLeavesTheEarlierOrTheNewOne) {
  const fs::path package = root() / "out" / "Book.jpg";
  fs::create_directories(package.parent_path());
  const Tree earlier{{"old.cft", RandomBytes(100000, 7)}};
  WriteTree(root() / "earlier", earlier);
  ASSERT_EQ(RunTool({"package", p(root() / "preview.jpg"), p(root() / "earlier"), p(package)}).exitCode, 0);
  Tree newer;
  for (int i = 0; i < 8; ++i) newer["f" + std::to_string(i)] = RandomBytes(2 << 20, 100 + i);
  WriteTree(root() / "folder", newer);
  // The work is the container and the package written beside the target.
  const uintmax_t work = 2 * (16u << 20);

  std::mt19937 random(20261212);
  int sawEarlier = 0, sawNewer = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // The share of the work after which the tool is killed. Above 1.0 it is left to finish, so
    // that some rounds end with the new package.
    const double share = std::uniform_real_distribution<double>(0.0, 1.1)(random);
    const fs::path scratch = root() / "scratch";
    const int pid = StartTool({"package", p(root() / "preview.jpg"), p(root() / "folder"), p(package)});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    // A share up to 0.02 kills at once. The smallest threshold otherwise is about 671000 bytes,
    // well above the 100000 of earlier/old.cft, which BytesBeside counts from the start.
    while (share > 0.02 && !ended) {
      if (share <= 1.0 && BytesBeside(root(), package) >= static_cast<uintmax_t>(share * work)) break;
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      // A millisecond between looks: a spinning watcher would take the
      // core the writer needs.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A process that ended has already been reaped by the loop, and its id may belong to another
    // one; it must not be signalled.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    fs::remove_all(scratch);
    const ToolRun open = RunTool({"open", p(package), p(scratch)});
    // Wherever the kill fell, the target must open; a half-written one would fail here.
    ASSERT_EQ(open.exitCode, 0) << open.out;
    const Tree got = ReadTree(scratch);
    if (got == earlier) {
      ++sawEarlier;
    } else {
      ASSERT_TRUE(got == newer) << "neither the earlier nor the new package";
      ++sawNewer;
      // Back to the earlier one for the next round.
      ASSERT_EQ(RunTool({"package", p(root() / "preview.jpg"), p(root() / "earlier"), p(package)}).exitCode, 0);
    }
    // What a killed build leaves is temporary: clear it for the next measure.
    for (const auto& e : fs::directory_iterator(package.parent_path()))
      if (e.path() != package) fs::remove(e.path());
    fs::remove_all(root() / "Temp");
    fs::remove_all(scratch);
  }
  // Both outcomes must occur, or the rounds would have tested just one side of the replacement.
  EXPECT_GT(sawEarlier, 0);
  EXPECT_GT(sawNewer, 0);
}

}  // namespace
