/*
 * Keeps the products of each template, where template id, BindType and Orientation together
 * identify a row. The constructor builds a set of rules from this identity: how to compare two
 * rows, how to find a stored one, and how to insert one. Adding and saving hand these rules to the
 * shared row helpers, while saving also passes UpdateRecord as the way to change a stored row.
 * Reading and deleting use helpers of their own and need no rules.
 */
#include "tables/TabProdTemplRelation.h"

#include "schema/Schema.h"
#include "util/PZ4StrTool.h"

using namespace pz4db;
using schema::kProdTemplRelation;

CTabProdTemplRelation::CTabProdTemplRelation(IGXDatabase* db)
    : m_db(db),
      m_rules{[](const tagProdTemplRow& a, const tagProdTemplRow& b) {
                // The id must be equal, the two texts only without regard to case: (7, "Book",
                // "H") and (7, "book", "h") are one product.
                return a.nTemplateID == b.nTemplateID && CPZ4StrTool::EqualI(a.BindType, b.BindType) &&
                       CPZ4StrTool::EqualI(a.Orientation, b.Orientation);
              },
              SqlText(L"select * from  %s where %s=? and %s=? and %s=?",
                      {kProdTemplRelation, L"nTemplateID", L"BindType", L"Orientation"}),
              [](const tagProdTemplRow& r) { return std::vector<Value>{r.nTemplateID, r.BindType, r.Orientation}; },
              SqlText(L"insert into %s values(?,?,?,?,?,?,?,?,?,?)", {kProdTemplRelation}),
              [](const tagProdTemplRow& r) {
                // The insert names no columns, so these ten values must stand in the table's
                // column order. It differs from the order in ReadRecords, which reads by name and
                // is free to vary.
                return std::vector<Value>{r.nTemplateID, r.BindType,      r.Orientation,  r.SwfUrl,
                                          r.SwfUrlLocal, r.GroupPic,      r.GroupPicLocal, r.nGroupPicNum,
                                          r.nDownloadNum, r.nStatus};
              }} {
  // m_db is set by now, which CreateTable needs.
  CreateTable();
}

int CTabProdTemplRelation::CreateTable() {
  return CreateTableIfMissing(m_db, schema::Probe(kProdTemplRelation), schema::CreateProdTemplRelation());
}

int CTabProdTemplRelation::AddRecords(std::vector<tagProdTemplRow>& rows, int inTransaction) {
  return AddNewRows(m_db, rows, m_rules, inTransaction);
}

int CTabProdTemplRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                       std::vector<tagProdTemplRow>& out) {
  CDbLock lock;
  if (!m_db || sql.empty()) return 0;
  return ReadRows(m_db, sql, values, out, [](IGXRecordset* rs, tagProdTemplRow& row) {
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
  // Keyed by template id alone, so all products of a template go, whatever their BindType and
  // Orientation.
  DeleteByKey(m_db, kProdTemplRelation, L"nTemplateID", ids, inTransaction);
}

void CTabProdTemplRelation::UpdateRecord(const tagProdTemplRow& row, int downloadOnly, int inTransaction) {
  // Ids below 1 are ignored, and the caller gets no sign of it.
  if (row.nTemplateID < 1 || !m_db) return;
  CDbLock lock;
  CDbTransactionHolder tx(m_db, inTransaction);
  // Three marks, so each statement below must end its values with id, BindType and Orientation.
  const std::wstring where = SqlText(L" where %s = ? and %s=? and %s=? ", {L"nTemplateID", L"BindType", L"Orientation"});
  if (downloadOnly) {
    ExecBound(m_db, SqlText(L"Update %s Set %s=?", {kProdTemplRelation, L"nDownloadNum"}) + where,
              {row.nDownloadNum, row.nTemplateID, row.BindType, row.Orientation});
    return;
  }
  // Twelve values: nine for the Set list in its order, then three for the condition. BindType and
  // Orientation therefore appear twice.
  ExecBound(m_db,
            SqlText(L"Update %s Set %s=?,%s=?,%s=?,%s=?,%s=?,%s=?,%s=?,%s=?,%s=?",
                    {kProdTemplRelation, L"BindType", L"Orientation", L"SwfUrl", L"SwfUrlLocal", L"GroupPic",
                     L"GroupPicLocal", L"nGroupPicNum", L"nDownloadNum", L"nStatus"}) +
                where,
            {row.BindType, row.Orientation, row.SwfUrl, row.SwfUrlLocal, row.GroupPic, row.GroupPicLocal,
             row.nGroupPicNum, row.nDownloadNum, row.nStatus, row.nTemplateID, row.BindType, row.Orientation});
}

void CTabProdTemplRelation::SaveRecords(const std::vector<tagProdTemplRow>& rows, int downloadOnly,
                                        int inTransaction) {
  // The callback captures by reference, so it is valid only during this call. It passes
  // downloadOnly on, which affects stored rows but not the insert of new ones.
  SaveRows(
      m_db, rows, m_rules, [&](const tagProdTemplRow& row) { UpdateRecord(row, downloadOnly, inTransaction); },
      inTransaction);
}
