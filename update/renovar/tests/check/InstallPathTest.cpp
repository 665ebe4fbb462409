// Package downloads and silent installs end to end: the module fetches the
// package from the simulator over verified HTTPS, checks it against the
// digest served beside it and runs it as a small script package that
// records its arguments and writes the result file a case asks for.
#include <libxml/parser.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CheckFixture.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/TlsSettings.h"

namespace {

using namespace checktest;
using namespace std::chrono_literals;
using zx::testing::DigestMode;
using zx::testing::UpdateAnswer;
using zx::testing::UpdateServerSim;

constexpr char kPackagePath[] = "/1.0_2.0/Patch.exe";
constexpr char kPackageUrl[] = "https://localhost/1.0_2.0/Patch.exe";

bool Final(int32_t state) { return state >= 6 && state != 9; }

// Byte ranges asked for on a path: {first, last} ("bytes=a-" reaches the
// end). A GET without a range is the manager's size query, which reads the
// headers only.
std::vector<std::pair<uint64_t, uint64_t>> RangesAsked(const std::vector<zx::testing::LoggedRequest>& requests,
                                                        const std::string& path, uint64_t size) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& r : requests) {
    if (r.method != "GET" || r.path() != path) continue;
    const auto range = r.header("Range");
    if (!range || range->rfind("bytes=", 0) != 0) continue;
    const std::string bounds = range->substr(6);
    const size_t dash = bounds.find('-');
    const uint64_t first = std::stoull(bounds.substr(0, dash));
    const uint64_t last = dash + 1 < bounds.size() ? std::stoull(bounds.substr(dash + 1)) : size - 1;
    out.emplace_back(first, last);
  }
  return out;
}

// What a task went through, as seen by polling it.
struct Trace {
  std::vector<int32_t> states;  // distinct states in order
  std::vector<int32_t> downloadProgress;
  int32_t last = 0;
};

class InstallPathTest : public CheckFixture {
 protected:
  void SetUp() override {
    CheckFixture::SetUp();
    zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts",
                              L"other.example; LOCALHOST");
    const std::wstring build = L"SOFTWARE\\Zentrix\\Sample\\4.0\\";
    zx::registry::CreateKey(zx::registry::Hive::Machine, build);
    zx::registry::WriteString(zx::registry::Hive::Machine, build, L"AppName", program.wstring());
    zx::registry::WriteString(zx::registry::Hive::Machine, build, L"AppPath", program.parent_path().wstring());
    // The checker lives for the whole test: its tasks download while it does.
    ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)), 0);
  }
  void TearDown() override {
    if (checker) {
      WaitUntilIdle();
      checker->Release();
    }
    CheckFixture::TearDown();
  }

  // Waits until no download or install holds the checker: the owner
  // reference each took has been given back.
  void WaitUntilIdle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      checker->AddRef();
      if (checker->Release() == 1) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a task still holds the checker";
      std::this_thread::sleep_for(1ms);
    }
  }
  // A new checker, with new tasks.
  void Renew() {
    WaitUntilIdle();
    checker->Release();
    checker = nullptr;
    ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)), 0);
  }

  // The offered update task for a package in `subfolder`; null when none.
  IUpdateTask* Offer(UpdateServerSim& sim, const std::string& subfolder = "1.0_2.0",
                     const std::string& packageUrl = kPackageUrl) {
    sim.Script("Sample", UpdateAnswer::Item("1", {{"PathUrl", packageUrl}, {"subfolder", subfolder}}));
    Slots s;
    const std::wstring folder = program.parent_path().wstring();
    UpdateCheckRequest request{L"Sample", folder.c_str(), L"en", L"77"};
    s.result = checker->RunCheck(&request, &s.update, &s.upgrade, &s.fourth, &s.productList, &s.companion,
                                 &s.status, &s.downloaded);
    IUpdateTask* task = s.update;
    s.update = nullptr;
    return task;
  }

  // A script package that records its argv (after waiting for the gate file
  // when asked) and writes `result` as the result file unless it is empty.
  std::string Installer(const std::string& result, bool gated = false) const {
    std::string script = "#!/bin/sh\n";
    if (gated) script += "while [ ! -e '" + Gate().string() + "' ]; do sleep 0.01; done\n";
    script += "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + ArgvLog().string() + "'\n";
    if (!result.empty()) {
      script += "mkdir -p '" + ResultFile().parent_path().string() + "'\n";
      script += "printf '" + result + "' > '" + ResultFile().string() + "'\n";
    }
    return script;
  }

  fs::path Gate() const { return root() / "gate"; }
  fs::path ArgvLog() const { return root() / "argv.txt"; }
  fs::path ResultFile() const { return root() / "AllUsers" / "Zentrix" / "InstallTemp" / "Sample.ini"; }
  fs::path ProductFolder() const { return fs::path(g_dataFolder) / "Sample"; }
  fs::path PackageFile() const { return ProductFolder() / "1.0_2.0" / "Patch.exe"; }
  fs::path Journal() const { return ProductFolder() / "ModTime.xml"; }
  std::string JournalText() const { return fs::exists(Journal()) ? zx::testing::ReadBytes(Journal()) : ""; }
  std::vector<std::string> Argv() const {
    std::vector<std::string> lines;
    std::ifstream in(ArgvLog());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool PackageRequested(const UpdateServerSim& sim) const {
    for (const auto& r : sim.requests())
      if (r.path() == kPackagePath) return true;
    return false;
  }

  // Polls the task until `done` holds (or 60 s pass).
  template <typename Done>
  Trace Follow(IUpdateTask* task, Done done) {
    Trace t;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const int32_t state = task->GetState();
      if (t.states.empty() || t.states.back() != state) t.states.push_back(state);
      if (state == 2) {
        const int32_t p = task->GetProgress();
        if (t.downloadProgress.empty() || t.downloadProgress.back() != p) t.downloadProgress.push_back(p);
      }
      t.last = state;
      if (done(state) || std::chrono::steady_clock::now() > deadline) return t;
      std::this_thread::sleep_for(1ms);
    }
  }
  Trace FollowToEnd(IUpdateTask* task) { return Follow(task, Final); }

  IUpdateChecker* checker = nullptr;
};

