/*
 * Drives the database module the way a host program does: it loads the module, gets a database
 * object from the exported class-object function and works through the interfaces alone. SetUp
 * opens a file and creates table t; the tests then take recordsets and statements from that
 * database. Those objects are counted by hand, so a test releases what it was given before
 * TearDown closes and releases the database. Return values carry the outcome: negative is a
 * failure, 0 is success, and the readers use 1 for a NULL column or no further row, while GetText
 * gives a length.
 */
#include "platform/sql/GXMediaService.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Module.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace {

class GXMediaServiceTest : public zx::testing::RootedTest {
 protected:
  // A failed ASSERT here leaves SetUp early and skips the test body, but TearDown still runs. That
  // is why db starts as null and is checked there.
  void SetUp() override {
    RootedTest::SetUp();
    module = zx::Module(zx::Utf8ToWide(ZX_GXMEDIASERVICE));
    ASSERT_TRUE(module.loaded()) << module.error();
    auto get = module.function<GXDllGetClassObjectFn>(kGXDllGetClassObjectName);
    ASSERT_NE(get, nullptr);
    void* out = nullptr;
    ASSERT_GE(get(&CLSID_GXDatabase, &IID_IGXDatabase, &out), 0);
    db = static_cast<IGXDatabase*>(out);
    path = zx::Utf8ToWide(File("data/x.db").string());
    ASSERT_EQ(db->Open(path.c_str(), L"", L""), 0);
    // Seq is an INTEGER PRIMARY KEY, so an insert that leaves it out gets a number from the
    // engine. Name is UNIQUE, which is what the refusal test runs into.
    ASSERT_EQ(db->Execute(L"create table t(Seq INTEGER PRIMARY KEY, Name UNIQUE, Note)"), 0);
  }
  // The code behind db lives in the loaded module, so db must be released while the module member
  // still exists, which is until the fixture is destroyed.
  void TearDown() override {
    if (db) {
      db->Close();
      db->Release();
    }
    RootedTest::TearDown();
  }

  zx::Module module;
  IGXDatabase* db = nullptr;
  std::wstring path;
};

TEST_F(GXMediaServiceTest, ExportRefusesOtherClassesAndInterfaces) {
  auto get = module.function<GXDllGetClassObjectFn>(kGXDllGetClassObjectName);
  // Starts non-null so that the null seen after the refusal proves the function cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_LT(get(&IID_IGXDatabase, &IID_IGXDatabase, &out), 0);
  EXPECT_EQ(out, nullptr);
  // Here the class is the right one and the interface id is not, which has its own code.
  EXPECT_EQ(get(&CLSID_GXDatabase, &CLSID_GXDatabase, &out), E_NOINTERFACE);
}

TEST_F(GXMediaServiceTest, QueryOfAnEmptyTableGivesARecordsetAtItsEnd) {
  IGXRecordset* rs = nullptr;
  ASSERT_EQ(db->Query(L"select * from t limit 1", &rs), S_OK);
  ASSERT_NE(rs, nullptr);
  EXPECT_NE(rs->IsEOF(), 0);
  rs->Release();
  // A failing statement leaves the pointer null.
  for (const wchar_t* bad : {L"select * from missing", L"select nosuch from t", L"selec t"}) {
    // On the first round rs still holds the recordset released above, so it must be cleared before
    // the check below means anything.
    rs = nullptr;
    EXPECT_LT(db->Query(bad, &rs), 0) << zx::WideToUtf8(bad);
    EXPECT_EQ(rs, nullptr);
  }
}

