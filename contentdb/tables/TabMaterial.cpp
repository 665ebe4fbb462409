/*
 * Keeps the material table: it inserts new materials, updates the status and corner space of
 * stored ones, and reads rows back without repeating a Seq. The write methods go through
 * CheckRecordExists, which both tests for a Seq and applies the update, so a row reaches the
 * insert only when that check says it is not stored. The queries end in one ReadRecords, which
 * fills the caller's list and can leave out rows the host's current module does not show. The
 * database lock is taken in the methods that add or read, while CheckRecordExists relies on its
 * caller for it.
 */
#include "tables/TabMaterial.h"

#include <cwchar>
#include <iterator>
#include <unordered_set>

#include "core/DbLock.h"
#include "core/Pz4DbMgr.h"
#include "project/Pz4FrameWork.h"
#include "core/DbTransaction.h"
#include "schema/Schema.h"
#include "util/PzDbg.h"

using namespace pz4db;
using schema::kMaterial;

namespace {

// Fixed notation with six decimals: 12.5 is stored as "12.500000", and digits past the sixth
// decimal are lost. ReadRecords parses this text back.
std::wstring PriceText(double price) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%f", price);
  return text;
}

}  // namespace

CTabMaterial::CTabMaterial(IGXDatabase* db) : m_db(db) {
  CreateTableIfMissing(db, schema::Probe(kMaterial), schema::CreateMaterial());
}

// Takes no lock of its own, so a caller must hold CDbLock to keep the read and the update
// together. The result says only whether the row is stored; a failed update still gives 1 and
// shows only in `failed`.
int CTabMaterial::CheckRecordExists(IGXDatabase* db, const std::wstring& guid, int seq, int status, int cornerSpace,
                                    int update, bool* failed) {
  PZDBG::CDbg3 trace(L"CTabMaterial::CheckRecordExists...");
  if (!db || guid.empty() || seq == -1) return 0;
  GxPtr<IGXRecordset> rs =
      QueryBound(db, SqlText(L"SELECT Status,CornerSpace,GUID FROM %s WHERE Seq=? LIMIT 1", {kMaterial}), {seq});
  const bool exists = rs && !rs->IsEOF();
  if (!exists || !update) return exists ? 1 : 0;
  int32_t storedStatus = 0, storedCorner = 0;
  ReadInt(rs.get(), L"Status", storedStatus);
  ReadInt(rs.get(), L"CornerSpace", storedCorner);
  // The stored values are copied by now; releasing the recordset ends the read before the same row
  // is written.
  rs.reset();
  if (status == storedStatus && cornerSpace == storedCorner) return 1;
  // A lower status blocks the corner space as well: with 3 stored, an incoming 2 changes nothing,
  // while an incoming 3 with another corner space is written.
  if (status < storedStatus) return 1;
  const int rc = ExecBound(db, SqlText(L"UPDATE %s SET CornerSpace=?,Status=? WHERE Seq=?", {kMaterial}),
                           {cornerSpace, status, seq});
  if (EngineFailed(rc) && failed) *failed = true;
  return 1;
}

