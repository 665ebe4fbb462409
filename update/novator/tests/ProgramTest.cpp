// The program as a whole, run as its own process from a program folder made
// by the test, with the recording test plug-in registered as "Novator".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CheckSchedule.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace {

using namespace std::chrono_literals;

class NovatorProgramTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    program = root() / "Program";
    install = root() / "Install";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(install / "Ordaxis");
    std::filesystem::copy_file(NOVATOR_PROGRAM, program / "Novator");
    std::filesystem::copy_file(std::filesystem::path(NOVATOR_SOURCE_DIR) / "NovatorMUI.ini",
                               program / "NovatorMUI.ini");
    zx::testing::WriteBytes(program / "plugins.xml",
                            "<plugins><plugin name=\"Novator\" dll=\"" NOVATOR_TEST_PLUGIN "\"/></plugins>");
    const std::string libs = std::string(NOVATOR_LIBRARY_PATH) + ":" +
                             std::filesystem::path(NOVATOR_TEST_PLUGIN).parent_path().string();
    setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
    // Room for the workers to end within their (scaled) stop bound under
    // the sanitizers.
    setenv("ZENTRIX_PERIOD_SCALE", "0.05", 1);
  }
  // A failed check must not leave blocked instances behind: they hold the
  // test's output open and turn one failure into a time-out.
  void TearDown() override {
    zx::testing::WriteBytes(root() / "plugin-release", "");
    RootedTest::TearDown();
  }

  std::vector<std::wstring> Args(const std::wstring& product, const std::wstring& folder) {
    return {zx::FromPath(program / "Novator"), L"-s", L"1", L"-d", product, L"-p", folder, L"-l", L"25966",
            L"-sd", L""};
  }
  // Runs to the end; the exit code.
  int Run(const std::vector<std::wstring>& args) {
    zx::ChildProcess child;
    EXPECT_TRUE(zx::StartProcess(args, root(), child));
    int code = -1;
    EXPECT_TRUE(child.Wait(60s, &code));
    return code;
  }
  std::vector<std::string> Log() {
    std::ifstream in(root() / "plugin.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : Log()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  bool WaitFor(const std::string& prefix, int count = 1) {
    for (int i = 0; i < 30000; ++i) {
      if (Count(prefix) >= count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::filesystem::path DataFolder() const {
    return root() / "LocalAppData" / "Zentrix" / "Vurarid Daemon" / "Novator";
  }
  std::string Options(std::initializer_list<int32_t> fields) {
    std::string bytes;
    for (int32_t f : fields) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((static_cast<uint32_t>(f) >> (8 * i)) & 0xFF));
    }
    return bytes;
  }
  void WriteOptions(const std::string& product, const std::string& bytes) {
    std::filesystem::create_directories(DataFolder() / product);
    zx::testing::WriteBytes(DataFolder() / product / "Options.txt", bytes);
  }

  std::filesystem::path program, install;
};

TEST_F(NovatorProgramTest, PluginSeesRequestAndExports) {
  zx::testing::WriteBytes(install / "Ordaxis" / "Ordaxis.set", "[USER]\nstoreid=S42\n");
  ASSERT_EQ(Run(Args(L"Prod", zx::FromPath(install))), 0);
  const std::string check = "check product=Prod folder=" + install.string() + " lang=en store=S42";
  EXPECT_EQ(Count(check), 1);
  EXPECT_EQ(Count("env-null 81000002"), 1);
  EXPECT_EQ(Count("exe " + program.string()), 1);
  EXPECT_EQ(Count("data " + DataFolder().string()), 1);
  // Exactly length + 1 copies; one less does not and still gives the size.
  EXPECT_EQ(Count("site 1 19 0 19 update.zentrix.com"), 1);
  EXPECT_EQ(Count("infourl tovo4/GetDownLoadInfo.aspx"), 1);
  EXPECT_EQ(Count("frequency 0 wndmode 0"), 1);
  EXPECT_EQ(Count("agent 0"), 1);
}

TEST_F(NovatorProgramTest, ScheduleDecidesSilentChecks) {
  const int32_t today = CCheckSchedule::Today();
  struct Case {
    const char* product;
    std::string options;  // empty: no file
    int checks;
  };
  const Case cases[] = {
      {"Future", Options({2, 0, 29991231}), 0},
      {"Today", Options({2, 0, today}), 1},
      {"Never", Options({3, 0}), 0},
      {"Short", Options({2, 0}) + std::string(1, '\x01'), 1},
      {"Tiny", std::string(5, '\x03'), 1},
  };
  for (const Case& c : cases) {
    if (!c.options.empty()) WriteOptions(c.product, c.options);
    ASSERT_EQ(Run(Args(zx::Utf8ToWide(c.product), zx::FromPath(install))), 0);
    EXPECT_EQ(Count(std::string("check product=") + c.product + " "), c.checks) << c.product;
  }
  // A due weekly check moves the date a week on before it checks.
  CCheckSchedule schedule(zx::FromPath(DataFolder()).c_str(), L"Today");
  schedule.Load(nullptr);
  CCheckSchedule week(zx::FromPath(root() / "scratch").c_str(), L"x");
  week.SetNextDate(kScheduleWeekly);
  EXPECT_EQ(zx::testing::ReadBytes(DataFolder() / "Today" / "Options.txt"), Options({2, 0, week.nextDate}));

  // No file: the settings' frequency, and the file is written.
  zx::testing::WriteBytes(program / "Novator.ini", "[UPDATERECOMMEND]\nfrequency=2\n");
  ASSERT_EQ(Run(Args(L"Fresh", zx::FromPath(install))), 0);
  EXPECT_EQ(Count("check product=Fresh "), 1);
  EXPECT_EQ(zx::testing::ReadBytes(DataFolder() / "Fresh" / "Options.txt"), Options({2, 0, week.nextDate}));
}

TEST_F(NovatorProgramTest, LongProductIsCutAndStillChecked) {
  const std::wstring name(300, L'p');
  ASSERT_EQ(Run(Args(name, zx::FromPath(install))), 0);
  EXPECT_EQ(Count("check product=" + std::string(259, 'p') + " "), 1);
}

TEST_F(NovatorProgramTest, BadInputEndsQuietly) {
  for (const wchar_t* product : {L"../x", L"", L"a/b", L".."}) {
    ASSERT_EQ(Run(Args(product, zx::FromPath(install))), 0);
  }
  EXPECT_EQ(Count("check"), 0);
  EXPECT_FALSE(std::filesystem::exists(DataFolder().parent_path() / "x"));
  std::filesystem::remove(program / "NovatorMUI.ini");
  ASSERT_EQ(Run(Args(L"Prod", zx::FromPath(install))), 0);
  std::filesystem::copy_file(std::filesystem::path(NOVATOR_SOURCE_DIR) / "NovatorMUI.ini",
                             program / "NovatorMUI.ini");
  std::filesystem::remove(program / "plugins.xml");
  ASSERT_EQ(Run(Args(L"Prod", zx::FromPath(install))), 0);
  EXPECT_EQ(Count("check"), 0);
}

TEST_F(NovatorProgramTest, SecondInstanceWakesTheFirst) {
  zx::testing::WriteBytes(root() / "plugin-block", "");
  zx::ChildProcess first;
  ASSERT_TRUE(zx::StartProcess(Args(L"Prod", zx::FromPath(install)), root(), first));
  ASSERT_TRUE(WaitFor("blocking"));

  // Same product and folder: wakes the first and ends.
  zx::ChildProcess second;
  ASSERT_TRUE(zx::StartProcess(Args(L"Prod", zx::FromPath(install)), root(), second));
  int code = -1;
  // Ends on its own, well before the blocked first instance would.
  ASSERT_TRUE(second.Wait(30s, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(WaitFor("activate 1"));

  // Another product, and the same product in another folder, check on their own.
  zx::ChildProcess other, elsewhere;
  ASSERT_TRUE(zx::StartProcess(Args(L"Other", zx::FromPath(install)), root(), other));
  ASSERT_TRUE(zx::StartProcess(Args(L"Prod", zx::FromPath(root() / "Elsewhere")), root(), elsewhere));
  EXPECT_TRUE(WaitFor("blocking", 3));

  // A killed first instance leaves nothing that stops a new one.
  ASSERT_TRUE(zx::EndProcess(first.pid()));
  first.Wait(10s);
  zx::testing::WriteBytes(root() / "plugin-release", "");
  EXPECT_EQ(other.Wait(60s, &code) ? code : -1, 0);
  EXPECT_EQ(elsewhere.Wait(60s, &code) ? code : -1, 0);
  const int before = Count("check product=Prod ");
  ASSERT_EQ(Run(Args(L"Prod", zx::FromPath(install))), 0);
  EXPECT_EQ(Count("check product=Prod "), before + 1);
}

}  // namespace
