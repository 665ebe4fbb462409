/*
 * Reads and changes INI-style settings files in the manner of the Windows profile functions. A
 * ProfileDocument keeps the file as a list of classified lines, each with its original bytes and
 * line end, so that lines nobody edited are saved as they were. The reading functions load the
 * file anew on each call and take no lock; the writing ones hold one mutex from the load to the
 * replacement of the file. Names are compared without regard to case, and lookups use the first
 * match.
 */
#include "platform/Profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "platform/FileIo.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

constexpr size_t npos = std::wstring::npos;

bool IsBlank(wchar_t c) {
  // 0x1A: the end-of-file mark that old editors leave in text files.
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f' || c == 0x1A;
}

// The result is a view into the caller's text and must not outlive it.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::wstring_view TrimEnd(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::wstring_view Unquote(std::wstring_view s) {
  // The size check keeps a lone quote from counting as both ends. Quotes that do not match, as in
  // "a', stay.
  if (s.size() >= 2 && (s.front() == L'"' || s.front() == L'\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

bool HasLineBreak(std::wstring_view s) { return s.find_first_of(L"\r\n") != npos; }

// Process-wide: writers of one process never interleave their
// read-modify-write cycles, whichever files they touch.
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

// Names as a NUL-separated list with one more NUL at the end, cut as
// GetPrivateProfileString cuts it.
size_t CopyList(const std::vector<std::wstring>& names, wchar_t* buffer, size_t size) {
  std::wstring list;
  for (const auto& n : names) {
    list += n;
    list.push_back(L'\0');
  }
  // Room is needed for the list and its extra NUL. The names "a" and "bc" make 5 characters: a
  // buffer of 6 takes them whole and 5 is returned, while a buffer of 5 gets "a", NUL, "b" and two
  // NULs, and 3 is returned.
  if (list.size() + 1 <= size) {
    list.copy(buffer, list.size());
    buffer[list.size()] = L'\0';
    // An empty list ends in two NULs as well when there is room, since a reader stops at the first
    // empty name.
    if (list.empty() && size >= 2) buffer[1] = L'\0';
    return list.size();
  }
  if (size < 2) {
    buffer[0] = L'\0';
    return 0;
  }
  list.copy(buffer, size - 2);
  buffer[size - 2] = L'\0';
  buffer[size - 1] = L'\0';
  return size - 2;
}

size_t CopyValue(std::wstring_view value, wchar_t* buffer, size_t size) {
  // `size` must be at least 1, or size - 1 wraps round; GetProfileString turns 0 away beforehand.
  // "abcdef" with a size of 4 is cut to "abc" and 3 is returned.
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  value.copy(buffer, n);
  buffer[n] = L'\0';
  return n;
}

// Loads `file` for a write; false when it exists but cannot be read, so that
// a write never replaces content it could not see.
bool LoadForWrite(const fs::path& file, ProfileDocument& doc) {
  return doc.Load(file) != ProfileDocument::LoadResult::Unreadable;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

// ---- ProfileDocument: reading ----

ProfileDocument::Line ProfileDocument::Classify(std::wstring text) {
  Line line;
  const std::wstring_view t = Trim(text);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == L';') {
    line.kind = Kind::Comment;
  } else if (t.front() == L'[') {
    // The last bracket closes the name: "[a]b] x" is the section "a]b", and the text behind it is
    // ignored. Without a closing bracket the line keeps the kind a new Line starts with.
    const size_t close = t.rfind(L']');
    if (close != npos) {
      line.kind = Kind::Header;
      line.name = Trim(t.substr(1, close - 1));
    }
  } else {
    line.kind = Kind::Entry;
    const size_t eq = t.find(L'=');
    // Without "=" the whole line is the name and the value is empty, so a lookup finds the key and
    // does not fall back to the default.
    if (eq == npos) {
      line.name = t;
    } else {
      line.name = Trim(t.substr(0, eq));
      // Only the first "=" splits, so the value may hold more of them. Trimming comes before
      // unquoting, which lets quotes protect blanks: k = " v " has the value " v " with both
      // blanks.
      line.value = Unquote(Trim(t.substr(eq + 1)));
    }
  }
  // `t` looks into `text`, so the move has to wait until name and value have been copied out.
  line.text = std::move(text);
  return line;
}

ProfileDocument::LoadResult ProfileDocument::Load(const fs::path& file) {
  // Empties the document first: after a failed read it holds no lines from an earlier load, and
  // the encoding and line end are back at their defaults.
  Parse({});
  int error = 0;
  const std::optional<std::string> bytes = ReadWholeFile(file, error);
  // Missing lets a write create the file; with Unreadable, LoadForWrite makes the write fail.
  if (!bytes) return error == ENOENT || error == ENOTDIR ? LoadResult::Missing : LoadResult::Unreadable;
  Parse(*bytes);
  return LoadResult::Loaded;
}

void ProfileDocument::Parse(std::string_view bytes) {
  lines_.clear();
  encoding_ = Encoding::Utf8;
  // Holds for a new or one-line file; otherwise the first line end found decides.
  crlf_ = true;
  size_t unit = 1;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    encoding_ = Encoding::Utf16Le;
    bytes.remove_prefix(2);
    unit = 2;
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding_ = Encoding::Utf8WithMark;
    bytes.remove_prefix(3);
  }
  auto isUnit = [&](size_t at, char c) {
    // In UTF-16 the high byte must be zero too: U+010A also has 0x0A as its low byte but is no
    // line break.
    return bytes[at] == c && (unit == 1 || bytes[at + 1] == '\0');
  };
  bool styleKnown = false;
  size_t start = 0;
  for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
    if (!isUnit(i, '\n')) continue;
    size_t end = i;
    // The lower bound keeps the look back inside the current line. For "a\r\nb" the first line
    // gets the raw text "a" and the ending "\r\n".
    const bool cr = end >= start + unit && isUnit(end - unit, '\r');
    if (cr) end -= unit;
    // This style is used for added lines only; lines already there keep their own endings, even in
    // a mixed file.
    if (!styleKnown) crlf_ = cr, styleKnown = true;
    std::string raw(bytes.substr(start, end - start));
    Line line = Classify(unit == 2 ? Utf16LeToWide(raw) : Utf8ToWide(raw));
    line.raw = std::move(raw);
    line.ending = std::string(bytes.substr(end, i + unit - end));
    lines_.push_back(std::move(line));
    start = i + unit;
  }
  // The last line when no line end follows it. In UTF-16 this also picks up a single odd byte at
  // the end, so that saving does not lose it.
  if (start < bytes.size()) {
    std::string raw(bytes.substr(start));
    Line line = Classify(unit == 2 ? Utf16LeToWide(raw) : Utf8ToWide(raw));
    line.raw = std::move(raw);
    lines_.push_back(std::move(line));
  }
}

