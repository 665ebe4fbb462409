/*
 * Gives the tests file trees as maps from relative path to bytes, readers for little-endian
 * container fields, and child processes. RunTool collects the tool's output and waits, StartTool
 * leaves it running, and RunQuiet runs another program with its output thrown away. All three
 * start their child through Spawn.
 */
#include "tests/BundloTestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace bundlo::testing {

void WriteTree(const fs::path& folder, const Tree& tree) {
  for (const auto& [relative, bytes] : tree) {
    const fs::path path = folder / fs::path(relative);
    fs::create_directories(path.parent_path());
    Write(path, bytes);
  }
}

// Keys use '/' between names, as WriteTree takes them. Only regular files are recorded, so an
// empty folder leaves no trace in the tree.
Tree ReadTree(const fs::path& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), folder).generic_string()] = Bytes(entry.path());
  return tree;
}

// A missing file gives an empty string, just as an empty file does.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes can be read back on
  // return.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::wstring Wide(const fs::path& path) { return zx::FromPath(path); }

// mt19937 is fixed by the standard, so a seed gives the same bytes on every run.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Needs four bytes from `at` on. Bytes 18 02 00 00 give 0x218, or 536; reading them as unsigned
// keeps values above 127 from turning negative.
uint32_t Le32(const std::string& bytes, size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return b[0] | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

std::u16string Utf16At(const std::string& bytes, size_t at, size_t chars) {
  std::u16string out;
  // Ends at `chars` units, at a zero unit or where the bytes run out; a lone last byte is ignored.
  for (size_t i = 0; i < chars && at + 2 * i + 1 < bytes.size(); ++i) {
    const char16_t c = static_cast<unsigned char>(bytes[at + 2 * i]) |
                       (static_cast<unsigned char>(bytes[at + 2 * i + 1]) << 8);
    if (!c) break;
    out += c;
  }
  return out;
}

// Writes a binary PPM, three bytes per pixel, and has cjpeg convert it, so cjpeg must be on the
// PATH; without it the result is empty. The file names are fixed, so calls running at the same
// time need separate scratch folders.
std::string MakeJfif(const fs::path& scratch, int width, int height) {
  std::ostringstream ppm;
  ppm << "P6\n" << width << ' ' << height << "\n255\n";
  for (int i = 0; i < width * height; ++i)
    ppm << static_cast<char>(i * 40) << static_cast<char>(200 - i * 5) << static_cast<char>(i * 13);
  Write(scratch / "picture.ppm", ppm.str());
  RunQuiet({"cjpeg", "-outfile", (scratch / "picture.jpg").string(), (scratch / "picture.ppm").string()});
  std::string jpeg = Bytes(scratch / "picture.jpg");
  fs::remove(scratch / "picture.ppm");
  fs::remove(scratch / "picture.jpg");
  return jpeg;
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The copy made by dup2 does not inherit O_CLOEXEC, so standard output survives the exec while
    // the original descriptor closes. Standard error is not redirected.
    if (outFd >= 0) ::dup2(outFd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and gives -1; one that could not be executed gives
  // 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BUNDLO_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = Spawn(argv, pipeFds[1]);
  ::close(pipeFds[1]);
  ToolRun run;
  char buffer[4096];
  // The parent's write end is closed by now, so read returns 0 once the child's side closes.
  // Reading comes before waiting because a child that fills the pipe would block and never exit.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  run.exitCode = Wait(pid);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

// Returns the process id without waiting; the caller has to wait for the child.
int StartTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BUNDLO_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn(argv, devNull);
  if (devNull >= 0) ::close(devNull);
  return pid;
}

int RunQuiet(const std::vector<std::string>& argv) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn(argv, devNull);
  if (devNull >= 0) ::close(devNull);
  return Wait(pid);
}

}  // namespace bundlo::testing
