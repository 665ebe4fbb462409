/*
 * Turns RTF into plain text with runs of character formats, and back again. ReadRtf sets a Reader
 * over the bytes: Run separates groups, control words and plain text, Word changes the state on
 * top of the stack, and Emit sends each character to the text, to the font or colour table, or
 * nowhere. WriteRtf works from text and spans, and gathers fonts and colours first because their
 * tables stand before the body. Both directions share one convention for line ends: \par is "\r\n"
 * and \line is a lone "\n".
 */
#include "engine/text/Rtf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <unordered_map>

#include "platform/xml/XmlHelper.h"

namespace vortalpe::text {

using PubVorPE::tagPeCharFormat;

namespace {

// Where characters go. FontEntry is a group inside the font table; Run switches to it at the
// opening brace.
enum class Destination { Text, FontTable, FontEntry, ColourTable, Skip };

// What a group saves and gives back: '{' pushes a copy and '}' drops it, so changes end with their
// group.
struct State {
  Destination dest = Destination::Text;
  tagPeCharFormat format;
  uint64_t stamp = 0;  // changes with the format: equal stamps, equal formats
  int skipAfterUnicode = 1;  // \ucN
  int fontNumber = -1;       // the font entry being read
};

struct Reader {
  std::string_view in;
  size_t at = 0;
  // The bottom entry stands for the space outside every group and is never popped.
  std::vector<State> stack;
  std::unordered_map<int, std::wstring> fonts;  // by number: one look-up a switch
  uint64_t stamps = 0;
  // Starts at a value the counter does not reach in practice, so no real stamp matches before the
  // first run.
  uint64_t lastStamp = ~uint64_t{0};  // of the last run
  // Formats by their bytes: each distinct one is stored once.
  std::unordered_map<std::string, uint32_t> styleIndex;
  uint32_t lastStyle = 0;
  // Lets ReadRtf skip the joining pass for texts without surrogate halves.
  bool surrogates = false;             // \u gave surrogate halves to join
  std::vector<uint32_t> colours;  // index 0 is the automatic colour
  // Set by any colour component, which tells a black entry from an empty one.
  bool colourStarted = false;
  uint32_t red = 0, green = 0, blue = 0;
  std::wstring fontName;
  int pendingSkip = 0;  // fallback characters after \u still to drop
  RichText* out = nullptr;
  bool failed = false;

  State& top() { return stack.back(); }

  // Stamps come from one counter for the whole reader, so two groups that each change their format
  // cannot end up with the same stamp.
  void Changed(State& s) { s.stamp = ++stamps; }

  // Compares formats by their raw bytes, the mask and the unused tail of the face included, so
  // equal formats must be equal in every byte to share an entry.
  uint32_t Style(const tagPeCharFormat& format) {
    std::string key(reinterpret_cast<const char*>(&format), sizeof format);
    auto [it, added] = styleIndex.emplace(std::move(key), static_cast<uint32_t>(out->styles.size()));
    if (added) out->styles.push_back(format);
    return it->second;
  }

