// The download manager fetching a large file from a loopback nginx in its
// ranges, beside `curl -o` and `aria2c -x5` fetching the same file from the
// same server in the same run, taking turns. Prints the throughput of each
// (best of the runs), the ratios (goal: at least 1.0 of curl's and of
// aria2c's) and the peak memory of each client for two file sizes (the peak
// should not follow the size; goal: under 64 MiB).
//
// The download functions take a host without a port, so the server listens
// on 127.0.0.1:80 inside a private network namespace that the benchmark makes
// for itself: run it as root (as CI does).
//
//   webmule_ranged_download_bench [MiB]            default 512
//   webmule_ranged_download_bench --client PATH TARGET   (used by the benchmark itself)
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "httpclient/Webmule.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- The client: one persisted download, as a program would start it ----

struct Outcome {
  std::mutex mutex;
  std::condition_variable ended;
  int32_t code = 0;

  static int32_t Proc(void* user, int32_t code, int32_t) {
    auto* self = static_cast<Outcome*>(user);
    if (code == eHttpDUFinished || code > 100) {
      std::lock_guard lock(self->mutex);
      self->code = code;
      self->ended.notify_all();
    }
    return 1;
  }
};

int Client(const char* path, const char* target) {
  static Outcome outcome;
  HttpDUHandle manager = HttpDUManagerInit(L"Bench", nullptr);
  std::wstring url(path, path + std::strlen(path)), file(target, target + std::strlen(target));
  int32_t id = HttpDownloadFileStart(manager, L"127.0.0.1", url.c_str(), 0, file.c_str(), L"Bench", &Outcome::Proc,
                                     &outcome, 0, nullptr, nullptr);
  int32_t code = 0;
  if (id > 0) {
    std::unique_lock lock(outcome.mutex);
    outcome.ended.wait(lock, [] { return outcome.code != 0; });
    code = outcome.code;
  }
  HttpDownloadFileRemove(manager, id);  // keeps the finished file, forgets the request
  HttpDUManagerUninit(manager);
  return code == eHttpDUFinished ? 0 : 1;
}

// ---- Measuring ----

using zx::bench::Measure;
using zx::bench::Run;
using zx::bench::SameFiles;

// ---- The server ----

using zx::bench::EnterPrivateNetwork;

bool PortAnswers() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

pid_t StartNginx(const fs::path& folder) {
  const fs::path conf = folder / "nginx.conf";
  std::ofstream out(conf);
  out << "daemon off;\nuser root;\nworker_processes 1;\npid " << (folder / "nginx.pid").string() << ";\n"
      << "error_log " << (folder / "error.log").string() << ";\n"
      << "events { worker_connections 64; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
      << "  client_body_temp_path " << (folder / "tmp").string() << ";\n"
      << "  proxy_temp_path " << (folder / "tmp").string() << ";\n"
      << "  fastcgi_temp_path " << (folder / "tmp").string() << ";\n"
      << "  uwsgi_temp_path " << (folder / "tmp").string() << ";\n"
      << "  scgi_temp_path " << (folder / "tmp").string() << ";\n"
      << "  server { listen 127.0.0.1:80; root " << (folder / "www").string() << "; }\n}\n";
  out.close();
  fs::create_directories(folder / "tmp");
  std::string prefix = folder.string() + "/", config = conf.string(), errors = (folder / "error.log").string();
  char* argv[] = {
      const_cast<char*>("nginx"), const_cast<char*>("-p"), prefix.data(), const_cast<char*>("-e"), errors.data(),
      const_cast<char*>("-c"),    config.data(),           nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv, environ) != 0) return -1;
  for (int i = 0; i < 500 && !PortAnswers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return PortAnswers() ? pid : -1;
}

std::string SelfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0) return Client(argv[2], argv[3]);

  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  if (::geteuid() != 0 || !EnterPrivateNetwork()) {
    std::fprintf(stderr, "needs root: the server listens on 127.0.0.1:80 in a private network namespace\n");
    return 2;
  }
  char pattern[] = "/tmp/webmule-ranged-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path folder = pattern;
  ::chmod(pattern, 0755);
  fs::create_directories(folder / "www");
  fs::create_directories(folder / "root");
  const pid_t nginx = StartNginx(folder);
  if (nginx <= 0) {
    std::fprintf(stderr, "nginx did not start (see %s)\n", (folder / "error.log").c_str());
    return 2;
  }

  const std::string self = SelfPath();
  const std::string root = "ZENTRIX_ROOT=" + (folder / "root").string();
  constexpr int kRuns = 5;
  std::printf("from nginx on 127.0.0.1:80 into a file; best of %d runs each, taking turns\n", kRuns);
  int rc = 0;
  for (uint64_t size : {std::max<uint64_t>(mib / 4, 1), mib}) {
    const std::string name = "file" + std::to_string(size) + ".bin";
    const fs::path source = folder / "www" / name;
    zx::bench::WriteRandomFile(source, size);
    const fs::path ours = folder / "webmule.bin", theirs = folder / "curl.bin", segmented = folder / "aria2.bin";
    const std::string url = "http://127.0.0.1/" + name;
    Run a{1e9, 0, true}, b = a, c = a;  // best time, highest peak, all runs ok
    auto keep = [](Run& best, const Run& x) {
      best = {std::min(best.seconds, x.seconds), std::max(best.peakKiB, x.peakKiB), best.ok && x.ok};
    };
    for (int i = 0; i < kRuns; ++i) {
      for (const fs::path& f : {ours, theirs, segmented}) fs::remove(f);
      ::sync();
      keep(a, Measure({self, "--client", "/" + name, ours.string()}, {root}));
      keep(b, Measure({"curl", "-s", "-o", theirs.string(), url}));
      keep(c, Measure({"aria2c", "-x5", "-q", "--allow-overwrite=true", "-d", folder.string(), "-o",
                       segmented.filename().string(), url}));
    }
    const bool same = SameFiles(source, ours) && SameFiles(source, theirs) && SameFiles(source, segmented);
    const double m = double(size);
    const unsigned long long whole = size;
    std::printf("%6llu MiB  Webmule    %8.1f MiB/s  peak %7ld KiB%s\n", whole, m / a.seconds, a.peakKiB,
                a.ok ? "" : "  (FAILED)");
    std::printf("%6llu MiB  curl -o    %8.1f MiB/s  peak %7ld KiB%s\n", whole, m / b.seconds, b.peakKiB,
                b.ok ? "" : "  (FAILED)");
    std::printf("%6llu MiB  aria2c -x5 %8.1f MiB/s  peak %7ld KiB%s\n", whole, m / c.seconds, c.peakKiB,
                c.ok ? "" : "  (FAILED or missing)");
    std::printf("%6llu MiB  ratio Webmule/curl %.2f (goal >= 1.00), Webmule peak %s 64 MiB%s\n", whole,
                b.seconds / a.seconds, a.peakKiB < 64 * 1024 ? "under" : "OVER", same ? "" : "  (FILES DIFFER)");
    std::printf("%6llu MiB  ratio Webmule/aria2c %.2f (goal >= 1.00)%s\n", whole, c.seconds / a.seconds,
                same ? "" : "  (FILES DIFFER)");
    if (!same || !a.ok || !b.ok || !c.ok) rc = 1;
    fs::remove(source);
  }
  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  fs::remove_all(folder);
  return rc;
}
