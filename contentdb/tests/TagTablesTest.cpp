// Tags, filter rows and the tag-filter statement.
#include <gtest/gtest.h>

#include <algorithm>

#include "contentdb/Pz4DB.h"
#include "core/Pz4DbMgr.h"
#include "core/SqlText.h"
#include "platform/sql/Sqlite.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabTag.h"
#include "tables/TagFilterQuery.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using Strings = std::vector<std::string>;

// An id of 0 asks AddTags to pick one; any other id is used as given.
tagTagRow Tag(int id, int parent, const wchar_t* name, const wchar_t* title = L"", int sort = 0) {
  tagTagRow row;
  row.TagID = id;
  row.ParentID = parent;
  row.TagName = name;
  row.TagTitle = title;
  row.Sort = sort;
  return row;
}

tagTagItem Item(int id, int parent) {
  tagTagItem item;
  item.TagID = id;
  item.ParentID = parent;
  return item;
}

tagObjTagRow Filter(int obj, int tag) {
  tagObjTagRow row;
  row.ObjID = obj;
  row.TagID = tag;
  return row;
}

class TagTablesTest : public DbTest {
 protected:
  CTabTag& tags() { return *CPz4DbMgr::Instance().GetTabTag(); }
  CTabObjTagFilter& content() { return *CPz4DbMgr::Instance().GetTabContentFilter(); }

