/*
 * Sends posts through PostWebXml to real servers on the loopback address and compares the return
 * value, the reply text and the requests the servers recorded. Plain posts, limits and time-outs
 * use TestHttpServer alone; redirects use nginx with a scripted server behind it. For the
 * certificate question a test installs an AnsweringProvider before it posts: boxes raised during
 * the call are answered from its list and kept for checking afterwards. Trust given in an answer
 * outlives the post and is kept per port, so it matters which port and certificate a test uses
 * next.
 */
#include "web/WinInetPostClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/NginxServer.h"

using zx::testing::Reply;
using zx::testing::TestHttpServer;
using zx::testing::TestNginx;

namespace {

// For posts that should end by themselves: long enough that a slow machine does not turn them into
// time-outs. Tests of the time-out pass small values of their own.
constexpr uint32_t kGenerousTimeoutMs = 20000;

class WebPostTest : public zx::testing::RootedTest {
 protected:
  // The connection's own limits stay real: a TLS handshake under the
  // sanitizers can take longer than a scaled-down connect time-out.
  WebPostTest() { periodScale = 1.0; }
  // As a member it covers the whole test, from before the body runs until the fixture goes.
  // Without it the secure posts to localhost would be refused like those in UntrustedServerTest.
  zx::testing::ScopedTestCaTrust trust;
};

TEST_F(WebPostTest, SendsTheFormRequestExactly) {
  TestHttpServer server;
  server.Route("/svc/Service.asmx", Reply{.body = "<ok/>"});
  // 25 characters but 28 bytes in UTF-8, because U+00E9 takes two bytes and U+4E2D three; a length
  // counted in characters would fail the check of Content-Length below. The ampersand shows that
  // the text goes out unescaped.
  const std::wstring xml = L"<req a=\"1\">caf\u00e9 & \u4e2d</req>";
  std::wstring reply;
  ASSERT_EQ(PostWebXml(xml, L"127.0.0.1", L"/svc/Service.asmx", server.port(), 0, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"<ok/>");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = zx::WideToUtf8(xml);
  EXPECT_EQ(requests[0].rawHead, "POST /svc/Service.asmx HTTP/1.0\r\n"
                                 "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                                 "User-Agent: Web Service Client\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "\r\n");
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(WebPostTest, TheTextEndsAtItsFirstZeroAndOddPathsAreEncoded) {
  TestHttpServer server;
  server.Route("/svc/a%20b", Reply{.body = "x"});
  // Built in pieces, since a string made from a literal would stop at the zero. It ends up with 4
  // + 1 + 6 = 11 characters, and the post must cut it to the first 4 before it counts the length.
  std::wstring xml = L"<a/>";
  xml.push_back(L'\0');
  xml += L"hidden";
  std::wstring reply;
  ASSERT_EQ(PostWebXml(xml, L"127.0.0.1", L"svc/a b", server.port(), 0, kGenerousTimeoutMs, reply), 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/svc/a%20b");
  EXPECT_EQ(requests[0].body, "<a/>");
  EXPECT_EQ(requests[0].header("Content-Length"), "4");
}

TEST_F(WebPostTest, TheWholeReplyArrivesWithCharactersAcrossBlockBoundariesWhole) {
  // 4096 bytes with the two bytes of U+00E9 at 2047 and 2048.
  const std::string exact = std::string(2047, 'a') + "\xC3\xA9" + std::string(4096 - 2049, 'b');
  // 2047 + 2 + 2047 bytes: the character begins in the last byte of the first 2048-byte piece and
  // ends in the first byte of the second. Converting each piece by itself would spoil it.
  ASSERT_EQ(exact.size(), 4096u);
  // Each round adds 3 + 6 + 4 + 7 = 20 bytes, so 5000 rounds give exactly 100000. As 20 does not
  // divide 2048, block ends fall at changing places: 8192 lies 12 bytes into a round, just before
  // the last byte of the four-byte character.
  std::string large;
  while (large.size() < 100000) large += "\xE4\xB8\xAD<item>\xF0\x9F\x93\xB7</item>";
  // The rows differ in how the end of the reply is found: by its announced length, over many short
  // reads, or by the close of the connection. A status of 500 still gives 1, because a reply
  // arrived.
  struct Case {
    const char* label;
    Reply reply;
    std::string body;
  } cases[] = {
      {"4096 bytes in 2048-byte pieces", Reply{.body = exact, .trickleBytes = 2048, .trickleDelay = std::chrono::milliseconds(20)}, exact},
      {"short pieces before the end", Reply{.body = large, .trickleBytes = 1000, .trickleDelay = std::chrono::milliseconds(1)}, large},
      {"no length, ends with the connection", Reply{.body = large, .contentLength = false}, large},
      {"an error page is a reply too", Reply{.status = 500, .body = "<fault>\xC3\xA9</fault>"}, "<fault>\xC3\xA9</fault>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestHttpServer server;
    server.Route("/x", c.reply);
    std::wstring reply;
    ASSERT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", server.port(), 0, kGenerousTimeoutMs, reply), 1);
    // Compared inside EXPECT_TRUE so that a mismatch prints the length and not 100000 bytes of
    // text.
    EXPECT_TRUE(reply == zx::Utf8ToWide(c.body)) << reply.size() << " characters";
  }
}

TEST_F(WebPostTest, FailuresGiveZeroAndAnEmptyText) {
  TestHttpServer server;
  server.Route("/x", Reply{.body = "never"});
  TestHttpServer::Options otherHost;
  otherHost.tls = true;
  otherHost.otherHostCertificate = true;
  TestHttpServer wrongCertificate(otherHost);
  wrongCertificate.Route("/x", Reply{.body = "never"});
  struct Case {
    const char* label;
    std::wstring server;
    int port;
    int secure;
    uint32_t timeoutMs = kGenerousTimeoutMs;
  } cases[] = {
      {"nobody listens", L"127.0.0.1", zx::testing::FreeLoopbackPort(), 0},
      {"certificate for another host", L"localhost", wrongCertificate.port(), 1},
      // The plain server waits for a request that never comes: the watchdog ends it.
      {"secure against a plain server", L"127.0.0.1", server.port(), 1, 500},
      {"a name with a path in it", L"127.0.0.1:" + std::to_wstring(server.port()) + L"/x?", server.port(), 0},
      {"a name with a user in it", L"u@127.0.0.1", server.port(), 0},
      {"no name", L"", server.port(), 0},
  };
  // Pasted into a URL as they are, the names with a path or a user in them would still reach the
  // plain server: the /x? would turn what follows into a query, and u@ would pass as a login. The
  // empty request list after the loop shows that they are refused before anything is sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Not empty beforehand, so the check below proves that a failed post clears the text and does
    // not merely leave it alone.
    std::wstring reply = L"stale";
    EXPECT_EQ(PostWebXml(L"<q/>", c.server, L"/x", c.port, c.secure, c.timeoutMs, reply), 0);
    EXPECT_EQ(reply, L"");
  }
  EXPECT_TRUE(server.requests().empty());
}

// Answers message boxes from a list (then "no"), keeping what they said.
class AnsweringProvider : public zx::DialogProvider {
 public:
  explicit AnsweringProvider(std::vector<int> answers) : answers_(std::move(answers)) {}
  std::optional<std::vector<std::wstring>> OpenFiles(const zx::OpenFileRequest&) override { return std::nullopt; }
  std::optional<std::wstring> ChooseFolder(const zx::FolderRequest&) override { return std::nullopt; }
  // Keeps the request before it looks for an answer, so boxes beyond the end of the list are
  // counted as well. Answers are used up from the front: with {Yes, No} the first box gets Yes,
  // the second No, and a third No because the list is empty.
  std::optional<int> MessageBox(const zx::MessageBoxRequest& request) override {
    asked.push_back(request);
    if (answers_.empty()) return zx::kIdNo;
    const int answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
  }
  std::vector<zx::MessageBoxRequest> asked;

 private:
  std::vector<int> answers_;
};

// A server whose certificate the test does not trust.
class UntrustedServerTest : public zx::testing::RootedTest {
 protected:
  UntrustedServerTest() { periodScale = 1.0; }
  // The provider is set for the whole process, so it is taken away here; otherwise a box raised in
  // a later test would be answered from this test's list.
  void TearDown() override {
    zx::SetDialogProvider(nullptr);
    RootedTest::TearDown();
  }
};

TEST_F(UntrustedServerTest, TheUserIsAskedAndMayTrustTheServerForThisRun) {
  TestHttpServer::Options tls;
  tls.tls = true;
  // The first box asks whether to send again, the second whether to trust the certificate. {Yes,
  // No} therefore sends again without trust, meets the same refusal and asks the first question
  // anew, which the empty list answers with No: three boxes, no request. {Yes, Yes} needs two
  // boxes and lets one request through.
  const struct {
    const char* label;
    bool provider;
    std::vector<int> answers;
    int result;
    size_t asked, requests;
  } cases[] = {
      {"no dialog service: no, without asking anyone", false, {}, 0, 0, 0},
      {"no: the request fails", true, {zx::kIdNo}, 0, 1, 0},
      {"again without trust: the same check refuses it again", true, {zx::kIdYes, zx::kIdNo}, 0, 3, 0},
      {"again and trusted: the second send goes through", true, {zx::kIdYes, zx::kIdYes}, 1, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A server of its own each time: trust is kept per server for the run.
    TestHttpServer server(tls);
    server.Route("/x", Reply{.body = "<ok/>"});
    // Made for the first row too, where it is not installed: its list of boxes then shows that
    // nobody was asked.
    auto provider = std::make_shared<AnsweringProvider>(c.answers);
    zx::SetDialogProvider(c.provider ? provider : nullptr);
    std::wstring reply = L"stale";
    EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", server.port(), 1, kGenerousTimeoutMs, reply), c.result);
    EXPECT_EQ(reply, c.result ? L"<ok/>" : L"");
    EXPECT_EQ(provider->asked.size(), c.asked);
    EXPECT_EQ(server.requests().size(), c.requests);
    for (const auto& box : provider->asked) {
      EXPECT_EQ(box.owner, nullptr);
      EXPECT_NE(box.text.find(L"127.0.0.1:" + std::to_wstring(server.port())), std::wstring::npos) << zx::WideToUtf8(box.text);
    }
    if (c.result) {
      // Trusted for this run: the next post goes straight through.
      provider->asked.clear();
      EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", server.port(), 1, kGenerousTimeoutMs, reply), 1);
      EXPECT_TRUE(provider->asked.empty());
    }
  }
}

TEST_F(UntrustedServerTest, TheQuestionIsInTheUsersLanguage) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer server(tls);
  server.Route("/x", Reply{.body = "<ok/>"});
  const char* saved = std::getenv("LC_ALL");
  // Copied because setenv may invalidate what getenv returned. After the loop the old pointer
  // serves only to tell whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  // The program's own choice of language, once made, outranks the locale.
  const struct {
    const char* language;
    std::optional<bool> programChinese;
    const wchar_t* word;
    const wchar_t* caption;
  } cases[] = {{"zh_CN.UTF-8", std::nullopt, L"证书", L"服务器证书"},
               {"en_US.UTF-8", std::nullopt, L"certificate", L"Server certificate"},
               {"C.UTF-8", true, L"证书", L"服务器证书"},
               {"zh_CN.UTF-8", false, L"certificate", L"Server certificate"}};
  for (const auto& c : cases) {
    setenv("LC_ALL", c.language, 1);
    zx::SetProgramLanguageChinese(c.programChinese);
    // A single No ends the post at its first box and leaves the certificate untrusted. That is
    // what lets the rows share one server: a Yes to trust would silence the question for the rows
    // after it.
    auto provider = std::make_shared<AnsweringProvider>(std::vector<int>{zx::kIdNo});
    zx::SetDialogProvider(provider);
    std::wstring reply;
    EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", server.port(), 1, kGenerousTimeoutMs, reply), 0);
    ASSERT_EQ(provider->asked.size(), 1u) << c.language;
    EXPECT_NE(provider->asked[0].text.find(c.word), std::wstring::npos) << c.language;
    EXPECT_EQ(provider->asked[0].caption, c.caption) << c.language;
  }
  zx::SetProgramLanguageChinese(std::nullopt);
  if (saved) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}

// What the openssl tool prints for a certificate file: "<label>=<value>".
std::string OpensslSays(const std::filesystem::path& pem, const char* option, const std::string& label) {
  zx::testing::OutputChild tool;
  if (!tool.Start({"openssl", "x509", "-in", pem.string(), "-noout", option, "-sha256"})) return {};
  tool.Wait();
  const size_t at = tool.seen.find(label + "=");
  if (at == std::string::npos) return {};
  const size_t end = tool.seen.find('\n', at);
  // The value starts after the label and its equals sign. For "subject=CN = localhost" at 0, the
  // label has 7 characters and the line ends at 22, so 22 - 0 - 7 - 1 = 14 characters are taken
  // from position 8. Without a line end, end is npos and substr stops at the end of the text.
  return tool.seen.substr(at + label.size() + 1, end - at - label.size() - 1);
}

TEST_F(UntrustedServerTest, TrustIsForTheCertificateShownAndAnotherOneOnThePortAsksAgain) {
  const auto& certs = zx::testing::TestCertificates::Get();
  const std::string fingerprint = OpensslSays(certs.serverCert, "-fingerprint", "sha256 Fingerprint");
  const std::string otherFingerprint = OpensslSays(certs.otherHostCert, "-fingerprint", "sha256 Fingerprint");
  const std::string subject = OpensslSays(certs.serverCert, "-subject", "subject");
  // 32 bytes of SHA-256 as two hex digits each, with 31 colons between them: 64 + 31 = 95. If the
  // tool is missing, the empty result fails here, before the searches below, where an empty text
  // would be found in any string.
  ASSERT_EQ(fingerprint.size(), 95u) << "openssl x509 is needed";
  ASSERT_NE(fingerprint, otherFingerprint);
  EXPECT_NE(subject.find("CN = localhost"), std::string::npos) << subject;

  TestHttpServer::Options first;
  first.tls = true;
  // Held by pointer so that it can be destroyed half-way and give its port to the next server.
  auto server = std::make_unique<TestHttpServer>(first);
  server->Route("/x", Reply{.body = "<ok/>"});
  const int port = server->port();
  const std::wstring where = L"127.0.0.1:" + std::to_wstring(port);
  std::wstring reply;
  // Declined: nothing reaches the server, and No is each question's default.
  auto provider = std::make_shared<AnsweringProvider>(std::vector<int>{zx::kIdYes, zx::kIdNo});
  zx::SetDialogProvider(provider);
  // The second answer (no trust) only resends: the same refusal asks again, then no.
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 0);
  ASSERT_EQ(provider->asked.size(), 3u);
  for (const auto& box : provider->asked) {
    EXPECT_EQ(box.style & 0xF, 0x4u);      // Yes and No
    EXPECT_EQ(box.style & 0xF00, 0x100u);  // the second, No, is the default
    EXPECT_NE(box.text.find(where), std::wstring::npos) << zx::WideToUtf8(box.text);
    EXPECT_NE(box.text.find(zx::Utf8ToWide(fingerprint)), std::wstring::npos) << zx::WideToUtf8(box.text);
    EXPECT_NE(box.text.find(zx::Utf8ToWide(subject)), std::wstring::npos) << zx::WideToUtf8(box.text);
  }
  EXPECT_TRUE(server->requests().empty());

  // Trusted: that certificate on that port goes through from then on.
  provider = std::make_shared<AnsweringProvider>(std::vector<int>{zx::kIdYes, zx::kIdYes});
  zx::SetDialogProvider(provider);
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"<ok/>");
  EXPECT_EQ(provider->asked.size(), 2u);
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(provider->asked.size(), 2u);
  EXPECT_EQ(server->requests().size(), 2u);

  // Another server on the same port, with another certificate of another
  // key and name: refused before any request, and asked about again.
  server.reset();
  TestHttpServer::Options second;
  second.tls = true;
  second.otherHostCertificate = true;
  // The port freed above is taken again, so the trust stored for it meets a certificate it was not
  // given for.
  second.port = static_cast<uint16_t>(port);
  TestHttpServer other(second);
  other.Route("/x", Reply{.body = "<other/>"});
  provider = std::make_shared<AnsweringProvider>(std::vector<int>{zx::kIdNo});
  zx::SetDialogProvider(provider);
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 0);
  ASSERT_EQ(provider->asked.size(), 1u);
  EXPECT_NE(provider->asked[0].text.find(zx::Utf8ToWide(otherFingerprint)), std::wstring::npos);
  EXPECT_TRUE(other.requests().empty());
  // Trusting it too keeps both for the port; the first stays trusted on no other port.
  provider = std::make_shared<AnsweringProvider>(std::vector<int>{zx::kIdYes, zx::kIdYes});
  zx::SetDialogProvider(provider);
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"<other/>");
  // The certificate is the one trusted on the first port, but this server has a port of its own.
  // The question comes up once and the empty list answers No, so trust does not travel with the
  // certificate.
  TestHttpServer elsewhere(first);
  elsewhere.Route("/x", Reply{.body = "<ok/>"});
  provider = std::make_shared<AnsweringProvider>(std::vector<int>{});
  zx::SetDialogProvider(provider);
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", elsewhere.port(), 1, kGenerousTimeoutMs, reply), 0);
  EXPECT_EQ(provider->asked.size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(UntrustedServerTest, BesideATrustedCertificateOneThatVerifiesForTheHostIsTaken) {
  zx::testing::ScopedTestCaTrust ca;
  // Signed by an authority we know, but for another name: refused, then trusted.
  TestHttpServer::Options wrongName;
  wrongName.tls = true;
  wrongName.otherHostCertificate = true;
  auto server = std::make_unique<TestHttpServer>(wrongName);
  server->Route("/x", Reply{.body = "<pinned/>"});
  const int port = server->port();
  auto provider = std::make_shared<AnsweringProvider>(std::vector<int>{zx::kIdYes, zx::kIdYes});
  zx::SetDialogProvider(provider);
  std::wstring reply;
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"<pinned/>");
  // The server is mended: its certificate verifies for 127.0.0.1 and is taken without a question.
  server.reset();
  TestHttpServer::Options mended;
  mended.tls = true;
  mended.port = static_cast<uint16_t>(port);
  TestHttpServer good(mended);
  good.Route("/x", Reply{.body = "<ok/>"});
  // No answers are given: if the post asked after all, the box would get No and the post would
  // fail.
  provider = std::make_shared<AnsweringProvider>(std::vector<int>{});
  zx::SetDialogProvider(provider);
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", port, 1, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"<ok/>");
  EXPECT_TRUE(provider->asked.empty());
}

TEST_F(WebPostTest, AReplyLongerThanTheLimitFailsWhetherAnnouncedOrNot) {
  TestHttpServer server;
  const std::string full(kMaxWebXmlReplyBytes, 'x');
  const std::string tooLong = full + "y";
  // Both sides of the limit, with the length told by the head or found only by reading to the
  // close. A reply of exactly the limit is kept whole; one byte more gives 0 and an empty text,
  // not a cut one.
  struct Case {
    const char* label;
    Reply reply;
    int ok;
    std::string expected;
  } cases[] = {
      {"exactly the limit", Reply{.body = full}, 1, full},
      {"exactly the limit, unannounced", Reply{.body = full, .contentLength = false}, 1, full},
      {"one byte more, announced", Reply{.body = tooLong}, 0, ""},
      {"one byte more, unannounced", Reply{.body = tooLong, .contentLength = false}, 0, ""},
      // Only what the head announces is read.
      {"more sent than a short length announces",
       Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n" + tooLong}, 1, "xxxxxxxxxx"},
      {"announced beyond, sent short",
       Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kMaxWebXmlReplyBytes + 1) + "\r\n\r\nxyz"},
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.Route("/x", c.reply);
    std::wstring reply = L"stale";
    EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", server.port(), 0, kGenerousTimeoutMs, reply), c.ok);
    EXPECT_TRUE(reply == zx::Utf8ToWide(c.expected)) << reply.size() << " characters";
  }
}

TEST_F(WebPostTest, SecureOnlyForExactlyOne) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer secureServer(tls);
  secureServer.Route("/x", Reply{.body = "secure"});
  TestHttpServer plainServer;
  plainServer.Route("/x", Reply{.body = "plain"});
  std::wstring reply;
  EXPECT_EQ(PostWebXml(L"<q/>", L"localhost", L"/x", secureServer.port(), 1, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"secure");
  // 2 is neither 0 nor 1 and goes out plain. If it counted as secure, the handshake with the plain
  // server would fail and no reply would come back.
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/x", plainServer.port(), 2, kGenerousTimeoutMs, reply), 1);
  EXPECT_EQ(reply, L"plain");
}

TEST_F(WebPostTest, TheTimeOutEndsAPostWhoseReplyDoesNotComeAsAFailure) {
  TestHttpServer server;
  // 1500 ms lies well past both the 100 ms time-out and the 1200 ms bound below, so a post that
  // waited for the answer cannot pass as one that was ended.
  server.Route("/slow", Reply{.body = "late", .delay = std::chrono::milliseconds(1500)});
  std::wstring reply = L"stale";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/slow", server.port(), 0, 100, reply), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply, L"");
  // Ended by the watchdog, not by the reply: well before the server answers.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1200));

  // Without a time-out the same post waits for the reply.
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/slow", server.port(), 0, 0, reply), 1);
  EXPECT_EQ(reply, L"late");
}

TEST_F(WebPostTest, TheTimeOutDoesNotLimitReadingOnceTheHeadArrived) {
  TestHttpServer server;
  // 120 bytes in pieces of 10 with 40 ms between them take at least 11 * 40 = 440 ms, almost three
  // times the 150 ms given. The post can succeed only if the time-out stops counting once the head
  // is in.
  const std::string body(120, 'r');
  server.Route("/trickle", Reply{.body = body, .trickleBytes = 10, .trickleDelay = std::chrono::milliseconds(40)});
  std::wstring reply;
  EXPECT_EQ(PostWebXml(L"<q/>", L"127.0.0.1", L"/trickle", server.port(), 0, 150, reply), 1);
  EXPECT_EQ(reply, zx::Utf8ToWide(body));
}

// ---- Redirects over TLS, against nginx ----

// nginx on TLS answers the redirects itself and hands the targets to a
// scripted server behind it, so that its log shows what reached a target.
class WebPostRedirectTest : public WebPostTest {
 protected:
  void SetUp() override {
    WebPostTest::SetUp();
    if (!TestNginx::Available()) GTEST_SKIP() << "nginx is not installed";
    upstream.Route("/target", Reply{.body = "<target/>"});
    upstream.Route("/hold", Reply{.body = "<late/>", .delay = std::chrono::seconds(30)});
    const std::string back = "http://127.0.0.1:" + std::to_string(upstream.port());
    std::string locations;
    for (int status : {301, 302, 303, 307, 308})
      locations += "location = /" + std::to_string(status) + " { return " + std::to_string(status) + " /target; }\n";
    // The read time-out of 120 s outlasts the 30 s for which /hold is held back, so nginx does not
    // end that wait itself.
    locations += "location = /target { proxy_pass " + back + "; }\n"
                 "location = /to-hold { return 302 /hold; }\n"
                 "location = /hold { proxy_pass " + back + "; proxy_read_timeout 120s; }\n";
    // A length without a body keeps nginx waiting this long before it answers 408.
    nginx = std::make_unique<TestNginx>(
        TestNginx::Options{.tls = true, .locations = locations, .httpLines = "client_body_timeout 10s;"});
  }
  void TearDown() override {
    // Stopped first because it passes requests on to upstream, which lives until the fixture is
    // destroyed.
    nginx.reset();
    WebPostTest::TearDown();
  }