TEST_F(InstallPathTest, ADownloadedPackageIsInstalledAndCleanedAway) {
  UpdateServerSim sim;
  // Big enough, and trickled, for the progress to be seen climbing.
  std::string package = Installer("[InstallResult]\\nSuccess=Yes\\n", true);
  package += "# " + std::string(256 * 1024, 'x') + "\n";
  sim.AddPackage(kPackagePath, package);
  sim.SetKnobs(kPackagePath, zx::testing::SimKnobs{.trickleBytes = 16 * 1024, .trickleDelay = 2ms});
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Start(0), 1);
  const Trace installing = Follow(task, [](int32_t s) { return s == 4 || Final(s); });
  ASSERT_EQ(installing.last, 4);
  // The installer holds the install lock: another process cannot take it.
  fs::create_directories(Gate().parent_path());
  std::ofstream(Gate()).put('\n');
  const Trace rest = FollowToEnd(task);
  EXPECT_EQ(rest.last, 6);
  EXPECT_EQ(task->GetProgress(), 100);
  // Downloading, perhaps a glimpse of downloaded, then installing.
  EXPECT_TRUE(std::is_sorted(installing.states.begin(), installing.states.end()));
  EXPECT_NE(std::find(installing.states.begin(), installing.states.end(), 2), installing.states.end());
  EXPECT_TRUE(std::is_sorted(installing.downloadProgress.begin(), installing.downloadProgress.end()));
  EXPECT_GE(installing.downloadProgress.size(), 2u);
  const std::vector<std::string> expected = {PackageFile().string(), "-s", "-a", "-l0x0409", "-s"};
  EXPECT_EQ(Argv(), expected);
  EXPECT_FALSE(fs::exists(PackageFile()));
  EXPECT_FALSE(fs::exists(ResultFile()));
  EXPECT_EQ(JournalText().find("1.0_2.0"), std::string::npos) << JournalText();
  task->Release();
}

