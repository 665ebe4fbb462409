// Colour samples: pictures multiplied by a colour or recoloured by hue and
// saturation keeping their lightness, as raw rows or packed bitmaps, and
// the cutting of a recoloured picture into pieces saved as JPEG files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "platform/Text.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"
#include "image/ImgInternal.h"

using namespace imgfunc;

namespace {

constexpr uint32_t kAllChannels = 0xFFFFFF;

// Refuses Flash files by their ending, in either case. The length test keeps the pointer from
// moving in front of a path shorter than four characters.
bool UsablePath(const wchar_t* path) {
  if (!path || !*path) return false;
  const size_t n = std::wcslen(path);
  return !(n >= 4 && zx::EqualsNoCase(std::wstring_view(path + n - 4, 4), L".swf"));
}

// Layer 1's rows (top first, padded) when it is 24-bit.
struct Rows {
  // Allocated with new[], so GiveRows can release the block to callers who free it with delete[].
  std::unique_ptr<uint8_t[]> bytes;
  int32_t width = 0, height = 0, stride = 0;
};

// Copies the pixels, so the picture may be destroyed afterwards. On false, out may already be
// partly filled and must not be used.
bool ReadRows(void* picture, Rows& out) {
  void* layer = picture ? lumoGetLayer(picture, 1, nullptr) : nullptr;
  if (!layer || LayerDepth(layer) != 24) return false;
  const LumoRect r = LayerRect(layer);
  out.width = r.right - r.left;
  out.height = r.bottom - r.top;
  if (out.width <= 0 || out.height <= 0) return false;
  out.stride = PackedStride(out.width, 24);
  // Zeroed on allocation, so the padding at the end of each row has a fixed value.
  out.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(out.stride) * out.height]());
  return out.bytes && lumoGetLayerBits(out.bytes.get(), layer, r, out.stride) == 0;
}

// The picture opened (full size or reduced to fit) and its rows read.
bool Load(const wchar_t* path, bool fit, int width, int height, Rows& out) {
  if (!UsablePath(path) || !LazyFilter()) return false;
  void* picture = fit ? ImportFit(path, width, height, kAllChannels, 1) : ImportFull(path, kAllChannels, 1);
  if (!picture) return false;
  const bool ok = ReadRows(picture, out);
  lumoDestroyPicture(picture);
  return ok;
}

// Darkens each channel in proportion to the colour: a byte of 200 under a colour byte of 128
// becomes 100, and 255 leaves the byte unchanged. COLORREF keeps red in its lowest byte while the
// rows are blue first, hence the reversed table.
void Multiply(Rows& rows, COLORREF colour) {
  const uint8_t bgr[3] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour)};
  for (int32_t y = 0; y < rows.height; ++y) {
    uint8_t* p = rows.bytes.get() + static_cast<size_t>(y) * rows.stride;
    // Counts bytes, not pixels, and x % 3 picks the channel. It stops at three bytes a pixel, so
    // the padding is not touched.
    for (int32_t x = 0; x < rows.width * 3; ++x) p[x] = static_cast<uint8_t>(bgr[x % 3] * p[x] / 255);
  }
}

