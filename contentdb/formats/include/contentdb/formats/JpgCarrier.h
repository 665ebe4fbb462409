// The JPEG segment carrier: a picture that stays an ordinary JPEG while it
// carries one data file in a run of APP15 segments and one small information
// block in an APP14 segment, every segment tagged "ZENPAZO". Free functions
// over paths; nothing is kept between calls and nothing is exported.
//
// Every function returns 0 (or an empty result) on any failure and then
// leaves its target file as it was: the picture, or the extracted file, is
// replaced atomically (a temporary file beside it, then a rename), so a
// killed call leaves the old file or the whole new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// The information block the system writes: this head, then optionally the
// project information text (UTF-16LE, zero-terminated) from offset 1,704.
// Stored little-endian with exactly these offsets.
struct tagPackedInfoHead {
  uint32_t cbSize;           // the whole block in bytes, this field included
  uint32_t HasText;          // 1 in blocks written with a text; read by nobody
  uint32_t Reserved1;
  int32_t PageCount;         // print packages only
  uint8_t Reserved2[520];
  char16_t PaperName[260];   // print packages only; zero-terminated
  uint8_t Reserved3[648];
};
static_assert(sizeof(tagPackedInfoHead) == 1704 && offsetof(tagPackedInfoHead, PageCount) == 12 &&
              offsetof(tagPackedInfoHead, PaperName) == 536);

namespace jpgcarrier {
inline constexpr char kTag[] = "ZENPAZO";
inline constexpr size_t kTagSize = 7;
// The largest payload after the tag in one segment, and the data file's piece size.
inline constexpr uint32_t kPieceSize = 0xFFFD - kTagSize;  // 65,526
// Pictures of this size or smaller are refused by the readers; smaller ones by insert too.
inline constexpr uint64_t kMinPictureSize = 200;
}  // namespace jpgcarrier

// Rewrites the picture so that it carries the data file and, when `infoBlock`
// is not null, the block (its first little-endian u32 gives its size, at most
// 65,526). Nonzero when the picture is the finished carrier.
int InsertFileInJpg(const wchar_t* jpegPath, const wchar_t* dataPath, const void* infoBlock);
// The same carrier written to `outPath` (replaced atomically); the picture
// stays as it was. Saves a second rename and flush where the carrier goes
// elsewhere anyway.
int InsertFileInJpgTo(const wchar_t* jpegPath, const wchar_t* dataPath, const void* infoBlock, const wchar_t* outPath);
// The same with data that is not a file yet: `produce` hands the data's
// bytes to the sink it is given, in order (the sink is false once the data
// passes 4 GiB or a write failed), and is true when all of it was given.
// The carrier is the one InsertFileInJpg makes of the same bytes; no data,
// or `produce` false, leaves `outPath` as it was.
using CarrierSink = std::function<bool(const void* data, size_t size)>;
int InsertDataInJpgTo(const wchar_t* jpegPath, const void* infoBlock, const wchar_t* outPath,
                      const std::function<bool(const CarrierSink&)>& produce);
// Writes the carried data to `outPath`; with `infoBlock`, fills it as
// ReadJpgInfoBlock does when the stored block is long enough. Nonzero on success.
int ExtractFileFromJpg(const wchar_t* jpegPath, const wchar_t* outPath, void* infoBlock);
// The caller sets the block's first u32 to the number of bytes it wants;
// 1 when exactly that many bytes of the stored block were copied, else 0
// with the block untouched.
int ReadJpgInfoBlock(const wchar_t* jpegPath, void* infoBlock);
// The segment walker under the readers: `stream` is positioned just after
// SOI. Only the first APP14 segment is looked at; 1 when it is the carrier's
// and holds the wanted bytes. Afterwards the stream stands after that
// segment, or where it stood when no APP14 segment was met.
int FindJpgInfoBlock(FILE* stream, void* infoBlock);
// The low 32 bits of the file's size (0 when it is not found); the high ones
// go to `sizeHigh` when it is not null.
uint32_t GetFileSizeByPath(const wchar_t* path, uint32_t* sizeHigh);
// The carried data in memory, its byte count in `size`; empty on failure.
std::vector<uint8_t> LoadFileFromJpg(const wchar_t* jpegPath, uint32_t* size);