  // A character of the stream (`fromStream`) or one the reader makes (line
  // breaks, tabs): only the first kind is filtered.
  void Emit(wchar_t c, bool fromStream = true) {
    // Counted before the filter, so a fallback character that would be dropped anyway still uses
    // up one.
    if (pendingSkip > 0) {
      --pendingSkip;
      return;
    }
    if (fromStream && c != L'\t') {
      const auto v = static_cast<uint32_t>(c);
      // Halves are let through here because a pair cannot be judged until both are in the text.
      if (v >= 0xD800 && v < 0xE000) surrogates = true;  // joined or replaced at the end
      else if (!XmlIsChar(v) || c == L'\r' || c == L'\n') return;
    }
    State& s = top();
    switch (s.dest) {
      case Destination::Text: {
        // Too long a text fails the whole read; it is not cut short.
        if (out->text.size() >= kMaxRtfCharacters) {
          failed = true;
          return;
        }
        out->text.push_back(c);
        auto& runs = out->formats;
        // An unchanged stamp saves the look-up. In "a{\b b}c" the stamp goes 0, 1, 0: at "c" the
        // look-up runs again and finds the style of "a".
        if (runs.empty() || lastStamp != s.stamp) {
          lastStyle = Style(s.format);
          lastStamp = s.stamp;
        }
        // Runs follow each other without gaps and together cover the text, which JoinSurrogates
        // relies on.
        if (!runs.empty() && runs.back().style == lastStyle)
          ++runs.back().count;
        else
          runs.push_back({out->text.size() - 1, 1, lastStyle});
        break;
      }
      case Destination::FontEntry:
      case Destination::FontTable:
        if (c == L';') {
          // A number given again names the later entry.
          if (s.fontNumber >= 0 && (fonts.size() < kMaxRtfTableEntries || fonts.count(s.fontNumber)))
            fonts.insert_or_assign(s.fontNumber, fontName);
          fontName.clear();
        } else if (fontName.size() < 31) {
          fontName.push_back(c);
        }
        break;
      case Destination::ColourTable:
        if (c == L';') {
          // Entries past the limit are dropped. An entry without components marks the automatic
          // colour; \red255\green128\blue0 is stored as 0x0080FF.
          if (colours.size() < kMaxRtfTableEntries)
            colours.push_back(colourStarted ? (red | (green << 8) | (blue << 16)) : 0xFFFFFFFFu);
          colourStarted = false;
          red = green = blue = 0;
        }
        break;
      case Destination::Skip:
        break;
    }
  }

  void Word(std::string_view word, bool hasParam, long param) {
    State& s = top();
    if (word == "u" && hasParam) {
      long v = param < 0 ? param + 65536 : param;
      Emit(static_cast<wchar_t>(v & 0xFFFF));
      pendingSkip = s.skipAfterUnicode;
      return;
    }
    // Another control word ends the wait for fallback characters, so real text after it is not
    // lost.
    pendingSkip = 0;
    if (word == "uc") s.skipAfterUnicode = hasParam ? std::clamp<int>(static_cast<int>(param), 0, 16) : 1;
    else if (word == "fonttbl") s.dest = Destination::FontTable;
    else if (word == "colortbl") s.dest = Destination::ColourTable;
    else if (word == "info" || word == "stylesheet" || word == "pict" || word == "header" || word == "footer" ||
             word == "object" || word == "fldinst" || word == "generator")
      s.dest = Destination::Skip;
    else if (s.dest == Destination::ColourTable) {
      // Out-of-range components are clamped, and a component without a number counts as 0.
      const uint32_t v = static_cast<uint32_t>(std::clamp<long>(param, 0, 255));
      if (word == "red") red = v, colourStarted = true;
      else if (word == "green") green = v, colourStarted = true;
      else if (word == "blue") blue = v, colourStarted = true;
    } else if (word == "f" && hasParam) {
      // Inside the table \f opens a definition; elsewhere it selects a font already defined. A
      // number not in the table leaves the format alone.
      if (s.dest == Destination::FontTable || s.dest == Destination::FontEntry) {
        s.fontNumber = static_cast<int>(param);
        fontName.clear();
      } else {
        if (auto it = fonts.find(static_cast<int>(param)); it != fonts.end()) {
          const std::wstring& name = it->second;
          // The whole array is cleared first: Style compares bytes, and remains of a longer name
          // would split equal formats into two styles.
          std::fill(std::begin(s.format.face), std::end(s.format.face), L'\0');
          std::copy_n(name.begin(), std::min<size_t>(name.size(), 31), s.format.face);
          s.format.mask |= PubVorPE::kCharFace;
          Changed(s);
        }
      }
    } else if (word == "fs" && hasParam) {
      // \fs counts half points: 24 gives 12 and 25 also gives 12. A value of 1 would halve to 0
      // and is raised to 1.
      s.format.height = static_cast<int32_t>(std::clamp<long>(param, 1, 20000) / 2);
      if (s.format.height < 1) s.format.height = 1;
      s.format.mask |= PubVorPE::kCharHeight;
      Changed(s);
    } else if (word == "b") {
      // The bare word switches on and a 0 switches off: \b gives 700, \b0 gives 400.
      s.format.weight = hasParam && param == 0 ? 400 : 700;
      s.format.mask |= PubVorPE::kCharWeight;
      Changed(s);
    } else if (word == "i") {
      s.format.italic = hasParam && param == 0 ? 0 : 1;
      s.format.mask |= PubVorPE::kCharItalic;
      Changed(s);
    } else if (word == "ul" || word == "ulnone") {
      s.format.underline = word == "ulnone" || (hasParam && param == 0) ? 0 : 1;
      s.format.mask |= PubVorPE::kCharUnderline;
      Changed(s);
    } else if (word == "cf" && hasParam) {
      // Index 0, an index outside the table and an automatic entry all clear the colour bit, so
      // the text has no colour of its own.
      if (param > 0 && static_cast<size_t>(param) < colours.size() && colours[static_cast<size_t>(param)] != 0xFFFFFFFFu) {
        s.format.colour = colours[static_cast<size_t>(param)];
        s.format.mask |= PubVorPE::kCharColour;
      } else {
        s.format.mask &= ~PubVorPE::kCharColour;
        s.format.colour = 0;
      }
      Changed(s);
    } else if (word == "plain") {
      s.format = tagPeCharFormat();
      Changed(s);
    } else if (word == "par" || word == "line") {
      // These characters are made here, so they pass with the filter off; Emit drops line breaks
      // that come from the stream.
      if (word == "par") Emit(L'\r', false);
      Emit(L'\n', false);
    } else if (word == "tab") {
      Emit(L'\t', false);
    }
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A run of 8-bit text as strict UTF-8: shortest forms, no surrogates,
  // nothing beyond U+10FFFF; each byte of a bad sequence reads as U+FFFD.
  void Bytes(size_t begin, size_t end) {
    size_t i = begin;
    while (i < end) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c < 0x80) {
        // Line breaks in the RTF source just wrap the file and are not text.
        if (c != '\r' && c != '\n') Emit(static_cast<wchar_t>(c));
        ++i;
        continue;
      }
      // The number of bytes that must follow the lead byte, or -1 for one that cannot start a
      // sequence. 0xC0 and 0xC1 are left out because they could only begin overlong forms.
      const int n = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
      const uint32_t least = n == 3 ? 0x10000 : n == 2 ? 0x800 : 0x80;
      uint32_t v = n == 3 ? c & 7 : n == 2 ? c & 15 : c & 31;
      // A sequence may not run past `end`, even if more input follows there.
      bool ok = n > 0 && i + static_cast<size_t>(n) < end;
      for (int k = 1; ok && k <= n; ++k) {
        const auto d = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
        if ((d & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (d & 0x3F);
      }
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9. The `least` test turns away overlong forms: E0 80 80
      // would decode to 0, below 0x800.
      if (ok && v >= least && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000)) {
        Emit(static_cast<wchar_t>(v));
        i += static_cast<size_t>(n) + 1;
      } else {
        Emit(L'\uFFFD');
        // Moves on by one byte, so a good character right after a broken lead byte is still found.
        ++i;
      }
    }
  }

