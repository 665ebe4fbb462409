/*
 * Builds a table of zip archives as other tools write them, each with the files expected from it.
 * A table entry holds a closure that does nothing until it is called with an archive path and a
 * scratch folder; it then runs Python or zip through RunTool and reports success. FilesBelow turns
 * a folder into the same path-to-content map as the table's expectations, so the two can be
 * compared directly.
 */
#include "testing/ForeignZips.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string_view>

#include "testing/Fixtures.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zx::testing {

namespace {

// Writes each entry with its name's bytes and the UTF-8 flag exactly as
// given, which zipfile's own API cannot: it flags every non-ASCII name.
// Arguments: the archive, then per entry the name in hex, "u" (flagged
// UTF-8) / "f" (made on FAT, as Windows tools say) / "-", and the content.
constexpr const char* kWriter = R"(
import sys, zipfile
class Raw(zipfile.ZipInfo):
    __slots__ = ('raw', 'flag')
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits | self.flag
rest = sys.argv[2:]
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(0, len(rest), 3):
        name, how, data = bytes.fromhex(rest[i]), rest[i + 1], rest[i + 2].encode()
        info = Raw(name.decode('utf-8', 'surrogateescape'), (2020, 1, 1, 12, 0, 0))
        info.raw, info.flag = name, 0x800 if 'u' in how else 0
        info.compress_type = zipfile.ZIP_DEFLATED
        if 'f' in how:
            info.create_system = 0
        if name.endswith(b'/'):
            info.external_attr = (0o40755 << 16) | 0x10
        z.writestr(info, data)
)";

// One entry for the script above, which takes its arguments in threes; a field added here needs
// the script's step of 3 changed too.
struct Raw {
  std::string name;  // bytes as stored
  // Only the pointer is copied into the closure, so this has to be a string literal or something
  // that lives as long.
  const char* how;
  std::string content;
};

// Hex keeps names that are not valid UTF-8 intact on the command line: the bytes b4 ba travel as
// "b4ba". The unsigned loop variable matters, since a negative char would index before `digits`.
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Captures the entries by value, because the closure outlives this call.
auto Python(std::vector<Raw> entries) {
  return [entries](const fs::path& archive, const fs::path& scratch) {
    // Debian's own, where it is: a Python of another make may stand first in PATH.
    std::error_code ec;
    const std::string python = fs::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
    // After "-c" the script sees the archive as sys.argv[1] and the entries from sys.argv[2] on.
    std::vector<std::string> words = {python, "-c", kWriter, archive.string()};
    for (const Raw& e : entries) {
      words.push_back(Hex(e.name));
      words.push_back(e.how);
      words.push_back(e.content);
    }
    // A missing interpreter gives -1 and a Python exception a nonzero exit code, so both come out
    // as false.
    return RunTool(words, scratch) == 0;
  };
}

// Info-ZIP zip of the files (name bytes -> content) written under
// `scratch`; in the C locale it stores the names' bytes as they are.
auto InfoZip(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> options) {
  return [files, options](const fs::path& archive, const fs::path& scratch) {
    for (const auto& [name, content] : files) WriteBytes(scratch / name, content);
    std::vector<std::string> words = {"zip", "-q", "-r"};
    words.insert(words.end(), options.begin(), options.end());
    // The tool runs inside `scratch`, so a relative archive path would be resolved there and not
    // against the caller's folder.
    words.push_back(archive.string());
    // Packs everything below `scratch`, so files left from an earlier call would end up in the
    // archive too.
    words.push_back(".");
    return RunTool(words, scratch, {"LC_ALL=C"}) == 0;
  };
}

// The archive `make` writes with bytes put in front, as a self-extractor's
// stub sits there, its offsets left as they were.
auto WithStub(std::function<bool(const fs::path&, const fs::path&)> make) {
  return [make](const fs::path& archive, const fs::path& scratch) {
    if (!make(archive, scratch)) return false;
    // The old content is read in full before WriteBytes truncates the file. Each recorded offset
    // is now 4096 too small: what was at 100 lies at 4196.
    WriteBytes(archive, std::string(4096, '\x90') + ReadBytes(archive));
    return true;
  };
}

// Chinese names: in UTF-8, and in code page 936 as Chinese Windows writes them.
const std::string kSpring = "\xe6\x98\xa5", kSpringGbk = "\xb4\xba";    // 春
const std::string kSummer = "\xe5\xa4\x8f", kSummerGbk = "\xcf\xc4";    // 夏
const std::string kAutumn = "\xe7\xa7\x8b", kAutumnGbk = "\xc7\xef";    // 秋
const std::string kWinter = "\xe5\x86\xac", kWinterGbk = "\xb6\xac";    // 冬
const std::string kYear = "\xe5\xb9\xb4", kYearGbk = "\xc4\xea";        // 年

}  // namespace

