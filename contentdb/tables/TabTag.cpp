/*
 * Keeps the tag tree in one table and serves it as plain rows or as items with a root mark.
 * Construction either updates an existing table or creates it and adds the root. AddTags first
 * runs UpdateTags for ids already stored, then inserts, so one call handles known and new tags
 * together. The public queries end in the ReadRecords overload with bound values, which appends to
 * the caller's list. Methods call each other while holding CDbLock, so that lock has to be
 * re-entrant on one thread.
 */
#include "tables/TabTag.h"

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "schema/Schema.h"

using namespace pz4db;
using schema::kTag;

CTabTag::CTabTag(IGXDatabase* db) : m_db(db) { CreateTable(); }

// A recordset from the probe is taken to mean that the table exists. Then only the two ALTER
// statements run; their results are dropped, so a refused one stops nothing, and the root is not
// inserted again.
void CTabTag::CreateTable() {
  IGXDatabase* db = m_db;
  if (!db) return;
  CDbLock lock;
  GxPtr<IGXRecordset> probe;
  db->Query(schema::Probe(kTag).c_str(), probe.put());
  if (probe) {
    db->Execute(schema::AlterTagTitle().c_str());
    db->Execute(schema::AlterTagSort().c_str());
    return;
  }
  if (db->Execute(schema::CreateTag().c_str()) != 0) return;
  InsertRoot();
}

// Does not look for a stored root itself: CreateTable calls it only right after it has made the
// table.
int CTabTag::InsertRoot() {
  IGXDatabase* db = m_db;
  const std::wstring sql = SqlText(L"insert into %s(%s,%s,%s,%s,%s,%s) values(?,?,?,?,?,?)",
                                   {kTag, L"TagID", L"TagName", L"ParentID", L"IconID", L"TagTitle", L"Sort"});
  return EngineFailed(ExecBound(db, sql, {0, std::wstring(L"root"), 0, std::wstring(), std::wstring(L"root"), 0}))
             ? 0
             : 1;
}

int CTabTag::UpdateTags(const std::vector<tagTagRow>& rows, int inTransaction) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring sql = SqlText(L"Update %s \n set %s = ?, %s = ? where %s = ?;", {kTag, L"TagTitle", L"Sort", L"TagID"});
  int ok = 1;
  for (const tagTagRow& row : rows) {
    if (row.TagID == 0) continue;  // the root keeps its title; such rows are new tags
    // A failing row sets the result to 0, but the loop goes on and Commit is still called for the
    // others.
    if (EngineFailed(RunBound(st.get(), sql, {row.TagTitle, row.Sort, row.TagID}))) ok = 0;
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabTag::AddTags(std::vector<tagTagRow>& rows, int inTransaction) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, inTransaction);
  // UpdateTags changes only title and sort order, so this step leaves a stored tag its name,
  // parent and icon. It skips rows with TagID 0, which get their ids further down.
  int ok = UpdateTags(rows, 0);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring withId = SqlText(L"insert into %s(%s,%s,%s,%s,%s,%s) values(?,?,?,?,?,?)",
                                      {kTag, L"TagID", L"TagName", L"ParentID", L"IconID", L"TagTitle", L"Sort"});
  const std::wstring fresh = SqlText(L"insert into %s(%s,%s,%s,%s,%s) values(?,?,?,?,?)",
                                     {kTag, L"TagName", L"ParentID", L"IconID", L"TagTitle", L"Sort"});
  const std::wstring idOfName = SqlText(L"select %s from %s where %s =?", {L"TagID", kTag, L"TagName"});
  for (tagTagRow& row : rows) {
    int rc;
    if (row.TagID != 0) {
      rc = RunBound(st.get(), withId, {row.TagID, row.TagName, row.ParentID, row.IconID, row.TagTitle, row.Sort});
    } else {
      // The engine picks the next free key inside the write lock, so rows of
      // two writers never meet; a stored name gives its own id back.
      rc = RunBound(st.get(), fresh, {row.TagName, row.ParentID, row.IconID, row.TagTitle, row.Sort});
      if (!EngineFailed(rc)) {
        GxPtr<IGXRecordset> rs = QueryBound(db, idOfName, {row.TagName});
        if (rs && !rs->IsEOF()) row.TagID = ReadIntAt(rs.get(), 0, row.TagID);
      }
    }
    if (EngineFailed(rc)) ok = 0;
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabTag::QueryAll(std::vector<tagTagRow>& out) { return ReadRecords(SqlText(L"select * from %s", {kTag}), out); }

// 0 has three readings: the tag sits directly under the root, it is the root itself, or nothing
// was found. The select fetches ParentID alone, so no other field of the row may be used here.
int CTabTag::GetParentID(int tagId) {
  std::vector<tagTagRow> rows;
  if (ReadRecords(SqlText(L"select %s from %s where %s=?", {L"ParentID", kTag, L"TagID"}), {tagId}, rows) == 0) return 0;
  return rows.front().ParentID;
}

// Takes the first match and leaves out untouched when there is none.
int CTabTag::FindByName(const std::wstring& name, tagTagRow& out) {
  std::vector<tagTagRow> rows;
  if (ReadRecords(SqlText(L"select * from %s where %s=?", {kTag, L"TagName"}), {name}, rows) == 0) return 0;
  out = rows.front();
  return 1;
}

int CTabTag::ReadRecords(const std::wstring& sql, std::vector<tagTagRow>& out) { return ReadRecords(sql, {}, out); }

int CTabTag::ReadRecords(const std::wstring& sql, const std::vector<Value>& values, std::vector<tagTagRow>& out) {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  return ReadRows(db, sql, values, out, [](IGXRecordset* rs, tagTagRow& row) {
    ReadInt(rs, L"TagID", row.TagID);
    ReadInt(rs, L"ParentID", row.ParentID);
    row.TagName = ReadText(rs, L"TagName");
    row.IconID = ReadText(rs, L"IconID");
    row.TagTitle = ReadText(rs, L"TagTitle");
    ReadInt(rs, L"Sort", row.Sort);
  });
}

int CTabTag::QueryTagItems(const std::wstring& sql, std::vector<tagTagItem>& out) {
  return QueryTagItems(sql, {}, out);
}

int CTabTag::QueryTagItems(const std::wstring& sql, const std::vector<Value>& values, std::vector<tagTagItem>& out) {
  CDbLock lock;
  std::vector<tagTagRow> rows;
  const int n = ReadRecords(sql, values, rows);
  for (const tagTagRow& row : rows) {
    tagTagItem item;
    item.TagID = row.TagID;
    item.ParentID = row.ParentID;
    item.TagName = row.TagName;
    item.TagTitle = row.TagTitle;
    item.IconID = row.IconID;
    item.Sort = row.Sort;
    // The root row and the tags directly below it both have ParentID 0, so both get 1.
    item.IsRoot = row.ParentID == 0 ? 1 : 0;
    out.push_back(std::move(item));
  }
  return n;
}
