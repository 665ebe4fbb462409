/*
 * Supplies the viewer's texts by id from an XML file and works out which language to use. The
 * language side is a chain of two tables: a locale from the environment becomes a Windows language
 * identifier, and that identifier becomes the viewer's short language name. For example,
 * LANG=de_AT.UTF-8 gives 3079, which gives "de". Both steps end in English when nothing matches.
 */
#include "viewer/VistelleText.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/Text.h"

// False only when the file can't be read or parsed; a document without string elements still gives
// true. Nothing is cleared first, so texts from an earlier load stay.
bool CVistelleStringTable::Load(const std::filesystem::path& file) {
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc);
  // Only direct children of the root are looked at; a string element nested deeper is not found.
  for (const xmlNode* n = root ? root->children : nullptr; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), "string") != 0) continue;
    xmlChar* name = xmlGetProp(n, reinterpret_cast<const xmlChar*>("name"));
    // libxml2 hands out copies of both the attribute and the content, so each is freed below, also
    // when the entry is skipped for a missing or empty name.
    xmlChar* text = xmlNodeGetContent(n);
    if (name && *name)
      texts_.emplace(reinterpret_cast<const char*>(name),
                     zx::Utf8ToWide(text ? reinterpret_cast<const char*>(text) : ""));
    if (name) xmlFree(name);
    if (text) xmlFree(text);
  }
  xmlFreeDoc(doc);
  return true;
}

// The pointer leads into the table itself and is good only while that entry exists.
const std::wstring* CVistelleStringTable::Find(const char* id) const {
  if (!id) return nullptr;
  auto it = texts_.find(id);
  return it == texts_.end() ? nullptr : &it->second;
}

namespace {

struct LanguageName {
  const wchar_t* name;
  std::initializer_list<uint32_t> ids;
};

// These names are not ISO codes: "cs" is simplified Chinese and Czech is "cz". Spanish is spread
// over three rows, so 3082 gives "es", 2058 "mx" and 4106 "la". Small numbers such as 7 are the
// bare language without a region; 1031 is 7 + 1024.
const LanguageName kLanguageNames[] = {
    {L"ar", {1, 1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385}},
    {L"cs", {4, 2052, 4100}},
    {L"ct", {1028, 3076}},
    {L"cz", {5, 1029}},
    {L"da", {6, 1030}},
    {L"de", {7, 1031, 2055, 3079, 4103, 5127}},
    {L"el", {8, 1032}},
    {L"es", {10, 1034, 3082}},
    {L"mx", {2058}},
    {L"la", {4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442,
             19466, 20490}},
    {L"fi", {11, 1035}},
    {L"fr", {12, 1036, 2060, 3084, 4108, 5132}},
    {L"it", {16, 1040, 2064}},
    {L"ja", {17, 1041}},
    {L"ko", {18, 1042, 2066}},
    {L"nl", {19, 1043, 2067}},
    {L"no", {20, 1044, 2068}},
    {L"pl", {21, 1045}},
    {L"br", {22, 1046, 2070}},
    {L"ru", {25, 1049}},
    {L"sk", {27, 1051}},
    {L"sv", {29, 1053, 2077}},
    {L"th", {1054}},
    {L"tr", {31, 1055}},
};

// Locale language and territory to the Windows identifier; an empty
// territory is the language's default.
struct LocaleId {
  const char* language;
  const char* territory;
  uint32_t id;
};

const LocaleId kLocaleIds[] = {
    {"ar", "", 1025}, {"ar", "SA", 1025}, {"ar", "IQ", 2049}, {"ar", "EG", 3073}, {"ar", "LY", 4097},
    {"ar", "DZ", 5121}, {"ar", "MA", 6145}, {"ar", "TN", 7169}, {"ar", "OM", 8193}, {"ar", "YE", 9217},
    {"ar", "SY", 10241}, {"ar", "JO", 11265}, {"ar", "LB", 12289}, {"ar", "KW", 13313}, {"ar", "AE", 14337},
    {"ar", "BH", 15361}, {"ar", "QA", 16385},
    {"zh", "", 2052}, {"zh", "CN", 2052}, {"zh", "SG", 4100}, {"zh", "TW", 1028}, {"zh", "HK", 3076},
    {"zh", "MO", 5124},
    {"cs", "", 1029}, {"da", "", 1030},
    {"de", "", 1031}, {"de", "CH", 2055}, {"de", "AT", 3079}, {"de", "LU", 4103}, {"de", "LI", 5127},
    {"el", "", 1032},
    {"en", "", 1033}, {"en", "GB", 2057}, {"en", "AU", 3081}, {"en", "CA", 4105}, {"en", "NZ", 5129},
    {"en", "IE", 6153},
    {"es", "", 3082}, {"es", "MX", 2058}, {"es", "GT", 4106}, {"es", "CR", 5130}, {"es", "PA", 6154},
    {"es", "DO", 7178}, {"es", "VE", 8202}, {"es", "CO", 9226}, {"es", "PE", 10250}, {"es", "AR", 11274},
    {"es", "EC", 12298}, {"es", "CL", 13322}, {"es", "UY", 14346}, {"es", "PY", 15370}, {"es", "BO", 16394},
    {"es", "SV", 17418}, {"es", "HN", 18442}, {"es", "NI", 19466}, {"es", "PR", 20490},
    {"fi", "", 1035},
    {"fr", "", 1036}, {"fr", "BE", 2060}, {"fr", "CA", 3084}, {"fr", "CH", 4108}, {"fr", "LU", 5132},
    {"it", "", 1040}, {"it", "CH", 2064}, {"ja", "", 1041}, {"ko", "", 1042},
    {"nl", "", 1043}, {"nl", "BE", 2067}, {"nb", "", 1044}, {"no", "", 1044}, {"nn", "", 2068},
    {"pl", "", 1045}, {"pt", "", 2070}, {"pt", "BR", 1046}, {"ru", "", 1049}, {"sk", "", 1051},
    {"sv", "", 1053}, {"sv", "FI", 2077}, {"th", "", 1054}, {"tr", "", 1055},
};

constexpr uint32_t kEnglishUs = 1033;

}  // namespace

