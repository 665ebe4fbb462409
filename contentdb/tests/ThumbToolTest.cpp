// The thumbnail cache and its records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "contentdb/Pz4DB.h"
#include "platform/Clock.h"
#include "platform/lumo/Lumo.h"
#include "tests/DbTestSupport.h"

namespace {

using pz4db::testing::DbTest;
using pz4db::testing::Rows;
using pz4db::testing::Tool;
using Strings = std::vector<std::string>;

// Copies the bytes into malloc memory for SetThumbData. The tests do not free the copy themselves
// once a record has it. Record passes null for empty bytes, so this is called with at least one
// byte.
unsigned char* Malloced(const std::string& bytes) {
  auto* p = static_cast<unsigned char*>(std::malloc(bytes.size()));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

// Packs the numbers as four bytes each in the machine's own byte order, the layout of the type 2
// thumbnails in these tests.
std::string Words(std::initializer_list<int32_t> words) {
  std::string bytes;
  for (int32_t w : words) bytes.append(reinterpret_cast<const char*>(&w), 4);
  return bytes;
}

// A grey width x height JPEG made by the imaging layer's writer.
std::string Jpeg(int width, int height) {
  std::string sink;
  struct Stream : _FILESTREAM {
    std::string* out;
  } s{};
  s.out = &sink;
  // A lambda without captures converts to the plain function pointer the stream needs, so the
  // target string has to travel in the derived Stream and is reached by casting back. Returning n
  // reports every byte as written.
  s.write = [](_FILESTREAM* st, const void* d, uint32_t n) -> uint32_t {
    static_cast<Stream*>(st)->out->append(static_cast<const char*>(d), n);
    return n;
  };
  LUMO_JPEG_OPTIONS q{0, 90};
  LUMO_WRITE_INFO info{};
  info.size = sizeof info;
  info.format = LUMO_FORMAT_JPEG;
  info.formatOptions = &q;
  info.colourType = 2;
  info.bitDepth = 24;
  info.width = width;
  info.height = height;
  info.planes = 1;
  LumoImageWriter* writer = lumoIOCreateImage(nullptr, &s, &info, 32, 0);
  // An empty string reports failure, and the caller asserts that it is not empty.
  if (!writer || lumoIOStartWriteImage(writer) != 0) return {};
  // Rows of 24-bit pixels are padded to a multiple of four bytes: a width of 16 needs 48 and gets
  // 48, while a width of 5 needs 15 and gets 16.
  const int stride = (width * 3 + 3) / 4 * 4;
  void* block = lumoCreateBlock(width, height, 24);
  // The same value in all three channels makes the picture a plain mid grey.
  std::memset(block, 0x80, static_cast<size_t>(stride * height));
  void* planes[1] = {block};
  lumoIOWriteRows(writer, height, planes, stride);
  lumoDestroyBlock(block);
  // Close the writer while s and sink still exist, because it sends its output through them.
  lumoIOCloseImage(writer);
  return sink;
}

class ThumbToolTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    tool = Tool<IPz4ThumbDbTool>(IID_IPz4ThumbDbTool);
    ASSERT_NE(tool, nullptr);
  }
  void TearDown() override {
    if (tool) tool->Release();
    DbTest::TearDown();
  }
  // The caller owns the returned record and must release it.
  IDbFileThumb* Record(const std::wstring& name, const std::string& bytes, int32_t type) {
    IDbFileThumb* r = Tool<IDbFileThumb>(IID_IDbFileThumb);
    r->SetFileName(name.c_str());
    r->SetThumbData(bytes.empty() ? nullptr : Malloced(bytes), static_cast<int32_t>(bytes.size()));
    r->SetDataType(type);
    return r;
  }
  IPz4ThumbDbTool* tool = nullptr;
};

TEST_F(ThumbToolTest, PutFileThumbWritesEveryRecordWithOneCurrentTime) {
  IDbFileThumb* items[3] = {Record(L"/a.jpg", "AAA", 1), Record(L"/b.jpg", "BB", 1),
                            Record(L"/c.raw", Words({0, 120, 90}), 2)};
  const uint64_t before = zx::FileTimeNow();
  tool->PutFileThumb(items, 3);
  for (IDbFileThumb* item : items) item->Release();
  EXPECT_EQ(Rows(DbFile(), "select fileName,datatype,length(lastMdData) from tblThumbInfo order by 1"),
            (Strings{"/a.jpg|1|8", "/b.jpg|1|8", "/c.raw|2|8"}));
  // One distinct value over three rows shows that the time is taken once per call and not once per
  // record.
  EXPECT_EQ(Rows(DbFile(), "select count(distinct lastMdData) from tblThumbInfo"), Strings{"1"});

  unsigned char time[8] = {};
  unsigned char* bytes = nullptr;
  int32_t size = 0, type = 0;
  ASSERT_EQ(tool->GetThumb(L"/b.jpg", time, &bytes, &size, &type), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size)), "BB");
  EXPECT_EQ(type, 1);
  // GetThumb hands out a buffer that the caller has to free.
  std::free(bytes);
  uint64_t stamp = 0;
  // The time is stored with its lowest byte first, so the bytes are joined from index 7 down: {1,
  // 2, 0, ...} gives 2 * 256 + 1 = 513.
  for (int b = 7; b >= 0; --b) stamp = stamp << 8 | time[b];
  EXPECT_GE(stamp, before);
  // File times count units of 100 nanoseconds, ten million to the second, so the stamp must lie
  // within a minute of the start.
  EXPECT_LT(stamp - before, 60ull * 10000000ull);
  EXPECT_EQ(tool->GetThumb(L"/none", time, &bytes, &size, &type), 0);
}

