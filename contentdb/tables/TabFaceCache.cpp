/*
 * Stores face information per picture and reads it back through bound statements, holding the
 * database lock for each insert or read. The constructor creates the table if it is missing. A
 * lookup by picture goes through the general reader, which appends to a list.
 */
#include "tables/TabFaceCache.h"

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "schema/Schema.h"

using namespace pz4db;

CTabFaceCache::CTabFaceCache(IGXDatabase* db) : m_db(db) {
  CreateTableIfMissing(db, schema::Probe(schema::kFaceCache), schema::CreateFaceCache());
}

int CTabFaceCache::AddFaceInfo(const tagFaceCacheRow& row, int inTransaction) {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbTransactionHolder tx(db, inTransaction);
  const int rc = ExecBound(
      db, SqlText(L"insert into %s(%s,%s,%s) values ( ?, ?, ?)", {schema::kFaceCache, L"Seq", L"Image", L"FaceInfo"}),
      {row.Seq, row.Image, row.FaceInfo});
  const int committed = tx.Commit();
  // The commit is tried even after a failed insert; 1 needs both to succeed.
  return EngineFailed(rc) || !committed ? 0 : 1;
}

int CTabFaceCache::GetFaceInfo(const std::wstring& image, tagFaceCacheRow& out) {
  std::vector<tagFaceCacheRow> rows;
  // A count of 0 leaves `out` untouched; otherwise front() is the first match the engine returned.
  if (!ReadRecords(SqlText(L"Select * from %s where %s=?", {schema::kFaceCache, L"Image"}), {image}, rows)) return 0;
  out = rows.front();
  return 1;
}

int CTabFaceCache::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                               std::vector<tagFaceCacheRow>& out) {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  const size_t before = out.size();
  GxPtr<IGXRecordset> rs = QueryBound(db, sql, values);
  for (; rs && !rs->IsEOF(); rs->MoveNext()) {
    tagFaceCacheRow row;
    ReadInt(rs.get(), L"Seq", row.Seq);
    row.Image = ReadText(rs.get(), L"Image");
    row.FaceInfo = ReadText(rs.get(), L"FaceInfo");
    out.push_back(std::move(row));
  }
  // Only this call's rows count: a list growing from 3 to 5 gives 2.
  return static_cast<int>(out.size() - before);
}
