// uilayer-demo in a real window under a private Xvfb, clicked with xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Fixtures.h"

extern char** environ;

namespace uilayer::test {
namespace {

using namespace std::chrono_literals;

// A safety bound for a child to answer; the tests wait on output, not on time.
constexpr auto kBound = 20s;

// A child whose standard output is read as it comes.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string seen;

  bool Start(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    if (rc != 0) pid = -1;
    return rc == 0;
  }
  bool WaitFor(const std::string& text) {
    if (out < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (seen.find(text) == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, size_t(n));
    }
    return true;
  }
  void Kill(int sig) {
    if (pid > 0) ::kill(pid, sig);
  }
  int Wait() {
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// The line of output that starts with `prefix`, split in words.
std::vector<std::string> Line(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) {
      std::istringstream ls(line);
      std::vector<std::string> words;
      for (std::string w; ls >> w;) words.push_back(w);
      return words;
    }
  return {};
}

class DemoX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}));
    ASSERT_TRUE(xvfb.WaitFor("\n")) << "Xvfb did not start";
    display = ":" + xvfb.seen.substr(0, xvfb.seen.find('\n'));
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("ZENTRIX_UI");
  }
  void TearDown() override {
    xvfb.Kill(SIGTERM);
    xvfb.Wait();
    unsetenv("DISPLAY");
    RootedTest::TearDown();
  }
  static void ClickAt(int x, int y) {
    zx::testing::RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

  Child xvfb;
  std::string display;
};

TEST_F(DemoX11Test, AClickOnNoEndsTheBoxWithSeven) {
  Child demo;
  ASSERT_TRUE(demo.Start({UILAYER_DEMO, "msgbox", "0x43", "415x150", "Keep the changes you made to this project?"}));
  ASSERT_TRUE(demo.WaitFor("control _ButnClose")) << demo.seen;
  EXPECT_NE(demo.seen.find("window 0x"), std::string::npos);
  EXPECT_NE(demo.seen.find("control _DialogSize panel 304 294 415 150 1"), std::string::npos) << demo.seen;
  auto no = Line(demo.seen, "control butn_N ");
  ASSERT_EQ(no.size(), 8u) << demo.seen;
  EXPECT_EQ(no[7], "1");
  int x = std::stoi(no[3]) + std::stoi(no[5]) / 2, y = std::stoi(no[4]) + std::stoi(no[6]) / 2;
  ClickAt(x, y);
  ASSERT_TRUE(demo.WaitFor("result 7\n")) << demo.seen;
  EXPECT_EQ(demo.Wait(), 0);
}

TEST_F(DemoX11Test, AClickOnTheThirdCellIsChosenTwo) {
  Child demo;
  ASSERT_TRUE(demo.Start({UILAYER_DEMO, "grid", "50"}));
  ASSERT_TRUE(demo.WaitFor("window 0x")) << demo.seen;
  ASSERT_TRUE(demo.WaitFor("cell 2 ")) << demo.seen;
  ASSERT_TRUE(demo.WaitFor("cell 3 ")) << demo.seen;
  auto cell = Line(demo.seen, "cell 2 ");
  ASSERT_EQ(cell.size(), 6u) << demo.seen;
  int x = std::stoi(cell[2]) + std::stoi(cell[4]) / 2, y = std::stoi(cell[3]) + std::stoi(cell[5]) / 2;
  ClickAt(x, y);
  ASSERT_TRUE(demo.WaitFor("chosen 2\n")) << demo.seen;
  EXPECT_EQ(demo.seen.find("chosen 0"), std::string::npos);
  demo.Kill(SIGTERM);
  demo.Wait();
}

}  // namespace
}  // namespace uilayer::test
