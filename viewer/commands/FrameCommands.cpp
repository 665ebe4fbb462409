#include "commands/FrameCommands.h"

#include "uilayer/ModalDlg.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/RectGeometry.h"
#include "viewer/VistellePage.h"

namespace commands {

bool ToClipboardPicture(IPzDib* picture, zx::ClipboardPicture* out) {
  const BITMAPINFOHEADER* h = picture ? picture->GetBitmapInfoHeader() : nullptr;
  if (!h || !picture->GetBits() || h->biBitCount != 24 || h->biWidth <= 0) return false;
  const int32_t w = h->biWidth, height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  if (height <= 0) return false;
  const int stride = picture->GetStride();
  out->width = w;
  out->height = height;
  out->pixels.resize(static_cast<size_t>(w) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture->GetBits() + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + x * 3;
      out->pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  return true;
}

int CopyResultToClipboard(IVistelleHost* host, IVistellePage* page) {
  bool copied = false;
  if (IPzDib* picture = page ? page->GetResultDib() : nullptr) {
    const BITMAPINFOHEADER* h = picture->GetBitmapInfoHeader();
    int32_t w = 0, height = 0;
    if (h) RT::GetFitInSize(kClipboardSide, kClipboardSide, h->biWidth, h->biHeight < 0 ? -h->biHeight : h->biHeight, w, height);
    IPzDib* small = w > 0 && height > 0 ? CPz4ImgFunc::ResamplePzDib(picture, SIZE{w, height}) : nullptr;
    picture->Release();
    zx::ClipboardPicture board;
    copied = small && ToClipboardPicture(small, &board) && zx::SetClipboardPicture(board);
    if (small) small->Release();
  }
  if (copied)
    ShowFrameMessageBox(host, L"提示", L"图片复制成功，请直接在QQ聊天窗口粘贴(Ctrl+V)即可。", 0x40);
  else
    ShowFrameMessageBox(host, L"错误", L"复制失败！", 0x10);
  return 1;
}

int ShowFrameMessageBox(IVistelleHost* host, const wchar_t* caption, const wchar_t* text, int style) {
  // The box sits in the frame, over its layout, with the frame's layouts.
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
  DlgSize size{415, 150};
  const int answer = ShowMessageBox(nullptr, caption, text, style, 0, nullptr, &size, nullptr, nullptr, nullptr);
  if (host) SetUiLayerHost(before);
  return answer;
}

}  // namespace commands
