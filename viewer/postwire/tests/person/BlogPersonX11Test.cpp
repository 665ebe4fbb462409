// Posting a picture to the micro-blog from the installed viewer, as a person
// would: the share menu's micro-blog item, the log-in dialog that takes a
// typed account and password, the send dialog that takes the typed text,
// and the service on 127.0.0.1 that gets the picture and the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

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
    SetService(sim_.base());
  }

  // The service's address in the programs' own registry, under their root.
  void SetService(const std::string& address) const {
    const char* saved = std::getenv("ZENTRIX_ROOT");
    const std::string before = saved ? saved : "";
    ::setenv("ZENTRIX_ROOT", person_->root().c_str(), 1);
    const auto written = zx::registry::WriteString(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL",
                                                   zx::Utf8ToWide(address));
    if (saved) ::setenv("ZENTRIX_ROOT", before.c_str(), 1);
    else ::unsetenv("ZENTRIX_ROOT");
    ASSERT_EQ(written, zx::registry::Result::Ok);
  }

  // The viewer on `picture`, in Chinese, its gift request going nowhere; its frame's id.
  std::string StartViewer(const fs::path& picture) {
    person_->ProgramFile("Craftory.ini", "[General]\nLanguage=cs\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
    viewer_ = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()});
    return viewer_ ? person_->WaitManaged(*viewer_) : "";
  }

  // Share, then the micro-blog item, as a person picks it; the log-in
  // dialog's id once it shows, empty otherwise.
  std::string OpenLoginDialog() const {
    // Items of 26 inside a 1-pixel border, a 3-pixel shadow; the micro-blog
    // item comes just before e-mail, the last.
    ScreenBox menu;
    if (!OpenShareMenu(&menu)) return "";
    const int items = (menu.h - 5) / 26;
    if (items < 2) return "";
    const int itemX = menu.x + 40, itemY = menu.y + 1 + 26 * (items - 2) + 13;
    person_->MoveMouse(itemX, itemY - 6);
    person_->MoveMouse(itemX, itemY);
    person_->Click(itemX, itemY);
    std::string dialog;
    PersonDriver::WaitUntil([&] { return !(dialog = DialogShowing("_combAccount")).empty(); });
    return dialog;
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
  PersonProgram* viewer_ = nullptr;
};

TEST_F(BlogPersonX11Test, APictureIsPostedWithTypedAccountPasswordAndText) {
  const fs::path picture = person_->root() / "IMG_0001.jpg";
  ASSERT_TRUE(frame_person::WritePicture(picture));
  const std::string frame = StartViewer(picture);
  ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
  PersonProgram* viewer = viewer_;

  // The log-in dialog comes up over the frame and stays there.
  std::string dialog = OpenLoginDialog();
  ASSERT_FALSE(dialog.empty()) << viewer->Output();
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

// A failed log-in, as a person meets it: with the service out of reach the
// message asks for the network rather than blaming the account; with a
// wrong password it says so. After either message, dismissed with Enter,
// the dialog is still over its frame (transient for it) and has the keys:
// Escape closes it, and the frame then takes the keys.
TEST_F(BlogPersonX11Test, AfterAFailedLoginTheDialogStaysOverItsFrameEscapeClosesItAndTheFrameTakesKeys) {
  const fs::path first = person_->root() / "IMG_0001.jpg", second = person_->root() / "IMG_0002.jpg";
  ASSERT_TRUE(frame_person::WritePicture(first));
  ASSERT_TRUE(frame_person::WritePicture(second));
  const std::string frame = StartViewer(first);
  ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
  const auto frameText = [&](const std::string& name) {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("_txtPicIdx", &w, &c) ? w.Text(name) : std::string();
  };
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return frameText("_txtPicIdx") == "1/2"; })) << person_->DumpText();

  const std::string dialog = OpenLoginDialog();
  ASSERT_FALSE(dialog.empty()) << viewer_->Output();
  EXPECT_NE(person_->Property(dialog, "WM_TRANSIENT_FOR").find(frame), std::string::npos)
      << person_->Property(dialog, "WM_TRANSIENT_FOR");
  ASSERT_TRUE(ClickInDialog("_combAccount"));
  ASSERT_TRUE(person_->WaitFocused(dialog)) << "active: " << person_->ActiveWindow();
  person_->Type("alice@blog.test");
  person_->Keys({"Tab"});
  person_->Type("nope12");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("_txtPwd", &w, &c, kDialog) && w.Text("_txtPwd").size() == 6;
  })) << person_->DumpText();

  // The windows from the bottom of the stack up, as the window manager keeps them.
  const auto stacking = [&] {
    const std::string list = person_->Tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    std::vector<std::string> ids;
    const std::regex id("0x[0-9a-f]+");
    for (std::sregex_iterator it(list.begin(), list.end(), id), end; it != end; ++it) ids.push_back(it->str());
    return ids;
  };
  const auto above = [&](const std::string& upper, const std::string& lower) {
    const std::vector<std::string> ids = stacking();
    const auto u = std::find(ids.begin(), ids.end(), upper), l = std::find(ids.begin(), ids.end(), lower);
    return u != ids.end() && l != ids.end() && u > l;
  };

  const struct {
    const char* what;
    std::string service;
    const char *caption, *message, *shot;
  } attempts[] = {{"the service out of reach", "http://127.0.0.1:1", "温馨提示", "请连接网络", "network"},
                  {"a wrong password", sim_.base(), "登录提示", "密码或账户错误！", "password"}};
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    SetService(a.service);
    person_->Keys({"Return"});
    // The message box, a window of its own.
    const auto boxShown = [&](std::string* id) {
      DumpedWindow w;
      DumpedControl c;
      if (!person_->FindControl("text", &w, &c, a.caption) || w.Text("text") != a.message) return false;
      if (id) *id = w.id;
      return true;
    };
    std::string box;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return boxShown(&box); })) << person_->DumpText() << viewer_->Output();
    person_->Screenshot(std::string("message-") + a.shot);
    // The message stands over the dialog, which waits under it.
    EXPECT_NE(person_->Property(box, "WM_TRANSIENT_FOR").find(dialog), std::string::npos)
        << person_->Property(box, "WM_TRANSIENT_FOR");
    ASSERT_TRUE(person_->WaitFocused(box)) << "active: " << person_->ActiveWindow();
    person_->Keys({"Return"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !boxShown(nullptr); })) << person_->DumpText();

    // Still shown over its frame, with the keys.
    EXPECT_EQ(DialogShowing("_combAccount"), dialog);
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return above(dialog, frame); }))
        << person_->Tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    ASSERT_TRUE(person_->WaitFocused(dialog)) << "active: " << person_->ActiveWindow();
    person_->Screenshot(std::string("after-") + a.shot);
  }
  // Only the attempt with a service to reach asked it.
  EXPECT_EQ(sim_.requests("/login").size(), 1u);

  // Escape closes the dialog; the frame takes the next key.
  person_->Keys({"Escape"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return DialogShowing("dp_MBTitle").empty(); })) << person_->DumpText();
  ASSERT_TRUE(person_->WaitFocused(frame)) << "active: " << person_->ActiveWindow();
  person_->Keys({"Right"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return frameText("_txtPicIdx") == "2/2"; })) << person_->DumpText();
  EXPECT_TRUE(sim_.requests("/post").empty());

  person_->CloseByManager(frame);
  EXPECT_EQ(viewer_->WaitExit(PersonDriver::kBound), 0) << viewer_->Output();
  EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
}

}  // namespace
