// The print-service settings object as callers outside the library see it.
#pragma once

#include "platform/BaseUnknown.h"

class IOPRSettings : public IBaseUnknown {
 public:
  // Reads the installation settings, builds the client information and makes
  // the per-user and shared folders. 1 on success; 0 with nothing changed when
  // appFolder, gmid, softwareTitle, buildVersion or language is null, or the
  // store id is longer than 259 characters. subFolder and storeId may be null.
  virtual int32_t Init(const wchar_t* appFolder, const wchar_t* subFolder, const wchar_t* gmid,
                       const wchar_t* softwareTitle, const wchar_t* buildVersion, const wchar_t* language,
                       const wchar_t* storeId) = 0;

 protected:
  ~IOPRSettings() = default;
};
