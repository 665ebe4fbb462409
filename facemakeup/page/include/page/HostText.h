// Texts that the viewer hands the make-up page: formats with one number in
// them, and the narrow and wide conversions the page's slots need.
#pragma once

#include <string>

// The format with its first integer placeholder (%d, %i or %u, with flags,
// width and length letters) replaced by the number. Every other % sequence,
// %s and %n included, stays as it stands: the text comes from a string table
// the page does not control, so it is never handed to printf.
std::wstring FormatHostCount(const std::wstring& format, int value);
