/*
 * Checks typed reads and writes of profile (INI) files through a class that remembers its file
 * name and through free functions that take the name on each call. Values written by one path are
 * often read back as raw text with zx::ReadProfileString, so the stored format is checked as well
 * as the round trip. The last test runs a separate program from a folder of its own and compares
 * its printed output.
 */
#include "util/IniFileReadWrite.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "testing/Fixtures.h"
#include "util/FileTool.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

class IniFileReadWriteTest : public zx::testing::RootedTest {
 protected:
  std::wstring Path(const char* name) const { return zx::FromPath(root() / name); }
};

TEST_F(IniFileReadWriteTest, TypedValuesRoundTrip) {
  CIniFileReadWrite ini;
  EXPECT_STREQ(ini.GetFile(), L"");
  const std::wstring file = Path("settings.ini");
  ini.SetFile(file.c_str());
  EXPECT_EQ(std::wstring(ini.GetFile()), file);

  // Nothing has been written yet, so these three reads must fall back to the caller's default.
  EXPECT_EQ(ini.ReadInt(L"S", L"n", 5), 5);
  EXPECT_DOUBLE_EQ(ini.ReadDouble(L"S", L"d", 2.5), 2.5);
  wchar_t buffer[8];
  EXPECT_EQ(ini.ReadString(L"S", L"s", L"default!", buffer, 8), 7);  // cut to size - 1
  EXPECT_STREQ(buffer, L"default");

  EXPECT_EQ(ini.WriteInt(L"S", L"n", -42), 1);
  EXPECT_EQ(ini.WriteDouble(L"S", L"d", 1e6), 1);  // no range limit here
  EXPECT_EQ(ini.WriteString(L"S", L"s", L"Grüße"), 1);
  // Section and key were written as S and n; the swapped case shows that lookup ignores case.
  EXPECT_EQ(ini.ReadInt(L"s", L"N", 5), -42);
  EXPECT_DOUBLE_EQ(ini.ReadDouble(L"S", L"d", 0), 1e6);
  EXPECT_EQ(ini.ReadString(L"S", L"s", L"", buffer, 8), 5);
  EXPECT_STREQ(buffer, L"Grüße");
  EXPECT_EQ(zx::ReadProfileString(zx::ToPath(file), L"S", L"d"), L"1000000.000000");

  // ReadDouble looks at 31 characters at most.
  ini.WriteString(L"S", L"long", L"1234567890123456789012345678901234.5");
  // The text has 34 digits before the point, so the cut after 31 drops three digits and the
  // fraction.
  EXPECT_DOUBLE_EQ(ini.ReadDouble(L"S", L"long", 0), 1234567890123456789012345678901.0);
  EXPECT_EQ(ini.ReadString(L"S", L"s", L"", nullptr, 8), 0);
}

TEST_F(IniFileReadWriteTest, UnicodeFilesStayUnicode) {
  const std::wstring file = Path("user.ini");
  filetool::InitUnicodePrivateProfile(file.c_str());
  CIniFileReadWrite ini;
  ini.SetFile(file.c_str());
  ASSERT_EQ(ini.WriteString(L"名前", L"キー", L"値"), 1);
  // The UTF-16 little-endian mark must still lead the file after the write.
  EXPECT_EQ(zx::testing::ReadBytes(zx::ToPath(file)).substr(0, 2), "\xFF\xFE");
  wchar_t buffer[8];
  EXPECT_EQ(ini.ReadString(L"名前", L"キー", L"", buffer, 8), 1);
  EXPECT_STREQ(buffer, L"値");
}

TEST_F(IniFileReadWriteTest, FreeFunctions) {
  const std::wstring file = Path("free.ini");
  EXPECT_EQ(WritePrivateProfileInt(L"A", L"i", 7, file.c_str()), 1);
  EXPECT_EQ(zx::ReadProfileString(zx::ToPath(file), L"A", L"i"), L"7");

  // The limit is inclusive: 100000 is stored with six decimals, while 100000.5 returns 0 and
  // leaves no value.
  struct Case {
    double value;
    int result;
    const wchar_t* stored;
  } cases[] = {
      {100000.5, 0, L""},
      {-100000.5, 0, L""},
      {100000, 1, L"100000.000000"},
      {-100000, 1, L"-100000.000000"},
      {0.25, 1, L"0.250000"},
  };
  for (const auto& c : cases) {
    // Clearing the key first keeps one case's value from satisfying the next. The last case leaves
    // 0.25 for the read after the loop.
    zx::WriteProfileString(zx::ToPath(file), L"A", L"d", nullptr);
    EXPECT_EQ(WritePrivateProfileDouble(L"A", L"d", c.value, file.c_str()), c.result) << c.value;
    EXPECT_EQ(zx::ReadProfileString(zx::ToPath(file), L"A", L"d"), c.stored) << c.value;
  }
  EXPECT_DOUBLE_EQ(GetPrivateProfileDouble(L"A", L"d", file.c_str()), 0.25);
  // There is no default parameter here, so a missing key or file reads the same as a stored 0.
  EXPECT_DOUBLE_EQ(GetPrivateProfileDouble(L"A", L"missing", file.c_str()), 0);
  EXPECT_DOUBLE_EQ(GetPrivateProfileDouble(L"A", L"d", Path("none.ini").c_str()), 0);
}

using zx::testing::RunProgram;

// The host settings file lives in the application folder: the host program's
// stand-in runs from a folder of this test.
TEST_F(IniFileReadWriteTest, HostSettingsFile) {
  const fs::path bin = root() / "bin";
  fs::create_directories(bin);
  fs::copy_file(PZ4DLL_TEST_CRAFTORY, bin / "Craftory");
  fs::copy_file(PZ4DLL_TEST_LIBRARY, bin / "libPz4Dll.so");
  fs::copy_file(PZ4DLL_TEST_PLATFORM_LIBRARY, bin / "libzxplatform.so");
  zx::testing::WriteBytes(bin / "Craftory.ini", "[Main]\nname=Craftory Pro\nsize=12abc\nempty=\n");
  // Five queries give five lines: "Craftory Pro" is cut to 7 characters, a missing string gives
  // "none", 12abc reads as 12, and both an empty and a missing number give -1.
  EXPECT_EQ(RunProgram(bin / "Craftory", {"appstring", "main", "NAME", "appstring", "Main", "missing", "appint",
                                          "Main", "size", "appint", "Main", "empty", "appint", "Main", "missing"}),
            "Craftor|7\nnone|4\n12\n-1\n-1\n");
}

}  // namespace
