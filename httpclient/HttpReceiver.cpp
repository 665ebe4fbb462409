/*
 * Collects a reply body in a file or in memory and attaches it to the response object. OnHeaders
 * fills the header list, Begin checks the announced size or opens the file, OnData takes the
 * blocks, and End flushes, closes and builds the body. The headers have to arrive before Begin for
 * its size check to see them. File bytes pass through a pending buffer, and a failed flush is
 * remembered in writeFailed_ until the next successful Begin.
 */
#include "HttpReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace webmule {
namespace {

// Whether a Content-Length value is a number above the memory bound (a value
// that is no number is for the engine to refuse).
bool TooLongForMemory(std::wstring_view text) {
  // Returning as soon as the bound is passed keeps value from overflowing, however many digits
  // follow. 67108864 is exactly the bound and passes; 67108865 is too long.
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + uint64_t(c - L'0');
    if (value > CHttpBuiltinReceiver::kMaxMemoryReply) return true;
  }
  return false;
}

}  // namespace

bool CHttpBuiltinReceiver::EnsureResponse() {
  if (!response_) response_.reset(new (std::nothrow) CHttpResponse);
  return response_ != nullptr;
}

int32_t CHttpBuiltinReceiver::OnHeaders(const char* block, uint32_t length) {
  if (!EnsureResponse()) return 0;
  // The parse result is not used: a malformed head still returns 1, with the entries read before
  // the bad line kept.
  if (block) ParseRawHeaders(std::string_view(block, length), response_->headers);
  return 1;
}

bool CHttpBuiltinReceiver::Flush() {
  if (pendingFill_ > 0 && output_.valid() && !writeFailed_)
    writeFailed_ = !WriteAll(output_.get(), pending_.get(), pendingFill_);
  // Emptied after a failure too, so the same bytes are never written twice.
  pendingFill_ = 0;
  return !writeFailed_;
}

int32_t CHttpBuiltinReceiver::OnData(const char* bytes, uint32_t length) {
  if (kind_ == eHttpReceiverFile) {
    if (!output_.valid()) return 1;
    if (!bytes) return 1;
    // With 60000 bytes pending, a block of 10000 would pass 65536, so the pending bytes go out
    // first. This also keeps the order for a large block, which the next line writes directly.
    if (pendingFill_ + length > kWriteBuffer && !Flush()) return 0;
    if (length >= kWriteBuffer) return WriteAll(output_.get(), bytes, length) ? 1 : (writeFailed_ = true, 0);
    std::memcpy(pending_.get() + pendingFill_, bytes, length);
    pendingFill_ += length;
    return 1;
  }
  if (kind_ == eHttpReceiverMemory) {
    // Counts what really arrives, which also covers a reply with no Content-Length or a false one.
    if (buffer_.length() + length > kMaxMemoryReply) {
      zx::DebugOutput(L"Webmule: the reply is larger than a memory reply may be");
      return 0;
    }
    return buffer_.Append(bytes, length);
  }
  return 1;
}

int32_t CHttpBuiltinReceiver::Begin(const wchar_t* path) {
  if (!EnsureResponse()) return 0;
  if (kind_ == eHttpReceiverMemory) {
    // Refused before anything is read when the head announces too much.
    const wchar_t* length = response_->headers.Find(L"Content-Length");
    if (length && TooLongForMemory(length)) {
      zx::DebugOutput(L"Webmule: the reply announces more than a memory reply may hold");
      return 0;
    }
  }
  if (kind_ != eHttpReceiverFile) return 1;
  if (!path || !*path) return 0;
  zx::UniqueFd fd;
  // An existing file is emptied here, before the first body byte arrives.
  if (zx::Files().Open(zx::ToPath(path), O_WRONLY | O_CREAT | O_TRUNC, 0666, fd) != 0) return 0;
  output_ = FileDescriptor(fd.Release());
  if (!pending_) pending_.reset(new (std::nothrow) char[kWriteBuffer]);
  if (!pending_) return 0;
  pendingFill_ = 0;
  writeFailed_ = false;
  return 1;
}

int32_t CHttpBuiltinReceiver::End(const wchar_t* path) {
  bool written = Flush();
  // The reset stands first so that the file is closed even when the flush failed.
  bool closed = output_.reset() && written;
  if (!EnsureResponse()) return 0;
  if (kind_ == eHttpReceiverFile) {
    auto body = std::unique_ptr<CHttpFileContent>(new (std::nothrow) CHttpFileContent);
    if (!body) return 0;
    body->Set(path ? path : L"", 0, 0);
    response_->body = std::move(body);
  } else if (kind_ == eHttpReceiverMemory) {
    auto body = std::unique_ptr<CHttpMemContent>(new (std::nothrow) CHttpMemContent);
    if (!body) return 0;
    size_t length = 0;
    char* block = buffer_.Release(&length);
    body->Adopt(block, length);
    response_->body = std::move(body);
  }
  // Set once the response is built, also after a failed write or close; only the return value
  // tells of that.
  done_ = true;
  return closed ? 1 : 0;
}

int32_t CHttpBuiltinReceiver::GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) {
  if (share) *share = kind_ == eHttpReceiverFile ? 10 : 80;
  if (timeoutMs) *timeoutMs = kDefaultTimeoutMs;
  if (headersOnly) *headersOnly = 0;
  return 1;
}

}  // namespace webmule
