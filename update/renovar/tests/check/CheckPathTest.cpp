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

#include "TestHost.h"

namespace {

// A small 64-bit ELF file whose only content is the version note.
std::string ElfWithVersion(const std::string& version) {
  auto pad = [](std::string& s) { s.resize((s.size() + 3) & ~size_t(3), '\0'); };
  std::string note(12, '\0');
  const uint32_t fields[3] = {8, static_cast<uint32_t>(version.size() + 1), 1};
  std::memcpy(note.data(), fields, 12);
  note += std::string("Zentrix", 8);
  note += version;
  note.push_back('\0');
  pad(note);
  const std::string names = std::string("\0.note.zentrix.version\0.shstrtab\0", 34);
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  const size_t noteAt = sizeof(Elf64_Ehdr), namesAt = noteAt + note.size();
  header.e_shoff = (namesAt + names.size() + 7) & ~size_t(7);
  Elf64_Shdr sections[3]{};
  sections[1].sh_name = 1;
  sections[1].sh_type = SHT_NOTE;
  sections[1].sh_offset = noteAt;
  sections[1].sh_size = note.size();
  sections[1].sh_addralign = 4;
  sections[2].sh_name = 23;
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = namesAt;
  sections[2].sh_size = names.size();
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  out += note;
  out += names;
  out.resize(header.e_shoff, '\0');
  out.append(reinterpret_cast<const char*>(sections), sizeof sections);
  return out;
}

std::string Trim(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  const size_t end = line.find_last_not_of(" \t\r");
  return start == std::string::npos ? "" : line.substr(start, end - start + 1);
}

struct Slots {
  IUpdateTask* update = nullptr;
  IUpdateTask* upgrade = nullptr;
  IUpdateTask* fourth = nullptr;
  IUpdateTask* productList = nullptr;
  IUpdateTask* companion = nullptr;
  int32_t status = -7, downloaded = -7, result = -7;
  ~Slots() {
    for (IUpdateTask* t : {update, upgrade, fourth, productList, companion})
      if (t) t->Release();
  }
  std::string Filled() const {
    std::string out;
    if (update) out += "update ";
    if (upgrade) out += "upgrade ";
    if (fourth) out += "fourth ";
    if (productList) out += "productList ";
    if (companion) out += "companion ";
    return out;
  }
};

std::wstring Property(IUpdateTask* task, int32_t id) {
  wchar_t buf[1024] = {};
  unsigned len = 1024;
  return task->GetProperty(id, buf, &len, nullptr) == 1 ? std::wstring(buf) : L"";
}

class CheckPathTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    g_dataFolder = (root() / "data" / "Novator").wstring();
    g_site = L"localhost";
    program = root() / "Programs" / "Sample" / "Sample";
    zx::testing::WriteBytes(program, ElfWithVersion("4, 0, 1, 25"));
    const std::wstring key = L"SOFTWARE\\Zentrix\\Sample\\";
    zx::registry::CreateKey(zx::registry::Hive::Machine, key);
    zx::registry::WriteString(zx::registry::Hive::Machine, key, L"AppName", program.wstring());
    zx::registry::WriteString(zx::registry::Hive::Machine, key, L"AppPath", program.parent_path().wstring());
    const std::wstring uninstall =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-1234-1234-1234-123456789012}\\";
    zx::registry::CreateKey(zx::registry::Hive::Machine, uninstall);
    zx::registry::WriteString(zx::registry::Hive::Machine, uninstall, L"Publisher", L"Zentrix");
    zx::registry::WriteString(zx::registry::Hive::Machine, uninstall, L"DisplayName", L"Zentrix Sample 4");
    zx::registry::WriteString(zx::registry::Hive::Machine, uninstall, L"InstallLocation",
                              program.parent_path().wstring());
    zx::registry::WriteString(zx::registry::Hive::Machine, uninstall, L"UninstallString",
                              L"/opt/uninst -l0x0409 -x");
    module = dlopen(RENOVAR_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = reinterpret_cast<GetClassFactoryProc>(dlsym(module, "GetClassFactory"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(&factory, nullptr, [](void*) { return 0; }), 0);
  }
  void TearDown() override {
    if (factory) factory->Release();
    if (module) dlclose(module);
    RootedTest::TearDown();
  }

  void Run(Slots& s, const wchar_t* product = L"Sample", const wchar_t* language = L"en") {
    IUpdateChecker* checker = nullptr;
    ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)), 0);
    const std::wstring folder = program.parent_path().wstring();
    UpdateCheckRequest request{product, folder.c_str(), language, L"77"};
    s.result = checker->RunCheck(&request, &s.update, &s.upgrade, &s.fourth, &s.productList, &s.companion,
                                 &s.status, &s.downloaded);
    checker->Release();
  }

  fs::path program;
  void* module = nullptr;
  IPluginFactory* factory = nullptr;
  zx::testing::ScopedTestCaTrust trust;
};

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
  for (std::string line; std::getline(body, line);)
    if (!Trim(line).empty()) lines.push_back(Trim(line));
  ASSERT_EQ(lines.size(), 7u) << requests[0].body;
  EXPECT_EQ(lines[0].rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "<ReqInfo>");
  EXPECT_EQ(lines[2], "<ProdID>Sample</ProdID>");
  EXPECT_EQ(lines[3], "<StoreID>77</StoreID>");
  EXPECT_EQ(lines[4], "<BuildVersion>4.0.1.25</BuildVersion>");
  EXPECT_EQ(lines[5], "<lang>en</lang>");
  EXPECT_EQ(lines[6], "</ReqInfo>");

  // A product the registry does not know, or a null text, sends nothing.
  sim.clearLog();
  Slots unknown;
  Run(unknown, L"Unknown");
  EXPECT_EQ(unknown.result, 1);
  Slots nullText;
  Run(nullText, L"Sample", nullptr);
  EXPECT_EQ(nullText.result, 1);
  EXPECT_TRUE(sim.requests().empty());
}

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
    if (c.status != -7) {
      EXPECT_EQ(s.status, c.status);
    }
    EXPECT_EQ(s.Filled(), c.filled);
    IUpdateTask* task = s.update ? s.update : s.upgrade ? s.upgrade : s.productList ? s.productList : s.companion;
    if (!task) continue;
    EXPECT_EQ(Property(task, 13), zx::Utf8ToWide(packageUrl));
    EXPECT_EQ(Property(task, 14), zx::Utf8ToWide(pageUrl));
    const std::string saved = zx::testing::ReadBytes(fs::path(g_dataFolder) / "Sample" / "UpdateInfo.xml");
    EXPECT_NE(saved.find("Lang=\"-l0x0409\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("path=\"" + program.parent_path().string() + "\""), std::string::npos) << saved;
  }
}

