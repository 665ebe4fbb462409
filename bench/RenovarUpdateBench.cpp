// The update check, package download and digest check of Renovar against a
// loopback HTTPS update server, beside curl making the same requests (the
// check's POST, the digest file, the package) followed by md5sum, in the
// same run. Prints the throughput of both, their ratio and the peak memory
// of each client, for two package sizes (the peak should not follow the size).
// The server is zx-updatesim in a process of its own, so that neither
// client's peak memory counts the package it holds.
//
//   renovar_update_bench [MiB]                 default 100
//
// Needs root: the update site is "localhost" on port 443, in a network
// namespace of the benchmark's own.
//   renovar_update_bench --client DATAFOLDER SITE   (used by the benchmark itself)
#include <dlfcn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "TestHost.h"
#include "testing/UpdateServerSim.h"
#include "update/NovatorInterfaces.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::UpdateServerSim;

// ---- The client: the module in the test host (its settings and exports) ----

// Check, then download the offered package without installing it; 0 when it
// arrived and passed its digest check.
int RunClient(const std::string& dataFolder, const std::string& site) {
  g_dataFolder = zx::Utf8ToWide(dataFolder);
  g_site = zx::Utf8ToWide(site);
  void* module = dlopen(RENOVAR_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return 3;
  auto get = reinterpret_cast<GetClassFactoryProc>(dlsym(module, "GetClassFactory"));
  IPluginFactory* factory = nullptr;
  if (!get || get(&factory, nullptr, [](void*) { return 0; }) != 0) return 3;
  IUpdateChecker* checker = nullptr;
  if (factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)) != 0) return 3;
  const std::wstring program = zx::Utf8ToWide(fs::read_symlink("/proc/self/exe").string());
  const std::wstring folder = fs::path(program).parent_path().wstring();
  UpdateCheckRequest request{L"Sample", folder.c_str(), L"en", L"77"};
  IUpdateTask *update = nullptr, *upgrade = nullptr, *fourth = nullptr, *list = nullptr, *companion = nullptr;
  int32_t status = 0, downloaded = 0;
  if (checker->RunCheck(&request, &update, &upgrade, &fourth, &list, &companion, &status, &downloaded) != 0 ||
      !update) {
    std::fprintf(stderr, "renovar_update_bench: the check gave status %d\n", status);
    return 4;
  }
  if (update->Resume() != 1) return 5;
  int32_t state;
  while ((state = update->GetState()) != 3 && state != 7 && state != 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  update->Release();
  checker->Release();
  factory->Release();
  return state == 3 ? 0 : 6;
}

void WriteRegistry(const fs::path& program) {
  using zx::registry::Hive;
  const std::wstring key = L"SOFTWARE\\Zentrix\\Sample\\4.0\\";
  zx::registry::CreateKey(Hive::Machine, key);
  zx::registry::WriteString(Hive::Machine, key, L"AppName", program.wstring());
  zx::registry::WriteString(Hive::Machine, key, L"AppPath", program.parent_path().wstring());
  zx::registry::WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts", L"localhost");
}

// The fastest of the rounds; a failed one when any failed.
zx::bench::Run Best(const std::vector<zx::bench::Run>& runs) {
  zx::bench::Run best;
  for (const auto& r : runs) {
    if (!r.ok) return r;
    if (!best.ok || r.seconds < best.seconds) best = r;
  }
  return best;
}

