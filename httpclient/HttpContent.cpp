/*
 * Supplies request bodies as streams that the sender pulls piece by piece. Each source answers
 * Read with 1 and a byte count while it has something to give, and with 0 once nothing came, while
 * Rewind moves it back so that a body can be sent again. The multipart body holds no bytes of its
 * own apart from the boundary: it puts separators between parts and lets each part deliver its
 * header block and then its data. File data is read straight into the caller's buffer, so a large
 * upload is not held in memory. The file helpers at the top carry descriptor ownership and the
 * retry on interrupted calls.
 */
#include "HttpContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace webmule {
namespace {

constexpr char kCrlf[] = "\r\n";

// Sizes are kept in 64 bits internally and capped here, not wrapped: a 5 GiB file is reported as
// 4294967295, not as 1 GiB.
uint32_t Clamp32(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : uint32_t(n); }

std::atomic<uint32_t> g_multipartCount{0};

}  // namespace

// ---- Files ----

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a move onto itself would close the descriptor and leave the object empty.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// The caller becomes the owner; with fd_ at -1 the destructor has nothing left to close.
int FileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::reset() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  fd_ = -1;
  // An interrupted close is not retried: on Linux the number is already free by then, and a second
  // close could hit a file another thread has just opened.
  return rc == 0 || errno == EINTR;
}

FileDescriptor OpenForReading(const wchar_t* path) {
  if (!path || !*path) return FileDescriptor();
  std::string name = zx::WideToUtf8(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileDescriptor();
  struct stat st {};
  // A directory can be opened read-only as well, so the type is checked here; only a regular file
  // has a size that can serve as a body length.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileDescriptor();
  }
  return FileDescriptor(fd);
}

uint64_t FileSize(const FileDescriptor& file) {
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return 0;
  return uint64_t(st.st_size);
}

ssize_t ReadSome(int fd, void* buffer, size_t capacity) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, capacity);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool WriteAll(int fd, const void* data, size_t length) {
  return zx::WriteAll(fd, std::string_view(static_cast<const char*>(data), length)) == 0;
}

// ---- CHttpFileContent ----

uint32_t CHttpFileContent::GetSize() { return Clamp32(FileSize(file_)); }

int32_t CHttpFileContent::Read(char* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  if (!file_.valid() || !buffer || capacity == 0) return 0;
  ssize_t n = ReadSome(file_.get(), buffer, capacity);
  // End of file and a read error give the same answer, 0 with a count of 0.
  if (n <= 0) return 0;
  if (count) *count = uint32_t(n);
  return 1;
}

int32_t CHttpFileContent::Rewind(uint32_t position) {
  if (file_.valid()) ::lseek(file_.get(), off_t(position), SEEK_SET);
  return 1;
}

int32_t CHttpFileContent::Set(const void* data, int32_t, int32_t) {
  // The former file is closed before the new one is tried, so after a failed Set there is nothing
  // to read, though path_ still names the former file.
  file_.reset();
  const auto* path = static_cast<const wchar_t*>(data);
  FileDescriptor opened = OpenForReading(path);
  if (!opened.valid()) return 0;
  file_ = std::move(opened);
  // A null path cannot get here, as OpenForReading turns it into an invalid descriptor.
  path_ = path;
  return 1;
}

// ---- CHttpMemContent ----

CHttpMemContent::~CHttpMemContent() { std::free(data_); }

