// Package downloads and silent installs end to end: the module fetches the
// package from the simulator over verified HTTPS, checks it against the
// digest served beside it and runs it as a small script package that
// records its arguments and writes the result file a case asks for.
#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CheckFixture.h"
#include "platform/Process.h"

namespace {

using namespace checktest;
using namespace std::chrono_literals;
using zx::testing::DigestMode;
using zx::testing::UpdateAnswer;
using zx::testing::UpdateServerSim;

constexpr char kPackagePath[] = "/1.0_2.0/Patch.exe";
constexpr char kPackageUrl[] = "https://localhost/1.0_2.0/Patch.exe";

bool Final(int32_t state) { return state >= 6 && state != 9; }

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
  fs::path PackageFile() const { return ProductFolder() / "1.0_2.0" / "Patch"; }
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

TEST_F(InstallPathTest, StopReachesStateTenAndTheJournalKeepsTheEntryForAResume) {
  UpdateServerSim sim;
  const std::string package = Installer("[InstallResult]\\nSuccess=Yes\\n") + "# " + std::string(512 * 1024, 'y');
  sim.AddPackage(kPackagePath, package);
  sim.SetKnobs(kPackagePath, zx::testing::SimKnobs{.trickleBytes = 8 * 1024, .trickleDelay = 5ms});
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

}  // namespace
