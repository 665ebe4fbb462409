// visagio-render: the make-up engine on a PNG, without windows.
//
//   visagio-render faces PICTURE
//   visagio-render landmarks PICTURE OUT.png
//   visagio-render render PICTURE OUT.png [EFFECTS] [--async]
//   visagio-render colours FILE
//
// Exit 0, 1 when the picture has no face, 2 for bad input.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/ColourTable.h"
#include "engine/EffectSettings.h"
#include "engine/FaceMakeupEngine.h"
#include "util/Pz4ImgFunc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Top-first BGR rows without padding.
struct Bgr {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> px;
};

// Reads any PNG as 8-bit BGR, letting libpng convert the stored format. The version must be set
// before the read begins, and the format before PNG_IMAGE_SIZE, which works out the byte count
// from it. A row stride of 0 means rows without padding. With no background given, transparent
// pixels are blended onto the buffer, which is black when the caller passes an empty Bgr.
bool ReadPng(const char* path, Bgr* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_BGR;
  out->width = static_cast<int32_t>(img.width);
  out->height = static_cast<int32_t>(img.height);
  out->px.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
}

bool WritePng(const char* path, const Bgr& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(p.width);
  img.height = static_cast<png_uint_32>(p.height);
  img.format = PNG_FORMAT_BGR;
  return png_image_write_to_file(&img, path, 0, p.px.data(), 0, nullptr) != 0;
}

// Gives a 24-bit DIB that the caller must release, or null. DIB rows run bottom-up and may be
// padded, so each row is copied alone: with height 3, picture row 0 goes to DIB row 2.
IPzDib* ToDib(const Bgr& p) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(p.width, p.height, 24);
  if (!dib) return nullptr;
  for (int32_t y = 0; y < p.height; ++y)
    std::memcpy(dib->GetBits() + static_cast<size_t>(p.height - 1 - y) * dib->GetStride(),
                &p.px[static_cast<size_t>(y) * p.width * 3], static_cast<size_t>(p.width) * 3);
  return dib;
}

// The reverse of ToDib, with the same row flip. It copies 3 bytes per pixel, so the DIB must be a
// 24-bit one.
Bgr FromDib(IPzDib* dib) {
  Bgr p;
  p.width = dib->GetBitmapInfoHeader()->biWidth;
  p.height = dib->GetBitmapInfoHeader()->biHeight;
  p.px.resize(static_cast<size_t>(p.width) * p.height * 3);
  for (int32_t y = 0; y < p.height; ++y)
    std::memcpy(&p.px[static_cast<size_t>(y) * p.width * 3],
                dib->GetBits() + static_cast<size_t>(p.height - 1 - y) * dib->GetStride(),
                static_cast<size_t>(p.width) * 3);
  return p;
}

class ToolOwner : public IMakeupEngineOwner {
 public:
  void SetResultDib(IPzDib* dib) override {
    // The pixels are copied before the lock is taken, so readers wait only for the move. The time
    // is noted after the copy, which therefore counts towards pass-ms.
    Bgr copy = FromDib(dib);
    std::lock_guard<std::mutex> g(lock_);
    last_ = std::move(copy);
    at_ = Clock::now();
    ++handed_;
  }
  bool HostPresent() override { return true; }
  void BeginWait() override {}
  void EndWait() override {}
  int handed() {
    std::lock_guard<std::mutex> g(lock_);
    return handed_;
  }
  Bgr last() {
    std::lock_guard<std::mutex> g(lock_);
    return last_;
  }
  Clock::time_point at() {
    std::lock_guard<std::mutex> g(lock_);
    return at_;
  }

 private:
  std::mutex lock_;
  Bgr last_;
  Clock::time_point at_{};
  int handed_ = 0;
};

int Usage() {
  std::fprintf(stderr,
               "usage: visagio-render faces PICTURE\n"
               "       visagio-render landmarks PICTURE OUT.png\n"
               "       visagio-render render PICTURE OUT.png [EFFECTS] [--async]\n"
               "       visagio-render colours FILE\n");
  return 2;
}

// The picture as a top-first DIB copy with its faces; 0, 1 no face, 2 unreadable.
int LoadFaces(const char* path, Bgr* picture, std::vector<LiRect>* faces) {
  if (!ReadPng(path, picture)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  IPzDib* dib = ToDib(*picture);
  if (!dib) return 2;
  // ToDib left the rows bottom-up; flipping them makes the face rectangles count from the top,
  // like the rows of picture, which Landmarks uses together with them.
  CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), picture->height);
  LiRect* rects = nullptr;
  int32_t count = 0;
  const int32_t r = CFaceMakeupEngine::DetectFaces(dib, &rects, &count);
  dib->Release();
  // On any result but 0 the list stays empty and the function returns 1. The array belongs to this
  // function either way, and deleting a null one does nothing.
  if (r == 0) faces->assign(rects, rects + count);
  delete[] rects;
  return faces->empty() ? 1 : 0;
}

int Faces(const char* path) {
  Bgr picture;
  std::vector<LiRect> faces;
  const int r = LoadFaces(path, &picture, &faces);
  // Only an unreadable picture stops here. Without a face the closing "faces 0" line is still
  // printed and 1 is returned.
  if (r == 2) return 2;
  for (const LiRect& f : faces) std::printf("face %d %d %d %d\n", f.left, f.top, f.right, f.bottom);
  std::printf("faces %zu\n", faces.size());
  return r;
}

