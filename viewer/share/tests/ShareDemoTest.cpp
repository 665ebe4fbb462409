// share-demo end to end: the printed starts, opens, dialogs, gift items and
// progress lines, and what it leaves on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

// Declared outside the unnamed namespace, where it would name a different variable and not the C
// library's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What one run printed and how it ended. The status stays -1 when the pipe or the start failed, is
// the exit code after a normal end, and is 128 plus the signal number otherwise: 139 for signal
// 11.
struct Outcome {
  std::string out;
  int status = -1;
};

// Runs share-demo with our environment, PATH replaced when given.
Outcome RunDemo(const std::vector<std::string>& args, const char* path = nullptr) {
  std::vector<std::string> env;
  std::string lsan = "LSAN_OPTIONS=";
  // LSAN_OPTIONS, and PATH when it is replaced, are held back from the copy, so that each goes in
  // once, below. Options already set are kept: "LSAN_OPTIONS=a=1" gets a colon here and ends as
  // "LSAN_OPTIONS=a=1:use_tls=0".
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LSAN_OPTIONS=", 13) == 0) lsan = std::string(*e) + ":";
    else if (!path || std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  if (path) env.push_back(std::string("PATH=") + path);
  // The leak checker's walk over thread-local blocks trips now and then over
  // those of the libraries the network side loads (the checker's fault; a
  // crash, not a finding). Without that walk it reports more, never less.
  env.push_back(lsan + "use_tls=0");
  std::vector<char*> envp;
  // Pointers into env, taken after the last push_back; an earlier one could be left dangling when
  // the vector grows. The same goes for all and argv below.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{SHARE_DEMO};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout goes into the pipe; stderr stays that of the test. Programs that the demo starts
  // inherit the pipe, so their output is caught too.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, SHARE_DEMO, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // The parent's write end is closed before reading: while it stood open, read would wait for more
  // and not report the end.
  Outcome o;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) o.out.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  // No child was started, so there is none to wait for.
  if (spawned != 0) return o;
  // Waiting comes after the pipe has been read to its end. The other way round, a child with more
  // output than the pipe holds would block on writing while the test waits for it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Splits at line ends; the last newline does not add an empty entry, so "a\nb\n" gives two lines
// and an empty text none. Empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // For a last line without a newline, end is npos; the difference is still larger than what is
    // left, so substr takes the rest.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class ShareDemoTest : public zx::testing::RootedTest {
 protected:
  // A JPEG of the size, written by the platform's own writer.
  fs::path Picture(const std::string& relative, int w, int h) {
    const fs::path file = File(relative);
    IPzDib* dib = CPz4ImgFunc::CreatePzDib(w, h, 24);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The data is
    // JPEG whatever the extension, so "a.b.png" below holds a JPEG as well.
    EXPECT_EQ(CPz4ImgFunc::SavePzDib2JpgFile(dib, zx::FromPath(file).c_str()), 1);
    dib->Release();
    return file;
  }
  fs::path PicShare() { return root() / "AppData" / "Zentrix" / "CraftoryTMT" / "PicShare"; }
  // A folder that does not exist gives an empty list through ec and not an exception, which the
  // tests for "nothing written" lean on. The listing order of a folder is not fixed, hence the
  // sort.
  std::vector<fs::path> Files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The whole way of a share: dialog, reduced JPEG, task file and start of the upload program. The
// picture is larger than the 1800 allowed for its longer side, so 4000 x 3000 becomes 1800 x 1350
// (3000 * 1800 / 4000).
TEST_F(ShareDemoTest, ShareWritesJpegAndTaskAndStartsTheUploadManager) {
  const fs::path picture = Picture("p/IMG_0001.JPG", 4000, 3000);
  const Outcome o = RunDemo({"share", picture.string(), "--email", "a@b.c", "--note", "  nice  ", "--category",
                             "Cat", "Typ"});
  ASSERT_EQ(o.status, 0) << o.out;
  const auto lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 4u) << o.out;
  EXPECT_EQ(lines[0], "dialog ViewPic_crfLogin2.xml");
  EXPECT_EQ(lines[1], "result ViewPic_crfLogin2.xml 1");
  // The program gets no argument; the pattern ends right after its path.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(start \[/.*/Ordaxis/Ordova\])"))) << lines[2];
  const auto files = Files(PicShare());
  ASSERT_EQ(files.size(), 2u);
  // Told apart by extension, so that the check does not depend on how the two generated names
  // sort.
  const fs::path jpeg = files[0].extension() == ".JPG" ? files[0] : files[1];
  const fs::path task = files[0].extension() == ".XML" ? files[0] : files[1];
  // Fourteen digits stand between the name and the extension of the copy.
  EXPECT_TRUE(std::regex_match(jpeg.filename().string(), std::regex(R"(IMG_0001\d{14}\.JPG)")));
  // The third group has lower-case letters and the others upper-case; the pattern holds the name
  // to that.
  EXPECT_TRUE(std::regex_match(task.filename().string(),
                               std::regex(R"([0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.XML)")));
  EXPECT_EQ(lines[3], "task " + task.string());
  int w = 0, h = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension(zx::FromPath(jpeg).c_str(), w, h, 0));
  EXPECT_EQ(w, 1800);
  EXPECT_EQ(h, 1350);
  // Compared byte for byte: FileName is the name of the original, filepath the reduced copy, and
  // the note has lost the blanks around it.
  EXPECT_EQ(zx::testing::ReadBytes(task),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Photo UserID=\"a@b.c\" CatlogName=\"Cat\" TypeName=\"Typ\" "
            "FileName=\"IMG_0001.JPG\" PhotoNote=\"nice\"><filepath>" +
                jpeg.string() + "</filepath></Photo>\n");
}

