// The per-user settings "user.ini" (UTF-16LE, in the per-user data folder),
// read and written by the viewer, and the keys it keeps there. One object
// per process, made on first use; UI thread.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"
#include "util/IniFileReadWrite.h"

// Section and keys of the frame's placement.
inline constexpr wchar_t kVistelleSection[] = L"Vistelle";
inline constexpr wchar_t kKeyWindowMax[] = L"windowmax";
inline constexpr wchar_t kKeyWindowLeft[] = L"windowleft";
inline constexpr wchar_t kKeyWindowRight[] = L"windowright";
inline constexpr wchar_t kKeyWindowTop[] = L"windowtop";
inline constexpr wchar_t kKeyWindowBottom[] = L"windowbottom";
// Sections other parts of the viewer keep in the same file.
inline constexpr wchar_t kOrderDlgSizeSection[] = L"OrderDlgSize";
inline constexpr wchar_t kLoginInfoSection[] = L"LoginInfo";
inline constexpr wchar_t kBlogLoginInfoSection[] = L"MicBolgLoginInfo";

class CPz4AppDataIni : public IUnknown {
 public:
  // Creates the file empty (UTF-16LE) when it is missing.
  CPz4AppDataIni();

  virtual HRESULT Query(const IID& iid, void** object, intptr_t, intptr_t) { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID& iid, void** object) override;
  // Lives as long as the process.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  virtual int ReadInt(const wchar_t* section, const wchar_t* key, int deflt);
  virtual double ReadDouble(const wchar_t* section, const wchar_t* key, double deflt);
  virtual int32_t ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                             int32_t size);
  virtual int WriteInt(const wchar_t* section, const wchar_t* key, int value);
  virtual int WriteDouble(const wchar_t* section, const wchar_t* key, double value);
  virtual int WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value);

  const wchar_t* File() const { return ini_.GetFile(); }

 private:
  uint32_t refs_ = 1;
  CIniFileReadWrite ini_;
};

CPz4AppDataIni* GetAppDataIni();
