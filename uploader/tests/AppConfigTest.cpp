// The settings file: defaults, capacities, numbers and the language code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/AppConfig.h"
#include "testing/Fixtures.h"

namespace {

// Checks what the settings reader yields for missing, odd and overlong values, and how locale
// names become language codes. The fixture writes a settings file under its test root and reads it
// back. ScopedEnv sets or unsets a variable for one scope and then restores it, so locale tests do
// not affect each other.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> saved_;
};

class AppConfigTest : public zx::testing::RootedTest {
 protected:
  // Expects the reader to return 1, then hands back the filled settings. EXPECT lets a test go on
  // to its own checks after a failure here.
  AppConfig Read(const std::string& text) {
    zx::testing::WriteBytes(File("Ordaxis/ZirarOrire.set"), text);
    AppConfig c;
    EXPECT_EQ(ReadAppConfigFrom(c, File("Ordaxis/ZirarOrire.set")), 1);
    return c;
  }
};

// A missing file is no error: the reader still returns 1.
TEST_F(AppConfigTest, MissingFileGivesTheDefaults) {
  AppConfig c;
  ASSERT_EQ(ReadAppConfigFrom(c, root() / "none.set"), 1);
  EXPECT_EQ(c.corvel, L"libCorvel.so");
  EXPECT_EQ(c.package, L"");
  EXPECT_EQ(c.software, L"Ordova");
  EXPECT_EQ(c.version, L"1.0.0.1");
  EXPECT_EQ(c.language, L"en");
  EXPECT_EQ(c.blockSize, 100000);
  EXPECT_EQ(c.uploadUrl, L"/onlineprint/fileuploader.aspx");
  EXPECT_EQ(c.canUploadUrl, L"/ZenOnlinePrint/v4/CanUpload.aspx");
  EXPECT_EQ(c.appClass, L"_VORTAL_20090309_1");
}

// Text without digits, zero and negative numbers fall back to 100000, while "42xyz" keeps its
// leading 42. The reader sets no upper limit at 1000001; DoUpload compares the size with its own
// maximum.
TEST_F(AppConfigTest, BlockSizeReadsAsText) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {{"abc", 100000}, {"0", 100000}, {"-5", 100000}, {"250000", 250000}, {"1000001", 1000001},
               {"42xyz", 42}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(Read(std::string("[config]\nblocksize=") + k.value + "\n").blockSize, k.expected);
  }
}

// The slash counts towards the capacity: 1 + 300 characters are cut to 255, leaving 254 of the
// letters.
TEST_F(AppConfigTest, LongValuesAreCutToTheirCapacity) {
  const std::string url(300, 'u');
  const AppConfig c = Read("[ZozezevUzozu]\nuploadurl=/" + url + "\nuploadsite=" + std::string(100, 'h') + "\n");
  EXPECT_EQ(c.uploadUrl.size(), 255u);
  EXPECT_EQ(c.uploadUrl, L"/" + std::wstring(254, L'u'));
  EXPECT_EQ(c.uploadSite.size(), 63u);
}

TEST_F(AppConfigTest, EmptyLanguageTakesTheLocalesCode) {
  // LC_ALL and LC_MESSAGES are unset so that LANG decides, whatever the machine running the tests
  // has set.
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "es_MX.UTF-8");
  EXPECT_EQ(Read("[config]\nlanguage=\n").language, L"mx");
  // A key that is absent gives the default "en"; only a key present but empty asks the locale.
  EXPECT_EQ(Read("[config]\ngmid=1\n").language, L"en");
  EXPECT_EQ(Read("[config]\nlanguage=fr\n").language, L"fr");
}

TEST(LanguageCode, LocalesMapOntoLanguageIds) {
  struct Case {
    const char* locale;
    uint16_t id;
    const wchar_t* code;
  } cases[] = {
      {"zh_CN.UTF-8", 0x0804, L"cs"}, {"zh_TW", 0x0404, L"ct"}, {"es_MX.UTF-8", 0x080A, L"mx"},
      {"es_ES.UTF-8", 0x0C0A, L"es"}, {"de_AT", 0x0C07, L"de"}, {"pt_BR.UTF-8", 0x0416, L"br"},
      {"ja_JP.eucJP", 0x0411, L"ja"}, {"C", 0, L"en"},           {"en_US.UTF-8", 0x0409, L"en"},
      {"es_AR", 0x2C0A, L"la"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.locale);
    EXPECT_EQ(LangIdOfLocale(k.locale), k.id);
    // Runs both steps together, so a case fails if either the id or its code is wrong. Id 0 must
    // still give "en".
    EXPECT_EQ(LanguageCodeOf(LangIdOfLocale(k.locale)), k.code);
  }
}

TEST(LanguageCode, LcAllWinsOverLang) {
  ScopedEnv all("LC_ALL", "ru_RU.UTF-8"), lang("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(LanguageCode(), L"ru");
}

}  // namespace