TEST_F(ShareDemoTest, NamesWithMoreDotsAndCancelledShares) {
  const fs::path picture = Picture("p/a.b.png", 40, 30);
  Outcome o = RunDemo({"share", picture.string(), "--email", "a@b.c", "--note", "x", "--category", "C", "T"});
  ASSERT_EQ(o.status, 0) << o.out;
  auto files = Files(PicShare());
  ASSERT_EQ(files.size(), 2u);
  // The copy of "a.b.png" is named "a.b" and fourteen digits, with no .JPG after them, so it is
  // found as the file that is not the task.
  const std::string jpeg = files[0].extension() == ".XML" ? files[1].filename().string() : files[0].filename().string();
  EXPECT_TRUE(std::regex_match(jpeg, std::regex(R"(a\.b\d{14})"))) << jpeg;
  int w = 0, h = 0;
  EXPECT_TRUE(CPz4ImgFunc::GetImgFileDimension(zx::FromPath(PicShare() / jpeg).c_str(), w, h, 0));
  // A picture under the limit is not enlarged.
  EXPECT_EQ(w, 40);

  // Clears the first run's files, so that the empty listing after the cancelled run speaks for
  // that run alone.
  fs::remove_all(PicShare());
  o = RunDemo({"share", picture.string(), "--email", "a@b.c", "--note", "x", "--cancel", "--category", "C", "T"});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "dialog ViewPic_crfLogin2.xml\nresult ViewPic_crfLogin2.xml 2\n");
  EXPECT_TRUE(Files(PicShare()).empty());
  // A page that does not share: no dialog at all.
  o = RunDemo({"share", picture.string(), "--email", "a@b.c", "--note", "x"});
  EXPECT_EQ(o.out, "");
}

TEST_F(ShareDemoTest, MailRunsTheComposerOnceOrSaysThereIsNone) {
  const fs::path picture = Picture("p/IMG_0001.JPG", 4000, 3000);
  const fs::path bin = File("bin/xdg-email");
  // The composer found first on PATH runs, with the attachment still there.
  zx::testing::WriteBytes(bin, "#!/bin/sh\nwhile [ $# -gt 1 ]; do shift; done; test -s \"$1\" && echo \"$1\" > \"$0.ran\"\n");
  fs::permissions(bin, fs::perms::owner_all);
  Outcome o = RunDemo({"mail", picture.string()}, bin.parent_path().c_str());
  ASSERT_EQ(o.status, 0) << o.out;
  const auto lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 1u) << o.out;
  std::smatch m;
  // The group catches the attachment's path, which is checked below against what the script was
  // given.
  ASSERT_TRUE(std::regex_match(lines[0], m,
                               std::regex(R"(start \[xdg-email\] \[--subject\] \[.+\] \[--body\] \[.+\] \[--attach\] \[(.+)\])")))
      << lines[0];
  const fs::path attached = m[1].str();
  EXPECT_EQ(attached.filename(), "IMG_0001.JPG");
  // The demo waits for a program it starts, so the script's file is there once RunDemo returns.
  ASSERT_TRUE(fs::exists(bin.string() + ".ran")) << "the start was passed on";
  EXPECT_EQ(zx::testing::ReadBytes(bin.string() + ".ran"), attached.string() + "\n");
  int w = 0, h = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension(zx::FromPath(attached).c_str(), w, h, 0));
  EXPECT_EQ(w, 1800);
  EXPECT_EQ(h, 1350);

  // No composer can be found in this folder: the message box is the sole output, with no "start"
  // line before it.
  o = RunDemo({"mail", picture.string()}, File("empty-bin").c_str());
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "msgbox 加载 MAPI 动态库失败！\n");
}

