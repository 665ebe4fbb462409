// The micro-blog client, its dialogs and the share flow, driven through
// blog-demo against the service simulator on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Postwire.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "viewer/VistelleBase64.h"

namespace {

using zx::testing::BlogKnobs;
using zx::testing::BlogServiceSim;

// Runs blog-demo as a child process against a simulator in the test process and judges it from two
// sides: the lines it prints and the requests the simulator logged. SetUp writes the simulator's
// address and the other settings to the registry before a child starts. A test then arranges
// pictures, accounts or prepared replies and calls Demo, which waits for the child's end, so
// output, stored settings and request log are complete when they are read. The log and the
// prepared replies last from one Demo call to the next within a test, so tests that count requests
// per run clear the log between runs.
constexpr char kLogin[] = "ViewPic_MicBlogLogin.xml";
// The .xml ending matters in searches: without it the log-in dialog's name would be a prefix of
// this one and the next.
constexpr char kSend[] = "ViewPic_MicBlogLogin2.xml";
constexpr char kResult[] = "ViewPic_MicBlogLogin3.xml";

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from a JPEG's first frame header; 0 x 0 when none.
std::pair<int, int> JpegSize(const std::string& bytes) {
  // Starts behind the two-byte start-of-image marker. The highest index read below is i + 8, which
  // the bound covers.
  for (size_t i = 2; i + 9 < bytes.size();) {
    if (static_cast<uint8_t>(bytes[i]) != 0xFF) return {0, 0};
    const uint8_t marker = static_cast<uint8_t>(bytes[i + 1]);
    // The length is big-endian and counts its own two bytes but not the marker's, hence the 2
    // added when stepping on: a segment at 2 with length 16 puts the next marker at 20.
    const size_t length = (static_cast<uint8_t>(bytes[i + 2]) << 8) | static_cast<uint8_t>(bytes[i + 3]);
    // Baseline, extended and progressive frames; other segments, such as the Huffman tables at
    // 0xC4, are stepped over.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      auto at = [&](size_t k) { return static_cast<int>(static_cast<uint8_t>(bytes[k])); };
      // Height comes before width in the header, after one precision byte, and is returned second:
      // 03 00 04 00 gives 1024 x 768.
      return {(at(i + 7) << 8) | at(i + 8), (at(i + 5) << 8) | at(i + 6)};
    }
    i += 2 + length;
  }
  return {0, 0};
}

class BlogFlowTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The test process itself draws and saves the pictures, so the library is set up here and not
    // just in the child.
    CPz4ImgFunc::Init();
    sim.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice 小"});
    sim.AddAccount({"bob@blog.test", "bobpass", "222", "Bob"});
    sim.AddAccount({"carol@blog.test", "carolpw", "333", "Carol"});
    Set(L"ServiceURL", zx::Utf8ToWide(sim.base()));
    Set(L"MailDomain", L"blog.test");
    Set(L"OfficialUID", L"777");
    Set(L"WebSite", L"https://blog.test");
  }
  static void Set(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, name, value),
              zx::registry::Result::Ok);
  }
  // Runs blog-demo to its end; its output, with the exit code checked.
  std::string Demo(std::vector<std::string> args) {
    args.insert(args.begin(), BLOG_DEMO);
    zx::testing::OutputChild child;
    EXPECT_TRUE(child.Start(args));
    // Zero is expected even when a log-in or post is refused, since the outcome is in the printed
    // text. The checks are non-fatal because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_EQ(child.Wait(), 0) << child.seen;
    return child.seen;
  }
  // Saves a 24-bit picture of the given size and returns its path. The pixels are left as created:
  // the tests look at dimensions and file bytes, not at what is drawn.
  std::string Picture(const char* name, int width, int height) {
    IPzDib* dib = CPz4ImgFunc::CreatePzDib(width, height, 24);
    EXPECT_NE(dib, nullptr);
    const auto path = File(std::string("pictures/") + name);
    EXPECT_TRUE(CPz4ImgFunc::SavePzDib2JpgFile(dib, zx::Utf8ToWide(path.string()).c_str()));
    dib->Release();
    return path.string();
  }
  std::vector<std::filesystem::path> TemporaryJpegs() {
    std::vector<std::filesystem::path> found;
    const auto temp = root() / "Temp";
    // The directory iterator would throw on a missing folder; no folder simply means no files left
    // behind.
    if (!std::filesystem::exists(temp)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp))
      if (entry.path().extension() == ".jpg") found.push_back(entry.path());
    return found;
  }
  std::wstring Stored(const wchar_t* key) {
    wchar_t buffer[260] = {};
    zx::GetProfileString(zx::ToPath(CPzPath::GetAppDataFile()), L"MicBolgLoginInfo", key, L"<none>", buffer, 260);
    return buffer;
  }
  // Returns the lines that begin with prefix, without their line breaks: "result " picks "result A
  // 2" out of "dialog A\nresult A 2\n". Empty text gives an empty list.
  static std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      // Without a final line break find returns npos, and the minimum then makes the end of the
      // text the end of the line.
      const size_t end = std::min(text.find('\n', at), text.size());
      if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  BlogServiceSim sim;
};