// When a section occurs twice, the first one is returned, so Find, Keys, Set and DeleteKey do not
// see the later one.
size_t ProfileDocument::FindHeader(std::wstring_view section) const {
  section = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Header && EqualsNoCase(lines_[i].name, section)) return i;
  return npos;
}

// One past the section's last line. Blank lines and comments above the next header still belong to
// this section.
size_t ProfileDocument::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Header) ++i;
  return i;
}

// The pointer leads into the document and is good only until its lines change. Null means that the
// key is absent; an empty value gives a pointer to an empty string.
const std::wstring* ProfileDocument::Find(std::wstring_view section, std::wstring_view key) const {
  const size_t h = FindHeader(section);
  if (h == npos) return nullptr;
  key = Trim(key);
  for (size_t i = h + 1, end = SectionEnd(h); i < end; ++i)
    if (lines_[i].kind == Kind::Entry && EqualsNoCase(lines_[i].name, key)) return &lines_[i].value;
  return nullptr;
}

bool ProfileDocument::HasSection(std::wstring_view section) const { return FindHeader(section) != npos; }

std::vector<std::wstring> ProfileDocument::Sections() const {
  std::vector<std::wstring> out;
  std::set<std::wstring> seen;
  for (const auto& l : lines_)
    if (l.kind == Kind::Header && seen.insert(FoldCase(l.name)).second) out.push_back(l.name);
  return out;
}

