// The installed viewer meets a print service whose certificate no authority
// it knows signed, as a person would under Openbox: the questions decline
// on Return and Escape, trust only when Yes is chosen, show the host and the
// certificate's fingerprint, and never take the keyboard from another
// program's window.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/HttpServer.h"
#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

namespace fs = std::filesystem;

// A port on 127.0.0.1 that takes connections at once but passes them on to
// the server only once released, so that a test decides when the client's
// handshake (and its refusal) happens.
class HeldRelay {
 public:
  explicit HeldRelay(uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~HeldRelay() {
    stop_ = true;
    Release();
    ::shutdown(listener_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    for (auto& t : pumps_) t.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  void Release() {
    std::lock_guard hold(guard_);
    released_ = true;
    wake_.notify_all();
  }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || stop_) {
        if (client >= 0) ::close(client);
        return;
      }
      pumps_.emplace_back([this, client] { Pump(client); });
    }
  }
  void Pump(int client) {
    {
      std::unique_lock hold(guard_);
      wake_.wait(hold, [this] { return released_; });
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (!stop_ && server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[16384];
      while (!stop_ && ::poll(fds, 2, 100) >= 0) {
        bool ended = false;
        for (int i = 0; i < 2; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) ended = true;
        }
        if (ended) break;
      }
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  uint16_t target_, port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex guard_;
  std::condition_variable wake_;
  bool released_ = false;
  std::thread accepter_;
  std::vector<std::thread> pumps_;
};

class CertificateQuestionPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "openssl", "wmctrl", "xdotool"}))
      GTEST_SKIP() << "no program folder, Xvfb, Openbox, openssl or X tools";
    ASSERT_TRUE(person.Start());
    person.ProgramFile("Novator/Novator.ini", "[UPDATERECOMMEND]\nsite=127.0.0.1\ninfourl=tovo4/GetDownLoadInfo.aspx\n");
  }

  // What `openssl x509 -fingerprint -sha256` prints for the certificate.
  std::string Fingerprint(const fs::path& pem) const {
    const std::string out = person.Tool("openssl", {"x509", "-in", pem.string(), "-noout", "-fingerprint", "-sha256"});
    const size_t at = out.find('=');
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at) - at - 1);
  }

  // The viewer with the print service on 127.0.0.1:port over TLS.
  PersonProgram* StartViewer(uint16_t port) {
    person.ProgramFile("Craftory.ini", "[CooperationBook]\nPODHOST=127.0.0.1\nISSERVERPORTSSL=1\nSERVER_SSL_PORT=" +
                                           std::to_string(port) + "\n");
    return person.Run("Vistelle", {"/p", "Vistelle"});
  }

  // The shown message box whose text holds `words`.
  bool Question(const std::string& words, DumpedWindow* found) const {
    for (const DumpedWindow& w : person.Dump())
      if (w.Control("butn_N") && w.Text("text").find(words) != std::string::npos) {
        *found = w;
        return true;
      }
    return false;
  }
  DumpedWindow WaitQuestion(const std::string& words) const {
    DumpedWindow w;
    PersonDriver::WaitUntil([&] { return Question(words, &w); });
    return w;
  }
  bool WaitGone(const std::string& id) const {
    return PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        if (w.id == id) return false;
      return true;
    });
  }

  PersonDriver person;
  // In the viewer's language (its product's own, Chinese, under the tests' C locale).
  static constexpr const char* kAgain = "是否重新发送请求？";
  static constexpr const char* kTrust = "信任服务器";
};

