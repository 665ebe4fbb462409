// Posting a picture to the micro-blog from the installed viewer, as a person
// would: the share menu's micro-blog item, the log-in dialog that takes a
// typed account and password, the send dialog that takes the typed text,
// and the service on 127.0.0.1 that gets the picture and the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

  // The viewer on `picture` in `language` ("cs" Chinese, "en" English), its
  // gift request going nowhere; its frame's id. Without a window manager,
  // the frame's window once it shows.
  std::string StartViewer(const fs::path& picture, const std::string& language = "cs",
                          const std::vector<std::string>& env = {}, bool managed = true) {
    person_->ProgramFile("Craftory.ini",
                         "[General]\nLanguage=" + language + "\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
    viewer_ = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()}, env);
    if (!viewer_) return "";
    if (managed) return person_->WaitManaged(*viewer_);
    std::string frame;
    PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl c;
      if (!person_->FindControl("_btn_sharetofridends", &w, &c)) return false;
      frame = w.id;
      return true;
    });
    return frame;
  }

  // The manager's close ends the viewer cleanly.
  void CloseViewer(const std::string& frame) const {
    person_->CloseByManager(frame);
    EXPECT_EQ(viewer_->WaitExit(PersonDriver::kBound), 0) << viewer_->Output();
    EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
  }
  // The picture the viewer opens.
  fs::path Picture() const {
    const fs::path picture = person_->root() / "IMG_0001.jpg";
    EXPECT_TRUE(frame_person::WritePicture(picture));
    return picture;
  }

  // The message box captioned `caption` while it says `text`; its id, empty otherwise.
  std::string MessageBox(const std::string& caption, const std::string& text) const {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("text", &w, &c, caption) && w.Text("text") == text ? w.id : "";
  }
  // Waits for that box, answers it with Enter as a person would, and waits
  // until it has gone and the dialog under it has the keys again.
  void SeeAndDismiss(const std::string& caption, const std::string& text, const std::string& shot) const {
    std::string box;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(box = MessageBox(caption, text)).empty(); }))
        << caption << ": " << text << "\n" << person_->DumpText() << viewer_->Output();
    person_->Screenshot(shot);
    ASSERT_TRUE(person_->WaitFocused(box)) << "active: " << person_->ActiveWindow();
    person_->Keys({"Return"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return MessageBox(caption, text).empty(); })) << person_->DumpText();
  }
  // Clicks into a box of the dialog and types there.
  void TypeInto(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(ClickInDialog(name)) << person_->DumpText();
    person_->Type(text);
  }
  // The password box's length once it holds `n` characters.
  bool PasswordHas(size_t n) const {
    return PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl c;
      return person_->FindControl("_txtPwd", &w, &c, kDialog) && w.Text("_txtPwd").size() == n;
    });
  }
  // Share → micro-blog, the account and its password typed into the log-in
  // dialog as a person types them, and Enter.
  void LogIn() const {
    ASSERT_FALSE(OpenLoginDialog().empty()) << viewer_->Output();
    ASSERT_NO_FATAL_FAILURE(TypeInto("_combAccount", "alice@blog.test"));
    ASSERT_NO_FATAL_FAILURE(TypeInto("_txtPwd", "pw1234"));
    ASSERT_TRUE(PasswordHas(6)) << person_->DumpText();
    person_->Keys({"Return"});
  }
  // The screen's pixels in `box`, as the X server has them.
  std::string Pixels(const ScreenBox& box, const std::string& name) const {
    const fs::path file = person_->output() / (name + ".ppm");
    person_->Tool("import", {"-window", "root", "-crop",
                             std::to_string(box.w) + "x" + std::to_string(box.h) + "+" + std::to_string(box.x) + "+" +
                                 std::to_string(box.y),
                             "+repage", file.string()});
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

  // Whether the dialog's control `name` shows `text`.
  bool DialogSays(const std::string& name, const std::string& text) const {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl(name, &w, &c, kDialog) && w.Text(name) == text;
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

// What the micro-blog's dialogs say, in each product language.
struct BlogTexts {
  const char* language;
  const char *tipCaption, *noAccount, *noPassword, *noNetwork, *loginCaption, *loginFailed, *sendCaption,
      *sendFailed, *loading, *welcome, *emptyCounter, *counter,  // the counter before and after "hello"
      *loginButton, *sendButton;                                     // the layouts' own texts
};
const BlogTexts kBlogTexts[] = {
    {"cs", "温馨提示", "请输入账号", "请输入密码", "请连接网络", "登录提示", "密码或账户错误！", "发送提示",
     "发送失败！", "正在发布到微博...", "Alice ，欢迎你", "你还可以输入130个字",
     "你还可以输入125个字", "登录", "发布"},
    {"en", "Notice", "Please enter your account.", "Please enter your password.", "Please connect to the network.",
     "Log-in", "Wrong account or password!", "Sending", "Sending failed!", "Posting to the micro-blog...",
     "Alice, welcome", "130 characters left", "125 characters left", "Log in", "Post"},
};

// Every message of the log-in and send dialogs, brought up as a person
// meets it, in each language: nothing typed, no password, no service to
// reach, a password the service refuses, one too short to ask it about, a
// post the service fails. While the service keeps a post waiting the busy
// animation turns; released, the result dialog follows.
TEST_F(BlogPersonX11Test, EveryMessageOfTheDialogsShowsAsAWindowInEachLanguageAndTheBusyAnimationTurns) {
  const fs::path picture = Picture();
  for (const BlogTexts& t : kBlogTexts) {
    SCOPED_TRACE(t.language);
    const std::string lang = t.language;
    sim_.clearLog();
    sim_.ClearKnobs();
    SetService("http://127.0.0.1:1");
    // A person new to the micro-blog: no account remembered from the run before.
    std::error_code ignored;
    fs::remove(person_->root() / "AppData" / "Zentrix" / "CraftoryTMT" / "user.ini", ignored);
    const std::string frame = StartViewer(picture, lang);
    ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
    const std::string dialog = OpenLoginDialog();
    ASSERT_FALSE(dialog.empty()) << viewer_->Output();
    ASSERT_TRUE(person_->WaitFocused(dialog)) << "active: " << person_->ActiveWindow();
    EXPECT_TRUE(DialogSays("_btnLogin", t.loginButton)) << person_->DumpText();

    person_->Keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(SeeAndDismiss(t.tipCaption, t.noAccount, lang + "-no-account"));
    ASSERT_NO_FATAL_FAILURE(TypeInto("_combAccount", "alice@blog.test"));
    person_->Keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(SeeAndDismiss(t.tipCaption, t.noPassword, lang + "-no-password"));
    ASSERT_NO_FATAL_FAILURE(TypeInto("_txtPwd", "nope12"));
    ASSERT_TRUE(PasswordHas(6)) << person_->DumpText();
    person_->Keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(SeeAndDismiss(t.tipCaption, t.noNetwork, lang + "-no-network"));
    SetService(sim_.base());
    person_->Keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(SeeAndDismiss(t.loginCaption, t.loginFailed, lang + "-refused"));
    EXPECT_EQ(sim_.requests("/login").size(), 1u);
    // Four characters: refused here, the service not asked.
    ASSERT_TRUE(ClickInDialog("_txtPwd"));
    person_->Keys({"End", "BackSpace", "BackSpace"});
    ASSERT_TRUE(PasswordHas(4)) << person_->DumpText();
    person_->Keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(SeeAndDismiss(t.loginCaption, t.loginFailed, lang + "-too-short"));
    EXPECT_EQ(sim_.requests("/login").size(), 1u);

    ASSERT_TRUE(ClickInDialog("_txtPwd"));
    person_->Keys({"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    ASSERT_TRUE(PasswordHas(0)) << person_->DumpText();
    person_->Type("pw1234");
    ASSERT_TRUE(PasswordHas(6)) << person_->DumpText();
    person_->Keys({"Return"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !DialogShowing("_edtDesc").empty(); }))
        << person_->DumpText() << viewer_->Output();
    EXPECT_TRUE(PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl c;
      return person_->FindControl("_txtLimitNum", &w, &c, kDialog) && w.Text("_txtLimitNum") == t.emptyCounter;
    })) << person_->DumpText();
    EXPECT_TRUE(DialogSays("_btnSend", t.sendButton)) << person_->DumpText();
    ASSERT_NO_FATAL_FAILURE(TypeInto("_edtDesc", "hello"));
    EXPECT_TRUE(PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl c;
      return person_->FindControl("_txtLimitNum", &w, &c, kDialog) && w.Text("_txtLimitNum") == t.counter &&
             w.Text("_txtNickName") == t.welcome;
    })) << person_->DumpText();

    // The service fails the post: the dialog says so and stays.
    sim_.SetKnobs("/post", {.status = 500});
    ASSERT_TRUE(ClickInDialog("_btnSend"));
    ASSERT_NO_FATAL_FAILURE(SeeAndDismiss(t.sendCaption, t.sendFailed, lang + "-send-failed"));
    ASSERT_FALSE(DialogShowing("_edtDesc").empty());
    sim_.ClearKnobs();

    // The service keeps the next post waiting: the animation turns meanwhile.
    sim_.Hold("/post");
    ASSERT_TRUE(ClickInDialog("_btnSend"));
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return sim_.requests("/post").size() == 2; })) << viewer_->Output();
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl c;
      return person_->FindControl("_loading", &w, &c, kDialog) && c.shown && w.Text("_loading") == t.loading;
    })) << person_->DumpText();
    ScreenBox busy;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (busy = OnScreen("image_loading", kDialog)).w > 0; }));
    const std::string first = Pixels(busy, lang + "-busy-first");
    ASSERT_FALSE(first.empty());
    int shots = 1;
    EXPECT_TRUE(PersonDriver::WaitUntil([&] {
      const std::string now = Pixels(busy, lang + "-busy-" + std::to_string(shots++));
      return !now.empty() && now != first;
    })) << "the busy animation's area stayed the same over " << shots << " captures";
    EXPECT_EQ(sim_.requests("/post").size(), 2u) << "the post is still waiting";
    sim_.Release("/post");

    // Answered: the result dialog.
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !DialogShowing("_btnOk").empty(); }))
        << person_->DumpText() << viewer_->Output();
    person_->Screenshot(lang + "-result");
    ASSERT_TRUE(ClickInDialog("_btnOk"));
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return DialogShowing("dp_MBTitle").empty(); }));
    CloseViewer(frame);
  }
}

