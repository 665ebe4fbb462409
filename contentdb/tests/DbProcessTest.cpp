// Other processes on the same file: writers killed at random moments of
// their work, and two writers at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using Strings = std::vector<std::string>;

// A peer process whose standard output is a pipe to us.
struct Peer {
  // A pid above zero is the only state in which there is a child to signal or reap. If the pipe
  // fails, both fields stay at -1 and each later step of the destructor is skipped.
  pid_t pid = -1;
  int out = -1;

  Peer(const std::filesystem::path& app, std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The peer gets the application folder as its first argument and the command after it, so
    // {"flip"} becomes program, folder, "flip". The list is finished before the fork, so the child
    // only has to point into it.
    args.insert(args.begin(), {PZ4DB_TEST_PEER, app.string()});
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      // A writer waits for the other's lock its full time, not a test's shortened one.
      ::setenv("ZENTRIX_PERIOD_SCALE", "1", 1);
      // execv wants a null-terminated array of writable pointers. These point into the strings of
      // args, which must not change from here on.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now, so the child's exit shows up as end of file and
    // Read returns false instead of blocking for good.
    out = fds[0];
  }
  // Runs on a failed ASSERT too, so no peer outlives its test and goes on holding the database
  // file.
  ~Peer() {
    if (out >= 0) ::close(out);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      Wait();
    }
  }
  // Blocks until the peer writes its next byte. End of file, an error and a different byte all
  // give false, and a wrong byte is consumed.
  bool Read(char expected) {
    char c = 0;
    return ::read(out, &c, 1) == 1 && c == expected;
  }
  // Returns the raw wait status, to be read with the WIF macros. Reaping sets pid back to -1, so
  // the destructor doesn't signal a number the system may have given to another process; a second
  // call returns 0 at once.
  int Wait() {
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  // For peers that work without end: one that left by itself before the signal fails the test
  // here.
  void Kill() {
    ::kill(pid, SIGKILL);
    const int status = Wait();
    EXPECT_TRUE(WIFSIGNALED(status)) << "peer ended by itself with " << WEXITSTATUS(status);
  }
};

class DbProcessTest : public DbTest {
 protected:
  // SQLite keeps recent commits in the -wal file, so leaving it or -shm behind would mix the last
  // round's state into a new database. A file that isn't there is no error.
  void RemoveDb() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code ec;
      std::filesystem::remove(DbFile().string() + suffix, ec);
    }
  }
};

TEST_F(DbProcessTest, AKilledVersionFlipLeavesOneCompleteLayout) {
  // The fixed seed repeats the same draws on each run, though the moment of a kill still depends
  // on the measured cycle.
  std::mt19937 rng(20110126);
  std::chrono::microseconds cycle{0};
  for (int round = 0; round < 20; ++round) {
    Peer peer(app(), {"flip"});
    ASSERT_TRUE(peer.Read('w')) << "round " << round;
    if (cycle.count() == 0) {  // how long one flip takes here
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(peer.Read('w'));
      cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }
    // The delay lies between 0 and one full cycle, so the kill can land at any point of a flip.
    // The +1 includes the upper end and keeps the divisor from being zero.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
    peer.Kill();
    ASSERT_EQ(Rows(DbFile(), "PRAGMA integrity_check"), Strings{"ok"}) << "round " << round;
    const Strings rows = Rows(DbFile(), "select * from tblVersion");
    ASSERT_EQ(rows.size(), 1u) << "round " << round;
    // The flip alternates between a two-column and a three-column table. A kill between dropping
    // one and filling the other must still show one of them whole, with its single row.
    EXPECT_TRUE(rows[0] == "1|20110122" || rows[0] == "2003|1|20110126") << rows[0];
  }
}

