#include "util/Pz4Dll.h"

#include <cwchar>
#include <mutex>

#include "platform/Folders.h"
#include "core/LibState.h"

namespace fs = std::filesystem;

namespace {

// Written at start-up and read everywhere later; the lock only keeps a late
// Pz4DllSetExeRootPath from tearing a concurrent read.
std::mutex g_mutex;
HINSTANCE g_module = nullptr;
std::wstring g_root;

constexpr size_t kMaxPath = 260;

// An address that is certainly inside this library (an exported function's
// address could resolve to another module's definition).
const char g_anchor = 0;

}  // namespace

extern "C" {

void Pz4DllInit(HINSTANCE module, void* /*reserved*/) {
  std::lock_guard lock(g_mutex);
  g_module = module;
}

void Pz4DllSetExeRootPath(const wchar_t* root) {
  std::lock_guard lock(g_mutex);
  if (!root) {
    g_root.clear();
    return;
  }
  g_root.assign(root, wcsnlen(root, kMaxPath - 1));
}

void Pz4DllUnInit() {}

}  // extern "C"

namespace pz4 {

HINSTANCE InitModule() {
  std::lock_guard lock(g_mutex);
  return g_module;
}

std::wstring RootPath() {
  std::lock_guard lock(g_mutex);
  return g_root;
}

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path InitModulePath() {
  HINSTANCE module = InitModule();
  return module ? zx::ModulePath(module) : ExecutablePath();
}

fs::path LibraryPath() { return zx::ModulePath(&g_anchor); }

}  // namespace pz4
