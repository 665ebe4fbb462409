/*
 * Runs a real nginx on the loopback address for a test, in a temporary folder that holds its
 * configuration, web root, pid file and logs. The constructor picks a port, writes the
 * configuration and starts the server; the destructor stops it and deletes the folder. Starting
 * and stopping share pid_: above zero it names a child that still has to be stopped and reaped.
 * What clients sent is read back from the access log, so the log format in WriteConfiguration and
 * the fields that Log splits and parses must change together.
 */
#include "testing/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/Fixtures.h"
#include "testing/HttpServer.h"

namespace zx::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kNginx[] = "/usr/sbin/nginx";

int Connect(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(s);
  return ok;
}

// A value of the log, written with escape=json.
std::string Unescape(const std::string& text) {
  // Escapes are taken in pairs from left to right, so an escaped backslash followed by n gives a
  // backslash and an n, not a line break. A lone backslash at the end is kept.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'u':
        // Four hex digits must follow: 001f gives the byte 31, and i then moves past the digits.
        if (i + 4 < text.size()) {
          out.push_back(char(std::stoi(text.substr(i + 1, 4), nullptr, 16)));
          i += 4;
        }
        break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

}  // namespace

bool TestNginx::Available() { return ::access(kNginx, X_OK) == 0; }

TestNginx::TestNginx(Options options) : options_(std::move(options)) {
  folder_ = MakeTempFolder("zxnginx");
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(folder_ / "www");
  fs::create_directories(folder_ / "tmp");
  // A free port may be taken by another test before nginx binds it: then
  // another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = options_.port ? options_.port : FreeLoopbackPort();
    WriteConfiguration();
    if (Start()) return;
    // A port set by the caller has no replacement, so it gets a single try.
    if (options_.port) break;
  }
  // A constructor that throws gets no destructor call, so the folder is removed here, after the
  // error log has been read for the message.
  const std::string errors = ReadBytes(folder_ / "error.log");
  std::error_code ec;
  fs::remove_all(folder_, ec);
  throw std::runtime_error("nginx did not start: " + errors);
}

void TestNginx::WriteConfiguration() {
  std::ostringstream conf;
  const std::string f = folder_.string();
  // In the foreground the forked process itself stays the master, so its pid is the one Start
  // compares with the pid file and Stop signals. Under root, nginx would otherwise run its workers
  // as another user, who may not be able to read the test's files.
  conf << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
       << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << f << "/nginx.pid;\n"
       << "error_log " << f << "/error.log;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << "  default_type application/octet-stream;\n"
       << "  log_format zx escape=json "
          "'$connection\\t$request_method\\t$request_uri\\t$status\\t$http_content_length\\t$request_body';\n"
       << "  access_log " << f << "/access.log zx;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf << "  " << temp << "_temp_path " << f << "/tmp/" << temp << ";\n";
  conf << options_.httpLines << "\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << (options_.tls ? " ssl" : "") << ";\n"
       << "    server_name localhost;\n"
       << "    root " << f << "/www;\n";
  if (options_.tls) {
    const TestCertificates& certificates = TestCertificates::Get();
    conf << "    ssl_certificate " << certificates.serverCert.string() << ";\n"
         << "    ssl_certificate_key " << certificates.serverKey.string() << ";\n";
  }
  conf << options_.locations << "\n  }\n}\n";
  WriteBytes(folder_ / "nginx.conf", conf.str());
}

TestNginx::~TestNginx() {
  Stop();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool TestNginx::Start() {
  if (pid_ > 0) return true;
  // Built before the fork: in the child of a threaded process only async-signal-safe calls are
  // allowed until exec, and building strings allocates memory.
  const std::string prefix = folder_.string() + "/", conf = (folder_ / "nginx.conf").string(),
                    errors = (folder_ / "error.log").string();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Ends with the test, also when the test dies.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execl(kNginx, "nginx", "-p", prefix.c_str(), "-e", errors.c_str(), "-c", conf.c_str(), nullptr);
    ::_exit(127);
  }
  pid_ = pid;
  // nginx writes its pid file once it has bound its port: until then an
  // answer on the port could come from someone else.
  const auto ready = [&] {
    // A missing or empty file, or a pid left by an earlier run, counts as not ready.
    std::ifstream in(folder_ / "nginx.pid");
    long written = 0;
    return in >> written && written == pid && Connect(port_);
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    int status = 0;
    // A child that has ended is reaped by this call, so its pid must not be waited for or
    // signalled again. The constructor can then try another port.
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > bound) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TestNginx::Stop() {
  if (pid_ <= 0) return;
  // The fast shutdown: every connection closes at once, also held ones.
  ::kill(pid_, SIGTERM);
  // Blocks until nginx is gone, which leaves no zombie and frees the port for a later Start with
  // the same configuration.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<TestNginx::LogLine> TestNginx::Log() const {
  std::vector<LogLine> lines;
  std::ifstream in(folder_ / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      // Split first and unescape after: a tab inside a body is logged as a backslash and a t, so a
      // raw tab is a separator.
      fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 6) continue;
    LogLine l;
    l.connection = std::stoull(fields[0]);
    l.method = fields[1];
    l.uri = fields[2];
    l.status = std::stoi(fields[3]);
    // Kept as text, since a request without this header leaves no number to parse.
    l.contentLength = fields[4];
    l.body = fields[5];
    lines.push_back(std::move(l));
  }
  return lines;
}

// nginx logs a request once it is finished, which can be after the client has its answer, so a
// test waits here before it looks at Log. More lines than asked for also count, and the log is
// read at least once even with a bound of zero.
bool TestNginx::WaitForLog(size_t lines, std::chrono::milliseconds bound) const {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (Log().size() < lines) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zx::testing
