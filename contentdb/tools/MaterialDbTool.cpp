/*
 * Answers the host's questions about materials, their tags, bundles and project links, stores
 * materials with their tags, and serves the face cache in the same manner. A call fetches its
 * tables from the manager, returns 0 when one it cannot do without is missing, and leaves the
 * reading or writing to the table. The helpers at the top turn a query object into SQL text and a
 * list of values. Text and list must stay in step, since the values belong to the question marks
 * from left to right. A material's tags are found through a separate filter table, by the
 * material's Seq.
 */
#include <set>

#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "tables/TabMaterial.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabProject.h"
#include "tables/TabTag.h"
#include "tables/TagFilterQuery.h"
#include "tools/DbTools.h"
#include "util/PZ4StrTool.h"
#include "util/PzDbg.h"

using namespace pz4db;

namespace {

// The numbers under which the query object holds each condition. The host fills the object by the
// same numbers, so they cannot be changed here alone.
constexpr int32_t kKeyObjTypes = 1, kKeySeq = 7, kKeyLayer = 14, kKeyMask = 15, kKeyAuther = 16, kKeyProject = 17;

// Null becomes an empty string, because a std::wstring must not be built from null and
// QueryMaterial tells by empty() which conditions were given.
std::wstring QueryText(IContentQuery* query, int32_t key) {
  const wchar_t* text = query->GetString(key);
  return text ? std::wstring(text) : std::wstring();
}

// "ObjType=? or ObjType=?", in brackets when more than one; the types
// appended to `values`.
std::wstring TypeCondition(IContentQuery* query, std::vector<Value>& values) {
  std::vector<int32_t> types;
  query->GetIntList(kKeyObjTypes, &types);
  std::wstring text;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) text += L" or ";
    text += SqlText(L"%s=?", {L"ObjType"});
    values.emplace_back(types[i]);
  }
  // The brackets matter once another condition follows: AND binds tighter than OR, so without them
  // a tag filter would apply to the last type only. Types 3 and 5 give "(ObjType=? or ObjType=?)"
  // with the values 3, 5.
  return types.size() > 1 ? L"(" + text + L")" : text;
}

// The filter rows of a material's "a:b:c" tag list, each tag once.
void AppendFilterRows(const tagMaterialRow& row, std::vector<tagObjTagRow>& out) {
  if (row.TagIDs.empty()) return;
  std::vector<std::wstring> parts;
  CPZ4StrTool::SplitString(row.TagIDs, L":", parts);
  // The set is new for each material, so only repeats within one list are dropped: Seq 9 with
  // "1:2:1" gives the rows (9, 1) and (9, 2).
  std::set<int32_t> seen;
  for (const std::wstring& part : parts) {
    const int32_t id = static_cast<int32_t>(CPZ4StrTool::Str2Long(part.c_str()));
    if (!seen.insert(id).second) continue;
    tagObjTagRow filter;
    // The link uses the Seq the caller's row already carries, so it must be filled in before the
    // call.
    filter.ObjID = row.Seq;
    filter.TagID = id;
    out.push_back(filter);
  }
}

// Finds the children of one parent tag that are in use by materials of the query's types. The
// nested selects work from the inside out: types to material Seq, Seq to TagID in the filter
// table, TagID to the tag rows.
int32_t TagsOfTypes(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) {
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!tags || !out) return 0;
  // The parent goes in first because its question mark stands left of those for the types in the
  // finished text: parent 4 with types 3 and 5 binds 4, 3, 5.
  std::vector<Value> values{parent};
  const std::wstring seqs =
      SqlText(L"Select %s from %s where %s", {L"Seq", schema::kMaterial, TypeCondition(query, values)});
  const std::wstring tagIds =
      SqlText(L"Select DISTINCT %s from %s where %s IN (%s)", {L"TagID", schema::kContentFilter, L"ObjID", seqs});
  const std::wstring sql =
      SqlText(L"Select * from %s where %s =? AND %s IN (%s)", {schema::kTag, L"ParentID", L"TagID", tagIds});
  return tags->QueryTagItems(sql, values, *out);
}

}  // namespace

CPz4MaterialDbTool::CPz4MaterialDbTool() { PZDBG::IncreasePair(L"CPz4MaterialDbTool"); }
CPz4MaterialDbTool::~CPz4MaterialDbTool() { PZDBG::DecreasePair(L"CPz4MaterialDbTool"); }

int32_t CPz4MaterialDbTool::QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) {
  if (!query || !CPz4DbMgr::Instance().GetDatabase()) return 0;
  // Root tags are the ones whose ParentID is 0.
  return TagsOfTypes(query, 0, out);
}

int32_t CPz4MaterialDbTool::QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) {
  // The query is tested here because TagsOfTypes uses it without a test of its own.
  if (!query) return 0;
  return TagsOfTypes(query, parent, out);
}