TEST_F(BlogFlowTest, LoginAnswersAndRefusals) {
  struct Case {
    const char* name;
    std::string password;
    BlogKnobs knobs;
    std::string expected;
  } cases[] = {
      {"right", "pw1234", {}, "login 1 uid=12345 nick=Alice 小\n"},
      {"wrong password", "nope12", {}, "login 0 error=错误:密码不正确\n"},
      {"server error", "pw1234", {.status = 500}, "login 0 error=未知错误\n"},
      {"huge reply", "pw1234", {.status = 200, .body = std::string(5000, 'u')}, "login 0 error=未知错误\n"},
      {"no user id", "pw1234", {.status = 200, .body = "token=abc&screen=x"}, "login 0 error=未知错误\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.ClearKnobs();
    // A status of zero marks the cases that keep the simulator's own answer. The last two cases
    // answer 200 and still count as failed log-ins, as neither reply holds a user_id.
    if (c.knobs.status) sim.SetKnobs("/login", c.knobs);
    sim.clearLog();
    EXPECT_EQ(Demo({"login", "alice@blog.test", c.password}), c.expected);
    const auto login = sim.requests("/login");
    // Exactly one request, also after a failure: the client does not try again on its own.
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].field("account"), "alice@blog.test");
    EXPECT_EQ(login[0].field("password"), c.password);
  }
}

