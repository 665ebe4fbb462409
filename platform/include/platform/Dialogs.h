// The system's file and folder dialogs and message boxes as a service that
// the user-interface layer provides. Library code asks through these calls;
// with no provider installed every dialog answers "cancelled" and a message
// box answers "OK" at once after writing its text to the debug output, so
// code without a user interface (services, tests) never blocks on one.
#pragma once

#include <cstdint>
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
  const void* owner = nullptr;  // the owner window's handle (a Hwnd), opaque here
  std::wstring title;           // empty: the provider's own title
  std::vector<FileFilter> filters;
  std::wstring initialFolder;
  std::wstring initialFile;
  std::wstring defaultExtension;  // without the dot
  bool multiSelect = false;
  bool mustExist = true;  // file and folder must exist
};

struct SaveFileRequest {
  const void* owner = nullptr;
  std::wstring title;
  std::vector<FileFilter> filters;
  std::wstring initialFolder;
  std::wstring proposedName;      // the name box's first text
  std::wstring defaultExtension;  // without the dot; added to a name without one
};

struct FolderRequest {
  const void* owner = nullptr;
  std::wstring title;
  std::wstring initialFolder;  // preselected folder; empty for none
  bool newStyle = false;       // the newer browser (may make folders)
};

// A message box: text, caption and the Windows style bits (buttons, icon),
// which the provider interprets.
struct MessageBoxRequest {
  const void* owner = nullptr;
  std::wstring text;
  std::wstring caption;  // empty: the provider's own
  uint32_t style = 0;    // 0: one OK button
};

// The button that closed a message box (the Windows numbers).
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// Implemented by the user-interface layer (or a test). Calls arrive on the
// thread that asked; a provider may show modal UI there.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The chosen files (full paths, at least one), or nullopt when cancelled.
  virtual std::optional<std::vector<std::wstring>> OpenFiles(const OpenFileRequest& request) = 0;
  // The file to write (full path; an existing one only once the user agreed
  // to replace it), or nullopt when cancelled.
  virtual std::optional<std::wstring> SaveFile(const SaveFileRequest&) { return std::nullopt; }
  // The chosen folder (full path), or nullopt when cancelled.
  virtual std::optional<std::wstring> ChooseFolder(const FolderRequest& request) = 0;
  // The button chosen; nullopt when this provider shows no message boxes.
  virtual std::optional<int> MessageBox(const MessageBoxRequest&) { return std::nullopt; }
};

// Installs the process-wide provider (null removes it). The previous one is
// released once no dialog is using it.
void SetDialogProvider(std::shared_ptr<DialogProvider> provider);

// ---- Asking ----
std::optional<std::vector<std::wstring>> ShowOpenFiles(const OpenFileRequest& request);
std::optional<std::wstring> ShowSaveFile(const SaveFileRequest& request);
std::optional<std::wstring> ShowChooseFolder(const FolderRequest& request);
// The button chosen; without a provider that shows it, kIdOk at once, the
// caption and text written to the debug output.
int ShowMessageBox(const MessageBoxRequest& request);

// Whether the user's language is Chinese: the dialogs' texts are then
// Chinese, else English. The program's own choice once it has made one
// (SetProgramLanguageChinese), else the locale (LC_ALL, LC_MESSAGES or
// LANG, the first one set).
bool ChineseUserLanguage();
// The program chose the language of its windows: the libraries' dialogs
// speak it too (a C locale leaves a program in its product's language).
// std::nullopt goes back to the locale.
void SetProgramLanguageChinese(std::optional<bool> chinese);

// Whether a program's text is Chinese: it holds CJK characters. A text with
// neither those nor Latin letters follows the user's language. Standard
// buttons speak the language of the question they answer.
bool ChineseText(const std::wstring& text);

}  // namespace zx
