// The installed upload manager as a person meets it on a desktop: Openbox,
// a real system tray (trayer or tint2), input through XTEST, the print
// service's simulator on this machine as the settings beside the program
// name it. The window manager's close and SIGTERM reach every window of
// the program (the notice, the tray menu, its questions, the lost-files
// dialog) and the program either runs the window's own close or ends
// cleanly; it never hangs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Folders.h"
#include "tests/IsolateSupport.h"
#include "testing/PersonDriver.h"
#include "tests/UploadTestSupport.h"
#include "tests/person/OrdovaSettings.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

constexpr char kNoticeTitle[] = "Upload win name";
constexpr char kProgramTitle[] = "Craftory订单上传管理器";
// SIGTERM to exit, on a loaded machine under the sanitizers (seen over 3 s
// there): a bound that catches a hang, not a speed goal. A program still
// ending would take the next start's command line as its own.
constexpr std::chrono::seconds kEndOfSession{15};

// _MOTIF_WM_HINTS as xprop prints it: "flags, functions, decorations, ...".
bool OffersClose(const std::string& motif) {
  const size_t comma = motif.find(',');
  if (comma == std::string::npos) return true;  // no hints: the manager's default, which closes
  const unsigned long functions = std::stoul(motif.substr(comma + 1), nullptr, 0);
  return (functions & 32) != 0;
}

