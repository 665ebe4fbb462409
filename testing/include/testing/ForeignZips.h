// Zip archives as other tools write them (Info-ZIP zip, Python's zipfile in
// the ways Windows and bsdtar write names), made by the test with the
// Debian tools, with what a sound unpacker makes of each. One table for
// every unpacker of the tree.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zx::testing {

struct ForeignZip {
  std::string label;
  // Writes the archive at `archive`, using `scratch` (an empty folder) for
  // its source files; false when the tool failed.
  std::function<bool(const std::filesystem::path& archive, const std::filesystem::path& scratch)> make;
  bool unpacks;  // whether the whole archive unpacks
  // Every file the target holds afterwards (UTF-8 relative path -> bytes):
  // all entries, or those before the one that failed.
  std::map<std::string, std::string> files;
};

std::vector<ForeignZip> ForeignZips();

// Runs a program (no shell, looked up in PATH) in `folder` with its output
// discarded and `env` ("NAME=value") put over the environment; returns its
// exit code, -1 when it could not run.
int RunTool(const std::vector<std::string>& words, const std::filesystem::path& folder,
            const std::vector<std::string>& env = {});

// Every regular file below `folder` by UTF-8 relative path, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder);

}  // namespace zx::testing
