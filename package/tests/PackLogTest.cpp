/*
 * Checks which lines reach the log file, with percent signs kept as text and empty texts skipped,
 * and that a null path turns logging off.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/PackLog.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;

namespace {

class PackLogTest : public zx::testing::RootedTest {
 protected:
  void TearDown() override {
    // The log setting outlives a test, so it is switched off here to keep later tests from writing
    // to this path.
    SetLogOff();
    RootedTest::TearDown();
  }
};

TEST_F(PackLogTest, TextsAreWrittenAsTheyStandAndOverlongLinesAreDropped) {
  const std::wstring path = Wide(root() / "err.log");
  SetLogPath(path.c_str());
  ASSERT_TRUE(IsLogOn());
  LogText(std::wstring_view(L"/pics/100%s%n.jpg"));
  LogText(std::string_view("[LostFilesS]"));
  LogText(std::wstring_view(L""));
  LogFormat(L"code %u path %ls", 910u, L"/p/Übung.cftz");
  // A formatted line may hold up to 2047 characters; one more and the whole line is dropped, not
  // cut.
  LogFormat(L"%ls", std::wstring(2047, L'x').c_str());
  LogFormat(L"%ls", std::wstring(2048, L'y').c_str());
  LogFormat(L"");
  EXPECT_EQ(Bytes(root() / "err.log"), "/pics/100%s%n.jpg\n[LostFilesS]\ncode 910 path /p/Übung.cftz\n" +
                                           std::string(2047, 'x') + "\n");

  // Every new path decides afresh; off writes nothing.
  SetLogPath(nullptr);
  EXPECT_FALSE(IsLogOn());
  LogFormat(L"dropped");
  EXPECT_EQ(Bytes(root() / "err.log").find("dropped"), std::string::npos);
}

}  // namespace
