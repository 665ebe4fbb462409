// The request list: how files are split into pieces, the list file's format
// and round trip, what loading makes of odd files, in-place updates, and
// that a failed write never costs the list.
#include "HttpDURequestList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/FileFaults.h"
#include "testing/Fixtures.h"

namespace webmule {
namespace {

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

// The fixture puts every test on a folder tree of its own below root(), so tests may write, delete
// and list files freely. Folder() spells out where the list files are expected, Loaded() goes from
// XML text to a list by way of a real file, and Request() builds a request in memory for the tests
// that save.
class RequestListTest : public zx::testing::RootedTest {
 protected:
  // Built by hand from root() instead of asking InstallTempFolder(), so comparisons against it
  // check the location the code chooses. It only forms a path and creates nothing.
  fs::path Folder() { return root() / "AllUsers" / "Zentrix" / "InstallTemp"; }

  // A list on `name` in InstallTemp, loaded from what `xml` says.
  std::unique_ptr<CHttpDURequestList> Loaded(const std::string& xml, const char* name = "L_DR.xml") {
    // Calls with the same name rewrite the same file. Tests that loop over many XML texts rely on
    // this, and each call still returns a fresh list, so no entry carries over from the round
    // before.
    fs::path path = InstallTempFolder() / name;
    WriteBytes(path, xml);
    auto list = std::make_unique<CHttpDURequestList>();
    list->SetPath(path);
    list->Load();
    return list;
  }

