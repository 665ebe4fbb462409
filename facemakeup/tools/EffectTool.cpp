// visagio-effect: runs skin smoothing or skin whitening on a PNG the way the
// make-up engine does (YUYV, in place, process heap) and writes the result.
//
//   visagio-effect smooth|whiten IN.png OUT.png --face L,T,R,B
//                  [--landmarks FILE] [--level N] [--mode M] [--flag F]
//   visagio-effect spots|teeth|darkcircle IN.png OUT.png --face L,T,R,B
//                  --landmarks FILE [--level N] [--mode M]
//
// spots: mode 34 and level 50 unless given; teeth: level 80 unless given,
// orientation code 1; darkcircle takes no setting. Spots and dark circles
// need the landmarks.
//
// The landmark file holds the face's 95 points as "x y" pairs, one a line.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "darkcircle/DarkCircle.h"
#include "skinsmooth/SkinSmooth.h"
#include "skinwhite/SkinWhite.h"
#include "spotclean/SpotClean.h"
#include "teethwhite/TeethWhite.h"

namespace {

// ReadPng, WritePng and the conversion record in main all work out the row pitch from w again, so
// the three must keep the same formula.
struct Rgb {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;  // B, G, R rows, pitch liAlign4(3w)
};

// Setting the format between the two libpng calls makes the library convert any PNG type to 8-bit
// B, G, R. The size is known only after the first call, which is why the buffer is allocated in
// between.
bool ReadPng(const char* path, Rgb* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_BGR;
  out->w = static_cast<int32_t>(img.width);
  out->h = static_cast<int32_t>(img.height);
  // The zero fill matters: with no background colour given, libpng blends transparent pixels onto
  // what the buffer holds, here black.
  out->px.assign(static_cast<size_t>(liAlign4(3 * out->w)) * out->h, 0);
  return png_image_finish_read(&img, nullptr, out->px.data(), liAlign4(3 * out->w), nullptr) != 0;
}

bool WritePng(const char* path, const Rgb& in) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(in.w);
  img.height = static_cast<png_uint_32>(in.h);
  img.format = PNG_FORMAT_BGR;
  return png_image_write_to_file(&img, path, 0, in.px.data(), liAlign4(3 * in.w), nullptr) != 0;
}

// Reads pairs until 95 are stored or the text stops being numbers. Line breaks count as any other
// white space, and text after the 95th pair is not read. On failure out may already be partly
// filled.
bool ReadLandmarks(const char* path, FaceLandmarks* out) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  int n = 0;
  long x = 0, y = 0;
  while (n < 95 && std::fscanf(f, "%ld %ld", &x, &y) == 2) out->points[n++] = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
  std::fclose(f);
  return n == 95;
}

// The record only borrows data; the caller keeps the buffer alive while the record is in use.
LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

// Spot cleaning, teeth whitening and dark-circle removal, as the engine
// calls them on the face crop in place.
bool RetouchEffect(const std::string& e) { return e == "spots" || e == "teeth" || e == "darkcircle"; }

// Null level or mode selects the default. Points may be null only for teeth, since the other two
// branches need them; main enforces this before calling. Returns the first nonzero code, and once
// a handle has been created it is released on every path.
int32_t RunRetouch(const std::string& effect, LiImage* caller, LiRect* face, const FaceLandmarks* points,
                   const long* level, const long* mode) {
  int32_t rc;
  if (effect == "spots") {
    ScHandle* h = nullptr;
    if ((rc = ZSC_Init(nullptr, mode ? static_cast<uint32_t>(*mode) : 34, &h)) != 0) return rc;
    ZSC_SetLevel(h, level ? static_cast<int32_t>(*level) : 50);
    rc = ZSC_SetFeaturePts(h, points, 95, 1);
    LiFacesSpot faces = {face, nullptr, 1};
    if (rc == 0) rc = ZSC_Spot_Cleaning(h, caller, &faces, caller, nullptr, nullptr);
    ZSC_UnInit(h);
  } else if (effect == "teeth") {
    TwHandle* h = nullptr;
    if ((rc = ZTW_Init(nullptr, &h)) != 0) return rc;
    ZTW_SetLevel(h, level ? static_cast<int32_t>(*level) : 80);
    // Passed as a flat run of 95 x, y pairs starting at the first x, so the points must stay
    // tightly packed int32 pairs.
    if (points) ZTW_SetFeaturePts(h, &points->points[0].x, 95, 1);
    int32_t code = 1;
    LiFacesTeeth faces = {face, 1, &code};
    rc = ZTW_Teeth_Whitening(h, caller, &faces, caller, nullptr, nullptr);
    ZTW_UnInit(h);
  } else {
    DcHandle* h = nullptr;
    if ((rc = ZDC_Init(nullptr, &h)) != 0) return rc;
    rc = ZDC_SetFeaturePts(h, &points->points[0].x, 95, 1);
    LiFaces faces = {face, 1};
    if (rc == 0) rc = ZDC_Dark_Circle_Removing(h, caller, &faces, caller, nullptr, nullptr);
    ZDC_UnInit(h);
  }
  return rc;
}

int Usage() {
  std::fprintf(stderr,
               "usage: visagio-effect smooth|whiten IN.png OUT.png --face L,T,R,B [--landmarks FILE] [--level N] "
               "[--mode M] [--flag F]\n"
               "       visagio-effect spots|teeth|darkcircle IN.png OUT.png --face L,T,R,B --landmarks FILE "
               "[--level N] [--mode M]\n");
  return 2;
}

}  // namespace

