/*
 * Stores which contents belong to which template or theme, in the table whose name the constructor
 * receives. The constructor prepares the rules for recognising and inserting a row, then makes
 * sure the table exists. Adding and deleting go through the shared relation functions, which use
 * those rules or the TemplateId column.
 */
#include "tables/TabContentRelation.h"

#include "schema/Schema.h"
#include "util/PZ4StrTool.h"

using namespace pz4db;

// m_rules builds its SQL from m_table, so m_table has to be declared before it in the class.
CTabContentRelation::CTabContentRelation(IGXDatabase* db, const wchar_t* table)
    : m_db(db),
      m_table(table),
      m_rules{[](const tagContentRelationRow& a, const tagContentRelationRow& b) {
                // Either pair is enough: rows with ids 5 and 9 are equal even if their GUIDs
                // differ.
                return (a.TemplateId == b.TemplateId && a.ContentId == b.ContentId) ||
                       (CPZ4StrTool::EqualI(a.TemplateGuid, b.TemplateGuid) &&
                        CPZ4StrTool::EqualI(a.ContentGuid, b.ContentGuid));
              },
              SqlText(L"select * from  %s where (%s=? and %s=?) or (%s=? and %s=?)",
                      {m_table, L"TemplateId", L"ContentId", L"TemplateGuid", L"ContentGuid"}),
              [](const tagContentRelationRow& r) {
                // Same order as the four marks in the query above.
                return std::vector<Value>{r.TemplateId, r.ContentId, r.TemplateGuid, r.ContentGuid};
              },
              SqlText(L"insert into %s values(?,?,?,?,?)", {m_table}),
              [](const tagContentRelationRow& r) {
                // Bound by position, so this order must follow the columns in
                // CreateContentRelation.
                return std::vector<Value>{r.TemplateId, r.ContentId, r.TemplateGuid, r.ContentGuid, r.Type};
              }} {
  CreateTable();
}

int CTabContentRelation::CreateTable() {
  return CreateTableIfMissing(m_db, schema::Probe(m_table.c_str()), schema::CreateContentRelation(m_table.c_str()));
}

// Repeated and already stored rows are also removed from the caller's list.
int CTabContentRelation::AddRecords(std::vector<tagContentRelationRow>& rows, int inTransaction) {
  return AddNewRows(m_db, rows, m_rules, inTransaction);
}

int CTabContentRelation::ReadRecords(const std::wstring& sql, const std::vector<Value>& values,
                                     std::vector<tagContentRelationRow>& out) {
  CDbLock lock;
  if (!m_db || sql.empty()) return 0;
  return ReadRows(m_db, sql, values, out, [](IGXRecordset* rs, tagContentRelationRow& row) {
    ReadInt(rs, L"TemplateId", row.TemplateId);
    ReadInt(rs, L"ContentId", row.ContentId);
    ReadInt(rs, L"Type", row.Type);
    row.TemplateGuid = ReadText(rs, L"TemplateGuid");
    row.ContentGuid = ReadText(rs, L"ContentGuid");
  });
}

void CTabContentRelation::DeleteRecords(const std::vector<int>& ids, int inTransaction) {
  DeleteByKey(m_db, m_table, L"TemplateId", ids, inTransaction);
}
