/*
 * Holds the process-wide application object: its display backend, message loops, keyboard focus,
 * callbacks and loaded resources. Create opens the backend, or runs headless without one, and
 * hooks SIGTERM into the message loop; the destructor undoes this in reverse. Events pass through
 * copied lists of observers and hooks, so callbacks may change the registrations. Resource files
 * become sets that are searched from the newest to the oldest, skipping inactive ones, so a later
 * file overrides an earlier one name by name.
 */
#include "platform/vortal/Application.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "platform/DebugOutput.h"
#include "platform/Text.h"

namespace zx::vortal {

namespace {
// Not an owning pointer: callers hold the references, and the destructor clears it.
Application* g_app = nullptr;
// Stays null in headless mode, so users of CurrentBackend must check for null.
std::unique_ptr<detail::Backend> g_backend;

// SIGTERM (a session's end, `kill`) ends the loop as a quit does, so that
// the program tears down as on a normal exit. The handler only writes a
// byte; the loop reads it. A program that handles the signal itself keeps
// its own way (a blocked signal still reaches its signalfd).
int g_termPipe[2] = {-1, -1};
struct sigaction g_oldTerm {};
bool g_termWatched = false;

void OnTerm(int) {
  // The signal can land between a failed call and the check of its errno, so the value is put
  // back.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
  errno = saved;
}

void WatchTermination() {
  struct sigaction now {};
  if (g_termWatched || ::sigaction(SIGTERM, nullptr, &now) != 0) return;
  // With SA_SIGINFO set the handler is stored in the other member, so the flag is tested first.
  // Only the default action is replaced; an ignored signal stays ignored.
  if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) return;
  // The pipe is made once and reused by later engines. Non-blocking matters at both ends: the
  // handler can't hang on a full pipe, and the read loop below stops once it is empty.
  if (g_termPipe[0] < 0 && ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &sa, &g_oldTerm) != 0) return;
  // Several signals may have queued several bytes; draining them all posts a single quit.
  g_termWatched = WatchDescriptor(g_termPipe[0], [] {
    char bytes[16];
    bool asked = false;
    while (::read(g_termPipe[0], bytes, sizeof bytes) > 0) asked = true;
    if (asked) PostQuitMessage(0);
  });
  // Without a reader the handler would swallow SIGTERM and the program would not end, so the old
  // action returns.
  if (!g_termWatched) ::sigaction(SIGTERM, &g_oldTerm, nullptr);
}

// The pipe stays watched: the last engine may go from a static destructor,
// after the thread's message queue is gone. Once the handler is given back
// nothing writes to the pipe, and the next engine's watch takes its place.
void UnwatchTermination() {
  if (!g_termWatched) return;
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
  g_termWatched = false;
}

// A missing attribute and an empty one both give an empty string. The copy is made before libxml's
// buffer is freed.
std::string Attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  if (v) xmlFree(v);
  return s;
}

// The whole text must be one finite number: "1.5" passes, while "1.5s", "inf" and an empty string
// fail.
bool Number(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return !text.empty() && !*end && std::isfinite(*v);
}

// Reads the tracks and keys of one animation element. An unknown element or property, or a bad
// number, returns false before `out` is touched; on success an animation of the same name is
// replaced.
bool LoadAnimation(const xmlNode* n, const std::filesystem::path& folder,
                   std::map<std::wstring, Ref<Animation>>* out) {
  static const std::map<std::string, int> properties = {
      {"opacity", kAnimateOpacity}, {"left", kAnimateLeft}, {"top", kAnimateTop}, {"image", kAnimateImage}};
  Ref<Animation> a = Ref<Animation>::Adopt(Animation::Create());
  for (const xmlNode* t = n->children; t; t = t->next) {
    if (t->type != XML_ELEMENT_NODE) continue;
    auto prop = properties.find(Attr(t, "property"));
    if (std::strcmp(reinterpret_cast<const char*>(t->name), "track") != 0 || prop == properties.end()) return false;
    Ref<AnimationTrack> track = Ref<AnimationTrack>::Adopt(a->AddTrack(Utf8ToWide(Attr(t, "name")), prop->second));
    for (const xmlNode* k = t->children; k; k = k->next) {
      if (k->type != XML_ELEMENT_NODE) continue;
      double time = 0, value = 0;
      if (std::strcmp(reinterpret_cast<const char*>(k->name), "key") != 0 || !Number(Attr(k, "time"), &time))
        return false;
      if (prop->second == kAnimateImage) {
        std::string f = Attr(k, "image");
        // Resource files may use backslashes in paths, which are not separators here.
        for (char& ch : f) if (ch == '\\') ch = '/';
        Ref<Image> img = Ref<Image>::Adopt(Image::FromFile(folder / f));  // a missing frame shows nothing
        track->AddImageKey(time, img.get());
      } else {
        if (!Number(Attr(k, "value"), &value)) return false;
        track->AddKey(time, value);
      }
    }
  }
  (*out)[Utf8ToWide(Attr(n, "name"))] = std::move(a);
  return true;
}
}  // namespace