  // True when the outer group closes. Input that ends early, has bad hex digits, nests too deep or
  // exceeds the text limit gives false.
  bool Run() {
    while (at < in.size() && !failed) {
      const char c = in[at];
      if (c == '{') {
        if (static_cast<int>(stack.size()) >= kMaxRtfDepth) return false;
        State copy = top();
        if (copy.dest == Destination::FontTable) copy.dest = Destination::FontEntry;
        stack.push_back(copy);
        ++at;
        pendingSkip = 0;
        // "{\*" starts a destination this reader does not know.
        if (at + 1 < in.size() && in[at] == '\\' && in[at + 1] == '*') {
          // Groups nested inside copy this state and start out skipped as well.
          top().dest = Destination::Skip;
          at += 2;
        }
      } else if (c == '}') {
        if (stack.size() <= 1) return false;
        stack.pop_back();
        ++at;
        // Size 1 means only the outside entry is left; bytes after the closing brace are not read.
        if (stack.size() == 1) {
          // The outer group closed: the document ends here.
          return true;
        }
      } else if (c == '\\') {
        ++at;
        if (at >= in.size()) return false;
        const char n = in[at];
        if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z')) {
          const size_t start = at;
          // At most 32 letters belong to one word, which bounds the scan.
          while (at < in.size() && at - start < 32 && ((in[at] >= 'a' && in[at] <= 'z') || (in[at] >= 'A' && in[at] <= 'Z')))
            ++at;
          const std::string_view word = in.substr(start, at - start);
          bool hasParam = false, negative = false;
          long param = 0;
          if (at < in.size() && in[at] == '-') negative = true, ++at;
          int digits = 0;
          while (at < in.size() && in[at] >= '0' && in[at] <= '9') {
            // Nine digits fit even a 32-bit long. Further digits are consumed without being added,
            // so they do not turn up as text.
            if (digits < 9) param = param * 10 + (in[at] - '0');
            ++digits;
            ++at;
            hasParam = true;
          }
          if (negative) param = -param;
          // One space after a control word ends the word and is not text; a second one is.
          if (at < in.size() && in[at] == ' ') ++at;
          Word(word, hasParam, param);
        } else if (n == '\'') {
          if (at + 2 >= in.size()) return false;
          const int hi = Hex(in[at + 1]), lo = Hex(in[at + 2]);
          if (hi < 0 || lo < 0) return false;
          Emit(static_cast<wchar_t>(hi * 16 + lo));  // the 8-bit page taken as Latin-1
          at += 3;
        } else {
          ++at;
          if (n == '\\' || n == '{' || n == '}') Emit(static_cast<wchar_t>(n));
          else if (n == '~') Emit(L'\u00A0');
          else if (n == '\r' || n == '\n') Word("par", false, 0);
          // \*, \-, \_ and other symbols: nothing to show
        }
      } else {
        size_t end = at;
        while (end < in.size() && in[end] != '{' && in[end] != '}' && in[end] != '\\') ++end;
        // Handed over as one stretch, so that a multi-byte character is decoded whole.
        Bytes(at, end);
        at = end;
      }
    }
    return false;  // never closed
  }
};

// Surrogate pairs from \u become one character each on this build (taking
// the format of the first half); a lone half reads as U+FFFD.
void JoinSurrogates(RichText& rich) {
  std::wstring text;
  std::vector<StyleRun> runs;
  text.reserve(rich.text.size());
  size_t run = 0;
  const auto& old = rich.formats;
  for (size_t i = 0; i < rich.text.size(); ++i) {
    while (run + 1 < old.size() && old[run].start + old[run].count <= i) ++run;
    const auto c = static_cast<uint32_t>(rich.text[i]);
    wchar_t put = rich.text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < rich.text.size() && rich.text[i + 1] >= 0xDC00 &&
        rich.text[i + 1] < 0xE000) {
      // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The result needs a wchar_t
      // wider than 16 bits.
      put = static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(rich.text[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      put = L'\uFFFD';
    }
    text.push_back(put);
    // Runs are counted anew because joining shortens the text and moves every later start.
    if (!runs.empty() && runs.back().style == old[run].style)
      ++runs.back().count;
    else
      runs.push_back({text.size() - 1, 1, old[run].style});
  }
  rich.text = std::move(text);
  rich.formats = std::move(runs);
}

// Writes text so that its characters cannot be taken for RTF syntax. The space after \tab belongs
// to the control word and is not read back as text.
void AppendEscaped(std::string& out, std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\\' || c == L'{' || c == L'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == L'\t') {
      out += "\\tab ";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // other controls are dropped
    } else {
      auto unit = [&](uint32_t u) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "\\u%d?", static_cast<int>(static_cast<int16_t>(u)));
        out += buffer;
      };
      const auto v = static_cast<uint32_t>(c);
      if (v > 0xFFFF) {
        unit(0xD800 + ((v - 0x10000) >> 10));
        unit(0xDC00 + ((v - 0x10000) & 0x3FF));
      } else {
        unit(v);
      }
    }
  }
}

}  // namespace