// A fixed dialog: its hints offer neither minimise nor maximise (functions
// 8 and 16, decorations 32 and 64), and the manager allows no maximising.
void ExpectFixed(const PersonDriver& person, const std::string& id) {
  const std::string motif = person.Property(id, "_MOTIF_WM_HINTS");
  unsigned long flags = 0, functions = 0, decorations = 0;
  // xprop prints them in hexadecimal ("0x3, 0x4, 0xa, 0x0, 0x0").
  ASSERT_EQ(std::sscanf(motif.c_str(), "%lx, %lx, %lx", &flags, &functions, &decorations), 3) << motif;
  EXPECT_EQ(functions & (8 | 16), 0u) << motif;
  EXPECT_EQ(decorations & (32 | 64), 0u) << motif;
  const std::string allowed = person.Property(id, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_EQ(allowed.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << allowed;
  EXPECT_EQ(allowed.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << allowed;
  ::testing::Test::RecordProperty("allowed_actions", allowed);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class OrdovaPersonX11Test : public UploadFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    if (HasFatalFailure()) return;
    const std::string tray = GetParam();
    if (!PersonDriver::Have({"openbox", "wmctrl", tray}) ||
        !fs::exists(zx::testing::InstalledProgramFolder() / "Ordaxis" / "Ordova"))
      GTEST_SKIP() << "no program folder, Xvfb, Openbox, " << tray << " or X tools";
    PersonDriver::Desktop desktop;
    desktop.trayer = tray == "trayer";
    desktop.tint2 = tray == "tint2";
    ASSERT_TRUE(person.Start(desktop)) << person.output();
    WriteSettings();
  }

  void WriteSettings(const std::string& cancelSite = "127.0.0.1", bool realBuilder = false) {
    WriteOrdovaSettings(person, cancelSite, realBuilder);
  }

  // `periodScale`: the program's waits shortened by it ("1" keeps them).
  PersonProgram* StartOrdova(size_t packageSize = 250000, const std::vector<std::string>& args = {},
                             const std::string& periodScale = "0.001") {
    return person.Run("Ordaxis/Ordova", args,
                      {"ZENTRIX_ROOT=" + root().string(), "ZENTRIX_PERIOD_SCALE=" + periodScale, "ZENTRIX_DEBUG_OUTPUT=1",
                       "ZX_TESTPACKER_SIZE=" + std::to_string(packageSize), "LANG=C.UTF-8"});
  }

  // The tray icon: the program's window embedded in the tray (it carries
  // _XEMBED_INFO), once the tray has given it its size.
  std::string TrayIcon() const {
    std::string icon;
    PersonDriver::WaitUntil([&] {
      for (const std::string& id : person.FindWindows("ordova"))
        if (!person.Property(id, "_XEMBED_INFO").empty() && person.Geometry(id).w > 1) icon = id;
      return !icon.empty();
    }, 3 * PersonDriver::kBound);
    return icon;
  }
  std::string Menu() const {
    const std::vector<std::string> menus = person.FindWindows("ordova", "menu");
    return menus.empty() ? "" : menus.front();
  }
  bool WaitMenu(bool shown) const {
    return PersonDriver::WaitUntil([&] { return Menu().empty() != shown; });
  }
  void ClickIcon(const std::string& icon, int button) const {
    const ScreenBox at = person.Geometry(icon);
    person.Click(at.x + at.w / 2, at.y + at.h / 2, button);
  }
  // Clicks the icon until its menu shows, as a person clicks again when a
  // tray that was still arranging its icons let the first click miss.
  bool OpenMenu(const std::string& icon, int button) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      ClickIcon(icon, button);
      if (PersonDriver::WaitUntil([&] { return !Menu().empty(); }, PersonDriver::kBound / 2)) return true;
    }
    return false;
  }
  // The program's shown windows captioned `title` (its notice, its questions, its dialog).
  // The tray icon, whose tip is the program's title, is none of them.
  std::string Shown(const std::string& title) const {
    for (const std::string& id : person.FindWindows("ordova", title))
      if (person.Property(id, "_XEMBED_INFO").empty()) return id;
    return "";
  }
  // Once nothing is left the program ends, when its last notice shows
  // after that notice is closed; its exit code.
  // The notice takes no close while it slides in, so a person closes it at
  // rest, and once more should a close go unheard.
  int EndOnceTheNoticeIsClosed(PersonProgram* program) const {
    std::chrono::steady_clock::time_point closedAt{};
    PersonDriver::WaitUntil([&] {
      if (!program->Running()) return true;
      if (program->Output().find("exit later") == std::string::npos) return false;
      if (std::chrono::steady_clock::now() - closedAt < 3s) return false;
      const std::string notice = Shown(kNoticeTitle);
      if (!notice.empty() && AtRest(notice) && CloseNotice(notice)) closedAt = std::chrono::steady_clock::now();
      return false;
    }, 3 * PersonDriver::kBound);
    return program->exitCode();
  }
  // Still for ten polls in a row: where the window manager and the slide left it.
  bool AtRest(const std::string& id) const {
    ScreenBox last;
    int still = 0;
    return PersonDriver::WaitUntil([&] {
      const ScreenBox now = person.Geometry(id);
      still = now == last && now.w > 0 ? still + 1 : 0;
      last = now;
      return still >= 10;
    });
  }
  // Openbox offers no close for such a tool window (it keeps to the
  // actions it allows): then the notice's own close button is the person's.
  bool CloseNotice(const std::string& notice) const {
    if (person.Property(notice, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_CLOSE") != std::string::npos) {
      person.CloseByManager(notice);
      return true;
    }
    return person.ClickControl("btn_close", kNoticeTitle);
  }
  // The cancel item comes once the print service's status answer has said
  // the order may be canceled; a menu opened before that lacks it, as a
  // person would see, and is opened again. Its letter chooses it, Enter
  // agrees to the question.
  // `escapeFirst`: the first question is answered by Escape, which is No.
  void CancelFromTheMenu(const std::string& icon, PersonProgram* program, bool escapeFirst = false) const {
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      for (const auto& ex : sim->exchanges())
        if (ex.path == zx::testing::PrintServiceSim::kOrderStatusPath) return true;
      return false;
    })) << program->Output();
    // Four items and two separators (22 and 7 units, 5 of frame).
    constexpr int kWithCancel = 4 * 22 + 2 * 7 + 5;
    bool offered = false;
    for (int attempt = 0; attempt < 5 && !offered; ++attempt) {
      ASSERT_TRUE(OpenMenu(icon, 3));
      person.MoveMouse(5, 1000);
      offered = PersonDriver::WaitUntil([&] { return person.Geometry(Menu()).h == kWithCancel; }, 2s);
      if (!offered) person.Keys({"Escape"});
    }
    ASSERT_TRUE(offered) << "the menu never offered the cancel";
    person.Keys({"c"});
    std::string question;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(question = Shown(kProgramTitle)).empty(); }))
        << program->Output();
    EXPECT_NE(person.DumpText().find("订单正在上传中，您确定要取消吗？"), std::string::npos) << person.DumpText();
    if (escapeFirst) {
      ExpectFixed(person, question);
      ASSERT_TRUE(person.Activate(question));
      person.Keys({"Escape"});
      ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown(kProgramTitle).empty(); })) << person.DumpText();
      return CancelFromTheMenu(icon, program);
    }
    person.Keys({"Return"});
  }
  // The exchanges on `path` that name order `id`.
  int Exchanges(const char* path, const std::string& id) const {
    int n = 0;
    for (const auto& ex : sim->exchanges())
      n += ex.path == path && (ex.query.find("InvoiceNo=" + id) == 0 ||
                               ex.request.find("<orderid>" + id + "</orderid>") != std::string::npos);
    return n;
  }
  fs::path AutostartEntry() const { return zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop"; }

  void WriteOrders(const std::vector<std::string>& ids, const std::string& project) {
    std::vector<Order> orders;
    for (const std::string& id : ids) {
      const fs::path file = File("work/" + id + "/" + project);
      zx::testing::WriteBytes(file, "project");
      Order o{.id = id};
      o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = file.string()}}}};
      orders.push_back(o);
    }
    WriteHistory(orders);
  }

  PersonDriver person;
};