  // The request has no pieces and default counters. A test that needs pieces calls Split() on its
  // file afterwards.
  static std::shared_ptr<CHttpDURequest> Request(int32_t id, std::wstring target) {
    auto r = std::make_shared<CHttpDURequest>();
    r->id = id;
    r->host = L"updates.example";
    // The & and < > have to be escaped in the XML and come back unchanged, so each test that saves
    // this request also exercises the escaping.
    r->url = L"/pkg/setup.exe?a=1&b=<2>";
    r->appName = L"ZenNovator";
    r->submitTime = L"2026-03-04 05:06:07";
    r->file = std::make_shared<CHttpDUFile>(std::move(target));
    return r;
  }
};

// ---- Pieces ----

struct SplitCase {
  int64_t size;
  std::vector<std::pair<int64_t, int64_t>> pieces;  // first and last byte of each
};

// Both ends of a piece are inclusive, so a file of 1 byte is the piece 0 to 0 and an empty file
// has no piece at all.
TEST_F(RequestListTest, FilesAreSplitIntoUpToFivePiecesOfEqualSize) {
  // Pieces are at least 204800 bytes long unless the whole file is shorter, and the last one takes
  // the remainder. For 1048576 bytes, 1048576 / 5 gives 209715, so four pieces have that length
  // and the fifth runs from 838860 to 1048575, which is 209716 bytes. For 409600 bytes only two
  // pieces of 204800 fit, so there are two instead of five.
  const SplitCase cases[] = {
      {0, {}},
      {1, {{0, 0}}},
      {204799, {{0, 204798}}},
      {409600, {{0, 204799}, {204800, 409599}}},
      {1024000, {{0, 204799}, {204800, 409599}, {409600, 614399}, {614400, 819199}, {819200, 1023999}}},
      {1048576, {{0, 209714}, {209715, 419429}, {419430, 629144}, {629145, 838859}, {838860, 1048575}}},
      {3145728, {{0, 629144}, {629145, 1258289}, {1258290, 1887434}, {1887435, 2516579}, {2516580, 3145727}}},
  };
  for (const SplitCase& c : cases) {
    CHttpDUFile file(L"/x");
    file.Split(c.size);
    // This has to stop the test on a mismatch, because the loop below indexes file.pieces by the
    // expected count.
    ASSERT_EQ(file.pieces.size(), c.pieces.size()) << c.size;
    EXPECT_EQ(file.unfinished, int32_t(c.pieces.size())) << c.size;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const CHttpDUPiece& p = file.pieces[i];
      // Ids count from 1 while the vector counts from 0, so piece id n sits at index n - 1.
      EXPECT_EQ(p.id, int32_t(i + 1));
      EXPECT_EQ(std::pair(p.start, p.end), c.pieces[i]) << c.size << " piece " << i + 1;
      // A fresh piece has fetched nothing, so its position is its first byte.
      EXPECT_EQ(p.pos, p.start);
      EXPECT_EQ(p.status, ePieceWaiting);
      EXPECT_EQ(p.retries, 0);
    }
  }
}

// ---- The file ----

TEST_F(RequestListTest, SaveLoadSaveGivesTheSameBytes) {
  CHttpDURequestList list;
  list.SetPath(RequestListPath(L"ZenNovator", nullptr));
  // The space in this name, and the non-ASCII letters in the second request's name, check that
  // target paths survive the conversion to UTF-8 XML and back.
  auto a = Request(list.NextId(), zx::FromPath(root() / "dl" / "a b.exe"));
  a->md5Check = 1;
  a->md5 = L"0123456789abcdef0123456789abcdef";
  a->secure = 1;
  {
    CHttpDUFile& f = *a->file;
    // Split() comes first because it sets up the pieces and the unfinished count, which the lines
    // below then change to look like a download under way.
    f.Split(3145728);
    f.totalSize = 3145728;
    f.downloaded = 1000000;
    // Matches the byte count: 1000000 of 3145728 is 31.8 percent, cut to 31.
    f.progress = 31;
    f.status = 6;
    f.pieces[1].status = ePieceFinished;
    f.pieces[1].pos = f.pieces[1].end;
    // Moves the third piece from its start at 1258290 to 1270635, so the round trip has to keep a
    // position that is neither the start nor the end of a piece.
    f.pieces[2].pos += 12345;
    f.pieces[3].status = ePieceFailed;
    // Split() left this at 5. One piece is finished, and the failed one still counts as
    // unfinished, so it becomes 4. The loaded value must agree, and loading works it out from the
    // piece states.
    f.unfinished = 4;
  }
  ASSERT_TRUE(list.Add(a));
  auto b = Request(list.NextId(), zx::FromPath(root() / "dl" / "ünï.bin"));
  // Covers the request without an application name, which must also be written the same way both
  // times.
  b->appName.clear();
  ASSERT_TRUE(list.Add(b));
  ASSERT_TRUE(list.Save());
  const std::string first = ReadBytes(list.path());
  // rfind with position 0 matches only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << first;

  CHttpDURequestList again;
  again.SetPath(list.path());
  again.Load();
  ASSERT_EQ(again.size(), 2u);
  auto loaded = again.Find(a->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->host, a->host);
  EXPECT_EQ(loaded->url, a->url);
  EXPECT_EQ(loaded->appName, a->appName);
  EXPECT_EQ(loaded->submitTime, a->submitTime);
  EXPECT_EQ(loaded->md5, a->md5);
  EXPECT_EQ(loaded->secure, 1);
  EXPECT_EQ(loaded->file->path(), a->file->path());
  EXPECT_EQ(loaded->file->totalSize, 3145728);
  EXPECT_EQ(loaded->file->downloaded, 1000000);
  EXPECT_EQ(loaded->file->progress, 31);
  EXPECT_EQ(loaded->file->status, 6);
  EXPECT_EQ(loaded->file->unfinished, 4);
  ASSERT_EQ(loaded->file->pieces.size(), 5u);
  EXPECT_EQ(loaded->file->pieces[2].pos, a->file->pieces[2].pos);
  EXPECT_EQ(loaded->file->pieces[3].status, ePieceFailed);
  EXPECT_EQ(again.Find(b->id)->file->path(), b->file->path());

  // With the old file gone, the second save has to produce all its bytes from what was loaded.
  // Comparing whole files also covers fields that have no check of their own above.
  fs::remove(list.path());
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadBytes(list.path()), first);
}

