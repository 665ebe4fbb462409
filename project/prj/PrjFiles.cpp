/*
 * Puts files in place through a temporary sibling and a rename, and builds the preview pictures on
 * top of that. WriteSmallPreview picks the page and calls WritePreview, which renders it if no
 * picture was given and hands a JPEG writer to WriteBeside.
 */
#include "platform/Folders.h"
#include "prj/PrjFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "prj/PrjSeams.h"
#include "core/Pz4PrjLibImp.h"
#include "helpers/HostProject.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace pz4prj {

int WriteBeside(const std::wstring& target, const std::function<int(const std::wstring&)>& write, bool durable) {
  if (target.empty()) return 0;
  const fs::path to = zx::ToPath(target);
  const std::wstring folder = zx::FromPath(to.parent_path());
  if (!folder.empty()) CPzPath::CreateDirTree(folder.c_str());
  std::wstring temporary;
  // The temporary file shares the target's folder because a rename cannot cross file systems.
  if (CPzPath::CreateMyTmpFile(temporary, nullptr, folder.empty() ? L"." : folder.c_str()) == 0) return 0;
  int done = write(temporary);
  // Flushed before the rename, or a crash could leave the target's name on data that never reached
  // the disk.
  if (done != 0 && durable) {
    zx::UniqueFd fd;
    if (zx::Files().Open(zx::ToPath(temporary), O_RDONLY, 0, fd) != 0 || zx::Files().Sync(fd.get()) != 0) done = 0;
  }
  if (done != 0 && zx::Files().Rename(zx::ToPath(temporary), to) != 0) done = 0;
  if (done == 0) {
    zx::Files().Remove(zx::ToPath(temporary));
    return 0;
  }
  // The new file is already in place, so a failed folder flush does not turn the result into 0.
  if (durable) zx::Files().SyncFolder(to.parent_path().empty() ? fs::path(".") : to.parent_path());
  return 1;
}

int WritePreview(IPz4Prj& project, const std::wstring& target, IPzDib* picture, int32_t page, int32_t size,
                 int32_t fit, bool durable) {
  IPzDib* rendered = nullptr;
  if (picture == nullptr) {
    IPz4PrjPage* pageObject = project.GetPage(page);
    if (pageObject == nullptr) return 0;
    rendered = RenderPage(pageObject, size, size, fit);
    // The rendered picture outlives the page object, whose reference is given back before the null
    // check so that both outcomes release it.
    pageObject->Release();
    if (rendered == nullptr) return 0;
    picture = rendered;
  }
  const int result = WriteBeside(target, [picture](const std::wstring& temporary) {
    return CPz4ImgFunc::SavePzDib2JpgFile(picture, temporary.c_str());
  }, durable);
  if (rendered != nullptr) rendered->Release();
  return result;
}

int WriteSmallPreview(IPz4Prj& project, const wchar_t* folder, IPzDib* picture) {
  int32_t index = std::max(0, project.GetActivePageIndex());
  if (IPz4Prj* shown = HostCurrentProject())
    index = std::min(shown->GetPageCount() - 1, std::max(0, shown->GetActivePageIndex()));
  return WritePreview(project, zx::FromPath(zx::ToPath(folder) / "preview.PNG"), picture, index, 180, 0, true);
}

}  // namespace pz4prj
