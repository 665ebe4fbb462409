// The micro-blog client library against the service simulator on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "Postwire.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/Fixtures.h"

namespace {

using zx::testing::BlogKnobs;
using zx::testing::BlogServiceSim;

// Runs real exchanges between a CPostwire and a simulated service, then checks both sides: the
// status and reply the caller gets, and the requests the simulator logged. SetUp adds one account
// and stores the simulator's address in the registry. The client reads that address anew for each
// exchange, so a test can point it elsewhere with Configure. Googletest builds a new fixture for
// each test, so the simulator and the reply buffer are not shared between tests.
class PostwireTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The screen name holds a non-ASCII character on purpose: later checks compare it byte for
    // byte and so show that UTF-8 passes through unchanged.
    sim.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice 小"});
    Configure(sim.base());
  }
  // Returns void because ASSERT_EQ needs that. A failure leaves this helper but does not stop the
  // test that called it.
  static void Configure(const std::string& url) {
    ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL",
                                        zx::Utf8ToWide(url)),
              zx::registry::Result::Ok);
  }
  // LoginIn drops the earlier token before it sends anything, so a refused login leaves the client
  // without a session.
  int Login(CPostwire& client, const char* password = "pw1234") {
    return client.LoginIn("alice@blog.test", password, reply, sizeof reply);
  }
  std::string Picture(const std::string& bytes) {
    const auto path = File("pic/photo.jpg");
    // The stream is a temporary: it is closed at the end of this statement, so the bytes are in
    // the file before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  BlogServiceSim sim;
  char reply[260] = {};
};

