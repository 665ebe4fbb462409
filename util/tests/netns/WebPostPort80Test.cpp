// Port 0 stands for 80, also for HTTPS. Binding 80 needs the private
// network namespace this program runs in.
#include <gtest/gtest.h>

#include "platform/TlsSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "web/WinInetPostClient.h"

using zx::testing::Reply;
using zx::testing::TestHttpServer;

namespace {

class WebPostPort80Test : public zx::testing::RootedTest {
 protected:
  // The connect time-out stays real for the TLS handshake.
  WebPostPort80Test() { periodScale = 1.0; }
  zx::testing::ScopedTestCaTrust trust;
};

TEST_F(WebPostPort80Test, PortZeroIsEightyForPlainAndSecurePosts) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    TestHttpServer::Options options;
    options.tls = secure;
    options.port = 80;
    TestHttpServer server(options);
    server.Route("/svc", Reply{.body = secure ? "secure" : "plain"});
    std::wstring reply;
    ASSERT_EQ(PostWebXml(L"<q/>", secure ? L"localhost" : L"127.0.0.1", L"/svc", 0, secure ? 1 : 0, 20000, reply), 1);
    EXPECT_EQ(reply, secure ? L"secure" : L"plain");
    ASSERT_EQ(server.requests().size(), 1u);
    // The scheme's own port is left out of the Host header; 80 for HTTPS is not.
    EXPECT_EQ(server.requests()[0].header("Host"), secure ? "localhost:80" : "127.0.0.1");
  }
}

}  // namespace