int CTabMaterial::AddMaterials(const std::vector<tagMaterialRow>& rows, int inTransaction) {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbTransactionHolder tx(db, inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  // Both lists grow in step, one mark per column, so three columns would give "a,b,c" and "?,?,?".
  std::wstring columns, marks;
  for (const wchar_t* column : schema::kMaterialInsertColumns) {
    if (!columns.empty()) {
      columns += L',';
      marks += L',';
    }
    columns += column;
    marks += L'?';
  }
  const std::wstring insert = SqlText(L"insert into %s(%s) values(%s)", {kMaterial, columns, marks});
  bool failed = false;
  for (const tagMaterialRow& r : rows) {
    // The check runs per row inside the loop, so a Seq repeated in the list finds the row inserted
    // just before and updates it instead of inserting it twice.
    if (CheckRecordExists(db, r.GUID, r.Seq, r.Status, r.CornerSpace, 1, &failed)) continue;
    // Values are bound by position: their order must follow schema::kMaterialInsertColumns, and a
    // column added there needs its value at the same place here.
    const int rc = RunBound(
        st.get(), insert,
        {r.GUID, r.PGUID, r.Layer, r.Mask, r.Mask2, r.PageIndex, r.ObjIndex, r.Corner, r.Edge, r.CornerSpace,
         r.Preview, r.ObjType, r.Color, r.ColorAttribute, r.ChinesePaintingInfo, r.TlbFile, r.Tiled,
         r.Basicframeinfo, r.ColorCgInfo, r.CustomXml, r.Url, PriceText(r.Price), r.Status, r.Version,
         r.SupportModIDs, r.Seq, r.lLayer, r.sLayer, r.lMask, r.sMask, r.lMask2, r.sMask2, r.IsOnlyInTemplate,
         r.Auther, r.Date});
    // A failed row does not stop the loop; the remaining rows are still tried and the commit still
    // follows, so a result of 0 does not mean that nothing was written.
    if (EngineFailed(rc)) failed = true;
  }
  if (!tx.Commit()) failed = true;
  return failed ? 0 : 1;
}

int CTabMaterial::UpdateMaterial(const std::vector<tagMaterialRow>& rows) {
  PZDBG::CDbg3 trace(L"CTabMaterial::UpdateMaterial vector...");
  std::vector<tagMaterialRow> fresh;
  bool failed = false;
  {
    // This block updates the stored rows and collects the others; the lock is released at its end,
    // and AddMaterials takes it again. Since AddMaterials repeats the check for each row, one
    // stored by another caller in between is not inserted twice.
    CDbLock lock;
    IGXDatabase* db = m_db;
    if (!db) return 0;
    for (const tagMaterialRow& r : rows)
      if (!CheckRecordExists(db, r.GUID, r.Seq, r.Status, r.CornerSpace, 1, &failed)) fresh.push_back(r);
  }
  if (!fresh.empty() && !AddMaterials(fresh, 1)) return 0;
  return failed ? 0 : 1;
}

int CTabMaterial::AddMaterial(const tagMaterialRow& row) {
  {
    CDbLock lock;
    IGXDatabase* db = m_db;
    if (!db) return 0;
    bool failed = false;
    // A stored row is finished here, and the result then reflects only whether its update failed.
    if (CheckRecordExists(db, row.GUID, row.Seq, row.Status, row.CornerSpace, 1, &failed)) return failed ? 0 : 1;
  }
  return AddMaterials({row}, 1);
}

int CTabMaterial::FindByKey(const std::wstring& key, tagMaterialRow& out) {
  const bool path = key.find_first_of(L":\\/") != std::wstring::npos;
  std::vector<tagMaterialRow> rows;
  // Filter 0: a single material is found even if the current module would not show it.
  ReadRecords(SqlText(L"select * from %s where %s = ? LIMIT 1", {kMaterial, path ? L"Layer" : L"GUID"}), {key}, 0,
              rows);
  if (rows.empty()) return 0;
  out = rows.front();
  return 1;
}

int CTabMaterial::QueryBySeqs(const std::vector<int>& seqs, std::vector<tagMaterialRow>& out) {
  const std::wstring sql = SqlText(L"select * from %s where %s = ? LIMIT 1", {kMaterial, L"Seq"});
  // All lookups append to the same list, so a Seq that is repeated or already in `out` adds
  // nothing, and one that is not stored is skipped silently.
  for (int seq : seqs) ReadRecords(sql, {seq}, 0, out);
  return static_cast<int>(out.size());
}

int CTabMaterial::QueryByType(int objType, int limit, std::vector<tagMaterialRow>& out) {
  // The engine applies the limit before the module filter and the Seq check, so fewer rows can
  // come back: of 10 fetched with 4 hidden, at most 6 are appended.
  return ReadRecords(SqlText(L"select * from %s where %s = ? limit ?", {kMaterial, L"ObjType"}), {objType, limit}, 1,
                     out);
}

int CTabMaterial::ReadRecords(const std::wstring& sql, int filter, std::vector<tagMaterialRow>& out) {
  return ReadRecords(sql, {}, filter, out);
}

int CTabMaterial::ReadRecords(const std::wstring& sql, const std::vector<Value>& values, int filter,
                              std::vector<tagMaterialRow>& out) {
  CDbLock lock;
  IGXDatabase* db = m_db;
  if (!db || sql.empty()) return 0;
  const size_t before = out.size();
  std::unordered_set<int32_t> seqs;
  // Seeding the set with the caller's rows is what keeps repeated calls on one list free of
  // duplicates.
  for (const tagMaterialRow& o : out) seqs.insert(o.Seq);
  GxPtr<IGXRecordset> rs = QueryBound(db, sql, values);
  if (!rs) return 0;
  // The text columns first, in the order of `fields` below, then the rest.
  static constexpr const wchar_t* kColumns[] = {
      L"GUID",      L"PGUID",     L"Layer",          L"lLayer",
      L"sLayer",    L"Mask",      L"lMask",          L"sMask",
      L"Mask2",     L"lMask2",    L"sMask2",         L"Corner",
      L"Edge",      L"Preview",   L"Color",          L"ColorAttribute",
      L"ChinesePaintingInfo",     L"TlbFile",        L"Basicframeinfo",
      L"ColorCgInfo", L"CustomXml", L"Url",          L"Version",
      L"SupportModIDs", L"Auther", L"Date",          L"Price",
      L"Seq",       L"PageIndex", L"ObjIndex",       L"ObjType",
      L"CornerSpace", L"Tiled",   L"Status",         L"IsOnlyInTemplate"};
  // Positions in kColumns: text columns take 0 to 25, Price 26, and the eight numbers 27 to 34.
  // Moving or adding a column means changing these too.
  constexpr size_t kPrice = 26, kSeq = 27;
  const ColumnReader columns(rs.get(), kColumns);
  std::wstring price;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    tagMaterialRow row;
    std::wstring* const fields[] = {&row.GUID,    &row.PGUID,          &row.Layer,   &row.lLayer,
                                    &row.sLayer,  &row.Mask,           &row.lMask,   &row.sMask,
                                    &row.Mask2,   &row.lMask2,         &row.sMask2,  &row.Corner,
                                    &row.Edge,    &row.Preview,        &row.Color,   &row.ColorAttribute,
                                    &row.ChinesePaintingInfo,          &row.TlbFile, &row.Basicframeinfo,
                                    &row.ColorCgInfo, &row.CustomXml,  &row.Url,     &row.Version,
                                    &row.SupportModIDs, &row.Auther,   &row.Date};
    int32_t* const numbers[] = {&row.Seq,         &row.PageIndex, &row.ObjIndex, &row.ObjType,
                                &row.CornerSpace, &row.Tiled,     &row.Status,   &row.IsOnlyInTemplate};
    // Checks the counts only. Two names swapped in kColumns but not in the pointer arrays would
    // still compile and fill the wrong fields.
    static_assert(std::size(fields) == kPrice && kSeq + std::size(numbers) == std::size(kColumns));
    for (size_t k = 0; k < std::size(fields); ++k) columns.Text(k, *fields[k]);
    for (size_t k = 0; k < std::size(numbers); ++k) columns.Int(kSeq + k, *numbers[k]);
    // Stored as text; read back so that a row round-trips.
    columns.Text(kPrice, price);
    // With no price text the row keeps its initial Price.
    if (!price.empty()) row.Price = std::wcstod(price.c_str(), nullptr);
    // A row rejected by the filter is not entered in the set, which holds the Seqs of listed rows
    // only.
    if (seqs.count(row.Seq)) continue;
    if (filter && !IsShownInModule(row)) continue;
    seqs.insert(row.Seq);
    out.push_back(std::move(row));
  }
  return static_cast<int>(out.size() - before);
}

namespace {
constexpr int32_t kModuleWithoutPaintings = 150;
}  // namespace

// Template-only materials are hidden everywhere. Without a framework or a current module the
// remaining ones are all shown.
int CTabMaterial::IsShownInModule(const tagMaterialRow& row) {
  if (row.IsOnlyInTemplate) return 0;
  // The host's module 150 has no use for the painting materials.
  IPz4FrameWork* frameWork = CPz4DbMgr::FrameWork();
  IPz4Module* module = frameWork != nullptr ? frameWork->GetCurModule() : nullptr;
  if (module != nullptr && module->GetModuleId() == kModuleWithoutPaintings) return row.ChinesePaintingInfo.empty() ? 1 : 0;
  return 1;
}