// With no window manager on the display the dialog still takes the keys a
// person types after clicking into it, and the service gets them.
TEST_F(BlogPersonX11Test, WithoutAWindowManagerTheLoginDialogTakesTheTypedAccountAndPassword) {
  person_.reset();
  person_ = std::make_unique<PersonDriver>();
  PersonDriver::Desktop bare;
  bare.openbox = false;
  ASSERT_TRUE(person_->Start(bare));
  SetService(sim_.base());
  const fs::path picture = Picture();
  const std::string frame = StartViewer(picture, "cs", {}, false);
  ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
  // The account typed as the dialog shows, into the box that has the keys;
  // the password after a click into its box.
  ASSERT_FALSE(OpenLoginDialog().empty()) << viewer_->Output();
  person_->Type("alice@blog.test");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedWindow w;
    DumpedControl c;
    return person_->FindControl("_combAccount", &w, &c, kDialog) && w.Text("_combAccount") == "alice@blog.test";
  })) << person_->DumpText();
  ASSERT_NO_FATAL_FAILURE(TypeInto("_txtPwd", "pw1234"));
  ASSERT_TRUE(PasswordHas(6)) << person_->DumpText();
  person_->Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !sim_.requests("/login").empty(); })) << viewer_->Output();
  const zx::testing::BlogRequest login = sim_.requests("/login").front();
  EXPECT_EQ(login.field("account").value_or(""), "alice@blog.test");
  EXPECT_EQ(login.field("password").value_or(""), "pw1234");
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !DialogShowing("_edtDesc").empty(); })) << person_->DumpText();
  // Escape closes the send dialog, and the frame takes the keys again.
  person_->Keys({"Escape"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return DialogShowing("dp_MBTitle").empty(); })) << person_->DumpText();
  EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
}

