// Materials, the face cache and the project tables.
#include <gtest/gtest.h>

#include "core/Pz4DbMgr.h"
#include "platform/sql/Sqlite.h"
#include "tables/TabMaterial.h"
#include "tables/TabProject.h"
#include "tests/DbTestSupport.h"
#include "testing/FrameworkDouble.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using Strings = std::vector<std::string>;

// Sets the fields the tests vary and leaves the others at the row's defaults, such as -1 for
// PageIndex and ObjType.
tagMaterialRow Material(int seq, const wchar_t* guid, int status = 0, int corner = 0) {
  tagMaterialRow row;
  row.Seq = seq;
  row.GUID = guid;
  row.Status = status;
  row.CornerSpace = corner;
  return row;
}

class MaterialTest : public DbTest {
 protected:
  CTabMaterial& materials() { return *CPz4DbMgr::Instance().GetTabMaterial(); }
  // Gives "Status|CornerSpace" as stored, for example "3|10", or an empty text when no row has
  // this Seq.
  std::string Stored(int seq) {
    const auto rows =
        Rows(DbFile(), "select Status, CornerSpace from tblMaterial where Seq=" + std::to_string(seq));
    return rows.empty() ? "" : rows[0];
  }
};

// The cases run in order on one stored row, each starting from what the last one left. From 3|10,
// status 2 changes nothing, not even the corner; an equal 3 lets the corner become 20; 4 raises
// both; 1 is ignored again.
TEST_F(MaterialTest, StatusNeverGoesDown) {
  ASSERT_EQ(materials().AddMaterial(Material(1, L"g1", 3, 10)), 1);
  struct Case {
    int status, corner;
    std::string stored;
  };
  for (const Case& c : {Case{2, 99, "3|10"}, Case{3, 20, "3|20"}, Case{4, 30, "4|30"}, Case{1, 0, "4|30"}}) {
    // The call gives 1 even when the lower status leaves the row as it was: an ignored update is
    // not a failure.
    EXPECT_EQ(materials().AddMaterials({Material(1, L"g1", c.status, c.corner)}, 1), 1);
    EXPECT_EQ(Stored(1), c.stored) << c.status;
  }
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblMaterial"), Strings{"1"});
}

TEST_F(MaterialTest, RowsRoundTripWithTheirPrice) {
  tagMaterialRow row = Material(5, L"g5");
  row.Layer = L"/pics/a.jpg";
  row.Price = 12.5;
  row.ChinesePaintingInfo = std::wstring(5000, L'c');  // longer than a reader's first buffer
  row.Date = L"2011-1-26";
  ASSERT_EQ(materials().AddMaterials({row}, 1), 1);
  // SQLite would print a real number as 12.5, so the six decimals show that the price is stored as
  // text. It has to survive the way back to a double below.
  EXPECT_EQ(Rows(DbFile(), "select Price from tblMaterial"), Strings{"12.500000"});
  tagMaterialRow found;
  ASSERT_EQ(materials().FindByKey(L"/pics/a.jpg", found), 1);  // by Layer
  EXPECT_EQ(found.GUID, L"g5");
  EXPECT_DOUBLE_EQ(found.Price, 12.5);
  EXPECT_EQ(found.ChinesePaintingInfo, row.ChinesePaintingInfo);
  // PageIndex was never set, so the default must come back and not a 0.
  EXPECT_EQ(found.PageIndex, -1);
  EXPECT_EQ(found.Date, L"2011-1-26");
  tagMaterialRow byGuid;
  EXPECT_EQ(materials().FindByKey(L"g5", byGuid), 1);
  EXPECT_EQ(byGuid.Seq, 5);
  // Spliced into a double-quoted condition, this key would match every row. It must be taken as
  // plain text and find nothing, and a miss must leave the caller's row alone.
  tagMaterialRow untouched = Material(77, L"keep");
  EXPECT_EQ(materials().FindByKey(L"x\" or \"1\"=\"1", untouched), 0);
  EXPECT_EQ(materials().FindByKey(L"C:\\pics\\a.jpg", untouched), 0);
  EXPECT_EQ(untouched.Seq, 77);
}

