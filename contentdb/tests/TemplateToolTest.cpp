// The template catalogue through its tool and its relation tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "contentdb/Pz4DB.h"
#include "core/Pz4DbMgr.h"
#include "core/DbTables.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using Strings = std::vector<std::string>;

// Counts the write transactions every connection of this process commits.
std::atomic<int> g_commits{0};
// Returning 0 lets the commit go ahead; any other value would make SQLite turn it into a rollback,
// and the rows the test counts afterwards would be missing.
int CountCommit(void*) {
  ++g_commits;
  return 0;
}
// SQLite calls this entry point for each connection opened while it is registered as an automatic
// extension. That is how the commit hook reaches the manager's connection, which the test does not
// open itself. A connection that is already open gets no hook, so registration has to come before
// the open. SQLITE_OK is needed for the open to succeed.
int HookConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, CountCommit, nullptr);
  return SQLITE_OK;
}

// Stands in for the host's query object: the tests fill its public maps and the tool reads them
// back by integer key. The objects live on the stack of a test, so AddRef and Release return a
// constant and delete nothing.
class FakeQuery final : public IContentQuery {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t AddCondition(const tagTagItem*) override { return 0; }
  int32_t RemoveCondition(int32_t) override { return 0; }
  int32_t GetCondition(int32_t, tagTagItem*) override { return 0; }
  // Appends to the caller's vector without clearing it, and returns how many tags it added, not
  // the size the vector has afterwards.
  int32_t GetTagFilters(std::vector<tagTagItem>* out) override {
    out->insert(out->end(), tags.begin(), tags.end());
    return static_cast<int32_t>(tags.size());
  }
  int32_t Reserved7() override { return 0; }
  int32_t SetInt(int32_t key, int32_t value) override {
    ints[key] = value;
    return 1;
  }
  int32_t GetIntList(int32_t, std::vector<int32_t>*) override { return 0; }
  // The count check comes first because reading a missing key with [] would insert it. A key that
  // was never set reads as 0, the same as a key set to 0.
  int32_t GetInt(int32_t key) override { return ints.count(key) ? ints[key] : 0; }
  // The value must not be null, since it is assigned to a std::wstring.
  int32_t SetString(int32_t key, const wchar_t* value) override {
    strings[key] = value;
    return 1;
  }
  // The pointer leads into the stored string, so it holds only until that key is set again or the
  // query object goes away. A missing key gives null, which a tool can tell apart from an empty
  // string.
  const wchar_t* GetString(int32_t key) override { return strings.count(key) ? strings[key].c_str() : nullptr; }
  void Tag(int32_t id, int32_t parent) {
    tagTagItem item;
    item.TagID = id;
    item.ParentID = parent;
    tags.push_back(item);
  }
  std::vector<tagTagItem> tags;
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, std::wstring> strings;
};

tagTagRow TagRow(int32_t id, int32_t parent, const wchar_t* name) {
  tagTagRow row;
  row.TagID = id;
  row.ParentID = parent;
  row.TagName = name;
  return row;
}

// Derives the identifying fields from seq so that a test can predict them: seq 4 gives Id 1004,
// Guid T-4, Name n4 and the address ending in /4. The tags are one text with ":" between the ids.
tagTemplateRow Template(int32_t seq, const wchar_t* tags, int32_t module = 7, const wchar_t* version = L"3") {
  tagTemplateRow row;
  row.Seq = seq;
  row.Id = 1000 + seq;
  row.ModuleId = module;
  row.Guid = L"T-" + std::to_wstring(seq);
  row.Name = L"n" + std::to_wstring(seq);
  row.Version = version;
  row.TagIDs = tags;
  row.DownloadUrl = L"http://h/" + std::to_wstring(seq);
  return row;
}

// Builds a template that leaves rows in each of the six tables: one tag, one content, two
// pictures, one product and one sub-product relation. The relation rows repeat seq as their
// template number, because they are matched to the template by it. Content numbers start from 500,
// so seq 77 refers to content 577 with guid C-77.
tagTemplateRow Full(int32_t seq) {
  tagTemplateRow row = Template(seq, L"11");
  tagContentRelationRow content;
  content.ContentId = 500 + seq;
  content.ContentGuid = L"C-" + std::to_wstring(seq);
  content.Type = 2;
  row.Contents = {content};
  row.SampleImgs = {L"a.jpg", L"b.jpg"};
  tagProdTemplRow prod;
  prod.nTemplateID = seq;
  prod.BindType = L"book";
  prod.Orientation = L"h";
  prod.nDownloadNum = 1;
  row.ProdRelations = {prod};
  tagSubProdTemplRow sub;
  sub.nTemplateID = seq;
  sub.nProductID = 9;
  sub.thumb = L"t";
  row.SubProdRelations = {sub};
  return row;
}

