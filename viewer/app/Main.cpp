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

#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// Every picture the viewer shows passes through several buffers of a few
// megabytes (decoded rows, the page's picture, the window's surfaces), each
// fresh memory; on a virtual machine faulting that in 4 KB pages costs more
// than decoding the picture. Buffers up to 32 MB come from the main heap,
// whose first 256 MB may be backed by large pages (the system's own choice:
// only asked, never forced); nothing is touched here, so an unused part
// takes no memory.
void PreferLargePagesForPictures() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  constexpr size_t kLargePage = size_t{2} << 20;
  constexpr size_t kHeapPad = size_t{256} << 20;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, static_cast<int>(kHeapPad));
  // One small block grows the heap by the pad; the free space above it is
  // what later buffers are cut from.
  void* probe = std::malloc(kLargePage);
  if (!probe) return;
  const auto after = reinterpret_cast<uintptr_t>(probe) + kLargePage;
  const uintptr_t start = (after + kLargePage - 1) & ~(kLargePage - 1);
  const size_t length = (kHeapPad - 2 * kLargePage) & ~(kLargePage - 1);
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  std::free(probe);
#endif
}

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
  PreferLargePagesForPictures();
  // The font set-up the first frame waits for (reading the font
  // configuration and caches) runs while the engine starts and the picture
  // is decoded.
  std::thread fonts([] { FcInit(); });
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
  fonts.join();
  return 0;
}
