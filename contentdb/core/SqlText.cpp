/*
 * Builds statement texts, binds their values, runs them and reads the results back. ExecBound and
 * QueryBound each give RunBound a fresh statement. Only ExecuteStatement and CreateTableIfMissing
 * take the database lock; the others leave locking to their caller. A ColumnReader holds no
 * reference to its recordset, so the recordset must outlive it.
 */
#include "core/SqlText.h"

#include "core/DbLock.h"
#include "platform/Text.h"
#include "util/PzDbg.h"

namespace pz4db {

std::wstring SqlText(std::wstring_view format, std::initializer_list<SqlArg> args) {
  std::wstring out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const wchar_t c = format[i];
    // A placeholder without an argument left vanishes, and other percent signs are copied: "%s=%s"
    // with the one argument "a" gives "a=". Inserted text is not scanned again.
    if (c == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
      if (next != args.end()) out += (next++)->text;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

int RunBound(IGXStatement* st, const std::wstring& sql, const std::vector<Value>& values) {
  if (!st || st->Prepare(sql.c_str()) < 0) return -1;
  for (size_t i = 0; i < values.size(); ++i) {
    // Bind indexes count from 0, so values[0] belongs to the first mark.
    const auto index = static_cast<int32_t>(i);
    if (const auto* text = std::get_if<std::wstring>(&values[i]))
      st->BindText(index, text->c_str());
    else if (const auto* number = std::get_if<int32_t>(&values[i]))
      st->BindInt(index, *number);
    else
      st->BindText(index, nullptr);
  }
  return st->Step();
}

int ExecBound(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values) {
  if (!db) return -1;
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0 || !st) return -1;
  return RunBound(st.get(), sql, values);
}

GxPtr<IGXRecordset> QueryBound(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values) {
  GxPtr<IGXRecordset> rs;
  if (!db) return rs;
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0 || !st) return rs;
  // A failed run gives a null pointer, which ReadRows counts as no rows added.
  if (RunBound(st.get(), sql, values) != 0) return rs;
  st->GetRecordset(rs.put());
  return rs;
}

std::wstring Marks(size_t count) {
  std::wstring marks;
  for (size_t i = 0; i < count; ++i) marks += i ? L",?" : L"?";
  return marks;
}

std::vector<Value> Numbers(const std::vector<int>& numbers) { return std::vector<Value>(numbers.begin(), numbers.end()); }

int ExecuteStatement(IGXDatabase* db, const std::wstring& sql, const std::vector<Value>& values) {
  if (!db) return 0;
  CDbLock lock;
  return EngineFailed(ExecBound(db, sql, values)) ? 0 : 1;
}

int CreateTableIfMissing(IGXDatabase* db, const std::wstring& probe, const std::wstring& create) {
  if (!db) return 0;
  // Held over both the probe and the create, so no other thread under this lock can make the table
  // in between.
  CDbLock lock;
  GxPtr<IGXRecordset> rs;
  db->Query(probe.c_str(), rs.put());
  if (rs) return 1;
  return db->Execute(create.c_str()) == 0 ? 1 : 0;
}

std::wstring ReadText(IGXRecordset* rs, const wchar_t* column) {
  // Most texts fit the first buffer; a longer one is read again whole.
  thread_local std::vector<wchar_t> buffer(2600);
  auto capacity = static_cast<int32_t>(buffer.size());
  const HRESULT length = rs->GetText(column, buffer.data(), &capacity);
  if (length <= 0) return {};
  // The engine reports the needed size through capacity. The buffer stays grown for this thread's
  // later reads, while the result takes its length from the first call.
  if (capacity > static_cast<int32_t>(buffer.size())) {
    buffer.resize(static_cast<size_t>(capacity));
    if (rs->GetText(column, buffer.data(), &capacity) <= 0) return {};
  }
  return std::wstring(buffer.data(), static_cast<size_t>(length));
}

void ReadInt(IGXRecordset* rs, const wchar_t* column, int32_t& value) { rs->GetInt(column, &value); }

int32_t ReadIntAt(IGXRecordset* rs, int32_t index, int32_t fallback) {
  int32_t value = fallback;
  rs->GetInt(index, &value);
  return value;
}

ColumnReader::ColumnReader(IGXRecordset* rs, std::span<const wchar_t* const> names) : rs_(rs) {
  index_.reserve(names.size());
  for (const wchar_t* name : names) {
    // A missing column still gets an entry, so positions keep matching the names; with a null
    // recordset all are -1 and rs_ is never used.
    int32_t index = -1;
    if (!rs || rs->GetColumnIndex(name, &index) != S_OK) index = -1;
    index_.push_back(index);
  }
}

void ColumnReader::Text(size_t entry, std::wstring& out) const {
  out.clear();
  const char* text = nullptr;
  int32_t bytes = 0;
  if (index_[entry] < 0 || rs_->GetTextUtf8(index_[entry], &text, &bytes) != S_OK || bytes <= 0) return;
  // Stored paths and names are nearly always ASCII: widen them in one pass.
  out.resize(static_cast<size_t>(bytes));
  for (int32_t i = 0; i < bytes; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // One byte is one character only below 0x80. "é" is two bytes in UTF-8, so the first such byte
    // drops the partial result and the whole text is decoded again, which also sets the right
    // length.
    if (c >= 0x80) {
      out = zx::Utf8ToWide(std::string_view(text, static_cast<size_t>(bytes)));
      return;
    }
    out[static_cast<size_t>(i)] = c;
  }
}

void ColumnReader::Int(size_t entry, int32_t& value) const {
  if (index_[entry] >= 0) rs_->GetInt(index_[entry], &value);
}

void TraceSql(const std::wstring& sql) { PZDBG::MyOutPutPrintW(L"%s\n", sql.c_str()); }

}  // namespace pz4db
