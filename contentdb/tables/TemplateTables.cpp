/*
 * Stores and reads the rows that belong to templates: content links, sample pictures, products and
 * sub-products. Constructing a table object creates its table if it is missing. Adding follows one
 * path: under the database lock, the list is cleared of repeats and of rows already stored, and
 * what remains is inserted within a transaction. Saving products or sub-products first sorts the
 * list into stored and new rows, updates the former and sends the latter down the add path. The
 * shared helpers take the row comparison and the bound values as callables, so each class supplies
 * only its key, its SQL and its column order.
 */
#include "tables/TemplateTables.h"

#include <algorithm>
#include <iterator>

#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "schema/Schema.h"
#include "util/PZ4StrTool.h"

using namespace pz4db;
using schema::kProdTemplRelation;
using schema::kSubProdTemplRelation;
using schema::kTemplate;
using schema::kTemplImageRelation;
using schema::kTheme;

// Writes digits, minus signs and commas only, so the result can stand in a statement's text
// unbound: {3, 7, 12} gives "3,7,12". An empty list gives an empty string, which callers must
// catch before building "in ()".
std::wstring JoinNumbers(const std::vector<int>& numbers) {
  std::wstring list;
  for (int n : numbers) {
    if (!list.empty()) list += L',';
    list += std::to_wstring(n);
  }
  return list;
}

namespace {

CMyCri& DbLock() { return *CPz4DbMgr::GetDbLock(); }
IGXDatabase* Db() { return CPz4DbMgr::Instance().GetDatabase(); }

// A recordset from the probe means that the table exists; no recordset leads to the create
// statement. The lock spans both steps, so two threads sharing it cannot both find the table
// missing and both create it. Gives 1 when the table was there or has been created, 0 without a
// database or when the create fails.
int CreateIfMissing(const wchar_t* table, const std::wstring& create) {
  CLockCri lock(DbLock().GetCri());
  IGXDatabase* db = Db();
  if (!db) return 0;
  GxPtr<IGXRecordset> probe;
  db->Query(schema::Probe(table).c_str(), probe.put());
  if (probe) return 1;
  return db->Execute(create.c_str()) == 0 ? 1 : 0;
}

// Drops every row that repeats an earlier one; the first of equal rows stays.
template <typename Row, typename Same>
void DropRepeats(std::vector<Row>& rows, Same same) {
  // Starts at 1 because the first row has nothing before it. After an erase j stays put, since the
  // next row has moved into its place: in A, B, A, C the second A goes at j = 2 and C is then
  // tested at the same index. Each row is compared only with rows already kept, so the cost grows
  // with the square of the list.
  for (size_t j = 1; j < rows.size();) {
    const bool repeated = std::any_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(j),
                                      [&](const Row& earlier) { return same(earlier, rows[j]); });
    if (repeated)
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(j));
    else
      ++j;
  }
}

// Drops the rows the stored-row query finds.
template <typename Row, typename Values>
void DropStored(IGXDatabase* db, std::vector<Row>& rows, const std::wstring& sql, Values values) {
  // Runs one query per row, with `values` giving the bindings in the order of the statement's
  // marks. A query that yields no recordset leaves its row in the list, so a failed lookup leads
  // to an insert attempt rather than to a silently dropped row.
  std::erase_if(rows, [&](const Row& row) {
    GxPtr<IGXRecordset> rs = QueryBound(db, sql, values(row));
    return rs && !rs->IsEOF();
  });
}

// Prepares the insert for every row on one statement.
template <typename Row, typename Values>
void InsertAll(IGXDatabase* db, const std::vector<Row>& rows, const std::wstring& sql, Values values) {
  // One statement object serves the whole list. The result of each run is not looked at, so a
  // refused row does not stop the ones after it, and the callers' 1 means that rows were left to
  // insert, not that each of them went in.
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return;
  for (const Row& row : rows) RunBound(st.get(), sql, values(row));
}

// Deletes for the whole list with one statement, such as "Delete from tblProdTemplRelation where
// nTemplateID in (3,7)". The empty list returns before the lock and the transaction, because it
// would leave the IN list without a number.
void DeleteByKey(const std::wstring& table, const wchar_t* key, const std::vector<int>& ids, int inTransaction) {
  if (ids.empty()) return;
  CLockCri lock(DbLock().GetCri());
  // Declared after the lock, so it is destroyed first and the transaction ends while the database
  // is still held. The other writers here keep the same order.
  CDbTransactionHolder tx(inTransaction);
  ExecuteStatement(SqlText(L"Delete from %s where %s in (%s)", {table, key, JoinNumbers(ids)}));
}

}  // namespace