namespace detail {
Backend* CurrentBackend() { return g_backend.get(); }

bool OpenBackend(std::string* why) {
  const char* ui = std::getenv("ZENTRIX_UI");
  // Succeeds with no backend set; the null g_backend is what marks headless mode.
  if (ui && std::strcmp(ui, "headless") == 0) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    *why = "DISPLAY is not set (ZENTRIX_UI=headless runs without a display)";
    return false;
  }
  g_backend = OpenX11Backend(why);
  return g_backend != nullptr;
}

void CloseBackend() { g_backend.reset(); }
}  // namespace detail

// ---- Nested loops ----
int NestedLoop::Run() {
  // A loop object can't run inside itself; a nested run needs another object.
  if (running_) return -1;
  // A handler run by DispatchMessage may drop the last outside reference, and the members are
  // still read after it returns.
  Ref<NestedLoop> keep = Ref<NestedLoop>::Share(this);
  running_ = true;
  ended_ = false;
  int code = 0;
  Msg msg;
  while (!ended_) {
    int r = GetMessage(&msg);
    if (r == 0) {
      // A quit ends this loop and, passed on, the outer ones too.
      code = static_cast<int>(msg.wParam);
      PostQuitMessage(code);
      running_ = false;
      return code;
    }
    if (r < 0) break;
    DispatchMessage(msg);
  }
  running_ = false;
  return code_;
}

// Setting the flag is not enough, since Run may be blocked in GetMessage and tests it only between
// messages.
void NestedLoop::End(int code) {
  code_ = code;
  ended_ = true;
  PostMessage(nullptr, WM_NULL, 0, 0);  // wakes the loop
}

// ---- Application ----
Application* Application::Create(void*, const wchar_t* commandLine, uint32_t flags, void*) {
  // One application per process: later calls share it with a new reference, and their command line
  // and flags are ignored.
  if (g_app) {
    g_app->AddRef();
    return g_app;
  }
  std::string why;
  if (!detail::OpenBackend(&why)) {
    DebugOutput("vortal: cannot create the application: " + why);
    return nullptr;
  }
  auto* app = new Application();
  app->flags_ = flags;
  app->commandLine_ = commandLine ? commandLine : L"";
  // Headless, or on a desktop without such settings, the members keep their initial values.
  if (detail::Backend* b = detail::CurrentBackend())
    b->InputSettings(&app->doubleClickMs_, &app->doubleClickDistance_, &app->caretBlinkMs_);
  g_app = app;
  WatchTermination();
  return app;
}

Application* Application::Current() { return g_app; }

Application::~Application() {
  if (focus_) focus_->Release();
  // The signal handler goes back before the backend closes, and g_app is cleared first so that
  // Current no longer returns this object.
  if (g_app == this) {
    UnwatchTermination();
    g_app = nullptr;
    detail::CloseBackend();
  }
}

void Application::SetOption(const std::wstring& name, intptr_t value) { options_[name] = value; }
intptr_t Application::Option(const std::wstring& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? 0 : it->second;
}

int Application::Run() { return RunMessageLoop(); }
void Application::Quit(int code) { PostQuitMessage(code); }
NestedLoop* Application::CreateNestedLoop() { return new NestedLoop(); }

// The caller receives its own reference and must release it; null when nothing has the focus.
Control* Application::Focus() {
  if (focus_) focus_->AddRef();
  return focus_;
}

void Application::SetFocusControl(Control* control) {
  if (control == focus_) return;
  // Takes over the reference focus_ held, so the old control lives until its focus-out events have
  // fired.
  Ref<Control> old = Ref<Control>::Adopt(focus_);
  focus_ = control;
  if (focus_) focus_->AddRef();
  // Both repaint: the focus mark moves.
  if (old) detail::Invalidate(old.get(), false);
  if (focus_) detail::Invalidate(focus_, false);
  if (old) {
    detail::FireSimple(old.get(), kEvFocusOut);
    if (old->GetKind() == Kind::Combo) detail::FireSimple(old.get(), kEvComboFocusOut);
  }
  // Reads focus_ anew, because a focus-out handler may have moved the focus; the reference keeps
  // the control alive through its own handlers.
  if (Ref<Control> now = Ref<Control>::Share(focus_)) {
    detail::FireSimple(now.get(), kEvFocusIn);
    if (now->GetKind() == Kind::Combo) detail::FireSimple(now.get(), kEvComboFocusIn);
  }
}

void Application::SetDoubleClick(uint32_t ms, int distance) {
  doubleClickMs_ = ms;
  doubleClickDistance_ = std::max(0, distance);
}

void Application::AddMessageObserver(MessageObserver observer, void* context) {
  if (observer) observers_.emplace_back(observer, context);
}
// Function and context must both match, and every equal registration goes, so adding a pair twice
// needs just one removal.
void Application::RemoveMessageObserver(MessageObserver observer, void* context) {
  auto& v = observers_;
  v.erase(std::remove(v.begin(), v.end(), std::make_pair(observer, context)), v.end());
}
void Application::AddHook(ApplicationHook hook, void* context) {
  if (hook) hooks_.emplace_back(hook, context);
}
void Application::RemoveHook(ApplicationHook hook, void* context) {
  auto& v = hooks_;
  v.erase(std::remove(v.begin(), v.end(), std::make_pair(hook, context)), v.end());
}

