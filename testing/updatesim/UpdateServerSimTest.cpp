// The update-server simulator, checked with libcurl over verified TLS.
#include "testing/UpdateServerSim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "../tests/Clients.h"
#include "testing/Fixtures.h"

namespace zx::testing {
namespace {

namespace fs = std::filesystem;

// The order of the elements matters: the log's field list is compared with it below.
constexpr const char* kReqInfo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ReqInfo>\n<ProdID>Sample</ProdID>\n<StoreID>77</StoreID>\n"
    "<BuildVersion>4.0.1.25</BuildVersion>\n<lang>en</lang>\n</ReqInfo>\n";

// Returns the set-up step for a fetch that accepts only the test CA and a matching host name. With
// a body it posts, without one it stays a GET. The body is held by pointer, so it must outlive the
// fetch.
std::function<void(CURL*)> Verified(const std::string* post = nullptr) {
  return [post](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, TestCertificates::Get().caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (post) {
      // POSTFIELDS does not copy, unlike COPYPOSTFIELDS: libcurl reads the caller's string while
      // it sends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
  };
}

class UpdateServerSimTest : public RootedTest {};

// Port 0 takes any free port, so the tests ask sim.url for addresses instead of building them.
UpdateServerSim::Options Loopback() { return {.port = 0}; }

// A header name with nothing after the colon makes libcurl leave out the Content-Type it would add
// to a POST. The default body lives until the call returns, long enough for the pointer given to
// Verified.
FetchResult Check(CurlClient& client, const UpdateServerSim& sim, const std::string& body = kReqInfo) {
  return client.Fetch(sim.url(UpdateServerSim::kCheckPath), {"Content-Type:"}, Verified(&body));
}

TEST_F(UpdateServerSimTest, CheckIsParsedLoggedAndAnsweredByScript) {
  std::vector<std::string> lines;
  // Both are declared before the simulator and so outlive it: its server threads call onLog until
  // it is destroyed.
  std::mutex linesLock;
  UpdateServerSim::Options options = Loopback();
  options.onLog = [&](const std::string& line) {
    std::lock_guard lock(linesLock);
    lines.push_back(line);
  };
  UpdateServerSim sim(options);
  CurlClient client;

  // bodyHas is only a part that the answer must contain, so the XML head around it need not be
  // repeated in each row.
  struct Case {
    const char* name;
    UpdateAnswer answer;
    long status;
    std::string bodyHas;
  };
  const Case cases[] = {
      {"item", UpdateAnswer::Item("1", {{"PathUrl", "https://x/P.exe"}, {"Lang", "a&b"}}), 200,
       "<item type=\"1\" PathUrl=\"https://x/P.exe\" Lang=\"a&amp;b\"/>"},
      {"null", UpdateAnswer::Item("NULL"), 200, "<item type=\"NULL\"/>"},
      {"no item", UpdateAnswer::NoItem(), 200, "<Update>\n</Update>"},
      {"no update", UpdateAnswer::NoUpdate(), 200, "<Info>\n</Info>"},
      {"garbage", UpdateAnswer::Garbage(), 200, "</Info"},
      {"canned", UpdateAnswer::Canned("hello"), 200, "hello"},
      {"404", UpdateAnswer::Status(404), 404, ""},
      {"500", UpdateAnswer::Status(500), 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the log to this round's check, so that log[0] is the one just sent.
    sim.clearLog();
    sim.Script("Sample", c.answer);
    const FetchResult r = Check(client, sim);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.bodyHas), std::string::npos) << r.body;
    const auto log = sim.checks();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    // Holds only because Check suppresses the header; the simulator records a missing one as
    // empty.
    EXPECT_TRUE(log[0].contentType.empty());
    EXPECT_TRUE(log[0].parsed);
    EXPECT_EQ(log[0].fields, (std::vector<std::string>{"ProdID", "StoreID", "BuildVersion", "lang"}));
    EXPECT_EQ(log[0].prodId, "Sample");
    EXPECT_EQ(log[0].storeId, "77");
    EXPECT_EQ(log[0].buildVersion, "4.0.1.25");
    EXPECT_EQ(log[0].lang, "en");
    EXPECT_EQ(log[0].body, kReqInfo);
  }
  {
    std::lock_guard lock(linesLock);
    ASSERT_FALSE(lines.empty());
    // The last case was the 500, so the last line carries that status along with the parsed
    // fields.
    EXPECT_EQ(lines.back(), "check POST ProdID=Sample StoreID=77 BuildVersion=4.0.1.25 lang=en -> 500");
  }

  // Another product has no script: a reply without an item. A body that is
  // not ReqInfo is refused and logged as such.
  sim.clearLog();
  std::string other = kReqInfo;
  other.replace(other.find("Sample"), 6, "Other");
  FetchResult r = Check(client, sim, other);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<Update>\n</Update>"), std::string::npos);
  r = Check(client, sim, "<nope/>");
  EXPECT_EQ(r.status, 400);
  const auto log = sim.checks();
  // The refused document is logged as well, after the one for the other product.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1].parsed);
}

TEST_F(UpdateServerSimTest, PackagesHaveRangesAndTheirDigestFile) {
  UpdateServerSim sim(Loopback());
  CurlClient client;
  std::string bytes(100000, '\0');
  // The added i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is 1792 + 1, which leaves 1. A range sent from a wrong offset therefore shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const std::string md5 = UpdateServerSim::Md5Hex(bytes);
  EXPECT_EQ(UpdateServerSim::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(UpdateServerSim::DigestPath("/1.0_2.0/Patch.exe"), "/1.0_2.0/Patch.MD5.txt");
  EXPECT_EQ(UpdateServerSim::DigestPath("/a.b/Patch"), "/a.b/Patch.MD5.txt");

  // digest is the exact text expected at the digest's address and is compared only when
  // digestStatus is 200.
  struct Case {
    const char* path;
    DigestMode mode;
    bool tampered;
    long digestStatus;
    std::string digest;
  };
  const Case cases[] = {
      {"/p/Right.exe", DigestMode::Right, false, 200, md5},
      {"/p/Wrong.exe", DigestMode::Wrong, false, 200, UpdateServerSim::Md5Hex(md5)},
      {"/p/Short.exe", DigestMode::Short, false, 200, md5.substr(0, 31)},
      {"/p/Missing.exe", DigestMode::Missing, false, 404, ""},
      {"/p/Tampered.exe", DigestMode::Right, true, 200, md5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sim.AddPackage(c.path, bytes, c.mode, c.tampered);
    const FetchResult digest = client.Fetch(sim.url(UpdateServerSim::DigestPath(c.path)), {}, Verified());
    ASSERT_EQ(digest.code, CURLE_OK);
    EXPECT_EQ(digest.status, c.digestStatus);
    if (c.digestStatus == 200) {
      EXPECT_EQ(digest.body, c.digest);
    }
    const FetchResult whole = client.Fetch(sim.url(c.path), {}, Verified());
    ASSERT_EQ(whole.code, CURLE_OK);
    // Tampering must not change the length, or a client could notice it without the digest.
    EXPECT_EQ(whole.body.size(), bytes.size());
    // The digests must agree in every case but the tampered one, whose digest file is still that
    // of the untouched bytes.
    EXPECT_EQ(UpdateServerSim::Md5Hex(whole.body) == md5, !c.tampered);
  }
  // Resuming at 40000 returns the last 60000 of the 100000 bytes, with 206.
  const FetchResult part = client.Fetch(sim.url("/p/Right.exe"), {"Range: bytes=40000-"}, Verified());
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes.substr(40000));

  // Knobs: a cut package and a failing one.
  sim.SetKnobs("/p/Right.exe", SimKnobs{.cutAfter = 1000});
  // The connection ends before the announced length is reached, so libcurl reports an error and
  // keeps at most the 1000 bytes sent.
  const FetchResult cut = client.Fetch(sim.url("/p/Right.exe"), {}, Verified());
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_LE(cut.body.size(), 1000u);
  sim.SetKnobs(UpdateServerSim::kCheckPath, SimKnobs{.status = 503});
  EXPECT_EQ(Check(client, sim).status, 503);
  // Takes the place of the cut set above, as SetKnobs replaces a path's whole set. The Range
  // header checks that a failing package answers 503 rather than 206.
  sim.SetKnobs("/p/Right.exe", SimKnobs{.status = 503});
  const FetchResult failing = client.Fetch(sim.url("/p/Right.exe"), {"Range: bytes=10-"}, Verified());
  EXPECT_EQ(failing.status, 503);
  EXPECT_TRUE(failing.body.empty()) << "a failing package sent " << failing.body.size() << " bytes";
  EXPECT_FALSE(failing.header("Content-Range"));
  sim.ClearKnobs();
  // The stored package was not altered by the knobs, so the full bytes come back once they are
  // cleared.
  EXPECT_EQ(client.Fetch(sim.url("/p/Right.exe"), {}, Verified()).body, bytes);
}

TEST_F(UpdateServerSimTest, PagesKeepTheirQueriesAndFoldersAreServed) {
  UpdateServerSim sim(Loopback());
  CurlClient client;
  sim.AddPage("/info/Page.aspx", "<html>page</html>");
  const FetchResult page = client.Fetch(sim.url("/info/Page.aspx?prod=Sample&v=4.0.1.25"), {}, Verified());
  EXPECT_EQ(page.body, "<html>page</html>");
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The page is found by its path alone, while the log keeps the query the client sent.
  EXPECT_EQ(requests[0].target, "/info/Page.aspx?prod=Sample&v=4.0.1.25");

  // One file for each way a folder is read: a script for product Sample, a package that needs a
  // digest made, and a package with its own digest beside it.
  WriteBytes(root() / "check" / "Sample.xml", "<Info><Update><item type=\"4\"/></Update></Info>");
  WriteBytes(root() / "1.0_2.0" / "Patch.exe", "package");
  WriteBytes(root() / "own" / "Patch.exe", "package");
  WriteBytes(root() / "own" / "Patch.MD5.txt", "given");
  sim.ServeFolder(root());
  EXPECT_NE(Check(client, sim).body.find("type=\"4\""), std::string::npos);
  EXPECT_EQ(client.Fetch(sim.url("/1.0_2.0/Patch.MD5.txt"), {}, Verified()).body,
            UpdateServerSim::Md5Hex("package"));
  // The text is no real MD5, so a computed digest in its place would be noticed.
  EXPECT_EQ(client.Fetch(sim.url("/own/Patch.MD5.txt"), {}, Verified()).body, "given");
  EXPECT_EQ(client.Fetch(sim.url("/own/Patch.exe"), {}, Verified()).body, "package");
}

TEST_F(UpdateServerSimTest, AServedFolderGivesPagesTheirUsualTypes) {
  UpdateServerSim sim(Loopback());
  CurlClient client;
  // The upper-case extension checks that types are found without regard to case.
  WriteBytes(root() / "info" / "Page.HTM", "<html>new</html>");
  WriteBytes(root() / "info" / "look.css", "body{}");
  WriteBytes(root() / "info" / "logo.png", "png");
  WriteBytes(root() / "1.0_2.0" / "Patch.exe", "package");
  sim.ServeFolder(root());
  const struct {
    const char* path;
    const char* type;
  } cases[] = {{"/info/Page.HTM", "text/html; charset=utf-8"},
               {"/info/look.css", "text/css"},
               {"/info/logo.png", "image/png"},
               {"/1.0_2.0/Patch.exe", "application/octet-stream"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FetchResult r = client.Fetch(sim.url(c.path), {}, Verified());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type").value_or(""), c.type);
  }
  // A page is no package: no digest is made for it.
  EXPECT_EQ(client.Fetch(sim.url("/info/Page.MD5.txt"), {}, Verified()).status, 404);
}

// The client gives up during the TLS handshake, before any request is sent, so no check is logged.
TEST_F(UpdateServerSimTest, AnotherHostsCertificateFailsVerification) {
  UpdateServerSim::Options options = Loopback();
  options.otherHostCertificate = true;
  UpdateServerSim sim(options);
  CurlClient client;
  const FetchResult r = Check(client, sim);
  EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(sim.checks().empty());
  // The free port is not 443, so site has to name it.
  EXPECT_EQ(sim.site(), "localhost:" + std::to_string(sim.port()));
}

// The tool with --ca keeps one CA across runs, in the folder it was given.
TEST_F(UpdateServerSimTest, TheToolKeepsItsCertificateAuthorityInTheGivenFolder) {
  const fs::path ca = root() / "ca";
  // Starts the tool as a child process, waits for its line about the CA, ends it with SIGTERM and
  // returns what it printed. Each run writes to a file of its own, so the second cannot pass on
  // the first one's text.
  auto run = [&](const std::string& name) {
    const fs::path out = root() / (name + ".txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child opens the file and makes it its standard output. Were the tool not to start, the
      // child would exit with 127 and fail the status check below.
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(ZX_UPDATESIM, ZX_UPDATESIM, root().c_str(), "--port", "0", "--ca", ca.c_str(), nullptr);
      ::_exit(127);
    }
    std::string text;
    // Polls every 5 ms, 2000 times at most, so a tool that stays silent costs about ten seconds
    // instead of hanging the test.
    for (int i = 0; i < 2000 && text.find("trust ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The file may not exist yet, as the child creates it in its own time.
      text = fs::exists(out) ? ReadBytes(out) : "";
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The tool must handle SIGTERM and exit with 0; being killed by the signal would fail
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
  };
  const std::string first = run("first");
  EXPECT_NE(first.find("zx-updatesim: trust " + (ca / "ca.pem").string()), std::string::npos) << first;
  ASSERT_TRUE(fs::exists(ca / "ca.pem"));
  // Read between the two runs: equal bytes afterwards mean that the second run used the CA it
  // found instead of making a new one.
  const std::string pem = ReadBytes(ca / "ca.pem");
  run("second");
  EXPECT_EQ(ReadBytes(ca / "ca.pem"), pem);
}

}  // namespace
}  // namespace zx::testing