// Returns the count as text, because Rows gives its results as strings. The default condition "1"
// is true for every row. Table and condition are pasted into the SQL as they are, so pass only
// literals of the test.
std::string Count(const std::filesystem::path& db, const std::string& table, const std::string& where = "1") {
  return Rows(db, "select count(*) from " + table + " where " + where).at(0);
}

class TemplateToolTest : public DbTest {
 protected:
  // The base fixture is set up before the tool is requested, and TearDown goes the other way
  // round: the tool is released while the base fixture is still up.
  void SetUp() override {
    DbTest::SetUp();
    void* out = nullptr;
    ASSERT_EQ(QueryDBInterface(&IID_IPz4TemplDbTool, &out), S_OK);
    tool = static_cast<IPz4TemplDbTool*>(out);
    ASSERT_NE(tool, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion stopped SetUp, so tool can still be null
    // here.
    if (tool) tool->Release();
    DbTest::TearDown();
  }
  // Tags 3 and 4 are roots, with 11 and 12 under 3 and with 21 and 22 under 4. Template 1 is red
  // from acme, 2 blue from acme, 3 red from other, 4 has a vendor but no colour, and 5 repeats the
  // tags of 1 in module 8. A failed ASSERT only leaves this helper; the calling test goes on.
  void AddFixture() {
    std::vector<tagTagRow> tags = {TagRow(3, 0, L"colour"), TagRow(4, 0, L"Vendor"), TagRow(11, 3, L"red"),
                                   TagRow(12, 3, L"blue"), TagRow(21, 4, L"acme"), TagRow(22, 4, L"other")};
    ASSERT_EQ(tool->AddTag(&tags), 1);
    std::vector<tagTemplateRow> rows = {Template(1, L"3:11:4:21"), Template(2, L"3:12:4:21"),
                                        Template(3, L"3:11:4:22"), Template(4, L"4:21"),
                                        Template(5, L"3:11:4:21", 8)};
    rows[1].Version = L"2";
    // The quotes in the address check that a stored text and a searched text may both hold them.
    // Template 2 is the only one marked as downloaded, so the lookup by address can be tested both
    // ways.
    rows[1].DownloadUrl = L"http://h/\"q\"";
    rows[1].IsDownload = 1;
    rows[2].mapTemplateID = L"map-3";
    ASSERT_EQ(tool->AddTemplate(&rows), 1);
  }
  // Sorts the numbers so that the comparisons do not depend on the order in which a query returns
  // its rows.
  static std::vector<int32_t> Seqs(const std::vector<tagTemplateRow>& rows) {
    std::vector<int32_t> seqs;
    for (const auto& r : rows) seqs.push_back(r.Seq);
    std::sort(seqs.begin(), seqs.end());
    return seqs;
  }
  IPz4TemplDbTool* tool = nullptr;
};

TEST_F(TemplateToolTest, AddTemplateWritesBatchesOfFiftyWithEveryRow) {
  // The database has to be shut down first: an automatic extension acts only when a connection is
  // opened, so a connection left open would commit uncounted.
  DbUnInit();
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(HookConnection));
  std::vector<tagTemplateRow> rows;
  for (int seq = 1; seq <= 120; ++seq) rows.push_back(Full(seq));
  g_commits = 0;
  // The manager opens its connection again here, with the hook.
  ASSERT_NE(CPz4DbMgr::Instance().GetTabTemplate(), nullptr);
  // Opening may commit too, for instance while tables are made, so the count starts again right
  // before the call that is measured.
  g_commits = 0;
  EXPECT_EQ(tool->AddTemplate(&rows), 1);
  const int commits = g_commits.load();
  // The registration holds for the whole process. It is cancelled before the checks so that
  // connections opened by later tests do not get the hook.
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(HookConnection));
  // 120 templates in batches of fifty make 50 + 50 + 20, hence three commits. One commit per
  // template would give 120, and one for the whole call would give 1.
  EXPECT_EQ(commits, 3);
  const auto db = DbFile();
  EXPECT_EQ(Count(db, "tblTemplate"), "120");
  EXPECT_EQ(Count(db, "tblTemplFilter"), "120");
  EXPECT_EQ(Count(db, "tblTemplContentRelation"), "120");
  EXPECT_EQ(Count(db, "tblTemplImageRelation"), "240");
  EXPECT_EQ(Count(db, "tblProdTemplRelation"), "120");
  EXPECT_EQ(Count(db, "tblSubProdTemplRelation"), "120");
  EXPECT_EQ(Rows(db, "select TemplateId,ContentId,TemplateGuid,ContentGuid,Type from tblTemplContentRelation "
                     "where TemplateId=77"),
            Strings{"77|577|T-77|C-77|2"});

  std::vector<tagTemplateRow> none;
  g_commits = 0;
  // An empty list counts as success and leaves the table as it was.
  EXPECT_EQ(tool->AddTemplate(&none), 1);
  EXPECT_EQ(Count(db, "tblTemplate"), "120");
}

