// The material, face-cache and project tools through their interfaces, as
// the host and the print package builder call them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "contentdb/Pz4DB.h"
#include "contentdb/formats/JpgCarrier.h"
#include "contentdb/formats/PEFileProperty.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "core/Pz4DbMgr.h"
#include "platform/Text.h"
#include "platform/vortalpe/PropertyBlock.h"
#include "tables/TabMaterial.h"
#include "tables/TabProject.h"
#include "tables/TabTag.h"
#include "tests/DbTestSupport.h"
#include "tools/DbTools.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace tools_test {
namespace {

namespace fs = std::filesystem;
using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using pz4db::testing::Tool;
using Strings = std::vector<std::string>;

// The host's query object as the tools read it.
class FakeQuery final : public IContentQuery {
 public:
  // The tests keep these objects on the stack, so the counting methods return a constant and
  // delete nothing.
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Conditions are kept by TagID alone: 1 for a new code, 0 for one already there.
  int32_t AddCondition(const tagTagItem* condition) override { return conditions.insert(condition->TagID).second; }
  // The tools really use this: QueryProjects takes the type condition out of the query it is
  // given.
  int32_t RemoveCondition(int32_t code) override { return static_cast<int32_t>(conditions.erase(code)); }
  // Tells only whether the code is present and leaves the caller's item untouched.
  int32_t GetCondition(int32_t code, tagTagItem*) override { return conditions.count(code) ? 1 : 0; }
  int32_t GetTagFilters(std::vector<tagTagItem>* out) override {
    out->insert(out->end(), tags.begin(), tags.end());
    return static_cast<int32_t>(tags.size());
  }
  int32_t Reserved7() override { return 0; }
  int32_t SetInt(int32_t key, int32_t value) override {
    ints[key] = value;
    return 1;
  }
  int32_t GetIntList(int32_t key, std::vector<int32_t>* out) override {
    // A key without a list gets an empty one through [], which adds nothing and returns 0.
    out->insert(out->end(), lists[key].begin(), lists[key].end());
    return static_cast<int32_t>(lists[key].size());
  }
  int32_t GetInt(int32_t key) override { return ints.count(key) ? ints[key] : 0; }
  int32_t SetString(int32_t key, const wchar_t* value) override {
    strings[key] = value;
    return 1;
  }
  const wchar_t* GetString(int32_t key) override { return strings.count(key) ? strings[key].c_str() : nullptr; }

  // The material tests name the parent of each tag. The project tests leave it at -1, so there the
  // grouping by parent cannot come from the filter itself.
  void Tag(int32_t id, int32_t parent = -1) {
    tagTagItem item;
    item.TagID = id;
    item.ParentID = parent;
    tags.push_back(item);
  }

  std::set<int32_t> conditions;
  std::vector<tagTagItem> tags;
  std::map<int32_t, std::vector<int32_t>> lists;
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

tagMaterialRow Material(int32_t seq, const std::wstring& guid, int32_t type, const wchar_t* tags) {
  tagMaterialRow row;
  row.Seq = seq;
  row.GUID = guid;
  row.ObjType = type;
  row.TagIDs = tags;
  return row;
}

std::vector<int32_t> Seqs(const std::vector<tagMaterialRow>& rows) {
  std::vector<int32_t> seqs;
  for (const auto& r : rows) seqs.push_back(r.Seq);
  std::sort(seqs.begin(), seqs.end());
  return seqs;
}

class MaterialToolTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    tool = Tool<IPz4MaterialDbTool>(IID_IPz4MaterialDbTool);
    ASSERT_NE(tool, nullptr);
    // Colour (3) and Vendor (4) are roots with two tags each. Tag 22 is given to no material in
    // this set-up, and tag 5, which material 6 names, is not defined here.
    std::vector<tagTagRow> tags = {TagRow(3, 0, L"colour"), TagRow(4, 0, L"Vendor"), TagRow(11, 3, L"red"),
                                   TagRow(12, 3, L"blue"),  TagRow(21, 4, L"acme"),  TagRow(22, 4, L"other")};
    ASSERT_EQ(tool->AddTag(&tags), 1);
    // Material 1 is red from acme, 2 blue from acme, 3 has a colour only, 4 a vendor only, 5
    // repeats the tags of 1 under type 17, and 6 names a tag twice. The quote in the guid of 2 and
    // in the masks below checks that texts are matched as they stand.
    std::vector<tagMaterialRow> rows = {Material(1, L"g-1", 15, L"11:21"), Material(2, L"k\"q", 15, L"12:21"),
                                        Material(3, L"g-3", 15, L"11"),    Material(4, L"g-4", 15, L"21:4"),
                                        Material(5, L"g-5", 17, L"11:21"), Material(6, L"g-6", 15, L"3:5:5")};
    rows[0].Layer = L"/pics/a.jpg";
    rows[0].Mask = L"m\"1";
    // Materials 1 and 4 share a mask but only 4 has an author, so adding the author to a query
    // must cut two results to one.
    rows[3].Mask = L"m\"1";
    rows[3].Auther = L"ann";
    ASSERT_EQ(tool->AddMaterial(&rows), 1);
  }
  void TearDown() override {
    if (tool) tool->Release();
    DbTest::TearDown();
  }
  IPz4MaterialDbTool* tool = nullptr;
};