// ---- Template relations ----

CTabContentRelation::CTabContentRelation(const wchar_t* table) : m_table(table) { CreateTable(); }

int CTabContentRelation::CreateTable() {
  return CreateIfMissing(m_table.c_str(), schema::CreateContentRelation(m_table.c_str()));
}

// Two links are the same when both numbers agree or when both GUIDs agree. (1, 2, g, h) and (1, 2,
// x, y) are therefore repeats, and so are (1, 2, g, h) and (5, 6, g, h), while sharing only the
// template is not enough. The stored-row query applies the same either-or rule. Without a database
// the list is left as it was, repeats included.
void CTabContentRelation::RemoveExisting(std::vector<tagContentRelationRow>& rows) {
  IGXDatabase* db = Db();
  if (!db) return;
  CLockCri lock(DbLock().GetCri());
  DropRepeats(rows, [](const tagContentRelationRow& a, const tagContentRelationRow& b) {
    return (a.TemplateId == b.TemplateId && a.ContentId == b.ContentId) ||
           (CPZ4StrTool::EqualI(a.TemplateGuid, b.TemplateGuid) && CPZ4StrTool::EqualI(a.ContentGuid, b.ContentGuid));
  });
  DropStored(db, rows,
             SqlText(L"select * from  %s where (%s=? and %s=?) or (%s=? and %s=?)",
                     {m_table, L"TemplateId", L"ContentId", L"TemplateGuid", L"ContentGuid"}),
             [](const tagContentRelationRow& r) {
               // The order follows the marks in the query: the pair of numbers first, then the
               // pair of GUIDs.
               return std::vector<Value>{r.TemplateId, r.ContentId, r.TemplateGuid, r.ContentGuid};
             });
}

// Holds the lock from the check for stored rows to the last insert, so no other thread using this
// lock can store the same link in between. RemoveExisting takes the lock again on the same thread,
// so it has to be re-entrant. The caller's list is changed: afterwards it holds only the rows that
// were new.
int CTabContentRelation::AddRecords(std::vector<tagContentRelationRow>& rows, int inTransaction) {
  CLockCri lock(DbLock().GetCri());
  RemoveExisting(rows);
  if (rows.empty()) return 0;
  IGXDatabase* db = Db();
  if (!db) return 0;
  CDbTransactionHolder tx(inTransaction);
  // The insert names no columns, so the five values must follow the column order of the table.
  InsertAll(db, rows, SqlText(L"insert into %s values(?,?,?,?,?)", {m_table}), [](const tagContentRelationRow& r) {
    return std::vector<Value>{r.TemplateId, r.ContentId, r.TemplateGuid, r.ContentGuid, r.Type};
  });
  return 1;
}

// The caller supplies the whole statement, and columns are looked up by name, so their order in
// the select is free but their names must be those of the table.
int CTabContentRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                     std::vector<tagContentRelationRow>& out) {
  CLockCri lock(DbLock().GetCri());
  IGXDatabase* db = Db();
  if (!db || sql.empty()) return 0;
  return ReadRows(db, sql, values, out, [](IGXRecordset* rs, tagContentRelationRow& row) {
    ReadInt(rs, L"TemplateId", row.TemplateId);
    ReadInt(rs, L"ContentId", row.ContentId);
    ReadInt(rs, L"Type", row.Type);
    row.TemplateGuid = ReadText(rs, L"TemplateGuid");
    row.ContentGuid = ReadText(rs, L"ContentGuid");
  });
}

void CTabContentRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(m_table, L"TemplateId", ids, inTransaction);
}

CTabTemplImageRelation::CTabTemplImageRelation() { CreateTable(); }

int CTabTemplImageRelation::CreateTable() {
  return CreateIfMissing(kTemplImageRelation, schema::CreateTemplImageRelation());
}

// TemplateGuid takes no part in the comparison: two rows with the same TemplateId and picture are
// repeats even if their GUIDs differ, and the first one's GUID is the one that gets stored.
void CTabTemplImageRelation::RemoveExisting(std::vector<tagTemplImageRow>& rows) {
  IGXDatabase* db = Db();
  if (!db) return;
  CLockCri lock(DbLock().GetCri());
  DropRepeats(rows, [](const tagTemplImageRow& a, const tagTemplImageRow& b) {
    return a.TemplateId == b.TemplateId && CPZ4StrTool::EqualI(a.SampleImg, b.SampleImg);
  });
  DropStored(db, rows,
             SqlText(L"select * from  %s where %s=? and %s=?", {kTemplImageRelation, L"TemplateId", L"SampleImg"}),
             [](const tagTemplImageRow& r) { return std::vector<Value>{r.TemplateId, r.SampleImg}; });
}