std::vector<std::wstring> ProfileDocument::Keys(std::wstring_view section) const {
  std::vector<std::wstring> out;
  const size_t h = FindHeader(section);
  if (h == npos) return out;
  std::set<std::wstring> seen;
  for (size_t i = h + 1, end = SectionEnd(h); i < end; ++i)
    if (lines_[i].kind == Kind::Entry && seen.insert(FoldCase(lines_[i].name)).second)
      out.push_back(lines_[i].name);
  return out;
}

// ---- ProfileDocument: writing ----

std::string ProfileDocument::EncodeText(const std::wstring& text) const {
  // Adds no byte order mark, since the result may land in the middle of the file; Serialize writes
  // the mark once at the front.
  return encoding_ == Encoding::Utf16Le ? WideToUtf16Le(text) : WideToUtf8(text);
}

std::string ProfileDocument::DefaultEnding() const { return EncodeText(crlf_ ? L"\r\n" : L"\n"); }

std::string ProfileDocument::Serialize() const {
  std::string out;
  if (encoding_ == Encoding::Utf16Le) out = "\xFF\xFE";
  if (encoding_ == Encoding::Utf8WithMark) out = "\xEF\xBB\xBF";
  for (const auto& l : lines_) {
    // Unedited lines go out as the bytes that were read, so even text that does not survive
    // decoding and encoding is preserved.
    if (l.edited)
      out += EncodeText(l.text);
    else
      out += l.raw;
    out += l.ending;
  }
  return out;
}

ProfileDocument::Line ProfileDocument::NewLine(std::wstring text) const {
  // Goes through Classify so that a new line can be found like one read from a file. It has no raw
  // bytes, which is why it must be marked as edited.
  Line line = Classify(std::move(text));
  line.edited = true;
  line.ending = DefaultEnding();
  return line;
}

void ProfileDocument::Append(Line line) { Insert(lines_.size(), std::move(line)); }

