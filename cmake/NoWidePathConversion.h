// Forced into every library and program source (not tests): converting wide
// text to a std::filesystem::path, or a path to wide text, goes through the
// C library's "C" locale in libstdc++ and throws on the first non-ASCII
// character, whatever the user's locale. Declaring the two conversions
// without defining them turns any such use into a build error ("use before
// deduction of auto") or an undefined reference; zx::ToPath and zx::FromPath
// (platform/Folders.h) convert through UTF-8 instead.
#pragma once
#if defined(__cplusplus) && defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 12 && \
    !defined(__clang__)
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
namespace std::filesystem {
template <>
auto path::_S_convert<wchar_t>(const wchar_t*, const wchar_t*);
template <>
std::wstring path::_S_str_convert<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t>>(
    std::basic_string_view<char>, const std::allocator<wchar_t>&);
}  // namespace std::filesystem
#endif
