// The two receivers of the download workers: one that keeps only the reply
// headers of a size query, and one that writes a byte range into the
// pre-sized target file at its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "httpclient/Webmule.h"
#include "HttpContent.h"
#include "HttpHeaderList.h"

namespace webmule {

// Headers-only receiver of a size query. Filled by the thread that runs the
// request; read afterwards (HttpRespQueryByTaskID) by any thread once the
// worker has handed it to its task.
class CHttpHeadReceiver final : public IHttpReceiver {
 public:
  static constexpr uint32_t kTimeoutMs = 60000;

  int32_t OnHeaders(const char* block, uint32_t length) override;
  int32_t OnData(const char* bytes, uint32_t length) override;
  int32_t Begin(const wchar_t*) override { return 1; }
  int32_t End(const wchar_t*) override {
    done_ = true;
    return 1;
  }
  int32_t GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) override;
  int32_t IsDone() override { return done_ ? 1 : 0; }
  int32_t IsBuiltIn() override { return 2; }

  int64_t contentLength() const { return contentLength_; }
  int32_t status() const { return status_; }
  const wchar_t* Find(const wchar_t* name) const { return headers_.Find(name); }

 private:
  HttpHeaderList headers_;
  int64_t contentLength_ = 0;
  int32_t status_ = 200;  // until the headers arrive
  bool done_ = false;
};

// Receiver of one ranged GET: writes the body into the existing target file
// from `offset` on. Only a reply that carries exactly the bytes asked for is
// written (a 206 whose Content-Range is [offset, last], or a 200 when the
// range asked for was the whole file); any other reply is refused before a
// byte reaches the file. Used by the thread that runs the request.
//
// The body is gathered and written in large pieces: the ranges of a download
// write into one file at once, and small writes spend most of their time
// waiting for each other on the file's lock. Whoever counts bytes as stored
// calls Flush first; the destructor writes what is left.
class CHttpRangeFileReceiver final : public IHttpReceiver {
 public:
  static constexpr uint32_t kTimeoutMs = 10000;
  static constexpr size_t kGather = 256 * 1024;

  CHttpRangeFileReceiver(std::wstring path, int64_t offset, int64_t last, int64_t totalSize)
      : path_(std::move(path)), offset_(offset), last_(last), totalSize_(totalSize) {}
  ~CHttpRangeFileReceiver() override { Flush(); }

  int32_t OnHeaders(const char* block, uint32_t length) override;
  int32_t OnData(const char* bytes, uint32_t length) override;
  // Checks the reply and opens the file (the request's own path is not used:
  // the receiver knows the whole target path).
  int32_t Begin(const wchar_t*) override;
  int32_t End(const wchar_t*) override;
  int32_t GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) override;
  int32_t IsDone() override { return done_ ? 1 : 0; }
  int32_t IsBuiltIn() override { return 2; }
  // The errno value of a failed open or write of the target; 0 when none
  // failed (the attempt may still have failed on the network).
  int writeError() const { return writeError_; }
  // Writes the gathered bytes; false when the write failed (writeError says why).
  bool Flush();

 private:
  bool ReplyFits() const;

  const std::wstring path_;
  const int64_t offset_, last_, totalSize_;
  HttpHeaderList headers_;
  FileDescriptor file_;
  std::unique_ptr<char[]> gathered_;
  size_t pending_ = 0;  // bytes in gathered_, not yet written
  int64_t written_ = 0;
  int writeError_ = 0;
  bool done_ = false;
};

}  // namespace webmule