void ProfileDocument::Insert(size_t at, Line line) {
  // Only the last line can lack its line end; it needs one now. A UTF-16
  // line cut after an odd byte is re-encoded so that what follows stays aligned.
  if (at > 0 && lines_[at - 1].ending.empty()) {
    Line& last = lines_[at - 1];
    last.ending = DefaultEnding();
    if (encoding_ == Encoding::Utf16Le && last.raw.size() % 2) last.edited = true;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// Returns whether the document changed, which tells WriteProfileString whether a save is needed.
bool ProfileDocument::Set(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  section = Trim(section);
  key = Trim(key);
  const size_t h = FindHeader(section);
  if (h == npos) {
    Append(NewLine(L"[" + std::wstring(section) + L"]"));
    Append(NewLine(std::wstring(key) + L"=" + std::wstring(value)));
    return true;
  }
  const size_t end = SectionEnd(h);
  // A new key goes behind the last entry, ahead of blank lines and comments that close the
  // section. With the header at 0, an entry at 1, a blank line at 2 and the next header at 3, it
  // is inserted at 2.
  size_t insertAt = h + 1;
  for (size_t i = h + 1; i < end; ++i) {
    Line& l = lines_[i];
    if (l.kind == Kind::Entry && EqualsNoCase(l.name, key)) {
      // The file's spelling of the key stays.
      std::wstring text = l.name + L"=" + std::wstring(value);
      // The whole line is compared, not just the value: setting A to 1 where the file has "A = 1"
      // rewrites it as "A=1" and counts as a change.
      if (text == l.text) return false;
      Line updated = NewLine(std::move(text));
      // Keeps the replaced line's own ending, which may differ from the default or be empty on the
      // last line.
      updated.ending = l.ending;
      l = std::move(updated);
      return true;
    }
    if (l.kind == Kind::Entry || l.kind == Kind::Other) insertAt = i + 1;
  }
  Insert(insertAt, NewLine(std::wstring(key) + L"=" + std::wstring(value)));
  return true;
}

bool ProfileDocument::AddSection(std::wstring_view section) {
  section = Trim(section);
  if (FindHeader(section) != npos) return false;
  Append(NewLine(L"[" + std::wstring(section) + L"]"));
  return true;
}

// Removes each entry of that name in the section; if only the first went, a duplicate below it
// would become the value that Find returns.
bool ProfileDocument::DeleteKey(std::wstring_view section, std::wstring_view key) {
  const size_t h = FindHeader(section);
  if (h == npos) return false;
  key = Trim(key);
  bool changed = false;
  for (size_t i = h + 1, end = SectionEnd(h); i < end;) {
    if (lines_[i].kind == Kind::Entry && EqualsNoCase(lines_[i].name, key)) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      // The section shrinks with each erased line. The index stays, as the next line has moved
      // into its place.
      --end;
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

// Unlike the lookups, this takes out all sections of that name, not just the first.
bool ProfileDocument::DeleteSection(std::wstring_view section) {
  const std::wstring_view s = Trim(section);
  return DeleteSections([s](const std::wstring& name) { return EqualsNoCase(name, s); }) > 0;
}

size_t ProfileDocument::DeleteSections(const std::function<bool(const std::wstring&)>& match) {
  size_t count = 0;
  for (size_t i = 0; i < lines_.size();) {
    if (lines_[i].kind == Kind::Header && match(lines_[i].name)) {
      const size_t end = SectionEnd(i);
      // The index now stands on the next header, if there is one, and is not advanced, so that
      // adjacent matching sections are both removed.
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i),
                   lines_.begin() + static_cast<std::ptrdiff_t>(end));
      ++count;
    } else {
      ++i;
    }
  }
  return count;
}

bool ProfileDocument::Save(const fs::path& file, Access access) const {
  return ReplaceFileAtomically(file, Serialize(), Flush::Yes, access);
}

// ---- Reading ----

size_t GetProfileString(const fs::path& file, const wchar_t* section, const wchar_t* key,
                        const wchar_t* deflt, wchar_t* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  ProfileDocument doc;
  // The result is not needed: a missing or unreadable file leaves an empty document, which leads
  // to the default or an empty list.
  doc.Load(file);
  // A null section asks for the section names, whatever the key is; a null key asks for the key
  // names of the section.
  if (!section) return CopyList(doc.Sections(), buffer, size);
  if (!key) return CopyList(doc.Keys(section), buffer, size);
  if (const std::wstring* value = doc.Find(section, key)) return CopyValue(*value, buffer, size);
  // Windows drops only the default's trailing blanks.
  return CopyValue(TrimEnd(deflt ? deflt : L""), buffer, size);
}

int GetProfileInt(const fs::path& file, const wchar_t* section, const wchar_t* key, int deflt) {
  if (!section || !key) return deflt;
  ProfileDocument doc;
  doc.Load(file);
  const std::wstring* value = doc.Find(section, key);
  // The default is only for a missing or empty value. "12abc" gives 12, and "abc" gives 0.
  if (!value || value->empty()) return deflt;
  std::wstring_view v = *value;
  bool negative = false;
  if (!v.empty() && (v.front() == L'+' || v.front() == L'-')) {
    negative = v.front() == L'-';
    v.remove_prefix(1);
  }
  uint32_t n = 0;
  for (wchar_t c : v) {
    if (c < L'0' || c > L'9') break;
    // Unsigned, so that long numbers wrap round instead of overflowing a signed type: "4294967295"
    // comes back as -1.
    n = n * 10u + static_cast<uint32_t>(c - L'0');
  }
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

bool GetProfileStruct(const fs::path& file, const wchar_t* section, const wchar_t* key, void* data,
                      size_t size) {
  if (!section || !key || !data) return false;
  ProfileDocument doc;
  doc.Load(file);
  const std::wstring* value = doc.Find(section, key);
  // Two hex digits for each byte and two for the checksum: 4 bytes take exactly 10 characters. The
  // even length also keeps the read of the second digit below in range.
  if (!value || value->size() != 2 * size + 2) return false;
  std::string bytes;
  for (size_t i = 0; i < value->size(); i += 2) {
    const int hi = HexDigit((*value)[i]);
    const int lo = HexDigit((*value)[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
  // The checksum is the sum of the data bytes modulo 256. The caller's buffer is filled only after
  // it matches, so a failed call leaves the buffer untouched.
  if (sum != static_cast<uint8_t>(bytes[size])) return false;
  bytes.copy(static_cast<char*>(data), size);
  return true;
}

std::wstring ReadProfileString(const fs::path& file, std::wstring_view section, std::wstring_view key,
                               std::wstring_view deflt) {
  ProfileDocument doc;
  doc.Load(file);
  if (const std::wstring* value = doc.Find(section, key)) return *value;
  return std::wstring(TrimEnd(deflt));
}

std::vector<std::wstring> ProfileSections(const fs::path& file) {
  ProfileDocument doc;
  doc.Load(file);
  return doc.Sections();
}

std::vector<std::wstring> ProfileKeys(const fs::path& file, std::wstring_view section) {
  ProfileDocument doc;
  doc.Load(file);
  return doc.Keys(section);
}

// ---- Writing ----

bool WriteProfileString(const fs::path& file, const wchar_t* section, const wchar_t* key,
                        const wchar_t* value, Access access) {
  if (!section) return false;
  // Text that would break out of its line would change the file's structure.
  if (HasLineBreak(section)) return false;
  if (key) {
    // The key must read back as the same key: "a=b" would be split at the "=", and a leading "["
    // or ";" would turn the entry into a header or a comment.
    const std::wstring_view k = Trim(key);
    if (HasLineBreak(k) || k.find(L'=') != npos || (!k.empty() && (k.front() == L'[' || k.front() == L';')))
      return false;
    if (value && HasLineBreak(value)) return false;
  }
  std::lock_guard lock(WriteMutex());
  ProfileDocument doc;
  if (!LoadForWrite(file, doc)) return false;
  bool changed;
  if (!key)
    changed = doc.DeleteSection(section);
  else if (!value)
    changed = doc.DeleteKey(section, key);
  else
    changed = doc.Set(section, key, value);
  if (!changed) {
    // Nothing to delete, or the same text again: the file stays as it is,
    // but a set still makes sure that it exists, and a private write that
    // it is private.
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    // An existing file is left alone when its access is to be kept or its mode is exactly 0600; a
    // private write to one with 0644 goes on to Save. When there is no file, a delete has nothing
    // left to do.
    if (exists ? (access == Access::Keep || (st.st_mode & 0777) == 0600) : (!key || !value)) return true;
  }
  return doc.Save(file, access);
}

bool WriteProfileStruct(const fs::path& file, const wchar_t* section, const wchar_t* key,
                        const void* data, size_t size) {
  // A null value makes WriteProfileString delete the key. With a null key it deletes the whole
  // section, whatever the data.
  if (!data) return WriteProfileString(file, section, key, nullptr);
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  uint8_t sum = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  // Runs one step past the data, and that last step writes the checksum. The bytes 01 FF add up to
  // 0x100, which is cut to 00, so the text is "01FF00", the form GetProfileStruct expects.
  for (size_t i = 0; i <= size; ++i) {
    const uint8_t b = i < size ? p[i] : sum;
    if (i < size) sum = static_cast<uint8_t>(sum + b);
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return WriteProfileString(file, section, key, text.c_str());
}

}  // namespace zx
