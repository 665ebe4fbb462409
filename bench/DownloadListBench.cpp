// Loading the download manager's request list, beside `xmllint --noout` on
// the same file in the same run: one download of 100,000 pieces, and 20,000
// downloads of five pieces each. Prints the time of each, best of 3, the
// ratio (our time over xmllint's) and whether loading left any file behind.
//
//   download_list_bench [pieces]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "HttpDURequestList.h"

namespace {

namespace fs = std::filesystem;

// A list of `requests` downloads of `pieces` pieces of 1000 bytes each, stored
// without targets (so that any file made while loading would show).
std::string ListText(int64_t requests, int64_t pieces) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<requestlist>\n";
  for (int64_t r = 1; r <= requests; ++r) {
    xml += "  <request ID=\"" + std::to_string(r) + "\" status=\"3\" progress=\"0\" size=\"0\" bSecurity=\"0\" "
           "bUsingMD5Check=\"0\">\n    <AppName>Bench</AppName><submittime>2026-03-04 05:06:07</submittime>"
           "<host>updates.example</host><url>/pkg/" + std::to_string(r) + ".bin</url><MD5/><installfile/>\n"
           "    <pieces num=\"" + std::to_string(pieces) + "\" totalsize=\"" + std::to_string(pieces * 1000) + "\">\n";
    for (int64_t p = 0; p < pieces; ++p)
      xml += "      <piece id=\"" + std::to_string(p + 1) + "\" start=\"" + std::to_string(p * 1000) + "\" pos=\"" +
             std::to_string(p * 1000) + "\" end=\"" + std::to_string(p * 1000 + 999) + "\" status=\"1\"/>\n";
    xml += "    </pieces>\n  </request>\n";
  }
  xml += "</requestlist>\n";
  return xml;
}

// Everything under the folder, which is also the library's root of folders.
size_t Entries(const fs::path& folder) {
  return size_t(std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()));
}

// Returns false when the list did not load whole or loading made a file.
bool Compare(const fs::path& folder, const char* shape, int64_t requests, int64_t pieces) {
  const fs::path file = folder / "Bench_DR.xml";
  {
    std::ofstream out(file, std::ios::binary);
    out << ListText(requests, pieces);
  }
  const size_t before = Entries(folder);
  double best = 1e9, bestTool = 1e9;
  size_t loaded = 0;
  bool toolOk = true;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    {
      webmule::CHttpDURequestList list;
      list.SetPath(file);
      list.Load();
      loaded = list.size();
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const zx::bench::Run tool = zx::bench::Measure({"xmllint", "--noout", file.string()});
    toolOk &= tool.ok;
    bestTool = std::min(bestTool, tool.seconds);
  }
  const bool whole = loaded == size_t(requests);
  const bool nothingMade = Entries(folder) == before;
  std::printf("%s: %lld request(s) of %lld pieces, %.1f MiB\n", shape, (long long)requests, (long long)pieces,
              double(fs::file_size(file)) / (1 << 20));
  std::printf("  Webmule load    %7.3f s  (%zu requests loaded%s)\n", best, loaded, whole ? "" : ", NOT ALL");
  std::printf("  xmllint --noout %7.3f s%s\n", bestTool, toolOk ? "" : "  (FAILED)");
  std::printf("  ratio Webmule/xmllint time %.2f; files made while loading: %s\n", best / bestTool,
              nothingMade ? "none" : "SOME");
  fs::remove(file);
  return whole && nothingMade;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t pieces = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 100000;
  const fs::path folder = fs::temp_directory_path() / ("download-list-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // The library's folders (InstallTemp among them) lie inside ours, so that a
  // file made while loading is counted and nothing outside is touched.
  ::setenv("ZENTRIX_ROOT", folder.c_str(), 1);
  bool ok = Compare(folder, "one download", 1, pieces);
  ok &= Compare(folder, "many downloads", std::max<int64_t>(pieces / 5, 1), 5);
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