TEST_F(MaterialTest, EveryFieldReadsBackIntoItsOwnPlace) {
  tagMaterialRow row = Material(9, L"g9", 2, 4);
  row.PageIndex = 3;
  row.ObjIndex = 6;
  row.ObjType = 15;
  row.Tiled = 1;
  row.Price = 0.25;
  using Text = std::wstring tagMaterialRow::*;
  // Pointers to the text members let one loop fill and compare them. Each gets its own value, t0
  // to t24, so two columns swapped in writing or reading fail at the index that names the field.
  const Text texts[] = {&tagMaterialRow::PGUID, &tagMaterialRow::Preview, &tagMaterialRow::Layer, &tagMaterialRow::lLayer, &tagMaterialRow::sLayer, &tagMaterialRow::Mask, &tagMaterialRow::lMask, &tagMaterialRow::sMask, &tagMaterialRow::Mask2, &tagMaterialRow::lMask2, &tagMaterialRow::sMask2, &tagMaterialRow::TlbFile, &tagMaterialRow::Corner, &tagMaterialRow::Edge, &tagMaterialRow::Color, &tagMaterialRow::ColorAttribute, &tagMaterialRow::ChinesePaintingInfo, &tagMaterialRow::Basicframeinfo, &tagMaterialRow::ColorCgInfo, &tagMaterialRow::CustomXml, &tagMaterialRow::SupportModIDs, &tagMaterialRow::Url, &tagMaterialRow::Version, &tagMaterialRow::Auther, &tagMaterialRow::Date};
  for (size_t i = 0; i < std::size(texts); ++i) row.*texts[i] = L"t" + std::to_wstring(i);
  row.Layer = L"/Bilder/Grüße 写真.png";  // not plain ASCII: decoded, not widened byte by byte
  ASSERT_EQ(materials().AddMaterials({row}, 1), 1);
  std::vector<tagMaterialRow> out;
  ASSERT_EQ(materials().ReadRecords(L"select * from tblMaterial", 0, out), 1);
  const tagMaterialRow& back = out[0];
  EXPECT_EQ(back.GUID, L"g9");
  EXPECT_EQ(back.Layer, row.Layer);
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(back.*texts[i], row.*texts[i]) << i;
  // The eight numbers all differ, for the same reason as the texts: a value read into its
  // neighbour's field can't go unnoticed.
  EXPECT_EQ(std::vector<int32_t>({back.Seq, back.PageIndex, back.ObjIndex, back.ObjType, back.CornerSpace,
                                  back.Status, back.Tiled, back.IsOnlyInTemplate}),
            std::vector<int32_t>({9, 3, 6, 15, 4, 2, 1, 0}));
  EXPECT_DOUBLE_EQ(back.Price, 0.25);

  // NULL columns, and a statement that selects only some: the rest keep the row's defaults.
  Rows(DbFile(), "update tblMaterial set PageIndex=NULL, Corner=NULL");
  // Emptied before each new read, so that out[0] is a row of that read and not one of an earlier
  // one.
  out.clear();
  ASSERT_EQ(materials().ReadRecords(L"select * from tblMaterial", 0, out), 1);
  EXPECT_EQ(out[0].PageIndex, -1);
  EXPECT_EQ(out[0].Corner, L"");
  EXPECT_EQ(out[0].Edge, row.Edge);
  out.clear();
  ASSERT_EQ(materials().ReadRecords(L"select Seq, GUID from tblMaterial", 0, out), 1);
  EXPECT_EQ(out[0].GUID, L"g9");
  // ObjType was stored as 15 but isn't among the selected columns, so the default of -1 shows that
  // reading goes by the columns the statement returned.
  EXPECT_EQ(out[0].ObjType, -1);
  EXPECT_EQ(out[0].Layer, L"");
}

TEST_F(MaterialTest, QueriesBySeqAndType) {
  tagMaterialRow a = Material(1, L"a"), b = Material(2, L"b"), c = Material(3, L"c");
  a.ObjType = b.ObjType = c.ObjType = 15;
  c.IsOnlyInTemplate = 1;
  ASSERT_EQ(materials().AddMaterials({a, b, c}, 1), 1);
  std::vector<tagMaterialRow> out;
  // A Seq asked for twice gives its row once.
  EXPECT_EQ(materials().QueryBySeqs({1, 1}, out), 1);
  std::vector<tagMaterialRow> two = {Material(10, L"x"), Material(11, L"y")};
  // Found rows are added behind those already in the vector and the result is its new size: two
  // rows before, Seq 2 found, 99 skipped, so 3.
  EXPECT_EQ(materials().QueryBySeqs({2, 99}, two), 3);
  std::vector<tagMaterialRow> typed;
  EXPECT_EQ(materials().QueryByType(15, 10, typed), 2);  // only-in-template rows are left out
}