// The root element is written RequestList here and requestlist in other tests, and both spellings
// must load. The entries mix values that are taken over, values that fall back to a default and
// pieces that are dropped.
TEST_F(RequestListTest, LoadingFollowsTheStoredFlagsAndCounts) {
  auto list = Loaded(R"(<?xml version="1.0" encoding="UTF-8"?>
<RequestList>
  <request ID="3" status="6" progress="40" size="77" bSecurity="2" bUsingMD5Check="0">
    <AppName>App</AppName><host>h</host><url>/u</url><MD5>0123456789abcdef0123456789abcdef</MD5>
    <installfile>C:\dl\setup.exe</installfile>
    <pieces num="5" totalsize="1048576">
      <piece id="1" start="0" pos="209714" end="209714" status="6"/>
      <piece id="2" start="209715" pos="300000" end="419429" status="5"/>
      <piece id="2" start="1" pos="1" end="1" status="6"/>
      <piece id="0" start="1" pos="1" end="1" status="6"/>
      <piece id="3" start="419430" pos="629144" end="629144" status="6"/>
      <piece id="4" start="629145" pos="629145" end="838859" status="1"/>
      <piece id="5" start="838860" pos="838860" end="1048575" status="1"/>
    </pieces>
  </request>
  <request status="4"><host>without id</host></request>
  <request ID="7" bUsingMD5Check="1" progress="abc"><MD5>FEDCBA9876543210FEDCBA9876543210</MD5><installfile/></request>
</RequestList>)");
  ASSERT_EQ(list->size(), 2u) << "a request without an ID is skipped";

  auto r3 = list->Find(3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->md5Check, 0);
  EXPECT_EQ(r3->md5, L"") << "no digest without the check flag";
  EXPECT_EQ(r3->secure, 0) << "secure only for 1";
  EXPECT_EQ(r3->file->path(), L"C:/dl/setup.exe") << "stored paths use '/' here";
  EXPECT_EQ(r3->file->status, 6);
  // The count comes from the size attribute as stored. It is not worked out again from the pieces,
  // although the two finished ones alone cover 419430 bytes.
  EXPECT_EQ(r3->file->downloaded, 77);
  ASSERT_EQ(r3->file->pieces.size(), 5u) << "id 0 and a second id 2 are not added";
  // The two dropped pieces also carry status 6 but must not count. If they did, the result would
  // be 5 - 4 = 1 instead of 5 - 2 = 3.
  EXPECT_EQ(r3->file->unfinished, 3) << "num 5 less the two finished pieces";
  // Index 1 must be the first piece with id 2. The later one with the same id has position 1 and
  // would show up here if it had replaced it.
  EXPECT_EQ(r3->file->pieces[1].pos, 300000);

  auto r7 = list->Find(7);
  ASSERT_TRUE(r7);
  // The digest keeps its upper case letters; loading does not normalise them.
  EXPECT_EQ(r7->md5, L"FEDCBA9876543210FEDCBA9876543210");
  EXPECT_EQ(r7->file->progress, 0) << "not a number reads as 0";
  EXPECT_EQ(r7->file->status, 1) << "absent keeps the default";
  // An empty target stays empty until the download is resumed.
  EXPECT_EQ(r7->file->path(), L"");
}

// Loading leaves the disk as it was: no temporary target for requests stored
// without one, also not for the duplicates that are then dropped.
TEST_F(RequestListTest, LoadingCreatesNoFile) {
  std::string xml = "<requestlist>";
  // i % 100 gives each ID from 1 to 100 three times, so 200 of the 300 entries are duplicates.
  for (int i = 0; i < 300; ++i) xml += "<request ID=\"" + std::to_string(1 + i % 100) + "\"><installfile/></request>";
  xml += "</requestlist>";
  auto list = Loaded(xml);
  EXPECT_EQ(list->size(), 100u);
  std::vector<fs::path> files;
  // The iterator reports a folder before its contents, and every folder here has a single child,
  // so the order is fixed and the vectors can be compared directly. A stray temporary file
  // anywhere below root() would add an entry.
  for (const auto& entry : fs::recursive_directory_iterator(root())) files.push_back(entry.path());
  EXPECT_EQ(files, (std::vector<fs::path>{Folder().parent_path().parent_path(), Folder().parent_path(), Folder(),
                                          Folder() / "L_DR.xml"}));

  // The target is made when it is first needed, once.
  CHttpDUFile& file = *list->Find(5)->file;
  ASSERT_TRUE(file.EnsureTarget());
  const std::wstring target = file.path();
  EXPECT_EQ(zx::ToPath(target).parent_path(), Folder());
  EXPECT_EQ(zx::ToPath(target).filename().string().rfind("swg", 0), 0u) << zx::WideToUtf8(target);
  EXPECT_TRUE(fs::exists(zx::ToPath(target)));
  ASSERT_TRUE(file.EnsureTarget());
  EXPECT_EQ(file.path(), target);
}

