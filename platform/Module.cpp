#include "platform/Module.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"

#include "platform/Folders.h"
#include "platform/Text.h"

namespace zx {

std::wstring LinuxModuleName(std::wstring_view windowsName) {
  std::wstring path = PathFromStored(windowsName);
  const size_t slash = path.rfind(L'/');
  std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (file.size() > 4 && EqualsNoCase(std::wstring_view(file).substr(file.size() - 4), L".dll")) {
    file = L"lib" + file.substr(0, file.size() - 4) + L".so";
  }
  return folder + file;
}

namespace {

// The folder this library was loaded from, where the program's own libraries
// lie. The loader finds them there by a bare name through this library's run
// path, but not when a sanitizer's interceptor makes the load its own.
const std::filesystem::path& LibraryFolder() {
  static const std::filesystem::path folder = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LinuxModuleName), &info) == 0 || info.dli_fname == nullptr)
      return std::filesystem::path();
    return std::filesystem::path(info.dli_fname).parent_path();
  }();
  return folder;
}

}  // namespace

Module::Module(std::wstring_view name) {
  const std::filesystem::path file = ToPath(LinuxModuleName(name));
  std::filesystem::path candidate = file;
  if (!file.has_parent_path()) {
    std::error_code ec;
    for (const std::filesystem::path& folder : {ProgramFolder(), LibraryFolder()})
      if (!folder.empty() && std::filesystem::exists(folder / file, ec)) {
        candidate = folder / file;
        break;
      }
  }
  handle_ = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    error_ = e ? e : "dlopen failed";
    // A second call gives back the thread's message buffer, which glibc
    // otherwise keeps until the thread's next failure.
    ::dlerror();
  }
}

Module::~Module() {
  if (handle_) ::dlclose(handle_);
}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

void* Module::Detach() { return std::exchange(handle_, nullptr); }

std::optional<void*> SharedSystemLibrary(const char* fileName, const char* probe) {
  // Opening a library the program loaded at start-up again would only
  // make the dynamic loader build it a search list of its own.
  if (::dlsym(RTLD_DEFAULT, probe)) return RTLD_DEFAULT;
  if (void* handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL)) return handle;
  return std::nullopt;
}

void* SharedSystemSymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

bool FreeModuleHandle(void* handle) { return handle && ::dlclose(handle) == 0; }

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

namespace {

// The modules that FreeModuleWhenUnused keeps until their objects are gone.
class UnusedModuleFreer {
 public:
  static UnusedModuleFreer& Get() {
    static UnusedModuleFreer freer;
    return freer;
  }
  ~UnusedModuleFreer() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  void Add(void* handle, CanUnloadNowFn canUnloadNow) {
    std::unique_lock lock(mutex_);
    waiting_.push_back({handle, canUnloadNow, false});
    if (running_) return;
    running_ = true;
    // A thread of an earlier round has left its loop already.
    std::jthread done = std::move(thread_);
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    lock.unlock();
    if (done.joinable()) done.join();
  }

 private:
  struct Waiting {
    void* handle;
    CanUnloadNowFn canUnloadNow;
    bool unusedBefore;
  };

  void Run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
      wake_.wait_for(lock, stop, Period(1000), [] { return false; });
      if (stop.stop_requested()) break;
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->canUnloadNow() != 0) {
          it->unusedBefore = false;
          ++it;
        } else if (!it->unusedBefore) {
          it->unusedBefore = true;
          ++it;
        } else {
          FreeModuleHandle(it->handle);
          it = waiting_.erase(it);
        }
      }
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<Waiting> waiting_;
  bool running_ = false;
  std::jthread thread_;
};

}  // namespace

void FreeModuleWhenUnused(void* handle, CanUnloadNowFn canUnloadNow) {
  if (handle == nullptr) return;
  if (canUnloadNow == nullptr) {
    FreeModuleHandle(handle);
    return;
  }
  UnusedModuleFreer::Get().Add(handle, canUnloadNow);
}

}  // namespace zx
