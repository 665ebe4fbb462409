// The download manager's connections against nginx on port 80 and 443:
// downloads in pieces one after another reuse their workers' connections, two
// downloads at once share the server's connections safely, and the kept
// connections go with HttpDUManagerUninit.
#include <algorithm>
#include <list>
#include <set>

#include "ConnectionCache.h"
#include "tests/DownloadSupport.h"
#include "platform/Text.h"
#include "testing/NginxServer.h"

namespace webmule::testing {
namespace {

namespace fs = std::filesystem;
using zx::testing::TestNginx;

class NginxDownloadTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!TestNginx::Available()) GTEST_SKIP() << "nginx is not installed";
    zx::SetTlsSettings({zx::testing::TestCertificates::Get().caFile, false});
    plain = std::make_unique<TestNginx>(TestNginx::Options{.port = 80});
    tls = std::make_unique<TestNginx>(TestNginx::Options{.tls = true, .port = 443});
    manager = HttpDUManagerInit(L"Test", nullptr);
  }
  void TearDown() override {
    if (manager) {
      StopAllContactTask(0);
      EXPECT_TRUE(Eventually([] { return CHttpDUManager::Get().pool().running() == 0; }));
      HttpDUManagerUninit(manager);
    }
    plain.reset();
    tls.reset();
    zx::ClearTlsSettingsOverride();
    RootedTest::TearDown();
  }

  // Serves `bytes` as `name` from both servers.
  void Publish(const std::string& name, const std::string& bytes) {
    zx::testing::WriteBytes(plain->www() / name, bytes);
    zx::testing::WriteBytes(tls->www() / name, bytes);
  }

  int32_t Start(bool secure, const std::string& name, const fs::path& target, DownloadLog& to) {
    const std::wstring path = L"/" + zx::Utf8ToWide(name), file = zx::FromPath(target);
    return HttpDownloadFileStart(manager, secure ? L"localhost" : L"127.0.0.1", path.c_str(), secure, file.c_str(),
                                 L"Test", &DownloadLog::Proc, &to, 0, nullptr, nullptr);
  }

  size_t Pieces(int32_t requestId) {
    auto request = CHttpDUManager::Get().list().Find(requestId);
    if (!request) return 0;
    std::lock_guard lock(request->file->lock);
    return request->file->pieces.size();
  }

  static std::set<uint64_t> Connections(const TestNginx& nginx) {
    std::set<uint64_t> out;
    for (const auto& line : nginx.Log()) out.insert(line.connection);
    return out;
  }

  // Reports come until the workers have ended, after a test's body.
  DownloadLog& NewLog() { return logs.emplace_back(); }

  std::unique_ptr<TestNginx> plain, tls;
  HttpDUHandle manager = nullptr;
  std::list<DownloadLog> logs;
};

// Without reuse every request opens a connection; with it, a download's
// piece workers take the connections the one before it kept, and only the
// size queries (whose connection ends with the head) add one each.
TEST_F(NginxDownloadTest, FiftyMebibytesInPiecesThriceReuseThePieceWorkersConnections) {
  const std::string bytes = Pattern(50 << 20);
  Publish("big.bin", bytes);
  constexpr int kDownloads = 3;
  size_t requests = 0, mostPieces = 0;
  for (int i = 0; i < kDownloads; ++i) {
    SCOPED_TRACE(i);
    const fs::path target = root() / ("big" + std::to_string(i) + ".bin");
    DownloadLog& log = NewLog();
    const int32_t id = Start(false, "big.bin", target, log);
    ASSERT_GT(id, 0);
    ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
    EXPECT_TRUE(SameBytes(target, bytes));
    const size_t pieces = Pieces(id);
    ASSERT_GT(pieces, 1u);
    ASSERT_LE(pieces, static_cast<size_t>(kKeptConnectionsPerServer));
    mostPieces = std::max(mostPieces, pieces);
    // The size query and one range per piece.
    requests += 1 + pieces;
    ASSERT_TRUE(plain->WaitForLog(requests));
  }
  const size_t connections = Connections(*plain).size();
  RecordProperty("connections", static_cast<int>(connections));
  RecordProperty("requests", static_cast<int>(requests));
  EXPECT_LE(connections, kDownloads + mostPieces) << requests << " requests";
}

// Two downloads in pieces at once over TLS: a dozen workers take and give
// back the server's connections and TLS sessions together.
TEST_F(NginxDownloadTest, TwoDownloadsAtOnceShareTheServersConnections) {
  const std::string a = Pattern(3 << 20), b = Pattern((3 << 20) + 12345);
  Publish("a.bin", a);
  Publish("b.bin", b);
  DownloadLog &logA = NewLog(), &logB = NewLog();
  const int32_t idA = Start(true, "a.bin", root() / "a.bin", logA);
  const int32_t idB = Start(true, "b.bin", root() / "b.bin", logB);
  ASSERT_GT(idA, 0);
  ASSERT_GT(idB, 0);
  ASSERT_EQ(logA.WaitForEnd(), eHttpDUFinished);
  ASSERT_EQ(logB.WaitForEnd(), eHttpDUFinished);
  EXPECT_TRUE(SameBytes(root() / "a.bin", a));
  EXPECT_TRUE(SameBytes(root() / "b.bin", b));
  const size_t workers = 2 + Pieces(idA) + Pieces(idB);
  ASSERT_TRUE(tls->WaitForLog(workers));
  EXPECT_LE(Connections(*tls).size(), workers);
}

TEST_F(NginxDownloadTest, TheKeptConnectionsGoWithTheManager) {
  // Each download asks for the size (a connection that ends with the head)
  // and fetches its one piece (a connection that is kept).
  Publish("small.bin", "small");
  auto download = [&](const char* target) {
    DownloadLog& log = NewLog();
    ASSERT_GT(Start(false, "small.bin", root() / target, log), 0);
    ASSERT_EQ(log.WaitForEnd(), eHttpDUFinished);
  };
  download("1.bin");
  ASSERT_TRUE(plain->WaitForLog(2));
  download("2.bin");
  ASSERT_TRUE(plain->WaitForLog(4));
  auto log = plain->Log();
  EXPECT_EQ(log[2].connection, log[1].connection) << "the piece's connection was kept for the next request";

  HttpDUManagerUninit(manager);
  manager = HttpDUManagerInit(L"Test", nullptr);
  download("3.bin");
  ASSERT_TRUE(plain->WaitForLog(6));
  log = plain->Log();
  for (size_t i = 0; i < 4; ++i) EXPECT_NE(log[4].connection, log[i].connection) << i;
}

}  // namespace
}  // namespace webmule::testing