// Entries whose numbers do not fit their fields or contradict each other are
// left out, each with a debug line; the sound entry beside them loads.
TEST_F(RequestListTest, ContradictoryEntriesAreLeftOut) {
  // Two pieces of a 1000-byte file unless a case says otherwise.
  auto pieces = [](std::string first, std::string second, std::string num = "2", std::string total = "1000") {
    return "<pieces num=\"" + num + "\" totalsize=\"" + total + "\"><piece " + first + "/><piece " + second +
           "/></pieces>";
  };
  // Together these cover bytes 0 to 499 and 500 to 999, which is exactly the 1000-byte total. The
  // cases swap one of them for a variant with a single thing wrong.
  const std::string a = R"(id="1" start="0" pos="0" end="499")", b = R"(id="2" start="500" pos="500" end="999")";
  const std::string id2 = R"(ID="2")";
  // Describes request 2 only. Request 1 is the same sound entry in each round.
  struct Case {
    const char* what;
    std::string attributes;  // of the request element, which should be request 2
    std::string body;        // its children
    bool loads = false;
  };
  // A position may be at most one past its piece's end, meaning all of it has been fetched: 500 is
  // fine for a piece ending at 499, while 1001 is too far for one ending at 999. The oversized
  // numbers are chosen so that cutting them gives a value that would pass: 18446744073709552616 is
  // 2^64 + 1000, the right total, and 18446744073709552116 is 2^64 + 500, the right start. Only a
  // range check while reading can tell them apart.
  const Case cases[] = {
      {"sound", id2, pieces(a, b), true},
      {"pieces out of file order", id2, pieces(b, a), true},
      {"a position one past a piece's end", id2, pieces(R"(id="1" start="0" pos="500" end="499")", b), true},
      {"overlapping pieces", id2, pieces(a, R"(id="2" start="499" pos="499" end="999")")},
      {"a piece past the end of the file", id2, pieces(a, R"(id="2" start="500" pos="500" end="1000")")},
      {"a piece before the start of the file", id2, pieces(R"(id="1" start="-1" pos="0" end="499")", b)},
      {"a piece that ends before it starts", id2, pieces(a, R"(id="2" start="500" pos="500" end="499")")},
      {"a gap between pieces", id2, pieces(R"(id="1" start="0" pos="0" end="498")", b)},
      {"pieces that stop short of the end", id2, pieces(a, b, "2", "1001")},
      {"a position before its piece", id2, pieces(a, R"(id="2" start="500" pos="499" end="999")")},
      {"a position past its piece", id2, pieces(a, R"(id="2" start="500" pos="1001" end="999")")},
      {"a count above the pieces", id2, pieces(a, b, "3")},
      {"a count below the pieces", id2, pieces(a, b, "1")},
      {"more downloaded than the file holds", id2 + R"( size="1001")", pieces(a, b)},
      {"a negative size", id2 + R"( size="-1")", pieces(a, b)},
      {"a progress above 100", id2 + R"( progress="101")", pieces(a, b)},
      // Numbers beyond 32 bits used to be cut: 4294967298 read as 2.
      {"an ID beyond 32 bits", R"(ID="4294967298")", pieces(a, b)},
      {"a status beyond 32 bits", id2 + R"( status="4294967297")", pieces(a, b)},
      {"a piece id beyond 32 bits", id2, pieces(a, R"(id="4294967298" start="500" pos="500" end="999")")},
      {"a piece status beyond 32 bits", id2, pieces(a, b + R"( status="4294967302")")},
      {"a count beyond 32 bits", id2, pieces(a, b, "4294967298")},
      {"a total size beyond 64 bits", id2, pieces(a, b, "2", "18446744073709552616")},
      {"a start beyond 64 bits", id2, pieces(a, R"(id="2" start="18446744073709552116" pos="500" end="999")")},
  };
  std::vector<std::wstring> lines;
  // The sink holds a reference to lines, so it must be taken out again before that vector goes out
  // of scope. The loop uses only EXPECT checks, which do not return early, so the reset after it
  // is reached.
  zx::SetDebugSink([&lines](std::wstring_view line) { lines.emplace_back(line); });
  for (const Case& c : cases) {
    lines.clear();
    auto list = Loaded(R"(<requestlist><request ID="1"><installfile>/one</installfile>)" + pieces(a, b) +
                       "</request><request " + c.attributes + "><installfile>/two</installfile>" + c.body +
                       "</request></requestlist>");
    EXPECT_TRUE(list->Find(1)) << c.what;
    EXPECT_EQ(list->Find(2) != nullptr, c.loads) << c.what;
    // Finding no request 2 is not enough, since a bad entry might have been loaded under a
    // different ID. The size rules that out.
    EXPECT_EQ(list->size(), c.loads ? 2u : 1u) << c.what;
    EXPECT_EQ(lines.size(), c.loads ? 0u : 1u) << c.what;
  }
  zx::SetDebugSink(nullptr);
}

