// The micro-blog share of the installed viewer as a person meets it, against
// the service simulator on 127.0.0.1: the share menu below its button, the
// log-in dialog typed into (with and without a window manager), its refusals
// as message boxes, the send dialog's busy animation while the post waits,
// the failed post's message, and the result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Postwire.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/PersonDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::BlogKnobs;
using zx::testing::BlogServiceSim;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

class BlogPersonX11Test : public ::testing::Test {
 protected:
  void StartDesktop(bool windowManager) {
    if (!PersonDriver::Have({"openbox", "convert"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or imagemagick";
    PersonDriver::Desktop desktop;
    desktop.openbox = windowManager;
    ASSERT_TRUE(person.Start(desktop));
    sim.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice"});
    // The service's settings where the installed client reads them: the
    // machine hive under the programs' root.
    const char* saved = std::getenv("ZENTRIX_ROOT");
    const std::string savedRoot = saved ? saved : "";
    setenv("ZENTRIX_ROOT", person.root().c_str(), 1);
    for (const auto& [name, value] : {std::pair<const wchar_t*, std::string>{L"ServiceURL", sim.base()},
                                      {L"MailDomain", "blog.test"}, {L"OfficialUID", "777"},
                                      {L"WebSite", "https://blog.test"}})
      ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, name, zx::Utf8ToWide(value)),
                zx::registry::Result::Ok);
    if (saved) setenv("ZENTRIX_ROOT", savedRoot.c_str(), 1);
    else unsetenv("ZENTRIX_ROOT");
    picture = person.root() / "sky.jpg";
    person.Tool("convert", {"-size", "320x240", "gradient:skyblue-navy", picture.string()});
    ASSERT_TRUE(fs::exists(picture));
    viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()}, {"LANG=C.UTF-8"});
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Find("_btn_sharetofridends", &frame, &share); }, 60s))
        << person.DumpText() << viewer->Output();
  }

  bool Find(const std::string& name, DumpedWindow* w, DumpedControl* c, const std::string& caption = "") const {
    return person.FindControl(name, w, c, caption) && c->shown;
  }
  bool WaitShown(const std::string& name, const std::string& caption = "") const {
    return PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl c;
      return Find(name, &w, &c, caption);
    });
  }
  bool Gone(const std::string& caption) const {
    for (const DumpedWindow& w : person.Dump())
      if (w.caption == caption) return false;
    return true;
  }
  // A message box window with that text in its dump once it shows.
  bool WaitMessage(const std::string& text) const {
    return PersonDriver::WaitUntil(
        [&] { return person.DumpText().find(text) != std::string::npos; });
  }
  // Opens the share menu and picks its middle item, the micro-blog.
  void ShareToBlog() {
    ASSERT_TRUE(person.ClickControl("_btn_sharetofridends"));
    ScreenBox menu;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        if (w.caption == "menu") menu = w.box;
      return menu.h > 40;
    })) << person.DumpText();
    // Below its button: the button stays clickable, the menu covers none of it.
    EXPECT_GE(menu.y, frame.box.y + share.box.y + share.box.h);
    person.Screenshot("share-menu");
    const std::string dump = person.DumpText();
    EXPECT_NE(dump.find("分享到微博"), std::string::npos) << "the product's language under C.UTF-8\n" << dump;
    EXPECT_EQ(dump.find("Share to micro-blog"), std::string::npos) << dump;
    person.Click(menu.x + menu.w / 2, menu.y + menu.h / 2);
    ASSERT_TRUE(WaitShown("_combAccount")) << person.DumpText();
  }
  std::string TextOf(const std::string& name) const {
    for (const DumpedWindow& w : person.Dump())
      if (w.Control(name)) return w.Text(name);
    return "";
  }
  // The busy picture's pixels, as the screen shows them now.
  std::string BusyPixels(const ScreenBox& at, const std::string& name) const {
    const fs::path shot = person.Screenshot(name);
    return person.Tool("convert", {shot.string(), "-crop",
                                   std::to_string(at.w) + "x" + std::to_string(at.h) + "+" + std::to_string(at.x) +
                                       "+" + std::to_string(at.y),
                                   "-format", "%#", "info:"});
  }

  PersonDriver person;
  BlogServiceSim sim;
  fs::path picture;
  PersonProgram* viewer = nullptr;
  DumpedWindow frame;
  DumpedControl share;
};

