/*
 * Keeps a tree of keys and typed values in ini-style files, one per hive, with each key path as a
 * section name and each value as text carrying a type prefix. Names are escaped on the way in and
 * unescaped when listed, so arbitrary separators can't break the file's syntax. A read loads the
 * document afresh and takes no lock. A change goes through Modify, which locks, loads, edits and
 * saves in that order. Nothing is cached between calls.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace zx::registry {
namespace {

using Doc = ProfileDocument;

// ---- Names in the file ----

bool IsBlank(wchar_t c) {
  // Line feed is absent because Escape encodes it at any position, not just at the edges.
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f' || c == 0x1A;
}

// Only the low eight bits are written, so the caller must pass a character below 256, as Escape
// does. A '%' becomes "%25".
void AppendEscaped(std::wstring& out, wchar_t c) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  out.push_back(L'%');
  out.push_back(kHex[(c >> 4) & 15]);
  out.push_back(kHex[c & 15]);
}

// Makes a key path or value name safe as a profile section name or key.
std::wstring Escape(std::wstring_view name) {
  std::wstring out;
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    const bool edge = i == 0 || i + 1 == name.size();
    // '%' itself must be escaped, or Unescape would take a literal "%41" for "A". Blanks count
    // only at the ends and ';' only in front: " a b " becomes "%20a b%20".
    if (c == L'%' || c == L'=' || c == L'[' || c == L']' || c == L'\r' || c == L'\n' || c == L'\0' ||
        (i == 0 && c == L';') || (edge && IsBlank(c)))
      AppendEscaped(out, c);
    else
      out.push_back(c);
  }
  return out;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::wstring Unescape(std::wstring_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it stays as it is, so "50%" reads back unchanged.
    if (text[i] == L'%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<wchar_t>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The unnamed value is stored under "@". A value really named "@" goes in as "%40", which keeps
// the two apart.
std::wstring ValueKey(std::wstring_view name) {
  if (name.empty()) return L"@";
  if (name == L"@") return L"%40";
  return Escape(name);
}

// The bare "@" is tested before unescaping; afterwards "%40" would look the same as the unnamed
// value.
std::wstring ValueName(std::wstring_view key) { return key == L"@" ? std::wstring() : Unescape(key); }

// "\SOFTWARE\\Zentrix\" -> "SOFTWARE\Zentrix", escaped for the file.
std::wstring Section(std::wstring_view key) {
  std::wstring path;
  size_t i = 0;
  while (i < key.size()) {
    // When no backslash is left, find gives npos and the minimum turns that into the end of the
    // path. An empty part between two backslashes has next == i and is skipped, so the root key
    // comes out as an empty string.
    const size_t next = std::min(key.find(L'\\', i), key.size());
    if (next > i) {
      if (!path.empty()) path.push_back(L'\\');
      path += Escape(key.substr(i, next - i));
    }
    i = next + 1;
  }
  return path;
}

// True when `section` lies below `key` (both as in the file).
bool IsBelow(std::wstring_view section, std::wstring_view key) {
  // Each named section lies below the root. Otherwise a backslash and at least one more character
  // must follow the key: "A\B" is below "A", but "AB" and "A" itself are not.
  if (key.empty()) return !section.empty();
  return section.size() > key.size() + 1 && section[key.size()] == L'\\' &&
         EqualsNoCase(section.substr(0, key.size()), key);
}

// A key needs no section of its own: with only "A\B" in the file, "A" exists too. The root exists
// even in an empty hive.
bool Exists(const Doc& doc, const std::wstring& section) {
  if (section.empty() || doc.HasSection(section)) return true;
  for (const auto& s : doc.Sections())
    if (IsBelow(s, section)) return true;
  return false;
}

// ---- Values in the file ----

std::wstring EncodeString(std::wstring_view value) {
  // The explicit length 3 keeps the NUL in the search set, which would otherwise end at it. Text
  // with a line break or NUL can't stay on one line and is stored as hex of its UTF-8: "a", line
  // feed, "b" gives szx:610a62.
  if (value.find_first_of(std::wstring_view(L"\r\n\0", 3)) == std::wstring_view::npos)
    return L"sz:\"" + std::wstring(value) + L"\"";
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out = L"szx:";
  for (unsigned char b : WideToUtf8(value)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool StartsWith(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Text without a known prefix is accepted as a plain string. On any result but Ok, `value` keeps
// its old content.
Result DecodeString(std::wstring_view stored, std::wstring& value) {
  if (StartsWith(stored, L"dword:")) return Result::WrongType;
  if (StartsWith(stored, L"szx:")) {
    stored.remove_prefix(4);
    if (stored.size() % 2) return Result::Failed;
    std::string bytes;
    for (size_t i = 0; i < stored.size(); i += 2) {
      const int hi = HexDigit(stored[i]), lo = HexDigit(stored[i + 1]);
      if (hi < 0 || lo < 0) return Result::Failed;
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    value = Utf8ToWide(bytes);
    return Result::Ok;
  }
  if (StartsWith(stored, L"sz:")) {
    stored.remove_prefix(3);
    // Only the outer pair of quotes goes. Inner ones were never escaped, so sz:"a"b" yields a"b.
    if (stored.size() >= 2 && stored.front() == L'"' && stored.back() == L'"')
      stored = stored.substr(1, stored.size() - 2);
  }
  value = stored;
  return Result::Ok;
}

Result DecodeNumber(std::wstring_view stored, uint32_t& value) {
  if (!StartsWith(stored, L"dword:")) return Result::WrongType;
  stored.remove_prefix(6);
  // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing; the range check
  // after the loop rejects larger ten-digit numbers.
  if (stored.empty() || stored.size() > 10) return Result::Failed;
  uint64_t n = 0;
  for (wchar_t c : stored) {
    if (c < L'0' || c > L'9') return Result::Failed;
    n = n * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (n > 0xFFFFFFFFu) return Result::Failed;
  value = static_cast<uint32_t>(n);
  return Result::Ok;
}

// ---- Access to the hive files ----

// Holds the process-wide mutex and the cross-process flock for one change.
class WriteLock {
 public:
  // The mutex is taken first and released last, since the destructor's body closes the file before
  // guard_ is destroyed. The mutex is not recursive, so a thread must not build a second WriteLock
  // while it has one.
  WriteLock() : guard_(Mutex()) {
    const fs::path folder = KnownFolder(Folder::Registry);
    std::error_code ec;
    // The error is dropped here because a missing folder makes the open below fail anyway.
    fs::create_directories(folder, ec);
    // One lock file serves both hives, so changes to either wait for each other. O_CLOEXEC stops a
    // program started by exec from keeping the descriptor, and with it the lock.
    fd_ = ::open((folder / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int rc;
    // A signal can interrupt the wait; that is no failure, so it starts again.
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      // Marks the lock as not held and keeps the destructor from closing the descriptor twice.
      fd_ = -1;
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  // Failure to get the file lock shows only here, so callers must ask before touching a hive.
  bool held() const { return fd_ >= 0; }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// Any load result other than Unreadable counts as success.
bool Load(Hive hive, Doc& doc) { return doc.Load(HiveFile(hive)) != Doc::LoadResult::Unreadable; }

// Runs `edit` on the hive under the write lock and saves when it changed
// something. `edit` returns its result and sets `changed`.
template <typename Edit>
Result Modify(Hive hive, Edit edit) {
  // The lock comes before the load and lasts past the save. Loading first would let another
  // writer's change slip in between and be overwritten.
  WriteLock lock;
  if (!lock.held()) return Result::Failed;
  Doc doc;
  if (!Load(hive, doc)) return Result::Failed;
  bool changed = false;
  const Result r = edit(doc, changed);
  // A failed or empty edit leaves the file untouched, and a failed save turns an Ok into Failed.
  if (r == Result::Ok && changed && !doc.Save(HiveFile(hive))) return Result::Failed;
  return r;
}

// Creates or replaces a value. When Set reports no change, the result is still Ok but nothing is
// saved.
Result WriteValue(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring stored) {
  const std::wstring section = Section(key);
  const std::wstring valueKey = ValueKey(name);
  return Modify(hive, [&](Doc& doc, bool& changed) {
    changed = doc.Set(section, valueKey, stored);
    return Result::Ok;
  });
}

Result ReadStored(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring& stored) {
  Doc doc;
  if (!Load(hive, doc)) return Result::Failed;
  const std::wstring* v = doc.Find(Section(key), ValueKey(name));
  if (!v) return Result::NotFound;
  // Copied out because the document ends with this call.
  stored = *v;
  return Result::Ok;
}

}  // namespace

fs::path HiveFile(Hive hive) {
  return KnownFolder(Folder::Registry) / (hive == Hive::Machine ? "machine.ini" : "user.ini");
}

// ---- Values ----

Result ReadString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring& value) {
  std::wstring stored;
  const Result r = ReadStored(hive, key, name, stored);
  return r == Result::Ok ? DecodeString(stored, value) : r;
}

Result ReadNumber(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t& value) {
  std::wstring stored;
  const Result r = ReadStored(hive, key, name, stored);
  return r == Result::Ok ? DecodeNumber(stored, value) : r;
}

Result WriteString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value) {
  return WriteValue(hive, key, name, EncodeString(value));
}

Result WriteNumber(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t value) {
  // Stored in decimal, the only form DecodeNumber accepts: 255 becomes dword:255.
  return WriteValue(hive, key, name, L"dword:" + std::to_wstring(value));
}

Result DeleteValue(Hive hive, std::wstring_view key, std::wstring_view name) {
  const std::wstring section = Section(key);
  const std::wstring valueKey = ValueKey(name);
  return Modify(hive, [&](Doc& doc, bool& changed) {
    changed = doc.DeleteKey(section, valueKey);
    return changed ? Result::Ok : Result::NotFound;
  });
}

// ---- Keys ----

bool KeyExists(Hive hive, std::wstring_view key) {
  Doc doc;
  // A hive that can't be read counts as not having the key.
  return Load(hive, doc) && Exists(doc, Section(key));
}

Result CreateKey(Hive hive, std::wstring_view key) {
  const std::wstring section = Section(key);
  // The root needs no section, so this succeeds without locking or writing.
  if (section.empty()) return Result::Ok;
  return Modify(hive, [&](Doc& doc, bool& changed) {
    changed = doc.AddSection(section);
    return Result::Ok;
  });
}

Result DeleteKey(Hive hive, std::wstring_view key) {
  const std::wstring section = Section(key);
  // The root is refused because IsBelow matches each named section against an empty key, which
  // would wipe the hive.
  if (section.empty()) return Result::Failed;
  return Modify(hive, [&](Doc& doc, bool& changed) {
    // Takes the key and its whole subtree, comparing without case.
    changed = doc.DeleteSections([&](const std::wstring& s) {
                return EqualsNoCase(s, section) || IsBelow(s, section);
              }) > 0;
    return changed ? Result::Ok : Result::NotFound;
  });
}

Result ValueNames(Hive hive, std::wstring_view key, std::vector<std::wstring>& names) {
  Doc doc;
  if (!Load(hive, doc)) return Result::Failed;
  const std::wstring section = Section(key);
  if (!Exists(doc, section)) return Result::NotFound;
  // Cleared only after the checks, so a failed call leaves the caller's list as it was.
  names.clear();
  for (const auto& k : doc.Keys(section)) names.push_back(ValueName(k));
  return Result::Ok;
}

Result SubKeys(Hive hive, std::wstring_view key, std::vector<std::wstring>& names) {
  Doc doc;
  if (!Load(hive, doc)) return Result::Failed;
  const std::wstring section = Section(key);
  if (!Exists(doc, section)) return Result::NotFound;
  names.clear();
  std::set<std::wstring> seen;
  // Skips the parent and its backslash. For "A", skip is 2, and "A\B\C" gives one character from
  // there, "B". With no further backslash the length is huge and substr cuts it at the end.
  const size_t skip = section.empty() ? 0 : section.size() + 1;
  for (const auto& s : doc.Sections()) {
    if (!IsBelow(s, section)) continue;
    std::wstring child = s.substr(skip, s.find(L'\\', skip) - skip);
    // The same child turns up once for each section beneath it. The folded set lets it through
    // once, in the spelling met first.
    if (seen.insert(FoldCase(child)).second) names.push_back(Unescape(child));
  }
  std::sort(names.begin(), names.end(),
            [](const std::wstring& a, const std::wstring& b) { return CompareNoCase(a, b) < 0; });
  return Result::Ok;
}

}  // namespace zx::registry
