#include "x11/X11InputMethod.h"

#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imclient.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace zx::vortal::detail {

namespace {

// The server's name in an XMODIFIERS value ("@im=NAME"), or "" when it names none.
std::string ServerName(const char* modifiers) {
  if (!modifiers) return {};
  const char* at = std::strstr(modifiers, "@im=");
  if (!at) return {};
  at += 4;
  const char* end = std::strchr(at, '@');
  return end ? std::string(at, end) : std::string(at);
}

class XimClient final : public X11InputMethod {
 public:
  explicit XimClient(Hooks hooks) : hooks_(std::move(hooks)) {}
  ~XimClient() override {
    if (im_) {
      xcb_xim_close(im_);
      xcb_xim_destroy(im_);
    }
  }

  bool Start(xcb_connection_t* conn, int screen, const std::string& server) {
    xcb_compound_text_init();
    // The library takes the modifier form, as XMODIFIERS writes it.
    const std::string name = "@im=" + server;
    im_ = xcb_xim_create(conn, screen, name.c_str());
    if (!im_) return false;
    static const xcb_xim_im_callback callbacks = {
        .set_event_mask = &XimClient::OnEventMask,
        .forward_event = &XimClient::OnForward,
        .commit_string = &XimClient::OnCommit,
        .geometry = nullptr,
        .preedit_start = nullptr,
        .preedit_draw = &XimClient::OnPreeditDraw,
        .preedit_caret = &XimClient::OnPreeditCaret,
        .preedit_done = &XimClient::OnPreeditDone,
        .status_start = nullptr,
        .status_draw_text = nullptr,
        .status_draw_bitmap = nullptr,
        .status_done = nullptr,
        .sync = nullptr,
        .disconnected = &XimClient::OnDisconnected,
    };
    xcb_xim_set_im_callback(im_, &callbacks, this);
    xcb_xim_set_use_utf8_string(im_, true);
    dispatching_ = true;
    const bool opened = xcb_xim_open(im_, &XimClient::OnOpen, true, this);
    dispatching_ = false;
    Run();
    return opened;
  }

  bool Filter(xcb_generic_event_t* ev) override {
    if (!im_) return false;
    dispatching_ = true;
    const bool own = xcb_xim_filter_event(im_, ev);
    dispatching_ = false;
    Run();
    return own;
  }

  bool Forward(xcb_key_press_event_t* ev) override {
    if (!open_) return false;
    auto it = contexts_.find(ev->event);
    if (it == contexts_.end() || !it->second.ic) return false;
    const bool press = (ev->response_type & 0x7F) == XCB_KEY_PRESS;
    if (!(forwardMask_ & (press ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE))) return false;
    const xcb_xic_t ic = it->second.ic;
    if (calls_.empty() && !waiting_ && !dispatching_) {
      if (!xcb_xim_forward_event(im_, ic, ev)) return false;
      ++held_[ic];
      return true;
    }
    // Behind a request of ours: sent once it is answered, or handed back
    // as it was should the server not take it then.
    ++held_[ic];
    calls_.push_back({[this, ic, key = *ev]() mutable {
                        if (!xcb_xim_forward_event(im_, ic, &key)) OnForward(im_, ic, &key, this);
                        return false;
                      },
                      *ev});
    Run();
    return true;
  }

  void Focus(xcb_window_t window, bool in) override {
    if (!in) {
      if (focused_ == window) focused_ = 0;
      auto it = contexts_.find(window);
      if (open_ && it != contexts_.end() && it->second.ic) {
        const xcb_xic_t ic = it->second.ic;
        Call([this, ic] { return xcb_xim_unset_ic_focus(im_, ic), false; });
      }
      return;
    }
    focused_ = window;
    if (!open_ || !style_) return;
    auto it = contexts_.find(window);
    if (it == contexts_.end()) {
      Create(window);
    } else if (it->second.ic) {
      const xcb_xic_t ic = it->second.ic;
      Call([this, ic] { return xcb_xim_set_ic_focus(im_, ic), false; });
    }
  }

  void Spot(xcb_window_t window, int x, int y) override {
    auto it = contexts_.find(window);
    if (!open_ || it == contexts_.end()) return;
    Context& c = it->second;
    if (c.spotSent && c.spotX == x && c.spotY == y) return;
    c.spotSent = true;  // a context still being made gets it when it is there
    c.spotX = x, c.spotY = y;
    if (c.ic && TakesSpot()) SendSpot(c);
  }

