// The web view on a private Xvfb: time from creating a view to its report
// that the page loaded (a small page from a loopback server), and the peak
// memory of the browser program with its web processes. No other tool shows
// a page inside another program's dialog, so the figures stand alone.
//
//   webview_bench [rounds]   (20 by default)
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchXvfb.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebView.h"
#include "testing/HttpServer.h"

using Clock = std::chrono::steady_clock;

namespace {

// Opens one dialog and creates a fresh web view in its frame for each round, pumping messages
// until the dialog's callback receives the page report. The callback hands the report to the loop
// through reported, which goes back to -1 before every round. The process tree under each
// zx-webview process is then walked through /proc and its peak figures added up. The frame's id
// 1008 has to match the one main looks up.
const char kHost[] = R"(<dialog units="dlu" font="Sans,9" width="230" height="230">
  <frame id="1008" left="7" top="7" width="216" height="216"/>
</dialog>)";

// Kilobytes of a process's peak resident memory (VmHWM).
long PeakKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // Skips the six characters of the label; atol passes over the blanks and stops before the unit.
  // A process that has gone gives no lines and counts as 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int ParentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold blanks or a closing parenthesis, so
  // parsing starts after the last one: "12 (a) b) S 7" leaves " S 7" and the parent 7. A process
  // that has gone gives parent 0.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  int ppid = 0;
  char state;
  std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
  return ppid;
}

// The process and everything below it.
std::vector<int> Family(int root) {
  std::vector<int> all, family{root};
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (const int pid = std::atoi(e->d_name); pid > 0) all.push_back(pid);
    closedir(d);
  }
  // The list grows while it is walked, so grandchildren are found too, and an index stays valid
  // when push_back moves the elements. With 11 below 10 and 12 below 11, root 10 adds 11, then 11
  // adds 12.
  for (size_t i = 0; i < family.size(); ++i)
    for (int pid : all)
      if (ParentOf(pid) == family[i]) family.push_back(pid);
  return family;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  zx::bench::Xvfb xvfb;
  if (!xvfb.Start("1024x768x24")) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.display.c_str(), 1);
  setenv("LD_LIBRARY_PATH", WEBVIEW_BENCH_LIBRARIES, 1);  // for the copied browser program
  unsetenv("ZENTRIX_UI");
  zx::testing::TestHttpServer server;
  zx::testing::Reply page;
  page.headers = {{"Content-Type", "text/html"}};
  page.body = "<html><body style='background:#3a7'><p>What is new</p></body></html>";
  server.Route("/page.htm", page);
  const std::wstring address = zx::Utf8ToWide(server.url("/page.htm"));

  using namespace zx::vortal;
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  DialogTemplate t;
  std::string error;
  if (!app || !t.Parse(kHost, &error)) return 1;
  int reported = -1;
  Ref<Dialog> dialog = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [&](zx::Hwnd, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
    if (m == zx::webview::WM_PAGE_REPORT) reported = static_cast<int>(w);
    return 0;
  }));
  dialog->Show(kShowNormal);
  // Keeps messages coming, so that GetMessage returns now and then and the 60 second limit is
  // tested even when the page reports nothing.
  const uintptr_t timer = zx::SetTimer(nullptr, 0, 5);

  std::vector<double> ms;
  long peakKb = 0;
  for (int i = 0; i < rounds; ++i) {
    reported = -1;
    const auto start = Clock::now();
    zx::webview::CWebView view;
    view.Create(dialog->Item(1008));
    view.SetAddress(address);
    view.Navigate();
    while (reported < 0 && Clock::now() - start < std::chrono::seconds(60)) {
      zx::Msg msg;
      if (zx::GetMessage(&msg) <= 0) break;
      zx::DispatchMessage(msg);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reported != 1) {
      std::fprintf(stderr, "round %d: report %d\n", i, reported);
      return 1;
    }
    long sum = 0;
    // Read while the view still exists, as it goes out of scope at the end of the round. Memory
    // shared between processes counts in each one's figure, so the sum can exceed what they held
    // together.
    for (int pid : zx::FindProcesses(L"zx-webview"))
      for (int member : Family(pid)) sum += PeakKb(member);
    peakKb = std::max(peakKb, sum);
  }
  zx::KillTimer(nullptr, timer);
  dialog->Destroy();
  std::sort(ms.begin(), ms.end());
  std::printf("view created to page shown (report 1), %d rounds: median %.1f ms, min %.1f ms, max %.1f ms\n",
              rounds, ms[ms.size() / 2], ms.front(), ms.back());
  std::printf("peak memory of zx-webview with its web processes: %.1f MB\n", peakKb / 1024.0);
  return 0;
}
