#include "contentdb/formats/JpgCarrier.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "AtomicOutput.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;
using namespace jpgcarrier;
using pz4fmt::AtomicOutput;

namespace {

constexpr size_t kHeadSize = 4 + kTagSize;  // marker, length, tag

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenRead(const fs::path& path) { return File(std::fopen(path.c_str(), "rb")); }

bool ReadFull(FILE* f, void* buffer, size_t size) { return std::fread(buffer, 1, size, f) == size; }

bool ReadU16(FILE* f, uint32_t& value) {
  unsigned char b[2];
  if (!ReadFull(f, b, 2)) return false;
  value = (static_cast<uint32_t>(b[0]) << 8) | b[1];
  return true;
}

uint32_t LoadLe32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// Marker, big-endian length (payload + 9) and tag of a carrier segment.
void PutHead(unsigned char* head, unsigned char marker, uint32_t payload) {
  const uint32_t length = payload + 2 + kTagSize;
  head[0] = 0xFF;
  head[1] = marker;
  head[2] = static_cast<unsigned char>(length >> 8);
  head[3] = static_cast<unsigned char>(length & 0xFF);
  std::memcpy(head + 4, kTag, kTagSize);
}

// The size of a regular file, or -1.
int64_t SizeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool Skip(FILE* f, uint32_t bytes) { return bytes == 0 || std::fseek(f, static_cast<long>(bytes), SEEK_CUR) == 0; }

// Opens a picture for the readers: larger than the smallest carrier, and
// positioned after its SOI.
File OpenCarrier(const wchar_t* jpegPath) {
  if (!jpegPath) return {};
  const fs::path path = zx::ToPath(jpegPath);
  if (SizeOf(path) <= static_cast<int64_t>(kMinPictureSize)) return {};
  File f = OpenRead(path);
  unsigned char soi[2];
  if (!f || !ReadFull(f.get(), soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return {};
  return f;
}

// Positions the stream on the length of the first data segment: after the
// information segment when there is one, else after SOI, or after a leading
// APP0 that a carrier written without a block keeps in front of its data.
bool FindDataRun(FILE* f, void* infoBlock) {
  const long afterSoi = std::ftell(f);
  if (afterSoi < 0) return false;
  FindJpgInfoBlock(f, infoBlock);
  unsigned char marker[2];
  if (ReadFull(f, marker, 2) && marker[0] == 0xFF && marker[1] == 0xEF) return true;
  if (std::fseek(f, afterSoi, SEEK_SET) != 0 || !ReadFull(f, marker, 2)) return false;
  if (marker[0] == 0xFF && marker[1] == 0xE0) {
    uint32_t length = 0;
    if (!ReadU16(f, length) || length < 2 || !Skip(f, length - 2) || !ReadFull(f, marker, 2)) return false;
  }
  return marker[0] == 0xFF && marker[1] == 0xEF;
}

// Walks the data run from the first segment's length, handing each tagged
// payload to `sink`. False on a read error, a bad length or a failing sink.
template <typename Sink>
bool ReadDataRun(FILE* f, unsigned char* buffer, Sink&& sink) {
  for (;;) {
    uint32_t length = 0;
    if (!ReadU16(f, length) || length < 2) return false;
    const uint32_t n = length - 2;
    if (n <= kTagSize) {
      if (!Skip(f, n)) return false;
    } else {
      if (!ReadFull(f, buffer, n)) return false;
      if (std::memcmp(buffer, kTag, kTagSize) == 0 && !sink(buffer + kTagSize, n - kTagSize)) return false;
    }
    unsigned char marker[2];
    if (!ReadFull(f, marker, 2) || marker[0] != 0xFF || marker[1] != 0xEF) return true;
  }
}

}  // namespace

int FindJpgInfoBlock(FILE* stream, void* infoBlock) {
  if (!stream) return 0;
  const long start = std::ftell(stream);
  if (start < 0) return 0;
  auto stop = [&] {
    std::fseek(stream, start, SEEK_SET);
    return 0;
  };
  unsigned char marker[2];
  if (!ReadFull(stream, marker, 2)) return stop();
  for (;;) {
    if (marker[0] != 0xFF || marker[1] == 0xD8) return stop();
    uint32_t length = 0;
    if (!ReadU16(stream, length) || length < 2) return stop();
    const uint32_t n = length - 2;
    if (marker[1] == 0xEE) {
      const uint32_t wanted = infoBlock ? LoadLe32(infoBlock) : 0;
      if (wanted == 0 || n < static_cast<uint64_t>(wanted) + kTagSize) return Skip(stream, n) ? 0 : stop();
      unsigned char payload[0x10000];
      if (!ReadFull(stream, payload, n)) return stop();
      if (std::memcmp(payload, kTag, kTagSize) != 0) return 0;
      std::memcpy(infoBlock, payload + kTagSize, wanted);
      return 1;
    }
    if (!Skip(stream, n) || !ReadFull(stream, marker, 2)) return stop();
  }
}

int InsertFileInJpg(const wchar_t* jpegPath, const wchar_t* dataPath, const void* infoBlock) {
  return InsertFileInJpgTo(jpegPath, dataPath, infoBlock, jpegPath);
}

namespace {

// Everything before the data segments: SOI, a leading APP0 and the block.
// Leaves `in` where the picture's tail starts.
bool WriteCarrierHead(FILE* in, AtomicOutput& out, unsigned char* buffer, const void* infoBlock, uint32_t blockSize) {
  unsigned char* const payload = buffer + kHeadSize;
  unsigned char soi[2];
  if (!ReadFull(in, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8 || !out.Write(soi, 2)) return false;
  unsigned char marker[4];
  if (ReadFull(in, marker, 2) && marker[0] == 0xFF && marker[1] == 0xE0) {
    uint32_t length = 0;
    if (!ReadU16(in, length) || length < 2) return false;
    marker[2] = static_cast<unsigned char>(length >> 8);
    marker[3] = static_cast<unsigned char>(length & 0xFF);
    // Up to 65,533 bytes: the whole buffer holds it.
    if (!ReadFull(in, buffer, length - 2) || !out.Write(marker, 4) || !out.Write(buffer, length - 2)) return false;
  } else if (std::fseek(in, 2, SEEK_SET) != 0) {
    return false;
  }
  if (infoBlock) {
    PutHead(buffer, 0xEE, blockSize);
    std::memcpy(payload, infoBlock, blockSize);
    if (!out.Write(buffer, kHeadSize + blockSize)) return false;
  }
  return true;
}

// The picture and the block checked, the picture opened; 0 block size
// without a block. False when the insert is refused.
bool OpenPicture(const wchar_t* jpegPath, const void* infoBlock, File& in, int64_t& pictureSize, uint32_t& blockSize) {
  if (!jpegPath) return false;
  const fs::path picture = zx::ToPath(jpegPath);
  pictureSize = SizeOf(picture);
  if (pictureSize < static_cast<int64_t>(kMinPictureSize) || pictureSize > UINT32_MAX) return false;
  blockSize = infoBlock ? LoadLe32(infoBlock) : 0;
  if (infoBlock && blockSize > kPieceSize) return false;
  in = OpenRead(picture);
  return static_cast<bool>(in);
}

// The picture's tail after the data, then the rename over the target.
bool FinishCarrier(File& in, int64_t pictureSize, AtomicOutput& out) {
  const long tail = std::ftell(in.get());
  if (tail < 0) return false;
  // Data segments of an earlier insert right behind the new ones would read
  // as part of the new data: an empty comment ends the new run, and the old
  // segments stay in the file behind it.
  unsigned char next[2];
  if (ReadFull(in.get(), next, 2) && next[0] == 0xFF && next[1] == 0xEF) {
    static const unsigned char kEndOfRun[4] = {0xFF, 0xFE, 0x00, 0x02};
    if (!out.Write(kEndOfRun, sizeof kEndOfRun)) return false;
  }
  if (!out.CopyFrom(::fileno(in.get()), tail, static_cast<uint64_t>(pictureSize - tail))) return false;
  in.reset();
  return out.Commit();
}

// Segments a file's data is gathered in before it is written.
constexpr size_t kFileBatch = 16;

// Fills the slots from `fd` at `offset`; false on a read error or a file
// that ends early.
bool ReadPiecesAt(int fd, int64_t offset, iovec* slots, size_t count) {
  while (count > 0) {
    const ssize_t n = ::preadv(fd, slots, static_cast<int>(count), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    size_t got = static_cast<size_t>(n);
    while (count > 0 && got >= slots->iov_len) {
      got -= slots->iov_len;
      ++slots;
      --count;
    }
    if (count > 0) {
      slots->iov_base = static_cast<unsigned char*>(slots->iov_base) + got;
      slots->iov_len -= got;
    }
  }
  return true;
}

}  // namespace

int InsertFileInJpgTo(const wchar_t* jpegPath, const wchar_t* dataPath, const void* infoBlock, const wchar_t* outPath) {
  if (!jpegPath || !dataPath || !outPath) return 0;
  const int64_t dataSize = SizeOf(zx::ToPath(dataPath));
  if (dataSize <= 0 || dataSize > UINT32_MAX) return 0;
  File in;
  int64_t pictureSize = 0;
  uint32_t blockSize = 0;
  if (!OpenPicture(jpegPath, infoBlock, in, pictureSize, blockSize)) return 0;
  File source = OpenRead(zx::ToPath(dataPath));
  if (!source) return 0;
  AtomicOutput out(zx::ToPath(outPath));
  // Whole segments, heads and payloads, are gathered a batch at a time: one
  // read fills the payloads and one write passes the batch on (per-segment
  // calls, not the copying, would set the pace).
  constexpr size_t kSegment = kHeadSize + kPieceSize;
  const auto buffer = std::make_unique<unsigned char[]>(kSegment * kFileBatch);
  if (!WriteCarrierHead(in.get(), out, buffer.get(), infoBlock, blockSize)) return 0;
  int64_t at = 0;
  for (uint32_t left = static_cast<uint32_t>(dataSize); left > 0;) {
    iovec slots[kFileBatch];
    size_t count = 0, bytes = 0;
    for (; count < kFileBatch && left > 0; ++count) {
      const uint32_t piece = left < kPieceSize ? left : kPieceSize;
      unsigned char* segment = buffer.get() + count * kSegment;
      PutHead(segment, 0xEF, piece);
      slots[count] = {segment + kHeadSize, piece};
      bytes += kHeadSize + piece;
      left -= piece;
    }
    const size_t wanted = bytes - count * kHeadSize;
    if (!ReadPiecesAt(::fileno(source.get()), at, slots, count) || !out.Write(buffer.get(), bytes)) return 0;
    at += static_cast<int64_t>(wanted);
  }
  source.reset();
  return FinishCarrier(in, pictureSize, out) ? 1 : 0;
}

int InsertDataInJpgTo(const wchar_t* jpegPath, const void* infoBlock, const wchar_t* outPath,
                      const std::function<bool(const CarrierSink&)>& produce) {
  if (!jpegPath || !outPath || !produce) return 0;
  File in;
  int64_t pictureSize = 0;
  uint32_t blockSize = 0;
  if (!OpenPicture(jpegPath, infoBlock, in, pictureSize, blockSize)) return 0;
  AtomicOutput out(zx::ToPath(outPath));
  // Whole segments are gathered and written a batch at a time.
  constexpr size_t kSegment = kHeadSize + kPieceSize, kBatch = 16;
  const auto buffer = std::make_unique<unsigned char[]>(kSegment * kBatch);
  if (!WriteCarrierHead(in.get(), out, buffer.get(), infoBlock, blockSize)) return 0;
  size_t segments = 0, filled = 0;  // whole segments in the batch; bytes in the open one
  uint64_t total = 0;
  auto closeSegment = [&] {
    PutHead(buffer.get() + segments * kSegment, 0xEF, static_cast<uint32_t>(filled));
    ++segments;
    filled = 0;
  };
  auto writeBatch = [&] {
    const bool ok = out.Write(buffer.get(), segments * kSegment);
    segments = 0;
    return ok;
  };
  const CarrierSink sink = [&](const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (total + size > UINT32_MAX) return false;
    total += size;
    while (size > 0) {
      const size_t take = std::min<size_t>(size, kPieceSize - filled);
      std::memcpy(buffer.get() + segments * kSegment + kHeadSize + filled, p, take);
      filled += take;
      p += take;
      size -= take;
      if (filled == kPieceSize) {
        closeSegment();
        if (segments == kBatch && !writeBatch()) return false;
      }
    }
    return true;
  };
  if (!out.ok() || !produce(sink) || total == 0) return 0;
  // The short last segment, if any, then what the batch holds.
  size_t last = 0;
  if (filled > 0) {
    last = kHeadSize + filled;
    PutHead(buffer.get() + segments * kSegment, 0xEF, static_cast<uint32_t>(filled));
  }
  if (!out.Write(buffer.get(), segments * kSegment + last)) return 0;
  return FinishCarrier(in, pictureSize, out) ? 1 : 0;
}

int ExtractFileFromJpg(const wchar_t* jpegPath, const wchar_t* outPath, void* infoBlock) {
  if (!outPath) return 0;
  File in = OpenCarrier(jpegPath);
  if (!in || !FindDataRun(in.get(), infoBlock)) return 0;
  AtomicOutput out(zx::ToPath(outPath));
  if (!out.ok()) return 0;
  const auto buffer = std::make_unique<unsigned char[]>(0x10000);
  if (!ReadDataRun(in.get(), buffer.get(), [&](const unsigned char* p, size_t n) { return out.Write(p, n); }))
    return 0;
  in.reset();
  return out.Commit() ? 1 : 0;
}

int ReadJpgInfoBlock(const wchar_t* jpegPath, void* infoBlock) {
  if (!infoBlock) return 0;
  File in = OpenCarrier(jpegPath);
  return in ? FindJpgInfoBlock(in.get(), infoBlock) : 0;
}

uint32_t GetFileSizeByPath(const wchar_t* path, uint32_t* sizeHigh) {
  if (sizeHigh) *sizeHigh = 0;
  if (!path) return 0;
  struct stat st {};
  if (::stat(zx::ToPath(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}

std::vector<uint8_t> LoadFileFromJpg(const wchar_t* jpegPath, uint32_t* size) {
  if (size) *size = 0;
  File in = OpenCarrier(jpegPath);
  if (!in || !FindDataRun(in.get(), nullptr)) return {};
  std::vector<uint8_t> bytes;
  const auto buffer = std::make_unique<unsigned char[]>(0x10000);
  if (!ReadDataRun(in.get(), buffer.get(), [&](const unsigned char* p, size_t n) {
        bytes.insert(bytes.end(), p, p + n);
        return true;
      }))
    return {};
  if (size) *size = static_cast<uint32_t>(bytes.size());
  return bytes;
}
