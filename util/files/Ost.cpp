#include "util/Ost.h"

#include <unistd.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "util/PzPath.h"
#include "util/FileTool.h"

namespace {

constexpr size_t kMaxPath = 260;

RECT ToRect(const zx::ScreenRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

const std::vector<zx::FileFilter>& ImageFilter() {
  static const std::vector<zx::FileFilter> filter = {
      {L"All Image Files", L"*.BMP;*.TIF;*.TIFF;*.JPG;*.JPEG;*.PNG"},
      {L"\tBMP (*.bmp;*.dib)", L"*.BMP;*.DIB"},
      {L"\tTIF (*.tif;*.tiff)", L"*.TIF;*.TIFF"},
      {L"\tJPEG (*.jpg;*.jpeg)", L"*.JPG;*.JPEG"},
      {L"\tPNG (*.png)", L"*.PNG"},
      {L"\tAll Files (*.*)", L"*.*"},
  };
  return filter;
}

// "desc\0patterns\0desc\0patterns" with a literal backslash and zero as the
// separator. A description without patterns is dropped.
std::vector<zx::FileFilter> ParseFilter(const wchar_t* text) {
  std::vector<std::wstring> items;
  std::wstring_view rest(text);
  while (!rest.empty()) {
    const size_t sep = rest.find(L"\\0");
    items.emplace_back(rest.substr(0, sep));
    if (sep == std::wstring_view::npos) break;
    rest.remove_prefix(sep + 2);
  }
  std::vector<zx::FileFilter> filter;
  for (size_t i = 0; i + 1 < items.size(); i += 2)
    if (!items[i].empty() || !items[i + 1].empty()) filter.emplace_back(items[i], items[i + 1]);
  return filter;
}

// The dialog's answer in the caller's buffer: one file as its path; several
// as the folder, each name, and an extra terminator. False when it does not fit.
bool WriteChoice(const std::vector<std::wstring>& files, wchar_t* buffer, size_t capacity) {
  std::wstring block;
  if (files.size() == 1) {
    block = files[0];
    block.push_back(0);
  } else {
    const std::wstring& first = files[0];
    const size_t slash = first.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? L"" : slash == 0 ? L"/" : first.substr(0, slash);
    block = folder;
    block.push_back(0);
    for (const auto& f : files) {
      const size_t s = f.rfind(L'/');
      block += s == std::wstring::npos ? f : f.substr(s + 1);
      block.push_back(0);
    }
    block.push_back(0);
  }
  if (block.size() > capacity) return false;
  wmemcpy(buffer, block.data(), block.size());
  return true;
}

}  // namespace

namespace ost {

void GetDeskWorkAreaRect(RECT& rect) { rect = ToRect(zx::GetDesktopFacts().workArea); }

void GetDeskRect(RECT& rect) { rect = ToRect(zx::GetDesktopFacts().screen); }

void GetDeskSize(int32_t* width, int32_t* height) {
  const zx::ScreenRect screen = zx::GetDesktopFacts().screen;
  if (width) *width = screen.right - screen.left;
  if (height) *height = screen.bottom - screen.top;
}

int IsTaskBarAutoHide() { return zx::GetDesktopFacts().taskBarAutoHide ? 1 : 0; }

int GetTaskBarPos() { return static_cast<int>(zx::GetDesktopFacts().taskBarEdge); }

void PzShellRun(const wchar_t* file, const wchar_t* parameters) {
  if (!file) return;
  zx::ShellRun(file, parameters ? parameters : L"", {});
}

// A quit met on the way is the last posted message of the queue; it is taken
// out like the others and asked for again afterwards, so it is not lost.
void RemoveMessage(HWND window, uint32_t message, int dispatch) {
  bool quit = false;
  int exitCode = 0;
  zx::Msg msg;
  while (zx::PeekMessage(&msg, window, message, message, zx::PM_REMOVE)) {
    if (msg.message == zx::WM_QUIT) {
      quit = true;
      exitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (dispatch) zx::DispatchMessage(msg);
  }
  if (quit) zx::PostQuitMessage(exitCode);
}

int GetFileVersion(const wchar_t* path, wchar_t* buffer, int length) {
  return filetool::GetFileVersion(path, buffer, length);
}

int OpenImageFile(HWND owner, wchar_t* file, const wchar_t* title, const wchar_t* filter, int files,
                  const wchar_t* initialFolder) {
  if (!file) return 0;
  const size_t capacity = static_cast<size_t>(files > 1 ? files : 1) * kMaxPath;
  zx::OpenFileRequest request;
  request.owner = owner;
  if (title) request.title = title;
  request.filters = filter ? ParseFilter(filter) : ImageFilter();
  if (initialFolder) request.initialFolder = initialFolder;
  request.initialFile.assign(file, wcsnlen(file, capacity - 1));
  request.defaultExtension = L"jpg";
  request.multiSelect = files > 1;
  auto chosen = zx::ShowOpenFiles(request);
  const int result = chosen && WriteChoice(*chosen, file, capacity) ? 1 : 0;
  // Whatever folder the dialog moved to, the program keeps working from its own.
  std::wstring app;
  CPzPath::GetAppPath(app);
  [[maybe_unused]] int rc = ::chdir(zx::ToPath(app).c_str());
  return result;
}

}  // namespace ost