TEST_F(GXMediaServiceTest, ReadersMatchNamesWithoutCaseAndKeepTheCapacity) {
  ASSERT_EQ(db->Execute(L"insert into t values(7, 'seven', NULL)"), 0);
  IGXRecordset* rs = nullptr;
  ASSERT_EQ(db->Query(L"select * from t", &rs), S_OK);
  ASSERT_EQ(rs->IsEOF(), 0);
  int32_t seq = 0;
  EXPECT_EQ(rs->GetInt(L"SEQ", &seq), S_OK);
  EXPECT_EQ(seq, 7);
  wchar_t buf[32] = L"untouched";
  int32_t cap = 32;
  EXPECT_EQ(rs->GetText(L"note", buf, &cap), 0);
  EXPECT_STREQ(buf, L"untouched");  // NULL leaves the buffer alone
  EXPECT_EQ(cap, 32);
  // The result is the length of the whole text without its terminator: 5 for "seven", and 0 for
  // the NULL above.
  EXPECT_EQ(rs->GetText(L"NAME", buf, &cap), 5);
  EXPECT_STREQ(buf, L"seven");
  EXPECT_EQ(cap, 32);  // never lowered
  // Room for 3 is two characters and the terminator, hence "se". The result is still the full 5,
  // and cap becomes 5 + 1 = 6, the size a second call would need.
  cap = 3;
  EXPECT_EQ(rs->GetText(1, buf, &cap), 5);
  EXPECT_STREQ(buf, L"se");  // cut, and the capacity tells what is needed
  EXPECT_EQ(cap, 6);
  int32_t untouched = 42;
  EXPECT_EQ(rs->GetInt(L"Note", &untouched), 1);
  EXPECT_EQ(untouched, 42);
  EXPECT_LT(rs->GetInt(L"nosuch", &untouched), 0);
  // Stepping past the only row gives 1, not a failure. Reading a column after that is a failure,
  // unlike the 1 that a NULL gives.
  EXPECT_EQ(rs->MoveNext(), 1);
  EXPECT_NE(rs->IsEOF(), 0);
  EXPECT_LT(rs->GetInt(L"Seq", &untouched), 0);
  rs->Release();
}

TEST_F(GXMediaServiceTest, IndexReadersTellNullFromEmptyAndGiveTheStoredBytes) {
  ASSERT_EQ(db->Execute(L"insert into t values(7, 'Grüße', NULL)"), 0);
  ASSERT_EQ(db->Execute(L"insert into t values(8, '', 'n')"), 0);
  IGXRecordset* rs = nullptr;
  // The select lists the columns in another order than the table, so the expected indexes (Note 0,
  // Seq 1, Name 2) can only come from the query.
  ASSERT_EQ(db->Query(L"select Note, Seq, Name from t order by Seq", &rs), S_OK);
  int32_t name = -1, note = -1, missing = 99;
  EXPECT_EQ(rs->GetColumnIndex(L"NAME", &name), S_OK);
  EXPECT_EQ(rs->GetColumnIndex(L"note", &note), S_OK);
  EXPECT_EQ(name, 2);
  EXPECT_EQ(note, 0);
  EXPECT_LT(rs->GetColumnIndex(L"nosuch", &missing), 0);
  EXPECT_EQ(missing, 99);
  const char* text = "untouched";
  int32_t bytes = -1;
  EXPECT_EQ(rs->GetTextUtf8(note, &text, &bytes), 1);  // NULL
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(bytes, -1);
  ASSERT_EQ(rs->GetTextUtf8(name, &text, &bytes), S_OK);
  // The length counts bytes, not characters: "Grüße" has 5 characters but 7 bytes in UTF-8.
  EXPECT_EQ(std::string(text, static_cast<size_t>(bytes)), "Grüße");
  EXPECT_LT(rs->GetTextUtf8(3, &text, &bytes), 0);
  EXPECT_LT(rs->GetTextUtf8(-1, &text, &bytes), 0);
  ASSERT_EQ(rs->MoveNext(), S_OK);
  // Cleared first, so that a non-null pointer with length 0 can only come from the call. This is
  // how an empty text differs from NULL.
  text = nullptr;
  ASSERT_EQ(rs->GetTextUtf8(name, &text, &bytes), S_OK);  // empty, not NULL
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(rs->MoveNext(), 1);
  EXPECT_LT(rs->GetTextUtf8(name, &text, &bytes), 0);  // no row
  // The index stays valid past the end: it belongs to the statement.
  EXPECT_EQ(rs->GetColumnIndex(L"Seq", &missing), S_OK);
  EXPECT_EQ(missing, 1);
  rs->Release();
}

