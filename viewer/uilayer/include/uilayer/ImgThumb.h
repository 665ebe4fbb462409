// Image objects: reference-counted pictures that grid cells and animations
// hand to the skin engine, either a packed picture (a 40-byte header and its
// rows) or an encoded image file held in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Unknown.h"
#include "platform/vortal/Image.h"

namespace zx::vortal {
class Image;
}

// Kinds of data an image object holds.
inline constexpr uint32_t kThumbEncoded = 0;  // an image file's bytes
inline constexpr uint32_t kThumbPacked = 1;   // BITMAPINFOHEADER and rows

class IPz4ImgThumb : public IUnknown {
 public:
  virtual uint32_t GetKind() = 0;
  virtual void* GetData() = 0;
  virtual uint32_t GetSize() = 0;
  virtual void GetImageSize(int32_t* width, int32_t* height) = 0;
  virtual ~IPz4ImgThumb() = default;
};

// The layer's image object. The creator sets the data right after
// construction (SetData) or through CreateColorThumb. Owned data is freed
// (delete[]) when replaced and at destruction. The count changes atomically;
// the data does not change once the object is shared between threads.
class CPz4ImgThumbbase : public IPz4ImgThumb {
 public:
  CPz4ImgThumbbase();
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  uint32_t GetKind() override { return kind_; }
  void* GetData() override { return data_; }
  uint32_t GetSize() override { return size_; }
  // Without data (0, 0); packed: from the header; encoded: read by the
  // imaging platform's reader, (0, 0) when the bytes are no picture.
  void GetImageSize(int32_t* width, int32_t* height) override;
  ~CPz4ImgThumbbase() override;

  // The data becomes a 160 x 160 packed 32-bit picture of the colour; 1.
  int CreateColorThumb(uint32_t colour);
  // Hands over a buffer made with new[]; `owned` false leaves it the
  // caller's (it must outlive the object).
  void SetData(unsigned char* data, uint32_t size, uint32_t kind, bool owned = true);
  void SetCaption(const std::wstring& caption) { caption_ = caption; }
  const std::wstring& Caption() const { return caption_; }

 private:
  void FreeData();
  uint32_t size_ = 0;
  unsigned char* data_ = nullptr;
  uint32_t kind_ = 0;
  std::wstring caption_;
  std::atomic<uint32_t> refs_{1};
  bool owned_ = true;
};

// The engine picture of an image object (a new reference), or null when it
// holds nothing the engine reads.
zx::vortal::Image* MakeEngineImage(IPz4ImgThumb* thumb);
