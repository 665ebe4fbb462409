/*
 * Queries, adds, updates and deletes templates together with their tags, contents, sample images
 * and product relations, which live in tables of their own and refer to a template by its Seq.
 * Methods fetch the table objects from the manager, build the SQL or the rows and let the tables
 * run them; template rows that are read get their product relations through LoadRelations. Adding
 * and list updates work in batches, one transaction each, under the database lock, and the tables
 * have to be fetched before that lock is taken. An update writes everything when it is forced or
 * the version is newer, and otherwise only part of it.
 */
#include <algorithm>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabTag.h"
#include "tables/TagFilterQuery.h"
#include "tables/TabContentRelation.h"
#include "tables/TabProdTemplRelation.h"
#include "tables/TabSubProdTemplRelation.h"
#include "tables/TabTemplImageRelation.h"
#include "tables/TabTemplate.h"
#include "tools/DbTools.h"
#include "util/PZ4StrTool.h"
#include "util/PzDbg.h"

using namespace pz4db;

namespace {

// Templates per transaction: a list of 120 is handled as 50, 50 and 20.
constexpr size_t kBatch = 50;
// A module number for which QueryTemplateRecord lists the templates of all modules, provided no
// tag filter applies.
constexpr int kAllModules = 6888888;

CPz4DbMgr& Mgr() { return CPz4DbMgr::Instance(); }

// Turns a missing text into an empty one, so callers need a single test for both.
std::wstring QueryText(IContentQuery* query, int key) {
  const wchar_t* text = query->GetString(key);
  return text ? text : L"";
}

// Versions compare as decimal numbers, so 2.5 is newer than 2.45. An equal version is not newer.
bool IsNewer(const std::wstring& version, const std::wstring& stored) {
  return CPZ4StrTool::Str2Double(version) > CPZ4StrTool::Str2Double(stored);
}

// Which parts a batch update that is neither forced nor newer writes. The
// list is split at ":" (empty items dropped), so an item matches a marker
// with or without its leading ":"; the comparison ignores case. Each part is
// a flag: an item repeated, or two items naming the same marker, write that
// part once. Any other non-empty item selects the template row.
struct UpdatePartSet {
  bool row = false, products = false, subProducts = false;
};

// An empty text leaves all three flags false, and nothing is written. "tblProdTemplRelation:x"
// sets products through its first item and row through its second.
UpdatePartSet ParseUpdateParts(const std::wstring& parts) {
  UpdatePartSet set;
  std::vector<std::wstring> items;
  CPZ4StrTool::SplitString(parts, L":", items);
  for (std::wstring item : items) {
    if (zx::EqualsNoCase(item, L"tblProdTemplRelation"))
      set.products = true;
    else if (zx::EqualsNoCase(item, L"tblSubProdTemplRelation"))
      set.subProducts = true;
    else
      set.row = true;
  }
  return set;
}

}  // namespace

// Constructor and destructor count under the same name and must keep doing so, or the pair no
// longer balances.
CPz4TemplDbTool::CPz4TemplDbTool() { PZDBG::IncreasePair(L"CPz4TemplDbTool"); }
CPz4TemplDbTool::~CPz4TemplDbTool() { PZDBG::DecreasePair(L"CPz4TemplDbTool"); }

// Runs up to two selects per template, so the cost grows with the list. A table that is not
// available leaves its relations as they were, and the result is 1 either way.
int CPz4TemplDbTool::LoadRelations(std::vector<tagTemplateRow>& rows) {
  CTabProdTemplRelation* prod = Mgr().GetTabProdTemplRelation();
  CTabSubProdTemplRelation* sub = Mgr().GetTabSubProdTemplRelation();
  for (tagTemplateRow& row : rows) {
    if (prod)
      prod->ReadRecords(SqlText(L"Select * from %s where %s = ?", {schema::kProdTemplRelation, L"nTemplateID"}),
                        {row.Seq}, row.ProdRelations);
    if (sub)
      sub->ReadRecords(
          SqlText(L"Select * from %s where %s = ?", {schema::kSubProdTemplRelation, L"nTemplateID"}), {row.Seq},
          row.SubProdRelations);
  }
  return 1;
}

