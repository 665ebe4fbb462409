/*
 * Turns library files into live plug-in pages. A file that passes the path, owner and mode checks
 * is opened and asked for its page through an exported function, and the page is initialised and
 * kept. Pages and library handles sit in two separate lists, because a library that gives no page
 * is still held. Unloading empties the pages first, then the libraries.
 */
#include "app/VistellePlugMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/PathCheck.h"
#include "util/PZ4StrTool.h"
#include "util/PzPath.h"

namespace {

constexpr wchar_t kPluginFolder[] = L"VistellePlug";
constexpr wchar_t kMakeupPage[] = L"Lustra";

void Skip(const std::filesystem::path& file, const char* why) {
  zx::DebugOutput(std::string("Vistelle: plug-in skipped: ") + file.string() + ": " + why);
}

}  // namespace

bool CVistellePlugMgr::IsTrustedPluginFile(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path relative = file.lexically_relative(folder);
  // This works on the path text alone: with folder /a/VistellePlug, the file /a/other/x.so becomes
  // ../other/x.so and is refused.
  if (relative.empty() || *relative.begin() == "..") {
    Skip(file, "outside the plug-in folder");
    return false;
  }
  const std::optional<std::wstring> joined = zx::JoinBelow(zx::FromPath(folder), zx::FromPath(relative));
  if (!joined) {
    Skip(file, "a link leads out of the plug-in folder");
    return false;
  }
  struct stat st {};
  // stat follows links, so type, owner and mode are those of the file a link points to.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Skip(file, "not a regular file");
    return false;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    Skip(file, "owned by another user");
    return false;
  }
  // Mode 0755 passes; 0775 is refused for its group write bit.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    Skip(file, "writable by group or others");
    return false;
  }
  return true;
}

bool CVistellePlugMgr::LoadOne(const std::filesystem::path& folder, const std::filesystem::path& file, bool* lustra) {
  if (!IsTrustedPluginFile(folder, file)) return false;
  zx::Module module(zx::FromPath(file));
  if (!module.loaded()) {
    Skip(file, module.error().c_str());
    return false;
  }
  auto query = module.function<OP_QueryPlugInterfaceFn>(kQueryPlugInterfaceName);
  // A library without the export stays loaded until unload, like one with it.
  modules_.push_back(module.Detach());
  if (!query) {
    Skip(file, "no OP_QueryPlugInterface");
    return false;
  }
  IVistellePage* page = query(host_, 0);
  if (!page) return false;
  const wchar_t* name = page->GetPageName();
  if (lustra && name && CPZ4StrTool::EqualI(name, kMakeupPage)) *lustra = true;
  page->Initialize();
  pages_.push_back(page);
  return true;
}

int CVistellePlugMgr::LoadPlugins() {
  std::wstring app;
  CPzPath::GetAppPath(app);
  return LoadPluginsFrom(zx::ToPath(app) / kPluginFolder);
}

// Returns every page held, so a second call without an unload counts the earlier pages too.
int CVistellePlugMgr::LoadPluginsFrom(const std::filesystem::path& folder) {
  CPzVecFindFiles files;
  CPzPath::FindFiles(zx::FromPath(folder), files, L"*.so", nullptr, 1, nullptr, nullptr, 1);
  bool lustra = false;
  for (const std::wstring& file : files) LoadOne(folder, zx::ToPath(file), &lustra);

  if (host_ && !lustra) {
    // The make-up plug-in installed with the stand-alone make-up product.
    const std::wstring product = host_->GetProductPath(kMakeupPage);
    // This runs only when no page from the folder was named Lustra, so that page is not loaded
    // twice. The checks are then made against the product's own plug-in folder.
    if (!product.empty()) {
      const std::filesystem::path productPlugins = zx::ToPath(product).parent_path() / kPluginFolder;
      LoadOne(productPlugins, productPlugins / "Visagio" / zx::ToPath(zx::LinuxModuleName(L"Visagio.dll")), nullptr);
    }
  }
  return static_cast<int>(pages_.size());
}

int CVistellePlugMgr::GetPages(std::vector<IVistellePage*>* pages) const {
  if (!pages) return 0;
  *pages = pages_;
  return static_cast<int>(pages->size());
}

int CVistellePlugMgr::UnloadPlugins() {
  // The pages' code lives in the libraries, so Terminate and Release must run before any handle is
  // freed. Both lists end empty, and a repeated call does nothing.
  for (IVistellePage* page : pages_) {
    page->Terminate();
    page->Release();
  }
  pages_.clear();
  for (void* handle : modules_) zx::FreeModuleHandle(handle);
  modules_.clear();
  return 1;
}
