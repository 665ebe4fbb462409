// Runs inside a private network namespace (testing/netns-run), where the
// well-known ports are free for the taking.
#include <gtest/gtest.h>

#include "testing/HttpServer.h"
#include "tests/Clients.h"

namespace zx::testing {
namespace {

TEST(WellKnownPorts, ServesPlainOn80AndTlsOn443) {
  TestHttpServer plain(TestHttpServer::Options{.port = 80});
  TestHttpServer tls(TestHttpServer::Options{.tls = true, .port = 443});
  plain.Route("/p", Reply{.body = "plain"});
  tls.Route("/t", Reply{.body = "secure"});
  EXPECT_EQ(plain.port(), 80);
  EXPECT_EQ(tls.port(), 443);

  CurlClient client;
  // No port in the addresses: the schemes' own ports are used.
  FetchResult r = client.Fetch("http://127.0.0.1/p");
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.body, "plain");
  r = client.Fetch("https://localhost/t", {}, [](CURL* c) {
    curl_easy_setopt(c, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
  });
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.body, "secure");
  ASSERT_EQ(tls.requests().size(), 1u);
  EXPECT_EQ(tls.requests()[0].header("Host"), "localhost");
}

}  // namespace
}  // namespace zx::testing
