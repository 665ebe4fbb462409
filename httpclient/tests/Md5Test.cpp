/*
 * Checks MD5 digests made from a whole string, from a stream of pieces and from a file. Known
 * digests pin down the string and file forms first. The string form then serves as the yardstick
 * for the streamed, file and threaded runs, so a failure in the first test casts doubt on the
 * others.
 */
#include "httpclient/Md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "testing/Fixtures.h"

namespace zx {
namespace {

struct Known {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Known kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Test : public testing::RootedTest {};

TEST_F(Md5Test, FilesOfTheRfcTestInputsGiveItsDigests) {
  for (const Known& k : kRfc1321) {
    const auto path = File("rfc.bin");
    testing::WriteBytes(path, k.input);
    EXPECT_EQ(Md5HexOf(k.input), k.digest) << k.input;
    char* c = Md5FileDigest(FromPath(path).c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, k.digest) << k.input;
    // The digest comes back as a C string that the caller owns and must release with free.
    std::free(c);
  }
}

// MD5 pads its input with a 0x80 byte and an 8-byte length to a multiple of 64. So 55 bytes still
// fit one block (55 + 1 + 8 = 64) and 56 need a second; 119 and 120 are the same edge one block
// later.
TEST_F(Md5Test, StreamingAgreesWithOnePieceAtEveryBoundary) {
  // The fixed seed gives the same bytes in every run, so a failing size and step can be repeated.
  std::mt19937 rng(7);
  std::string data(5000, '\0');
  for (auto& ch : data) ch = char(rng());
  for (size_t size : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1024u, 1025u, 5000u}) {
    const std::string bytes = data.substr(0, size);
    const std::string whole = Md5HexOf(bytes);
    for (size_t step : {1u, 7u, 64u, 1000u}) {
      Md5 md5;
      // substr shortens the last piece: 65 bytes in steps of 64 arrive as 64 and then 1.
      for (size_t at = 0; at < size; at += step) md5.update(bytes.substr(at, step));
      EXPECT_EQ(Md5Hex(md5.finish()), whole) << size << "/" << step;
    }
    const auto path = File("piece.bin");
    testing::WriteBytes(path, bytes);
    EXPECT_EQ(Md5HexOfFile(path), whole) << size;
  }
}

TEST_F(Md5Test, MissingFileGivesNull) {
  EXPECT_EQ(Md5FileDigest(FromPath(root() / "missing.bin").c_str()), nullptr);
  EXPECT_EQ(Md5FileDigest(nullptr), nullptr);
  EXPECT_FALSE(Md5HexOfFile(root()).has_value());  // a folder cannot be read as a file
}

TEST_F(Md5Test, DigestsRunOnSeveralThreadsAtOnce) {
  const std::string bytes(300000, 'z');
  const std::string expected = Md5HexOf(bytes);
  const auto path = File("big.bin");
  testing::WriteBytes(path, bytes);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = Md5HexOfFile(path).value_or(""); });
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Md5Hex, WritesLowerCaseHexInOrder) {
  const unsigned char d[16] = {0x00, 0x01, 0xAB, 0xFF, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7f};
  char* s = Md5HexForm(d);
  EXPECT_STREQ(s, "0001abff10000000000000000000007f");
  std::free(s);
}

}  // namespace
}  // namespace zx
