// The folder manager's own folders, names and working files, the legacy
// information reader, and the temporary root shared by processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "testing/ChildProcess.h"
#include "tests/ZPrjFixtures.h"

namespace zprjtest {
namespace {

using ZPrjMgrTest = ZPrjTest;

// The fixture has already asked for the manager, so both folders must exist before the test does
// anything.
TEST_F(ZPrjMgrTest, TheTemporaryRootHoldsContentsAndWorkRootAndGoesWithTheRoot) {
  EXPECT_TRUE(fs::is_directory(Contents()));
  EXPECT_TRUE(fs::is_directory(WorkRoot()));
  EXPECT_EQ(mgr_->GetTempRoot(), TempRoot().wstring());
  EXPECT_EQ(mgr_->GetContentsFolder(), Contents().wstring());
  EXPECT_EQ(mgr_->GetWorkRoot(), WorkRoot().wstring());
  // Asking again initialises nothing anew.
  std::wstring work;
  // The new work folder acts as a marker: if the second request for the manager set up the folders
  // afresh, it would be gone.
  mgr_->MakeWorkFile(work, L"x");
  EXPECT_EQ(lib_->GetPz4ZPrjMgr(), mgr_);
  EXPECT_TRUE(fs::exists(work.substr(0, work.rfind(L'/'))));
  lib_->Release();
  // Cleared so that TearDown does not release the library a second time. The manager pointer must
  // not be used from here on either.
  lib_ = nullptr;
  EXPECT_FALSE(fs::exists(TempRoot()));
}

// The name is both input and output. The date comes from the fixture's fixed clock, and a counter
// is added only when the dated name is taken, starting at 2.
TEST_F(ZPrjMgrTest, UniqueNamesCarryTheDateAndACounter) {
  const fs::path saved = root() / "Documents" / "Craftory";
  fs::create_directories(saved);
  std::wstring name = L"untitled";
  EXPECT_EQ(mgr_->MakeUniquePzPrjName(name), 1);
  EXPECT_EQ(name, L"untitled 20110303");

  zx::testing::WriteBytes(saved / "untitled 20110303.cftz", "x");
  // Only ".cftz" counts.
  zx::testing::WriteBytes(saved / "untitled 20110303_2.cft", "x");
  name = L"untitled";
  mgr_->MakeUniquePzPrjName(name);
  EXPECT_EQ(name, L"untitled 20110303_2");

  zx::testing::WriteBytes(saved / "untitled 20110303_2.cftz", "x");
  name = L"untitled";
  mgr_->MakeUniquePzPrjName(name);
  EXPECT_EQ(name, L"untitled 20110303_3");

  // A null name counts as existing, so a caller looking for a free name will not accept it.
  EXPECT_EQ(mgr_->SavedCftzExists(L"untitled 20110303_2"), 1);
  EXPECT_EQ(mgr_->SavedCftzExists(L"untitled 20110303_3"), 0);
  EXPECT_EQ(mgr_->SavedCftzExists(nullptr), 1);
}

TEST_F(ZPrjMgrTest, WorkFilesLieInNewFoldersUnderTheWorkRoot) {
  std::wstring a, b;
  // The result points into the caller's own string, so it is valid only until that string changes
  // or goes away.
  const wchar_t* text = mgr_->MakeWorkFile(a, L"x");
  EXPECT_EQ(text, a.c_str());
  mgr_->MakeWorkFile(b, L"x");
  const std::wstring prefix = WorkRoot().wstring() + L"/";
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // "begins with" test.
  ASSERT_EQ(a.rfind(prefix, 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 6), L"/x.cft");
  const fs::path folderA = fs::path(a).parent_path(), folderB = fs::path(b).parent_path();
  EXPECT_NE(folderA, folderB);
  EXPECT_TRUE(fs::is_directory(folderA));
  EXPECT_EQ(folderA.parent_path(), WorkRoot());
  EXPECT_FALSE(fs::exists(a));  // the file is the caller's to write

  // A work folder is a direct child of the work root, with or without a closing slash. The root
  // itself, deeper folders and paths that leave it through ".." are refused.
  EXPECT_EQ(mgr_->IsWorkFolder(folderA.wstring().c_str()), 1);
  EXPECT_EQ(mgr_->IsWorkFolder((folderA.wstring() + L"/").c_str()), 1);
  EXPECT_EQ(mgr_->IsWorkFolder(WorkRoot().wstring().c_str()), 0);
  EXPECT_EQ(mgr_->IsWorkFolder((folderA / "sub").wstring().c_str()), 0);
  EXPECT_EQ(mgr_->IsWorkFolder((WorkRoot() / ".." / "contents").wstring().c_str()), 0);
  EXPECT_EQ(mgr_->IsWorkFolder(root().wstring().c_str()), 0);
  // Letters count: another case is another folder here.
  EXPECT_EQ(mgr_->IsWorkFolder((TempRoot() / "CRAFTORY" / folderA.filename()).wstring().c_str()), 0);
  // As text this looks like a child of the work root, but it names the parent.
  EXPECT_EQ(mgr_->IsWorkFolder((WorkRoot() / "..").wstring().c_str()), 0);
  EXPECT_EQ(mgr_->IsWorkFolder(L""), 0);
  EXPECT_EQ(mgr_->IsWorkFolder(nullptr), 0);

  // For a null name the result is an empty string rather than null, so callers can read it without
  // a check.
  std::wstring none = L"old";
  EXPECT_STREQ(mgr_->MakeWorkFile(none, nullptr), L"");
}

TEST(IsV3FileTest, OnlyTheExactLowerCaseExtension) {
  const struct {
    const wchar_t* path;
    int expected;
  } cases[] = {
      {L"a.zcft", 1},      {L"/x/y/a.zcft", 1}, {L"a.ZCFT", 0},        {L"a.Zcft", 0}, {L"a", 0},
      {L"a.cftz", 0},      {L"a.zcft.jpg", 0},  {L"/x.zcft/a", 0},     {L".zcft", 1},  {L"a.zcft ", 0},
  };
  // Only the end of the path counts: a bare ".zcft" passes, while a folder with that ending, a
  // further extension or a trailing space does not.
  for (const auto& c : cases) EXPECT_EQ(IsV3File(c.path), c.expected) << zx::WideToUtf8(c.path);
  EXPECT_EQ(IsV3File(nullptr), 0);
}

// ---- The legacy information ----

// 13 lines (the third the project name, the fifth a template path) and a
// tail of `tailSize` bytes numbered 0, 1, 2, … with the module id at 20.
std::string LegacyText(const std::wstring& name, size_t tailSize, int32_t moduleId = 0x1234) {
  std::wstring lines;
  for (int i = 1; i <= 13; ++i) lines += (i == 3 ? name : L"line" + std::to_wstring(i)) + L"\n";
  std::string text = zx::WideToUtf16Le(lines);
  std::string tail(tailSize, '\0');
  // Each byte holds its own offset, so an expected number shows where it was read: 0x0F0E0D0C is
  // the little-endian value at offset 12. Past 255 the numbers start over.
  for (size_t i = 0; i < tailSize; ++i) tail[i] = static_cast<char>(i);
  // Each value is written only if it fits whole: the id at 20 needs 24 bytes, the double at 44
  // needs 52, and the pair at 68 and 76 needs 84. Shorter tails keep the plain numbering.
  if (tailSize >= 24) std::memcpy(tail.data() + 20, &moduleId, 4);
  if (tailSize >= 52) {
    const double d = 2.5;
    std::memcpy(tail.data() + 44, &d, 8);
  }
  if (tailSize >= 84) {
    const double d1 = -1.25, d2 = 1e10;
    std::memcpy(tail.data() + 68, &d1, 8);
    std::memcpy(tail.data() + 76, &d2, 8);
  }
  return text + tail;
}

class V3InfoTest : public ZPrjTest {
 protected:
  // The file name matters as much as the block, because the reader may compare it with the project
  // name in the third line. The zip inside is just a small filler.
  fs::path Carrier(const std::string& name, const std::string& block) {
    const fs::path path = root() / "v3" / name;
    EXPECT_TRUE(MakeCarrier(path, Jfif(root() / "scratch"), StoredZip({{"a.cft", "x"}}), &block));
    return path;
  }
};

TEST_F(V3InfoTest, ThirteenLinesAndTheTailFillTheInfo) {
  // A tail of 84 bytes reaches exactly to the end of the last double. "Book" and "book" differ in
  // case and are still accepted as the same name.
  const fs::path path = Carrier("Book.zcft", InfoBlock(LegacyText(L"book", 84, 150)));
  tagProjectInfo info;
  ASSERT_EQ(GetV3PackedProjectInfo(path.wstring().c_str(), info), 1);
  EXPECT_EQ(info.ModuleID, 150);
  EXPECT_EQ(info.Text1, L"line1");
  EXPECT_EQ(info.ProjectName, L"book");
  EXPECT_EQ(info.TemplatePath, L"line5");
  EXPECT_EQ(info.Text12, L"line12");
  EXPECT_EQ(info.Text13, L"line13");
  EXPECT_EQ(info.Value1, 0x03020100);
  EXPECT_EQ(info.Value4, 0x0F0E0D0C);
  EXPECT_EQ(info.Value11, 0x13121110);  // tail byte 16: the value after the thirteenth line
  EXPECT_EQ(info.Value6, 0x1B1A1918);
  EXPECT_EQ(info.Value8, 0x23222120);
  EXPECT_EQ(info.Value9, 0x2B2A292827262524);
  EXPECT_EQ(info.Double1, 2.5);
  EXPECT_EQ(info.Value12, 0x3B3A393837363534);
  EXPECT_EQ(info.Value13, 0x434241403F3E3D3C);
  EXPECT_EQ(info.Double2, -1.25);
  EXPECT_EQ(info.Double3, 1e10);
  // Not in the tail: as built.
  EXPECT_EQ(info.Value10, 0);
  EXPECT_EQ(info.Value14, 1);
  EXPECT_EQ(info.Value15, 0);
  EXPECT_TRUE(info.List.empty());
}

TEST_F(V3InfoTest, ShortTextsAndForeignNamesAreRefused) {
  // Each refused row has its own cause: a tail of 80 bytes is four short, "Twelve" has the right
  // name but too few lines and no tail, and the other two carry a foreign name. The 1000-byte tail
  // shows that surplus bytes do no harm.
  const struct {
    const char* file;
    std::string block;
    int expected;
  } cases[] = {
      {"Short.zcft", InfoBlock(LegacyText(L"Short", 80)), 0},
      {"Twelve.zcft", InfoBlock(zx::WideToUtf16Le(L"a\nb\nTwelve\nd\ne\nf\ng\nh\ni\nj\nk\nl\n")), 0},
      {"Other.zcft", InfoBlock(LegacyText(L"someone else", 84)), 0},
      // Capitals: not a V3 file, yet its name is checked all the same.
      {"Caps.ZCFT", InfoBlock(LegacyText(L"someone else", 84)), 0},
      {"Caps2.ZCFT", InfoBlock(LegacyText(L"CAPS2", 84)), 1},
      // Other extensions are not checked against the name.
      {"Any.cftz", InfoBlock(LegacyText(L"someone else", 84)), 1},
      {"Long.zcft", InfoBlock(LegacyText(L"long", 1000)), 1},
  };
  for (const auto& c : cases) {
    const fs::path path = Carrier(c.file, c.block);
    tagProjectInfo info;
    EXPECT_EQ(GetV3PackedProjectInfo(path.wstring().c_str(), info), c.expected) << c.file;
  }
}

TEST_F(V3InfoTest, AHeadWithoutTextLeavesTheInfoAsBuilt) {
  // An empty text leaves the marker byte at offset 4 as zero. The call still succeeds, so a result
  // of 1 does not promise that a project name was read.
  const fs::path path = Carrier("Head.zcft", InfoBlock(""));
  tagProjectInfo info;
  ASSERT_EQ(GetV3PackedProjectInfo(path.wstring().c_str(), info), 1);
  EXPECT_TRUE(info.ProjectName.empty());
  EXPECT_EQ(info.ModuleID, 0);
  EXPECT_EQ(info.Double1, 88888.0);
  EXPECT_EQ(info.Double2, 0.1);
  EXPECT_EQ(info.Double3, 0.1);
  EXPECT_EQ(info.Value14, 1);

  // No carrier, no block, no file.
  zx::testing::WriteBytes(root() / "plain.zcft", Jfif(root() / "scratch"));
  EXPECT_EQ(GetV3PackedProjectInfo((root() / "plain.zcft").wstring().c_str(), info), 0);
  EXPECT_EQ(GetV3PackedProjectInfo((root() / "none.zcft").wstring().c_str(), info), 0);
  EXPECT_EQ(GetV3PackedProjectInfo(nullptr, info), 0);
}

// ---- Processes sharing the temporary root ----

// Another process with its own root and manager, which ends the manager
// when told to.
class ManagerChild {
 public:
  // The pipe is created before the child starts, since the child receives its path. Waiting for
  // "ready" ensures that the child is using the folder before the test goes on.
  explicit ManagerChild(const fs::path& fifo) : fifo_(fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(child.Start({ZPRJ_CHILD, "hold", fifo.string()}));
    EXPECT_TRUE(child.WaitFor("ready\n"));
  }
  // Returns once the child's manager has ended.
  void End() {
    // Opening a pipe for writing blocks until the other side has it open for reading, so the byte
    // cannot be sent too early.
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "g", 1), 1);
    close(fd);
    EXPECT_TRUE(child.WaitFor("done\n"));
    EXPECT_EQ(child.Wait(), 0);
  }

