// Opening pictures through the imaging platform: start-up of its file
// plug-ins, opening functions that give platform pictures, layers or
// IPzDib bitmaps, EXIF orientation and date, file dimensions (SWF movies
// included), the aspect ratio and the choice of a decoding level.
//
// Pictures and layers are the platform's opaque handles; whoever receives
// one owns it. Init and UnInit run once on the start-up and shut-down path;
// the rest may run on several threads for different pictures.
#pragma once

#include <string>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "pz4dll_export.h"
#include "util/Pz4Mem.h"
#include "util/PzDib.h"
#include "util/Pz4Types.h"

// Each side divided by 1, 2, 4, 8.
enum enDeflateLevel { DEFLATE_LEVEL_0 = 0, DEFLATE_LEVEL_1 = 1, DEFLATE_LEVEL_2 = 2, DEFLATE_LEVEL_3 = 3 };
// The EXIF orientation 1 to 8; 0 when absent.
typedef int enumExifOritation;

typedef void (*PzProgressProc)(int percent, void* data);
typedef int (*PzCancelProc)(void* data);

class PZ4DLL_EXPORT CPz4ImgFunc {
 public:
  // ---- Start-up ----
  static void Init();
  static void UnInit();
  static void* GetLumoLibIoFilter();

  // ---- Bitmaps ----
  static IPzDib* CreatePzDib(int width, int height, int bitCount);
  static IPzDib* CopyPzDib(IPzDib* dib);

  // ---- Opening (null path or failure: null) ----
  static void* OpenImgFile(const wchar_t* path, enDeflateLevel level);
  static void* OpenImgSingleLayer(const wchar_t* path);
  static void* OpenImgWithLayers(const wchar_t* path);
  static void* OpenImgPicOnlyInfo(const wchar_t* path);
  static void* OpenImgThumbPic(const wchar_t* path, int width, int height);
  static void* GetFileThumbPic(const wchar_t* path, SIZE& size);
  static void* GetFileThumb(const wchar_t* path, SIZE& size);
  static void* GetFileThumbWithExif(const wchar_t* path, SIZE size, PzProgressProc progress, PzCancelProc cancel);
  static IPzDib* OpenImg2PzDib(const wchar_t* path, int upright, PzProgressProc progress, PzCancelProc cancel);

  // ---- Handles ----
  static void DestroyLumoPicture(void* picture);
  static void* GetLumoLayer(void* picture, int index, int* out);
  static int DestroyLayer(void* layer);
  static SIZE GetLumoLayerSize(void* layer);
  static void* LumoLayer2LumoPic(void* layer);
  static IPzDib* LumoLayer2PzDib(void* layer);
  // Positive degrees turn counter-clockwise; the source stays as it was.
  static void* RotateLayer(void* layer, double degrees);
  static void* RotatePicture(void* picture, double degrees);

  // ---- Picture information ----
  static int GetFileOrientation(void* picture);
  static int GetFileOrientation(std::wstring path);
  // Turns the picture upright for the orientation, replacing it; 1 when
  // it is upright afterwards.
  static int RotateEXIFPic(void*& picture, enumExifOritation orientation);
  static int GetImgExifTime(const wchar_t* path, SYSTEMTIME& time);
  // Non-zero when both sides were read; the sizes stay untouched otherwise.
  static int GetImgFileDimension(const wchar_t* path, int& width, int& height, int upright);
  static int GetSwfFileDimension(const wchar_t* path, int& width, int& height);
  static double GetFileRatio(const wchar_t* path);
  static long GetFileFitInLevel(const wchar_t* path, SIZE target, enDeflateLevel& level);

  // ---- Saving: 1 on success, 0 on failure. A file is written beside the
  // target and renamed over it; a missing target folder is made. ----
  static int SaveHLumoLayer2JpgFile(void* layer, const wchar_t* path);
  static int SaveHLumoLayer2TiffFile(void* layer, const wchar_t* path);
  static int SavePz32DibLayer2BmpFile(void* layer, const wchar_t* path);
  static int SaveLumoPictToDisk(void* picture, const wchar_t* path, IO_OUTOPTION* request);
  // The file SaveLumoPictToDisk writes for a picture whose layer holds these
  // 24-bit rows (top row at `rows`, `stride` to the next, negative going up),
  // encoded straight from them; JPEG requests only.
  static int SaveRowsWithLumoPictProps(void* picture, const unsigned char* rows, int width, int height, int stride,
                                       const wchar_t* path, IO_OUTOPTION* request);
  static int SaveLumoPic2File(const wchar_t* path, void* picture);
  static int SavePzDib2JpgFile(IPzDib* dib, const wchar_t* path);
  static int SaveDibData2File(unsigned char* bytes, int width, int height, const wchar_t* path, int format,
                              int bitCount);
  // The layer as a JPEG of quality 90 in a new buffer at *out (delete[]);
  // the JPEG's length, 0 on failure (a layer not of 8 or 24 bits too).
  static int SaveLumoLayer2MemJPG(void* layer, unsigned char** out);

