// A page for tests of the frame and its panels: not counted (the test owns
// it), named "Test", entering and closing whenever asked, with no result
// picture and neutral answers to the rest. A test overrides what it watches.
#pragma once

#include <string>

#include "viewer/VistellePage.h"

namespace viewer_test {

class StubPage : public IVistellePage {
 public:
  HRESULT QueryInterface(const IID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  void Destroy(uint32_t) override {}
  const wchar_t* GetDisplayName() override { return L""; }
  const wchar_t* GetDescription() override { return L""; }
  const wchar_t* GetPageName() override { return L"Test"; }
  const wchar_t* GetExtraText() override { return L""; }
  const wchar_t* GetAboutLayout(intptr_t) override { return L""; }
  const wchar_t* GetBeginMakeLayout(int*) override { return L""; }
  int GetShareCategory(std::wstring*, std::wstring*) override { return 0; }
  int IsShareItemEnabled(const char*) override { return 1; }
  int Initialize() override { return 1; }
  int Terminate() override { return 1; }
  int CanEnter() override { return 1; }
  int Enter() override { return 1; }
  int QueryClose() override { return 1; }
  int Close() override { return 1; }
  int QueryChangePicture() override { return 1; }
  int OpenPicture() override { return 1; }
  IPzDib* GetResultDib() override { return nullptr; }
  int ReservedCheckA(intptr_t, intptr_t, intptr_t) override { return 0; }
  int QueryPanel(int, const char*, int*) override { return 0; }
  int ReservedCheckB(intptr_t, intptr_t, intptr_t) override { return 0; }
  const wchar_t* ReservedText(intptr_t, intptr_t, intptr_t) override { return L""; }
  const wchar_t* GetLinkUrl(int, const char*, int*) override { return L""; }
  int ReservedNotify(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
  int OnFrameMessage(zx::Hwnd, uint32_t, uintptr_t, intptr_t, intptr_t*) override { return 0; }
  int ReservedCheckC(intptr_t, intptr_t, intptr_t) override { return 0; }
};

}  // namespace viewer_test