  // Public so that a test can kill the process instead of ending it through End.
  zx::testing::OutputChild child;

 private:
  fs::path fifo_;
};

TEST_F(ZPrjMgrTest, OfTwoProcessesTheLastToEndRemovesTheFolder) {
  // Both orders run in one test. The first round leaves the library released, so the second has to
  // create it again.
  for (const bool childEndsFirst : {true, false}) {
    SCOPED_TRACE(childEndsFirst ? "the child ends first" : "this process ends first");
    if (lib_ == nullptr) {
      ASSERT_EQ(fnPz4PrjInit(nullptr, &lib_), 0);
      // The manager is set up on the first request, so it is asked for here even though the result
      // is not needed.
      lib_->GetPz4ZPrjMgr();
    }
    // Each round needs its own pipe name, because mkfifo fails on a path that already exists.
    ManagerChild other(root() / (childEndsFirst ? "fifo1" : "fifo2"));
    // Written once both processes use the folder. Its survival after the first one ends shows that
    // the contents were left alone, not just that a folder exists.
    zx::testing::WriteBytes(WorkRoot() / "marker", "m");
    if (childEndsFirst) {
      other.End();
      EXPECT_TRUE(fs::exists(WorkRoot() / "marker"));
      lib_->Release();
      lib_ = nullptr;
    } else {
      lib_->Release();
      lib_ = nullptr;
      EXPECT_TRUE(fs::exists(WorkRoot() / "marker"));
      other.End();
    }
    EXPECT_FALSE(fs::exists(TempRoot()));
  }
}

TEST_F(ZPrjMgrTest, AProcessKilledWhileUsingTheFolderDoesNotKeepItAlive) {
  ManagerChild other(root() / "fifo");
  other.child.Kill(SIGKILL);
  // A process ended by a signal is reported as 128 plus the signal number, here 137. Waiting for
  // it also makes sure it is gone before this process releases its library as the last user.
  EXPECT_EQ(other.child.Wait(), 128 + SIGKILL);
  lib_->Release();
  lib_ = nullptr;
  EXPECT_FALSE(fs::exists(TempRoot()));
}

}  // namespace
}  // namespace zprjtest