// The icon docks at a usable size; either button opens its menu; keys move
// in it and choose; the manager's close and Escape close only the menu; the
// exit question offers no close (it has no cancel: Yes or No), ignores one,
// and SIGTERM while it asks ends the program cleanly with the upload left
// for the next start.
TEST_P(OrdovaPersonX11Test, TheTrayIconsMenuByEitherButtonAndByKeysAndItsExitQuestion) {
  WriteOrders({"O1"}, "book.cftz");
  // Slow blocks: the upload lasts while the menu and its question are used.
  sim->SetUploadKnobs({.blockDelay = 400ms});
  PersonProgram* ordova = StartOrdova(8000000);
  ASSERT_NE(ordova, nullptr);
  const std::string icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << person.DumpText() << ordova->Output();
  const ScreenBox iconBox = person.Geometry(icon);
  RecordProperty("icon", std::to_string(iconBox.w) + "x" + std::to_string(iconBox.h));
  EXPECT_GE(iconBox.w, 16);
  EXPECT_GE(iconBox.h, 16);

  ASSERT_TRUE(OpenMenu(icon, 3)) << ordova->Output();
  person.Screenshot("menu");
  person.Keys({"Escape"});
  ASSERT_TRUE(WaitMenu(false));
  // The left button opens it once a double click can no longer come.
  ASSERT_TRUE(OpenMenu(icon, 1)) << ordova->Output();
  // The window manager's close (Alt+F4 reaches the menu, which holds the
  // keyboard) closes the menu, nothing else.
  person.Keys({"alt+F4"});
  ASSERT_TRUE(WaitMenu(false));
  EXPECT_TRUE(ordova->Running());

  // By keys: down to "exit" (its letter chooses it too), Enter.
  ASSERT_TRUE(OpenMenu(icon, 3));
  // The pointer away from the items: only the keys choose.
  person.MoveMouse(5, 1000);
  person.Keys({"Down", "Down", "Down", "Return"});
  std::string question;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(question = Shown(kProgramTitle)).empty(); }))
      << person.DumpText() << ordova->Output();
  EXPECT_NE(person.DumpText().find("退出程序将停止订单上传"), std::string::npos) << person.DumpText();
  EXPECT_FALSE(OffersClose(person.Property(question, "_MOTIF_WM_HINTS")))
      << person.Property(question, "_MOTIF_WM_HINTS");
  ExpectFixed(person, question);
  person.Screenshot("exit-question");
  // Openbox closes regardless: the question stays and the program with it.
  ASSERT_TRUE(person.Activate(question));
  person.Keys({"alt+F4"});
  person.CloseByManager(question);
  // No answers it: the upload goes on.
  ASSERT_TRUE(person.ClickControl("butn_N", kProgramTitle)) << person.DumpText();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown(kProgramTitle).empty(); }));
  EXPECT_TRUE(ordova->Running()) << ordova->Output();
  const int blocks = sim->UploadStats().blockRequests;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return sim->UploadStats().blockRequests > blocks + 1; }));

  // Escape answers No as well.
  ASSERT_TRUE(OpenMenu(icon, 3));
  person.Keys({"x"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(question = Shown(kProgramTitle)).empty(); })) << ordova->Output();
  ASSERT_TRUE(person.Activate(question));
  person.Keys({"Escape"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown(kProgramTitle).empty(); })) << person.DumpText();
  EXPECT_TRUE(ordova->Running()) << ordova->Output();

  // The question again, now by the item's letter; SIGTERM while it asks.
  ASSERT_TRUE(OpenMenu(icon, 3));
  person.Keys({"x"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Shown(kProgramTitle).empty(); })) << ordova->Output();
  const auto from = std::chrono::steady_clock::now();
  ordova->Signal(SIGTERM);
  EXPECT_EQ(ordova->WaitExit(3s), 0) << ordova->Output();
  RecordProperty("sigterm_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - from).count()));
  EXPECT_NE(OrderAttr("O1", "state"), "completed");
  EXPECT_TRUE(fs::exists(AutostartEntry()));
}

