/*
 * Holds one picture in memory, as a packed bitmap or as the bytes of an image file, and turns it
 * into an engine image on request. The kind decides how the size is read and how the engine is
 * told to interpret the bytes. An ownership flag set along with the buffer decides whether it is
 * freed on replacement and destruction.
 */
#include "uilayer/ImgThumb.h"

#include <cstring>

#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzDbg.h"

CPz4ImgThumbbase::CPz4ImgThumbbase() { PZDBG::IncreasePair(L"CPz4ImgThumbbase"); }

CPz4ImgThumbbase::~CPz4ImgThumbbase() {
  FreeData();
  PZDBG::DecreasePair(L"CPz4ImgThumbbase");
}

HRESULT CPz4ImgThumbbase::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPz4ImgThumbbase::AddRef() { return ++refs_; }

uint32_t CPz4ImgThumbbase::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

void CPz4ImgThumbbase::FreeData() {
  // Reads the flag that belongs to the current buffer, so callers must change owned_ only after
  // this call.
  if (owned_) delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

void CPz4ImgThumbbase::SetData(unsigned char* data, uint32_t size, uint32_t kind, bool owned) {
  // Passing the buffer already held only updates its size, kind and ownership; freeing it here
  // would leave data_ dangling.
  if (data != data_) FreeData();
  data_ = data;
  size_ = data ? size : 0;
  kind_ = kind;
  owned_ = owned;
}

void CPz4ImgThumbbase::GetImageSize(int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  // Twelve bytes reach just past the width at offset 4 and the height at offset 8. The height
  // keeps its sign, so a top-down bitmap reports a negative one.
  if (data_ && kind_ == kThumbPacked && size_ >= 12) {
    std::memcpy(&w, data_ + 4, 4);
    std::memcpy(&h, data_ + 8, 4);
  } else if (data_ && kind_ == kThumbEncoded) {
    if (_FILESTREAM* stream = CreateMemoryStream(data_, 0, size_)) {
      LUMO_IMAGE_INFO info{};
      info.size = sizeof info;
      info.version = 1;
      if (LumoImageReader* reader =
              lumoIOOpenImage(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), stream, &info, 0, 0)) {
        w = info.width;
        h = info.height;
        // The reader works on the stream, so it is closed before the stream is destroyed.
        lumoIOCloseImage(reader);
      }
      DestroyMemoryStream(stream);
    }
  }
  if (width) *width = w;
  if (height) *height = h;
}

int CPz4ImgThumbbase::CreateColorThumb(uint32_t colour) {
  FreeData();
  unsigned char* out = nullptr;
  int size = CPz4ImgFunc::CreateColorDib(colour, 160, 160, &out);
  data_ = out;
  // If no buffer was made, the object is left empty and the result is still 1; GetData tells the
  // two cases apart.
  size_ = out ? static_cast<uint32_t>(size) : 0;
  owned_ = true;
  kind_ = kThumbPacked;
  return 1;
}

zx::vortal::Image* MakeEngineImage(IPz4ImgThumb* thumb) {
  if (!thumb || !thumb->GetData() || thumb->GetSize() == 0) return nullptr;
  return zx::vortal::Image::Create(thumb->GetKind() == kThumbPacked ? zx::vortal::kImagePackedDib
                                                                    : zx::vortal::kImageFileBytes,
                                   thumb->GetData(), thumb->GetSize());
}
