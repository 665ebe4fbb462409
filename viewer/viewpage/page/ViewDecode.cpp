/*
 * Decodes a picture file for display, using a reduced JPEG decode when the view needs no more
 * pixels. DecodeForView checks the file's first bytes, lets SharpEighths choose a level, and goes
 * through the ordinary full open or through ImportEighths. ViewDecodeJob runs the same decode on
 * its own thread, adds a row flip and an untouched second copy, and hands both pictures over once
 * through Take.
 */
#include "viewpage/ViewDecode.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <utility>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace viewpage {

namespace {

// Rounds up: side 1001 at 3/8 is 375.375 and gives 376. The 64-bit type keeps the product from
// overflowing.
int64_t CeilEighths(int64_t side, int eighths) { return (side * eighths + 7) / 8; }

// Goes by the file's first three bytes, not its extension; a shorter or unopenable file counts as
// no JPEG.
bool StartsAsJpeg(const std::wstring& path) {
  FILE* file = std::fopen(zx::ToPath(path).c_str(), "rb");
  if (!file) return false;
  unsigned char magic[3] = {};
  const bool jpeg = std::fread(magic, 1, 3, file) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  std::fclose(file);
  return jpeg;
}

// The file's picture with each side at eighths/8 (rounded up), through the
// image library as the platform set it up.
void* ImportEighths(const std::wstring& path, int eighths) {
  LUMO_FILE_RECORD file{};
  // One element must stay free: the record starts zeroed and the copy adds no terminator, so the
  // last zero ends the path.
  if (path.empty() || path.size() >= std::size(file.path)) return nullptr;
  std::wmemcpy(file.path, path.c_str(), path.size());
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.channelFlags = LUMO_CHANNELS_NO_ALPHA;
  request.planeOption = 1;
  request.mode = LUMO_MODE_EIGHTHS;
  request.level = eighths;
  void* picture = lumoCreatePicture(0);
  if (!picture) return nullptr;
  // On failure the picture is destroyed here; on success the caller owns it and must destroy it.
  if (lumoImportToPicture(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), &file, picture, &request) != 0) {
    lumoDestroyPicture(picture);
    return nullptr;
  }
  return picture;
}

}  // namespace

// Gives the smallest level from 1 to 8 whose decoded sides cover what the view shows. Level 8
// means the whole picture and is also the answer for unknown sizes.
int SharpEighths(int width, int height, int viewW, int viewH) {
  if (width <= 0 || height <= 0 || viewW <= 0 || viewH <= 0) return 8;
  // A turned picture shows its stored height across: fit both ways and keep
  // the larger need, so that the level serves either.
  const double upright = std::min({1.0, static_cast<double>(viewW) / width, static_cast<double>(viewH) / height});
  const double turned = std::min({1.0, static_cast<double>(viewW) / height, static_cast<double>(viewH) / width});
  const double need = std::max(upright, turned);
  int eighths = 1;
  // For 4000x3000 in a 1000x800 view, upright needs 0.25 and turned 0.2, so 0.25 counts. Level 1
  // gives 500x375, too small; level 2 gives 1000x750, which is enough.
  while (eighths < 8 && (CeilEighths(width, eighths) < need * width || CeilEighths(height, eighths) < need * height))
    ++eighths;
  return eighths;
}

IPzDib* DecodeForView(const std::wstring& path, int viewW, int viewH, bool* reduced) {
  if (reduced) *reduced = false;
  int width = 0, height = 0;
  const int eighths = StartsAsJpeg(path) && CPz4ImgFunc::GetImgFileDimension(path.c_str(), width, height, 0)
                          ? SharpEighths(width, height, viewW, viewH)
                          : 8;
  // Files that are not JPEG, or whose size cannot be read, also land here, and *reduced stays
  // false.
  if (eighths == 8) return CPz4ImgFunc::OpenImg2PzDib(path.c_str(), 1, nullptr, nullptr);
  void* picture = ImportEighths(path, eighths);
  if (!picture) return nullptr;
  // Turned upright exactly when the full decode would be: by the stored size.
  if (width > height) CPz4ImgFunc::RotateEXIFPic(picture, CPz4ImgFunc::GetFileOrientation(picture));
  if (!picture) return nullptr;
  // The layer is taken out of the picture first, so each is destroyed separately: the picture now,
  // the layer once the dib is made from it.
  void* layer = lumoRemoveLayer(picture, 1, 0);
  lumoDestroyPicture(picture);
  if (!layer) return nullptr;
  IPzDib* dib = CPz4ImgFunc::LumoLayer2PzDib(layer);
  lumoDestroyLayer(layer);
  if (dib && reduced) *reduced = true;
  return dib;
}

ViewDecodeJob::ViewDecodeJob(std::wstring path, int viewW, int viewH) : path_(std::move(path)) {
  // The worker captures copies of the path and view size and reaches no member of the job.
  result_ = std::async(std::launch::async, [path = path_, viewW, viewH] {
    Result r;
    r.picture = DecodeForView(path, viewW, viewH, &r.reduced);
    if (!r.picture) return r;
    const BITMAPINFOHEADER* h = r.picture->GetBitmapInfoHeader();
    CPz4ImgFunc::VFlipDib(r.picture->GetBits(), r.picture->GetStride(), h->biHeight < 0 ? -h->biHeight : h->biHeight);
    r.unedited = CPz4ImgFunc::CopyPzDib(r.picture);
    // Both pictures or neither: Take reports success by the first alone, and its callers then use
    // the second without a check.
    if (!r.unedited) {
      r.picture->Release();
      r.picture = nullptr;
    }
    return r;
  });
}

// Take waits for a worker still running, so its pictures are released here rather than leaked. If
// they were already taken, it returns false and nothing is released twice.
ViewDecodeJob::~ViewDecodeJob() {
  IPzDib* picture = nullptr;
  IPzDib* unedited = nullptr;
  bool reduced = false;
  if (Take(&picture, &unedited, &reduced)) {
    picture->Release();
    unedited->Release();
  }
}

// Also true once the result has been taken, so a caller polling on it does not wait forever.
bool ViewDecodeJob::Ready() const {
  return !result_.valid() || result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool ViewDecodeJob::Take(IPzDib** picture, IPzDib** unedited, bool* reduced) {
  *picture = *unedited = nullptr;
  *reduced = false;
  if (!result_.valid()) return false;
  // Blocks until the worker is done and empties the future; a second call gets false and null
  // pointers.
  const Result r = result_.get();
  *picture = r.picture;
  *unedited = r.unedited;
  *reduced = r.reduced;
  return r.picture != nullptr;
}

}  // namespace viewpage
