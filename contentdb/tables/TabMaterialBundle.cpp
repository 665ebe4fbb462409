/*
 * Creates the bundle table if it is missing and looks up one bundle by its GUID under the database
 * lock. The creation statement is traced on each construction, whether or not the table exists.
 */
#include "tables/TabMaterialBundle.h"

#include "core/DbLock.h"
#include "core/SqlText.h"
#include "schema/Schema.h"

using namespace pz4db;

CTabMaterialBundle::CTabMaterialBundle(IGXDatabase* db) : m_db(db) {
  const std::wstring create = schema::CreateMaterialBundle();
  TraceSql(create);
  CreateTableIfMissing(db, schema::Probe(schema::kMaterialBundle), create);
}

int CTabMaterialBundle::QueryBundle(const std::wstring& guid, tagMaterialBundleRow& out) {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  GxPtr<IGXRecordset> rs = QueryBound(db, SqlText(L"Select * from %s where %s=?", {schema::kMaterialBundle, L"GUID"}), {guid});
  // On a miss `out` stays as it was. When several rows match, only the first is read.
  if (!rs || rs->IsEOF()) return 0;
  // Taken from the key, not from the row.
  out.GUID = guid;
  ReadInt(rs.get(), L"Seq", out.Seq);
  ReadInt(rs.get(), L"Type", out.Type);
  ReadInt(rs.get(), L"Installed", out.Installed);
  out.DownloadUrl = ReadText(rs.get(), L"DownloadUrl");
  out.InstallPath = ReadText(rs.get(), L"InstallPath");
  out.Version = ReadText(rs.get(), L"Version");
  return 1;
}