int32_t CHttpMemContent::Read(char* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  // position_ never exceeds size_, so the subtraction below cannot wrap. Rewind keeps to the same
  // limit and accepts size_ itself, after which Read gives nothing.
  if (!data_ || !buffer || capacity < 1 || position_ >= size_) return 0;
  uint32_t n = std::min(capacity, size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  if (count) *count = n;
  return 1;
}

int32_t CHttpMemContent::Rewind(uint32_t position) {
  if (position <= size_) position_ = position;
  return 0;
}

int32_t CHttpMemContent::Set(const void* data, int32_t length, int32_t copy) {
  if (!data || length < 1) return 0;
  char* block;
  if (copy) {
    block = static_cast<char*>(std::malloc(size_t(length)));
    if (!block) return 0;
    std::memcpy(block, data, size_t(length));
  } else {
    block = static_cast<char*>(const_cast<void*>(data));
  }
  // The old block goes only after the copy is made, so a failed allocation leaves the content as
  // it was, and data may even point into the old block.
  std::free(data_);
  data_ = block;
  size_ = uint32_t(length);
  position_ = 0;
  return 1;
}

void CHttpMemContent::Adopt(char* block, size_t size) {
  std::free(data_);
  data_ = block;
  size_ = Clamp32(size);
  position_ = 0;
}

// ---- CHttpFormContent ----

int32_t CHttpFormContent::Read(char* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  if (!buffer || capacity < 1 || position_ >= text_.length()) return 0;
  size_t n = std::min<size_t>(capacity, text_.length() - position_);
  std::memcpy(buffer, text_.data() + position_, n);
  position_ += n;
  if (count) *count = uint32_t(n);
  return 1;
}

int32_t CHttpFormContent::Rewind(uint32_t position) {
  if (position <= text_.length()) position_ = position;
  return 0;
}

int32_t CHttpFormContent::Set(const void* data, int32_t length, int32_t) {
  if (!data || length < 1) return 0;
  // The text is copied before Clear, because data may point into text_ itself; a failure here
  // leaves the old text in place.
  CHttpByteBuffer replacement;
  if (!replacement.Append(data, size_t(length))) return 0;
  text_.Clear();
  if (!text_.Append(replacement.data(), replacement.length())) return 0;
  position_ = 0;
  return 1;
}

int32_t CHttpFormContent::AddField(const wchar_t* name, const wchar_t* value) {
  std::string n = zx::WideToAnsi(name), v = zx::WideToAnsi(value);
  // The &= form runs every Append even after one has failed, so the result is 1 only if all pieces
  // went in. With "a=1" present, name b and value 2 give "a=1&b=2".
  int32_t ok = 1;
  if (text_.length() > 0) ok &= text_.Append("&", 1);
  ok &= text_.Append(n.data(), n.size());
  ok &= text_.Append("=", 1);
  ok &= text_.Append(v.data(), v.size());
  return ok;
}

// ---- Parts ----

namespace {

// Writes the header block at position 0; answers false when it does not fit.
bool WriteHeaderBlock(const HttpHeaderList& headers, char* buffer, uint32_t capacity, uint32_t* written,
                      uint64_t* headerSize) {
  std::string block = headers.Serialise();
  if (block.size() > capacity) return false;
  std::memcpy(buffer, block.data(), block.size());
  *written = uint32_t(block.size());
  *headerSize = block.size();
  return true;
}

}  // namespace

uint32_t CHttpMemPart::GetSize() { return Clamp32(headers_.SerialisedSize() + data_.size()); }

int32_t CHttpMemPart::Read(char* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  if (!buffer) return 0;
  uint32_t written = 0;
  // position_ counts header and data together, and 0 means the header has not gone out. With an
  // 80-byte header, 100 bytes of data and a capacity of 120, the first call gives 80 + 40 and the
  // second, at offset 40, the last 60.
  if (position_ == 0) {
    if (!WriteHeaderBlock(headers_, buffer, capacity, &written, &headerSize_)) return 0;
    position_ = headerSize_;
  }
  uint64_t offset = position_ - headerSize_;
  if (offset < data_.size() && written < capacity) {
    size_t n = std::min<uint64_t>(capacity - written, data_.size() - offset);
    std::memcpy(buffer + written, data_.data() + offset, n);
    written += uint32_t(n);
    position_ += n;
  }
  if (written == 0) return 0;
  if (count) *count = written;
  return 1;
}

int32_t CHttpMemPart::Rewind(uint32_t position) {
  if (position != 0) return 0;
  position_ = 0;
  return 1;
}

// The test for position_ > 0 must come first: after a Rewind headerSize_ still holds the old size,
// and 0 minus it would wrap to a huge number that looks like the end.
bool CHttpMemPart::AtEnd() const { return position_ > 0 && position_ - headerSize_ >= data_.size(); }

int32_t CHttpMemPart::SetData(const void* data, size_t length) {
  try {
    const char* p = static_cast<const char*>(data);
    data_.assign(p, p + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

uint32_t CHttpFilePart::GetSize() {
  uint64_t fileSize = file_.valid() ? FileSize(file_) : 0;
  return Clamp32(headers_.SerialisedSize() + fileSize);
}

int32_t CHttpFilePart::Read(char* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  if (!buffer) return 0;
  uint32_t written = 0;
  if (position_ == 0) {
    if (!WriteHeaderBlock(headers_, buffer, capacity, &written, &headerSize_)) return 0;
    position_ = headerSize_;
  }
  uint64_t offset = position_ - headerSize_;
  if (file_.valid() && offset < dataTotal_ && written < capacity) {
    // Bounded by the size taken in SetFile, so bytes added to the file later are not sent.
    size_t want = std::min<uint64_t>(capacity - written, dataTotal_ - offset);
    ssize_t n = ReadSome(file_.get(), buffer + written, want);
    if (n > 0) {
      written += uint32_t(n);
      position_ += uint64_t(n);
    } else {
      // The file shrank or failed: nothing more will come from it.
      dataTotal_ = offset;
    }
  }
  if (written == 0) return 0;
  if (count) *count = written;
  return 1;
}

int32_t CHttpFilePart::Rewind(uint32_t position) {
  if (position != 0) return 0;
  position_ = 0;
  // Read relies on the descriptor's own file position, so resetting position_ alone would continue
  // from the middle of the file.
  if (file_.valid()) ::lseek(file_.get(), 0, SEEK_SET);
  return 1;
}

bool CHttpFilePart::AtEnd() const { return position_ > 0 && (!file_.valid() || position_ - headerSize_ >= dataTotal_); }

void CHttpFilePart::SetFile(const wchar_t* path) {
  file_ = OpenForReading(path);
  path_ = path ? path : L"";
  dataTotal_ = FileSize(file_);
  position_ = 0;
}

// ---- CHttpMultipartContent ----

CHttpMultipartContent::CHttpMultipartContent() {
  // Two bodies made within one second get the same seed and so the same random number; the
  // process-wide counter is what keeps their boundaries apart.
  uint32_t counter = g_multipartCount.fetch_add(1) + 1;
  uint32_t seconds = uint32_t(std::time(nullptr));
  // Seeded with the time on every creation, as the boundary has always been made.
  std::minstd_rand random(seconds);
  uint32_t number = uint32_t(random() % 32768);
  char text[64];
  std::snprintf(text, sizeof text, "--%u_%u_%06u_%08u", seconds, zx::TickCount(), number, counter);
  boundary_ = text;
}

uint32_t CHttpMultipartContent::GetSize() {
  if (parts_.empty()) return 0;
  // The opening line takes L + 2 bytes, each separator L + 4 and the closing line L + 6, so the
  // average is L + 4, once more than there are parts. With L = 30 and two parts, 32 + 34 + 36 =
  // 102 = 3 * 34.
  uint64_t frame = boundary_.size() + 4;
  uint64_t size = frame;
  for (auto& part : parts_) size += part->GetSize() + frame;
  return Clamp32(size);
}

IHttpPart* CHttpMultipartContent::AddPart(std::unique_ptr<IHttpPart> part) {
  // The parts are held by pointer, so the address returned stays valid when the vector grows.
  parts_.push_back(std::move(part));
  return parts_.back().get();
}

int32_t CHttpMultipartContent::ReadPartInto(char* buffer, uint32_t capacity, uint32_t used, uint32_t* count) {
  uint32_t n = 0;
  if (used < capacity && parts_[current_]->Read(buffer + used, capacity - used, &n)) used += n;
  // A part whose header block did not fit in the rest goes in the next call.
  if (count) *count = used;
  return 1;
}

int32_t CHttpMultipartContent::Read(char* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  const uint32_t L = uint32_t(boundary_.size());
  if (!buffer || parts_.empty() || capacity <= L + 4) return 0;

  if (!started_) {
    started_ = true;
    current_ = 0;
    std::memcpy(buffer, boundary_.data(), L);
    std::memcpy(buffer + L, kCrlf, 2);
    return ReadPartInto(buffer, capacity, L + 2, count);
  }
  if (current_ < parts_.size()) {
    uint32_t n = 0;
    if (parts_[current_]->Read(buffer, capacity, &n)) {
      if (count) *count = n;
      return 1;
    }
    // A header block larger than a whole buffer cannot be sent.
    if (!parts_[current_]->AtEnd()) return 0;
    // The next part starts only once the current one reports its end, so a separator always stands
    // at the start of a buffer.
    if (++current_ < parts_.size()) {
      std::memcpy(buffer, kCrlf, 2);
      std::memcpy(buffer + 2, boundary_.data(), L);
      std::memcpy(buffer + 2 + L, kCrlf, 2);
      return ReadPartInto(buffer, capacity, L + 4, count);
    }
  }
  // current_ now stays at the part count, so later calls come straight here: the closing line goes
  // out once, then 0 ends the body.
  if (closed_) return 0;
  std::memcpy(buffer, kCrlf, 2);
  std::memcpy(buffer + 2, boundary_.data(), L);
  std::memcpy(buffer + 2 + L, "--\r\n", 4);
  closed_ = true;
  if (count) *count = L + 6;
  return 1;
}

int32_t CHttpMultipartContent::Rewind(uint32_t position) {
  if (position != 0) return 0;
  current_ = 0;
  started_ = false;
  closed_ = false;
  // All parts are rewound, not just the current one, since the earlier ones stand at their ends.
  for (auto& part : parts_) part->Rewind(0);
  return 1;
}

}  // namespace webmule