TEST_F(ThumbToolTest, EmptyBytesLeaveTheOutputsAndASecondPutReplaces) {
  const unsigned char time[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t zero = 0;
  tool->PutThumb(L"/e", time, nullptr, &zero, 1);
  unsigned char got[8] = {};
  // Neither this address nor the size of -5 can come from a real result, so they show whether
  // GetThumb touched its outputs. The address is compared and never read through.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(0x1);
  int32_t size = -5, type = 0;
  // The record exists, so the result is 1 and the time is filled in, but with no bytes stored the
  // pointer and the size stay as they were.
  EXPECT_EQ(tool->GetThumb(L"/e", got, &bytes, &size, &type), 1);
  EXPECT_EQ(bytes, reinterpret_cast<unsigned char*>(0x1));
  EXPECT_EQ(size, -5);
  EXPECT_EQ(std::memcmp(got, time, 8), 0);

  const std::string first = "one", second = "second";
  int32_t n1 = 3, n2 = 6;
  tool->PutThumb(L"/f", time, reinterpret_cast<const unsigned char*>(first.data()), &n1, 1);
  tool->PutThumb(L"/f", time, reinterpret_cast<const unsigned char*>(second.data()), &n2, 2);
  IDbFileThumb* record = nullptr;
  // The name now has one record with the bytes and the type of the second put. The data pointer is
  // not freed here, unlike the buffer from GetThumb.
  ASSERT_EQ(tool->QueryFileThumb(L"/f", &record), 1);
  unsigned char* data = nullptr;
  EXPECT_EQ(record->GetThumbData(&data), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "second");
  EXPECT_EQ(record->GetDataType(), 2);
  EXPECT_EQ(record->Release(), 0u);
}

TEST_F(ThumbToolTest, ThumbSizesByType) {
  struct Case {
    std::string bytes;
    int32_t type, cx, cy;
  };
  const std::string jpeg = Jpeg(16, 8);
  ASSERT_FALSE(jpeg.empty());
  // Type 2 takes width and height from the second and third number, and type 1 reads them from the
  // picture itself. Two numbers are too short, the text is no picture and type 7 is unknown; each
  // of these gives 0 x 0 and not an error.
  for (const Case& c : {Case{Words({0, 120, 90}), 2, 120, 90}, Case{jpeg, 1, 16, 8}, Case{Words({0, 120}), 2, 0, 0},
                        Case{"not a picture", 1, 0, 0}, Case{Words({0, 5, 5}), 7, 0, 0}}) {
    IDbFileThumb* r = Record(L"/x", c.bytes, c.type);
    SIZE size;
    EXPECT_EQ(r->GetThumbSize(&size), &size);
    EXPECT_EQ(size.cx, c.cx) << c.type << " " << c.bytes.size();
    EXPECT_EQ(size.cy, c.cy) << c.type << " " << c.bytes.size();
    r->Release();
  }
}

TEST_F(ThumbToolTest, LongNamesComeBackCutAndTerminated) {
  const std::wstring name(300, L'n');
  IDbFileThumb* r = Record(name, "x", 1);
  wchar_t buffer[260];
  // Filling the buffer first makes sure that a terminator found later was written by GetFileName.
  std::wmemset(buffer, L'#', 260);
  // The result is the full length of 300, although 260 characters hold just 259 and the
  // terminator. A caller can tell from this that the name was cut.
  EXPECT_EQ(r->GetFileName(buffer), 300);
  EXPECT_EQ(std::wcslen(buffer), 259u);
  EXPECT_EQ(r->GetFileName(nullptr), 0);
  r->Release();
}

TEST_F(ThumbToolTest, TableAndIndexExist) {
  EXPECT_EQ(tool->GetThumb(L"/none", nullptr, nullptr, nullptr, nullptr), 0);
  // SQLite makes the sqlite_autoindex entry itself for a unique or primary key, so the list also
  // shows that the table has such a key beside the named index.
  EXPECT_EQ(Rows(DbFile(), "select name from sqlite_master where tbl_name='tblThumbInfo' order by name"),
            (Strings{"indexFileName", "sqlite_autoindex_tblThumbInfo_1", "tblThumbInfo"}));
}

// Nothing is called on the tool before the schema is read, so requesting it must be enough to
// create the table and index.
TEST_F(DbTest, TheThumbnailTableAndItsIndexExistOnceTheToolIsHandedOut) {
  auto* thumbs = Tool<IPz4ThumbDbTool>(IID_IPz4ThumbDbTool);
  ASSERT_NE(thumbs, nullptr);
  EXPECT_EQ(Rows(DbFile(), "select type, name from sqlite_master where tbl_name='tblThumbInfo' order by name"),
            (Strings{"index|indexFileName", "index|sqlite_autoindex_tblThumbInfo_1", "table|tblThumbInfo"}));
  thumbs->Release();
}

}  // namespace
