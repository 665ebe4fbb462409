#include "platform/vortal/FileDialog.h"

#include "dialogs/ModalKind.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Text.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {
namespace {

namespace fs = std::filesystem;

fs::path ToPath(const std::wstring& w) { return fs::path(WideToUtf8(w)); }
std::wstring FromPath(const fs::path& p) { return Utf8ToWide(p.string()); }

// Patterns "*.JPG;*.PNG" matched without regard to case; "*.*" is every file.
bool Matches(const std::wstring& patterns, const std::string& name) {
  if (patterns.empty()) return true;
  for (size_t at = 0; at <= patterns.size();) {
    size_t semi = patterns.find(L';', at);
    if (semi == std::wstring::npos) semi = patterns.size();
    std::wstring p = patterns.substr(at, semi - at);
    p.erase(0, p.find_first_not_of(L' '));
    p.erase(p.find_last_not_of(L' ') + 1);
    if (p == L"*.*") p = L"*";
    if (!p.empty() && ::fnmatch(WideToUtf8(p).c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    at = semi + 1;
  }
  return false;
}

struct Entry {
  std::string name;
  bool folder = false;
};

struct State {
  bool save = false;
  bool mustExist = true;
  std::wstring caption, defaultExtension;
  std::vector<FileFilter> filters;
  size_t filter = 0;
  fs::path folder;
  std::vector<Entry> entries;
  Dialog* dialog = nullptr;
  std::wstring chosen;
};

DialogTemplate Layout(const State& s, const std::wstring& initialName) {
  DialogTemplate t;
  t.width = 280, t.height = 200;
  t.caption = s.caption;
  t.font = DefaultDialogFont();
  auto add = [&](const char* kind, int id, int x, int y, int w, int h, std::wstring text, bool isDefault = false) {
    ControlTemplate c;
    c.kind = kind, c.id = id, c.x = x, c.y = y, c.width = w, c.height = h, c.text = std::move(text);
    c.isDefault = isDefault;
    t.controls.push_back(std::move(c));
  };
  add("label", kFileFolderLabel, 7, 7, 266, 10, L"");
  add("listview", kFileList, 7, 20, 266, 118, L"");
  add("label", 0, 7, 146, 42, 10, L"File name:");
  add("edit", kFileName, 52, 144, 221, 13, initialName);
  add("label", 0, 7, 163, 42, 10, L"Type:");
  add("button", kFileType, 52, 161, 221, 13, s.filters.empty() ? L"All files" : s.filters[s.filter].first);
  add("label", kFileStatus, 7, 182, 150, 10, L"");
  add("button", kDialogOk, 166, 179, 52, 14, s.save ? L"Save" : L"Open", true);
  add("button", kDialogCancel, 221, 179, 52, 14, L"Cancel");
  return t;
}

void Fill(State& s) {
  Hwnd list = s.dialog->Item(kFileList);
  ctl::ListClear(list);
  s.entries.clear();
  std::vector<Entry> folders, files;
  std::error_code ec;
  const std::wstring patterns = s.filters.empty() ? L"" : s.filters[s.filter].second;
  for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    if (it->is_directory(e2)) folders.push_back({name, true});
    else if (Matches(patterns, name)) files.push_back({name, false});
  }
  auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  if (s.folder.has_parent_path() && s.folder != s.folder.root_path()) s.entries.push_back({"..", true});
  s.entries.insert(s.entries.end(), folders.begin(), folders.end());
  s.entries.insert(s.entries.end(), files.begin(), files.end());
  for (const Entry& e : s.entries) ctl::ListInsert(list, ctl::ListCount(list), Utf8ToWide(e.folder ? e.name + "/" : e.name));
  ctl::SetText(s.dialog->Item(kFileFolderLabel), FromPath(s.folder));
}

void Enter(State& s, const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  s.folder = ec ? folder : canonical;
  ctl::SetText(s.dialog->Item(kFileStatus), L"");
  Fill(s);
}

// Enter or Open: a folder is entered, a file chosen when it may be.
void Accept(State& s) {
  Hwnd nameBox = s.dialog->Item(kFileName);
  std::wstring name = ctl::Text(nameBox);
  name.erase(0, name.find_first_not_of(L' '));
  name.erase(name.find_last_not_of(L' ') + 1);
  if (name.empty()) {
    int row = ctl::ListSelection(s.dialog->Item(kFileList));
    if (row < 0 || row >= static_cast<int>(s.entries.size())) return;
    name = Utf8ToWide(s.entries[row].name);
  }
  fs::path path = ToPath(name);
  if (path.is_relative()) path = s.folder / path;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    ctl::SetText(nameBox, L"");
    Enter(s, path);
    return;
  }
  if (!path.has_extension() && !s.defaultExtension.empty()) {
    fs::path withExtension = path;
    withExtension += ".";
    withExtension += WideToUtf8(s.defaultExtension);
    if (s.save || fs::exists(withExtension, ec) || !fs::exists(path, ec)) path = withExtension;
  }
  const std::wstring shown = FromPath(path.filename());
  if (s.save) {
    if (!fs::is_directory(path.parent_path(), ec)) {
      ctl::SetText(s.dialog->Item(kFileStatus), L"Folder not found.");
      return;
    }
    if (fs::exists(path, ec)) {
      MessageBoxOptions o;
      o.owner = s.dialog->TopWindow();
      if (ShowMessageBox(shown + L" already exists.\nDo you want to replace it?", L"Confirm Save As",
                         kMbYesNo | kMbIconWarning, o) != kIdYes)
        return;
    }
  } else if (s.mustExist && !fs::is_regular_file(path, ec)) {
    ctl::SetText(s.dialog->Item(kFileStatus), L"File not found: " + shown);
    return;
  }
  s.chosen = FromPath(path);
  s.dialog->End(kDialogOk);
}

std::optional<std::wstring> Run(State& s, const std::wstring& initialFolder, const std::wstring& initialName,
                                const FileDialogOptions& options) {
  std::error_code ec;
  s.folder = initialFolder.empty() ? fs::current_path(ec) : ToPath(initialFolder);
  auto proc = [&s](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    if (m == WM_INITDIALOG) {
      s.dialog = Dialog::FromHandle(h);
      Enter(s, s.folder);
      ctl::SetFocus(s.dialog->Item(kFileName));
      return 1;
    }
    if (m == WM_NOTIFY && l) {
      const auto* hdr = reinterpret_cast<const NotifyHeader*>(l);
      const int row = ctl::ListSelection(hdr->from);
      if (hdr->id != static_cast<uintptr_t>(kFileList) || row < 0 || row >= static_cast<int>(s.entries.size())) return 0;
      const Entry e = s.entries[row];
      if (hdr->code == NM_CLICK && !e.folder) ctl::SetText(s.dialog->Item(kFileName), Utf8ToWide(e.name));
      if (hdr->code == NM_DBLCLK) {
        if (e.folder) {
          ctl::SetText(s.dialog->Item(kFileName), L"");
          Enter(s, s.folder / e.name);
        } else {
          ctl::SetText(s.dialog->Item(kFileName), Utf8ToWide(e.name));
          Accept(s);
        }
      }
      return 1;
    }
    if (m == WM_COMMAND && (w >> 16) == BN_CLICKED) {
      switch (static_cast<int>(w & 0xFFFF)) {
        case kDialogOk: Accept(s); return 1;
        case kDialogCancel: s.dialog->End(kDialogCancel); return 1;
        case kFileType:
          if (s.filters.size() > 1) {
            s.filter = (s.filter + 1) % s.filters.size();
            ctl::SetText(s.dialog->Item(kFileType), s.filters[s.filter].first);
            Fill(s);
          }
          return 1;
      }
    }
    return 0;
  };
  const int code = detail::RunModalAs(s.save ? DialogKind::SaveFile : DialogKind::OpenFile, Layout(s, initialName),
                                      options.owner, proc, 0, [&options](Dialog* d) {
                                        if (options.onShown) options.onShown(options.context, d);
                                      });
  if (code != kDialogOk || s.chosen.empty()) return std::nullopt;
  return s.chosen;
}

}  // namespace

std::optional<std::wstring> ShowOpenDialog(const OpenFileRequest& request, const FileDialogOptions& options) {
  State s;
  s.caption = request.title.empty() ? L"Open" : request.title;
  s.mustExist = request.mustExist;
  s.defaultExtension = request.defaultExtension;
  s.filters = request.filters;
  return Run(s, request.initialFolder, request.initialFile, options);
}

std::optional<std::wstring> ShowSaveDialog(const SaveFileRequest& request, const FileDialogOptions& options) {
  State s;
  s.save = true;
  s.caption = request.title.empty() ? L"Save As" : request.title;
  s.defaultExtension = request.defaultExtension;
  s.filters = request.filters;
  return Run(s, request.initialFolder, request.proposedName, options);
}

}  // namespace zx::vortal
