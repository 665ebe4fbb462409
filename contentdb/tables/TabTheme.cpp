/*
 * Records theme packages by Seq and serves them back by Seq or by GUID pattern. AddRecords works
 * on a copy of the caller's rows, lets RemoveStored take out those already in the table, and
 * inserts the rest. After that only the status can be changed here. Both queries collect through
 * ReadRecords, which appends, so their result of 1 also covers rows the list held before.
 */
#include "tables/TabTheme.h"

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "schema/Schema.h"

using namespace pz4db;
using schema::kTheme;

CTabTheme::CTabTheme(IGXDatabase* db) : m_db(db) { CreateTable(); }

int CTabTheme::CreateTable() { return CreateTableIfMissing(m_db, schema::Probe(kTheme), schema::CreateTheme()); }

// Asks the table once per row and does not compare the rows with each other. When the query gives
// no recordset, the row counts as not stored and stays.
void CTabTheme::RemoveStored(std::vector<tagThemeRow>& rows) {
  IGXDatabase* db = m_db;
  if (rows.empty() || !db) return;
  CDbLock lock;
  const std::wstring sql = SqlText(L"Select %s from %s where %s=? ", {L"Seq", kTheme, L"Seq"});
  std::erase_if(rows, [&](const tagThemeRow& row) {
    GxPtr<IGXRecordset> rs = QueryBound(db, sql, {row.Seq});
    return rs && !rs->IsEOF();
  });
}

int CTabTheme::AddRecords(const std::vector<tagThemeRow>& rows, int inTransaction) {
  // Held from the check to the last insert, so no other holder of the lock can store one of these
  // Seq values in between.
  CDbLock lock;
  std::vector<tagThemeRow> left = rows;
  RemoveStored(left);
  if (left.empty()) return 0;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbTransactionHolder tx(db, inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring insert =
      SqlText(L"insert into %s(%s,%s,%s,%s,%s,%s,%s,%s,%s) values ( ?, ?, ?, ?, ?, ?, ? ,? ,?)",
              {kTheme, L"Seq", L"GUID", L"Name", L"Thumb", L"Package", L"Version", L"Status", L"Type",
               L"RelativePath"});
  for (const tagThemeRow& r : left)
    RunBound(st.get(), insert, {r.Seq, r.GUID, r.Name, r.Thumb, r.Package, r.Version, r.Status, r.Type, r.RelativePath});
  return 1;
}

// Needs only Seq and Status of the row. 1 means the statement was sent, even if no stored row has
// that Seq.
int CTabTheme::UpdateStatus(const tagThemeRow& row) {
  if (row.Seq <= 0) return 0;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  ExecBound(db, SqlText(L"Update %s Set %s=? where %s=? ", {kTheme, L"Status", L"Seq"}), {row.Status, row.Seq});
  return 1;
}

int CTabTheme::QueryBySeq(const std::vector<int>& seqs, std::vector<tagThemeRow>& out) {
  const std::wstring sql = SqlText(L"Select * from %s where %s=?", {kTheme, L"Seq"});
  for (int seq : seqs) ReadRecords(sql, {seq}, out);
  return out.empty() ? 0 : 1;
}

int CTabTheme::QueryByLike(const std::vector<std::wstring>& patterns, std::vector<tagThemeRow>& out) {
  const std::wstring sql = SqlText(L"Select * from %s where %s like ?", {kTheme, L"GUID"});
  for (const std::wstring& pattern : patterns) ReadRecords(sql, {pattern}, out);
  return out.empty() ? 0 : 1;
}

int CTabTheme::ReadRecords(const std::wstring& sql, const std::vector<Value>& values, std::vector<tagThemeRow>& out) {
  if (sql.empty()) return 0;
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  return ReadRows(db, sql, values, out, [](IGXRecordset* rs, tagThemeRow& row) {
    ReadInt(rs, L"Seq", row.Seq);
    row.GUID = ReadText(rs, L"GUID");
    row.Name = ReadText(rs, L"Name");
    row.Thumb = ReadText(rs, L"Thumb");
    ReadInt(rs, L"Status", row.Status);
    row.Package = ReadText(rs, L"Package");
    row.Version = ReadText(rs, L"Version");
    ReadInt(rs, L"Type", row.Type);
    row.RelativePath = ReadText(rs, L"RelativePath");
  });
}