  void Forget(xcb_window_t window) override {
    if (focused_ == window) focused_ = 0;
    auto it = contexts_.find(window);
    if (it == contexts_.end()) return;
    if (open_ && it->second.ic) Retire(it->second.ic);
    contexts_.erase(it);
  }

 private:
  struct Context {
    xcb_xic_t ic = 0;  // 0 while the server makes it
    std::wstring composing;
    size_t caret = 0;
    bool spotSent = false;
    int spotX = 0, spotY = 0;
  };

  // A closed window's context goes only once the server has handed back
  // the keys it was given for it. Destroyed under such a key (the release
  // of the Return that closed a dialog), the context leaves the server
  // waiting for our word that the key was taken, which it then ignores, and
  // it hands back no key of any window after that. Each question about the
  // context is answered after the keys the server holds for it are handed
  // back, or before when it waits for such a word: it is asked again while
  // keys are out, a few times at most (keys it composed with stay with it).
  void Retire(xcb_xic_t ic) {
    retiring_[ic] = 0;
    Ask(ic);
  }

  void Ask(xcb_xic_t ic) {
    Call([this, ic] {
      if (xcb_xim_get_ic_values(im_, ic, &XimClient::OnAsked, this, XCB_XIM_XNFilterEvents, nullptr)) return true;
      Destroy(ic);
      return false;
    });
  }

  void Destroy(xcb_xic_t ic) {
    retiring_.erase(ic);
    held_.erase(ic);
    Call([this, ic] { return xcb_xim_destroy_ic(im_, ic, &XimClient::OnDestroyed, this); });
  }

  static void OnDestroyed(xcb_xim_t*, xcb_xic_t, void* data) { static_cast<XimClient*>(data)->waiting_ = false; }

  static void OnAsked(xcb_xim_t*, xcb_xic_t ic, xcb_im_get_ic_values_reply_fr_t*, void* data) {
    auto* self = static_cast<XimClient*>(data);
    self->waiting_ = false;
    auto it = self->retiring_.find(ic);
    if (!self->open_ || it == self->retiring_.end()) return;
    if (self->held_[ic] > 0 && ++it->second < kAsks) self->Ask(ic);
    else self->Destroy(ic);
  }

  // Where the server shows what is composed at a place we give, it takes the caret's place.
  bool TakesSpot() const { return style_ & (XCB_IM_PreeditCallbacks | XCB_IM_PreeditPosition); }

  void SendSpot(const Context& c) {
    const xcb_xic_t ic = c.ic;
    xcb_point_t spot{static_cast<int16_t>(c.spotX), static_cast<int16_t>(c.spotY)};
    Call([this, ic, spot]() mutable {
      xcb_xim_nested_list attributes = xcb_xim_create_nested_list(im_, XCB_XIM_XNSpotLocation, &spot, nullptr);
      if (!attributes.data) return false;
      const bool sent = xcb_xim_set_ic_values(im_, ic, &XimClient::OnSpotSet, this, XCB_XIM_XNPreeditAttributes,
                                              &attributes, nullptr);
      std::free(attributes.data);
      return sent;
    });
  }

  static void OnSpotSet(xcb_xim_t*, xcb_xic_t, void* data) { static_cast<XimClient*>(data)->waiting_ = false; }

  // The library keeps what it is given while one of its requests waits for
  // the server's answer, and sends it only when it is given more: a key
  // forwarded then waited, unseen, for the next one. So nothing goes to it
  // while a request of ours is unanswered, nor from inside its callbacks;
  // each call goes once the one before it has its answer. A call returns
  // true when it sent a request whose answer is to come.
  struct Pass {
    std::function<bool()> call;
    std::optional<xcb_key_press_event_t> key;  // a key for the server
  };

  void Call(std::function<bool()> call) {
    calls_.push_back({std::move(call), std::nullopt});
    Run();
  }

  void Run() {
    while (open_ && !dispatching_ && !waiting_ && !calls_.empty()) {
      Pass next = std::move(calls_.front());
      calls_.pop_front();
      waiting_ = next.call();
    }
  }

  // The server went: keys it never saw go back to the program.
  void DropCalls() {
    std::deque<Pass> dropped;
    dropped.swap(calls_);
    waiting_ = false;
    for (Pass& p : dropped)
      if (p.key && hooks_.key) hooks_.key(&*p.key);
  }

  struct Pending {
    XimClient* self;
    xcb_window_t window;
  };

