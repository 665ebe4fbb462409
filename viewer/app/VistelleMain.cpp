/*
 * Runs the viewer's main frame: it chooses the page to show, builds the window around it, routes
 * control, window and engine messages, and opens and saves pictures. The constructor loads the
 * plug-ins and picks the page from the command line; CreateFrame then needs that choice for the
 * title, the home panel and the first picture. After that, messages arrive through WindowCallback,
 * AppObserver and OnControlEvent, which all work on currentPage_, a borrowed pointer to one of the
 * pages. currentPicture_ is the path that opening, saving and sharing have in common. Teardown
 * stores the placement and detaches the callbacks while the window still exists, and
 * ReleaseEngineObjects afterwards gives up the engine's objects.
 */
#include "app/VistelleMain.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "app/AppDataIni.h"
#include "app/VistelleApp.h"
#include "app/VistelleCmdLine.h"
#include "app/VistellePlugMgr.h"
#include "commands/FrameCommands.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "save/PictureSave.h"
#include "uilayer/SettingsIni.h"
#include "util/PZ4StrTool.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "browse/FolioviewPage.h"
#include "viewpage/VistelleViewPage.h"
#include "viewer/VistelleLocalText.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr wchar_t kLayoutName[] = L"ViewPic_MainFrame.xml";
constexpr wchar_t kPropMain[] = L"vistellemain";
constexpr wchar_t kPropExe[] = L"vistelleexe";
constexpr uint32_t kNetworkCacheMs = 20000;
constexpr uint32_t WM_ACTIVATE = 6;

// The last network answer, one for the whole process. The address is not stored with it, so within
// the cache period the answer stands for whatever address is asked about next. An empty probe or
// ticks function means the real network and the system's clock.
struct NetworkCache {
  bool valid = false;
  int result = 0;
  uint32_t tick = 0;
  NetworkProbe probe;
  std::function<uint32_t()> ticks;
};

// The factory lives inside a function so that it is built on first use, whichever static
// initializer calls the setter first.
VistelleFrameShareFactory& ShareFactory() {
  static VistelleFrameShareFactory factory;
  return factory;
}

NetworkCache& Network() {
  static NetworkCache cache;
  return cache;
}

// "host", "host:port" or an address "scheme://host[:port]/..."; the port
// follows the scheme when not given.
bool SplitAddress(const std::string& address, std::string* host, std::string* port) {
  std::string rest = address;
  *port = "80";
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    // The whole scheme has to equal "https"; "http" and others keep port 80.
    if (rest.compare(0, scheme, "https") == 0) *port = "443";
    rest = rest.substr(scheme + 3);
  }
  // The path, query or fragment goes before the search for a colon, so a colon inside it is not
  // taken for a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    *port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
  }
  // getaddrinfo wants a numeric IPv6 address without brackets: "[::1]" becomes "::1".
  if (!rest.empty() && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  *host = rest;
  // "host:" fails here, since its colon replaced the default port by an empty one.
  return !host->empty() && !port->empty();
}

// Tries the host's addresses in turn until one accepts a TCP connection; nothing is sent. The time
// limit holds for each attempt, not for the name lookup or the total: three silent addresses at
// 5000 ms can take 15 seconds.
bool ConnectWithin(const std::string& host, const std::string& port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    // A non-blocking socket makes connect return at once with EINPROGRESS, so that poll can do the
    // waiting and keep the limit.
    zx::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) continue;
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
      break;
    }
    if (errno != EINPROGRESS) continue;
    pollfd p{fd.get(), POLLOUT, 0};
    // Both a timeout (0) and a poll error (-1) give up this address and go on to the next.
    if (::poll(&p, 1, timeoutMs) != 1) continue;
    // Writable only means that the attempt has ended. SO_ERROR tells whether it ended in a
    // connection or, for instance, a refusal.
    int error = 0;
    socklen_t length = sizeof error;
    ok = ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace

// ---- The frame's rules ----

FrameArea FrameWorkArea(const zx::DesktopFacts& facts) {
  // Turns the work area's edges into an origin and a size.
  FrameArea area{facts.workArea.left, facts.workArea.top, facts.workArea.right - facts.workArea.left,
                 facts.workArea.bottom - facts.workArea.top};
  // An auto-hiding bar takes no room from the work area, so one pixel is left free along its edge.
  // With an area of 1920 by 1080 at 0,0 and the bar on top, the result is top 1 and height 1079.
  if (facts.taskBarAutoHide) {
    switch (facts.taskBarEdge) {
      case zx::TaskBarEdge::Bottom: area.height -= 1; break;
      case zx::TaskBarEdge::Top: area.height -= 1; area.top += 1; break;
      case zx::TaskBarEdge::Right: area.width -= 1; break;
      case zx::TaskBarEdge::Left: area.width -= 1; area.left += 1; break;
      default: break;
    }
  }
  return area;
}

// Gives the rectangle the window is created with. The stored one is used only if it has an extent
// and the frame was not maximised; otherwise the minimum size is centred. Were the minimum width
// 800, a work width of 1920 would give left 560 and right 1360.
FramePlacement FrameCreationPlacement(const FrameArea& work, int windowMax, const FramePlacement& stored) {
  FramePlacement p = stored;
  // Placement keys that were never written read as 0, so the extent is 0 and the default applies.
  // Width and height are judged separately.
  if (p.right - p.left == 0 || windowMax != 0) {
    p.left = (work.width - kFrameMinWidth) / 2;
    p.right = p.left + kFrameMinWidth;
  }
  if (p.bottom - p.top == 0 || windowMax != 0) {
    p.top = (work.height - kFrameMinHeight) / 2;
    p.bottom = p.top + kFrameMinHeight;
  }
  return p;
}

// Turns the pointer's position during a grip drag into a window size: x = 1000.7 gives 1005.7, cut
// to 1005. The minimum is applied before the work area, so on a screen smaller than the minimum
// the work area wins.
void FrameResizeSize(double x, double y, const FrameArea& work, int* width, int* height) {
  int w = std::max(kFrameMinWidth, static_cast<int>(std::trunc(x + 5.0)));
  int h = std::max(kFrameMinHeight, static_cast<int>(std::trunc(y + 5.0)));
  *width = std::min(w, work.width);
  *height = std::min(h, work.height);
}

