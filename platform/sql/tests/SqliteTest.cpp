/*
 * Exercises the connection, statement and transaction classes against real files. The fixture
 * opens one database with a table t whose column b is unique, and Insert and Count are the usual
 * way to change and check it. Failures that a healthy disk does not give are made with
 * ScopedSqlFault, which counts writes from its construction, so its place among the calls decides
 * which one fails. A second fixture starts without a database, for the reuse of statements across
 * schema changes and reopening.
 */
#include "platform/sql/Sqlite.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/Fixtures.h"

namespace {

using namespace zx::sql;

class SqliteTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    file = File("data/t.db");
    ASSERT_EQ(db.Open(file), kOk);
    ASSERT_EQ(db.Exec("create table t(a INTEGER PRIMARY KEY, b UNIQUE)"), kOk);
  }

  int64_t Count() {
    Statement st;
    EXPECT_EQ(db.Prepare("select count(*) from t", st), kOk);
    EXPECT_EQ(st.Step(), kRow);
    return st.ColumnInt(0);
  }

  // Hands back the code of the step unchecked, so that a caller can expect kDone, a constraint
  // refusal or an injected fault.
  int Insert(int a, std::string_view b) {
    Statement st;
    EXPECT_EQ(db.Prepare("insert into t values(?,?)", st), kOk);
    st.BindInt(0, a);
    st.BindText(1, b);
    return st.Step();
  }

  std::filesystem::path file;
  Connection db;
};

TEST_F(SqliteTest, OpensInWalModeWithNormalSync) {
  Statement st;
  ASSERT_EQ(db.Prepare("PRAGMA journal_mode", st), kOk);
  ASSERT_EQ(st.Step(), kRow);
  EXPECT_EQ(st.ColumnText(0), "wal");
  ASSERT_EQ(db.Prepare("PRAGMA synchronous", st), kOk);
  ASSERT_EQ(st.Step(), kRow);
  EXPECT_EQ(st.ColumnInt(0), 1);  // NORMAL
}

TEST_F(SqliteTest, BoundTextIsStoredVerbatim) {
  const std::string odd = "x\" or \"1\"=\"1'; drop table t; --";
  ASSERT_EQ(Insert(1, odd), kDone);
  Statement st;
  ASSERT_EQ(db.Prepare("select b from t where b=?", st), kOk);
  st.BindText(0, odd);
  ASSERT_EQ(st.Step(), kRow);
  EXPECT_EQ(st.ColumnText(0), odd);
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteTest, ConstraintRefusalIsItsOwnCode) {
  ASSERT_EQ(Insert(1, "a"), kDone);
  const int rc = Insert(2, "a");
  EXPECT_TRUE(IsConstraint(rc)) << rc;
  EXPECT_EQ(Count(), 1);
}

TEST_F(SqliteTest, TransactionsNestAndOnlyTheOutermostCommits) {
  ASSERT_EQ(db.Begin(), kOk);
  ASSERT_EQ(db.Begin(), kOk);
  EXPECT_EQ(db.TransactionDepth(), 2);
  Insert(1, "a");
  EXPECT_EQ(db.Commit(), kOk);
  // Another connection does not see the row before the outer commit.
  Connection other;
  // In write-ahead mode a reader works beside an open write transaction and sees the last
  // committed state, so the count below is 0 and does not wait for a lock.
  ASSERT_EQ(other.Open(file), kOk);
  // The statement ends with each call and so does its read; a read left open would go on seeing
  // the old state after the outer commit.
  auto countOther = [&] {
    Statement st;
    EXPECT_EQ(other.Prepare("select count(*) from t", st), kOk);
    EXPECT_EQ(st.Step(), kRow);
    return st.ColumnInt(0);
  };
  EXPECT_EQ(countOther(), 0);
  EXPECT_EQ(db.Commit(), kOk);
  EXPECT_EQ(countOther(), 1);
  EXPECT_EQ(db.Commit(), kMisuse);  // nothing left to commit
}

TEST_F(SqliteTest, AFailedWriteRollsTheWholeTransactionBack) {
  Insert(1, "kept");
  {
    // Fails the second write only: row 2 is the first write, row 3 the second, and row 4 runs
    // again because the fault is not sticky. The connection remembers the failure, so the commit
    // refuses and rows 2 and 4 go as well.
    ScopedSqlFault full(kFull, 2, false);
    ASSERT_EQ(db.Begin(), kOk);
    EXPECT_EQ(Insert(2, "b"), kDone);
    EXPECT_EQ(Insert(3, "c"), kFull);
    EXPECT_EQ(Insert(4, "d"), kDone);
    EXPECT_NE(db.Commit(), kOk);
  }
  EXPECT_EQ(Count(), 1);
  // A refused row does not spoil its transaction.
  ASSERT_EQ(db.Begin(), kOk);
  // The key 5 is free, but "kept" is already in column b. The transaction goes on, which leaves
  // two rows: "kept" and "new".
  EXPECT_TRUE(IsConstraint(Insert(5, "kept")));
  EXPECT_EQ(Insert(6, "new"), kDone);
  EXPECT_EQ(db.Commit(), kOk);
  EXPECT_EQ(Count(), 2);
}

