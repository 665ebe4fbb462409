/*
 * Reads the head and chunk directory of a project file, takes the property text out of its data
 * chunk and keeps it as key/value pairs that can be queried and changed in memory. Saving puts the
 * text back among the chunk's other values, rebuilds that chunk and copies the other chunks
 * unchanged from the old file into a new one. Loading must have found a directory first, because
 * that directory and the recorded file stamp decide whether and how a save may copy. The two outer
 * classes forward to the parser, and the outermost one adds number conversion.
 */
#include "contentdb/formats/PEFileProperty.h"

#include <sys/stat.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "AtomicOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/PZ4StrTool.h"

using namespace vortalpe;

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Packs the fields Save compares to tell whether the path still holds the file that Load read. The
// time is folded into nanoseconds: 2 s and 5 ns become 2000000005.
CPEFilePropertyImp::Stamp StampOf(const struct stat& st) {
  CPEFilePropertyImp::Stamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// A short read fails although out already has its full length, so its content counts only after
// true.
bool ReadAt(FILE* f, uint64_t offset, std::string& out, size_t size) {
  out.resize(size);
  if (::fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out.data(), 1, size, f) == size;
}

}  // namespace

// ---- CPEFilePropertyImp ----

CPEFilePropertyImp::CPEFilePropertyImp(const wchar_t* path) { Load(path); }

// Clears the earlier file's text, values and directory before anything can fail. path_ is set
// last: when the file cannot be opened it stays empty, and Save refuses. A file without a
// directory does get its path_, but hasDirectory_ stays false.
void CPEFilePropertyImp::Load(const wchar_t* path) {
  path_.clear();
  section_.clear();
  prefix_.clear();
  suffix_.clear();
  pairs_.clear();
  directory_.clear();
  values_.clear();
  hasDirectory_ = false;
  if (!path || !*path) return;
  const std::filesystem::path file = zx::ToPath(path);
  File f(std::fopen(file.c_str(), "rb"));
  struct stat st {};
  if (!f || ::fstat(fileno(f.get()), &st) != 0) return;
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  stamp_ = StampOf(st);
  std::string head;
  if (fileSize >= 32 && ReadAt(f.get(), 0, head, 32) && GetBe32(head.data() + 24) == kTablTag) {
    // The entry count at byte 28 comes from the file, so the directory's end is held against the
    // file size before ReadAt allocates that many bytes.
    const uint64_t end = DirectoryEnd(GetBe32(head.data() + 28));
    if (end <= fileSize && ReadAt(f.get(), 0, head, end)) hasDirectory_ = ParseDirectory(head, fileSize, directory_);
  }
  if (hasDirectory_) {
    for (const ChunkEntry& entry : directory_) {
      if (entry.tag != kDataTag) continue;
      std::string chunk;
      // Entry offsets count from the end of the directory, not from the start of the file.
      if (ReadAt(f.get(), DirectoryEnd(directory_.size()) + entry.offset, chunk, entry.size))
        ParseDataChunk(chunk, values_);
      // The values come from the first data chunk in the directory; a later one is not read.
      break;
    }
  }
  if (auto text = values_.find(kPropertyTextKey); text != values_.end()) {
    // A UTF-16 unit takes two bytes, so an odd last byte is dropped: of 7 bytes, 6 are decoded.
    std::wstring wide = zx::Utf16LeToWide(std::string_view(text->second).substr(0, text->second.size() / 2 * 2));
    if (const size_t zero = wide.find(L'\0'); zero != std::wstring::npos) wide.resize(zero);
    // The text around the section is kept as well, so that StoreText can write it back with the
    // edited section.
    PropertyText split = SplitPropertyText(wide);
    prefix_ = std::move(split.prefix);
    section_ = std::move(split.section);
    suffix_ = std::move(split.suffix);
    pairs_ = ParseSection(section_);
  }
  path_ = path;
}

int CPEFilePropertyImp::GetPropertyString(const wchar_t* key, wchar_t* buffer, uint32_t count) const {
  if (!key || !*key) return 0;
  for (const auto& [k, value] : pairs_) {
    if (!zx::EqualsNoCase(k, key)) continue;
    // The result counts the terminator. For the value "abc", a count of 10 copies it whole and
    // gives 4; a count of 3 copies "ab" plus the terminator and gives 3; a null buffer gives 4,
    // the room needed.
    auto r = static_cast<uint32_t>(value.size() + 1);
    if (buffer && count) {
      r = std::min(r, count);
      value.copy(buffer, r - 1);
      buffer[r - 1] = L'\0';
    }
    return static_cast<int>(r);
  }
  return 0;
}

