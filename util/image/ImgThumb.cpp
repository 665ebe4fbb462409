// Thumbnails of picture files in memory: packed 32-bit bitmaps with alpha
// or JPEG bytes, the size of a picture held in memory and the blank band at
// the top of a mask.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <vector>

#include "image/ImgInternal.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4Lock.h"
#include "util/Pz4LumoFSRef.h"

using namespace imgfunc;

namespace {

// Lowers only the path's letters before comparing, so "A.PNG" matches L".png", while ext is
// compared as given and has to be lower case. The length test keeps n - e from wrapping below
// zero.
bool HasExtension(const wchar_t* path, const wchar_t* ext) {
  size_t n = std::wcslen(path), e = std::wcslen(ext);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i)
    if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(path[n - e + i]))) != ext[i]) return false;
  return true;
}

// Destroys the picture on every way out of a function. Layers got with lumoGetLayer are not
// destroyed in the functions below: they go with their picture, so they must not be used once the
// owner has left its scope.
struct PictureOwner {
  void* picture;
  ~PictureOwner() {
    if (picture) lumoDestroyPicture(picture);
  }
};

// The colour layer (24-bit) and an optional mask as a packed 32-bit bitmap,
// rows bottom-up; under the page-engine lock as the project engine's
// layers may be in use.
int LayerPairToBitmap(void* colour, void* mask, unsigned char** out) {
  // Every failure returns 0 and leaves *out as it was; the block is handed over only at the very
  // end.
  if (!colour || !out || LayerDepth(colour) != 24) return 0;
  CLockCri lock(CPeOperateCri::GetCri());
  const LumoRect cr = LayerRect(colour);
  int32_t w = cr.right - cr.left, h = cr.bottom - cr.top;
  // The colour rows are fetched at the layer's full size while w and h may shrink to the mask's,
  // so the full size is kept apart. A 160x120 layer with a 160x100 mask gives a 160x100 bitmap,
  // taken from the top left corner of both; where the layers lie plays no part.
  const int32_t cw = w, ch = h;
  LumoRect mr{};
  if (mask) {
    mr = LayerRect(mask);
    w = std::min(w, mr.right - mr.left);
    h = std::min(h, mr.bottom - mr.top);
  }
  if (w <= 0 || h <= 0) return 0;
  const int32_t cstride = PackedStride(cw, 24);
  std::vector<uint8_t> rows(static_cast<size_t>(cstride) * ch), alpha;
  if (lumoGetLayerBits(rows.data(), colour, cr, cstride) != 0) return 0;
  int32_t mstride = 0;
  if (mask) {
    const int32_t mdepth = LayerDepth(mask);
    // A mask that reports no depth is taken as 8-bit; the loop below reads one mask byte a pixel.
    mstride = PackedStride(mr.right - mr.left, mdepth > 0 ? mdepth : 8);
    alpha.assign(static_cast<size_t>(mstride) * (mr.bottom - mr.top), 0);
    if (lumoGetLayerBits(alpha.data(), mask, mr, mstride) != 0) return 0;
  }
  // Four bytes a pixel need no row padding: 160x100 gives 64000 bytes of pixels, 64040 with the
  // 40-byte header.
  const size_t bytes = static_cast<size_t>(w) * h * 4 + 40;
  // Allocated with new[], so whoever receives the block has to free it with delete[].
  auto* block = new (std::nothrow) unsigned char[bytes];
  if (!block) return 0;
  BITMAPINFOHEADER hdr;
  hdr.biSize = 40, hdr.biWidth = w, hdr.biHeight = h, hdr.biPlanes = 1, hdr.biBitCount = 32;
  hdr.biSizeImage = static_cast<uint32_t>(bytes - 40);
  std::memcpy(block, &hdr, 40);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = rows.data() + static_cast<size_t>(y) * cstride;
    const uint8_t* a = mask ? alpha.data() + static_cast<size_t>(y) * mstride : nullptr;
    // Source rows run from the top, and a positive biHeight means bottom-up: with h = 100, source
    // row 0 lands in row 99.
    uint8_t* o = block + 40 + static_cast<size_t>(h - 1 - y) * w * 4;
    // Colour is copied as it is, not multiplied by alpha; without a mask each pixel is opaque.
    for (int32_t x = 0; x < w; ++x, o += 4) o[0] = c[3 * x], o[1] = c[3 * x + 1], o[2] = c[3 * x + 2], o[3] = a ? a[x] : 255;
  }
  *out = block;
  return static_cast<int>(bytes);
}

