/*
 * Wraps SQLite connections and prepared statements. A statement is prepared or taken from the
 * connection's kept list, bound and stepped, and goes back to that list when its Statement ends,
 * so repeated texts are not compiled again. Transactions are counted, and only the outermost level
 * talks to SQLite; a failed write inside one marks it so that its commit becomes a rollback.
 * keptMutex_ guards the kept list, txMutex_ the transaction state. A Statement points to its
 * Connection and must not outlive it.
 */
#include "platform/sql/Sqlite.h"

#include <sqlite3.h>

#include <atomic>

#include "platform/Clock.h"

namespace zx::sql {

// Codes pass between SQLite and callers unconverted, so both sets of numbers must agree.
static_assert(kOk == SQLITE_OK && kError == SQLITE_ERROR && kBusy == SQLITE_BUSY && kNoMem == SQLITE_NOMEM &&
              kIoErr == SQLITE_IOERR && kFull == SQLITE_FULL && kConstraint == SQLITE_CONSTRAINT &&
              kMisuse == SQLITE_MISUSE && kRow == SQLITE_ROW && kDone == SQLITE_DONE);

namespace {

// ---- Fault injection ----
std::mutex g_faultMutex;
int g_faultCode = 0;   // 0: nothing armed
int g_faultAt = 0;     // writes left before the failing one
bool g_faultSticky = false;
// Lets writes skip the mutex while no fault is armed.
std::atomic<bool> g_faultArmed{false};

// The code the current write must fail with, or 0.
int TakeFault() {
  if (!g_faultArmed.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(g_faultMutex);
  // Another thread may have used up the fault between the test above and the lock.
  if (g_faultCode == 0) return 0;
  // With a count of 3, two writes pass and lower it to 1, and the third fails. A sticky fault
  // leaves it at 1, so later writes fail too.
  if (g_faultAt > 1) {
    --g_faultAt;
    return 0;
  }
  const int code = g_faultCode;
  if (!g_faultSticky) {
    g_faultCode = 0;
    g_faultArmed = false;
  }
  return code;
}

}  // namespace

// Arms a fault and remembers the previous one, which the destructor puts back with its countdown
// as it stood. Nested scopes must therefore end in reverse order. A code of 0 disarms faults for
// the scope.
ScopedSqlFault::ScopedSqlFault(int code, int nth, bool sticky) {
  std::lock_guard lock(g_faultMutex);
  savedCode_ = g_faultCode;
  savedAt_ = g_faultAt;
  savedSticky_ = g_faultSticky;
  g_faultCode = code;
  g_faultAt = nth < 1 ? 1 : nth;
  g_faultSticky = sticky;
  g_faultArmed = code != 0;
}

ScopedSqlFault::~ScopedSqlFault() {
  std::lock_guard lock(g_faultMutex);
  g_faultCode = savedCode_;
  g_faultAt = savedAt_;
  g_faultSticky = savedSticky_;
  g_faultArmed = savedCode_ != 0;
}

// ---- Connection ----

Connection::~Connection() { Close(); }

int Connection::Open(const std::filesystem::path& file) {
  Close();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it has to be closed.
    sqlite3_close_v2(db);
    return rc;
  }
  // Only primary codes are wanted, since results are compared with the plain constants.
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, static_cast<int>(Period(kBusyTimeoutMs).count()));
  {
    std::lock_guard lock(keptMutex_);
    db_ = db;
  }
  // The host and the print package builder use the file at once: readers
  // must not wait for a writer, and a killed writer must leave no torn file.
  Statement mode;
  rc = Prepare("PRAGMA journal_mode=WAL", mode);
  if (rc == kOk) {
    rc = mode.Step();
    if (rc == kRow && mode.ColumnText(0) != "wal") rc = kError;
    if (rc == kRow || rc == kDone) rc = kOk;
  }
  mode = Statement();
  if (rc == kOk) rc = Exec("PRAGMA synchronous=NORMAL");
  if (rc != kOk) {
    Close();
    return rc;
  }
  return kOk;
}

