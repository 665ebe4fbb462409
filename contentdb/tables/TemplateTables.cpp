#include "tables/TemplateTables.h"

#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "schema/Schema.h"
#include "tables/TabMaterial.h"

using namespace pz4db;

CTabTemplate::CTabTemplate() {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  GxPtr<IGXRecordset> probe;
  db->Query(schema::Probe(schema::kTemplate).c_str(), probe.put());
  if (probe) {
    db->Execute(schema::AlterTemplateStatus().c_str());
    db->Execute(schema::AlterTemplateProdTypes().c_str());
    return;
  }
  db->Execute(schema::CreateTemplate().c_str());
}

CTabContentRelation::CTabContentRelation(const wchar_t* table) : m_table(table) {
  CreateTableIfMissing(schema::Probe(table), schema::CreateContentRelation(table));
}

CTabTemplImageRelation::CTabTemplImageRelation() {
  CreateTableIfMissing(schema::Probe(schema::kTemplImageRelation), schema::CreateTemplImageRelation());
}

CTabProdTemplRelation::CTabProdTemplRelation() {
  CreateTableIfMissing(schema::Probe(schema::kProdTemplRelation), schema::CreateProdTemplRelation());
}

CTabSubProdTemplRelation::CTabSubProdTemplRelation() {
  CreateTableIfMissing(schema::Probe(schema::kSubProdTemplRelation), schema::CreateSubProdTemplRelation());
}

CTabTheme::CTabTheme() { CreateTableIfMissing(schema::Probe(schema::kTheme), schema::CreateTheme()); }