// The fit rule: the longer side of the target decides the scale.
void* FitLayer(void* layer, SIZE size) {
  const LumoRect r = LayerRect(layer);
  const int64_t W = r.right - r.left, H = r.bottom - r.top;
  if (W <= 0 || H <= 0 || size.cx <= 0 || size.cy <= 0) return nullptr;
  tagLmx_CropResize p{};
  p.mode = 1;
  // Only one side of size is used: cy for an upright layer, cx otherwise. 400x300 into 160x160
  // gives a height of 300 * 160 / 400 = 120. Into 160x100 it still gives 160x120, as cy is not
  // looked at. The lower limit of 1 keeps thin pictures from losing a side: 1000x2 would come out
  // 0 high.
  if (W < H) {
    p.rect = LumoRect{0, 0, static_cast<int32_t>(std::max<int64_t>(1, W * size.cy / H)), size.cy};
    p.xNumerator = p.yNumerator = size.cy;
    p.xDenominator = p.yDenominator = static_cast<int32_t>(H);
  } else {
    p.rect = LumoRect{0, 0, size.cx, static_cast<int32_t>(std::max<int64_t>(1, H * size.cx / W))};
    p.xNumerator = p.yNumerator = size.cx;
    p.xDenominator = p.yDenominator = static_cast<int32_t>(W);
  }
  // The result is a layer of its own, which the caller destroys.
  return CPz4ImgFunc::CropResizeLayer(layer, &p);
}

}  // namespace

// The extension is not tested here: whatever ImportFit opens becomes a 32-bit bitmap with alpha
// 255. Returns the block's size in bytes.
int CPz4ImgFunc::GetJPGThumbDib(const wchar_t* path, SIZE size, unsigned char** out) {
  if (!path || !out) return 0;
  PictureOwner owner{ImportFit(path, size.cx, size.cy, LUMO_CHANNELS_NO_ALPHA, 1)};
  return owner.picture ? LayerPairToBitmap(lumoGetLayer(owner.picture, 1, nullptr), nullptr, out) : 0;
}

// The extension decides what *out holds: a .png gives a packed 32-bit bitmap, a .jpg gives JPEG
// bytes, anything else gives 0. The return value does not tell the two apart, so the caller has to
// go by the path.
int CPz4ImgFunc::GetFileThumbJpgMem(const wchar_t* path, SIZE size, unsigned char** out) {
  if (!path || !out) return 0;
  if (HasExtension(path, L".png")) return GetFileThumbPngMem(path, nullptr, size, out);
  if (!HasExtension(path, L".jpg")) return 0;
  PictureOwner owner{ImportFit(path, size.cx, size.cy, LUMO_CHANNELS_NO_ALPHA, 1)};
  return owner.picture ? SaveLumoLayer2MemJPG(lumoGetLayer(owner.picture, 1, nullptr), out) : 0;
}

int CPz4ImgFunc::GetFileThumbJpgMemWithExif(const wchar_t* path, SIZE size, unsigned char** out) {
  if (!path || !out) return 0;
  if (HasExtension(path, L".png")) return GetFileThumbPngMemWithExif(path, nullptr, size, out);
  PictureOwner owner{ImportFit(path, size.cx, size.cy, LUMO_CHANNELS_NO_ALPHA, 1)};
  if (!owner.picture) return 0;
  // The pixels are turned first and the tag is then set to 1, the EXIF value for upright, so that
  // tag and pixels agree. The picture is tested again after the turn, so the calls below run only
  // with a picture.
  RotateEXIFPic(owner.picture, GetFileOrientation(owner.picture));
  if (!owner.picture) return 0;
  const uint16_t upright = 1;
  lumoSetExifInfo(owner.picture, LUMO_EXIF_ORIENTATION, &upright, 2);
  void* layer = lumoGetLayer(owner.picture, 1, nullptr);
  return LayerPairToBitmap(layer, layer ? lumoLayerGetMask(layer, 0) : nullptr, out);
}

