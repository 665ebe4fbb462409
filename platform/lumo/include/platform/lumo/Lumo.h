// The imaging platform: pictures made of numbered layers (24-bit colour or
// 8-bit masks, rows top first), picture files read through a built-in codec
// set, EXIF/IPTC/XMP metadata, layer transforms, a movable-memory heap and
// file references. One shared library per process; plain C entry points.
//
// Pictures and layers are opaque handles (void*). A picture owns its layers;
// a layer owns its attached mask. Different pictures may be used on
// different threads at once; one picture is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zxlumo_export.h"

extern "C" {

// ---- Records ----

// A rectangle in a layer's coordinate space; width = right - left.
struct LumoRect {
  int32_t left, top, right, bottom;
};

// Property codes of layers and pictures (32-bit values unless noted).
enum : int {
  LUMO_PROP_LAYER_RECT = -104,    // four int32: left, top, right, bottom
  LUMO_PROP_BIT_DEPTH = -112,     // 24 colour, 8 mask (16, 32, 48 kept as set)
  LUMO_PROP_PICTURE_WIDTH = -203,
  LUMO_PROP_PICTURE_HEIGHT = -204,
  LUMO_PROP_LAYER_COUNT = -206,   // read only
};

// Metadata items.
enum : int {
  LUMO_EXIF_ORIENTATION = 11010,  // uint16_t, 1 to 8
  LUMO_EXIF_DATE_TAKEN = 11509,   // wchar_t text, "YYYY:MM:DD hh:mm:ss"
};

// Import modes.
enum : int {
  LUMO_MODE_ALL_LAYERS = 0,  // every layer at full size with its mask
  LUMO_MODE_MERGED = 1,      // one full-size flattened image
  LUMO_MODE_FIT = 2,         // reduced to fit fitWidth x fitHeight, never enlarged
  LUMO_MODE_INFO = 3,        // size and metadata, no pixels
  LUMO_MODE_LEVEL = 6,       // each side divided by 2^level, rounded up
  LUMO_MODE_EIGHTHS = 7,     // each side times level/8 (1 to 8), rounded up; a JPEG in its DCT
};

// Channel flags.
enum : uint32_t {
  LUMO_CHANNELS_MASK_FILE = 128,  // with plane option 16: one 8-bit layer (alpha, else grey)
  LUMO_CHANNELS_NO_ALPHA = 512,   // colour only
  LUMO_CHANNELS_ALL = 0xFFFFFF,   // alpha kept as the layer's mask
};

typedef void (*LumoProgressProc)(int percent, void* data);
typedef int (*LumoCancelProc)(void* data);  // non-zero stops the import

// What lumoImportToPicture reads and how. Zero every field, set size to
// sizeof, then the fields wanted.
struct LUMO_IMPORT_REQUEST {
  uint32_t size;
  int32_t reserved4;
  uint32_t channelFlags;
  int32_t planeOption;
  int32_t singleLayer;
  int32_t mode;
  int32_t fitWidth, fitHeight;
  int32_t sizeOption;
  int32_t reserved36, reserved40;
  LumoProgressProc progress;
  LumoCancelProc cancel;
  void* callbackData;
  int32_t level;  // 0 full, 1 half, 2 quarter, 3 eighth; eighths (1 to 8) in LUMO_MODE_EIGHTHS
};

// The picture file to import: a path of up to 260 characters.
struct LUMO_FILE_RECORD {
  wchar_t path[260];
};

// A stream the platform reads and writes through its first three fields
// (cdecl, first argument the stream). The rest belongs to whoever made it.
struct _FILESTREAM;
typedef uint32_t (*LumoStreamReadProc)(_FILESTREAM* stream, void* destination, uint32_t count);
typedef uint32_t (*LumoStreamWriteProc)(_FILESTREAM* stream, const void* source, uint32_t count);
typedef int32_t (*LumoStreamSeekProc)(_FILESTREAM* stream, int32_t offset, int32_t origin);
struct _FILESTREAM {
  LumoStreamReadProc read;
  LumoStreamWriteProc write;
  LumoStreamSeekProc seek;
  intptr_t reserved12;
  intptr_t reserved16;
  unsigned char* buffer;
  void* heapHandle;
  uint32_t capacity;
  uint32_t position;
  uint32_t dataEnd;
  uint32_t writeFlag;
};

// The low-level reader's image description: 1088 bytes, first word the
// record size, width at byte 1068 and height at 1072.
struct LUMO_IMAGE_INFO {
  uint32_t size;
  uint32_t version;
  unsigned char reserved[1060];
  int32_t width;   // 1068
  int32_t height;  // 1072
  int32_t bitDepth;
  int32_t reserved1080[2];
};
static_assert(sizeof(LUMO_IMAGE_INFO) == 1088, "the description is 1088 bytes");

// Rotation: angle in whole degrees (positive turns counter-clockwise), the
// source width and height, three reserved words, then 1.
struct tagLmx_Rotate {
  int32_t angle;
  int32_t width, height;
  int32_t reserved[3];
  int32_t quality;
};
// Resize: new width, source width, new height, source height, mode.
struct tagLmx_Resize {
  int32_t newWidth, width, newHeight, height, mode;
};
// Flip: kind (1 left-right, 2 top-bottom), width, height.
struct tagLmx_Flip {
  int32_t kind, width, height;
};
// Crop and resize: a rectangle of the source, the scale in each direction as
// numerator / denominator, and the mode (1: resample the whole layer to the
// rectangle's size; 2: cut the rectangle out at scale 1).
struct tagLmx_CropResize {
  LumoRect rect;
  int32_t xNumerator, xDenominator, yNumerator, yDenominator;
  int32_t mode;
};

// The export request (40 bytes in the 32-bit layout): file format 1 JPEG,
// 3 TIFF, 6 PNG, 16 BMP, 0 by the file name's extension; format options
// point to the format's record: JPEG {0, quality}, TIFF {0, 0, quality}
// (LZW whatever the quality), PNG {0, 0}. Flags: LUMO_OUT_SCRATCH writes a
// working file that nothing needs after a crash straight over the target,
// without flushes; otherwise the target is replaced durably.
enum : int { LUMO_FORMAT_BY_NAME = 0, LUMO_FORMAT_JPEG = 1, LUMO_FORMAT_TIFF = 3, LUMO_FORMAT_PNG = 6, LUMO_FORMAT_BMP = 16 };
enum : int { LUMO_OUT_SCRATCH = 1 };
struct IO_OUTOPTION {
  uint32_t size;
  int32_t format;
  int32_t option8;
  int32_t option12;
  int32_t flags;
  int32_t reserved20[3];
  const void* formatOptions;
};
struct LUMO_JPEG_OPTIONS {
  int32_t reserved;
  int32_t quality;
};

// The low-level writer's description: 1072 bytes; the writer sets bit 0 of
// the order flags when it wants the top row first.
struct LUMO_WRITE_INFO {
  uint32_t size;
  int32_t format;
  const void* formatOptions;
  int32_t colourType;  // 2 interleaved colour, 16 other
  int32_t bitDepth;
  int32_t width, height;
  int32_t planes;
  uint32_t orderFlags;
  unsigned char reserved[1072 - 40];
};
static_assert(sizeof(LUMO_WRITE_INFO) == 1072, "the description is 1072 bytes");

typedef struct OpacLumoFSRef OpacLumoFSRef;
typedef struct LumoImageWriter LumoImageWriter;
typedef struct LumoFilter LumoFilter;
typedef struct LumoFile LumoFile;
typedef struct LumoImageReader LumoImageReader;

// ---- Pictures ----
ZXLUMO_EXPORT void* lumoCreatePicture(int flags);
ZXLUMO_EXPORT int lumoDestroyPicture(void* picture);
// Puts the layer at `index` (0 and 1 both mean first); the picture owns it
// from then on. 0 on success.
ZXLUMO_EXPORT int lumoInsertLayer(void* picture, void* layer, int index);
// Takes layer `index` out; the caller owns it. Null when there is none.
ZXLUMO_EXPORT void* lumoRemoveLayer(void* picture, int index, int reserved);
// Layer `index` (from 1), still owned by the picture; `error` (may be null)
// gets 0 or -1.
ZXLUMO_EXPORT void* lumoGetLayer(void* picture, int index, int* error);
// Property reads and writes return the bytes copied, 0 on failure.
ZXLUMO_EXPORT int lumoGetPictureProperty(void* picture, int code, void* buffer, int size, int reserved);
ZXLUMO_EXPORT int lumoSetPictureProperty(void* picture, int code, const void* buffer, int size, int reserved);
// Metadata items: 0 on success, -1 when the item is absent or the buffer
// too small (text is cut to the buffer and still ends in a zero).
ZXLUMO_EXPORT int lumoGetExifInfo(void* picture, int item, void* buffer, int size);
ZXLUMO_EXPORT int lumoSetExifInfo(void* picture, int item, const void* buffer, int size);
// The source's metadata (EXIF, IPTC, XMP and the date taken) into the
// target, whose pixels are taken to be upright: its orientation is 1 when
// the source has EXIF. Export then records the written size as the
// EXIF pixel size and leaves the old embedded thumbnail out. 0 on success.
ZXLUMO_EXPORT int lumoClonePictureProp(void* target, void* source, int reserved);

// ---- Layers ----
// A zeroed 24-bit layer; null for an empty rectangle or above 2^28 pixels.
ZXLUMO_EXPORT void* lumoCreateLayer(LumoRect rect, int flags);
ZXLUMO_EXPORT int lumoDestroyLayer(void* layer);
ZXLUMO_EXPORT int lumoGetLayerProperty(void* layer, int code, void* buffer, int size, int reserved);
// Setting the rectangle to another size, or the depth, clears the rows; a
// new size also gives the mask that rectangle, cleared.
ZXLUMO_EXPORT int lumoSetLayerProperty(void* layer, int code, const void* buffer, int size, int reserved);
ZXLUMO_EXPORT void* lumoLayerGetMask(void* layer, int reserved);
// The mask (8 bits, same size) becomes the layer's, which owns it; an
// earlier mask is destroyed. 0 on success.
ZXLUMO_EXPORT int lumoLayerAttachMask(void* layer, void* mask);
// Copy the rows of `rect` (in the coordinate space of the layer's rectangle,
// inside it) to or from memory, top row first, `stride` bytes apart.
// `channel` -1 copies every channel. 0 on success.
ZXLUMO_EXPORT int lumoGetLayerBits(void* destination, void* layer, LumoRect rect, int stride);
ZXLUMO_EXPORT int lumoSetLayerBits(const void* source, void* layer, LumoRect rect, int stride, int channel);

// ---- Layer tools: each returns a new layer (with a mask when the source
// has one) or null; the source stays as it was. ----
ZXLUMO_EXPORT void* lmxRotateLayer(void* layer, const tagLmx_Rotate* parameters, void* reserved1, void* reserved2);
ZXLUMO_EXPORT void* lmxResize(void* layer, const tagLmx_Resize* parameters, void* reserved1, void* reserved2);
ZXLUMO_EXPORT void* lmxFlipLayer(void* layer, const tagLmx_Flip* parameters, void* reserved1, void* reserved2);
ZXLUMO_EXPORT void* lmxCropResizeLayer(void* layer, const tagLmx_CropResize* parameters, void* reserved1,
                                       void* reserved2);
// Automatic levels: per colour channel, the values at 0.5 % and 99.5 % of
// the channel's histogram are stretched to 0 and 255 (below and above are
// clamped); a channel whose two values meet stays as it is. A mask and any
// fourth channel are copied unchanged. Both reserved words are ignored.
ZXLUMO_EXPORT void* lmxAutoLevel(void* layer, int reserved1, int reserved2);
// The points lmxAutoLevel stretches each colour channel between (blue,
// green, red in a 24-bit layer's byte order): 1, or 0 for a layer without
// colour channels.
ZXLUMO_EXPORT int lmxAutoLevelPoints(void* layer, int* lows, int* highs);

// ---- File import ----
// The built-in codec set (JPEG, PNG, TIFF, BMP, PSD), and with a folder the
// file plug-ins in it: every "*.so" there that exports both entries below.
// A file none of the built-in codecs knows goes to the first plug-in whose
// probe takes its first bytes (at most 64). Null never comes back from these.
typedef int (*LumoPlugInProbeProc)(const unsigned char* head, size_t size);  // "lumoPlugInProbe": nonzero reads it
// "lumoPlugInImport": fills the empty picture as the request asks, through
// the entries of this header; 0 on success.
typedef int (*LumoPlugInImportProc)(const wchar_t* path, void* picture, const LUMO_IMPORT_REQUEST* request);
ZXLUMO_EXPORT LumoFilter* lumoLoadFilePlugIns(const wchar_t* folder);
ZXLUMO_EXPORT LumoFilter* lumoIOLoadPlugs(void);
ZXLUMO_EXPORT int lumoUnloadFilePlugIns(LumoFilter* filter);
// Reads the file into `picture` as the request says; the decoder is chosen
// by the file's first bytes. A null filter means the built-in set. 0 on
// success; on failure the picture is left without layers.
ZXLUMO_EXPORT int lumoImportToPicture(LumoFilter* filter, const LUMO_FILE_RECORD* file, void* picture,
                                      const LUMO_IMPORT_REQUEST* request);
// The low-level reader: reads a picture's header from a stream into the
// description (its size field must hold sizeof). Null on failure; close
// with lumoIOCloseImage.
ZXLUMO_EXPORT LumoImageReader* lumoIOOpenImage(LumoFilter* filter, _FILESTREAM* stream, LUMO_IMAGE_INFO* info,
                                               int mode, int reserved);
// Closes a reader or a writer (the writer first puts its encoding into the
// stream). 0 on success.
ZXLUMO_EXPORT int lumoIOCloseImage(void* image);

// ---- File export ----
// Writes layer 1 of the picture (with its mask where the format keeps one:
// PNG alpha, a TIFF alpha sample) and the picture's metadata (JPEG, TIFF,
// PNG). The file is written in full beside the target and renamed over it,
// so the target holds the old or the new picture and never a torn one. A
// null filter means the built-in set. 0 on success, -1 on failure.
ZXLUMO_EXPORT int lumoExportImage(LumoFilter* filter, const LUMO_FILE_RECORD* file, void* picture,
                                  const IO_OUTOPTION* request);
// The same for one layer, without metadata.
ZXLUMO_EXPORT int lumoExportLayer(LumoFilter* filter, const LUMO_FILE_RECORD* file, void* layer,
                                  const IO_OUTOPTION* request);
// The same JPEG as lumoExportImage of a picture whose layer 1 held these
// rows, encoded from the caller's rows without making that layer: `width` ×
// `height` 24-bit BGR rows, the top one at `rows`, each next `stride` bytes
// on (negative: each next row lies before the previous one). The picture
// (null: none) gives only the metadata. JPEG only; 0 on success, -1 on failure.
ZXLUMO_EXPORT int lumoExportRows(LumoFilter* filter, const LUMO_FILE_RECORD* file, void* picture, const void* rows,
                                 int width, int height, int stride, const IO_OUTOPTION* request);

// ---- The low-level writer: rows in, a JPEG into a stream ----
// Strips of rows are sent with lumoIOWriteRows after lumoIOStartWriteImage;
// lumoIOCloseImage writes the encoding into the stream. Only JPEG is
// written; colour type 2 with depth 24 (BGR rows) or 8 (grey rows).
ZXLUMO_EXPORT LumoImageWriter* lumoIOCreateImage(LumoFilter* filter, _FILESTREAM* stream, LUMO_WRITE_INFO* info,
                                                 int reserved1, int reserved2);
ZXLUMO_EXPORT int lumoIOStartWriteImage(LumoImageWriter* writer);
// `count` rows from planes[0], `stride` bytes apart (negative: each next row
// lies before the previous one). The rows written, 0 on failure.
ZXLUMO_EXPORT int lumoIOWriteRows(LumoImageWriter* writer, int count, void* const* planes, int stride);
// A zeroed block for `rows` rows of `width` pixels of `depth` bits, rows
// padded to 4 bytes; free with lumoDestroyBlock.
ZXLUMO_EXPORT void* lumoCreateBlock(int width, int rows, int depth);
ZXLUMO_EXPORT void lumoDestroyBlock(void* block);

// ---- Movable memory ----
ZXLUMO_EXPORT void* lumoHeapAlloc(size_t size);  // zero-filled; null on failure
ZXLUMO_EXPORT void* lumoHeapFree(void* handle);  // null on success
ZXLUMO_EXPORT void* lumoHeapLock(void* handle);  // the address; counts locks
ZXLUMO_EXPORT int lumoHeapUnlock(void* handle);  // non-zero while still locked
ZXLUMO_EXPORT size_t lumoHeapSize(void* handle);
ZXLUMO_EXPORT void lumoMemCopy(void* destination, const void* source, size_t count);

// ---- File references and files ----
// A reference-counted path; starts with one reference.
ZXLUMO_EXPORT OpacLumoFSRef* Lumo0FSRCreateWithPath(const wchar_t* path);
ZXLUMO_EXPORT void Lumo0FSRRetain(OpacLumoFSRef* reference);
ZXLUMO_EXPORT void Lumo0FSRRelease(OpacLumoFSRef* reference);
// The path into `buffer` of `size` characters (cut, zero-terminated); 0 on
// success.
ZXLUMO_EXPORT int Lumo0FSRToUTF16(OpacLumoFSRef* reference, wchar_t* buffer, int size);
// Opens the referenced file (or `path` when the reference is null); mode 1
// reads. Null on failure.
ZXLUMO_EXPORT LumoFile* LumoFileOpenExt(OpacLumoFSRef* reference, int mode, const wchar_t* path);
// -1 on failure.
ZXLUMO_EXPORT int64_t LumoFileGetFileSizeExt(LumoFile* file);
// Bytes read, -1 on failure.
ZXLUMO_EXPORT int64_t LumoFileReadExt(LumoFile* file, void* destination, int64_t count);
ZXLUMO_EXPORT int LumoFileCloseExt(LumoFile* file);

// ---- Path aliases: a name standing for a folder ----
// A file under an alias's folder is written by the project engine as
// "$(name)/relative" and read back through the alias, wherever the folder
// lies where the file is read. Names are letters, digits and "_".
// Registers the folder for the name (a null or empty folder removes the
// alias); an absolute folder. 0 on success, -1 for a bad name or folder.
ZXLUMO_EXPORT int Lumo0TranPathRegister(const wchar_t* alias, const wchar_t* folder);
// The alias's folder into `buffer` (cut, terminated); its length, 0 when the
// alias is not registered.
ZXLUMO_EXPORT int Lumo0TranPathGetFolder(const wchar_t* alias, wchar_t* buffer, int size);
// The aliased form of a path under a registered folder (the deepest folder
// wins); its length, 0 when no alias holds the path.
ZXLUMO_EXPORT int Lumo0TranPathToAlias(const wchar_t* path, wchar_t* buffer, int size);
// The path an aliased form stands for; its length, 0 when the text is not
// an aliased form or its alias is not registered.
ZXLUMO_EXPORT int Lumo0TranPathFromAlias(const wchar_t* text, wchar_t* buffer, int size);

}  // extern "C"

namespace lumo {
// Pictures and layers above this many pixels are refused, before anything is
// allocated, wherever their size comes from a file: the decoders here and
// whoever sizes pixel memory from a picture's header.
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;
}  // namespace lumo
