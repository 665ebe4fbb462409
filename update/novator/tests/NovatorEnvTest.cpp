// The command line, the languages and the settings of the environment.
#include <gtest/gtest.h>

#include <string>

#include "LanguageTable.h"
#include "NovatorConfig.h"
#include "NovatorEnv.h"
#include "testing/Fixtures.h"

namespace {

class NovatorEnvTest : public zx::testing::RootedTest {
 protected:
  // A parsed environment; released by the test.
  CNovatorEnv* Parse(const std::wstring& line) {
    // The AddRef gives the test its one reference, so each test ends with a single Release and
    // does not delete the object.
    auto* env = new CNovatorEnv;
    env->AddRef();
    env->ParseCommandLine(line);
    return env;
  }
};

struct LanguageCase {
  const wchar_t* option;
  int32_t base;  // -1: the system language's
  const wchar_t* text;
};

TEST_F(NovatorEnvTest, LanguageOptionGivesBaseAndText) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The option's number holds two character codes, high byte first: 25966 is 0x656E, 'e' and 'n'.
  // 12345 is 0x3039 and gives "09", which names no known language, so the text stays but the base
  // is the system's. Trailing characters after the digits are ignored, and a quote that is never
  // closed counts as no option.
  const LanguageCase cases[] = {
      {L"-l 25966", 0, L"en"},      {L"-l 24946", 25000, L"ar"}, {L"-l 29800", 24000, L"th"},
      {L"-l 25701", 12000, L"de"},  {L"-l 12345", -1, L"09"},    {L"-l en", -1, L""},
      {L"-l \"25966", -1, L"ge"},   {L"", -1, L"ge"},            {L"-l 25966x", 0, L"en"},
  };
  for (const LanguageCase& c : cases) {
    CNovatorEnv* env = Parse(std::wstring(L"Novator -d Prod ") + c.option);
    // The locale set above is German, so a base of -1 in the table means 12000 here.
    EXPECT_EQ(env->LanguageBase(), c.base < 0 ? 12000 : c.base) << c.option;
    EXPECT_STREQ(env->LanguageText(), c.text) << c.option;
    env->Release();
  }
  unsetenv("LC_ALL");
}

