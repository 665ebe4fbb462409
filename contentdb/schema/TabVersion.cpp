/*
 * Decides whether the stored version of a type reaches a wanted one, and brings tblVersion up to
 * date when it does not. CheckDBVersion reads the column names from the table's CREATE text, turns
 * them into a layout, and compares that with the layout the wanted version calls for. The current
 * layout is kept in m_layout, which selects the SQL in WriteVersion, so DetectLayout or
 * RecreateTable must have set it before a write. Index creation is separate and uses none of that
 * state.
 */
#include "schema/TabVersion.h"

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "util/PzPath.h"

using namespace pz4db;
using schema::kVersion;

// Takes the text between the first "(" and the next ")", splits it at commas and keeps the first
// word of each piece, so it suits only definitions without inner brackets. "vValue NOT NULL,
// VersionType INTEGER" gives vValue and VersionType. Names are appended to out, and the result
// counts whatever it held before.
int CTabVersion::ReadColumns(IGXDatabase* db, const wchar_t* table, std::vector<std::wstring>& out) {
  if (!db) return 0;
  GxPtr<IGXRecordset> rs =
      QueryBound(db, L"select sql from sqlite_master where type='table' AND tbl_name=?", {std::wstring(table)});
  if (!rs || rs->IsEOF()) return 0;
  const std::wstring sql = ReadText(rs.get(), L"sql");
  const size_t open = sql.find(L'(');
  if (open == std::wstring::npos) return 0;
  const size_t close = sql.find(L')', open);
  if (close == std::wstring::npos) return 0;
  const std::wstring inner = sql.substr(open + 1, close - open - 1);
  size_t start = 0;
  while (start <= inner.size()) {
    size_t comma = inner.find(L',', start);
    if (comma == std::wstring::npos) comma = inner.size();
    std::wstring piece = inner.substr(start, comma - start);
    const size_t first = piece.find_first_not_of(L" \t");
    piece = first == std::wstring::npos ? std::wstring() : piece.substr(first);
    const size_t blank = piece.find(L' ');
    if (blank != std::wstring::npos) piece.resize(blank);
    out.push_back(piece);
    start = comma + 1;
  }
  return static_cast<int>(out.size());
}

// Names must match in number, order and case. Unknown columns leave m_layout as it was.
int CTabVersion::DetectLayout(const std::vector<std::wstring>& columns) {
  using V = std::vector<std::wstring>;
  if (columns.empty())
    m_layout = kNone;
  else if (columns == V{L"vValue"})
    m_layout = k2003;
  else if (columns == V{L"VersionType", L"VersionValue"})
    m_layout = k20110122;
  else if (columns == V{L"vValue", L"VersionType", L"VersionValue"})
    m_layout = k20110126;
  else
    return 0;
  return 1;
}

int CTabVersion::RecreateTable(IGXDatabase* db, int layout) {
  if (!db || layout == m_layout) return 0;
  db->Execute(L"DROP TABLE tblVersion");  // fails harmlessly when missing
  const wchar_t* create = layout == k2003 ? L"create table tblVersion(vValue NOT NULL)"
                          : layout == k20110122
                              ? L"create table tblVersion(VersionType INTEGER PRIMARY KEY UNIQUE, VersionValue INTEGER)"
                              : L"create table tblVersion(vValue NOT NULL, VersionType INTEGER PRIMARY KEY UNIQUE, "
                                L"VersionValue INTEGER)";
  if (db->Execute(create) != 0) return 0;
  // Set only once the table exists, so that the following WriteVersion uses the SQL of the new
  // layout.
  m_layout = layout;
  return 1;
}