void Recolour(Rows& rows, COLORREF colour, bool margin) {
  // The colour is converted once, outside the loops, as it is the same for the whole picture.
  const Hsl c = RgbToHsl(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  for (int32_t y = 0; y < rows.height; ++y) {
    uint8_t* p = rows.bytes.get() + static_cast<size_t>(y) * rows.stride;
    for (int32_t x = 0; x < rows.width; ++x) CalligraphyPixel(p + 3 * x, c, margin);
  }
}

// Hands the rows over without copying. Afterwards rows holds no pixels, and the caller frees the
// block with delete[].
int GiveRows(Rows& rows, unsigned char** out, SIZE* size) {
  if (!out) return 0;
  *out = rows.bytes.release();
  if (size) *size = SIZE{rows.width, rows.height};
  return 1;
}

// The sample bitmap: header, then the rows bottom-up.
int GiveBitmap(const Rows& rows, unsigned char** out) {
  if (!out) return 0;
  // Four bytes a pixel leave room for 24-bit rows padded to a multiple of four: a row one pixel
  // wide takes 4 bytes, one of five pixels takes 16 of its 20. The unused end stays zero and is
  // counted in the returned length.
  const size_t length = static_cast<size_t>(rows.width) * rows.height * 4 + 40;
  auto* block = new (std::nothrow) unsigned char[length]();
  if (!block) return 0;
  BITMAPINFOHEADER header;
  header.biSize = 40;
  header.biWidth = rows.width;
  header.biHeight = rows.height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = static_cast<uint32_t>(length - 40);
  std::memcpy(block, &header, 40);
  for (int32_t y = 0; y < rows.height; ++y)
    std::memcpy(block + 40 + static_cast<size_t>(rows.height - 1 - y) * rows.stride,
                rows.bytes.get() + static_cast<size_t>(y) * rows.stride, rows.stride);
  *out = block;
  return static_cast<int>(length);
}

// The path with the colour text put before its extension.
std::wstring CachedPath(const std::wstring& path, const std::wstring& colour) {
  const size_t slash = path.find_last_of(L"/\\");
  // A dot in a folder name is not an extension. With colour 255, a/b.jpg becomes a/b255.jpg, but
  // a.b/c becomes a.b/c255.
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path + colour;
  return path.substr(0, dot) + colour + path.substr(dot);
}

// Edges in pixels of the whole picture, with right and bottom just outside the piece.
struct Piece {
  int32_t left, top, right, bottom;
};

// Pieces of the ratio along the picture's long side, by the layout.
std::vector<Piece> Pieces(int32_t W, int32_t H, long rw, long rh, long layout) {
  std::vector<Piece> out;
  if (rw <= 0 || rh <= 0) return out;
  const bool across = H < W;
  // The piece spans the short side fully, and K is its length along the long side. A picture of
  // 400 by 100 with ratio 1 to 1 gives K = 100. The 64-bit product keeps large sizes from
  // overflowing.
  const int64_t K = across ? int64_t{H} * rw / rh : int64_t{W} * rh / rw;
  const int32_t L = across ? W : H;  // the long side
  // A piece longer than the picture cannot be cut, so the list stays empty. This also ensures that
  // k is at least 1 and fits into L at least once, which layout 9 relies on.
  if (K < 1 || K > L) return out;
  const int32_t k = static_cast<int32_t>(K);
  auto at = [&](int32_t pos) {
    out.push_back(across ? Piece{pos, 0, pos + k, H} : Piece{0, pos, W, pos + k});
  };
  switch (layout) {
    case 1:
      // W - k and W + k are both odd or both even, so halving them still leaves a piece exactly k
      // long.
      out.push_back(across ? Piece{(W - k) / 2, 0, (W + k) / 2, H} : Piece{0, (H - k) / 2, W, (H + k) / 2});
      break;
    case 2:
      at(0);
      at(L - k);
      break;
    case 4:
      at(0);
      at((L - k) / 3);
      at(((L - k) / 3) * 2);
      // Placed from the far end rather than as three steps, so the rounding of the division never
      // leaves a strip uncovered there.
      at(L - k);
      break;
    case 9: {
      // As many pieces as fit whole. With L = 1000 and k = 300, n is 3 and the pieces start at 0,
      // 350 and 700. For n = 1 the loop does not run, so there is no division by zero, and the
      // pieces at the two ends overlap unless k is half of L or less.
      const int32_t n = L / k;
      at(0);
      for (int32_t i = 1; i <= n - 2; ++i) at(((L - k) / (n - 1)) * i);
      at(L - k);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace

// ---- Colour arithmetic ----

Hsl imgfunc::RgbToHsl(int r, int g, int b) {
  const int mn = std::min({r, g, b}), mx = std::max({r, g, b});
  Hsl out;
  out.l = static_cast<float>(mn + mx) / 510.0f;
  // A grey has no hue, and the divisions below would be by zero, so only the lightness is set.
  if (mn == mx) return out;
  const float delta = static_cast<float>(mx - mn);
  out.s = mn + mx < 256 ? delta / static_cast<float>(mn + mx) : delta / static_cast<float>(510 - (mn + mx));
  // A later test that holds replaces the earlier value.
  if (r == mx) out.h = 60.0f * (6.0f + static_cast<float>(g - b) / delta);
  if (g == mx) out.h = 60.0f * (2.0f + static_cast<float>(b - r) / delta);
  if (b == mx) out.h = 60.0f * (4.0f + static_cast<float>(r - g) / delta);
  // Brings reds with some green back into range. Pure red is exactly 360 and stays so, which
  // HslToRgb allows for.
  if (out.h > 360.0f) out.h -= 360.0f;
  return out;
}

void imgfunc::HslToRgb(const Hsl& hsl, uint8_t& red, uint8_t& green, uint8_t& blue) {
  // Hue, saturation and lightness are rounded to steps of 1/240, so a conversion there and back is
  // not exact: grey 128 returns as 129 and pure red as (255, 2, 2). Hue 360 becomes 240, is held
  // to 239 and so gives w = 1, the same point on the circle as 0.
  const int h = std::clamp(static_cast<int>(hsl.h / 360.0 * 240.0 + 0.5), 0, 239);
  const int s = std::min(static_cast<int>(hsl.s * 241.0 + 0.5), 240);
  const int l = std::min(static_cast<int>(hsl.l * 241.0 + 0.5), 240);
  const double L = l / 240.0, S = s / 240.0;
  auto byte = [](double v) {
    v *= 255.0;
    // Anything under 1 goes to 0 instead of being rounded; higher values are rounded to the
    // nearest.
    if (v < 1.0) return uint8_t{0};
    if (v > 255.0) return uint8_t{255};
    return static_cast<uint8_t>(static_cast<int>(v + 0.5));
  };
  if (L == 0.0) {
    red = green = blue = 0;
    return;
  }
  if (S == 0.0) {
    red = green = blue = byte(L);
    return;
  }
  // v is the highest and u the lowest channel level. Each channel reads the same curve between
  // them, a third of the circle apart.
  const double v = L > 0.5 ? S + L - S * L : L * (1.0 + S);
  const double u = 2.0 * L - v;
  const double w = h / 239.0;
  auto channel = [&](double t) {
    if (t < 0.0) t += 1.0;
    if (t > 1.0) t -= 1.0;
    if (6.0 * t < 1.0) return u + (v - u) * 6.0 * t;
    if (2.0 * t < 1.0) return v;
    if (3.0 * t < 2.0) return u + (v - u) * (2.0 / 3.0 - t) * 6.0;
    return u;
  };
  red = byte(channel(w + 1.0 / 3.0));
  green = byte(channel(w));
  blue = byte(channel(w - 1.0 / 3.0));
}

// Recolours one pixel in place. t is the share of its own hue and saturation that it keeps: none
// up to a saturation of 0.1, all from 0.2, and half at 0.15. Greys therefore take on the colour
// while vivid parts keep theirs. Lightness is not mixed, so black and white stay as they are.
void imgfunc::CalligraphyPixel(uint8_t* bgr, const Hsl& colour, bool margin) {
  const Hsl p = RgbToHsl(bgr[2], bgr[1], bgr[0]);
  float t;
  if (margin)
    t = p.s - 0.1f < 0.000001f ? 0.0f : (p.s - 0.2f > 0.000001f ? 1.0f : (p.s - 0.1f) * 10.0f);
  else
    t = p.s < 0.1f ? 0.0f : (p.s > 0.2f ? 1.0f : (p.s - 0.1f) * 10.0f);
  Hsl mixed;
  mixed.h = (1.0f - t) * colour.h + t * p.h;
  mixed.s = (1.0f - t) * colour.s + t * p.s;
  mixed.l = p.l;
  HslToRgb(mixed, bgr[2], bgr[1], bgr[0]);
}

// ---- Samples ----

int CPz4ImgFunc::SampleLayerMergeWithColor(const wchar_t* path, COLORREF colour, unsigned char** rows, SIZE* size) {
  Rows r;
  // The output pointer is tested first, so no file is opened when there is nowhere to put the
  // result.
  if (!rows || !Load(path, false, 0, 0, r)) return 0;
  Multiply(r, colour);
  return GiveRows(r, rows, size);
}

int CPz4ImgFunc::SampleLayerMergeWithCalligraphyColor(const wchar_t* path, COLORREF colour, unsigned char** rows,
                                                      std::wstring&, SIZE* size) {
  PZDBG::CDbg3 timing(L"CPz4ImgFunc::SampleLayerMergeWithCalligraphyColor");
  Rows r;
  if (!rows || !Load(path, false, 0, 0, r)) return 0;
  Recolour(r, colour, true);
  return GiveRows(r, rows, size);
}

int CPz4ImgFunc::GetFileTextureColorThumbJpgMem(const wchar_t* path, const wchar_t*, COLORREF colour, int width,
                                                int height, unsigned char** out) {
  Rows r;
  if (!out || !Load(path, true, width, height, r)) return 0;
  Multiply(r, colour);
  // The result is a packed bitmap with its header, not an encoded JPEG. The returned number is its
  // length in bytes, and the caller frees it with delete[].
  return GiveBitmap(r, out);
}

int CPz4ImgFunc::GetFileCalligraphyColorThumbJpgMem(const wchar_t* path, const wchar_t*, COLORREF colour, int width,
                                                    int height, unsigned char** out) {
  Rows r;
  if (!out || !Load(path, true, width, height, r)) return 0;
  // Without the margin, unlike the full-size sample, so pixels right at the ends of the ramp may
  // be weighted slightly differently.
  Recolour(r, colour, false);
  return GiveBitmap(r, out);
}

// ---- Pieces ----

long CPz4ImgFunc::DividePicWithPartitionNum(std::wstring path, std::wstring kind, std::wstring colour,
                                            long ratioWidth, long ratioHeight, long layout,
                                            std::vector<std::wstring>& files) {
  PZDBG::CDbg3 timing(L"CPz4ImgFunc::DividePicWithPartitionNum");
  // An empty kind and CalligraphyColor are the ones handled. For others nothing is cut and the
  // number of files already in the list comes back.
  if (!kind.empty() && !zx::EqualsNoCase(kind, L"CalligraphyColor")) return static_cast<long>(files.size());
  if (path.empty()) return 0;
  const std::wstring cached = CachedPath(path, colour);
  void* picture = nullptr;
  void* layer = nullptr;  // owned only when made here
  int32_t W = 0, H = 0;
  // A coloured copy from an earlier call is used as it is; the source is then neither opened nor
  // recoloured.
  if (filetool::IsFileExist(cached.c_str())) {
    picture = OpenImgWithLayers(cached.c_str());
    if (picture) {
      lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &W, sizeof W, 0);
      lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &H, sizeof H, 0);
    }
  } else {
    unsigned char* rows = nullptr;
    std::wstring unused;
    SIZE size{};
    // The colour text is a decimal COLORREF, so 255 means pure red. Text that does not start with
    // a number is read as 0, which is black.
    if (SampleLayerMergeWithCalligraphyColor(path.c_str(), static_cast<COLORREF>(std::wcstoul(colour.c_str(), nullptr, 10)),
                                             &rows, unused, &size)) {
      // The rows came from new[] and are freed at the end of this block, after both the layer and
      // the saved copy have been made from them.
      std::unique_ptr<unsigned char[]> owned(rows);
      layer = BitMap2Layer(rows, size.cx, size.cy, 24);
      W = size.cx;
      H = size.cy;
      // The pieces are cut from the layer in memory, so they do not depend on whether this save
      // succeeds.
      if (layer) SaveDibData2File(rows, size.cx, size.cy, cached.c_str(), 1, 24);
    }
  }
  // Exactly one of the two is the source. A layer taken from the picture belongs to it, which is
  // why the end of the function destroys only layer and picture, never source.
  void* source = layer ? layer : (picture ? lumoGetLayer(picture, 1, nullptr) : nullptr);
  if (!source) {
    if (picture) lumoDestroyPicture(picture);
    return 0;
  }
  for (const Piece& p : Pieces(W, H, ratioWidth, ratioHeight, layout)) {
    tagLmx_CropResize crop{LumoRect{p.left, p.top, p.right, p.bottom}, 1, 1, 1, 1, 2};
    void* piece = CropResizeLayer(source, &crop);
    if (!piece) continue;
    void* pictureOfPiece = LumoLayer2LumoPic(piece);
    if (!pictureOfPiece) {
      // The piece has not passed to a picture, so it must be destroyed here. Further down,
      // destroying pictureOfPiece ends the piece as well.
      lumoDestroyLayer(piece);
      continue;
    }
    std::wstring file;
    const LUMO_JPEG_OPTIONS jpeg{0, 90};
    IO_OUTOPTION request{};
    request.size = 40;
    request.format = LUMO_FORMAT_JPEG;
    request.option12 = 1;
    request.formatOptions = &jpeg;
    if (CPzPath::CreateMyTmpFile(file, L".jpg", nullptr)) {
      if (SaveLumoPictToDisk(pictureOfPiece, file.c_str(), &request))
        files.push_back(file);
      else
        std::remove(zx::WideToUtf8(file).c_str());
    }
    lumoDestroyPicture(pictureOfPiece);
  }
  if (layer) lumoDestroyLayer(layer);
  if (picture) lumoDestroyPicture(picture);
  // Counts everything in the list, including entries the caller passed in.
  return static_cast<long>(files.size());
}
