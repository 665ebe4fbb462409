// The browser program as the account pages use it, under a private Xvfb
// against the print-service simulator: the posted document reaches the
// server byte for byte, the reply becomes the page, and the page's calls
// of window.external come back in order with the address they came from.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/PageLines.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
namespace {

using namespace std::chrono_literals;

std::string Hex(const std::string& bytes) { return zx::webview::HexText(bytes); }

// zx-webview on a socket pair, as the view runs it.
class Browser {
 public:
  // Returns false when the socket pair or the fork fails. A program that can't be executed still
  // gives true; it shows up later, as an empty first line from Line().
  bool Start() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      // The pair is opened close-on-exec, but a descriptor made by dup2 is not, so descriptor 3
      // survives the execl while the originals close.
      dup2(fds[1], 3);
      execl(WEBVIEW_PROGRAM, WEBVIEW_PROGRAM, "--fd", "3", static_cast<char*>(nullptr));
      // Reached when execl failed. _exit leaves without running the exit handlers or flushing the
      // stdio buffers copied from the test process.
      _exit(127);
    }
    // The parent must drop its copy of the child's end. While it stayed open, read() would not
    // report the end of the stream after the browser exits, and Line() would wait out its whole
    // bound.
    close(fds[1]);
    fd_ = fds[0];
    return pid_ > 0;
  }
  // The blocking waitpid after SIGTERM reaps the child, so no browser is left over for the next
  // test.
  ~Browser() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Send(const std::string& line) {
    const std::string out = line + "\n";
    // MSG_NOSIGNAL turns a write to a browser that has gone into a failed assertion instead of a
    // SIGPIPE that ends the test program. The assertion returns from Send alone; the calling test
    // goes on.
    ASSERT_EQ(send(fd_, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  }
  // The next line from the view; empty when it ended or the safety bound passed.
  std::string Line() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (true) {
      if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        // One read may bring several lines or part of one. What follows the newline stays in
        // pending_ for the next call.
        pending_.erase(0, nl + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > end) return {};
      pollfd p{fd_, POLLIN, 0};
      // Waiting in slices of 200 ms lets the loop look at the deadline again even when the browser
      // stays silent.
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  // Lines up to and including the first that starts with `prefix`.
  std::vector<std::string> Until(const std::string& prefix) {
    std::vector<std::string> lines;
    for (std::string line = Line(); !line.empty(); line = Line()) {
      lines.push_back(line);
      if (line.rfind(prefix, 0) == 0) break;
    }
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

class PageProviderX11 : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!std::filesystem::exists(WEBVIEW_PROGRAM)) GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb.Start("1024x768x24"));
    zx::testing::PrintServiceSim::Options options;
    // Port 0 lets the system choose a free port; the one really bound is read back for host below.
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    // The handler runs on the simulator's thread and returns a copy of page taken under the lock,
    // so a test can set the page after the simulator has started.
    sim->HandleAnyBody(kPagePath, [this](const zx::testing::SimExchange&) {
      std::lock_guard<std::mutex> guard(pageLock);
      return std::optional<std::string>(page);
    });
    sim->HandleAnyBody("/report", [](const zx::testing::SimExchange&) { return std::optional<std::string>("ok"); });
    host = "http://127.0.0.1:" + std::to_string(sim->httpPort());
    ASSERT_TRUE(browser.Start());
    // The greeting has to be read here, otherwise it would be the first line that a test's Until()
    // collects.
    ASSERT_EQ(browser.Line().rfind("plug ", 0), 0u);
    // The names the account window registers, with their read values.
    browser.Send("name IE_IsOurCustomBrowser b " + Hex("1"));
    browser.Send("name IE_SetHtmlLoadFail b " + Hex("1"));
    browser.Send("name IE_LoginCallBack n ");
    browser.Send("name IE_LogoutCallBack n ");
    browser.Send("name IE_GetCheckOutVersion s " + Hex("OurCustomBrowser"));
  }
  void TearDown() override {
    // The simulator goes before the fixture's members do: its handler uses page and pageLock,
    // which are declared after sim and would be destroyed ahead of it.
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }

  static constexpr const char* kPagePath = "/ZenOnlinePrint/v4/userfeedback.aspx";
  zx::testing::PrivateXvfb xvfb;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  std::string host;
  // Served from the simulator's thread.
  void SetPage(std::string text) {
    std::lock_guard<std::mutex> guard(pageLock);
    page = std::move(text);
  }
  std::mutex pageLock;
  std::string page;
  Browser browser;
};

