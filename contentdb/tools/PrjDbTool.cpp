/*
 * Answers project queries and adds, updates and removes project rows. A query carries its project
 * type as a condition code, which is taken off it and turned into bound SQL over the project,
 * filter and tag tables; ForEachRow runs that SQL with the database lock held and hands over one
 * row at a time. Writing by file goes the other way: ReadProjectFileRow opens the file a caller's
 * row points to and builds a new row from it, which the table objects then add, update or delete.
 * Added projects also get tags and filter rows, which the tag queries later depend on.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <map>

#include "contentdb/formats/PrjFileInfo.h"
#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "tables/TabMaterial.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabPrjContentsRelation.h"
#include "tables/TabProject.h"
#include "tables/TabTag.h"
#include "tables/TagFilterQuery.h"
#include "tools/DbTools.h"
#include "util/PzPath.h"

using namespace pz4db;

namespace {

// Keys of a query's module number, read with GetInt, and of its guid text, read with GetString.
constexpr int32_t kKeyModule = 9, kKeyGuid = 6;
// These serve both as condition codes on a query and as values of the ProjectType column, so
// changing one would lose the rows already stored under it.
constexpr int32_t kPrjLocal = 10002, kPrjLocalContents = 10003;
// Used for writing and for parsing, so both sides must change together. Month, day and hour are
// not padded: 2024-3-5 9:07:03. Such texts do not sort by time, 2024-10 coming before 2024-9,
// which is why sorting goes through ParseDate.
constexpr wchar_t kDateFormat[] = L"%d-%d-%d %d:%02d:%02d";

// The query's project type: the first condition code it holds, removed from
// it; 0 when it holds none.
int32_t ProjectType(IContentQuery* query, int32_t last) {
  // The lowest code wins. With last at 10002, a query that holds just 10003 gives 0 and keeps its
  // condition.
  for (int32_t code = 10000; code <= last; ++code) {
    tagTagItem item;
    if (!query->GetCondition(code, &item)) continue;
    query->RemoveCondition(code);
    return code;
  }
  return 0;
}

// Fields that the text does not supply stay 0, so an empty date becomes an all-zero time instead
// of an error.
SYSTEMTIME ParseDate(const std::wstring& text) {
  int v[6] = {};
  std::swscanf(text.c_str(), kDateFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  SYSTEMTIME t{};
  t.year = static_cast<uint16_t>(v[0]);
  t.month = static_cast<uint16_t>(v[1]);
  t.day = static_cast<uint16_t>(v[2]);
  t.hour = static_cast<uint16_t>(v[3]);
  t.minute = static_cast<uint16_t>(v[4]);
  t.second = static_cast<uint16_t>(v[5]);
  return t;
}

// Both kinds of slash count, whichever comes last: "a\b/c.x" gives "c.x". A path that ends in a
// slash gives an empty name.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Runs the statement under the database lock, one callback per row.
template <typename PerRow>
void ForEachRow(const std::wstring& sql, const std::vector<Value>& values, PerRow perRow) {
  // Fetched before the lock is taken, because the manager's opening lock has to come before the
  // database lock.
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return;
  CDbLock lock;
  // Declared after the lock, so it is destroyed first and the recordset never outlives the lock.
  GxPtr<IGXRecordset> rs = QueryBound(db, sql, values);
  // A null recordset means no callbacks, so callers see a failed statement as an empty result. The
  // callback runs with the lock held.
  for (; rs && !rs->IsEOF(); rs->MoveNext()) perRow(rs.get());
}

// Works from the inside out: projects of the query's type, then the tag IDs in their filter rows,
// then the tags among those that sit under parent. Found tags are appended to out, and the result
// counts just the appended ones.
int32_t TagsOfType(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) {
  if (!query || !out) return 0;
  const int32_t type = ProjectType(query, kPrjLocal);
  if (!type || !CPz4DbMgr::Instance().GetDatabase()) return 0;
  const std::wstring projects =
      SqlText(L"(Select DISTINCT %s from %s where %s=? )", {L"Seq", schema::kProject, L"ProjectType"});
  const std::wstring tagIds =
      SqlText(L"(Select DISTINCT %s  from %s where %s IN %s)", {L"TagID", schema::kProjectFilter, L"ObjID", projects});
  const std::wstring sql =
      SqlText(L"Select * from %s where %s=? and %s IN  %s ", {schema::kTag, L"ParentID", L"TagID", tagIds});
  int32_t n = 0;
  // Values bind by position: the ParentID mark stands in the outer select, ahead of the
  // ProjectType mark in the innermost one.
  ForEachRow(sql, {parent, type}, [&](IGXRecordset* rs) {
    tagTagItem item;
    ReadInt(rs, L"TagID", item.TagID);
    item.TagName = ReadText(rs, L"TagName").substr(0, 259);
    out->push_back(std::move(item));
    ++n;
  });
  return n;
}

// The content items of a project of type 10003, from its relations.
void AppendContents(tagProjectRow& row) {
  CTabPrjContentsRelation* relations = CPz4DbMgr::Instance().GetTabPrjContentsRelation();
  if (!relations) return;
  std::vector<tagPrjContentRow> links;
  relations->FindRelationsInText(row.Guid.c_str(), links);
  CTabMaterial* materials = CPz4DbMgr::Instance().GetTabMaterial();
  if (!materials) return;
  for (const tagPrjContentRow& link : links) {
    tagMaterialRow material;
    // The result is not tested: a link adds an item even when no material is found for it.
    materials->FindByKey(link.ContentsGuid, material);
    tagPrjContentItem item;
    item.ContentGuid = material.GUID;
    // An author stored with the link takes precedence over the material's own.
    item.Author = link.Auther.empty() ? material.Auther : link.Auther;
    item.Date = material.Date;
    item.Mask2 = material.Mask2;
    item.CustomXml = material.CustomXml;
    // Type 17 is text and any other type is read as a picture. Layer holds the text itself or the
    // picture's path accordingly, the same layout UpdateProjectFiles writes.
    if (material.ObjType == 17) {
      item.Kind = L"TEXT";
      item.IsPic = 0;
      item.Text = material.Layer;
      item.FileName = material.Mask;
    } else {
      item.Kind = L"PIC";
      item.IsPic = 1;
      item.PicPath = material.Layer;
      item.FileName = FileNamePart(material.Mask.empty() ? material.Layer : material.Mask);
    }
    row.Contents.push_back(std::move(item));
  }
}

// Stores the entries' rows, their new tags and their filter rows.
int32_t StoreProjects(std::vector<tagProjectRowEx>& entries) {
  CPz4DbMgr& mgr = CPz4DbMgr::Instance();
  CTabProject* projects = mgr.GetTabProject();
  CTabTag* tags = mgr.GetTabTag();
  CTabObjTagFilter* filter = mgr.GetTabProjectFilter();
  if (!projects || !tags || !filter) return 0;
  std::vector<tagTagRow> known, fresh;
  tags->QueryAll(known);
  std::vector<tagProjectRow> rows;
  for (const tagProjectRowEx& entry : entries) {
    rows.push_back(entry.Row);
    CollectNewTags(entry.TagGroups, fresh, known, 1);
  }
  projects->AddProjects(rows);
  // Filter rows refer to a project by its Seq, so the numbers are copied back after the insert.
  // Position i matches because rows got exactly one element per entry, in the same order.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].Row.Seq = rows[i].Seq;
  // Root tags are stored first and moved into known, and only then are the remaining tags
  // collected, so that the second collection already sees the new roots.
  for (int rootsPass : {1, 0}) {
    if (!rootsPass)
      for (const tagProjectRowEx& entry : entries) CollectNewTags(entry.TagGroups, fresh, known, 0);
    if (!fresh.empty()) tags->AddTags(fresh, 1);
    known.insert(known.end(), fresh.begin(), fresh.end());
    fresh.clear();
  }
  std::vector<tagObjTagRow> filterRows;
  auto addRow = [&](int32_t seq, const std::wstring& name) {
    const int at = FindTagByName(name, known);
    // A tag that is unknown or still has a negative ID gets no filter row.
    if (at < 0 || known[static_cast<size_t>(at)].TagID < 0) return false;
    tagObjTagRow row;
    row.ObjID = seq;
    row.TagID = known[static_cast<size_t>(at)].TagID;
    filterRows.push_back(row);
    return true;
  };
  for (const tagProjectRowEx& entry : entries) {
    for (const tagPrjTagGroup& group : entry.TagGroups) {
      // A group whose own tag is unknown is skipped together with its values.
      if (FindTagByName(group.Name, known) < 0) continue;
      // The project is linked to the group's tag as well as to each value, so root tag and sub tag
      // queries both reach it. Two groups with one value each give up to four filter rows.
      addRow(entry.Row.Seq, group.Name);
      for (const std::wstring& value : group.Values) addRow(entry.Row.Seq, value);
    }
  }
  if (!filterRows.empty()) filter->AddRows(filterRows, 1);
  return 1;
}

}  // namespace

// On success, sql selects the ObjIDs that pass the filter and ids has the values for its marks, in
// mark order. With no usable tag the result is 0 and both are left as they were, which the caller
// takes as no filtering.
int BuildProjectTagFilter(IContentQuery* query, std::wstring& sql, std::vector<int32_t>& ids) {
  std::vector<tagTagItem> selected;
  query->GetTagFilters(&selected);
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!tags || selected.empty()) return 0;
  std::map<int32_t, std::vector<int32_t>> groups;
  for (const tagTagItem& item : selected) {
    const int32_t parent = tags->GetParentID(item.TagID);
    // A tag with a negative parent is left out and does not make the whole filter fail.
    if (parent < 0) continue;
    std::vector<int32_t>& group = groups[parent];
    if (std::find(group.begin(), group.end(), item.TagID) == group.end()) group.push_back(item.TagID);
  }
  // One sub-select per group of alternatives and one per root-level tag,
  // intersected: a project must carry a tag of every group.
  const std::wstring select = SqlText(L"Select %s from %s where ", {L"ObjID", schema::kProjectFilter});
  std::wstring text;
  auto intersect = [&](const std::wstring& part) {
    if (!text.empty()) text += L" intersect ";
    text += select + part;
  };
  // With tags 5 and 6 under parent 2 and root tag 3 selected, this gives a part for 5 or 6,
  // intersected with a part for 3, and ids 5, 6, 3. Each ID must be pushed in the order its mark
  // is written.
  for (const auto& [parent, group] : groups) {
    // Root tags are not alternatives to each other, so they are left for the loop below, which
    // gives each its own part.
    if (parent == 0) continue;
    std::wstring part = L"(";
    for (size_t i = 0; i < group.size(); ++i) {
      if (i) part += L" or ";
      part += SqlText(L"%s=?", {L"TagID"});
      ids.push_back(group[i]);
    }
    intersect(part + L")");
  }
  if (auto roots = groups.find(0); roots != groups.end()) {
    for (int32_t id : roots->second) {
      intersect(SqlText(L"(%s=?)", {L"TagID"}));
      ids.push_back(id);
    }
  }
  if (text.empty()) return 0;
  sql = text;
  return 1;
}

// Returns false, with out untouched, when the path is empty or the file does not load. The kind
// decides how much of the caller's row is carried over.
bool ReadProjectFileRow(const tagProjectRow& caller, ProjectFileRead kind, tagProjectRow& out) {
  if (caller.LocalPaht.empty()) return false;
  // Given up through Release, so each return after this point has to call it.
  auto* info = new CPz4PrjFileInfoImp(caller.LocalPaht.c_str());
  if (!info->IsLoaded()) {
    info->Release();
    return false;
  }
  out = tagProjectRow();
  out.ModuleID = info->GetModuleID();
  out.ProjectType = info->GetPropertyInt(L"Type", kPrjLocal);
  // The information text always holds "Type", 0 when the project file had
  // none: such a project is a local one too, not one no query lists.
  if (out.ProjectType <= 0) out.ProjectType = kPrjLocal;
  wchar_t guid[260] = {};
  info->GetGuid(guid);
  out.Guid = guid;
  out.LocalPaht = caller.LocalPaht;
  // Only an update keeps a thumb supplied by the caller; otherwise the project file's own path
  // serves as the thumb.
  out.Thumb = kind == ProjectFileRead::Update && !caller.Thumb.empty() ? caller.Thumb : caller.LocalPaht;
  out.Name = FileNamePart(caller.LocalPaht);
  info->GetModuleName(&out.ModuleName);
  // For a removal the row only serves to find the stored project, so these texts stay empty.
  if (kind != ProjectFileRead::Remove) {
    out.Invitation = caller.Invitation;
    out.InvitationMe = caller.InvitationMe;
    out.Verification = caller.Verification;
    out.UpdateExpireDate = caller.UpdateExpireDate;
    out.OrderExpireDatre = caller.OrderExpireDatre;
  }
  struct stat st {};
  // The project date is the file's modification time in local time. If stat fails, the date stays
  // empty and the row is still returned.
  if (::stat(zx::WideToUtf8(caller.LocalPaht).c_str(), &st) == 0) {
    std::tm local{};
    const time_t when = st.st_mtime;
    localtime_r(&when, &local);
    wchar_t date[64];
    // The tm structure counts years from 1900 and months from 0, so 124 and 2 stand for March
    // 2024.
    std::swprintf(date, 64, kDateFormat, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    out.ProjectDate = date;
  }
  info->Release();
  return true;
}

// Root tags are those stored with parent 0.
int32_t CPz4PrjDbTool::QueryRootTags(IContentQuery* query, std::vector<tagTagItem>* out) {
  return TagsOfType(query, 0, out);
}

int32_t CPz4PrjDbTool::QuerySubTags(IContentQuery* query, int32_t parent, std::vector<tagTagItem>* out) {
  return TagsOfType(query, parent, out);
}

// Reuses tagTagItem as a pair: TagID carries the module number and TagName the project's path. The
// type is fixed at 10002, whatever condition the query holds.
int32_t CPz4PrjDbTool::QueryPrjPaths(IContentQuery* query, std::vector<tagTagItem>* out) {
  if (!query || !out) return 0;
  query->RemoveCondition(kPrjLocal);
  int32_t n = 0;
  ForEachRow(SqlText(L"Select * from %s where %s=? ", {schema::kProject, L"ProjectType"}), {kPrjLocal},
             [&](IGXRecordset* rs) {
               tagTagItem item;
               ReadInt(rs, L"ModuleID", item.TagID);
               item.TagName = ReadText(rs, L"LocalPaht");
               out->push_back(std::move(item));
               ++n;
             });
  return n;
}

int32_t CPz4PrjDbTool::QueryProjects(IContentQuery* query, std::vector<tagProjectRow>* rows) {
  if (!query || !rows) return 0;
  const int32_t type = ProjectType(query, kPrjLocalContents);
  if (!type || !CPz4DbMgr::Instance().GetDatabase()) return 0;
  std::wstring filter;
  std::vector<int32_t> ids;
  const bool filtered = BuildProjectTagFilter(query, filter, ids);
  // A local project's query lists the projects with their contents too.
  std::vector<Value> values =
      type == kPrjLocal ? std::vector<Value>{kPrjLocal, kPrjLocalContents} : std::vector<Value>{type};
  const std::wstring inner = SqlText(L"(Select * from %s where %s IN (%s) )",
                                     {schema::kProject, L"ProjectType", Marks(values.size())});
  std::wstring sql = filtered ? SqlText(L"Select * from (%s) where %s IN ( %s )", {inner, L"Seq", filter})
                              : SqlText(L"Select * from (%s) ", {inner});
  // The filter's marks come after those of the type list, so its IDs are appended after the type
  // values.
  values.insert(values.end(), ids.begin(), ids.end());
  // Without a tag filter the statement has no where yet, so the first condition must open it and
  // later ones join with "and".
  bool first = !filtered;
  auto condition = [&](const std::wstring& text) {
    sql += (first ? L"where " : L"and ") + text;
    first = false;
  };
  // A module of 0 or less and an empty guid put no restriction on the result.
  if (const int32_t module = query->GetInt(kKeyModule); module > 0) {
    condition(SqlText(L"%s=? ", {L"ModuleID"}));
    values.emplace_back(module);
  }
  if (const wchar_t* guid = query->GetString(kKeyGuid); guid && *guid) {
    condition(SqlText(L"%s=? ", {L"Guid"}));
    values.emplace_back(std::wstring(guid));
  }
  const std::wstring dataFolder = CPzPath::GetPz4AppDataFolder();
  ForEachRow(sql, values, [&](IGXRecordset* rs) {
    tagProjectRow row;
    ReadInt(rs, L"Seq", row.Seq);
    ReadInt(rs, L"ModuleID", row.ModuleID);
    ReadInt(rs, L"ProjectType", row.ProjectType);
    row.Name = ReadText(rs, L"Name").substr(0, 259);
    row.Guid = ReadText(rs, L"Guid").substr(0, 259);
    row.Thumb = ReadText(rs, L"Thumb").substr(0, 259);
    row.TemplGuid = ReadText(rs, L"TemplGuid").substr(0, 259);
    // Relative paths are taken from the app data folder, so "a/b" becomes that folder followed by
    // "/a/b". Paths that start with a slash stay as stored.
    if (std::wstring path = ReadText(rs, L"LocalPaht"); !path.empty())
      row.LocalPaht = path.front() == L'/' ? path : dataFolder + L"/" + path;
    // Texts of any length, each read whole once.
    for (auto [column, field] : {std::pair{L"ServerPath", &row.ServerPath}, {L"ProjectDate", &row.ProjectDate},
                                 {L"Invitation", &row.Invitation}, {L"InvitationMe", &row.InvitationMe},
                                 {L"Verification", &row.Verification}, {L"UpdateExpireDate", &row.UpdateExpireDate},
                                 {L"OrderExpireDatre", &row.OrderExpireDatre}}) {
      if (std::wstring text = ReadText(rs, column); !text.empty()) *field = std::move(text);
    }
    rows->push_back(std::move(row));
  });
  // Latest date first; projects with equal dates keep the order the database gave.
  std::stable_sort(rows->begin(), rows->end(), [](const tagProjectRow& a, const tagProjectRow& b) {
    return IsLaterTime(ParseDate(a.ProjectDate), ParseDate(b.ProjectDate)) == 1;
  });
  // Runs after the row walk has ended, so the further statements it needs are not issued inside an
  // open recordset.
  if (type == kPrjLocalContents)
    for (tagProjectRow& row : *rows) AppendContents(row);
  return static_cast<int32_t>(rows->size());
}

int32_t CPz4PrjDbTool::UpdateProjectFiles(const std::vector<tagProjectRow>* rows) {
  CPz4DbMgr& mgr = CPz4DbMgr::Instance();
  CTabProject* projects = mgr.GetTabProject();
  if (!rows || !projects) return 0;
  std::vector<tagProjectRow> fresh, stored;
  for (const tagProjectRow& caller : *rows) {
    tagProjectRow row;
    // Rows whose file cannot be read are passed over, and the others are still stored.
    if (!ReadProjectFileRow(caller, ProjectFileRead::Update, row)) continue;
    (projects->Exists(row) ? stored : fresh).push_back(std::move(row));
  }
  if (!fresh.empty()) projects->AddProjects(fresh);
  if (!stored.empty()) projects->UpdateProjects(stored);
  // Contents are taken from the first row alone, and they are linked to the guid in the caller's
  // row, not the one read from the file.
  if (rows->empty() || rows->front().Contents.empty()) return 1;
  const tagProjectRow& first = rows->front();
  std::vector<tagMaterialRow> materials;
  std::vector<tagPrjContentRow> relations;
  for (const tagPrjContentItem& item : first.Contents) {
    tagMaterialRow material;
    material.Seq = -1;
    const bool text = zx::EqualsNoCase(item.Kind, L"TEXT");
    // Any kind other than TEXT, in whatever case, is stored as 15 and comes back from
    // AppendContents as PIC.
    material.ObjType = text ? 17 : 15;
    material.Layer = text ? item.Text : item.PicPath;
    material.Mask = item.FileName;
    material.CustomXml = item.CustomXml;
    material.Mask2 = item.Mask2;
    material.GUID = item.ContentGuid;
    material.Auther = item.Author;
    material.Date = item.Date;
    materials.push_back(std::move(material));
    relations.push_back({first.Guid, item.ContentGuid, item.Author});
  }
  CTabPrjContentsRelation* relationTable = mgr.GetTabPrjContentsRelation();
  CTabMaterial* materialTable = mgr.GetTabMaterial();
  IGXDatabase* db = mgr.GetDatabase();
  // The lock for the whole transaction, so that no other thread's statement
  // lands inside it.
  CDbLock lock;
  CDbTransactionHolder tx(db, 1);
  if (relationTable) relationTable->AddRelations(relations, 0);
  if (materialTable) materialTable->AddMaterials(materials, 0);
  tx.Commit();
  return 1;
}

// Takes the list by value because StoreProjects writes the new Seq numbers into it; the caller
// does not get them back.
int32_t CPz4PrjDbTool::AddProjects(std::vector<tagProjectRowEx> entries) { return StoreProjects(entries); }

// A readable file is matched to its stored project through the row built from it, an unreadable
// one through its path. The result is 1 even when nothing matched.
int32_t CPz4PrjDbTool::RemoveProjectFiles(const std::vector<tagProjectRow>* rows) {
  CTabProject* projects = CPz4DbMgr::Instance().GetTabProject();
  if (!rows || !projects) return 0;
  std::vector<tagProjectRow> stored;
  std::vector<std::wstring> gone;
  for (const tagProjectRow& caller : *rows) {
    tagProjectRow row;
    if (ReadProjectFileRow(caller, ProjectFileRead::Remove, row)) {
      if (projects->Exists(row)) stored.push_back(std::move(row));
    } else if (!caller.LocalPaht.empty()) {
      // A file already deleted from disk is found by its stored path.
      gone.push_back(caller.LocalPaht);
    }
  }
  if (!stored.empty()) projects->DeleteProjects(stored);
  if (!gone.empty()) projects->DeleteByLocalPath(gone);
  return 1;
}

int32_t CPz4PrjDbTool::AddProjectFiles(const std::vector<tagProjectRow>* rows) {
  if (!rows) return 0;
  std::vector<tagProjectRowEx> entries;
  for (const tagProjectRow& caller : *rows) {
    tagProjectRowEx entry;
    if (!ReadProjectFileRow(caller, ProjectFileRead::Add, entry.Row)) continue;
    // These two groups make an added file reachable by tag: the fixed value "local" under
    // printmode, and its module's name under module.
    entry.TagGroups.push_back({L"", L"printmode", {L"local"}});
    entry.TagGroups.push_back({L"", L"module", {entry.Row.ModuleName}});
    entries.push_back(std::move(entry));
  }
  return StoreProjects(entries);
}
