// Open and save dialogs drawn by the engine on the dialog framework: modal
// over their owner, a folder's entries in a list (folders first, ".." to go
// up, files through the chosen filter), the name box focused. Enter or Open
// takes the typed name (or the selected row): a folder is entered, a file is
// chosen; an open dialog whose file must exist stays open on a missing name,
// a save dialog asks before replacing a file.
#pragma once

#include <optional>
#include <string>

#include "platform/Dialogs.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Dialog;
class Window;

// Control ids of the built-in layout.
inline constexpr int kFileFolderLabel = 1091, kFileList = 1120, kFileName = 1152, kFileType = 1136,
                     kFileStatus = 1093;

struct FileDialogOptions {
  Window* owner = nullptr;
  // Called once the dialog is shown, before its loop runs (tools print it).
  void (*onShown)(void* context, Dialog* dialog) = nullptr;
  void* context = nullptr;
};

// The chosen file (full path), or nullopt when cancelled or when there is no
// application. One file even when the request allows several.
ZXVORTAL_EXPORT std::optional<std::wstring> ShowOpenDialog(const OpenFileRequest& request,
                                                           const FileDialogOptions& options = {});
ZXVORTAL_EXPORT std::optional<std::wstring> ShowSaveDialog(const SaveFileRequest& request,
                                                           const FileDialogOptions& options = {});

}  // namespace zx::vortal
