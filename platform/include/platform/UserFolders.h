// The folders a person browses beyond the known ones: the home folder and
// the mounted drives. Answered by the folders module (Folders.cpp).
#pragma once

#include <filesystem>
#include <vector>

namespace zx {

// The user's home folder; ZENTRIX_ROOT itself when that is set.
std::filesystem::path HomeFolder();

// The mount points of the user's drives (removable and added ones: under
// /media, /run/media and /mnt), in the order of the mount table, which
// tests may give.
std::vector<std::filesystem::path> MountedDrives(const std::filesystem::path& table = "/proc/self/mounts");

}  // namespace zx
