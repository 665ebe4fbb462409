// negafix-tool IN OUT [--brightness N] [--contrast N] [--saturation N]
//   [--sharpness N] [--level LO HI] [--abort-after-rows N]
// Runs one conversion through the adjustment library, loaded by name as the
// edit panel loads it, in the edit panel's call order; writes OUT as PNG and
// prints "result N". Exit 0 on success, 1 when the conversion failed or was
// stopped (OUT is then not written), 2 for bad arguments or an unreadable IN.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/lumo/Lumo.h"
#include "platform/negafix/Negafix.h"

namespace {

// Decodes IN into bottom-up 24-bit rows, hands them to the library as a raw image and turns the
// returned rows top-down again for the PNG. main drives this in a straight line: arguments, entry
// points, source picture, settings, conversion, output. One status variable runs through the
// library part: the first failure stays in it and holds back the conversion, the output and exit
// code 0. The pixel buffer and the abort counter are locals of main that the raw image is given
// pointers to, so they stay alive until it is disposed of.
struct Options {
  std::string in, out;
  int32_t brightness = 0, contrast = 0, saturation = 0, sharpness = 0, low = 0, high = 255;
  std::optional<int32_t> abortAfterRows;
};

// Accepts a whole decimal number from -100000 to 100000. An empty text fails on *text, and "12x"
// fails because strtol stops at the x and *end is not zero. Text too long for a long is clamped by
// strtol to a limit of the type, which the range check then refuses.
std::optional<int32_t> Number(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < -100000 || v > 100000) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<Options> Parse(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Options o;
  o.in = argv[1];
  o.out = argv[2];
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i onto the value, so the loop's own ++i goes on with the next option. With no argument
    // left, i stays put and the answer is empty.
    auto next = [&]() -> std::optional<int32_t> { return i + 1 < argc ? Number(argv[++i]) : std::nullopt; };
    std::optional<int32_t> v;
    // The value is fetched only after the name has matched. If it is missing or malformed, the
    // condition is false, no later name matches either, and the final else refuses the whole
    // command line.
    if (a == "--brightness" && (v = next())) o.brightness = *v;
    else if (a == "--contrast" && (v = next())) o.contrast = *v;
    else if (a == "--saturation" && (v = next())) o.saturation = *v;
    else if (a == "--sharpness" && (v = next())) o.sharpness = *v;
    else if (a == "--abort-after-rows" && (v = next())) o.abortAfterRows = *v;
    else if (a == "--level" && (v = next())) {
      o.low = *v;
      if (!(v = next())) return std::nullopt;
      o.high = *v;
    } else return std::nullopt;
  }
  return o;
}

LUMO_FILE_RECORD Record(const std::string& path) {
  LUMO_FILE_RECORD file{};
  std::wstring wide = zx::FromPath(std::filesystem::path(path));
  // copy writes no terminator. A shorter path is terminated by the zeros the record was
  // initialised with; a longer one is cut to 259 characters.
  wide.copy(file.path, 259);
  return file;
}

// A packed picture's rows (bottom row first, stride padded to 4).
struct Rows {
  int32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;
};