TEST_F(ShareDemoTest, GiftsComeFromThePrintServiceAndOnlyWebPagesOpen) {
  zx::testing::PrintServiceSim sim(File("store"), {0, 0, false});
  const std::string server = "http://127.0.0.1:" + std::to_string(sim.httpPort());
  sim.ServeModuleSupport({{"A", "Gift A", "https://gifts.example/a"}, {"B", "Gift B", "https://gifts.example/b"}});
  Outcome o = RunDemo({"gifts", "--server", server, "--choose", "1"});
  ASSERT_EQ(o.status, 0) << o.out;
  auto lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 5u) << o.out;
  EXPECT_EQ(lines[0], "gift Gift A https://gifts.example/a");
  EXPECT_EQ(lines[1], "gift Gift B https://gifts.example/b");
  // Not sent by the simulator: the share adds this entry after the modules of the reply.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(gift 更多礼物\.\.\. https?://.*/diygift\.aspx)"))) << lines[2];
  // The separator's index counts all children of the menu: three gift items at 0 to 2, then the
  // line.
  EXPECT_EQ(lines[3], "separator 3");
  EXPECT_EQ(lines[4], "open https://gifts.example/b");
  // The simulator logs an exchange after answering it.
  ASSERT_TRUE(sim.waitForExchanges(1, zx::testing::OutputChild::kBound));
  const auto log = sim.exchanges();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/Web_Share/req-modulesupport.aspx");
  // A search and not a full match, so that text around the XML does not matter.
  EXPECT_TRUE(std::regex_search(log[0].request,
                                std::regex("<request><clientinfo><gmid>.*</gmid><softwaretitle>.*</softwaretitle>"
                                           "<buildversion>.*</buildversion><language>cs</language></clientinfo>"
                                           "</request>")))
      << log[0].request;

  // Addresses that are not web pages are not opened.
  sim.ServeModuleSupport({{"F", "File", "file:///etc/passwd"}, {"J", "Script", "javascript:alert(1)"}});
  // Both items are in the menu and can be chosen, yet neither leads to an open or a start.
  for (const char* index : {"0", "1"}) {
    o = RunDemo({"gifts", "--server", server, "--choose", index});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.out.find("open "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("start "), std::string::npos) << o.out;
  }

  // No module, a reply that is not XML, one cut short: no gift item.
  sim.ServeModuleSupport({});
  o = RunDemo({"gifts", "--server", server});
  ASSERT_EQ(o.status, 0) << o.out;
  // Only the gift lines are checked: an empty module list still makes a menu, whose line may be
  // printed. Without modules the extra entry is missing too.
  EXPECT_EQ(o.out.find("gift "), std::string::npos) << o.out;
  // Two good modules again, so that the empty output below comes from the knob and not from an
  // empty list.
  sim.ServeModuleSupport({{"A", "Gift A", "https://gifts.example/a"}, {"B", "Gift B", "https://gifts.example/b"}});
  zx::testing::SimKnobs bad;
  bad.badXml = true;
  sim.SetKnobs(zx::testing::PrintServiceSim::kModuleSupportPath, bad);
  o = RunDemo({"gifts", "--server", server});
  ASSERT_EQ(o.status, 0) << o.out;
  // No separator either, unlike with an empty list: an unreadable reply makes no menu.
  EXPECT_EQ(o.out, "");
  // A fresh set of knobs, so the reply is cut short but its XML is not spoiled as well.
  zx::testing::SimKnobs cut;
  cut.cutAfter = 100;
  sim.SetKnobs(zx::testing::PrintServiceSim::kModuleSupportPath, cut);
  o = RunDemo({"gifts", "--server", server});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "");
}

// Neither the picture nor the program has to exist: the line is printed before the start is tried,
// and a failed start does not change the demo's exit status. The blank in the name must not split
// the argument.
TEST_F(ShareDemoTest, PlugInProgramGetsFourArguments) {
  const Outcome o = RunDemo({"plug", "/p/my pic.jpg", "--page", "Lustra", "--product", "/opt/x/prog"});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out, "start [/opt/x/prog] [/p] [Lustra] [-AssetFilePath] [/p/my pic.jpg]\n");
}

TEST_F(ShareDemoTest, ProgressShowsTheIndicatorThenTheTip) {
  Outcome o = RunDemo({"progress", "10", "50", "100", "-2"});
  ASSERT_EQ(o.status, 0) << o.out;
  auto lines = Lines(o.out);
  // Two lines for each value: the even ones are the indicator, the odd ones the tip.
  ASSERT_EQ(lines.size(), 8u) << o.out;
  EXPECT_EQ(lines[0], "indicator shown 10%");
  EXPECT_EQ(lines[1], "tip hidden 0 0");
  EXPECT_EQ(lines[2], "indicator shown 50%");
  EXPECT_EQ(lines[4], "indicator shown 100%");
  // The -2 leaves the text of the step before it and brings up the tip.
  EXPECT_EQ(lines[6], "indicator shown 100%");
  // The position depends on the layout, so only its form is checked; a negative number would not
  // match.
  EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(tip shown \d+ \d+)"))) << lines[7];
  // A failure with no progress before it: the indicator stays hidden with its text at 0%.
  o = RunDemo({"progress", "-1"});
  EXPECT_EQ(o.out, "indicator hidden 0%\ntip hidden 0 0\n");
}

}  // namespace