uint32_t CPEFilePropertyImp::GetPropertySection(wchar_t* buffer, uint32_t count) const {
  // An empty section gives 0, not the 1 that a lone terminator would count.
  if (section_.empty()) return 0;
  auto r = static_cast<uint32_t>(section_.size() + 1);
  if (buffer && count) {
    r = std::min(r, count);
    section_.copy(buffer, r - 1);
    buffer[r - 1] = L'\0';
  }
  return r;
}

int CPEFilePropertyImp::SetPropertyString(const wchar_t* key, const wchar_t* value) {
  // The engine's rules: a key or value that would not read back as itself
  // (a planted second key, a new section) is refused.
  if (!key || !IsStorablePair(key, value ? value : L"")) return 0;
  // Keys match without regard to case, so a replaced value keeps the key's stored spelling and its
  // place in the order.
  auto it = pairs_.begin();
  while (it != pairs_.end() && !zx::EqualsNoCase(it->first, key)) ++it;
  if (!value || !*value) {
    // Removing a key that is not there changes no pair and still returns 1.
    if (it != pairs_.end()) pairs_.erase(it);
  } else if (it == pairs_.end()) {
    pairs_.emplace_back(key, value);
  } else {
    it->second = value;
  }
  // StoreText writes section_, not the pairs, so the section has to be rebuilt after each change
  // or a save would miss it.
  section_ = BuildSection(pairs_);
  return 1;
}

// Replaces the whole section and parses it again, so that the pairs and the text stay in step.
// Null counts as an empty text.
int CPEFilePropertyImp::SetPropertySection(const wchar_t* text) {
  section_ = text ? text : L"";
  pairs_ = ParseSection(section_);
  return 1;
}

// Moves the edited text into values_, from which the chunk is built. With no text at all the value
// is erased rather than stored empty, so a file without other values needs no data chunk.
void CPEFilePropertyImp::StoreText() {
  if (prefix_.empty() && section_.empty() && suffix_.empty())
    values_.erase(kPropertyTextKey);
  else
    values_[kPropertyTextKey] = zx::WideToUtf16Le(prefix_ + section_ + suffix_);
}

uint32_t CPEFilePropertyImp::CalcDataChunkSize(uint32_t* rawSize) {
  StoreText();
  if (values_.empty()) return 0;
  // 16 bytes for the chunk plus 12 for each value besides its bytes: a single value of 10 bytes
  // gives 16 + 22 = 38 raw, rounded up to 40.
  uint64_t raw = 16;
  for (const auto& [key, bytes] : values_) raw += bytes.size() + 12;
  if (rawSize) *rawSize = static_cast<uint32_t>(raw);
  return static_cast<uint32_t>((raw + 3) / 4 * 4);
}

int CPEFilePropertyImp::Save() {
  // Without a chunk directory there is nothing to put the block into: the
  // file would lose everything behind its head.
  if (path_.empty() || !hasDirectory_) return 0;
  const std::filesystem::path file = zx::ToPath(path_);
  File in(std::fopen(file.c_str(), "rb"));
  struct stat st {};
  if (!in || ::fstat(fileno(in.get()), &st) != 0) return 0;
  // Chunks are copied by the directory read at Load: only from that file.
  std::string head;
  std::vector<ChunkEntry> now;
  // The stamp is taken from the open handle, so it describes the very file that is copied below.
  // The directory is parsed again too and must match entry by entry, since the copy relies on its
  // offsets and sizes.
  if (!(StampOf(st) == stamp_) || !ReadAt(in.get(), 0, head, DirectoryEnd(directory_.size())) ||
      !ParseDirectory(head, static_cast<uint64_t>(st.st_size), now) || now.size() != directory_.size())
    return 0;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i].tag != directory_[i].tag || now[i].offset != directory_[i].offset || now[i].size != directory_[i].size)
      return 0;
  pz4fmt::AtomicOutput out(file);
  uint32_t raw = 0;
  // Needed for its StoreText step: values_ must hold the edited text before BuildDataChunk reads
  // it.
  CalcDataChunkSize(&raw);
  const std::string data = BuildDataChunk(values_);

  std::vector<ChunkEntry> entries = directory_;
  bool hasData = false;
  for (ChunkEntry& entry : entries) {
    if (entry.tag != kDataTag) continue;
    entry.size = static_cast<uint32_t>(data.size());
    hasData = true;
  }
  // A file that had no data chunk gets one at the end of the directory, but only if there is
  // something to store. An existing entry stays even when the new data is empty.
  const bool addData = !hasData && !data.empty();
  if (addData) entries.push_back({kDataTag, 0, static_cast<uint32_t>(data.size())});

  std::string bytes;
  if (!ReadAt(in.get(), 0, bytes, kHeadSize) || !out.Write(bytes.data(), bytes.size())) return 0;
  const std::string directory = BuildDirectory(entries);
  if (!out.Write(directory.data(), directory.size())) return 0;
  // The old offsets count from the old directory's end; the new directory is built from one more
  // entry when a data chunk is added.
  const uint64_t oldEnd = DirectoryEnd(directory_.size());
  std::vector<char> block(64 * 1024);
  // Chunks go out in the order of the directory entries, with an added data chunk last, just as
  // entries lists them.
  for (const ChunkEntry& entry : directory_) {
    if (entry.tag == kDataTag) {
      if (!out.Write(data.data(), data.size())) return 0;
      continue;
    }
    if (::fseeko(in.get(), static_cast<off_t>(oldEnd + entry.offset), SEEK_SET) != 0) return 0;
    // Copies in pieces of at most 64 KiB, so memory use does not grow with the chunk: 150,000
    // bytes go as 65,536, 65,536 and 18,928.
    for (uint64_t left = entry.size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      if (std::fread(block.data(), 1, n, in.get()) != n || !out.Write(block.data(), n)) return 0;
      left -= n;
    }
  }
  if (addData && !out.Write(data.data(), data.size())) return 0;
  in.reset();
  if (!out.Commit()) return 0;
  // The directory now describes the new file: a second Save starts from it.
  const std::wstring path = path_;
  // Load clears path_ before it looks at its argument, so it must be given the copy. It also takes
  // the new file's stamp, without which the next Save would refuse.
  Load(path.c_str());
  return 1;
}