// The installed viewer with its settings as they come has no service: a
// log-in asks for the network and nothing is sent. The service named in
// the machine registry file, written by hand as the README shows, gets the
// next log-in; so does one over TLS whose CA is trusted there.
TEST_F(BlogPersonX11Test, WithNoServiceTheLoginAsksForTheNetworkAndTheServiceNamedAsTheReadmeSaysIsReached) {
  std::error_code ignored;
  fs::remove(person_->root() / "Registry" / "machine.ini", ignored);
  const fs::path picture = Picture();
  const std::string frame = StartViewer(picture);
  ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_NO_FATAL_FAILURE(SeeAndDismiss("温馨提示", "请连接网络", "no-service"));
  EXPECT_TRUE(sim_.requests().empty());

  {
    std::ofstream machine(person_->root() / "Registry" / "machine.ini");
    machine << "[SOFTWARE\\Zentrix\\Postwire]\nServiceURL=" << sim_.base() << "\n";
  }
  person_->Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !DialogShowing("_edtDesc").empty(); }))
      << person_->DumpText() << viewer_->Output();
  ASSERT_EQ(sim_.requests("/login").size(), 1u);
  EXPECT_EQ(sim_.requests("/login").front().field("account").value_or(""), "alice@blog.test");
  person_->Keys({"Escape"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return DialogShowing("dp_MBTitle").empty(); })) << person_->DumpText();

  // A service over TLS, its CA trusted as the README says; the account is
  // the one remembered from the log-in before.
  zx::testing::BlogServiceSim tls(zx::testing::BlogServiceSim::Options{.tls = true});
  tls.AddAccount({"alice@blog.test", "pw1234", "12345", "Alice"});
  {
    std::ofstream machine(person_->root() / "Registry" / "machine.ini");
    machine << "[SOFTWARE\\Zentrix\\Postwire]\nServiceURL=" << tls.base() << "\n[SOFTWARE\\Zentrix\\Network]\nExtraCAFile="
            << zx::testing::TestCertificates::Get().caFile.string() << "\n";
  }
  ASSERT_FALSE(OpenLoginDialog().empty()) << viewer_->Output();
  ASSERT_NO_FATAL_FAILURE(TypeInto("_txtPwd", "pw1234"));
  ASSERT_TRUE(PasswordHas(6)) << person_->DumpText();
  person_->Keys({"Return"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !DialogShowing("_edtDesc").empty(); }))
      << Message() << person_->DumpText() << viewer_->Output();
  ASSERT_EQ(tls.requests("/login").size(), 1u);
  EXPECT_EQ(tls.requests("/login").front().field("account").value_or(""), "alice@blog.test");
  EXPECT_EQ(sim_.requests("/login").size(), 1u);
  person_->Keys({"Escape"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return DialogShowing("dp_MBTitle").empty(); })) << person_->DumpText();
  CloseViewer(frame);
}

