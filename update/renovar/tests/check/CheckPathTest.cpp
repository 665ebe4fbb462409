// The update check end to end: the module loaded by a small host that gives
// it the program's environment and settings, talking verified HTTPS to the
// update-server simulator on port 443 of the test's own network namespace.
#include <dlfcn.h>
#include <elf.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/UpdateServerSim.h"
#include "update/NovatorInterfaces.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::UpdateAnswer;
using zx::testing::UpdateServerSim;

#include "CheckFixture.h"

namespace {

using namespace checktest;
using CheckPathTest = CheckFixture;

// The simulator has no script here, so the check ends with nothing offered and the test can look
// at the request alone. The version written as "4, 0, 1, 25" in the program must arrive as
// 4.0.1.25. The second half shows inputs that end the check with result 1 before any request is
// made.
TEST_F(CheckPathTest, TheRequestCarriesTheInstalledBuild) {
  UpdateServerSim sim;
  Slots s;
  Run(s);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.status, 2);  // no item: nothing offered
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), UpdateServerSim::kCheckPath);
  EXPECT_FALSE(requests[0].header("Content-Type"));
  std::vector<std::string> lines;
  std::istringstream body(requests[0].body);
  // Blank lines are skipped and the rest trimmed, so the comparison depends on neither indentation
  // nor the kind of line end.
  for (std::string line; std::getline(body, line);)
    if (!Trim(line).empty()) lines.push_back(Trim(line));
  // Fatal on purpose: the lines below index up to 6.
  ASSERT_EQ(lines.size(), 7u) << requests[0].body;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "<ReqInfo>");
  EXPECT_EQ(lines[2], "<ProdID>Sample</ProdID>");
  EXPECT_EQ(lines[3], "<StoreID>77</StoreID>");
  EXPECT_EQ(lines[4], "<BuildVersion>4.0.1.25</BuildVersion>");
  EXPECT_EQ(lines[5], "<lang>en</lang>");
  EXPECT_EQ(lines[6], "</ReqInfo>");

  // A product the registry does not know, or a null text, sends nothing.
  sim.clearLog();
  // The log was emptied just before, so the final check on requests covers these two runs and not
  // the first one.
  Slots unknown;
  Run(unknown, L"Unknown");
  EXPECT_EQ(unknown.result, 1);
  Slots nullText;
  Run(nullText, L"Sample", nullptr);
  EXPECT_EQ(nullText.result, 1);
  EXPECT_TRUE(sim.requests().empty());
}