TEST_F(InstallPathTest, ASeveralPiecePackageIsFetchedAtOnce) {
  UpdateServerSim sim;
  // Two megabytes: fetched in several pieces side by side.
  std::string package = Installer("[InstallResult]\\nSuccess=Yes\\n");
  package += "# " + std::string(2 * 1024 * 1024, 'x') + "\n";
  sim.AddPackage(kPackagePath, package);
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Start(0), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  EXPECT_EQ(Argv().size(), 5u);
  // Pieces from several places in the file, which together hold all of it.
  auto ranges = RangesAsked(sim.requests(), kPackagePath, package.size());
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               ranges.end());
  EXPECT_GE(ranges.size(), 2u);
  uint64_t covered = 0;
  for (const auto& [first, last] : ranges) {
    EXPECT_LE(first, covered) << "a gap before byte " << first;
    covered = std::max(covered, last + 1);
  }
  EXPECT_EQ(covered, package.size());
  task->Release();
}

TEST_F(InstallPathTest, ADownloadOutlivesTheCheckerThatOfferedIt) {
  UpdateServerSim sim;
  sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  // The program lets the checker go as soon as the check is over.
  checker->Release();
  checker = nullptr;
  EXPECT_EQ(task->Start(0), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  EXPECT_TRUE(PackageRequested(sim));
  task->Release();
}

TEST_F(InstallPathTest, APackageTheServerDoesNotHaveFailsAtOnce) {
  UpdateServerSim sim;
  IUpdateTask* gone = Offer(sim);
  ASSERT_NE(gone, nullptr);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(gone->Start(0), 1);
  EXPECT_EQ(FollowToEnd(gone).last, 7);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  gone->Release();
}

TEST_F(InstallPathTest, DownloadOnlyWaitsInStateThreeWithTheDigestJournalled) {
  UpdateServerSim sim;
  const std::string package = Installer("[InstallResult]\\nSuccess=Yes\\n");
  sim.AddPackage(kPackagePath, package);
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Resume(), 1);
  const Trace t = Follow(task, [](int32_t s) { return s == 3 || Final(s); });
  ASSERT_EQ(t.last, 3);
  EXPECT_EQ(zx::testing::ReadBytes(PackageFile()), package);
  EXPECT_EQ(Property(task, 21), PackageFile().wstring());
  const std::string journal = JournalText();
  EXPECT_NE(journal.find("file=\"1.0_2.0\\Patch.exe\""), std::string::npos) << journal;
  EXPECT_NE(journal.find("md5=\"" + UpdateServerSim::Md5Hex(package) + "\""), std::string::npos) << journal;
  // Not yet runnable: the mode is set only after the check before running.
  EXPECT_EQ(fs::status(PackageFile()).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(ArgvLog()));
  EXPECT_EQ(task->Start(1), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  EXPECT_EQ(Argv().size(), 5u);
  task->Release();
}

TEST_F(InstallPathTest, InstallerOutcomes) {
  struct Case {
    const char* name;
    std::string result;    // the result file the installer writes ("" none)
    bool staleSuccess;     // a Success=Yes file left from before
    bool programRunning;
    int32_t state;
    bool installerRuns;
  };
  const Case cases[] = {
      {"success", "[InstallResult]\\nSuccess=Yes\\n", false, false, 6, true},
      {"restart", "[InstallResult]\\nSuccess=No\\nReboot=Yes\\n", false, false, 11, true},
      {"failure", "[InstallResult]\\nSuccess=No\\n", false, false, 8, true},
      {"no result file", "", false, false, 8, true},
      {"stale result file", "", true, false, 8, true},
      {"program running", "[InstallResult]\\nSuccess=Yes\\n", false, true, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    fs::remove(ArgvLog());
    UpdateServerSim sim;
    sim.AddPackage(kPackagePath, Installer(c.result));
    if (c.staleSuccess) zx::testing::WriteBytes(ResultFile(), "[InstallResult]\nSuccess=Yes\n");
    std::optional<zx::ScopedProcessTable> table;
    if (c.programRunning) table.emplace(std::vector<zx::ProcessEntry>{{4242, program}});
    IUpdateTask* task = Offer(sim);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 1);
    EXPECT_EQ(FollowToEnd(task).last, c.state);
    EXPECT_EQ(fs::exists(ArgvLog()), c.installerRuns);
    if (c.installerRuns) {
      EXPECT_FALSE(fs::exists(PackageFile()));
      EXPECT_FALSE(fs::exists(ResultFile()));
    }
    task->Release();
  }
}

TEST_F(InstallPathTest, RefusedPackagesNeverRun) {
  {
    SCOPED_TRACE("digest missing, wrong or short");
    // Each case its own sub-folder: a failed download keeps its journal
    // entry, and a later start would resume it.
    const std::pair<DigestMode, std::string> modes[] = {
        {DigestMode::Missing, "d1"}, {DigestMode::Wrong, "d2"}, {DigestMode::Short, "d3"}};
    for (const auto& [mode, sub] : modes) {
      Renew();
      UpdateServerSim sim;
      sim.AddPackage("/" + sub + "/Patch.exe", Installer("[InstallResult]\\nSuccess=Yes\\n"), mode);
      IUpdateTask* task = Offer(sim, sub, "https://localhost/" + sub + "/Patch.exe");
      ASSERT_NE(task, nullptr);
      EXPECT_EQ(task->Start(0), 1);
      EXPECT_EQ(FollowToEnd(task).last, 7);
      task->Release();
    }
  }
  {
    SCOPED_TRACE("bytes tampered on the way");
    Renew();
    UpdateServerSim sim;
    sim.AddPackage("/t1/Patch.exe", Installer("[InstallResult]\\nSuccess=Yes\\n"), DigestMode::Right, true);
    IUpdateTask* task = Offer(sim, "t1", "https://localhost/t1/Patch.exe");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 1);
    EXPECT_EQ(FollowToEnd(task).last, 7);
    task->Release();
  }
  {
    SCOPED_TRACE("changed on disk between the download and the install");
    Renew();
    UpdateServerSim sim;
    sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
    IUpdateTask* task = Offer(sim);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Resume(), 1);
    ASSERT_EQ(Follow(task, [](int32_t s) { return s == 3 || Final(s); }).last, 3);
    zx::testing::WriteBytes(PackageFile(), Installer("[InstallResult]\\nSuccess=Yes\\n") + "echo changed\n");
    EXPECT_EQ(task->Start(1), 1);
    EXPECT_EQ(FollowToEnd(task).last, 8);
    EXPECT_FALSE(fs::exists(PackageFile()));
    EXPECT_EQ(JournalText().find("1.0_2.0"), std::string::npos) << JournalText();
    task->Release();
  }
  {
    SCOPED_TRACE("language tokens that are not one plain argument");
    const std::wstring uninstall =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-1234-1234-1234-123456789012}\\";
    for (const wchar_t* line : {L"/opt/uninst -l0x04\t09", L"/opt/uninst -l0x0409aaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
      zx::registry::WriteString(zx::registry::Hive::Machine, uninstall, L"UninstallString", line);
      Renew();
      UpdateServerSim sim;
      sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
      IUpdateTask* task = Offer(sim);
      ASSERT_NE(task, nullptr);
      EXPECT_EQ(task->Start(0), 1);
      EXPECT_EQ(FollowToEnd(task).last, 8);
      task->Release();
    }
  }
  EXPECT_FALSE(fs::exists(ArgvLog()));
}

