/*
 * Links object numbers to tag ids in a table whose name is given at construction, so the same code
 * serves several tables. Adding first reduces the caller's list to the pairs that are really new
 * and then inserts those; deleting removes all pairs of the given objects in one statement.
 */
#include "tables/TabObjTagFilter.h"

#include <set>
#include <utility>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/SqlText.h"
#include "schema/Schema.h"

using namespace pz4db;

CTabObjTagFilter::CTabObjTagFilter(IGXDatabase* db, const wchar_t* table) : m_db(db), m_table(table) { CreateTable(); }

void CTabObjTagFilter::CreateTable() {
  CreateTableIfMissing(m_db, SqlText(L"select * from  %s limit 1", {m_table}), schema::CreateObjTagFilter(m_table.c_str()));
}

int CTabObjTagFilter::AddRows(std::vector<tagObjTagRow>& rows, int inTransaction) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  // Cleaning and writing under one lock hold, so that two callers in this
  // process cannot both find a pair missing and both write it.
  CDbLock lock;
  CDbTransactionHolder tx(db, inTransaction);
  std::vector<tagObjTagRow> kept;
  std::set<std::pair<int32_t, int32_t>> seen;
  const std::wstring stored = SqlText(L"select * from  %s where %s=? and %s=?", {m_table, L"ObjID", L"TagID"});
  for (const tagObjTagRow& row : rows) {
    // insert() reports false for a pair already seen, so a repeat is dropped without a query.
    if (!seen.insert({row.ObjID, row.TagID}).second) continue;
    GxPtr<IGXRecordset> rs = QueryBound(db, stored, {row.ObjID, row.TagID});
    if (rs && !rs->IsEOF()) continue;
    kept.push_back(row);
  }
  // The caller sees the reduced list even if the inserts below fail.
  rows = kept;
  if (rows.empty()) return 0;
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring insert = SqlText(L"insert into %s values(?,?)", {m_table});
  int ok = 1;
  for (const tagObjTagRow& row : rows)
    if (EngineFailed(RunBound(st.get(), insert, {row.ObjID, row.TagID}))) ok = 0;
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabObjTagFilter::DeleteRecords(const std::vector<int>& objIds, int inTransaction) {
  // Nothing to delete counts as success, and it avoids an empty "in ()" list.
  if (objIds.empty()) return 1;
  CDbLock lock;
  CDbTransactionHolder tx(m_db, inTransaction);
  // One mark per number: three ids give three marks and three bound values.
  int ok = ExecuteStatement(m_db, SqlText(L"Delete from %s where %s in (%s)", {m_table, L"ObjID", Marks(objIds.size())}),
                            Numbers(objIds));
  if (!tx.Commit()) ok = 0;
  return ok;
}
