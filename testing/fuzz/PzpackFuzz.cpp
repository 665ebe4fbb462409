// PZPACKFILE containers, which come inside print packages of any origin:
// whatever the directory names, unpacking writes only below its target. The
// target is made fresh for every input, deep inside a folder of the
// harness's own; afterwards that folder must hold nothing but the target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pack/PZPackFile.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root, g_target;

class MemorySource final : public bundlo::IPackSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(void* buffer, size_t size, uint64_t offset) override {
    if (offset > size_ || size > size_ - offset) return false;
    if (size) std::memcpy(buffer, data_ + offset, size);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Everything below the root that is neither the target, one of the folders
// leading to it, nor inside it.
void CheckNothingOutside() {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(g_root, fs::directory_options::none, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) std::abort();
    const fs::path& path = it->path();
    if (path == g_target) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string text = path.string();
    const bool leadsToTarget = g_target.string().rfind(text + "/", 0) == 0;
    if (!leadsToTarget || !it->is_directory() || it->is_symlink()) {
      std::fprintf(stderr, "written outside the target: %s\n", text.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("TMPDIR");
  g_root = fs::path(folder && *folder ? folder : "/tmp") / ("zx-fuzz-pzpack-" + std::to_string(::getpid()));
  // Deep enough that "..\" repeated stays inside the root for a while.
  g_target = g_root / "a" / "b" / "c" / "d" / "target";
  fs::remove_all(g_root);
  std::atexit([] { fs::remove_all(g_root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs::remove_all(g_root);
  fs::create_directories(g_target);
  MemorySource source(data, size);
  bundlo::CPZPackFile packer;
  packer.UnpackFrom(source, zx::FromPath(g_target).c_str());
  CheckNothingOutside();
  return 0;
}