TEST_F(InstallPathTest, UntrustedSitesAndFoldersFetchNothing) {
  UpdateServerSim sim;
  sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
  {
    SCOPED_TRACE("the site is not among the trusted hosts");
    zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts",
                              L"localhost.example;update.zentrix.com");
    IUpdateTask* task = Offer(sim);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 0);
    EXPECT_EQ(task->GetState(), 7);
    task->Release();
  }
  {
    SCOPED_TRACE("no trusted hosts: the built-in site alone");
    zx::registry::DeleteValue(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts");
    IUpdateTask* task = Offer(sim);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 0);
    EXPECT_EQ(task->GetState(), 7);
    task->Release();
  }
  {
    SCOPED_TRACE("a sub-folder leaving the product folder");
    zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts",
                              L"localhost");
    IUpdateTask* task = Offer(sim, "../x");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 0);
    EXPECT_EQ(task->GetState(), 7);
    task->Release();
    EXPECT_FALSE(fs::exists(fs::path(g_dataFolder) / "x"));
  }
  EXPECT_FALSE(PackageRequested(sim));
  EXPECT_FALSE(fs::exists(ArgvLog()));
}

// The settings may let pages retry past a certificate the platform does not
// trust; a package, fetched afresh or resumed, never does.
TEST_F(InstallPathTest, AnUntrustedCertificateStopsThePackageWhateverTheSettingsAllow) {
  UpdateServerSim sim;
  sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
  const zx::TlsSettings trusted{zx::testing::TestCertificates::Get().caFile, true};
  const zx::TlsSettings untrusted{{}, true};
  for (const char* how : {"afresh", "resumed"}) {
    SCOPED_TRACE(how);
    Renew();
    zx::SetTlsSettings(trusted);  // the check itself is answered
    IUpdateTask* task = Offer(sim);
    ASSERT_NE(task, nullptr);
    zx::SetTlsSettings(untrusted);
    EXPECT_EQ(task->Start(0), 1);
    EXPECT_EQ(FollowToEnd(task).last, 7);
    task->Release();
  }
  EXPECT_FALSE(PackageRequested(sim));
  EXPECT_FALSE(fs::exists(ArgvLog()));
  // The same package installs once the certificate is trusted.
  Renew();
  zx::SetTlsSettings(trusted);
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Start(0), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  EXPECT_EQ(Argv().size(), 5u);
  task->Release();
}