  // The object numbers the statement selects, ascending.
  std::vector<int> Select(const std::wstring& sql, const std::vector<pz4db::Value>& values) {
    std::vector<int> out;
    // The recordset is null when the query fails, which ends the loop at once and gives an empty
    // list.
    pz4db::GxPtr<IGXRecordset> rs = pz4db::QueryBound(CPz4DbMgr::Instance().GetDatabase(), sql, values);
    for (; rs && !rs->IsEOF(); rs->MoveNext()) out.push_back(pz4db::ReadIntAt(rs.get(), 0, -1));
    // The statements have no order of their own, so sorting keeps the comparisons independent of
    // how the engine walks the table.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TagTablesTest, BuildQueryIntersectsGroupsAndSelectsTheMatchingObjects) {
  std::vector<tagTagRow> rows = {Tag(3, 0, L"three"), Tag(4, 0, L"four"), Tag(11, 3, L"eleven"),
                                 Tag(12, 3, L"twelve"), Tag(21, 4, L"twentyone")};
  ASSERT_EQ(tags().AddTags(rows, 1), 1);
  // Objects 1, 2, 3 and 5 carry a tag under group 3 and objects 1, 2 and 4 the one under group 4.
  // Only 1 and 2 are in both sets.
  std::vector<tagObjTagRow> filters = {Filter(1, 11), Filter(1, 21), Filter(2, 12), Filter(2, 21),
                                       Filter(3, 11), Filter(4, 21), Filter(5, 12)};
  ASSERT_EQ(content().AddRows(filters, 1), 1);

  CTagFilterQuery query;
  query.SetTable(L"tblContentFilter");
  query.SetTags({Item(11, 3), Item(12, 3), Item(21, 4)});
  std::wstring sql;
  std::vector<pz4db::Value> ids;
  // Tags of one parent are alternatives joined by "or", while different parents are intersected.
  // The ids come out in the order of the question marks, as they are bound by position.
  ASSERT_EQ(query.BuildQuery(sql, ids), 1);
  EXPECT_EQ(sql,
            L"select ObjID from tblContentFilter where TagID=? or TagID=? intersect select ObjID from "
            L"tblContentFilter where TagID=?");
  EXPECT_EQ(ids, (std::vector<pz4db::Value>{11, 12, 21}));
  EXPECT_EQ(Select(sql, ids), (std::vector<int>{1, 2}));

  // A selected parent gives way to its selected child; -1 finds the stored parent.
  query.SetTags({Item(3, 0), Item(11, 3)});
  // The same vector is used again, so the ids of the last statement have to go before new ones are
  // collected.
  ids.clear();
  ASSERT_EQ(query.BuildQuery(sql, ids), 1);
  EXPECT_EQ(sql, L"select ObjID from tblContentFilter where TagID=?");
  EXPECT_EQ(ids, (std::vector<pz4db::Value>{11}));
  // The stored parent of 12 is 3, so it joins the group of 11. Treated as a group of its own it
  // would be intersected with 11, and no object here carries both.
  query.SetTags({Item(11, 3), Item(12, -1)});
  ids.clear();
  ASSERT_EQ(query.BuildQuery(sql, ids), 1);
  EXPECT_EQ(sql, L"select ObjID from tblContentFilter where TagID=? or TagID=?");
  EXPECT_EQ(ids, (std::vector<pz4db::Value>{11, 12}));

  std::wstring untouched = L"x";
  std::vector<pz4db::Value> none;
  // With no tags or no table there is no statement to build: the result is 0 and neither output is
  // touched, so a caller must check it before running the text.
  query.SetTags({});
  EXPECT_EQ(query.BuildQuery(untouched, none), 0);
  CTagFilterQuery noTable;
  noTable.SetTags({Item(11, 3)});
  EXPECT_EQ(noTable.BuildQuery(untouched, none), 0);
  EXPECT_EQ(untouched, L"x");
  EXPECT_TRUE(none.empty());
}

TEST_F(TagTablesTest, TextsAreStoredVerbatim) {
  const std::wstring odd = L"new \"t\" 'x'";
  std::vector<tagTagRow> rows = {Tag(0, 0, odd.c_str(), odd.c_str())};
  void* out = nullptr;
  ASSERT_EQ(QueryDBInterface(&IID_IPz4TagDbTool, &out), S_OK);
  auto* tool = static_cast<IPz4TagDbTool*>(out);
  // The chosen id is written back into the caller's row, which the comparison with found relies on
  // below.
  EXPECT_EQ(tool->AddTag(&rows), 1);
  tagTagRow found;
  ASSERT_EQ(tags().FindByName(odd, found), 1);
  EXPECT_EQ(found.TagTitle, odd);
  EXPECT_EQ(found.TagID, rows[0].TagID);
  // The quotes would make the condition true for every row if the name became part of the
  // statement; as a bound text it matches nothing.
  ASSERT_EQ(tags().FindByName(L"x\" or \"1\"=\"1", found), 0);
  std::vector<tagTagRow> all;
  // The new tag and the root that every new database holds.
  EXPECT_EQ(tool->QueryAllTags(&all), 2);
  // QueryDBInterface hands out a reference, which the caller has to give back.
  tool->Release();
}

TEST_F(TagTablesTest, RowsWithIdZeroGetFreshIdsAndNeverTouchTheRoot) {
  std::vector<tagTagRow> rows = {Tag(0, 0, L"a", L"A", 5), Tag(0, 0, L"b", L"B", 6)};
  ASSERT_EQ(tags().AddTags(rows, 1), 1);
  EXPECT_NE(rows[0].TagID, 0);
  EXPECT_NE(rows[1].TagID, 0);
  EXPECT_NE(rows[0].TagID, rows[1].TagID);
  // Id 0 belongs to the root row. A row written with its 0 unchanged would collide with the root
  // or replace it, so the stored root must look as it did at first.
  EXPECT_EQ(Rows(DbFile(), "select * from tblTag where TagID=0"), Strings{"0|root|0||root|0"});
  // A name already stored gives back its id.
  std::vector<tagTagRow> again = {Tag(0, 0, L"a", L"other")};
  ASSERT_EQ(tags().AddTags(again, 1), 1);
  EXPECT_EQ(again[0].TagID, rows[0].TagID);
  // A parent of 0 places the tag directly under the root.
  EXPECT_EQ(tags().GetParentID(rows[0].TagID), 0);
}

TEST_F(TagTablesTest, AStoredIdGetsOnlyItsTitleAndSortOrder) {
  std::vector<tagTagRow> rows = {Tag(7, 0, L"seven", L"Seven", 1)};
  ASSERT_EQ(tags().AddTags(rows, 1), 1);
  // For id 7 only the title "Sieben" and the sort order 9 are taken; name, parent and icon stay as
  // stored. Id 8 brings a name that is already there, so it isn't added, and the call still gives
  // 1.
  std::vector<tagTagRow> update = {Tag(7, 3, L"renamed", L"Sieben", 9), Tag(8, 0, L"seven", L"dup")};
  update[0].IconID = L"icon";
  ASSERT_EQ(tags().AddTags(update, 0), 1);
  EXPECT_EQ(Rows(DbFile(), "select * from tblTag where TagID>0"), Strings{"7|seven|0||Sieben|9"});
  EXPECT_EQ(update[0].TagName, L"renamed");  // the caller's explicit rows stay as they were
  // An unknown id gives 0, the same answer as a tag directly under the root, so the result doesn't
  // tell whether a tag exists.
  EXPECT_EQ(tags().GetParentID(12345), 0);
}

TEST_F(TagTablesTest, AddRowsDropsRepeatsAndStoredPairs) {
  std::vector<tagObjTagRow> stored = {Filter(5, 8)};
  ASSERT_EQ(content().AddRows(stored, 1), 1);
  // The second 5|7 repeats the first and 5|8 is already stored. Both are taken out of the caller's
  // vector, which then holds just the row that was added.
  std::vector<tagObjTagRow> rows = {Filter(5, 7), Filter(5, 7), Filter(5, 8)};
  ASSERT_EQ(content().AddRows(rows, 1), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ObjID, 5);
  EXPECT_EQ(rows[0].TagID, 7);
  EXPECT_EQ(Rows(DbFile(), "select * from tblContentFilter order by TagID"), (Strings{"5|7", "5|8"}));
  std::vector<tagObjTagRow> only = {Filter(5, 8)};
  // When all rows are dropped there is nothing to write and the result is 0, so 0 alone doesn't
  // mean that the engine failed.
  EXPECT_EQ(content().AddRows(only, 1), 0);
  // Deletes by object number, so both tags of object 5 go at once.
  EXPECT_EQ(content().DeleteRecords({5}, 1), 1);
  EXPECT_TRUE(Rows(DbFile(), "select * from tblContentFilter").empty());
}

TEST_F(TagTablesTest, EngineFailuresAreReportedAndRefusalsAreNot) {
  std::vector<tagTagRow> rows = {Tag(0, 0, L"kept")};
  ASSERT_EQ(tags().AddTags(rows, 1), 1);
  // "kept" is already stored and "also" is new: the repeated name doesn't stop the other row or
  // change the result.
  std::vector<tagTagRow> refused = {Tag(0, 0, L"kept"), Tag(0, 0, L"also")};
  EXPECT_EQ(tags().AddTags(refused, 1), 1);
  for (int code : {zx::sql::kFull, zx::sql::kIoErr}) {
    // The fault lasts for one round of the loop, so both additions below run into it, and it is
    // gone again before the file is read.
    zx::sql::ScopedSqlFault fault(code);
    std::vector<tagTagRow> more = {Tag(0, 0, L"lost1"), Tag(0, 0, L"lost2")};
    EXPECT_EQ(tags().AddTags(more, 1), 0) << code;
    std::vector<tagObjTagRow> filters = {Filter(1, 2)};
    EXPECT_EQ(content().AddRows(filters, 1), 0) << code;
  }
  // The root, "kept" and "also". Nothing of the failed additions may remain, not even the first
  // row of a batch.
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblTag"), Strings{"3"});
  EXPECT_TRUE(Rows(DbFile(), "select * from tblContentFilter").empty());
}

TEST(TagHelpersTest, CollectNewTagsMakesRootsThenValuesUnderTheirGroup) {
  std::vector<tagTagRow> known = {Tag(0, 0, L"root"), Tag(4, 0, L"Module")};
  std::vector<tagPrjTagGroup> groups(2);
  groups[0].Name = L"printmode";
  groups[0].Values = {L"local"};
  groups[1].Name = L"module";
  groups[1].Values = {L"Books", L"books"};
  std::vector<tagTagRow> fresh;
  // With a last argument of 1 the group names are collected as tags directly under the root, and
  // with 0 the values inside the groups. The two passes can't be swapped, because values need the
  // id of their group.
  CollectNewTags(groups, fresh, known, 1);
  ASSERT_EQ(fresh.size(), 1u);  // "module" is known without regard to case
  EXPECT_EQ(fresh[0].TagName, L"printmode");
  // Plays the part of storing the new group: it gets an id and joins the known tags, where the
  // second pass looks up the parent.
  fresh[0].TagID = 9;
  known.push_back(fresh[0]);
  fresh.clear();
  CollectNewTags(groups, fresh, known, 0);
  // "Books" and "books" differ only in case, so the first spelling is kept and the second dropped.
  // With "local" that makes two.
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].TagName, L"local");
  EXPECT_EQ(fresh[0].ParentID, 9);
  EXPECT_EQ(fresh[1].TagName, L"Books");
  EXPECT_EQ(fresh[1].ParentID, 4);
  // The result is the position in the list, not the TagID: "Module" has id 4 but stands at index
  // 1. Since 0 is a valid position, a miss is -1.
  EXPECT_EQ(FindTagByName(L"MODULE", known), 1);
  EXPECT_EQ(FindTagByName(L"none", known), -1);
}

}  // namespace
