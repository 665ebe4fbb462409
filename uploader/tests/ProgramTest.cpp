// The program itself: started as a user would start it, in the test's root,
// with its settings beside it, the print-service library and a test package
// builder loaded by name, and the simulator on port 80.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/xml/XmlHelper.h"
#include "platform/Clock.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/NamedMutex.h"
#include "app/SingleInstance.h"
#include "testing/ContentSiteSim.h"
#include "tests/ProgramFixture.h"
#include "tests/UploadTestSupport.h"

extern char** environ;

namespace upload_test {
namespace {

using Sim = zx::testing::PrintServiceSim;
using namespace std::chrono_literals;


TEST_F(ProgramTest, NoOrderEndsAtOnce) {
  // The refresh's own answer shows that nothing was waited for; the bound only
  // catches a program that never ends, so a loaded machine cannot fail it.
  const pid_t pid = Start({"-upload"});
  EXPECT_EQ(WaitExit(pid, 30s), 0);
  EXPECT_TRUE(sim->exchanges().empty());
  EXPECT_NE(Trace(0).find("COPHistClientMgr::Refresh no order found return FALSE"), std::string::npos) << Trace(0);
}

TEST_F(ProgramTest, TheNoticeWindowIsFoundByOtherProcesses) {
  WriteO1();
  sim->SetUploadKnobs({.blockDelay = 100ms});
  const pid_t pid = Start({}, 1000000);
  ASSERT_TRUE(WaitForBlocks(1, 20s));
  // Another process finds it by the engine's class and caption.
  EXPECT_NE(zx::FindWindow(kTrayClass, kTrayCaption), nullptr);
  EXPECT_EQ(WaitExit(pid, 30s), 0);
}

TEST_F(ProgramTest, AMissingLayoutEndsQuietly) {
  WriteO1();
  fs::remove(File("Ordaxis/ui/upload.xml"));
  EXPECT_EQ(WaitExit(Start({}), 5s), 0);
  EXPECT_TRUE(sim->exchanges().empty());
}

TEST_F(ProgramTest, AMissingLibraryEndsQuietly) {
  WriteO1();
  WriteSettings("");
  zx::testing::WriteBytes(File("Ordaxis/ZirarOrire.set"),
                          std::string("[config]\ncorvel=") + CORVEL_LIBRARY + "\npackage=libNoSuchPacker.so\n");
  EXPECT_EQ(WaitExit(Start({}), 5s), 0);
  EXPECT_TRUE(sim->exchanges().empty());
}

TEST_F(ProgramTest, UploadsAnOrderAndEnds) {
  WriteO1();
  // A first start with exactly "-quit" starts up as usual.
  EXPECT_EQ(WaitExit(Start({"-quit"}), 30s), 0) << Trace(0);
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(ProgramTest, WithoutADisplayItUploadsHeadless) {
  // Neither DISPLAY nor ZENTRIX_UI: a session without a screen.
  uiVariable_ = false;
  WriteO1();
  EXPECT_EQ(WaitExit(Start({"-upload"}), 30s), 0) << Trace(0);
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(ProgramTest, WithoutADisplayLostPicturesCancelThatOrderAndTheNextUploads) {
  // Nobody can answer the lost-files question: that order is canceled, the
  // next one uploads, and the program ends without a hang.
  uiVariable_ = false;
  zx::testing::WriteBytes(File("work1/lost.cftz"), "project");
  zx::testing::WriteBytes(File("work2/book.cftz"), "project");
  Order o1{.id = "O1", .transaction = "T1"}, o2{.id = "O2", .transaction = "T2"};
  o1.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work1/lost.cftz").string()}}}};
  o2.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 12, .path = File("work2/book.cftz").string()}}}};
  WriteHistory({o1, o2});
  EXPECT_EQ(WaitExit(Start({"-upload"}), 60s), 0) << Trace(0);
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
  EXPECT_EQ(OrderAttr("O2", "state"), "completed");
  EXPECT_TRUE(sim->Held("O2", 12, 1) == PackageBytes(250000, 11));
}