TEST_F(BlogFlowTest, NothingIsSentWithoutAServiceAddress) {
  ASSERT_EQ(zx::registry::DeleteValue(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL"),
            zx::registry::Result::Ok);
  EXPECT_EQ(Demo({"login", "alice@blog.test", "pw1234"}), "login 0 error=未知错误\n");
  EXPECT_TRUE(sim.requests().empty());
}

TEST_F(BlogFlowTest, FlowPostsAFittedCopyAfterTheFollowAndLeavesNoTemporaryFile) {
  // Twice 1024 x 768 in both directions, so the fitted copy checked below keeps its shape without
  // rounding.
  const std::string big = Picture("big.jpg", 2048, 1536);
  const std::string out = Demo({"flow", big, "--account", "alice@blog.test", "--password", "pw1234"});
  EXPECT_EQ(Lines(out, "dialog "), (std::vector<std::string>{std::string("dialog ") + kLogin,
                                                             std::string("dialog ") + kSend,
                                                             std::string("dialog ") + kResult}))
      << out;
  EXPECT_EQ(Lines(out, "result "), (std::vector<std::string>{std::string("result ") + kLogin + " 2",
                                                             std::string("result ") + kSend + " 6",
                                                             std::string("result ") + kResult + " 6"}));
  const auto all = sim.requests();
  std::vector<std::string> order;
  for (const auto& r : all) order.push_back(r.path);
  // The order is part of the rule: the user is looked up and the follow made before the post. It
  // is a fatal check because the entries at 2 and 3 are read next.
  ASSERT_EQ(order, (std::vector<std::string>{"/login", "/user", "/follow", "/post"}));
  EXPECT_EQ(all[2].field("uid"), "777");
  // No --text was passed, so this is the text a post gets when the user typed nothing.
  EXPECT_EQ(all[3].field("text"), "分享图片");
  ASSERT_NE(all[3].part("pic"), nullptr);
  EXPECT_EQ(JpegSize(all[3].part("pic")->bytes), std::make_pair(1024, 768));
  EXPECT_TRUE(TemporaryJpegs().empty());

  sim.clearLog();
  Demo({"flow", big, "--account", "alice@blog.test", "--password", "pw1234", "--no-follow"});
  EXPECT_TRUE(sim.requests("/follow").empty());
  EXPECT_EQ(sim.requests("/post").size(), 1u);
}

// 1024 x 768 is the size the flow test's larger picture is reduced to, so a picture of just that
// size must go out byte for byte and under its own file name.
TEST_F(BlogFlowTest, SendDeliversAPictureThatFitsUnchanged) {
  const std::string mid = Picture("mid.jpg", 1024, 768);
  EXPECT_EQ(Demo({"send", "alice@blog.test", "pw1234", mid, "hello 你好"}), "send 1\n");
  const auto posts = sim.requests("/post");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].part("pic")->bytes, Slurp(mid));
  EXPECT_EQ(posts[0].part("pic")->fileName, "mid.jpg");
  EXPECT_EQ(posts[0].field("text"), "hello 你好");
  // A text beyond what the library takes is cut at a character.
  sim.clearLog();
  std::string longText;
  for (int i = 0; i < 131; ++i) longText += "字";
  EXPECT_EQ(Demo({"send", "alice@blog.test", "pw1234", mid, longText}), "send 1\n");
  // Each of the 131 characters takes 3 bytes in UTF-8. 86 of them make 258 bytes; an 87th would
  // end at 261, past the 259 the library text may hold.
  EXPECT_EQ(sim.requests("/post").at(0).field("text"), longText.substr(0, 86 * 3));
}

TEST_F(BlogFlowTest, CounterAfterTyping) {
  const std::string mid = Picture("mid.jpg", 320, 240);
  struct Case {
    int characters;
    std::string counter;
  } cases[] = {{0, "counter 你还可以输入130个字"}, {130, "counter 你还可以输入0个字"}, {131, "counter 已超出1个字"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.characters);
    std::vector<std::string> args{"flow", mid, "--account", "alice@blog.test", "--password", "pw1234"};
    if (c.characters) {
      std::string text;
      // Mixes one-byte and three-byte characters so that counting bytes would show: 130 characters
      // here are 65 + 195 = 260 bytes, yet the counter must reach 0.
      for (int i = 0; i < c.characters; ++i) text += i % 2 ? "字" : "a";
      args.insert(args.end(), {"--text", text});
    }
    EXPECT_EQ(Lines(Demo(args), "counter "), std::vector<std::string>{c.counter});
  }
}

TEST_F(BlogFlowTest, AccountAndPasswordChecksBeforeAnyRequest) {
  const std::string mid = Picture("mid.jpg", 320, 240);
  // Five and twenty-one characters, one short of the least length and one beyond the greatest, so
  // the dialog refuses both without asking the service.
  for (const char* password : {"12345", "123456789012345678901"}) {
    SCOPED_TRACE(password);
    const std::string out = Demo({"flow", mid, "--account", "alice@blog.test", "--password", password});
    EXPECT_EQ(Lines(out, "msgbox ").at(0), "msgbox 密码或账户错误！");
    EXPECT_TRUE(sim.requests("/login").empty());
    // Closed after a tried log-in that failed, the dialog ends the flow: no
    // send dialog follows.
    EXPECT_EQ(Lines(out, "result "), std::vector<std::string>{std::string("result ") + kLogin + " 2"});
    EXPECT_EQ(out.find(kSend), std::string::npos) << out;
    EXPECT_TRUE(sim.requests("/follow").empty());
  }
  // Six and twenty characters are fine; a bare name gets the service's mail domain.
  const std::string out = Demo({"flow", mid, "--account", "bob", "--password", "bobpass"});
  EXPECT_TRUE(Lines(out, "msgbox ").empty()) << out;
  ASSERT_EQ(sim.requests("/login").size(), 1u);
  EXPECT_EQ(sim.requests("/login")[0].field("account"), "bob@blog.test");
  // One that already holds an at sign stays refused.
  sim.clearLog();
  // The at sign keeps the mail domain from being added, so "bob@" is refused as it stands, with no
  // request.
  const std::string refused = Demo({"flow", mid, "--account", "bob@", "--password", "bobpass"});
  EXPECT_EQ(Lines(refused, "msgbox ").at(0), "msgbox 密码或账户错误！");
  EXPECT_TRUE(sim.requests("/login").empty());
}

