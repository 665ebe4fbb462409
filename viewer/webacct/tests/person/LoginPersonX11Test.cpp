// The account log-in window of the installed viewer, as a person meets it
// under a window manager: opened by sharing to the site without an account,
// sized by the person, closed with Escape typed on the keyboard (the pointer
// resting on the page), while the page is still on its way and once it
// shows. Each close ends the window and its browser program at once,
// nothing of the browser is left behind, and the next start opens the
// window at the size the person gave it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FramePerson.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"
#include "testing/PrintServiceSim.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

constexpr char kPagePath[] = "/ZenOnlinePrint/v4/userfeedback.aspx";
constexpr char kPageColour[] = "#3366CC";

using Process = zx::testing::ProcessEntry;

// The browser programs whose parent is `parent`, and its zombies, whatever they ran.
std::vector<Process> BrowsersAndZombiesOf(pid_t parent) {
  std::vector<Process> found;
  for (Process& p : zx::testing::ChildrenOf(parent))
    if (p.state == 'Z' || p.name == "zx-webview") found.push_back(std::move(p));
  return found;
}

std::string Describe(const std::vector<Process>& processes) {
  std::string text;
  for (const Process& p : processes) text += std::to_string(p.pid) + " " + p.name + " " + p.state + "\n";
  return text;
}

class LoginPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "xwininfo", "import"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start());
    zx::testing::PrintServiceSim::Options options;
    options.httpPort = 0;
    options.https = false;
    sim_ = std::make_unique<zx::testing::PrintServiceSim>(person_->root() / "store", options);
    // While held, the page's answer waits (within a bound) for the test.
    sim_->HandleAnyBody(kPagePath, [this](const zx::testing::SimExchange&) {
      std::unique_lock lock(mu_);
      asked_ = true;
      released_.wait_for(lock, PersonDriver::kBound, [this] { return !held_; });
      return std::optional<std::string>(std::string("<html><body style='background:") + kPageColour +
                                        "'></body></html>");
    });
    // The account pages from the simulator; the gift request goes nowhere.
    person_->ProgramFile("Vistelle.ini", "[WebLoginPage]\r\nPODHOST=http://127.0.0.1:" +
                                             std::to_string(sim_->httpPort()) + "\r\n");
    person_->ProgramFile("Craftory.ini", "[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
  }

  void TearDown() override {
    Hold(false);
    sim_.reset();
  }

  void Hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    asked_ = false;
    released_.notify_all();
  }
  bool Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  bool Held() {
    std::lock_guard lock(mu_);
    return held_;
  }

  // The log-in window while it is shown: its id and box; empty id otherwise.
  std::string LoginWindow(ScreenBox* box = nullptr) const {
    for (const DumpedWindow& w : person_->Dump())
      if (w.caption == "SelPic") {
        if (box) *box = person_->Geometry(w.id);
        return w.id;
      }
    return "";
  }

  std::string ScreenPixel(int x, int y) const {
    const std::string text = person_->Tool(
        "import", {"-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth",
                   "8", "txt:-"});
    const size_t hash = text.find('#', text.find("0,0:"));
    return hash == std::string::npos ? text : text.substr(hash, 7);
  }

  // The viewer's frame without a page (whose share menu starts with sharing
  // to the site), that item picked: the log-in window once it shows, with
  // its page drawn or, while the page is held, once the page was asked for;
  // empty otherwise.
  std::string OpenLogin(PersonProgram** viewer, ScreenBox* box) {
    *viewer = person_->Run("Vistelle", {"/p", "Nosuch"});
    if (!*viewer || person_->WaitManaged(**viewer).empty()) return "";
    ScreenBox menu;
    if (!frame_person::OpenShareMenu(*person_, &menu)) return "";
    const int itemX = menu.x + 40, itemY = menu.y + 1 + 13;
    person_->MoveMouse(itemX, itemY - 6);
    person_->MoveMouse(itemX, itemY);
    person_->Click(itemX, itemY);
    std::string id;
    if (!PersonDriver::WaitUntil([&] { return !(id = LoginWindow(box)).empty() && box->w > 0; })) return "";
    if (Held()) return PersonDriver::WaitUntil([&] { return Asked(); }) ? id : "";
    // The page is there when its colour shows in the middle of the window.
    if (!PersonDriver::WaitUntil([&] {
          *box = person_->Geometry(id);
          return ScreenPixel(box->x + box->w / 2, box->y + box->h / 2) == kPageColour;
        }))
      return "";
    return id;
  }

  // Escape on the keyboard, the pointer on the page, once the window has
  // the keyboard: the window goes within 2 s and its browser with it.
  void CloseWithEscape(PersonProgram& viewer, const std::string& id, const ScreenBox& box) {
    const std::vector<Process> before = BrowsersAndZombiesOf(viewer.pid());
    ASSERT_EQ(before.size(), 1u) << Describe(before);  // the page's browser, running
    ASSERT_TRUE(person_->WaitFocused(id)) << "the window never had the keyboard";
    person_->MoveMouse(box.x + box.w / 2, box.y + box.h / 2);
    person_->Keys({"Escape"});
    EXPECT_TRUE(PersonDriver::WaitUntil([&] { return LoginWindow().empty(); }, 2000ms)) << "still shown";
    // The browser ended and was collected by the time the window went.
    EXPECT_EQ(Describe(BrowsersAndZombiesOf(viewer.pid())), "") << "before the close:\n" << Describe(before);
    for (const Process& p : before) browsers_.push_back(p.pid);
  }

  std::unique_ptr<PersonDriver> person_;
  std::unique_ptr<zx::testing::PrintServiceSim> sim_;
  std::vector<pid_t> browsers_;  // the browser programs the viewers ran
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false, asked_ = false;
};

TEST_F(LoginPersonX11Test, EscapeEndsTheWindowAndItsBrowserAndTheNextStartKeepsTheSize) {
  // The first time the page has not come yet when Escape is typed.
  Hold(true);
  PersonProgram* viewer = nullptr;
  ScreenBox box;
  const std::string id = OpenLogin(&viewer, &box);
  ASSERT_FALSE(id.empty()) << (viewer ? viewer->Output() : "");
  EXPECT_EQ(box.w, 800);
  EXPECT_EQ(box.h, 540);
  // The person makes it larger.
  person_->Tool("xdotool", {"windowsize", id, "1000", "700"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    box = person_->Geometry(id);
    return box.w == 1000 && box.h == 700;
  }));
  CloseWithEscape(*viewer, id, box);
  // The frame is the person's again; ended by its manager, no browser of it is left.
  person_->CloseByManager(person_->WaitManaged(*viewer));
  ASSERT_GE(viewer->WaitExit(PersonDriver::kBound), 0) << viewer->Output();

  Hold(false);
  PersonProgram* next = nullptr;
  const std::string nextId = OpenLogin(&next, &box);
  ASSERT_FALSE(nextId.empty()) << (next ? next->Output() : "");
  EXPECT_EQ(box.w, 1000);
  EXPECT_EQ(box.h, 700);
  CloseWithEscape(*next, nextId, box);

  EXPECT_FALSE(browsers_.empty());
  for (pid_t pid : browsers_) EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid << " is left";
  EXPECT_EQ(next->Output().find("AddressSanitizer"), std::string::npos) << next->Output();
}

}  // namespace
