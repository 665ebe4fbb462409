// Libraries loaded by name at run time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zx {

// "Corvel.dll" -> "libCorvel.so"; a folder in front is kept, a name that is
// already a Linux library name is returned as it is.
std::wstring LinuxModuleName(std::wstring_view windowsName);

// A loaded shared object; unloads on destruction. Not copyable.
class Module {
 public:
  Module() = default;
  // Loads by a Windows or Linux name; a bare name is looked up beside the
  // running program first, then beside the platform library, then by the
  // dynamic loader's rules.
  explicit Module(std::wstring_view name);
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const;
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }
  // The loader's last error text, for logs.
  const std::string& error() const { return error_; }
  // Gives up ownership: the module stays loaded and the dynamic loader's
  // handle is returned (null when nothing was loaded), for callers that count
  // loads themselves. FreeModuleHandle gives the load back.
  void* Detach();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// A system library needed only by some programs, by its file name
// ("libxml2.so.2"): a handle for dlsym, loaded on the first call and kept
// to the end. Where the program already has it (loaded at start-up with
// another library) and `probe` is one of its symbols, that copy is used as
// it is (the handle is then RTLD_DEFAULT, a null pointer). Nothing when it
// cannot be loaded.
std::optional<void*> SharedSystemLibrary(const char* fileName, const char* probe);

// A symbol of a handle SharedSystemLibrary gave; null when missing.
void* SharedSystemSymbol(void* handle, const char* name);

// The entry points of such a library, as a struct of function pointers:
// `fill(library, resolve)` calls resolve(library.field, "name") for each
// field. Nothing when the library or any name is missing.
template <typename Library, typename Fill>
std::optional<Library> SharedSystemFunctions(const char* fileName, const char* probe, Fill fill) {
  const std::optional<void*> handle = SharedSystemLibrary(fileName, probe);
  if (!handle) return std::nullopt;
  Library library{};
  bool all = true;
  fill(library, [&](auto& field, const char* name) {
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(SharedSystemSymbol(*handle, name));
    all = all && field;
  });
  if (!all) return std::nullopt;
  return library;
}

// Gives back one load of a detached module (dlclose); false for null or failure.
bool FreeModuleHandle(void* handle);

// A module's DllCanUnloadNow: 0 (S_OK) once no object of it is left.
using CanUnloadNowFn = int32_t (*)();

// Gives back one load of a detached module once its objects are gone: when
// two polls Period(1000) apart both found `canUnloadNow` answering 0, so that
// the release that left it unused has returned out of its code by then. The
// polls run on a thread of this library that lives only while a module
// waits; modules still waiting when the process ends stay loaded.
void FreeModuleWhenUnused(void* handle, CanUnloadNowFn canUnloadNow);

}  // namespace zx
