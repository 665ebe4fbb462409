/*
 * Fills the settings record from a profile file, passing a default with each key, and works out a
 * short language code. ReadAppConfig finds the file beside the program and hands it to
 * ReadAppConfigFrom, which goes field by field through Read and ReadNumber. The language may also
 * come from the environment: LanguageCode takes a locale variable, LangIdOfLocale turns it into a
 * Windows language id and LanguageCodeOf turns that into the code. The record behind AppSettings
 * has no lock, so it has to be filled before other threads read it.
 */
#include "app/AppConfig.h"

#include <cstdlib>
#include <cwchar>
#include <map>
#include <string_view>
#include <vector>

#include "platform/Folders.h"
#include "platform/Profile.h"

namespace {

// Where no deployment value is known the print service's hosts are these.
constexpr const wchar_t* kOrderHost = L"upload.craftory.com";
constexpr const wchar_t* kContentHost = L"www.craftory.com";

std::wstring Read(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key,
                  const wchar_t* deflt, size_t capacity) {
  // The buffer has one element more than the capacity passed on and starts zeroed, so a value that
  // fills all `capacity` characters still ends in a null. The returned string stops at the first
  // null.
  std::vector<wchar_t> buffer(capacity + 1, L'\0');
  zx::GetProfileString(file, section, key, deflt, buffer.data(), capacity);
  return std::wstring(buffer.data());
}

// The numbers are read as text and converted like atoi: a non-number is 0.
int32_t ReadNumber(const std::filesystem::path& file, const wchar_t* key, const wchar_t* deflt) {
  const std::wstring text = Read(file, L"config", key, deflt, 16);
  return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
}

struct LangRow {
  const wchar_t* code;
  std::vector<uint16_t> ids;
};

// Ids are decimal here and hexadecimal in LangIdOfLocale: 1031 is 0x0407, language 7 with 1 in the
// bits above the low ten. Not all codes are ISO ones: "cs" is Chinese (2052) while Czech is "cz"
// (1029), and Spanish splits into "es", "mx" and "la". The table is built on the first call and
// the reference stays valid until the process exits.
const std::vector<LangRow>& LangTable() {
  static const std::vector<LangRow> table = {
      {L"ar", {1, 1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337, 15361, 16385}},
      {L"br", {22, 1046, 2070}},
      {L"cs", {4, 2052, 4100}},
      {L"ct", {1028, 3076}},
      {L"cz", {5, 1029}},
      {L"da", {6, 1030}},
      {L"de", {7, 1031, 2055, 3079, 4103, 5127}},
      {L"el", {8, 1032}},
      {L"es", {10, 1034, 3082}},
      {L"fi", {11, 1035}},
      {L"fr", {12, 1036, 2060, 3084, 4108, 5132}},
      {L"it", {16, 1040, 2064}},
      {L"ja", {17, 1041}},
      {L"ko", {18, 1042, 2066}},
      {L"la", {4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442,
               19466, 20490}},
      {L"mx", {2058}},
      {L"nl", {19, 1043, 2067}},
      {L"no", {20, 1044, 2068}},
      {L"pl", {21, 1045}},
      {L"ru", {25, 1049}},
      {L"sk", {27, 1051}},
      {L"sv", {29, 1053, 2077}},
      {L"th", {1054}},
      {L"tr", {31, 1055}},
  };
  return table;
}

}  // namespace

AppConfig& AppSettings() {
  static AppConfig config;
  return config;
}

// Searches row by row; an id in no row, such as 1033 (US English) or the 0 of an unknown locale,
// gives "en".
std::wstring LanguageCodeOf(uint16_t langId) {
  for (const LangRow& row : LangTable())
    for (uint16_t id : row.ids)
      if (id == langId) return row.code;
  return L"en";
}

