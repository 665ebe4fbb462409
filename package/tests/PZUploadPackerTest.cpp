/*
 * Checks how upload packers are counted and released, and which exports are refused before any
 * packing starts. The first tests create packers directly and watch the CPZLibContext singleton,
 * which stays initialised until the last packer gives back its share. The fixture tests then call
 * Export4UploadPrint with bad arguments, paths and project files and compare the return code, log
 * text, progress list and output buffer. As the context is shared by the whole process, a packer
 * left over from one test would upset the share counts of the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/PZLibContext.h"
#include "package/PZUploadPacker.h"
#include "platform/DebugOutput.h"
#include "prj/PackProject.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;

namespace {

// {6A1E0C3B-0000-4000-8000-0000000000AA}: any id the packer does not answer.
constexpr IID kOtherIid = {0x6A1E0C3B, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xAA}};

class PZUploadPackerTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    packer = fnPZUploadPackCreator();
    ASSERT_NE(packer, nullptr);
  }
  void TearDown() override {
    // When the assertion in SetUp fails, the test body is skipped but TearDown still runs, so the
    // packer can be null here.
    if (packer) packer->DeletingDestructor(1);
    RootedTest::TearDown();
  }
  int32_t Export(const std::wstring& project, const std::wstring* log = nullptr) {
    return packer->Export4UploadPrint(project.c_str(), &Progress::Callback, &progress, packed,
                                      log ? log->c_str() : nullptr);
  }

  IPZUploadPacker* packer = nullptr;
  Progress progress;
  wchar_t packed[260] = L"untouched";
};

// The count starts at 1: QueryInterface raises it to 2 and AddRef to 3, so the three releases
// return 2, 1 and 0. The library context must outlast the first two and end with the third.
TEST(PZUploadPackerCountTest, CountQueryAndRelease) {
  IPZUploadPacker* packer = fnPZUploadPackCreator();
  ASSERT_NE(packer, nullptr);
  void* object = nullptr;
  EXPECT_EQ(packer->QueryInterface(IID_IUnknown, &object), 0);
  EXPECT_EQ(object, static_cast<IUnknown*>(packer));
  EXPECT_EQ(packer->AddRef(), 3u);
  // An unanswered id gives E_NOINTERFACE, leaves the output pointer as it was and adds no
  // reference; otherwise the next Release would return 3 instead of 2.
  void* untouched = &object;
  EXPECT_EQ(packer->QueryInterface(kOtherIid, &untouched), static_cast<HRESULT>(0x80004002u));
  EXPECT_EQ(untouched, &object);
  EXPECT_EQ(packer->Release(), 2u);
  EXPECT_EQ(packer->Release(), 1u);
  EXPECT_TRUE(CPZLibContext::Instance().IsInitialised());
  // At 1 the release frees the object (AddressSanitizer reports a leak otherwise).
  EXPECT_EQ(packer->Release(), 0u);
  EXPECT_FALSE(CPZLibContext::Instance().IsInitialised());
}

TEST(PZUploadPackerCountTest, DeletingDestructorFrees) {
  IPZUploadPacker* packer = fnPZUploadPackCreator();
  ASSERT_NE(packer, nullptr);
  EXPECT_TRUE(CPZLibContext::Instance().IsInitialised());
  packer->DeletingDestructor(1);
  EXPECT_FALSE(CPZLibContext::Instance().IsInitialised());
}

TEST(PZUploadPackerCountTest, EndingOnePackerLeavesTheOthersContext) {
  IPZUploadPacker* first = fnPZUploadPackCreator();
  // The project model is loaded by name and its root made once.
  IPz4PrjLib* lib = CPZLibContext::Instance().GetPrjLib();
  EXPECT_NE(lib, nullptr);
  IPZUploadPacker* second = fnPZUploadPackCreator();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(CPZLibContext::Instance().Shares(), 2);
  EXPECT_EQ(CPZLibContext::Instance().GetPrjLib(), lib);
  first->DeletingDestructor(1);
  EXPECT_TRUE(CPZLibContext::Instance().IsInitialised());
  EXPECT_EQ(CPZLibContext::Instance().Shares(), 1);
  // Without the free bit the share goes, once.
  second->DeletingDestructor(0);
  EXPECT_FALSE(CPZLibContext::Instance().IsInitialised());
  EXPECT_EQ(CPZLibContext::Instance().GetPrjLib(), nullptr);
  // The third packer is made before the second is released so that a share given back twice would
  // show. The second already gave up its share in DeletingDestructor(0), so its Release has to
  // reach 0 without ending the context the third still uses.
  IPZUploadPacker* third = fnPZUploadPackCreator();
  EXPECT_TRUE(CPZLibContext::Instance().IsInitialised());
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_TRUE(CPZLibContext::Instance().IsInitialised());
  third->Release();
  EXPECT_FALSE(CPZLibContext::Instance().IsInitialised());
}

// Null arguments are refused before the file is looked for, so the code is 100 and not the 101 of
// a missing file. Both calls append to the same log, one line each.
TEST_F(PZUploadPackerTest, NullArgumentsGive100WithoutCallback) {
  const std::wstring log = Wide(root() / "err.log");
  EXPECT_EQ(packer->Export4UploadPrint(L"/x.cftz", &Progress::Callback, &progress, nullptr, log.c_str()), 100);
  EXPECT_EQ(packer->Export4UploadPrint(nullptr, &Progress::Callback, &progress, packed, log.c_str()), 100);
  EXPECT_TRUE(progress.seen.empty());
  EXPECT_EQ(Bytes(root() / "err.log"),
            "------------Error: lpszNeedPackFile ==NULL or lpPackedFile==NULL.\n"
            "------------Error: lpszNeedPackFile ==NULL or lpPackedFile==NULL.\n");
  EXPECT_EQ(std::wstring(packed), L"untouched");
}

TEST_F(PZUploadPackerTest, MissingFileGives101AndTheLogSaysSo) {
  const std::wstring log = Wide(root() / "err.log");
  const std::wstring project = Wide(root() / "gone.cftz");
  EXPECT_EQ(Export(project, &log), 101);
  EXPECT_EQ(Bytes(root() / "err.log"), "------------Start Package------------" + (root() / "gone.cftz").string() +
                                           "--\n--Error: lpszNeedPackFile is not exist.\n");
  EXPECT_TRUE(progress.seen.empty());
  EXPECT_EQ(std::wstring(packed), L"untouched");
}

// The extension comes from the last path component and is compared without regard to case. So
// dotted.cftz/inner has none and gives 102, while A.CFTZ passes that check and gives 103, because
// its content does not open as a project.
TEST_F(PZUploadPackerTest, ExtensionsAndProjectsThatDoNotOpen) {
  const std::wstring log = Wide(root() / "err.log");
  struct Case {
    const char* file;
    int32_t code;
    const char* line;
  } cases[] = {
      {"a.zcft", 102, "--Error: lpszNeedPackFile is not cftz or prj file."},
      {"noext", 102, "--Error: lpszNeedPackFile is not cftz or prj file."},
      {"dotted.cftz/inner", 102, "--Error: lpszNeedPackFile is not cftz or prj file."},
      {"A.CFTZ", 103, "--Error: open project file(lpszNeedPackFile) failed."},
      {"b.Prj", 103, "--Error: open project file(lpszNeedPackFile) failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The log is appended to, so without this removal the text of an earlier case could satisfy
    // the search below.
    fs::remove(root() / "err.log");
    const fs::path file = root() / c.file;
    fs::create_directories(file.parent_path());
    Write(file, "project");
    EXPECT_EQ(Export(Wide(file), &log), c.code);
    const std::string text = Bytes(root() / "err.log");
    EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Return Failed"), std::string::npos);
  }
  EXPECT_TRUE(progress.seen.empty());
}

TEST_F(PZUploadPackerTest, PackagePathThatDoesNotFitTheBufferIsRefused) {
  const fs::path folder = root() / std::string(200, 'f');
  fs::create_directories(folder);
  const fs::path project = folder / (std::string(100, 'p') + ".cftz");
  Write(project, "project");
  // The package path ends in .jpg and is one character shorter than the .cftz path, hence the
  // minus 1. From 260 characters on, the buffer has no room for the terminating null. The code is
  // the same as for a missing file, so the log line has to tell them apart.
  ASSERT_GE(Wide(project).size() - 1, 260u);
  const std::wstring log = Wide(root() / "err.log");
  EXPECT_EQ(Export(Wide(project), &log), 101);
  EXPECT_NE(Bytes(root() / "err.log").find("--Error: lpPackedFile cannot hold the package path.\n"),
            std::string::npos);
  EXPECT_EQ(std::wstring(packed), L"untouched");
}

TEST_F(PZUploadPackerTest, LogStates) {
  std::vector<std::wstring> lines;
  std::mutex mutex;
  // A log argument of "1" sends the lines to the debug sink, without line ends. The lambda refers
  // to locals of this test, so the sink has to be removed before they go out of scope.
  zx::SetDebugSink([&](std::wstring_view text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  });
  const std::wstring one = L"1";
  EXPECT_EQ(Export(L"/nowhere/x.cftz", &one), 101);
  zx::SetDebugSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"------------Start Package------------/nowhere/x.cftz--",
                                              L"--Error: lpszNeedPackFile is not exist."}));

  const fs::path cwd = fs::current_path();
  // A relative log name would be resolved against the current folder, so the test moves there to
  // see that this four-character name yields no file.
  fs::current_path(root());
  const std::wstring shortPath = L"a.lg";
  EXPECT_EQ(Export(L"/nowhere/x.cftz", &shortPath), 101);
  EXPECT_FALSE(fs::exists(root() / "a.lg"));
  fs::current_path(cwd);

  const std::wstring missingFolder = Wide(root() / "no" / "such" / "err.log");
  EXPECT_EQ(Export(L"/nowhere/x.cftz", &missingFolder), 101);
  EXPECT_FALSE(fs::exists(root() / "no"));

  // A path of more than 259 bytes cannot be kept: no log at all.
  const fs::path deep = root() / std::string(200, 'd');
  fs::create_directories(deep);
  const std::wstring longLog = Wide(deep / (std::string(80, 'l') + ".log"));
  EXPECT_EQ(Export(L"/nowhere/x.cftz", &longLog), 101);
  EXPECT_FALSE(fs::exists(deep / (std::string(80, 'l') + ".log")));
  EXPECT_TRUE(progress.seen.empty());
}

}  // namespace