TEST_F(BlogPersonX11Test, TheWholeFlowInTheViewerWithItsMessagesAndTheBusyAnimation) {
  StartDesktop(true);
  ShareToBlog();

  // No password: told so; then a password under six characters: refused
  // without asking the service.
  ASSERT_TRUE(person.ClickControl("_combAccount"));
  person.Type("alice@blog.test");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return TextOf("_combAccount") == "alice@blog.test"; }))
      << person.DumpText();
  person.Keys({"Return"});
  ASSERT_TRUE(WaitMessage("请输入密码")) << person.DumpText();
  person.Screenshot("no-password");
  person.Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.DumpText().find("请输入密码") == std::string::npos; }));
  ASSERT_TRUE(person.ClickControl("_txtPwd"));
  person.Type("12345");
  person.Keys({"Return"});
  ASSERT_TRUE(WaitMessage("密码或账户错误！")) << person.DumpText();
  person.Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.DumpText().find("密码或账户错误！") == std::string::npos; }));
  EXPECT_TRUE(sim.requests("/login").empty());

  // Six characters: logged in, on to the send dialog.
  ASSERT_TRUE(person.ClickControl("_txtPwd"));
  person.Keys({"ctrl+a", "BackSpace"});
  person.Type("pw1234");
  person.Keys({"Return"});
  ASSERT_TRUE(WaitShown("_edtDesc")) << person.DumpText() << viewer->Output();
  ASSERT_EQ(sim.requests("/login").size(), 1u);
  EXPECT_EQ(sim.requests("/login")[0].field("password"), "pw1234");

  ASSERT_TRUE(person.ClickControl("_edtDesc"));
  person.Type("sky");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return TextOf("_edtDesc") == "sky"; })) << person.DumpText();

  // A post that fails after a while: the busy frames change while it waits,
  // then the failure's message.
  sim.SetKnobs("/post", BlogKnobs{.status = 500, .delay = 4000ms});
  ASSERT_TRUE(person.ClickControl("_btnSend"));
  DumpedWindow dialog;
  DumpedControl busy;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Find("image_loading", &dialog, &busy); })) << person.DumpText();
  const ScreenBox at{dialog.box.x + busy.box.x, dialog.box.y + busy.box.y, busy.box.w, busy.box.h};
  const std::string first = BusyPixels(at, "busy-1");
  bool changed = false;
  PersonDriver::WaitUntil([&] { return changed = BusyPixels(at, "busy-n") != first; }, 3000ms);
  EXPECT_TRUE(changed) << "the busy picture moves while the post waits";
  ASSERT_TRUE(WaitMessage("发送失败！")) << person.DumpText();
  person.Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.DumpText().find("发送失败！") == std::string::npos; }));

  // Again, now answered: the result dialog, and its OK ends the flow.
  sim.ClearKnobs();
  ASSERT_TRUE(person.ClickControl("_btnSend"));
  ASSERT_TRUE(WaitShown("_btnOk")) << person.DumpText() << viewer->Output();
  person.Screenshot("result");
  ASSERT_TRUE(person.ClickControl("_btnOk"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Gone("BlogLogin"); })) << person.DumpText();
  const auto posts = sim.requests("/post");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts.back().status, 200);
  EXPECT_EQ(posts.back().field("text"), "sky");
  EXPECT_TRUE(viewer->Running());
}

TEST_F(BlogPersonX11Test, TheLoginFieldsTakeTypedTextWithoutAWindowManager) {
  StartDesktop(false);
  ShareToBlog();
  ASSERT_TRUE(person.ClickControl("_combAccount"));
  person.Type("alice@blog.test");
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return TextOf("_combAccount") == "alice@blog.test"; }))
      << person.DumpText();
  ASSERT_TRUE(person.ClickControl("_txtPwd"));
  person.Type("pw1234");
  person.Keys({"Return"});
  EXPECT_TRUE(WaitShown("_edtDesc")) << person.DumpText() << viewer->Output();
  ASSERT_EQ(sim.requests("/login").size(), 1u);
  EXPECT_EQ(sim.requests("/login")[0].field("password"), "pw1234");
}

}  // namespace
