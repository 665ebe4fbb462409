/*
 * Checks the byte layout and the put/get rules of CPz4StateBlock, one growable buffer of typed
 * entries. Puts append or replace entries behind a 12-byte header, and the tests then read back
 * both the raw bytes and the typed getters. Sizes are exact, so a change to the header, the
 * padding or the growth step shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project/Pz4StateBlock.h"

namespace {

// Copies the half-open range [from, to), so a snapshot stays valid when a later put rewrites or
// regrows the buffer.
std::vector<uint8_t> Bytes(const CPz4StateBlock& block, int32_t from, int32_t to) {
  return std::vector<uint8_t>(block.Data() + from, block.Data() + to);
}

TEST(StateBlock, NewBlockIsTheHeaderInItsFirstBuffer) {
  CPz4StateBlock block;
  EXPECT_EQ(block.Length(), 12);
  EXPECT_EQ(block.Capacity(), 8096);
  EXPECT_EQ(Bytes(block, 0, 12), (std::vector<uint8_t>{0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(StateBlock, TextEntriesAreLaidOutByteForByte) {
  CPz4StateBlock block;
  ASSERT_EQ(block.PutText(264, L"a", 0), 1);
  ASSERT_EQ(block.PutText(264, L"bc", 2), 1);
  ASSERT_EQ(block.Length(), 12 + 16 + 16);
  // Little-endian: 264 is 08 01, then the type 1, the index 0 and the byte length 2. Two padding
  // bytes round 14 up to 16 and stay unchecked.
  EXPECT_EQ(Bytes(block, 12, 26), (std::vector<uint8_t>{0x08, 0x01, 0x01, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x61, 0}));
  EXPECT_EQ(Bytes(block, 28, 44), (std::vector<uint8_t>{0x08, 0x01, 0x01, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0x62, 0,
                                                        0x63, 0}));
  EXPECT_EQ(block.Data()[8], 2);
  // Highest index plus one, not the number of entries: indices 0 and 2 give 3.
  EXPECT_EQ(block.CountIndices(264), 3);
  EXPECT_EQ(block.CountIndices(265), 0);
  wchar_t text[8] = {};
  EXPECT_EQ(block.GetText(264, text, 7, 1), -1);
  EXPECT_EQ(block.GetText(264, text, 7, 2), 4);
  EXPECT_STREQ(text, L"bc");
}

TEST(StateBlock, SamePutKeepsBytesOtherContentReplacesInPlaceOfCount) {
  CPz4StateBlock block;
  block.PutInt(1, 7, 0);
  block.PutText(2, L"xy", 0);
  block.PutInt4(3, 9, 0);
  const std::vector<uint8_t> before = Bytes(block, 0, block.Length());
  EXPECT_EQ(block.PutText(2, L"xy", 0), 1);
  EXPECT_EQ(Bytes(block, 0, block.Length()), before);

  EXPECT_EQ(block.PutText(2, L"longer", 0), 1);
  EXPECT_EQ(block.Count(), 3);
  int32_t value = 0;
  EXPECT_EQ(block.GetInt(1, &value, 0), 1);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(block.GetInt4(3, &value, 0), 1);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(block.GetInt(3, &value, 0), 0);  // a type 4 entry is not a type 3 one
  wchar_t text[16] = {};
  EXPECT_EQ(block.GetText(2, text, 15, 0), 12);
  EXPECT_STREQ(text, L"longer");
  // The order: the replaced entry moved to the end.
  EXPECT_EQ(block.Data()[12], 1);
  // An integer entry takes 12 + 4 bytes, so the next one starts 16 further on.
  EXPECT_EQ(block.Data()[12 + 16], 3);
}

TEST(StateBlock, RawEntriesAndRefusals) {
  CPz4StateBlock block;
  const uint8_t raw[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(block.PutRaw(7, raw, 5, 0), 1);
  EXPECT_EQ(block.Length(), 12 + 20);
  uint8_t out[3] = {};
  int32_t length = -1;
  // The copy stops at the 3 bytes of room, while length still reports the full 5.
  const uint8_t* payload = block.GetRaw(7, out, 3, &length, 0);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(block.GetRaw(7, nullptr, 0, &length, 1), nullptr);
  EXPECT_EQ(length, 0);

  EXPECT_EQ(block.PutEntry(7, 9, raw, 5, 1), 0);
  EXPECT_EQ(block.PutEntry(0, 8, raw, 5, 1), 0);
  EXPECT_EQ(block.PutEntry(7, 8, raw, 5, -1), 0);
  EXPECT_EQ(block.PutEntry(7, 0, raw, 5, 1), 0);
  EXPECT_EQ(block.PutEntry(7, 8, raw, -1, 1), 0);
  EXPECT_EQ(block.Count(), 1);
}

TEST(StateBlock, GrowsInStepsOf1024) {
  CPz4StateBlock block;
  std::vector<uint8_t> payload(8000, 0xAB);
  ASSERT_EQ(block.PutRaw(1, payload.data(), 8000, 0), 1);  // 12 + 8012 = 8024: still fits
  EXPECT_EQ(block.Capacity(), 8096);
  // 8024 + 112 = 8136 passes 8096, so one step is added.
  ASSERT_EQ(block.PutRaw(2, payload.data(), 100, 0), 1);
  EXPECT_EQ(block.Capacity(), 9120);
  ASSERT_EQ(block.PutRaw(3, payload.data(), 1000, 0), 1);
  EXPECT_EQ(block.Capacity(), 10144);
  int32_t length = 0;
  EXPECT_EQ(block.GetRaw(1, nullptr, 0, &length, 0)[7999], 0xAB);
}

}  // namespace