// The print service says the order may be canceled: the menu offers it,
// its letter chooses it, Enter agrees, and the service gets the cancel.
TEST_P(OrdovaPersonX11Test, TheMenusCancelItemCancelsTheOrderAtThePrintService) {
  // Online, the library's own status refresh learns that the order may be canceled.
  ASSERT_TRUE(NetworkOnline());
  WriteOrders({"O1"}, "book.cftz");
  // Slow enough that the order still uploads while a person (and a tray
  // that is slow to take the icon) gets to the menu.
  sim->SetUploadKnobs({.blockDelay = 1000ms});
  PersonProgram* ordova = StartOrdova(8000000);
  ASSERT_NE(ordova, nullptr);
  const std::string icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << ordova->Output();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return sim->UploadStats().blockRequests >= 2; })) << ordova->Output();
  ASSERT_NO_FATAL_FAILURE(CancelFromTheMenu(icon, ordova, true));
  EXPECT_EQ(EndOnceTheNoticeIsClosed(ordova), 0) << ordova->Output();
  EXPECT_EQ(Exchanges(zx::testing::PrintServiceSim::kCancelPath, "O1"), 1);
  EXPECT_EQ(sim->Order("O1")->status, 9);
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
}

// The manager's close on the notice is its close button: it stays away
// while the upload goes on and comes back with the result; the manager's
// close on the result ends the program.
TEST_P(OrdovaPersonX11Test, TheManagersCloseOnTheNoticeClosesItUntilTheResult) {
  WriteOrders({"O1"}, "book.cftz");
  sim->SetUploadKnobs({.blockDelay = 150ms});
  PersonProgram* ordova = StartOrdova(4000000);
  ASSERT_NE(ordova, nullptr);
  std::string notice;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !(notice = Shown(kNoticeTitle)).empty(); },
                                      3 * PersonDriver::kBound))
      << ordova->Output();
  ASSERT_NE(person.DumpText().find("订单（O1）上传中（"), std::string::npos) << person.DumpText();
  // While it slides in it takes no input (a close included): it is closed at rest.
  ASSERT_TRUE(AtRest(notice)) << ordova->Output();
  const std::string allowed = person.Property(notice, "_NET_WM_ALLOWED_ACTIONS");
  RecordProperty("notice_allowed_actions", allowed);
  ASSERT_TRUE(CloseNotice(notice)) << person.DumpText();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown(kNoticeTitle).empty(); })) << allowed << ordova->Output();
  const int atClose = sim->UploadStats().blockRequests;
  bool early = false;
  ASSERT_TRUE(PersonDriver::WaitUntil(
      [&] {
        const bool shown = !Shown(kNoticeTitle).empty();
        const bool result = person.DumpText().find("订单（O1）上传成功！") != std::string::npos;
        if (shown && !result) early = true;
        return shown && result;
      },
      6 * PersonDriver::kBound))
      << ordova->Output();
  EXPECT_FALSE(early);
  RecordProperty("blocks_while_closed", std::to_string(sim->UploadStats().blockRequests - atClose));
  EXPECT_GE(sim->UploadStats().blockRequests - atClose, 5);
  EXPECT_TRUE(ordova->Running());
  ASSERT_TRUE(AtRest(Shown(kNoticeTitle)));
  ASSERT_TRUE(CloseNotice(Shown(kNoticeTitle))) << person.DumpText();
  EXPECT_EQ(ordova->WaitExit(10s), 0) << ordova->Output();
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

