/*
 * Computes MD5 digests in a stream and wraps them as hex text for C++ and C callers. Input of any
 * length goes through update, which hands whole 64-byte blocks to transform and keeps the
 * remainder in buffer_; finish pads that remainder, appends the bit count and reads the digest out
 * of state_. The total in bytes_ also tells how full the buffer is, so the two must change
 * together. The string and file helpers run one such object from start to finish, and the C
 * functions at the end copy their text into malloc memory.
 */
#include "httpclient/Md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Folders.h"

namespace zx {
namespace {

// Needs c from 1 to 31, since with 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline uint32_t Load32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; a plain p[3] << 24 would be done in int and
  // could reach the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Expands to bare statements that end in their own semicolon, so it can't be the body of an if
// without braces. The first register is overwritten and b, c and d are only read, which is why the
// four must be different variables.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b;
// G as two terms with no bits in common, so that their sum is their OR and
// both can be worked out side by side.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
  a += ((x) + (t)) + ((c) & ~(d));      \
  a += (b) & (d);                       \
  a = Rotl(a, s) + b;

// Picks y where x has a 1 and z where it has a 0, without needing a NOT: x=1100, y=1010, z=0110
// gives y^z=1100, masked 1100, and 1010 after the last XOR.
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

Md5::Md5() { reset(); }

void Md5::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  // With a count of 0 nothing in buffer_ is regarded as pending, so the old bytes there need no
  // clearing.
  bytes_ = 0;
}

// Folds count consecutive 64-byte blocks into state_. A count of 0 leaves the state as it was,
// which update relies on when it has less than a block left.
void Md5::transform(const uint8_t* p, size_t count) {
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count; --count, p += 64) {
    uint32_t x[16];
    // The copy lets p have any alignment, as update passes pointers straight into the caller's
    // data.
    std::memcpy(x, p, 64);
    // MD5 reads its words low byte first, so a big-endian machine must reassemble each one; bytes
    // 01 02 03 04 have to become 0x04030201.
    if constexpr (std::endian::native == std::endian::big)
      for (uint32_t& w : x) w = Load32(reinterpret_cast<const uint8_t*>(&w));
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    // The register names move one place per step, so each of the four is updated in turn without
    // shuffling values, and after four steps the roles are back where they began. The order of
    // steps, words and shifts is part of the algorithm and can't be rearranged.
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21)

    a += sa, b += sb, c += sc, d += sd;
  }
  state_[0] = a, state_[1] = b, state_[2] = c, state_[3] = d;
}

#undef MD5_STEP
#undef MD5_STEP_G
#undef F
#undef H
#undef I

void Md5::update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Taken before bytes_ grows, because it must describe the buffer as the previous call left it.
  size_t used = bytes_ % 64;
  bytes_ += size;
  if (used) {
    // Tops up a partly filled block first. With 60 bytes seen and 100 arriving, 4 complete the
    // buffer, 64 are hashed directly from the input and 32 are kept; the new total of 160 modulo
    // 64 is also 32.
    const size_t take = std::min(size, 64 - used);
    std::memcpy(buffer_ + used, p, take);
    p += take, size -= take, used += take;
    if (used < 64) return;
    transform(buffer_, 1);
  }
  transform(p, size / 64);
  p += size / 64 * 64;
  std::memcpy(buffer_, p, size % 64);
}

std::array<uint8_t, 16> Md5::finish() {
  // Must be read before the padding goes in, since update adds the padding to bytes_ too.
  const uint64_t bits = bytes_ * 8;
  static const uint8_t kPad[64] = {0x80};
  const size_t used = bytes_ % 64;
  // Pads until 8 bytes are left in a block: 3 pending bytes get 53, while 60 get 60 and spill into
  // another block. At 56 pending the padding is 64, the full size of kPad, and it is at least 1,
  // so the 0x80 marker is never dropped.
  update(kPad, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  // These 8 bytes complete the block, so update runs transform and state_ is final when it is read
  // below.
  update(length, 8);
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(state_[i] >> (8 * j));
  return out;
}

std::string Md5Hex(const std::array<uint8_t, 16>& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[2 * i] = kHex[digest[i] >> 4];
    s[2 * i + 1] = kHex[digest[i] & 15];
  }
  return s;
}

std::string Md5HexOf(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return Md5Hex(md5.finish());
}

std::optional<std::string> Md5HexOfFile(const std::filesystem::path& path,
                                        const std::function<bool()>& keepGoing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Large reads keep the system-call cost far below the hashing cost.
  constexpr size_t kChunk = 1 << 20;
  // The non-throwing form turns a failed allocation into nullopt, and leaves the fd to be closed
  // by hand as on the other exits.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunk]);
  if (!buffer) {
    ::close(fd);
    return std::nullopt;
  }
  Md5 md5;
  for (;;) {
    // Asked before the first read as well, so a caller can cancel before any byte is hashed; an
    // empty function means no cancelling.
    if (keepGoing && !keepGoing()) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t n = ::read(fd, buffer.get(), kChunk);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read consumed nothing, so it is tried again, after another look at
      // keepGoing.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    md5.update(buffer.get(), size_t(n));
  }
  ::close(fd);
  return Md5Hex(md5.finish());
}

}  // namespace zx

namespace {
char* CopyToMalloc(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  // size() + 1 takes in the terminator that c_str() guarantees.
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
}  // namespace

char* Md5FileDigest(const wchar_t* path) {
  if (!path) return nullptr;
  auto hex = zx::Md5HexOfFile(zx::ToPath(path));
  return hex ? CopyToMalloc(*hex) : nullptr;
}

char* Md5HexForm(const unsigned char digest[16]) {
  // An array parameter is really a pointer, so null can arrive here, and the caller must provide
  // 16 readable bytes.
  if (!digest) return nullptr;
  std::array<uint8_t, 16> d{};
  std::memcpy(d.data(), digest, 16);
  return CopyToMalloc(zx::Md5Hex(d));
}
