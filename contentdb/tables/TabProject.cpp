/*
 * Stores the list of saved projects and changes or deletes them, with the Guid as the key except
 * where rows are deleted by path. The writing methods share one pattern: take the lock, open a
 * transaction, handle the rows one by one, then commit. A failing row turns the result to 0 but
 * does not end the loop. Updates and deletes by Guid ask Exists first and pass over projects that
 * are not stored. A separate function compares two calendar times.
 */
#include "tables/TabProject.h"

#include <tuple>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "util/PzDbg.h"

using namespace pz4db;
using schema::kProject;

int IsLaterTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Tuples compare from the left, and the first difference decides: 1 February is later than 31
  // January of the same year because the month settles it before the day is looked at. Equal times
  // give 0.
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.milliseconds) >
                 std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.milliseconds)
             ? 1
             : 0;
}

CTabProject::CTabProject(IGXDatabase* db) : m_db(db) {
  CreateTableIfMissing(db, SqlText(L"select * from  %s limit 1", {kProject}), schema::CreateProject());
}

namespace {

// Stores an empty text as a database null. AddProjects uses it for every text but Name, which is
// bound as it is.
Value TextOrNull(const std::wstring& text) { return text.empty() ? Value(Null{}) : Value(text); }

}  // namespace

int CTabProject::AddProjects(std::vector<tagProjectRow>& rows) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  const std::wstring insert = SqlText(
      L"insert into %s(%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {kProject, L"Guid", L"Name", L"Thumb", L"ModuleID", L"ProjectType", L"TemplGuid", L"LocalPaht", L"ServerPath",
       L"ProjectDate", L"Invitation", L"InvitationMe", L"Verification", L"UpdateExpireDate", L"OrderExpireDatre"});
  // Seq is not among the inserted columns, so it is read back by Guid after each insert.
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
    // Runs even when the insert failed, so a project already stored under this Guid still gets its
    // Seq. If no row is found, r.Seq keeps its value.
    GxPtr<IGXRecordset> rs = QueryBound(db, seqOf, {r.Guid});
    if (rs && !rs->IsEOF()) ReadInt(rs.get(), L"Seq", r.Seq);
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

// Called by the methods below while they hold the lock, so CDbLock must allow the same thread to
// take it again.
int CTabProject::Exists(const tagProjectRow& row) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  GxPtr<IGXRecordset> rs = QueryBound(db, SqlText(L"Select * from %s where %s = ?;", {kProject, L"Guid"}), {row.Guid});
  return rs && !rs->IsEOF() ? 1 : 0;
}

int CTabProject::UpdateProjects(const std::vector<tagProjectRow>& rows) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  int ok = 1;
  for (const tagProjectRow& r : rows) {
    if (!Exists(r)) continue;
    std::wstring changes;
    std::vector<Value> values;
    // Adds the column and its value together, which keeps marks and values in step. Name and a
    // ProjectType of 2 give "Name = ?,ProjectType = ?" with two values.
    auto add = [&](const wchar_t* column, Value value) {
      if (!changes.empty()) changes += L",";
      changes += SqlText(L"%s = ?", {column});
      values.push_back(std::move(value));
    };
    auto addText = [&](const wchar_t* column, const std::wstring& text) {
      // An empty text means "leave as stored", so this method cannot clear a field.
      if (!text.empty()) add(column, text);
    };
    addText(L"Name", r.Name);
    addText(L"Thumb", r.Thumb);
    addText(L"LocalPaht", r.LocalPaht);
    addText(L"ProjectDate", r.ProjectDate);
    // Zero and negative types likewise mean no change.
    if (r.ProjectType > 0) add(L"ProjectType", r.ProjectType);
    addText(L"Invitation", r.Invitation);
    addText(L"InvitationMe", r.InvitationMe);
    addText(L"Verification", r.Verification);
    addText(L"UpdateExpireDate", r.UpdateExpireDate);
    addText(L"OrderExpireDatre", r.OrderExpireDatre);
    // Without this the statement would have an empty set list and fail.
    if (changes.empty()) continue;  // nothing to change
    // Must come last, since the mark for the Guid follows all those of the set list.
    values.push_back(r.Guid);
    if (EngineFailed(ExecBound(db, SqlText(L"Update %s \n set %s where %s = ?;", {kProject, changes, L"Guid"}), values)))
      ok = 0;
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabProject::DeleteProjects(const std::vector<tagProjectRow>& rows) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  int ok = 1;
  for (const tagProjectRow& r : rows) {
    // A project that is not stored is no failure; the result stays 1.
    if (!Exists(r)) continue;
    if (EngineFailed(ExecBound(db, SqlText(L"delete from %s where %s = ?;", {kProject, L"Guid"}), {r.Guid}))) ok = 0;
  }
  if (!tx.Commit()) ok = 0;
  return ok;
}

int CTabProject::DeleteByLocalPath(const std::vector<std::wstring>& paths) {
  IGXDatabase* db = m_db;
  if (!db) return 0;
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  int ok = 1;
  // No Exists check here: a path that matches no row simply deletes nothing, and one shared by
  // several rows deletes them all.
  for (const std::wstring& path : paths)
    if (EngineFailed(ExecBound(db, SqlText(L"delete from %s where %s = ?;", {kProject, L"LocalPaht"}), {path}))) ok = 0;
  if (!tx.Commit()) ok = 0;
  return ok;
}