// ---- CPEFileProperty ----

CPEFileProperty::CPEFileProperty(const wchar_t* path) : imp_(std::make_unique<CPEFilePropertyImp>(path)) {}
int CPEFileProperty::GetPropertyString(const wchar_t* key, wchar_t* buffer, uint32_t count) {
  return imp_ ? imp_->GetPropertyString(key, buffer, count) : 0;
}
uint32_t CPEFileProperty::GetPropertySection(wchar_t* buffer, uint32_t count) {
  return imp_ ? imp_->GetPropertySection(buffer, count) : 0;
}
int CPEFileProperty::SetPropertyString(const wchar_t* key, const wchar_t* value) {
  return imp_ ? imp_->SetPropertyString(key, value) : 0;
}
int CPEFileProperty::SetPropertySection(const wchar_t* text) { return imp_ ? imp_->SetPropertySection(text) : 0; }
int CPEFileProperty::Save() { return imp_ ? imp_->Save() : 0; }

// ---- CPEPropertyWrapper2 ----

CPEPropertyWrapper2::CPEPropertyWrapper2(const wchar_t* path) : prop_(std::make_unique<CPEFileProperty>(path)) {}
CPEPropertyWrapper2::~CPEPropertyWrapper2() = default;

uint32_t CPEPropertyWrapper2::GetPropertyString(const wchar_t* key, wchar_t* buffer, const wchar_t*, uint32_t count) {
  if (!prop_) return count;
  return static_cast<uint32_t>(prop_->GetPropertyString(key, buffer, count));
}

// deflt is returned only without prop_. For an absent key the cleared buffer stays empty and that
// text is converted. At most 259 characters of a value are looked at.
int32_t CPEPropertyWrapper2::GetPropertyInt(const wchar_t* key, int32_t deflt) {
  if (!prop_) return deflt;
  wchar_t text[260] = {};
  prop_->GetPropertyString(key, text, 260);
  return CPZ4StrTool::Str2Long(text);
}

double CPEPropertyWrapper2::GetPropertyDouble(const wchar_t* key, double deflt) {
  if (!prop_) return deflt;
  wchar_t text[260] = {};
  prop_->GetPropertyString(key, text, 260);
  return CPZ4StrTool::Str2Double(text);
}

int CPEPropertyWrapper2::SetPropertyString(const wchar_t* key, const wchar_t* value) {
  return prop_ ? prop_->SetPropertyString(key, value) : 0;
}

int CPEPropertyWrapper2::SetPropertyInt(const wchar_t* key, int32_t value) {
  std::wstring text;
  // Numbers are stored as text and pass the same key and value checks as strings.
  return SetPropertyString(key, CPZ4StrTool::Long2Str(text, value));
}

int CPEPropertyWrapper2::SetPropertyDouble(const wchar_t* key, double value) {
  std::wstring text;
  return SetPropertyString(key, CPZ4StrTool::Double2Str(text, value, 0));
}

int CPEPropertyWrapper2::Save() { return prop_ ? prop_->Save() : 0; }
// The constructor always creates prop_, so 1 does not tell whether the file could be read.
int CPEPropertyWrapper2::IsValid() { return prop_ ? 1 : 0; }