int32_t CPz4TemplDbTool::QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) {
  if (!query || !out) return 0;
  // Key 2 holds the module number; below 1 there is nothing to look up.
  const int module = query->GetInt(2);
  if (module < 1) return 0;
  CTabTag* tags = Mgr().GetTabTag();
  if (!tags) return 0;
  const std::wstring inner =
      SqlText(L"(Select DISTINCT %s  from %s where %s IN ( Select %s from %s where %s=?))",
              {L"TagID", schema::kTemplFilter, L"ObjID", L"Seq", schema::kTemplate, L"ModuleId"});
  const std::wstring sql =
      SqlText(L"Select * from %s where %s=? and %s IN  %s ", {schema::kTag, L"ParentID", L"TagID", inner});
  TraceSql(L"\n" + sql);
  // The 0 goes to the ParentID mark and restricts the result to root tags; the module goes to the
  // mark in the innermost select.
  return tags->QueryTagItems(sql, {0, module}, *out);
}

int32_t CPz4TemplDbTool::QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) {
  if (!query || !out) return 0;
  CTabTag* tags = Mgr().GetTabTag();
  if (!tags) return 0;
  const std::wstring byName = QueryText(query, 19);
  if (!byName.empty()) {
    tagTagRow found;
    // A tag named in text 19 replaces the parent argument. If no tag has that name, the argument
    // stays in force.
    if (tags->FindByName(byName, found)) parent = found.TagID;
  }
  const int module = query->GetInt(2);
  if (module < 1) return 0;
  // Texts 20 and 21 are the host's own SQL conditions: running them is the job.
  std::wstring sql = L"SELECT * FROM tblTag WHERE ParentID=? ";
  const std::wstring tagCondition = QueryText(query, 20);
  if (!tagCondition.empty()) sql += L"AND " + tagCondition;
  std::wstring inner = L" Select Seq from tblTemplate where ModuleId=? ";
  const std::wstring templCondition = QueryText(query, 21);
  if (!templCondition.empty()) inner += L"AND " + templCondition;
  // The host's conditions land around the two marks, and values bind by position as parent, then
  // module. A condition with a mark of its own would shift them, so it has to carry its values as
  // text.
  sql += L" AND TagID IN (SELECT DISTINCT TagID FROM tblTemplFilter WHERE ObjID IN (" + inner + L"))";
  TraceSql(L"\n" + sql + L"\n");
  return tags->QueryTagItems(sql, {parent, module}, *out);
}

// Looks for a root tag called "vendor", in any case, among those the query's module uses and
// returns its sub tags. Without such a tag the result is 0 and out is not touched.
int32_t CPz4TemplDbTool::QueryVendorTags(IContentQuery* query, std::vector<tagTagItem>* out) {
  std::vector<tagTagItem> roots;
  QueryRootTags(query, &roots);
  for (const tagTagItem& item : roots)
    if (zx::EqualsNoCase(item.TagName, L"vendor")) return QuerySubTags(query, item.TagID, out);
  return 0;
}

int32_t CPz4TemplDbTool::QueryTemplateRecord(IContentQuery* query, std::vector<tagTemplateRow>* out) {
  PZDBG::CDbg3 trace(L"CPz4TemplDbTool::QueryTemplateRecord");
  if (!query || !out) return 0;
  const int module = query->GetInt(2);
  if (module < 1) return 0;
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates) return 0;
  std::vector<tagTagItem> selected;
  query->GetTagFilters(&selected);
  CTagFilterQuery filter;
  filter.SetTable(schema::kTemplFilter);
  filter.SetTags(selected);
  std::wstring sub, sql;
  // The module's mark comes first in the statement, so its value is in the list before BuildQuery
  // is given that list for the filter's own values.
  std::vector<Value> values{module};
  if (filter.BuildQuery(sub, values) && !sub.empty()) {
    sql = SqlText(L"Select * from %s where %s=? and %s ", {schema::kTemplate, L"ModuleId", L"Seq"}) + L" IN (" + sub +
          L")";
  } else if (module == kAllModules) {
    sql = SqlText(L"Select * from %s", {schema::kTemplate});
    // This statement has no mark, so the module value must go.
    values.clear();
  } else {
    sql = SqlText(L"Select * from %s where %s=?", {schema::kTemplate, L"ModuleId"});
  }
  const std::wstring extra = QueryText(query, 21);
  if (!extra.empty()) sql += L" AND " + extra;
  TraceSql(L"\n<---\n" + sql + L"\n----->\n");
  const int n = templates->ReadRecords(sql, values, *out);
  // With 22 set to 1 the caller gets the number of rows and no relations. Otherwise the relations
  // are loaded and the result only tells whether there were rows.
  if (query->GetInt(22) == 1) return n;
  LoadRelations(*out);
  return n > 0 ? 1 : 0;
}