// Checks all arguments before touching a file, then goes from PNG to BGR to YUYV, runs one effect
// in place and takes the same way back. Exit codes: 2 for wrong usage, 1 when a file, a conversion
// or the smooth or whiten setup fails, 3 when the effect returns nonzero.
int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string effect = argv[1];
  if (effect != "smooth" && effect != "whiten" && !RetouchEffect(effect)) return Usage();
  LiRect face{};
  bool have_face = false, have_level = false, have_mode = false, have_flag = false;
  const char* landmarks = nullptr;
  long level = 0, mode = 0, flag = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so a trailing name alone is an error; the loop body steps i a
    // second time to consume the value.
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    char* end = nullptr;
    if (a == "--face") {
      have_face = std::sscanf(v, "%d,%d,%d,%d", &face.left, &face.top, &face.right, &face.bottom) == 4;
      if (!have_face) return Usage();
    } else if (a == "--landmarks") {
      landmarks = v;
    } else if (a == "--level" || a == "--mode" || a == "--flag") {
      // Base 0 accepts hexadecimal and octal too: 0x22 gives 34 and 010 gives 8. Text left after
      // the number, as in 12a, is refused.
      const long n = std::strtol(v, &end, 0);
      if (!end || *end) return Usage();
      if (a == "--level") level = n, have_level = true;
      if (a == "--mode") mode = n, have_mode = true;
      if (a == "--flag") flag = n, have_flag = true;
    } else {
      return Usage();
    }
  }
  if (!have_face) return Usage();
  if ((effect == "spots" || effect == "darkcircle") && !landmarks) return Usage();
  Rgb rgb;
  if (!ReadPng(argv[2], &rgb)) {
    std::fprintf(stderr, "visagio-effect: cannot read %s\n", argv[2]);
    return 1;
  }
  FaceLandmarks points{};
  if (landmarks && !ReadLandmarks(landmarks, &points)) {
    std::fprintf(stderr, "visagio-effect: %s does not hold 95 points\n", landmarks);
    return 1;
  }
  // YUYV pairs pixels: an odd last column is left out and copied back as is.
  const int32_t w = rgb.w & ~1, h = rgb.h;
  std::vector<uint8_t> yuyv(static_cast<size_t>(2 * w) * h);
  // The width is the even w but the pitch comes from the full rgb.w, or the rows would shift. For
  // a picture 641 wide the records cover columns 0 to 639, and column 640 keeps its bytes from the
  // input.
  LiImage bgr = Record(w, h, LI_BGR, liAlign4(3 * rgb.w), rgb.px.data());
  LiImage work = Record(w, h, LI_YUYV, 2 * w, yuyv.data());
  if (w < 2 || liImgConvert(&bgr, &work) != LI_OK) {
    std::fprintf(stderr, "visagio-effect: cannot convert the picture\n");
    return 1;
  }
  // A second record over the same yuyv buffer: work carries the format code liImgConvert expects,
  // this one the index the effects expect. What an effect writes here is therefore what work
  // converts back at the end.
  LiImage caller = Record(w, h, 2, 2 * w, yuyv.data());  // caller format index 2: YUYV
  LiFaces faces = {&face, 1};
  int32_t rc;
  if (RetouchEffect(effect)) {
    rc = RunRetouch(effect, &caller, &face, landmarks ? &points : nullptr, have_level ? &level : nullptr,
                    have_mode ? &mode : nullptr);
  } else if (effect == "smooth") {
    FsHandle* fh = nullptr;
    if ((rc = ZFS_Init(nullptr, &fh)) != 0) return 1;
    ZFS_SetMode(fh, have_mode ? static_cast<uint32_t>(mode) : 2);
    ZFS_SetFlag(fh, have_flag ? static_cast<int32_t>(flag) : 1);
    ZFS_SetLevel(fh, have_level ? static_cast<int32_t>(level) : 50);
    if (landmarks) ZFS_SetFeaturePts(fh, &points, 95, 1);
    rc = ZFS_Face_Smoothing(fh, &caller, &faces, &caller, nullptr, nullptr);
    ZFS_UnInit(fh);
  } else {
    ZswHandle* wh = nullptr;
    if ((rc = ZSW_Init(nullptr, &wh)) != 0) return 1;
    ZSW_SetMode(wh, have_mode ? static_cast<uint32_t>(mode) : 0);
    // Unlike smoothing, no level is set here unless one was given, so the handle keeps the one it
    // was created with.
    if (have_level) ZSW_SetLevel(wh, static_cast<int32_t>(level));
    rc = ZSW_Skin_Whitening(wh, &caller, &faces, &caller, nullptr, nullptr);
    ZSW_UnInit(wh);
  }
  std::printf("%s: %d\n", effect.c_str(), rc);
  // Also reached when the effect returned an error: the picture is still written and the exit code
  // 3 reports the failure. WritePng runs only if the conversion back succeeded.
  if (liImgConvert(&work, &bgr) != LI_OK || !WritePng(argv[3], rgb)) {
    std::fprintf(stderr, "visagio-effect: cannot write %s\n", argv[3]);
    return 1;
  }
  return rc == 0 ? 0 : 3;
}