TEST_F(MaterialToolTest, KeysFindByGuidPathAndQuotedTextButNotByInjectedText) {
  struct Case {
    std::wstring key;
    std::vector<int32_t> seqs;
  };
  // A key may be a guid or a path, and both reach material 1. The two keys holding "or" conditions
  // must be searched for literally; were they run as SQL, they would match every row.
  for (const Case& c : {Case{L"g-1", {1}}, Case{L"/pics/a.jpg", {1}}, Case{L"k\"q", {2}},
                        Case{L"x\" or \"1\"=\"1", {}}, Case{L"x' or '1'='1", {}}, Case{L"nothing", {}}}) {
    std::vector<std::wstring> keys = {c.key};
    std::vector<tagMaterialRow> out;
    EXPECT_EQ(tool->QueryMaterialsByKey(&keys, &out), static_cast<int32_t>(c.seqs.size())) << zx::WideToUtf8(c.key);
    EXPECT_EQ(Seqs(out), c.seqs) << zx::WideToUtf8(c.key);
  }
  // What the print package builder reads: ObjType and GUID of each row; a
  // material found by two keys comes twice.
  std::vector<std::wstring> keys = {L"g-1", L"/pics/a.jpg"};
  std::vector<tagMaterialRow> out;
  ASSERT_EQ(tool->QueryMaterialsByKey(&keys, &out), 2);
  EXPECT_EQ(out[0].ObjType, 15);
  EXPECT_EQ(out[1].GUID, L"g-1");
}

TEST_F(MaterialToolTest, QueryMaterialIntersectsTagGroupsAndBindsTexts) {
  FakeQuery query;
  // Key 1 holds the list of wanted types. Within type 15 the tags ask for (11 or 12) and 21:
  // material 3 has no vendor, 4 no colour, and 5 is of the other type.
  query.lists[1] = {15};
  query.Tag(11, 3);
  query.Tag(12, 3);
  query.Tag(21, 4);
  std::vector<tagMaterialRow> out;
  EXPECT_EQ(tool->QueryMaterial(&query, &out), 2);
  EXPECT_EQ(Seqs(out), (std::vector<int32_t>{1, 2}));

  // Without tags: the types; then Seq; then Layer and Mask; then Mask with author and project.
  FakeQuery types;
  types.lists[1] = {15, 17};
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&types, &out), 6);
  FakeQuery bySeq;
  bySeq.ints[7] = 3;
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&bySeq, &out), 1);
  FakeQuery byLayer;
  // Both texts must match. The mask alone would also find material 4, so the single result shows
  // that the layer counts too.
  byLayer.strings = {{14, L"/pics/a.jpg"}, {15, L"m\"1"}};
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&byLayer, &out), 1);
  byLayer.strings[15] = L"x\" or \"1\"=\"1";
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&byLayer, &out), 0);

  // The links tie materials 1 and 4 to project {P} by guid. Both have the mask searched for below,
  // so the project query finds two until the author is added.
  std::vector<tagPrjContentRow> links = {{L"{P}", L"g-1", L""}, {L"{P}", L"g-4", L""}};
  ASSERT_EQ(CPz4DbMgr::Instance().GetTabPrjContentsRelation()->AddRelations(links, 1), 1);
  FakeQuery byProject;
  byProject.strings = {{15, L"m\"1"}, {17, L"{P}"}};
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&byProject, &out), 2);
  byProject.strings[16] = L"ann";
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&byProject, &out), 1);
  EXPECT_EQ(out.at(0).Seq, 4);
  byProject.strings[17] = L"{P}\" or \"1\"=\"1";
  out.clear();
  EXPECT_EQ(tool->QueryMaterial(&byProject, &out), 0);
  out.clear();
  // Asks by project alone, and an empty project finds nothing.
  EXPECT_EQ(tool->QueryPrjMaterials(L"{P}", &out), 2);
  EXPECT_EQ(tool->QueryPrjMaterials(L"", &out), 0);
  // A missing output list and a query without any criterion both give 0; the second must not be
  // read as "everything".
  EXPECT_EQ(tool->QueryMaterial(&query, nullptr), 0);
  FakeQuery nothing;
  EXPECT_EQ(tool->QueryMaterial(&nothing, &out), 0);
}

