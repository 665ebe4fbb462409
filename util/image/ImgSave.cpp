// Saving pictures, platform layers and bitmaps to files through the imaging
// platform's export, and a layer as JPEG into memory.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <string>

#include "image/ImgInternal.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzPath.h"

using namespace imgfunc;

namespace {

// Fills the platform's file record. Paths of 260 characters or more are refused, and since the
// record is zeroed before the copy the path is always terminated. On false the record must not be
// used.
bool Record(const wchar_t* path, LUMO_FILE_RECORD& file) {
  if (!path) return false;
  size_t n = std::wcslen(path);
  if (n == 0 || n >= 260) return false;
  file = LUMO_FILE_RECORD{};
  std::wmemcpy(file.path, path, n);
  return true;
}

// The folder of the path is made when it is missing.
void MakeFolderFor(const wchar_t* path) {
  std::wstring folder(path);
  size_t slash = folder.find_last_of(L"/\\");
  // A bare file name, or a file directly under the root, has no folder to make.
  if (slash == std::wstring::npos || slash == 0) return;
  folder.resize(slash);
  CPzPath::CreateDirTree(folder.c_str());
}

// Only the pointer to the format options is stored, so whatever it points to must live until the
// export is done. The shared option tables below are therefore constants of the file.
IO_OUTOPTION Request(int format, int option8, const void* formatOptions) {
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = format;
  request.option8 = option8;
  request.option12 = 1;
  request.formatOptions = formatOptions;
  return request;
}

const LUMO_JPEG_OPTIONS kJpeg90{0, 90};
const int32_t kTiffOptions[3] = {0, 0, 90};
const int32_t kPngOptions[2] = {0, 0};

// Common path of the layer savers. Returns 1 when the platform reports zero and 0 otherwise. The
// layer stays with the caller. The filter is taken as it stands, so it must have been loaded
// before.
int SaveLayer(void* layer, const wchar_t* path, int format, const void* options) {
  LUMO_FILE_RECORD file;
  if (!layer || !Record(path, file)) return 0;
  MakeFolderFor(path);
  IO_OUTOPTION request = Request(format, 0, options);
  return lumoExportLayer(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), &file, layer, &request) == 0 ? 1 : 0;
}

bool HasExtension(const wchar_t* path, const wchar_t* ext) {
  size_t n = std::wcslen(path), e = std::wcslen(ext);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i)
    if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(path[n - e + i]))) != ext[i]) return false;
  return true;
}

}  // namespace

int CPz4ImgFunc::SaveHLumoLayer2JpgFile(void* layer, const wchar_t* path) {
  return SaveLayer(layer, path, LUMO_FORMAT_JPEG, &kJpeg90);
}

int CPz4ImgFunc::SaveHLumoLayer2TiffFile(void* layer, const wchar_t* path) {
  return SaveLayer(layer, path, LUMO_FORMAT_TIFF, kTiffOptions);
}

int CPz4ImgFunc::SavePz32DibLayer2BmpFile(void* layer, const wchar_t* path) {
  return SaveLayer(layer, path, LUMO_FORMAT_BMP, nullptr);
}

int CPz4ImgFunc::SaveLumoPictToDisk(void* picture, const wchar_t* path, IO_OUTOPTION* request) {
  LUMO_FILE_RECORD file;
  // All arguments are tested before the folder is made, so a refused call leaves nothing on disk.
  if (!picture || !request || !Record(path, file)) return 0;
  MakeFolderFor(path);
  return lumoExportImage(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), &file, picture, request) == 0 ? 1 : 0;
}

// Writes the given rows instead of the picture's own pixels; stride is the distance in bytes from
// one row to the next. The picture is passed on without a null test.
int CPz4ImgFunc::SaveRowsWithLumoPictProps(void* picture, const unsigned char* rows, int width, int height,
                                           int stride, const wchar_t* path, IO_OUTOPTION* request) {
  LUMO_FILE_RECORD file;
  if (!rows || !request || !Record(path, file)) return 0;
  MakeFolderFor(path);
  return lumoExportRows(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), &file, picture, rows, width,
                        height, stride, request) == 0 ? 1 : 0;
}

int CPz4ImgFunc::SaveLumoPic2File(const wchar_t* path, void* picture) {
  LUMO_FILE_RECORD file;
  if (!picture || !Record(path, file)) return 0;
  MakeFolderFor(path);
  // The default leaves the format to the name. Only .jpg and .png are picked out, because they
  // need their own options; .jpeg, for instance, keeps the default request.
  IO_OUTOPTION request = Request(LUMO_FORMAT_BY_NAME, 1, nullptr);
  if (HasExtension(path, L".jpg")) request = Request(LUMO_FORMAT_JPEG, 1, &kJpeg90);
  else if (HasExtension(path, L".png")) request = Request(LUMO_FORMAT_PNG, 1, kPngOptions);
  return lumoExportImage(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), &file, picture, &request) == 0 ? 1 : 0;
}

int CPz4ImgFunc::SavePzDib2JpgFile(IPzDib* dib, const wchar_t* path) {
  if (!dib || !dib->GetBitmapInfoHeader()) return 0;
  const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
  // A negative height in a bitmap header marks rows stored top first. The layer needs the plain
  // size, so -600 counts as 600.
  LumoRect rect{0, 0, h->biWidth, h->biHeight < 0 ? -h->biHeight : h->biHeight};
  void* layer = lumoCreateLayer(rect, 0);
  if (!layer) return 0;
  int result = 0;
  // Bitmaps other than 24-bit are not converted and give 0. The layer made above is destroyed on
  // every path from here.
  if (h->biBitCount == 24 && lumoSetLayerBits(dib->GetBits(), layer, rect, dib->GetStride(), -1) == 0)
    result = SaveHLumoLayer2JpgFile(layer, path);
  lumoDestroyLayer(layer);
  return result;
}

