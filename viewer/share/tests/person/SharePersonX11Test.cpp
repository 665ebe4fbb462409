// "Send by e-mail" in the installed viewer, picked from the share menu as a
// person would, with a composer first on PATH that finds no mail program
// only after a while (the desktop's tries every browser first): the frame
// stays usable meanwhile and then says once, in the product's language,
// that there is no mail program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FramePerson.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

class SharePersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "xwininfo"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start());
  }

  ScreenBox OnScreen(const std::string& name) const { return frame_person::OnScreen(*person_, name); }
  std::string Message() const { return frame_person::Message(*person_); }
  bool MenuWindow(ScreenBox* box) const { return frame_person::MenuWindow(*person_, box); }
  bool OpenShareMenu(ScreenBox* menu) const { return frame_person::OpenShareMenu(*person_, menu); }

  std::unique_ptr<PersonDriver> person_;
};

TEST_F(SharePersonX11Test, SendByEmailWithoutAMailProgramSaysSoOnceInTheProductsLanguage) {
  struct Case {
    const char* language;
    const char* message;
  } cases[] = {{"cs", "加载 MAPI 动态库失败！"}, {"en", "Load MAPI dll failure!"}};
  const fs::path picture = person_->root() / "IMG_0001.jpg";
  ASSERT_TRUE(frame_person::WritePicture(picture));
  // The composer: it gives up (no mail program) once the test lets it.
  const fs::path bin = person_->root() / "bin";
  fs::create_directories(bin);
  const std::string go = (bin / "go").string(), ran = (bin / "ran").string();
  zx::testing::WriteBytes(bin / "xdg-email", "#!/bin/sh\ntouch '" + ran + "'\nwhile [ ! -e '" + go +
                                                 "' ]; do sleep 0.05; done\nexit 3\n");
  fs::permissions(bin / "xdg-email", fs::perms::owner_all);
  const char* path = std::getenv("PATH");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    fs::remove(go);
    fs::remove(ran);
    // The product's language from its settings; the gift request goes nowhere.
    person_->ProgramFile("Craftory.ini", std::string("[General]\nLanguage=") + c.language +
                                             "\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
    PersonProgram* viewer = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()},
                                         {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(viewer);
    ASSERT_FALSE(person_->WaitManaged(*viewer).empty()) << viewer->Output();

    ScreenBox menu;
    ASSERT_TRUE(OpenShareMenu(&menu)) << viewer->Output();
    // It drops below its button, its items in line with the button's left edge.
    const ScreenBox button = OnScreen("_btn_sharetofridends");
    EXPECT_EQ(menu.y, button.y + button.h);
    EXPECT_EQ(menu.x + 1, button.x);
    // Items of 26 inside a 1-pixel border, a 3-pixel shadow; e-mail is the last.
    const int items = (menu.h - 5) / 26;
    ASSERT_GE(items, 1);
    // The pointer comes to rest on the item before the click, as a hand's does.
    const int itemX = menu.x + 40, itemY = menu.y + 1 + 26 * (items - 1) + 13;
    person_->MoveMouse(itemX, itemY - 6);
    person_->MoveMouse(itemX, itemY);
    person_->Click(itemX, itemY);
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return fs::exists(ran); })) << viewer->Output();

    // While the composer works, the window answers: the menu opens again
    // and Escape closes it; nothing has been said yet.
    ASSERT_TRUE(OpenShareMenu(&menu));
    person_->Keys({"Escape"});
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !MenuWindow(&menu); }));
    EXPECT_EQ(Message(), "");

    zx::testing::WriteBytes(go, "");
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Message() == c.message; })) << Message();
    DumpedWindow box;
    DumpedControl caption;
    ASSERT_TRUE(person_->FindControl("txt_Caption", &box, &caption));
    EXPECT_EQ(box.Text("txt_Caption"), "Zentrix Craftory") << "the box names the product";
    person_->Screenshot(std::string("no-mail-program-") + c.language);
    ASSERT_TRUE(person_->ClickControl("butn_ok"));
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Message().empty(); }));
    // Said once: no second box follows.
    EXPECT_FALSE(PersonDriver::WaitUntil([&] { return !Message().empty(); }, 1500ms)) << Message();
    viewer->Signal(SIGKILL);
    viewer->WaitExit(PersonDriver::kBound);
    EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
  }
}

// Pointed at, the share button opens its menu; the click a person makes on
// the button a moment later leaves it open, each time. The view page's
// plug-in menu drops below its button as the share menu does, clear of the
// frame's tool bar above it.
TEST_F(SharePersonX11Test, AClickOnThePointedAtShareButtonLeavesItsMenuOpenAndThePlugInMenuDropsBelow) {
  const fs::path picture = person_->root() / "IMG_0001.jpg";
  ASSERT_TRUE(frame_person::WritePicture(picture));
  person_->ProgramFile("Craftory.ini", "[General]\nLanguage=cs\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
  PersonProgram* viewer = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()});
  ASSERT_TRUE(viewer);
  ASSERT_FALSE(person_->WaitManaged(*viewer).empty()) << viewer->Output();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ScreenBox menu;
    ASSERT_TRUE(OpenShareMenu(&menu)) << viewer->Output();
    const ScreenBox button = OnScreen("_btn_sharetofridends");
    person_->Click(button.x + button.w / 2, button.y + button.h / 2);
    // However long a person looks at it: open, where it was.
    EXPECT_FALSE(PersonDriver::WaitUntil([&] { return !MenuWindow(&menu); }, 1500ms)) << "closed by the click";
    ScreenBox still;
    EXPECT_TRUE(MenuWindow(&still) && still == menu);
    person_->Keys({"Escape"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !MenuWindow(&menu); }));
  }

  // The plug-in menu, clicked open from the view page's tool bar.
  ScreenBox plug;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (plug = OnScreen("_btn_plug1")).w > 0; })) << person_->DumpText();
  const ScreenBox toolbar = OnScreen("_toolbar");
  person_->MoveMouse(plug.x + plug.w / 2, plug.y + plug.h / 2);
  person_->Click(plug.x + plug.w / 2, plug.y + plug.h / 2);
  ScreenBox menu;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return MenuWindow(&menu); })) << viewer->Output();
  EXPECT_EQ(menu.y, plug.y + plug.h);
  EXPECT_EQ(menu.x + 1, plug.x);
  EXPECT_GE(menu.y, toolbar.y + toolbar.h) << "over the frame's tool bar";
  person_->Screenshot("plug-in-menu");
  person_->Keys({"Escape"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !MenuWindow(&menu); }));
  viewer->Signal(SIGKILL);
  viewer->WaitExit(PersonDriver::kBound);
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

}  // namespace