TEST_F(InstallPathTest, StopReachesStateTenAndTheJournalKeepsTheEntryForAResume) {
  UpdateServerSim sim;
  const std::string package = Installer("[InstallResult]\\nSuccess=Yes\\n") + "# " + std::string(512 * 1024, 'y');
  sim.AddPackage(kPackagePath, package);
  // Each of the two pieces stops at 128 KiB, so the stop always finds the download midway.
  sim.SetKnobs(kPackagePath,
               zx::testing::SimKnobs{.trickleBytes = 8 * 1024, .trickleDelay = 5ms, .holdAfter = 128 * 1024});
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Resume(), 1);
  ASSERT_EQ(Follow(task, [&](int32_t s) { return (s == 2 && task->GetProgress() >= 10) || Final(s) || s == 3; }).last,
            2);
  EXPECT_EQ(task->Stop(0), 1);
  EXPECT_EQ(task->GetState(), 10);
  EXPECT_NE(JournalText().find("1.0_2.0\\Patch.exe"), std::string::npos);
  sim.ClearKnobs();
  EXPECT_EQ(task->Resume(), 1);
  EXPECT_EQ(Follow(task, [](int32_t s) { return s == 3 || Final(s); }).last, 3);
  EXPECT_EQ(zx::testing::ReadBytes(PackageFile()), package);
  // A downloaded package is not removed by a stop; it installs on demand.
  EXPECT_EQ(task->Stop(1), 0);
  EXPECT_NE(JournalText().find("1.0_2.0\\Patch.exe"), std::string::npos);
  EXPECT_EQ(task->Start(1), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  task->Release();
}

TEST_F(InstallPathTest, AResumeTheManagerRefusesStartsAfreshOnce) {
  // The journal names a download the manager does not know.
  zx::testing::WriteBytes(Journal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InfoList>"
                                     "<Item file=\"1.0_2.0\\Patch.exe\" time=\"99\"/></InfoList>\n");
  UpdateServerSim sim;
  sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Resume(), 1);
  ASSERT_EQ(Follow(task, [](int32_t s) { return s == 3 || Final(s); }).last, 3);
  const std::string journal = JournalText();
  EXPECT_EQ(journal.find("time=\"99\""), std::string::npos) << journal;
  EXPECT_NE(journal.find("1.0_2.0\\Patch.exe"), std::string::npos) << journal;
  EXPECT_EQ(task->Start(1), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  task->Release();
}