// Updates one template that is already stored. A null row, a missing table or an unknown Seq also
// gives 1, with nothing written.
int32_t CPz4TemplDbTool::UpdateTemplateInfo(const tagTemplateRow* row, int32_t force) {
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates || !row) return 1;
  // The tables before the database lock: the manager's opening lock comes first.
  CTabProdTemplRelation* prod = Mgr().GetTabProdTemplRelation();
  CTabSubProdTemplRelation* sub = Mgr().GetTabSubProdTemplRelation();
  IGXDatabase* db = Mgr().GetDatabase();
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  std::vector<tagTemplateRow> stored;
  templates->QueryBySeq({row->Seq}, stored);
  if (stored.empty()) return 1;
  // The version held in the table decides, so it is read inside the same lock and transaction as
  // the writes that follow.
  const bool full = force || IsNewer(row->Version, stored.front().Version);
  int result = 1;
  if (full) result = templates->UpdateRecord(*row, 0);
  // Relations are saved even when the version is not newer, but then with mode 1 in place of 0.
  // The template row itself is left alone in that case.
  if (prod) prod->SaveRecords(row->ProdRelations, full ? 0 : 1, 0);
  if (sub) sub->SaveRecords(row->SubProdRelations, full ? 0 : 1, 0);
  return result;
}

// Goes from the guid to the template's seq, from there to its filter rows, and from those to the
// tags.
int32_t CPz4TemplDbTool::QueryTemplTags(const wchar_t* guid, std::vector<tagTagItem>* out) {
  PZDBG::CDbg3 trace(L"CPz4TemplDbTool::QueryTemplTags");
  CTabTag* tags = Mgr().GetTabTag();
  if (!tags || !out || !guid) return 0;
  return tags->QueryTagItems(
      L"Select * from tblTag where TagID IN\t\t\t(Select Tagid from tblTemplFilter where objid IN\t\t\t\t"
      L"(select seq from tblTemplate where guid = ?))",
      {std::wstring(guid)}, *out);
}

int32_t CPz4TemplDbTool::AddTag(std::vector<tagTagRow>* rows) {
  CTabTag* tags = Mgr().GetTabTag();
  if (!tags || !rows) return 0;
  return tags->AddTags(*rows, 1);
}