TEST_F(PageProviderX11, ThePostedDocumentArrivesWholeAndThePageCallsBack) {
  SetPage(R"(<html><body style="background:#3366cc"><script>
var v = String(window.external.IE_GetCheckOutVersion);
var ok = window.external.IE_IsOurCustomBrowser ? 'yes' : 'no';
fetch('/report?v=' + v + '&ok=' + ok);
window.external.IE_LoginCallBack("Ann", "ann@x.test", "2", "secret");
window.external.IE_LogoutCallBack(7, true, {});
</script></body></html>)");
  // The user name holds the characters &, < and ' so that the escaping can be checked in what the
  // server receives.
  const std::string doc = FeedbackDocument(L"4.2.0.7", L"Colorful|/u/uistylebk.jpg", L"A&B<'", L"");
  // Hex keeps the body free of spaces, newlines and NUL bytes, which would otherwise break a
  // request that is one line of text.
  browser.Send("post " + host + kPagePath + " " + Hex(doc));
  const std::vector<std::string> lines = browser.Until("loaded ");
  const std::string origin = Hex(host + kPagePath);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // After the origin and the name comes the argument count, then each argument with its type: text
  // as s: and hex. The numeral "2" is a string in the page and so stays s:.
  EXPECT_EQ(lines[0], "script " + origin + " " + Hex("IE_LoginCallBack") + " 4 s:" + Hex("Ann") + " s:" +
                          Hex("ann@x.test") + " s:" + Hex("2") + " s:" + Hex("secret"));
  // The number 7 becomes i:7, true becomes b:1, and the empty object, having no such form, becomes
  // n.
  EXPECT_EQ(lines[1], "script " + origin + " " + Hex("IE_LogoutCallBack") + " 3 i:7 b:1 n");
  EXPECT_EQ(lines[2], "loaded 200");

  // The page does not wait for its fetch, so the report may reach the server after the loaded line
  // was read.
  ASSERT_TRUE(sim->waitForExchanges(2, 30s));
  std::vector<zx::testing::SimExchange> log = sim->exchanges();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, kPagePath);
  EXPECT_EQ(log[0].request, doc);  // the terminating NUL included
  EXPECT_EQ(log[0].request.back(), '\0');
  EXPECT_NE(log[0].request.find("username='A&amp;B&lt;&apos;'"), std::string::npos);
  EXPECT_EQ(log[1].path, "/report");
  // Shows that the registered values could be read as plain properties: the s value arrives as its
  // text and the b value counts as true.
  EXPECT_EQ(log[1].query, "v=OurCustomBrowser&ok=yes");
}

TEST_F(PageProviderX11, AFailureReportedBeforeCompletionComesFirst) {
  SetPage("<html><body><script>window.external.IE_SetHtmlLoadFail();</script></body></html>");
  // The NUL is appended as a string of its own, because a literal "x\0" would end at the NUL when
  // converted.
  browser.Send("post " + host + kPagePath + " " + Hex(std::string("x") + std::string(1, '\0')));
  const std::vector<std::string> lines = browser.Until("loaded ");
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "script " + Hex(host + kPagePath) + " " + Hex("IE_SetHtmlLoadFail") + " 0");
  EXPECT_EQ(lines[1], "loaded 200");
}

TEST_F(PageProviderX11, FramesGetNoCallsAndBadRequestsFail) {
  // A frame of another origin reaches neither window.external nor the
  // document's events; when it is done the page itself calls once.
  SetPage("<html><body><iframe onload='window.external.IE_LogoutCallBack()' sandbox='allow-scripts' srcdoc=\"<script>"
         "try{window.external.IE_LoginCallBack('a','b','1','c')}catch(e){}"
         "try{parent.window.external.IE_LoginCallBack('a','b','1','c')}catch(e){}"
         "try{parent.document.dispatchEvent(new CustomEvent('zx-external-call',"
         "{detail:JSON.stringify({name:'IE_LoginCallBack',args:['a','b','1','c']})}))}catch(e){}"
         "</script>\"></iframe></body></html>");
  browser.Send("post " + host + kPagePath + " " + Hex("x"));
  std::vector<std::string> lines = browser.Until("script ");
  // The loaded line may come ahead of the frame's onload call. It is dropped then, so that the
  // comparison sees just the calls.
  if (lines.size() == 2 && lines[0] == "loaded 200") lines.erase(lines.begin());
  // Comparing the whole list also catches a call made by the frame, which would stand before this
  // one as IE_LoginCallBack.
  EXPECT_EQ(lines, std::vector<std::string>{"script " + Hex(host + kPagePath) + " " + Hex("IE_LogoutCallBack") + " 0"});
  // Neither a file address nor a body that is not hex is accepted. The second answer also shows
  // that a refused request leaves the browser running.
  browser.Send("post file:///etc/passwd " + Hex("x"));
  EXPECT_EQ(browser.Line(), "failed");
  browser.Send("post " + host + kPagePath + " zz");
  EXPECT_EQ(browser.Line(), "failed");
}

}  // namespace
}  // namespace webacct
