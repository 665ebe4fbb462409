// The ordered name/value lists of a request, a multipart part and a response,
// and the header block they serialise to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webmule {

// Names and values are cut to 255 characters; duplicates and order are kept.
// Not thread-safe: owned by one request, part or response.
class HttpHeaderList {
 public:
  static constexpr size_t kMaxChars = 255;

  struct Entry {
    std::wstring name;
    std::wstring value;
  };

  // Appends (name, value); nothing when either is null.
  void Add(const wchar_t* name, const wchar_t* value);
  void Add(std::wstring_view name, std::wstring_view value);
  // Value of the first entry whose name equals `name` without regard to
  // case, or null. The pointer stays valid until the list changes.
  const wchar_t* Find(std::wstring_view name) const;
  // "name: value\r\n" per entry in UTF-8, then "\r\n".
  std::string Serialise() const;
  size_t SerialisedSize() const;

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// ---- Reading a reply head ----

// The code of a status line as HTTP has it: "HTTP/" DIGIT "." DIGIT SP 3DIGIT
// SP reason (the reason may be empty). Nullopt for any other line.
std::optional<int> StatusCodeOf(std::string_view line);

// A field line "name:" OWS value OWS with a token for the name; the value
// without the optional white space around it. Nullopt for any other line.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};
std::optional<HeaderField> SplitField(std::string_view line);

// Whether a line continues the field before it (obsolete line folding).
inline bool IsFoldedLine(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Parses a raw reply header block (status line first, "\r\n" or "\n" line
// ends) into `list`: the status code as "StatusCode" first, then each field.
// A folded line joins the value before it with one space. False when the
// status line or a field line is malformed; `list` then holds what came before.
bool ParseRawHeaders(std::string_view block, HttpHeaderList& list);

}  // namespace webmule