// Decodes a progress message. A positive lParam is no progress and leaves *value alone; zero means
// the value is in wParam, read as signed 32 bits; a negative lParam is itself the value. So (40,
// 0) gives 40, (0xFFFFFFFF, 0) gives -1 and (40, -3) gives -3.
bool ShareProgressValue(uintptr_t wParam, intptr_t lParam, int* value) {
  if (lParam > 0) return false;
  *value = lParam == 0 ? static_cast<int>(static_cast<int32_t>(wParam)) : static_cast<int>(lParam);
  return true;
}

// Reads the UTF-16 name out of the block another program sent. The block needs no terminator: the
// name ends at the first zero unit or at the end of the data, whichever comes first.
std::wstring SharedPhotoName(const zx::CopyDataStruct& data) {
  if (!data.lpData) return {};
  // The size is capped at the agreed block and rounded down to whole two-byte units: 7 bytes count
  // as 6, at most three units.
  const size_t bytes = std::min<size_t>(data.cbData, kSharedPhotoBlockBytes) & ~size_t{1};
  const char* block = static_cast<const char*>(data.lpData);
  size_t end = 0;
  while (end + 1 < bytes && (block[end] || block[end + 1])) end += 2;
  return zx::Utf16LeToWide(std::string_view(block, end));
}

// Packs the first two bytes of the language into one number, the first one high: "en" is 101 * 256
// + 110 = 25966. Anything shorter than two bytes counts as "en"; the unsigned casts keep bytes
// above 127 from turning negative.
int UpdateLanguageNumber(const std::wstring& language) {
  std::string narrow = zx::WideToAnsi(language);
  if (narrow.size() < 2) narrow = "en";
  return static_cast<unsigned char>(narrow[0]) * 256 + static_cast<unsigned char>(narrow[1]);
}

// Each option and each value is an element of its own and no quotes are added, so blanks in the
// title or the folder stay inside their element.
std::vector<std::wstring> UpdateCheckArguments(const std::filesystem::path& folder, int mode,
                                               const std::wstring& title, const std::wstring& language) {
  return {zx::FromPath(folder / "Novator" / "Novator"),
          L"-s", std::to_wstring(mode),
          L"-d", title,
          L"-p", zx::FromPath(folder),
          L"-l", std::to_wstring(UpdateLanguageNumber(language)),
          L"-sd", L""};
}

void SetVistelleFrameShareFactory(VistelleFrameShareFactory factory) { ShareFactory() = std::move(factory); }

// An empty function brings back RealNetworkProbe. An answer already cached survives the change
// until it expires or ForgetNetworkResult is called.
void SetNetworkProbe(NetworkProbe probe) { Network().probe = std::move(probe); }
void SetNetworkTickSource(std::function<uint32_t()> ticks) { Network().ticks = std::move(ticks); }
void ForgetNetworkResult() { Network().valid = false; }

// With an address, tells whether a TCP connection to it succeeds; with null or empty text, whether
// this machine has a working interface at all. A failure at any step counts as no network.
int RealNetworkProbe(const wchar_t* address) {
  if (address && *address) {
    std::string host, port;
    if (!SplitAddress(zx::WideToUtf8(address), &host, &port)) return 0;
    return ConnectWithin(host, port, static_cast<int>(zx::Period(5000).count())) ? 1 : 0;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  int up = 0;
  // IFF_UP says only that the interface is enabled, IFF_RUNNING that it is operational too.
  // Loopback is left out because it is normally up without any network.
  for (ifaddrs* a = list; a && !up; a = a->ifa_next)
    if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK)) up = 1;
  ::freeifaddrs(list);
  return up;
}

// ---- The frame ----

struct CVistelleMain::Controls {
  // References to the layout's named controls, filled by BindControls. One stays empty when the
  // layout has no control of that name, so it is checked before it is used.
  Ref<Control> mainframe, resizeWin, minWin, maxWin, closeWin, btnOpen, btnOpenBig, panelOpenBig, btnSave, btnPlug,
      btnQQ, btnShare, btnGifts, btnPrints;
};

CVistelleMain::CVistelleMain(std::unique_ptr<CVistelleCmdLine> commandLine,
                             std::optional<std::filesystem::path> pluginFolder)
    : plugMgr_(std::make_unique<CVistellePlugMgr>(this)),
      cmdLine_(commandLine ? std::move(commandLine) : std::make_unique<CVistelleCmdLine>()),
      controls_(std::make_unique<Controls>()) {
  // The plug-ins are loaded and listed before SelectPage, which looks for the page's name in
  // plugins_.
  if (pluginFolder) plugMgr_->LoadPluginsFrom(*pluginFolder);
  else plugMgr_->LoadPlugins();
  plugMgr_->GetPages(&plugins_);
  SelectPage();
}

CVistelleMain::~CVistelleMain() { ReleaseEngineObjects(); }

// The result points into currentPicture_ and is good only until that string changes, which on the
// browser page can be the next call of this method. Callers that keep the path copy it.
const wchar_t* CVistelleMain::GetCurrentPicturePath() {
  // On the browser page the current picture is the first selected one.
  if (browserPage_ && currentPage_ == browserPage_) currentPicture_ = browserPage_->GetFirstSelectedPath();
  return currentPicture_.c_str();
}

// Each pointer is tested and cleared, so a second call, such as the destructor's after an explicit
// one, finds nothing left to do.
void CVistelleMain::ReleaseEngineObjects() {
  // The page holds controls of the engine: it goes first.
  if (browserPage_) {
    // currentPage_ holds no reference of its own; it is cleared first so that it never points to a
    // released page.
    if (currentPage_ == browserPage_) currentPage_ = nullptr;
    browserPage_->LeaveBrowser();
    browserPage_->Release();
    browserPage_ = nullptr;
  }
  if (viewPage_) {
    if (currentPage_ == viewPage_) currentPage_ = nullptr;
    // Both callbacks reach into this frame. They are taken off first, so that nothing LeaveView
    // does can change currentPicture_ or start a save.
    viewPage_->SetPathSink(nullptr);
    viewPage_->SetSaveAction(nullptr);
    viewPage_->LeaveView();
    viewPage_->Release();
    viewPage_ = nullptr;
  }
  share_.reset();
  productLink_.reset();
  if (homePanel_) {
    homePanel_->Close();
    homePanel_->Release();
    homePanel_ = nullptr;
  }
  // The control references are dropped before the layout they were found in is released.
  if (controls_) *controls_ = Controls{};
  if (workArea_) workArea_->Release();
  workArea_ = nullptr;
  if (layout_) layout_->Release();
  layout_ = nullptr;
  if (window_) {
    window_->Destroy();
    window_->Release();
  }
  window_ = nullptr;
}