// Runs one table of replies through the same simulator. Types 1, 2, 3 and 5 each fill one slot,
// type 4 fills none and gives result 1 with status 0, and an absent or unoffered item gives status
// 2. HTTP errors and unreadable bodies give result 1 with status 1.
TEST_F(CheckPathTest, RepliesFillTheirSlotOnly) {
  UpdateServerSim sim;
  const std::string packageUrl = "https://localhost/1.0_2.0/Patch.exe";
  const std::string pageUrl = "https://localhost/info/Page.aspx";
  struct Case {
    const char* name;
    UpdateAnswer answer;
    int32_t result;
    int32_t status;  // -7: left alone
    std::string filled;
  };
  // Lang and path carry the word "server" so that the saved file can show whether the local values
  // took their place.
  auto item = [&](const char* type) {
    return UpdateAnswer::Item(type, {{"url", pageUrl}, {"PathUrl", packageUrl}, {"subfolder", "1.0_2.0"},
                                     {"Lang", "server"}, {"path", "server"}});
  };
  const Case cases[] = {
      {"type 1", item("1"), 0, -7, "update "},
      {"type 2", item("2"), 0, -7, "upgrade "},
      {"type 3", item("3"), 0, -7, "productList "},
      {"type 5", item("5"), 0, -7, "companion "},
      {"type 4", item("4"), 1, 0, ""},
      {"type -1", item("-1"), 0, 2, ""},
      {"type NULL", item("NULL"), 0, 2, ""},
      {"no item", UpdateAnswer::NoItem(), 0, 2, ""},
      {"404", UpdateAnswer::Status(404), 1, 1, ""},
      {"500", UpdateAnswer::Status(500), 1, 1, ""},
      {"garbage", UpdateAnswer::Garbage(), 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.Script("Sample", c.answer);
    Slots s;
    Run(s);
    EXPECT_EQ(s.result, c.result);
    // Rows that offer a task hold -7, the value Slots starts with, and skip the status comparison.
    if (c.status != -7) {
      EXPECT_EQ(s.status, c.status);
    }
    EXPECT_EQ(s.Filled(), c.filled);
    // The comparison above allows one filled slot at most, so the order of this chain does not
    // matter. Rows without a task end here.
    IUpdateTask* task = s.update ? s.update : s.upgrade ? s.upgrade : s.productList ? s.productList : s.companion;
    if (!task) continue;
    EXPECT_EQ(Property(task, 13), zx::Utf8ToWide(packageUrl));
    EXPECT_EQ(Property(task, 14), zx::Utf8ToWide(pageUrl));
    // The saved reply must hold the language token from the uninstall line and the local install
    // folder, not the "server" texts that were sent.
    const std::string saved = zx::testing::ReadBytes(fs::path(g_dataFolder) / "Sample" / "UpdateInfo.xml");
    EXPECT_NE(saved.find("Lang=\"-l0x0409\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("path=\"" + program.parent_path().string() + "\""), std::string::npos) << saved;
  }
}

// The check itself still offers the task for these replies; the refusal comes when the task is
// started. Start and Resume must both return 0 and leave state 7, without a request or a new
// folder.
TEST_F(CheckPathTest, UnusableReplyTextsFailTheStartAndFetchNothing) {
  UpdateServerSim sim;
  sim.AddPackage("/1.0_2.0/Patch.exe", "package bytes");
  // The first five rows spoil the sub-folder and keep a good address; the last two do the reverse.
  // "localhost.elsewhere.invalid" begins with the configured site's name, so a host compared by
  // its beginning alone would wrongly pass.
  struct Case {
    const char* subfolder;
    const char* pathUrl;
  } cases[] = {
      {"../x", "https://localhost/1.0_2.0/Patch.exe"},
      {"..", "https://localhost/1.0_2.0/Patch.exe"},
      {"a/b", "https://localhost/1.0_2.0/Patch.exe"},
      {"a\\b", "https://localhost/1.0_2.0/Patch.exe"},
      {"", "https://localhost/1.0_2.0/Patch.exe"},
      {"1.0_2.0", "https://elsewhere.invalid/1.0_2.0/Patch.exe"},
      {"1.0_2.0", "https://localhost.elsewhere.invalid/Patch.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subfolder) + " " + c.pathUrl);
    sim.Script("Sample", UpdateAnswer::Item("1", {{"PathUrl", c.pathUrl}, {"subfolder", c.subfolder}}));
    Slots s;
    Run(s);
    ASSERT_NE(s.update, nullptr);
    // The check has just been logged, so the log is emptied to leave only what Start and Resume
    // send.
    sim.clearLog();
    EXPECT_EQ(s.update->Start(0), 0);
    EXPECT_EQ(s.update->GetState(), 7);
    EXPECT_EQ(s.update->Resume(), 0);
    EXPECT_EQ(s.update->GetState(), 7);
    EXPECT_TRUE(sim.requests().empty());
    // From the product folder "../x" would land in the data folder, and from the data folder in
    // its parent, so both places are looked at.
    EXPECT_FALSE(fs::exists(fs::path(g_dataFolder) / "x"));
    EXPECT_FALSE(fs::exists(fs::path(g_dataFolder).parent_path() / "x"));
  }
}

// The first block runs before any simulator exists, so the connection finds no listener. The
// second has one with a certificate for another host.
TEST_F(CheckPathTest, TransportFailuresGiveStatusOne) {
  {
    SCOPED_TRACE("refused");
    Slots s;
    Run(s);  // nothing listens
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.status, 1);
  }
  {
    SCOPED_TRACE("another host's certificate");
    UpdateServerSim sim(UpdateServerSim::Options{.otherHostCertificate = true});
    // A usable item is scripted, so result 1 can come only from the connection and not from an
    // empty answer. The empty list of checks shows that the request was never delivered.
    sim.Script("Sample", UpdateAnswer::Item("1"));
    Slots s;
    Run(s);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(sim.checks().empty());
  }
}

// The cancel is sent only after the simulator has seen the check, so it falls within the 10 s
// delay. It goes through a checker created here while Run creates its own from the same factory,
// so the test relies on the cancel reaching that run.
TEST_F(CheckPathTest, CancelEndsASlowReplyAtOnce) {
  UpdateServerSim sim;
  sim.Script("Sample", UpdateAnswer::Item("1"));
  sim.SetKnobs(UpdateServerSim::kCheckPath, zx::testing::SimKnobs{.delay = 10s});
  IUpdateChecker* checker = nullptr;
  ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)), 0);
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller([&] {
    // A failed ASSERT leaves only this lambda. The time then keeps its zero value, and the
    // one-second comparison below fails too.
    ASSERT_TRUE(sim.waitForChecks(1, 20s));
    cancelledAt = std::chrono::steady_clock::now();
    checker->Cancel();
  });
  Slots s;
  Run(s);
  const auto ended = std::chrono::steady_clock::now();
  // Joining comes before cancelledAt is read, as the other thread writes it.
  canceller.join();
  EXPECT_EQ(s.result, 1);
  EXPECT_LT(ended - cancelledAt, 1s);  // the reply would have taken 10 s
  checker->Release();
}

