// The update check's test fixture: the module loaded by the test host, a
// product whose program carries a version note, and the simulator's helpers.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/UpdateServerSim.h"
#include "update/NovatorInterfaces.h"

namespace checktest {
namespace fs = std::filesystem;

// A small 64-bit ELF file whose only content is the version note.
inline std::string ElfWithVersion(const std::string& version) {
  // ELF notes are laid out in 4-byte units, so the text grows with zeros to the next multiple of
  // four: 33 bytes become 36, and 32 stay 32.
  auto pad = [](std::string& s) { s.resize((s.size() + 3) & ~size_t(3), '\0'); };
  std::string note(12, '\0');
  // These are the note header's name size, descriptor size and type. Both sizes count the
  // terminating zero, so "4, 0, 1, 25" with its 11 characters gives a descriptor size of 12.
  const uint32_t fields[3] = {8, static_cast<uint32_t>(version.size() + 1), 1};
  std::memcpy(note.data(), fields, 12);
  // The explicit length 8 copies the literal's own zero as well, matching the name size above.
  // Eight is already a multiple of four, so the version can follow without padding.
  note += std::string("Zentrix", 8);
  note += version;
  note.push_back('\0');
  pad(note);
  // The names start with a zero byte. The explicit length keeps the embedded zeros, which a plain
  // C string would stop at. The version section's name starts at offset 1 and ".shstrtab" at 23,
  // the two sh_name values used below; moving a name means changing them too.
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
  // Index 2 is the string table in the array below. Entry 0 stays all zero, as ELF reserves it.
  header.e_shstrndx = 2;
  const size_t noteAt = sizeof(Elf64_Ehdr), namesAt = noteAt + note.size();
  // The section table starts on an 8-byte boundary. For "4, 0, 1, 25" the note takes bytes 64 to
  // 95 and the names 96 to 129, so the end at 130 rounds up to 136.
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
  // Fills the gap up to e_shoff, so that the table lands at the offset the header names.
  out.resize(header.e_shoff, '\0');
  out.append(reinterpret_cast<const char*>(sections), sizeof sections);
  return out;
}

// Drops spaces and tabs on both sides and a carriage return at the end, so lines split at the
// newline alone compare equal. A line of only spaces and tabs gives an empty string.
inline std::string Trim(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  const size_t end = line.find_last_not_of(" \t\r");
  return start == std::string::npos ? "" : line.substr(start, end - start + 1);
}

// Receives the outputs of one check and owns a reference to each task in it. A test that takes a
// task out must null the slot first, or the destructor releases it as well.
struct Slots {
  IUpdateTask* update = nullptr;
  IUpdateTask* upgrade = nullptr;
  IUpdateTask* fourth = nullptr;
  IUpdateTask* productList = nullptr;
  IUpdateTask* companion = nullptr;
  // The starting value -7 is none of the results the tests expect, so a number the check never
  // wrote can be told apart.
  int32_t status = -7, downloaded = -7, result = -7;
  ~Slots() {
    for (IUpdateTask* t : {update, upgrade, fourth, productList, companion})
      if (t) t->Release();
  }
  // Names the filled slots in a fixed order, each with a trailing space, so one string comparison
  // also proves the other slots empty.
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

// Gives an empty string unless GetProperty returns 1, so a failed read and an empty text look
// alike to the caller.
inline std::wstring Property(IUpdateTask* task, int32_t id) {
  wchar_t buf[1024] = {};
  unsigned len = 1024;
  return task->GetProperty(id, buf, &len, nullptr) == 1 ? std::wstring(buf) : L"";
}

class CheckFixture : public zx::testing::RootedTest {
 protected:
  // The base class goes first because root() is used from the next line on. The data folder, site,
  // program and registry entries are all in place before the module is loaded. A failed ASSERT
  // here still leads to TearDown, which therefore checks both pointers.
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
    // The -l0x0409 token is what the tests later find as the Lang value in the saved reply.
    zx::registry::WriteString(zx::registry::Hive::Machine, uninstall, L"UninstallString",
                              L"/opt/uninst -l0x0409 -x");
    module = dlopen(RENOVAR_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = reinterpret_cast<GetClassFactoryProc>(dlsym(module, "GetClassFactory"));
    ASSERT_NE(get, nullptr);
    // Cleared before the factory exists, since the callback below may only be counted for this
    // test's load. The callback has no captures, so it can reach the thread id only through a
    // static.
    LastRelease() = 0;
    ASSERT_EQ(get(&factory, nullptr, [](void*) {
                LastRelease() = gettid();
                return 0;
              }),
              0);
  }
  void TearDown() override {
    if (factory) factory->Release();
    if (module) {
      // Unloaded as the program unloads it: once the last of its objects has
      // gone (a download's thread can outlive the test's own references),
      // and once the thread that let it go has left the library's code.
      using std::chrono::steady_clock;
      const auto deadline = steady_clock::now() + std::chrono::seconds(60);
      while (LastRelease() == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Once the count is gone, that thread may still be returning through the module's code. Its
      // entry under /proc/self/task vanishes when it ends. If this very thread made the last
      // release, waiting for it would only use up the ten seconds.
      const pid_t last = LastRelease();
      EXPECT_NE(last, 0) << "an object of the plug-in was never released";
      const fs::path thread = "/proc/self/task/" + std::to_string(last);
      const auto left = steady_clock::now() + std::chrono::seconds(10);
      while (last != 0 && last != gettid() && fs::exists(thread) && steady_clock::now() < left)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // With no last release seen, the module stays loaded, because its objects may still be
      // running code.
      if (last != 0) dlclose(module);
    }
    RootedTest::TearDown();
  }
  // The thread that gave back the plug-in's last count.
  static std::atomic<pid_t>& LastRelease() {
    static std::atomic<pid_t> tid{0};
    return tid;
  }

  // Uses a checker of its own and releases it before returning, so the tasks left in the slots
  // have to outlive it. A failed ASSERT leaves only this method, with s.result still -7.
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
  // Lives as long as the fixture object, so it covers SetUp, the test body and TearDown.
  zx::testing::ScopedTestCaTrust trust;
};

}  // namespace checktest