TEST_F(ProgramTest, ASecondStartHandsOverItsCommandLine) {
  WriteO1();
  sim->SetUploadKnobs({.blockDelay = 100ms});
  const pid_t first = Start({}, 2000000);
  ASSERT_TRUE(WaitForBlocks(1, 20s));
  EXPECT_EQ(WaitExit(Start({"-upload"}), 5s), 0);
  // It handed over and looked for no work itself (no bound on its time: the
  // machine's load must not decide this).
  EXPECT_EQ(Count(Trace(1), "COPHistClientMgr::Refresh start"), 0) << Trace(1);
  EXPECT_EQ(WaitExit(first, 60s), 0);
  EXPECT_EQ(Count(Trace(0), "COPHistClientMgr::Refresh start"), 2) << Trace(0);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(ProgramTest, AHungEarlierInstanceIsEndedAndTheNewOneTakesOver) {
  WriteO1();
  sim->SetUploadKnobs({.blockDelay = 100ms});
  const pid_t first = Start({}, 2000000);
  ASSERT_TRUE(WaitForBlocks(1, 20s));
  ::kill(first, SIGSTOP);  // its windows no longer answer
  sim->SetUploadKnobs({});
  // Two forwards fail, the earlier process is ended, this one starts up fully.
  EXPECT_EQ(WaitExit(Start({"-upload"}, 2000000), 90s), 0) << Trace(1);
  EXPECT_EQ(WaitExit(first, 10s), 128 + SIGKILL);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(2000000, 11));
}

TEST_F(ProgramTest, AStartRefusedByAnEndingInstanceCarriesOnInItsPlace) {
  WriteO1();
  // An instance whose exit is decided: it holds the mutex, refuses what is
  // forwarded to it and lets go of the mutex as its loop ends, here after
  // the second refusal.
  bool existed = true;
  std::unique_ptr<zx::NamedMutex> mutex = zx::NamedMutex::Create(kSingleInstanceMutex, true, &existed);
  ASSERT_TRUE(mutex);
  ASSERT_FALSE(existed);
  int refused = 0;
  zx::Hwnd ending = zx::CreateMessageWindow(
      kSingleInstanceClass, kSingleInstanceCaption,
      [&](zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message != zx::WM_COPYDATA) return zx::DefWindowProc(hwnd, message, wParam, lParam);
        if (++refused == 2) {
          mutex->Release();
          zx::PostQuitMessage(0);
        }
        return 0;
      });
  zx::PublishWindow(ending);
  const pid_t later = Start({"-upload"});
  const uintptr_t watchdog =
      zx::SetTimer(nullptr, 0, 60000, [](zx::Hwnd, uint32_t, uintptr_t, uint32_t) { zx::PostQuitMessage(99); });
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  zx::KillTimer(nullptr, watchdog);
  // The later start took the mutex and did the work itself.
  EXPECT_EQ(WaitExit(later, 60s), 0) << Trace(0);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  zx::DestroyWindow(ending);
}

TEST_F(ProgramTest, EndOfSessionWhileUploadingArrangesTheNextLogon) {
  WriteO1();
  sim->SetUploadKnobs({.blockDelay = 200ms});
  const pid_t pid = Start({}, 2000000);
  ASSERT_TRUE(WaitForBlocks(1, 20s));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 10s), 0) << Trace(0);
  const std::string entry = zx::testing::ReadBytes(zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop");
  EXPECT_NE(entry.find("Exec=\"" + program_.string() + "\" -upload\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=" + root().string() + "\n"), std::string::npos) << entry;
  // The next logon resumes where the server stands.
  sim->SetUploadKnobs({});
  const auto stored = sim->UploadStats().bytesStored;
  EXPECT_EQ(WaitExit(Start({"-upload"}, 2000000), 60s), 0);
  EXPECT_EQ(sim->UploadStats().bytesStored, 2000000u) << stored;
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(ProgramTest, KilledAtRandomMomentsLosesNothingAndSendsNothingTwice) {
  const size_t size = 20u << 20;
  WriteSettings("blocksize=1000000\n");
  WriteO1();
  sim->SetUploadKnobs({.blockDelay = 40ms});
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> moment(20, 400);
  int firstBlocks = 0;
  uint64_t stored = 0;
  for (int kill = 0; kill < 10; ++kill) {
    const pid_t pid = Start({}, size);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(pid, SIGKILL);
    WaitExit(pid, 10s);
    CXmlDoc doc;
    EXPECT_TRUE(doc.LoadFile(zx::FromPath(History()).c_str())) << "after kill " << kill;
    if (kill == 4) {  // the simulator restarts too: the held files stay
      firstBlocks += sim->UploadStats().firstBlocks;
      stored += sim->UploadStats().bytesStored;
      sim.reset();
      sim = std::make_unique<Sim>(File("store"), Sim::Options{.https = false});
      sim->ServeUploads(File("held"));
      zx::testing::SimOrderStatus status;
      status.orderId = "O1";
      status.attributes = {{"transactionid", "T1"}};
      sim->SetOrder(status);
      sim->SetUploadKnobs({.blockDelay = 40ms});
    }
  }
  EXPECT_EQ(WaitExit(Start({}, size), 120s), 0);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(size, 11));
  firstBlocks += sim->UploadStats().firstBlocks;
  stored += sim->UploadStats().bytesStored;
  EXPECT_EQ(firstBlocks, 1);
  EXPECT_EQ(stored, size);  // no byte stored twice
}