TEST_F(PostwireTest, LoginSendsTheFormAndLaterCallsCarryTheToken) {
  CPostwire* made = nullptr;
  ASSERT_EQ(fnPostwire(&made), 1);
  std::unique_ptr<CPostwire> client(made);
  EXPECT_EQ(fnPostwire(nullptr), 0);

  ASSERT_EQ(Login(*client), 200);
  EXPECT_NE(std::strstr(reply, "user_id=12345"), nullptr) << reply;
  const auto login = sim.requests("/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].method, "POST");
  EXPECT_EQ(login[0].field("account"), "alice@blog.test");
  EXPECT_EQ(login[0].field("password"), "pw1234");
  EXPECT_EQ(login[0].authorization, "");

  char info[26000];
  ASSERT_EQ(client->GetUserInfo("12345", info, sizeof info), 200);
  EXPECT_NE(std::strstr(info, "<screen_name>Alice 小</screen_name>"), nullptr) << info;
  EXPECT_EQ(sim.requests("/user").at(0).query, "uid=12345");

  char answer[26000];
  EXPECT_EQ(client->AttchUserWithUID("777", answer, sizeof answer), 200);
  const auto follow = sim.requests("/follow");
  ASSERT_EQ(follow.size(), 1u);
  EXPECT_EQ(follow[0].field("uid"), "777");
  EXPECT_EQ(follow[0].authorization.rfind("Bearer ", 0), 0u);

  EXPECT_EQ(client->LoginOut(), 200);
  ASSERT_EQ(sim.requests("/logout").size(), 1u);
  // LoginOut sends first and forgets afterwards, so the logout still carries the same token as the
  // follow before it.
  EXPECT_EQ(sim.requests("/logout")[0].authorization, follow[0].authorization);
  // Forgotten: the next follow goes without a token and is refused.
  EXPECT_EQ(client->AttchUserWithUID("777", answer, sizeof answer), 401);
  EXPECT_EQ(sim.requests("/follow").back().authorization, "");
}

TEST_F(PostwireTest, FormValuesAreEncoded) {
  sim.AddAccount({"a&b=c+d@blog.test", "p&ss=w rd%", "9", "x"});
  CPostwire client;
  EXPECT_EQ(client.LoginIn("a&b=c+d@blog.test", "p&ss=w rd%", reply, sizeof reply), 200);
  const auto login = sim.requests("/login");
  ASSERT_EQ(login.size(), 1u);
  // The password would split the form if sent raw. It goes out as "p%26ss%3Dw%20rd%25"; with a
  // bare & there would be a third field.
  EXPECT_EQ(login[0].form.size(), 2u);
  EXPECT_EQ(login[0].field("password"), "p&ss=w rd%");
}

TEST_F(PostwireTest, RefusalsAnswerTheStatusAndTheBody) {
  CPostwire client;
  EXPECT_EQ(Login(client, "wrong"), 403);
  EXPECT_NE(std::strstr(reply, BlogServiceSim::kPasswordError), nullptr) << reply;

  sim.SetKnobs("/login", {.status = 500});
  EXPECT_EQ(Login(client), 500);
  // The buffer still held the text of the refusal above. LoginIn empties it before the exchange,
  // so a reply without a body leaves nothing old behind.
  EXPECT_STREQ(reply, "");
}

TEST_F(PostwireTest, RepliesAreCutToTheBufferAndTerminated) {
  sim.SetKnobs("/login", {.status = 200, .body = std::string(5000, 'x')});
  CPostwire client;
  char small[16];
  // Filled with a visible byte, so the terminator that ends the string below must have been
  // written by the client: 15 characters and a zero in 16 bytes.
  std::memset(small, 'y', sizeof small);
  EXPECT_EQ(client.LoginIn("alice@blog.test", "pw1234", small, sizeof small), 200);
  EXPECT_EQ(std::string(small), std::string(15, 'x'));
  // A null buffer or a zero size is fine too.
  EXPECT_EQ(client.LoginIn("alice@blog.test", "pw1234", nullptr, 0), 200);
  char one = 'z';
  // With a size of 1 there is room for size - 1 = 0 characters, so just the terminator is written.
  EXPECT_EQ(client.LoginIn("alice@blog.test", "pw1234", &one, 1), 200);
  EXPECT_EQ(one, '\0');
}

TEST_F(PostwireTest, ARepliesBodyIsCutAtOneMebibyteWithoutAnError) {
  std::string huge(10 << 20, 'x');
  huge.replace(0, 9, "<user><id>");
  sim.SetKnobs("/user", {.status = 200, .body = huge});
  CPostwire client;
  // A caller's usual buffer gets its share, with the service's status.
  std::vector<char> info(26000, '\1');
  // Collect ends the transfer at the cap by returning 0, which libcurl reports as a write error.
  // Run accepts that error because the body is marked as capped, so the service's 200 still comes
  // back.
  EXPECT_EQ(client.GetUserInfo("12345", info.data(), static_cast<int>(info.size())), 200);
  EXPECT_EQ(std::string(info.data()), huge.substr(0, info.size() - 1));
  // A buffer larger than the cap shows where the body was cut.
  std::vector<char> all((12 << 20), '\1');
  EXPECT_EQ(client.GetUserInfo("12345", all.data(), static_cast<int>(all.size())), 200);
  // The buffer holds 12 MiB and the service offers about 10, so a length of exactly 1048576 can
  // come from neither and must be the cap.
  EXPECT_EQ(std::strlen(all.data()), size_t{1} << 20);
}

TEST_F(PostwireTest, TheTokenStaysInTheClientAndGoesAtTheLogOut) {
  CPostwire client;
  char answer[26000];
  std::memset(answer, 'y', sizeof answer);
  ASSERT_EQ(client.LoginIn("alice@blog.test", "pw1234", answer, sizeof answer), 200);
  // The user's items reach the caller, the token does not.
  EXPECT_EQ(std::string(answer), "user_id=12345&screen=Alice 小");
  char follow[260];
  ASSERT_EQ(client.AttchUserWithUID("777", follow, sizeof follow), 200);
  const std::string bearer = sim.requests("/follow").at(0).authorization;
  ASSERT_EQ(bearer.rfind("Bearer ", 0), 0u);
  const std::string token = bearer.substr(7);
  // An empty string is found at position 0 of any text, so the searches below mean something only
  // with a real token.
  ASSERT_FALSE(token.empty());
  // Searches the whole array, not just up to the terminator, so a token left behind the end of the
  // reply would be found too.
  EXPECT_EQ(std::string(answer, sizeof answer).find(token), std::string::npos);
  EXPECT_EQ(std::string(follow).find(token), std::string::npos);
  EXPECT_EQ(client.LoginOut(), 200);
  EXPECT_EQ(client.AttchUserWithUID("777", follow, sizeof follow), 401);
  EXPECT_EQ(sim.requests("/follow").back().authorization, "");
}

TEST_F(PostwireTest, SendPostsTheTextAndThePictureBytes) {
  CPostwire client;
  ASSERT_EQ(Login(client), 200);
  std::string bytes("\xFF\xD8\xFF\xE0", 4);
  // The product is cut to one byte. 7 and 256 share no factor, so 3000 steps pass through all 256
  // byte values, among them zero, CR and LF, which a text-mode step on the way would damage.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  const std::string path = Picture(bytes);
  EXPECT_EQ(client.SendTxtAndPic("分享图片 & more", path.c_str(), reply, sizeof reply), 200);
  const auto posts = sim.requests("/post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].field("text"), "分享图片 & more");
  const auto* pic = posts[0].part("pic");
  ASSERT_NE(pic, nullptr);
  // The form carries the last part of the path; the directory it was read from is not sent.
  EXPECT_EQ(pic->fileName, "photo.jpg");
  EXPECT_EQ(pic->bytes, bytes);

  // A missing picture sends nothing.
  EXPECT_EQ(client.SendTxtAndPic("x", (path + ".gone").c_str(), reply, sizeof reply), 0);
  // Attaching the file fails before Run is reached, so the count stays at the one post from above.
  EXPECT_EQ(sim.requests("/post").size(), 1u);
}

TEST_F(PostwireTest, OnlySecureOrLoopbackAddressesAreUsed) {
  const std::string port = std::to_string(std::stoi(sim.base().substr(sim.base().rfind(':') + 1)));
  // A trailing slash is trimmed before the request path is added. "127.0.0.1.evil.test" starts
  // like a loopback address, but its letters make it a name, so plain http is refused. A query is
  // refused because the request path would be appended behind it.
  struct Case {
    std::string url;
    bool used;
  } cases[] = {
      {sim.base(), true},
      {sim.base() + "/", true},
      {"http://localhost:" + port, true},
      {"", false},
      {"http://127.0.0.1.evil.test:" + port, false},
      {"http://10.0.0.1:" + port, false},
      {"ftp://127.0.0.1:" + port, false},
      {"http://127.0.0.1:" + port + "/?q=1", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Configure(c.url);
    sim.clearLog();
    CPostwire client;
    const int status = Login(client);
    EXPECT_EQ(status, c.used ? 200 : 0);
    // A status of 0 would also come from a connection that failed, so the log is checked as well.
    // It was cleared for this case, so a used address shows exactly one request.
    EXPECT_EQ(sim.requests().size(), c.used ? 1u : 0u);
  }
  // No value at all: nothing is sent either.
  ASSERT_EQ(zx::registry::DeleteValue(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL"),
            zx::registry::Result::Ok);
  sim.clearLog();
  CPostwire client;
  EXPECT_EQ(Login(client), 0);
  EXPECT_TRUE(sim.requests().empty());
}

TEST_F(PostwireTest, HttpsNeedsATrustedCertificate) {
  BlogServiceSim secure(BlogServiceSim::Options{.tls = true});
  secure.AddAccount({"alice@blog.test", "pw1234", "12345", "A"});
  Configure(secure.base());
  {
    CPostwire client;
    EXPECT_EQ(Login(client), 0);  // the test CA is not trusted yet
  }
  // Trust lasts until the end of the test. The TLS settings are read for each exchange, so the
  // login below already sees it, and nothing else has changed since the refused one.
  zx::testing::ScopedTestCaTrust trust;
  CPostwire client;
  EXPECT_EQ(Login(client), 200);
}

TEST_F(PostwireTest, AbortEndsARunningSendAndLaterOnesUntilReset) {
  CPostwire client;
  ASSERT_EQ(Login(client), 200);
  const std::string path = Picture("\xFF\xD8 picture");
  sim.SetKnobs("/post", {.delay = std::chrono::seconds(30)});
  // -1 is not a status the client returns here, so the 0 checked below must have been stored by
  // the worker.
  std::atomic<int> status{-1};
  std::thread worker([&] {
    char answer[260];
    status = client.SendTxtAndPic("x", path.c_str(), answer, sizeof answer);
  });
  // The login is the first request and the post the second. Waiting for both makes sure that Abort
  // meets an exchange in progress, not one that has yet to start.
  ASSERT_TRUE(sim.waitForRequests(2, std::chrono::seconds(30)));
  client.Abort();
  worker.join();  // well before the 30 s reply
  EXPECT_EQ(status, 0);

  sim.ClearKnobs();
  char answer[26000];
  // The delay is gone, so this 0 comes from the abort flag alone: Run sees it before the transfer
  // is started, and nothing reaches the service.
  EXPECT_EQ(client.AttchUserWithUID("1", answer, sizeof answer), 0);
  EXPECT_EQ(sim.requests("/follow").size(), 0u);
  client.ResetAbort();
  // Works without a new login: an abort leaves the token in place, and without one the service
  // would answer 401.
  EXPECT_EQ(client.AttchUserWithUID("1", answer, sizeof answer), 200);
}

}  // namespace
