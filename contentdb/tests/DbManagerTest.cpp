// The manager: opening, the schema a new file gets, the engine module's
// absence, the tool cache and the exports.
#include <gtest/gtest.h>

#include <thread>

#include "contentdb/Pz4DB.h"
#include "core/Pz4DbMgr.h"
#include "platform/sql/Sqlite.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;

// The caller owns the returned reference and must release it. A failed request is recorded by
// EXPECT, and the null it leaves is returned, because ASSERT cannot be used in a function that
// returns a value.
IPz4TagDbTool* TagTool() {
  void* out = nullptr;
  EXPECT_EQ(QueryDBInterface(&IID_IPz4TagDbTool, &out), S_OK);
  return static_cast<IPz4TagDbTool*>(out);
}

using Table = std::pair<std::string, std::vector<std::string>>;

// PRAGMA table_info rows (cid|name|type|notnull|dflt|pk) as the statements make them.
const std::vector<Table>& ExpectedTables() {
  // Each entry is compared as plain text, so a declared type of INT does not equal INTEGER, and a
  // column declared without a type has an empty third field. "0|TagID|INTEGER|0||1" reads: column
  // 0, TagID, INTEGER, null allowed, no default, first column of the primary key.
  static const std::vector<Table> tables = {
      {"tblTag", {"0|TagID|INTEGER|0||1", "1|TagName||0||0", "2|ParentID|INTEGER|0||0", "3|IconID||0||0",
                  "4|TagTitle||0||0", "5|Sort|INTEGER|0||0"}},
      {"tblProjectFilter", {"0|ObjID|INTEGER|0||0", "1|TagID|INTEGER|0||0"}},
      {"tblTemplFilter", {"0|ObjID|INTEGER|0||0", "1|TagID|INTEGER|0||0"}},
      {"tblContentFilter", {"0|ObjID|INTEGER|0||0", "1|TagID|INTEGER|0||0"}},
      {"tblThemeFilter", {"0|ObjID|INTEGER|0||0", "1|TagID|INTEGER|0||0"}},
      {"tblMaterialBundle", {"0|Seq|INTEGER|0||1", "1|GUID||0||0", "2|DownloadUrl||0||0", "3|InstallPath||0||0",
                             "4|Type|INTEGER|0||0", "5|Version||0||0", "6|Installed|INTEGER|0||0"}},
      {"tblProject", {"0|Seq|INTEGER|0||1", "1|Guid||0||0", "2|Name||0||0", "3|Thumb||0||0", "4|ModuleID||0||0",
                      "5|ProjectType|INT|0||0", "6|TemplGuid||0||0", "7|LocalPaht||0||0", "8|ServerPath||0||0",
                      "9|ProjectDate||0||0", "10|Invitation||0||0", "11|InvitationMe||0||0",
                      "12|Verification||0||0", "13|UpdateExpireDate||0||0", "14|OrderExpireDatre||0||0"}},
      {"tblPrjContentsRelation", {"0|ProjectGuid|INTEGER|0||0", "1|ContentsGuid||0||0", "2|Auther||0||0"}},
      {"tblTemplContentRelation", {"0|TemplateId|INTEGER|0||0", "1|ContentId|INTEGER|0||0", "2|TemplateGuid||0||0",
                                   "3|ContentGuid||0||0", "4|Type|INTEGER|0||0"}},
      {"tblThemeContentRelation", {"0|TemplateId|INTEGER|0||0", "1|ContentId|INTEGER|0||0", "2|TemplateGuid||0||0",
                                   "3|ContentGuid||0||0", "4|Type|INTEGER|0||0"}},
      {"tblTemplImageRelation", {"0|TemplateId|INTEGER|0||0", "1|TemplateGuid||0||0", "2|SampleImg||0||0"}},
      {"tblTheme", {"0|Seq|INTEGER|0||1", "1|GUID||0||0", "2|Name||0||0", "3|Thumb||0||0", "4|Package||0||0",
                    "5|Version||0||0", "6|Status|INTEGER|0||0", "7|Type|INTEGER|0||0", "8|RelativePath||0||0"}},
      {"tblProdTemplRelation", {"0|nTemplateID|INTEGER|0||0", "1|BindType||0||0", "2|Orientation||0||0",
                                "3|SwfUrl||0||0", "4|SwfUrlLocal||0||0", "5|GroupPic||0||0",
                                "6|GroupPicLocal||0||0", "7|nGroupPicNum|INTEGER|0||0",
                                "8|nDownloadNum|INTEGER|0||0", "9|nStatus|INTEGER|0||0"}},
      {"tblSubProdTemplRelation", {"0|nTemplateID|INTEGER|0||0", "1|nProductID|INTEGER|0||0", "2|thumb||0||0",
                                   "3|localthumb||0||0", "4|nDownloadNum|INTEGER|0||0", "5|nStatus|INTEGER|0||0"}},
      {"tblFaceCache", {"0|Seq|INTEGER|0||1", "1|Image||0||0", "2|FaceInfo||0||0"}},
  };
  return tables;
}

