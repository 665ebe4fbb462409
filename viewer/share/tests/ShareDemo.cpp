// share-demo: sharing in a headless frame with a stand-in page.
//   share-demo share PICTURE --email E --note TEXT [--cancel] [--category C T]
//   share-demo mail PICTURE
//   share-demo gifts --server URL [--choose N]     (N counts the gift items from 0)
//   share-demo plug PICTURE --page NAME --product PROGRAM
//   share-demo progress V...
// The page's result picture is the file PICTURE, which is also the frame's
// current picture; it shares only with --category. Every start is printed
// as "start [PROGRAM] [ARG]..." and then made (the program found on PATH
// runs); every opened address is printed as "open URL" and not opened; the share dialog is answered (the note typed, then
// OK, or Cancel with --cancel) and each dialog and message box is printed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/PopupObserver.h"
#include "share/VistelleShare.h"
#include "tests/ShareTestFrame.h"
#include "util/Pz4Dll.h"
#include "util/Pz4ImgFunc.h"

namespace {

// The value is not read here; main passes the address to Pz4DllInit.
const char g_anchor = 0;

// Flushes at once: the programs Recorded starts inherit this stdout, so a "start" line still held
// in the buffer would come out after the program's own output.
void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string U(const std::wstring& text) { return zx::WideToUtf8(text); }

// Dispatches what is queued and returns when the queue is empty; it does not wait for messages
// still to come.
void Pump() {
  zx::Msg m;
  while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
}

// Answers the dialogs in place of a user. The value Shown returns is the button: 1 for OK, 2 for
// Cancel; std::nullopt gives no answer from here. Run sets frame before it registers the observer,
// and fills note and cancel from the options before a menu item is chosen.
struct Dialogs : zx::vortal::DialogObserver {
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    if (info.kind == zx::vortal::DialogKind::MessageBox) {
      Line("msgbox " + U(info.text));
      return 1;
    }
    Line("dialog " + info.layout);
    if (info.layout == "ViewPic_crfLogin2.xml" && frame) {
      // The edit is looked up in the frame's layout, not in info, which is why the observer needs
      // the frame. Without the edit the dialog is still answered.
      zx::vortal::Ref<zx::vortal::Control> root =
          zx::vortal::Ref<zx::vortal::Control>::Adopt(frame->GetFrameLayout()->Root());
      zx::vortal::Ref<zx::vortal::Control> edit =
          zx::vortal::Ref<zx::vortal::Control>::Adopt(root->Find(L"_editcontent"));
      if (edit) edit->SetText(note.c_str());
      return cancel ? 2 : 1;
    }
    return std::nullopt;
  }
  void Ended(const zx::vortal::DialogInfo& info, int result) override {
    // Message boxes are left out, since Shown has printed them; another dialog so gives two lines,
    // "dialog NAME" and "result NAME 1".
    if (info.kind != zx::vortal::DialogKind::MessageBox) Line("result " + info.layout + " " + std::to_string(result));
  }
  sharetest::StandInFrame* frame = nullptr;
  std::wstring note;
  bool cancel = false;
};

// Chooses the menu item. An answer serves one popup: it is copied out and then cleared, so that a
// later menu does not take the same index again. A popup with no answer waiting gets -1.
struct Popups : zx::vortal::PopupObserver {
  std::optional<int> Shown(const zx::vortal::PopupInfo&) override {
    std::optional<int> a = answer;
    answer.reset();
    return a ? a : std::optional<int>(-1);
  }
  std::optional<int> answer;
};

