// The one seam between the packer and the project model: every call the
// packer makes on an opened project goes through IPackProject, and the
// isolation of the project into a folder is one call of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vortalpe/PubVorPE.h"

namespace bundlo {

// Receives the isolation's percent (0-100); zero cancels.
class IIsolateProgress {
 public:
  virtual int32_t OnIsolateProgress(int32_t percent) = 0;

 protected:
  ~IIsolateProgress() = default;
};

// An opened project. Owned by the caller; one thread.
class IPackProject {
 public:
  virtual ~IPackProject() = default;

  // The path the project reports for its own file.
  virtual std::wstring FilePath() = 0;
  // Project properties through the property wrapper; strings cut to `size`
  // characters with the terminator.
  virtual int32_t GetPropertyInt(const wchar_t* key, int32_t deflt) = 0;
  virtual std::wstring GetPropertyString(const wchar_t* key, const wchar_t* deflt, int32_t size) = 0;
  virtual void SetPropertyString(const wchar_t* key, const wchar_t* value) = 0;
  // The module id of an older project, from its packed legacy information;
  // -1 when it cannot be read.
  virtual int32_t LegacyModuleId() = 0;
  // Whether the project has its engine project.
  virtual bool HasEngineProject() = 0;
  virtual int32_t PageCount() = 0;

  // ---- The engine project ----
  virtual std::wstring GetEngineProperty(const wchar_t* key, int32_t size) = 0;
  virtual void SetEngineProperty(const wchar_t* key, const wchar_t* value) = 0;
  virtual int32_t EnginePageCount() = 0;
  // The page's id (8-bit text).
  virtual std::string EnginePageId(int32_t index) = 0;
  // Takes the page out of the project and releases it.
  virtual void RemoveEnginePage(int32_t index) = 0;
  // Reloads the content of the spread-cover pages from the content
  // browser (an outside object, may be null).
  virtual void RefreshSpreadCovers(int32_t moduleId, void* contentBrowser) = 0;

  // Isolates the project into the folder: 0 or an isolation code.
  // `keepGoing` selects the variant that goes on after a failed object and
  // writes the lost-file list to the log.
  virtual int32_t Isolate(const std::wstring& folder, IIsolateProgress* sink, bool keepGoing) = 0;
};

// Makes a project object and opens the file with it; null when either fails.
std::unique_ptr<IPackProject> OpenPackProject(const wchar_t* path);

// The spread cover's content refresh of a luxury book: for every page whose
// id begins "spreadedCoverPage" (last first) the content item named by
// "CoverGuid" is looked up in the content browser (may be null) and the
// page's pictures reloaded; the first lookup that yields nothing ends it.
void RefreshSpreadCoverPages(PubVorPE::IProject* project, const std::wstring& coverGuid, int32_t moduleId,
                             void* contentBrowser);

// Tests put their own opener in place (empty: the real one again).
using PackProjectOpener = std::function<std::unique_ptr<IPackProject>(const wchar_t* path)>;
void SetPackProjectOpener(PackProjectOpener opener);

}  // namespace bundlo
