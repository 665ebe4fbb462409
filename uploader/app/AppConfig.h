// The upload manager's settings record, filled once from "ZirarOrire.set"
// beside the program and read-only afterwards, and the language code taken
// from the locale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct AppConfig {
  std::wstring gmid, software, version, language;
  std::wstring corvel, package;
  int32_t setOsDpi = 0, alwaysShowUi = 0, blockSize = 100000;
  std::wstring uploadSite, uploadUrl, completeSite, completeUrl, fileSizeSite, fileSizeUrl;
  std::wstring orderStatusSite, orderStatusUrl;
  std::wstring appClass, appCaption;
  std::wstring cbSite, themeXmlUrl, paperUrl;
  std::wstring backgroundImageSite, bkImageUploadUrl, bkImageXmlUploadUrl;
  std::wstring appName;
  std::wstring templateXmlUrl, templateFileUrl, customTemplateXmlUrl;
  std::wstring canUploadSite, canUploadUrl;
  std::wstring shareSite, shareUrl, shareUploadUrl, shareSizeUrl, shareCompleteUrl;
  std::wstring picShareXmlUrl, picShareFileUrl;
  std::wstring picAppClass, picAppCaption;
};

// The program's one record. Written by ReadAppConfig at start-up (tests
// write it directly), read by every thread afterwards.
AppConfig& AppSettings();

// Fills `config` from `file` (default: "ZirarOrire.set" beside the program);
// a missing file gives the defaults. Returns 1.
int ReadAppConfig(AppConfig& config);
int ReadAppConfigFrom(AppConfig& config, const std::filesystem::path& file);

// The system language's code ("en" for every language without one), from
// LC_ALL, LC_MESSAGES or LANG in that order.
std::wstring LanguageCode();
// The code of a Windows language id.
std::wstring LanguageCodeOf(uint16_t langId);
// The language id a locale name ("es_MX.UTF-8") stands for; 0 when unknown.
uint16_t LangIdOfLocale(std::string_view locale);
