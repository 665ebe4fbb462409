// The view page's thumbnails: CVistelleImgThumb, an image object that either
// wraps a thumbnail some other service made or decodes one from the picture
// file, and CVistelleThumbItem, one cell of the page's thumbnail strip.
//
// A decoded thumbnail fits 160 x 160 (small pictures are enlarged to fit),
// is upright by the file's EXIF orientation the way the full picture is, and
// is a packed 24-bit picture (header and bottom-up rows). A file that cannot
// be read leaves the thumbnail empty: kind 1, no data, size 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "uilayer/ImgThumb.h"
#include "uilayer/TemplGridItem.h"

namespace viewpage {

inline constexpr int kThumbFit = 160;

// A decoded thumbnail's pixels: 24-bit BGR, top row first, rows padded to
// four bytes.
struct ThumbPixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rows;
  int Stride() const { return ((width * 24 + 31) / 32) * 4; }
};

// The orientation's turn as the full picture gets it (degrees, positive
// counter-clockwise), for a picture stored `width` x `height`: only pictures
// stored wider than high are turned, and mirrored orientations are not.
double UprightTurn(int orientation, int width, int height);

// The EXIF orientation (1 to 8) in an APP1 block's bytes ("Exif\0\0" and a
// TIFF header), 0 when absent or unreadable.
int ExifOrientation(const unsigned char* app1, size_t size);

// The smallest scale M/8 (M from 1 to 8) at which a JPEG of `width` x
// `height` decodes to at least `fitW` x `fitH`; 8 when even the full size is
// smaller.
int JpegScaleEighths(int width, int height, int fitW, int fitH);

// The thumbnail of a JPEG: decoded at JpegScaleEighths of its fit-in size,
// resampled once to that size by area averaging, turned upright. False for
// a file that is no JPEG libjpeg-turbo reads whole, or too large.
bool DecodeJpegThumb(const std::wstring& path, int fitW, int fitH, ThumbPixels* out);
// The same from a full decode through the imaging platform (every format
// it reads), the reference the JPEG path is measured against.
bool DecodeThumbByPlatform(const std::wstring& path, int fitW, int fitH, ThumbPixels* out);

}  // namespace viewpage

// Gives thumbnails that another service already made (the media browser's
// cache); null when it has none for the path.
class IVistelleThumbnailer {
 public:
  // One reference for the caller, or null.
  virtual IPz4ImgThumb* GetThumbnail(const wchar_t* path) = 0;

 protected:
  ~IVistelleThumbnailer() = default;
};

class CVistelleImgThumb : public IPz4ImgThumb {
 public:
  // Holds one reference to `wrapped` when given.
  explicit CVistelleImgThumb(IPz4ImgThumb* wrapped = nullptr);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  uint32_t GetKind() override;
  void* GetData() override;
  uint32_t GetSize() override;
  void GetImageSize(int32_t* width, int32_t* height) override;

  // Decodes the file's thumbnail; empty (the target the fit-in size when the
  // file's size could be read) when it cannot.
  void LoadFromFile(const wchar_t* path);

 protected:
  ~CVistelleImgThumb() override;

 private:
  std::vector<unsigned char> data_;  // packed picture; empty when none
  int32_t targetWidth_ = viewpage::kThumbFit, targetHeight_ = viewpage::kThumbFit;
  IPz4ImgThumb* wrapped_ = nullptr;
  std::atomic<uint32_t> refs_{1};
};

// One picture of the strip. LoadContent runs on the strip's job thread; the
// rest on the UI thread. The thumbnail is set once, by LoadContent.
class CVistelleThumbItem : public IPz4TemplGridItem {
 public:
  // The thumbnailer is not referenced and may be null.
  CVistelleThumbItem(const std::wstring& path, IVistelleThumbnailer* thumbnailer);
  ~CVistelleThumbItem() override;
  int IsContentReady() override { return thumb_.load() ? 1 : 0; }
  int LoadContent() override;
  IPz4ImgThumb* GetPicture() override;
  // Also keeps the picture's shape: the image child is fitted and centred
  // in its parent (a frame of the cell) rather than stretched over it.
  void UpdateContent(zx::vortal::Control* control) override;
  // The thumbnail (not referenced): when none is loaded yet, only the
  // thumbnailer is asked, never the file.
  CVistelleImgThumb* GetThumbnail();
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
  std::atomic<CVistelleImgThumb*> thumb_{nullptr};  // referenced
  IVistelleThumbnailer* thumbnailer_;
};
