#include "platform/webview/WebView.h"

#include "platform/webview/PageLines.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/DebugOutput.h"
#include "platform/Dialogs.h"
#include "platform/curl/CurlSupport.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/Events.h"

namespace zx::webview {

namespace {

constexpr uint32_t kMsgLoaded = 0x8000 + 41;  // wParam: 1 loaded, 0 failed
constexpr uint32_t kMsgEmbed = 0x8000 + 42;   // the embedding site's events
constexpr uint32_t kMsgLater = 0x8000 + 43;   // runs the tasks given to Later
// The browser's longest line (a page's call, which the browser caps to this)
// and what one wake of the loop reads of them.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kReadBytes = 64 * 1024;
// How long a browser whose socket closed may take to end before it is
// killed: it ends at once when it reads the close.
constexpr std::chrono::milliseconds kEndBound{1000};

// Shown in the host item where a page was, once its browser program has
// ended, in the language of the program's dialogs.
const wchar_t* StoppedText() {
  return zx::ChineseUserLanguage() ? L"页面已停止响应，下次打开时会重新载入。"
                                   : L"The page stopped working. It is loaded again when it is opened next.";
}

bool Headless() {
  const char* ui = std::getenv("ZENTRIX_UI");
  return ui && std::strcmp(ui, "headless") == 0;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (static_cast<wchar_t>(std::towlower(text[i])) != prefix[i]) return false;
  return true;
}

struct WebAddress {
  bool secure = false;
  std::wstring host;
  uint16_t port = 0;
  std::wstring path;
};

bool SplitAddress(std::wstring_view url, WebAddress* out) {
  size_t at;
  if (StartsWithNoCase(url, L"https://")) {
    out->secure = true;
    at = 8;
  } else if (StartsWithNoCase(url, L"http://")) {
    at = 7;
  } else {
    return false;
  }
  const size_t slash = url.find_first_of(L"/?#", at);
  std::wstring_view authority = url.substr(at, slash == std::wstring_view::npos ? url.npos : slash - at);
  std::wstring_view rest = slash == std::wstring_view::npos ? L"/" : url.substr(slash);
  if (authority.find(L'@') != std::wstring_view::npos || authority.empty()) return false;
  out->port = out->secure ? 443 : 80;
  const size_t colon = authority.rfind(L':');
  if (colon != std::wstring_view::npos && authority.find(L']', colon) == std::wstring_view::npos) {
    const std::wstring digits(authority.substr(colon + 1));
    wchar_t* end = nullptr;
    const long port = std::wcstol(digits.c_str(), &end, 10);
    if (digits.empty() || *end || port <= 0 || port > 65535) return false;
    out->port = static_cast<uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  out->host.assign(authority);
  out->path.assign(rest);
  if (const size_t hash = out->path.find(L'#'); hash != std::wstring::npos) out->path.resize(hash);
  if (out->path.empty() || out->path[0] != L'/') out->path.insert(0, L"/");
  return true;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

int StopWhenAsked(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// What a stand-in fetch gives: the final status (redirects followed, web
// addresses only), or 0 when nothing came back or it was stopped. With
// bytes to post they go as the body, typed as the real browser types them.
int FetchStatus(const std::wstring& address, const std::string& post, std::atomic<bool>* stopped) {
  if (!curl::GlobalInit()) return 0;
  curl::Easy easy(curl_easy_init());
  if (!easy) return 0;
  const std::string url = WideToUtf8(address);
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, StopWhenAsked);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, stopped);
  curl_slist* headers = nullptr;
  if (!post.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, post.data());
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  }
  const std::shared_ptr<const std::string> bundle = curl::VerifyPeer(e, CurrentTlsSettings());
  const CURLcode result = curl_easy_perform(e);
  curl_slist_free_all(headers);
  if (result != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

// "script <hex address> <hex name> <count> <arg>..." from the browser program.
std::optional<PageCall> ParseCallLine(const std::string& line) {
  std::vector<std::string> words;
  for (size_t at = 7; at <= line.size();) {
    const size_t end = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() < 3) return std::nullopt;
  std::optional<std::string> address = UnhexText(words[0]), name = UnhexText(words[1]);
  if (!address || !name) return std::nullopt;
  PageCall call;
  call.address = Utf8ToWide(*address);
  call.name = Utf8ToWide(*name);
  const size_t count = std::strtoul(words[2].c_str(), nullptr, 10);
  if (count != words.size() - 3) return std::nullopt;
  for (size_t i = 3; i < words.size(); ++i) {
    const std::string& w = words[i];
    PageValue v;
    if (w.rfind("s:", 0) == 0) {
      std::optional<std::string> text = UnhexText(std::string_view(w).substr(2));
      if (!text) return std::nullopt;
      v.kind = PageValue::Kind::Text;
      v.text = Utf8ToWide(*text);
    } else if (w.rfind("i:", 0) == 0) {
      v.kind = PageValue::Kind::Number;
      v.number = std::atoi(w.c_str() + 2);
    } else if (w == "b:0" || w == "b:1") {
      v.kind = PageValue::Kind::Boolean;
      v.number = w == "b:1";
    }
    call.arguments.push_back(std::move(v));
  }
  return call;
}

std::string ZoomLine(double level) {
  char text[48];
  std::snprintf(text, sizeof text, "zoom %.4f", level);
  // The browser reads a C-locale number.
  for (char* c = text; *c; ++c)
    if (*c == ',') *c = '.';
  return text;
}

}  // namespace

std::filesystem::path WebDataFolder() { return KnownFolder(Folder::LocalAppData) / "Zentrix" / "WebView"; }

std::filesystem::path CookieStoreFile() { return WebDataFolder() / "cookies.sqlite"; }

bool IsWebAddress(std::wstring_view address) {
  return StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://");
}

// Lives as long as the view or a fetch that still runs for it.
struct CWebView::State {
  Hwnd host = nullptr;
  vortal::Control* control = nullptr;  // instead of host, for a web control
  std::function<void(int)> onReport;   // the control's load reports
  Hwnd notifier = nullptr;  // message window on the UI thread that hears the fetch
  bool browser = false;
  bool shown = false;
  bool reportedFailure = false;
  bool died = false;                 // the browser program ended by itself: the host says so
  bool hooked = false;               // our procedure is the host item's
  WindowProc hostProc;               // the host item's procedure before ours
  // The stand-in's fetch.
  std::atomic<bool> stopped{false};
  std::thread fetch;
  // The browser program.
  int fd = -1;
  ChildProcess child;
  vortal::EmbedSite* site = nullptr;
  std::string pending;
  // In `pending`: where the next line starts, and how far no line end lies
  // beyond it (a nested loop inside a line's handler reads on from there).
  size_t consumed = 0, searched = 0;
  std::vector<std::string> declared;  // "name ..." lines, sent to each new browser
  std::function<void(const PageCall&)> onCall;
  std::function<void()> onGone;
  std::function<void()> onTitle;
  std::vector<std::function<void()>> later;
  double zoom = 1.0;
  // Set when the view goes: its owner's handlers are not called again, also
  // by a callback already running (stopping the browser may end the owner).
  bool detached = false;

  // Calls a handler of the owner through a copy, which the handler may
  // replace or clear while it runs.
  template <class F, class... A>
  void Fire(const F& handler, A&&... args) {
    if (detached || !handler) return;
    F copy = handler;
    copy(std::forward<A>(args)...);
  }

  Hwnd ReportTarget() const;
  bool SendLine(const std::string& line);
  void Fail();
  void Loaded(int status);
  void StopFetch();
  bool StartBrowser(std::weak_ptr<State> weak);
  void StopBrowser();
  void Ended();
  void ShowDied(bool on);
  void UnhookHost();
  void OnLine(const std::string& line);
};

Hwnd CWebView::State::ReportTarget() const { return vortal::ctl::Parent(host); }

void CWebView::State::Fail() {
  if (!browser) return;
  if (onReport) {
    // A web control keeps its browser for the next load. The report comes
    // from the loop: a refused address fails inside the owner's call.
    shown = false;
    later.push_back([this] {
      if (browser) Fire(onReport, 0);
    });
    PostMessage(notifier, kMsgLater, 0, 0);
    return;
  }
  browser = false;
  shown = false;
  StopFetch();
  StopBrowser();
  if (reportedFailure) return;
  reportedFailure = true;
  PostMessage(ReportTarget(), WM_PAGE_REPORT, 0, 0);
}

void CWebView::State::Loaded(int status) {
  if (!browser) return;
  shown = true;
  if (onReport) {
    Fire(onReport, status);
    return;
  }
  vortal::ctl::Invalidate(host);  // the next frame maps the page over the host
  SendMessage(ReportTarget(), WM_PAGE_REPORT, 1, 0);
}

void CWebView::State::StopFetch() {
  stopped = true;  // the transfer ends at its next progress call
  if (fetch.joinable()) fetch.join();
}

bool CWebView::State::StartBrowser(std::weak_ptr<State> weak) {
  // Beside the program, or one folder up for programs that live in a
  // folder of their own below the suite's.
  std::filesystem::path program = ProgramFolder() / "zx-webview";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) program = ProgramFolder().parent_path() / "zx-webview";
  if (!std::filesystem::is_regular_file(program, ec)) return false;
  site = control ? vortal::EmbedSite::Create(control, notifier, kMsgEmbed)
                 : vortal::EmbedSite::CreateForItem(host, notifier, kMsgEmbed, [weak] {
                     std::shared_ptr<State> s = weak.lock();
                     return s && s->shown;
                   });
  if (!site) return false;
  // One store for every view; only this user may read its cookies.
  const std::filesystem::path data = WebDataFolder();
  std::error_code made;
  std::filesystem::create_directories(data, made);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all, made);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    StopBrowser();
    return false;
  }
  std::vector<std::wstring> argv{FromPath(program), L"--fd", L"3", L"--data", FromPath(data)};
  const TlsSettings tls = CurrentTlsSettings();
  if (!tls.extraCaFile.empty()) {
    argv.push_back(L"--ca-file");
    argv.push_back(FromPath(tls.extraCaFile));
  }
  const bool started = StartProcessKeeping(argv, {}, {pair[1]}, child);
  close(pair[1]);
  fd = pair[0];
  if (!started) {
    StopBrowser();
    return false;
  }
  WatchDescriptor(fd, [weak] {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->fd < 0) return;
    char buffer[kReadBytes];
    const ssize_t n = recv(s->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // The browser program ended, or talks past every line's cap: a web
    // control's browser is gone for good, page shown or not.
    auto gone = [&s] {
      if (s->onReport) {
        s->StopBrowser();
        s->browser = false;
        s->shown = false;
        s->Fire(s->onGone);
        return;
      }
      s->Ended();
    };
    if (n <= 0) return gone();
    // Only new bytes are searched for line ends; each line is taken before
    // its handler runs, which may read on in a nested loop.
    const int ownFd = s->fd, ownPid = s->child.pid();
    s->pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = s->pending.find('\n', std::max(s->consumed, s->searched))) != std::string::npos;) {
      const std::string line = s->pending.substr(s->consumed, end - s->consumed);
      s->consumed = end + 1;
      s->OnLine(line);
      // Stopping the browser dropped what it had sent.
      if (s->fd != ownFd || s->child.pid() != ownPid) return;
    }
    s->pending.erase(0, s->consumed);
    s->consumed = 0;
    s->searched = s->pending.size();
    if (s->pending.size() > kMaxLine) {
      zx::DebugOutput(L"web view: the browser's line passed its cap; the browser is dropped");
      gone();
    }
  });
  return true;
}