// Sets currentPage_ and returns 1, or returns 0 and leaves it as it was when no page has the name.
// The order is the browser, the view page, then the plug-ins in list order, where the first match
// wins. A frame without a page is possible, hence the null checks on currentPage_ elsewhere.
int CVistelleMain::SelectPage() {
  if (!cmdLine_) return 0;
  // The browser is the default page: without "/p", or with its own name.
  auto browser = [this] {
    if (!browserPage_) browserPage_ = new browse::CFolioviewPage(this);
    currentPage_ = browserPage_;
    return 1;
  };
  if (cmdLine_->Parse() != 2) return browser();
  if (CPZ4StrTool::EqualI(L"Folioview", cmdLine_->GetPageName())) return browser();
  {
    // Otherwise the view page or a plug-in page answers the name.
    const std::wstring name = cmdLine_->GetPageName();
    // The view page has to exist before it can be asked for its name, so it is made first and
    // given up again if the name is another.
    if (!viewPage_) {
      viewPage_ = new CVistelleViewPage(this);
      // The page knows which picture is shown; save, share and blog read it here.
      viewPage_->SetPathSink([this](const std::wstring& path) { currentPicture_ = path; });
      // Ctrl+S saves as the tool bar's button does: the picture only once named.
      viewPage_->SetSaveAction([this] { SaveViewPicture([this] { return viewPage_->GetResultDib(); }); });
      viewPage_->SetDecodeAhead(true);
    }
    if (CPZ4StrTool::EqualI(viewPage_->GetPageName(), name)) {
      currentPage_ = viewPage_;
      return 1;
    }
    // From here on a non-null viewPage_ means that the view page was the one chosen; GetCurrentDib
    // and SetPictureDib rely on that.
    viewPage_->Release();
    viewPage_ = nullptr;
    for (IVistellePage* page : plugins_) {
      const wchar_t* pageName = page->GetPageName();
      if (pageName && CPZ4StrTool::EqualI(pageName, name)) {
        currentPage_ = page;
        return 1;
      }
    }
    return 0;
  }
  return 0;
}

// Finds the window's title in three steps: the fallback text when no page gives a name, the
// product's name for the viewer's own pages, and the page's own name for a plug-in.
std::wstring CVistelleMain::FrameTitle() {
  std::wstring title;
  if (currentPage_) {
    const wchar_t* name = currentPage_->GetDisplayName();
    // wcsnlen stops after 259 characters, so a longer name is cut without being read to its end.
    if (name) title.assign(name, wcsnlen(name, 259));
  }
  if (title.empty()) return VistelleLocalText(this, "IDD_FRAME_TITLE", kFallbackTitle);
  // The viewer's own pages go by the product's name, which the tables give
  // in the language in use; a plug-in page names itself.
  if (currentPage_ == viewPage_ || currentPage_ == browserPage_)
    return VistelleLocalText(this, "IDD_VIEWER_TITLE", title.c_str()).substr(0, 259);
  return title;
}

// Builds the window and everything attached to it, in an order later steps depend on. Returns 0
// when the layout or the window can't be made; the home panel, sharing, blog and first picture are
// optional and don't change the result.
int CVistelleMain::CreateFrame() {
  StartUpdateCheck(1);
  if (layout_) layout_->Release();
  layout_ = TheVistelleApp().LoadLayout(kLayoutName);
  if (!layout_) return 0;
  {
    // Adopt takes over the reference that Root returns. workArea_ is a plain pointer instead, so
    // its reference is given back by hand in ReleaseEngineObjects.
    Ref<Control> root = Ref<Control>::Adopt(layout_->Root());
    workArea_ = root ? root->Find(L"workarea") : nullptr;
  }

  const FrameArea work = FrameWorkArea(zx::GetDesktopFacts());
  CPz4AppDataIni* ini = GetAppDataIni();
  const FramePlacement stored{ini->ReadInt(kVistelleSection, kKeyWindowLeft, 0),
                              ini->ReadInt(kVistelleSection, kKeyWindowTop, 0),
                              ini->ReadInt(kVistelleSection, kKeyWindowRight, 0),
                              ini->ReadInt(kVistelleSection, kKeyWindowBottom, 0)};
  // The maximise flag defaults to 1, so a first start gets the centred minimum rectangle here and
  // is maximised later by RestoreWindowPlacement.
  const FramePlacement placed =
      FrameCreationPlacement(work, ini->ReadInt(kVistelleSection, kKeyWindowMax, 1), stored);
  const int left = placed.left, top = placed.top, right = placed.right, bottom = placed.bottom;
  // Kept even if the frame is about to be maximised: this is the rectangle a later Restore goes
  // back to.
  normalLeft_ = left, normalTop_ = top, normalRight_ = right, normalBottom_ = bottom;

  const std::wstring title = FrameTitle();
  window_ = zx::vortal::Window::Create(TheVistelleApp().GetEngineApp(), 0, kFrameStyle, title.c_str(), left, top,
                                       right - left, bottom - top, nullptr);
  if (!window_) return 0;
  window_->AttachUi(layout_);
  // The title row says what the window manager and task bars say.
  {
    Ref<Control> root = Ref<Control>::Adopt(layout_->Root());
    if (Ref<Control> drawn = Ref<Control>::Adopt(root ? root->Find(L"_title") : nullptr)) drawn->SetText(title.c_str());
  }
  window_->Show(zx::vortal::kShowNormal);
  // WindowCallback finds the frame through this property, so it has to be set before the callback
  // is installed.
  window_->SetProperty(kPropMain, reinterpret_cast<intptr_t>(this));
  window_->SetSharedProperty(kPropExe, 1);
  window_->SetMessageCallback(&CVistelleMain::WindowCallback, this);

  EnterPage();
  if (currentPage_) {
    int suppressHome = 0;
    // The page may set suppressHome to keep the home panel away; its intro is then not used.
    const wchar_t* intro = currentPage_->GetBeginMakeLayout(&suppressHome);
    if (suppressHome == 0 && !homePanel_) {
      homePanel_ = new CVistelleHomePanel(this);
      if (homePanel_->Show(intro)) homePanel_->SetVisible(1);
    }
  }
  BindControls(true);
  if (ShareFactory()) {
    share_ = ShareFactory()(this);
    if (share_) share_->OnFrameCreated();
  }
  // Needs the window and the controls found by BindControls, since it sets the maximise button and
  // the grip as well.
  RestoreWindowPlacement();
  if (zx::vortal::Application* app = GetEngineApp()) {
    app->AddMessageObserver(&CVistelleMain::AppObserver, this);
    observing_ = true;
  }
  // Posted rather than called: the uploader starts when OnMsgWndMessage receives the message, not
  // in the middle of building the frame.
  Thread_PostMessage(WM_START_UPLOADER, 0, 0);
  UpdateResizeGrip();
  if (!blog_) {
    if (VistelleBlogFactory make = GetVistelleBlogFactory())
      blog_ = make({this, [] { return CheckNetwork(nullptr, 0); }, GetAppDataSettings()->File()});
  }

  if (cmdLine_ && currentPage_) {
    std::vector<std::wstring> files;
    bool opened = false;
    // The page may refuse to change its picture. Of several pictures only the first becomes the
    // current one here.
    if (cmdLine_->GetAssetFiles(&files) > 0 && currentPage_->QueryChangePicture()) {
      currentPicture_ = files.front();
      opened = true;
    }
    Ref<Control> root = Ref<Control>::Adopt(layout_->Root());
    if (Ref<Control> command = Ref<Control>::Adopt(root ? root->Find(L"_pzpagecommand") : nullptr)) command->Show();
    // The view page answers 1 without a picture too: the panel goes only
    // when the command line brought one.
    if (OpenInPage() && opened && homePanel_) homePanel_->SetVisible(0);
  }
  return 1;
}

