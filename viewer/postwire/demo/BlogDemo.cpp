// blog-demo flow PICTURE [--account A] [--password P] [--auto 0|1] [--text T]
//                        [--no-follow] [--close-send-after MS]
//   runs the share flow on a headless frame whose current picture is
//   PICTURE, typing into the dialogs with the engine's scripted input: the
//   account, Tab, the password and Enter in the log-in dialog; the text, the
//   follow box and "_btnSend" in the send dialog; "_btnOk" in the result
//   dialog. A dialog still open after its input is closed with Escape.
//   Prints "dialog LAYOUT" and "result LAYOUT N" as each dialog opens and
//   ends, "counter TEXT" after typing, "msgbox TEXT" for each message box
//   and "open URL" for each address handed to the desktop.
//   With a display the windows are real; without one the frame is headless.
// blog-demo login ACCOUNT PASSWORD
//   prints "login 1 uid=... nick=..." or "login 0 error=...".
// blog-demo send ACCOUNT PASSWORD PICTURE [TEXT]
//   logs in and posts through the frame's sender: "send 1" or "send 0".
// The service is the one configured in the registry store (ServiceURL).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "blog/PzBlogDialogs.h"
#include "blog/PzBlogFrame.h"
#include "demo/HeadlessHost.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/Window.h"
#include "util/Pz4Dll.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"
#include "viewer/VistellePage.h"

using namespace zx::vortal;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: blog-demo flow PICTURE [--account A] [--password P] [--auto 0|1] [--text T] [--no-follow] "
               "[--close-send-after MS]\n"
               "       blog-demo login ACCOUNT PASSWORD\n"
               "       blog-demo send ACCOUNT PASSWORD PICTURE [TEXT]\n");
  return 2;
}

struct FlowOptions {
  std::optional<std::string> account, password, text;
  std::optional<int> autoLogin;
  bool noFollow = false;
  int closeSendAfter = -1;
};

// Prints message boxes and answers them with OK.
class BoxPrinter final : public DialogObserver {
 public:
  std::function<void()> onBox;
  std::optional<int> Shown(const DialogInfo& info) override {
    if (info.kind != DialogKind::MessageBox) return std::nullopt;
    std::printf("msgbox %s\n", zx::WideToUtf8(info.text).c_str());
    if (onBox) onBox();
    return zx::kIdOk;
  }
  void Ended(const DialogInfo&, int) override {}
};

// The blog dialog shown now, while it is.
Window* g_dialog = nullptr;
std::wstring g_layout;

bool Line(const std::string& line) {
  if (!g_dialog) return false;
  ReplayInputLine(g_dialog, line);
  return g_dialog != nullptr;
}

Ref<Control> FindIn(Window* window, const wchar_t* name) {
  Ref<Ui> ui = Ref<Ui>::Adopt(window ? window->GetUi() : nullptr);
  Ref<Control> root = Ref<Control>::Adopt(ui ? ui->Root() : nullptr);
  return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
}

bool Click(const wchar_t* name) {
  if (!g_dialog) return false;
  Ref<Control> control = FindIn(g_dialog, name);
  if (!control) return false;
  g_dialog->Paint();
  double x = 0, y = 0, w = 0, h = 0;
  control->WindowRect(&x, &y, &w, &h);
  const double scale = g_dialog->Scale();
  return Line("click " + std::to_string(static_cast<int>((x + w / 2) * scale)) + " " +
              std::to_string(static_cast<int>((y + h / 2) * scale)));
}

// Empties the focused box by deleting from its end.
bool ClearFocused(size_t characters) {
  if (!Line("key 35")) return false;
  for (size_t i = 0; i < characters; ++i)
    if (!Line("key 8")) return false;
  return true;
}

void Later(uint32_t ms, std::function<void()> work) {
  zx::SetTimer(nullptr, 0, ms, [work = std::move(work)](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
    zx::KillTimer(nullptr, id);
    work();
  });
}

void LoginScript(const FlowOptions& o) {
  if (o.autoLogin) {
    Ref<Control> check = FindIn(g_dialog, L"_chkAutoLogin");
    if (check && check->IsChecked() != (*o.autoLogin != 0) && !Click(L"_chkAutoLogin")) return;
  }
  if (o.account) {
    Ref<Control> combo = FindIn(g_dialog, L"_combAccount");
    if (combo) combo->SetFocus();
    if (!ClearFocused(combo ? combo->Text().size() : 0) || !Line("text " + *o.account) || !Line("key 9")) return;
    Ref<Control> pwd = FindIn(g_dialog, L"_txtPwd");
    if (!ClearFocused(pwd ? pwd->Text().size() : 0)) return;
    if (o.password && !Line("text " + *o.password)) return;
  }
  if (!Line("key 13")) return;
  Line("key 27");
}

