// Open and save dialogs drawn by the engine on the dialog framework: modal
// over their owner, a places list (home, desktop, pictures, removable
// drives) beside a folder's entries (folders first, then names in the
// user's collation ignoring case; ".." to go up; files through the chosen
// filter) in columns of name, size and date modified, the name box focused
// with the proposed name's part before the extension selected. Enter or Open
// takes the typed name (or the selected rows): a folder is entered, a file is
// chosen; an open dialog whose file must exist stays open on a missing name,
// a save dialog asks before replacing a file in a message box modal to it.
// The list takes arrows, Page Up/Down, Home/End, Enter, Backspace (up) and
// the first letters of a name. Texts follow the system language unless the
// caller replaces them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Dialog;
class Window;

// Control ids of the built-in layout.
inline constexpr int kFileFolderLabel = 1091, kFileList = 1120, kFileName = 1152, kFileType = 1136,
                     kFileStatus = 1093, kFilePlaces = 1160, kFileLookInLabel = 1094, kFileNameLabel = 1090,
                     kFileTypeLabel = 1089;

// The dialog's words. Empty ones take the system language's (Chinese when
// LC_ALL, LC_MESSAGES or LANG names it, else English).
struct FileDialogTexts {
  std::wstring openTitle, saveTitle;  // when the request names no title
  std::wstring lookIn, fileName, fileType, open, save, cancel;
  std::wstring nameColumn, sizeColumn, dateColumn;
  std::wstring home, desktop, pictures;
  std::wstring allFiles;  // the type when the request has no filter
  // The question before replacing: "%1" stands for the file's name.
  std::wstring replaceQuestion, replaceTitle;
  std::wstring fileNotFound, folderNotFound;  // "%1": the name typed
  // The folder browser: its title, the name box's label and its button.
  std::wstring folderTitle, folderName, choose;
};

struct FileDialogOptions {
  Window* owner = nullptr;
  // Called once the dialog is shown, before its loop runs (tools print it).
  void (*onShown)(void* context, Dialog* dialog) = nullptr;
  void* context = nullptr;
  FileDialogTexts texts;
};

// Height in pixels of a row of the dialog's lists (the file list's header
// of column titles is one row too), for tools and tests that click rows.
ZXVORTAL_EXPORT int FileDialogRowHeight(Hwnd list);

// The words the dialog shows: `given` with its empty ones filled in, in the
// language the program's window below speaks (`over`, else the window the
// user works in), the user's language when no window tells.
ZXVORTAL_EXPORT FileDialogTexts ResolveFileDialogTexts(const FileDialogTexts& given = {}, Window* over = nullptr);

// What an open dialog chose: the folder and the names of the files in it.
struct ChosenFiles {
  std::wstring folder;
  std::vector<std::wstring> names;
};

// The chosen files in the file buffer's form: one file as its full path and
// an empty text; several as the folder, then each name, then an empty text
// (every text ends in a zero character).
ZXVORTAL_EXPORT std::wstring FileBufferText(const ChosenFiles& chosen);

// One entry of the places list.
struct FilePlace {
  std::wstring label;
  std::wstring folder;
};

// Home, desktop and pictures (the user's folders, as user-dirs.dirs names
// them), then each drive mounted under /media or /run/media, where the
// desktop mounts removable drives, as `mountinfo` (the text of
// /proc/self/mountinfo) lists them. User folders that do not exist, or
// that are the home folder itself, are left out.
ZXVORTAL_EXPORT std::vector<FilePlace> FileDialogPlaces(const std::string& mountinfo,
                                                        const FileDialogTexts& texts);

// The chosen file (full path), or nullopt when cancelled or when there is no
// application. One file even when the request allows several.
ZXVORTAL_EXPORT std::optional<std::wstring> ShowOpenDialog(const OpenFileRequest& request,
                                                           const FileDialogOptions& options = {});
// The chosen files, or nullopt when cancelled or when there is no
// application. With request.multiSelect, Ctrl and Shift clicks (and Shift
// with the arrows) select several files of the folder.
ZXVORTAL_EXPORT std::optional<ChosenFiles> ShowOpenFilesDialog(const OpenFileRequest& request,
                                                               const FileDialogOptions& options = {});
ZXVORTAL_EXPORT std::optional<std::wstring> ShowSaveDialog(const SaveFileRequest& request,
                                                           const FileDialogOptions& options = {});
// The folder browser: the same dialog listing folders only, starting in the
// request's folder. Enter or a double click enters a folder; Choose takes
// the folder named in the name box (a selected row puts its name there),
// else the folder shown. The chosen folder's full path, or nullopt when
// cancelled or when there is no application.
ZXVORTAL_EXPORT std::optional<std::wstring> ShowFolderDialog(const FolderRequest& request,
                                                             const FileDialogOptions& options = {});

}  // namespace zx::vortal