  TestHttpServer upstream;
  std::unique_ptr<TestNginx> nginx;
};

TEST_F(WebPostRedirectTest, SeeOtherCodesFetchTheTargetWithoutABodyAndTheOthersRepostIt) {
  const std::wstring xml = L"<req>caf\u00e9</req>";
  const std::string body = zx::WideToUtf8(xml);
  struct Case {
    int status;
    const char* method;
    // The text is 15 characters and 16 bytes, so a repost must announce 16. For a GET both stay
    // empty: a length left over from the post would have nginx wait for a body that never comes.
    std::string length, body;
  } cases[] = {
      {301, "GET", "", ""},
      {302, "GET", "", ""},
      {303, "GET", "", ""},
      {307, "POST", std::to_string(body.size()), body},
      {308, "POST", std::to_string(body.size()), body},
  };
  // Counts log lines over all rows, since the log keeps growing. Every post adds two, the redirect
  // and then the target: after the third row lines is 6 and the pair is log[4] and log[5].
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::wstring reply;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PostWebXml(xml, L"localhost", L"/" + std::to_wstring(c.status), nginx->port(), 1, kGenerousTimeoutMs,
                         reply),
              1);
    // At once, not after the server gave up waiting for a body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(reply, L"<target/>");

    lines += 2;
    // nginx writes a line when a request is finished, which may be after the reply has arrived
    // here, so the lines are awaited and not read at once.
    ASSERT_TRUE(nginx->WaitForLog(lines));
    const auto log = nginx->Log();
    const TestNginx::LogLine& first = log[lines - 2];
    const TestNginx::LogLine& target = log[lines - 1];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.status, c.status);
    EXPECT_EQ(first.contentLength, std::to_string(body.size()));
    EXPECT_EQ(target.uri, "/target");
    EXPECT_EQ(target.status, 200);
    EXPECT_EQ(target.method, c.method);
    EXPECT_EQ(target.contentLength, c.length);
    EXPECT_EQ(target.body, c.body);
  }
}

TEST_F(WebPostRedirectTest, TheTimeOutStillHoldsAfterARedirect) {
  std::wstring reply = L"stale";
  const auto start = std::chrono::steady_clock::now();
  // Long enough for the redirect to be followed on a loaded machine under a
  // sanitizer, well short of the held reply's 30 s.
  EXPECT_EQ(PostWebXml(L"<q/>", L"localhost", L"/to-hold", nginx->port(), 1, 6000, reply), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply, L"");
  // The lower bound catches a post that failed at once, the upper one a post that sat out the held
  // reply.
  EXPECT_GE(elapsed, std::chrono::milliseconds(6000));
  EXPECT_LT(elapsed, std::chrono::seconds(25)) << "ended by the time-out, not by the held reply";
  // The redirect was followed before the time-out ended it.
  ASSERT_TRUE(upstream.waitForRequests(1, std::chrono::seconds(1)));
  EXPECT_EQ(upstream.requests().at(0).path(), "/hold");
}

}  // namespace
