// Posting a picture to the micro-blog from the installed viewer, as a person
// would: the share menu's micro-blog item, the log-in dialog that takes a
// typed account and password, the send dialog that takes the typed text,
// and the service on 127.0.0.1 that gets the picture and the text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FramePerson.h"
#include "Postwire.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/PersonDriver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

constexpr char kDialog[] = "BlogLogin";

class BlogPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "xwininfo"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start());
    sim_.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice"});
    // The service's address in the programs' own registry, under their root.
    const char* saved = std::getenv("ZENTRIX_ROOT");
    const std::string before = saved ? saved : "";
    ::setenv("ZENTRIX_ROOT", person_->root().c_str(), 1);
    const auto written = zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL",
                                                   zx::Utf8ToWide(sim_.base()));
    if (saved) ::setenv("ZENTRIX_ROOT", before.c_str(), 1);
    else ::unsetenv("ZENTRIX_ROOT");
    ASSERT_EQ(written, zx::registry::Result::Ok);
  }

  ScreenBox OnScreen(const std::string& name, const std::string& caption = "") const {
    return frame_person::OnScreen(*person_, name, caption);
  }
  // The dialog's window id while it shows `control`; empty otherwise.
  std::string DialogShowing(const std::string& control) const {
    DumpedWindow window;
    DumpedControl c;
    return person_->FindControl(control, &window, &c, kDialog) ? window.id : "";
  }
  std::string Message() const { return frame_person::Message(*person_); }
  // Clicks the middle of a control of the dialog once it shows.
  bool ClickInDialog(const std::string& name) const { return person_->ClickControl(name, kDialog); }

  bool OpenShareMenu(ScreenBox* menu) const { return frame_person::OpenShareMenu(*person_, menu); }

  zx::testing::BlogServiceSim sim_;
  std::unique_ptr<PersonDriver> person_;
};

TEST_F(BlogPersonX11Test, APictureIsPostedWithTypedAccountPasswordAndText) {
  const fs::path picture = person_->root() / "IMG_0001.jpg";
  ASSERT_TRUE(frame_person::WritePicture(picture));
  // The product in Chinese; the gift request goes nowhere.
  person_->ProgramFile("Craftory.ini", "[General]\nLanguage=cs\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
  PersonProgram* viewer = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()});
  ASSERT_TRUE(viewer);
  const std::string frame = person_->WaitManaged(*viewer);
  ASSERT_FALSE(frame.empty()) << viewer->Output();

  // Items of 26 inside a 1-pixel border, a 3-pixel shadow; the micro-blog
  // item comes just before e-mail, the last.
  ScreenBox menu;
  ASSERT_TRUE(OpenShareMenu(&menu)) << viewer->Output();
  const int items = (menu.h - 5) / 26;
  ASSERT_GE(items, 2);
  const int itemX = menu.x + 40, itemY = menu.y + 1 + 26 * (items - 2) + 13;
  person_->MoveMouse(itemX, itemY - 6);
  person_->MoveMouse(itemX, itemY);
  person_->Click(itemX, itemY);

  // The log-in dialog comes up over the frame and stays there.
  std::string dialog;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(dialog = DialogShowing("_combAccount")).empty(); }))
      << viewer->Output();
  EXPECT_GT(person_->Geometry(dialog).w, 0);
  person_->Screenshot("login");

  // The dialog has the keys as it shows; a person clicks into the account box.
  EXPECT_TRUE(person_->WaitFocused(dialog)) << "active: " << person_->ActiveWindow();
  ASSERT_TRUE(ClickInDialog("_combAccount"));
  ASSERT_TRUE(person_->WaitFocused(dialog)) << "active: " << person_->ActiveWindow();
  person_->Type("alice@blog.test");
  person_->Keys({"Tab"});
  person_->Type("pw1234");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("_txtPwd", &w, &c, kDialog) && w.Text("_combAccount") == "alice@blog.test" &&
           w.Text("_txtPwd").size() == 6;
  })) << person_->DumpText();
  person_->Keys({"Return"});

  // The send dialog greets the account and takes the text.
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(dialog = DialogShowing("_edtDesc")).empty(); }))
      << Message() << viewer->Output();
  DumpedWindow sendWindow;
  DumpedControl nickName;
  ASSERT_TRUE(person_->FindControl("_txtNickName", &sendWindow, &nickName, kDialog));
  EXPECT_EQ(sendWindow.Text("_txtNickName"), "Alice ，欢迎你");
  ASSERT_TRUE(ClickInDialog("_edtDesc"));
  person_->Type("hello from the viewer");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("_txtLimitNum", &w, &c, kDialog) && w.Text("_txtLimitNum") == "你还可以输入109个字";
  })) << person_->DumpText();
  person_->Screenshot("send");
  ASSERT_TRUE(ClickInDialog("_btnSend"));

  // The service gets the picture and the text; the result dialog follows.
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !sim_.requests("/post").empty(); })) << viewer->Output();
  const zx::testing::BlogRequest post = sim_.requests("/post").front();
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.field("text").value_or(""), "hello from the viewer");
  const zx::testing::BlogPart* pic = post.part("pic");
  ASSERT_NE(pic, nullptr);
  ASSERT_GT(pic->bytes.size(), 2u);
  EXPECT_EQ(pic->bytes.substr(0, 2), "\xFF\xD8") << "not JPEG data";
  ASSERT_TRUE(ClickInDialog("_btnOk")) << viewer->Output();
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return DialogShowing("dp_MBTitle").empty(); }));

  // Back on the frame: the manager's close ends the program cleanly.
  person_->CloseByManager(frame);
  EXPECT_EQ(viewer->WaitExit(PersonDriver::kBound), 0) << viewer->Output();
  EXPECT_EQ(viewer->Output().find("AddressSanitizer"), std::string::npos) << viewer->Output();
}

}  // namespace
