// The reply object that a response handle stands for, and the library's own
// receiver that stores a reply in a file or in memory and builds it.
#pragma once

#include <cstdint>
#include <memory>

#include "httpclient/Webmule.h"
#include "HttpByteBuffer.h"
#include "HttpContent.h"
#include "HttpHeaderList.h"

namespace webmule {

// A reply: its headers ("StatusCode" first) and, after a completed body, the
// body as a source (a file body for kind 5, memory for kind 7).
struct CHttpResponse {
  HttpHeaderList headers;
  std::unique_ptr<IHttpContent> body;
};

// Receiver kinds 5 (file) and 7 (memory). Used by the thread that runs its
// request. The response it builds stays with it until ProcessRequest takes it.
// A file that cannot be created or written fails the run; whatever was
// written stays in the file. A memory reply larger than kMaxMemoryReply
// (announced or received) fails the run.
class CHttpBuiltinReceiver final : public IHttpReceiver {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 60000;
  // The largest body a memory reply (kind 7) may hold; a larger one fails the
  // run. Memory replies are service answers of a few KiB to a few MiB; the
  // bound keeps a lying or hostile server from making us hold (and, while the
  // block grows, copy) gigabytes, and keeps sizes well inside the 32-bit
  // length the reply is read back with. Files have no such bound.
  static constexpr uint64_t kMaxMemoryReply = 64ull << 20;

  explicit CHttpBuiltinReceiver(int32_t kind) : kind_(kind) {}
  ~CHttpBuiltinReceiver() override { Flush(); }

  int32_t OnHeaders(const char* block, uint32_t length) override;
  int32_t OnData(const char* bytes, uint32_t length) override;
  int32_t Begin(const wchar_t* path) override;
  int32_t End(const wchar_t* path) override;
  int32_t GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) override;
  int32_t IsDone() override { return done_ ? 1 : 0; }
  int32_t IsBuiltIn() override { return 1; }

  int32_t kind() const { return kind_; }
  std::unique_ptr<CHttpResponse> TakeResponse() { return std::move(response_); }
  // Writes what is still buffered for the output file; false when that fails.
  // ProcessRequest calls it at the end of every run, so that a failed run
  // leaves everything received in the file.
  bool Flush();

 private:
  // File writes go out in pieces of this size rather than per block.
  static constexpr size_t kWriteBuffer = 64 * 1024;

  bool EnsureResponse();

  int32_t kind_;
  std::unique_ptr<CHttpResponse> response_;
  FileDescriptor output_;
  std::unique_ptr<char[]> pending_;  // kind 5: bytes not yet written
  size_t pendingFill_ = 0;
  bool writeFailed_ = false;
  CHttpByteBuffer buffer_;
  bool done_ = false;
};

}  // namespace webmule
