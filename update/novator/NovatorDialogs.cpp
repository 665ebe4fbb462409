/*
 * Supplies the application object with its dialogs, either real windows or a set that answers
 * without showing anything, chosen once by CreateNovatorDialogs. In the windowed set, calls go out
 * to the windows, and the windows ask back through CAppHost, which forwards to the one
 * CNovatorApp. The host is registered before a window can be created and is withdrawn only after
 * both long-lived windows are destroyed.
 */
#include "NovatorDialogs.h"

#include <cstdlib>

#include "NovatorApp.h"
#include "NovatorConfig.h"
#include "NovatorUtils.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "ui/DialogRules.h"
#include "ui/Windows.h"

namespace {

// The answers let a run go through without waiting: the pages count as reported at once, with none
// loaded. The end code 0 equals neither kTrayNoticeOpenUpdate (1009) nor kRetryYes (6), so it asks
// for no update window and no retry.
class CHeadlessDialogs final : public INovatorDialogs {
 public:
  bool CreateCheckingDialog() override { return false; }
  bool CheckingCancelled() override { return false; }
  void DestroyCheckingDialog() override {}
  bool CreateUpdateWindow() override { return false; }
  bool AllPagesReported() override { return true; }
  int LoadedPageCount() override { return 0; }
  void ShowUpdateWindow() override {}
  void DestroyUpdateWindow() override {}
  int RunTrayNotice() override { return 0; }
  int RunReadyToInstall() override { return 0; }
  int RunRetry() override { return 0; }
  int RunNothingFound(NothingFound) override { return 0; }
  void BringToFront(zx::Hwnd) override {}
};

// What the windows ask of the application object.
class CAppHost final : public novator::INovatorUiHost {
 public:
  std::wstring Text(int32_t offset) override { return App().Text(offset); }
  int32_t LanguageBase() override { return App().GetLanguageBase(); }
  std::wstring LanguageLetters() override { return App().GetLanguageText(); }
  std::wstring ProductTitle() override { return Or(App().GetTitle()); }
  std::wstring ProductName() override { return Or(App().GetProductName()); }
  std::wstring ProductFolder() override { return Or(App().GetInstallFolder()); }
  // A slot the last check left empty gives null, as does a value outside the enum. The pointer
  // carries no reference for the caller to release.
  IUpdateTask* Task(novator::TaskSlot slot) override {
    switch (slot) {
      case novator::TaskSlot::Update: return App().UpdateTask();
      case novator::TaskSlot::Upgrade: return App().UpgradeTask();
      case novator::TaskSlot::Plugin: return App().FourthTask();
      case novator::TaskSlot::ProductList: return App().ProductListTask();
      case novator::TaskSlot::Companion: return App().CompanionTask();
    }
    return nullptr;
  }
  bool PackageDownloaded() override { return App().HasUpdate(1) != 0; }
  void SetCurrentWindow(zx::Hwnd window, int32_t kind) override { App().SetCurrentWindow(window, kind); }
  void SetTrayNoticeWindow(zx::Hwnd window) override { App().SetTrayNoticeWindow(window); }
  bool Checking() override { return App().Checking() != 0; }
  // The result is not passed on to the window.
  void RunCheck() override { App().StartCheck(); }
  void CancelCheck() override { App().CancelCheck(); }
  CCheckSchedule LoadSchedule() override {
    CCheckSchedule schedule;
    schedule.Load(App().Config());
    return schedule;
  }
  // The leading :: is needed: without it the method would call itself without end.
  void RestartSystem() override { ::RestartSystem(); }
  std::wstring HomePageUrl() override {
    if (!App().Config()) return {};
    // One character more than the length passed, and zeroed, so a text that fills all 260 still
    // ends.
    wchar_t buffer[261] = {};
    unsigned len = 260;
    return App().Config()->GetHomePageUrl(buffer, &len) != 0 ? std::wstring(buffer) : std::wstring();
  }

 private:
  static CNovatorApp& App() { return CNovatorApp::Instance(); }
  // A std::wstring must not be built from a null pointer, so a missing text becomes an empty one.
  static std::wstring Or(const wchar_t* text) { return text ? text : L""; }
};

class CNovatorDialogs final : public INovatorDialogs {
 public:
  explicit CNovatorDialogs(zx::vortal::Application* app) : m_app(app) {
    // The windows get the address of a member, so this object must stay in place until the
    // destructor withdraws it.
    novator::SetUiHost(&m_host, zx::ProgramFolder() / "ui");
  }
  ~CNovatorDialogs() override {
    // Destroyed here by hand because the members' own destructors run only after this body, when
    // the host is withdrawn and the application released. Until then the windows can still reach
    // both.
    m_checking.Destroy();
    m_update.Destroy();
    novator::SetUiHost(nullptr, {});
    m_app->Release();
  }

  bool CreateCheckingDialog() override { return m_checking.Create(); }
  bool CheckingCancelled() override { return m_checking.Cancelled(); }
  void DestroyCheckingDialog() override { m_checking.Destroy(); }
  bool CreateUpdateWindow() override { return m_update.Create(); }
  bool AllPagesReported() override { return m_update.AllPagesReported(); }
  int LoadedPageCount() override { return m_update.LoadedPages(); }
  void ShowUpdateWindow() override { m_update.Show(); }
  void DestroyUpdateWindow() override { m_update.Destroy(); }
  int RunTrayNotice() override {
    // The update window may not have been created; the notice then runs without an owner.
    return novator::RunTrayNotice(m_update.GetDialog() ? m_update.GetDialog()->TopWindow() : nullptr);
  }
  int RunReadyToInstall() override {
    novator::RunReadyToInstall();
    return 0;
  }
  int RunRetry() override { return novator::RunRetry(); }
  // The last argument is true for the two failures and false for up to date. UpToDate leaves the
  // switch for the final return, which also takes a value outside the enum.
  int RunNothingFound(NothingFound why) override {
    switch (why) {
      case NothingFound::NotInstalled:
        return novator::RunNothingFound(novator::FormatOneString(m_host.Text(1051), m_host.ProductTitle()), true);
      case NothingFound::Incomplete: return novator::RunNothingFound(m_host.Text(1052), true);
      case NothingFound::UpToDate: break;
    }
    return novator::RunNothingFound(m_host.Text(1038), false);
  }
  void BringToFront(zx::Hwnd window) override { novator::BringToFront(zx::vortal::Dialog::FromHandle(window)); }
  // Must be asked while this object exists, since the answer comes from its checking dialog.
  bool CheckThreadRunning() override { return m_checking.ThreadRunning(); }

 private:
  zx::vortal::Application* m_app;
  CAppHost m_host;
  novator::CCheckingDlg m_checking;
  novator::CUpdateWindow m_update;
};

}  // namespace

std::unique_ptr<INovatorDialogs> CreateHeadlessDialogs() { return std::make_unique<CHeadlessDialogs>(); }

std::unique_ptr<INovatorDialogs> CreateNovatorDialogs() {
  // Without a display (and without the headless engine) nothing is shown.
  zx::vortal::Application* app = zx::vortal::Application::Create(nullptr, L"", 0, nullptr);
  if (!app) {
    zx::DebugOutput(L"Novator: no display, the run shows no windows");
    return CreateHeadlessDialogs();
  }
  // The new object takes over the application and releases it in its destructor.
  return std::make_unique<CNovatorDialogs>(app);
}
