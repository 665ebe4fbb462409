/*
 * Cuts out the part of the skin's background that lies behind a control, flattens it onto black,
 * scales it by the page's zoom and saves it as a JPEG. The path is handed out before anything can
 * fail, so the caller has it even when no picture was made. The result is 0 on failure, 1 when the
 * unnamed picture already existed and 2 when a new one was written.
 */
#include "webacct/StyleBackground.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"
#include "viewer/VistellePage.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
namespace {

using zx::vortal::Control;
using zx::vortal::Ref;

// Owns one layer of the imaging platform.
struct Layer {
  void* p = nullptr;
  explicit Layer(void* layer) : p(layer) {}
  ~Layer() {
    if (p) lumoDestroyLayer(p);
  }
  // A copy would make two owners destroy the same layer.
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
};

}  // namespace

int MakeStyleBackground(IVistelleHost* frame, std::wstring* path, const wchar_t* name) {
  const bool named = name && *name;
  const std::wstring file =
      CPzPath::GetPz4AppDataFolder() + (named ? L"/uistylebk" + std::wstring(name) + L".jpg" : L"/uistylebk.jpg");
  if (path) *path = file;
  std::error_code error;
  // Only the unnamed picture is reused; a named one is made anew on each call. With the error_code
  // a failed lookup counts as not existing instead of throwing.
  if (!named && std::filesystem::exists(zx::ToPath(file), error)) return 1;

  zx::vortal::Ui* ui = frame ? frame->GetFrameLayout() : nullptr;
  zx::vortal::Window* window = frame ? frame->GetFrameWindow() : nullptr;
  Ref<Control> root = Ref<Control>::Adopt(ui ? ui->Root() : nullptr);
  if (!root || !window) return 0;
  Ref<Control> place = Ref<Control>::Adopt(root->Find(named ? name : L"embedwebparent"));
  Ref<Control> background = Ref<Control>::Adopt(root->Find(L"bgarea"));
  if (!place || !background) return 0;

  // The place in window pixels, as laid out now.
  window->Paint();
  double x = 0, y = 0, w = 0, h = 0;
  place->WindowRect(&x, &y, &w, &h);
  double right = x + w, bottom = y + h;
  window->LayoutToWindow(&x, &y);
  window->LayoutToWindow(&right, &bottom);
  // Both corners are rounded and the size is their difference, so the edges fall on whole pixels:
  // 10.4 to 20.6 becomes 10 to 21, width 11.
  int left = static_cast<int>(std::lround(x)), top = static_cast<int>(std::lround(y));
  int width = static_cast<int>(std::lround(right)) - left, height = static_cast<int>(std::lround(bottom)) - top;
  if (width <= 0 || height <= 0) return 0;

  // The skin's pixels there, laid on black.
  std::vector<uint32_t> pixels;
  int bitsW = 0, bitsH = 0, offsetX = 0, offsetY = 0;
  if (!background->BackgroundBits(&pixels, &bitsW, &bitsH, &offsetX, &offsetY)) return 0;
  // From window to bitmap coordinates; the clamping below then keeps the reads inside the bitmap.
  left -= offsetX;
  top -= offsetY;
  const int x0 = std::max(0, left), y0 = std::max(0, top);
  const int x1 = std::min(bitsW, left + width), y1 = std::min(bitsH, top + height);
  if (x1 <= x0 || y1 <= y0) return 0;
  const int outW = x1 - x0, outH = y1 - y0;
  // Rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and get 16.
  const int stride = (outW * 3 + 3) & ~3;
  std::vector<unsigned char> rows(static_cast<size_t>(stride) * outH);
  for (int row = 0; row < outH; ++row) {
    unsigned char* out = &rows[static_cast<size_t>(row) * stride];
    for (int col = 0; col < outW; ++col) {
      const uint32_t p = pixels[static_cast<size_t>(y0 + row) * bitsW + x0 + col];
      // Scaling a channel by alpha is blending onto black: 200 at alpha 128 becomes 100.
      const uint32_t a = p >> 24;
      // Blue, green, red.
      out[col * 3 + 0] = static_cast<unsigned char>((p & 0xFF) * a / 255);
      out[col * 3 + 1] = static_cast<unsigned char>(((p >> 8) & 0xFF) * a / 255);
      out[col * 3 + 2] = static_cast<unsigned char>(((p >> 16) & 0xFF) * a / 255);
    }
  }

  // At the size the page draws it: the page's zoom follows the frame's
  // scale, snapped to what pages render best at. The window's scale already
  // holds the screen's dots per inch, so no second factor enters.
  const double screen = 1.0;
  const int percent = static_cast<int>(screen * window->Scale() * 100);
  // The page enlarges the picture by its zoom, so it is saved smaller: 300 pixels at factor 1.5
  // become 200.
  const double factor = IeZoomSnap(percent) / screen * 0.01;
  if (factor <= 0) return 0;
  Layer layer(lumoCreateLayer(LumoRect{0, 0, outW, outH}, 0));
  if (!layer.p || lumoSetLayerBits(rows.data(), layer.p, LumoRect{0, 0, outW, outH}, stride, -1) != 0) return 0;
  Layer scaled(CPz4ImgFunc::ResampleLayer(layer.p, static_cast<long>(outW / factor + 0.5),
                                          static_cast<long>(outH / factor + 0.5), 2));
  if (!scaled.p || !CPz4ImgFunc::SaveHLumoLayer2JpgFile(scaled.p, file.c_str())) return 0;
  return 2;
}

}  // namespace webacct