std::optional<Rows> ReadPicture(const std::string& path) {
  LUMO_FILE_RECORD file = Record(path);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = LUMO_MODE_MERGED;
  request.channelFlags = LUMO_CHANNELS_NO_ALPHA;
  request.singleLayer = 1;
  void* picture = lumoCreatePicture(0);
  std::optional<Rows> result;
  // The import answers 0 for success, while the property call below answers a positive number. A
  // failure at either leaves result empty and still reaches the destroy call at the end.
  if (lumoImportToPicture(nullptr, &file, picture, &request) == 0) {
    void* layer = lumoGetLayer(picture, 1, nullptr);
    LumoRect r{};
    if (layer && lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, sizeof r, 0) > 0) {
      Rows rows;
      rows.width = r.right - r.left;
      rows.height = r.bottom - r.top;
      // Rounds the row up to whole 32-bit words. For a width of 5: 120 bits + 31 = 151, / 32 = 4
      // words, * 4 = 16 bytes, which is 15 bytes of pixels and 1 of padding.
      rows.stride = (rows.width * 24 + 31) / 32 * 4;
      rows.bits.resize(static_cast<size_t>(rows.stride) * rows.height);
      // Bottom row first: start at the last row and step backwards.
      uint8_t* last = rows.bits.data() + static_cast<size_t>(rows.stride) * (rows.height - 1);
      std::vector<uint8_t> top(rows.bits.size());
      if (lumoGetLayerBits(top.data(), layer, LumoRect{0, 0, rows.width, rows.height}, rows.stride) == 0) {
        // With 3 rows, row 0 of top lands in row 2 of bits, row 1 stays in the middle and row 2
        // lands in row 0.
        for (int32_t y = 0; y < rows.height; ++y)
          std::memcpy(last - static_cast<size_t>(rows.stride) * y, &top[static_cast<size_t>(rows.stride) * y],
                      static_cast<size_t>(rows.stride));
        result = std::move(rows);
      }
    }
  }
  lumoDestroyPicture(picture);
  return result;
}

