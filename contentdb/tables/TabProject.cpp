#include "tables/TabProject.h"

#include <tuple>

#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "tables/TabMaterial.h"
#include "util/PzDbg.h"

using namespace pz4db;
using schema::kPrjContentsRelation;
using schema::kProject;

int IsLaterTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.milliseconds) >
                 std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.milliseconds)
             ? 1
             : 0;
}

CTabProject::CTabProject() { CreateTableIfMissing(SqlText(L"select * from  %s limit 1", {kProject}), schema::CreateProject()); }

namespace {

Value TextOrNull(const std::wstring& text) { return text.empty() ? Value(Null{}) : Value(text); }

}  // namespace

int CTabProject::AddProjects(std::vector<tagProjectRow>& rows) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  CDbTransactionHolder tx(1);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring insert = SqlText(
      L"insert into %s(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {kProject, L"Guid", L"Name", L"Thumb", L"ModuleID", L"ProjectType", L"TemplGuid", L"LocalPaht", L"ServerPath",
       L"ProjectDate", L"Invitation", L"InvitationMe", L"Verification", L"UpdateExpireDate", L"OrderExpireDatre"});
  const std::wstring seqOf = SqlText(L"select %s from %s where %s =?", {L"Seq", kProject, L"Guid"});
  int ok = 1;
  for (tagProjectRow& r : rows) {
    const int rc = RunBound(st.get(), insert,
                            {TextOrNull(r.Guid), r.Name, TextOrNull(r.Thumb), r.ModuleID, r.ProjectType,
                             TextOrNull(r.TemplGuid), TextOrNull(r.LocalPaht), TextOrNull(r.ServerPath),
                             TextOrNull(r.ProjectDate), TextOrNull(r.Invitation), TextOrNull(r.InvitationMe),
                             TextOrNull(r.Verification), TextOrNull(r.UpdateExpireDate),
                             TextOrNull(r.OrderExpireDatre)});
    if (EngineFailed(rc)) ok = 0;
    GxPtr<IGXRecordset> rs = QueryBound(db, seqOf, {r.Guid});
    if (rs && !rs->IsEOF()) ReadInt(rs.get(), L"Seq", r.Seq);
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabProject::Exists(const tagProjectRow& row) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  GxPtr<IGXRecordset> rs = QueryBound(db, SqlText(L"Select * from %s where %s = ?;", {kProject, L"Guid"}), {row.Guid});
  return rs && !rs->IsEOF() ? 1 : 0;
}

int CTabProject::UpdateProjects(const std::vector<tagProjectRow>& rows) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  CDbTransactionHolder tx(1);
  int ok = 1;
  for (const tagProjectRow& r : rows) {
    if (!Exists(r)) continue;
    std::wstring changes;
    std::vector<Value> values;
    auto add = [&](const wchar_t* column, Value value) {
      if (!changes.empty()) changes += L",";
      changes += SqlText(L"%s = ?", {column});
      values.push_back(std::move(value));
    };
    auto addText = [&](const wchar_t* column, const std::wstring& text) {
      if (!text.empty()) add(column, text);
    };
    addText(L"Name", r.Name);
    addText(L"Thumb", r.Thumb);
    addText(L"LocalPaht", r.LocalPaht);
    addText(L"ProjectDate", r.ProjectDate);
    if (r.ProjectType > 0) add(L"ProjectType", r.ProjectType);
    addText(L"Invitation", r.Invitation);
    addText(L"InvitationMe", r.InvitationMe);
    addText(L"Verification", r.Verification);
    addText(L"UpdateExpireDate", r.UpdateExpireDate);
    addText(L"OrderExpireDatre", r.OrderExpireDatre);
    if (changes.empty()) continue;  // nothing to change
    values.push_back(r.Guid);
    if (EngineFailed(ExecBound(db, SqlText(L"Update %s \n set %s where %s = ?;", {kProject, changes, L"Guid"}), values)))
      ok = 0;
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabProject::DeleteProjects(const std::vector<tagProjectRow>& rows) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  CDbTransactionHolder tx(1);
  int ok = 1;
  for (const tagProjectRow& r : rows) {
    if (!Exists(r)) continue;
    if (EngineFailed(ExecBound(db, SqlText(L"delete from %s where %s = ?;", {kProject, L"Guid"}), {r.Guid}))) ok = 0;
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabProject::DeleteByLocalPath(const std::vector<std::wstring>& paths) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  CDbTransactionHolder tx(1);
  int ok = 1;
  for (const std::wstring& path : paths)
    if (EngineFailed(ExecBound(db, SqlText(L"delete from %s where %s = ?;", {kProject, L"LocalPaht"}), {path}))) ok = 0;
  if (!tx.Commit()) ok = 0;
  return ok;
}

// ---- Relations ----

CTabPrjContentsRelation::CTabPrjContentsRelation() {
  CreateTableIfMissing(schema::Probe(kPrjContentsRelation), schema::CreatePrjContentsRelation());
}

void CTabPrjContentsRelation::RemoveStoredRelations(std::vector<tagPrjContentRow>& rows) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return;
  std::vector<tagPrjContentRow> kept;
  const std::wstring stored =
      SqlText(L"select * from  %s where %s=? and %s=?", {kPrjContentsRelation, L"ProjectGuid", L"ContentsGuid"});
  for (const tagPrjContentRow& row : rows) {
    bool repeat = false;
    for (const tagPrjContentRow& k : kept)
      repeat = repeat || (zx::EqualsNoCase(k.ProjectGuid, row.ProjectGuid) &&
                          zx::EqualsNoCase(k.ContentsGuid, row.ContentsGuid));
    if (repeat) continue;
    GxPtr<IGXRecordset> rs = QueryBound(db, stored, {row.ProjectGuid, row.ContentsGuid});
    if (rs && !rs->IsEOF()) continue;
    kept.push_back(row);
  }
  rows = kept;
}

int CTabPrjContentsRelation::AddRelations(std::vector<tagPrjContentRow>& rows, int inTransaction) {
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  RemoveStoredRelations(rows);
  if (rows.empty()) return 0;
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CDbTransactionHolder tx(inTransaction);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring insert = SqlText(L"insert into %s values(?,?,?)", {kPrjContentsRelation});
  int ok = 1;
  for (const tagPrjContentRow& r : rows)
    if (EngineFailed(RunBound(st.get(), insert, {r.ProjectGuid, r.ContentsGuid, r.Auther}))) ok = 0;
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabPrjContentsRelation::FindRelationsInText(const wchar_t* text, std::vector<tagPrjContentRow>& out) {
  if (!text) return 0;
  PZDBG::MyOutPutPrintW(L"%s\n", text);
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  GxPtr<IGXRecordset> rs =
      QueryBound(db, SqlText(L"select * from  %s where %s=?", {kPrjContentsRelation, L"ProjectGuid"}), {std::wstring(text)});
  int n = 0;
  for (; rs && !rs->IsEOF(); rs->MoveNext(), ++n) {
    tagPrjContentRow row;
    row.ProjectGuid = ReadText(rs.get(), L"ProjectGuid");
    row.ContentsGuid = ReadText(rs.get(), L"ContentsGuid");
    row.Auther = ReadText(rs.get(), L"Auther");
    out.push_back(std::move(row));
  }
  return n;
}
