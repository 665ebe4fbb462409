/*
 * Reads and writes themes, their tags and their contents through the table objects that CPz4DbMgr
 * hands out; each method returns 0 when its table object is missing. A theme's Seq ties the tables
 * together: filter rows pair it with tag ids as ObjID and TagID, and relation rows carry it as
 * TemplateId. AddThemes writes the three kinds of row inside one transaction, and the queries
 * follow the same links back with nested selects.
 */
#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "schema/Schema.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabTag.h"
#include "tables/TagFilterQuery.h"
#include "tables/TabContentRelation.h"
#include "tables/TabTheme.h"
#include "tools/DbTools.h"
#include "util/PZ4StrTool.h"
#include "util/PzDbg.h"

using namespace pz4db;

namespace {

CPz4DbMgr& Mgr() { return CPz4DbMgr::Instance(); }

// Tags under `parent` that a theme carries.
int32_t ThemeTags(int32_t parent, std::vector<tagTagRow>* out) {
  CTabTag* tags = Mgr().GetTabTag();
  if (!out || !tags || !Mgr().GetDatabase()) return 0;
  // The innermost select yields the Seq of the stored themes, the next one the TagIDs that filter
  // rows give them. A filter row whose ObjID matches no theme thus contributes no tag.
  const std::wstring themes = SqlText(L"(Select DISTINCT %s from %s )", {L"Seq", schema::kTheme});
  const std::wstring inner =
      SqlText(L"(Select DISTINCT %s  from %s where %s IN %s)", {L"TagID", schema::kThemeFilter, L"ObjID", themes});
  std::vector<tagTagRow> rows;
  const int n = tags->ReadRecords(
      SqlText(L"Select * from %s where %s=? and %s IN  %s ", {schema::kTag, L"ParentID", L"TagID", inner}), {parent},
      rows);
  // Only the fields the theme tool hands out; the others at their defaults.
  for (const tagTagRow& row : rows) {
    tagTagRow item;
    item.TagID = row.TagID;
    item.TagName = row.TagName;
    item.ParentID = row.ParentID;
    item.IconID = row.IconID;
    out->push_back(std::move(item));
  }
  // out is appended to, not cleared, and n is ReadRecords' answer, not the size of out.
  return n;
}

}  // namespace

int32_t CPz4ThemeDbTool::QueryRootTags(std::vector<tagTagRow>* out) { return ThemeTags(0, out); }

int32_t CPz4ThemeDbTool::QuerySubTags(int32_t parent, std::vector<tagTagRow>* out) { return ThemeTags(parent, out); }

int32_t CPz4ThemeDbTool::AddTag(std::vector<tagTagRow>* rows) {
  CTabTag* tags = Mgr().GetTabTag();
  if (!tags || !rows) return 0;
  return tags->AddTags(*rows, 1);
}

int32_t CPz4ThemeDbTool::AddThemes(const std::vector<tagThemeRow>* rows) {
  CTabTheme* themes = Mgr().GetTabTheme();
  if (!themes) return 0;
  if (!rows) return 1;
  std::vector<tagObjTagRow> filterRows;
  std::vector<tagContentRelationRow> contentRows;
  for (const tagThemeRow& row : *rows) {
    std::vector<std::wstring> ids;
    // TagIDs is a colon-separated list: a theme with Seq 5 and the text 3:7 gives the filter rows
    // (5, 3) and (5, 7). wcstol stops at the first character that is no digit and gives 0 for a
    // piece without a number.
    CPZ4StrTool::SplitString(row.TagIDs, L":", ids);
    for (const std::wstring& id : ids) {
      tagObjTagRow f;
      f.ObjID = row.Seq;
      f.TagID = static_cast<int32_t>(std::wcstol(id.c_str(), nullptr, 10));
      filterRows.push_back(f);
    }
    // Taken by value, because the link fields are overwritten with this theme's Seq and GUID while
    // the caller's rows are const.
    for (tagContentRelationRow c : row.Contents) {
      c.TemplateId = row.Seq;
      c.TemplateGuid = row.GUID;
      contentRows.push_back(std::move(c));
    }
  }
  CTabContentRelation* contents = Mgr().GetTabThemeContentRelation();
  CTabObjTagFilter* filters = Mgr().GetTabThemeFilter();
  IGXDatabase* db = Mgr().GetDatabase();
  // The lock for the whole transaction, so that no other thread's statement
  // lands inside it.
  CDbLock lock;
  // Declared after the lock and so destroyed before it: the transaction ends while the lock is
  // still held. With the two lines swapped, another thread could get in before it ends.
  CDbTransactionHolder tx(db, 1);
  themes->AddRecords(*rows, 0);
  if (contents) contents->AddRecords(contentRows, 0);
  if (filters) filters->AddRows(filterRows, 0);
  return 1;
}

