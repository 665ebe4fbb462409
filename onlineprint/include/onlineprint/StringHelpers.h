// String helpers of the print-service library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Frees the string *owned holds and sets it to null; for a non-null source
// stores a new copy (delete[] frees it) and returns 1; 0 for a null source.
int DupString(const wchar_t* source, wchar_t** owned);

// The string getters' convention: with the source of n characters, *length
// becomes n + 1, and the text with its terminator is copied when `buffer`
// is not null and *length was at least n + 1 (result 0). Result 1 when
// nothing was copied; for a null source (nothing written) or null length.
int32_t CopyStringOut(const wchar_t* source, wchar_t* buffer, unsigned* length);

// A query value as it goes into an address (RFC 3986): unreserved
// characters stay, every other UTF-8 byte becomes %XX.
std::wstring PercentEncode(std::wstring_view text);