// The next ID is one more than that of the last entry in file order, not of the highest, and moves
// on while it is taken. After 7 and 3 it is 4; after 5 and 4 it would be 5, which is in use, so it
// is 6.
TEST_F(RequestListTest, NewIdsFollowTheLastOneLoaded) {
  auto request = [](int id) {
    return "<request ID=\"" + std::to_string(id) + "\"><installfile>/f" + std::to_string(id) +
           "</installfile></request>";
  };
  EXPECT_EQ(Loaded("<requestlist>" + request(3) + request(7) + "</requestlist>")->NextId(), 8);
  EXPECT_EQ(Loaded("<requestlist>" + request(7) + request(3) + "</requestlist>")->NextId(), 4);
  // Ids still in use are not handed out again.
  EXPECT_EQ(Loaded("<requestlist>" + request(5) + request(4) + "</requestlist>")->NextId(), 6);
  CHttpDURequestList empty;
  EXPECT_EQ(empty.NextId(), 1);
}

TEST_F(RequestListTest, UnreadableOrForeignFilesLeaveTheListEmpty) {
  // The last text breaks off inside a request that already has an ID. Nothing of it may be kept: a
  // file that does not parse to its end gives an empty list, not a partial one.
  for (const char* xml :
       {"", "not xml at all", "<other><request ID=\"1\"/></other>", "<requestlist><request ID=\"1\">"}) {
    EXPECT_EQ(Loaded(xml)->size(), 0u) << xml;
  }
  CHttpDURequestList missing;
  missing.SetPath(Folder() / "none_DR.xml");
  missing.Load();
  EXPECT_EQ(missing.size(), 0u);
}

// The document declares an entity that points at a file on disk. The request itself must still
// load, but the file's text must not turn up in the host. Only the leading "a" is checked, which
// leaves open what becomes of the text after the reference.
TEST_F(RequestListTest, EntitiesAreNotExpandedFromOutside) {
  WriteBytes(root() / "secret.txt", "SECRET");
  auto list = Loaded("<!DOCTYPE requestlist [<!ENTITY x SYSTEM \"file://" + (root() / "secret.txt").string() +
                     "\">]><requestlist><request ID=\"1\"><host>a&x;b</host><installfile>/f</installfile>"
                     "</request></requestlist>");
  auto r = list->Find(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host.find(L"SECRET"), std::wstring::npos);
  EXPECT_EQ(r->host.substr(0, 1), L"a");
}

TEST_F(RequestListTest, SavingAnEmptyListDeletesTheFile) {
  CHttpDURequestList list;
  list.SetPath(RequestListPath(nullptr, nullptr));
  list.Add(Request(1, L"/t"));
  ASSERT_TRUE(list.Save());
  ASSERT_TRUE(fs::exists(list.path()));
  list.Remove(1);
  // An empty list is a successful save even though nothing is written.
  EXPECT_TRUE(list.Save());
  EXPECT_FALSE(fs::exists(list.path()));
}

// The two names are joined without a separator, so A and B give AB_DR.xml. A null name adds
// nothing, and with both null a fixed file name is used.
TEST_F(RequestListTest, ListFilesAreNamedAfterTheManagersNames) {
  EXPECT_EQ(RequestListPath(nullptr, nullptr), Folder() / "DownloadRequest.xml");
  EXPECT_EQ(RequestListPath(L"ZenNovator", nullptr), Folder() / "ZenNovator_DR.xml");
  EXPECT_EQ(RequestListPath(nullptr, L"Batch"), Folder() / "Batch_DR.xml");
  EXPECT_EQ(RequestListPath(L"A", L"B"), Folder() / "AB_DR.xml");
  // Other tests save straight after asking for a path and never make the folder themselves, so it
  // has to exist by then.
  EXPECT_TRUE(fs::is_directory(Folder()));
}

