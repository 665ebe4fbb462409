/*
 * Builds log text from printf-style formats and writes finished lines to a descriptor. Format
 * walks the string, lets ReadDirective parse each conversion, passes numbers singly to the C
 * library, and converts text arguments between wide and UTF-8 to suit the output. It follows the
 * Microsoft reading of sizes, with a 32-bit long, I64, and a capital S or C that flips the width.
 * FormatLogW and FormatLogA add a length limit, while PrintfLine uses the C library's own rules
 * throughout. FileLogLine composes its fixed columns by hand, to the same result as the printf
 * directives named beside its helpers.
 */
#include "log/LogFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace pz4 {
namespace {

enum class Size { Default, Char, Short, Long, LongLong, IntMax, SizeT, PtrDiff, LongDouble, Wide, Narrow };

// One conversion after its '%', read up to and including its letter.
struct Directive {
  std::string flags;
  // For width and precision, -1 means not given, which differs from an explicit precision of 0.
  int width = -1;
  int precision = -1;
  Size size = Size::Default;
  // Stays 0 when the format ends before a conversion letter.
  char conversion = 0;
};

// Widens byte by byte, which is right for ASCII such as formatted numbers; other text has to go
// through the converters below.
template <typename C>
void Append(std::basic_string<C>& out, std::string_view ascii) {
  out.append(ascii.begin(), ascii.end());
}

// Reads one directive from `p` (just past '%'); `args` is advanced for '*'.
template <typename C>
const C* ReadDirective(const C* p, Directive& directive, va_list& args) {
  while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') directive.flags.push_back(char(*p++));
  if (*p == '*') {
    directive.width = va_arg(args, int);
    // As in C, a negative '*' width means left alignment: -8 becomes the flag '-' and width 8.
    if (directive.width < 0) {
      directive.flags.push_back('-');
      directive.width = -directive.width;
    }
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    directive.width = 0;
    while (*p >= '0' && *p <= '9') directive.width = directive.width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    // A '.' without digits means precision 0.
    directive.precision = 0;
    if (*p == '*') {
      directive.precision = va_arg(args, int);
      // A negative '*' precision counts as not given.
      if (directive.precision < 0) directive.precision = -1;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') directive.precision = directive.precision * 10 + (*p++ - '0');
    }
  }
  switch (*p) {
    case 'h':
      ++p;
      directive.size = Size::Short;
      if (*p == 'h') {
        ++p;
        directive.size = Size::Char;
      }
      break;
    case 'l':
      ++p;
      directive.size = Size::Long;
      if (*p == 'l') {
        ++p;
        directive.size = Size::LongLong;
      }
      break;
    case 'w': ++p; directive.size = Size::Wide; break;
    case 'L': ++p; directive.size = Size::LongDouble; break;
    case 'q': ++p; directive.size = Size::LongLong; break;
    case 'j': ++p; directive.size = Size::IntMax; break;
    case 'z': ++p; directive.size = Size::SizeT; break;
    case 't': ++p; directive.size = Size::PtrDiff; break;
    case 'I':
      ++p;
      if (p[0] == '6' && p[1] == '4') {
        p += 2;
        directive.size = Size::LongLong;
      } else if (p[0] == '3' && p[1] == '2') {
        // I32 leaves the default size, since int already has 32 bits.
        p += 2;
      } else {
        directive.size = Size::PtrDiff;
      }
      break;
    default: break;
  }
  directive.conversion = *p ? char(*p) : 0;
  // The terminator is not stepped over, so the loop in Format still finds it and stops.
  return *p ? p + 1 : p;
}

// The directive again as C's narrow printf reads it, with '*' filled in.
std::string NarrowDirective(const Directive& directive, const char* size) {
  // The size text comes from the caller, not from the format, so it matches the type the caller
  // reads. "%-8.3I64d" with "ll" becomes "%-8.3lld".
  std::string s(1, '%');
  s += directive.flags;
  if (directive.width >= 0) s += std::to_string(directive.width);
  if (directive.precision >= 0) {
    s.push_back('.');
    s += std::to_string(directive.precision);
  }
  s += size;
  s.push_back(directive.conversion);
  return s;
}

template <typename... A>
std::string Printf(const std::string& directive, A... value) {
  // Most numbers fit the stack buffer. A longer result, say from a large width, is formatted again
  // into a string of the exact size, with one byte more for the terminator that is then cut off.
  char small[128];
  int n = std::snprintf(small, sizeof small, directive.c_str(), value...);
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), directive.c_str(), value...);
  big.resize(size_t(n));
  return big;
}

