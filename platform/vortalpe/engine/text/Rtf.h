// The rich text of text layers: an RTF subset (\rtf1, \fonttbl, \colortbl,
// \f, \fs, \b, \i, \ul, \cf, \par, \uN, \'hh; other control words and
// "\*" groups skipped). The reader is bounded for text from other users'
// projects; the writer gives ASCII only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"

namespace vortalpe::text {

// Characters start .. start + count - 1 share one format.
struct FormatSpan {
  size_t start = 0, count = 0;
  PubVorPE::tagPeCharFormat format;
};

// Characters start .. start + count - 1 have formats[style].
struct StyleRun {
  size_t start = 0, count = 0;
  uint32_t style = 0;
};

struct RichText {
  std::wstring text;
  // Each distinct format once (the mask names what the stream set), and
  // runs that cover the text in order.
  std::vector<PubVorPE::tagPeCharFormat> styles;
  std::vector<StyleRun> formats;
  // The runs with their formats, as WriteRtf takes them.
  std::vector<FormatSpan> Spans() const;
};

// Limits of the reader: nesting, table entries, characters and stream size.
inline constexpr int kMaxRtfDepth = 64;
inline constexpr size_t kMaxRtfTableEntries = 1024;
inline constexpr size_t kMaxRtfCharacters = 1 << 20;
inline constexpr size_t kMaxRtfBytes = 16 << 20;

// False for what is not "{\rtf" or breaks a limit or is not closed. Time
// and memory grow with the stream's length only. 8-bit text is strict
// UTF-8 (a byte of a bad sequence reads as U+FFFD); control characters
// other than tab, and characters XML cannot hold, are dropped; a lone
// surrogate from \u reads as U+FFFD.
bool ReadRtf(std::string_view rtf, RichText& out);

// Every span's format is taken whole (its mask is not looked at); characters
// no span covers have the plain format.
std::string WriteRtf(const std::wstring& text, const std::vector<FormatSpan>& formats);

}  // namespace vortalpe::text