// What decides the message is whether a service answered. With no address, or nothing listening on
// the port, the user is asked for the network; a refusal and a status 500 are both answers, and
// blame the account or password.
TEST_F(BlogFlowTest, ALoginNoServiceAnsweredAsksForTheNetworkNotForAnotherPassword) {
  const std::string mid = Picture("mid.jpg", 320, 240);
  const std::wstring service = zx::Utf8ToWide(sim.base());
  struct Case {
    const char* name;
    std::wstring service;  // empty: none set up
    const char* password;
    BlogKnobs knobs;
    const char* said;
  } cases[] = {
      {"no service set up", L"", "pw1234", {}, "msgbox 请连接网络"},
      {"nothing listening", L"http://127.0.0.1:1", "pw1234", {}, "msgbox 请连接网络"},
      {"wrong password", service, "nope12", {}, "msgbox 密码或账户错误！"},
      {"the service failing", service, "pw1234", {.status = 500}, "msgbox 密码或账户错误！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty address stands for the value being absent, so it is deleted instead of written as
    // an empty string.
    if (c.service.empty()) {
      ASSERT_EQ(zx::registry::DeleteValue(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL"),
                zx::registry::Result::Ok);
    } else {
      Set(L"ServiceURL", c.service);
    }
    sim.ClearKnobs();
    if (c.knobs.status) sim.SetKnobs("/login", c.knobs);
    const std::string out = Demo({"flow", mid, "--account", "alice@blog.test", "--password", c.password, "--auto", "0"});
    const std::vector<std::string> said = Lines(out, "msgbox ");
    ASSERT_FALSE(said.empty()) << out;
    EXPECT_EQ(said[0], c.said) << out;
    EXPECT_EQ(out.find(kSend), std::string::npos) << "no send dialog without a log-in\n" << out;
  }
}

TEST_F(BlogFlowTest, PasswordsOfSixAndTwentyCharactersReachTheService) {
  const std::string mid = Picture("mid.jpg", 320, 240);
  // Ten letters and ten digits, exactly the greatest length allowed; none of the accounts from
  // SetUp has so long a password.
  sim.AddAccount({"dave@blog.test", "abcdefghij0123456789", "444", "Dave"});
  struct Case {
    const char* account;
    const char* password;
  };
  // At each bound and one inside it: asked of the service, logged in, no box.
  for (const Case& c : {Case{"alice@blog.test", "pw1234"}, Case{"dave@blog.test", "abcdefghij0123456789"},
                        Case{"bob@blog.test", "bobpass"}}) {
    SCOPED_TRACE(c.password);
    sim.clearLog();
    const std::string out = Demo({"flow", mid, "--account", c.account, "--password", c.password, "--auto", "0"});
    EXPECT_TRUE(Lines(out, "msgbox ").empty()) << out;
    const auto login = sim.requests("/login");
    ASSERT_EQ(login.size(), 1u) << out;
    EXPECT_EQ(login[0].field("password"), c.password);
    EXPECT_EQ(login[0].status, 200);
  }
}

TEST_F(BlogFlowTest, RememberedAccountsAndAutomaticLogin) {
  const std::string mid = Picture("mid.jpg", 320, 240);
  const char* accounts[][2] = {{"alice@blog.test", "pw1234"}, {"bob@blog.test", "bobpass"}, {"carol@blog.test", "carolpw"}};
  for (const auto& a : accounts) Demo({"flow", mid, "--account", a[0], "--password", a[1], "--auto", "0"});
  EXPECT_EQ(Stored(L"Account_Count"), L"3");
  for (int i = 0; i < 3; ++i) {
    // The accounts are numbered from 0 in the order of their first log-in.
    const std::wstring stored = Stored((L"MicBolgEmail" + std::to_wstring(i)).c_str());
    EXPECT_EQ(stored, zx::Utf8ToWide(Base64Encode(accounts[i][0])));
    // Bob's address is the one that tests this: its 13 bytes leave one over after four groups of
    // three, so padded Base64 would end in two equals signs. The other two are 15 bytes and need
    // no padding.
    EXPECT_EQ(stored.find(L'='), std::wstring::npos);
  }
  // With automatic log-in off the password key is missing altogether, while the switch itself is
  // written as 0.
  EXPECT_EQ(Stored(L"MicBolgPassword"), L"<none>");
  EXPECT_EQ(Stored(L"MicBolgAutoLogin"), L"0");

  // With automatic log-in on, the next flow logs in at the first paint. The
  // file that keeps the password is its owner's alone, also one that was
  // readable by all before; so is its folder.
  namespace fs = std::filesystem;
  const fs::path ini = zx::ToPath(CPzPath::GetAppDataFile());
  fs::permissions(ini, fs::perms(0644));
  Demo({"flow", mid, "--account", "bob@blog.test", "--password", "bobpass", "--auto", "1"});
  EXPECT_EQ(Stored(L"MicBolgPassword"), zx::Utf8ToWide(Base64Encode("bobpass")));
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(ini.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  sim.clearLog();
  // Neither account nor password is passed, so the log-in seen below can only come from the
  // settings file.
  const std::string out = Demo({"flow", mid});
  EXPECT_EQ(Lines(out, "result "), (std::vector<std::string>{std::string("result ") + kLogin + " 2",
                                                             std::string("result ") + kSend + " 6",
                                                             std::string("result ") + kResult + " 6"}))
      << out;
  ASSERT_EQ(sim.requests("/login").size(), 1u);
  EXPECT_EQ(sim.requests("/login")[0].field("account"), "bob@blog.test");
  // Bob logged in again twice, and a known account is not added a second time.
  EXPECT_EQ(Stored(L"Account_Count"), L"3");
}

// Both halves end the send dialog with 5 rather than the 6 of a finished post, and no result
// dialog follows. The first post fails and leaves the dialog open with a message; the second is
// cut off by closing the dialog, which must bring up no message.
TEST_F(BlogFlowTest, FailedPostKeepsTheDialogAndAClosedOneEndsThePost) {
  const std::string mid = Picture("mid.jpg", 320, 240);
  sim.SetKnobs("/post", {.status = 500});
  std::string out = Demo({"flow", mid, "--account", "alice@blog.test", "--password", "pw1234"});
  EXPECT_EQ(Lines(out, "msgbox "), std::vector<std::string>{"msgbox 发送失败！"});
  // Still open after the box: the demo closes it with Escape.
  EXPECT_EQ(Lines(out, "result "), (std::vector<std::string>{std::string("result ") + kLogin + " 2",
                                                             std::string("result ") + kSend + " 5"}));

  // A post held far longer than any test runs: only the abort ends the demo.
  sim.SetKnobs("/post", {.delay = std::chrono::minutes(10)});
  out = Demo({"flow", mid, "--account", "alice@blog.test", "--password", "pw1234", "--close-send-after", "200"});
  EXPECT_TRUE(Lines(out, "msgbox ").empty()) << out;
  EXPECT_EQ(Lines(out, "result "), (std::vector<std::string>{std::string("result ") + kLogin + " 2",
                                                             std::string("result ") + kSend + " 5"}));
  EXPECT_EQ(out.find(kResult), std::string::npos);
  // The log was not cleared: one post is the failed one, the other the held one, which shows that
  // it had reached the service before the dialog closed.
  EXPECT_EQ(sim.requests("/post").size(), 2u);
}

}  // namespace