// A text argument with the directive's precision (a maximum of characters) and
// width (padding with blanks, on the left unless '-').
template <typename C>
void AppendText(std::basic_string<C>& out, std::basic_string<C> text, const Directive& d) {
  // The cut comes before the padding, so the width is measured on what remains. Text longer than
  // the width is kept whole; a width of 6 puts three blanks beside "abc".
  if (d.precision >= 0 && text.size() > size_t(d.precision)) text.resize(size_t(d.precision));
  const size_t pad = d.width > 0 && size_t(d.width) > text.size() ? size_t(d.width) - text.size() : 0;
  const bool left = d.flags.find('-') != std::string::npos;
  if (!left) out.append(pad, C(' '));
  out += text;
  if (left) out.append(pad, C(' '));
}

// A null string prints as "(null)", to which width and precision still apply.
std::wstring WideArg(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"(null)"); }
std::string NarrowArg(const char* s) { return s ? std::string(s) : std::string("(null)"); }

// Brings a wide argument to the output's character type: unchanged for wchar_t, UTF-8 for char.
// The general form has no body, so another character type will not link.
template <typename C>
std::basic_string<C> Convert(std::wstring text);
template <>
std::wstring Convert<wchar_t>(std::wstring text) {
  return text;
}
template <>
std::string Convert<char>(std::wstring text) {
  return zx::WideToUtf8(text);
}
// The counterpart for narrow arguments, which are read as UTF-8 when the output is wide.
template <typename C>
std::basic_string<C> ConvertNarrow(std::string text);
template <>
std::wstring ConvertNarrow<wchar_t>(std::string text) {
  return zx::Utf8ToWide(text);
}
template <>
std::string ConvertNarrow<char>(std::string text) {
  return text;
}

