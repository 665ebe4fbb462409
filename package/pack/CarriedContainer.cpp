/*
 * Indexes the container data spread over a JPEG's APP15 segments and serves it as one continuous
 * range of bytes. Open walks the segments once and notes for each tagged payload where it lies in
 * the package and where it belongs in the container. ReadAt then finds the right piece by binary
 * search and reads across piece borders, so Open must have succeeded first.
 */
#include "pack/CarriedContainer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "contentdb/formats/JpgCarrier.h"
#include "platform/Folders.h"

namespace bundlo {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

bool ReadMarker(FILE* f, unsigned char (&m)[2]) { return std::fread(m, 1, 2, f) == 2; }

// The length is stored high byte first and counts its own two bytes: 01 02 means 258, of which 256
// are payload. Below 2 it is malformed, and the callers' subtraction of 2 would wrap.
bool ReadLength(FILE* f, uint32_t& length) {
  unsigned char b[2];
  if (std::fread(b, 1, 2, f) != 2) return false;
  length = (uint32_t(b[0]) << 8) | b[1];
  return length >= 2;
}

// Leaves the stream on the length of the first data segment: after the
// information segment, else after SOI or a leading APP0.
bool FindFirstDataSegment(FILE* f) {
  const long afterSoi = std::ftell(f);
  tagPackedInfoHead head{};
  head.cbSize = sizeof head;
  // The result is not checked; the marker read next decides whether the search left the stream
  // before a data segment.
  FindJpgInfoBlock(f, &head);
  unsigned char m[2];
  if (ReadMarker(f, m) && m[0] == 0xFF && m[1] == 0xEF) return true;
  if (std::fseek(f, afterSoi, SEEK_SET) != 0 || !ReadMarker(f, m)) return false;
  if (m[0] == 0xFF && m[1] == 0xE0) {
    uint32_t length = 0;
    if (!ReadLength(f, length) || std::fseek(f, long(length - 2), SEEK_CUR) != 0 || !ReadMarker(f, m)) return false;
  }
  return m[0] == 0xFF && m[1] == 0xEF;
}

}  // namespace

bool CCarriedContainer::Open(const std::wstring& package) {
  m_pieces.clear();
  m_size = 0;
  const auto path = zx::ToPath(package);
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  unsigned char m[2];
  if (!f || !ReadMarker(f.get(), m) || m[0] != 0xFF || m[1] != 0xD8) return false;
  if (!FindFirstDataSegment(f.get())) return false;
  // Each round starts on a segment's length and ends after the next marker. The first marker other
  // than APP15 ends the run.
  for (;;) {
    uint32_t length = 0;
    if (!ReadLength(f.get(), length)) return false;
    const uint32_t n = length - 2;
    const long payload = std::ftell(f.get());
    char tag[jpgcarrier::kTagSize];
    // A segment without room for the tag and at least one byte, or with another tag, is skipped
    // but does not end the run.
    if (n > jpgcarrier::kTagSize) {
      if (std::fread(tag, 1, sizeof tag, f.get()) != sizeof tag) return false;
      if (std::memcmp(tag, jpgcarrier::kTag, sizeof tag) == 0) {
        const uint32_t size = n - jpgcarrier::kTagSize;
        m_pieces.push_back({m_size, uint64_t(payload) + jpgcarrier::kTagSize, size});
        m_size += size;
      }
    }
    if (std::fseek(f.get(), payload + long(n), SEEK_SET) != 0) return false;
    if (!ReadMarker(f.get(), m) || m[0] != 0xFF || m[1] != 0xEF) break;
  }
  if (m_pieces.empty()) return false;
  m_fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return static_cast<bool>(m_fd);
}

bool CCarriedContainer::ReadAt(void* buffer, size_t size, uint64_t offset) {
  if (offset + size > m_size) return false;
  auto* out = static_cast<char*>(buffer);
  // Finds the first piece starting after offset, then steps back to the one containing it. With
  // pieces at 0 and 100, a read of 20 bytes at 90 takes 10 from the first and 10 from the second.
  auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                             [](uint64_t value, const Piece& p) { return value < p.at; });
  if (it == m_pieces.begin()) return false;
  --it;
  while (size > 0) {
    if (it == m_pieces.end()) return false;
    const uint64_t within = offset - it->at;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, it->size - within));
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(m_fd.get(), out + done, n - done, off_t(it->inFile + within + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      done += size_t(r);
    }
    out += n;
    size -= n;
    offset += n;
    ++it;
  }
  return true;
}

}  // namespace bundlo