int32_t CPz4ThemeDbTool::UpdateThemeStatus(const std::vector<tagThemeRow>* rows, int32_t) {
  CTabTheme* themes = Mgr().GetTabTheme();
  if (!themes) return 0;
  if (rows)
    for (const tagThemeRow& row : *rows) themes->UpdateStatus(row);
  return 1;
}

int32_t CPz4ThemeDbTool::Reserved(int32_t) { return Mgr().GetTabTheme() ? 1 : 0; }

int32_t CPz4ThemeDbTool::QueryThemesByGuid(const std::vector<std::wstring>* patterns, std::vector<tagThemeRow>* out) {
  CTabTheme* themes = Mgr().GetTabTheme();
  if (!themes || !patterns || !out) return 0;
  return themes->QueryByLike(*patterns, *out);
}

int32_t CPz4ThemeDbTool::QueryThemesBySeq(const std::vector<int32_t>* seqs, std::vector<tagThemeRow>* out) {
  CTabTheme* themes = Mgr().GetTabTheme();
  if (!themes || !seqs || !out) return 0;
  return themes->QueryBySeq(std::vector<int>(seqs->begin(), seqs->end()), *out);
}

int32_t CPz4ThemeDbTool::QueryRecord(const std::vector<tagTagItem>* tags, std::vector<tagThemeRow>* out) {
  PZDBG::CDbg3 trace(L"CPz4ThemeDbTool::QueryRecord");
  CTabTheme* themes = Mgr().GetTabTheme();
  if (!themes || !out) return 0;
  CTagFilterQuery filter;
  filter.SetTable(schema::kThemeFilter);
  if (tags) filter.SetTags(*tags);
  std::wstring sub;
  std::wstring sql;
  std::vector<Value> values;
  // With filter text, the themes whose Seq the subquery yields are read, and values carries what
  // BuildQuery filled in for binding. Without it the whole theme table is read.
  if (filter.BuildQuery(sub, values) && !sub.empty())
    sql = SqlText(L"Select * from %s where %s ", {schema::kTheme, L"Seq"}) + L" IN (" + sub + L")";
  else
    sql = SqlText(L"Select * from %s ", {schema::kTheme});
  return themes->ReadRecords(sql, values, *out);
}

int32_t CPz4ThemeDbTool::QueryThemeContents(int32_t seq, std::vector<tagContentRelationRow>* out) {
  if (seq < 1 || !out) return 0;
  CTabContentRelation* contents = Mgr().GetTabThemeContentRelation();
  if (!contents) return 0;
  return contents->ReadRecords(
      SqlText(L"Select * from %s where %s=?", {schema::kThemeContentRelation, L"TemplateId"}), {seq}, *out);
}

int32_t CPz4ThemeDbTool::QueryThemeTags(const wchar_t* guid, std::vector<tagTagItem>* out) {
  CTabTag* tags = Mgr().GetTabTag();
  if (!tags || !out || !guid) return 0;
  // Read from the inside out: the GUID gives the theme's seq, that gives the Tagids of its filter
  // rows, and those give the tag rows.
  return tags->QueryTagItems(
      L"Select * from tblTag where TagID IN\t\t\t(Select Tagid from tblThemeFilter where objid IN\t\t\t\t"
      L"(select seq from tblTheme where GUID = ?))",
      {std::wstring(guid)}, *out);
}