int Connection::OpenReadOnly(const std::filesystem::path& file) {
  Close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return rc;
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, static_cast<int>(Period(kBusyTimeoutMs).count()));
  std::lock_guard lock(keptMutex_);
  db_ = db;
  return kOk;
}

// Takes back a statement its user is done with. The reset ends any read still open, and clearing
// the bindings keeps old values from the next user.
void Connection::Keep(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::lock_guard lock(keptMutex_);
  constexpr size_t kMaxKept = 32;
  // A statement may come back after Close, or after another file was opened; it belongs to the old
  // handle and is finalized instead of kept.
  if (!db_ || sqlite3_db_handle(stmt) != db_) {
    sqlite3_finalize(stmt);
    return;
  }
  if (kept_.size() >= kMaxKept) {  // the longest unused goes
    sqlite3_finalize(kept_.front().second);
    kept_.erase(kept_.begin());
  }
  kept_.emplace_back(sqlite3_sql(stmt), stmt);
}

// Removes the statement from the list as it hands it out, so no two users share one.
sqlite3_stmt* Connection::Take(std::string_view sql) {
  std::lock_guard lock(keptMutex_);
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      // A reverse iterator's base is one element further on, hence the step before converting: for
      // the last of three, next(it).base() points at index 2.
      kept_.erase(std::next(it).base());
      return stmt;
    }
  }
  return nullptr;
}

void Connection::DropKept() {
  std::lock_guard lock(keptMutex_);
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
}

void Connection::Close() {
  if (!db_) return;
  // DropKept locks keptMutex_ itself, so it runs before the block that takes it.
  DropKept();
  {
    std::lock_guard lock(keptMutex_);
    // With statements still in use, this form of close delays freeing the handle until the last
    // one is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  std::lock_guard lock(txMutex_);
  depth_ = 0;
  began_ = failed_ = false;
}

// Runs the statements one by one, skipping over any rows, and stops at the first failure. It opens
// no transaction of its own, so what ran before a failure stays done.
int Connection::Exec(std::string_view sql) {
  if (!db_) return kMisuse;
  while (!sql.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return rc;
    if (!stmt) break;  // only blanks or comments were left
    Statement owned;
    owned.stmt_ = stmt;
    owned.owner_ = this;
    do rc = owned.Step();
    while (rc == kRow);
    if (rc != kDone) return rc;
    sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
  }
  return kOk;
}

int Connection::Prepare(std::string_view sql, Statement& out) {
  // Releasing the old statement first puts it on the kept list, where Take can find it if the text
  // is the same.
  out = Statement();
  if (!db_) return kMisuse;
  sqlite3_stmt* stmt = Take(sql);
  if (stmt) {
    out.stmt_ = stmt;
    out.owner_ = this;
    return kOk;
  }
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return rc;
  }
  if (!stmt) return kError;  // an empty text
  out.stmt_ = stmt;
  out.owner_ = this;
  return kOk;
}

int Connection::Begin() {
  if (!db_) return kMisuse;
  std::lock_guard lock(txMutex_);
  // The level is counted even when BEGIN fails, so each Begin on an open connection needs its
  // Commit or Rollback. After a failed outer BEGIN, inner levels and the final Commit report
  // kError.
  if (depth_++ > 0) return began_ ? kOk : kError;
  failed_ = false;
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  began_ = rc == SQLITE_OK;
  return rc;
}

int Connection::Commit() {
  if (!db_) return kMisuse;
  std::lock_guard lock(txMutex_);
  if (depth_ == 0) return kMisuse;
  if (--depth_ > 0) return kOk;
  if (!began_) return kError;
  began_ = false;
  int rc = failed_ ? kError : TakeFault();
  if (rc == 0) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  // SQLite ends the transaction by itself on some errors; autocommit is 0 only while one is still
  // open.
  if (rc != SQLITE_OK && sqlite3_get_autocommit(db_) == 0)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  failed_ = false;
  return rc;
}