TEST_F(TemplateToolTest, TagIdsBecomeFilterRows) {
  // The first text splits into 3, 7, an empty item and 12, and the empty item gives no row. In the
  // second, x is not a number and is expected as tag 0, so it does leave a row.
  std::vector<tagTemplateRow> rows = {Template(1, L"3:7::12"), Template(2, L"3:x")};
  ASSERT_EQ(tool->AddTemplate(&rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select ObjID,TagID from tblTemplFilter order by ObjID,TagID"),
            (Strings{"1|3", "1|7", "1|12", "2|0", "2|3"}));
}

TEST_F(TemplateToolTest, ContentRelationsDropRepeatsByCaseInListButStoredOnlyExactly) {
  CTabContentRelation* table = CPz4DbMgr::Instance().GetTabTemplContentRelation();
  ASSERT_NE(table, nullptr);
  tagContentRelationRow a{1, 10, 0, L"T-A", L"C-A"};
  // Four rows go in: an exact repeat of the first pair of guids, and a pair that differs from its
  // neighbour only in case. Both count as repeats within one list, and the first of each pair
  // stays. AddRecords shortens the caller's own vector, so two rows are left, for templates 1 and
  // 2.
  std::vector<tagContentRelationRow> rows = {a, a, {2, 20, 0, L"t-b", L"c-b"}, {3, 30, 0, L"T-B", L"C-B"}};
  EXPECT_EQ(table->AddRecords(rows, 1), 1);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(Rows(DbFile(), "select TemplateId from tblTemplContentRelation order by 1"), (Strings{"1", "2"}));
  std::vector<tagContentRelationRow> again = {a};
  // The pair is already stored, so nothing is left to add and the result is 0 instead of 1.
  EXPECT_EQ(table->AddRecords(again, 1), 0);
  // A stored pair matches only with the same case.
  std::vector<tagContentRelationRow> other = {{4, 40, 0, L"T-a", L"C-a"}};
  EXPECT_EQ(table->AddRecords(other, 1), 1);
  EXPECT_EQ(Count(DbFile(), "tblTemplContentRelation"), "3");
}

TEST_F(TemplateToolTest, SaveRecordsUpdatesStoredThenAddsNew) {
  CTabProdTemplRelation* prods = CPz4DbMgr::Instance().GetTabProdTemplRelation();
  CTabSubProdTemplRelation* subs = CPz4DbMgr::Instance().GetTabSubProdTemplRelation();
  ASSERT_NE(prods, nullptr);
  tagProdTemplRow p;
  p.nTemplateID = 1;
  p.BindType = L"book\"x";
  p.Orientation = L"h";
  p.SwfUrl = L"old";
  std::vector<tagProdTemplRow> first = {p};
  ASSERT_EQ(prods->AddRecords(first, 1), 1);
  p.SwfUrl = L"new";
  p.nDownloadNum = 5;
  tagProdTemplRow q = p;
  // A product relation is found again by template, BindType and Orientation. Here p matches the
  // stored row and updates it, while q differs in Orientation alone and is added. The quote inside
  // BindType is part of that key, so the match fails if it is not handled as plain text.
  q.Orientation = L"v";
  // With 0 as the second argument the stored row takes every field; the call further down passes
  // 1.
  prods->SaveRecords({p, q}, 0, 1);
  EXPECT_EQ(Rows(DbFile(), "select BindType,Orientation,SwfUrl,nDownloadNum from tblProdTemplRelation order by 2"),
            (Strings{"book\"x|h|new|5", "book\"x|v|new|5"}));
  // Download only: the count alone.
  p.SwfUrl = L"ignored";
  p.nDownloadNum = 9;
  prods->SaveRecords({p}, 1, 1);
  EXPECT_EQ(Rows(DbFile(), "select SwfUrl,nDownloadNum from tblProdTemplRelation where Orientation='h'"),
            Strings{"new|9"});

  tagSubProdTemplRow s;
  s.nTemplateID = 1;
  s.nProductID = 2;
  s.thumb = L"t1";
  std::vector<tagSubProdTemplRow> subRows = {s, s};
  // Product 3 is stored but not passed to SaveRecords, so its unchanged row shows that the update
  // reaches product 2 alone.
  subRows[1].nProductID = 3;
  ASSERT_EQ(subs->AddRecords(subRows, 1), 1);
  s.thumb = L"t2";
  s.nDownloadNum = 4;
  s.nStatus = 6;
  // For sub-products the download-only mode writes the status as well as the count: 4 and 6
  // arrive, while the thumb stays t1.
  subs->SaveRecords({s}, 1, 1);
  EXPECT_EQ(Rows(DbFile(), "select nProductID,thumb,nDownloadNum,nStatus from tblSubProdTemplRelation order by 1"),
            (Strings{"2|t1|4|6", "3|t1|0|0"}));
}

TEST_F(TemplateToolTest, UpdateTemplateInfoFollowsTheVersion) {
  std::vector<tagTemplateRow> rows = {Full(1)};
  rows[0].Version = L"3";
  ASSERT_EQ(tool->AddTemplate(&rows), 1);
  tagTemplateRow same = Full(1);
  // "3.0" has to count as equal to the stored "3", which a plain text comparison would not give.
  // The template is therefore not newer: its row keeps the name n1, the relations already stored
  // take only their counts (and the sub-product its status), and the unknown product 10 is added
  // whole.
  same.Version = L"3.0";
  same.Name = L"changed";
  same.ProdRelations[0].SwfUrl = L"swf";
  same.ProdRelations[0].nDownloadNum = 7;
  same.SubProdRelations[0].thumb = L"t2";
  same.SubProdRelations[0].nDownloadNum = 8;
  same.SubProdRelations[0].nStatus = 2;
  tagSubProdTemplRow extra = same.SubProdRelations[0];
  extra.nProductID = 10;
  same.SubProdRelations.push_back(extra);
  EXPECT_EQ(tool->UpdateTemplateInfo(&same, 0), 1);
  const auto db = DbFile();
  EXPECT_EQ(Rows(db, "select Name from tblTemplate"), Strings{"n1"});
  EXPECT_EQ(Rows(db, "select SwfUrl,nDownloadNum from tblProdTemplRelation"), Strings{"|7"});
  EXPECT_EQ(Rows(db, "select nProductID,thumb,nDownloadNum,nStatus from tblSubProdTemplRelation order by 1"),
            (Strings{"9|t|8|2", "10|t2|8|2"}));

  // 3.5 is above 3, so this time the name, the version and all fields of the relations are
  // written.
  same.Version = L"3.5";
  EXPECT_EQ(tool->UpdateTemplateInfo(&same, 0), 1);
  EXPECT_EQ(Rows(db, "select Name,Version from tblTemplate"), Strings{"changed|3.5"});
  EXPECT_EQ(Rows(db, "select SwfUrl,nDownloadNum from tblProdTemplRelation"), Strings{"swf|7"});
  EXPECT_EQ(Rows(db, "select thumb from tblSubProdTemplRelation where nProductID=9"), Strings{"t2"});

  // A batch update skips an unknown Seq and never inserts.
  std::vector<tagTemplateRow> batch = {Template(42, L""), same};
  batch[1].Name = L"forced";
  // The version equals the stored 3.5, so it is the 1 in the second argument that gets the name
  // written. Template 42 is passed over without turning the result into a failure.
  EXPECT_EQ(tool->UpdateTemplate(&batch, 1), 1);
  EXPECT_EQ(Rows(db, "select Seq,Name from tblTemplate"), Strings{"1|forced"});
  // Neither forced nor newer: only the parts named.
  batch[1].Name = L"parts";
  batch[1].ProdRelations[0].nDownloadNum = 99;
  batch[1].UpdateParts = L":tblProdTemplRelation";
  EXPECT_EQ(tool->UpdateTemplate(&batch, 0), 1);
  EXPECT_EQ(Rows(db, "select Name from tblTemplate"), Strings{"forced"});
  EXPECT_EQ(Rows(db, "select nDownloadNum from tblProdTemplRelation"), Strings{"99"});
  // "row" names none of the relation tables, and such an item makes the call write the template's
  // own row.
  batch[1].UpdateParts = L"row";
  EXPECT_EQ(tool->UpdateTemplate(&batch, 0), 1);
  EXPECT_EQ(Rows(db, "select Name from tblTemplate"), Strings{"parts"});

  // How items meet the markers: split at ":", case ignored, a part written
  // once however often it is named.
  const struct {
    const wchar_t* parts;
    const char* name;   // the template row's name afterwards
    const char* count;  // the product relation's download number afterwards
    const char* sub;    // the sub-product relation's download number afterwards
  } cases[] = {
      {L":tblProdTemplRelation:tblProdTemplRelation", "parts", "1", "8"},
      {L"tblprodtemplrelation::TBLPRODTEMPLRELATION", "parts", "2", "8"},
      {L":tblSubProdTemplRelation", "parts", "2", "103"},
      {L"", "parts", "2", "103"},
      {L"::", "parts", "2", "103"},
      {L"name:tblProdTemplRelation", "both", "6", "103"},
  };
  // Each round writes numbers of its own, so a stored value tells which round wrote it last. The
  // product count stays 2 through rounds 3 to 5, because none of them names that table, and
  // becomes 6 in the last. The sub-product count is 8 from before the loop and 103 from round 3
  // on. Only the last round names something other than a table, so only then does the name become
  // "both".
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    batch[1].Name = L"both";
    batch[1].ProdRelations[0].nDownloadNum = round;
    batch[1].SubProdRelations[0].nDownloadNum = 100 + round;
    batch[1].UpdateParts = c.parts;
    EXPECT_EQ(tool->UpdateTemplate(&batch, 0), 1);
    EXPECT_EQ(Rows(db, "select Name from tblTemplate"), Strings{c.name}) << round;
    EXPECT_EQ(Rows(db, "select nDownloadNum from tblProdTemplRelation"), Strings{c.count}) << round;
    EXPECT_EQ(Rows(db, "select nDownloadNum from tblSubProdTemplRelation where nProductID=9"), Strings{c.sub}) << round;
  }
}

