// Statement texts and the engine calls every table class shares: texts are
// filled with constant names only; every value is bound.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sql/GXMediaService.h"

namespace pz4db {

// Owns one reference of an engine object.
template <typename T>
class GxPtr {
 public:
  GxPtr() = default;
  explicit GxPtr(T* p) : p_(p) {}
  ~GxPtr() { reset(); }
  GxPtr(GxPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GxPtr& operator=(GxPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  GxPtr(const GxPtr&) = delete;
  GxPtr& operator=(const GxPtr&) = delete;
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A template argument: a name or a piece of statement ("%s"). Values are
// never arguments: they are bound.
struct SqlArg {
  SqlArg(const wchar_t* name) : text(name ? name : L"") {}
  SqlArg(const std::wstring& name) : text(name) {}
  SqlArg(int) = delete;
  std::wstring text;
};

// The template with each "%s" replaced by the next argument.
std::wstring SqlText(std::wstring_view format, std::initializer_list<SqlArg> args);

// A bound value: text, integer or NULL.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};
using Value = std::variant<std::wstring, int32_t, Null>;

// Prepares `sql` on `st`, binds the values in order and steps once. 0 when it
// ran, the engine's code when it failed, -1 when it could not be prepared.
int RunBound(IGXStatement* st, const std::wstring& sql, const std::vector<Value>& values);
// The same on a fresh statement.
int ExecBound(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values);
// The rows of a bound query, positioned on the first; null when it failed.
GxPtr<IGXRecordset> QueryBound(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values);

// "?,?,?": one mark per value of an IN list.
std::wstring Marks(size_t count);
// The numbers as bound values.
std::vector<Value> Numbers(const std::vector<int>& numbers);

// Runs one statement under the database lock; 1 when it ran (a refused row
// included), 0 without a database or when the engine failed.
int ExecuteStatement(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values = {});

// Runs `create` when the probe finds no table, under the database lock. 1
// when the table exists afterwards.
int CreateTableIfMissing(IGXDatabase* db, const std::wstring& probe, const std::wstring& create);

// True for a result that is an engine failure (full disk, I/O, a statement
// that could not run); a refused row is not one.
inline bool EngineFailed(int code) { return code != 0 && code != GX_CONSTRAINT; }

// ---- Column readers ----
// The whole text of a column (empty for NULL or a missing column).
std::wstring ReadText(IGXRecordset* rs, const wchar_t* column);
// The integer of a column into `value`; untouched for NULL or a missing column.
void ReadInt(IGXRecordset* rs, const wchar_t* column, int32_t& value);
// Column `index` as an integer, or `fallback`.
int32_t ReadIntAt(IGXRecordset* rs, int32_t index, int32_t fallback);

// The readers of a recordset with many rows: each named column's index is
// resolved once for all rows, and texts are decoded from the engine's bytes
// straight into the caller's string. Entries follow the order of the names.
class ColumnReader {
 public:
  ColumnReader(IGXRecordset* rs, std::span<const wchar_t* const> names);
  // The whole text (empty for NULL or a missing column).
  void Text(size_t entry, std::wstring& out) const;
  // Untouched for NULL or a missing column.
  void Int(size_t entry, int32_t& value) const;

 private:
  IGXRecordset* rs_;
  std::vector<int32_t> index_;  // -1: no such column
};

// Writes the text to the debugger output.
void TraceSql(const std::wstring& sql);

// Runs a bound query (traced) and appends one row per record, filled by
// `read(recordset, row)`; returns how many rows were added.
template <typename Row, typename Read>
int ReadRows(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values, std::vector<Row>& out,
             Read read) {
  TraceSql(sql);
  const size_t before = out.size();
  GxPtr<IGXRecordset> rs = QueryBound(db, sql, values);
  for (; rs && !rs->IsEOF(); rs->MoveNext()) {
    Row row;
    read(rs.get(), row);
    out.push_back(std::move(row));
  }
  return static_cast<int>(out.size() - before);
}

}  // namespace pz4db