  // ---- IPTC fields (dataset numbers of record 2) and the product's named
  // fields, through the IPTC component: the close's result, 0 when the
  // file was read or saved; E_FAIL without the component, when the file
  // cannot be opened or the vectors differ in size. Lengths: in, the
  // buffer's capacity with the terminator; out, the value's length. ----
  static long GetIPTCProperty(const wchar_t* path, int id, wchar_t* buffer, long& length);
  static long SetIPTCProperty(const wchar_t* path, int id, wchar_t* value);
  static long GetIPTCProperty(const wchar_t* path, std::vector<int>& ids, std::vector<wchar_t*>& buffers,
                              std::vector<int>& lengths);
  static long SetIPTCProperty(const wchar_t* path, std::vector<int>& ids, std::vector<wchar_t*>& values);
  static long GetCRFIPTCProperty(const wchar_t* path, char* name, wchar_t* buffer, long& length);
  static long SetCRFIPTCProperty(const wchar_t* path, char* name, wchar_t* value);
  static long GetCRFIPTCProperty(const wchar_t* path, std::vector<char*>& names, std::vector<wchar_t*>& buffers,
                                 std::vector<int>& lengths);
  static long SetCRFIPTCProperty(const wchar_t* path, std::vector<char*>& names, std::vector<wchar_t*>& values);

  // ---- Conversions between bitmaps, platform layers and packed bitmaps.
  // New layers and handles belong to the caller; sources stay as they were.
  static void* PzDib2LumoLayer(IPzDib* dib);
  static void* Pz32Dib2LumoLayer(IPzDib* dib);
  // A new bitmap of the size (32-bit ones come back top row first) that the
  // caller releases; for a bitmap that cannot be resampled, the same object
  // with one more reference.
  static IPzDib* ResamplePzDib(IPzDib* dib, SIZE size);
  static HGLOBAL PzDib2Dib(IPzDib* dib);
  static HGLOBAL NewPZTrueColorDib(int width, int height);
  static HGLOBAL RotateDib(HGLOBAL dib, long degrees);
  // Our windows have no screen pixels of their own: always null.
  static IPzDib* GetDibFromLumoWnd(HWND window, const RECT& rect);
  static void* ResampleLayer(void* layer, long width, long height, int mode);
  static void* FlipLayer(void* layer);
  static void* CropResizeLayer(void* layer, tagLmx_CropResize* parameters);
  static int InvertLumoLayerColor(void* layer);
  static void* BitMap2Layer(unsigned char* rows, int width, int height, long bitCount);
  static HGLOBAL LumoPic2BitMap(void* picture);
  static int VFlipDib(unsigned char* rows, long stride, long height);
  // New buffers at the result or *out are freed with delete[].
  static unsigned char* AddDibHead(unsigned char* rows, int width, int height, int turn);
  static int CreateColorDib(COLORREF colour, int width, int height, unsigned char** out);
  static int GetMemDib(IPz4LayerBits* layer, unsigned char** out);
  static int PaintDibInDib(unsigned char* destination, long destinationStride, const RECT* destinationClip,
                           const RECT* destinationPlace, unsigned char* source, long sourceStride,
                           const RECT* sourceClip, const RECT* sourcePlace, long bytesPerPixel);
  static int CopyBitmap2Bitmap(unsigned char* destination, unsigned char* source, const RECT* place,
                               unsigned long unused);