bool WritePng(const std::string& path, const uint8_t* bits, int32_t width, int32_t height, int32_t stride) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, width, height}, 0);
  if (!layer) return false;
  std::vector<uint8_t> top(static_cast<size_t>(stride) * height);
  // Undoes the bottom-up order: with a height of 3, output row 0 is taken from row 2 of bits. Both
  // sides use the same stride, so padding is copied along.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&top[static_cast<size_t>(stride) * y], bits + static_cast<size_t>(stride) * (height - 1 - y),
                static_cast<size_t>(stride));
  lumoSetLayerBits(top.data(), layer, LumoRect{0, 0, width, height}, stride, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  LUMO_FILE_RECORD file = Record(path);
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_PNG;
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

struct AbortCounter {
  int32_t afterRows = 0;
  int32_t polls = 0;
};

// The count is taken before the increment, so the first poll stands for 0 rows and an N of 0 stops
// there. If kIspAbortPollRows were 16 and N 40, the polls would count 0, 16 and 32 and go on, then
// stop at 48.
int32_t AbortAfterRows(void* user) {
  auto* c = static_cast<AbortCounter*>(user);
  return c->polls++ * kIspAbortPollRows >= c->afterRows ? 1 : 0;
}

// The single list of entry points: it is expanded once to declare the pointers and once to look
// them up, so a name added here gets both.
#define NEGAFIX_ENTRIES(X)                                                                                    \
  X(ispStartSDK) X(ispFinishSDK) X(ispSetParamGlobalSetting) X(ispSetParamIsFilllight)                        \
  X(ispSetParamBackGroundColor) X(ispDisposeRawImage) X(ispSetBGR24ImageColorSpace) X(ispSetParamDefault)    \
  X(ispSetParamCurrentIndex) X(ispSetParamWorkColorSpace) X(ispSetParamOutputColorSpace)                      \
  X(ispSetAbortFunctionForParam) X(ispSetParamBrightness) X(ispSetParamContrast) X(ispSetParamSaturation)    \
  X(ispSetParamSharpness) X(ispSetParamLevel) X(ispGetInnerRectByParam) X(ispSetRectRegion)                  \
  X(ispConvertImageByParam)

struct Library {
// The type comes from the header's declaration, so a pointer cannot drift from its function's
// signature. The leading :: reaches the global function rather than the member of the same name.
#define NEGAFIX_MEMBER(name) decltype(&::name) name = nullptr;
  NEGAFIX_ENTRIES(NEGAFIX_MEMBER)
#undef NEGAFIX_MEMBER
  bool Load(const zx::Module& module) {
    bool all = true;
// The lookup stands left of "&& all", so it still runs for the remaining names after one was not
// found. #n turns the name into the text that is looked up.
#define NEGAFIX_LOAD(n) all = (n = module.function<decltype(&::n)>(#n)) != nullptr && all;
    NEGAFIX_ENTRIES(NEGAFIX_LOAD)
#undef NEGAFIX_LOAD
    return all;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = Parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: negafix-tool IN OUT [--brightness N] [--contrast N] [--saturation N] [--sharpness N] "
                 "[--level LO HI] [--abort-after-rows N]\n");
    return 2;
  }
  zx::Module module(L"Negafix.dll");
  Library isp;
  if (!module.loaded() || !isp.Load(module)) {
    std::fprintf(stderr, "error: cannot load the adjustment library: %s\n", module.error().c_str());
    return 2;
  }
  std::optional<Rows> source = ReadPicture(options->in);
  if (!source) {
    std::fprintf(stderr, "error: cannot read %s as a picture\n", options->in.c_str());
    return 2;
  }

  // The early returns lie above this call. From here on main runs straight through to
  // ispFinishSDK, and a new return in between would skip it and the disposal of raw.
  isp.ispStartSDK();
  const IspGlobalSetting global{{1, 1, 0}};
  isp.ispSetParamGlobalSetting(&global);
  isp.ispSetParamIsFilllight(1);

  IspRawImage raw{};
  AbortCounter counter{options->abortAfterRows.value_or(0), 0};
  isp.ispDisposeRawImage(&raw);
  int32_t result = isp.ispSetBGR24ImageColorSpace(&raw, source->bits.data(), source->width, source->height, 0, 0);
  isp.ispSetParamDefault(&raw);
  isp.ispSetParamCurrentIndex(&raw, 0);
  isp.ispSetParamBackGroundColor(0, 0, 0);
  isp.ispSetParamWorkColorSpace(&raw, 0);
  isp.ispSetParamOutputColorSpace(&raw, 0);
  isp.ispSetAbortFunctionForParam(&raw, options->abortAfterRows ? AbortAfterRows : nullptr, &counter);
  // Keeps the first failure. The argument is evaluated before step runs, so later setters are
  // still called after an error, but their status no longer counts.
  auto step = [&](int32_t r) {
    if (result == kIspOk) result = r;
  };
  if (options->brightness) step(isp.ispSetParamBrightness(&raw, options->brightness, 0));
  if (options->contrast) step(isp.ispSetParamContrast(&raw, options->contrast, 0));
  if (options->saturation) step(isp.ispSetParamSaturation(&raw, options->saturation));
  if (options->sharpness) step(isp.ispSetParamSharpness(&raw, options->sharpness));
  // The full range 0 to 255 is the default, so "--level 0 255" makes no call, just as a 0 makes
  // none for the options above.
  if (options->low != 0 || options->high != 255) step(isp.ispSetParamLevel(&raw, options->low, options->high, 1.0f, 0));

  IspPictureRect whole{source->width, source->height, {0, 0}};
  int32_t l = 0, t = 0, r = 0, b = 0, word = 0, stride = 0, height = 0;
  IspRegion region{};
  uint8_t* out = nullptr;
  isp.ispGetInnerRectByParam(&whole, &l, &t, &r, &b);
  isp.ispSetRectRegion(&raw, l, t, r, b, &region, &word);
  if (result == kIspOk) result = isp.ispConvertImageByParam(&raw, 0, &out, &region, &stride, &height);
  bool written = false;
  // The conversion reports a height and a stride but no width, so the source's width is used. out
  // is not freed here; it is read before raw is disposed of and the library is finished.
  if (result == kIspOk && out) written = WritePng(options->out, out, source->width, height, stride);
  isp.ispDisposeRawImage(&raw);
  isp.ispFinishSDK();
  std::printf("result %d\n", result);
  // Reached when the conversion succeeded but gave no rows, or when the export failed. The result
  // line is already printed by then, and the exit code is 2, not 1.
  if (result == kIspOk && !written) {
    std::fprintf(stderr, "error: cannot write %s\n", options->out.c_str());
    return 2;
  }
  return result == kIspOk ? 0 : 1;
}
