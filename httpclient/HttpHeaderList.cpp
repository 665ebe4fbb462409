/*
 * Keeps ordered name/value pairs, writes them out as a header block and reads a raw reply head
 * into such a list. ParseRawHeaders drives the reading: it cuts the block into lines, has
 * StatusCodeOf check the first and SplitField the field lines, and holds each field back until the
 * next line shows whether it is folded. Both Add overloads end in the same truncating append.
 */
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

// Name and value are cut before their conversion to bytes, so the limit counts wide characters and
// a serialised field can be longer.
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

// Has to mirror Serialise: 2 for the closing line end, then 2 for ": " and 2 for the line end of
// each entry. One entry A with value b gives 2 + 1 + 2 + 1 + 2 = 8.
size_t HttpHeaderList::SerialisedSize() const {
  size_t size = 2;
  for (const Entry& e : entries_) size += zx::WideToAnsi(e.name).size() + 2 + zx::WideToAnsi(e.value).size() + 2;
  return size;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<int> StatusCodeOf(std::string_view line) {
  // "HTTP/1.1 200 " is 13 characters; the reason may be empty. Servers that
  // leave out the space before an empty reason are common, so "HTTP/1.1 200"
  // is taken too.
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return std::nullopt;
  // The length check above makes positions 0 to 11 readable; position 12 is looked at only when
  // the line has it.
  if (!IsDigit(line[5]) || line[6] != '.' || !IsDigit(line[7]) || line[8] != ' ') return std::nullopt;
  if (!IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11])) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  for (char c : line.substr(12))
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

std::optional<HeaderField> SplitField(std::string_view line) {
  // The first colon splits, so the value may hold others: "Host: a:80" gives Host and a:80.
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  for (char c : name)
    if (!IsTokenChar(c)) return std::nullopt;  // also white space before the colon
  const std::string_view value = TrimOws(line.substr(colon + 1));
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
  return HeaderField{name, value};
}

bool ParseRawHeaders(std::string_view block, HttpHeaderList& list) {
  auto nextLine = [&block](std::string_view& line) {
    if (block.empty()) return false;
    const size_t end = block.find('\n');
    line = block.substr(0, end);
    // A last line without a line end is taken whole and empties the block, so the next call
    // returns false.
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  };
  std::string_view line;
  if (!nextLine(line)) return false;
  const std::optional<int> status = StatusCodeOf(line);
  if (!status) return false;
  list.Add(L"StatusCode", zx::AnsiToWide(line.substr(9, 3)));

  // A field is added once its folded lines, if any, have been read.
  std::string name, value;
  bool pending = false;
  auto flush = [&] {
    if (pending) list.Add(zx::AnsiToWide(name), zx::AnsiToWide(value));
    pending = false;
  };
  while (nextLine(line)) {
    if (line.empty()) break;  // the end of the head
    if (IsFoldedLine(line)) {
      if (!pending) return false;
      std::string_view more = TrimOws(line);
      // "X: a" followed by a line of tab and b gives "a b"; a blank fold adds nothing.
      if (!more.empty()) value.append(value.empty() ? "" : " ").append(more);
      continue;
    }
    // Done before the split, so that a malformed line still leaves the field before it in the
    // list.
    flush();
    auto field = SplitField(line);
    if (!field) return false;
    name.assign(field->name);
    value.assign(field->value);
    pending = true;
  }
  // The last field has no later field line to flush it.
  flush();
  return true;
}

}  // namespace webmule