// The lost-files dialog answers only by its buttons (it offers no close and
// ignores the manager's), Retry by click and by Enter (its default), Cancel
// by Shift+Tab and Enter and by click; SIGTERM while it asks ends the
// program with the order kept for the next start.
TEST_P(OrdovaPersonX11Test, TheLostFilesDialogByClickAndByKeys) {
  WriteOrders({"O1", "O2"}, "lost.cftz");
  PersonProgram* ordova = StartOrdova();
  ASSERT_NE(ordova, nullptr);
  std::string dialog;
  auto asked = [&](PersonProgram* p, int times) {
    return PersonDriver::WaitUntil(
        [&] {
          dialog = Shown(kProgramTitle);
          return !dialog.empty() && Count(p->Output(), "Export4UploadPrint fail") == times &&
                 person.DumpText().find("itemtext 1003 重试") != std::string::npos;
        },
        3 * PersonDriver::kBound);
  };
  ASSERT_TRUE(asked(ordova, 1)) << person.DumpText() << ordova->Output();
  EXPECT_FALSE(OffersClose(person.Property(dialog, "_MOTIF_WM_HINTS"))) << person.Property(dialog, "_MOTIF_WM_HINTS");
  EXPECT_NE(person.Property(dialog, "WM_PROTOCOLS").find("WM_DELETE_WINDOW"), std::string::npos);
  ASSERT_TRUE(person.Activate(dialog));
  person.Keys({"alt+F4"});
  person.CloseByManager(dialog);
  // Still asking, and answering.
  ASSERT_TRUE(person.ClickControl("1003", kProgramTitle)) << person.DumpText();
  ASSERT_TRUE(asked(ordova, 2)) << person.DumpText() << ordova->Output();
  ASSERT_TRUE(person.Activate(dialog));
  person.Keys({"Return"});
  ASSERT_TRUE(asked(ordova, 3)) << person.DumpText() << ordova->Output();
  ordova->Signal(SIGTERM);
  EXPECT_EQ(ordova->WaitExit(kEndOfSession), 0) << ordova->Output();
  EXPECT_NE(ordova->Output().find("WM_QUERYENDSESSION"), std::string::npos);
  EXPECT_EQ(OrderAttr("O1", "state"), "submited");
  EXPECT_TRUE(fs::exists(AutostartEntry()));

  // The next start asks again: Cancel by keys for the first order, by click
  // for the second; both are canceled and the program ends.
  PersonProgram* next = StartOrdova(250000, {"-upload"});
  ASSERT_TRUE(asked(next, 1)) << person.DumpText() << next->Output();
  ASSERT_TRUE(person.Activate(dialog));
  person.Keys({"shift+Tab", "Return"});
  ASSERT_TRUE(asked(next, 2)) << person.DumpText() << next->Output();
  ASSERT_TRUE(person.ClickControl("1007", kProgramTitle)) << person.DumpText();
  EXPECT_EQ(EndOnceTheNoticeIsClosed(next), 0) << next->Output();
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
  EXPECT_EQ(OrderAttr("O2", "state"), "canceled");
}

// A completion that fails is a failed upload, never lost pictures: the one
// the print service refuses (10021) fails for good; the one whose answer the
// network drops is tried again and completes once answered. No lost-files
// dialog shows meanwhile.
TEST_P(OrdovaPersonX11Test, AFailedCompletionNeverAsksAboutLostPictures) {
  using Sim = zx::testing::PrintServiceSim;
  // Failed orders are tried again while the machine is online.
  ASSERT_TRUE(NetworkOnline());
  WriteOrders({"O1", "O2"}, "book.cftz");
  // Each completion is answered after a moment, in which the test sets what
  // the next one meets: a refusal, then a dropped answer, then an answer.
  // The print service's own record follows as a service's does (refused is
  // failed, a completion taken is completed), and its status answers, which
  // the library reads while online, tell the program.
  sim->SetKnobs(Sim::kCompletePath, {.delay = 1s, .errorCode = 10021});
  PersonProgram* ordova = StartOrdova();
  ASSERT_NE(ordova, nullptr);
  int completions = 0, dialogs = 0;
  std::string refused, dropped;
  const auto named = [&](const std::string& id) { return Exchanges(Sim::kCompletePath, id) > 0; };
  ASSERT_TRUE(PersonDriver::WaitUntil(
      [&] {
        dialogs += person.DumpText().find("itemtext 1003 ") != std::string::npos;
        const int now = Exchanges(Sim::kCompletePath, "O1") + Exchanges(Sim::kCompletePath, "O2");
        if (completions == 0 && now >= 1) {
          refused = named("O1") ? "O1" : "O2";
          dropped = refused == "O1" ? "O2" : "O1";
          sim->SetKnobs(Sim::kCompletePath, {.delay = 1s, .cutAfter = 0});
        } else if (completions == 1 && now >= 2) {
          sim->ClearKnobs();
        }
        completions = std::max(completions, now);
        return !dropped.empty() && OrderAttr(dropped, "state") == "completed";
      },
      6 * PersonDriver::kBound))
      << person.DumpText() << ordova->Output();
  RecordProperty("completions", std::to_string(Exchanges(Sim::kCompletePath, dropped)));
  EXPECT_EQ(EndOnceTheNoticeIsClosed(ordova), 0) << ordova->Output();
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(Count(ordova->Output(), "Export4UploadPrint fail"), 0);
  EXPECT_EQ(OrderAttr(refused, "state"), "failed");
  EXPECT_EQ(Exchanges(Sim::kCompletePath, refused), 1);
  // The service took the completion whose answer was lost: its status says
  // so, and nothing is completed twice.
  EXPECT_EQ(Exchanges(Sim::kCompletePath, dropped), 1);
}

