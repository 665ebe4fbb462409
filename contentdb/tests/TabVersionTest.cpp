// DbCheckDBVersion through the three layouts of tblVersion.
#include <gtest/gtest.h>

#include "contentdb/Pz4DB.h"
#include "platform/sql/Sqlite.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using Strings = std::vector<std::string>;

class TabVersionTest : public DbTest {
 protected:
  // The number of columns tells the layout: "2003" is the oldest, "1|20110122" has two columns and
  // "2003|1|20110126" has three. Rowid order keeps the rows as they were inserted.
  Strings Version() { return Rows(DbFile(), "select * from tblVersion order by rowid"); }
  // Needed beside Version, which gives no rows both for a missing table and for an empty one.
  bool HasTable() { return !Rows(DbFile(), "select 1 from sqlite_master where name='tblVersion'").empty(); }
};

TEST_F(TabVersionTest, TheSequenceOfChecksWalksTheLayouts) {
  // With a last argument of 0 a missing table isn't created; with 1 it is. Both calls return 0,
  // since 1 means that the stored version already met the wanted one.
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 0), 0);
  EXPECT_FALSE(HasTable());
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 1), 0);
  EXPECT_EQ(Version(), Strings{"2003|1|20110126"});
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 1), 1);
  // The table now exists, so the second id gets its row even with a last argument of 0.
  EXPECT_EQ(DbCheckDBVersion(2, 20110127, 0), 0);
  EXPECT_EQ(Version(), (Strings{"2003|1|20110126", "2003|2|20110127"}));
  EXPECT_EQ(DbCheckDBVersion(2, 20110126, 0), 1);  // stored above the wanted one
  // An older wanted version with a last argument of 1 rebuilds the table in the two-column layout,
  // and the row of id 2 goes with the old table.
  EXPECT_EQ(DbCheckDBVersion(1, 20110122, 1), 0);
  EXPECT_EQ(Version(), Strings{"1|20110122"});
  pz4db::testing::WriteBytes(app() / "Catalogia.ini", "[DbVersion]\nDBVersion=20110125\n");
  // A wanted version of 0 is replaced by the one from the settings file, here 20110125.
  EXPECT_EQ(DbCheckDBVersion(1, 0, 0), 0);
  EXPECT_EQ(Version(), Strings{"1|20110125"});
  EXPECT_EQ(DbCheckDBVersion(1, 0, 0), 1);
}

TEST_F(TabVersionTest, WantedVersionsPickTheirLayouts) {
  struct Case {
    int value;
    std::string row;
  };
  // The values sit on the borders: below 20110122 one column, from there to 20110125 two, from
  // 20110126 three. All cases use the same file, so each one also converts the layout before it.
  for (const Case& c : {Case{20110121, "2003"}, Case{2003, "2003"}, Case{20110122, "7|20110122"},
                        Case{20110125, "7|20110125"}, Case{20110126, "2003|7|20110126"}}) {
    DbCheckDBVersion(7, c.value, 1);
    EXPECT_EQ(Version(), Strings{c.row}) << c.value;
  }
  // Layout 2003 with a wanted version of 2003 or less: 0, nothing written.
  DbCheckDBVersion(7, 2003, 1);
  EXPECT_EQ(DbCheckDBVersion(7, 2003, 1), 0);
  EXPECT_EQ(Version(), Strings{"2003"});
}

TEST_F(TabVersionTest, WithoutSettingsTheWantedVersionIs2003) {
  EXPECT_EQ(DbCheckDBVersion(1, 0, 1), 0);
  EXPECT_EQ(Version(), Strings{"2003"});
  pz4db::testing::WriteBytes(app() / "Catalogia.ini", "[DbVersion]\nvValue=20110126\n");
  // A negative version counts as not given, just like 0, and the settings may also name it vValue.
  EXPECT_EQ(DbCheckDBVersion(1, -5, 1), 0);
  EXPECT_EQ(Version(), Strings{"2003|1|20110126"});
}

TEST_F(TabVersionTest, AnUnknownLayoutIsLeftAlone) {
  DbCheckDBVersion(1, 20110126, 0);  // opens the file
  zx::sql::Connection db;
  ASSERT_EQ(db.Open(DbFile()), zx::sql::kOk);
  // Columns a and b fit none of the three layouts, so even a last argument of 1 must not replace
  // the table.
  ASSERT_EQ(db.Exec("create table tblVersion(a,b); insert into tblVersion values(1,2);"), zx::sql::kOk);
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 1), 0);
  EXPECT_EQ(Version(), Strings{"1|2"});
}

TEST_F(TabVersionTest, AFailedRewriteKeepsTheOldTable) {
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 1), 0);
  {
    zx::sql::ScopedSqlFault full(zx::sql::kFull, 2);  // the drop passes, the create fails
    EXPECT_EQ(DbCheckDBVersion(1, 20110122, 1), 0);
  }
  // Drop and create belong to one transaction: when the create fails, the drop is taken back and
  // the old row is still there for the next check.
  EXPECT_EQ(Version(), Strings{"2003|1|20110126"});
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 1), 1);
}

TEST_F(TabVersionTest, NoEngineNoVersion) {
  PlaceEngine(false);
  EXPECT_EQ(DbCheckDBVersion(1, 20110126, 1), 0);
  // Without the engine the call must fail before it leaves an empty database file behind.
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
}

}  // namespace
