// The information of ".zcft" files that the previous version of the product
// wrote: 13 UTF-16 lines after the 1,704-byte head, then an 84-byte tail of
// little-endian values.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "contentdb/formats/JpgCarrier.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/Pz4ZPrjMgr.h"

namespace {

constexpr size_t kHeadSize = 1704;
constexpr size_t kLineCount = 13;
constexpr size_t kTailSize = 84;
// Lines were read into buffers of 1,024 characters.
constexpr size_t kMaxLine = 1023;

// The top byte is widened before its shift, so a value of 0x80 or more never shifts into the sign
// bit of an int. Bytes 01 02 00 00 give 0x201, or 513.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }
int64_t I64(const uint8_t* p) { return static_cast<int64_t>(Le64(p)); }
double F64(const uint8_t* p) {
  const uint64_t bits = Le64(p);
  double d;
  // The bits are copied rather than cast through a pointer, which would break the aliasing rules.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The extension of the path's file name, with its dot; empty without one.
std::wstring_view Extension(std::wstring_view path) {
  const size_t slash = path.find_last_of(L"/\\");
  const size_t start = slash == std::wstring_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind(L'.');
  // A dot before the file name belongs to a folder: in "/a.b/file" the dot is at 2 and the name
  // starts at 5, so the result is empty.
  if (dot == std::wstring_view::npos || dot < start) return {};
  return path.substr(dot);
}

std::wstring_view BaseName(std::wstring_view path) {
  const size_t slash = path.find_last_of(L"/\\");
  std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring_view::npos ? name : name.substr(0, dot);
}

// Fields are stored as they are read, so a false result can leave info partly filled.
bool ParseLegacyText(const uint8_t* text, size_t size, tagProjectInfo& info) {
  std::wstring* const lines[kLineCount] = {&info.Text1, &info.Text2, &info.ProjectName, &info.Text4,
                                           &info.TemplatePath, &info.Text6, &info.Text7, &info.Text8,
                                           &info.Text9, &info.Text10, &info.Text11, &info.Text12,
                                           &info.Text13};
  size_t at = 0;
  for (std::wstring* line : lines) {
    // A line counts its characters and its line feed.
    size_t end = at;
    while (end + 1 < size && !(text[end] == '\n' && text[end + 1] == 0)) end += 2;
    // Without a line feed the scan stops with fewer than two bytes left, and the text is refused.
    // Otherwise end + 2 is at most size, which also keeps the subtraction after the loop from
    // wrapping.
    if (end + 2 > size) return false;
    std::wstring value = zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(text + at), end - at));
    if (value.size() > kMaxLine) value.resize(kMaxLine);
    *line = std::move(value);
    at = end + 2;
  }
  if (size - at < kTailSize) return false;
  const uint8_t* tail = text + at;
  // Nine 4-byte values up to offset 36, one of them out of numeric order, then six 8-byte values
  // up to 84. Bytes after the tail are ignored.
  info.Value1 = I32(tail + 0);
  info.Value2 = I32(tail + 4);
  info.Value3 = I32(tail + 8);
  info.Value4 = I32(tail + 12);
  info.Value11 = I32(tail + 16);
  info.ModuleID = I32(tail + 20);
  info.Value6 = I32(tail + 24);
  info.Value7 = I32(tail + 28);
  info.Value8 = I32(tail + 32);
  info.Value9 = I64(tail + 36);
  info.Double1 = F64(tail + 44);
  info.Value12 = I64(tail + 52);
  info.Value13 = I64(tail + 60);
  info.Double2 = F64(tail + 68);
  info.Double3 = F64(tail + 76);
  return true;
}

}  // namespace

// The match is by exact letters: ".ZCFT" is not accepted here, though the name check in
// GetV3PackedProjectInfo ignores case.
extern "C" int IsV3File(const wchar_t* path) {
  if (path == nullptr) return 0;
  return Extension(path) == L".zcft" ? 1 : 0;
}

extern "C" int GetV3PackedProjectInfo(const wchar_t* path, tagProjectInfo& info) {
  if (path == nullptr) return 0;
  std::vector<uint8_t> head(kHeadSize, 0);
  // The buffer size goes in little-endian: 1704 is 0x06A8, so the bytes are A8 06 00 00.
  head[0] = kHeadSize & 0xFF;
  head[1] = kHeadSize >> 8;
  if (!ReadJpgInfoBlock(path, head.data())) return 0;
  const uint32_t size = Le32(head.data());
  if (size == 0) return 0;
  // At least 4 bytes, so that the size copied in next fits even when it is smaller than itself.
  std::vector<uint8_t> block(size < 4 ? 4 : size, 0);
  std::memcpy(block.data(), head.data(), 4);
  if (!ReadJpgInfoBlock(path, block.data())) return 0;
  // A block with nothing after the head still succeeds, with info left as the caller passed it.
  if (size <= kHeadSize) return 1;
  if (!ParseLegacyText(block.data() + kHeadSize, size - kHeadSize, info)) return 0;
  // A ".zcft" must still carry its project's name, letter case aside: "Trip.zcft" holding project
  // "Beach" gives 0, although info is already filled by then.
  if (zx::EqualsNoCase(Extension(path), L".zcft") && !zx::EqualsNoCase(info.ProjectName, BaseName(path))) return 0;
  return 1;
}