  void Create(xcb_window_t window) {
    contexts_[window] = Context{};
    pending_.push_back({this, window});
    Pending* pending = &pending_.back();
    Call([this, pending, window, style = style_]() mutable {
      xcb_window_t w = window;
      if (xcb_xim_create_ic(im_, &XimClient::OnCreated, pending, XCB_XIM_XNInputStyle, &style, XCB_XIM_XNClientWindow,
                            &w, XCB_XIM_XNFocusWindow, &w, nullptr))
        return true;
      pending_.remove_if([pending](const Pending& p) { return &p == pending; });
      if (auto it = contexts_.find(window); it != contexts_.end() && !it->second.ic) contexts_.erase(it);
      return false;
    });
  }

  Context* Find(xcb_xic_t ic, xcb_window_t* window) {
    for (auto& [w, c] : contexts_)
      if (c.ic == ic) {
        *window = w;
        return &c;
      }
    return nullptr;
  }

  std::wstring Text(const char* bytes, size_t length) {
    if (xcb_xim_get_encoding(im_) == XCB_XIM_UTF8_STRING) return Utf8ToWide(std::string(bytes, length));
    size_t outLength = 0;
    char* utf8 = xcb_compound_text_to_utf8(bytes, length, &outLength);
    if (!utf8) return {};
    std::wstring text = Utf8ToWide(std::string(utf8, outLength));
    std::free(utf8);
    return text;
  }

  void Show(xcb_window_t window, const Context& c) {
    if (hooks_.compose) hooks_.compose(window, c.composing, std::min(c.caret, c.composing.size()));
  }

  static void OnOpen(xcb_xim_t* im, void* data) {
    auto* self = static_cast<XimClient*>(data);
    self->open_ = true;
    self->contexts_.clear();
    self->held_.clear();
    self->retiring_.clear();
    self->DropCalls();
    // Contexts are made once the server has said which styles it offers.
    self->Call([self, im] {
      if (xcb_xim_get_im_values(im, &XimClient::OnStyles, self, XCB_XIM_XNQueryInputStyle, nullptr)) return true;
      self->UseStyle(kFallbackStyle);
      return false;
    });
  }

  static void OnStyles(xcb_xim_t*, xcb_im_get_im_values_reply_fr_t* reply, void* data) {
    auto* self = static_cast<XimClient*>(data);
    self->waiting_ = false;
    uint32_t style = kFallbackStyle;
    if (reply && reply->im_attribute_returned.size > 0) {
      const xcb_im_ximattribute_fr_t& a = reply->im_attribute_returned.items[0];
      style = ChooseStyle(a.value, a.value_length);
    }
    self->UseStyle(style);
  }

  void UseStyle(uint32_t style) {
    style_ = style;
    if (focused_) Create(focused_);
  }

  // The program draws what is being composed at its caret where the server
  // lets it (as toolkits' entries do); else the server shows it in a window
  // of its own at the caret, or wherever it likes. XIMStyles: a count, two
  // unused bytes, then the styles, in our byte order.
  static uint32_t ChooseStyle(const uint8_t* value, size_t length) {
    if (!value || length < 4) return kFallbackStyle;
    uint16_t count = 0;
    std::memcpy(&count, value, 2);
    count = static_cast<uint16_t>(std::min<size_t>(count, (length - 4) / 4));
    std::vector<uint32_t> offered(count);
    if (count) std::memcpy(offered.data(), value + 4, size_t{count} * 4);
    for (uint32_t preedit : {XCB_IM_PreeditCallbacks, XCB_IM_PreeditPosition, XCB_IM_PreeditNothing})
      for (uint32_t status : {XCB_IM_StatusNothing, XCB_IM_StatusNone})
        if (std::find(offered.begin(), offered.end(), preedit | status) != offered.end()) return preedit | status;
    return kFallbackStyle;
  }

  static void OnCreated(xcb_xim_t* im, xcb_xic_t ic, void* data) {
    auto* pending = static_cast<Pending*>(data);
    XimClient* self = pending->self;
    const xcb_window_t window = pending->window;
    self->waiting_ = false;
    self->pending_.remove_if([pending](const Pending& p) { return &p == pending; });
    auto it = self->contexts_.find(window);
    if (it == self->contexts_.end()) {
      // The window went while the server made its context.
      if (ic) self->Destroy(ic);
      return;
    }
    it->second.ic = ic;
    if (!ic) {
      self->contexts_.erase(it);
      return;
    }
    if (self->focused_ == window) self->Call([im, ic] { return xcb_xim_set_ic_focus(im, ic), false; });
    if (it->second.spotSent && self->TakesSpot()) self->SendSpot(it->second);
  }