// Opens the file with its layers and scales here with FitLayer, whereas the EXIF variant lets
// ImportFit do the scaling. Nothing is opened unless LazyFilter succeeds.
int CPz4ImgFunc::GetFileThumbPngMem(const wchar_t* path, const wchar_t* maskPath, SIZE size, unsigned char** out) {
  if (!path || !out || !HasExtension(path, L".png") || !LazyFilter()) return 0;
  PictureOwner owner{OpenImgWithLayers(path)};
  void* layer = owner.picture ? lumoGetLayer(owner.picture, 1, nullptr) : nullptr;
  if (!layer) return 0;
  void* fitted = FitLayer(layer, size);
  if (!fitted) return 0;
  int result = 0;
  // The mask is asked from the scaled layer, not from the original, and is not destroyed
  // separately from it. It wins over maskPath; with neither of them the bitmap is opaque.
  void* ownMask = lumoLayerGetMask(fitted, 0);
  if (ownMask) {
    result = LayerPairToBitmap(fitted, ownMask, out);
  } else if (maskPath && *maskPath) {
    // A mask file that cannot be read leaves result at 0; the picture is not returned as opaque
    // instead.
    PictureOwner maskFile{ImportFit(maskPath, size.cx, size.cy, LUMO_CHANNELS_MASK_FILE, 16)};
    void* maskLayer = maskFile.picture ? lumoGetLayer(maskFile.picture, 1, nullptr) : nullptr;
    void* fittedMask = maskLayer ? FitLayer(maskLayer, size) : nullptr;
    if (fittedMask) {
      result = LayerPairToBitmap(fitted, fittedMask, out);
      // FitLayer made this layer, so it is destroyed here, while maskLayer goes with maskFile.
      lumoDestroyLayer(fittedMask);
    }
  } else {
    result = LayerPairToBitmap(fitted, nullptr, out);
  }
  lumoDestroyLayer(fitted);
  return result;
}

int CPz4ImgFunc::GetFileThumbPngMemWithExif(const wchar_t* path, const wchar_t* maskPath, SIZE size,
                                            unsigned char** out) {
  if (!path || !out || !HasExtension(path, L".png")) return 0;
  PictureOwner owner{ImportFit(path, size.cx, size.cy, LUMO_CHANNELS_ALL, 1)};
  if (!owner.picture) return 0;
  RotateEXIFPic(owner.picture, GetFileOrientation(owner.picture));
  if (!owner.picture) return 0;
  const uint16_t upright = 1;
  lumoSetExifInfo(owner.picture, LUMO_EXIF_ORIENTATION, &upright, 2);
  void* layer = lumoGetLayer(owner.picture, 1, nullptr);
  if (!layer) return 0;
  void* ownMask = lumoLayerGetMask(layer, 0);
  // The mask file is opened only when the layer has no mask of its own. With neither, ownMask is
  // null and the bitmap comes out opaque.
  if (ownMask || !maskPath || !*maskPath) return LayerPairToBitmap(layer, ownMask, out);
  PictureOwner maskFile{ImportFit(maskPath, size.cx, size.cy, LUMO_CHANNELS_MASK_FILE, 16)};
  void* maskLayer = maskFile.picture ? lumoGetLayer(maskFile.picture, 1, nullptr) : nullptr;
  return maskLayer ? LayerPairToBitmap(layer, maskLayer, out) : 0;
}

int CPz4ImgFunc::GetFileThumbJpgMem(const wchar_t* path, const wchar_t* maskPath, SIZE size, unsigned char** out) {
  if (!path || !out) return 0;
  if (HasExtension(path, L".png")) return GetFileThumbPngMem(path, maskPath, size, out);
  // A picture that is not a .png must come with a mask file, and masks ending in .png or .swf are
  // refused.
  if (!maskPath || HasExtension(maskPath, L".png") || HasExtension(maskPath, L".swf")) return 0;
  PictureOwner picture{ImportFit(path, size.cx, size.cy, LUMO_CHANNELS_NO_ALPHA, 1)};
  PictureOwner maskFile{ImportFit(maskPath, size.cx, size.cy, LUMO_CHANNELS_MASK_FILE, 16)};
  void* layer = picture.picture ? lumoGetLayer(picture.picture, 1, nullptr) : nullptr;
  void* maskLayer = maskFile.picture ? lumoGetLayer(maskFile.picture, 1, nullptr) : nullptr;
  // The two files are fitted separately and may differ in size; LayerPairToBitmap then keeps the
  // smaller width and height.
  return layer && maskLayer ? LayerPairToBitmap(layer, maskLayer, out) : 0;
}