// Content tasks: a kill never sends an accepted task file or file again.
TEST_F(ProgramTest, AThemeKilledMidwaySendsOnlyItsRemainingFiles) {
  using Site = zx::testing::ContentSiteSim;
  Site site(*sim);
  site.SetAnswers({.slowFiles = {3}, .fileDelay = 3s});
  fs::create_directories(File("AppData/Zentrix/CRF2"));
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><objs><obj><GUID>G</GUID><Name>N</Name><Resource>";
  for (int i = 0; i < 4; ++i) {
    zx::testing::WriteBytes(File("work/f" + std::to_string(i)), PackageBytes(3000, i + 1));
    xml += "<Content filepath=\"" + File("work/f" + std::to_string(i)).string() + "\" guid=\"g" + std::to_string(i) +
           "\" type=\"1\"/>";
  }
  zx::testing::WriteBytes(File("AppData/Zentrix/CraftoryTMT/CustomThemes/t.xml"), xml + "</Resource></obj></objs></root>\n");
  const pid_t pid = Start({});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (site.FilesSeen() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(site.FilesSeen(), 3);
  ::kill(pid, SIGKILL);
  WaitExit(pid, 10s);
  site.SetAnswers({});
  EXPECT_EQ(WaitExit(Start({}), 60s), 0);
  std::vector<std::string> files;
  int registrations = 0;
  for (const auto& post : site.Posts()) {
    registrations += post.path == Site::kThemeXml;
    if (post.path == Site::kPaper) files.push_back(post.Value("PaperGUID"));
  }
  EXPECT_EQ(registrations, 1);
  // The third file's first post was cut by the kill before it was answered.
  EXPECT_EQ(files, (std::vector<std::string>{"G", "g1", "g2", "g2", "g3"}));
  EXPECT_FALSE(fs::exists(File("AppData/Zentrix/CraftoryTMT/CustomThemes/t.xml")));
}

TEST_F(ProgramTest, ASharedOrderKilledMidTransferGoesOnFromTheServersSize) {
  using Site = zx::testing::ContentSiteSim;
  Site site(*sim);
  site.SetAnswers({.blockDelay = 30ms});
  fs::create_directories(File("AppData/Zentrix/CRF2"));
  zx::testing::WriteBytes(File("work/book.cftz"), "project");
  zx::testing::WriteBytes(File("AppData/Zentrix/CraftoryTMT/CustomShare/s.xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><objs><obj><ProjectGUID>P</ProjectGUID>"
                          "<ProjectName>n</ProjectName><ProjectFile>" + File("work/book.cftz").string() +
                          "</ProjectFile></obj></objs></root>\n");
  const pid_t pid = Start({}, 1000000);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (site.BlocksSeen() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ::kill(pid, SIGKILL);
  WaitExit(pid, 10s);
  const size_t heldAtKill = site.Held("S100.jpg").size();
  EXPECT_GE(heldAtKill, 200000u);
  EXPECT_EQ(WaitExit(Start({}, 1000000), 60s), 0);
  int creates = 0, firsts = 0;
  for (const auto& post : site.Posts()) {
    creates += post.path == Site::kShareCreate;
    firsts += post.path == Site::kShareBlock && post.Value("IsFirst") == "1";
  }
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(firsts, 1);
  EXPECT_TRUE(site.Held("S100.jpg") == PackageBytes(1000000, 11));
  EXPECT_EQ(site.Completions(), 1);
  EXPECT_FALSE(fs::exists(File("AppData/Zentrix/CraftoryTMT/CustomShare/s.xml")));
}

}  // namespace
}  // namespace upload_test
