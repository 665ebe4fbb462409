// The print-service simulator's stores and pictures, checked with libcurl.
#include <gtest/gtest.h>

#include <string>

#include "Clients.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceOrders.h"
#include "testing/PrintServiceSim.h"

namespace zx::testing {
namespace {

// Gives each test a simulator of its own, built after the base set-up and destroyed before the
// base tear-down, so its whole life lies inside RootedTest's. It speaks plain HTTP on port 0,
// which lets the system pick a free port.
class PrintServiceSimTest : public RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 0, .https = false});
  }
  void TearDown() override {
    sim_.reset();
    RootedTest::TearDown();
  }
  // Asks the simulator for its port on each call, so an address stays right after a test has
  // replaced sim_ and the port has changed.
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(sim_->httpPort()) + path; }
  FetchResult Post(const std::string& path, const std::string& body) {
    return client_.Fetch(Url(path), {"Content-Type: text/xml"}, [&](CURL* c) {
      // The size goes in before COPYPOSTFIELDS, which copies the data at once and would otherwise
      // measure it as a C string.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    });
  }
  // The store id is put in unescaped, so it must be text that XML can hold as it stands.
  static std::string CatalogueRequest(const std::string& store) {
    return "<?xml version=\"1.0\"?>\n<request><catalog version=\"2.0\"><gmid>g</gmid><region><curuser>x</curuser></region>"
           "<storeid>" + store + "</storeid></catalog></request>";
  }

  CurlClient client_;
  std::unique_ptr<PrintServiceSim> sim_;
};

// The store is picked by the storeid inside the posted document, not by the address: the same path
// answers S1, S2 and S3 differently.
TEST_F(PrintServiceSimTest, StoresAnswerTheRequestsStore) {
  // S1 leaves webHost unset, yet its answer below names 127.0.0.1. Its retailer code carries an
  // ampersand to show that values are escaped: R&1 goes out as R&amp;1.
  sim_->SetStore({.storeId = "S1", .serverVersion = 7, .retailerCode = "R&1", .webDir = "x",
                  .catalogUrl = "/cat.aspx", .catalog = "<catalog a='1'/>", .resVersions = "<sales/>"});
  sim_->SetStore({.storeId = "S2", .serverVersion = 9, .webHost = "", .catalog = "<catalog a='2'/>"});
  sim_->ServeCatalogue("/cat.aspx");
  sim_->ServeResVersions("/ver.aspx");

  const FetchResult hosts = Post(PrintServiceSim::kHostsPath, CatalogueRequest("S1"));
  EXPECT_EQ(hosts.status, 200);
  EXPECT_NE(hosts.body.find("<webhost>127.0.0.1</webhost>"), std::string::npos) << hosts.body;
  EXPECT_NE(hosts.body.find("<Appini>\n<catalogurl>/cat.aspx</catalogurl>\n</Appini>"), std::string::npos);
  EXPECT_NE(hosts.body.find("<webdir>x</webdir>"), std::string::npos);
  EXPECT_NE(hosts.body.find("<serverversion>7</serverversion>"), std::string::npos);
  EXPECT_NE(hosts.body.find("<retailercode>R&amp;1</retailercode>"), std::string::npos);
  const FetchResult other = Post(PrintServiceSim::kHostsPath, CatalogueRequest("S2"));
  // The bare word is searched for, without brackets, so even an empty webhost element would fail
  // the check.
  EXPECT_EQ(other.body.find("webhost"), std::string::npos) << other.body;
  EXPECT_EQ(other.body.find("Appini"), std::string::npos);
  EXPECT_NE(other.body.find("<serverversion>9</serverversion>"), std::string::npos);

  EXPECT_EQ(Post("/cat.aspx", CatalogueRequest("S2")).body, "<catalog a='2'/>");
  EXPECT_EQ(Post("/ver.aspx", CatalogueRequest("S1")).body, "<sales/>");
  // S3 was never set. An unknown store gets an error element with code 2 in the body.
  EXPECT_NE(Post("/cat.aspx", CatalogueRequest("S3")).body.find("<error code=\"2\""), std::string::npos);

  // A knob beats the store's own answer: S1 got 200 from this path above and gets 503 now.
  sim_->SetKnobs(PrintServiceSim::kHostsPath, {.status = 503});
  EXPECT_EQ(Post(PrintServiceSim::kHostsPath, CatalogueRequest("S1")).status, 503);
  // Two posts to the hosts path, three to the catalogue and version paths and the failed one make
  // six, so a request answered by a knob is logged too.
  EXPECT_EQ(sim_->exchanges().size(), 6u);
}

// Both cancels reach the order book wherever the order pages take the
// cart's document: the history manager's POST without a body, by query at the
// cancel path, and the cart's "cancelorder" document at the pages' path.
TEST_F(PrintServiceSimTest, EachCancelSucceedsAtItsOwnAddress) {
  // O1 and R1 match the order that each round sets below, so this document is one the order book
  // should accept.
  const std::string document =
      "<?xml version=\"1.0\"?>\n<request><cancelorder version=\"2.0\" language=\"en\"><orderid>O1</orderid>"
      "<transactionid>R1</transactionid></cancelorder></request>";
  // The first member places the order pages; path and body make up the request, and answer is the
  // whole reply expected, 1 for cancelled and 0 for refused.
  struct Case {
    const char* pages;  // where the order pages take the document
    std::string path, body, answer;
  };
  // Left open at the end, so that each case adds its own random number.
  const std::string query = std::string(PrintServiceSim::kCancelPath) + "?InvoiceNo=O1&RandomNum=";
  // R2 is not the order's number, so that cancel is refused. In the last two cases the pages sit
  // on the cancel path itself, and one address must take both the query without a body and the
  // document.
  for (const Case& c : {Case{SimOrderPages::kDeletePath, query + "R1", "", "1"},
                        Case{SimOrderPages::kDeletePath, query + "R2", "", "0"},
                        Case{SimOrderPages::kDeletePath, SimOrderPages::kDeletePath, document, "1"},
                        Case{PrintServiceSim::kCancelPath, query + "R1", "", "1"},
                        Case{PrintServiceSim::kCancelPath, PrintServiceSim::kCancelPath, document, "1"}}) {
    SCOPED_TRACE(c.path + " " + c.body);
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 0, .https = false});
    // Built on *sim_ and gone at the end of the loop body, before the next round replaces the
    // simulator.
    SimOrderPages pages(*sim_, {}, c.pages);
    // Puts O1 back to status 2 in each round, so a 9 from an earlier cancel cannot satisfy the
    // check below.
    sim_->SetOrder({.orderId = "O1", .random = "R1", .status = 2});
    const FetchResult answer = Post(c.path, c.body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.answer);
    // A cancel that succeeds moves the order to 9; a refused one must leave it at 2, not merely
    // answer 0.
    EXPECT_EQ(sim_->Order("O1")->status, c.answer == "1" ? 9 : 2);
  }
}

