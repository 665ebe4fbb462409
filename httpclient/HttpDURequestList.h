// The download manager's persisted request list: each download's host, path,
// target file, digest and the state of its byte ranges (pieces), kept in an
// XML file in the all-users data folder so that a later process can resume.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace webmule {

// States of one byte range.
enum EHttpDUPieceStatus : int32_t {
  ePieceWaiting = 1,
  ePieceDownloading = 3,
  ePieceRetrying = 5,
  ePieceFinished = 6,
  ePieceFailed = 101,
  ePieceCancelled = 102,  // by the caller's callback
};

// One byte range of the target file: [start, end], next byte at `pos`.
struct CHttpDUPiece {
  int32_t id = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t pos = 0;
  int32_t retries = 0;
  int32_t status = ePieceWaiting;
};

// The state of a download's target file. Shared by the request that persists
// it and the task that runs it. `lock` guards the pieces and the counters;
// status and progress may also be read without it. It is a leaf lock: no
// other lock is taken and no callback is made while it is held.
class CHttpDUFile {
 public:
  // Pieces are at most this big a share of the file: a file is split into
  // size / kPieceUnit pieces, between 1 and kMaxPieces.
  static constexpr int64_t kPieceUnit = 204800;
  static constexpr int32_t kMaxPieces = 5;

  explicit CHttpDUFile(std::wstring path) : path_(std::move(path)), named_(!path_.empty()) {}

  mutable std::recursive_mutex lock;
  std::vector<CHttpDUPiece> pieces;
  int32_t unfinished = 0;
  int64_t totalSize = 0;
  int64_t downloaded = 0;
  std::wstring md5;  // the digest text, empty until known
  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> status{1};

  // The target; empty for a record loaded without one until EnsureTarget.
  const std::wstring& path() const;
  // Gives a record without a target a new temporary one (NewTemporaryTarget),
  // once. False when it has none and none can be made.
  bool EnsureTarget();

  // Splits a file of `size` bytes into pieces (none for 0 bytes). Caller holds the lock.
  void Split(int64_t size);
  // Back to the beginning: no pieces, nothing downloaded, status 1. Caller holds the lock.
  void Restart();
  // The piece with that id, or null. Caller holds the lock.
  CHttpDUPiece* Find(int32_t id);
  int32_t CountPieces(int32_t status) const;

 private:
  // Set at most once, before named_ is raised, and never changed after:
  // read without the lock.
  std::wstring path_;
  std::atomic<bool> named_;
};

// One persisted download. Fields other than `file` are guarded by the list's lock
// once the request is in the list.
struct CHttpDURequest {
  int32_t id = 0;
  std::wstring host;
  std::wstring url;
  std::wstring appName;
  int32_t secure = 0;
  int32_t md5Check = 0;
  std::wstring submitTime;  // "YYYY-MM-DD hh:mm:ss", local time
  std::wstring md5;         // the reference digest, empty when none
  std::shared_ptr<CHttpDUFile> file;
};

// How a rewrite of the list file reaches the disk. Both replace the file
// whole (temporary file, rename), so a killed process leaves the old or the
// new list. Durable flushes the new file and the rename to the disk first,
// for what the caller did to a download it already had (stop, remove);
// Unflushed leaves that to the system, for a new download's record and for
// the records of how far a transfer got (its pieces, its progress every few
// percent, its end): the target's bytes they describe are not flushed
// either, so a flush would only wait for the disk to keep a record of bytes
// a power cut may still take. A start lost that way is a download its caller
// cannot resume (eHttpDUNoFile) and starts again.
enum class ListWrite { Durable, Unflushed };

// The process's request list and its file. Any thread may call it. The list
// lock (inside) guards the requests; callers hold saveLock() around Save and
// UpdateInPlace so that one writer at a time replaces the file. The file is
// always replaced whole (temporary file, fsync unless ListWrite::Unflushed,
// rename): a crash leaves the old or the new list, never a torn one.
class CHttpDURequestList {
 public:
  // ---- Requests ----
  // False for id 0 or an id already present; otherwise the id becomes the last id.
  bool Add(std::shared_ptr<CHttpDURequest> request);
  std::shared_ptr<CHttpDURequest> Find(int32_t id) const;
  std::shared_ptr<CHttpDURequest> Remove(int32_t id);
  // Drops every request; the next id starts at 1 again.
  void Clear();
  // The last id + 1, skipping ids in use.
  int32_t NextId() const;
  // Gives the request NextId() and adds it; returns the id.
  int32_t AddNew(const std::shared_ptr<CHttpDURequest>& request);
  std::vector<std::shared_ptr<CHttpDURequest>> Snapshot() const;
  size_t size() const;
  // Runs `f` under the list lock (for fields of requests in the list).
  template <typename F>
  auto Locked(F&& f) const {
    std::lock_guard guard(lock_);
    return f();
  }

  // ---- The file ----
  void SetPath(std::filesystem::path path);
  std::filesystem::path path() const;
  std::mutex& saveLock() { return saveLock_; }

  // Reads the list file into the (empty) list; a missing, unreadable or
  // foreign file leaves it empty.
  void Load();
  // Writes the whole list; an empty list deletes the file. False when it could not be written.
  bool Save(ListWrite how = ListWrite::Durable);
  // Rewrites one request's entry in the file from its file record. False when
  // the request or the file is missing or cannot be read or written.
  bool UpdateInPlace(int32_t requestId, ListWrite how = ListWrite::Durable);

 private:
  mutable std::recursive_mutex lock_;
  std::vector<std::shared_ptr<CHttpDURequest>> requests_;
  int32_t lastId_ = 0;
  std::filesystem::path path_;
  std::mutex saveLock_;
};

// ---- Files and folders of the download manager ----

// The "InstallTemp" folder (created when missing); empty when it cannot be made.
std::filesystem::path InstallTempFolder();
// The list file's path for the manager's two names (either may be null);
// empty when the folder cannot be made.
std::filesystem::path RequestListPath(const wchar_t* appName, const wchar_t* name);
// A new empty file "swg…" in InstallTemp; empty when it cannot be made.
std::wstring NewTemporaryTarget();

}  // namespace webmule