// A cancel that reaches nobody leaves the order as it was and says so; at
// the next start, with the print service reachable, the cancel reaches it.
TEST_P(OrdovaPersonX11Test, ACancelThatReachesNobodyKeepsTheOrderAndSaysSo) {
  using Sim = zx::testing::PrintServiceSim;
  ASSERT_TRUE(NetworkOnline());
  WriteSettings("127.0.0.9");  // nothing answers there
  WriteOrders({"O1"}, "book.cftz");
  // Four slow blocks a percent: the message is not replaced by the next
  // percent before a loaded machine's test has read it.
  sim->SetUploadKnobs({.blockDelay = 1000ms});
  PersonProgram* ordova = StartOrdova(40000000);
  ASSERT_NE(ordova, nullptr);
  const std::string icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << ordova->Output();
  ASSERT_NO_FATAL_FAILURE(CancelFromTheMenu(icon, ordova));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.DumpText().find("订单（O1）取消失败！") != std::string::npos; }))
      << person.DumpText() << ordova->Output();
  EXPECT_FALSE(Shown(kNoticeTitle).empty());
  // The uploader's state, or the print service's as the library refreshed it.
  const std::string state = OrderAttr("O1", "state");
  EXPECT_TRUE(state == "uploading" || state == "submited") << state;
  EXPECT_EQ(Exchanges(Sim::kCancelPath, "O1"), 0);
  EXPECT_EQ(sim->Order("O1")->status, 1);
  // The upload goes on.
  const int blocks = sim->UploadStats().blockRequests;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return sim->UploadStats().blockRequests > blocks; }))
      << ordova->Output();
  ordova->Signal(SIGTERM);
  ASSERT_EQ(ordova->WaitExit(kEndOfSession), 0) << ordova->Output();

  WriteSettings();
  PersonProgram* next = StartOrdova(40000000, {"-upload"});
  ASSERT_NE(next, nullptr);
  const std::string nextIcon = TrayIcon();
  ASSERT_FALSE(nextIcon.empty()) << next->Output();
  ASSERT_NO_FATAL_FAILURE(CancelFromTheMenu(nextIcon, next));
  EXPECT_EQ(EndOnceTheNoticeIsClosed(next), 0) << next->Output();
  EXPECT_EQ(Exchanges(Sim::kCancelPath, "O1"), 1);
  EXPECT_EQ(sim->Order("O1")->status, 9);
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
}

// Exit from the menu while an order uploads: Yes ends the program with the
// order left for later and an autostart entry; the next start, as the
// desktop makes it, resumes the upload and completes it, whole.
TEST_P(OrdovaPersonX11Test, ExitDuringAnUploadResumesAtTheNextStartAndCompletes) {
  WriteOrders({"O1"}, "book.cftz");
  // Slow blocks: the upload lasts while the menu and its question are used.
  sim->SetUploadKnobs({.blockDelay = 400ms});
  PersonProgram* ordova = StartOrdova(2000000);
  ASSERT_NE(ordova, nullptr);
  const std::string icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << ordova->Output();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return sim->UploadStats().blockRequests >= 2; })) << ordova->Output();
  ASSERT_TRUE(OpenMenu(icon, 3)) << ordova->Output();
  person.Keys({"x"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Shown(kProgramTitle).empty(); })) << ordova->Output();
  ASSERT_TRUE(person.ClickControl("butn_Y", kProgramTitle)) << person.DumpText();
  EXPECT_EQ(ordova->WaitExit(PersonDriver::kBound), 0) << ordova->Output();
  EXPECT_NE(OrderAttr("O1", "state"), "completed");
  ASSERT_TRUE(fs::exists(AutostartEntry()));
  EXPECT_NE(zx::testing::ReadBytes(AutostartEntry()).find("Ordaxis/Ordova\" -upload\n"), std::string::npos);

  sim->SetUploadKnobs({});
  const int before = sim->UploadStats().blockRequests;
  PersonProgram* next = StartOrdova(2000000, {"-upload"});
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(EndOnceTheNoticeIsClosed(next), 0) << next->Output();
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_EQ(sim->Order("O1")->status, 3);
  // Taken up where it stood: not every block again.
  EXPECT_LT(sim->UploadStats().blockRequests - before, 20) << before;
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(2000000, 11));
}