// Each of the viewer's own pages has an entry call of its own; a plug-in page is asked CanEnter
// first, and 0 means it was not entered.
int CVistelleMain::EnterPage() {
  if (!currentPage_) return 0;
  if (browserPage_ && currentPage_ == browserPage_) return browserPage_->EnterBrowser();
  if (viewPage_ && currentPage_ == viewPage_) {
    viewPage_->EnterView();
    // The edit flag is passed on once the view has been entered, also when it is 0.
    if (cmdLine_) viewPage_->EnterEdit(cmdLine_->IsEdit());
    return 1;
  }
  return currentPage_->CanEnter() ? currentPage_->Enter() : 0;
}

// Binding looks the controls up first; unbinding uses the references kept from then. So the
// unbinding call has to come before ReleaseEngineObjects empties them.
void CVistelleMain::BindControls(bool bind) {
  if (bind) {
    Ref<Control> root = Ref<Control>::Adopt(layout_ ? layout_->Root() : nullptr);
    auto find = [&](const wchar_t* name) { return Ref<Control>::Adopt(root ? root->Find(name) : nullptr); };
    Controls& c = *controls_;
    c.mainframe = find(L"mainframe");
    c.resizeWin = find(L"_ResizeWin");
    c.minWin = find(L"_MinWin");
    c.maxWin = find(L"_MaxWin");
    c.closeWin = find(L"_closeWin");
    c.btnOpen = find(L"_btn_OPEN");
    c.btnOpenBig = find(L"_btn_OPEN_BIG");
    c.panelOpenBig = find(L"_Panel_OPEN_BIG");
    c.btnSave = find(L"_btn_save");
    c.btnPlug = find(L"_btn_plug");
    c.btnQQ = find(L"_btn_QQ");
    c.btnShare = find(L"_btn_sharetofridends");
    c.btnGifts = find(L"_btn_gifts");
    c.btnPrints = find(L"_btn_photoprints");
  }
  using zx::vortal::kEvClick;
  const Controls& c = *controls_;
  // One table serves both directions, which keeps each Unbind matched to its Bind. A new event
  // needs a row here as well as a branch in HandleEvent.
  const std::pair<Control*, uint32_t> table[] = {
      {c.minWin.get(), kEvClick},
      {c.maxWin.get(), kEvClick},
      {c.closeWin.get(), kEvClick},
      {c.btnOpen.get(), kEvClick},
      {c.btnOpenBig.get(), kEvClick},
      {c.resizeWin.get(), kEvClick},
      {c.resizeWin.get(), zx::vortal::kEvDrag},
      {c.mainframe.get(), zx::vortal::kEvDoubleClick},
      {c.mainframe.get(), zx::vortal::kEvLeftDown},
      {c.mainframe.get(), zx::vortal::kEvDrag},
      {c.mainframe.get(), zx::vortal::kEvPressQuery},
      {c.btnSave.get(), kEvClick},
      {c.btnPlug.get(), kEvClick},
      {c.btnPlug.get(), zx::vortal::kEvNotify},
      {c.btnQQ.get(), kEvClick},
      {c.btnShare.get(), kEvClick},
      {c.btnShare.get(), zx::vortal::kEvNotify},
      {c.btnGifts.get(), kEvClick},
      {c.btnGifts.get(), zx::vortal::kEvNotify},
      {c.btnPrints.get(), kEvClick},
  };
  for (const auto& [control, event] : table) {
    if (!control) continue;
    if (bind) control->Bind(event, this, &CVistelleMain::OnControlEvent);
    else control->Unbind(event, this, &CVistelleMain::OnControlEvent);
  }
}

void CVistelleMain::OnControlEvent(void* context, Control* sender, EventParam* param) {
  static_cast<CVistelleMain*>(context)->HandleEvent(sender, param);
}

// Checked means the frame has its normal size, unchecked that it is maximised. Without the button
// this is false, as if maximised.
bool CVistelleMain::MaxChecked() const { return controls_->maxWin && controls_->maxWin->IsChecked(); }