// The browser program ended by itself: its process is reaped, the host item
// says the page stopped, and the next Navigate starts a new one. A page not
// yet shown has failed; one that showed is simply gone.
void CWebView::State::Ended() {
  StopBrowser();
  const bool wasShown = shown;
  shown = false;
  ShowDied(true);
  if (wasShown) {
    Fire(onGone);
  } else if (!reportedFailure) {
    zx::DebugOutput(L"web view: the browser program ended before the page showed");
    reportedFailure = true;
    PostMessage(ReportTarget(), WM_PAGE_REPORT, 0, 0);
  }
}

void CWebView::State::UnhookHost() {
  if (!std::exchange(hooked, false) || !host || !IsWindow(host)) return;
  WindowProc previous = std::exchange(hostProc, nullptr);
  vortal::ctl::Subclass(host, previous ? std::move(previous) : WindowProc(vortal::ctl::DefaultProc));
}

void CWebView::State::ShowDied(bool on) {
  if (died == on || !host) return;
  died = on;
  vortal::ctl::Invalidate(host);
}

void CWebView::State::OnLine(const std::string& line) {
  if (line.rfind("plug ", 0) == 0) {
    // The page's window, taken into the site over the host item.
    const unsigned long id = std::strtoul(line.c_str() + 5, nullptr, 10);
    if (site && id) site->Embed(static_cast<uint32_t>(id));
  } else if (line.rfind("loaded ", 0) == 0) {
    const int status = std::atoi(line.c_str() + 7);
    if (status > 0 && status < 400) Loaded(status);
    else if (onReport && browser) Fire(onReport, status);  // the control tells the owner the status
    else Fail();
  } else if (line == "failed") {
    zx::DebugOutput(L"web view: the browser could not load the page");
    Fail();
  } else if (line == "title") {
    Fire(onTitle);
  } else if (line.rfind("script ", 0) == 0 && onCall) {
    if (std::optional<PageCall> call = ParseCallLine(line)) Fire(onCall, *call);
  }
}