int CTabTemplImageRelation::AddRecords(std::vector<tagTemplImageRow>& rows, int inTransaction) {
  CLockCri lock(DbLock().GetCri());
  RemoveExisting(rows);
  if (rows.empty()) return 0;
  IGXDatabase* db = Db();
  if (!db) return 0;
  CDbTransactionHolder tx(inTransaction);
  InsertAll(db, rows, SqlText(L"insert into %s values(?,?,?)", {kTemplImageRelation}),
            [](const tagTemplImageRow& r) { return std::vector<Value>{r.TemplateId, r.TemplateGuid, r.SampleImg}; });
  return 1;
}

int CTabTemplImageRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                        std::vector<tagTemplImageRow>& out) {
  CLockCri lock(DbLock().GetCri());
  IGXDatabase* db = Db();
  if (!db || sql.empty()) return 0;
  return ReadRows(db, sql, values, out, [](IGXRecordset* rs, tagTemplImageRow& row) {
    ReadInt(rs, L"TemplateId", row.TemplateId);
    row.TemplateGuid = ReadText(rs, L"TemplateGuid");
    row.SampleImg = ReadText(rs, L"SampleImg");
  });
}

void CTabTemplImageRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(kTemplImageRelation, L"TemplateId", ids, inTransaction);
}

// ---- Products ----

namespace {

// The order is that of the table's columns, because the insert has ten marks and no column names.
// A new column has to be added here, to the marks and to the create statement together.
std::vector<Value> ProdValues(const tagProdTemplRow& r) {
  return {r.nTemplateID,  r.BindType, r.Orientation,   r.SwfUrl,       r.SwfUrlLocal,
          r.GroupPic,     r.GroupPicLocal, r.nGroupPicNum, r.nDownloadNum, r.nStatus};
}

// Bound by position like ProdValues, here for the six columns of the sub-product table.
std::vector<Value> SubProdValues(const tagSubProdTemplRow& r) {
  return {r.nTemplateID, r.nProductID, r.thumb, r.localthumb, r.nDownloadNum, r.nStatus};
}

}  // namespace

CTabProdTemplRelation::CTabProdTemplRelation() { CreateTable(); }

int CTabProdTemplRelation::CreateTable() {
  return CreateIfMissing(kProdTemplRelation, schema::CreateProdTemplRelation());
}

// The key is the template with BindType and Orientation. Two rows that differ only in addresses,
// pictures or counters are repeats, and the later one is dropped here, not merged.
void CTabProdTemplRelation::RemoveExisting(std::vector<tagProdTemplRow>& rows) {
  IGXDatabase* db = Db();
  if (!db) return;
  CLockCri lock(DbLock().GetCri());
  DropRepeats(rows, [](const tagProdTemplRow& a, const tagProdTemplRow& b) {
    return a.nTemplateID == b.nTemplateID && CPZ4StrTool::EqualI(a.BindType, b.BindType) &&
           CPZ4StrTool::EqualI(a.Orientation, b.Orientation);
  });
  DropStored(db, rows,
             SqlText(L"select * from  %s where %s=? and %s=? and %s=?",
                     {kProdTemplRelation, L"nTemplateID", L"BindType", L"Orientation"}),
             [](const tagProdTemplRow& r) { return std::vector<Value>{r.nTemplateID, r.BindType, r.Orientation}; });
}

int CTabProdTemplRelation::AddRecords(std::vector<tagProdTemplRow>& rows, int inTransaction) {
  CLockCri lock(DbLock().GetCri());
  RemoveExisting(rows);
  if (rows.empty()) return 0;
  IGXDatabase* db = Db();
  if (!db) return 0;
  CDbTransactionHolder tx(inTransaction);
  InsertAll(db, rows, SqlText(L"insert into %s values(?,?,?,?,?,?,?,?,?,?)", {kProdTemplRelation}), ProdValues);
  return 1;
}

int CTabProdTemplRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                       std::vector<tagProdTemplRow>& out) {
  IGXDatabase* db = Db();
  if (!db || sql.empty()) return 0;
  return ReadRows(db, sql, values, out, [](IGXRecordset* rs, tagProdTemplRow& row) {
    ReadInt(rs, L"nTemplateID", row.nTemplateID);
    row.BindType = ReadText(rs, L"BindType");
    row.Orientation = ReadText(rs, L"Orientation");
    row.GroupPic = ReadText(rs, L"GroupPic");
    row.GroupPicLocal = ReadText(rs, L"GroupPicLocal");
    ReadInt(rs, L"nGroupPicNum", row.nGroupPicNum);
    row.SwfUrl = ReadText(rs, L"SwfUrl");
    row.SwfUrlLocal = ReadText(rs, L"SwfUrlLocal");
    ReadInt(rs, L"nDownloadNum", row.nDownloadNum);
    ReadInt(rs, L"nStatus", row.nStatus);
  });
}

void CTabProdTemplRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(kProdTemplRelation, L"nTemplateID", ids, inTransaction);
}

// Finds the row by its three key parts and ignores template numbers below 1. The key comes from
// the same `row` as the new values, so a product cannot be moved to another BindType or
// Orientation this way; that would match a different row or none.
void CTabProdTemplRelation::UpdateRecord(const tagProdTemplRow& row, int downloadOnly, int inTransaction) {
  if (row.nTemplateID < 1) return;
  CLockCri lock(DbLock().GetCri());
  IGXDatabase* db = Db();
  if (!db) return;
  CDbTransactionHolder tx(inTransaction);
  const std::wstring where = SqlText(L" where %s = ? and %s=? and %s=? ", {L"nTemplateID", L"BindType", L"Orientation"});
  if (downloadOnly) {
    ExecBound(db, SqlText(L"Update %s Set %s=?", {kProdTemplRelation, L"nDownloadNum"}) + where,
              {row.nDownloadNum, row.nTemplateID, row.BindType, row.Orientation});
    return;
  }
  // Twelve values for twelve marks: nine for the Set list, then three for the where clause.
  // BindType and Orientation are bound twice, once as values and once as key.
  ExecBound(db,
            SqlText(L"Update %s Set %s=?,%s=?,%s=?,%s=?,%s=?,%s=?,%s=?,%s=?,%s=?",
                    {kProdTemplRelation, L"BindType", L"Orientation", L"SwfUrl", L"SwfUrlLocal", L"GroupPic",
                     L"GroupPicLocal", L"nGroupPicNum", L"nDownloadNum", L"nStatus"}) +
                where,
            {row.BindType, row.Orientation, row.SwfUrl, row.SwfUrlLocal, row.GroupPic, row.GroupPicLocal,
             row.nGroupPicNum, row.nDownloadNum, row.nStatus, row.nTemplateID, row.BindType, row.Orientation});
}

// Meant for count queries, which return a row even when nothing matches. The number in it has to
// be read, since testing for an empty recordset alone would report a match for a count of 0.
int CTabProdTemplRelation::CountMatches(const std::wstring& sql, const std::vector<Value>& values) {
  IGXDatabase* db = Db();
  if (!db) return 0;
  GxPtr<IGXRecordset> rs = QueryBound(db, sql, values);
  if (!rs || rs->IsEOF()) return 0;
  return ReadIntAt(rs.get(), 0, 0) > 0 ? 1 : 0;
}

// Sorts the whole list before writing, so a row is not judged by what an earlier row of the same
// call has stored. For a product that is stored, two rows in the list are both applied and the
// later one wins; for a new product both land in `fresh`, where AddRecords keeps the first. New
// rows go in with all their columns even when downloadOnly is set.
void CTabProdTemplRelation::SaveRecords(const std::vector<tagProdTemplRow>& rows, int downloadOnly,
                                        int inTransaction) {
  std::vector<tagProdTemplRow> stored, fresh;
  for (const tagProdTemplRow& row : rows) {
    const int found = CountMatches(
        L"Select count() from tblProdTemplRelation where nTemplateID = ? and BindType=? and Orientation=? LIMIT 1",
        {row.nTemplateID, row.BindType, row.Orientation});
    (found ? stored : fresh).push_back(row);
  }
  for (const tagProdTemplRow& row : stored) UpdateRecord(row, downloadOnly, inTransaction);
  // AddRecords strips the list it is given, which here is the local copy, so the caller's rows
  // stay intact.
  AddRecords(fresh, inTransaction);
}

// ---- Sub-products ----

CTabSubProdTemplRelation::CTabSubProdTemplRelation() { CreateTable(); }

int CTabSubProdTemplRelation::CreateTable() {
  return CreateIfMissing(kSubProdTemplRelation, schema::CreateSubProdTemplRelation());
}