void CVistelleMain::Maximise() {
  if (window_) window_->Show(zx::vortal::kShowMaximized);
}

void CVistelleMain::Restore() {
  // Set before Show, since the WM_SIZE that follows looks at it to put the normal rectangle back.
  restorePending_ = true;
  if (window_) window_->Show(zx::vortal::kShowRestore);
}

// Picks the action by sender and event id; a pair without a branch is ignored.
void CVistelleMain::HandleEvent(Control* sender, EventParam* param) {
  using namespace zx::vortal;
  const Controls& c = *controls_;
  const uint32_t id = param->id;
  if (sender == c.minWin.get() && id == kEvClick) {
    if (window_) window_->Show(kShowMinimized);
  } else if (sender == c.maxWin.get() && id == kEvClick) {
    // On a click the button's check is taken as the state wanted: checked restores, unchecked
    // maximises.
    if (MaxChecked()) Restore();
    else Maximise();
    UpdateResizeGrip();
  } else if (sender == c.closeWin.get() && id == kEvClick) {
    OnClose();
  } else if ((sender == c.btnOpen.get() || sender == c.btnOpenBig.get()) && id == kEvClick) {
    OpenPictureDialog();
  } else if (sender == c.resizeWin.get() && id == kEvDrag) {
    ResizeDrag(*param);
  } else if (sender == c.mainframe.get()) {
    if (id == kEvDoubleClick) {
      // A double-click on the frame does not go through the button, so here the check is still the
      // old state: a normal frame is maximised, and the check is then set to match.
      if (MaxChecked()) {
        Maximise();
        c.maxWin->SetChecked(false);
      } else {
        Restore();
        if (c.maxWin) c.maxWin->SetChecked(true);
      }
      UpdateResizeGrip();
    } else if (id == kEvLeftDown) {
      // The place of the press inside the window, which MoveDrag holds under the pointer.
      // haveDown_ keeps a drag without an earlier press from moving the window.
      downX_ = static_cast<int>(param->x);
      downY_ = static_cast<int>(param->y);
      haveDown_ = true;
    } else if (id == kEvDrag) {
      MoveDrag(*param);
    } else if (id == kEvPressQuery) {
      param->flag |= 0x100;
      param->handled = true;
    }
  } else if (sender == c.btnSave.get() && id == kEvClick) {
    if (currentPage_ && currentPage_ == viewPage_) {
      // The view page's whole picture is decoded (and turned) only once a
      // name was chosen, and not at all for a picture only turned.
      if (viewPage_->CurrentPicture()) SaveViewPicture([this] { return viewPage_->GetResultDib(); });
    } else if (currentPage_) {
      // GetResultDib hands over a reference, which is released here after the save; SavePictureAs
      // only borrows it.
      if (IPzDib* dib = currentPage_->GetResultDib()) {
        SavePictureAs(dib);
        dib->Release();
      }
    }
  } else if (sender == c.btnQQ.get() && id == kEvClick) {
    CopyPictureToClipboard(0);
  } else if (sender == c.btnGifts.get() && id == kEvClick) {
    constexpr wchar_t kGiftPage[] = L"https://www.craftory.com/diygift.aspx";
    if (giftModules_.empty()) share_ ? share_->OpenGiftPage(kGiftPage) : void(zx::ShellOpen(kGiftPage));
  } else if (sender == c.btnPrints.get() && id == kEvClick) {
    MakeProduct(0);
  }
}

void CVistelleMain::MoveDrag(const EventParam& param) {
  if (!window_ || !haveDown_) return;
  // A maximised frame can't be dragged. Without a maximise button there is no such state to ask,
  // and the drag goes on.
  if (controls_->maxWin && !MaxChecked()) return;
  // The pointer on the screen less where the press fell in the window. A
  // motion's own coordinates are relative to the window as the X server had
  // it when it made the event: one made before our last move and handled
  // after it would count that move twice.
  zx::vortal::ScreenPoint cursor;
  if (zx::vortal::GetCursorPos(&cursor)) {
    window_->Move(cursor.x - downX_, cursor.y - downY_);
    return;
  }
  // Used when the pointer's screen position can't be had: the window moves by the pointer's
  // distance from the press. With the window at 100, the press at 30 and the pointer at 45.5, x is
  // 100 + 15.5, cut to 115.
  int l, t, w, h;
  window_->GetRect(&l, &t, &w, &h);
  const int x = static_cast<int>(std::trunc(l - (downX_ - param.x)));
  const int y = static_cast<int>(std::trunc(t - (downY_ - param.y)));
  window_->Move(x, y);
}

// Only the size changes; the top left corner stays. The work area is read anew on each drag event,
// so a change of the desktop counts at once.
void CVistelleMain::ResizeDrag(const EventParam& param) {
  if (!window_) return;
  int width, height;
  FrameResizeSize(param.x, param.y, FrameWorkArea(zx::GetDesktopFacts()), &width, &height);
  window_->Resize(width, height);
  window_->SetCursor(zx::vortal::kCursorSizeNWSE);
}

void CVistelleMain::UpdateResizeGrip() {
  if (controls_->maxWin && controls_->resizeWin) controls_->resizeWin->SetVisible(MaxChecked());
}

// Applies the stored state at start. The flag runs opposite to the button: 1 or a missing key is
// maximised and unchecked, 0 is the normal size and checked.
void CVistelleMain::RestoreWindowPlacement() {
  CPz4AppDataIni* ini = GetAppDataIni();
  const int max = ini->ReadInt(kVistelleSection, kKeyWindowMax, 1);
  if (controls_->maxWin) controls_->maxWin->SetChecked(max == 0);
  if (controls_->resizeWin) controls_->resizeWin->SetVisible(max == 0);
  if (max != 0) {
    Maximise();
    return;
  }
  int left = ini->ReadInt(kVistelleSection, kKeyWindowLeft, 0);
  int right = ini->ReadInt(kVistelleSection, kKeyWindowRight, 0);
  int top = ini->ReadInt(kVistelleSection, kKeyWindowTop, 0);
  int bottom = ini->ReadInt(kVistelleSection, kKeyWindowBottom, 0);
  // Without a usable stored rectangle the window stays where CreateFrame put it.
  if (right - left <= 0 || bottom - top <= 0) return;
  normalLeft_ = left, normalTop_ = top, normalRight_ = right, normalBottom_ = bottom;
  if (right - left < kFrameMinWidth) right = left + kFrameMinWidth;
  if (bottom - top < kFrameMinHeight) bottom = top + kFrameMinHeight;
  if (window_) {
    window_->Move(left, top);
    window_->Resize(right - left, bottom - top);
  }
}