TEST_F(MaterialToolTest, TagsOfTypesVendorTagsAndFilterRows) {
  FakeQuery query;
  query.lists[1] = {15};
  std::vector<tagTagItem> tags;
  EXPECT_EQ(tool->QueryRootTags(&query, &tags), 2);  // colour and Vendor, carried directly
  tags.clear();
  // Acme is carried by materials 1, 2 and 4 but comes once. The tag "other" is left out because no
  // material of type 15 carries it.
  EXPECT_EQ(tool->QueryVendorTags(&query, &tags), 1);
  EXPECT_EQ(tags.at(0).TagName, L"acme");
  tags.clear();
  EXPECT_EQ(tool->QueryMaterialTags(L"k\"q", &tags), 2);
  EXPECT_EQ(tool->QueryMaterialTags(L"none", &tags), 0);
  // "3:5:5" gives one row for 5 despite the repeat, and the row is written even though no tag 5 is
  // defined.
  EXPECT_EQ(Rows(DbFile(), "select TagID from tblContentFilter where ObjID=6 order by TagID"), (Strings{"3", "5"}));
  FakeQuery none;
  EXPECT_EQ(tool->QueryRootTags(&none, &tags), 0);
  EXPECT_EQ(tool->QueryRootTags(nullptr, &tags), 0);
  EXPECT_EQ(tool->ReservedMaterial(99), 1);

  // No material 7 was added. The call writes filter rows under the given Seq, and again the
  // repeated 12 is stored once.
  tagMaterialRow row = Material(7, L"g-7", 15, L"12:12:22");
  EXPECT_EQ(tool->UpdateMaterialTags(&row), 1);
  EXPECT_EQ(Rows(DbFile(), "select TagID from tblContentFilter where ObjID=7 order by TagID"), (Strings{"12", "22"}));
}

TEST_F(DbTest, FaceCacheToolStoresAndFinds) {
  auto* faces = new CPz4FaceCacheDbTool;
  tagFaceCacheRow row;
  row.Image = L"/p/a.jpg";
  row.FaceInfo = L"1,2,3";
  EXPECT_EQ(faces->AddFaceInfo(&row), 1);
  tagFaceCacheRow found;
  EXPECT_EQ(faces->QueryFaceInfo(L"/p/a.jpg", &found), 1);
  EXPECT_EQ(found.FaceInfo, L"1,2,3");
  // The object was made directly with new, and a result of 0 shows that this was its single
  // reference.
  EXPECT_EQ(faces->Release(), 0u);
}

// ---- Projects ----

class PrjToolTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    tool = Tool<IPz4PrjDbTool>(IID_IPz4PrjDbTool);
    ASSERT_NE(tool, nullptr);
  }
  void TearDown() override {
    if (tool) tool->Release();
    DbTest::TearDown();
  }
  // A packed project whose information holds these property-block values.
  fs::path Carrier(const std::string& name, const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    const fs::path folder = File("prj/x").parent_path();
    const fs::path project = folder / "p.cft";
    // A minimal project: a head of 24 bytes, the marker TABL and a 32-bit zero. The property block
    // is then saved into the same file.
    std::string file = "ENGINEHEAD-24-BYTES-----TABL";
    vortalpe::PutBe32(file, 0);
    zx::testing::WriteBytes(project, file);
    const std::wstring wide = zx::Utf8ToWide(project.string());
    {
      // The inner scope ends the life of the property object before the builder opens the same
      // file.
      CPEPropertyWrapper2 props(wide.c_str());
      for (const auto& [k, v] : values) props.SetPropertyString(k.c_str(), v.c_str());
      EXPECT_EQ(props.Save(), 1);
    }
    CPz4PackedInfoBuilder builder(wide.c_str());
    const fs::path picture = folder / name;
    // The smallest carrier picture: start marker, one comment segment, end marker. The length
    // bytes 1 and 2 mean 0x0102 = 258, which includes these two bytes themselves, so exactly 256
    // characters must follow.
    std::string jpeg = "\xFF\xD8\xFF\xFE";
    jpeg += static_cast<char>(1);
    jpeg += static_cast<char>(2);
    jpeg += std::string(256, 'c') + "\xFF\xD9";
    zx::testing::WriteBytes(picture, jpeg);
    // The project and its information block go into the picture, and it is the picture's path that
    // the tests use. The project file has a fixed name, so the next call within a test would
    // overwrite it.
    EXPECT_NE(InsertFileInJpg(zx::Utf8ToWide(picture.string()).c_str(), wide.c_str(), builder.GetInfoBlock()), 0);
    return picture;
  }
  // Fills in the path alone; guid, type and module have to come out of the file.
  static tagProjectRow Row(const fs::path& path) {
    tagProjectRow row;
    row.LocalPaht = zx::Utf8ToWide(path.string());
    return row;
  }
  static tagProjectRowEx Entry(const wchar_t* guid, int32_t type, const wchar_t* date,
                               std::vector<tagPrjTagGroup> groups = {}) {
    tagProjectRowEx e;
    e.Row.Guid = guid;
    e.Row.Name = guid;
    e.Row.ProjectType = type;
    e.Row.ProjectDate = date;
    e.TagGroups = std::move(groups);
    return e;
  }
  // Keeps the order of the query, unlike Seqs, so the tests can check the sorting. The query is
  // not const because QueryProjects removes conditions from it, which is why the tests build a new
  // query for each call.
  std::vector<std::wstring> Guids(FakeQuery& query) {
    std::vector<tagProjectRow> rows;
    tool->QueryProjects(&query, &rows);
    std::vector<std::wstring> out;
    for (const auto& r : rows) out.push_back(r.Guid);
    return out;
  }
  // These tests do not choose the tag numbers, so they look them up by name. -1 means that there
  // is no such tag.
  int32_t TagId(const wchar_t* name) {
    tagTagRow row;
    return CPz4DbMgr::Instance().GetTabTag()->FindByName(name, row) ? row.TagID : -1;
  }
  IPz4PrjDbTool* tool = nullptr;
};

