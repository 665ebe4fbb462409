/*
 * Records which contents each project uses as pairs of project and contents GUID. Adding cleans
 * the caller's list of repeated and stored pairs, then inserts what is left; the lookup returns
 * the rows of one project. The database lock is held across cleaning and inserting.
 */
#include "tables/TabPrjContentsRelation.h"

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "util/PzDbg.h"

using namespace pz4db;
using schema::kPrjContentsRelation;

CTabPrjContentsRelation::CTabPrjContentsRelation(IGXDatabase* db) : m_db(db) {
  CreateTableIfMissing(db, schema::Probe(kPrjContentsRelation), schema::CreatePrjContentsRelation());
}

void CTabPrjContentsRelation::RemoveStoredRelations(std::vector<tagPrjContentRow>& rows) {
  IGXDatabase* db = m_db;
  // Without a database the list is left unchanged, repeats included.
  if (!db) return;
  CDbLock lock;
  std::vector<tagPrjContentRow> kept;
  const std::wstring stored =
      SqlText(L"select * from  %s where %s=? and %s=?", {kPrjContentsRelation, L"ProjectGuid", L"ContentsGuid"});
  for (const tagPrjContentRow& row : rows) {
    bool repeat = false;
    // Compares with the rows kept so far, so the first of several spellings wins: of "AB" and "ab"
    // for one project, "AB" stays.
    for (const tagPrjContentRow& k : kept)
      repeat = repeat || (zx::EqualsNoCase(k.ProjectGuid, row.ProjectGuid) &&
                          zx::EqualsNoCase(k.ContentsGuid, row.ContentsGuid));
    if (repeat) continue;
    GxPtr<IGXRecordset> rs = QueryBound(db, stored, {row.ProjectGuid, row.ContentsGuid});
    if (rs && !rs->IsEOF()) continue;
    kept.push_back(row);
  }
  rows = kept;
}

int CTabPrjContentsRelation::AddRelations(std::vector<tagPrjContentRow>& rows, int inTransaction) {
  // Taken before the cleaning so that no other holder can add a pair between check and insert.
  // RemoveStoredRelations locks again on the same thread, so CDbLock has to allow nesting.
  CDbLock lock;
  RemoveStoredRelations(rows);
  if (rows.empty()) return 0;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbTransactionHolder tx(db, inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring insert = SqlText(L"insert into %s values(?,?,?)", {kPrjContentsRelation});
  int ok = 1;
  // A failed row only clears the result; the rest are still inserted and the commit is still
  // tried.
  for (const tagPrjContentRow& r : rows)
    if (EngineFailed(RunBound(st.get(), insert, {r.ProjectGuid, r.ContentsGuid, r.Auther}))) ok = 0;
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabPrjContentsRelation::FindRelationsInText(const wchar_t* text, std::vector<tagPrjContentRow>& out) {
  if (!text) return 0;
  PZDBG::MyOutPutPrintW(L"%s\n", text);
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  GxPtr<IGXRecordset> rs =
      QueryBound(db, SqlText(L"select * from  %s where %s=?", {kPrjContentsRelation, L"ProjectGuid"}), {std::wstring(text)});
  int n = 0;
  // n goes up with each step to the next row, so it equals the number of rows appended; without a
  // recordset it stays 0.
  for (; rs && !rs->IsEOF(); rs->MoveNext(), ++n) {
    tagPrjContentRow row;
    row.ProjectGuid = ReadText(rs.get(), L"ProjectGuid");
    row.ContentsGuid = ReadText(rs.get(), L"ContentsGuid");
    row.Auther = ReadText(rs.get(), L"Auther");
    out.push_back(std::move(row));
  }
  return n;
}
