// The faults that can interrupt a whole-file replacement (temporary file,
// write, fsync, rename), as a table for tests of the files we must not lose:
// under each, the save fails and the old content stays whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace zx::testing {

struct FileFault {
  const char* name;
  std::function<void(FaultInjectingFileSystem&)> arm;
};

// Faults that make a replacement fail. `cut`: how many bytes a torn write
// gets onto the disk before it fails.
inline std::vector<FileFault> ReplacementFaults(size_t cut) {
  return {
      {"the temporary file cannot be made", [](auto& fs) { fs.Fail(FileCall::Open, 1, EACCES, true); }},
      {"the disk is full at once", [](auto& fs) { fs.FillDiskAt(FileCall::Write, 1); }},
      {"a torn write, then a full disk",
       [cut](auto& fs) {
         fs.LimitWrites(cut ? cut : 1);
         fs.FillDiskAt(FileCall::Write, 2);
       }},
      {"the fsync fails", [](auto& fs) { fs.Fail(FileCall::Sync, 1, EIO); }},
      {"the rename fails", [](auto& fs) { fs.Fail(FileCall::Rename, 1, EXDEV); }},
  };
}

// The names in `folder` other than those in `keep` (temporary files left behind).
inline std::vector<std::string> StrayFiles(const std::filesystem::path& folder, const std::vector<std::string>& keep) {
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) stray.push_back(name);
  }
  return stray;
}

}  // namespace zx::testing
