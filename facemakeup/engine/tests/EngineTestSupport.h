// Pictures and a recording owner for the engine's tests.
#pragma once

#include <png.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FaceMakeupEngine.h"
#include "util/Pz4ImgFunc.h"

namespace enginetest {

// Top-first BGR rows without padding.
struct Bgr {
  int32_t width = 0, height = 0;
  // Holds width * height * 3 bytes, so pixel (x, y) starts at (y * width + x) * 3.
  std::vector<uint8_t> px;
};

// False means out is unusable: a failed open leaves it untouched, while a failed decode has
// already set its size.
inline bool ReadPng(const std::string& path, Bgr* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  // Set before PNG_IMAGE_SIZE, which derives the byte count from the format: three bytes a pixel
  // here.
  img.format = PNG_FORMAT_BGR;
  out->width = static_cast<int32_t>(img.width);
  out->height = static_cast<int32_t>(img.height);
  out->px.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
}

// A bottom-up DIB holding the rows.
inline IPzDib* ToDib(const Bgr& p) {
  // The caller owns the returned DIB and must Release it.
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(p.width, p.height, 24);
  // Rows are flipped and copied singly because the DIB's stride may include padding: with 48 rows,
  // row 0 lands in DIB row 47.
  for (int32_t y = 0; y < p.height; ++y)
    std::memcpy(dib->GetBits() + static_cast<size_t>(p.height - 1 - y) * dib->GetStride(),
                &p.px[static_cast<size_t>(y) * p.width * 3], static_cast<size_t>(p.width) * 3);
  return dib;
}

// Expects a 24-bit DIB with positive biHeight; dib stays the caller's.
inline Bgr FromDib(IPzDib* dib) {
  Bgr p;
  p.width = dib->GetBitmapInfoHeader()->biWidth;
  p.height = dib->GetBitmapInfoHeader()->biHeight;
  p.px.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (int32_t y = 0; y < p.height; ++y)
    std::memcpy(&p.px[static_cast<size_t>(y) * p.width * 3],
                dib->GetBits() + static_cast<size_t>(p.height - 1 - y) * dib->GetStride(), static_cast<size_t>(p.width) * 3);
  return p;
}

class RecordingOwner : public IMakeupEngineOwner {
 public:
  void SetResultDib(IPzDib* dib) override {
    // Copied before locking, so readers wait only for the move.
    Bgr copy = FromDib(dib);
    std::lock_guard<std::mutex> g(lock_);
    last_ = std::move(copy);
    ++handed_;
    changed_.notify_all();
  }
  bool HostPresent() override { return true; }
  void BeginWait() override { ++waits_; }
  void EndWait() override {}

  int handed() {
    std::lock_guard<std::mutex> g(lock_);
    return handed_;
  }
  // Returns a copy that later results cannot alter; it is empty until the first result arrives.
  Bgr last() {
    std::lock_guard<std::mutex> g(lock_);
    return last_;
  }
  int waits_ = 0;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  Bgr last_;
  int handed_ = 0;
};

// What the page does when faces are found: every row's defaults for all
// faces, then the default effects.
inline void StoreDefaults(CFaceMakeupEngine& engine) {
  // Needs the picture set first. Colours stay unchosen, m_applyToAll remains 1 afterwards, and
  // rendering waits for the caller's Process.
  engine.CreateFaceSettings();
  engine.m_applyToAll = 1;
  for (const EffectRow& row : EffectTable) {
    engine.SetLevel(row.lowBit, row.highBit, DefaultLevel(row.lowBit, row.highBit));
    engine.SetSecondValue(row.lowBit, row.highBit, DefaultSecondValue(row.lowBit, row.highBit));
  }
}

}  // namespace enginetest