// Has to run while the window and its controls still exist. A maximised frame's rectangle is
// written too, but FrameCreationPlacement ignores it while the flag is 1.
void CVistelleMain::SaveWindowPlacement() {
  int l = 0, t = 0, w = 0, h = 0;
  // Without a window four zeros are written, which the next start reads as no placement.
  if (window_) window_->GetRect(&l, &t, &w, &h);
  CPz4AppDataIni* ini = GetAppDataIni();
  if (controls_->maxWin) ini->WriteInt(kVistelleSection, kKeyWindowMax, MaxChecked() ? 0 : 1);
  ini->WriteInt(kVistelleSection, kKeyWindowLeft, l);
  ini->WriteInt(kVistelleSection, kKeyWindowRight, l + w);
  ini->WriteInt(kVistelleSection, kKeyWindowTop, t);
  ini->WriteInt(kVistelleSection, kKeyWindowBottom, t + h);
}

intptr_t CVistelleMain::WindowCallback(void*, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                       bool* handled) {
  intptr_t result = 0;
  // The frame comes from the window's property, not from the context. Once Teardown has removed
  // the property, late messages end here with 0.
  auto* frame = reinterpret_cast<CVistelleMain*>(zx::GetWindowProperty(hwnd, kPropMain));
  if (!frame) return 0;
  frame->OnFrameMessage(hwnd, message, wParam, lParam, &result);
  // A page that answers a message (the close while its question is open)
  // keeps the engine from handling it.
  if (result && handled) *handled = true;
  // Any other close (the window manager's, another program's) is the close
  // button's, with its questions; the frame is not destroyed under the program.
  if (message == zx::WM_CLOSE && !result) {
    frame->OnClose();
    if (handled) *handled = true;
  }
  return result;
}

// The frame does its own part first, then passes the message to the current page, whatever it was.
// The answer travels in *result; the return value is 0 in all cases.
int CVistelleMain::OnFrameMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                  intptr_t* result) {
  switch (message) {
    case zx::vortal::WM_SIZE:
      if (wParam == 0 && restorePending_ && window_) {
        // Cleared before the window is moved and resized, as those calls can bring another
        // WM_SIZE, which would otherwise do the same again.
        restorePending_ = false;
        window_->Move(normalLeft_, normalTop_);
        window_->Resize(normalRight_ - normalLeft_, normalBottom_ - normalTop_);
      }
      // Maximised or restored by the window manager: the button and the
      // grip follow (checked is the restored frame).
      if (window_ && controls_->maxWin) {
        const bool maximized = window_->ShowState() == zx::vortal::kShowMaximized;
        // The check is the opposite of maximised, so equal values mean that the two disagree. A
        // change made through the button already agrees and passes by.
        if (maximized == MaxChecked()) {
          controls_->maxWin->SetChecked(!maximized);
          UpdateResizeGrip();
        }
      }
      break;
    case zx::vortal::WM_GETMINMAXINFO:
      if (lParam) {
        const FrameArea work = FrameWorkArea(zx::GetDesktopFacts());
        auto* info = reinterpret_cast<int32_t*>(lParam);  // reserved, max size, max position, min track, max track
        info[2] = work.width, info[3] = work.height;
        info[4] = work.left, info[5] = work.top;
        // The frame's own minimum: a minimum of the whole work area would
        // hold the restored window at the maximised size.
        info[6] = std::min(kFrameMinWidth, work.width), info[7] = std::min(kFrameMinHeight, work.height);
        info[8] = work.width, info[9] = work.height;
      }
      break;
    case zx::WM_COPYDATA:
      if (lParam) {
        const auto* data = reinterpret_cast<const zx::CopyDataStruct*>(lParam);
        // The name is kept for the progress messages that follow; data with another tag leaves it
        // unchanged.
        if (data->dwData == kSharedPhotoCopyData) sharedPhotoName_ = SharedPhotoName(*data);
      }
      break;
    case WM_PICSHARE_PROGRESS: {
      int value = 0;
      if (ShareProgressValue(wParam, lParam, &value)) OnShareProgress(sharedPhotoName_, value);
      break;
    }
    case zx::WM_CLOSE:
    case WM_ACTIVATE:
      // The blog's login window is found by its title alone. Comparing it with hwnd keeps a
      // message from being sent back to the window it came from.
      if (zx::Hwnd blog = zx::FindWindow(nullptr, L"BlogLogin"); blog && blog != hwnd)
        zx::SendMessage(blog, message, message == zx::WM_CLOSE ? 0 : wParam, message == zx::WM_CLOSE ? 0 : lParam);
      break;
    default: break;
  }
  if (currentPage_) currentPage_->OnFrameMessage(hwnd, message, wParam, lParam, result);
  return 0;
}

void CVistelleMain::OnShareProgress(const std::wstring&, int value) {
  lastShareProgress_ = value;
  ++shareProgressCalls_;
  if (share_) share_->OnShareProgress(value);
}

void CVistelleMain::SetGiftModules(std::vector<VistelleGiftModule> modules) {
  giftModules_ = std::move(modules);
  if (share_) share_->SetGiftModules(giftModules_);
}

void CVistelleMain::AppObserver(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  static_cast<CVistelleMain*>(context)->OnAppMessage(hwnd, message, wParam, lParam);
}