// Replaces each run's style index with a full copy of its format, the shape WriteRtf takes.
std::vector<FormatSpan> RichText::Spans() const {
  std::vector<FormatSpan> spans;
  spans.reserve(formats.size());
  for (const StyleRun& run : formats) spans.push_back({run.start, run.count, styles[run.style]});
  return spans;
}

// `out` is reset at the start and again on failure, so a false return never leaves half a text
// behind.
bool ReadRtf(std::string_view rtf, RichText& out) {
  out = RichText();
  if (rtf.size() > kMaxRtfBytes || rtf.size() < 6) return false;
  if (rtf.substr(0, 5) != "{\\rtf") return false;
  Reader reader;
  reader.in = rtf;
  reader.out = &out;
  reader.stack.emplace_back();  // outside every group
  if (!reader.Run() || reader.failed) {
    out = RichText();
    return false;
  }
  if (reader.surrogates) JoinSurrogates(out);
  return true;
}

std::string WriteRtf(const std::wstring& text, const std::vector<FormatSpan>& formats) {
  // Tables in order of first use, looked up by value.
  std::vector<std::wstring> faces;
  std::vector<uint32_t> colours;
  std::unordered_map<std::wstring, int> faceIndex;
  std::unordered_map<uint32_t, int> colourIndex;
  // The length is bounded by the array, so a face without a terminator is still read within it.
  auto faceOf = [](const tagPeCharFormat& f) { return std::wstring(f.face, wcsnlen(f.face, 32)); };
  // Gives a value its place in the list, adding it at the end when it is new.
  auto indexOf = [](auto& list, auto& index, const auto& value) {
    auto [it, added] = index.emplace(value, static_cast<int>(list.size()));
    if (added) list.push_back(value);
    return it->second;
  };
  for (const FormatSpan& span : formats) {
    const tagPeCharFormat& f = span.format;
    indexOf(faces, faceIndex, faceOf(f));
    indexOf(colours, colourIndex, f.colour & 0xFFFFFF);
  }
  // \deff0 names font 0, so the table needs an entry even without spans.
  if (faces.empty()) indexOf(faces, faceIndex, std::wstring());
  std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl";
  for (size_t i = 0; i < faces.size(); ++i) {
    out += "{\\f" + std::to_string(i) + ' ';
    AppendEscaped(out, faces[i]);
    out += ";}";
  }
  // The leading semicolon makes entry 0 the automatic colour, which moves the listed colours up by
  // one.
  out += "}{\\colortbl;";
  for (uint32_t c : colours)
    out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
           std::to_string((c >> 16) & 0xFF) + ';';
  out += '}';
  // Compares what gets written. The mask and the top byte of the colour play no part, so spans
  // that differ only there share one set of control words.
  auto differs = [](const tagPeCharFormat& a, const tagPeCharFormat& b) {
    return wcsncmp(a.face, b.face, 32) != 0 || a.height != b.height || a.weight != b.weight || a.italic != b.italic ||
           a.underline != b.underline || (a.colour & 0xFFFFFF) != (b.colour & 0xFFFFFF);
  };
  const tagPeCharFormat plain;
  const tagPeCharFormat* last = nullptr;     // the format written last
  const tagPeCharFormat* current = nullptr;  // the one the previous character had
  // Only ever moves forward, so the spans must be sorted by start. Characters that no span covers
  // take the plain format.
  size_t span = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    while (span < formats.size() && formats[span].start + formats[span].count <= i) ++span;
    const tagPeCharFormat& f = span < formats.size() && formats[span].start <= i ? formats[span].format : plain;
    // Comparing addresses is enough within one span; the fields are compared just when the span
    // changes.
    if (&f != current) {
      current = &f;
      if (!last || differs(*last, f)) {
        // Height goes back to half points, so 12 is written as \fs24 and read as 12 again.
        out += "\\f" + std::to_string(indexOf(faces, faceIndex, faceOf(f))) + "\\fs" +
               std::to_string(std::max(1, f.height) * 2);
        out += f.weight >= 600 ? "\\b" : "\\b0";
        out += f.italic ? "\\i" : "\\i0";
        out += f.underline ? "\\ul" : "\\ulnone";
        // Colour 0 of the list is written as \cf1, past the automatic entry. The closing space
        // ends the last control word.
        out += "\\cf" + std::to_string(indexOf(colours, colourIndex, f.colour & 0xFFFFFF) + 1) + ' ';
        last = &f;
      }
    }
    if (text[i] == L'\r' || text[i] == L'\n') {
      // "\r\n" is one paragraph mark; a lone "\n" a line break.
      if (text[i] == L'\r') out += "\\par ";
      else if (i == 0 || text[i - 1] != L'\r') out += "\\line ";
      continue;
    }
    AppendEscaped(out, std::wstring_view(&text[i], 1));
  }
  out += '}';
  return out;
}

}  // namespace vortalpe::text
