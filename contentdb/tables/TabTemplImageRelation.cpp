/*
 * Keeps the list of sample pictures per template. The constructor sets up the rules that tell two
 * rows apart and has the table created if needed; AddRecords passes those rules to the shared
 * helper. Reading and deleting do without them: rows are read by column name and deleted by
 * template.
 */
#include "tables/TabTemplImageRelation.h"

#include "schema/Schema.h"
#include "util/PZ4StrTool.h"

using namespace pz4db;
using schema::kTemplImageRelation;

CTabTemplImageRelation::CTabTemplImageRelation(IGXDatabase* db)
    : m_db(db),
      m_rules{[](const tagTemplImageRow& a, const tagTemplImageRow& b) {
                // Case does not count within a list: (7, "A.jpg") and (7, "a.jpg") are one row,
                // (8, "a.jpg") is another. TemplateGuid plays no part.
                return a.TemplateId == b.TemplateId && CPZ4StrTool::EqualI(a.SampleImg, b.SampleImg);
              },
              SqlText(L"select * from  %s where %s=? and %s=?", {kTemplImageRelation, L"TemplateId", L"SampleImg"}),
              [](const tagTemplImageRow& r) { return std::vector<Value>{r.TemplateId, r.SampleImg}; },
              SqlText(L"insert into %s values(?,?,?)", {kTemplImageRelation}),
              [](const tagTemplImageRow& r) { return std::vector<Value>{r.TemplateId, r.TemplateGuid, r.SampleImg}; }} {
  CreateTable();
}

int CTabTemplImageRelation::CreateTable() {
  return CreateTableIfMissing(m_db, schema::Probe(kTemplImageRelation), schema::CreateTemplImageRelation());
}

int CTabTemplImageRelation::AddRecords(std::vector<tagTemplImageRow>& rows, int inTransaction) {
  return AddNewRows(m_db, rows, m_rules, inTransaction);
}

int CTabTemplImageRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                        std::vector<tagTemplImageRow>& out) {
  CDbLock lock;
  // An empty statement or a missing database yields 0 and leaves out as it was.
  if (!m_db || sql.empty()) return 0;
  return ReadRows(m_db, sql, values, out, [](IGXRecordset* rs, tagTemplImageRow& row) {
    ReadInt(rs, L"TemplateId", row.TemplateId);
    row.TemplateGuid = ReadText(rs, L"TemplateGuid");
    row.SampleImg = ReadText(rs, L"SampleImg");
  });
}

void CTabTemplImageRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(m_db, kTemplImageRelation, L"TemplateId", ids, inTransaction);
}
