#include "HttpHeaderList.h"

#include "platform/Text.h"

namespace webmule {
namespace {

std::wstring_view Cut(std::wstring_view text) { return text.substr(0, HttpHeaderList::kMaxChars); }

}  // namespace

void HttpHeaderList::Add(const wchar_t* name, const wchar_t* value) {
  if (!name || !value) return;
  Add(std::wstring_view(name), std::wstring_view(value));
}

void HttpHeaderList::Add(std::wstring_view name, std::wstring_view value) {
  entries_.push_back(Entry{std::wstring(Cut(name)), std::wstring(Cut(value))});
}

const wchar_t* HttpHeaderList::Find(std::wstring_view name) const {
  for (const Entry& e : entries_)
    if (zx::EqualsNoCase(e.name, name)) return e.value.c_str();
  return nullptr;
}

std::string HttpHeaderList::Serialise() const {
  std::string out;
  for (const Entry& e : entries_) {
    out += zx::WideToAnsi(e.name);
    out += ": ";
    out += zx::WideToAnsi(e.value);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

size_t HttpHeaderList::SerialisedSize() const {
  size_t size = 2;
  for (const Entry& e : entries_) size += zx::WideToAnsi(e.name).size() + 2 + zx::WideToAnsi(e.value).size() + 2;
  return size;
}

void ParseRawHeaders(std::string_view block, HttpHeaderList& list) {
  // The status code sits at a fixed offset of a status line such as
  // "HTTP/1.1 200 OK".
  std::string_view status = block.size() > 9 ? block.substr(9, 3) : std::string_view();
  list.Add(L"StatusCode", zx::AnsiToWide(status));

  size_t lineEnd = block.find("\r\n");
  if (lineEnd == std::string_view::npos) return;
  size_t pos = lineEnd + 2;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    std::string_view line = block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    size_t sep = line.find(": ");
    if (sep != std::string_view::npos)
      list.Add(zx::AnsiToWide(line.substr(0, sep)), zx::AnsiToWide(line.substr(sep + 2)));
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
}

}  // namespace webmule
