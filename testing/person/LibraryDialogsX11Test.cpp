// The messages and questions of the library layer (platform/Dialogs.h)
// reach a person as windows of the installed viewer under Openbox.
#include <gtest/gtest.h>

#include <string>

#include "person/Loopback.h"
#include "testing/HttpServer.h"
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

// The viewer asks the print service for its gift modules at start: with the
// service's certificate from an authority the machine does not know, the
// person is asked whether to send again, then whether to trust it. Each
// question has only its two answers: it offers no close and ignores the
// window manager's; Enter gives its default (No) and Escape says No, so Tab
// goes to Yes first; a click gives the other question's Yes, and the trusted
// request goes out.
TEST_F(LibraryDialogsX11Test, TheCertificateQuestionTakesItsButtonsAndEnterAndNoClose) {
  TestHttpServer service(TestHttpServer::Options{.tls = true});
  const std::string port = std::to_string(service.port());
  person.ProgramFile("Craftory.ini",
                     "[CooperationBook]\nPODHOST=127.0.0.1\nISSERVERPORTSSL=1\nSERVER_SSL_PORT=" + port + "\n");
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Nosuch"});
  ASSERT_NE(viewer, nullptr);
  // The question's window, by what it says.
  auto asking = [&](const std::vector<std::string>& words, std::string* id) {
    return PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        for (const auto& [name, text] : w.texts)
          for (const std::string& word : words)
            if (name == "text" && text.find("127.0.0.1:" + port) != std::string::npos &&
                text.find(word) != std::string::npos) {
              *id = w.id;
              return true;
            }
      return false;
    });
  };
  std::string again, trust;
  ASSERT_TRUE(asking({"Send the request again", "重新发送"}, &again)) << person.DumpText() << viewer->Output();
  const std::string motif = person.Property(again, "_MOTIF_WM_HINTS");
  ASSERT_NE(motif.find(", "), std::string::npos) << motif;
  EXPECT_EQ(std::stoul(motif.substr(motif.find(", ") + 2), nullptr, 0) & 32, 0u) << motif;
  EXPECT_NE(person.Property(again, "WM_PROTOCOLS").find("WM_DELETE_WINDOW"), std::string::npos);
  ASSERT_TRUE(person.Activate(again));
  person.Keys({"alt+F4"});
  person.CloseByManager(again);
  person.Screenshot("certificate-question");
  // Tab to Yes, then Enter; the next question comes only from that answer.
  person.Keys({"Tab", "Return"});
  ASSERT_TRUE(asking({"Trust this certificate", "信任服务器"}, &trust)) << person.DumpText() << viewer->Output();
  EXPECT_NE(trust, again);
  EXPECT_TRUE(service.requests().empty());
  ASSERT_TRUE(person.ClickControl("butn_Y")) << person.DumpText();
  // Trusted for this run: the request goes out through the service's certificate.
  EXPECT_TRUE(service.waitForRequests(1, PersonDriver::kBound)) << viewer->Output();
  EXPECT_TRUE(viewer->Running());
}

}  // namespace
}  // namespace zx::testing
