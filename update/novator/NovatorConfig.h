// The program's settings over Novator.ini beside the program. Every call
// reads the file again, so nothing is cached and any thread may call.
#pragma once

#include <atomic>
#include <memory>

#include "update/NovatorInterfaces.h"

// Defaults of the keys that are missing.
inline constexpr const wchar_t* kDefaultSite = kNovatorDefaultSite;
inline constexpr const wchar_t* kDefaultInfoUrl = L"tovo4/GetDownLoadInfo.aspx";
inline constexpr const wchar_t* kDefaultHomePageUrl = L"https://www.zentrix.com/";

class CNovatorConfig final : public INovatorConfig {
 public:
  // `programFolder` null: no settings path, every getter fails or answers 0.
  explicit CNovatorConfig(const wchar_t* programFolder);

  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override;

  int32_t GetSite(wchar_t* buf, unsigned* len) override;
  int32_t GetInfoUrl(wchar_t* buf, unsigned* len) override;
  int32_t GetHomePageUrl(wchar_t* buf, unsigned* len) override;
  int32_t GetFrequency() override;
  int32_t GetWndMode() override;

 private:
  int32_t CopyOutKey(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buf,
                     unsigned* len);
  int32_t ReadInt(const wchar_t* key);

  std::atomic<int32_t> m_refCount{0};
  std::unique_ptr<wchar_t[]> m_path;  // 1024 characters; null without program folder
};