TEST_F(DbTest, ANewDataFolderGetsTheWholeSchemaAtTheFirstOpening) {
  // The 1 does not prove that a database is open, since DbInit gives it without the engine too.
  // The tag query below needs an open database, so it makes sure the schema is built before the
  // file is inspected.
  EXPECT_EQ(DbInit(), 1);
  IPz4TagDbTool* tool = TagTool();
  ASSERT_NE(tool, nullptr);
  std::vector<tagTagRow> tags;
  EXPECT_EQ(tool->QueryAllTags(&tags), 1);
  tool->Release();
  ASSERT_TRUE(std::filesystem::exists(DbFile()));
  // SQLite keeps WAL mode in the database file itself, so it can be seen by opening the file by
  // its path.
  EXPECT_EQ(Rows(DbFile(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  for (const auto& [table, columns] : ExpectedTables())
    EXPECT_EQ(Rows(DbFile(), "PRAGMA table_info(" + table + ")"), columns) << table;
  // The two widest tables are checked by column count and a few samples. In this one GUID is the
  // primary key and Seq an ordinary column, the reverse of tblMaterialBundle.
  const auto material = Rows(DbFile(), "PRAGMA table_info(tblMaterial)");
  ASSERT_EQ(material.size(), 35u);
  EXPECT_EQ(material[0], "0|Seq|INTEGER|0||0");
  EXPECT_EQ(material[1], "1|GUID||0||1");
  EXPECT_EQ(material[12], "12|ObjType|INTEGER|0||0");
  EXPECT_EQ(material[34], "34|Date||0||0");
  const auto tmpl = Rows(DbFile(), "PRAGMA table_info(tblTemplate)");
  ASSERT_EQ(tmpl.size(), 34u);
  EXPECT_EQ(tmpl[0], "0|Seq|INTEGER|0||1");
  EXPECT_EQ(tmpl[33], "33|ProdTypes||0||0");
  // The root has TagID 0 and is its own parent; its title repeats its name and its Sort is 0.
  EXPECT_EQ(Rows(DbFile(), "select * from tblTag"), std::vector<std::string>{"0|root|0||root|0"});
  // Rows prints NULL and empty text alike, as nothing between the bars, so the type is asked for
  // to show that the root's IconID is empty text and not NULL.
  EXPECT_EQ(Rows(DbFile(), "select typeof(IconID) from tblTag"), std::vector<std::string>{"text"});
  // The pattern leaves out the indexes SQLite makes by itself for keys and unique columns, whose
  // names begin with "sqlite_autoindex_".
  const auto indexes = Rows(DbFile(), "select name from sqlite_master where type='index' and name like 'index_%'");
  EXPECT_EQ(indexes.size(), 17u);
  EXPECT_EQ(Rows(DbFile(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(DbTest, OldTablesGainTheirNewColumnsAndKeepTheirRows) {
  {
    // The inner block closes this connection before the tool opens the file. Nothing has created
    // the folder at this point, so the test does. The old tag table lacks TagTitle and Sort, the
    // old template table Status and ProdTypes.
    zx::sql::Connection db;
    std::filesystem::create_directories(DbFile().parent_path());
    ASSERT_EQ(db.Open(DbFile()), zx::sql::kOk);
    ASSERT_EQ(db.Exec("create table tblTag ( TagID INTEGER PRIMARY KEY, TagName UNIQUE, ParentID INTEGER, IconID );"
                      "insert into tblTag values(0,'root',0,''); insert into tblTag values(5,'five',0,'i');"
                      "create table tblTemplate(Seq INTEGER PRIMARY KEY, Guid);"
                      "insert into tblTemplate values(1,'g');"),
              zx::sql::kOk);
  }
  IPz4TagDbTool* tool = TagTool();
  std::vector<tagTagRow> tags;
  // Two rows, not three: the root already stored is kept and no second one is added.
  EXPECT_EQ(tool->QueryAllTags(&tags), 2);
  tool->Release();
  // The added columns are NULL in old rows, shown as the empty last two fields. The old root keeps
  // that too and does not get the title and Sort of a newly made one.
  EXPECT_EQ(Rows(DbFile(), "select * from tblTag order by TagID"),
            (std::vector<std::string>{"0|root|0|||", "5|five|0|i||"}));
  EXPECT_EQ(Rows(DbFile(), "select name from pragma_table_info('tblTag')").back(), "Sort");
  EXPECT_EQ(Rows(DbFile(), "select * from tblTemplate"), std::vector<std::string>{"1|g||"});
  // Only the two missing columns are appended. The table is not extended to the 34 columns a new
  // file gets.
  EXPECT_EQ(Rows(DbFile(), "select name from pragma_table_info('tblTemplate')"),
            (std::vector<std::string>{"Seq", "Guid", "Status", "ProdTypes"}));
}

TEST_F(DbTest, WithoutTheEngineToolsExistButFindNothingUntilItIsBack) {
  // With the engine module gone, DbInit and the tool requests still succeed; its absence shows
  // only in empty results and in no file being created.
  PlaceEngine(false);
  EXPECT_EQ(DbInit(), 1);
  IPz4TagDbTool* tool = TagTool();
  ASSERT_NE(tool, nullptr);
  std::vector<tagTagRow> tags;
  EXPECT_EQ(tool->QueryAllTags(&tags), 0);
  EXPECT_TRUE(tags.empty());
  void* theme = nullptr;
  EXPECT_EQ(QueryDBInterface(&IID_IPz4ThemeDbTool, &theme), S_OK);
  EXPECT_NE(theme, nullptr);
  static_cast<IUnknown*>(theme)->Release();
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  PlaceEngine(true);
  // The same tool object finds the root now, so an opening that failed earlier is tried again on
  // the next use, without another DbInit.
  EXPECT_EQ(tool->QueryAllTags(&tags), 1);
  EXPECT_TRUE(std::filesystem::exists(DbFile()));
  tool->Release();
}

TEST_F(DbTest, QueryDBInterfaceCachesSomeToolsAndMakesOthersPerCall) {
  EXPECT_EQ(QueryDBInterface(&IID_IPz4TagDbTool, nullptr), 1);
  // A recognizable non-null value, to show that a request for an unknown interface leaves the
  // caller's pointer untouched. The expected code is E_NOINTERFACE.
  void* out = reinterpret_cast<void*>(0x1234);
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(QueryDBInterface(&unknown, &out), static_cast<HRESULT>(0x80004002u));
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));

  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(QueryDBInterface(&IID_IPz4MaterialDbTool, &a), S_OK);
  ASSERT_EQ(QueryDBInterface(&IID_IPz4MaterialDbTool, &b), S_OK);
  EXPECT_EQ(a, b);
  auto* material = static_cast<IUnknown*>(a);
  EXPECT_EQ(material->AddRef(), 4u);  // the cache's, two callers', this one
  // Three releases give back the extra reference and the two callers' ones, which leaves the
  // cache's own.
  material->Release();
  material->Release();
  material->Release();

  // These two kinds are made anew per request, so nobody else holds a reference and a single
  // Release reaches 0.
  for (const IID* iid : {&IID_IPz4ThemeDbTool, &IID_IDbFileThumb}) {
    void* x = nullptr;
    void* y = nullptr;
    ASSERT_EQ(QueryDBInterface(iid, &x), S_OK);
    ASSERT_EQ(QueryDBInterface(iid, &y), S_OK);
    EXPECT_NE(x, y);
    EXPECT_EQ(static_cast<IUnknown*>(x)->Release(), 0u);
    EXPECT_EQ(static_cast<IUnknown*>(y)->Release(), 0u);
  }
  // Every kind answers IUnknown and nothing else.
  for (const IID* iid : {&IID_IPz4TemplDbTool, &IID_IPz4MaterialDbTool, &IID_IPz4ThumbDbTool, &IID_IPz4PrjDbTool,
                         &IID_IDbFileThumb, &IID_IPz4ThemeDbTool, &IID_IPz4TagDbTool}) {
    void* x = nullptr;
    ASSERT_EQ(QueryDBInterface(iid, &x), S_OK);
    auto* tool = static_cast<IUnknown*>(x);
    void* y = nullptr;
    // A successful answer adds a reference, which the first Release below gives back. The object
    // is still held by the request's own reference when the refused query follows, and the last
    // Release returns that one.
    EXPECT_EQ(tool->QueryInterface(IID_IUnknown, &y), S_OK);
    EXPECT_EQ(y, x);
    tool->Release();
    EXPECT_EQ(tool->QueryInterface(*iid, &y), E_NOINTERFACE);
    tool->Release();
  }
}

TEST_F(DbTest, ConcurrentFirstRequestsShareOneCachedTool) {
  // Sized before the threads start, so each writes to its own element and the vector never moves
  // under them.
  std::vector<void*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { QueryDBInterface(&IID_IPz4PrjDbTool, &got[i]); });
  for (auto& t : threads) t.join();
  for (void* p : got) EXPECT_EQ(p, got[0]);
  auto* tool = static_cast<IUnknown*>(got[0]);
  // One reference for the cache, eight for the threads and one for this call make 10. A second
  // tool created in the race would split the count. The nine releases leave the cache's.
  EXPECT_EQ(tool->AddRef(), 10u);
  for (int i = 0; i < 9; ++i) tool->Release();
}

// The tool held here survives DbUnInit and opens the database again when next used. QueryAllTags
// appends, so the root appears twice in `tags` after two calls. The final Release reaches 0 only
// because DbUnInit has given up the cache's reference; otherwise it would return 1.
TEST_F(DbTest, ToolsOutliveDbUnInitAndOpenAgain) {
  IPz4TagDbTool* tool = TagTool();
  std::vector<tagTagRow> tags;
  EXPECT_EQ(tool->QueryAllTags(&tags), 1);
  DbUnInit();
  EXPECT_EQ(tool->QueryAllTags(&tags), 1);
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_EQ(tool->Release(), 0u);
}

TEST_F(DbTest, ManyThreadsOpeningAtOnceBuildOneSchema) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([] {
      // Each thread both starts an opening and asks for the tag table at once, so the two ways in
      // race each other. The single row counted after the joins is the root.
      DbInit();
      CPz4DbMgr::Instance().GetTabTag();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblTag"), std::vector<std::string>{"1"});
}

}  // namespace