TEST_F(CertificateQuestionPersonX11Test, ReturnAndEscapeDeclineTabToYesTrustsAndTheQuestionShowsTheFingerprint) {
  const TestCertificates& certs = TestCertificates::Get();
  const std::string fingerprint = Fingerprint(certs.serverCert), other = Fingerprint(certs.otherHostCert);
  ASSERT_EQ(fingerprint.size(), 95u);
  TestHttpServer::Options tls;
  tls.tls = true;
  auto server = std::make_unique<TestHttpServer>(tls);
  const uint16_t port = server->port();
  const std::string where = "127.0.0.1:" + std::to_string(port);

  // Return on the first question: declined, nothing sent.
  {
    PersonProgram* viewer = StartViewer(port);
    ASSERT_TRUE(viewer);
    const DumpedWindow again = WaitQuestion(kAgain);
    ASSERT_FALSE(again.id.empty()) << viewer->Output();
    EXPECT_NE(again.Text("text").find(where), std::string::npos) << again.Text("text");
    EXPECT_NE(again.Text("text").find(fingerprint), std::string::npos) << again.Text("text");
    EXPECT_EQ(again.caption, "服务器证书");
    ASSERT_TRUE(person.WaitFocused(again.id));
    person.Keys({"Return"});
    EXPECT_TRUE(WaitGone(again.id));
    DumpedWindow none;
    EXPECT_FALSE(Question(kTrust, &none));
    EXPECT_TRUE(server->requests().empty());
    viewer->Signal(SIGKILL);
    viewer->WaitExit(PersonDriver::kBound);
  }
  // Yes to sending again, Escape on the trust question: not trusted, so the
  // same refusal asks again; Yes once more, Return on the trust question
  // declines too; then Escape declines sending again.
  {
    PersonProgram* viewer = StartViewer(port);
    ASSERT_TRUE(viewer);
    DumpedWindow again = WaitQuestion(kAgain);
    ASSERT_FALSE(again.id.empty()) << viewer->Output();
    ASSERT_TRUE(person.WaitFocused(again.id));
    person.Keys({"Tab", "Return"});
    const DumpedWindow trust = WaitQuestion(kTrust);
    ASSERT_FALSE(trust.id.empty());
    EXPECT_NE(trust.Text("text").find(where), std::string::npos) << trust.Text("text");
    EXPECT_NE(trust.Text("text").find(fingerprint), std::string::npos) << trust.Text("text");
    ASSERT_TRUE(person.WaitFocused(trust.id));
    person.Keys({"Escape"});
    EXPECT_TRUE(WaitGone(trust.id));
    again = WaitQuestion(kAgain);
    ASSERT_FALSE(again.id.empty());
    ASSERT_TRUE(person.WaitFocused(again.id));
    person.Keys({"Tab", "Return"});
    const DumpedWindow trustAgain = WaitQuestion(kTrust);
    ASSERT_FALSE(trustAgain.id.empty());
    ASSERT_TRUE(person.WaitFocused(trustAgain.id));
    person.Keys({"Return"});
    EXPECT_TRUE(WaitGone(trustAgain.id));
    again = WaitQuestion(kAgain);
    ASSERT_FALSE(again.id.empty());
    ASSERT_TRUE(person.WaitFocused(again.id));
    person.Keys({"Escape"});
    EXPECT_TRUE(WaitGone(again.id));
    EXPECT_TRUE(server->requests().empty());
    viewer->Signal(SIGKILL);
    viewer->WaitExit(PersonDriver::kBound);
  }
  // Tab to Yes on both: trusted, and the request goes out.
  {
    PersonProgram* viewer = StartViewer(port);
    ASSERT_TRUE(viewer);
    const DumpedWindow again = WaitQuestion(kAgain);
    ASSERT_FALSE(again.id.empty()) << viewer->Output();
    ASSERT_TRUE(person.WaitFocused(again.id));
    person.Keys({"Tab", "Return"});
    const DumpedWindow trust = WaitQuestion(kTrust);
    ASSERT_FALSE(trust.id.empty());
    ASSERT_TRUE(person.WaitFocused(trust.id));
    person.Keys({"Tab", "Return"});
    EXPECT_TRUE(server->waitForRequests(1, PersonDriver::kBound));
    viewer->Signal(SIGKILL);
    viewer->WaitExit(PersonDriver::kBound);
  }
  // Another server on the port with another certificate: asked again with
  // its fingerprint, and nothing sent before the answer.
  server.reset();
  TestHttpServer::Options second = tls;
  second.otherHostCertificate = true;
  second.port = port;
  TestHttpServer otherServer(second);
  PersonProgram* viewer = StartViewer(port);
  ASSERT_TRUE(viewer);
  const DumpedWindow again = WaitQuestion(kAgain);
  ASSERT_FALSE(again.id.empty()) << viewer->Output();
  EXPECT_NE(again.Text("text").find(other), std::string::npos) << again.Text("text");
  EXPECT_TRUE(otherServer.requests().empty());
  ASSERT_TRUE(person.WaitFocused(again.id));
  person.Keys({"Return"});
  EXPECT_TRUE(WaitGone(again.id));
  EXPECT_TRUE(otherServer.requests().empty());
}

TEST_F(CertificateQuestionPersonX11Test, TheQuestionLeavesAnotherProgramsKeyboardAlone) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer server(tls);
  HeldRelay relay(server.port());
  ASSERT_NE(relay.port(), 0);
  PersonProgram* viewer = StartViewer(relay.port());
  ASSERT_TRUE(viewer);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();

  // The person works in another program when the question comes.
  OutputChild keylog;
  ASSERT_TRUE(keylog.Start({ZX_KEYLOG}));
  ASSERT_TRUE(keylog.WaitFor("window 0x"));
  const std::string other = person.WaitWindow("zx-keylog");
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(person.Activate(other));
  ASSERT_TRUE(person.WaitFocused(other));
  relay.Release();
  const DumpedWindow again = WaitQuestion(kAgain);
  ASSERT_FALSE(again.id.empty()) << viewer->Output();

  // Keys typed now stay with that program; the question waits.
  const size_t before = keylog.Count("key ");
  person.Type("yes");
  person.Keys({"Return"});
  ASSERT_TRUE(keylog.WaitFor("key ", PersonDriver::kBound));
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    keylog.WaitFor("\n", std::chrono::milliseconds(50));
    return keylog.Count("key ") >= before + 4;
  }));
  DumpedWindow still;
  EXPECT_TRUE(Question(kAgain, &still));
  EXPECT_EQ(person.ActiveWindow(), other);
  EXPECT_EQ(keylog.Count("focus out"), 0u);
  EXPECT_TRUE(server.requests().empty());
  // It asks for the person's attention instead.
  const std::string hints = person.Tool("xprop", {"-id", again.id, "WM_HINTS"});
  EXPECT_NE(hints.find("urgency"), std::string::npos) << hints;

  // Only a person who goes to it answers it.
  ASSERT_TRUE(person.Activate(again.id));
  ASSERT_TRUE(person.WaitFocused(again.id));
  person.Keys({"Return"});
  EXPECT_TRUE(WaitGone(again.id));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zx::testing
