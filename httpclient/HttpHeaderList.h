// The ordered name/value lists of a request, a multipart part and a response,
// and the header block they serialise to.
#pragma once

#include <cstddef>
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

// Parses a raw reply header block (status line first, "\r\n" line ends) into
// `list`: the three characters at offset 9 as "StatusCode" first, then every
// later line holding ": ".
void ParseRawHeaders(std::string_view block, HttpHeaderList& list);

}  // namespace webmule