TEST_F(PrintServiceSimTest, PicturesCarryLastModifiedAndAnswerNotModified) {
  sim_->SetPicture("/cr/a.jpg", {.bytes = "AAAA", .lastModified = "Mon, 01 Jun 2026 08:00:00 GMT"});
  const FetchResult first = client_.Fetch(Url("/cr/a.jpg"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "AAAA");
  EXPECT_EQ(first.header("Last-Modified"), "Mon, 01 Jun 2026 08:00:00 GMT");

  // The very date the picture was given counts as not modified, and a 304 carries no body.
  const FetchResult same = client_.Fetch(Url("/cr/a.jpg"), {"If-Modified-Since: Mon, 01 Jun 2026 08:00:00 GMT"});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  // One day older than the picture, so the bytes are sent again in full.
  const FetchResult older = client_.Fetch(Url("/cr/a.jpg"), {"If-Modified-Since: Sun, 31 May 2026 08:00:00 GMT"});
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(older.body, "AAAA");

  EXPECT_EQ(client_.Fetch(Url("/cr/b.jpg")).status, 404);
  // The path stays routed after the picture is gone, so this 404 comes from the simulator and is
  // logged as the fourth exchange.
  sim_->RemovePicture("/cr/a.jpg");
  EXPECT_EQ(client_.Fetch(Url("/cr/a.jpg")).status, 404);

  const auto log = sim_->exchanges();
  ASSERT_EQ(log.size(), 4u);  // /cr/b.jpg was never routed: the server alone answers it
  EXPECT_EQ(log[1].ifModifiedSince, "Mon, 01 Jun 2026 08:00:00 GMT");
  EXPECT_EQ(log[1].status, 304);
  EXPECT_EQ(log[3].status, 404);
}

}  // namespace
}  // namespace zx::testing

