// The program as a user starts it, for the tests that run it: in the
// test's root, with its settings beside it, the print-service library and a
// test package builder loaded by name, and the simulator on port 80.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/UploadTestSupport.h"

// Runs the real program as a child process and judges it from outside. SetUp lays out a runnable
// copy under the test's root, and Start spawns it with an environment built from the fixture's
// fields, so uiVariable_ and extraEnv_ count only when set before that call. A test then follows
// the child through its exit code, its own trace file and the simulator's block counter. Children
// not yet reaped stay in running_, and TearDown ends them before the base fixture is torn down.
extern char** environ;

namespace upload_test {

using namespace std::chrono_literals;

class ProgramTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    program_ = File("Ordaxis/Ordova");
    fs::copy_file(ORDOVA_PROGRAM, program_, fs::copy_options::overwrite_existing);
    zx::testing::WriteBytes(File("Ordaxis/ui/upload.xml"), zx::testing::ReadBytes(ORDOVA_LAYOUT));
    // The pictures the build put beside the program and in its ui folder.
    const fs::path built = fs::path(ORDOVA_PROGRAM).parent_path();
    // The empty name stands for the build folder itself, since appending "" to a path adds no
    // further folder.
    for (const char* folder : {"", "ui"})
      for (const auto& entry : fs::directory_iterator(built / folder))
        if (entry.path().extension() == ".png")
          fs::copy_file(entry.path(), File("Ordaxis") / folder / entry.path().filename(),
                        fs::copy_options::overwrite_existing);
    // The print-service library and its settings one folder up, as installed.
    fs::copy_file(CORVEL_LIBRARY, File("libCorvel.so"), fs::copy_options::overwrite_existing);
    WriteCorvelSettings(root(), kCorvelSettings);
    WriteSettings("");
  }
  void TearDown() override {
    // Traces are printed only for a failed test, and before UploadFixture::TearDown runs.
    if (HasFailure())
      for (const fs::path& trace : traceFiles_) {
        const std::string text = zx::testing::ReadBytes(trace);
        std::string kept;
        size_t from = 0;
        while (from < text.size()) {
          size_t nl = text.find('\n', from);
          // A last line without a newline ends at the text's end; from then passes size() and the
          // loop stops.
          if (nl == std::string::npos) nl = text.size();
          const std::string line = text.substr(from, nl - from);
          if (line.find("Uploaded dwOrderID") == std::string::npos && line.find("NotifyToExe") == std::string::npos)
            kept += line + "\n";
          from = nl + 1;
        }
        // Only the last 4000 bytes are shown: with 5000 kept, printing starts at offset 1000.
        std::fprintf(stderr, "---- %s (without progress)\n%s\n", trace.filename().c_str(),
                     kept.substr(kept.size() > 4000 ? kept.size() - 4000 : 0).c_str());
      }
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    UploadFixture::TearDown();
  }

  // Replaces the whole settings file, so a later call drops what SetUp wrote. The config text
  // lands inside [config] and must end in a newline, as in "blocksize=1000000\n"; otherwise the
  // next section header would join its last line.
  void WriteSettings(const std::string& config) {
    zx::testing::WriteBytes(File("Ordaxis/ZirarOrire.set"),
                            std::string("[config]\ncorvel=libCorvel.so\npackage=") + ORDOVA_TEST_PACKER +
                                "\nlanguage=en\n" + config +
                                "[ZozezevUzozu]\nuploadsite=127.0.0.1\ncompletesite=127.0.0.1\n"
                                "orderstatussite=127.0.0.1\ncanuploadsite=127.0.0.1\n"
                                "CBSite=127.0.0.1\nsharesite=127.0.0.1\nBackgroundImageSite=127.0.0.1\n");
  }

  // Starts the program; its traces go to a file of their own.
  pid_t Start(const std::vector<std::string>& args, size_t packageSize = 250000) {
    const fs::path trace = File("trace" + std::to_string(starts_++) + ".txt");
    traceFiles_.push_back(trace);
    // This list is the child's entire environment: nothing is inherited from the test process, so
    // DISPLAY is absent unless extraEnv_ brings it.
    std::vector<std::string> env = {"ZENTRIX_ROOT=" + root().string(), "ZENTRIX_PERIOD_SCALE=0.001",
                                    "ZENTRIX_DEBUG_OUTPUT=1", std::string("LD_LIBRARY_PATH=") + ORDOVA_LIBRARY_PATH,
                                    "ZX_TESTPACKER_SIZE=" + std::to_string(packageSize), "LANG=C",
                                    "ZENTRIX_UI=headless"};
    // Drops ZENTRIX_UI, which therefore has to stay the last entry of the list above.
    if (!uiVariable_) env.pop_back();
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    std::vector<char*> envp, argv;
    // envp borrows the strings' own buffers, so env must not change from here until the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = program_.string();
    argv.push_back(prog.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 goes to this start's trace file, which is what Trace reads back.
    posix_spawn_file_actions_addopen(&actions, 2, trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number itself rather than setting errno, so 0 is the success
    // value.
    EXPECT_EQ(::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    running_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when it did not end within `limit`.
  int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      // WNOHANG keeps the wait bounded. A pid that was already reaped never matches, so a second
      // wait for it runs to the limit and gives -1.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the number may be reused by the system, so TearDown must no longer signal
        // it.
        running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
        // An end by signal gives 128 plus its number, so SIGKILL (9) reads as 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Starts are numbered from 0 in call order; at() throws for one that was not made.
  std::string Trace(size_t start) const { return zx::testing::ReadBytes(traceFiles_.at(start)); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Waits until the simulator has seen a block.
  bool WaitForBlocks(int n, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (sim->UploadStats().blockRequests < n)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(2ms);
    return true;
  }
  void WriteO1(const std::string& project = "work/book.cftz") {
    zx::testing::WriteBytes(File(project), "project");
    Order o{.id = "O1"};
    o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File(project).string()}}}};
    WriteHistory({o});
  }

  fs::path program_;
  bool uiVariable_ = true;  // ZENTRIX_UI=headless in the program's environment
  std::vector<std::string> extraEnv_;
  int starts_ = 0;
  std::vector<fs::path> traceFiles_;
  std::vector<pid_t> running_;
};

}  // namespace upload_test