void Application::DispatchObservers(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Iterating over a copy keeps the loop valid when a callback adds or removes observers. The
  // change counts from the next message; one removed in mid-round is still called.
  auto copy = observers_;
  for (auto& [fn, ctx] : copy) fn(ctx, hwnd, message, wParam, lParam);
}

// Hooks run in the order they were added, and the first to set `handled` keeps the event from the
// later ones.
bool Application::RunHooks(Control* target, EventParam* param) {
  auto copy = hooks_;
  for (auto& [fn, ctx] : copy) {
    fn(ctx, target, param);
    if (param->handled) return true;
  }
  return false;
}

// ---- Resources ----
bool Application::LoadResourceFile(const std::filesystem::path& file, std::wstring* key) {
  xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  // Filled on the side and added only when the whole file is good, so a bad entry leaves the
  // application's resources as they were.
  ResourceSet set;
  bool ok = false;
  const xmlNode* root = xmlDocGetRootElement(doc);
  auto attr = [](const xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return s;
  };
  if (root && std::strcmp(reinterpret_cast<const char*>(root->name), "resources") == 0) {
    ok = true;
    for (const xmlNode* n = root->children; n && ok; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      std::string kind = reinterpret_cast<const char*>(n->name);
      if (kind == "string") {
        char* end = nullptr;
        std::string id = attr(n, "id");
        // Base 0 accepts decimal, hex and octal: "0x10" is 16 and "010" is 8. The id must fit a
        // byte, so 256 rejects the file.
        unsigned long v = std::strtoul(id.c_str(), &end, 0);
        xmlChar* text = xmlNodeGetContent(n);
        if (id.empty() || *end || v > 255) ok = false;
        else set.strings[static_cast<uint8_t>(v)] = Utf8ToWide(text ? reinterpret_cast<const char*>(text) : "");
        if (text) xmlFree(text);
      } else if (kind == "color") {
        std::string v = attr(n, "value");
        // Exactly eight hex digits after the '#', alpha first: "#80FF0000" becomes 0x80FF0000. The
        // short form "#FF0000" is refused.
        if (v.size() != 9 || v[0] != '#' || v.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) ok = false;
        else set.colors[Utf8ToWide(attr(n, "name"))] = static_cast<uint32_t>(std::strtoul(v.c_str() + 1, nullptr, 16));
      } else if (kind == "image") {
        std::string f = attr(n, "file");
        for (char& ch : f) if (ch == '\\') ch = '/';
        // Paths are relative to the resource file's folder. The image is not opened here, so a
        // missing file does not fail the load.
        set.images[Utf8ToWide(attr(n, "name"))] = file.parent_path() / f;
      } else if (kind == "animation") {
        ok = LoadAnimation(n, file.parent_path(), &set.animations);
      } else {
        ok = false;
      }
    }
  }
  xmlFreeDoc(doc);
  if (!ok) return false;
  // The counter moves only on success, and its keys are what ActivateResources and
  // UnregisterResources look for.
  set.key = L"res" + std::to_wstring(nextResourceKey_++);
  if (key) *key = set.key;
  resources_.push_back(std::move(set));
  return true;
}

bool Application::ActivateResources(const std::wstring& key, bool active) {
  for (auto& r : resources_)
    if (r.key == key) { r.active = active; return true; }
  return false;
}

bool Application::UnregisterResources(const std::wstring& key) {
  auto it = std::find_if(resources_.begin(), resources_.end(), [&](const ResourceSet& r) { return r.key == key; });
  if (it == resources_.end()) return false;
  resources_.erase(it);
  return true;
}

// Returns the characters copied, without the terminator, or -1 when no active set has the id. A
// null buffer asks for the full length. With size 4, "Hello" is cut to "Hel" and 3 is returned.
int Application::GetString(uint8_t id, wchar_t* buffer, size_t size) const {
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
    if (!it->active) continue;
    auto s = it->strings.find(id);
    if (s == it->strings.end()) continue;
    if (!buffer) return static_cast<int>(s->second.size());
    if (size == 0) return 0;
    size_t n = std::min(s->second.size(), size - 1);
    std::wmemcpy(buffer, s->second.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  return -1;
}

bool Application::ResolveColor(const std::wstring& name, uint32_t* argb) const {
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
    if (!it->active) continue;
    auto c = it->colors.find(name);
    if (c != it->colors.end()) { *argb = c->second; return true; }
  }
  return false;
}

// Adds a reference for the caller, so the animation outlives the removal of its resource set.
Animation* Application::FindAnimation(const std::wstring& name) const {
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
    if (!it->active) continue;
    auto a = it->animations.find(name);
    if (a != it->animations.end()) {
      a->second->AddRef();
      return a->second.get();
    }
  }
  return nullptr;
}

// An empty path means that no active set knows the name.
std::filesystem::path Application::ResolveImage(const std::wstring& name) const {
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) {
    if (!it->active) continue;
    auto c = it->images.find(name);
    if (c != it->images.end()) return c->second;
  }
  return {};
}

}  // namespace zx::vortal
