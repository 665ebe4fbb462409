/*
 * Exercises the zlib entry points reached through the ZlibLibrary function table. The checksums
 * are compared with known values, then one repetitive sample is packed both as raw deflate and in
 * the zlib wrapper and unpacked again. InflateRaw serves both round-trip tests: it must restore
 * the raw stream and must turn the wrapped one down.
 */
#include "platform/Zlib.h"

#include <gtest/gtest.h>

#include <string>

namespace zx {
namespace zlib_test {
namespace {

const ZlibLibrary& Loaded() {
  const ZlibLibrary* zlib = Zlib();
  EXPECT_NE(zlib, nullptr);
  return *zlib;
}

// Published CRC-32 check values; the two sums must agree on each.
TEST(Zlib, SumsGiveTheKnownAnswersThroughBothEntries) {
  struct Case {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  const ZlibLibrary& zlib = Loaded();
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const Bytef*>(c.text.data());
    EXPECT_EQ(zlib.crc32(0, bytes, static_cast<uInt>(c.text.size())), c.crc) << c.text;
    EXPECT_EQ(zlib.crc32_z(0, bytes, c.text.size()), c.crc) << c.text;
  }
}

// The rows repeat every 37 entries: 10 rows of 6 characters and 27 of 7 make 249. The 2000 rows
// are 54 such rounds plus two short rows, 13458 characters in all.
std::string Sample() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i % 37) + ";";
  return text;
}

// What the raw inflater gives back for `packed`; empty on any error.
std::string InflateRaw(const ZlibLibrary& zlib, const std::string& packed, size_t size) {
  z_stream z{};
  // Negative window bits select raw deflate, with no header or checksum. The version and structure
  // size, which zlib's macros normally supply, are passed by hand because the table holds the
  // underlying functions.
  if (zlib.inflateInit2_(&z, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) return {};
  std::string out(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = zlib.inflate(&z, Z_FINISH);
  zlib.inflateEnd(&z);
  // Both tests are needed: the stream must reach its end marker and also fill exactly the expected
  // size.
  return rc == Z_STREAM_END && z.total_out == size ? out : std::string();
}

TEST(Zlib, RawDeflateAndInflateRoundTrip) {
  const ZlibLibrary& zlib = Loaded();
  const std::string text = Sample();
  z_stream z{};
  ASSERT_EQ(zlib.deflateInit2_(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                               ZLIB_VERSION, static_cast<int>(sizeof z)),
            Z_OK);
  // The bound depends on the stream's settings, so it is asked for after the init; a buffer this
  // large lets one Z_FINISH call complete.
  std::string packed(zlib.deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(zlib.deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  zlib.deflateEnd(&z);
  // For 13458 characters the limit is 3364 bytes.
  EXPECT_LT(packed.size(), text.size() / 4);
  EXPECT_EQ(InflateRaw(zlib, packed, text.size()), text);
}

TEST(Zlib, WrappedCompressInflatesBackAndRawInflateRefusesIt) {
  const ZlibLibrary& zlib = Loaded();
  const std::string text = Sample();
  // Goes in as the buffer's capacity and comes back from compress2 as the bytes used, hence the
  // resize afterwards.
  uLongf packedSize = zlib.compressBound(text.size());
  std::string packed(packedSize, '\0');
  ASSERT_EQ(zlib.compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                           reinterpret_cast<const Bytef*>(text.data()), text.size(), 1),
            Z_OK);
  packed.resize(packedSize);

  z_stream z{};
  ASSERT_EQ(zlib.inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof z)), Z_OK);
  std::string out(text.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(zlib.inflate(&z, Z_FINISH), Z_STREAM_END);
  zlib.inflateEnd(&z);
  EXPECT_EQ(out, text);
  // The zlib header is not raw deflate data.
  EXPECT_EQ(InflateRaw(zlib, packed, text.size()), "");
}

}  // namespace
}  // namespace zlib_test
}  // namespace zx
