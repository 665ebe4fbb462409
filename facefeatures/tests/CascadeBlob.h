// Builds packed cascades for the tests, byte by byte as the blob stores them.
#ifndef FACEFEATURES_TESTS_CASCADEBLOB_H
#define FACEFEATURES_TESTS_CASCADEBLOB_H

#include <cstdint>
#include <vector>

// The weight is packed as one signed byte and the rest as one unsigned byte each, so values
// outside -128..127 or 0..255 lose their high bits.
struct TestRect {
  int weight, x, y, w, h;
};

// Packs to 24 bytes plus five a rectangle; the rectangle count takes one byte, so at most 255 fit.
struct TestStump {
  int64_t left, right;
  int32_t threshold;
  std::vector<TestRect> rects;
};

struct TestStage {
  int64_t threshold;
  std::vector<TestStump> stumps;
};

inline std::vector<unsigned char> MakeBlob(int w0, int h0, const std::vector<TestStage>& stages, int32_t size_word = -1) {
  std::vector<unsigned char> b;
  auto i32 = [&](int64_t v) {
    // Low byte first; going through uint64_t keeps the shift of a negative value well defined. -2
    // gives FE FF FF FF.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
  };
  auto i64 = [&](int64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
  };
  int64_t stumps = 0;
  for (const TestStage& s : stages) stumps += static_cast<int64_t>(s.stumps.size());
  // Not the length of the packed bytes: three stages without stumps give 160 + 24 * 3 = 232, yet
  // pack to 7 + 3 * 12 = 43 bytes. A size_word of 0 or more replaces it.
  i32(size_word >= 0 ? size_word : 160 + 24 * static_cast<int64_t>(stages.size()) + 144 * stumps);
  b.push_back(static_cast<unsigned char>(stages.size()));
  b.push_back(static_cast<unsigned char>(w0));
  b.push_back(static_cast<unsigned char>(h0));
  for (const TestStage& s : stages) {
    i32(static_cast<int64_t>(s.stumps.size()));
    i64(s.threshold);
    for (const TestStump& st : s.stumps) {
      i64(st.left);
      i64(st.right);
      b.push_back(0);
      b.push_back(0xFF);
      i32(st.threshold);
      b.push_back(0);
      b.push_back(static_cast<unsigned char>(st.rects.size()));
      for (const TestRect& r : st.rects) {
        b.push_back(static_cast<unsigned char>(static_cast<int8_t>(r.weight)));
        b.push_back(static_cast<unsigned char>(r.x));
        b.push_back(static_cast<unsigned char>(r.y));
        b.push_back(static_cast<unsigned char>(r.w));
        b.push_back(static_cast<unsigned char>(r.h));
      }
    }
  }
  return b;
}

// Stages without stumps: a stage sum of 0 passes a threshold below zero.
inline std::vector<TestStage> PassingStages(int count) {
  return std::vector<TestStage>(static_cast<size_t>(count), TestStage{-(int64_t{1} << 40), {}});
}

#endif