// Ignores the mask path and the size: the bitmap is as large as the object read from the file. The
// block has the layout LayerPairToBitmap writes and is freed with delete[] as well.
int CPz4ImgFunc::GetFileThumbPsdMem(const wchar_t* path, const wchar_t*, SIZE, unsigned char** out) {
  if (!path || !out) return 0;
  IPz4LayerBits* bits = dhl::CreatePzLayerBitsFromPsd(path);
  if (!bits) return 0;
  const int32_t w = bits->GetWidth(), h = bits->GetHeight();
  const size_t bytes = static_cast<size_t>(w) * h * 4 + 40;
  auto* block = new (std::nothrow) unsigned char[bytes];
  if (!block) {
    bits->Release();
    return 0;
  }
  BITMAPINFOHEADER hdr;
  hdr.biSize = 40, hdr.biWidth = w, hdr.biHeight = h, hdr.biPlanes = 1, hdr.biBitCount = 32;
  hdr.biSizeImage = static_cast<uint32_t>(bytes - 40);
  std::memcpy(block, &hdr, 40);
  const uint8_t* mask = bits->GetMaskBits();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = bits->GetBits() + static_cast<size_t>(y) * bits->GetBitsStride();
    const uint8_t* a = mask ? mask + static_cast<size_t>(y) * bits->GetMaskStride() : nullptr;
    uint8_t* o = block + 40 + static_cast<size_t>(h - 1 - y) * w * 4;
    for (int32_t x = 0; x < w; ++x, o += 4) o[0] = c[3 * x], o[1] = c[3 * x + 1], o[2] = c[3 * x + 2], o[3] = a ? a[x] : 255;
  }
  // The rows copied above belong to this object, so it is released only after the loop.
  bits->Release();
  *out = block;
  return static_cast<int>(bytes);
}

// For kind 1, data starts with a bitmap header, as the bitmap blocks made above do, and its fields
// are passed on unchanged, sign included. For kind 0, data is an encoded picture whose size the
// platform reads.
int CPz4ImgFunc::GetMemDataThumbSize(const unsigned char* data, int size, int kind, SIZE& out) {
  if (!data || (kind != 0 && kind != 1)) return 0;
  if (kind == 1) {
    BITMAPINFOHEADER hdr;
    std::memcpy(&hdr, data, 40);
    out = SIZE{hdr.biWidth, hdr.biHeight};
    return 1;
  }
  if (size <= 0) return 0;
  _FILESTREAM* stream = CreateMemoryStream(const_cast<unsigned char*>(data), 0, static_cast<unsigned int>(size));
  if (!stream) return 0;
  LUMO_IMAGE_INFO info{};
  info.size = sizeof info;
  LumoImageReader* reader = lumoIOOpenImage(nullptr, stream, &info, 1, 0);
  // Data that cannot be opened as a picture also returns 1, with out at 0x0, so the size has to be
  // looked at too.
  out = reader ? SIZE{info.width, info.height} : SIZE{0, 0};
  // The reader was opened on the stream, so it is closed before the stream goes. The caller's data
  // stays untouched by both.
  if (reader) lumoIOCloseImage(reader);
  DestroyMemoryStream(stream);
  return 1;
}

// Counts rows in the picture fitted to 160x160, so the result is in thumbnail rows, not in rows of
// the file. A picture without a mask gives 0.
int CPz4ImgFunc::GetBlankHeight(const wchar_t* path) {
  if (!path) return 0;
  PictureOwner owner{ImportFit(path, 160, 160, LUMO_CHANNELS_ALL, 1)};
  void* layer = owner.picture ? lumoGetLayer(owner.picture, 1, nullptr) : nullptr;
  void* mask = layer ? lumoLayerGetMask(layer, 0) : nullptr;
  if (!mask) return 0;
  const LumoRect r = LayerRect(mask);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return 0;
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h);
  if (lumoGetLayerBits(rows.data(), mask, r, w) != 0) return 0;
  int blank = 0;
  // Up to 3 non-zero pixels still count as blank, so a few specks do not end the band. The break
  // skips ++blank: with rows 0 to 11 blank and row 12 filled the result is 12. A mask that is
  // blank throughout gives h.
  for (int32_t y = 0; y < h; ++y, ++blank) {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * w;
    if (std::count_if(row, row + w, [](uint8_t v) { return v != 0; }) > 3) break;
  }
  return blank;
}