// The low ten bits hold the language and the bits above them the variant: 0x0407 and 0x0C07 are
// both German (7), with variants 1 and 3. A suffix such as "@euro" is ignored, a language without
// a country gets variant 1, and the plain "C" locale counts as US English.
TEST_F(NovatorEnvTest, SystemLanguageFromLocale) {
  EXPECT_EQ(novator::LangIdFromLocale("de_DE.UTF-8"), 0x0407);
  EXPECT_EQ(novator::LangIdFromLocale("de_AT@euro"), 0x0C07);
  EXPECT_EQ(novator::LangIdFromLocale("es_MX.UTF-8"), 0x080A);
  EXPECT_EQ(novator::LangIdFromLocale("pt_BR"), 0x0416);
  EXPECT_EQ(novator::LangIdFromLocale("fr"), 0x040C);
  EXPECT_EQ(novator::LangIdFromLocale("C"), 0x0409);
  EXPECT_EQ(novator::LangIdFromLocale(""), 0x0409);
  // LC_ALL wins over LC_MESSAGES over LANG; empty ones do not count.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "sv_SE.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  CNovatorEnv* env = Parse(L"Novator -d Prod");
  // Swedish from LC_MESSAGES: it is taken although LANG names German, because LC_ALL is set but
  // empty.
  EXPECT_EQ(env->LanguageBase(), 20000);
  EXPECT_STREQ(env->LanguageText(), L"sw");
  env->Release();
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

TEST_F(NovatorEnvTest, SilentOption) {
  // A letter can switch silence on as a digit does, but not every text does: "a" gives 1 and "zz"
  // gives 0. "-sd 1" is a different option and must not be taken for "-s".
  const std::pair<const wchar_t*, int32_t> cases[] = {
      {L"-s 1", 1}, {L"-s a", 1}, {L"-s 0", 0}, {L"", 0}, {L"-s \"1\"", 1}, {L"-s zz", 0}, {L"-sd 1", 0}};
  for (const auto& [option, silent] : cases) {
    CNovatorEnv* env = Parse(std::wstring(L"Novator -d P ") + option);
    EXPECT_EQ(env->IsSilent(), silent) << option;
    env->Release();
  }
}

// Quotes keep inner and trailing spaces, while an unquoted value ends at the first space: Two
// Words without quotes gives "Two". Without -t the title is the product name.
TEST_F(NovatorEnvTest, ValuesQuotedUnquotedAndCut) {
  CNovatorEnv* env = Parse(L"Novator -d \"Two Words\" -p \"/opt/x -l 24946 \"");
  EXPECT_STREQ(env->ProductName(), L"Two Words");
  EXPECT_STREQ(env->Title(), L"Two Words");
  EXPECT_STREQ(env->InstallFolder(), L"/opt/x -l 24946 ");
  // The marker inside the quoted folder sets no language.
  EXPECT_STREQ(env->LanguageText(), L"en");
  env->Release();

  env = Parse(L"Novator -d Two Words -t \"My Title\"");
  EXPECT_STREQ(env->ProductName(), L"Two");
  EXPECT_STREQ(env->Title(), L"My Title");
  env->Release();

  env = Parse(L"Novator -d \"Two Words");
  EXPECT_STREQ(env->ProductName(), L"");
  env->Release();

  const std::wstring longName(300, L'n');
  env = Parse(L"Novator -d " + longName + L" -t " + longName + L" -p " + longName);
  // Names of 300 characters are cut to 259 rather than refused.
  EXPECT_EQ(std::wstring(env->ProductName()), longName.substr(0, 259));
  EXPECT_EQ(std::wstring(env->Title()), longName.substr(0, 259));
  EXPECT_EQ(std::wstring(env->InstallFolder()), longName.substr(0, 259));
  env->Release();
}

// The store id is read from the settings file below the install folder when -sd is present, and is
// cut from 80 to 63 characters. The option's own value is not used: "given" does not come through
// when the folder has no such file.
TEST_F(NovatorEnvTest, StoreIdFromOrdaxisSetEvenWithEmptyOption) {
  const std::filesystem::path install = root() / "Install";
  std::filesystem::create_directories(install / "Ordaxis");
  zx::testing::WriteBytes(install / "Ordaxis" / "Ordaxis.set",
                          "[USER]\r\nstoreid=" + std::string(80, 's') + "\r\n");
  CNovatorEnv* env = Parse(L"Novator -d P -p \"" + install.wstring() + L"\" -sd \"\"");
  EXPECT_EQ(std::wstring(env->StoreId()), std::wstring(63, L's'));
  env->Release();

  env = Parse(L"Novator -d P -p \"" + (root() / "Elsewhere").wstring() + L"\" -sd given");
  EXPECT_STREQ(env->StoreId(), L"");
  env->Release();
}

TEST_F(NovatorEnvTest, FoldersAndExports) {
  CNovatorEnv* env = Parse(L"Novator -d P");
  const wchar_t* folder = nullptr;
  // Here 0 means success and 1 a refused null pointer, the reverse of the config getters below,
  // which return 1 on success.
  EXPECT_EQ(env->GetDataFolder(nullptr), 1);
  ASSERT_EQ(env->GetDataFolder(&folder), 0);
  EXPECT_TRUE(std::wstring(folder).ends_with(L"/Zentrix/Vurarid Daemon/Novator")) << folder;
  EXPECT_TRUE(std::wstring(folder).starts_with(root().wstring())) << folder;
  ASSERT_EQ(env->GetExeFolder(&folder), 0);
  EXPECT_FALSE(std::wstring(folder).empty());
  void* out = nullptr;
  EXPECT_EQ(env->QueryInterface(&IID_INovatorEnv, nullptr), BASE_E_POINTER);
  EXPECT_EQ(env->QueryInterface(&IID_INovatorConfig, &out), BASE_E_NOINTERFACE);
  ASSERT_EQ(env->QueryInterface(&IID_IBaseUnknown, &out), 0);
  EXPECT_EQ(out, static_cast<INovatorEnv*>(env));
  // Returns the reference that the successful QueryInterface added; the test's own goes with the
  // next line.
  static_cast<INovatorEnv*>(out)->Release();
  env->Release();
}

TEST_F(NovatorEnvTest, ConfigDefaultsCopyOutAndRereads) {
  const std::filesystem::path folder = root() / "Program";
  std::filesystem::create_directories(folder);
  auto* config = new CNovatorConfig(folder.wstring().c_str());
  config->AddRef();
  const std::wstring site = kDefaultSite;
  std::wstring buf(site.size() + 1, L'x');
  // One character short, since the terminator needs room too. The call then returns 0, leaves the
  // buffer as it was and puts the needed size into `len`, so the same call repeated with that
  // length succeeds.
  unsigned len = static_cast<unsigned>(site.size());
  EXPECT_EQ(config->GetSite(buf.data(), &len), 0);
  EXPECT_EQ(len, site.size() + 1);
  EXPECT_EQ(buf, std::wstring(site.size() + 1, L'x'));
  EXPECT_EQ(config->GetSite(buf.data(), &len), 1);
  EXPECT_STREQ(buf.c_str(), site.c_str());
  EXPECT_EQ(config->GetSite(nullptr, &len), 0);
  EXPECT_EQ(config->GetSite(buf.data(), nullptr), 0);
  wchar_t info[260];
  unsigned infoLen = 260;
  ASSERT_EQ(config->GetInfoUrl(info, &infoLen), 1);
  EXPECT_STREQ(info, L"tovo4/GetDownLoadInfo.aspx");
  EXPECT_EQ(config->GetFrequency(), 0);
  EXPECT_EQ(config->GetWndMode(), 0);

  // Every call reads the file again.
  zx::testing::WriteBytes(folder / "Novator.ini",
                          "[UPDATERECOMMEND]\nsite=example.test\nfrequency=2\nwndmode=x\n");
  // The length is read and written by each call, so it is set back to the buffer's full size
  // before reuse.
  infoLen = 260;
  ASSERT_EQ(config->GetSite(info, &infoLen), 1);
  EXPECT_STREQ(info, L"example.test");
  EXPECT_EQ(config->GetFrequency(), 2);
  // The file says "x", which is no number, so the mode falls back to 0.
  EXPECT_EQ(config->GetWndMode(), 0);
  config->Release();

  // Without a program folder nothing is read.
  auto* none = new CNovatorConfig(nullptr);
  none->AddRef();
  infoLen = 260;
  EXPECT_EQ(none->GetSite(info, &infoLen), 0);
  EXPECT_EQ(none->GetFrequency(), 0);
  none->Release();
}

}  // namespace