// The gift button where no web browser opens the gift page: the person is
// told, in the window's language, instead of nothing happening.
class GiftPersonX11Test : public BlogPersonX11Test {};

TEST_F(GiftPersonX11Test, TheGiftButtonSaysSoWhenNoWebBrowserOpensThePage) {
  const fs::path picture = Picture();
  // No opener at all; an opener that finds no program for a web page, as
  // xdg-open answers without a browser.
  const fs::path none = person_->root() / "no-opener", noBrowser = person_->root() / "no-browser";
  fs::create_directories(none);
  fs::create_directories(noBrowser);
  {
    std::ofstream opener(noBrowser / "xdg-open");
    opener << "#!/bin/sh\nexit 3\n";
  }
  fs::permissions(noBrowser / "xdg-open", fs::perms::owner_all);
  const struct {
    const char* what;
    fs::path path;
  } openers[] = {{"no opener", none}, {"an opener without a browser", noBrowser}};
  const struct {
    const char *language, *text;
  } languages[] = {{"cs", "没有找到网页浏览器，无法打开网页。"},
                   {"en", "No web browser was found to open the page."}};
  for (const auto& o : openers) {
    for (const auto& l : languages) {
      SCOPED_TRACE(std::string(o.what) + ", " + l.language);
      const std::string frame = StartViewer(picture, l.language, {"PATH=" + o.path.string()});
      ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
      ASSERT_TRUE(person_->ClickControl("_btn_gifts")) << person_->DumpText();
      ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Message() == l.text; }))
          << Message() << "\n" << person_->DumpText() << viewer_->Output();
      person_->Screenshot(std::string("gift-") + l.language);
      person_->Keys({"Return"});
      ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Message().empty(); })) << person_->DumpText();
      CloseViewer(frame);
    }
  }
}

// The share button is drawn hot while its menu is open. The pointer that
// leaves the menu for another place (the picture, the strip) closes it;
// then the button is drawn as before the pointer came.
class ShareButtonPersonX11Test : public BlogPersonX11Test {};

TEST_F(ShareButtonPersonX11Test, TheShareButtonIsNoLongerHotOnceItsMenuClosesWithThePointerElsewhere) {
  const fs::path picture = Picture();
  const std::string frame = StartViewer(picture);
  ASSERT_FALSE(frame.empty()) << (viewer_ ? viewer_->Output() : "");
  ScreenBox button;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (button = OnScreen("_btn_sharetofridends")).w > 0; }));
  // The frame fills the screen: two places of it away from the button.
  const ScreenBox f = person_->Geometry(frame);
  const struct {
    const char* what;
    int x, y;
  } places[] = {{"on the picture", f.x + f.w / 2, f.y + f.h / 2}, {"on the strip", f.x + f.w / 2, f.y + f.h - 60}};

  // The button as drawn with the pointer away, once the frame holds still.
  person_->MoveMouse(places[0].x, places[0].y);
  std::string cold = Pixels(button, "cold");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    const std::string now = Pixels(button, "cold");
    const bool still = !now.empty() && now == cold;
    cold = now;
    return still;
  }));
  for (const auto& p : places) {
    SCOPED_TRACE(p.what);
    ScreenBox menu;
    ASSERT_TRUE(OpenShareMenu(&menu)) << person_->DumpText();
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Pixels(button, "hot") != cold; })) << "never drawn hot";
    // Through the menu's first item and out to the place.
    person_->MoveMouse(menu.x + menu.w / 2, menu.y + 13);
    person_->MoveMouse(menu.x + menu.w / 2, menu.y + 15);
    person_->MoveMouse(p.x, p.y);
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person_->Dump())
        if (w.caption == "menu") return false;
      return true;
    })) << "the menu stays open";
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Pixels(button, "after") == cold; }))
        << "the button stays hot after its menu closed";
  }
  CloseViewer(frame);
}

}  // namespace