// After a fetch the package folders that no longer fit the installed build
// go, and with them only their own journal entries.
TEST_F(CheckPathTest, CleaningAPackageFolderForgetsOnlyItsOwnJournalEntries) {
  UpdateServerSim sim;
  const fs::path product = fs::path(g_dataFolder) / "Sample";
  // This folder has an InfoList.xml and must go; the next one has none and must stay.
  zx::testing::WriteBytes(product / "1.0" / "InfoList.xml", "<InfoList/>");
  zx::testing::WriteBytes(product / "1.0_2.0" / "Patch", "no InfoList.xml: kept");
  // Two entries belong to folder 1.0 and one to 1.0_2.0. Both folder names begin with "1.0", so
  // forgetting entries by that beginning alone would lose the third as well.
  zx::testing::WriteBytes(product / "ModTime.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InfoList>"
                          "<Item file=\"1.0\\Patch.exe\" time=\"1\"/>"
                          "<Item file=\"1.0\\Setup.exe\" time=\"2\"/>"
                          "<Item file=\"1.0_2.0\\Patch.exe\" time=\"3\"/></InfoList>\n");
  Slots s;
  Run(s);
  EXPECT_EQ(s.result, 0);
  EXPECT_FALSE(fs::exists(product / "1.0"));
  EXPECT_TRUE(fs::exists(product / "1.0_2.0" / "Patch"));
  const std::string journal = zx::testing::ReadBytes(product / "ModTime.xml");
  // The backslash after 1.0 keeps this search from matching the entry of 1.0_2.0.
  EXPECT_EQ(journal.find("file=\"1.0\\"), std::string::npos) << journal;
  EXPECT_NE(journal.find("file=\"1.0_2.0\\Patch.exe\" time=\"3\""), std::string::npos) << journal;
}

// A task counts its showings in the store; only a batch task postpones the
// forced updates.
TEST_F(CheckPathTest, ATaskOfTheCheckCountsShowingsButPostponesNothing) {
  UpdateServerSim sim;
  sim.Script("Sample", UpdateAnswer::Item("1", {{"PathUrl", "https://localhost/1.0_2.0/Patch.exe"},
                                                {"subfolder", "1.0_2.0"}}));
  Slots s;
  Run(s);
  ASSERT_NE(s.update, nullptr);
  const fs::path store = fs::path(g_dataFolder) / "Sample" / "CheckResult.xml";
  // Written after the check, so the task has to work on the file as it now stands. The item has no
  // poptimes, so two showings must bring it to 2, while forcenexttime has to keep its 0.
  zx::testing::WriteBytes(store,
                          "<?xml version=\"1.0\"?>\n<InfoList><Update forcenexttime=\"0\">"
                          "<Item index=\"0\" forcible=\"yes\"/></Update><Recommend/><Companion/></InfoList>\n");
  s.update->IncreasePopTimes();
  s.update->IncreasePopTimes();
  s.update->PostponeForced();
  const std::string text = zx::testing::ReadBytes(store);
  EXPECT_NE(text.find("poptimes=\"2\""), std::string::npos) << text;
  EXPECT_NE(text.find("forcenexttime=\"0\""), std::string::npos) << text;
}

// The installed build is found for its folder or a folder inside it, never
// for a folder whose name merely begins the same way.
TEST_F(CheckPathTest, TheInstallFolderComparesWholeNames) {
  UpdateServerSim sim;
  const std::wstring folder = program.parent_path().wstring();
  // For an install folder ending in "Sample", the rows try the folder itself, the same with a
  // slash, "Samp" and "SampleExtra". The first two give result 0, the others 1.
  struct Case {
    std::wstring folder;
    int32_t result;
  } cases[] = {{folder, 0}, {folder + L"/", 0}, {folder.substr(0, folder.size() - 2), 1}, {folder + L"Extra", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(zx::WideToUtf8(c.folder));
    IUpdateChecker* checker = nullptr;
    ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)), 0);
    // Run passes the program's own folder, so this test builds the request itself. The request
    // holds bare pointers; c.folder outlives the call.
    UpdateCheckRequest request{L"Sample", c.folder.c_str(), L"en", L"77"};
    Slots s;
    s.result = checker->RunCheck(&request, &s.update, &s.upgrade, &s.fourth, &s.productList, &s.companion,
                                 &s.status, &s.downloaded);
    checker->Release();
    EXPECT_EQ(s.result, c.result);
  }
}

}  // namespace
