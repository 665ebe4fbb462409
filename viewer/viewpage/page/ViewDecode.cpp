#include "viewpage/ViewDecode.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace viewpage {

namespace {

int64_t CeilShift(int64_t side, int level) { return (side + (int64_t{1} << level) - 1) >> level; }

bool StartsAsJpeg(const std::wstring& path) {
  FILE* file = std::fopen(zx::ToPath(path).c_str(), "rb");
  if (!file) return false;
  unsigned char magic[3] = {};
  const bool jpeg = std::fread(magic, 1, 3, file) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  std::fclose(file);
  return jpeg;
}

}  // namespace

int SharpLevel(int width, int height, int viewW, int viewH) {
  if (width <= 0 || height <= 0 || viewW <= 0 || viewH <= 0) return 0;
  // A turned picture shows its stored height across: fit both ways and keep
  // the larger need, so that the level serves either.
  const double upright = std::min({1.0, static_cast<double>(viewW) / width, static_cast<double>(viewH) / height});
  const double turned = std::min({1.0, static_cast<double>(viewW) / height, static_cast<double>(viewH) / width});
  const double need = std::max(upright, turned);
  int level = 0;
  while (level < 3 && CeilShift(width, level + 1) >= need * width && CeilShift(height, level + 1) >= need * height)
    ++level;
  return level;
}

IPzDib* DecodeForView(const std::wstring& path, int viewW, int viewH, bool* reduced) {
  if (reduced) *reduced = false;
  int width = 0, height = 0;
  const int level = StartsAsJpeg(path) && CPz4ImgFunc::GetImgFileDimension(path.c_str(), width, height, 0)
                        ? SharpLevel(width, height, viewW, viewH)
                        : 0;
  if (level == 0) return CPz4ImgFunc::OpenImg2PzDib(path.c_str(), 1, nullptr, nullptr);
  void* picture = CPz4ImgFunc::OpenImgFile(path.c_str(), static_cast<enDeflateLevel>(level));
  if (!picture) return nullptr;
  // Turned upright exactly when the full decode would be: by the stored size.
  if (width > height) CPz4ImgFunc::RotateEXIFPic(picture, CPz4ImgFunc::GetFileOrientation(picture));
  if (!picture) return nullptr;
  void* layer = lumoRemoveLayer(picture, 1, 0);
  lumoDestroyPicture(picture);
  if (!layer) return nullptr;
  IPzDib* dib = CPz4ImgFunc::LumoLayer2PzDib(layer);
  lumoDestroyLayer(layer);
  if (dib && reduced) *reduced = true;
  return dib;
}

ViewDecodeJob::ViewDecodeJob(std::wstring path, int viewW, int viewH) : path_(std::move(path)) {
  result_ = std::async(std::launch::async, [path = path_, viewW, viewH] {
    Result r;
    r.picture = DecodeForView(path, viewW, viewH, &r.reduced);
    if (!r.picture) return r;
    const BITMAPINFOHEADER* h = r.picture->GetBitmapInfoHeader();
    CPz4ImgFunc::VFlipDib(r.picture->GetBits(), r.picture->GetStride(), h->biHeight < 0 ? -h->biHeight : h->biHeight);
    r.unedited = CPz4ImgFunc::CopyPzDib(r.picture);
    if (!r.unedited) {
      r.picture->Release();
      r.picture = nullptr;
    }
    return r;
  });
}

ViewDecodeJob::~ViewDecodeJob() {
  IPzDib* picture = nullptr;
  IPzDib* unedited = nullptr;
  bool reduced = false;
  if (Take(&picture, &unedited, &reduced)) {
    picture->Release();
    unedited->Release();
  }
}

bool ViewDecodeJob::Ready() const {
  return !result_.valid() || result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool ViewDecodeJob::Take(IPzDib** picture, IPzDib** unedited, bool* reduced) {
  *picture = *unedited = nullptr;
  *reduced = false;
  if (!result_.valid()) return false;
  const Result r = result_.get();
  *picture = r.picture;
  *unedited = r.unedited;
  *reduced = r.reduced;
  return r.picture != nullptr;
}

}  // namespace viewpage