bool CWebView::State::SendLine(const std::string& text) {
  const std::string line = text + "\n";
  if (fd < 0 || line.find_first_of("\r\n") != line.size() - 1) return false;
  return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

void CWebView::State::StopBrowser() {
  if (fd >= 0) {
    UnwatchDescriptor(fd);
    close(fd);  // the program ends when its socket closes
    fd = -1;
  }
  pending.clear();
  consumed = searched = 0;
  // Reaped here, not later: a program that ends right after its view would
  // leave a browser still ending behind, a zombie nobody collects.
  if (child.valid() && !child.Wait(kEndBound)) {
    EndProcess(child.pid());
    child.Wait();
  }
  child = ChildProcess();
  // Cleared first: the last release of a control's site can end the view.
  if (vortal::EmbedSite* gone = std::exchange(site, nullptr)) gone->Release();
}

CWebView::CWebView() : state_(std::make_shared<State>()) {}

CWebView::~CWebView() {
  // A fetch or a browser callback may still hold the state: it must not reach
  // an owner that is gone.
  state_->detached = true;
  state_->later.clear();
  Destroy();
  state_->UnhookHost();
  if (state_->notifier) DestroyWindow(state_->notifier);
}

bool CWebView::CreateInControl(vortal::Control* control, std::function<void(int status)> report) {
  if (!control || !report) return false;
  state_->control = control;
  state_->onReport = std::move(report);
  return Attach();
}

bool CWebView::Create(Hwnd host) {
  if (!host || !IsWindow(host)) return false;
  state_->UnhookHost();
  state_->host = host;
  // The host item draws the stopped page's message over its own face.
  std::weak_ptr<State> weak = state_;
  state_->hostProc = vortal::ctl::Subclass(host, [weak](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    std::shared_ptr<State> s = weak.lock();
    const intptr_t result = s && s->hostProc ? s->hostProc(h, m, w, l) : vortal::ctl::DefaultProc(h, m, w, l);
    if (m == vortal::WM_PAINT && s && s->died && s->browser)
      if (auto* pc = reinterpret_cast<vortal::PaintContext*>(w)) {
        const int margin = 8;
        pc->SetTextColor(0x404040);
        pc->DrawWrapped({margin, margin, pc->Width() - margin, pc->Height() - margin}, StoppedText());
      }
    return result;
  });
  state_->hooked = true;
  return Attach();
}

bool CWebView::Attach() {
  state_->browser = true;
  state_->reportedFailure = false;
  if (!state_->notifier) {
    std::weak_ptr<State> weak = state_;
    state_->notifier = CreateMessageWindow(L"ZxWebViewNotifier", L"", [weak](Hwnd h, uint32_t m, uintptr_t w,
                                                                           intptr_t l) -> intptr_t {
      if (m == kMsgEmbed && w == vortal::kEmbedEnded) {
        // A control's site holds its control: once the page's window or the
        // control's window is gone, the site goes, and with it that hold.
        SetTimer(nullptr, 0, 0, [weak](Hwnd, uint32_t, uintptr_t id, uint32_t) {
          KillTimer(nullptr, id);
          std::shared_ptr<State> s = weak.lock();
          if (!s || !s->control || !s->site) return;
          s->StopBrowser();
          if (!s->browser) return;
          s->browser = false;
          s->shown = false;
          s->Fire(s->onGone);
        });
        return 0;
      }
      if (m == kMsgLater) {
        std::shared_ptr<State> s = weak.lock();
        if (!s) return 0;
        std::vector<std::function<void()>> tasks;
        tasks.swap(s->later);
        for (const std::function<void()>& task : tasks)
          if (!s->detached) task();
        return 0;
      }
      if (m != kMsgLoaded) return DefWindowProc(h, m, w, l);
      if (std::shared_ptr<State> s = weak.lock()) {
        if (s->fetch.joinable()) s->fetch.join();
        if (w) s->Loaded(static_cast<int>(l));
        else if (s->onReport && s->browser && l > 0) s->Fire(s->onReport, static_cast<int>(l));
        else s->Fail();
      }
      return 0;
    });
  }
  return true;
}

void CWebView::SetAddress(std::wstring address) { address_ = std::move(address); }

void CWebView::Navigate() {
  State& s = *state_;
  if (!s.browser) return;
  WebAddress parts;  // checked only: no user name, a usable port
  if (!IsWebAddress(address_) || !SplitAddress(address_, &parts)) {
    zx::DebugOutput(L"web view: refused a page address that is not http or https");
    s.Fail();
    return;
  }
  if (!Headless()) {
    // Without the browser program or a display that can host it, the view
    // reports a failed page at once instead of leaving its dialog waiting.
    const bool fresh = s.fd < 0;
    if (fresh && s.died) {
      // A browser that ended by itself is started again, as a new one.
      s.ShowDied(false);
      s.reportedFailure = false;
    }
    if (fresh && !s.StartBrowser(state_)) {
      zx::DebugOutput(L"web view: the browser program could not be started");
      s.Fail();
      return;
    }
    s.shown = false;
    if (fresh) {
      for (const std::string& name : s.declared) s.SendLine(name);
      if (s.zoom != 1.0) s.SendLine(ZoomLine(s.zoom));
    }
    const std::string line =
        post_.empty() ? "navigate " + WideToUtf8(address_) : "post " + WideToUtf8(address_) + " " + HexText(post_);
    if (!s.SendLine(line)) s.Fail();
    return;
  }
  s.StopFetch();
  s.stopped = false;
  s.shown = false;
  Hwnd notifier = s.notifier;
  State* raw = &s;
  s.fetch = std::thread([address = address_, post = post_, notifier, raw] {
    const int status = FetchStatus(address, post, &raw->stopped);
    if (!raw->stopped) PostMessage(notifier, kMsgLoaded, status > 0 && status < 400 ? 1 : 0, status);
  });
}

void CWebView::DeclareName(const std::string& name, char kind, const std::string& value) {
  if (name.empty() || name.size() > 64 || !std::strchr("nbs", kind) || kind == 0) return;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return;
  const std::string line = "name " + name + " " + kind + " " + HexText(value);
  // A running browser hears it now; a new one when it starts.
  state_->declared.push_back(line);
  if (state_->fd >= 0) state_->SendLine(line);
}

void CWebView::SetCallHandler(std::function<void(const PageCall&)> handler) { state_->onCall = std::move(handler); }

void CWebView::SetGoneHandler(std::function<void()> handler) { state_->onGone = std::move(handler); }

void CWebView::Later(std::function<void()> task) {
  if (!state_->notifier) return;
  state_->later.push_back(std::move(task));
  PostMessage(state_->notifier, kMsgLater, 0, 0);
}

void CWebView::SetTitleHandler(std::function<void()> handler) { state_->onTitle = std::move(handler); }

void CWebView::SetZoom(double level) {
  if (!(level >= 0.1 && level <= 10)) return;
  state_->zoom = level;
  if (state_->fd >= 0) state_->SendLine(ZoomLine(level));
}

double CWebView::Zoom() const { return state_->zoom; }

void CWebView::Destroy() {
  state_->browser = false;
  state_->shown = false;
  state_->StopFetch();
  state_->StopBrowser();
}

bool CWebView::HasBrowser() const { return state_->browser; }

bool CWebView::IsShown() const { return state_->shown; }

}  // namespace zx::webview