TEST_F(CheckPathTest, UnusableReplyTextsFailTheStartAndFetchNothing) {
  UpdateServerSim sim;
  sim.AddPackage("/1.0_2.0/Patch.exe", "package bytes");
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
    sim.clearLog();
    EXPECT_EQ(s.update->Start(0), 0);
    EXPECT_EQ(s.update->GetState(), 7);
    EXPECT_EQ(s.update->Resume(), 0);
    EXPECT_EQ(s.update->GetState(), 7);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_FALSE(fs::exists(fs::path(g_dataFolder) / "x"));
    EXPECT_FALSE(fs::exists(fs::path(g_dataFolder).parent_path() / "x"));
  }
}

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
    sim.Script("Sample", UpdateAnswer::Item("1"));
    Slots s;
    Run(s);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(sim.checks().empty());
  }
}

TEST_F(CheckPathTest, CancelEndsASlowReplyAtOnce) {
  UpdateServerSim sim;
  sim.Script("Sample", UpdateAnswer::Item("1"));
  sim.SetKnobs(UpdateServerSim::kCheckPath, zx::testing::SimKnobs{.delay = 10s});
  IUpdateChecker* checker = nullptr;
  ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)), 0);
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller([&] {
    ASSERT_TRUE(sim.waitForChecks(1, 20s));
    cancelledAt = std::chrono::steady_clock::now();
    checker->Cancel();
  });
  Slots s;
  Run(s);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(s.result, 1);
  EXPECT_LT(ended - cancelledAt, 1s);  // the reply would have taken 10 s
  checker->Release();
}

}  // namespace
