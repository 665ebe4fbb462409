// Ordova: the background order upload manager. From process start to the
// message loop and back: single instance, settings, the tray window, the
// libraries, the first refresh and the exit path.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/OPHistApp.h"
#include "app/SingleInstance.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Endpoint.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

namespace {

// The end of the session (SIGTERM at logout or shutdown) reaches every
// top-level window of the program as the session messages.
void EndOfSession(zx::Hwnd tray) {
  for (zx::Hwnd window : {tray}) {
    if (!window || !zx::IsWindow(window)) continue;
    zx::SendMessage(window, WM_QUERYENDSESSION, 0, 0);
    if (zx::IsWindow(window)) zx::SendMessage(window, WM_ENDSESSION, 1, 0);
  }
}

int Run(const std::wstring& commandLine, int signalFd) {
  COPHistApp& app = TheApp();
  zx::Hwnd tray = nullptr;
  CSingleInstance instance;
  auto refresh = [&](const std::wstring&) { app.Manager().Refresh(tray); };
  switch (instance.Check(commandLine, refresh)) {
    case CSingleInstance::Result::First: break;
    case CSingleInstance::Result::Forwarded: return 0;
    case CSingleInstance::Result::NotForwarded: {
      // A first instance that is starting or busy gets a second chance.
      zx::SleepFor(static_cast<uint32_t>(zx::Period(500).count()));
      if (CSingleInstance::Forward(commandLine)) return 0;
      if (!KillOldUpload()) return 0;
      if (!instance.TakeOver(refresh)) return 0;
      break;
    }
  }
  ReadAppConfig(AppSettings());

  tray = zx::CreateMessageWindow(kTrayClass, kTrayCaption,
                                 [&app](zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
                                   bool handled = false;
                                   const intptr_t result = app.HandleMessage(hwnd, message, wParam, lParam, &handled);
                                   return handled ? result : zx::DefWindowProc(hwnd, message, wParam, lParam);
                                 });
  if (!tray) return 0;
  zx::PublishWindow(tray);
  if (signalFd >= 0) {
    zx::WatchDescriptor(signalFd, [signalFd, tray] {
      signalfd_siginfo info;
      while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) EndOfSession(tray);
    });
  }

  int exitCode = 0;
  if (app.InitInstance(tray)) exitCode = zx::RunMessageLoop();
  instance.Release();
  app.ExitInstance();
  if (signalFd >= 0) zx::UnwatchDescriptor(signalFd);
  zx::DestroyWindow(tray);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that only the loop's descriptor sees it.
  // A disposition inherited as ignored would drop the signal before the
  // descriptor sees it.
  ::signal(SIGTERM, SIG_DFL);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  zx::UniqueFd signalFd(::signalfd(-1, &term, SFD_NONBLOCK | SFD_CLOEXEC));

  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(zx::Utf8ToWide(argv[i]));
  const std::wstring commandLine = zx::BuildCommandLine(args);
  return Run(commandLine, signalFd.get());
}
