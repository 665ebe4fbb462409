// Thumbnails of picture files: packed 24-bit pictures fitted into a square,
// upright by the file's EXIF orientation, kept per path and modification
// time. Whether a file is a picture is decided by its content.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Counted.h"
#include "platform/galvista/GXComponent.h"

namespace galvista {

using PackedPicture = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr int kThumbBox = 160;

// True when the imaging layer reads the file as a picture.
bool IsPicture(const std::filesystem::path& file);

// A 40-byte header and bottom-up rows (stride padded to 4) of the picture
// fitted into box x box, never enlarged; null for no picture.
PackedPicture MakePackedThumbnail(const std::filesystem::path& file, int box);

// The mark a cell shows for a file that reads as a picture but cannot be
// decoded (a cut or damaged file): a framed sheet crossed out in red.
PackedPicture BrokenMark();

// Width and height from a packed picture's header.
bool PackedSize(const std::vector<uint8_t>& packed, int32_t* width, int32_t* height);

// The thumbnailer object; thread-safe, so the view's worker and the host
// may both ask it.
class CGXThumbnailer final : public Counted<IGXThumbnailer> {
 public:
  CGXThumbnailer() = default;
  HRESULT GetThumbnail(int32_t reserved1, const char16_t* path, uint32_t flags, int32_t reserved2,
                       IGXThumbnail** thumbnail) override;

  // The cached or newly made thumbnail of a file, null for no picture.
  PackedPicture Thumbnail(const std::filesystem::path& file);

 private:
  ~CGXThumbnailer() override = default;
  struct Entry {
    std::filesystem::file_time_type stamp;
    uintmax_t size = 0;
    PackedPicture picture;  // null: not a picture
    std::list<std::wstring>::iterator age;
  };
  // Enough for a few folders' worth of scrolling; the oldest goes first.
  static constexpr size_t kCacheEntries = 2000;
  std::mutex mutex_;
  std::map<std::wstring, Entry> cache_;
  std::list<std::wstring> ages_;  // most recent first
};

// One thumbnail: kind 1 and the packed picture.
class CGXThumbnail final : public Counted<IGXThumbnail> {
 public:
  explicit CGXThumbnail(PackedPicture picture) : picture_(std::move(picture)) {}
  void* GetData() override { return const_cast<uint8_t*>(picture_->data()); }
  uint32_t GetSize() override { return static_cast<uint32_t>(picture_->size()); }
  HRESULT GetImageSize(int32_t* width, int32_t* height) override;
  uint32_t GetKind() override { return kGXThumbPacked; }

 private:
  PackedPicture picture_;
};

}  // namespace galvista
