// A stand-in for the order upload manager: it records how it was started
// and ends. One line per start is appended to the file ZX_ORDOVA_RECORD
// names (else "Ordova.record" beside the program): the working folder, then
// each argument, separated by tabs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::error_code ec;
  std::string line = std::filesystem::current_path(ec).string();
  for (int i = 1; i < argc; ++i) {
    line += '\t';
    line += argv[i];
  }
  line += '\n';
  const char* named = std::getenv("ZX_ORDOVA_RECORD");
  const std::filesystem::path record =
      named && *named ? std::filesystem::path(named)
                      : std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "Ordova.record";
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  // One write: lines of starts that run at once do not mix.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? 0 : 1;
}
