/*
 * Turns selected tags into one SQL query for object ids, and works out which names in a list of
 * tag groups are still unknown. BuildQuery groups the selection by parent: an object needs at
 * least one tag from each group that remains. CollectNewTags uses FindTagByName, which ignores
 * case, to spot duplicates and to find parents.
 */
#include "tables/TagFilterQuery.h"

#include <map>

#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "tables/TabTag.h"

using namespace pz4db;

int CTagFilterQuery::BuildQuery(std::wstring& out, std::vector<Value>& values) const {
  if (m_table.empty() || m_tags.empty()) return 0;
  CTabTag* tags = CPz4DbMgr::Instance().GetTabTag();
  if (!tags) return 0;
  std::map<int, std::vector<int>> groups;
  for (const tagTagItem& item : m_tags) {
    // A negative ParentID has the table asked instead; a tag that is not stored there lands in
    // group 0.
    const int parent = item.ParentID < 0 ? tags->GetParentID(item.TagID) : item.ParentID;
    std::vector<int>& ids = groups[parent];
    bool seen = false;
    for (int id : ids) seen = seen || id == item.TagID;
    if (!seen) ids.push_back(item.TagID);
  }
  // A selected parent of other selected tags gives way to its children.
  for (const auto& [key, unused] : groups) {
    // Selecting 5 under 0, 7 and 8 under 5, and 9 under 2 gives the groups 0:{5}, 2:{9}, 5:{7,8}.
    // Key 5 empties group 0, which is skipped below, so the query is TagID 9 intersected with
    // TagID 7 or 8.
    for (auto& [other, ids] : groups) {
      bool removed = false;
      for (auto it = ids.begin(); it != ids.end(); ++it) {
        if (*it == key) {
          ids.erase(it);
          removed = true;
          break;
        }
      }
      if (removed) break;
    }
  }
  std::wstring sql;
  std::vector<Value> bound;
  for (const auto& [parent, ids] : groups) {
    if (ids.empty()) continue;
    std::wstring part = SqlText(L"select ObjID from %s where ", {m_table});
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) part += L" or ";
      part += SqlText(L"%s=?", {L"TagID"});
      bound.emplace_back(ids[i]);
    }
    if (!sql.empty()) sql += L" intersect ";
    sql += part;
  }
  if (sql.empty()) return 0;
  TraceSql(sql);
  out = sql;
  // The values follow the order of the marks. The statement in out is replaced while values is
  // extended; both stay untouched when 0 is returned.
  values.insert(values.end(), bound.begin(), bound.end());
  return 1;
}

int FindTagByName(const std::wstring& name, const std::vector<tagTagRow>& rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (zx::EqualsNoCase(rows[i].TagName, name)) return static_cast<int>(i);
  return -1;
}

void CollectNewTags(const std::vector<tagPrjTagGroup>& groups, std::vector<tagTagRow>& newTags,
                    const std::vector<tagTagRow>& knownTags, int rootsPass) {
  // Sees newTags by reference, so a name pushed a moment ago counts as known and a repeat is added
  // once.
  auto unknown = [&](const std::wstring& name) {
    return FindTagByName(name, newTags) < 0 && FindTagByName(name, knownTags) < 0;
  };
  for (const tagPrjTagGroup& group : groups) {
    if (rootsPass) {
      if (!unknown(group.Name)) continue;
      tagTagRow row;
      row.TagName = group.Name;
      row.ParentID = 0;
      newTags.push_back(row);
      continue;
    }
    // Looks in knownTags only, so group tags from a roots pass must be in that list with their ids
    // first; otherwise the value gets parent 0.
    const int parent = FindTagByName(group.Name, knownTags);
    for (const std::wstring& value : group.Values) {
      if (!unknown(value)) continue;
      tagTagRow row;
      row.TagName = value;
      row.ParentID = parent < 0 ? 0 : knownTags[static_cast<size_t>(parent)].TagID;
      newTags.push_back(row);
    }
  }
}
