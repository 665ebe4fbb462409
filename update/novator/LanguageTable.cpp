/*
 * Turns a locale name, a Windows language id or a command-line code into the row that describes
 * one of the program's text languages. SystemLangId picks an environment variable and passes its
 * value to LangIdFromLocale, whose id can then be given to FindLanguageByLangId;
 * FindLanguageByCode reaches a row directly. Both row lookups scan the same constant table and
 * return pointers into it, so callers own nothing and the pointers stay valid.
 */
#include "LanguageTable.h"

#include <cstdlib>
#include <string>

namespace novator {
namespace {

// English lists no ids, so a lookup by 0x0409 finds no row and the caller has to fall back to
// English itself.
constexpr uint16_t kEn[] = {0};
constexpr uint16_t kCz[] = {0x0005, 0x0405, 0};
constexpr uint16_t kDa[] = {0x0006, 0x0406, 0};
constexpr uint16_t kFi[] = {0x000B, 0x040B, 0};
constexpr uint16_t kEl[] = {0x0008, 0x0408, 0};
constexpr uint16_t kNo[] = {0x0014, 0x0414, 0x0814, 0};
constexpr uint16_t kPl[] = {0x0015, 0x0415, 0};
constexpr uint16_t kSk[] = {0x001B, 0x041B, 0};
constexpr uint16_t kTr[] = {0x001F, 0x041F, 0};
constexpr uint16_t kCs[] = {0x0004, 0x0804, 0x1004, 0};
constexpr uint16_t kCt[] = {0x0404, 0x0C04, 0};
constexpr uint16_t kNl[] = {0x0013, 0x0413, 0x0813, 0};
// The low ten bits of an id are the language and the bits above them the region: 0x0407 and 0x0C07
// share the language 0x07, and 0x0007 is that language with no region.
constexpr uint16_t kDe[] = {0x0007, 0x0407, 0x0807, 0x0C07, 0x1007, 0x1407, 0};
constexpr uint16_t kIt[] = {0x0010, 0x0410, 0x0810, 0};
constexpr uint16_t kJa[] = {0x0011, 0x0411, 0};
constexpr uint16_t kKo[] = {0x0012, 0x0412, 0x0812, 0};
constexpr uint16_t kRu[] = {0x0019, 0x0419, 0};
constexpr uint16_t kEs[] = {0x000A, 0x040A, 0x0C0A, 0};
// Spanish is spread over three rows: these ids, Mexico's 0x080A and the ids of kEs. An id must
// stay in one row only, since the first row that lists it wins.
constexpr uint16_t kLa[] = {0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A,
                            0x340A, 0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A, 0};
constexpr uint16_t kMx[] = {0x080A, 0};
constexpr uint16_t kSv[] = {0x001D, 0x041D, 0x081D, 0};
constexpr uint16_t kFr[] = {0x000C, 0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0};
constexpr uint16_t kBr[] = {0x0416, 0};
constexpr uint16_t kPt[] = {0x0016, 0x0816, 0};
constexpr uint16_t kTh[] = {0x041E, 0};
constexpr uint16_t kAr[] = {0x0001, 0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001,
                            0x2401, 0x2801, 0x2C01, 0x3001, 0x3401, 0x3801, 0x3C01, 0x4001, 0};
constexpr uint16_t kHu[] = {0x000E, 0x040E, 0};
constexpr uint16_t kHe[] = {0x000D, 0x040D, 0};

// The characters' ASCII values fill the two bytes: 'd' is 0x64 and 'e' 0x65, so "de" gives 0x6465.
constexpr uint16_t Code(char a, char b) { return static_cast<uint16_t>((a << 8) | b); }

// The codes are the table's own and not always ISO ones: "cz" is Czech, while "cs" carries the
// Simplified Chinese ids. The stored letters can differ from the code ("de" has "ge") and are not
// unique, as three rows share "sp".
constexpr LanguageRow kLanguages[] = {
    {0, Code('e', 'n'), L"en", kEn},     {1000, Code('c', 'z'), L"cz", kCz},
    {2000, Code('d', 'a'), L"da", kDa},  {3000, Code('f', 'i'), L"fi", kFi},
    {4000, Code('e', 'l'), L"el", kEl},  {5000, Code('n', 'o'), L"no", kNo},
    {6000, Code('p', 'l'), L"pl", kPl},  {7000, Code('s', 'k'), L"sk", kSk},
    {8000, Code('t', 'r'), L"tr", kTr},  {9000, Code('c', 's'), L"cs", kCs},
    {10000, Code('c', 't'), L"ct", kCt}, {11000, Code('n', 'l'), L"nl", kNl},
    {12000, Code('d', 'e'), L"ge", kDe}, {13000, Code('i', 't'), L"it", kIt},
    {14000, Code('j', 'a'), L"ja", kJa}, {15000, Code('k', 'o'), L"ko", kKo},
    {16000, Code('r', 'u'), L"ru", kRu}, {17000, Code('e', 's'), L"sp", kEs},
    {18000, Code('l', 'a'), L"sp", kLa}, {19000, Code('m', 'x'), L"sp", kMx},
    {20000, Code('s', 'v'), L"sw", kSv}, {21000, Code('f', 'r'), L"fr", kFr},
    {22000, Code('b', 'r'), L"br", kBr}, {23000, Code('p', 't'), L"pt", kPt},
    {24000, Code('t', 'h'), L"th", kTh}, {25000, Code('a', 'r'), L"ar", kAr},
    {26000, Code('h', 'u'), L"hu", kHu}, {27000, Code('h', 'e'), L"he", kHe},
};

// POSIX locale names to Windows language ids. The first entry of a language
// (empty territory) is its id when the territory is missing or not listed.
struct LocaleId {
  const char* language;
  const char* territory;
  uint16_t langId;
};
// These keys are POSIX names, so "cs" is Czech here, unlike in kLanguages. Several names may share
// an id, as "nb" and "no" do.
constexpr LocaleId kLocales[] = {
    {"en", "", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"cs", "", 0x0405}, {"da", "", 0x0406}, {"fi", "", 0x040B}, {"el", "", 0x0408},
    {"nb", "", 0x0414}, {"no", "", 0x0414}, {"nn", "", 0x0814}, {"pl", "", 0x0415},
    {"sk", "", 0x041B}, {"tr", "", 0x041F},
    {"zh", "", 0x0804}, {"zh", "CN", 0x0804}, {"zh", "SG", 0x1004}, {"zh", "TW", 0x0404},
    {"zh", "HK", 0x0C04}, {"zh", "MO", 0x1404},
    {"nl", "", 0x0413}, {"nl", "BE", 0x0813},
    {"de", "", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"de", "LI", 0x1407},
    {"it", "", 0x0410}, {"it", "CH", 0x0810}, {"ja", "", 0x0411}, {"ko", "", 0x0412},
    {"ru", "", 0x0419},
    {"es", "", 0x0C0A}, {"es", "MX", 0x080A}, {"es", "GT", 0x100A}, {"es", "CR", 0x140A},
    {"es", "PA", 0x180A}, {"es", "DO", 0x1C0A}, {"es", "VE", 0x200A}, {"es", "CO", 0x240A},
    {"es", "PE", 0x280A}, {"es", "AR", 0x2C0A}, {"es", "EC", 0x300A}, {"es", "CL", 0x340A},
    {"es", "UY", 0x380A}, {"es", "PY", 0x3C0A}, {"es", "BO", 0x400A}, {"es", "SV", 0x440A},
    {"es", "HN", 0x480A}, {"es", "NI", 0x4C0A}, {"es", "PR", 0x500A},
    {"sv", "", 0x041D}, {"sv", "FI", 0x081D},
    {"fr", "", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C},
    {"fr", "LU", 0x140C},
    {"pt", "", 0x0816}, {"pt", "BR", 0x0416}, {"th", "", 0x041E},
    {"ar", "", 0x0401}, {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01},
    {"ar", "LY", 0x1001}, {"ar", "DZ", 0x1401}, {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01},
    {"ar", "OM", 0x2001}, {"ar", "YE", 0x2401}, {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01},
    {"ar", "LB", 0x3001}, {"ar", "KW", 0x3401}, {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01},
    {"ar", "QA", 0x4001},
    {"hu", "", 0x040E}, {"he", "", 0x040D}, {"iw", "", 0x040D},
};

constexpr uint16_t kEnglishUs = 0x0409;

}  // namespace

const LanguageRow* FindLanguageByCode(int32_t code) {
  for (const LanguageRow& row : kLanguages) {
    if (row.commandLineCode == code) return &row;
  }
  return nullptr;
}

const LanguageRow* FindLanguageByLangId(uint16_t langId) {
  for (const LanguageRow& row : kLanguages) {
    // The terminator ends the scan before any comparison, so a langId of 0 matches no row.
    for (const uint16_t* id = row.langIds; *id; ++id) {
      if (*id == langId) return &row;
    }
  }
  return nullptr;
}

uint16_t LangIdFromLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const size_t end = locale.find_first_of(".@");
  std::string_view name = locale.substr(0, end);
  const size_t underscore = name.find('_');
  const std::string_view language = name.substr(0, underscore);
  // Without the npos test, npos + 1 would wrap to 0 and a bare "de" would be taken as its own
  // territory.
  const std::string_view territory =
      underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
  uint16_t found = 0;
  for (const LocaleId& entry : kLocales) {
    if (language != entry.language) continue;
    // The main id is only remembered, because a later entry may match the territory: "pt_BR" notes
    // 0x0816 and then returns 0x0416. "es_ES" has no entry of its own and ends with 0x0C0A.
    // Comparison is case-sensitive, so "de_at" gives 0x0407.
    if (!found && *entry.territory == '\0') found = entry.langId;
    if (!territory.empty() && territory == entry.territory) return entry.langId;
  }
  return found ? found : kEnglishUs;
}

uint16_t SystemLangId() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first non-empty variable decides even if its locale is unknown: LC_ALL=C with LANG=de_DE
    // gives 0x0409, not German.
    if (value && *value) return LangIdFromLocale(value);
  }
  return kEnglishUs;
}

}  // namespace novator
