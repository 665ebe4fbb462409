// Read-only access to the program's settings file. One object per process,
// reached through GetSettingsIni(); the file is bound at the first read and
// kept for the object's life. UI thread only.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"
#include "util/IniFileReadWrite.h"

class CPz4SettingsIni : public IUnknown {
 public:
  // Both answered with the first two words: IUnknown gives the object.
  virtual HRESULT Query(const IID& iid, void** object, intptr_t, intptr_t) { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID& iid, void** object) override;
  // The object is never freed through its count.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  virtual int ReadInt(const wchar_t* section, const wchar_t* key, int deflt);
  virtual double ReadDouble(const wchar_t* section, const wchar_t* key, double deflt);
  virtual int32_t ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                             int32_t size);
  // The file the reads use; empty before the first read.
  const wchar_t* BoundFile() const { return ini_.GetFile(); }

 private:
  void Bind();
  uint32_t refs_ = 1;  // the base's count, only ever raised by queries
  CIniFileReadWrite ini_;
};

CPz4SettingsIni* GetSettingsIni();
