// The system's file and folder dialogs as a service that the user-interface
// layer provides. Library code asks through these calls; with no provider
// installed every dialog answers "cancelled", so code without a user
// interface (services, tests) never blocks on one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zx {

// One entry of a file-type filter: a description and its patterns
// ("*.JPG;*.JPEG").
using FileFilter = std::pair<std::wstring, std::wstring>;

struct OpenFileRequest {
  const void* owner = nullptr;  // the owner window, opaque here
  std::wstring title;           // empty: the provider's own title
  std::vector<FileFilter> filters;
  std::wstring initialFolder;
  std::wstring initialFile;
  std::wstring defaultExtension;  // without the dot
  bool multiSelect = false;
  bool mustExist = true;  // file and folder must exist
};

struct FolderRequest {
  const void* owner = nullptr;
  std::wstring title;
  std::wstring initialFolder;  // preselected folder; empty for none
  bool newStyle = false;       // the newer browser (may make folders)
};

// Implemented by the user-interface layer (or a test). Calls arrive on the
// thread that asked; a provider may show modal UI there.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The chosen files (full paths, at least one), or nullopt when cancelled.
  virtual std::optional<std::vector<std::wstring>> OpenFiles(const OpenFileRequest& request) = 0;
  // The chosen folder (full path), or nullopt when cancelled.
  virtual std::optional<std::wstring> ChooseFolder(const FolderRequest& request) = 0;
};

// Installs the process-wide provider (null removes it). The previous one is
// released once no dialog is using it.
void SetDialogProvider(std::shared_ptr<DialogProvider> provider);

// ---- Asking ----
std::optional<std::vector<std::wstring>> ShowOpenFiles(const OpenFileRequest& request);
std::optional<std::wstring> ShowChooseFolder(const FolderRequest& request);

}  // namespace zx
