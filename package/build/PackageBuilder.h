// The package builder: the project's preview JPEG carrying the isolated
// project in a PZPACKFILE container, written as "<project>.jpg".
//
// A package appears under its name only complete: the preview is written
// to a temporary file beside it, the container is carried into that file,
// and the file is then renamed over the package. A killed build leaves the
// earlier package (or none) in place, never a torn one. A build that fails
// deletes the package, as it always has.
#pragma once

#include <cstdint>
#include <string>

#include "package/PZUploadPacker.h"
#include "prj/PackProject.h"

namespace bundlo {

// The builder of one package; lives for one call. One thread.
class CPZPackageBuilder final : public IIsolateProgress {
 public:
  CPZPackageBuilder(PZPackProgressProc progress, void* user) : m_progress(progress), m_user(user) {}

  // Preview, isolation, packing and embedding. 1 on success; 0 with `code`
  // set (0 when the failure has no code of its own). `packed` receives the
  // package path once the preview exists (at most 260 characters).
  int BuildUploadPackage(IPackProject* project, const wchar_t* projectPath, wchar_t* packed, int32_t& code);
  // From the temporary folder to the finished package; the preview is
  // already in `staging`, from which the package is made.
  int PackProjectToJpg(IPackProject* project, const std::wstring& packagePath, const std::wstring& staging,
                       int32_t& code);
  // The steps after the isolation, on a ready folder: packs it into the
  // temporary container `pskPath`, and writes the package: the preview in
  // `staging` carrying that container and the head. `ownsFolder`: the folder
  // is the builder's own temporary one and is deleted with everything in it.
  int PackFolderToJpg(const std::wstring& folder, bool ownsFolder, const std::wstring& pskPath,
                      const std::wstring& staging, const std::wstring& packagePath, int32_t pageCount,
                      const std::wstring& paperName, int32_t& code);

  // The isolation's 0-100 spans 2-92 of the caller's progress.
  int32_t OnIsolateProgress(int32_t percent) override { return Report(2 + percent * 90 / 100); }

 private:
  int32_t Report(int32_t percent) { return m_progress ? m_progress(percent, m_user) : 1; }

  PZPackProgressProc m_progress;
  void* m_user;
};

// The project path with its extension replaced by ".jpg".
std::wstring PackagePathFor(const std::wstring& projectPath);
// A new empty file beside the package for its preview; empty on failure.
std::wstring MakeStagingFile(const std::wstring& packagePath);
// Deletes the folder with everything in it; a null, empty or missing path
// is left alone.
void DeleteFolderTree(const std::wstring& folder);

}  // namespace bundlo