TEST_F(PrjToolTest, AddProjectFilesStoresTheFileAndTagsIt) {
  const fs::path a = Carrier("a.cftz", {{L"ModuleName", L"Book"}, {L"ModuleID", L"5"}, {L"Guid", L"{P-1}"}});
  // The second file does not exist. It is passed over: the call still returns 1 and leaves one
  // row.
  std::vector<tagProjectRow> rows = {Row(a), Row(File("prj/missing.cftz"))};
  ASSERT_EQ(tool->AddProjectFiles(&rows), 1);
  // The file gives no type, and 10002 is what gets stored. The comparison inside the select yields
  // 1 when the thumbnail falls back to the path of the file itself.
  EXPECT_EQ(Rows(DbFile(), "select Guid, Name, ProjectType, ModuleID, Thumb = LocalPaht from tblProject"),
            Strings{"{P-1}|a.cftz|10002|5|1"});
  std::set<int32_t> ids;
  for (const wchar_t* name : {L"printmode", L"local", L"module", L"Book"}) ids.insert(TagId(name));
  // Both checks are needed: with a single name missing, the set would still hold four values, one
  // of them -1.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_FALSE(ids.count(-1));
  // The join on Seq counts only filter rows that belong to the stored project, one for each of the
  // four tags above.
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblProjectFilter f, tblProject p where f.ObjID = p.Seq"),
            Strings{"4"});
  EXPECT_EQ(Rows(DbFile(), "select t.TagName from tblTag t, tblTag p where t.ParentID = p.TagID and "
                           "p.TagName = 'module'"),
            Strings{"Book"});

  // The same Guid again adds no row.
  ASSERT_EQ(tool->AddProjectFiles(&rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblProject"), Strings{"1"});

  FakeQuery paths;
  std::vector<tagTagItem> items;
  // A path item carries the module number in TagID, here the 5 from the property block.
  EXPECT_EQ(tool->QueryPrjPaths(&paths, &items), 1);
  EXPECT_EQ(items.at(0).TagID, 5);
  FakeQuery roots;
  roots.conditions = {10002};
  items.clear();
  EXPECT_EQ(tool->QueryRootTags(&roots, &items), 2);  // printmode, module
  FakeQuery none;
  EXPECT_EQ(tool->QueryRootTags(&none, &items), 0);

  // A file deleted from disk takes its row with it.
  fs::remove(a);
  ASSERT_EQ(tool->RemoveProjectFiles(&rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblProject"), Strings{"0"});
}

TEST_F(PrjToolTest, RemoveAndUpdateReadTheFileAgain) {
  // This file states its type, so 10001 is stored where the file without one got 10002.
  const fs::path a = Carrier("a.cftz", {{L"ModuleName", L"Book"}, {L"Guid", L"{P-2}"}, {L"Type", L"10001"}});
  std::vector<tagProjectRow> rows = {Row(a)};
  // A thumbnail set by the caller is kept and not replaced by the path of the file.
  rows[0].Thumb = L"/thumbs/a.png";
  // The long text must come back whole, both in the length taken by SQL and through QueryProjects.
  rows[0].Invitation = std::wstring(30000, L'i');
  tagPrjContentItem pic, text;
  // The kind is accepted in lower case. A picture becomes a material of type 15 with its path in
  // Layer, a text one of type 17 with the words in Layer. The author is stored with the link
  // between project and content.
  pic.Kind = L"pic";
  pic.ContentGuid = L"c-1";
  pic.PicPath = L"/p/photo.jpg";
  pic.FileName = L"photo.jpg";
  text.Kind = L"TEXT";
  text.ContentGuid = L"c-2";
  text.Text = L"hello";
  text.FileName = L"mask";
  text.Author = L"bob";
  rows[0].Contents = {pic, text};
  ASSERT_EQ(tool->UpdateProjectFiles(&rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select ProjectType, Thumb, length(Invitation) from tblProject"),
            Strings{"10001|/thumbs/a.png|30000"});
  EXPECT_EQ(Rows(DbFile(), "select ContentsGuid, Auther from tblPrjContentsRelation order by ContentsGuid"),
            (Strings{"c-1|", "c-2|bob"}));
  EXPECT_EQ(Rows(DbFile(), "select GUID, ObjType, Layer from tblMaterial order by GUID"),
            (Strings{"c-1|15|/p/photo.jpg", "c-2|17|hello"}));

  // The host adds the type as the catalogue does: one record, the code in TagID.
  FakeQuery query;
  tagTagItem type;
  type.TagID = 10001;
  ASSERT_EQ(query.AddCondition(&type), 1);
  EXPECT_EQ(query.conditions, std::set<int32_t>{10001});
  // Key 6 holds the guid looked for.
  query.strings[6] = L"{P-2}";
  std::vector<tagProjectRow> found;
  ASSERT_EQ(tool->QueryProjects(&query, &found), 1);
  EXPECT_EQ(found[0].Invitation.size(), 30000u);
  EXPECT_EQ(found[0].LocalPaht, rows[0].LocalPaht);
  EXPECT_TRUE(query.conditions.empty());  // the type condition is taken out

  ASSERT_EQ(tool->RemoveProjectFiles(&rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblProject"), Strings{"0"});
}

TEST_F(PrjToolTest, QueryProjectsFiltersByTypeTagsModuleAndGuid) {
  const auto groups = [](const wchar_t* mode, const wchar_t* module) {
    return std::vector<tagPrjTagGroup>{{L"", L"printmode", {mode}}, {L"", L"module", {module}}};
  };
  // P4 has the latest date and fitting tags but another type, so its absence from every result
  // shows that the type filter holds. The order expected below is P2 (2021), P3 (November 2020),
  // P1 (January 2020).
  std::vector<tagProjectRowEx> entries = {
      Entry(L"P1", 10002, L"2020-1-5 10:00:00", groups(L"local", L"Book")),
      Entry(L"P2", 10003, L"2021-1-5 9:05:00", groups(L"local", L"Cal")),
      Entry(L"P3", 10002, L"2020-11-5 10:00:00", groups(L"online", L"Book")),
      Entry(L"P4", 10001, L"2022-1-1 0:00:00", groups(L"local", L"Book")),
  };
  entries[0].Row.ModuleID = 7;
  ASSERT_EQ(tool->AddProjects(entries), 1);

  FakeQuery all;
  all.conditions = {10002};
  EXPECT_EQ(Guids(all), (std::vector<std::wstring>{L"P2", L"P3", L"P1"}));  // 10002 and 10003, newest first

  struct Case {
    std::vector<const wchar_t*> tags;
    std::vector<std::wstring> guids;
  };
  // Tags under one parent are alternatives, and different parents must all be met. "online" with
  // "Cal" finds nothing because P3 is online but a Book, and P2 is a Cal but local. The root tags
  // "printmode" and "module" match through the tags below them, so "printmode" with "Cal" leaves
  // P2.
  for (const Case& c : {Case{{L"local", L"Book"}, {L"P1"}},              // two parents: both
                        Case{{L"Book", L"Cal"}, {L"P2", L"P3", L"P1"}},  // one parent: either
                        Case{{L"online", L"Cal"}, {}},
                        Case{{L"printmode", L"module"}, {L"P2", L"P3", L"P1"}},  // two root-level tags
                        Case{{L"printmode", L"Cal"}, {L"P2"}}}) {
    FakeQuery query;
    query.conditions = {10002};
    for (const wchar_t* name : c.tags) query.Tag(TagId(name));
    EXPECT_EQ(Guids(query), c.guids) << zx::WideToUtf8(c.tags[0]) << "+" << zx::WideToUtf8(c.tags[1]);
  }

  FakeQuery module;
  module.conditions = {10002};
  // Key 9 holds the module number. The tag Book alone would give P1 and P3, and only P1 has module
  // 7.
  module.ints[9] = 7;
  module.Tag(TagId(L"Book"));
  EXPECT_EQ(Guids(module), std::vector<std::wstring>{L"P1"});
  FakeQuery injected;
  injected.conditions = {10002};
  injected.strings[6] = L"P1' or '1'='1";
  EXPECT_TRUE(Guids(injected).empty());
  FakeQuery none;
  // Without a type condition the result is empty, although four projects are stored.
  EXPECT_TRUE(Guids(none).empty());
}

TEST_F(PrjToolTest, Type10003RowsCarryTheirContents) {
  std::vector<tagProjectRowEx> entries = {Entry(L"{C}", 10003, L"2021-1-1 1:00:00")};
  ASSERT_EQ(tool->AddProjects(entries), 1);
  // The materials go straight into their table and are tied to the project by guid alone. Each one
  // lacks something different, to show where an item's fields come from.
  tagMaterialRow pic = Material(1, L"m-pic", 15, L"");
  pic.Layer = L"/p/big/photo.jpg";
  pic.Auther = L"ann";
  pic.Date = L"2021-1-1";
  tagMaterialRow masked = Material(2, L"m-mask", 15, L"");
  masked.Layer = L"/p/a.jpg";
  masked.Mask = L"/masks/round.png";
  tagMaterialRow text = Material(3, L"m-text", 17, L"");
  text.Layer = L"hello";
  text.Mask = L"caption";
  ASSERT_EQ(CPz4DbMgr::Instance().GetTabMaterial()->AddMaterials({pic, masked, text}, 1), 1);
  // The author given with the link of m-mask is the one the item shows. The link of m-pic has
  // none, so the author of the material takes its place. No material has the guid m-gone.
  std::vector<tagPrjContentRow> links = {
      {L"{C}", L"m-pic", L""}, {L"{C}", L"m-mask", L"eve"}, {L"{C}", L"m-text", L""}, {L"{C}", L"m-gone", L""}};
  ASSERT_EQ(CPz4DbMgr::Instance().GetTabPrjContentsRelation()->AddRelations(links, 1), 1);

  FakeQuery query;
  query.conditions = {10003};
  std::vector<tagProjectRow> rows;
  ASSERT_EQ(tool->QueryProjects(&query, &rows), 1);
  const auto& items = rows[0].Contents;
  // The items follow the order of the links, and the link without a material keeps its place, so
  // four come back.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Kind, L"PIC");
  // Without a mask the file name is the last part of the picture's path; with one it comes from
  // the mask, as in round.png below.
  EXPECT_EQ(items[0].FileName, L"photo.jpg");
  EXPECT_EQ(items[0].PicPath, L"/p/big/photo.jpg");
  EXPECT_EQ(items[0].Author, L"ann");
  EXPECT_EQ(items[0].Date, L"2021-1-1");
  EXPECT_EQ(items[1].FileName, L"round.png");
  EXPECT_EQ(items[1].Author, L"eve");
  EXPECT_EQ(items[2].Kind, L"TEXT");
  // For a text, Layer holds the words and Mask supplies the file name.
  EXPECT_EQ(items[2].IsPic, 0);
  EXPECT_EQ(items[2].Text, L"hello");
  EXPECT_EQ(items[2].FileName, L"caption");
  EXPECT_EQ(items[3].ContentGuid, L"");  // not stored: an item with empty fields
}

}  // namespace
}  // namespace tools_test
