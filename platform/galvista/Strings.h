// UTF-16 text of the component's interfaces to and from wide strings.
#pragma once

#include <string>
#include <string_view>

namespace galvista {

std::wstring FromU16(const char16_t* text);
std::u16string ToU16(std::wstring_view text);
// Copies the text and a terminator into a field of `size` units; a text
// that does not fit whole leaves the field empty (a cut path would name
// another file) and gives false.
bool CopyU16(std::wstring_view text, char16_t* out, size_t size);

}  // namespace galvista
