/*
 * Checks, with tables of inputs and expected answers, the helpers that judge versions, folder
 * names and package addresses. The update task relies on the last two before it downloads
 * anything.
 */
#include <gtest/gtest.h>

#include "InstalledProducts.h"
#include "platform/PathCheck.h"

namespace renovar {
namespace {

TEST(VersionHelpersTest, RangesAndComparisons) {
  struct Case {
    const wchar_t* version;
    const wchar_t* range;
    int expected;
  } cases[] = {
      {L"1.2.0.0", L"1.0.0.0_1.2.0.0", 1}, {L"1.2.0.0", L"1.0.0.0_1.1.9.9", 0}, {L"5.0.0.0", L"1.0.0.0_", 1},
      {L"5.0.0.0", L"1.0.0.0_ 2.0.0.0", 1}, {L"2.0.0.0", L"2.0.0.0", 1},      {L"2.0.0.1", L"2.0.0.0", 0},
      {L"", L"ALL", 1},                     {L"1.0.0.0", L"", 0},             {L"0.9.0.0", L"1.0.0.0_", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsVersionInRange(c.version, c.range), c.expected) << c.range;
  EXPECT_EQ(IsVersionInRange(nullptr, L"all"), 0);
  // Parts compare as numbers: 10 is above 9, though as text it would sort below.
  EXPECT_EQ(CompareVersions(L"1.10.0.0", L"1.9.0.0"), 1);
  EXPECT_EQ(CompareVersions(L"1.9.0.0", L"1.10.0.0"), -1);
  EXPECT_EQ(CompareVersions(L"4.0.1.25", L"4.0.1.25"), 0);
  std::wstring text = L"4, 0, 1, 25";
  NormaliseVersionText(text);
  EXPECT_EQ(text, L"4.0.1.25");
}

TEST(VersionHelpersTest, PlainNamesOnly) {
  for (const wchar_t* bad : {L"", L".", L"..", L"../x", L"a/b", L"a\\b"}) EXPECT_FALSE(zx::IsPlainName(bad)) << bad;
  // Only the exact names "." and ".." are refused for their dots, so "..x" passes.
  for (const wchar_t* good : {L"Sample", L"1.0_2.0", L"..x"}) EXPECT_TRUE(zx::IsPlainName(good)) << good;
}

// The host must match whole, without regard to case, and a port on either side does not matter.
TEST(VersionHelpersTest, PackageAddressesOnTheSiteOnly) {
  struct Case {
    const wchar_t* address;
    const wchar_t* site;
    bool expected;
  } cases[] = {
      {L"https://localhost/1.0_2.0/Patch.exe", L"localhost", true},
      {L"HTTPS://LocalHost:8443/Patch.exe", L"localhost", true},
      {L"http://update.example/Patch.exe", L"Update.Example:80", true},
      {L"https://localhost", L"localhost", true},
      {L"https://localhost.evil/Patch.exe", L"localhost", false},
      {L"https://evil/localhost/Patch.exe", L"localhost", false},
      {L"https://localhost@evil/Patch.exe", L"localhost", false},
      {L"https://evil\\@localhost/Patch.exe", L"localhost", false},
      {L"https://evil?localhost", L"localhost", false},
      {L"ftp://localhost/Patch.exe", L"localhost", false},
      {L"localhost/Patch.exe", L"localhost", false},
      {L"https:///Patch.exe", L"", false},
      {L"", L"localhost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAddressOnSite(c.address, c.site), c.expected) << c.address;
}

}  // namespace
}  // namespace renovar