int Landmarks(const char* path, const char* out) {
  Bgr picture;
  std::vector<LiRect> faces;
  const int r = LoadFaces(path, &picture, &faces);
  if (r != 0) return r;
  for (size_t f = 0; f < faces.size(); ++f) {
    fcx_point points[FCX_LANDMARKS] = {};
    // A face whose search does not succeed is skipped but keeps its number, so the printed face
    // numbers can have gaps.
    if (CFaceMakeupEngine::SearchLandmarks(picture.px.data(), picture.width, picture.height, picture.width * 3,
                                           &faces[f], points, FCX_LANDMARKS) != 1)
      continue;
    for (int k = 0; k < FCX_LANDMARKS; ++k) {
      std::printf("point %zu %d %d %d\n", f, k, points[k].x, points[k].y);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int32_t x = points[k].x + dx, y = points[k].y + dy;
          // The green 3 x 3 mark is clipped at the border, since a point on or near the edge has
          // neighbours outside the buffer.
          if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
          uint8_t* p = &picture.px[(static_cast<size_t>(y) * picture.width + x) * 3];
          p[0] = 0;
          p[1] = 255;
          p[2] = 0;
        }
    }
  }
  return WritePng(out, picture) ? 0 : 2;
}

// Stores both default values for each row of the effect table. Render calls it before the first
// request and again before each repeated one.
void StoreDefaults(CFaceMakeupEngine& engine) {
  for (const EffectRow& row : EffectTable) {
    engine.SetLevel(row.lowBit, row.highBit, DefaultLevel(row.lowBit, row.highBit));
    engine.SetSecondValue(row.lowBit, row.highBit, DefaultSecondValue(row.lowBit, row.highBit));
  }
}

int Render(const char* path, const char* out, uint32_t effects, bool async) {
  Bgr picture;
  if (!ReadPng(path, &picture)) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  IPzDib* dib = ToDib(picture);
  if (!dib) return 2;
  // Declared before the engine, which is given its address, so that it is destroyed after the
  // engine.
  ToolOwner owner;
  CFaceMakeupEngine engine(&owner);
  engine.SetPicture(dib);
  dib->Release();
  if (engine.GetFaceCount() == 0) {
    return 1;
  }
  engine.CreateFaceSettings();
  engine.m_applyToAll = 1;
  StoreDefaults(engine);
  // The clock starts after loading and face detection, so pass-ms covers only the span from the
  // request to the last result handed over.
  const Clock::time_point start = Clock::now();
  if (!async) {
    engine.Process(effects, 0, 0);
  } else {
    // The tool's message loop: a tick every 5 ms; for the first 200 ms the
    // same levels are stored and the request repeated every 20 ms.
    engine.Process(effects, 0, 1);
    Clock::time_point lastTick = start, lastRequest = start;
    Clock::duration longest{};
    for (;;) {
      // A late tick makes this return at once, and the next one is planned from the actual time,
      // so delays do not add up. The gap includes the work done since the last tick: if Process
      // held this thread for 40 ms, longest would be at least 40 ms.
      std::this_thread::sleep_until(lastTick + std::chrono::milliseconds(5));
      const Clock::time_point now = Clock::now();
      longest = std::max(longest, now - lastTick);
      lastTick = now;
      const bool early = now - start < std::chrono::milliseconds(200);
      // Requests are at least 20 ms apart and end before 200 ms, which allows nine repeats at
      // most.
      if (early && now - lastRequest >= std::chrono::milliseconds(20)) {
        StoreDefaults(engine);
        engine.Process(effects, 0, 1);
        lastRequest = now;
      }
      // An idle engine does not end the loop during the first 200 ms, because more requests are
      // still to come.
      if (!early && !engine.IsRendering()) break;
    }
    std::printf("ui-gap-ms %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  }
  engine.WaitIdle();
  // Checked only after WaitIdle, when a running pass has had its chance to hand over a result.
  if (owner.handed() == 0) return 2;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(owner.at() - start).count();
  if (!WritePng(out, owner.last())) return 2;
  std::printf("pass-ms %lld\n", static_cast<long long>(ms));
  return 0;
}

void PrintList(const char* name, const std::vector<uint32_t>& colours) {
  std::printf("%s", name);
  for (uint32_t c : colours) std::printf(" 0x%06X", c);
  std::printf("\n");
}

int Colours(const char* path) {
  ColourTable table;
  // Each wide character takes at least one byte of the path, so its byte length plus the
  // terminator is always enough room.
  std::vector<wchar_t> wide(std::strlen(path) + 1);
  const size_t n = std::mbstowcs(wide.data(), path, wide.size());
  if (n == static_cast<size_t>(-1)) return 2;
  ReadColourTable(std::wstring(wide.data(), n), table);
  PrintList("EyeShadowList", table.eyeShadow);
  PrintList("LipstickList", table.lipstick);
  PrintList("BlushList", table.blush);
  PrintList("IrisList", table.iris);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Needed before Colours, whose mbstowcs decodes the path by the user's locale.
  std::setlocale(LC_CTYPE, "");
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "faces" && argc == 3) return Faces(argv[2]);
  if (command == "landmarks" && argc == 4) return Landmarks(argv[2], argv[3]);
  if (command == "colours" && argc == 3) return Colours(argv[2]);
  if (command == "render" && argc >= 4) {
    // The effect mask used when none is given on the command line.
    uint32_t effects = 0x12201;
    bool async = false;
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], "--async") == 0) {
        async = true;
        continue;
      }
      char* end = nullptr;
      const unsigned long v = std::strtoul(argv[i], &end, 16);
      // The mask is hexadecimal, with or without 0x. An empty argument or leftover characters, as
      // in "12g", give the usage text; of several masks the last one counts.
      if (!*argv[i] || *end) return Usage();
      effects = static_cast<uint32_t>(v);
    }
    return Render(argv[2], argv[3], effects, async);
  }
  return Usage();
}