// Uses the name strings above, which are built during static initialization, so it must not be
// called from another file's static initializers.
std::vector<ForeignZip> ForeignZips() {
  // Keys use "/" and name files only, as FilesBelow reports them. The set includes an empty file
  // and one of 70000 equal bytes, whose compressed size is far below its real one.
  const std::map<std::string, std::string> five = {
      {"a.txt", "alpha"},
      {"b.bin", std::string(70000, 'b')},
      {"sub/c.txt", "gamma"},
      {"sub/deeper/d.txt", "delta"},
      {"e.txt", ""},
  };
  // Keys are UTF-8 even for archives that store code page 936. The year entry is stored once with
  // a backslash and once with a slash, and both must come out as a file in a folder.
  const std::map<std::string, std::string> seasons = {
      {kSpring + ".txt", "spring"}, {kSummer + ".txt", "summer"},   {kAutumn + ".txt", "autumn"},
      {kWinter + ".txt", "winter"}, {kYear + "/" + kSpring + ".txt", "new year"},
  };
  std::vector<std::pair<std::string, std::string>> fiveFiles(five.begin(), five.end());
  // In the rows marked false, two differently stored names lead to the same path, and only the
  // first file is expected. The same name stored twice is different: that row is true and expects
  // the second content.
  return {
      {"zip -fz (ZIP64 sizes, offsets and end records)", InfoZip(fiveFiles, {"-fz"}), true, five},
      {"zip -fz behind a stub", WithStub(InfoZip(fiveFiles, {"-fz"})), true, five},
      {"zip -fz with folder entries and a stored entry",
       InfoZip({{"x/empty/.keep", ""}, {"x/y.txt", "why"}}, {"-fz", "-0"}), true,
       {{"x/empty/.keep", ""}, {"x/y.txt", "why"}}},
      {"code page 936 names, made on FAT, no flag",
       Python({{kSpringGbk + ".txt", "f", "spring"},
               {kSummerGbk + ".txt", "f", "summer"},
               {kAutumnGbk + ".txt", "f", "autumn"},
               {kWinterGbk + ".txt", "f", "winter"},
               {kYearGbk + "\\" + kSpringGbk + ".txt", "f", "new year"}}),
       true, seasons},
      {"code page 936 names by zip in the C locale",
       InfoZip({{kSpringGbk + ".txt", "spring"},
                {kSummerGbk + ".txt", "summer"},
                {kAutumnGbk + ".txt", "autumn"},
                {kWinterGbk + ".txt", "winter"},
                {kYearGbk + "/" + kSpringGbk + ".txt", "new year"}},
               {}),
       true, seasons},
      {"UTF-8 names, flagged and not",
       Python({{kSpring + ".txt", "u", "spring"}, {kSummer + ".txt", "-", "summer"}}), true,
       {{kSpring + ".txt", "spring"}, {kSummer + ".txt", "summer"}}},
      {"\"./\" first, as bsdtar writes",
       Python({{"./", "-", ""}, {"./a.txt", "-", "alpha"}, {"./sub/", "-", ""}, {"./sub/b.txt", "-", "beta"}}), true,
       {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}},
      {"one name stored twice: the later entry wins",
       Python({{"a.txt", "-", "first"}, {"a.txt", "-", "second"}}), true, {{"a.txt", "second"}}},
      {"collision: code page 936 and flagged UTF-8",
       Python({{kSpringGbk + ".txt", "f", "first"}, {kSpring + ".txt", "u", "second"}}), false,
       {{kSpring + ".txt", "first"}}},
      {"collision: \"./\"", Python({{"a.txt", "-", "first"}, {"./a.txt", "-", "second"}}), false,
       {{"a.txt", "first"}}},
      {"collision: backslash", Python({{"d/x.txt", "-", "first"}, {"d\\x.txt", "-", "second"}}), false,
       {{"d/x.txt", "first"}}},
      {"collision: empty part", Python({{"d/x.txt", "-", "first"}, {"d//x.txt", "-", "second"}}), false,
       {{"d/x.txt", "first"}}},
  };
}

// Returns the exit code, or -1 when the program could not be started or was ended by a signal.
// Entries in `env` override inherited variables of the same name.
int RunTool(const std::vector<std::string>& words, const fs::path& folder, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Changes the folder in the child only; the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // argv needs writable char pointers, which `words` cannot give as it is const.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (auto& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = env;
  for (char** e = environ; *e; ++e) {
    // Names are compared up to and including "=", so "LC_ALL=C" displaces "LC_ALL=de_DE.UTF-8" but
    // leaves "LC_ALLOWED=1" alone.
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& mine : env)
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    if (!replaced) environment.emplace_back(entry);
  }
  // Pointers are taken only once `environment` is complete, since a growing vector moves its
  // strings.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit, hence the check first.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Maps each regular file's path relative to `folder` to its content. Folders get no entry, so an
// empty one leaves no trace in the result.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A folder that was never created counts as empty; the iterator below would throw on it.
  if (!fs::exists(folder, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadBytes(e.path());
  return files;
}

}  // namespace zx::testing