void SendScript(const FlowOptions& o) {
  if (o.text) {
    if (!Click(L"_edtDesc") || !Line("text " + *o.text)) return;
  }
  if (Ref<Control> counter = FindIn(g_dialog, L"_txtLimitNum"))
    std::printf("counter %s\n", zx::WideToUtf8(counter->Text()).c_str());
  if (o.noFollow && !Click(L"_chkAttent")) return;
  if (!Click(L"_btnSend")) return;
  if (o.closeSendAfter >= 0) {
    Later(static_cast<uint32_t>(o.closeSendAfter), [] {
      if (g_layout == L"ViewPic_MicBlogLogin2.xml") Line("key 27");
    });
  }
}

void ResultScript() {
  if (!Click(L"_btnOk")) return;
  Line("key 27");
}

int Flow(CPzBlogFrame& frame, blogdemo::HeadlessHost& host, const std::wstring& picture,
         const FlowOptions& o) {
  host.picture = picture;
  BoxPrinter boxes;
  // A failed post leaves the send dialog open: close it once the box is gone.
  boxes.onBox = [] {
    if (g_layout == L"ViewPic_MicBlogLogin2.xml") Later(0, [] { Line("key 27"); });
  };
  AddDialogObserver(&boxes);
  BlogDialogWatch watch;
  watch.opened = [&o](const std::wstring& layout, Window* window) {
    std::printf("dialog %s\n", zx::WideToUtf8(layout).c_str());
    g_dialog = window;
    g_layout = layout;
    Later(0, [layout, window, &o] {
      if (g_dialog != window) return;  // already over (an automatic log-in)
      if (layout == L"ViewPic_MicBlogLogin.xml") LoginScript(o);
      else if (layout == L"ViewPic_MicBlogLogin2.xml") SendScript(o);
      else ResultScript();
    });
  };
  watch.ended = [](const std::wstring& layout, int code) {
    g_dialog = nullptr;
    g_layout.clear();
    std::printf("result %s %d\n", zx::WideToUtf8(layout).c_str(), code);
  };
  SetBlogDialogWatch(watch);
  frame.ShareToBlog();
  SetBlogDialogWatch({});
  RemoveDialogObserver(&boxes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) setenv("ZENTRIX_UI", "headless", 1);
  Pz4DllInit(nullptr, nullptr);
  CPz4ImgFunc::Init();
  blogdemo::HeadlessHost host;
  if (!host.Open()) {
    std::fprintf(stderr, "cannot open the frame\n");
    return 1;
  }
  zx::SetDialogProvider(CreateDialogProvider());
  zx::ScopedLaunchRecorder launches([](const zx::Launch& launch) {
    if (launch.argv.size() > 1) std::printf("open %s\n", zx::WideToUtf8(launch.argv.back()).c_str());
    return true;
  });
  int rc = 0;
  {
    const std::wstring settings = CPzPath::GetAppDataFile();
    filetool::InitUnicodePrivateProfile(settings.c_str());
    CPzBlogFrame frame({&host, [] { return 1; }, settings});
    if (mode == "login" && argc == 4) {
      std::wstring error;
      if (frame.BlogLogin(zx::Utf8ToWide(argv[2]).c_str(), zx::Utf8ToWide(argv[3]).c_str(), &error)) {
        std::printf("login 1 uid=%s nick=%s\n", zx::WideToUtf8(frame.Client()->UserId()).c_str(),
                    zx::WideToUtf8(frame.GetBlogNickName()).c_str());
      } else {
        std::printf("login 0 error=%s\n", zx::WideToUtf8(error).c_str());
      }
    } else if (mode == "send" && (argc == 5 || argc == 6)) {
      int sent = 0;
      if (frame.BlogLogin(zx::Utf8ToWide(argv[2]).c_str(), zx::Utf8ToWide(argv[3]).c_str(), nullptr)) {
        IPzBlogSender* sender = &frame;
        sent = sender->Send(zx::Utf8ToWide(argv[4]).c_str(), argc == 6 ? zx::Utf8ToWide(argv[5]).c_str() : L"");
      }
      std::printf("send %d\n", sent);
    } else if (mode == "flow" && argc >= 3) {
      FlowOptions o;
      for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-follow") o.noFollow = true;
        else if (i + 1 >= argc) rc = Usage();
        else if (a == "--account") o.account = argv[++i];
        else if (a == "--password") o.password = argv[++i];
        else if (a == "--text") o.text = argv[++i];
        else if (a == "--auto") o.autoLogin = std::atoi(argv[++i]);
        else if (a == "--close-send-after") o.closeSendAfter = std::atoi(argv[++i]);
        else rc = Usage();
        if (rc) break;
      }
      if (!rc) rc = Flow(frame, host, zx::Utf8ToWide(argv[2]), o);
    } else {
      rc = Usage();
    }
  }
  zx::SetDialogProvider(nullptr);
  host.Close();
  return rc;
}