// Shows the sizing cursor while the pointer is over the visible grip, by watching the
// application's mouse moves for this window.
void CVistelleMain::OnAppMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t, intptr_t lParam) {
  if (message != zx::vortal::WM_MOUSEMOVE || !window_ || hwnd != window_->Handle() || !controls_->resizeWin) return;
  if (!controls_->resizeWin->IsVisible()) return;
  double x = zx::vortal::PointParamX(lParam), y = zx::vortal::PointParamY(lParam);
  // The message gives window coordinates and the grip's rectangle is compared in layout
  // coordinates, so the point is converted first. The right and bottom edges count as outside.
  window_->WindowToLayout(&x, &y);
  double l, t, w, h;
  controls_->resizeWin->WindowRect(&l, &t, &w, &h);
  if (x >= l && y >= t && x < l + w && y < t + h) window_->SetCursor(zx::vortal::kCursorSizeNWSE);
}

// Receives what was posted with Thread_PostMessage. Each message is marked as handled, also one
// that starts nothing.
LRESULT CVistelleMain::OnMsgWndMessage(HWND, uint32_t message, WPARAM, LPARAM, BOOL* handled) {
  if (message == WM_START_UPLOADER) StartUploader();
  if (handled) *handled = 1;
  return 0;
}

int CVistelleMain::StartUploader() {
  std::wstring app;
  CPzPath::GetAppPath(app);
  const std::filesystem::path folder = zx::ToPath(app);
  return zx::StartProcess({zx::FromPath(folder / "Ordaxis" / "Ordova")}, folder) ? 1 : 0;
}

// The title handed on is the current page's name, or empty when there is no page or it has none.
int CVistelleMain::StartUpdateCheck(int mode) {
  std::wstring exe;
  CPzPath::GetExeFileName(exe);
  const std::filesystem::path folder = zx::ToPath(exe).parent_path();
  std::wstring language;
  CVistelleApp::GetLanguage(&language);
  std::wstring title;
  if (currentPage_) {
    if (const wchar_t* name = currentPage_->GetDisplayName()) title = name;
  }
  return zx::StartProcess(UpdateCheckArguments(folder, mode, title, language), folder) ? 1 : 0;
}

// Answers 0 or 1, from the cache while it is fresh; a failure is kept just like a success. A
// non-zero force asks again and renews the cache.
int CVistelleMain::CheckNetwork(const wchar_t* address, int force) {
  NetworkCache& cache = Network();
  const uint32_t now = cache.ticks ? cache.ticks() : zx::TickCount();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms. An age of exactly 20000 ms still counts as fresh.
  if (!force && cache.valid && now - cache.tick <= kNetworkCacheMs) return cache.result;
  cache.result = (cache.probe ? cache.probe(address) : RealNetworkProbe(address)) ? 1 : 0;
  cache.tick = now;
  cache.valid = true;
  return cache.result;
}

// The page may refuse, and then nothing has changed. Otherwise it is closed and forgotten, so a
// second close neither asks again nor closes it twice; the message loop is then told to end, while
// the window stays until Teardown hides it.
void CVistelleMain::OnClose() {
  if (currentPage_) {
    if (!currentPage_->QueryClose()) return;
    currentPage_->Close();
    currentPage_ = nullptr;
  }
  zx::PostQuitMessage(0);
}

// Detaches the frame from the engine in order: message sources and stored state first, then the
// helpers and pages, the window last. The engine objects themselves stay until
// ReleaseEngineObjects.
int CVistelleMain::Teardown() {
  if (observing_) {
    if (zx::vortal::Application* app = GetEngineApp()) app->RemoveMessageObserver(&CVistelleMain::AppObserver, this);
    observing_ = false;
  }
  if (productLink_) productLink_->CloseTip();
  // Comes before the window is hidden and while the maximise button can still be asked for its
  // state.
  SaveWindowPlacement();
  share_.reset();
  BindControls(false);
  blog_.reset();
  if (homePanel_) homePanel_->Close();
  // Unloading leaves the pointers in plugins_, and possibly currentPage_, without a page behind
  // them; both are cleared below before the window is touched.
  plugMgr_->UnloadPlugins();
  plugins_.clear();
  if (viewPage_) viewPage_->LeaveView();
  if (browserPage_) browserPage_->LeaveBrowser();
  currentPage_ = nullptr;
  if (window_) {
    // The callback and the property go before the window is hidden, so the messages hiding causes
    // no longer reach the frame.
    window_->SetMessageCallback(nullptr, nullptr);
    zx::RemoveWindowProperty(window_->Handle(), kPropMain);
    window_->Show(zx::vortal::kShowHide);
  }
  return 1;
}

CPz4AppDataIni* CVistelleMain::GetAppDataSettings() { return GetAppDataIni(); }

// ---- Micro-blog ----

namespace {
VistelleBlogFactory g_blogFactory = nullptr;
}  // namespace

// Takes effect only if set before CreateFrame, which reads it once. Without a factory there is no
// blog_, and the blog calls below do nothing or answer 0 or empty text.
void SetVistelleBlogFactory(VistelleBlogFactory factory) { g_blogFactory = factory; }
VistelleBlogFactory GetVistelleBlogFactory() { return g_blogFactory; }

void CVistelleMain::ShareToBlog() {
  if (blog_) blog_->ShareToBlog();
}
int CVistelleMain::BlogLogin(const wchar_t* account, const wchar_t* password, std::wstring* error) {
  return blog_ ? blog_->BlogLogin(account, password, error) : 0;
}
int CVistelleMain::BlogLogout() { return blog_ ? blog_->BlogLogout() : 0; }
std::wstring CVistelleMain::GetBlogNickName() { return blog_ ? blog_->GetBlogNickName() : std::wstring(); }
int CVistelleMain::OpenBlogProfile() { return blog_ ? blog_->OpenBlogProfile() : 0; }
int CVistelleMain::FollowOfficialBlog() { return blog_ ? blog_->FollowOfficialBlog() : 0; }

// ---- IVistelleHost ----

const void* CVistelleMain::GetInstance() { return TheVistelleApp().GetInstance(); }
CPz4SettingsIni* CVistelleMain::GetSettings() { return GetSettingsIni(); }
zx::Hwnd CVistelleMain::GetFrameHwnd() { return window_ ? window_->Handle() : nullptr; }
zx::vortal::Ui* CVistelleMain::LoadLayout(const wchar_t* layoutName) {
  return TheVistelleApp().LoadLayout(layoutName);
}
zx::vortal::Application* CVistelleMain::GetEngineApp() { return TheVistelleApp().GetEngineApp(); }

