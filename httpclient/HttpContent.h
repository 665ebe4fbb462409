// The library's body sources: a file, url-encoded form text, bytes in memory,
// and a multipart body streamed from its file and memory parts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpclient/Webmule.h"
#include "HttpByteBuffer.h"
#include "HttpHeaderList.h"

namespace webmule {

// An open file descriptor, closed on destruction.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes; false when the close reported an error (data may not have reached the file).
  bool reset();

 private:
  int fd_ = -1;
};

// Opens an existing file for reading; invalid when it cannot.
FileDescriptor OpenForReading(const wchar_t* path);
// Size of an open file; 0 when it is not open.
uint64_t FileSize(const FileDescriptor& file);
// read()/write() that retry on EINTR; write writes everything or fails.
ssize_t ReadSome(int fd, void* buffer, size_t capacity);
bool WriteAll(int fd, const void* data, size_t length);

// Kind 5: a file opened by Set with a wide path.
class CHttpFileContent final : public IHttpContent {
 public:
  uint32_t GetSize() override;
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override;
  int32_t Rewind(uint32_t position) override;
  int32_t Set(const void* data, int32_t length, int32_t copy) override;
  int32_t GetKind() override { return eHttpContentFile; }

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  FileDescriptor file_;
};

// Kinds 4 and 7: bytes in memory, owned (malloc'd).
class CHttpMemContent final : public IHttpContent {
 public:
  ~CHttpMemContent() override;
  uint32_t GetSize() override { return size_; }
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override;
  // Sets the position when it lies within the data; answers 0 either way.
  int32_t Rewind(uint32_t position) override;
  // Copies the bytes, or without the copy flag takes over a malloc'd block.
  int32_t Set(const void* data, int32_t length, int32_t copy) override;
  int32_t GetKind() override { return eHttpContentMemory; }

  // Takes over a malloc'd block of `size` bytes (a reply buffer), without a copy.
  void Adopt(char* block, size_t size);
  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
};

// Kind 2: url-encoded text that AddRequestParam extends.
class CHttpFormContent final : public IHttpContent {
 public:
  uint32_t GetSize() override { return uint32_t(text_.length()); }
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override;
  int32_t Rewind(uint32_t position) override;
  int32_t Set(const void* data, int32_t length, int32_t copy) override;
  int32_t GetKind() override { return eHttpContentForm; }

  // Appends "&" (unless empty), name, "=", value, each as given in UTF-8; 1 when all went in.
  int32_t AddField(const wchar_t* name, const wchar_t* value);
  const CHttpByteBuffer& text() const { return text_; }

 private:
  CHttpByteBuffer text_;
  size_t position_ = 0;
};

// One part of a multipart body: its own header block, then its data.
class IHttpPart {
 public:
  virtual uint32_t GetSize() = 0;
  // At position 0 the whole header block goes first (0 when it does not fit),
  // then data; 0 when nothing is left.
  virtual int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) = 0;
  virtual int32_t Rewind(uint32_t position) = 0;
  virtual ~IHttpPart() = default;

  HttpHeaderList& headers() { return headers_; }
  // Whether the last Read answered 0 because everything had been read (not
  // because the header block did not fit).
  virtual bool AtEnd() const = 0;

 protected:
  HttpHeaderList headers_;
};

class CHttpMemPart final : public IHttpPart {
 public:
  uint32_t GetSize() override;
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override;
  int32_t Rewind(uint32_t position) override;
  bool AtEnd() const override;
  // Copies the bytes; 0 when memory runs out.
  int32_t SetData(const void* data, size_t length);

 private:
  std::vector<char> data_;
  uint64_t position_ = 0;
  uint64_t headerSize_ = 0;  // of the block written at position 0
};

class CHttpFilePart final : public IHttpPart {
 public:
  uint32_t GetSize() override;
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override;
  int32_t Rewind(uint32_t position) override;
  bool AtEnd() const override;
  // Opens the file; a file that cannot be opened gives a part without data.
  void SetFile(const wchar_t* path);

 private:
  std::wstring path_;
  FileDescriptor file_;
  uint64_t dataTotal_ = 0;  // file size when it was set
  uint64_t position_ = 0;
  uint64_t headerSize_ = 0;
};

// Kinds 3 and 6: a boundary and the ordered parts it owns.
class CHttpMultipartContent final : public IHttpContent {
 public:
  CHttpMultipartContent();
  uint32_t GetSize() override;
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override;
  // Only 0: back to the first part.
  int32_t Rewind(uint32_t position) override;
  int32_t Set(const void*, int32_t, int32_t) override { return 0; }
  int32_t GetKind() override { return eHttpContentMultipart; }

  // Appends a part, which the body owns from then on.
  IHttpPart* AddPart(std::unique_ptr<IHttpPart> part);
  // "--<digits>_<digits>_<digits>_<digits>", leading hyphens included.
  const std::string& boundary() const { return boundary_; }
  size_t partCount() const { return parts_.size(); }

 private:
  int32_t ReadPartInto(char* buffer, uint32_t capacity, uint32_t used, uint32_t* count);

  std::vector<std::unique_ptr<IHttpPart>> parts_;
  std::string boundary_;
  size_t current_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace webmule