// The host starts the program again for the same user while the result
// shows (as the print library does for each order): the second start hands
// over and ends, and the notice's close still ends the program, tray and all.
TEST_P(OrdovaPersonX11Test, ASecondStartWhileTheResultShowsStillEndsWithTheNoticesClose) {
  if (std::string(GetParam()) != "tint2") GTEST_SKIP() << "one tray is enough";
  // Online, as a person's machine is: the library refreshes the orders' states.
  ASSERT_TRUE(NetworkOnline());
  WriteOrders({"O1"}, "book.cftz");
  // At the program's own periods: the second start's uploader is still at
  // its first wait when the person closes the notice.
  PersonProgram* ordova = StartOrdova(150000, {}, "1");
  ASSERT_NE(ordova, nullptr);
  std::string notice;
  ASSERT_TRUE(PersonDriver::WaitUntil(
      [&] {
        notice = Shown(kNoticeTitle);
        return !notice.empty() && person.DumpText().find("订单（O1）上传成功！") != std::string::npos &&
               ordova->Output().find("exit later") != std::string::npos;
      },
      3 * PersonDriver::kBound))
      << person.DumpText() << ordova->Output();
  ASSERT_TRUE(AtRest(notice));
  PersonProgram* second = StartOrdova(150000, {"-upload"}, "1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->WaitExit(PersonDriver::kBound), 0) << second->Output();
  // The uploader the second start woke has looked and ended.
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Count(ordova->Output(), "COPHistUploader::end") == 2; }))
      << ordova->Output();
  ASSERT_TRUE(CloseNotice(notice)) << person.DumpText();
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(ordova->WaitExit(kEndOfSession), 0) << ordova->Output();
  RecordProperty("exit_after_close_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - closed).count()));
  // Completed once; the service's later status (the library records it)
  // brought no second upload.
  EXPECT_EQ(Exchanges(zx::testing::PrintServiceSim::kCompletePath, "O1"), 1);
}

// A cancel the print service answers with a refusal says that it refused,
// not that the connection failed; the order stays and its upload goes on.
TEST_P(OrdovaPersonX11Test, ACancelThePrintServiceRefusesSaysSoAndTheUploadGoesOn) {
  using Sim = zx::testing::PrintServiceSim;
  if (std::string(GetParam()) != "tint2") GTEST_SKIP() << "one tray is enough";
  ASSERT_TRUE(NetworkOnline());
  WriteOrders({"O1"}, "book.cftz");
  // The service holds another random number for the order: it answers "0".
  zx::testing::SimOrderStatus book = *sim->Order("O1");
  book.random = "another";
  sim->SetOrder(book);
  sim->SetUploadKnobs({.blockDelay = 1000ms});
  PersonProgram* ordova = StartOrdova(40000000);
  ASSERT_NE(ordova, nullptr);
  const std::string icon = TrayIcon();
  ASSERT_FALSE(icon.empty()) << ordova->Output();
  ASSERT_NO_FATAL_FAILURE(CancelFromTheMenu(icon, ordova));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.DumpText().find("订单（O1）取消失败！") != std::string::npos; }))
      << person.DumpText() << ordova->Output();
  const std::string said = person.DumpText();
  EXPECT_NE(said.find("服务器拒绝取消该订单"), std::string::npos) << said;
  EXPECT_EQ(said.find("无法连接到服务器"), std::string::npos) << said;
  EXPECT_NE(said.find("仍将继续上传"), std::string::npos) << said;
  person.Screenshot("refused");
  EXPECT_EQ(Exchanges(Sim::kCancelPath, "O1"), 1);
  EXPECT_NE(sim->Order("O1")->status, 9);
  // And it does go on.
  const int blocks = sim->UploadStats().blockRequests;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return sim->UploadStats().blockRequests > blocks; }))
      << ordova->Output();
  EXPECT_NE(OrderAttr("O1", "state"), "canceled");
  ordova->Signal(SIGTERM);
  EXPECT_EQ(ordova->WaitExit(kEndOfSession), 0) << ordova->Output();
}

