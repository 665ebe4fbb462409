// A plug-in page for the plug-in host's tests: page "Probe", display name
// "Probe page". With VISTELLE_PROBE_LOG set it appends each life-cycle call
// to that file, one word a line.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "viewer/VistellePage.h"

namespace {

// The file is opened and closed on each call, so every word is written out before the next step
// and other code can read or remove the log in between. The variable is also read anew each time.
void Log(const char* what) {
  const char* file = std::getenv("VISTELLE_PROBE_LOG");
  if (!file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

class ProbePage : public IVistellePage {
 public:
  // Only IID_IUnknown is answered. Success adds a reference that the caller must release, and a
  // refusal sets the output to null.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (!(iid == IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = this;
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  // Every call is logged, not just the last one. The count is kept in a local because the object
  // may be gone once Destroy() returns.
  uint32_t Release() override {
    Log("release");
    const uint32_t left = --refs_;
    if (left == 0) Destroy(1);
    return left;
  }
  // Only bit 0 deletes the page, so Destroy(2) does nothing. The count is not looked at here.
  void Destroy(uint32_t flags) override {
    if (flags & 1) delete this;
  }
  const wchar_t* GetDisplayName() override { return L"Probe page"; }
  const wchar_t* GetDescription() override { return L""; }
  const wchar_t* GetPageName() override { return L"Probe"; }
  const wchar_t* GetExtraText() override { return L""; }
  const wchar_t* GetAboutLayout(intptr_t) override { return L""; }
  const wchar_t* GetBeginMakeLayout(int*) override { return L""; }
  int GetShareCategory(std::wstring*, std::wstring*) override { return 0; }
  int IsShareItemEnabled(const char*) override { return 1; }
  int Initialize() override {
    Log("initialize");
    return 1;
  }
  int Terminate() override {
    Log("terminate");
    return 1;
  }
  int CanEnter() override { return 1; }
  int Enter() override {
    Log("enter");
    return 1;
  }
  int QueryClose() override { return 1; }
  int Close() override {
    Log("close");
    return 1;
  }
  int QueryChangePicture() override { return 1; }
  int OpenPicture() override { return 1; }
  IPzDib* GetResultDib() override { return nullptr; }
  int ReservedCheckA(intptr_t, intptr_t, intptr_t) override { return 1; }
  int QueryPanel(int, const char*, int*) override { return 1; }
  int ReservedCheckB(intptr_t, intptr_t, intptr_t) override { return 1; }
  const wchar_t* ReservedText(intptr_t, intptr_t, intptr_t) override { return L""; }
  const wchar_t* GetLinkUrl(int, const char*, int*) override { return L""; }
  int ReservedNotify(intptr_t, intptr_t, intptr_t, intptr_t) override { return 1; }
  int OnFrameMessage(zx::Hwnd, uint32_t, uintptr_t, intptr_t, intptr_t*) override { return 1; }
  int ReservedCheckC(intptr_t, intptr_t, intptr_t) override { return 1; }

 private:
  // A private destructor keeps outside code from deleting the page directly or placing it on the
  // stack.
  virtual ~ProbePage() = default;
  // The count starts at 1, the reference handed to whoever asked for the page.
  std::atomic<uint32_t> refs_{1};
};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up by this exact text. Each call makes a
// new page, which the caller must release.
extern "C" __attribute__((visibility("default"))) IVistellePage* OP_QueryPlugInterface(IVistelleHost*, int) {
  return new ProbePage();
}
