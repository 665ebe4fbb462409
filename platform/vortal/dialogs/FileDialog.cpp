/*
 * Runs the open, save and folder dialogs over one shared State. A Show function fills a State on
 * its stack and hands it to Run, which builds the template, handles the dialog's messages and
 * returns once the dialog has ended. Enter changes the folder and Fill reads it into the list
 * control and s.list together. Selecting rows writes the name box; Accept reads that box, checks
 * the path and leaves it to Finish to store the choice and end the dialog. WM_INITDIALOG has to
 * come first, because it sets s.dialog, which the helpers use unchecked.
 */
#include "platform/vortal/FileDialog.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/WindowData.h"
#include "dialogs/FileList.h"
#include "dialogs/ModalKind.h"
#include "dialogs/NameBox.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {
namespace {

namespace fs = std::filesystem;
using detail::FileEntry;

// Patterns "*.JPG;*.PNG" matched without regard to case; "*.*" is every file.
bool Matches(const std::wstring& patterns, const std::string& name) {
  // Fill passes an empty string when the request has no filters, so that must let every name
  // through.
  if (patterns.empty()) return true;
  // For "*.JPG;*.PNG" the parts start at 0 and 6; the second ends at the size, 11, so at becomes
  // 12 and the loop stops.
  for (size_t at = 0; at <= patterns.size();) {
    size_t semi = patterns.find(L';', at);
    if (semi == std::wstring::npos) semi = patterns.size();
    std::wstring p = patterns.substr(at, semi - at);
    p.erase(0, p.find_first_not_of(L' '));
    p.erase(p.find_last_not_of(L' ') + 1);
    // To fnmatch "*.*" demands a dot, which would leave out a name such as README.
    if (p == L"*.*") p = L"*";
    if (!p.empty() && ::fnmatch(WideToUtf8(p).c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    at = semi + 1;
  }
  return false;
}

// Strips spaces only, not tabs. For an all-space string the first erase removes everything, and
// npos + 1 wraps to 0 in the second, so the result is empty.
std::wstring Trimmed(std::wstring s) {
  s.erase(0, s.find_first_not_of(L' '));
  s.erase(s.find_last_not_of(L' ') + 1);
  return s;
}

// Only the first %1 is replaced; a text without one comes back unchanged, so callers may pass
// texts that don't use the name.
std::wstring WithName(std::wstring text, const std::wstring& name) {
  const size_t at = text.find(L"%1");
  if (at != std::wstring::npos) text.replace(at, 2, name);
  return text;
}

// `"a.jpg" "b.jpg"`: the names of several selected files in the name box.
std::vector<std::wstring> QuotedNames(const std::wstring& text) {
  std::vector<std::wstring> names;
  for (size_t at = text.find(L'"'); at != std::wstring::npos;) {
    const size_t end = text.find(L'"', at + 1);
    // An opening quote without a partner ends the scan, and the names found before it are kept:
    // `"a" "b` gives just a.
    if (end == std::wstring::npos) break;
    // An empty pair of quotes adds no name, so the result can be empty even for quoted text.
    if (end > at + 1) names.push_back(text.substr(at + 1, end - at - 1));
    at = text.find(L'"', end + 1);
  }
  return names;
}

// Follows symbolic links, as stat does, and gives 0 when the file can't be read, so one bad entry
// doesn't stop a listing.
std::time_t ModifiedTime(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Reads to the end of the stream, since files under /proc don't report a usable size. The result
// is empty when the file can't be opened.
std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything one dialog run shares. It must outlive Run's modal call, because the message handlers
// hold references to it.
struct State {
  bool save = false;
  bool folders = false;  // the folder browser
  // Consulted for opening only; the save path checks the parent folder instead.
  bool mustExist = true;
  bool multi = false;
  FileDialogTexts texts;
  std::wstring caption, defaultExtension;
  std::vector<FileFilter> filters;
  // Index into filters. Layout and Fill use it unchecked whenever filters isn't empty, so it must
  // stay below the size.
  size_t filter = 0;
  fs::path folder;
  // Its rows must stand in the same order as those of the list control, since a row number is used
  // for both.
  detail::FileList list;
  detail::NameBox name;
  std::vector<FilePlace> places;
  // Null until WM_INITDIALOG has run.
  Dialog* dialog = nullptr;
  // Set by Finish alone, so it stays empty when the dialog is cancelled.
  std::optional<ChosenFiles> chosen;
};

// Reads the texts, caption, filters and mode flags from the State, so these must be filled in
// before Run calls it.
DialogTemplate Layout(const State& s) {
  DialogTemplate t;
  t.width = 340, t.height = 214;
  t.caption = s.caption;
  t.font = DefaultDialogFont();
  auto add = [&](const char* kind, int id, int x, int y, int w, int h, std::wstring text, bool isDefault = false) {
    ControlTemplate c;
    c.kind = kind, c.id = id, c.x = x, c.y = y, c.width = w, c.height = h, c.text = std::move(text);
    c.isDefault = isDefault;
    t.controls.push_back(std::move(c));
  };
  add("label", kFileLookInLabel, 7, 7, 50, 10, s.texts.lookIn);
  add("label", kFileFolderLabel, 60, 7, 273, 10, L"");
  add("listview", kFilePlaces, 7, 20, 66, 138, L"");
  add("listview", kFileList, 78, 20, 255, 138, L"");
  add("label", kFileNameLabel, 78, 166, 50, 10, s.folders ? s.texts.folderName : s.texts.fileName);
  add("edit", kFileName, 130, 164, 145, 13, L"");
  add("button", kDialogOk, 281, 163, 52, 14, s.folders ? s.texts.choose : s.save ? s.texts.save : s.texts.open, true);
  // The folder browser lists no files, so it gets no type button. Elsewhere the type is a plain
  // button whose clicks step through the filters in Run.
  if (!s.folders) {
    add("label", kFileTypeLabel, 78, 183, 50, 10, s.texts.fileType);
    add("button", kFileType, 130, 181, 145, 13, s.filters.empty() ? s.texts.allFiles : s.filters[s.filter].first);
  }
  add("button", kDialogCancel, 281, 180, 52, 14, s.texts.cancel);
  add("label", kFileStatus, 7, 200, 326, 10, L"");
  return t;
}

int RowsShown(State& s) {
  Hwnd list = s.dialog->Item(kFileList);
  return detail::FileList::RowsShown(ctl::ClientRect(list).Height(), ctl::Font(list));
}

// Rereads s.folder from disk. The entries are filtered and sorted first, then put into the control
// and s.list in one order, so that row i means the same entry in both.
void Fill(State& s) {
  Hwnd list = s.dialog->Item(kFileList);
  ctl::ListClear(list);
  std::vector<FileEntry> entries;
  std::error_code ec;
  const std::wstring patterns = s.filters.empty() ? L"" : s.filters[s.filter].second;
  // Errors go to ec instead of being thrown: a folder that can't be opened lists nothing but "..",
  // and an error midway ends the loop with the entries read so far.
  for (fs::directory_iterator it(s.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string bytes = it->path().filename().string();
    if (bytes.empty() || bytes[0] == '.') continue;
    // A separate code for queries on one entry: a failure stored in ec would end the whole loop.
    std::error_code e2;
    FileEntry e;
    e.name = FromPath(it->path().filename());
    e.folder = it->is_directory(e2);
    // Folders pass whatever the filter says, so the user can still walk through them; the folder
    // browser drops every file.
    if (!e.folder && (s.folders || !Matches(patterns, bytes))) continue;
    if (!e.folder) e.size = it->file_size(e2);
    e.modified = ModifiedTime(it->path());
    entries.push_back(std::move(e));
  }
  detail::SortEntries(&entries);
  // The parent_path of "/" is "/" itself, so has_parent_path alone would offer ".." at the root.
  // The row goes in after sorting to stay on top.
  if (s.folder.has_parent_path() && s.folder != s.folder.root_path()) {
    FileEntry up;
    up.name = L"..", up.folder = true, up.up = true;
    entries.insert(entries.begin(), std::move(up));
  }
  // The slash is added for the control only. The entries keep the bare name, from which paths are
  // built.
  for (const FileEntry& e : entries) ctl::ListInsert(list, ctl::ListCount(list), e.folder ? e.name + L"/" : e.name);
  s.list.Reset(std::move(entries));
  ctl::SetText(s.dialog->Item(kFileFolderLabel), FromPath(s.folder));
}

// The way to change folders once the dialog is up: it sets s.folder, clears an old status message
// and refills the list.
void Enter(State& s, const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  // The canonical form turns /a/b/.. into /a, which the root test and the comparison with the
  // places rely on. If it can't be worked out, the folder is used as given.
  s.folder = ec ? folder : canonical;
  ctl::SetText(s.dialog->Item(kFileStatus), L"");
  // An open dialog starts afresh in a new folder; a save keeps the name to save under.
  if (!s.save) s.name.Set(L"", false);
  Fill(s);
}

// Does nothing at the root, by the same test that decides whether Fill adds the ".." row.
void GoUp(State& s) {
  if (s.folder.has_parent_path() && s.folder != s.folder.root_path()) Enter(s, s.folder.parent_path());
}

// The name box follows the selected files: one name, or several quoted.
void SelectionChanged(State& s) {
  Hwnd list = s.dialog->Item(kFileList);
  ctl::ListSelect(list, s.list.Current());
  s.list.KeepInView(RowsShown(s));
  ctl::Invalidate(list);
  if (s.folders) {
    // The folder browser's name box names the selected folder.
    const int row = s.list.Current();
    // The ".." row leaves the box empty, and AcceptFolder takes an empty box as the folder being
    // shown.
    const bool named = row >= 0 && !s.list.Entries()[row].up;
    s.name.Set(named ? s.list.Entries()[row].name : L"", false);
    return;
  }
  std::vector<std::wstring> files;
  for (int row : s.list.SelectedRows())
    if (!s.list.Entries()[row].folder) files.push_back(s.list.Entries()[row].name);
  // With no file selected, as when only a folder is, the box keeps its text; a name typed for
  // saving survives the click.
  if (files.size() == 1) s.name.Set(files[0], false);
  if (files.size() > 1) {
    std::wstring text;
    // Builds `"a.jpg" "b.jpg"`, the form that QuotedNames takes apart again when Accept reads the
    // box.
    for (const std::wstring& f : files) text += (text.empty() ? L"\"" : L" \"") + f + L"\"";
    s.name.Set(text, false);
  }
}

// The choice is stored before End, since Run reads s.chosen after the modal call returns. Names
// are relative to the folder given here.
bool Finish(State& s, const fs::path& folder, std::vector<std::wstring> names) {
  s.chosen = ChosenFiles{FromPath(folder), std::move(names)};
  s.dialog->End(kDialogOk);
  return true;
}

// Several names typed or selected: each must be a file of the folder when
// the request says so.
void AcceptMany(State& s, const std::vector<std::wstring>& names) {
  std::error_code ec;
  for (const std::wstring& n : names) {
    // The first missing name is reported and the dialog stays open with nothing chosen, so the
    // result is all the names or none.
    if (s.mustExist && !fs::is_regular_file(s.folder / ToPath(n), ec)) {
      ctl::SetText(s.dialog->Item(kFileStatus), WithName(s.texts.fileNotFound, n));
      return;
    }
  }
  Finish(s, s.folder, names);
}

// Choose in the folder browser: the folder named, else the one shown.
void AcceptFolder(State& s) {
  const std::wstring name = Trimmed(s.name.Text());
  fs::path path = ToPath(name);
  // With /home/u shown, an empty box means /home/u, "pics" means /home/u/pics, and an absolute
  // path is taken as it stands.
  if (name.empty()) path = s.folder;
  else if (path.is_relative()) path = s.folder / path;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    ctl::SetText(s.dialog->Item(kFileStatus), s.texts.folderNotFound);
    return;
  }
  const fs::path canonical = fs::weakly_canonical(path, ec);
  // A folder choice carries no names, which is why Run lets an empty list pass in this mode.
  Finish(s, ec ? path : canonical, {});
}

// Enter or Open: a folder is entered, a file chosen when it may be.
void Accept(State& s) {
  if (s.folders) return AcceptFolder(s);
  std::wstring name = Trimmed(s.name.Text());
  // An empty box falls back on the current row: ".." and folders are entered, a file supplies the
  // name. Without a row nothing happens and the dialog stays open.
  if (name.empty()) {
    const int row = s.list.Current();
    if (row < 0) return;
    const FileEntry& e = s.list.Entries()[row];
    if (e.up) return GoUp(s);
    if (e.folder) return Enter(s, s.folder / ToPath(e.name));
    name = e.name;
  }
  if (name.front() == L'"') {
    std::vector<std::wstring> names = QuotedNames(name);
    // Several quoted names are accepted only with multi-selection. A single quoted name is
    // unwrapped in any mode; otherwise, as with `""` or two names in a single-choice dialog, the
    // text is reported as not found.
    if (names.size() > 1 && s.multi) return AcceptMany(s, names);
    if (names.size() != 1) {
      ctl::SetText(s.dialog->Item(kFileStatus), WithName(s.texts.fileNotFound, name));
      return;
    }
    name = names[0];
  }
  fs::path path = ToPath(name);
  if (path.is_relative()) path = s.folder / path;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // Enter keeps the box in a save dialog, so without this the folder's own name would remain
    // there as the name to save under.
    s.name.Set(L"", false);
    Enter(s, path);
    return;
  }
  // With default "txt", saving "notes" gives notes.txt. Opening does too, unless notes exists and
  // notes.txt doesn't. A name that has an extension is left alone, and the default is expected
  // without its dot.
  if (!path.has_extension() && !s.defaultExtension.empty()) {
    fs::path withExtension = path;
    withExtension += ".";
    withExtension += ToPath(s.defaultExtension);
    if (s.save || fs::exists(withExtension, ec) || !fs::exists(path, ec)) path = withExtension;
  }
  // Taken after the extension is added, so that messages and the result show the name really used.
  const std::wstring shown = FromPath(path.filename());
  if (s.save) {
    // Saving doesn't create folders, so the parent must already be there.
    if (!fs::is_directory(path.parent_path(), ec)) {
      ctl::SetText(s.dialog->Item(kFileStatus), WithName(s.texts.folderNotFound, shown));
      return;
    }
    if (fs::exists(path, ec)) {
      // The question is the dialog's own box: the dialog waits under it.
      MessageBoxOptions o;
      o.owner = s.dialog->TopWindow();
      // Any answer but Yes returns with the dialog still open and the typed name in place.
      if (ShowMessageBox(WithName(s.texts.replaceQuestion, shown), s.texts.replaceTitle, kMbYesNo | kMbIconWarning,
                         o) != kIdYes)
        return;
    }
  } else if (s.mustExist && !fs::is_regular_file(path, ec)) {
    ctl::SetText(s.dialog->Item(kFileStatus), WithName(s.texts.fileNotFound, shown));
    return;
  }
  // The folder comes from the path, not from s.folder: typing sub/a.txt in /home/u gives the
  // folder /home/u/sub and the name a.txt.
  Finish(s, path.parent_path(), {shown});
}

// Enter or a double click on a row: a folder is entered, files are chosen.
void Activate(State& s) {
  const int row = s.list.Current();
  // Without a current row, Enter in the list acts on whatever the name box holds.
  if (row < 0) return Accept(s);
  const FileEntry& e = s.list.Entries()[row];
  if (e.up) return GoUp(s);
  if (e.folder) return Enter(s, s.folder / ToPath(e.name));
  // Accept reads the name box, which may have been edited since the row was selected, so the
  // selection is written there again first.
  SelectionChanged(s);
  Accept(s);
}

detail::FileList::Area ListArea(const State& s, Hwnd list) {
  const PixelRect r = ctl::ClientRect(list);
  return s.list.AreaOf(r.Width(), r.Height(), ctl::Font(list));
}

// The list control's replacement procedure: input goes to s.list, and the control is redrawn from
// it. Each message handled here returns without reaching base. Key messages return 1 when the key
// was used and 0 when it wasn't.
intptr_t ListProc(State& s, const WindowProc& base, Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
  switch (m) {
    case WM_PAINT:
      // The paint context arrives in w; when it is 0 there is nothing to draw on.
      if (w) {
        const detail::FileList::Columns titles{s.texts.nameColumn, s.texts.sizeColumn, s.texts.dateColumn};
        s.list.Paint(*reinterpret_cast<PaintContext*>(w), titles, ctl::Focused(h) == h);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      ctl::SetFocus(h);
      const detail::FileList::Area area = ListArea(s, h);
      // The dialog holds the pointer for the list until the button is let go.
      if (s.list.PressBar(area, PointParamX(l), PointParamY(l)) != detail::FileList::BarPress::None) {
        ctl::Invalidate(h);
        return 0;
      }
      // The scroll bar has been ruled out by now. A press outside the rows gives a negative row
      // and leaves the selection as it was.
      const int row = s.list.RowAt(area, PointParamX(l), PointParamY(l));
      if (row >= 0) {
        s.list.Click(row, (w & MK_SHIFT) != 0, (w & MK_CONTROL) != 0);
        SelectionChanged(s);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      // Pointer movement matters only while the bar is being dragged, from PressBar until
      // ReleaseBar.
      if (s.list.Dragging()) {
        s.list.DragBar(ListArea(s, h), PointParamY(l));
        ctl::Invalidate(h);
      }
      return 0;
    case WM_LBUTTONUP:
      s.list.ReleaseBar();
      return 0;
    case WM_LBUTTONDBLCLK:
      if (s.list.RowAt(ListArea(s, h), PointParamX(l), PointParamY(l)) >= 0) Activate(s);
      return 0;
    case WM_KEYDOWN: {
      // Combinations with Ctrl or Alt are left unused here.
      if (l & (kKeyControlBit | kKeyAltBit)) return 0;
      if (w == VK_RETURN) {
        Activate(s);
        return 1;
      }
      if (w == VK_BACK) {
        GoUp(s);
        return 1;
      }
      if (!s.list.Move(static_cast<uint32_t>(w), (l & kKeyShiftBit) != 0, RowsShown(s) - 1)) return 0;
      SelectionChanged(s);
      return 1;
    }
    case WM_CHAR:
      // Leaves out the control characters, space (32) and DEL (127), so type-ahead can't begin
      // with a space. The time passed lets the list tell quick typing from a new start.
      if (w > 32 && w != 127) {
        if (s.list.TypeAhead(static_cast<wchar_t>(w), detail::FileList::Clock::now())) SelectionChanged(s);
        return 1;
      }
      return 0;
  }
  return base ? base(h, m, w, l) : ctl::DefaultProc(h, m, w, l);
}

// The places: the one holding the folder shown is marked; a click enters one.
intptr_t PlacesProc(State& s, const WindowProc& base, Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
  // Painting and clicking must share this height and the 2-pixel top margin, or clicks would land
  // on the wrong place.
  const int rh = detail::FileList::RowHeight(ctl::Font(h));
  switch (m) {
    case WM_PAINT: {
      if (!w) return 0;
      PaintContext& pc = *reinterpret_cast<PaintContext*>(w);
      pc.Fill({0, 0, pc.Width(), pc.Height()}, 0xFFFFFF);
      pc.Frame({0, 0, pc.Width(), pc.Height()}, 0x828790);
      pc.Clip({1, 1, pc.Width() - 1, pc.Height() - 1});
      for (size_t i = 0; i < s.places.size(); ++i) {
        const int y = 2 + static_cast<int>(i) * rh;
        // Compared on every paint, so the mark follows s.folder however the folder was changed,
        // provided the control is redrawn.
        const bool here = ToPath(s.places[i].folder) == s.folder;
        if (here) pc.Fill({1, y, pc.Width() - 1, y + rh}, 0xCCE4F7);
        pc.SetTextColor(0x000000);
        pc.TextOut(4, y + 2, s.places[i].label);
      }
      pc.ResetClip();
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const int y = PointParamY(l) - 2;
      // Division truncates toward zero, so a y of -1 would give row 0 without the test. With a row
      // height of 20, a click at 45 gives (45 - 2) / 20 = 2, the third place, painted from 42.
      const int row = y < 0 ? -1 : y / rh;
      if (row >= 0 && row < static_cast<int>(s.places.size())) {
        ctl::ListSelect(h, row);
        Enter(s, ToPath(s.places[row].folder));
        // Comes after Enter, so that the repaint marks the new folder.
        ctl::Invalidate(h);
      }
      return 0;
    }
  }
  return base ? base(h, m, w, l) : ctl::DefaultProc(h, m, w, l);
}

// Expects the mode flags, texts and filters to be set already. Returns nothing when the dialog was
// cancelled or ended without a choice.
std::optional<ChosenFiles> Run(State& s, const std::wstring& initialFolder, const std::wstring& initialName,
                               const FileDialogOptions& options) {
  std::error_code ec;
  // An empty initial folder means the process's current directory.
  s.folder = initialFolder.empty() ? fs::current_path(ec) : ToPath(initialFolder);
  s.list.SetMulti(s.multi);
  s.list.SetScale(GetDesktopFacts().displayScale);
  // Held outside proc because the subclass handlers refer to them long after WM_INITDIALOG has
  // returned, until the modal call ends.
  WindowProc listBase, placesBase;
  auto proc = [&s, &listBase, &placesBase, &initialName](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    if (m == WM_INITDIALOG) {
      s.dialog = Dialog::FromHandle(h);
      Hwnd list = s.dialog->Item(kFileList);
      // The handler takes listBase by reference: its value is what Subclass returns, which isn't
      // known yet when the handler is made.
      listBase = ctl::Subclass(list, [&s, &listBase](Hwnd lh, uint32_t lm, uintptr_t lw, intptr_t ll) {
        return ListProc(s, listBase, lh, lm, lw, ll);
      });
      // Must come before Enter, which may set the name box.
      s.name.Attach(s.dialog->Item(kFileName));
      Hwnd places = s.dialog->Item(kFilePlaces);
      s.places = FileDialogPlaces(ReadMountInfo(), s.texts);
      for (const FilePlace& p : s.places) ctl::ListInsert(places, ctl::ListCount(places), p.label);
      placesBase = ctl::Subclass(places, [&s, &placesBase](Hwnd ph, uint32_t pm, uintptr_t pw, intptr_t pl) {
        return PlacesProc(s, placesBase, ph, pm, pw, pl);
      });
      // Must precede setting the proposed name, because Enter empties the name box unless saving.
      Enter(s, s.folder);
      // The proposed name's part before the extension is selected: typing replaces it.
      s.name.Set(initialName, true);
      ctl::SetFocus(s.dialog->Item(kFileName));
      return 1;
    }
    if (m == WM_MOUSEWHEEL) {
      // The wheel delta is the signed high word, 120 to a notch. A delta of -120 gives -1 notch
      // and scrolls by +3 rows. The message is handled for the whole dialog, not just over the
      // list.
      const int notches = static_cast<int16_t>(static_cast<uint16_t>(w >> 16)) / 120;
      s.list.ScrollBy(-3 * notches, RowsShown(s));
      ctl::Invalidate(s.dialog->Item(kFileList));
      return 1;
    }
    if (m == WM_COMMAND && (w >> 16) == BN_CLICKED) {
      switch (static_cast<int>(w & 0xFFFF)) {
        case kDialogOk: Accept(s); return 1;
        case kDialogCancel: s.dialog->End(kDialogCancel); return 1;
        case kFileType:
          if (s.filters.size() > 1) {
            // Steps to the next filter and wraps round: with three filters, 2 goes to 0. Fill is
            // called rather than Enter, so the folder and the name box stay as they are.
            s.filter = (s.filter + 1) % s.filters.size();
            ctl::SetText(s.dialog->Item(kFileType), s.filters[s.filter].first);
            Fill(s);
          }
          return 1;
      }
    }
    return 0;
  };
  const DialogKind kind = s.folders ? DialogKind::ChooseFolder : s.save ? DialogKind::SaveFile : DialogKind::OpenFile;
  const int code = detail::RunModalAs(kind, Layout(s), options.owner,
                                      proc, 0, [&options](Dialog* d) {
                                        if (options.onShown) options.onShown(options.context, d);
                                      });
  // Leaving out empty names here is what lets callers use index 0 unchecked. The folder browser is
  // exempt because its choice is the folder alone.
  if (code != kDialogOk || !s.chosen || (!s.folders && s.chosen->names.empty())) return std::nullopt;
  return s.chosen;
}

// The index isn't checked; i must be below the number of names.
std::wstring FullPath(const ChosenFiles& c, size_t i) { return FromPath(ToPath(c.folder) / ToPath(c.names[i])); }

// The texts are resolved first, since the caption falls back on one of them.
void PrepareOpen(State& s, const OpenFileRequest& request, const FileDialogOptions& options) {
  s.texts = ResolveFileDialogTexts(options.texts, options.owner);
  s.caption = request.title.empty() ? s.texts.openTitle : request.title;
  s.mustExist = request.mustExist;
  s.multi = request.multiSelect;
  s.defaultExtension = request.defaultExtension;
  s.filters = request.filters;
}

}  // namespace

// Fills in only the empty fields, so texts given by the caller win one by one. The window's own
// texts choose between Chinese and English; without a window the default owner is used, if there
// is one.
FileDialogTexts ResolveFileDialogTexts(const FileDialogTexts& given, Window* over) {
  // The program's own texts tell its language; the locale may differ.
  if (!over) over = detail::DefaultOwner();
  const bool zh = ChineseText(over ? detail::WindowTexts(over) : std::wstring());
  FileDialogTexts t = given;
  auto fill = [zh](std::wstring& field, const wchar_t* chinese, const wchar_t* english) {
    if (field.empty()) field = zh ? chinese : english;
  };
  fill(t.openTitle, L"打开", L"Open");
  fill(t.saveTitle, L"另存为", L"Save As");
  fill(t.lookIn, L"查找范围:", L"Look in:");
  fill(t.fileName, L"文件名:", L"File name:");
  fill(t.fileType, L"文件类型:", L"Type:");
  fill(t.open, L"打开", L"Open");
  fill(t.save, L"保存", L"Save");
  fill(t.cancel, L"取消", L"Cancel");
  fill(t.nameColumn, L"名称", L"Name");
  fill(t.sizeColumn, L"大小", L"Size");
  fill(t.dateColumn, L"修改日期", L"Date modified");
  fill(t.home, L"主文件夹", L"Home");
  fill(t.desktop, L"桌面", L"Desktop");
  fill(t.pictures, L"图片", L"Pictures");
  fill(t.allFiles, L"所有文件", L"All files");
  // The %1 is where WithName puts the file name; a text given without it simply shows no name.
  fill(t.replaceQuestion, L"%1 已存在。要替换它吗？", L"%1 already exists.\nDo you want to replace it?");
  fill(t.replaceTitle, L"确认另存为", L"Confirm Save As");
  fill(t.fileNotFound, L"找不到文件: %1", L"File not found: %1");
  fill(t.folderNotFound, L"找不到文件夹。", L"Folder not found.");
  fill(t.folderTitle, L"选择文件夹", L"Choose Folder");
  fill(t.folderName, L"文件夹:", L"Folder:");
  fill(t.choose, L"选择", L"Choose");
  return t;
}

int FileDialogRowHeight(Hwnd list) { return detail::FileList::RowHeight(ctl::Font(list)); }

// One file a in /d gives "/d/a" and two nulls; files a and b give "/d", "a" and "b", each ended by
// a null, with one more null at the end. The nulls are part of the string, so its length must come
// from size().
std::wstring FileBufferText(const ChosenFiles& chosen) {
  std::wstring out;
  if (chosen.names.size() == 1) {
    out = FullPath(chosen, 0);
    out.push_back(L'\0');
  } else {
    out = chosen.folder;
    out.push_back(L'\0');
    for (const std::wstring& n : chosen.names) {
      out += n;
      out.push_back(L'\0');
    }
  }
  out.push_back(L'\0');
  return out;
}

std::optional<std::wstring> ShowOpenDialog(const OpenFileRequest& request, const FileDialogOptions& options) {
  OpenFileRequest one = request;
  // Works on a copy of the request. With multi-selection off, Accept yields a single name, so
  // index 0 is the whole choice.
  one.multiSelect = false;
  std::optional<ChosenFiles> chosen = ShowOpenFilesDialog(one, options);
  if (!chosen) return std::nullopt;
  return FullPath(*chosen, 0);
}

// The State lives on this stack frame, which is enough because Run returns only after the dialog
// has ended.
std::optional<ChosenFiles> ShowOpenFilesDialog(const OpenFileRequest& request, const FileDialogOptions& options) {
  State s;
  PrepareOpen(s, request, options);
  return Run(s, request.initialFolder, request.initialFile, options);
}

std::optional<std::wstring> ShowFolderDialog(const FolderRequest& request, const FileDialogOptions& options) {
  State s;
  s.folders = true;
  s.texts = ResolveFileDialogTexts(options.texts, options.owner);
  s.caption = request.title.empty() ? s.texts.folderTitle : request.title;
  // A folder has no proposed name, and with no name in the box Choose takes the folder shown.
  std::optional<ChosenFiles> chosen = Run(s, request.initialFolder, L"", options);
  if (!chosen) return std::nullopt;
  return chosen->folder;
}

std::optional<std::wstring> ShowSaveDialog(const SaveFileRequest& request, const FileDialogOptions& options) {
  State s;
  // Set before Run, since it changes the button's text, keeps the typed name across folders and
  // turns on the replace question. Multi-selection stays off by default.
  s.save = true;
  s.texts = ResolveFileDialogTexts(options.texts, options.owner);
  s.caption = request.title.empty() ? s.texts.saveTitle : request.title;
  s.defaultExtension = request.defaultExtension;
  s.filters = request.filters;
  std::optional<ChosenFiles> chosen = Run(s, request.initialFolder, request.proposedName, options);
  if (!chosen) return std::nullopt;
  return FullPath(*chosen, 0);
}

}  // namespace zx::vortal