// Ten results, one start each: the notice shrinks from the progress to the
// result and comes to rest with its right and bottom edges at the work
// area's (the screen less the tray's panel) every time.
TEST_P(OrdovaPersonX11Test, TenResultsComeToRestInTheWorkAreasCorner) {
  // One tray is enough: tint2's panel at the bottom keeps the work area off the screen's corner.
  if (std::string(GetParam()) != "tint2") GTEST_SKIP() << "one tray is enough";
  // "x, y, width, height" of the first desktop.
  int area[4] = {};
  const std::string workArea = person.Property("-root", "_NET_WORKAREA");
  ASSERT_EQ(std::sscanf(workArea.c_str(), "%d, %d, %d, %d", &area[0], &area[1], &area[2], &area[3]), 4) << workArea;
  RecordProperty("work_area", workArea);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const std::string order = "R" + std::to_string(run);
    WriteOrders({order}, "book.cftz");
    PersonProgram* ordova = StartOrdova(150000);
    ASSERT_NE(ordova, nullptr);
    std::string notice;
    ASSERT_TRUE(PersonDriver::WaitUntil(
        [&] {
          notice = Shown(kNoticeTitle);
          return !notice.empty() && person.DumpText().find("订单（" + order + "）上传成功！") != std::string::npos;
        },
        3 * PersonDriver::kBound))
        << person.DumpText() << ordova->Output();
    ASSERT_TRUE(AtRest(notice));
    const ScreenBox at = person.Geometry(notice);
    EXPECT_EQ(at.x + at.w, area[0] + area[2]) << workArea;
    EXPECT_EQ(at.y + at.h, area[1] + area[3]) << workArea;
    ASSERT_TRUE(CloseNotice(notice)) << person.DumpText();
    ASSERT_EQ(ordova->WaitExit(10s), 0) << ordova->Output();
  }
}

// The installed program's own package builder on a project whose picture
// is gone: the lost-files dialog asks, the builder's list names the
// picture, and Retry once it is back packs the project and completes.
TEST_P(OrdovaPersonX11Test, TheRealBuildersMissingPictureAsksAndRetryOnceItIsBackCompletes) {
  if (std::string(GetParam()) != "tint2") GTEST_SKIP() << "the builder's dialog does not depend on the tray";
  WriteSettings("127.0.0.1", true);
  const fs::path picture = File("pictures/flower.png");
  ASSERT_TRUE(bundlo::testing::WritePicture(picture, 40, 30, [](int x, int) {
    return bundlo::testing::Rgb{x * 6, 100, 50};
  }));
  const fs::path book = File("book/Summer.prj");
  const std::string clipArt = "<object id=\"cl\" flag=\"1\"><t w=\"0.3\" h=\"0.3\"/><layer kind=\"200\" file=\"" +
                              picture.string() + "\"><t/></layer></object>";
  ASSERT_TRUE(bundlo::testing::ProjectFromXml(
      book, "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" width=\"1000\" height=\"1000\">" +
                clipArt + "</page></vortalpe>",
      L"ModuleID=150\npapername=A4"));
  const fs::path away = File("away.png");
  fs::rename(picture, away);
  Order o{.id = "O1"};
  o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = book.string()}}}};
  WriteHistory({o});

  PersonProgram* ordova = StartOrdova();
  ASSERT_NE(ordova, nullptr);
  ASSERT_TRUE(PersonDriver::WaitUntil(
      [&] {
        return !Shown(kProgramTitle).empty() && person.DumpText().find("itemtext 1003 重试") != std::string::npos;
      },
      3 * PersonDriver::kBound))
      << person.DumpText() << ordova->Output();
  person.Screenshot("lost-files");
  const std::string log = zx::testing::ReadBytes(book.parent_path() / "err.log");
  const size_t list = log.find("[LostFilesS]");
  ASSERT_NE(list, std::string::npos) << log;
  EXPECT_NE(log.find(picture.string(), list), std::string::npos) << log;

  fs::rename(away, picture);
  ASSERT_TRUE(person.ClickControl("1003", kProgramTitle)) << person.DumpText();
  EXPECT_EQ(EndOnceTheNoticeIsClosed(ordova), 0) << ordova->Output();
  EXPECT_EQ(OrderAttr("O1", "state"), "completed") << ordova->Output();
  // The print service holds the builder's package: a JPEG carrying the project.
  const std::string held = sim->Held("O1", 11, 1);
  EXPECT_GT(held.size(), zx::testing::ReadBytes(picture).size());
  EXPECT_EQ(held.substr(0, 2), "\xFF\xD8");
}

INSTANTIATE_TEST_SUITE_P(Trays, OrdovaPersonX11Test, ::testing::Values("trayer", "tint2"));

}  // namespace
}  // namespace upload_test
