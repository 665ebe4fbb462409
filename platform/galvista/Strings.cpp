#include "Strings.h"

#include <algorithm>

#include "platform/Text.h"

namespace galvista {

std::wstring FromU16(const char16_t* text) {
  if (!text) return {};
  std::u16string_view v(text);
  return zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * 2));
}

std::u16string ToU16(std::wstring_view text) {
  std::string bytes = zx::WideToUtf16Le(text);
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return out;
}

bool CopyU16(std::wstring_view text, char16_t* out, size_t size) {
  if (!out || size == 0) return false;
  std::u16string u = ToU16(text);
  const bool fits = u.size() < size;
  const size_t n = fits ? u.size() : 0;
  std::copy_n(u.begin(), n, out);
  std::fill(out + n, out + size, u'\0');
  return fits;
}

}  // namespace galvista