namespace zx::testing {
namespace {

// Tests uploads against one file, order O1, image 2, bundle 3. Block sends a piece of it, Size
// asks what the simulator holds over HTTP, and Held reads the same file directly.
class PrintServiceSimUploadTest : public RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    Restart();
  }
  void TearDown() override {
    sim_.reset();
    RootedTest::TearDown();
  }
  void Restart() {
    // Ends the old simulator before the new one is built on the same store and held folders; a
    // plain assignment would build first and let the two overlap.
    sim_.reset();
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 0, .https = false});
    sim_->ServeUploads(File("held"));
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(sim_->httpPort()) + path; }
  FetchResult Post(const std::string& path, const std::string& body) {
    return client_.Fetch(Url(path), {}, [&](CURL* c) {
      // A new connection each time: libcurl resends a request whose reused
      // connection closed without an answer, which would hide the drop.
      curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    });
  }
  // The package size is passed apart from the bytes, so a test can state a wrong one, as
  // Block("gh", true, 3) does. later adds UploadType=1, which asks for appending. totalbytes stays
  // 9 whatever is sent.
  FetchResult Block(const std::string& bytes, bool later, size_t packageSize) {
    return Post(std::string(PrintServiceSim::kUploadPath) + "?orderid=O1&imageid=2&bundleid=3&randomnum=R&totalbytes=9" +
                    (later ? "&UploadType=1" : "") + "&PackageSize=" + std::to_string(packageSize),
                bytes);
  }
  std::string Size() {
    return Post(std::string(PrintServiceSim::kFileSizePath) + "?orderid=O1&imageid=2&bundleid=3", "").body;
  }

  CurlClient client_;
  std::unique_ptr<PrintServiceSim> sim_;
};

TEST_F(PrintServiceSimUploadTest, FirstBlocksReplaceLaterOnesAppendWhole) {
  EXPECT_NE(Block("abc", false, 3).body.find("<fileupload><code>0</code></fileupload>"), std::string::npos);
  EXPECT_NE(Block("def", true, 3).body.find("<code>0</code>"), std::string::npos);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "abcdef");
  // A block that is not its PackageSize is refused and stores nothing.
  EXPECT_NE(Block("gh", true, 3).body.find("<error"), std::string::npos);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "abcdef");
  // The refused block left no trace: the size is 3 + 3 = 6 and the digest is the MD5 of abcdef.
  EXPECT_NE(Size().find("<size>6</size><MD5>e80b5017098950fc58aad83c8c14978e</MD5>"), std::string::npos) << Size();
  // A first block drops all that was held, even when it is shorter than the old file.
  EXPECT_NE(Block("xy", false, 2).body.find("<code>0</code>"), std::string::npos);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "xy");
  // The first blocks are abc and xy, the later one is def. Bytes add up to 3 + 3 + 2 = 8: a
  // replaced file is not taken off again, and the refused block counts nowhere.
  const SimUploadStats stats = sim_->UploadStats();
  EXPECT_EQ(stats.firstBlocks, 2);
  EXPECT_EQ(stats.laterBlocks, 1);
  EXPECT_EQ(stats.bytesStored, 8u);
}

