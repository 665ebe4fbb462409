/*
 * Puts a small version of a page's result picture on the clipboard, asks for a picture file to
 * open, and shows message boxes inside the frame. A copy runs from the page's picture through
 * fitting and resampling to ToClipboardPicture, and its outcome is reported in a box. For opening,
 * the dialog's choice is turned into buffer text, split by ReadFileBuffer, and its first path is
 * handed back if the file exists. Boxes run inside WithFrameDialogs, which replaces the dialogs'
 * current host for the length of one call, so the former host must be back before it returns.
 */
#include "commands/FrameCommands.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/Folders.h"
#include "platform/vortal/FileDialog.h"
#include "uilayer/ModalDlg.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/RectGeometry.h"
#include "viewer/VistelleLocalText.h"
#include "viewer/VistellePage.h"

namespace commands {

// Takes 24-bit pictures only. All checks come before the first write to `out`, so a false answer
// leaves it as it was.
bool ToClipboardPicture(IPzDib* picture, zx::ClipboardPicture* out) {
  const BITMAPINFOHEADER* h = picture ? picture->GetBitmapInfoHeader() : nullptr;
  if (!h || !picture->GetBits() || h->biBitCount != 24 || h->biWidth <= 0) return false;
  const int32_t w = h->biWidth, height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  if (height <= 0) return false;
  const int stride = picture->GetStride();
  out->width = w;
  out->height = height;
  out->pixels.resize(static_cast<size_t>(w) * height);
  // A positive height keeps the rows bottom-up, as the pages' pictures do.
  const bool bottomUp = h->biHeight > 0;
  for (int32_t y = 0; y < height; ++y) {
    // Shown row y of a bottom-up picture lies at height - 1 - y: with 6 rows, row 0 is read from
    // row 5. The step is the stride, not w * 3, because rows may be padded.
    const uint8_t* row = picture->GetBits() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * stride;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + x * 3;
      // Bytes lie blue, green, red; alpha is set to opaque. 0, 0, 255 becomes 0xFFFF0000.
      out->pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  return true;
}

std::vector<zx::FileFilter> OpenPictureFilters() {
  return {{L"所有支持的图片格式", L"*.BMP;*.TIF;*.TIFF;*.JPG;*.JPEG;*.PNG"},
          {L"\tBMP (*.bmp;*.dib)", L"*.BMP;*.DIB"},
          {L"\tTIF (*.tif;*.tiff)", L"*.TIF;*.TIFF"},
          {L"\tJPEG (*.jpg;*.jpeg)", L"*.JPG;*.JPEG"},
          {L"\tPNG (*.png)", L"*.PNG"}};
}

// Splits the text at its nulls, then joins the first part with each later one: "/p", "a.jpg",
// "b.png" give "/p/a.jpg" and "/p/b.png". A single part is a full path already and is returned
// unchanged.
std::vector<std::wstring> ReadFileBuffer(const std::wstring& buffer) {
  const std::wstring text = buffer.substr(0, std::min<size_t>(buffer.size(), 25999));
  std::vector<std::wstring> parts;
  for (size_t at = 0; at < text.size();) {
    // Without a further null find() gives npos, which min() turns into the end of the text, so a
    // last part with no terminator still counts.
    const size_t end = std::min(text.find(L'\0', at), text.size());
    if (end == at) break;  // the first empty text ends the list
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (parts.size() <= 1) return parts;
  std::vector<std::wstring> files;
  for (size_t i = 1; i < parts.size(); ++i) files.push_back(zx::FromPath(zx::ToPath(parts[0]) / zx::ToPath(parts[i])));
  return files;
}

std::wstring OpenDialogFolder(const std::wstring& currentPicture) {
  // With an error code is_directory answers false for a missing or unreadable folder instead of
  // throwing, and the next choice is tried.
  std::error_code error;
  if (!currentPicture.empty()) {
    const std::filesystem::path folder = zx::ToPath(currentPicture).parent_path();
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) return zx::FromPath(folder);
  }
  const std::filesystem::path pictures = zx::KnownFolder(zx::Folder::Pictures);
  if (std::filesystem::is_directory(pictures, error)) return zx::FromPath(pictures);
  const char* home = std::getenv("HOME");
  return home && *home ? zx::FromPath(std::filesystem::path(home)) : std::wstring();
}

std::wstring ChoosePictureToOpen(const void* owner, const std::wstring& folder) {
  zx::OpenFileRequest request;
  request.owner = owner;
  request.initialFolder = folder;
  request.filters = OpenPictureFilters();
  request.defaultExtension = L"jpg";
  request.multiSelect = false;
  request.mustExist = true;
  const std::optional<zx::vortal::ChosenFiles> chosen = zx::vortal::ShowOpenFilesDialog(request);
  // The engine's dialogs never change the current folder, so there is
  // nothing to set back afterwards.
  if (!chosen) return L"";
  const std::vector<std::wstring> files = ReadFileBuffer(zx::vortal::FileBufferText(*chosen));
  // The empty check must come first, since front() on an empty list is undefined.
  if (files.empty() || !filetool::IsFileExist(files.front().c_str())) return L"";
  return files.front();
}

// The picture from GetResultDib and the resampled one are both released here. Any step that fails
// just leaves `copied` false, so all failures end in the same box.
int CopyResultToClipboard(IVistelleHost* host, IVistellePage* page) {
  bool copied = false;
  if (IPzDib* picture = page ? page->GetResultDib() : nullptr) {
    const BITMAPINFOHEADER* h = picture->GetBitmapInfoHeader();
    int32_t w = 0, height = 0;
    // The fit gets the height without its sign. Without a header both sizes stay 0, and nothing is
    // resampled.
    if (h) RT::GetFitInSize(kClipboardSide, kClipboardSide, h->biWidth, h->biHeight < 0 ? -h->biHeight : h->biHeight, w, height);
    IPzDib* small = w > 0 && height > 0 ? CPz4ImgFunc::ResamplePzDib(picture, SIZE{w, height}) : nullptr;
    picture->Release();
    zx::ClipboardPicture board;
    copied = small && ToClipboardPicture(small, &board) && zx::SetClipboardPicture(board);
    if (small) small->Release();
  }
  if (copied) {
    const std::wstring text =
        VistelleLocalText(host, "IDD_COPY_DONE", L"图片复制成功，请直接在QQ聊天窗口粘贴(Ctrl+V)即可。");
    ShowFrameMessageBox(host, VistelleLocalText(host, "IDD_COPY_DONE_TITLE", L"提示").c_str(), text.c_str(), 0x40);
  } else {
    ShowFrameMessageBox(host, VistelleLocalText(host, "IDD_COPY_FAILED_TITLE", L"错误").c_str(),
                        VistelleLocalText(host, "IDD_COPY_FAILED", L"复制失败！").c_str(), 0x10);
  }
  return 1;
}

// Remembers the host that was set, so calls can nest. Without a host of its own it changes nothing
// and simply runs `show`.
int WithFrameDialogs(IVistelleHost* host, const std::function<int()>& show) {
  struct FrameBoxHost : IUiLayerHost {
    IVistelleHost* host;
    explicit FrameBoxHost(IVistelleHost* h) : host(h) {}
    zx::vortal::Control* GetFrameLayout() override {
      zx::vortal::Ui* layout = host ? host->GetFrameLayout() : nullptr;
      return layout ? layout->Root() : nullptr;
    }
    zx::vortal::Ui* LoadLayout(const wchar_t* name) override { return host ? host->LoadLayout(name) : nullptr; }
  } frame(host);
  IUiLayerHost* before = GetUiLayerHost();
  if (host) SetUiLayerHost(&frame);
  const int answer = show();
  // `frame` lives on this stack, so the dialogs must stop pointing to it before the function
  // returns.
  if (host) SetUiLayerHost(before);
  return answer;
}

int ShowFrameMessageBox(IVistelleHost* host, const wchar_t* caption, const wchar_t* text, int style) {
  // The box sits in the frame, over its layout, with the frame's layouts.
  return WithFrameDialogs(host, [&] {
    DlgSize size{415, 150};
    return ShowMessageBox(nullptr, caption, text, style, 0, nullptr, &size, nullptr, nullptr, nullptr);
  });
}

}  // namespace commands
