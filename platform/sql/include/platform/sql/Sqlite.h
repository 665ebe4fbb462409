// The SQL engine layer: an owned SQLite connection, prepared statements and
// transactions, with the file settings every user of the content database
// shares (write-ahead log, synchronous NORMAL, a busy timeout taken from
// Period()). The only place that includes the engine's own header.
//
// It is also the seam where tests make the engine fail: a ScopedSqlFault
// turns writes into the failure a full disk or a broken device gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zx::sql {

// ---- Result codes: the engine's primary codes ----
inline constexpr int kOk = 0;
inline constexpr int kError = 1;
inline constexpr int kBusy = 5;
inline constexpr int kNoMem = 7;
inline constexpr int kIoErr = 10;
inline constexpr int kFull = 13;
inline constexpr int kConstraint = 19;
inline constexpr int kMisuse = 21;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;

// How long a writer waits for another connection's write lock (in this or
// another process) before it gives up, in milliseconds before Period().
inline constexpr int64_t kBusyTimeoutMs = 10000;

// True for the codes that mean "a row broke a constraint", which callers
// treat as a refused row rather than an engine failure.
inline bool IsConstraint(int code) { return (code & 0xff) == kConstraint; }

class Statement;

// One connection to one file. Open, Close and the transaction calls may come
// from several threads; the engine serialises the calls themselves. The
// transaction depth is the connection's, not a thread's.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (creating when missing) and applies the shared settings. kOk or
  // the engine's code; on failure the connection stays closed.
  int Open(const std::filesystem::path& file);
  void Close();
  // Opens an existing file for reading only, as another program keeps it:
  // none of the shared settings are applied, and a reader waits out a
  // writer's lock for the busy timeout. kOk or the engine's code.
  int OpenReadOnly(const std::filesystem::path& file);
  bool IsOpen() const { return db_ != nullptr; }

  // Runs every statement of the text. kOk or the first failure's code.
  int Exec(std::string_view sql);
  // kOk and a ready statement, or the code (`out` then stays invalid).
  int Prepare(std::string_view sql, Statement& out);

  // BEGIN IMMEDIATE on the outermost call; inner calls only count. The
  // commit of the outermost level commits; a failed commit rolls back, so
  // the file holds the old state or the new, never a part.
  int Begin();
  int Commit();
  int Rollback();
  int TransactionDepth() const;

  // The engine's message for the last failure, for traces.
  std::string LastError() const;

 private:
  // Finished statements kept by their text, so that a text prepared again
  // (every row of a batch) costs no new compilation.
  void Keep(sqlite3_stmt* stmt);
  sqlite3_stmt* Take(std::string_view sql);
  void DropKept();

  sqlite3* db_ = nullptr;
  std::mutex keptMutex_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> kept_;
  mutable std::mutex txMutex_;
  int depth_ = 0;
  bool began_ = false;  // the outermost BEGIN succeeded
  bool failed_ = false; // a statement inside failed: the outermost level rolls back
  friend class Statement;
};

// A prepared statement; finalised on destruction. One thread at a time.
// Parameter and column indexes count from 0.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return stmt_ != nullptr; }
  bool ReadOnly() const;

  int BindText(int index, std::string_view utf8);
  int BindInt(int index, int64_t value);
  int BindBlob(int index, const void* data, size_t size);
  int BindNull(int index);

  // kRow, kDone or the failure's code.
  int Step();
  int Reset();

  int ColumnCount() const;
  std::string_view ColumnName(int index) const;
  bool ColumnIsNull(int index) const;
  int64_t ColumnInt(int index) const;
  // The column's UTF-8 bytes, valid until the next step; data() is null
  // for NULL (and only then), non-null for an empty text.
  std::string_view ColumnText(int index) const;
  // The column's bytes; valid until the next step.
  const void* ColumnBlob(int index, size_t& size) const;

 private:
  friend class Connection;
  // Back to the connection's kept statements (or finalised).
  void Release();
  sqlite3_stmt* stmt_ = nullptr;
  Connection* owner_ = nullptr;
};

// Begin in the constructor; the destructor rolls back unless Commit ran.
class Transaction {
 public:
  explicit Transaction(Connection& db) : db_(db), result_(db.Begin()) {}
  ~Transaction() {
    if (!done_) db_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  int began() const { return result_; }
  int Commit() {
    done_ = true;
    return db_.Commit();
  }

 private:
  Connection& db_;
  int result_;
  bool done_ = false;
};

// ---- Fault injection (tests) ----
// While one exists, the `nth` write from now on (a step of a statement that
// changes the file, an Exec, a commit) fails with `code` instead of running;
// with `sticky`, every later write fails too. Process-wide; nests (newest wins).
class ScopedSqlFault {
 public:
  explicit ScopedSqlFault(int code, int nth = 1, bool sticky = true);
  ~ScopedSqlFault();
  ScopedSqlFault(const ScopedSqlFault&) = delete;
  ScopedSqlFault& operator=(const ScopedSqlFault&) = delete;

 private:
  int savedCode_, savedAt_;
  bool savedSticky_;
};

}  // namespace zx::sql