// Only the module with id 150 hides materials that carry ChinesePaintingInfo. Without a framework,
// without a current module, or with module 86 they stay in the list. The material marked
// IsOnlyInTemplate is missing in all four cases.
TEST_F(MaterialTest, TheHostsCurrentModuleFiltersPaintingMaterials) {
  tagMaterialRow plain = Material(1, L"plain"), painting = Material(2, L"painting"), only = Material(3, L"only");
  plain.ObjType = painting.ObjType = only.ObjType = 15;
  painting.ChinesePaintingInfo = L"<p/>";
  only.IsOnlyInTemplate = 1;
  ASSERT_EQ(materials().AddMaterials({plain, painting, only}, 1), 1);
  zx::testing::FrameworkDouble frameWork;
  zx::testing::ModuleDouble module;
  const struct {
    bool withFrameWork;
    bool withModule;
    int32_t id;
    std::vector<std::wstring> shown;
  } cases[] = {{false, false, 0, {L"plain", L"painting"}},
               {true, false, 0, {L"plain", L"painting"}},
               {true, true, 86, {L"plain", L"painting"}},
               {true, true, 150, {L"plain"}}};
  for (const auto& c : cases) {
    module.id = c.id;
    // A framework without a current module is a case of its own, so the pointer is set anew in
    // every round.
    frameWork.module = c.withModule ? &module : nullptr;
    CPz4DbMgr::SetFrameWork(c.withFrameWork ? &frameWork : nullptr);
    std::vector<tagMaterialRow> typed;
    materials().QueryByType(15, 10, typed);
    std::vector<std::wstring> guids;
    for (const tagMaterialRow& row : typed) guids.push_back(row.GUID);
    EXPECT_EQ(guids, c.shown) << c.id;
  }
  EXPECT_FALSE(frameWork.CallsOf(6).empty()) << "the module is asked of the framework";
  // The double is a local object, so the manager must not keep its address past the end of this
  // test.
  CPz4DbMgr::SetFrameWork(nullptr);
}

TEST_F(MaterialTest, RowsWithoutIdentityAreInsertedAndKeyRefusalsAreNotFailures) {
  // Three rows go in and two are stored, yet the call gives 1: a row refused because of its key
  // doesn't fail the batch. The full disk simulated below is a real failure and gives 0.
  ASSERT_EQ(materials().AddMaterials({Material(-1, L"g"), Material(-1, L"g"), Material(7, L"")}, 1), 1);
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblMaterial"), Strings{"2"});
  zx::sql::ScopedSqlFault full(zx::sql::kFull);
  EXPECT_EQ(materials().AddMaterials({Material(8, L"h")}, 1), 0);
}

TEST_F(MaterialTest, FaceCacheAndBundles) {
  CTabFaceCache& faces = *CPz4DbMgr::Instance().GetTabFaceCache();
  tagFaceCacheRow row;
  row.Seq = 3;
  // The quotes belong to the path and must neither end the text in the statement nor be lost, or
  // the lookup by the same path would miss.
  row.Image = L"/p/\"a\".jpg";
  row.FaceInfo = L"info";
  EXPECT_EQ(faces.AddFaceInfo(row, 1), 1);
  tagFaceCacheRow found;
  ASSERT_EQ(faces.GetFaceInfo(row.Image, found), 1);
  EXPECT_EQ(found.FaceInfo, L"info");
  tagMaterialBundleRow bundle;
  bundle.Seq = 42;
  EXPECT_EQ(CPz4DbMgr::Instance().GetTabMaterialBundle()->QueryBundle(L"none", bundle), 0);
  // The 42 is a marker: a lookup that finds nothing returns 0 and must not reset the caller's row.
  EXPECT_EQ(bundle.Seq, 42);
}

