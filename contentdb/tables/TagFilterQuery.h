// Turns a set of selected tags into a sub-select of the object numbers that
// carry them: tags under one parent are alternatives, groups under different
// parents must all match. Kept on the caller's stack for one query.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

class CTagFilterQuery {
 public:
  void SetTags(const std::vector<tagTagItem>& tags) { m_tags = tags; }
  void SetTable(const std::wstring& table) { m_table = table; }
  // 1 and the statement when a table is set and a tag selected, its tag ids
  // appended to `values` in the order of its marks; else 0 and both
  // unchanged. The text holds only names.
  int BuildQuery(std::wstring& out, std::vector<pz4db::Value>& values) const;

 private:
  std::vector<tagTagItem> m_tags;
  std::wstring m_table;
};

// The index of the first row named `name` without regard to case, or -1.
int FindTagByName(const std::wstring& name, const std::vector<tagTagRow>& rows);
// Tags of a project's groups that are neither new nor known yet: the group
// names themselves (`rootsPass` non-zero, under the root) or the values
// under their group's tag.
void CollectNewTags(const std::vector<tagPrjTagGroup>& groups, std::vector<tagTagRow>& newTags,
                    const std::vector<tagTagRow>& knownTags, int rootsPass);
