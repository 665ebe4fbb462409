// MD5 digests (RFC 1321) written as 32 lower-case hexadecimal characters.
// Used to check downloads against their reference digests and to report the
// digests of uploaded files. Each call owns its context, so digests may run
// on several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// Streaming MD5.
class Md5 {
 public:
  Md5();
  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Finishes the digest; the object must be reset before further use.
  std::array<uint8_t, 16> finish();
  void reset();

 private:
  void transform(const uint8_t* blocks, size_t count);

  uint32_t state_[4];
  uint64_t bytes_ = 0;
  uint8_t buffer_[64];
};

// "%02x" of each byte, in order.
std::string Md5Hex(const std::array<uint8_t, 16>& digest);
std::string Md5HexOf(std::string_view bytes);
// Digest of a file's bytes; nullopt when it cannot be opened or read, or
// when `keepGoing` (asked between reads of 1 MiB) answers false.
std::optional<std::string> Md5HexOfFile(const std::filesystem::path& path,
                                        const std::function<bool()>& keepGoing = {});

}  // namespace zx

// The C form the deliverables export: a malloc'ed, zero-terminated text the
// caller releases with free(), or null when the file cannot be read.
extern "C" {
char* Md5FileDigest(const wchar_t* path);
char* Md5HexForm(const unsigned char digest[16]);
}