uint16_t LangIdOfLocale(std::string_view locale) {
  // "ll_CC.codeset@modifier": language and territory decide.
  const size_t cut = locale.find_first_of(".@");
  // Without a "." or "@" `cut` is npos and substr keeps the whole name. "de_AT.UTF-8" becomes
  // "de_AT".
  const std::string name(locale.substr(0, cut));
  // The territory matters where LangTable splits a language: "es_MX" is 0x080A (2058, "mx"),
  // "es_AR" 0x2C0A (11274, "la") and "es_ES" 0x0C0A (3082, "es"). An id added here needs a row
  // there, or the language comes out as English.
  static const std::map<std::string, uint16_t> byLocale = {
      {"ar", 0x0401},    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001},
      {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401},
      {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801},
      {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"pt", 0x0816},    {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
      {"zh", 0x0804},    {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
      {"cs", 0x0405},    {"cs_CZ", 0x0405}, {"da", 0x0406},    {"da_DK", 0x0406}, {"de", 0x0407},
      {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
      {"el", 0x0408},    {"el_GR", 0x0408}, {"es", 0x0C0A},    {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
      {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A},
      {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A},
      {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A},
      {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"fi", 0x040B},    {"fi_FI", 0x040B}, {"fr", 0x040C},
      {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C},
      {"it", 0x0410},    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja", 0x0411},    {"ja_JP", 0x0411},
      {"ko", 0x0412},    {"ko_KR", 0x0412}, {"nl", 0x0413},    {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
      {"nb", 0x0414},    {"nb_NO", 0x0414}, {"nn", 0x0814},    {"nn_NO", 0x0814}, {"no", 0x0414},
      {"no_NO", 0x0414}, {"pl", 0x0415},    {"pl_PL", 0x0415}, {"ru", 0x0419},    {"ru_RU", 0x0419},
      {"sk", 0x041B},    {"sk_SK", 0x041B}, {"sv", 0x041D},    {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
      {"th", 0x041E},    {"th_TH", 0x041E}, {"tr", 0x041F},    {"tr_TR", 0x041F}, {"en", 0x0409},
      {"en_US", 0x0409}, {"en_GB", 0x0809},
  };
  if (auto it = byLocale.find(name); it != byLocale.end()) return it->second;
  const size_t underscore = name.find('_');
  // A territory not listed falls back on the language alone: "de_BE" finds nothing, then "de"
  // gives 0x0407.
  if (underscore != std::string::npos) {
    if (auto it = byLocale.find(name.substr(0, underscore)); it != byLocale.end()) return it->second;
  }
  // "C" and "POSIX" end here, and LanguageCodeOf then answers "en".
  return 0;
}

std::wstring LanguageCode() {
  // The first variable that is set and not empty decides, even when its locale is unknown:
  // LC_ALL=C gives "en" though LANG may be de_DE.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LanguageCodeOf(LangIdOfLocale(value));
  }
  return L"en";
}

int ReadAppConfig(AppConfig& config) {
  std::error_code ec;
  const std::filesystem::path folder = zx::ProgramFolder();
  // Without a program folder the bare name is looked up in the current directory.
  return ReadAppConfigFrom(config, folder.empty() ? std::filesystem::path("ZirarOrire.set")
                                                  : folder / "ZirarOrire.set");
}

// Assigns every field, so a second call leaves nothing of an earlier one. The last argument of
// Read is the buffer capacity for that value and differs by key.
int ReadAppConfigFrom(AppConfig& c, const std::filesystem::path& f) {
  const wchar_t* cfg = L"config";
  const wchar_t* svc = L"ZozezevUzozu";
  c.corvel = Read(f, cfg, L"corvel", L"libCorvel.so", 260);
  c.package = Read(f, cfg, L"package", L"", 260);
  c.gmid = Read(f, cfg, L"gmid", L"", 64);
  c.software = Read(f, cfg, L"software", L"Ordova", 128);
  c.version = Read(f, cfg, L"version", L"1.0.0.1", 64);
  // A key that is there but empty asks for the system's language; a missing
  // one means English.
  const std::wstring marker = L"\x1F\x1F";
  // The marker is the default, so a missing key comes back as two control characters and an empty
  // value as empty text; otherwise the two could not be told apart.
  c.language = Read(f, cfg, L"language", marker.c_str(), 8);
  if (c.language == marker)
    c.language = L"en";
  else if (c.language.empty())
    c.language = LanguageCode().substr(0, 7);
  // NotifyToExe finds the host window by `appclass` and `appcaption`: an empty one is left out of
  // the search, and with both empty nothing is sent.
  c.appClass = Read(f, cfg, L"appclass", L"_VORTAL_20090309_1", 256);
  c.appName = Read(f, cfg, L"appname", L"Craftory", 256);
  c.appCaption = Read(f, cfg, L"appcaption", L"Craftory", 256);
  c.picAppClass = Read(f, cfg, L"picappclass", L"", 256);
  c.picAppCaption = Read(f, cfg, L"picappcaption", L"", 256);
  c.setOsDpi = ReadNumber(f, L"SETOSDPI", L"0");
  c.alwaysShowUi = ReadNumber(f, L"alwaysshowui", L"0");
  c.blockSize = ReadNumber(f, L"blocksize", L"100000");
  // Zero or less would send empty blocks that never advance a transfer.
  if (c.blockSize <= 0) c.blockSize = 100000;

  // A deployment can redirect one service by its site key alone; the path has its own key and
  // default.
  c.uploadSite = Read(f, svc, L"uploadsite", kOrderHost, 64);
  c.completeSite = Read(f, svc, L"completesite", kOrderHost, 64);
  c.fileSizeSite = Read(f, svc, L"filesizesite", kOrderHost, 64);
  c.orderStatusSite = Read(f, svc, L"orderstatussite", kOrderHost, 256);
  c.canUploadSite = Read(f, svc, L"canuploadsite", kOrderHost, 256);
  c.uploadUrl = Read(f, svc, L"uploadurl", L"/onlineprint/fileuploader.aspx", 256);
  c.completeUrl = Read(f, svc, L"completeurl", L"/onlineprint/completeorder.aspx", 256);
  c.fileSizeUrl = Read(f, svc, L"filesizeurl", L"/onlineprint/filesize.aspx", 256);
  c.orderStatusUrl = Read(f, svc, L"orderstatusurl", L"/onlineprint/orderstatus.aspx", 256);
  c.canUploadUrl = Read(f, svc, L"canuploadurl", L"/ZenOnlinePrint/v4/CanUpload.aspx", 256);
  c.shareSite = Read(f, svc, L"sharesite", kContentHost, 256);
  c.cbSite = Read(f, svc, L"CBSite", kContentHost, 256);
  c.backgroundImageSite = Read(f, svc, L"BackgroundImageSite", kContentHost, 64);
  c.shareUrl = Read(f, svc, L"shareurl", L"/ZenOnlinePrint/WapShare.aspx", 256);
  c.shareUploadUrl = Read(f, svc, L"shareuploadurl", L"/zenonlineprint/WapFileUploader.aspx", 256);
  c.shareSizeUrl = Read(f, svc, L"sharesizeurl", L"/zenonlineprint/WapFilesize.aspx", 256);
  c.shareCompleteUrl = Read(f, svc, L"sharecompleteurl", L"/zenonlineprint/WAPCompleteOrder.aspx", 256);
  c.themeXmlUrl = Read(f, svc, L"themeXMLurl", L"/tovo4/ClientAddThemeDataNew.aspx", 256);
  c.paperUrl = Read(f, svc, L"paperurl", L"/tovo4/ClientThemeFileUpload.aspx", 256);
  c.templateXmlUrl = Read(f, svc, L"templateXMLurl", L"/tovo4/ClinetAddTplData_Smart.aspx", 256);
  c.customTemplateXmlUrl = Read(f, svc, L"customtemplateXMLurl", L"/tovo4/ClinetAddTplData_Smart.aspx", 256);
  c.templateFileUrl = Read(f, svc, L"templateFileurl", L"/tovo4/ClientTemplateFileUpload.aspx", 256);
  c.picShareXmlUrl = Read(f, svc, L"picsharexmlurl", L"/tovo4/ClientAddSharePhotoData.aspx", 256);
  c.picShareFileUrl = Read(f, svc, L"picsharefileurl", L"/tovo4/ClientSharePhotoUpload.aspx", 256);
  c.bkImageUploadUrl = Read(f, svc, L"BkImageUploadURL", L"/ClientWallPaperFileUpload.aspx", 256);
  c.bkImageXmlUploadUrl = Read(f, svc, L"BkImageXMLUploadURL", L"/ClientAddWallPaperData.aspx", 256);
  return 1;
}