// Leaves Seq unset, as AddProjects is expected to fill it in. The project type is nonzero so that
// a later update with 0 can be told apart from it.
tagProjectRow Project(const wchar_t* guid, const wchar_t* name) {
  tagProjectRow row;
  row.Guid = guid;
  row.Name = name;
  row.ProjectType = 10002;
  return row;
}

TEST_F(DbTest, ProjectsShareTheStoredSeqOfTheirGuid) {
  CTabProject& projects = *CPz4DbMgr::Instance().GetTabProject();
  // Two rows with one Guid make one project. The first supplies the stored data, while the second
  // only receives the same Seq, and its name "two" is not written.
  std::vector<tagProjectRow> rows = {Project(L"G", L"one"), Project(L"G", L"two")};
  rows[0].OrderExpireDatre = L"2012";
  ASSERT_EQ(projects.AddProjects(rows), 1);
  EXPECT_EQ(Rows(DbFile(), "select count(*) from tblProject"), Strings{"1"});
  EXPECT_NE(rows[0].Seq, -1);
  EXPECT_EQ(rows[0].Seq, rows[1].Seq);
  // A field the caller left unset is stored as NULL, which typeof makes visible; printed, it would
  // look the same as an empty text.
  EXPECT_EQ(Rows(DbFile(), "select Name, typeof(Verification), OrderExpireDatre from tblProject"),
            Strings{"one|null|2012"});
  EXPECT_EQ(projects.Exists(rows[0]), 1);

  tagProjectRow change = Project(L"G", L"renamed \"x\"");
  // A ProjectType of 0 means "not given" to the update: the name changes and the stored 10002
  // stays.
  change.ProjectType = 0;
  // A Guid that isn't stored is passed over and doesn't turn the result into a failure.
  ASSERT_EQ(projects.UpdateProjects({change, Project(L"missing", L"m")}), 1);
  EXPECT_EQ(Rows(DbFile(), "select Name, ProjectType from tblProject"), Strings{"renamed \"x\"|10002"});
  // The row passed here never received the stored Seq, so deleting and looking up work without it.
  ASSERT_EQ(projects.DeleteProjects({change}), 1);
  EXPECT_EQ(projects.Exists(change), 0);
}

TEST_F(DbTest, RelationsMatchTheirProjectExactly) {
  CTabPrjContentsRelation& relations = *CPz4DbMgr::Instance().GetTabPrjContentsRelation();
  std::vector<tagPrjContentRow> rows = {{L"P1", L"C1", L"me"}, {L"p1", L"c1", L"dup"}, {L"P12", L"C2", L""},
                                        {L"", L"C3", L""}};
  ASSERT_EQ(relations.AddRelations(rows, 1), 1);
  // The call edits the caller's vector: of the four rows passed in, three are left.
  EXPECT_EQ(rows.size(), 3u);
  std::vector<tagPrjContentRow> again = {{L"P1", L"C1", L"x"}};
  // The pair is already stored and a different Auther doesn't make it new. With nothing left to
  // add the result is 0.
  EXPECT_EQ(relations.AddRelations(again, 1), 0);
  std::vector<tagPrjContentRow> found;
  // "P12" contains "P1" but is another project, so a match on part of the text would wrongly give
  // two rows.
  EXPECT_EQ(relations.FindRelationsInText(L"P1", found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ContentsGuid, L"C1");
  EXPECT_EQ(found[0].Auther, L"me");
  // A null text is accepted and finds nothing.
  EXPECT_EQ(relations.FindRelationsInText(nullptr, found), 0);
  EXPECT_EQ(relations.FindRelationsInText(L"x' or '1'='1", found), 0);
}

// The more significant field decides: month 2 with day 0 is later than month 1 with day 30. Equal
// times give 0 in both directions, dayOfWeek doesn't count because it follows from the date, and a
// single millisecond is enough to be later.
TEST(IsLaterTimeTest, ComparesFieldByField) {
  SYSTEMTIME a{}, b{};
  a.year = b.year = 2011;
  a.month = 2;
  b.month = 1;
  b.day = 30;
  EXPECT_EQ(IsLaterTime(a, b), 1);
  EXPECT_EQ(IsLaterTime(b, a), 0);
  b = a;
  b.dayOfWeek = 5;
  EXPECT_EQ(IsLaterTime(a, b), 0);
  a.milliseconds = 1;
  EXPECT_EQ(IsLaterTime(a, b), 1);
}

}  // namespace