// Expands the format into a string of its own character type; a null format gives an empty one.
// Each conversion must take exactly the argument type the caller passed, or the arguments after it
// are read from the wrong place.
template <typename C>
std::basic_string<C> Format(const C* format, va_list callerArgs) {
  constexpr bool kWideFormat = sizeof(C) == sizeof(wchar_t);
  std::basic_string<C> out;
  if (!format) return out;
  va_list args;
  // Works on a copy, so the caller's list is not advanced.
  va_copy(args, callerArgs);
  for (const C* p = format; *p;) {
    if (*p != C('%')) {
      out.push_back(*p++);
      continue;
    }
    // Handled before parsing, as "%%" takes no argument.
    if (p[1] == C('%')) {
      out.push_back(C('%'));
      p += 2;
      continue;
    }
    Directive directive;
    const C* start = p;
    p = ReadDirective(p + 1, directive, args);
    const bool longSize = directive.size == Size::Long || directive.size == Size::Wide;
    switch (directive.conversion) {
      case 'd':
      case 'i': {
        std::string text;
        switch (directive.size) {
          // Char and short arguments arrive promoted to int, so int is what must be read; "hh"
          // then narrows the value, and 300 prints as 44.
          case Size::Char: text = Printf(NarrowDirective(directive, "hh"), va_arg(args, int)); break;
          case Size::Short: text = Printf(NarrowDirective(directive, "h"), va_arg(args, int)); break;
          // The callers' long is 32 bits (LONG is int32_t here): read as
          // wide, a negative value would show its zero-extended bits.
          case Size::Long: text = Printf(NarrowDirective(directive, ""), va_arg(args, int32_t)); break;
          case Size::LongLong: text = Printf(NarrowDirective(directive, "ll"), va_arg(args, long long)); break;
          case Size::IntMax: text = Printf(NarrowDirective(directive, "j"), va_arg(args, intmax_t)); break;
          case Size::SizeT:
          case Size::PtrDiff: text = Printf(NarrowDirective(directive, "t"), va_arg(args, ptrdiff_t)); break;
          // Takes I32 as well as sizes that mean nothing for integers, such as w and L.
          default: text = Printf(NarrowDirective(directive, ""), va_arg(args, int)); break;
        }
        Append(out, text);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        std::string text;
        switch (directive.size) {
          case Size::Char: text = Printf(NarrowDirective(directive, "hh"), va_arg(args, unsigned)); break;
          case Size::Short: text = Printf(NarrowDirective(directive, "h"), va_arg(args, unsigned)); break;
          // Read as 32 bits for the same reason as the signed long above.
          case Size::Long: text = Printf(NarrowDirective(directive, ""), va_arg(args, uint32_t)); break;
          case Size::LongLong: text = Printf(NarrowDirective(directive, "ll"), va_arg(args, unsigned long long)); break;
          case Size::IntMax: text = Printf(NarrowDirective(directive, "j"), va_arg(args, uintmax_t)); break;
          case Size::SizeT:
          case Size::PtrDiff: text = Printf(NarrowDirective(directive, "z"), va_arg(args, size_t)); break;
          default: text = Printf(NarrowDirective(directive, ""), va_arg(args, unsigned)); break;
        }
        Append(out, text);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // The l in %lf changes nothing, because a float is promoted to double anyway; L alone
        // selects the wider type.
        if (directive.size == Size::LongDouble)
          Append(out, Printf(NarrowDirective(directive, "L"), va_arg(args, long double)));
        else
          Append(out, Printf(NarrowDirective(directive, ""), va_arg(args, double)));
        break;
      case 'p': Append(out, Printf(NarrowDirective(directive, ""), va_arg(args, void*))); break;
      case 'c':
      case 'C': {
        // The format's own width unless the size or the capital letter says otherwise.
        bool wide = directive.conversion == 'c' ? kWideFormat : !kWideFormat;
        if (directive.size == Size::Short) wide = false;
        if (longSize) wide = true;
        // Both kinds arrive promoted. The narrow one passes through unsigned char, so byte 0xE9
        // becomes character 0xE9 and not a negative value.
        const wchar_t c = wide ? wchar_t(va_arg(args, wint_t)) : wchar_t(static_cast<unsigned char>(va_arg(args, int)));
        const std::wstring one(1, c);
        Directive bare = directive;
        // Precision does not apply to a single character; left in place, a 0 would erase it.
        bare.precision = -1;
        AppendText(out, Convert<C>(one), bare);
        break;
      }
      case 's':
      case 'S': {
        // In a wide format %s takes wide text and %S narrow text; in a narrow format it is the
        // other way round. An h, l or w size overrides both.
        bool wide = directive.conversion == 's' ? kWideFormat : !kWideFormat;
        if (directive.size == Size::Short) wide = false;
        if (longSize) wide = true;
        if (wide)
          AppendText(out, Convert<C>(WideArg(va_arg(args, const wchar_t*))), directive);
        else
          AppendText(out, ConvertNarrow<C>(NarrowArg(va_arg(args, const char*))), directive);
        break;
      }
      // The pointer is taken from the list to keep later arguments in step, but nothing is written
      // through it.
      case 'n': (void)va_arg(args, void*); break;
      // A format that ends inside a directive also comes here, with conversion 0. No argument is
      // taken apart from those a '*' has already used.
      default:
        // Not a conversion we know: the text stays as written.
        out.append(start, p);
        break;
    }
  }
  va_end(args);
  return out;
}

}  // namespace