int CPz4ImgFunc::SaveDibData2File(unsigned char* bytes, int width, int height, const wchar_t* path, int format,
                                  int bitCount) {
  void* layer = BitMap2Layer(bytes, width, height, bitCount);
  if (!layer) return 0;
  void* picture = LumoLayer2LumoPic(layer);
  if (!picture) {
    // The picture did not take the layer over, so it is destroyed separately. Below, destroying
    // the picture ends both.
    lumoDestroyLayer(layer);
    return 0;
  }
  // Must stay in this scope: the request keeps a pointer to it until the export returns. Other
  // formats get no options.
  const LUMO_JPEG_OPTIONS best{0, 100};
  IO_OUTOPTION request = Request(format, 0, format == LUMO_FORMAT_JPEG ? &best : nullptr);
  int result = SaveLumoPictToDisk(picture, path, &request);
  lumoDestroyPicture(picture);
  return result;
}

// The layer goes through the low-level writer into a memory stream. The
// stream starts at width × height × 3 bytes; an encoding that does not fit
// (a small layer's headers alone pass that) is made again in a larger one,
// so the caller always gets the whole JPEG.
int CPz4ImgFunc::SaveLumoLayer2MemJPG(void* layer, unsigned char** out) {
  // LazyFilter comes first so that lumoIOCreateImage has a filter to work with even when Init has
  // not run.
  if (!layer || !out || !LazyFilter()) return 0;
  const int32_t depth = LayerDepth(layer);
  const LumoRect rect = LayerRect(layer);
  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  if ((depth != 24 && depth != 8) || width <= 0 || height <= 0) return 0;
  // Worked out in 64 bits from the real depth, one or three bytes a pixel, plus 4096 for headers.
  // A 24-bit layer of 100 by 100 starts at 34096 bytes, and the four attempts go up to 272768.
  const int64_t raw = int64_t{width} * height * (depth / 8);
  uint64_t capacity = static_cast<uint64_t>(raw) + 4096;
  const int32_t rowBytes = PackedStride(width, depth);
  // The stream takes its size as an unsigned int, so the capacity must stay below that limit as it
  // doubles.
  for (int attempt = 0; attempt < 4 && capacity < 0xFFFFFFF0u; ++attempt, capacity *= 2) {
    std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[capacity]);
    if (!work) return 0;
    _FILESTREAM* stream = CreateMemoryStream(work.get(), 1, static_cast<unsigned int>(capacity));
    if (!stream) return 0;
    LUMO_WRITE_INFO info{};
    info.size = sizeof info;
    info.format = LUMO_FORMAT_JPEG;
    info.formatOptions = &kJpeg90;
    info.colourType = 2;
    info.bitDepth = depth;
    info.width = width;
    info.height = height;
    info.planes = 1;
    // The writer is made anew for each attempt, as the encoding starts again from the first row.
    LumoImageWriter* writer = lumoIOCreateImage(LazyFilter(), stream, &info, 32, 0);
    bool ok = writer && lumoIOStartWriteImage(writer) == 0;
    void* block = ok ? lumoCreateBlock(width, 8, depth) : nullptr;
    ok = ok && block;
    for (int32_t y = 0; ok && y < height; y += 8) {
      // The rows go through in strips of eight with a shorter last one: a height of 20 gives 8, 8
      // and 4.
      const int32_t n = std::min(8, height - y);
      // Clears the previous strip, so that a short last strip does not carry old rows in its
      // unused part.
      std::memset(block, 0xFF, static_cast<size_t>(rowBytes) * 8);
      // The layer need not start at (0, 0), so each strip is offset by the rectangle's left and
      // top.
      ok = lumoGetLayerBits(block, layer, LumoRect{rect.left, rect.top + y, rect.right, rect.top + y + n},
                            rowBytes) == 0;
      void* planes[1] = {block};
      ok = ok && lumoIOWriteRows(writer, n, planes, rowBytes) >= 1;
    }
    lumoDestroyBlock(block);
    // The order of the tests matters: ok comes last, so a writer that exists is closed even when a
    // row failed.
    const bool whole = writer && lumoIOCloseImage(writer) == 0 && ok;
    // Asks for the current position, which after closing is the length of what was written.
    const uint32_t n = static_cast<uint32_t>(stream->seek(stream, 0, 1));
    if (whole && n > 0) {
      auto* bytes = new (std::nothrow) unsigned char[n];
      // The result is copied into a block of its exact size, because the work buffer is freed with
      // this attempt. The caller frees it with delete[].
      if (bytes) {
        stream->seek(stream, 0, 0);
        stream->read(stream, bytes, n);
      }
      DestroyMemoryStream(stream);
      if (!bytes) return 0;
      *out = bytes;
      return static_cast<int>(n);
    }
    // The stream goes before the buffer under it, which is freed at the end of the loop body.
    DestroyMemoryStream(stream);
    // A writer that could not be made, or rows that failed, end the call. Only a failed close or
    // an empty result leads to another attempt with twice the room.
    if (!writer || !ok) return 0;
  }
  return 0;
}
