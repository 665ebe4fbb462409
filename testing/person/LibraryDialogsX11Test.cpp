// The messages and questions of the library layer (platform/Dialogs.h)
// reach a person as windows of the installed viewer under Openbox.
#include <gtest/gtest.h>

#include <string>

#include "person/Loopback.h"
#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

class LibraryDialogsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or X tools";
    ASSERT_TRUE(person.Start());
    KeepToLoopback(person);
  }
  PersonDriver person;
};

TEST_F(LibraryDialogsX11Test, TheMicroBlogsEmptyAccountMessageIsAWindow) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Nosuch"});
  ASSERT_NE(viewer, nullptr);
  // The share menu opens under the pointer; its second item is the micro-blog.
  DumpedWindow frame;
  DumpedControl share;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.FindControl("_btn_sharetofridends", &frame, &share); }))
      << person.DumpText() << viewer->Output();
  const ScreenBox at = person.Geometry(frame.id);
  // From the middle of the frame, clear of the other menu buttons.
  person.MoveMouse(at.x + at.w / 2, at.y + at.h / 2);
  person.MoveMouse(at.x + share.box.x + share.box.w / 2, at.y + share.box.y + share.box.h / 2);
  const std::string menu = person.WaitWindow("vistelle", "menu");
  ASSERT_FALSE(menu.empty()) << person.DumpText();
  const ScreenBox items = person.Geometry(menu);
  person.Click(items.x + 40, items.y + 1 + 26 + 13);

  // The log-in window; logging in without an account gets the library's message.
  ASSERT_TRUE(person.ClickControl("_btnLogin", "BlogLogin")) << person.DumpText() << viewer->Output();
  const std::string box = person.WaitWindow("vistelle", "温馨提示");
  ASSERT_FALSE(box.empty()) << person.DumpText() << viewer->Output();
  EXPECT_NE(person.DumpText().find("请输入账号"), std::string::npos) << person.DumpText();
  person.Screenshot("message");
  EXPECT_TRUE(viewer->Running());
}

}  // namespace
}  // namespace zx::testing
