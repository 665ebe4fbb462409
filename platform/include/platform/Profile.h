// Profile (ini) files with the rules Windows programs rely on: sections and
// keys without regard to case, first match wins, values cut to the caller's
// buffer, and a file that starts with the UTF-16LE byte-order mark stays
// UTF-16LE. Every write replaces the file atomically: a reader, or a
// writer killed half-way, never leaves or sees a torn file. Writers in one
// process are serialised; writers in several processes are not (the last
// replacement wins, as with the Windows functions).
//
// File format as read here:
//   - "[name]" starts a section (the name runs to the last ']', trimmed);
//     a '[' line without ']' is kept but starts nothing;
//   - a line whose first non-blank character is ';' is a comment;
//   - inside a section, "key=value" is an entry; a non-blank line without
//     '=' is an entry whose key is the whole line and whose value is empty
//     (Windows lists such lines as keys as well);
//   - lines before the first section belong to no section and are never
//     found, but they are kept on rewrite like every untouched line.
// Lines that a write does not touch are written back byte for byte, so a
// file in another encoding loses nothing but the lines actually changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIo.h"

namespace zx {

// ---- Reading, with GetPrivateProfileString's contract ----

// Copies the value of `key` in `section` into `buffer` (`size` characters,
// terminator included) and returns the number of characters copied without
// the terminator. A value loses its surrounding blanks and then one pair of
// surrounding matching quotes (' or "); the default loses its trailing
// blanks. A value or default that does not fit is cut to size - 1
// characters and size - 1 is returned.
// With section == nullptr the buffer receives every section name, with
// key == nullptr every key of the section: each name NUL-terminated and one
// more NUL at the end; a list that does not fit is cut, ends in two NULs,
// and size - 2 is returned. size == 0 (or no buffer) returns 0. A missing or
// unreadable file reads as empty.
size_t GetProfileString(const std::filesystem::path& file, const wchar_t* section,
                        const wchar_t* key, const wchar_t* deflt, wchar_t* buffer, size_t size);

// GetPrivateProfileInt: the value's leading decimal number with an optional
// sign (0 when the value does not start with one; 32-bit wrap-around); the
// default when the key is missing or its value is empty.
int GetProfileInt(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key,
                  int deflt);

// GetPrivateProfileStruct: the value must be exactly 2 * size hexadecimal
// digits followed by two more holding the bytes' sum modulo 256; otherwise
// false and `data` is left alone.
bool GetProfileStruct(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key,
                      void* data, size_t size);

// ---- Reading, convenient forms ----
std::wstring ReadProfileString(const std::filesystem::path& file, std::wstring_view section,
                               std::wstring_view key, std::wstring_view deflt = {});
// Section names in file order; a name repeated later in the file is listed once.
std::vector<std::wstring> ProfileSections(const std::filesystem::path& file);
// Keys of the (first) section of that name, in file order, each listed once.
std::vector<std::wstring> ProfileKeys(const std::filesystem::path& file, std::wstring_view section);

// ---- Writing, with WritePrivateProfileString's contract ----

// key == nullptr deletes every section of that name; value == nullptr
// deletes the key. An existing key is changed in place, a new key goes
// after the last entry of its section, a new section at the end of the file.
// The file is created when missing, its folder is not. Returns false when
// section is null, when the file cannot be read or replaced (it is then
// left as it was), or when the text cannot be stored as one line: a CR or
// LF anywhere, or a key that holds '=' or starts with '[' or ';'.
// With Access::Private the file is left 0600 (also an existing one the write
// does not change): for files that hold credentials.
bool WriteProfileString(const std::filesystem::path& file, const wchar_t* section,
                        const wchar_t* key, const wchar_t* value, Access access = Access::Keep);

// WritePrivateProfileStruct: the bytes as upper-case hexadecimal pairs and a
// checksum pair. data == nullptr deletes the key.
bool WriteProfileStruct(const std::filesystem::path& file, const wchar_t* section,
                        const wchar_t* key, const void* data, size_t size);

// ---- The parsed form ----

// One profile file in memory: the lines as read, each with its original
// bytes, so that a rewrite changes only what was edited. Section and key
// look-ups ignore case and trim their arguments; the first match wins.
// A plain value type: no locking, no file held open. The registry store
// uses it to make several edits in one atomic replacement.
class ProfileDocument {
 public:
  enum class Encoding { Utf8, Utf8WithMark, Utf16Le };
  enum class LoadResult { Loaded, Missing, Unreadable };

  // Replaces the content with the file's. Missing and unreadable files leave
  // an empty document (Unreadable: the file exists but could not be read).
  LoadResult Load(const std::filesystem::path& file);
  // Replaces the content with these bytes (encoding chosen by their mark).
  void Parse(std::string_view bytes);
  // The file's bytes: the mark, the lines, their line ends.
  std::string Serialize() const;
  // Atomically replaces `file` with Serialize(): a temporary file in the same
  // folder, flushed to disk, renamed over it. False leaves the file as it was.
  bool Save(const std::filesystem::path& file, Access access = Access::Keep) const;

  Encoding encoding() const { return encoding_; }
  void set_encoding(Encoding e) { encoding_ = e; }

  // Value of the first matching key of the first matching section, trimmed
  // and unquoted; nullptr when either is missing.
  const std::wstring* Find(std::wstring_view section, std::wstring_view key) const;
  bool HasSection(std::wstring_view section) const;
  std::vector<std::wstring> Sections() const;
  std::vector<std::wstring> Keys(std::wstring_view section) const;

  // Edits; each returns whether the document changed. Set does not check its
  // text: callers refuse what cannot be stored as one line.
  bool Set(std::wstring_view section, std::wstring_view key, std::wstring_view value);
  bool AddSection(std::wstring_view section);
  bool DeleteKey(std::wstring_view section, std::wstring_view key);
  bool DeleteSection(std::wstring_view section);
  // Deletes every section whose name satisfies `match`; returns the count.
  size_t DeleteSections(const std::function<bool(const std::wstring&)>& match);

 private:
  enum class Kind { Other, Blank, Comment, Header, Entry };
  struct Line {
    Kind kind = Kind::Other;
    std::wstring name;   // section name or key, trimmed
    std::wstring value;  // entry value, trimmed and unquoted
    std::wstring text;   // the whole line, decoded
    std::string raw;     // original bytes (without line end); empty when edited
    std::string ending;  // original line-end bytes; empty for a last line without one
    bool edited = false;
  };

  static Line Classify(std::wstring text);
  size_t FindHeader(std::wstring_view section) const;  // npos when missing
  size_t SectionEnd(size_t header) const;
  std::string EncodeText(const std::wstring& text) const;
  std::string DefaultEnding() const;
  void Append(Line line);
  void Insert(size_t at, Line line);
  Line NewLine(std::wstring text) const;

  std::vector<Line> lines_;
  Encoding encoding_ = Encoding::Utf8;
  bool crlf_ = true;  // line-end style for new lines: the file's first, else CRLF
};

}  // namespace zx
