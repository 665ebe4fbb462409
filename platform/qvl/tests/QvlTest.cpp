/*
 * Checks the movie header reader through its open, query and close calls. Movie builds the input
 * bytes by hand, so the expected numbers come from the test itself and not from a sample file. One
 * test expects exact values, one expects broken input to give a null engine, and the last damages
 * headers at random and asks only for sizes that are not negative. Query and close must both
 * accept the null engine of a refused input.
 */
#include "platform/qvl/Qvl.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A movie header: signature, version 10, declared length, the stage
// rectangle in twips with 16-bit fields, frame rate 24, `frames` frames,
// then an end tag.
std::string Movie(int width, int height, int frames, bool compressed) {
  std::string rect;
  // 5 bits of field size (16), then four 16-bit fields: 5 + 64 = 69 bits.
  uint64_t bits = 0;
  int used = 0;
  std::vector<uint8_t> out;
  // Appends the low `count` bits of value, highest first, and moves each full byte to `out`.
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      bits = bits << 1 | ((value >> i) & 1);
      if (++used == 8) out.push_back(static_cast<uint8_t>(bits)), bits = 0, used = 0;
    }
  };
  put(16, 5);
  put(0, 16), put(static_cast<uint32_t>(width * 20), 16), put(0, 16), put(static_cast<uint32_t>(height * 20), 16);
  // The 69 bits fill 8 bytes and leave 5 bits over; shifting by 3 moves those to the top of a
  // ninth byte.
  if (used) out.push_back(static_cast<uint8_t>(bits << (8 - used)));
  std::string body(out.begin(), out.end());
  // The count is passed because the text holds a zero byte, which would otherwise end it at once.
  body += std::string("\x00\x18", 2);
  body += static_cast<char>(frames & 0xFF);
  body += static_cast<char>(frames >> 8);
  body += std::string("\x00\x00", 2);
  // The declared length counts the unpacked body even in a compressed movie: 8 + 15 = 23.
  uint32_t length = static_cast<uint32_t>(8 + body.size());
  std::string head = compressed ? "CWS" : "FWS";
  head += '\x0A';
  for (int i = 0; i < 4; ++i) head += static_cast<char>(length >> (8 * i));
  if (!compressed) return head + body;
  uLongf packedSize = compressBound(body.size());
  std::string packed(packedSize, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(body.data()),
           body.size());
  packed.resize(packedSize);
  return head + packed;
}

TEST(QvlEngine, ReadsTheStageSizeAndFramesOfPlainAndCompressedMovies) {
  for (bool compressed : {false, true}) {
    std::string movie = Movie(550, 400, 7, compressed);
    QvlEngine* engine = qvlEngineOpen(movie.data(), static_cast<uint32_t>(movie.size()));
    ASSERT_NE(engine, nullptr) << compressed;
    EXPECT_EQ(qvlEngineGetInt(engine, QVL_WIDTH), 550);
    EXPECT_EQ(qvlEngineGetInt(engine, QVL_HEIGHT), 400);
    EXPECT_EQ(qvlEngineGetInt(engine, QVL_FRAME_COUNT), 7);
    EXPECT_EQ(qvlEngineGetInt(engine, QVL_FRAME_RATE), 24);
    EXPECT_EQ(qvlEngineGetInt(engine, 99), 0);
    qvlEngineClose(engine);
  }
}

TEST(QvlEngine, RefusesWhatIsNotAMovie) {
  std::string good = Movie(550, 400, 1, true);
  std::string lzma = good;
  lzma[0] = 'Z';
  std::string huge = Movie(10, 10, 1, false);
  // Byte 7 is the highest byte of the little-endian length.
  huge[7] = '\x7F';  // declares 2 GB
  const std::string cases[] = {"", "FWS", "hello world, not a movie", lzma, huge, good.substr(0, 12),
                               Movie(10, 10, 1, false).substr(0, 10)};
  for (const auto& bytes : cases)
    EXPECT_EQ(qvlEngineOpen(bytes.data(), static_cast<uint32_t>(bytes.size())), nullptr) << bytes.size();
  EXPECT_EQ(qvlEngineOpen(nullptr, 100), nullptr);
  EXPECT_EQ(qvlEngineGetInt(nullptr, QVL_WIDTH), 0);
  qvlEngineClose(nullptr);
}

// Seeded random mutation of both kinds of header: nothing crashes or reads
// past the buffer (the sanitizer build watches), and any answer is sane.
TEST(QvlEngine, SurvivesMutatedHeaders) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 4000; ++round) {
    std::string movie = Movie(1 + round % 700, 1 + round % 300, round % 50, round % 2 == 0);
    int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) movie[random() % movie.size()] = static_cast<char>(random());
    // The new size is always below the old one, so this only cuts, possibly down to nothing.
    if (random() % 4 == 0) movie.resize(random() % movie.size());
    QvlEngine* engine = qvlEngineOpen(movie.data(), static_cast<uint32_t>(movie.size()));
    if (engine) {
      EXPECT_GE(qvlEngineGetInt(engine, QVL_WIDTH), 0);
      EXPECT_GE(qvlEngineGetInt(engine, QVL_HEIGHT), 0);
    }
    qvlEngineClose(engine);
  }
}

}  // namespace
