// The other process of the cross-process tests. It inherits ZENTRIX_ROOT
// from the test, reports on stdout one line per event, and does one job:
//
//   hold-mutex NAME                 take the named mutex, say "held", wait to be killed
//   serve CLASS CAPTION             publish a window, say "ready", run its loop
//   serve-named NAME                the same under a plain name
//   send-copydata CLASS CAPTION DWDATA SIZE
//                                   find the window, send it SIZE pattern bytes;
//                                   say "result N" (or "failed"), exit 0 on a send
//   post CLASS CAPTION MSG WPARAM LPARAM
//                                   find the window and post; exit 0 on success
//
// The served window answers WM_COPYDATA with the FNV-1a (32-bit) hash of the
// bytes plus dwData, WM_USER+2 with wParam + lParam, reports WM_USER+1 posts as
// "post W L", and ends its loop with exit code 7 on WM_CLOSE.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Text.h"

namespace {

using namespace zx;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

uint32_t Fnv32(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

intptr_t ServeProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const CopyDataStruct*>(lParam);
      const auto* bytes = static_cast<const unsigned char*>(cds->lpData);
      Say("copydata " + std::to_string(cds->dwData) + " " + std::to_string(cds->cbData));
      return intptr_t(Fnv32(bytes, cds->cbData)) + intptr_t(cds->dwData);
    }
    case WM_USER + 1:
      Say("post " + std::to_string(wParam) + " " + std::to_string(lParam));
      return 0;
    case WM_USER + 2:
      return intptr_t(wParam) + lParam;
    case WM_CLOSE:
      PostQuitMessage(7);
      return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

int Serve(const std::wstring& cls, const std::wstring& caption, const std::wstring* name) {
  Hwnd hwnd = CreateMessageWindow(cls, caption, ServeProc);
  const bool published = name ? PublishWindowAs(hwnd, *name) : PublishWindow(hwnd);
  if (!published) {
    Say("publish failed");
    return 2;
  }
  Say("ready");
  const int code = RunMessageLoop();
  DestroyWindow(hwnd);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string job = argv[1];
  auto arg = [&](int i) { return Utf8ToWide(i < argc ? argv[i] : ""); };

  if (job == "hold-mutex" && argc == 3) {
    auto mutex = NamedMutex::Create(arg(2));
    if (!mutex || mutex->Wait() != WAIT_OBJECT_0) return 3;
    Say("held");
    for (;;) ::pause();
  }
  if (job == "serve" && argc == 4) return Serve(arg(2), arg(3), nullptr);
  if (job == "serve-named" && argc == 3) {
    const std::wstring name = arg(2);
    return Serve(L"PeerNamed", L"", &name);
  }
  if (job == "send-copydata" && argc == 6) {
    Hwnd hwnd = FindWindow(arg(2).c_str(), arg(3).c_str());
    if (!hwnd) {
      Say("not found");
      return 4;
    }
    std::string bytes(std::strtoul(argv[5], nullptr, 10), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + 7) & 0xFF);
    CopyDataStruct cds{std::strtoul(argv[4], nullptr, 10), uint32_t(bytes.size()), bytes.data()};
    intptr_t result = 0;
    if (!SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds), INFINITE, &result)) {
      Say("failed");
      return 5;
    }
    Say("result " + std::to_string(result));
    return 0;
  }
  if (job == "post" && argc == 7) {
    Hwnd hwnd = FindWindow(arg(2).c_str(), arg(3).c_str());
    if (!hwnd) return 4;
    return PostMessage(hwnd, uint32_t(std::strtoul(argv[4], nullptr, 10)), std::strtoul(argv[5], nullptr, 10),
                       std::strtol(argv[6], nullptr, 10))
               ? 0
               : 5;
  }
  return 64;
}
