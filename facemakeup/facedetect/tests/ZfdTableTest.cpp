// The compiled-in table is the one fcxmodel zfd wrote at build time (which a
// separate CTest compares with a reference conversion), and it reads back as
// the frontal-face cascade's 22 stages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "facedetect/FaceDetect.h"

namespace {

int32_t Word(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(ZfdCascadeTable, EqualsTheConvertersOutputByteForByte) {
  std::ifstream in(ZFD_TABLE_BIN, std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(ZfdCascadeTableSize, 446324);
  ASSERT_EQ(file.size(), static_cast<size_t>(ZfdCascadeTableSize));
  EXPECT_EQ(std::memcmp(file.data(), ZfdCascadeTable, file.size()), 0);
}

TEST(ZfdCascadeTable, HeaderLevelsAndStageCounts) {
  const unsigned char* t = ZfdCascadeTable;
  EXPECT_EQ(Word(t), 446324);
  EXPECT_EQ(Word(t + 4), 22);
  EXPECT_EQ(Word(t + 8), 10);
  EXPECT_EQ(Word(t + 12), 20);
  EXPECT_EQ(Word(t + 16), 20);
  const int64_t areas[] = {8649, 5929, 4096, 2916, 2025, 1369, 961, 676, 484, 324};
  for (int k = 0; k < 10; ++k) {
    int64_t v;
    std::memcpy(&v, t + 20 + 8 * k, 8);
    EXPECT_EQ(v, areas[k]) << k;
  }
  // Stage headers: the kind counts add up, only the four kinds the converter
  // writes appear, the records fill the table exactly.
  size_t at = 100;
  int32_t features = 0;
  for (int s = 0; s < 22; ++s) {
    const int32_t count = Word(t + at);
    int32_t sum = 0;
    for (int k = 0; k < 6; ++k) sum += Word(t + at + 4 + 4 * k);
    EXPECT_EQ(sum, count) << s;
    EXPECT_EQ(Word(t + at + 16), 0) << s;  // kind 4
    EXPECT_EQ(Word(t + at + 24), 0) << s;  // kind 6
    // The first stage of the frontal cascade: 3 stumps, threshold 0.82268941402435303.
    if (s == 0) {
      EXPECT_EQ(count, 3);
      EXPECT_EQ(Word(t + at + 28), 862652 + 357);
    }
    features += count;
    at += 32 + static_cast<size_t>(count) * 208 + static_cast<size_t>(Word(t + at + 12)) * 4;
  }
  EXPECT_EQ(features, 2135);
  EXPECT_EQ(at, 446324u);
}

}  // namespace
