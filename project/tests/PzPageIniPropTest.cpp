/*
 * Checks how a page's properties are kept as sectioned text in the page's user data, behind a
 * header of 32-bit fields with a time stamp. The helpers build such bytes by hand, and the fixture
 * reads and writes them directly through the engine page, past the store under test. That way a
 * test can compare the exact bytes a write leaves, or plant a header and see how the store reads
 * it. Several stores over one page show that a write reaches the page at once with a newer stamp,
 * while a store that has read its text keeps it.
 */
#include "project/PzPageIniProp.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "tests/EngineFixture.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace pz_page_ini_prop_test {
namespace {

using namespace PubVorPE;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;

// Low byte first, whatever the machine's own order: 288 is 0x120 and becomes the bytes 20 01 00
// 00.
std::string U32(uint32_t v) {
  return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

uint32_t ReadU32(const std::string& s, size_t at) {
  // Reading through unsigned bytes matters, because a plain char of 0x80 or more could be extended
  // with its sign and spoil the higher bytes.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ToU64(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// The text with its terminator as it follows the header.
std::string Stored(const std::wstring& text) {
  // The length counts bytes and includes the two of the terminator, so the text "A4" is stored
  // with length 6.
  std::string bytes = zx::WideToUtf16Le(text);
  bytes.append(2, '\0');
  return U32(uint32_t(bytes.size())) + bytes;
}

std::string Header28(uint32_t f4, uint32_t f8, uint32_t f12, uint32_t f16, uint64_t stamp) {
  // The stamp is split with its low half at offset 20 and its high half at 24, the order of a
  // FILETIME.
  return U32(28) + U32(f4) + U32(f8) + U32(f12) + U32(f16) + U32(uint32_t(stamp)) + U32(uint32_t(stamp >> 32));
}

class PageStoreTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenCopy("ContentsCreateTemplate.prj");
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    ASSERT_NE(page_, nullptr);
  }

  std::string UserData() {
    // The first call, without a blob, just asks for the size. The second one fills the buffer made
    // from it.
    std::string out(size_t(page_->GetUserData(nullptr)), '\0');
    tagPEBlob blob;
    blob.length = int32_t(out.size());
    blob.data = out.data();
    page_->GetUserData(&blob);
    return out;
  }
  // The bytes are taken by value because the blob needs a pointer to data that may be changed.
  void SetUserData(std::string bytes) {
    tagPEBlob blob;
    blob.length = int32_t(bytes.size());
    blob.data = bytes.data();
    ASSERT_EQ(page_->SetUserData(&blob), 1);
  }
  static std::wstring Get(CPzPageIniProp& store, const wchar_t* key) {
    wchar_t buffer[64] = {};
    store.GetPropertyString(L"sec", key, L"", buffer, 64);
    return buffer;
  }
  static uint64_t Stamp(CPzPageIniProp& store) {
    // Starting from 7 and 7 shows whether the stamp was really written, as a page without data
    // must give 0.
    FILETIME t{7, 7};
    store.GetStamp(&t);
    return ToU64(t);
  }

  // Members are destroyed in reverse order, so the page is released before the project it came
  // from.
  Ref<IProject> project_;
  Ref<IPage> page_;
};

TEST_F(PageStoreTest, FirstWriteLaysOutHeaderLengthAndText) {
  ASSERT_EQ(UserData(), "");
  CPzPageIniProp store(page_.get());
  EXPECT_EQ(Get(store, L"papername"), L"");
  EXPECT_EQ(Stamp(store), 0u);

  const uint64_t before = zx::FileTimeNow();
  ASSERT_GT(store.SetPropertyString(L"sec", L"papername", L"A4"), 0);
  const uint64_t after = zx::FileTimeNow();

  const std::string data = UserData();
  // The text has 19 characters, which makes 38 bytes and 40 with the terminator. With 28 for the
  // header and 4 for the length, that is 72 in all.
  ASSERT_EQ(data.size(), 28u + 4 + 40);
  EXPECT_EQ(data.substr(0, 20), U32(28) + U32(0) + U32(0) + U32(1) + U32(1));
  const uint64_t stamp = uint64_t(ReadU32(data, 24)) << 32 | ReadU32(data, 20);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(data.substr(28), Stored(L"[sec]\npapername=A4\n"));
  EXPECT_EQ(Stamp(store), stamp);

  CPzPageIniProp again(page_.get());
  EXPECT_EQ(Get(again, L"papername"), L"A4");
  EXPECT_EQ(Stamp(again), stamp);
}

TEST_F(PageStoreTest, LegacyHeaderIsReadAndItsFieldsCarryOver) {
  std::string legacy = U32(288);
  // The size field, these six fields, 256 bytes of filler and one last field make 4 + 24 + 256 + 4
  // = 288 bytes, the size the header states for itself.
  for (uint32_t field = 11; field <= 16; ++field) legacy += U32(field);
  legacy += std::string(256, '\x5A') + U32(99);
  ASSERT_EQ(legacy.size(), 288u);
  SetUserData(legacy + Stored(L"[sec]\nlogo=1\n"));

  CPzPageIniProp store(page_.get());
  EXPECT_EQ(store.GetPropertyInt(L"sec", L"logo", 0), 1);
  ASSERT_GT(store.SetPropertyInt(L"sec", L"margin", 5), 0);
  const std::string data = UserData();
  ASSERT_GE(data.size(), 32u);
  // Of the old fields, those at offsets 12 and 16, here 13 and 14, move to the same places in the
  // short header. The 11 and 12 before them are not taken over and become 0, as on a new page.
  EXPECT_EQ(data.substr(0, 20), U32(28) + U32(0) + U32(0) + U32(13) + U32(14));
  EXPECT_EQ(data.substr(28), Stored(L"[sec]\nlogo=1\nmargin=5\n"));

  CPzPageIniProp again(page_.get());
  EXPECT_EQ(again.GetPropertyInt(L"sec", L"logo", 0), 1);
  EXPECT_EQ(again.GetPropertyInt(L"sec", L"margin", 0), 5);
}

TEST_F(PageStoreTest, WriteKeepsAStoredHeaderButSizeAndTime) {
  SetUserData(Header28(5, 6, 7, 8, 1234) + Stored(L"[sec]\npapername=A3\n"));
  CPzPageIniProp store(page_.get());
  EXPECT_EQ(Stamp(store), 1234u);
  EXPECT_EQ(Get(store, L"papername"), L"A3");
  ASSERT_GT(store.SetPropertyString(L"sec", L"papername", L"B5"), 0);
  const std::string data = UserData();
  EXPECT_EQ(data.substr(0, 20), U32(28) + U32(5) + U32(6) + U32(7) + U32(8));
  // The planted stamp lies far in the past, so the current time is sure to be greater.
  EXPECT_GT(Stamp(store), 1234u);
}

// The clock not past the stored stamp is the case of two writes within one
// tick: each write must still move the stamp on.
TEST_F(PageStoreTest, WritesWithinOneTickStillGiveNewStamps) {
  // One hour ahead, as 3600 seconds of 10,000,000 ticks of 100 nanoseconds each. The clock cannot
  // catch up during the test, so each write has to take the stored stamp plus one.
  const uint64_t ahead = zx::FileTimeNow() + 3600ull * 10000000;
  SetUserData(Header28(0, 0, 1, 1, ahead) + Stored(L"[sec]\npapername=A3\n"));

  CPzPageIniProp first(page_.get());
  ASSERT_GT(first.SetPropertyString(L"sec", L"papername", L"A4"), 0);
  EXPECT_EQ(Stamp(first), ahead + 1);

  // This store starts from the page as the first one left it, with the stamp at ahead + 1, and its
  // own write goes one further.
  CPzPageIniProp second(page_.get());
  EXPECT_EQ(Get(second, L"papername"), L"A4");
  ASSERT_GT(second.SetPropertyString(L"sec", L"papername", L"A5"), 0);
  EXPECT_EQ(Stamp(second), ahead + 2);

  // The first store's stamp no longer matches: a fresh one reads the text.
  CPzPageIniProp fresh(page_.get());
  EXPECT_EQ(Get(fresh, L"papername"), L"A5");
  // The first store does not look at the page again for a plain read, so it still answers with the
  // text it wrote itself.
  EXPECT_EQ(Get(first, L"papername"), L"A4");
}

TEST(PageStoreWithoutPage, KeepsValuesInMemoryOnly) {
  CPzPageIniProp store(nullptr);
  FILETIME t{3, 4};
  store.GetStamp(&t);
  // Without a page there is no stamp to give, and the caller's value stays as it was: 4 in the
  // high half and 3 in the low.
  EXPECT_EQ(ToU64(t), uint64_t(4) << 32 | 3);
  EXPECT_GT(store.SetPropertyString(L"sec", L"papername", L"A4"), 0);
  wchar_t buffer[8] = {};
  store.GetPropertyString(L"sec", L"papername", L"", buffer, 8);
  EXPECT_STREQ(buffer, L"A4");
}

}  // namespace
}  // namespace pz_page_ini_prop_test
