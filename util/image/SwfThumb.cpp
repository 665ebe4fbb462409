// First-frame thumbnails of SWF movies through the SWF engine, and the
// recoloured sample thumbnail. The engine renders blue, green, red, alpha,
// straight colour; both bitmap forms keep true colours.
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "image/ImgInternal.h"
#include "paint/PaintApi.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "util/PEMatrix.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4Lock.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzPath.h"
#include "util/SwfEditImp.h"

namespace {

// The first frame at the stage's size, B, G, R, A per pixel, top row first.
struct SwfFrame {
  // Rows are packed without padding, width * 4 bytes each. Both sizes stay 0 until a render has
  // succeeded.
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Reads the whole movie into memory, opens the engine on that copy and draws into frame.pixels.
// False means there is no usable picture, and the frame must then be ignored, since its pixels may
// already be allocated.
bool RenderFirstFrame(const wchar_t* path, SwfFrame& frame) {
  if (!path || !*path) return false;
  CPz4LumoFSRef reference(path);
  LumoFile* file = LumoFileOpenExt(reference.GetLumoFSRef(), 1, path);
  if (!file) return false;
  std::vector<uint8_t> data;
  const int64_t size = LumoFileGetFileSizeExt(file);
  bool read = false;
  // Empty files are refused, and the upper bound keeps the later cast to 32 bits exact.
  if (size > 0 && size < 0x7FFFFFFF) {
    try {
      data.resize(static_cast<size_t>(size));
      read = LumoFileReadExt(file, data.data(), size) == size;
    } catch (const std::bad_alloc&) {
    }
  }
  // Reached after a failed allocation too, because the exception is swallowed above; the file is
  // therefore closed on both outcomes.
  LumoFileCloseExt(file);
  if (!read) return false;
  const Pz4PaintApi* paint = pz4::Paint();
  if (!paint) return false;
  QvlEngine* engine = paint->qvlOpen(data.data(), static_cast<uint32_t>(size));
  if (!engine) return false;
  // Declared after data, so it is destroyed first: the engine closes while the bytes it was opened
  // on still exist. It also covers every early return below.
  std::unique_ptr<QvlEngine, void (*)(QvlEngine*)> closer(engine, paint->qvlClose);
  const int32_t frames = paint->qvlGetInt(engine, QVL_FRAME_COUNT);
  int32_t width = paint->qvlGetInt(engine, QVL_WIDTH), height = paint->qvlGetInt(engine, QVL_HEIGHT);
  if (width < 0) --width;
  if (height < 0) --height;
  if (frames <= 0 || width <= 0 || height <= 0) return false;
  paint->qvlReset(engine);
  paint->qvlForward(engine, 1, width, height, 1);
  // The frame at its own size, shifted by an eighth of a pixel.
  double m[3][3];
  PEMatrix::CalcATransform(m, width, height, 0, width / 2.0, height / 2.0, 0);
  paint->qvlSetTransform(engine, m[0][0] / width, m[1][0] / height, m[2][0] - width / 2.0 + 0.125,
                         m[0][1] / width, m[1][1] / height, m[2][1] - height / 2.0 + 0.125);
  try {
    // Both factors are widened before multiplying, so a large stage does not overflow 32-bit
    // arithmetic. The zero fill gives every pixel a defined start value.
    frame.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  QvlTarget target{0, 0, width, height, QVL_PIXEL_BGRA, width * 4, frame.pixels.data()};
  paint->qvlSetBgColor(engine, 255, 255, 255, 0);
  if (!paint->qvlPlay(engine, &target, 0, 0, width, height, 1)) return false;
  frame.width = width;
  frame.height = height;
  return true;
}

// The buffer needs room for the 40 header bytes at its start; imageSize counts the pixel bytes
// alone.
void PutHeader(uint8_t* at, int32_t width, int32_t height, uint16_t bits, uint32_t imageSize) {
  BITMAPINFOHEADER header;
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bits;
  header.biSizeImage = imageSize;
  std::memcpy(at, &header, sizeof header);
}

// Bytes per row, rounded up to a multiple of four as DIB rows require. Five pixels at 24 bits need
// 15 bytes: (120 + 31) / 32 * 4 gives 16.
uint32_t Stride(int32_t width, int bits) { return (static_cast<uint32_t>(width) * bits + 31) / 32 * 4; }

}  // namespace

// Returns the byte count including the header, or 0 with *out untouched. The caller owns the
// buffer and frees it with delete[].
int32_t CPz4ImgFunc::GetSwfThumbDib(const wchar_t* path, unsigned char** out) {
  if (!out) return 0;
  CLockCri lock(CPeOperateCri::GetCri());
  SwfFrame frame;
  if (!RenderFirstFrame(path, frame)) return 0;
  const uint32_t stride = Stride(frame.width, 32);
  // Computed in 64 bits so that the limit check sees the true size, which must fit the signed
  // result. A 200 x 100 frame gives 800 * 100 + 40 = 80040.
  const uint64_t total = uint64_t{stride} * frame.height + 40;
  if (total > 0x7FFFFFFF) return 0;
  auto* buffer = new (std::nothrow) unsigned char[total];
  if (!buffer) return 0;
  PutHeader(buffer, frame.width, frame.height, 32, static_cast<uint32_t>(total - 40));
  // A positive header height means bottom row first, so the rows are reversed: with height 100,
  // row 0 lands in place 99. At 32 bits the stride equals width * 4, so it also steps through the
  // source.
  for (int32_t row = 0; row < frame.height; ++row)
    std::memcpy(buffer + 40 + static_cast<size_t>(frame.height - 1 - row) * stride,
                frame.pixels.data() + static_cast<size_t>(row) * stride, stride);
  *out = buffer;
  return static_cast<int32_t>(total);
}

// Splits the frame into an 8-bit mask holding the alpha and a 24-bit colour image. The result is
// the size of the image buffer only, and the caller frees both buffers with delete[].
int32_t CPz4ImgFunc::GetSwfThumbDib2(const wchar_t* path, unsigned char** mask, unsigned char** image,
                                     SIZE* size) {
  if (!mask || !image) return 0;
  CLockCri lock(CPeOperateCri::GetCri());
  SwfFrame frame;
  if (!RenderFirstFrame(path, frame)) return 0;
  const uint32_t maskStride = Stride(frame.width, 8), imageStride = Stride(frame.width, 24);
  const uint64_t maskTotal = uint64_t{maskStride} * frame.height + 40;
  const uint64_t imageTotal = uint64_t{imageStride} * frame.height + 40;
  // The mask's stride never exceeds the image's, so this one check bounds both sizes.
  if (imageTotal > 0x7FFFFFFF) return 0;
  // The trailing parentheses zero the buffers, which leaves the row padding defined, as the loop
  // writes only real pixels.
  std::unique_ptr<unsigned char[]> maskBuffer(new (std::nothrow) unsigned char[maskTotal]());
  std::unique_ptr<unsigned char[]> imageBuffer(new (std::nothrow) unsigned char[imageTotal]());
  if (!maskBuffer || !imageBuffer) return 0;
  PutHeader(maskBuffer.get(), frame.width, frame.height, 8, static_cast<uint32_t>(maskTotal - 40));
  PutHeader(imageBuffer.get(), frame.width, frame.height, 24, static_cast<uint32_t>(imageTotal - 40));
  for (int32_t row = 0; row < frame.height; ++row) {
    const uint8_t* in = frame.pixels.data() + static_cast<size_t>(row) * frame.width * 4;
    uint8_t* m = maskBuffer.get() + 40 + static_cast<size_t>(row) * maskStride;
    uint8_t* c = imageBuffer.get() + 40 + static_cast<size_t>(row) * imageStride;
    for (int32_t col = 0; col < frame.width; ++col, in += 4, c += 3) {
      m[col] = in[3];
      c[0] = in[0], c[1] = in[1], c[2] = in[2];
    }
  }
  // Outputs are set only once nothing can fail any more, so a failure leaves all of them
  // untouched.
  if (size) *size = SIZE{frame.width, frame.height};
  *mask = maskBuffer.release();
  *image = imageBuffer.release();
  return static_cast<int32_t>(imageTotal);
}

// Writes a recoloured copy to a temporary file and renders that. The result is the 32-bit DIB of
// GetSwfThumbDib, with its ownership rules; the unnamed parameters are ignored.
int32_t CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(const wchar_t* path, const wchar_t*, std::wstring colours,
                                                      int, int, unsigned char** out) {
  if (!path || !*path || !imgfunc::EndsWithSwf(path)) return 0;
  std::vector<std::wstring> parts;
  CPZ4StrTool::SplitString(colours, L":", parts);
  std::vector<COLORREF> list;
  // Each part is a decimal COLORREF: "255:65280" gives red, then green. A part without a leading
  // number becomes 0, black.
  for (const auto& part : parts) list.push_back(static_cast<COLORREF>(std::wcstol(part.c_str(), nullptr, 10)));
  std::wstring temporary;
  {
    // The inner scope destroys the editor before the temporary file is opened for rendering.
    CSwfEditImp editor(path);
    editor.RestoreSwfWithColor(list);
    if (!CPzPath::CreateMyTmpFile(temporary, L".swf", nullptr)) return 0;
    editor.OutPutSwfFile(temporary);
  }
  const int32_t result = GetSwfThumbDib(temporary.c_str(), out);
  // The render has read and closed the file by now, so it can go whether or not a thumbnail was
  // made.
  zx::Files().Remove(zx::ToPath(temporary));
  return result;
}