// A forced update is downloaded before the check returns; a cancel ends that
// wait and stops the download.
TEST_F(InstallPathTest, AForcedUpdateIsDownloadedByTheCheckUnlessCancelled) {
  UpdateServerSim sim;
  const std::string package = Installer("[InstallResult]\\nSuccess=Yes\\n") + "# " + std::string(1 << 20, 'f');
  sim.AddPackage(kPackagePath, package);
  sim.Script("Sample", UpdateAnswer::Item("0", {{"PathUrl", kPackageUrl}, {"subfolder", "1.0_2.0"}}));
  const std::wstring folder = program.parent_path().wstring();
  UpdateCheckRequest request{L"Sample", folder.c_str(), L"en", L"77"};
  {
    Slots s;
    s.result = checker->RunCheck(&request, &s.update, &s.upgrade, &s.fourth, &s.productList, &s.companion,
                                 &s.status, &s.downloaded);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.downloaded, 1);
    ASSERT_NE(s.update, nullptr);
    EXPECT_EQ(s.update->GetState(), 3);
    EXPECT_EQ(zx::testing::ReadBytes(PackageFile()), package);
    EXPECT_EQ(s.update->Start(1), 1);
    EXPECT_EQ(FollowToEnd(s.update).last, 6);
    // The batch's task postpones the forced updates by a day.
    zx::testing::WriteBytes(ProductFolder() / "CheckResult.xml",
                            "<?xml version=\"1.0\"?>\n<InfoList><Update forcenexttime=\"0\"/>"
                            "<Recommend/><Companion/></InfoList>\n");
    s.update->PostponeForced();
    EXPECT_EQ(zx::testing::ReadBytes(ProductFolder() / "CheckResult.xml").find("forcenexttime=\"0\""),
              std::string::npos);
  }
  Renew();
  sim.clearLog();
  // No piece goes past 64 KiB: the cancel always comes before the package is whole.
  sim.SetKnobs(kPackagePath, zx::testing::SimKnobs{.trickleBytes = 4096, .trickleDelay = 5ms, .holdAfter = 64 * 1024});
  std::thread canceller([&] {
    // Once the package is on its way, the user cancels.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      bool fetching = false;
      for (const auto& r : sim.requests())
        fetching = fetching || (r.path() == kPackagePath && r.header("Range"));
      if (fetching) break;
      std::this_thread::sleep_for(1ms);
    }
    checker->Cancel();
  });
  Slots s;
  s.result = checker->RunCheck(&request, &s.update, &s.upgrade, &s.fourth, &s.productList, &s.companion, &s.status,
                               &s.downloaded);
  canceller.join();
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.downloaded, 0);
  EXPECT_EQ(s.update, nullptr);
  EXPECT_EQ(Argv().size(), 5u);  // the first install only

  // The stopped download goes on when the update is offered again, and the
  // test ends with no transfer left running.
  Renew();
  sim.ClearKnobs();
  IUpdateTask* task = Offer(sim);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Start(0), 1);
  EXPECT_EQ(FollowToEnd(task).last, 6);
  EXPECT_EQ(Argv().size(), 10u);
  task->Release();
}

// With the machine's explicit setting the check and the package travel as
// plain HTTP; the digest still decides.
TEST_F(InstallPathTest, PlainHttpOnlyBySettingAndStillChecked) {
  UpdateServerSim sim(UpdateServerSim::Options{.port = 80, .tls = false});
  sim.AddPackage(kPackagePath, Installer("[InstallResult]\\nSuccess=Yes\\n"));
  sim.AddPackage("/bad/Patch.exe", Installer("[InstallResult]\\nSuccess=Yes\\n"), DigestMode::Wrong);
  {
    SCOPED_TRACE("not allowed");
    EXPECT_EQ(Offer(sim, "1.0_2.0", "http://localhost/1.0_2.0/Patch.exe"), nullptr);
    EXPECT_TRUE(sim.requests().empty());
  }
  zx::registry::WriteNumber(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"AllowPlainHttp", 1);
  {
    SCOPED_TRACE("allowed");
    Renew();
    IUpdateTask* task = Offer(sim, "1.0_2.0", "http://localhost/1.0_2.0/Patch.exe");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 1);
    EXPECT_EQ(FollowToEnd(task).last, 6);
    task->Release();
  }
  {
    SCOPED_TRACE("allowed, with a wrong digest");
    Renew();
    IUpdateTask* task = Offer(sim, "bad", "http://localhost/bad/Patch.exe");
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->Start(0), 1);
    EXPECT_EQ(FollowToEnd(task).last, 7);
    task->Release();
  }
  EXPECT_EQ(Argv().size(), 5u);
}