// Takes two steps: it reads the root tags in use, then returns the children of the first one named
// "vendor" in any letter case. Without such a root the result is 0 and `out` stays as it was.
int32_t CPz4MaterialDbTool::QueryVendorTags(IContentQuery* query, std::vector<tagTagItem>* out) {
  std::vector<tagTagItem> roots;
  QueryRootTags(query, &roots);
  for (const tagTagItem& item : roots)
    if (zx::EqualsNoCase(item.TagName, L"vendor")) return QuerySubTags(query, item.TagID, out);
  return 0;
}

int32_t CPz4MaterialDbTool::QueryMaterialsByType(int32_t objType, int32_t limit, std::vector<tagMaterialRow>* out) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials || !out) return 0;
  return materials->QueryByType(objType, limit, *out);
}

int32_t CPz4MaterialDbTool::QueryPrjMaterials(std::wstring projectGuid, std::vector<tagMaterialRow>* out) {
  CTabPrjContentsRelation* relations = CPz4DbMgr::Instance().GetTabPrjContentsRelation();
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (projectGuid.empty() || !relations || !materials || !out) return 0;
  std::vector<tagPrjContentRow> rows;
  relations->FindRelationsInText(projectGuid.c_str(), rows);
  int32_t n = 0;
  // A link whose ContentsGuid finds no material is skipped. Found rows are added behind whatever
  // `out` already holds, and the result counts just the added ones.
  for (const tagPrjContentRow& row : rows) {
    tagMaterialRow material;
    if (!materials->FindByKey(row.ContentsGuid, material)) continue;
    out->push_back(std::move(material));
    ++n;
  }
  return n;
}

int32_t CPz4MaterialDbTool::QueryMaterialsByKey(const std::vector<std::wstring>* keys,
                                                std::vector<tagMaterialRow>* out) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials || !keys || !out) return 0;
  int32_t n = 0;
  // Rows come in the order of the keys, and a key given twice yields its material twice. An
  // unknown key leaves no gap, so the caller cannot pair keys and rows by position.
  for (const std::wstring& key : *keys) {
    tagMaterialRow row;
    if (!materials->FindByKey(key, row)) continue;
    out->push_back(std::move(row));
    ++n;
  }
  return n;
}

int32_t CPz4MaterialDbTool::QueryMaterialsBySeq(const std::vector<int32_t>* seqs, std::vector<tagMaterialRow>* out) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials || !seqs || !out) return 0;
  return materials->QueryBySeqs(*seqs, *out);
}

int32_t CPz4MaterialDbTool::QueryMaterial(IContentQuery* query, std::vector<tagMaterialRow>* out) {
  PZDBG::CDbg3 trace(L"CPz4MaterialDbTool::QueryMaterial");
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!query || !materials || !out) return 0;
  std::vector<int32_t> types;
  query->GetIntList(kKeyObjTypes, &types);
  const int32_t seq = query->GetInt(kKeySeq);
  const std::wstring layer = QueryText(query, kKeyLayer), mask = QueryText(query, kKeyMask),
                     auther = QueryText(query, kKeyAuther), project = QueryText(query, kKeyProject);
  std::vector<tagTagItem> selected;
  query->GetTagFilters(&selected);
  std::vector<Value> typeValues;
  const std::wstring types_ = TypeCondition(query, typeValues);

  CTagFilterQuery filter;
  filter.SetTable(schema::kContentFilter);
  filter.SetTags(selected);
  std::wstring filterSql;
  std::wstring sql;
  // The type values enter the list before the filter sees it, since the type condition stands left
  // of the filter's sub-select in the text.
  std::vector<Value> values = typeValues;
  // The first case that fits decides and the conditions of later cases are ignored: with types 3
  // and 5 and Seq 12 but no tag filter, the search goes by type and the 12 plays no part.
  if (filter.BuildQuery(filterSql, values)) {
    sql = SqlText(L"Select * from %s where %s and %s ", {schema::kMaterial, types_, L"Seq"}) + L"IN (" + filterSql + L")";
  } else if (!types.empty()) {
    sql = SqlText(L"Select * from %s where %s", {schema::kMaterial, types_});
  } else if (seq >= 1) {
    sql = SqlText(L"Select * from %s where %s=?", {schema::kMaterial, L"Seq"});
    // From here on the list is replaced, not extended, so that it holds exactly one value per
    // question mark of the chosen text.
    values = {seq};
  } else if (!layer.empty()) {
    sql = SqlText(L"Select * from %s where %s=? AND %s=?", {schema::kMaterial, L"Layer", L"Mask"});
    // The mask takes part even when the query gave none; a layer is not searched for alone.
    values = {layer, mask};
  } else if (!mask.empty() && !auther.empty() && !project.empty()) {
    // This case must be tested before the one with mask and project only, which would fit as well
    // and drop the Auther condition. The join through contentsguid limits the materials to those
    // linked to the project.
    sql = SqlText(
        L"select a.*, b.projectGuid from %s a, %s b where a.%s=? and a.%s=? and b.projectguid =? and "
        L"a.guid=b.contentsguid",
        {schema::kMaterial, schema::kPrjContentsRelation, L"Mask", L"Auther"});
    values = {mask, auther, project};
  } else if (!mask.empty() && !project.empty()) {
    sql = SqlText(
        L"select a.*, b.projectGuid from %s a, %s b where a.%s=? and b.projectguid =? and a.guid=b.contentsguid",
        {schema::kMaterial, schema::kPrjContentsRelation, L"Mask"});
    values = {mask, project};
  }
  return materials->ReadRecords(sql, values, 1, *out);
}