// The pointer is into language_, which each call fills anew.
const wchar_t* CVistelleMain::GetLanguage() {
  CVistelleApp::GetLanguage(&language_);
  return language_.c_str();
}

int CVistelleMain::GetText(const char* textId, wchar_t* buffer, int size, const CVistelleStringTable* table) {
  return CVistelleApp::GetText(textId, buffer, size, table);
}

// Returns the path now shown, or empty text when the page refuses or the dialog is cancelled; in
// both cases the picture stays as it was. The pointer is into currentPicture_.
const wchar_t* CVistelleMain::OpenPictureDialog() {
  // The view page asks its save question itself once the picture is chosen
  // (and only if it changes): asking here too would ask twice.
  if (currentPage_ && currentPage_ != viewPage_ && !currentPage_->QueryChangePicture()) return L"";
  const std::wstring chosen =
      commands::ChoosePictureToOpen(GetFrameHwnd(), commands::OpenDialogFolder(GetCurrentPicturePath()));
  if (chosen.empty()) return L"";
  // Set before OpenInPage, which passes this path to the browser page.
  currentPicture_ = chosen;
  if (currentPage_) {
    Ref<Control> root = Ref<Control>::Adopt(layout_ ? layout_->Root() : nullptr);
    if (Ref<Control> command = Ref<Control>::Adopt(root ? root->Find(L"_pzpagecommand") : nullptr)) command->Show();
    if (OpenInPage() && homePanel_) homePanel_->SetVisible(0);
    // Kept by its save question, the view page stays on its picture, and so does the frame.
    if (currentPage_ == viewPage_ && !viewPage_->GetCurrentPath().empty()) currentPicture_ = viewPage_->GetCurrentPath();
  }
  return currentPicture_.c_str();
}

// Callers make sure that currentPage_ is not null; the last line uses it unchecked.
int CVistelleMain::OpenInPage() {
  // The browser page's current picture is its selection: it gets the chosen one.
  if (browserPage_ && currentPage_ == browserPage_) return browserPage_->OpenPictureFile(currentPicture_);
  return currentPage_->OpenPicture();
}

// Borrows dib; the caller still releases its own reference. Returns 1 only for a file really
// saved, so 0 covers a cancelled save as well as a failed one.
int CVistelleMain::SavePictureAs(IPzDib* dib) {
  if (!dib) return 0;
  if (currentPage_ && currentPage_ == viewPage_) return SaveViewPicture([dib] {
    // A picture source hands out a reference of its own, as GetResultDib does, so the borrowed dib
    // gets an extra one each time it is asked for.
    dib->AddRef();
    return dib;
  });
  // A copy, because the returned pointer is into currentPicture_, which may change while the save
  // asks its questions.
  const std::wstring current = GetCurrentPicturePath();
  return save::SavePicture(this, dib, current, std::nullopt, save::EngineQuestions(this)).kind ==
                 save::SaveOutcome::Kind::kSaved
             ? 1
             : 0;
}

// Saves through a callback, so the pixels are produced only if the save asks for them. Needs a
// non-null viewPage_.
int CVistelleMain::SaveViewPicture(const save::PictureSource& picture) {
  // The view page's picture that was only turned can be saved without decoding.
  std::optional<save::TurnedSource> turned;
  save::TurnedSource source;
  // turned stays empty unless the page confirms that its picture was only turned; the save then
  // has to use the callback.
  if (viewPage_->GetTurnedSource(&source.path, &source.quarterTurns, &source.width, &source.height)) turned = source;
  // The page's own picture: while Open asks about the edits, the frame
  // already names the chosen one.
  const save::SaveOutcome outcome =
      save::SavePicture(this, picture, viewPage_->GetCurrentPath(), turned, save::EngineQuestions(this));
  const bool saved = outcome.kind == save::SaveOutcome::Kind::kSaved;
  if (saved) {
    // The page is told only after a real save, so a cancelled or failed one leaves its edits
    // marked as unsaved.
    viewPage_->NoteSaved();
    viewPage_->NoteFileWritten(outcome.target);
  }
  return saved ? 1 : 0;
}

int CVistelleMain::CopyPictureToClipboard(intptr_t) { return commands::CopyResultToClipboard(this, currentPage_); }

int CVistelleMain::ShowComingSoon(intptr_t) {
  zx::vortal::ShowMessageBox(L"Come on soon...", L"", 0);
  return 1;
}
int CVistelleMain::ShowComingSoon2(intptr_t) { return ShowComingSoon(0); }

// The view page answers whenever there is one, even after OnClose has cleared currentPage_;
// otherwise the current page's result is used.
IPzDib* CVistelleMain::GetCurrentDib() {
  if (viewPage_) return viewPage_->GetCurrentDib();
  return currentPage_ ? currentPage_->GetResultDib() : nullptr;
}

IPzDib* CVistelleMain::GetCurrentItemDib() { return viewPage_ ? viewPage_->GetCurrentItemDib() : nullptr; }

int CVistelleMain::SetPictureDib(IPzDib* dib, intptr_t second) {
  return viewPage_ ? viewPage_->SetPicture(dib, reinterpret_cast<const unsigned char*>(second)) : 0;
}

int CVistelleMain::ReservedQuery(intptr_t, intptr_t, int* out) {
  if (out) *out = 0;
  return 0;
}

// Copies the pointers only: the pages still belong to the plug-in manager and are gone after
// Teardown.
int CVistelleMain::GetPlugins(std::vector<IVistellePage*>* pages) {
  if (!pages) return 0;
  *pages = plugins_;
  return static_cast<int>(pages->size());
}

std::wstring CVistelleMain::GetProductPath(const std::wstring& name) { return home::ProductPath(name); }

int CVistelleMain::MakeProduct(intptr_t) {
  // Made on first use and then kept, so MakeProduct and WritePicPathFile work on the same object;
  // Teardown closes its tip only if it was made.
  if (!productLink_) productLink_ = std::make_unique<CVistelleProductLink>(this);
  productLink_->MakeProduct();
  return 1;
}

int CVistelleMain::WritePicPathFile() {
  if (!productLink_) productLink_ = std::make_unique<CVistelleProductLink>(this);
  return productLink_->WritePicPathFile();
}
