// webaccount-demo: the account rules from the command line.
//   webaccount-demo b64 enc|dec TEXT   the viewer's Base64 of a stored text
//   webaccount-demo zoomsnap P         the snapped zoom percent
//   webaccount-demo login --settings FILE
//                                      the login window over the account page of
//                                      FILE's sections (no window when an e-mail is
//                                      stored); prints "window 0xID", "state N",
//                                      "script NAME ARG..." and at the end "email TEXT"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/Pz4Dll.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "util/FileTool.h"
#include "util/PzPath.h"
#include "webacct/WebAccount.h"
#include "webacct/WebLoginWindow.h"

#include "viewer/VistelleBase64.h"
#include "webacct/WebAccountRules.h"

namespace {
// Tries each variant type in turn; what remains is the empty monostate, printed as "null".
std::string ArgText(const webacct::ScriptValue& v) {
  if (const std::wstring* t = std::get_if<std::wstring>(&v)) return zx::WideToUtf8(*t);
  if (const int* n = std::get_if<int>(&v)) return std::to_string(*n);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return "null";
}

int Login(const char* settingsFile) {
  Pz4DllInit(nullptr, nullptr);
  auto app = zx::vortal::Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  if (!app) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  CIniFileReadWrite store;
  store.SetFile(CPzPath::GetAppDataFile().c_str());
  webacct::PageSettings settings;
  settings.settingsFile = settingsFile;
  wchar_t version[260] = {};
  // The buffer starts zeroed, so the version is an empty string if nothing is written to it.
  filetool::GetFileVersion(zx::FromPath(zx::ProgramFolder() / "webaccount-demo").c_str(), version, 260);
  settings.version = version;
  settings.styleBackground = CPzPath::GetPz4AppDataFolder() + L"/uistylebk.jpg";
  settings.loadingText = L"Loading Account...";
  // The lambda runs only when no e-mail is known. The cookie reader is empty, so only the settings
  // store can supply one, and a stored e-mail goes straight to the final print.
  const std::wstring email = webacct::GetWebLoginEmail(store, {}, [&](webacct::CWebAccount& account) {
    webacct::CWebLoginWindow::Events events;
    events.shown = [](uint32_t id) { std::printf("window 0x%x\n", id); };
    events.state = [](int state) { std::printf("state %d\n", state); };
    // A call X with arguments true and 5 prints "script X true 5". Text arguments are not quoted,
    // so spaces inside them look like separators.
    events.call = [](const webacct::ScriptCall& call) {
      std::string line = "script " + zx::WideToUtf8(call.name);
      for (const webacct::ScriptValue& v : call.arguments) line += " " + ArgText(v);
      std::printf("%s\n", line.c_str());
    };
    webacct::CWebLoginWindow window(store, account, settings, events);
    // The modal loop must end before the e-mail is read, since the page's calls can change the
    // account while the window is open.
    window.DoModal();
    return account.Email();
  });
  std::printf("email %s\n", zx::WideToUtf8(email).c_str());
  return 0;
}

// Exit code 2 marks a bad command line, apart from 1 for a missing display.
int Usage() {
  std::fprintf(stderr, "usage: webaccount-demo b64 enc|dec TEXT | zoomsnap PERCENT | login --settings FILE\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  // Line buffering lets a program reading a pipe see each event as it happens, not only when the
  // process ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "login" && argc == 4 && std::string(argv[2]) == "--settings") return Login(argv[3]);
  if (command == "b64" && argc == 4) {
    const std::string how = argv[2];
    if (how == "enc") {
      std::printf("%s\n", Base64Encode(argv[3]).c_str());
    } else if (how == "dec") {
      std::string bytes = Base64Decode(argv[3]);
      // Cuts at the first NUL: for "ab", NUL, "c" the size is 4 and find gives 2, so "ab" stays.
      // Without a NUL, find gives npos and min keeps the full size.
      bytes.resize(std::min(bytes.size(), bytes.find('\0')));
      std::printf("%s\n", bytes.c_str());
    } else {
      return Usage();
    }
    return 0;
  }
  if (command == "zoomsnap" && argc == 3) {
    char* end = nullptr;
    const long percent = std::strtol(argv[2], &end, 10);
    // A leftover character, as in "12x", is refused. The upper bound also catches overflow, which
    // strtol reports as LONG_MAX, and keeps the cast to int lossless.
    if (!end || *end || percent < 0 || percent > 100000) return Usage();
    std::printf("%.6f\n", webacct::IeZoomSnap(static_cast<int>(percent)));
    return 0;
  }
  return Usage();
}
