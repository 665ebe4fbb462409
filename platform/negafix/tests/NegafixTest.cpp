/*
 * Tests the adjustments at three levels: Apply and BuildPointTable called directly on small inputs
 * in memory, the shared library through entries looked up by name, and the command line tool as a
 * child process working on PNG files. The first level compares pixels with formulas and counts
 * abort polls. The second checks refusals and results through a raw-image record. The third writes
 * an input with the lumo calls, runs the tool, then checks its exit code, its printed result and
 * the file it wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Adjust.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/lumo/Lumo.h"
#include "platform/negafix/Negafix.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace {

// Rows of a w x h gradient: blue runs along x, green along y, red on both.
std::vector<uint8_t> Gradient(int32_t w, int32_t h, int32_t stride) {
  // The filler marks the padding, so a pass that writes past the pixels shows up when whole
  // buffers are compared.
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * h, 0xEE);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &rows[static_cast<size_t>(stride) * y + x * 3];
      // Divides by w - 1 and h - 1, so both sides must be at least 2; the last column and row then
      // reach exactly 255.
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<uint8_t>((x + y) * 255 / (w + h - 2));
    }
  return rows;
}

// The same padding to 4 bytes as the library: width 13 gives 40, while widths 4 and 8 give 12 and
// 24 with no padding.
int32_t StrideOf(int32_t w) { return (w * 24 + 31) / 32 * 4; }

// User word for CountPolls. stopAt is how many polls are answered with 0 before the stop, so 0
// stops at the first one; the default is too high to be reached here.
struct Counter {
  int32_t polls = 0;
  int32_t stopAt = 1 << 30;
};
int32_t CountPolls(void* user) {
  auto* c = static_cast<Counter*>(user);
  return c->polls++ >= c->stopAt ? 1 : 0;
}

TEST(NegafixAdjust, PointTableFollowsTheFormulas) {
  struct Case {
    negafix::Adjustments a;
    double (*expected)(int);
  } cases[] = {
      {{}, [](int v) { return double(v); }},
      {{50, 200}, [](int v) { return std::clamp((v - 50) * 255.0 / 150.0, 0.0, 255.0); }},
      {{0, 255, 1.0f, 40}, [](int v) { return std::min(v + 40 * 255.0 / 200.0, 255.0); }},
      {{0, 255, 1.0f, -40}, [](int v) { return std::max(v - 40 * 255.0 / 200.0, 0.0); }},
      {{0, 255, 1.0f, 0, 50}, [](int v) { return std::clamp((v - 127.5) * 1.5 + 127.5, 0.0, 255.0); }},
      {{0, 255, 1.0f, 0, -100}, [](int) { return 127.5; }},
  };
  for (const auto& c : cases) {
    uint8_t table[256];
    negafix::BuildPointTable(c.a, table);
    for (int v = 0; v < 256; ++v) {
      SCOPED_TRACE(v);
      // Each case moves at most one step away from neutral, so the table differs from the
      // unrounded formula by a single rounding, at most 0.5; contrast -100 gives 128 against
      // 127.5.
      EXPECT_LE(std::abs(table[v] - c.expected(v)), 1.0);
    }
  }
}

TEST(NegafixAdjust, StepsChangeWhatTheyShouldAndNothingElse) {
  const int32_t w = 13, h = 9, stride = StrideOf(w);
  const std::vector<uint8_t> source = Gradient(w, h, stride);
  auto run = [&](const negafix::Adjustments& a) {
    std::vector<uint8_t> rows = source;
    negafix::Picture p{rows.data(), w, h, stride};
    EXPECT_EQ(negafix::Apply(p, {0, 0, w, h}, a, {}), kIspOk);
    return rows;
  };
  // Neutral keeps every byte, the row padding included.
  EXPECT_EQ(run({}), source);

  // The values follow the field order of Adjustments, so the sixth is saturation. At -100 the
  // factor is 0 and all three channels get the rounded luma.
  std::vector<uint8_t> grey = run({0, 255, 1.0f, 0, 0, -100});
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &grey[static_cast<size_t>(stride) * y + x * 3];
      const uint8_t* s = &source[static_cast<size_t>(stride) * y + x * 3];
      const double luma = 0.114 * s[0] + 0.587 * s[1] + 0.299 * s[2];
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
      EXPECT_LE(std::abs(p[0] - luma), 1.0);
    }

  // A grey pixel has no colour to boost.
  std::vector<uint8_t> flat(static_cast<size_t>(stride) * h, 0);
  for (int32_t y = 0; y < h; ++y) std::memset(&flat[static_cast<size_t>(stride) * y], 90, w * 3);
  std::vector<uint8_t> copy = flat;
  negafix::Picture fp{copy.data(), w, h, stride};
  // For grey 90 the luma is 90000 because the weights add up to 1000, so the saturation term is
  // zero whatever the factor. In a flat area blur16 equals 16 times the pixel and the sharpening
  // term is zero too.
  EXPECT_EQ(negafix::Apply(fp, {0, 0, w, h}, {0, 255, 1.0f, 0, 0, 80, 100}, {}), kIspOk);
  EXPECT_EQ(copy, flat) << "saturation and sharpness leave a flat grey picture alone";
}

TEST(NegafixAdjust, SharpeningSteepensAnEdgeAndReplicatesTheBorder) {
  // One row: 100 on the left half, 150 on the right.
  const int32_t w = 8, h = 3, stride = StrideOf(w);
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) std::memset(&rows[static_cast<size_t>(stride) * y + x * 3], x < 4 ? 100 : 150, 3);
  negafix::Picture p{rows.data(), w, h, stride};
  ASSERT_EQ(negafix::Apply(p, {0, 0, w, h}, {0, 255, 1.0f, 0, 0, 0, 50}, {}), kIspOk);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r = &rows[static_cast<size_t>(stride) * y];
    EXPECT_EQ(r[0], 100) << "the replicated border is flat";
    EXPECT_EQ(r[7 * 3], 150);
    // amount 1: 100 - (blur 112.5 - 100) and 150 + (150 - 137.5).
    EXPECT_NEAR(r[3 * 3], 88, 1);
    // Column 4 sees 100 on its left: blur16 is 2200 against 2400, diff is 10000, and 10400 / 800
    // adds 13.
    EXPECT_NEAR(r[4 * 3], 163, 1);
  }
}

TEST(NegafixAdjust, AbortIsPolledOftenAndStopsEveryPass) {
  const int32_t w = 4, h = 200, stride = StrideOf(w);
  std::vector<uint8_t> rows = Gradient(w, h, stride);
  // Brightness and saturation make two passes and sharpness adds a third. With 200 rows each pass
  // polls 13 times, so the counter ends at 26 or 39. Reusing the changed rows does no harm, as the
  // polls depend on the height and the passes, not on the pixels.
  for (int32_t sharp : {0, 40}) {
    Counter counter;
    negafix::Picture p{rows.data(), w, h, stride};
    ASSERT_EQ(negafix::Apply(p, {0, 0, w, h}, {0, 255, 1.0f, 10, 0, 10, sharp}, {CountPolls, &counter}), kIspOk);
    const int32_t passes = sharp ? 3 : 2;
    EXPECT_GE(counter.polls, passes * (h / 64)) << "at least every 64 rows";
    // Stops at the very first poll, at the second, and at the last poll of the last pass.
    for (int32_t stopAt : {0, 1, counter.polls - 1}) {
      Counter stopping{0, stopAt};
      EXPECT_EQ(negafix::Apply(p, {0, 0, w, h}, {0, 255, 1.0f, 10, 0, 10, sharp}, {CountPolls, &stopping}),
                kIspAborted);
    }
  }
}

// Loads the built library by path instead of calling linked functions. The module is a member so
// that it lasts as long as the pointers taken from it are used.
class NegafixLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = zx::Module(zx::FromPath(fs::path(NEGAFIX_LIBRARY)));
    ASSERT_TRUE(module_.loaded()) << module_.error();
  }
  // F is a function type, given in the tests as decltype of the header's declaration. That takes
  // the type without needing the symbol at link time, and keeps the call in step with the header.
  template <typename F>
  F* Entry(const char* name) {
    return module_.function<F*>(name);
  }
  zx::Module module_;
};

TEST_F(NegafixLibrary, ExportsTheTwentyEntries) {
  for (const char* name :
       {"ispStartSDK", "ispSetParamGlobalSetting", "ispSetParamIsFilllight", "ispFinishSDK", "ispDisposeRawImage",
        "ispSetBGR24ImageColorSpace", "ispSetParamDefault", "ispSetParamCurrentIndex", "ispSetParamBackGroundColor",
        "ispSetParamWorkColorSpace", "ispSetParamOutputColorSpace", "ispSetAbortFunctionForParam",
        "ispSetParamBrightness", "ispSetParamContrast", "ispSetParamSaturation", "ispSetParamSharpness",
        "ispSetParamLevel", "ispGetInnerRectByParam", "ispSetRectRegion", "ispConvertImageByParam"})
    EXPECT_NE(module_.symbol(name), nullptr) << name;
  // The mangled name of negafix::Apply. It has to follow the signature: after a change to the
  // parameters, this lookup would give null whether or not the function is exported.
  EXPECT_EQ(module_.symbol("_ZN7negafix5ApplyERKNS_7PictureERKNS_4AreaERKNS_11AdjustmentsERKNS_10AbortCheckE"), nullptr)
      << "only the C entries are visible";
}

TEST_F(NegafixLibrary, BadRecordsAreRefusedAndLaterCallsFailCleanly) {
  auto setImage = Entry<decltype(ispSetBGR24ImageColorSpace)>("ispSetBGR24ImageColorSpace");
  auto convert = Entry<decltype(ispConvertImageByParam)>("ispConvertImageByParam");
  auto dispose = Entry<decltype(ispDisposeRawImage)>("ispDisposeRawImage");
  auto region = Entry<decltype(ispSetRectRegion)>("ispSetRectRegion");
  // A 4 x 4 picture takes 48 of these bytes. The oversized cases do not read past them, because
  // they are refused on their dimensions alone.
  std::vector<uint8_t> bits(64, 7);
  struct Case {
    const char* what;
    const uint8_t* bits;
    int32_t w, h;
  } cases[] = {
      {"null bits", nullptr, 4, 4},     {"zero width", bits.data(), 0, 4},   {"zero height", bits.data(), 4, 0},
      {"negative", bits.data(), -4, 4}, {"too wide", bits.data(), 30001, 1}, {"too high", bits.data(), 1, 30001},
      {"stride * height beyond 32 bits", bits.data(), 30000, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IspRawImage raw{};
    EXPECT_NE(setImage(&raw, c.bits, c.w, c.h, 0, 0), 0);
    IspRegion r{};
    int32_t word = 0, stride = -1, height = -1;
    region(&raw, 0, 0, 4, 4, &r, &word);
    // Starts as a non-null address, so that the check for null proves the conversion cleared it.
    uint8_t* out = reinterpret_cast<uint8_t*>(&word);
    // The refused picture left the record without its magic, so this fails with kIspNoImage even
    // though the region was filled.
    EXPECT_NE(convert(&raw, 0, &out, &r, &stride, &height), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(stride, -1) << "nothing is written";
    EXPECT_EQ(dispose(&raw), 0);
  }
  // A good record with a region outside the picture is refused too.
  IspRawImage raw{};
  ASSERT_EQ(setImage(&raw, bits.data(), 4, 4, 0, 0), 0);
  IspRegion outside{0, 0, 5, 4, {}};
  uint8_t* out = nullptr;
  EXPECT_NE(convert(&raw, 0, &out, &outside, nullptr, nullptr), 0);
  IspRegion whole{0, 0, 4, 4, {}};
  ASSERT_EQ(convert(&raw, 0, &out, &whole, nullptr, nullptr), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::memcmp(out, bits.data(), 48), 0);
  // A second conversion replaces the first result; dispose frees it (ASan sees leaks).
  ASSERT_EQ(convert(&raw, 0, &out, &whole, nullptr, nullptr), 0);
  EXPECT_EQ(dispose(&raw), 0);
}

// Gives each test its own folder with an input PNG and runs the tool on it. A test sets out_
// before calling Tool; source_ keeps the input's pixels for comparison.
class NegafixTool : public ::testing::Test {
 protected:
  static constexpr int32_t kW = 64, kH = 48;
  void SetUp() override {
    folder_ = zx::testing::MakeTempFolder("negafix");
    input_ = folder_ / "in.png";
    // At width 64 a row is 192 bytes, already a multiple of 4, so the buffers hold no padding and
    // can be compared byte by byte.
    const int32_t stride = kW * 3;
    // Top row first for the imaging layer.
    std::vector<uint8_t> rows = Gradient(kW, kH, stride);
    ASSERT_TRUE(Write(input_, rows, kW, kH));
    source_ = rows;
  }
  void TearDown() override { fs::remove_all(folder_); }

  static LUMO_FILE_RECORD Record(const fs::path& path) {
    LUMO_FILE_RECORD file{};
    zx::FromPath(path).copy(file.path, 259);
    return file;
  }
  // Puts the rows into a layer, the layer into a picture, and exports that. The picture is
  // destroyed whether or not the export worked, and the export alone decides the return value.
  static bool Write(const fs::path& path, std::vector<uint8_t>& rows, int32_t w, int32_t h) {
    void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
    lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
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
  // Top row first, 3 bytes a pixel; empty when unreadable.
  static std::vector<uint8_t> Read(const fs::path& path) {
    LUMO_FILE_RECORD file = Record(path);
    LUMO_IMPORT_REQUEST request{};
    request.size = sizeof request;
    request.mode = LUMO_MODE_MERGED;
    request.channelFlags = LUMO_CHANNELS_NO_ALPHA;
    void* picture = lumoCreatePicture(0);
    std::vector<uint8_t> rows;
    if (lumoImportToPicture(nullptr, &file, picture, &request) == 0) {
      rows.resize(kW * kH * 3);
      if (lumoGetLayerBits(rows.data(), lumoGetLayer(picture, 1, nullptr), LumoRect{0, 0, kW, kH}, kW * 3) != 0)
        rows.clear();
    }
    lumoDestroyPicture(picture);
    return rows;
  }
  struct Run {
    int code;
    std::string output;
  };
  Run Tool(std::vector<std::string> args) {
    args.insert(args.begin(), {NEGAFIX_TOOL, input_.string(), out_.string()});
    zx::testing::OutputChild child;
    EXPECT_TRUE(child.Start(args, true));
    int code = child.Wait();
    return {code, child.seen};
  }

  fs::path folder_, input_, out_ = fs::path();
  std::vector<uint8_t> source_;
};

// Needs a non-empty vector, or it divides 0 by 0; the test has compared the sizes before it gets
// here.
double Mean(const std::vector<uint8_t>& v) {
  double sum = 0;
  for (uint8_t b : v) sum += b;
  return sum / static_cast<double>(v.size());
}

TEST_F(NegafixTool, ConversionsGiveWhatTheOptionsAsk) {
  out_ = folder_ / "out.png";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool (*check)(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out);
  } cases[] = {
      {"no options", {}, [](const auto& in, const auto& out) { return in == out; }},
      {"levels",
       {"--level", "50", "200"},
       [](const auto& in, const auto& out) {
         for (size_t i = 0; i < in.size(); ++i)
           if (std::abs(out[i] - std::clamp((in[i] - 50) * 255.0 / 150.0, 0.0, 255.0)) > 1.0) return false;
         return true;
       }},
      {"saturation -100",
       {"--saturation", "-100"},
       [](const auto&, const auto& out) {
         for (size_t i = 0; i < out.size(); i += 3)
           if (out[i] != out[i + 1] || out[i + 1] != out[i + 2]) return false;
         return true;
       }},
      {"brightness 40",
       {"--brightness", "40"},
       [](const auto& in, const auto& out) {
         for (size_t i = 0; i < in.size(); ++i)
           if ((in[i] == 255 && out[i] != 255) || out[i] < in[i]) return false;
         // Brightness 40 adds 51 to a byte, but values above 204 clip at 255, so the mean rises by
         // less than 51.
         return Mean(out) > Mean(in) + 40;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a run that writes nothing could pass on the file of the previous case.
    fs::remove(out_);
    Run run = Tool(c.args);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("result 0\n"), std::string::npos) << run.output;
    std::vector<uint8_t> out = Read(out_);
    ASSERT_EQ(out.size(), source_.size());
    EXPECT_TRUE(c.check(source_, out));
  }
}

TEST_F(NegafixTool, StoppedOrUnreadableWritesNothing) {
  out_ = folder_ / "out.png";
  for (const char* rows : {"0", "8", "32"}) {
    SCOPED_TRACE(rows);
    Run run = Tool({"--brightness", "10", "--abort-after-rows", rows});
    EXPECT_EQ(run.code, 1);
    // 3 is kIspAborted. The exit code is 1 here, against 2 for an input that cannot be read.
    EXPECT_NE(run.output.find("result 3\n"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out_));
  }
  Run plain = Tool({"--abort-after-rows", "8"});
  EXPECT_NE(plain.output.find("result 3\n"), std::string::npos) << "a conversion without adjustments stops too";
  EXPECT_FALSE(fs::exists(out_));

  Run bad = Tool({"--level", "200", "50"});
  EXPECT_NE(bad.code, 0) << "levels the wrong way round";
  EXPECT_FALSE(fs::exists(out_));

  const std::string whole = zx::testing::ReadBytes(input_);
  // A PNG starts with an 8-byte signature and a 25-byte header chunk, so 40 bytes end before any
  // pixel data and 8 hold the signature alone. The input is read into whole first, since each
  // round overwrites it.
  for (size_t keep : {whole.size() / 2, size_t{40}, size_t{8}, size_t{0}}) {
    SCOPED_TRACE(keep);
    zx::testing::WriteBytes(input_, std::string_view(whole).substr(0, keep));
    Run run = Tool({"--brightness", "10"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.output.find("error"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out_));
  }
}

// A PNG another tool wrote goes through unchanged, as that tool sees it.
TEST_F(NegafixTool, NeutralConversionOfAFileAnotherToolWrote) {
  if (!fs::exists("/usr/bin/convert") || !fs::exists("/usr/bin/compare")) GTEST_SKIP() << "imagemagick";
  zx::testing::OutputChild make;
  ASSERT_TRUE(make.Start({"/usr/bin/convert", "-size", "64x48", "gradient:orange-navy", "-depth", "8", input_.string()}));
  ASSERT_EQ(make.Wait(), 0);
  out_ = folder_ / "out.png";
  Run run = Tool({});
  ASSERT_EQ(run.code, 0) << run.output;
  zx::testing::OutputChild compare;
  // AE counts the pixels that differ, and null: discards the difference picture, so an exact match
  // prints 0.
  ASSERT_TRUE(compare.Start({"/usr/bin/compare", "-metric", "AE", input_.string(), out_.string(), "null:"}, true));
  EXPECT_EQ(compare.Wait(), 0);
  EXPECT_EQ(compare.seen, "0");
}

}  // namespace
