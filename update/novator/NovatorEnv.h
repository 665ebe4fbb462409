// The program's environment: what the command line, the folders and the
// user's language say about this run. Built and parsed once on the main
// thread before any other thread starts; read-only afterwards except for the
// silent flag, which only the main thread changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "update/NovatorInterfaces.h"

class CNovatorEnv final : public INovatorEnv {
 public:
  CNovatorEnv() = default;

  // IBaseUnknown
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override;
  // INovatorEnv
  int32_t GetExeFolder(const wchar_t** out) override;
  int32_t GetDataFolder(const wchar_t** out) override;
  int32_t TrimWorkingSet() override;

  // Reads the options -p, -d, -sd, -t, -s and -l of the whole command line
  // (program name included), the system language when -l gives none, the
  // folders and the store id. Always succeeds. Values longer than their
  // field are cut to it.
  void ParseCommandLine(std::wstring_view commandLine);

  int32_t LanguageBase() const { return m_languageBase; }
  int32_t IsSilent() const { return m_silent; }
  void SetSilent(int32_t silent) { m_silent = silent ? 1 : 0; }
  const wchar_t* ProductName() const { return m_productName; }
  const wchar_t* InstallFolder() const { return m_installFolder; }
  const wchar_t* LanguageText() const { return m_languageText; }
  const wchar_t* DataFolder() const { return m_dataFolder; }
  const wchar_t* ProgramFolder() const { return m_programFolder; }
  const wchar_t* StoreId() const { return m_storeId; }
  const wchar_t* Title() const { return m_title; }

  // Base and letters of the system language (0 and "en" when not listed).
  void GetSystemLanguage();

 private:
  std::atomic<int32_t> m_refCount{0};
  int32_t m_languageBase = 0;
  int32_t m_silent = 0;
  wchar_t m_productName[260] = {};
  wchar_t m_installFolder[260] = {};
  wchar_t m_languageText[16] = {};
  wchar_t m_dataFolder[260] = {};
  wchar_t m_programFolder[260] = {};
  wchar_t m_storeId[64] = {};
  wchar_t m_title[260] = {};
};

// Copies `text` into a fixed field of `capacity` characters, cut to
// capacity - 1 and always terminated.
void CopyToField(wchar_t* field, size_t capacity, std::wstring_view text);
template <size_t N>
void CopyToField(wchar_t (&field)[N], std::wstring_view text) {
  CopyToField(field, N, text);
}