// Spreads each template over six tables: the rows for the five related ones are gathered first,
// and then the whole batch is written in one transaction.
int32_t CPz4TemplDbTool::AddTemplate(const std::vector<tagTemplateRow>* rows) {
  PZDBG::CDbg3 trace(L"CPz4TemplDbTool::AddTemplate");
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates) return 0;
  if (!rows) return 1;
  CTabContentRelation* contents = Mgr().GetTabTemplContentRelation();
  CTabObjTagFilter* filters = Mgr().GetTabTemplFilter();
  CTabTemplImageRelation* images = Mgr().GetTabTemplImageRelation();
  CTabProdTemplRelation* prods = Mgr().GetTabProdTemplRelation();
  CTabSubProdTemplRelation* subs = Mgr().GetTabSubProdTemplRelation();
  IGXDatabase* db = Mgr().GetDatabase();
  for (size_t start = 0; start < rows->size(); start += kBatch) {
    const auto first = rows->begin() + static_cast<std::ptrdiff_t>(start);
    // Copied out because AddTemplates takes a whole list, not a range.
    const std::vector<tagTemplateRow> batch(first, first + static_cast<std::ptrdiff_t>(
                                                               std::min(kBatch, rows->size() - start)));
    std::vector<tagObjTagRow> filterRows;
    std::vector<tagContentRelationRow> contentRows;
    std::vector<tagTemplImageRow> imageRows;
    std::vector<tagProdTemplRow> prodRows;
    std::vector<tagSubProdTemplRow> subRows;
    for (const tagTemplateRow& row : batch) {
      std::vector<std::wstring> ids;
      // Tag IDs come as one text separated by colons: "12:15" gives two filter rows, for tags 12
      // and 15.
      CPZ4StrTool::SplitString(row.TagIDs, L":", ids);
      for (const std::wstring& id : ids) {
        tagObjTagRow f;
        f.ObjID = row.Seq;
        f.TagID = static_cast<int32_t>(std::wcstol(id.c_str(), nullptr, 10));
        filterRows.push_back(f);
      }
      for (const tagContentRelationRow& c : row.Contents) {
        tagContentRelationRow r = c;
        // The template's own Seq and guid overwrite whatever the content row carried, so it cannot
        // end up linked to another template.
        r.TemplateId = row.Seq;
        r.TemplateGuid = row.Guid;
        contentRows.push_back(std::move(r));
      }
      for (const std::wstring& img : row.SampleImgs) imageRows.push_back({row.Seq, row.Guid, img});
      // Product relations are copied as they are, unlike the contents above, so they must already
      // hold the right template number for LoadRelations to find them.
      prodRows.insert(prodRows.end(), row.ProdRelations.begin(), row.ProdRelations.end());
      subRows.insert(subRows.end(), row.SubProdRelations.begin(), row.SubProdRelations.end());
    }
    // Taken anew for each batch and only once its rows are ready, so other threads get their turn
    // between batches.
    CDbLock lock;
    // Declared after the lock, so the transaction holder is destroyed before the lock is released.
    CDbTransactionHolder tx(db, 1);
    if (contents) contents->AddRecords(contentRows, 0);
    if (filters) filters->AddRows(filterRows, 0);
    if (images) images->AddRecords(imageRows, 0);
    if (prods) prods->AddRecords(prodRows, 0);
    if (subs) subs->AddRecords(subRows, 0);
    templates->AddTemplates(batch, 0);
  }
  return 1;
}

// The same IDs work for all six tables because the related rows hold the template's Seq. A table
// that is not available is passed over, and an empty or null list counts as done.
int32_t CPz4TemplDbTool::DeleteTemplates(const std::vector<int32_t>* seqs) {
  if (!seqs || seqs->empty()) return 1;
  const std::vector<int> ids(seqs->begin(), seqs->end());
  if (CTabObjTagFilter* f = Mgr().GetTabTemplFilter()) f->DeleteRecords(ids, 1);
  if (CTabContentRelation* c = Mgr().GetTabTemplContentRelation()) c->DeleteRecords(ids, 1);
  if (CTabTemplate* t = Mgr().GetTabTemplate()) t->DeleteRecords(ids);
  if (CTabProdTemplRelation* p = Mgr().GetTabProdTemplRelation()) p->DeleteRecords(ids, 1);
  if (CTabSubProdTemplRelation* s = Mgr().GetTabSubProdTemplRelation()) s->DeleteRecords(ids, 1);
  if (CTabTemplImageRelation* i = Mgr().GetTabTemplImageRelation()) i->DeleteRecords(ids, 1);
  return 1;
}

int32_t CPz4TemplDbTool::UpdateTemplate(const std::vector<tagTemplateRow>* rows, int32_t force) {
  PZDBG::CDbg3 trace(L"CPz4TemplDbTool::UpdateTemplate");
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates) return 0;
  if (!rows) return 1;
  CTabProdTemplRelation* prods = Mgr().GetTabProdTemplRelation();
  CTabSubProdTemplRelation* subs = Mgr().GetTabSubProdTemplRelation();
  IGXDatabase* db = Mgr().GetDatabase();
  // Held across all batches, unlike in AddTemplate, so no other thread's change comes between the
  // batches of one update.
  CDbLock lock;
  for (size_t start = 0; start < rows->size(); start += kBatch) {
    const size_t end = std::min(rows->size(), start + kBatch);
    CDbTransactionHolder tx(db, 1);
    for (size_t k = start; k < end; ++k) {
      const tagTemplateRow& row = (*rows)[k];
      wchar_t stored[260] = {};
      // A template that is not stored is skipped, not added.
      if (!templates->QueryField(L"Version", row.Seq, stored, 260, nullptr)) continue;
      if (force || IsNewer(row.Version, stored)) {
        templates->UpdateRecord(row, 0);
        if (prods) prods->SaveRecords(row.ProdRelations, 0, 0);
        if (subs) subs->SaveRecords(row.SubProdRelations, 0, 0);
        continue;
      }
      // Reached only when the update is neither forced nor newer. With version 2.0 on both sides
      // and "tblProdTemplRelation" as the parts, just the product relations are saved, with mode
      // 1, and the template row stays as it is.
      const UpdatePartSet parts = ParseUpdateParts(row.UpdateParts);
      if (parts.row) templates->UpdateRecord(row, 0);
      if (parts.products && prods) prods->SaveRecords(row.ProdRelations, 1, 0);
      if (parts.subProducts && subs) subs->SaveRecords(row.SubProdRelations, 1, 0);
    }
  }
  return 1;
}

