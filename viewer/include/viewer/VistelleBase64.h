// The viewer's Base64 for stored account texts: the standard alphabet, no
// "=" padding written; decoding stops at the first "=", and a character
// outside the alphabet counts as 63 (stored files written by hand decode
// the way they always did).
#pragma once

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);