// Template and product numbers form the key, so pictures, counter and status play no part in
// finding repeats.
void CTabSubProdTemplRelation::RemoveExisting(std::vector<tagSubProdTemplRow>& rows) {
  IGXDatabase* db = Db();
  if (!db) return;
  CLockCri lock(DbLock().GetCri());
  DropRepeats(rows, [](const tagSubProdTemplRow& a, const tagSubProdTemplRow& b) {
    return a.nTemplateID == b.nTemplateID && a.nProductID == b.nProductID;
  });
  DropStored(db, rows,
             SqlText(L"select * from  %s where %s=? and %s=?", {kSubProdTemplRelation, L"nTemplateID", L"nProductID"}),
             [](const tagSubProdTemplRow& r) { return std::vector<Value>{r.nTemplateID, r.nProductID}; });
}

int CTabSubProdTemplRelation::AddRecords(std::vector<tagSubProdTemplRow>& rows, int inTransaction) {
  CLockCri lock(DbLock().GetCri());
  RemoveExisting(rows);
  if (rows.empty()) return 0;
  IGXDatabase* db = Db();
  if (!db) return 0;
  CDbTransactionHolder tx(inTransaction);
  InsertAll(db, rows, SqlText(L"insert into %s values(?,?,?,?,?,?)", {kSubProdTemplRelation}), SubProdValues);
  return 1;
}

int CTabSubProdTemplRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                          std::vector<tagSubProdTemplRow>& out) {
  IGXDatabase* db = Db();
  if (!db || sql.empty()) return 0;
  return ReadRows(db, sql, values, out, [](IGXRecordset* rs, tagSubProdTemplRow& row) {
    ReadInt(rs, L"nTemplateID", row.nTemplateID);
    ReadInt(rs, L"nProductID", row.nProductID);
    row.thumb = ReadText(rs, L"thumb");
    row.localthumb = ReadText(rs, L"localthumb");
    ReadInt(rs, L"nDownloadNum", row.nDownloadNum);
    ReadInt(rs, L"nStatus", row.nStatus);
  });
}

void CTabSubProdTemplRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(kSubProdTemplRelation, L"nTemplateID", ids, inTransaction);
}

// The key is two integers and is written into the where clause as text, which leaves only the Set
// values to bind. For template 4 and product 9 the clause reads "where nTemplateID = 4 and
// nProductID = 9". Unlike for products, the short form also writes nStatus, and the key columns
// are not in the Set list.
void CTabSubProdTemplRelation::UpdateRecord(const tagSubProdTemplRow& row, int downloadOnly, int inTransaction) {
  if (row.nTemplateID < 1) return;
  CLockCri lock(DbLock().GetCri());
  IGXDatabase* db = Db();
  if (!db) return;
  CDbTransactionHolder tx(inTransaction);
  const std::wstring where = SqlText(L" where %s = %d and %s = %d ", {L"nTemplateID", row.nTemplateID, L"nProductID", row.nProductID});
  if (downloadOnly) {
    ExecBound(db, SqlText(L"Update %s Set %s=?, %s=?", {kSubProdTemplRelation, L"nDownloadNum", L"nStatus"}) + where,
              {row.nDownloadNum, row.nStatus});
    return;
  }
  ExecBound(db,
            SqlText(L"Update %s Set %s=?,%s=?,%s=?,%s=?",
                    {kSubProdTemplRelation, L"thumb", L"localthumb", L"nDownloadNum", L"nStatus"}) +
                where,
            {row.thumb, row.localthumb, row.nDownloadNum, row.nStatus});
}

// Works like the product version, but decides by reading the matching rows instead of counting
// them. Without a database the read finds nothing, each row counts as new, and AddRecords then
// returns without writing.
void CTabSubProdTemplRelation::SaveRecords(const std::vector<tagSubProdTemplRow>& rows, int downloadOnly,
                                           int inTransaction) {
  std::vector<tagSubProdTemplRow> stored, fresh;
  for (const tagSubProdTemplRow& row : rows) {
    // Declared inside the loop, so a match for one row cannot make the next one look stored.
    std::vector<tagSubProdTemplRow> found;
    ReadRecords(SqlText(L"Select * from %s where %s = %d and %s = %d",
                        {kSubProdTemplRelation, L"nTemplateID", row.nTemplateID, L"nProductID", row.nProductID}),
                {}, found);
    (found.empty() ? fresh : stored).push_back(row);
  }
  for (const tagSubProdTemplRow& row : stored) UpdateRecord(row, downloadOnly, inTransaction);
  AddRecords(fresh, inTransaction);
}