// ---- Interrupted downloads and installs: a second process, killed ----

class InterruptionTest : public InstallPathTest {
 protected:
  void SetUp() override {
    InstallPathTest::SetUp();
    // The peer trusts the test CA through the settings, as a program would.
    zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Network", L"ExtraCAFile",
                              zx::testing::TestCertificates::Get().caFile.wstring());
  }

  struct Peer {
    zx::ChildProcess child;
    fs::path stateFile;
  };
  void StartPeer(Peer& peer, const std::string& name) {
    peer.stateFile = root() / (name + ".state");
    ASSERT_TRUE(zx::StartProcess({zx::Utf8ToWide(RENOVAR_INSTALL_PEER), g_dataFolder,
                                  program.parent_path().wstring(), peer.stateFile.wstring()},
                                 {}, peer.child));
  }
  // The peer's last reported state and progress; {-1, -1} before any.
  static std::pair<int, int> PeerState(const Peer& peer) {
    std::ifstream in(peer.stateFile);
    int state = -1, progress = -1;
    in >> state >> progress;
    return {state, progress};
  }
  template <typename Done>
  bool WaitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void Kill(Peer& peer) {
    ASSERT_TRUE(zx::EndProcess(peer.child.pid()));
    int code = 0;
    ASSERT_TRUE(peer.child.Wait(60s, &code));
    EXPECT_EQ(code, 128 + SIGKILL);
  }
  static bool Parses(const fs::path& file) {
    xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
  }
  fs::path DownloadList() const { return root() / "AllUsers" / "Zentrix" / "InstallTemp" / "ZenNovator_DR.xml"; }
  // Whether a piece in the download list has got past its start. Progress
  // is written by a thread of its own after it is reported.
  bool ListKeepsProgress() const {
    xmlDoc* doc =
        xmlReadFile(DownloadList().c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    auto number = [](xmlNode* node, const char* name) {
      xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
      const long long n = value ? std::atoll(reinterpret_cast<const char*>(value)) : 0;
      xmlFree(value);
      return n;
    };
    bool found = false;
    std::vector<xmlNode*> open{xmlDocGetRootElement(doc)};
    while (!open.empty() && !found) {
      xmlNode* node = open.back();
      open.pop_back();
      for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (!xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("piece")) &&
            number(node, "pos") > number(node, "start"))
          found = true;
        if (node->children) open.push_back(node->children);
      }
    }
    xmlFreeDoc(doc);
    return found;
  }
};