TEST_F(RequestListTest, UpdateInPlaceRewritesOneEntry) {
  CHttpDURequestList list;
  list.SetPath(RequestListPath(L"U", nullptr));
  auto a = Request(1, L"/a");
  auto b = Request(2, L"/b");
  // Only the first request has pieces when the list is saved. The second is stored with none, so
  // its later update has to add piece elements and not merely change attributes.
  a->file->Split(1048576);
  a->file->totalSize = 1048576;
  list.Add(a);
  list.Add(b);
  ASSERT_TRUE(list.Save());

  // After a restart with another size the pieces differ in number.
  {
    // The pieces, sizes and digest are changed under the file's lock. The block ends before
    // UpdateInPlace(), so the lock is not held by this thread during that call.
    std::lock_guard lock(b->file->lock);
    b->file->Split(409600);
    b->file->totalSize = 409600;
    b->file->pieces[0].status = ePieceFinished;
    b->file->downloaded = 204800;
    b->file->md5 = L"00000000000000000000000000000000";
  }
  b->file->status = 3;
  b->file->progress = 50;
  ASSERT_TRUE(list.UpdateInPlace(2));
  EXPECT_FALSE(list.UpdateInPlace(9)) << "not in the list";

  CHttpDURequestList again;
  again.SetPath(list.path());
  again.Load();
  auto rb = again.Find(2);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->file->status, 3);
  EXPECT_EQ(rb->file->progress, 50);
  EXPECT_EQ(rb->file->downloaded, 204800);
  EXPECT_EQ(rb->file->totalSize, 409600);
  EXPECT_EQ(rb->file->pieces.size(), 2u);
  // The test never lowers the count in memory, which Split() set to 2. The 1 comes from loading:
  // two pieces less the finished one.
  EXPECT_EQ(rb->file->unfinished, 1);
  EXPECT_EQ(again.Find(1)->file->pieces.size(), 5u) << "the other entry is left alone";

  fs::remove(list.path());
  // Unlike Save(), an update does not create the file when it is gone.
  EXPECT_FALSE(list.UpdateInPlace(2)) << "no file, nothing to update";
  EXPECT_FALSE(fs::exists(list.path()));
}

// A save that fails at any step (no temporary file, a full disk, a torn
// write, a failed fsync or rename) leaves the old list whole and no
// temporary file behind; short writes are written on, never cut.
TEST_F(RequestListTest, AFailedSaveLeavesTheOldList) {
  CHttpDURequestList list;
  list.SetPath(RequestListPath(L"Crash", nullptr));
  list.Add(Request(1, L"/one"));
  ASSERT_TRUE(list.Save());
  const std::string old = ReadBytes(list.path());
  const std::string listName = list.path().filename().string();
  // This request is in memory but not on disk, so a save that got through in spite of the fault
  // would change the bytes and load as two entries.
  list.Add(Request(2, L"/two"));

  zx::FaultInjectingFileSystem files;
  // Declared after files, so it is destroyed first and the fault-injecting file system is no
  // longer in use when files goes away.
  zx::ScopedFileSystem use(files);
  // Two cut points, after a single byte and in the middle of the old content, so torn writes are
  // tried both near the start and well into the file.
  for (size_t cut : {size_t(1), old.size() / 2}) {
    for (const auto& fault : zx::testing::ReplacementFaults(cut)) {
      SCOPED_TRACE(std::string(fault.name) + ", cut at " + std::to_string(cut));
      for (bool whole : {true, false}) {
        // Armed anew for each of the two writers, because Clear() drops the fault after every
        // attempt.
        fault.arm(files);
        // Request 1 is used for the update because it is in the stored file. An ID that is not
        // there would also return false, without ever reaching the faulty step.
        EXPECT_FALSE(whole ? list.Save() : list.UpdateInPlace(1)) << whole;
        // The fault has to go before the results are read back, so that the checks and the load
        // below see the disk undisturbed.
        files.Clear();
        EXPECT_EQ(ReadBytes(list.path()), old) << whole;
        EXPECT_EQ(zx::testing::StrayFiles(Folder(), {listName}), std::vector<std::string>{});
        CHttpDURequestList loaded;
        loaded.SetPath(list.path());
        loaded.Load();
        EXPECT_EQ(loaded.size(), 1u);
      }
    }
  }

  files.LimitWrites(7);
  ASSERT_TRUE(list.Save());
  // A writer that took a short write for a complete one would stop after a few calls and leave a
  // truncated file. The count shows that the rest was sent on, and the load below that both
  // entries arrived.
  EXPECT_GT(files.Calls(zx::FileCall::Write), 20) << "the list went out in short writes";
  files.Clear();
  CHttpDURequestList loaded;
  loaded.SetPath(list.path());
  loaded.Load();
  EXPECT_EQ(loaded.size(), 2u);
}