// Receives each launch from the recorder that Run sets up. The result says whether the launch
// worked: true for an address, which is printed and goes no further, else whether the program
// started and ended with exit code 0.
bool Recorded(const zx::Launch& launch) {
  if (launch.argv.size() == 2 && launch.argv[0] == L"xdg-open") {
    Line("open " + U(launch.argv[1]));
    return true;
  }
  std::string line = "start";
  for (const auto& a : launch.argv) line += " [" + U(a) + "]";
  Line(line);
  // The start is printed and then made, past the recorder: the program
  // found on PATH runs, as the viewer would run it, and its end is waited for.
  std::vector<std::string> args;
  for (const auto& a : launch.argv) args.push_back(U(a));
  std::vector<char*> cargs;
  // The pointers lead into the strings of args, so args must be complete before the first is
  // taken: a growing vector moves its strings, and short strings carry their characters with them.
  for (auto& a : args) cargs.push_back(a.data());
  // posix_spawnp finds the end of the arguments by this null.
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes in the child alone; the demo keeps its own, so relative paths given on its
  // command line still hold.
  if (!launch.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.workingFolder.c_str());
  pid_t pid = 0;
  // A name without a slash, such as xdg-email, is looked up on PATH; /opt/x/prog is taken as it
  // stands.
  const int spawned = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The error comes as the return value, not in errno. After a failure there is no child, so
  // waitpid must not be reached.
  if (spawned != 0) return false;
  int status = 0;
  // A signal may interrupt the wait before the child has ended; only then is it repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns 2, the exit status for a wrong command line, so that callers can write "return Usage()".
int Usage() {
  std::fputs(
      "usage: share-demo share PICTURE --email E --note TEXT [--cancel] [--category C T]\n"
      "       share-demo mail PICTURE\n"
      "       share-demo gifts --server URL [--choose N]\n"
      "       share-demo plug PICTURE --page NAME --product PROGRAM\n"
      "       share-demo progress V...\n",
      stderr);
  return 2;
}

// "http[s]://host[:port]" as the request's server.
bool ParseServer(const std::string& url, ShareServer* server) {
  std::string rest = url;
  // Plain http with its usual port is the starting point; the https branch and a written port
  // replace it.
  server->secure = 0;
  server->port = 80;
  // rfind from position 0 can match at the start alone, which makes it a test for a prefix.
  if (rest.rfind("https://", 0) == 0) {
    server->secure = 1;
    server->port = 443;
    rest = rest.substr(8);
  } else if (rest.rfind("http://", 0) == 0) {
    rest = rest.substr(7);
  } else {
    return false;
  }
  rest = rest.substr(0, rest.find('/'));
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    server->port = std::atoi(rest.c_str() + colon + 1);
    rest = rest.substr(0, colon);
  }
  server->host = zx::Utf8ToWide(rest);
  return !rest.empty() && server->port > 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  zx::vortal::Ref<zx::vortal::Application> app =
      zx::vortal::Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  if (!app) return 1;
  sharetest::StandInFrame frame;
  if (!frame.Open(app.get())) {
    std::fputs("share-demo: the frame layout could not be loaded\n", stderr);
    return 1;
  }
  sharetest::StandInPage page;
  frame.page = &page;

  Dialogs dialogs;
  dialogs.frame = &frame;
  Popups popups;
  zx::vortal::AddDialogObserver(&dialogs);
  zx::vortal::AddPopupObserver(&popups);
  // Declared before share, so it is destroyed after it: launches made while share is being
  // destroyed are still recorded.
  zx::ScopedLaunchRecorder recorder(Recorded);

  std::wstring email;
  ShareServer server;
  ShareFrameServices services;
  // email and server are captured by reference, because the options that fill them are parsed only
  // after share has been made and started.
  services.webLoginEmail = [&email] { return email; };
  services.server = [&server] { return server; };
  services.runRequest = [](IPz4WebTaskCommunication* task) {
    CPz4WebXmlCommunicationMgr manager;
    manager.SyncWebXmlCommunication(task, 30000);
  };
  int status = 0;
  {
    // The inner block ends the share before the observers are removed and the frame is closed, as
    // it holds a pointer to the frame.
    CVistelleShare share(&frame, services);
    frame.share = &share;
    share.Start(false);
    auto choose = [&](CVistelleShare::MenuKind kind, int index) {
      // The answer must be in place before PopUp, since Popups takes it when the menu is shown.
      // The item is acted on from the message loop, hence the pumping.
      popups.answer = index;
      share.PopUp(kind);
      Pump();
      Pump();
    };

    if (command == "share" || command == "mail" || command == "plug") {
      if (args.empty()) return Usage();
      const std::string picture = args[0];
      frame.picture = zx::Utf8ToWide(picture);
      page.pictureFile = zx::ToPath(frame.picture);
      page.shares = false;
      std::string pageName, product;
      for (size_t i = 1; i < args.size(); ++i) {
        // Each option checks that its value is there and steps over it with ++i. "--email" as the
        // last argument fails that check and falls through to Usage.
        if (args[i] == "--email" && i + 1 < args.size()) email = zx::Utf8ToWide(args[++i]);
        else if (args[i] == "--note" && i + 1 < args.size()) dialogs.note = zx::Utf8ToWide(args[++i]);
        else if (args[i] == "--cancel") dialogs.cancel = true;
        else if (args[i] == "--category" && i + 2 < args.size()) {
          page.shares = true;
          page.catalogue = zx::Utf8ToWide(args[++i]);
          page.type = zx::Utf8ToWide(args[++i]);
        } else if (args[i] == "--page" && i + 1 < args.size()) pageName = args[++i];
        else if (args[i] == "--product" && i + 1 < args.size()) product = args[++i];
        else return Usage();
      }
      if (command == "share") {
        choose(CVistelleShare::kShareMenu, 0);
        // A cancelled share or a page that does not share leaves no task file, and then no line is
        // printed.
        if (!share.LastTaskFile().empty()) Line("task " + U(share.LastTaskFile()));
      } else if (command == "mail") {
        choose(CVistelleShare::kShareMenu, 2);
      } else {
        if (pageName.empty()) return Usage();
        sharetest::StandInPage plug;
        plug.pageName = zx::Utf8ToWide(pageName);
        plug.displayName = plug.pageName;
        frame.plugins = {&plug};
        frame.productPaths[plug.pageName] = zx::Utf8ToWide(product);
        // Start ran while the frame had no plug-in pages, so the menu is taken down and built
        // again with the page just added.
        share.DestroyMenu(CVistelleShare::kPlugMenu);
        share.BuildPlugMenu();
        choose(CVistelleShare::kPlugMenu, 0);
      }
    } else if (command == "gifts") {
      int chosen = -1;
      bool haveServer = false;
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--server" && i + 1 < args.size()) haveServer = ParseServer(args[++i], &server);
        else if (args[i] == "--choose" && i + 1 < args.size()) chosen = std::atoi(args[++i].c_str());
        else return Usage();
      }
      if (!haveServer) return Usage();
      share.RequestGiftModules();
      Pump();
      // Fetched after the request, since the menu is made from the module list; it may be null,
      // which both loops below test for.
      zx::vortal::Control* menu = share.Menu(CVistelleShare::kGiftMenu);
      const auto& records = share.GiftRecords();
      for (const auto& r : records) Line("gift " + U(r.title) + " " + U(r.interfaceUrl));
      for (size_t i = 0; menu && i < menu->ChildCount(); ++i) {
        zx::vortal::Ref<zx::vortal::Control> item = zx::vortal::Ref<zx::vortal::Control>::Adopt(menu->ChildAt(i));
        if (item && item->Name() == L"spLine") Line("separator " + std::to_string(i));
      }
      if (chosen >= 0) {
        // The index counts the gift items; the line is not one.
        int shown = chosen;
        // Turns the gift index into a child index: each line met on the way moves the target one
        // further. With children A, line, B and --choose 1, the line at 1 raises shown to 2, which
        // is B.
        for (size_t i = 0; menu && i < menu->ChildCount() && static_cast<int>(i) <= shown; ++i) {
          zx::vortal::Ref<zx::vortal::Control> item = zx::vortal::Ref<zx::vortal::Control>::Adopt(menu->ChildAt(i));
          if (item && item->Name() == L"spLine") ++shown;
        }
        choose(CVistelleShare::kGiftMenu, shown);
      }
    } else if (command == "progress") {
      if (args.empty()) return Usage();
      zx::vortal::Ref<zx::vortal::Control> root =
          zx::vortal::Ref<zx::vortal::Control>::Adopt(frame.GetFrameLayout()->Root());
      zx::vortal::Ref<zx::vortal::Control> element =
          zx::vortal::Ref<zx::vortal::Control>::Adopt(root->Find(L"ele_uploadex"));
      zx::vortal::Ref<zx::vortal::Control> button =
          zx::vortal::Ref<zx::vortal::Control>::Adopt(root->Find(L"btn_uploadex"));
      for (const std::string& v : args) {
        share.OnShareProgress(std::atoi(v.c_str()));
        Line(std::string("indicator ") + (element && element->IsVisible() ? "shown" : "hidden") + " " +
             (button ? U(button->Text()) : ""));
        // Asked for at every step, because the tip may not exist yet; without it, or without its
        // root, the position prints as 0 0.
        CPzUploadTips* tip = share.Tip();
        const bool shown = tip && tip->IsShown();
        const int x = tip && tip->Root() ? static_cast<int>(tip->Root()->Left()) : 0;
        const int y = tip && tip->Root() ? static_cast<int>(tip->Root()->Top()) : 0;
        Line(std::string("tip ") + (shown ? "shown " : "hidden ") + std::to_string(x) + " " + std::to_string(y));
      }
    } else {
      status = Usage();
    }
    // The share is about to be destroyed, and the frame lives on until Close.
    frame.share = nullptr;
  }
  // The observers are locals of Run and were registered by address, so they must be taken off
  // before it returns.
  zx::vortal::RemovePopupObserver(&popups);
  zx::vortal::RemoveDialogObserver(&dialogs);
  frame.Close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before Run creates the application; the final 1 replaces a value already in the
  // environment.
  setenv("ZENTRIX_UI", "headless", 1);
  Pz4DllInit(&g_anchor, nullptr);
  CPz4ImgFunc::Init();
  const int status = Run(argc, argv);
  // The shared manager, not the one runRequest makes for each request. The shutdown follows Run,
  // when the frame and the share are gone, and goes backwards through the set-up.
  CPz4WebXmlCommunicationMgr::Inst().UnInit();
  CPz4ImgFunc::UnInit();
  Pz4DllUnInit();
  return status;
}