// Starts zx-updatesim on the folder (port 443) and waits until it serves.
pid_t StartServer(const fs::path& folder, std::string& caFile) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string program = ZX_UPDATESIM, folderText = folder.string();
  char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folderText.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  // Its first lines say where it serves and which CA to trust.
  auto readLine = [&] {
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  };
  const std::string where = readLine(), trust = readLine();
  ::close(out[0]);
  caFile = trust.rfind("zx-updatesim: trust ", 0) == 0 ? trust.substr(20) : "";
  if (where.rfind("zx-updatesim: ", 0) != 0 || caFile.empty()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0) {
    const int result = RunClient(argv[2], argv[3]);
    if (result != 0) std::fprintf(stderr, "renovar_update_bench: the client ended with %d\n", result);
    return result;
  }
  const long biggest = argc > 1 ? std::atol(argv[1]) : 100;
  if (biggest <= 0) {
    std::fprintf(stderr, "usage: renovar_update_bench [MiB]\n");
    return 2;
  }
  if (!zx::bench::EnterPrivateNetwork()) {
    std::fprintf(stderr, "renovar_update_bench: needs root (a network namespace of its own)\n");
    return 2;
  }
  char rootTemplate[] = "/tmp/renovar-bench-XXXXXX";
  if (!mkdtemp(rootTemplate)) return 2;
  const fs::path root = rootTemplate;
  setenv("ZENTRIX_ROOT", root.c_str(), 1);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  WriteRegistry(self);
  const fs::path dataFolder = root / "data";
  const fs::path curlFolder = root / "curl";
  fs::create_directories(curlFolder);

  const std::string site = "localhost";
  const std::string packagePath = "/1.0_2.0/Patch.exe";
  auto url = [](const std::string& path) {
    std::string whole = "https://localhost";
    whole.append(path);
    return whole;
  };
  {
    std::ofstream request(curlFolder / "request.xml");
    request << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ReqInfo>\n  <ProdID>Sample</ProdID>\n"
               "  <StoreID>77</StoreID>\n  <BuildVersion>0.1.0.0</BuildVersion>\n  <lang>en</lang>\n</ReqInfo>\n";
  }
  const fs::path siteFolder = root / "site";
  fs::create_directories(siteFolder / "check");
  fs::create_directories(siteFolder / "1.0_2.0");
  std::ofstream(siteFolder / "check" / "Sample.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info><Update><item type=\"1\" PathUrl=\""
      << url(packagePath) << "\" subfolder=\"1.0_2.0\"/></Update></Info>\n";

  std::printf("%-8s %14s %14s %8s %12s %12s\n", "MiB", "Renovar MiB/s", "curl MiB/s", "ratio", "Renovar KiB",
              "curl KiB");
  std::vector<long> sizes = {std::max(1L, biggest / 5), biggest};
  for (long mib : sizes) {
    zx::bench::WriteRandomFile(siteFolder / "1.0_2.0" / "Patch.exe", static_cast<uint64_t>(mib));
    std::string ca;
    const pid_t server = StartServer(siteFolder, ca);
    if (server <= 0) {
      std::fprintf(stderr, "renovar_update_bench: zx-updatesim did not start\n");
      fs::remove_all(root);
      return 1;
    }
    zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Network", L"ExtraCAFile",
                              zx::Utf8ToWide(ca));

    std::vector<zx::bench::Run> ours, curls;
    for (int round = 0; round < 3; ++round) {
      // Every round starts afresh: no journal, no download list to resume.
      std::error_code ec;
      fs::remove_all(dataFolder, ec);
      fs::remove_all(root / "AllUsers" / "Zentrix" / "InstallTemp", ec);
      ours.push_back(zx::bench::Measure({self.string(), "--client", dataFolder.string(), site}));

      fs::remove(curlFolder / "package", ec);
      zx::bench::Run total;
      total.ok = true;
      std::string requestArgument = "@";
      requestArgument.append((curlFolder / "request.xml").string());
      const std::vector<std::vector<std::string>> steps = {
          {"curl", "-sS", "--fail", "--cacert", ca, "-X", "POST", "-H", "Content-Type:", "--data-binary",
           requestArgument, "-o", (curlFolder / "UpdateInfo.xml").string(),
           url(UpdateServerSim::kCheckPath)},
          {"curl", "-sS", "--fail", "--cacert", ca, "-o", (curlFolder / "Patch.MD5.txt").string(),
           url(UpdateServerSim::DigestPath(packagePath))},
          {"curl", "-sS", "--fail", "--cacert", ca, "-o", (curlFolder / "package").string(), url(packagePath)},
          {"sh", "-c", "md5sum \"$0\" > /dev/null", (curlFolder / "package").string()},
      };
      for (const auto& step : steps) {
        const zx::bench::Run r = zx::bench::Measure(step);
        total.seconds += r.seconds;
        total.peakKiB = std::max(total.peakKiB, r.peakKiB);
        total.ok = total.ok && r.ok;
      }
      curls.push_back(total);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    const zx::bench::Run a = Best(ours), b = Best(curls);
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "a run failed (Renovar %s, curl %s)\n", a.ok ? "ok" : "failed", b.ok ? "ok" : "failed");
      fs::remove_all(root);
      return 1;
    }
    long peakA = 0, peakB = 0;
    for (const auto& r : ours) peakA = std::max(peakA, r.peakKiB);
    for (const auto& r : curls) peakB = std::max(peakB, r.peakKiB);
    std::printf("%-8ld %14.1f %14.1f %8.2f %12ld %12ld\n", mib, mib / a.seconds, mib / b.seconds,
                b.seconds / a.seconds, peakA, peakB);
  }
  fs::remove_all(root);
  return 0;
}