TEST_F(GXMediaServiceTest, StatementsBindAndReportConstraintRefusals) {
  IGXStatement* st = nullptr;
  ASSERT_EQ(db->CreateStatement(&st), S_OK);
  const wchar_t* odd = L"x\" or \"1\"=\"1";
  // Both rounds insert the same Name; the first is stored and the second breaks the UNIQUE rule.
  // Preparing again on the same object starts a new statement, so the values are bound anew each
  // time.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(st->Prepare(L"insert into t(Name, Note) values(?, ?)"), S_OK);
    st->BindText(0, odd);
    st->BindText(1, L"n\u00e9");
    EXPECT_EQ(st->Step(), i == 0 ? 0 : GX_CONSTRAINT);
  }
  ASSERT_EQ(st->Prepare(L"select Name, Note from t where Name=?"), S_OK);
  st->BindText(0, odd);
  EXPECT_EQ(st->Step(), 0);
  IGXRecordset* rs = nullptr;
  // The recordset starts on the row that Step has already reached, so it is read below without a
  // MoveNext.
  ASSERT_EQ(st->GetRecordset(&rs), S_OK);
  // Preparing again leaves the handed-out rows alone.
  ASSERT_EQ(st->Prepare(L"select 1"), S_OK);
  wchar_t buf[64] = {};
  int32_t cap = 64;
  ASSERT_EQ(rs->IsEOF(), 0);
  rs->GetText(L"Name", buf, &cap);
  EXPECT_STREQ(buf, odd);
  rs->GetText(L"Note", buf, &cap);
  EXPECT_STREQ(buf, L"n\u00e9");
  rs->Release();
  EXPECT_LT(st->Prepare(L"insert into nowhere values(?)"), 0);
  EXPECT_NE(st->Step(), 0);
  // rs still holds the released pointer here; the failed call must overwrite it with null.
  EXPECT_LT(st->GetRecordset(&rs), 0);
  EXPECT_EQ(rs, nullptr);
  st->Release();
}

TEST_F(GXMediaServiceTest, BlobsRoundTrip) {
  ASSERT_EQ(db->Execute(L"create table b(Data)"), 0);
  IGXStatement* st = nullptr;
  ASSERT_EQ(db->CreateStatement(&st), S_OK);
  // The zero bytes at the start and in the middle show that the length passed in counts, not a
  // terminator.
  const unsigned char bytes[] = {0, 1, 2, 255, 0, 7};
  ASSERT_EQ(st->Prepare(L"insert into b values(?)"), S_OK);
  st->BindBlob(0, bytes, sizeof bytes);
  EXPECT_EQ(st->Step(), 0);
  st->Release();
  IGXRecordset* rs = nullptr;
  ASSERT_EQ(db->Query(L"select Data from b", &rs), S_OK);
  int32_t size = 0;
  // A null buffer only asks for the size.
  EXPECT_EQ(rs->GetBlob(L"data", nullptr, &size), S_OK);
  EXPECT_EQ(size, 6);
  unsigned char out[4] = {};
  // With room for 4 of the 6 bytes the call succeeds and copies the first four. Unlike GetText it
  // reports the bytes copied, not the size needed.
  size = 4;
  EXPECT_EQ(rs->GetBlob(L"Data", out, &size), S_OK);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(out[3], 255);
  rs->Release();
}

// The count is read through the same database object, so this shows that paired calls succeed and
// the row stays, not at which commit it becomes visible to others.
TEST_F(GXMediaServiceTest, TransactionsNest) {
  EXPECT_EQ(db->BeginTrans(), 0);
  EXPECT_EQ(db->BeginTrans(), 0);
  db->Execute(L"insert into t(Name) values('a')");
  EXPECT_EQ(db->CommitTrans(), 0);
  EXPECT_EQ(db->CommitTrans(), 0);
  IGXRecordset* rs = nullptr;
  ASSERT_EQ(db->Query(L"select count(*) from t", &rs), S_OK);
  int32_t n = 0;
  rs->GetInt(0, &n);
  EXPECT_EQ(n, 1);
  rs->Release();
}

}  // namespace