int CTabVersion::WriteVersion(IGXDatabase* db, int versionType, int value, int insert) {
  if (!db) return 0;
  int rc = 0;
  switch (m_layout) {
    case k2003:
      // This layout has no type column and holds just the fixed '2003', so there is nothing to
      // update and value is ignored.
      if (!insert) return 1;
      rc = db->Execute(L"INSERT INTO tblVersion values('2003')");
      break;
    case k20110122:
    case k20110126:
      // The insert binds type before value, following the column order; the update binds value
      // first because SET precedes WHERE.
      if (insert)
        rc = ExecBound(db,
                       m_layout == k20110122 ? L"INSERT INTO  tblVersion values(?, ?)"
                                             : L"INSERT INTO  tblVersion values('2003', ?, ?)",
                       {versionType, value});
      else
        rc = ExecBound(db, SqlText(L"UPDATE tblVersion SET %s=? where %s=?", {L"VersionValue", L"VersionType"}),
                       {value, versionType});
      break;
    default:
      return 1;
  }
  return EngineFailed(rc) ? 0 : 1;
}

int CTabVersion::CheckDBVersion(int versionType, int versionValue, int createFlag) {
  CPz4DbMgr& mgr = CPz4DbMgr::Instance();
  IGXDatabase* db = mgr.GetDatabase();
  if (!db) return 0;
  // The check reads and writes as one unit, apart from every other table work.
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  std::vector<std::wstring> columns;
  ReadColumns(db, kVersion, columns);
  if (!DetectLayout(columns)) return 0;

  int target = versionValue;
  // Below 1 the wanted version comes from the ini file: DBVersion, then vValue if that gives 0,
  // then 2003.
  if (versionValue < 1) {
    std::wstring ini = L"Catalogia.ini";
    CPzPath::BuildExePath(ini);
    const std::filesystem::path file(zx::WideToUtf8(ini));
    target = zx::GetProfileInt(file, L"DbVersion", L"DBVersion", 0);
    if (target == 0) target = zx::GetProfileInt(file, L"DbVersion", L"vValue", 2003);
  }
  // For example, 20110121 wants k2003, 20110124 wants k20110122, and 20110126 or later wants
  // k20110126.
  const int wanted = target <= 20110121 ? k2003 : target <= 20110125 ? k20110122 : k20110126;

  if (m_layout == wanted) {
    if (m_layout == k2003) return 0;
    GxPtr<IGXRecordset> rs = QueryBound(
        db, SqlText(L"select %s from %s where %s=?", {L"VersionValue", kVersion, L"VersionType"}), {versionType});
    if (rs && !rs->IsEOF()) {
      const int stored = ReadIntAt(rs.get(), 0, k20110122);
      // Releases the recordset so that no read is open on the table during the write and the
      // commit.
      rs.reset();
      if (stored >= target) return 1;
      WriteVersion(db, versionType, target, 0);
    } else {
      rs.reset();
      WriteVersion(db, versionType, target, 1);
    }
    tx.Commit();
    return 0;
  }
  // Without the flag a table in another layout stays untouched. With it the old table is dropped,
  // and the rows of other version types go with it.
  if (!createFlag) return 0;
  if (RecreateTable(db, wanted)) WriteVersion(db, versionType, target, 1);
  tx.Commit();
  return 0;
}

// SQLite stores no SQL text for the indexes it makes itself for UNIQUE or PRIMARY KEY, so a
// positive length means a CREATE INDEX made this one.
int CTabVersion::IndexExists(IGXDatabase* db, const wchar_t* table, const wchar_t* name) {
  GxPtr<IGXRecordset> rs =
      QueryBound(db, L"select length(sql) from sqlite_master where type='index' AND tbl_name=? AND name=?",
                 {std::wstring(table), std::wstring(name)});
  if (!rs || rs->IsEOF()) return 0;
  return ReadIntAt(rs.get(), 0, 0) > 0 ? 1 : 0;
}

// Results are not checked: an index on a missing table fails, the loop goes on, and the next call
// tries it again.
void CTabVersion::CreateIndexes(IGXDatabase* db) {
  if (!db) return;
  for (const schema::IndexDef& index : schema::kIndexes)
    if (!IndexExists(db, index.table, index.name)) db->Execute(schema::CreateIndex(index).c_str());
}