TEST_F(TemplateToolTest, QueriesFindTheFixture) {
  AddFixture();
  FakeQuery query;
  // With this value under key 2 the templates of both modules are expected, whereas 7 further down
  // keeps template 5 out.
  query.ints[2] = 6888888;
  std::vector<tagTemplateRow> out;
  EXPECT_EQ(tool->QueryTemplateRecord(&query, &out), 1);
  EXPECT_EQ(Seqs(out), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  out.clear();
  // Setting key 22 changes what the return value means: 5 is the number of rows, where the same
  // query returned 1 before.
  query.ints[22] = 1;
  EXPECT_EQ(tool->QueryTemplateRecord(&query, &out), 5);
  out.clear();
  query.ints[2] = 7;
  // Tags with the same parent are alternatives, and different parents must all be met: (11 or 12)
  // and 21. Template 3 fails on the vendor, 4 on the colour and 5 on the module, which leaves 1
  // and 2.
  query.Tag(11, 3);
  query.Tag(12, 3);
  query.Tag(21, 4);
  EXPECT_EQ(tool->QueryTemplateRecord(&query, &out), 2);
  EXPECT_EQ(Seqs(out), (std::vector<int32_t>{1, 2}));
  out.clear();
  // The text under key 21 is used as a further SQL condition, so templates 1 and 2 are narrowed to
  // 2.
  query.strings[21] = L"Seq>1";
  EXPECT_EQ(tool->QueryTemplateRecord(&query, &out), 1);
  EXPECT_EQ(Seqs(out), std::vector<int32_t>{2});

  FakeQuery vendor;
  vendor.ints[2] = 7;
  std::vector<tagTagItem> tags;
  EXPECT_EQ(tool->QueryVendorTags(&vendor, &tags), 2);

  std::vector<tagTagItem> templTags;
  // Template 1 lists 3, 11, 4 and 21, roots included, so four tags come back. The guid with quotes
  // in the next call must be taken as one literal value and match nothing.
  EXPECT_EQ(tool->QueryTemplTags(L"T-1", &templTags), 4);
  EXPECT_EQ(tool->QueryTemplTags(L"T-1' or '1'='1", &templTags), 0);

  EXPECT_EQ(tool->IsTemplateDownloaded(L"http://h/\"q\""), 1);
  EXPECT_EQ(tool->IsTemplateDownloaded(L"http://h/1"), 0);
  // The first pattern would match all rows if its quote ended the SQL text; only the second may
  // find something.
  std::vector<std::wstring> patterns = {L"T-%\" or \"1\"=\"1", L"T-4"};
  out.clear();
  EXPECT_EQ(tool->QueryTemplatesByGuid(&patterns, &out), 1);
  EXPECT_EQ(Seqs(out), std::vector<int32_t>{4});
  // The percent sign works as a wildcard here, and template 3 is the one with a map id that fits.
  patterns = {L"map-%"};
  out.clear();
  EXPECT_EQ(tool->QueryTemplatesByMapId(&patterns, &out), 1);
  EXPECT_EQ(Seqs(out), std::vector<int32_t>{3});
}

TEST_F(TemplateToolTest, QueryAllKeepsVersionsAboveTwo) {
  std::vector<tagTemplateRow> rows;
  // Versions are compared as numbers: "2.0" equals 2 and is left out, while "2.01" is above it.
  // The empty text and "x" do not count as above two either. Seq is the index plus one, so the
  // last two entries are templates 6 and 7.
  const wchar_t* versions[] = {L"2", L"2.0", L"1.9", L"", L"x", L"2.01", L"3"};
  for (int k = 0; k < 7; ++k) rows.push_back(Template(k + 1, L"", 7, versions[k]));
  ASSERT_EQ(tool->AddTemplate(&rows), 1);
  std::vector<tagTemplateRow> out;
  EXPECT_EQ(tool->QueryAllTemplates(&out, 1), 1);
  EXPECT_EQ(Seqs(out), (std::vector<int32_t>{6, 7}));
}

TEST_F(TemplateToolTest, DeleteTemplatesLeavesNoRowInAnyTable) {
  std::vector<tagTemplateRow> rows = {Full(1), Full(2)};
  ASSERT_EQ(tool->AddTemplate(&rows), 1);
  std::vector<int32_t> seqs = {1};
  EXPECT_EQ(tool->DeleteTemplates(&seqs), 1);
  const auto db = DbFile();
  // Each table names the template through its own column, so table and column are checked as
  // pairs. Template 2 must still have rows everywhere, which shows that the delete did not simply
  // empty the tables.
  for (const auto& [table, key] : std::vector<std::pair<std::string, std::string>>{
           {"tblTemplate", "Seq"},
           {"tblTemplFilter", "ObjID"},
           {"tblTemplContentRelation", "TemplateId"},
           {"tblTemplImageRelation", "TemplateId"},
           {"tblProdTemplRelation", "nTemplateID"},
           {"tblSubProdTemplRelation", "nTemplateID"}}) {
    EXPECT_EQ(Count(db, table, key + "=1"), "0") << table;
    EXPECT_NE(Count(db, table, key + "=2"), "0") << table;
  }
  // A new template with the same number starts without the old pictures.
  std::vector<tagTemplateRow> again = {Template(1, L"")};
  ASSERT_EQ(tool->AddTemplate(&again), 1);
  std::vector<std::wstring> images;
  // Seq 1 is in use again, so picture rows left over from the first template 1 would turn up here.
  EXPECT_EQ(tool->QueryTemplImages(1, &images), 0);
}

}  // namespace