  // ---- In-memory thumbnails: a new buffer at *out (delete[]) holding a
  // packed 32-bit bitmap (rows bottom-up, alpha) or JPEG bytes; its length,
  // 0 on failure. ----
  static int GetJPGThumbDib(const wchar_t* path, SIZE size, unsigned char** out);
  static int GetFileThumbJpgMem(const wchar_t* path, SIZE size, unsigned char** out);
  static int GetFileThumbJpgMemWithExif(const wchar_t* path, SIZE size, unsigned char** out);
  static int GetFileThumbPngMem(const wchar_t* path, const wchar_t* maskPath, SIZE size, unsigned char** out);
  // Reduced to fit, upright by EXIF; alpha from its own mask or the mask file.
  static int GetFileThumbPngMemWithExif(const wchar_t* path, const wchar_t* maskPath, SIZE size, unsigned char** out);
  // A picture with its alpha from a separate grey mask file (not PNG or SWF);
  // a PNG path goes to GetFileThumbPngMem with the mask file.
  static int GetFileThumbJpgMem(const wchar_t* path, const wchar_t* maskPath, SIZE size, unsigned char** out);
  // Layer 1 of a layered file at its own size, alpha from its mask.
  static int GetFileThumbPsdMem(const wchar_t* path, const wchar_t* unused, SIZE unusedSize, unsigned char** out);
  static int GetMemDataThumbSize(const unsigned char* data, int size, int kind, SIZE& out);
  // The rows at the top of the mask, in a 160 × 160 thumbnail, that hold at
  // most 3 opaque pixels each.
  static int GetBlankHeight(const wchar_t* path);

  // ---- Colour samples. Raw rows: 24-bit, padded to 4 bytes, top row
  // first, in a new buffer (delete[]). Sample bitmaps: a 40-byte header and
  // 24-bit rows bottom-up in a buffer of width × height × 4 + 40 bytes (the
  // result). 0 for a bad or ".swf" path or a picture not of 24 bits. ----
  // Every byte × the colour's byte / 255.
  static int SampleLayerMergeWithColor(const wchar_t* path, COLORREF colour, unsigned char** rows, SIZE* size);
  // Hue and saturation of the colour given to greyish pixels, lightness kept.
  static int SampleLayerMergeWithCalligraphyColor(const wchar_t* path, COLORREF colour, unsigned char** rows,
                                                  std::wstring& unused, SIZE* size);
  static int GetFileTextureColorThumbJpgMem(const wchar_t* path, const wchar_t* unused, COLORREF colour, int width,
                                            int height, unsigned char** out);
  static int GetFileCalligraphyColorThumbJpgMem(const wchar_t* path, const wchar_t* unused, COLORREF colour,
                                                int width, int height, unsigned char** out);
  // The picture recoloured (cached beside it as <name><colour><ext>) cut into
  // pieces of the ratio by the layout (1, 2, 4, 9), each saved as a
  // temporary JPEG whose path is appended. Only for the kind
  // "CalligraphyColor" or empty. The vector's size afterwards.
  static long DividePicWithPartitionNum(std::wstring path, std::wstring kind, std::wstring colour, long ratioWidth,
                                        long ratioHeight, long layout, std::vector<std::wstring>& files);

  // ---- SWF thumbnails: the first frame at the stage's size ----
  // A new buffer at *out (delete[]): a 32-bit packed bitmap, rows bottom-up,
  // blue, green, red, alpha. The buffer's length; 0 on failure.
  static int32_t GetSwfThumbDib(const wchar_t* path, unsigned char** out);
  // Two new buffers, rows top first: an 8-bit alpha mask and a 24-bit image.
  // The image's length; 0 on failure.
  static int32_t GetSwfThumbDib2(const wchar_t* path, unsigned char** mask, unsigned char** image, SIZE* size);
  // The sample recoloured in order with the decimal colours of "c1:c2:...",
  // then GetSwfThumbDib of it; 0 unless the path ends in ".swf".
  static int32_t GetFileSampleSwfColorThumbJpgMem(const wchar_t* path, const wchar_t* unused,
                                                  std::wstring colours, int unused2, int unused3,
                                                  unsigned char** out);
};

namespace dhl {

// Layer 1 of a layered file as a layer bitmap; null unless it is 24-bit.
PZ4DLL_EXPORT IPz4LayerBits* CreatePzLayerBitsFromPsd(const wchar_t* path);
// Every 24-bit layer appended; the number of entries the vector then holds
// (0 when empty). The caller releases what was appended.
PZ4DLL_EXPORT long CreatePzLayerBitsFromPsd(const wchar_t* path, std::vector<IPz4LayerBits*>& out);

}  // namespace dhl