// Shortens to at most maxBytes without splitting a character. "aé" is the bytes 61 C3 A9; cut at
// 2, the byte at that place is a continuation, so the end moves back to 1 and "a" is left.
std::string CutUtf8(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The limit counts wchar_t units and includes no terminator.
std::wstring FormatLogW(const wchar_t* format, va_list args, size_t maxChars) {
  std::wstring text = Format(format, args);
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

std::string FormatLogA(const char* format, va_list args, size_t maxBytes) {
  return CutUtf8(Format(format, args), maxBytes);
}

std::string PrintfLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy, made beforehand.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line;
  // An error and an empty result both give an empty line.
  if (size > 0) {
    // vsnprintf also writes a terminator, hence the extra byte, which the second resize removes.
    line.resize(size_t(size) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(size_t(size));
  }
  va_end(again);
  return line;
}

namespace {

// printf's %<width>d, and %0<width>d when `zeros`.
void PutInt(std::string& out, long long value, int width, bool zeros) {
  char digits[24];
  // Negating in unsigned arithmetic also works for the lowest long long, whose positive value does
  // not fit the signed type.
  const unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const int size = static_cast<int>(end - digits) + (value < 0);
  const int pad = width > size ? width - size : 0;
  // Blanks go before the sign and zeros after it: -42 in width 6 gives "   -42" or "-00042".
  if (!zeros) out.append(size_t(pad), ' ');
  if (value < 0) out += '-';
  if (zeros) out.append(size_t(pad), '0');
  out.append(digits, end);
}

// printf's %-<width>.<width>s (left) or %<width>.<width>s.
void PutText(std::string& out, const char* text, size_t width, bool left) {
  // Looks at no more than width bytes, so size can't exceed width and the subtractions below can't
  // wrap. A null text gives a column of blanks.
  const size_t size = text ? strnlen(text, width) : 0;
  if (!left) out.append(width - size, ' ');
  out.append(text ? text : "", size);
  if (left) out.append(width - size, ' ');
}

// printf's %12.4lf: the value rounded to four places exactly as printf
// rounds (the binary value's exact decimal, a tie to even). Values printf
// writes otherwise (infinities, NaN) and those past 1e14 take printf itself.
void PutElapsed(std::string& out, double value) {
  // Must agree with the 12 in the snprintf fallback at the end.
  constexpr int kWidth = 12;
#if defined(__SIZEOF_INT128__)
  const auto bits = std::bit_cast<uint64_t>(value);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  // Below 1e14 the count of ten-thousandths stays under 1e18 and fits 64 bits. An exponent field
  // of 0x7FF marks infinities and NaN.
  if (biased != 0x7FF && (value < 0 ? -value : value) < 1e14) {
    // value = mantissa × 2^-shift; below 1e14 the shift is always positive.
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (biased ? uint64_t{1} << 52 : 0);
    // Subnormal numbers have exponent field 0 but scale as if it were 1, and lack the implicit top
    // bit added above.
    const int shift = 1075 - (biased ? biased : 1);
    uint64_t units = 0;  // ten-thousandths
    // The scaled mantissa is below 2^67, so from a shift of 100 on the value is far under half a
    // unit and rounds to 0. The test also keeps the shifts below 128 bits, beyond which they are
    // undefined.
    if (shift < 100) {
      const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 10000u;
      units = static_cast<uint64_t>(scaled >> shift);
      const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(units) << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      // Ties go to the even neighbour: 0.03125 is 312.5 units and becomes 0.0312, while 0.09375 is
      // 937.5 and becomes 0.0938.
      if (rest > half || (rest == half && (units & 1))) ++units;
    }
    char digits[32];
    char* end = std::to_chars(digits, digits + sizeof digits, units / 10000).ptr;
    *end++ = '.';
    const auto fraction = static_cast<unsigned>(units % 10000);
    // Fixed places keep the leading zeros: 312 is written as 0312.
    for (unsigned scale = 1000; scale; scale /= 10) *end++ = static_cast<char>('0' + fraction / scale % 10);
    // The sign comes from the bit and not from a comparison, so negative zero prints as -0.0000,
    // as with printf.
    const int size = static_cast<int>(end - digits) + static_cast<int>(bits >> 63);
    if (size < kWidth) out.append(size_t(kWidth - size), ' ');
    if (bits >> 63) out += '-';
    out.append(digits, end);
    return;
  }
#endif
  char text[512];  // the largest double has 309 digits
  const int size = std::snprintf(text, sizeof text, "%12.4lf", value);
  if (size > 0) out.append(text, std::min(size_t(size), sizeof text - 1));
}

}  // namespace

// Composes one complete line with its newline. Pid 42 and tid 7 start it as "[    42-000007|".
// Number columns widen for larger values, while source and marker are cut to their widths; a null
// text leaves the message empty.
std::string FileLogLine(const FileLogFields& f) {
  std::string line;
  // The fixed columns take 86 bytes with the newline, so 96 normally saves a second allocation.
  line.reserve(96 + (f.text ? std::strlen(f.text) : 0));
  line += '[';
  PutInt(line, f.pid, 6, false);
  line += '-';
  PutInt(line, f.tid, 6, true);
  line += '|';
  PutText(line, f.source, 32, true);
  line += '|';
  PutInt(line, f.line, 5, false);
  // "|%02d:%02d:%02d:%03d"
  const int clock[][2] = {{f.hour, 2}, {f.minute, 2}, {f.second, 2}, {f.millisecond, 3}};
  for (int i = 0; i < 4; ++i) {
    line += i ? ':' : '|';
    PutInt(line, clock[i][0], clock[i][1], true);
  }
  PutText(line, f.marker, 3, false);
  PutElapsed(line, f.elapsed);
  line += "] - ";
  if (f.text) line += f.text;
  line += '\n';
  return line;
}

// Expects a line that already ends in a newline. A negative descriptor returns false without a
// write, and WriteAll reports success as 0.
bool AppendLogLine(int fd, const std::string& line) { return fd >= 0 && zx::WriteAll(fd, line) == 0; }

}  // namespace pz4