TEST_F(SqliteTest, AFailingCommitLeavesTheOldState) {
  Insert(1, "a");
  ScopedSqlFault io(kIoErr, 2, false);  // the insert passes, the commit fails
  {
    Transaction tx(db);
    ASSERT_EQ(tx.began(), kOk);
    EXPECT_EQ(Insert(2, "b"), kDone);
    // Transaction::Commit marks the guard as done before it tries, so the destructor does not roll
    // back a second time. The failed commit has itself rolled back and brought the depth to 0.
    EXPECT_EQ(tx.Commit(), kIoErr);
  }
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(db.TransactionDepth(), 0);
}

TEST_F(SqliteTest, TransactionGuardRollsBackWithoutCommit) {
  {
    Transaction tx(db);
    Insert(1, "a");
  }
  // Counted after the block, since the same connection would see its own uncommitted row inside
  // it.
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqliteTest, ExecRunsEveryStatementAndStopsAtTheFirstFailure) {
  EXPECT_EQ(db.Exec("insert into t values(1,'a'); insert into t values(2,'b');"), kOk);
  EXPECT_EQ(Count(), 2);
  // No transaction surrounds the text, so the first insert is committed on its own before the
  // second fails, and three rows remain.
  EXPECT_NE(db.Exec("insert into t values(3,'c'); insert into nowhere values(1);"), kOk);
  EXPECT_EQ(Count(), 3);
}

TEST_F(SqliteTest, AReadOnlyConnectionReadsButNeitherWritesNorCreates) {
  ASSERT_EQ(Insert(1, "x"), kDone);
  Connection reader;
  ASSERT_EQ(reader.OpenReadOnly(file), kOk);
  Statement st;
  ASSERT_EQ(reader.Prepare("select b from t where a = 1", st), kOk);
  ASSERT_EQ(st.Step(), kRow);
  EXPECT_EQ(st.ColumnText(0), "x");
  // Ends the read that the row above kept open on this connection.
  st = Statement();
  EXPECT_NE(reader.Exec("insert into t values (2, 'y')"), kOk);
  EXPECT_EQ(Count(), 1);
  Connection missing;
  EXPECT_NE(missing.OpenReadOnly(File("data/none.db")), kOk);
  EXPECT_FALSE(std::filesystem::exists(File("data/none.db")));
}

TEST(SqliteOpenTest, MissingFolderFails) {
  Connection db;
  EXPECT_NE(db.Open("/nonexistent-folder-zx/x.db"), kOk);
  EXPECT_FALSE(db.IsOpen());
  Statement st;
  EXPECT_EQ(db.Prepare("select 1", st), kMisuse);
}

}  // namespace

namespace {

using namespace zx::sql;

class SqliteKeptTest : public zx::testing::RootedTest {};

TEST_F(SqliteKeptTest, ATextPreparedAgainSeesSchemaChangesAndAReopenedFile) {
  const auto file = File("k/t.db");
  Connection db;
  ASSERT_EQ(db.Open(file), kOk);
  ASSERT_EQ(db.Exec("create table t(a); insert into t values(1);"), kOk);
  // The text is the same on each call, so a kept statement may serve it. Step comes before
  // ColumnCount because SQLite brings a statement up to date with a changed schema when it is
  // stepped.
  auto columns = [&] {
    Statement st;
    EXPECT_EQ(db.Prepare("select * from t", st), kOk);
    EXPECT_EQ(st.Step(), kRow);
    return st.ColumnCount();
  };
  EXPECT_EQ(columns(), 1);
  ASSERT_EQ(db.Exec("alter table t add b"), kOk);
  EXPECT_EQ(columns(), 2);
  db.Close();
  // A compiled statement belongs to the connection that made it, so none kept from before Close
  // may serve the reopened file.
  ASSERT_EQ(db.Open(file), kOk);
  EXPECT_EQ(columns(), 2);
  // Many different texts: the oldest kept ones make room, every one still runs.
  for (int i = 0; i < 100; ++i) {
    Statement st;
    // Gives 40 different texts, each of which comes back after 40 rounds: "select 0" runs at 0, 40
    // and 80.
    ASSERT_EQ(db.Prepare("select " + std::to_string(i % 40), st), kOk);
    ASSERT_EQ(st.Step(), kRow);
    EXPECT_EQ(st.ColumnInt(0), i % 40);
  }
}

}  // namespace
