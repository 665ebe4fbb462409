/*
 * Stores which sub-products belong to which template. The constructor fills m_rules once and makes
 * sure the table exists. Adding and saving hand those rules to the shared row helpers, so both go
 * by the same idea of a duplicate. UpdateRecord serves as the callback for saving, and reading
 * turns each record back into a struct by column name.
 */
#include "tables/TabSubProdTemplRelation.h"

#include "schema/Schema.h"

using namespace pz4db;
using schema::kSubProdTemplRelation;

CTabSubProdTemplRelation::CTabSubProdTemplRelation(IGXDatabase* db)
    : m_db(db),
      m_rules{[](const tagSubProdTemplRow& a, const tagSubProdTemplRow& b) {
                // A row's identity is the pair: (5, 10) and (5, 11) are two rows, while a second
                // (5, 10) is a repeat even if its thumb or status differs.
                return a.nTemplateID == b.nTemplateID && a.nProductID == b.nProductID;
              },
              SqlText(L"select * from  %s where %s=? and %s=?", {kSubProdTemplRelation, L"nTemplateID", L"nProductID"}),
              [](const tagSubProdTemplRow& r) { return std::vector<Value>{r.nTemplateID, r.nProductID}; },
              SqlText(L"insert into %s values(?,?,?,?,?,?)", {kSubProdTemplRelation}),
              [](const tagSubProdTemplRow& r) {
                // The insert names no columns, so these six values must stay in the order of the
                // table's columns.
                return std::vector<Value>{r.nTemplateID, r.nProductID, r.thumb, r.localthumb, r.nDownloadNum, r.nStatus};
              }} {
  CreateTable();
}

int CTabSubProdTemplRelation::CreateTable() {
  return CreateTableIfMissing(m_db, schema::Probe(kSubProdTemplRelation), schema::CreateSubProdTemplRelation());
}

int CTabSubProdTemplRelation::AddRecords(std::vector<tagSubProdTemplRow>& rows, int inTransaction) {
  return AddNewRows(m_db, rows, m_rules, inTransaction);
}

int CTabSubProdTemplRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                          std::vector<tagSubProdTemplRow>& out) {
  CDbLock lock;
  if (!m_db || sql.empty()) return 0;
  return ReadRows(m_db, sql, values, out, [](IGXRecordset* rs, tagSubProdTemplRow& row) {
    ReadInt(rs, L"nTemplateID", row.nTemplateID);
    ReadInt(rs, L"nProductID", row.nProductID);
    row.thumb = ReadText(rs, L"thumb");
    row.localthumb = ReadText(rs, L"localthumb");
    ReadInt(rs, L"nDownloadNum", row.nDownloadNum);
    ReadInt(rs, L"nStatus", row.nStatus);
  });
}

// Goes by nTemplateID alone, so one id takes out that template's rows whatever their nProductID.
void CTabSubProdTemplRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(m_db, kSubProdTemplRelation, L"nTemplateID", ids, inTransaction);
}

void CTabSubProdTemplRelation::UpdateRecord(const tagSubProdTemplRow& row, int downloadOnly, int inTransaction) {
  if (row.nTemplateID < 1 || !m_db) return;
  // Declared before the transaction holder, so the holder is destroyed first and the lock still
  // covers its end.
  CDbLock lock;
  CDbTransactionHolder tx(m_db, inTransaction);
  // Both updates end with this clause, so the two key values are bound last. A pair that is not
  // stored changes nothing, as no insert follows.
  const std::wstring where = SqlText(L" where %s = ? and %s = ? ", {L"nTemplateID", L"nProductID"});
  if (downloadOnly) {
    ExecBound(m_db, SqlText(L"Update %s Set %s=?, %s=?", {kSubProdTemplRelation, L"nDownloadNum", L"nStatus"}) + where,
              {row.nDownloadNum, row.nStatus, row.nTemplateID, row.nProductID});
    return;
  }
  ExecBound(m_db,
            SqlText(L"Update %s Set %s=?,%s=?,%s=?,%s=?",
                    {kSubProdTemplRelation, L"thumb", L"localthumb", L"nDownloadNum", L"nStatus"}) +
                where,
            {row.thumb, row.localthumb, row.nDownloadNum, row.nStatus, row.nTemplateID, row.nProductID});
}

void CTabSubProdTemplRelation::SaveRecords(const std::vector<tagSubProdTemplRow>& rows, int downloadOnly,
                                           int inTransaction) {
  SaveRows(
      m_db, rows, m_rules, [&](const tagSubProdTemplRow& row) { UpdateRecord(row, downloadOnly, inTransaction); },
      inTransaction);
}
