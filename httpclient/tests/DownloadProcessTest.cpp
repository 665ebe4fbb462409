// Downloads that outlive their process: stopped in one process and resumed
// in the next, or cut off by SIGKILL; and a request list that a kill in the
// middle of a write leaves readable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "tests/DownloadSupport.h"
#include "platform/Text.h"

extern char** environ;

namespace webmule::testing {
namespace {

namespace fs = std::filesystem;
using zx::testing::Reply;

// The other process (webmule_download_peer), with its standard output on a pipe.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    out_ = fds[0];
    args.insert(args.begin(), WEBMULE_DOWNLOAD_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Our environment (ZENTRIX_ROOT among it) with the waits shortened.
    std::vector<std::string> env{"ZENTRIX_PERIOD_SCALE=0.001"};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ZENTRIX_PERIOD_SCALE=", 21) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~Peer() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool running() const { return pid_ > 0; }

  // The next line it prints, without its end; empty on time-out or end of output.
  std::string ReadLine(std::chrono::milliseconds timeout = 120s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return {};
      char chunk[256];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, size_t(n));
    }
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Its exit status, or -1 when a signal ended it.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

int32_t IdAfter(const std::string& line, const std::string& word) {
  if (line.rfind(word + " ", 0) != 0) return 0;
  return std::atoi(line.c_str() + word.size() + 1);
}

class ProcessTest : public DownloadTest {
 protected:
  // 50 MiB in five ranges, slow enough that half of it takes a few seconds.
  void SetUp() override {
    DownloadTest::SetUp();
    body = Pattern(50 * 1024 * 1024);
    server.Route(
        "/big.bin",
        Reply{.body = body, .ranges = true, .trickleBytes = 65536, .trickleDelay = std::chrono::milliseconds(40)});
    target = root() / "dl" / "big.bin";
  }

  // Takes over the list the peer left and resumes its download here, at full speed.
  void ResumeHere(int32_t id) {
    auto stored = std::make_unique<CHttpDURequestList>();
    stored->SetPath(RequestListPath(L"Peer", nullptr));
    stored->Load();
    auto request = stored->Find(id);
    ASSERT_TRUE(request) << "the list the first process left can be read";
    const std::vector<CHttpDUPiece> saved = request->file->pieces;
    ASSERT_EQ(saved.size(), 5u);
    // Under load a connection may not have had its first bytes yet when the
    // first process stopped; most pieces have.
    size_t unfinished = 0, progressed = 0;
    for (const CHttpDUPiece& p : saved) {
      if (p.status == ePieceFinished) continue;
      ++unfinished;
      if (p.pos > p.start) ++progressed;
    }
    EXPECT_GT(progressed, 0u) << "the first process had written some of its pieces";

    server.Route("/big.bin", Reply{.body = body, .ranges = true});
    server.clearLog();
    HttpDUManagerUninit(manager);
    manager = HttpDUManagerInit(L"Peer", nullptr);
    ASSERT_EQ(HttpDownloadFileResume(manager, id, &DownloadLog::Proc, &log, nullptr), 0);
    ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
    EXPECT_EQ(log.Events().front().first, eHttpDUProgress) << "resumed, not started again";
    EXPECT_TRUE(SameBytes(target, body)) << "the file is identical";

    // Each range goes on from where its piece's saved position was.
    // A range that a loaded machine lets time out is asked again from where
    // it had got to; each piece's first range starts at its saved position.
    auto ranges = RangesAsked(server, "/big.bin");
    std::set<uint64_t> pieces;
    for (const AskedRange& r : ranges) {
      auto piece = std::find_if(saved.begin(), saved.end(), [&](auto& p) { return p.end == r.last; });
      ASSERT_NE(piece, saved.end()) << r.first << "-" << r.last;
      if (pieces.insert(piece->end).second) {
        EXPECT_EQ(r.first, piece->pos);
      } else {
        EXPECT_GE(r.first, piece->pos);
      }
    }
    EXPECT_EQ(pieces.size(), unfinished);
  }

  std::string body;
  fs::path target;
};

TEST_F(ProcessTest, AStoppedDownloadResumesInTheNextProcess) {
  Peer peer({"download", "stop", "/big.bin", target.string()});
  ASSERT_TRUE(peer.running());
  const int32_t id = IdAfter(peer.ReadLine(), "started");
  ASSERT_GT(id, 0);
  ASSERT_EQ(IdAfter(peer.ReadLine(), "stopped"), id);
  ASSERT_EQ(peer.Wait(), 0);
  ResumeHere(id);
}

TEST_F(ProcessTest, ADownloadCutOffBySigkillResumesInTheNextProcess) {
  Peer peer({"download", "kill", "/big.bin", target.string()});
  const int32_t id = IdAfter(peer.ReadLine(), "started");
  ASSERT_GT(id, 0);
  ASSERT_EQ(IdAfter(peer.ReadLine(), "half"), id);
  peer.Kill();
  ResumeHere(id);
}

// Killed at any moment while it rewrites the list, a process leaves a list
// that loads: the old one or the new one, never a torn one.
TEST_F(ProcessTest, AKillWhileTheListIsWrittenLeavesItReadable) {
  for (int round = 0; round < 8; ++round) {
    Peer peer({"saveloop"});
    ASSERT_EQ(peer.ReadLine(), "saving");
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
    peer.Kill();
    CHttpDURequestList list;
    list.SetPath(RequestListPath(L"Peer", nullptr));
    list.Load();
    ASSERT_GE(list.size(), 1u) << "round " << round;
    for (const auto& r : list.Snapshot()) {
      EXPECT_EQ(r->host, L"h" + std::to_wstring(r->id));
      EXPECT_EQ(r->file->pieces.size(), 5u);
      EXPECT_EQ(r->file->totalSize, 3145728 + r->id);
    }
  }
}

}  // namespace
}  // namespace webmule::testing