TEST_F(DbProcessTest, AKilledFirstOpeningNeverLeavesTagsWithoutTheirRoot) {
  std::mt19937 rng(20110122);
  std::chrono::microseconds cycle{0};
  int withTags = 0;
  for (int round = 0; round < 20; ++round) {
    RemoveDb();
    Peer peer(app(), {"open"});
    ASSERT_TRUE(peer.Read('s')) << "round " << round;
    if (cycle.count() == 0) {  // the first opening runs to its end: how long it takes
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(peer.Read('d'));
      cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
      EXPECT_EQ(peer.Wait(), 0);
    } else {
      // Later rounds are cut off somewhere within the measured time. The signal is sent directly,
      // not through Kill, because a peer that has already finished is a valid outcome here.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (cycle.count() + 1)));
      ::kill(peer.pid, SIGKILL);
      peer.Wait();
    }
    if (!std::filesystem::exists(DbFile())) continue;
    ASSERT_EQ(Rows(DbFile(), "PRAGMA integrity_check"), Strings{"ok"}) << "round " << round;
    const Strings tables = Rows(DbFile(), "select count(*) from sqlite_master where type='table' and name like 'tbl%'");
    // A file without tables is a valid result of an early kill. What must not appear is a part of
    // the schema, which the counts below would show.
    if (tables == Strings{"0"}) continue;
    ++withTags;
    EXPECT_EQ(tables, Strings{"17"}) << "round " << round;
    EXPECT_EQ(Rows(DbFile(), "select * from tblTag"), Strings{"0|root|0||root|0"}) << "round " << round;
    EXPECT_EQ(Rows(DbFile(), "select count(*) from sqlite_master where type='index' and name like 'index_%'").front(), "17");
  }
  // Rounds may leave by either continue, so this proves that the checks on the tables ran at least
  // once.
  EXPECT_GT(withTags, 0);
}

TEST_F(DbProcessTest, TwoProcessesAddingTagsAtOnceStoreThemAll) {
  Peer first(app(), {"open"});  // the schema exists before the race
  ASSERT_TRUE(first.Read('s'));
  ASSERT_TRUE(first.Read('d'));
  ASSERT_EQ(first.Wait(), 0);
  Peer a(app(), {"tags", "a", "500"});
  Peer b(app(), {"tags", "b", "500"});
  // Both peers were started before the first wait, so they write at the same time, and a lock that
  // one of them couldn't get would show in its exit status.
  const int sa = a.Wait(), sb = b.Wait();
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;
  // The root tag plus two times 500 makes 1001. The distinct count below shows that the two
  // processes never gave out the same id.
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblTag"), Strings{"1001"});
  EXPECT_EQ(Rows(DbFile(), "select count(distinct TagID) from tblTag where TagID > 0"), Strings{"1000"});
}

TEST_F(DbProcessTest, AKilledTemplateAdditionLeavesWholeBatches) {
  {
    Peer first(app(), {"open"});  // the schema exists before the kill
    ASSERT_TRUE(first.Read('s'));
    // Waiting for the second byte means the opening is over before the end of the block kills and
    // reaps this peer.
    ASSERT_TRUE(first.Read('d'));
  }
  Peer peer(app(), {"templates", "10000"});
  ASSERT_TRUE(peer.Read('s'));
  // Kill once the first batches are in the file.
  for (;;) {
    const Strings n = Rows(DbFile(), "select count(*) from tblTemplate");
    // An empty result means the query gave no row this time, so it is tried again just like a
    // count of zero.
    if (!n.empty() && n[0] != "0") break;
    std::this_thread::yield();
  }
  ::kill(peer.pid, SIGKILL);
  peer.Wait();
  ASSERT_EQ(Rows(DbFile(), "PRAGMA integrity_check"), Strings{"ok"});
  const int n = std::stoi(Rows(DbFile(), "select count(*) from tblTemplate").at(0));
  // Templates are committed 50 at a time, so a kill may lose a batch but never split one. With 150
  // templates stored, the highest Seq is 150, and there are 300 filter rows and 150 content
  // relations.
  EXPECT_EQ(n % 50, 0) << n;
  EXPECT_EQ(Rows(DbFile(), "select max(Seq) from tblTemplate"), Strings{std::to_string(n)});
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblTemplFilter"), Strings{std::to_string(2 * n)});
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblTemplContentRelation"), Strings{std::to_string(n)});
}

}  // namespace
