/*
 * Checks the test certificates from two sides. The first test reads the PEM files back through
 * Load and inspects them with OpenSSL: folder mode, CA flags, signatures, validity window and host
 * names. The second starts a TLS server for each case and fetches from it with curl, so the same
 * certificates are judged by a real handshake. Both take their certificates from the one
 * TestCertificates object that Get returns.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "testing/HttpServer.h"
#include "tests/Clients.h"

namespace zx::testing {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert Load(const std::filesystem::path& path) {
  // If fopen fails, the unique_ptr holds null and never calls fclose; the caller then gets an
  // empty Cert, which it must test before use.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  return Cert(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Seconds from now to an ASN.1 time.
int SecondsFromNow(const ASN1_TIME* t) {
  int days = 0, seconds = 0;
  // A null start means the current time. Both parts carry the same sign, so a time one hour ago
  // gives 0 days and -3600 seconds.
  ASN1_TIME_diff(&days, &seconds, nullptr, t);
  return days * 86400 + seconds;
}

TEST(TestCertificates, MadeOnceInAPrivateFolderWithTheRightProperties) {
  const TestCertificates& certs = TestCertificates::Get();
  EXPECT_EQ(&certs, &TestCertificates::Get());
  struct stat st {};
  ASSERT_EQ(::stat(certs.caFile.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Cert ca = Load(certs.caFile), server = Load(certs.serverCert), other = Load(certs.otherHostCert);
  // Stops the test here if a file didn't load, since the calls below would be handed null
  // pointers.
  ASSERT_TRUE(ca && server && other);
  // Compared with exactly 1 because OpenSSL returns other nonzero values for certificates that
  // merely pass as a CA, such as self-signed version 1 ones.
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_TRUE(X509_get_key_usage(ca.get()) & KU_KEY_CERT_SIGN);
  EXPECT_EQ(X509_check_ca(server.get()), 0);

  // Borrowed from ca, so it isn't freed here and ca must outlive it.
  EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
  for (X509* x : {ca.get(), server.get(), other.get()}) {
    EXPECT_EQ(X509_verify(x, caKey), 1) << "signed by the CA";
    // Valid from an hour before creation; the 300 seconds of slack accept -3900 to -3300.
    EXPECT_NEAR(SecondsFromNow(X509_get0_notBefore(x)), -3600, 300);
    EXPECT_NEAR(SecondsFromNow(X509_get0_notAfter(x)), 30 * 86400, 300);
  }
  EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
  // A mismatch gives 0 and an error a negative value, so anything but 1 counts as refused.
  EXPECT_NE(X509_check_host(server.get(), "other.invalid", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(other.get(), "other.invalid", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_host(other.get(), "localhost", 0, 0, nullptr), 1);
}

// The same request under each trust setting the HTTP client can be given.
TEST(TestCertificates, TlsRequestsVerifyOnlyWithTheCaAndTheRightHostName) {
  struct Case {
    const char* name;
    bool otherHost;
    const char* host;
    bool trustCa;
    bool checkHostName;
    bool verifies;
  };
  const Case cases[] = {
      {"trusted CA", false, "localhost", true, true, true},
      {"trusted CA, address", false, "127.0.0.1", true, true, true},
      {"system store only", false, "localhost", false, true, false},
      {"certificate for another host", true, "localhost", true, true, false},
      // The chain itself is sound: only the name is wrong.
      {"another host, name unchecked", true, "localhost", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and client per case keep the request count at zero and leave no earlier
    // connection to reuse.
    TestHttpServer server(TestHttpServer::Options{.tls = true, .otherHostCertificate = c.otherHost});
    server.Route("/secret", Reply{.body = "over TLS"});
    CurlClient client;
    const std::string url = "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/secret";
    const FetchResult r = client.Fetch(url, {}, [&](CURL* h) {
      if (c.trustCa) curl_easy_setopt(h, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
      // 2 demands a matching name and 0 skips only that check; the chain is still verified by
      // curl's default.
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, c.checkHostName ? 2L : 0L);
    });
    if (c.verifies) {
      EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
      EXPECT_EQ(r.body, "over TLS");
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      // No system store at all reads as a bad CA file; either way nothing was trusted.
      EXPECT_TRUE(r.code == CURLE_PEER_FAILED_VERIFICATION || (!c.trustCa && r.code == CURLE_SSL_CACERT_BADFILE))
          << curl_easy_strerror(r.code);
      EXPECT_EQ(r.body, "");
      EXPECT_TRUE(server.requests().empty()) << "no request went over an unverified connection";
    }
  }
}

}  // namespace
}  // namespace zx::testing
