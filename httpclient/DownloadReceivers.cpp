/*
 * Turns the reply to a download request into header facts or into bytes on disk. The head receiver
 * parses the headers, takes the status from them and settles on a length. The range receiver
 * parses them too, and its Begin compares them with the range asked for before it opens the
 * target. OnData then fills a gather buffer, which Flush writes at the range's offset, and End
 * flushes, closes and decides whether the range is complete. The calls build on each other:
 * headers, Begin, data, End. Header numbers pass through one strict decimal parser, so a malformed
 * number counts as absent.
 */
#include "DownloadReceivers.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace webmule {
namespace {

std::optional<int64_t> Decimal(std::wstring_view text) {
  while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == L' ') text.remove_suffix(1);
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so the loop cannot overflow.
  // Leading zeros count towards the eighteen.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

int32_t StatusOf(const HttpHeaderList& headers) {
  const wchar_t* status = headers.Find(L"StatusCode");
  auto value = status ? Decimal(status) : std::nullopt;
  // A missing or unreadable status becomes 0, which ReplyFits refuses like any status other than
  // 200 and 206.
  return value ? int32_t(*value) : 0;
}

struct ContentRange {
  int64_t first = 0, last = 0;
  std::optional<int64_t> total;  // none for "*"
};

// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> ParseContentRange(std::wstring_view text) {
  constexpr std::wstring_view unit = L"bytes ";
  while (!text.empty() && text.front() == L' ') text.remove_prefix(1);
  if (text.size() <= unit.size() || !zx::EqualsNoCase(text.substr(0, unit.size()), unit)) return std::nullopt;
  text.remove_prefix(unit.size());
  size_t dash = text.find(L'-'), slash = text.find(L'/');
  // With the unit gone, "0-99/500" has its dash at 1 and its slash at 4, which gives first 0, last
  // 99 and total 500. A dash after the slash is refused, as the length for last would wrap.
  if (dash == std::wstring_view::npos || slash == std::wstring_view::npos || dash > slash) return std::nullopt;
  auto first = Decimal(text.substr(0, dash));
  auto last = Decimal(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  std::wstring_view total = text.substr(slash + 1);
  if (total != L"*") {
    auto value = Decimal(total);
    if (!value) return std::nullopt;
    range.total = *value;
  }
  return range;
}

}  // namespace

// ---- Size query ----

int32_t CHttpHeadReceiver::OnHeaders(const char* block, uint32_t length) {
  if (!block) return 1;
  ParseRawHeaders(std::string_view(block, length), headers_);
  status_ = StatusOf(headers_);
  return 1;
}

int32_t CHttpHeadReceiver::OnData(const char*, uint32_t length) {
  // The engine passes the length in 32 bits; the header itself tells sizes beyond.
  const wchar_t* header = headers_.Find(L"Content-Length");
  auto parsed = header ? Decimal(header) : std::nullopt;
  contentLength_ = parsed ? *parsed : int64_t(length);
  return 1;
}

int32_t CHttpHeadReceiver::GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) {
  if (share) *share = 0;
  if (timeoutMs) *timeoutMs = kTimeoutMs;
  if (headersOnly) *headersOnly = 1;
  return 1;
}

// ---- One range ----

int32_t CHttpRangeFileReceiver::OnHeaders(const char* block, uint32_t length) {
  if (block) ParseRawHeaders(std::string_view(block, length), headers_);
  return 1;
}

bool CHttpRangeFileReceiver::ReplyFits() const {
  const int32_t status = StatusOf(headers_);
  if (status == 206) {
    const wchar_t* header = headers_.Find(L"Content-Range");
    auto range = header ? ParseContentRange(header) : std::nullopt;
    return range && range->first == offset_ && range->last == last_ && (!range->total || *range->total == totalSize_);
  }
  if (status == 200) {
    // A server that ignores Range sends the whole file: right only when the
    // whole file was asked for.
    const wchar_t* header = headers_.Find(L"Content-Length");
    auto length = header ? Decimal(header) : std::nullopt;
    return offset_ == 0 && last_ + 1 == totalSize_ && length && *length == totalSize_;
  }
  return false;
}

int32_t CHttpRangeFileReceiver::Begin(const wchar_t*) {
  if (!ReplyFits()) {
    zx::DebugOutput(L"Webmule: a range reply does not carry the bytes asked for; it is not written");
    return 0;
  }
  if (!gathered_) {
    gathered_.reset(new (std::nothrow) char[kGather]);
    if (!gathered_) return 0;
  }
  zx::UniqueFd fd;
  // The flags neither create nor truncate: other ranges may already have put their bytes into the
  // same file.
  if ((writeError_ = zx::Files().Open(zx::ToPath(path_), O_RDWR, 0, fd)) != 0) return 0;
  file_ = FileDescriptor(fd.Release());
  written_ = 0;
  pending_ = 0;
  return 1;
}

// A range from 100 to 199 takes 100 bytes: with 60 written or pending, a chunk of 41 is refused
// before any of it is copied. Larger chunks than the gather buffer pass through it in rounds.
int32_t CHttpRangeFileReceiver::OnData(const char* bytes, uint32_t length) {
  if (!file_.valid() || !bytes) return 1;
  // Never past the end of the range, whatever the server sends.
  if (written_ + int64_t(pending_) + int64_t(length) > last_ - offset_ + 1) return 0;
  while (length > 0) {
    if (pending_ == kGather && !Flush()) return 0;
    const size_t n = std::min<size_t>(length, kGather - pending_);
    std::memcpy(gathered_.get() + pending_, bytes, n);
    pending_ += n;
    bytes += n;
    length -= uint32_t(n);
  }
  return 1;
}

bool CHttpRangeFileReceiver::Flush() {
  if (pending_ == 0 || !file_.valid()) return writeError_ == 0;
  // Short writes are written on; a failure (a full disk) ends the attempt.
  writeError_ = zx::WriteAllAt(file_.get(), std::string_view(gathered_.get(), pending_), offset_ + written_);
  // The dropped bytes are not added to written_, so End finds the range short.
  if (writeError_) {
    pending_ = 0;
    return false;
  }
  written_ += int64_t(pending_);
  pending_ = 0;
  return true;
}

int32_t CHttpRangeFileReceiver::End(const wchar_t*) {
  const bool flushed = Flush();
  bool closed = file_.reset();
  if (!closed && !writeError_) writeError_ = EIO;
  // A file that was never opened also counts as closed; the byte count is what tells that case
  // from a complete range.
  done_ = flushed && closed && written_ == last_ - offset_ + 1;
  return done_ ? 1 : 0;
}

int32_t CHttpRangeFileReceiver::GetDefaults(int32_t* share, uint32_t* timeoutMs, int32_t* headersOnly) {
  if (share) *share = 0;
  if (timeoutMs) *timeoutMs = kTimeoutMs;
  if (headersOnly) *headersOnly = 0;
  return 1;
}

}  // namespace webmule
