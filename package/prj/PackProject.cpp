#include "prj/PackProject.h"

#include <mutex>

namespace bundlo {
namespace {

std::mutex g_mutex;
PackProjectOpener g_opener;

}  // namespace

std::unique_ptr<IPackProject> OpenPackProject(const wchar_t* path) {
  PackProjectOpener opener;
  {
    std::lock_guard lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(path);
  // The project model does not open project files for the packer yet.
  return nullptr;
}

void SetPackProjectOpener(PackProjectOpener opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace bundlo