// English has no row, so 1033 and 2057 reach the final return like any unknown number.
std::wstring VistelleLanguageForId(uint32_t languageId) {
  for (const LanguageName& entry : kLanguageNames)
    for (uint32_t id : entry.ids)
      if (id == languageId) return entry.name;
  return L"en";
}

uint32_t LanguageIdForLocale(const std::string& locale) {
  // Drops the encoding and modifier: "zh_TW.UTF-8" becomes "zh_TW", then "zh" and "TW", which
  // gives 1028. Without such a mark, substr with npos keeps the whole string.
  const size_t cut = locale.find_first_of(".@");
  const std::string base = locale.substr(0, cut);
  const size_t bar = base.find('_');
  const std::string language = base.substr(0, bar);
  const std::string territory = bar == std::string::npos ? "" : base.substr(bar + 1);
  uint32_t fallback = 0;
  for (const LocaleId& entry : kLocaleIds) {
    if (language != entry.language) continue;
    if (territory == entry.territory) return entry.id;
    // Remembers the language's default row while the search for the exact territory goes on.
    // "de_BE" has no row of its own and ends as 1031; "en_US" gets 1033 the same way. Zero can
    // mean "none yet" because no row has that id.
    if (!*entry.territory && !fallback) fallback = entry.id;
  }
  return fallback ? fallback : kEnglishUs;
}

// Tells a real choice of English from no choice at all, which SystemLanguageId can't, as it gives
// 1033 for both "C" and "en_US".
bool SystemLocaleNamesALanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string locale = value;
    const std::string base = locale.substr(0, locale.find_first_of(".@"));
    // The first variable that is set and not empty decides. With LC_ALL=C.UTF-8 the answer is
    // false even if LANG names a language.
    return base != "C" && base != "POSIX";
  }
  return false;
}

uint32_t SystemLanguageId() {
  // Keep this order the same as in SystemLocaleNamesALanguage, or the two could judge different
  // variables.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LanguageIdForLocale(value);
  }
  return kEnglishUs;
}
