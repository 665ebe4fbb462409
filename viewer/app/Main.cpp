// Vistelle: the picture viewer. The application object (with the frame,
// the plug-ins and the page choice) is made first, then the libraries and
// the engine; the frame runs inside the engine's loop.
#include "app/VistelleApp.h"
#include "app/VistelleMain.h"
#include "app/AppDataIni.h"
#include "app/WebTaskBase.h"
#include "blog/PzBlogFrame.h"
#include "platform/vortal/ProgramDialogs.h"
#include "platform/webview/WebControlProvider.h"
#include "share/VistelleShare.h"
#include "webacct/WebLoginWindow.h"

namespace {
// An address inside the program: the module the utility library is
// initialised with, so that paths beside the program resolve.
const char g_programAnchor = 0;

std::unique_ptr<IVistelleFrameShare> MakeFrameShare(IVistelleHost* frame) {
  ShareFrameServices services;
  // The share menu's micro-blog item posts through the frame's blog client.
  services.shareToBlog = [frame] {
    if (auto* main = dynamic_cast<CVistelleMain*>(frame)) main->ShareToBlog();
  };
  services.server = [] {
    // The print service's server as the host settings name it.
    CPzWebTaskBase* settings = new CPzWebTaskBase();
    settings->RefreshServerSettings();
    settings->Release();
    const VistelleServerSettings& s = ServerSettings();
    return ShareServer{s.host, s.port, s.secure};
  };
  // Sharing to the site needs the account's e-mail: the stored login answers
  // it, else the login window over the frame.
  services.webLoginEmail = [frame] {
    CIniFileReadWrite store;
    store.SetFile(GetAppDataIni()->File());
    return webacct::ViewerWebLoginEmail(frame, store);
  };
  return std::make_unique<CVistelleShare>(frame, std::move(services));
}
}  // namespace

int main() {
  // The account pages' web control gets a real browser.
  zx::webview::InstallWebControlProvider();
  SetVistelleBlogFactory(&CreatePzBlogFrame);
  SetVistelleFrameShareFactory(MakeFrameShare);
  // The libraries' questions and messages (the micro-blog's, a refused
  // certificate's) reach the person as windows.
  zx::vortal::InstallProgramDialogs();
  CVistelleApp& app = TheVistelleApp();
  if (app.Init(&g_programAnchor)) app.Run();
  app.Exit();
  zx::vortal::RemoveProgramDialogs();
  return 0;
}