// A progress rewrite (and a new download's whole list) replaces the file
// whole but does not wait for the disk: it flushes nothing, and a failure at
// any step of the replacement leaves the old list and no temporary file.
TEST_F(RequestListTest, AnUnflushedUpdateReplacesTheFileWholeWithoutFlushing) {
  // Lets the same checks run on both ways of writing the list, with the flush mode passed in so
  // that one writer can be tried unflushed and durable.
  struct Writer {
    const char* name;
    std::function<bool(CHttpDURequestList&, ListWrite)> write;
  };
  const Writer writers[] = {
      {"one entry", [](CHttpDURequestList& l, ListWrite how) { return l.UpdateInPlace(1, how); }},
      {"the whole list", [](CHttpDURequestList& l, ListWrite how) { return l.Save(how); }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    CHttpDURequestList list;
    list.SetPath(RequestListPath(L"Quick", nullptr));
    list.Add(Request(1, L"/one"));
    ASSERT_TRUE(list.Save());
    const std::string old = ReadBytes(list.path());
    const std::string listName = list.path().filename().string();
    // Changed after the first save, so the old and new contents differ and the comparison with old
    // can tell whether the file was replaced.
    list.Find(1)->file->status = 3;
    list.Find(1)->file->progress = 40;

    // Created after the setup save, which is a durable one. Its flushes therefore do not count
    // towards the calls checked below.
    zx::FaultInjectingFileSystem files;
    zx::ScopedFileSystem use(files);
    for (const auto& fault : zx::testing::ReplacementFaults(old.size() / 2)) {
      // With this fault armed an unflushed write would succeed, and the expectation of failure
      // below would not hold.
      if (std::string(fault.name) == "the fsync fails") continue;  // none is made
      SCOPED_TRACE(fault.name);
      fault.arm(files);
      EXPECT_FALSE(w.write(list, ListWrite::Unflushed));
      files.Clear();
      EXPECT_EQ(ReadBytes(list.path()), old);
      EXPECT_EQ(zx::testing::StrayFiles(Folder(), {listName}), std::vector<std::string>{});
    }

    // Both kinds of flush are made to fail before the write, so an unflushed write that still
    // tried one would return false as well as raise the counts.
    files.Fail(zx::FileCall::Sync, 1, EIO, true);
    files.Fail(zx::FileCall::SyncFolder, 1, EIO, true);
    ASSERT_TRUE(w.write(list, ListWrite::Unflushed));
    // The counts must be read before the durable write further down, which does flush.
    EXPECT_EQ(files.Calls(zx::FileCall::Sync), 0);
    EXPECT_EQ(files.Calls(zx::FileCall::SyncFolder), 0);
    // The flush faults are still armed, so failing here proves that this mode reaches a flush.
    // Without it, the zero counts above could also come from flushing being lost altogether.
    EXPECT_FALSE(w.write(list, ListWrite::Durable)) << "a durable write still flushes";
    files.Clear();
    EXPECT_EQ(zx::testing::StrayFiles(Folder(), {listName}), std::vector<std::string>{});
    CHttpDURequestList loaded;
    loaded.SetPath(list.path());
    loaded.Load();
    ASSERT_TRUE(loaded.Find(1));
    // Both the unflushed and the failed durable write carried these same values, so they must be
    // in the file after the failure too.
    EXPECT_EQ(loaded.Find(1)->file->status, 3);
    EXPECT_EQ(loaded.Find(1)->file->progress, 40);
  }
}

}  // namespace
}  // namespace webmule
