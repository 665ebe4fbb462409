// Kept connections: requests in a row to nginx share one connection, a
// server restart between requests fails none of them, a kept connection
// that the server closes under a request is retried once for requests that
// may be repeated only, and a connection made without checks is never
// reused by a request that checks.
#include <atomic>
#include <memory>
#include <set>

#include "ConnectionCache.h"
#include "tests/TestSupport.h"
#include "testing/NginxServer.h"

namespace webmule::testing {
namespace {

using zx::testing::LoggedRequest;
using zx::testing::Reply;
using zx::testing::TestHttpServer;
using zx::testing::TestNginx;

class KeptConnectionTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    zx::SetTlsSettings({zx::testing::TestCertificates::Get().caFile, false});
  }
  void TearDown() override {
    CloseConnectionCaches();
    RequestTest::TearDown();
  }

  // A GET of `path` from 127.0.0.1 (plain) or localhost (TLS) at `port`.
  static std::string Get(bool tls, uint16_t port, const wchar_t* path) {
    Handle h(CreatRequestWithPort(tls ? L"localhost" : L"127.0.0.1", path, tls, port, eHttpGet, eHttpContentNone,
                                  eHttpReceiverMemory, nullptr, nullptr, nullptr, 0));
    Handle response(ProcessRequest(h.get()));
    return response ? Body(response.get()) : "(failed)";
  }

  static std::set<uint64_t> Connections(const std::vector<TestNginx::LogLine>& log) {
    std::set<uint64_t> out;
    for (const auto& line : log) out.insert(line.connection);
    return out;
  }
};

TEST_F(KeptConnectionTest, TwentyRequestsInARowUseOneConnection) {
  if (!TestNginx::Available()) GTEST_SKIP() << "nginx is not installed";
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    TestNginx nginx(TestNginx::Options{.tls = tls});
    zx::testing::WriteBytes(nginx.www() / "small.txt", "small");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Get(tls, nginx.port(), L"/small.txt"), "small") << i;
    ASSERT_TRUE(nginx.WaitForLog(20));
    EXPECT_EQ(Connections(nginx.Log()).size(), 1u);
  }
}

TEST_F(KeptConnectionTest, AServerRestartBetweenRequestsFailsNone) {
  if (!TestNginx::Available()) GTEST_SKIP() << "nginx is not installed";
  TestNginx nginx(TestNginx::Options{.tls = true});
  zx::testing::WriteBytes(nginx.www() / "small.txt", "small");
  for (int restart = 0; restart < 3; ++restart) {
    ASSERT_EQ(Get(true, nginx.port(), L"/small.txt"), "small");
    ASSERT_EQ(Get(true, nginx.port(), L"/small.txt"), "small");
    nginx.Stop();
    ASSERT_TRUE(nginx.Start());
  }
  ASSERT_EQ(Get(true, nginx.port(), L"/small.txt"), "small");
  ASSERT_TRUE(nginx.WaitForLog(7));
  const auto log = nginx.Log();
  // Every line a success: no attempt went to a closed connection and failed
  // where nginx could see it. Two requests per nginx share its connection.
  for (const auto& line : log) EXPECT_EQ(line.status, 200);
  EXPECT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].connection, log[1].connection);
}

// The server reads the request on a kept connection and closes it without a
// word, as a server does whose keep-alive time ran out just then.
TEST_F(KeptConnectionTest, AKeptConnectionClosedUnderARequestIsRetriedOnceOnlyWhenItMayBeRepeated) {
  struct Case {
    const char* label;
    int32_t method;
    int closes;  // requests after the first that are met with a close
    bool ok;
    size_t requests;
  } cases[] = {
      {"GET, closed once", eHttpGet, 1, true, 3},
      {"PUT, closed once", eHttpPut, 1, true, 3},
      {"GET, closed twice", eHttpGet, 2, false, 3},
      {"POST, closed once", eHttpPost, 1, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestHttpServer own;
    auto served = std::make_shared<std::atomic<int>>(0);
    own.Route("/r", [served, closes = c.closes](const LoggedRequest&) {
      const int n = (*served)++;
      if (n >= 1 && n <= closes) return Reply{.raw = ""};
      return Reply{.body = "reply"};
    });
    auto make = [&](int32_t method) {
      return CreatRequestWithPort(L"127.0.0.1", L"/r", 0, own.port(), method, eHttpContentMemory,
                                  eHttpReceiverMemory, nullptr, nullptr, nullptr, 0);
    };
    Handle first(make(eHttpGet));
    ASSERT_TRUE(Handle(ProcessRequest(first.get())));

    Handle second(make(c.method));
    const std::string body = "payload";
    if (c.method != eHttpGet) SetContent(second.get(), body.data(), int32_t(body.size()));
    Handle response(ProcessRequest(second.get()));
    EXPECT_EQ(bool(response), c.ok);
    if (response) {
      EXPECT_EQ(Body(response.get()), "reply");
    }
    const auto requests = own.requests();
    EXPECT_EQ(requests.size(), c.requests);
    if (c.ok && c.method != eHttpGet) {
      EXPECT_EQ(requests.back().body, body) << "the body is sent again whole";
    }
  }
}

TEST_F(KeptConnectionTest, AConnectionMadeWithoutChecksServesNoCheckingRequest) {
  TestHttpServer tls(TestHttpServer::Options{.tls = true});
  tls.Route("/secure", Reply{.body = "secret"});
  auto make = [&](uint32_t flags) {
    return CreatRequestWithPort(L"localhost", L"/secure", 1, tls.port(), eHttpGet, eHttpContentNone,
                                eHttpReceiverMemory, nullptr, nullptr, nullptr, flags);
  };
  // Trusted through the relaxed retry: that connection is kept.
  zx::SetTlsSettings({.extraCaFile = {}, .allowRelaxedTls = true});
  Handle relaxed(make(kHttpFlagRetryCertificate));
  ASSERT_TRUE(Handle(ProcessRequest(relaxed.get())));
  // Checked again, the server's unknown authority fails the request: neither
  // the kept connection nor its TLS session stands in for the check.
  zx::SetTlsSettings({});
  Handle strict(make(0));
  EXPECT_FALSE(Handle(ProcessRequest(strict.get())));
  EXPECT_EQ(tls.requests().size(), 1u);
}

}  // namespace
}  // namespace webmule::testing
