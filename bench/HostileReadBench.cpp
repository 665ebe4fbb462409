// Readers of other users' files on inputs built to make them slow: 16 MB of
// rich text (1,024 fonts switched millions of times; a million characters of
// plain text among skipped groups), both within the reader's bounds, read by
// the text layers' reader beside unrtf, where Debian's is installed; and a
// picture whose carried project information claims 4 GB. Each read runs in a
// child of its own, so its peak memory is its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "BenchSupport.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "engine/text/Rtf.h"

namespace {

namespace fs = std::filesystem;
using zx::bench::Run;

constexpr size_t kSize = 16u << 20;

std::string FontSwitches() {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl";
  for (int i = 0; i < 1024; ++i) rtf += "{\\f" + std::to_string(i) + "\\fnil Font" + std::to_string(i) + ";}";
  rtf += "}\n";
  // Eight switches a character keeps the text under the reader's bound.
  for (int i = 0; rtf.size() < kSize - 16; ++i) rtf += "\\f" + std::to_string(i % 1024) + (i % 8 == 7 ? " a" : "");
  return rtf + "}";
}

std::string PlainText() {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 ";
  const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
  const size_t sentences = vortalpe::text::kMaxRtfCharacters / sentence.size();
  // Skipped groups spread between the sentences fill the rest of the 16 MB.
  const size_t room = (kSize - rtf.size() - 1) / sentences - sentence.size();
  const std::string skipped = "{\\*\\generator " + std::string(room - 15, 'x') + "}";
  for (size_t i = 0; i < sentences; ++i) rtf += sentence + skipped;
  return rtf + "}";
}

// The step in a child: wall time and the child's peak resident size.
Run InChild(const std::function<bool()>& step) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(step() ? 0 : 1);
  return zx::bench::Reap(pid, start);
}

template <typename F>
Run Best(int runs, F measure) {
  Run best;
  best.seconds = 1e9;
  for (int i = 0; i < runs; ++i) {
    const Run r = measure();
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

bool HaveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = fs::temp_directory_path() / ("zx-hostile-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const bool unrtf = HaveProgram("unrtf");
  const std::pair<const char*, std::string (*)()> inputs[] = {{"rtf-1024-fonts-16MB", FontSwitches},
                                                             {"rtf-1M-characters-16MB", PlainText}};
  for (const auto& [name, make] : inputs) {
    const std::string rtf = make();
    const fs::path file = dir / (std::string(name) + ".rtf");
    std::ofstream(file, std::ios::binary) << rtf;
    const Run ours = Best(3, [&] {
      return InChild([&] {
        vortalpe::text::RichText read;
        return vortalpe::text::ReadRtf(rtf, read) && !read.text.empty();
      });
    });
    if (unrtf) {
      const Run theirs = Best(3, [&] {
        return zx::bench::Measure({"sh", "-c", "unrtf --text \"$0\" >/dev/null 2>&1", file.string()});
      });
      std::printf("%s: ours %.3f s, peak %.1f MiB; unrtf %.3f s; time ratio %.2f\n", name, ours.seconds,
                  ours.peakKiB / 1024.0, theirs.seconds, ours.seconds / theirs.seconds);
    } else {
      std::printf("%s: ours %.3f s, peak %.1f MiB (no unrtf here)\n", name, ours.seconds, ours.peakKiB / 1024.0);
    }
    if (!ours.ok) std::printf("  the reader refused %s\n", name);
  }
  // The carrier: argv[1] names a picture whose information block claims more
  // than any segment holds (the fuzzing reproducer by default).
  const fs::path claim = argc > 1 ? fs::path(argv[1]) : fs::path(ZX_CARRIER_CLAIM);
  const std::wstring wide = claim.wstring();
  const Run carrier = Best(5, [&] {
    return InChild([&] {
      auto* info = new CPz4PrjFileInfoImp(wide.c_str());
      const bool refused = !info->IsLoaded();
      info->Release();
      return refused;
    });
  });
  std::printf("carrier-claims-4GB: %s in %.3f s, peak %.1f MiB\n", carrier.ok ? "refused" : "NOT refused",
              carrier.seconds, carrier.peakKiB / 1024.0);
  fs::remove_all(dir);
  return 0;
}
