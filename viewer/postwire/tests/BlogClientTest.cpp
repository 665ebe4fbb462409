// The viewer's micro-blog client and the frame's part over it, in process,
// against the service simulator.
#include <gtest/gtest.h>

#include "Postwire.h"
#include "blog/PzBlogClient.h"
#include "blog/PzBlogFrame.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/Fixtures.h"

namespace {

// Checks the client from three sides: the values it returns, the requests the simulator recorded
// and the launches caught by a recorder. The fixture registers one account and writes the
// simulator's address to the registry before a test body makes its client. Tests add further
// settings through Set, and the last one goes through the frame's sender instead of the client.
class BlogClientTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    sim.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice 小"});
    Set(L"ServiceURL", zx::Utf8ToWide(sim.base()));
  }
  static void Set(const wchar_t* name, const std::wstring& value) {
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its body runs on.
    ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, name, value),
              zx::registry::Result::Ok);
  }
  zx::testing::BlogServiceSim sim;
};

TEST_F(BlogClientTest, LogoutForgetsTheUserUntilTheNextLogin) {
  Set(L"WebSite", L"https://blog.test");
  zx::ScopedLaunchRecorder launches;
  CPzBlogClient client(nullptr);
  // Before a log-in there is no user id, so both calls must answer 0.
  EXPECT_EQ(client.FollowOfficial(), 0);
  EXPECT_EQ(client.OpenProfile(), 0);

  std::wstring error = L"untouched";
  ASSERT_EQ(client.Login(L"alice@blog.test", L"pw1234", &error), 1);
  // A successful log-in leaves the caller's error string as it was.
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(client.UserId(), L"12345");
  EXPECT_EQ(client.GetNickName(), L"Alice 小");
  EXPECT_EQ(client.FollowOfficial(), 1);
  ASSERT_EQ(sim.requests("/follow").size(), 1u);
  // This test sets no OfficialUID, so the built-in default must be what goes out.
  EXPECT_EQ(sim.requests("/follow")[0].field("uid"), zx::WideToUtf8(kDefaultOfficialUid));
  EXPECT_EQ(client.OpenProfile(), 1);
  ASSERT_EQ(launches.launches().size(), 1u);
  EXPECT_EQ(launches.launches()[0].argv.back(), L"https://blog.test/12345/profile");

  // The session token never leaves the library: nothing the client hands
  // out holds it, before or after the log-out.
  const std::string bearer = sim.requests("/follow")[0].authorization;
  // Guards the cut below: "Bearer " takes 7 characters, so more than 7 means a token that is not
  // empty. An empty one would be found in every string and make holdsToken always true.
  ASSERT_GT(bearer.size(), 7u);
  const std::wstring token = zx::Utf8ToWide(bearer.substr(7));
  auto holdsToken = [&] {
    for (const std::wstring& held : {client.Account(), client.UserId(), client.GetNickName()})
      if (held.find(token) != std::wstring::npos) return true;
    return false;
  };
  EXPECT_FALSE(holdsToken());

  EXPECT_EQ(client.Logout(), 1);
  EXPECT_FALSE(holdsToken());
  EXPECT_EQ(sim.requests("/logout").size(), 1u);
  EXPECT_EQ(client.UserId(), L"");
  EXPECT_EQ(client.GetNickName(), L"");
  EXPECT_EQ(client.FollowOfficial(), 0);
  EXPECT_EQ(client.OpenProfile(), 0);
  // Both counts are still 1 from before the log-out, so the two refused calls sent no request and
  // opened no page.
  EXPECT_EQ(sim.requests("/follow").size(), 1u);
  EXPECT_EQ(launches.launches().size(), 1u);
}

TEST_F(BlogClientTest, TheOfficialAccountAndTheSitesAreSettings) {
  Set(L"OfficialUID", L"4242");
  zx::ScopedLaunchRecorder launches;
  CPzBlogClient client(nullptr);
  ASSERT_EQ(client.Login(L"alice@blog.test", L"pw1234", nullptr), 1);
  client.FollowOfficial();
  // at(0) throws when no follow request arrived, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(sim.requests("/follow").at(0).field("uid"), "4242");
  // No web site configured: no page to open.
  EXPECT_EQ(client.OpenProfile(), 0);
  EXPECT_TRUE(launches.launches().empty());
}

TEST_F(BlogClientTest, OnlyAWebSiteOpensTheProfile) {
  CPzBlogClient client(nullptr);
  ASSERT_EQ(client.Login(L"alice@blog.test", L"pw1234", nullptr), 1);
  const struct {
    const wchar_t* site;
    bool opens;
  } sites[] = {{L"https://site.blog.test", true},
               {L"file:///etc/passwd", false},
               {L"/usr/bin/xterm", false},
               {L"javascript:alert(1)", false},
               {L"", false}};
  for (const auto& c : sites) {
    SCOPED_TRACE(zx::WideToUtf8(c.site));
    // The site changes after the log-in while the same client stays in use, so the first row
    // passes only if OpenProfile sees the value set here.
    Set(L"WebSite", c.site);
    // A new recorder for each row starts its count at zero.
    zx::ScopedLaunchRecorder launches;
    client.OpenProfile();
    ASSERT_EQ(launches.launches().size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(launches.launches()[0].argv,
                (std::vector<std::wstring>{L"xdg-open", std::wstring(c.site) + L"/12345/profile"}));
    }
  }
}

TEST_F(BlogClientTest, TheSenderPostsTheDefaultTextForAnEmptyOne) {
  const auto picture = File("p.jpg");
  // These bytes do not decode as an image, yet the post must succeed and carry them unchanged.
  zx::testing::WriteBytes(picture, "not really a picture");
  // The frame gets no host, a network test that always answers 1 and a settings file of its own.
  CPzBlogFrame frame({nullptr, [] { return 1; }, File("user.ini").wstring()});
  ASSERT_EQ(frame.BlogLogin(L"alice@blog.test", L"pw1234", nullptr), 1);
  IPzBlogSender* sender = &frame;
  EXPECT_EQ(sender->Send(zx::Utf8ToWide(picture.string()).c_str(), L""), 1);
  // A null text must be treated like an empty one.
  EXPECT_EQ(sender->Send(zx::Utf8ToWide(picture.string()).c_str(), nullptr), 1);
  const auto posts = sim.requests("/post");
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& post : posts) {
    EXPECT_EQ(post.field("text"), "分享图片");
    EXPECT_EQ(post.part("pic")->bytes, "not really a picture");
  }
  // From here the service answers posts with status 500, which the sender must report as 0.
  sim.SetKnobs("/post", {.status = 500});
  EXPECT_EQ(sender->Send(zx::Utf8ToWide(picture.string()).c_str(), L"x"), 0);
}

}  // namespace
