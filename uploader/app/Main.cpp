// Ordova: the background order upload manager. From process start to the
// message loop and back: single instance, settings, the tray window, the
// libraries, the first refresh and the exit path.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/OPHistApp.h"
#include "app/SingleInstance.h"
#include "app/TrayFace.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Endpoint.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/Desktop.h"
#include "platform/UniqueFd.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/ProgramDialogs.h"
#include "platform/vortal/Window.h"

namespace {

// The end of the session (SIGTERM at logout or shutdown) reaches every
// top-level window of the program as the session messages: an open dialog
// first, so that its question is answered before the program stops.
void EndOfSession(zx::Hwnd tray, const CTrayFace* face) {
  for (zx::Hwnd window : {face ? face->OpenDialog() : nullptr, tray}) {
    if (!window || !zx::IsWindow(window)) continue;
    zx::SendMessage(window, WM_QUERYENDSESSION, 0, 0);
    if (zx::IsWindow(window)) zx::SendMessage(window, WM_ENDSESSION, 1, 0);
  }
}

int Run(const std::wstring& commandLine, int signalFd, bool canAsk) {
  COPHistApp& app = TheApp();
  zx::Hwnd tray = nullptr;
  CSingleInstance instance;
  auto refresh = [&](const std::wstring&) { return app.TakeForwarded(tray); };
  switch (instance.Check(commandLine, refresh)) {
    case CSingleInstance::Result::First: break;
    case CSingleInstance::Result::Forwarded: return 0;
    case CSingleInstance::Result::NotForwarded: {
      // A first instance that is starting or busy gets a second chance.
      zx::SleepFor(static_cast<uint32_t>(zx::Period(500).count()));
      if (CSingleInstance::Forward(commandLine)) return 0;
      // Nothing took the command line. A hung instance is ended; one that
      // is ending or has just ended lets go of the mutex in a moment, and
      // this start carries on in its place. A live one keeps it, and this
      // start ends; the work it was started for waits on disk for that one.
      KillOldUpload();
      if (!instance.TakeOver(refresh)) return 0;
      break;
    }
  }
  ReadAppConfig(AppSettings());

  // The notice window: an engine window laid out by "upload.xml", hidden
  // until there is something to show; it receives every message.
  zx::vortal::Application* ui = zx::vortal::Application::Create(nullptr, commandLine.c_str(), 1, nullptr);
  if (!ui) return 0;
  const zx::ScreenRect work = zx::GetDesktopFacts().workArea;
  zx::vortal::Window* window =
      zx::vortal::Window::Create(ui, kTrayExStyle, kTrayStyle, kTrayCaption, work.right - work.left - 200,
                                 work.bottom - work.top - 80, 200, 80, nullptr);
  if (!window) {
    ui->Release();
    return 0;
  }
  zx::vortal::Ui* layout = zx::vortal::Ui::Load(L"ui/upload.xml");
  if (!layout) {
    window->Destroy();
    window->Release();
    ui->Release();
    return 0;
  }
  window->AttachUi(layout);
  layout->Release();
  std::optional<CTrayFace> shown(std::in_place, app, window, canAsk);
  CTrayFace& face = *shown;
  face.BindLayout();
  app.SetFace(&face);
  window->SetMessageCallback(
      [](void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
        return static_cast<COPHistApp*>(context)->HandleMessage(hwnd, message, wParam, lParam, handled);
      },
      &app);
  tray = window->Handle();
  // Found by later starts of this user also without a display.
  zx::PublishWindow(tray);
  if (signalFd >= 0) {
    zx::WatchDescriptor(signalFd, [signalFd, tray, &face] {
      signalfd_siginfo info;
      while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) EndOfSession(tray, &face);
    });
  }

  int exitCode = 0;
  if (app.InitInstance(tray)) {
    face.FindControls();
    // The tray's own messages first; the rest go on to the application.
    window->SetMessageCallback(
        [](void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
          return static_cast<CTrayFace*>(context)->TrayProc(hwnd, message, wParam, lParam, handled);
        },
        &face);
    exitCode = ui->Run();
  }
  instance.Release();
  app.ExitInstance();
  if (signalFd >= 0) zx::UnwatchDescriptor(signalFd);
  window->SetMessageCallback(nullptr, nullptr);
  app.SetFace(nullptr);
  shown.reset();
  window->Destroy();
  window->Release();
  ui->Release();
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
  // Orders upload in the background: without a display the notice window is
  // headless. Set before any thread reads the environment.
  const char* display = std::getenv("DISPLAY");
  const bool haveDisplay = display && *display;
  if (!haveDisplay) ::setenv("ZENTRIX_UI", "headless", 0);

  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(zx::Utf8ToWide(argv[i]));
  const std::wstring commandLine = zx::BuildCommandLine(args);
  // Without a display nobody can answer a question: preset answers hold.
  zx::vortal::InstallProgramDialogs();
  const int code = Run(commandLine, signalFd.get(), haveDisplay);
  zx::vortal::RemoveProgramDialogs();
  return code;
}