int Connection::Rollback() {
  if (!db_) return kMisuse;
  std::lock_guard lock(txMutex_);
  if (depth_ == 0) return kMisuse;
  if (--depth_ > 0) {
    // Begin, Begin, Rollback, Commit: the depth goes from 2 to 1 and failed_ is set, so the Commit
    // rolls back and returns kError.
    failed_ = true;  // the outermost level must not commit a part
    return kOk;
  }
  const bool began = began_;
  began_ = failed_ = false;
  if (!began || sqlite3_get_autocommit(db_) != 0) return kOk;
  return sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int Connection::TransactionDepth() const {
  std::lock_guard lock(txMutex_);
  return depth_;
}

std::string Connection::LastError() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

// ---- Statement ----

Statement::~Statement() { Release(); }

void Statement::Release() {
  if (!stmt_) return;
  if (owner_)
    owner_->Keep(stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), owner_(other.owner_) {
  // Emptied so that only one of the two gives the handle back.
  other.stmt_ = nullptr;
  other.owner_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Release();
    stmt_ = other.stmt_;
    owner_ = other.owner_;
    other.stmt_ = nullptr;
    other.owner_ = nullptr;
  }
  return *this;
}

bool Statement::ReadOnly() const { return stmt_ && sqlite3_stmt_readonly(stmt_) != 0; }

int Statement::BindText(int index, std::string_view utf8) {
  if (!stmt_) return kMisuse;
  // Indexes here start at 0, SQLite's at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so
  // callers may pass temporaries.
  return sqlite3_bind_text64(stmt_, index + 1, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Statement::BindInt(int index, int64_t value) {
  if (!stmt_) return kMisuse;
  return sqlite3_bind_int64(stmt_, index + 1, value);
}

int Statement::BindBlob(int index, const void* data, size_t size) {
  if (!stmt_) return kMisuse;
  // A null pointer binds an empty blob, not NULL, whatever the size says.
  if (!data) return sqlite3_bind_zeroblob64(stmt_, index + 1, 0);
  return sqlite3_bind_blob64(stmt_, index + 1, data, size, SQLITE_TRANSIENT);
}

int Statement::BindNull(int index) {
  if (!stmt_) return kMisuse;
  return sqlite3_bind_null(stmt_, index + 1);
}

// Runs to the next row or the end. An armed fault replaces the real write, so nothing reaches the
// file; reads are not counted.
int Statement::Step() {
  if (!stmt_) return kMisuse;
  const bool writes = sqlite3_stmt_readonly(stmt_) == 0;
  int rc = 0;
  if (writes) rc = TakeFault();
  if (rc == 0) rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    sqlite3_reset(stmt_);
    // A write that failed for any reason but a refused row spoils the
    // transaction around it: the outermost level rolls back.
    if (writes && owner_ && !IsConstraint(rc)) {
      std::lock_guard lock(owner_->txMutex_);
      if (owner_->depth_ > 0) owner_->failed_ = true;
    }
  }
  return rc;
}

int Statement::Reset() { return stmt_ ? sqlite3_reset(stmt_) : kMisuse; }

int Statement::ColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string_view Statement::ColumnName(int index) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, index) : nullptr;
  return name ? std::string_view(name) : std::string_view();
}

bool Statement::ColumnIsNull(int index) const {
  return !stmt_ || sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

int64_t Statement::ColumnInt(int index) const { return stmt_ ? sqlite3_column_int64(stmt_, index) : 0; }

std::string_view Statement::ColumnText(int index) const {
  if (!stmt_) return {};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (!text) return {};
  // The size is asked for after the text, so it counts the bytes of the UTF-8 form.
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))};
}

const void* Statement::ColumnBlob(int index, size_t& size) const {
  size = 0;
  if (!stmt_) return nullptr;
  const void* data = sqlite3_column_blob(stmt_, index);
  size = static_cast<size_t>(sqlite3_column_bytes(stmt_, index));
  return data;
}

}  // namespace zx::sql