int32_t CPz4MaterialDbTool::QueryMaterialTags(const wchar_t* key, std::vector<tagTagItem>* out) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!materials || !tags || !key || !out) return 0;
  tagMaterialRow row;
  // The filter table knows materials by Seq and not by key, so the material is looked up first; an
  // unknown key gives 0.
  if (!materials->FindByKey(key, row)) return 0;
  return tags->QueryTagItems(SqlText(L"Select * from %s where %s IN (Select %s from %s where %s=?)",
                                     {schema::kTag, L"TagID", L"TagID", schema::kContentFilter, L"ObjID"}),
                             {row.Seq}, *out);
}

int32_t CPz4MaterialDbTool::QueryBundle(const wchar_t* guid, tagMaterialBundleRow* out) {
  CTabMaterialBundle* bundles = CPz4DbMgr::Instance().GetTabMaterialBundle();
  if (!bundles || !guid || !out) return 0;
  return bundles->QueryBundle(guid, *out);
}

int32_t CPz4MaterialDbTool::UpdateMaterials(const std::vector<tagMaterialRow>* rows) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials || !rows) return 0;
  return materials->UpdateMaterial(*rows);
}

int32_t CPz4MaterialDbTool::UpdateMaterialTags(const tagMaterialRow* row) {
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials || !row) return 0;
  std::vector<tagObjTagRow> filters;
  AppendFilterRows(*row, filters);
  if (CTabObjTagFilter* contentFilter = CPz4DbMgr::Instance().GetTabContentFilter(); contentFilter && !filters.empty())
    contentFilter->AddRows(filters, 1);
  materials->AddMaterial(*row);
  return 1;
}

int32_t CPz4MaterialDbTool::AddTag(std::vector<tagTagRow>* rows) {
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!tags || !rows) return 0;
  return tags->AddTags(*rows, 1);
}

int32_t CPz4MaterialDbTool::AddMaterial(std::vector<tagMaterialRow>* rows) {
  PZDBG::CDbg3 trace(L"CPz4MaterialDbTool::AddMaterial");
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials || !rows) return 0;
  std::vector<tagObjTagRow> filters;
  // The tags of all rows are gathered first, so the filter table is written in a single call. A
  // material without tags adds nothing to the list.
  for (const tagMaterialRow& row : *rows) AppendFilterRows(row, filters);
  if (CTabObjTagFilter* contentFilter = CPz4DbMgr::Instance().GetTabContentFilter(); contentFilter && !filters.empty())
    contentFilter->AddRows(filters, 1);
  // The table gets a copy, so nothing it does to the list reaches the caller's rows.
  return materials->AddMaterials(std::vector<tagMaterialRow>(*rows), 1);
}

// Reads and writes no rows; the result only tells whether the material table can be had.
int32_t CPz4MaterialDbTool::ReservedMaterial(int32_t) { return CPz4DbMgr::Instance().GetTabMaterial() ? 1 : 0; }

int32_t CPz4MaterialDbTool::QueryMaterialsBySeqList(std::vector<int32_t> seqs, std::vector<tagMaterialRow>* out) {
  // The list came by value, so its address is good for the length of this call.
  return QueryMaterialsBySeq(&seqs, out);
}

// ---- Face cache ----

int32_t CPz4FaceCacheDbTool::QueryFaceInfo(const wchar_t* picture, tagFaceCacheRow* out) {
  CTabFaceCache* faces = CPz4DbMgr::Instance().GetTabFaceCache();
  if (!faces || !picture || !out) return 0;
  return faces->GetFaceInfo(picture, *out);
}

int32_t CPz4FaceCacheDbTool::AddFaceInfo(const tagFaceCacheRow* row) {
  CTabFaceCache* faces = CPz4DbMgr::Instance().GetTabFaceCache();
  if (!faces || !row) return 0;
  return faces->AddFaceInfo(*row, 0);
}