TEST_F(InterruptionTest, ADownloadKilledMidwayResumesInTheNextProcessAndInstallsOnce) {
  UpdateServerSim sim;
  const std::string package =
      Installer("[InstallResult]\\nSuccess=Yes\\n") + "# " + std::string(4 << 20, 'z') + "\n";
  sim.AddPackage(kPackagePath, package);
  // No piece (five of about 820 KiB) goes past 640 KiB: however loaded the
  // machine, the download is still midway when the kill comes.
  sim.SetKnobs(kPackagePath,
               zx::testing::SimKnobs{.trickleBytes = 16 * 1024, .trickleDelay = 1ms, .holdAfter = 640 * 1024});
  sim.Script("Sample", UpdateAnswer::Item("1", {{"PathUrl", kPackageUrl}, {"subfolder", "1.0_2.0"}}));
  Peer first;
  StartPeer(first, "first");
  ASSERT_TRUE(WaitFor([&] {
    const auto [state, progress] = PeerState(first);
    // Past the points where the download list keeps the pieces' progress.
    return state == 2 && progress >= 60;
  }));
  // A kill before the list holds any progress would only show a fresh start.
  ASSERT_TRUE(WaitFor([&] { return ListKeepsProgress(); }));
  Kill(first);
  const std::string journal = JournalText();
  ASSERT_NE(journal.find("time=\""), std::string::npos) << journal;
  EXPECT_TRUE(Parses(Journal()));
  EXPECT_TRUE(Parses(DownloadList()));
  const size_t before = sim.requests().size();

  sim.ClearKnobs();
  Peer second;
  StartPeer(second, "second");
  ASSERT_TRUE(WaitFor([&] { return Final(PeerState(second).first); }));
  EXPECT_EQ(PeerState(second).first, 6);
  ASSERT_TRUE(second.child.Wait(60s));
  // The same download went on: the second process asked for the rest of the
  // pieces (a piece that had not got going starts at its beginning), less
  // than the whole file together.
  const auto all = sim.requests();
  const std::vector<zx::testing::LoggedRequest> later(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const auto ranges = RangesAsked(later, kPackagePath, package.size());
  ASSERT_FALSE(ranges.empty());
  uint64_t asked = 0;
  size_t inside = 0;
  for (const auto& [firstByte, lastByte] : ranges) {
    if (firstByte > 0) ++inside;
    asked += lastByte - firstByte + 1;
  }
  EXPECT_GT(inside, 0u);
  EXPECT_LT(asked, package.size());
  EXPECT_EQ(Argv().size(), 5u);  // installed once
  EXPECT_FALSE(fs::exists(PackageFile()));
}

TEST_F(InterruptionTest, AnInstallerOrphanedByAKillHoldsTheLockUntilItEnds) {
  const fs::path firstMark = root() / "first-run", started = root() / "started";
  std::string script = "#!/bin/sh\n";
  script += "if [ ! -e '" + firstMark.string() + "' ]; then\n";
  script += "  : > '" + firstMark.string() + "'; : > '" + started.string() + "'\n";
  script += "  while [ ! -e '" + Gate().string() + "' ]; do sleep 0.01; done\n";
  script += "  result=No\nelse\n  result=Yes\nfi\n";
  script += "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + ArgvLog().string() + "'\n";
  script += "mkdir -p '" + ResultFile().parent_path().string() + "'\n";
  script += "printf '[InstallResult]\\nSuccess=%s\\n' \"$result\" > '" + ResultFile().string() + "'\n";
  struct OpenGate {
    fs::path gate;
    ~OpenGate() { std::ofstream(gate).put('\n'); }  // never leave the orphan waiting
  } openGate{Gate()};

  UpdateServerSim sim;
  sim.AddPackage(kPackagePath, script);
  // A check here first makes the product folder, where the peer's check
  // keeps its results.
  if (IUpdateTask* task = Offer(sim)) task->Release();
  Peer first;
  StartPeer(first, "first");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }));
  Kill(first);
  EXPECT_TRUE(Parses(Journal()));
  EXPECT_TRUE(Parses(DownloadList()));
  ASSERT_TRUE(fs::exists(ProductFolder() / "CheckResult.xml"));
  EXPECT_TRUE(Parses(ProductFolder() / "CheckResult.xml"));
  {
    // The orphaned installer still holds the install lock.
    auto lock = zx::NamedMutex::Create(L"Mutex_Cnt_UR_Install_20090122");
    ASSERT_TRUE(lock);
    const uint32_t waited = lock->Wait(0);
    EXPECT_EQ(waited, zx::WAIT_TIMEOUT);
    if (waited == zx::WAIT_OBJECT_0) lock->Release();
  }

  Peer second;
  StartPeer(second, "second");
  ASSERT_TRUE(WaitFor([&] { return PeerState(second).first == 4; }));
  EXPECT_FALSE(fs::exists(ArgvLog()));  // neither installer has got past the lock or the gate
  std::ofstream(Gate()).put('\n');
  ASSERT_TRUE(WaitFor([&] { return Final(PeerState(second).first); }));
  // Its own answer (Success=Yes), not the orphan's (Success=No).
  EXPECT_EQ(PeerState(second).first, 6);
  ASSERT_TRUE(second.child.Wait(60s));
  EXPECT_EQ(Argv().size(), 10u);
  EXPECT_FALSE(fs::exists(ResultFile()));
}

}  // namespace
