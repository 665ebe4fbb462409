// The account login window on a private 1920 x 1080 Xvfb: time from opening
// the window to its page state 1 (the account page posted to a loopback
// server and shown). No other tool opens this page, so the figure stands alone.
//
//   webaccount_bench [rounds]   (10 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchXvfb.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/webview/WebControlProvider.h"
#include "testing/HttpServer.h"
#include "util/Pz4Dll.h"
#include "webacct/WebAccount.h"
#include "webacct/WebLoginWindow.h"

using Clock = std::chrono::steady_clock;

// Runs the same modal login window round after round against one loopback server, one application
// and one settings store. The callback and the loop share open, start and shown: the loop sets the
// first two, and the callback sets shown and closes the window so that DoModal can return. The
// display, the settings entry and the web control provider have to be in place before the first
// window is built. A round that never sees state 1 ends the program with exit code 1.
int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so ms has at least one entry when the
  // median, front and back are taken.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  zx::bench::Xvfb xvfb;
  if (!xvfb.Start("1920x1080x24")) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.display.c_str(), 1);
  setenv("LD_LIBRARY_PATH", WEBACCOUNT_BENCH_LIBRARIES, 1);  // for the copied browser program
  unsetenv("ZENTRIX_UI");
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("webacct-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("ZENTRIX_ROOT", folder.c_str(), 1);

  zx::testing::TestHttpServer server;
  zx::testing::Reply page;
  page.headers = {{"Content-Type", "text/html"}};
  page.body = "<html><body style='background:#36c'><p>Account</p></body></html>";
  server.Route("/ZenOnlinePrint/v4/userfeedback.aspx", page);
  const std::filesystem::path settings = folder / "settings.ini";
  zx::WriteProfileString(settings, L"WebLoginPage", L"PODHOST",
                         zx::Utf8ToWide(server.url("")).c_str());

  Pz4DllInit(nullptr, nullptr);
  zx::webview::InstallWebControlProvider();
  auto app = zx::vortal::Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  if (!app) return 1;
  CIniFileReadWrite store;
  store.SetFile(zx::FromPath(folder / "user.ini").c_str());
  webacct::PageSettings pageSettings;
  pageSettings.settingsFile = settings;
  pageSettings.version = L"1.0";
  pageSettings.styleBackground = L"/tmp/uistylebk.jpg";

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    webacct::CWebAccount account(store, {});
    account.Load();
    // The callback is built before the window, so it reaches the window through this pointer; a
    // state that arrives while it is still null is ignored.
    webacct::CWebLoginWindow* open = nullptr;
    Clock::time_point start, shown;
    webacct::CWebLoginWindow::Events events;
    events.state = [&](int state) {
      if (state != 1 || !open) return;
      shown = Clock::now();
      open->Close();
    };
    webacct::CWebLoginWindow window(store, account, pageSettings, events);
    open = &window;
    start = Clock::now();
    window.DoModal();
    // A default time point is the clock's epoch, which is earlier than start, so this holds when
    // state 1 was never seen.
    if (shown < start) {
      std::fprintf(stderr, "round %d: the page never showed\n", i);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
  }
  std::filesystem::remove_all(folder);
  std::sort(ms.begin(), ms.end());
  // With 10 sorted rounds the index is 5, the sixth smallest, so an even count reports the upper
  // of its two middle values.
  std::printf("login window opened to page state 1, %d rounds: median %.1f ms, min %.1f ms, max %.1f ms\n", rounds,
              ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
