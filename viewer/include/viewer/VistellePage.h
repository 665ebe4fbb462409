// The page and host interfaces of the picture viewer. The viewer shows one
// page at a time; its own pages and the plug-in pages implement
// IVistellePage, and the main frame offers its services to them through
// IVistelleHost. Plug-in libraries hand over their page through the export
// OP_QueryPlugInterface.
//
// Both are reached by slot: the virtual functions stay in this order and
// neither class has a virtual destructor (slot 4 of the page is an ordinary
// virtual taking the delete flags). Everything runs on the UI thread. Texts
// returned belong to the object and stay valid after the call; copy them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/Unknown.h"

class CPz4SettingsIni;
class IPzDib;
class CVistelleStringTable;
namespace zx::vortal {
class Application;
class Control;
class Ui;
class Window;
}  // namespace zx::vortal

// One entry of the gifts menu: three texts of at most 259 characters.
struct VistelleGiftModule {
  std::wstring name;
  std::wstring title;
  std::wstring interfaceUrl;
};

class IVistellePage : public IUnknown {
 public:
  // Runs the destructor; frees the object when bit 0 of the flags is set.
  virtual void Destroy(uint32_t flags) = 0;
  virtual const wchar_t* GetDisplayName() = 0;
  virtual const wchar_t* GetDescription() = 0;
  virtual const wchar_t* GetPageName() = 0;
  virtual const wchar_t* GetExtraText() = 0;
  virtual const wchar_t* GetAboutLayout(intptr_t ignored) = 0;
  // Setting *suppressHome non-zero keeps the home panel away.
  virtual const wchar_t* GetBeginMakeLayout(int* suppressHome) = 0;
  virtual int GetShareCategory(std::wstring* catalogue, std::wstring* type) = 0;
  virtual int IsShareItemEnabled(const char* itemId) = 0;
  virtual int Initialize() = 0;
  virtual int Terminate() = 0;
  virtual int CanEnter() = 0;
  virtual int Enter() = 0;
  // 0 refuses.
  virtual int QueryClose() = 0;
  virtual int Close() = 0;
  virtual int QueryChangePicture() = 0;
  virtual int OpenPicture() = 0;
  // One reference for the caller, or null.
  virtual IPzDib* GetResultDib() = 0;
  virtual int ReservedCheckA(intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual int QueryPanel(int reserved, const char* panelName, int* out) = 0;
  virtual int ReservedCheckB(intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual const wchar_t* ReservedText(intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual const wchar_t* GetLinkUrl(int reserved, const char* controlName, int* out) = 0;
  virtual int ReservedNotify(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0;
  // Every message of the frame window; *result goes back to the engine.
  virtual int OnFrameMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             intptr_t* result) = 0;
  virtual int ReservedCheckC(intptr_t a, intptr_t b, intptr_t c) = 0;

 protected:
  ~IVistellePage() = default;
};

// Implemented by the main frame, which outlives every page. No reference
// counting: pages keep the pointer as it is.
class IVistelleHost {
 public:
  virtual const void* GetInstance() = 0;
  virtual CPz4SettingsIni* GetSettings() = 0;
  virtual zx::Hwnd GetFrameHwnd() = 0;
  // "ui/" + name; one reference for the caller, or null.
  virtual zx::vortal::Ui* LoadLayout(const wchar_t* layoutName) = 0;
  virtual zx::vortal::Window* GetFrameWindow() = 0;
  virtual zx::vortal::Application* GetEngineApp() = 0;
  virtual zx::vortal::Ui* GetFrameLayout() = 0;
  virtual zx::vortal::Control* GetWorkArea() = 0;
  virtual const wchar_t* GetLanguage() = 0;
  virtual int GetText(const char* textId, wchar_t* buffer, int size, const CVistelleStringTable* table) = 0;
  virtual const wchar_t* GetCurrentPicturePath() = 0;
  virtual const wchar_t* OpenPictureDialog() = 0;
  virtual int SavePictureAs(IPzDib* dib) = 0;
  virtual int CopyPictureToClipboard(intptr_t ignored) = 0;
  virtual int ShowComingSoon(intptr_t ignored) = 0;
  virtual int ShowComingSoon2(intptr_t ignored) = 0;
  virtual int MakeProduct(intptr_t ignored) = 0;
  virtual int AskSaveChanges() = 0;
  virtual IPzDib* GetCurrentDib() = 0;
  virtual IPzDib* GetCurrentItemDib() = 0;
  virtual int SetPictureDib(IPzDib* dib, intptr_t second) = 0;
  virtual int ReservedQuery(intptr_t a, intptr_t b, int* out) = 0;
  // Copies the plug-in pages (not referenced); 0 for a null list.
  virtual int GetPlugins(std::vector<IVistellePage*>* pages) = 0;
  virtual IVistellePage* GetCurrentPage() = 0;
  virtual void SetGiftModules(std::vector<VistelleGiftModule> modules) = 0;
  virtual std::wstring GetProductPath(const std::wstring& name) = 0;

 protected:
  ~IVistelleHost() = default;
};

// The one export of a plug-in library: a new page holding one reference for
// the caller, or null.
extern "C" {
typedef IVistellePage* (*OP_QueryPlugInterfaceFn)(IVistelleHost* host, int reserved);
}
inline constexpr char kQueryPlugInterfaceName[] = "OP_QueryPlugInterface";