TEST_F(PrintServiceSimUploadTest, HeldFilesSurviveARestart) {
  Block("abc", false, 3);
  Restart();
  EXPECT_NE(Size().find("<size>3</size><MD5>900150983cd24fb0d6963f7d28e17f72</MD5>"), std::string::npos) << Size();
  // Appends to a file that an earlier simulator stored, so the held folder, not memory, must
  // supply the abc.
  Block("d", true, 1);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "abcd");
  sim_->SetHeld("O1", 2, 3, "zz");
  EXPECT_NE(Size().find("<size>2</size>"), std::string::npos);
}

TEST_F(PrintServiceSimUploadTest, KnobsFailChosenBlocks) {
  // The numbers count blocks as they arrive, from 1: the first fails with 500, the second is
  // stored but its connection dropped, the third gets an answer of another shape.
  sim_->SetUploadKnobs({.canUpload = 0, .failBlocks = {1}, .dropAfterStoring = {2}, .otherAnswer = {3}});
  EXPECT_EQ(Block("abc", false, 3).status, 500);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "");
  EXPECT_NE(Block("abc", false, 3).code, CURLE_OK);  // stored, then no answer
  EXPECT_EQ(sim_->Held("O1", 2, 3), "abc");
  // The third block is answered but not stored, so the file still ends at abc.
  EXPECT_NE(Block("d", true, 1).body.find("<answer>"), std::string::npos);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "abc");
  EXPECT_NE(client_.Fetch(Url(std::string(PrintServiceSim::kCanUploadPath) + "?id=O1")).body.find("CanUpload=\"0\""),
            std::string::npos);
  // The fourth block is in none of the lists above, so the path's knob alone refuses it, and
  // nothing is appended.
  sim_->SetKnobs(PrintServiceSim::kUploadPath, {.errorCode = 10044});
  EXPECT_NE(Block("e", true, 1).body.find("<error code=\"10044\""), std::string::npos);
  EXPECT_EQ(sim_->Held("O1", 2, 3), "abc");
  // An id that could leave the folder names no held file.
  EXPECT_NE(Post(std::string(PrintServiceSim::kFileSizePath) + "?orderid=..&imageid=2&bundleid=3", "").body.find("<error"),
            std::string::npos);
}

}  // namespace
}  // namespace zx::testing

namespace zx::testing {
namespace {

// A completion moves its order on as the service would: taken, the order's
// status becomes 3 (completed); refused, -1 (failed); a server error (5xx)
// leaves it as it was.
TEST_F(PrintServiceSimUploadTest, ACompletionSetsItsOrdersStatus) {
  struct Case {
    SimKnobs knobs;
    int status;
  };
  // Default knobs let the completion through. The statuses differ from case to case, so the trace
  // names the one that failed.
  for (const Case& c : {Case{{}, 3}, Case{{.errorCode = 4, .errorMessage = "refused"}, -1}, Case{{.status = 503}, 2}}) {
    SCOPED_TRACE(c.status);
    // Sets the order to 2 again; otherwise the 503 case would find the -1 that the refused case
    // left.
    sim_->SetOrder({.orderId = "O1", .random = "R", .status = 2});
    sim_->SetKnobs(PrintServiceSim::kCompletePath, c.knobs);
    // The transaction id is T while the order's random is R, and the first case still reaches 3: a
    // completion is not held to that match.
    Post(PrintServiceSim::kCompletePath,
         "<?xml version=\"1.0\"?>\n<request><completeorder version=\"unknown\" language=\"unknown\"><orderid>O1</orderid>"
         "<transactionid>T</transactionid></completeorder></request>");
    EXPECT_EQ(sim_->Order("O1")->status, c.status);
  }
}

}  // namespace
}  // namespace zx::testing
