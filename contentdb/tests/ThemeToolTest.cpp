// Themes through their tool.
#include <gtest/gtest.h>

#include <algorithm>

#include "contentdb/Pz4DB.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using Strings = std::vector<std::string>;

// Hands over one reference, which the caller must give back with Release. ASSERT macros work only
// in functions that return void, so a failure is recorded and the caller has to check for null.
IPz4ThemeDbTool* NewTool() {
  void* out = nullptr;
  EXPECT_EQ(QueryDBInterface(&IID_IPz4ThemeDbTool, &out), S_OK);
  return static_cast<IPz4ThemeDbTool*>(out);
}

tagThemeRow Theme(int32_t seq, const wchar_t* guid, const wchar_t* tags) {
  tagThemeRow row;
  row.Seq = seq;
  row.GUID = guid;
  row.TagIDs = tags;
  return row;
}

std::vector<int32_t> Seqs(const std::vector<tagThemeRow>& rows) {
  std::vector<int32_t> seqs;
  for (const auto& r : rows) seqs.push_back(r.Seq);
  std::sort(seqs.begin(), seqs.end());
  return seqs;
}

using ThemeToolTest = DbTest;

TEST_F(ThemeToolTest, EveryRequestGivesItsOwnObject) {
  IPz4ThemeDbTool* a = NewTool();
  IPz4ThemeDbTool* b = NewTool();
  ASSERT_NE(a, nullptr);
  // Both objects are alive at this point, so different addresses mean different objects. Each
  // Release then reaches 0, which shows that neither holds a reference for the other.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

TEST_F(ThemeToolTest, AddsQueriesAndKeepsTypes) {
  IPz4ThemeDbTool* tool = NewTool();
  ASSERT_NE(tool, nullptr);
  std::vector<tagTagRow> tags(3);
  tags[0].TagID = 3, tags[0].TagName = L"style";
  tags[1].TagID = 11, tags[1].ParentID = 3, tags[1].TagName = L"warm";
  tags[2].TagID = 12, tags[2].ParentID = 3, tags[2].TagName = L"cold";
  ASSERT_EQ(tool->AddTag(&tags), 1);
  // The second row repeats Seq 1. It is dropped without failing the call, and the first row with
  // that number, A-1, is the one stored.
  std::vector<tagThemeRow> rows = {Theme(1, L"A-1", L"3:11"), Theme(1, L"dup", L""), Theme(2, L"A-2", L"3:12"),
                                   Theme(3, L"B\"3", L"")};
  // An explicit type must survive, while the other themes keep the default of 14 that a new row
  // starts with.
  rows[0].Type = 3;
  tagContentRelationRow content;
  content.ContentId = 9;
  content.ContentGuid = L"C";
  rows[0].Contents = {content};
  EXPECT_EQ(tool->AddThemes(&rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select Seq,GUID,Type from tblTheme order by Seq"),
            (Strings{"1|A-1|3", "2|A-2|14", "3|B\"3|14"}));
  EXPECT_EQ(Rows(DbFile(), "select TemplateId,ContentId,TemplateGuid from tblThemeContentRelation"),
            Strings{"1|9|A-1"});

  std::vector<tagThemeRow> out;
  // A null tag list means no filter, and the result is the number of rows.
  EXPECT_EQ(tool->QueryRecord(nullptr, &out), 3);
  EXPECT_EQ(Seqs(out), (std::vector<int32_t>{1, 2, 3}));
  // Seqs sorts a list of its own, so out keeps the order of the query and its first row has to be
  // theme 1.
  EXPECT_EQ(out[0].Type, 3);
  out.clear();
  std::vector<tagTagItem> selected(1);
  selected[0].TagID = 11;
  selected[0].ParentID = 3;
  EXPECT_EQ(tool->QueryRecord(&selected, &out), 1);
  EXPECT_EQ(Seqs(out), std::vector<int32_t>{1});

  std::vector<std::wstring> patterns = {L"B\"3"};
  out.clear();
  EXPECT_EQ(tool->QueryThemesByGuid(&patterns, &out), 1);
  EXPECT_EQ(Seqs(out), std::vector<int32_t>{3});

  std::vector<tagTagItem> themeTags;
  EXPECT_EQ(tool->QueryThemeTags(L"A-2", &themeTags), 2);
  // The quotes belong to the guid searched for, so no theme matches.
  EXPECT_EQ(tool->QueryThemeTags(L"x' or '1'='1", &themeTags), 0);
  std::vector<tagTagRow> roots;
  // Of the three tags only "style" is a root; the other two hang under it.
  EXPECT_EQ(tool->QueryRootTags(&roots), 1);
  std::vector<tagContentRelationRow> contents;
  // Number 0 belongs to no theme and gives no contents.
  EXPECT_EQ(tool->QueryThemeContents(0, &contents), 0);
  EXPECT_EQ(tool->QueryThemeContents(1, &contents), 1);

  rows[0].Status = 5;
  std::vector<tagThemeRow> status = {rows[0]};
  EXPECT_EQ(tool->UpdateThemeStatus(&status, 0), 1);
  EXPECT_EQ(Rows(DbFile(), "select Status from tblTheme where Seq=1"), Strings{"5"});
  EXPECT_EQ(tagThemeRow().Type, 14);
  tool->Release();
}

}  // namespace
