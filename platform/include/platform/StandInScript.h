// The scripts that the stand-in modules of outside components follow: lines
// "key=value", from the text a test handed in, else from the file an
// environment variable names, else from a file beside the module.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zx {

// The script's pairs in order; blank lines, "#" comments and lines without
// "=" are skipped, a trailing CR dropped.
inline std::vector<std::pair<std::string, std::string>> ReadStandInScript(std::string text, const char* envName,
                                                                          const std::filesystem::path& besideModule) {
  if (text.empty()) {
    const char* named = std::getenv(envName);
    std::ifstream in(named != nullptr && *named != '\0' ? std::filesystem::path(named) : besideModule,
                     std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return pairs;
}

}  // namespace zx