int32_t CPz4TemplDbTool::QueryTemplatesByGuid(const std::vector<std::wstring>* patterns,
                                              std::vector<tagTemplateRow>* out) {
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates || !patterns || !out) return 0;
  // The last argument picks what the patterns are matched against: 0 here for the guid, 1 in
  // QueryTemplatesByMapId.
  const int result = templates->QueryByLike(*patterns, *out, 0);
  LoadRelations(*out);
  return result;
}

int32_t CPz4TemplDbTool::QueryTemplatesBySeq(const std::vector<int32_t>* seqs, std::vector<tagTemplateRow>* out) {
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates || !seqs || !out) return 0;
  const int result = templates->QueryBySeq(std::vector<int>(seqs->begin(), seqs->end()), *out);
  LoadRelations(*out);
  return result;
}

int32_t CPz4TemplDbTool::QueryTemplatesByMapId(const std::vector<std::wstring>* patterns,
                                               std::vector<tagTemplateRow>* out) {
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates || !patterns || !out) return 0;
  const int result = templates->QueryByLike(*patterns, *out, 1);
  LoadRelations(*out);
  return result;
}

int32_t CPz4TemplDbTool::QueryAllTemplates(std::vector<tagTemplateRow>* out, int32_t withRelations) {
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates || !out) return 0;
  const int result = templates->QueryAll(*out);
  // Optional because it costs up to two more selects for each template in the table.
  if (withRelations) LoadRelations(*out);
  return result;
}

int32_t CPz4TemplDbTool::QueryTemplContents(int32_t seq, std::vector<tagContentRelationRow>* out) {
  // A Seq below 1 is turned away before any table is fetched.
  if (seq < 1 || !out) return 0;
  CTabContentRelation* contents = Mgr().GetTabTemplContentRelation();
  if (!contents) return 0;
  return contents->ReadRecords(
      SqlText(L"Select * from %s where %s=?", {schema::kTemplContentRelation, L"TemplateId"}), {seq}, *out);
}

int32_t CPz4TemplDbTool::QueryTemplImages(int32_t seq, std::vector<std::wstring>* out) {
  if (seq < 1 || !out) return 0;
  CTabTemplImageRelation* images = Mgr().GetTabTemplImageRelation();
  if (!images) return 0;
  std::vector<tagTemplImageRow> rows;
  const int n = images->ReadRecords(
      SqlText(L"Select * from %s where %s=?", {schema::kTemplImageRelation, L"TemplateId"}), {seq}, rows);
  // Callers only want the image texts, so the link rows are read into a local list and stripped
  // down.
  for (const tagTemplImageRow& row : rows) out->push_back(row.SampleImg);
  return n;
}

// Gives 1 only when a template with exactly this URL also has its IsDownload flag at 1. A template
// that is known but not flagged gives 0, the same as an unknown URL.
int32_t CPz4TemplDbTool::IsTemplateDownloaded(const wchar_t* url) {
  CTabTemplate* templates = Mgr().GetTabTemplate();
  if (!templates || !url) return 0;
  std::vector<tagTemplateRow> rows;
  templates->ReadRecords(
      SqlText(L"Select * from %s where %s=? and %s=1", {schema::kTemplate, L"DownloadUrl", L"IsDownload"}),
      {std::wstring(url)}, rows);
  return rows.empty() ? 0 : 1;
}
