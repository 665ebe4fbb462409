/*
 * Converts bytes to base64 text and back by packing each group into a 24-bit number and cutting it
 * into 6-bit or 8-bit parts. The encoder writes no '=' padding, and the decoder ends at the first
 * '=', so it takes both forms.
 */
#include "viewer/VistelleBase64.h"

#include <cstdint>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint32_t Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  return 63;
}
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    // n bytes need n + 1 characters. The single byte 0x41 gives the group 0x410000, whose top two
    // 6-bit parts are 16 and 16: "QQ".
    for (size_t k = 0; k < n + 1; ++k) out += kAlphabet[(group >> (18 - 6 * k)) & 63];
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  text = text.substr(0, text.find('='));
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const size_t n = std::min<size_t>(4, text.size() - i);
    if (n < 2) break;  // a single last character carries no whole byte
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) group = (group << 6) | (k < n ? Value(text[i + k]) : 0u);
    // The reverse count: n characters hold n - 1 whole bytes, so "QQ" gives back 0x41 alone.
    for (size_t k = 0; k < n - 1; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}
