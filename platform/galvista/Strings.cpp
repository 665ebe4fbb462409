/*
 * Converts UTF-16 and wide text both ways, treating null input as empty.
 */
#include "Strings.h"

#include <algorithm>

#include "platform/Text.h"

namespace galvista {

std::wstring FromU16(const char16_t* text) { return text ? zx::Utf16ToWide(text) : std::wstring(); }

std::u16string ToU16(std::wstring_view text) { return zx::WideToUtf16(text); }

bool CopyU16(std::wstring_view text, char16_t* out, size_t size) {
  if (!out || size == 0) return false;
  std::u16string u = ToU16(text);
  // Strictly less, to leave room for the terminator: 259 units fit a field of 260.
  const bool fits = u.size() < size;
  const size_t n = fits ? u.size() : 0;
  std::copy_n(u.begin(), n, out);
  std::fill(out + n, out + size, u'\0');
  return fits;
}

}  // namespace galvista
