// webaccount-demo: the account rules from the command line.
//   webaccount-demo b64 enc|dec TEXT   the viewer's Base64 of a stored text
//   webaccount-demo zoomsnap P         the snapped zoom percent
//   webaccount-demo login --settings FILE
//                                      the login window over a 1024 x 738 frame with
//                                      the account page of FILE's sections (no window
//                                      when an e-mail is stored); prints "window 0xID",
//                                      "state N", "script NAME ARG..." and at the end
//                                      "email TEXT"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/Pz4Dll.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebControlProvider.h"
#include "support/StubHost.h"
#include "util/FileTool.h"
#include "util/PzPath.h"
#include "webacct/WebAccount.h"
#include "webacct/StyleBackground.h"
#include "webacct/WebLoginWindow.h"

#include "viewer/VistelleBase64.h"
#include "webacct/WebAccountRules.h"

namespace {
// The title row takes the top 32 units and the work area the other 706, which together fill the
// height of 738. Login looks up workarea by its name.
const char kFrameLayout[] = R"(<layout width="1024" height="738">
  <panel name="mainframe" left="0" top="0" width="1024" height="738" anchor="ltrb" background="#FFE8ECF0">
    <panel name="bgarea" left="0" top="0" width="1024" height="738" anchor="ltrb" mouse="false"/>
    <label name="_title" left="12" top="6" width="600" height="20" text="Craftory"/>
    <panel name="workarea" left="0" top="32" width="1024" height="706" anchor="ltrb" background="#FFD0D8E0">
      <panel name="embedwebparent" left="0" top="0" width="1024" height="706" anchor="ltrb" mouse="false"/>
    </panel>
  </panel>
</layout>)";

// Tries the kinds of value in turn; get_if gives null for a kind the value does not hold. The
// number 7 prints as 7, a true flag as true, and a value of no listed kind as null.
std::string ArgText(const webacct::ScriptValue& v) {
  if (const std::wstring* t = std::get_if<std::wstring>(&v)) return zx::WideToUtf8(*t);
  if (const int* n = std::get_if<int>(&v)) return std::to_string(*n);
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return "null";
}

// Builds the frame first, then the settings, then asks for the e-mail, which may open the login
// window over that frame. Returns 1 when there is no display or no frame, otherwise 0, even if the
// e-mail is empty.
int Login(const char* settingsFile) {
  Pz4DllInit(nullptr, nullptr);
  zx::webview::InstallWebControlProvider();
  using zx::vortal::Ref;
  auto app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  if (!app) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  // The frame the window opens over: a work area under a title row, in the
  // middle of the screen.
  viewer_test::StubHost frame;
  frame.app = app.get();
  frame.layoutFolders = {zx::ProgramFolder() / "ui"};
  auto frameUi = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadText(kFrameLayout, "frame.xml"));
  const int screenW = zx::vortal::GetSystemMetrics(zx::vortal::SM_CXSCREEN);
  const int screenH = zx::vortal::GetSystemMetrics(zx::vortal::SM_CYSCREEN);
  // Centred on the screen: at 1280 x 900 the frame stands at 128, 81. On a screen smaller than the
  // frame the offset would be negative, so it is held at 0 and the top left corner stays visible.
  auto frameWindow = Ref<zx::vortal::Window>::Adopt(zx::vortal::Window::Create(
      app.get(), 0, 0, L"frame", std::max(0, (screenW - 1024) / 2), std::max(0, (screenH - 738) / 2), 1024, 738,
      nullptr));
  if (!frameUi || !frameWindow) {
    std::fprintf(stderr, "no frame\n");
    return 1;
  }
  frameWindow->AttachUi(frameUi.get());
  frameWindow->Show(zx::vortal::kShowNormal);
  auto frameRoot = Ref<zx::vortal::Control>::Adopt(frameUi->Root());
  auto workArea = Ref<zx::vortal::Control>::Adopt(frameRoot->Find(L"workarea"));
  // The host gets plain pointers, so the Ref objects above have to live until the modal window has
  // closed.
  frame.window = frameWindow.get();
  frame.layout = frameUi.get();
  frame.workArea = workArea.get();
  CIniFileReadWrite store;
  store.SetFile(CPzPath::GetAppDataFile().c_str());
  webacct::PageSettings settings;
  settings.settingsFile = settingsFile;
  // Zero-filled, so the version is an empty text if the call writes nothing.
  wchar_t version[260] = {};
  filetool::GetFileVersion(zx::FromPath(zx::ProgramFolder() / "webaccount-demo").c_str(), version, 260);
  settings.version = version;
  // Comes after the frame's window and layout are set, because the picture is made from that
  // frame. The path goes straight into the settings the login window gets.
  webacct::MakeStyleBackground(&frame, &settings.styleBackground);
  std::wstring appFolder;
  CPzPath::GetAppPath(appFolder);
  // The picture is named relative to the application folder, not by its full path.
  settings.loadingPicture =
      zx::FromPath(std::filesystem::relative(zx::ProgramFolder() / "UI" / "webloading.psd", zx::ToPath(appFolder)));
  settings.loadingText = webacct::LoadingTextOf(zx::ProgramFolder() / "UI" / "StringResource" / "en");
  // The callback runs when no e-mail is stored. It blocks in DoModal until the window closes and
  // then hands back whatever e-mail the account holds by that time.
  const std::wstring email = webacct::GetWebLoginEmail(store, {}, [&](webacct::CWebAccount& account) {
    webacct::CWebLoginWindow::Events events;
    events.shown = [](uint32_t id) { std::printf("window 0x%x\n", id); };
    events.state = [](int state) { std::printf("state %d\n", state); };
    events.call = [](const webacct::ScriptCall& call) {
      // Name and arguments are joined with single spaces in the order the page passed them.
      std::string line = "script " + zx::WideToUtf8(call.name);
      for (const webacct::ScriptValue& v : call.arguments) line += " " + ArgText(v);
      std::printf("%s\n", line.c_str());
    };
    webacct::CWebLoginWindow window(store, account, settings, events, &frame);
    window.DoModal();
    return account.Email();
  });
  std::printf("email %s\n", zx::WideToUtf8(email).c_str());
  return 0;
}

// The status 2 tells a wrong command line from the 1 that Login returns on failure.
int Usage() {
  std::fprintf(stderr, "usage: webaccount-demo b64 enc|dec TEXT | zoomsnap PERCENT | login --settings FILE\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  // Line buffering even into a pipe: a script driving the demo needs the window's ID while the
  // modal window is still open, not when the program ends.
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
      // Cuts the decoded bytes at the first NUL: four bytes with a NUL at index 2 become two.
      // Without a NUL, find gives npos, the largest size, and min keeps the full length.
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
    // A character left over after the number, as in 150x, is refused. The upper bound also catches
    // overflow, where strtol returns the largest long, and keeps the cast to int below within
    // range.
    if (!end || *end || percent < 0 || percent > 100000) return Usage();
    // Six decimals, since the snapped percent need not be whole: 137 gives about 136.458.
    std::printf("%.6f\n", webacct::IeZoomSnap(static_cast<int>(percent)));
    return 0;
  }
  return Usage();
}