  static void OnEventMask(xcb_xim_t*, xcb_xic_t, uint32_t forwardMask, uint32_t, void* data) {
    static_cast<XimClient*>(data)->forwardMask_ = forwardMask;
  }

  static void OnForward(xcb_xim_t*, xcb_xic_t ic, xcb_key_press_event_t* ev, void* data) {
    auto* self = static_cast<XimClient*>(data);
    if (auto it = self->held_.find(ic); it != self->held_.end() && it->second > 0) --it->second;
    if (self->hooks_.key) self->hooks_.key(ev);
  }

  static void OnCommit(xcb_xim_t*, xcb_xic_t ic, uint32_t, char* str, uint32_t length, uint32_t*, size_t,
                       void* data) {
    auto* self = static_cast<XimClient*>(data);
    xcb_window_t window = 0;
    if (!str || !length || !self->Find(ic, &window)) return;
    const std::wstring text = self->Text(str, length);
    if (!text.empty() && self->hooks_.commit) self->hooks_.commit(window, text);
  }

  static void OnPreeditDraw(xcb_xim_t*, xcb_xic_t ic, xcb_im_preedit_draw_fr_t* frame, void* data) {
    auto* self = static_cast<XimClient*>(data);
    xcb_window_t window = 0;
    Context* c = self->Find(ic, &window);
    if (!c) return;
    // The frame replaces a run of the composed text; status bit 1 says it brings no text.
    std::wstring text;
    if (!(frame->status & 1) && frame->preedit_string)
      text = self->Text(reinterpret_cast<const char*>(frame->preedit_string), frame->length_of_preedit_string);
    const size_t first = std::min<size_t>(frame->chg_first, c->composing.size());
    const size_t length = std::min<size_t>(frame->chg_length, c->composing.size() - first);
    c->composing.replace(first, length, text);
    c->caret = frame->caret;
    self->Show(window, *c);
  }

  static void OnPreeditCaret(xcb_xim_t*, xcb_xic_t ic, xcb_im_preedit_caret_fr_t* frame, void* data) {
    auto* self = static_cast<XimClient*>(data);
    xcb_window_t window = 0;
    if (Context* c = self->Find(ic, &window)) {
      c->caret = frame->position;
      self->Show(window, *c);
    }
  }

  static void OnPreeditDone(xcb_xim_t*, xcb_xic_t ic, void* data) {
    auto* self = static_cast<XimClient*>(data);
    xcb_window_t window = 0;
    if (Context* c = self->Find(ic, &window)) {
      c->composing.clear();
      c->caret = 0;
      self->Show(window, *c);
    }
  }

  static void OnDisconnected(xcb_xim_t*, void* data) {
    auto* self = static_cast<XimClient*>(data);
    self->open_ = false;
    self->DropCalls();
    self->style_ = 0;
    // Whatever was being composed is gone with the server; keys stay with the program.
    for (auto& [w, c] : self->contexts_)
      if (!c.composing.empty()) {
        c.composing.clear();
        self->Show(w, c);
      }
    self->contexts_.clear();
    self->held_.clear();
    self->retiring_.clear();
  }

  // What every server offers: it shows what is composed where it likes.
  static constexpr uint32_t kFallbackStyle = XCB_IM_PreeditNothing | XCB_IM_StatusNothing;

  Hooks hooks_;
  xcb_xim_t* im_ = nullptr;
  bool open_ = false;
  uint32_t style_ = 0;  // the input style, once the server has offered its own
  std::map<xcb_xic_t, int> held_;      // keys with the server, of each context
  std::map<xcb_xic_t, int> retiring_;  // contexts of closed windows, and how often they were asked about
  static constexpr int kAsks = 16;
  uint32_t forwardMask_ = XCB_EVENT_MASK_KEY_PRESS;
  xcb_window_t focused_ = 0;
  std::map<xcb_window_t, Context> contexts_;
  std::list<Pending> pending_;
  std::deque<Pass> calls_;    // for the library, in order, each once the one before is answered
  bool waiting_ = false;      // a request of ours waits for the server's answer
  bool dispatching_ = false;  // inside the library, which calls us back
};

}  // namespace

std::unique_ptr<X11InputMethod> X11InputMethod::Open(xcb_connection_t* conn, int screen, Hooks hooks) {
  const std::string server = ServerName(std::getenv("XMODIFIERS"));
  if (server.empty()) return nullptr;
  auto im = std::make_unique<XimClient>(std::move(hooks));
  if (!im->Start(conn, screen, server)) return nullptr;
  return im;
}

}  // namespace zx::vortal::detail
