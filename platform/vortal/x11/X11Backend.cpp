// The X11 display backend on xcb: one connection per process, watched by the
// UI thread's message loop, so X input, posted messages, timers and nested
// loops keep one order. Every hint is written before a window is mapped, so
// it holds with or without a window manager.
#include <cairo-xcb.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>
// The header names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "core/DesktopServices.h"
#include "core/WindowData.h"
#include "image/Encoders.h"
#include "platform/Clipboard.h"
#include "platform/DebugOutput.h"
#include "platform/Desktop.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "x11/X11InputMethod.h"
#include "x11/X11Services.h"

namespace zx::vortal::detail {
namespace {

// Window styles the hints are made from.
constexpr uint32_t kWsPopup = 0x80000000, kWsCaption = 0x00C00000, kWsSysMenu = 0x00080000,
                   kWsThickFrame = 0x00040000, kWsMinimizeBox = 0x00020000, kWsMaximizeBox = 0x00010000;
constexpr uint32_t kWsExTopmost = 0x8, kWsExToolWindow = 0x80, kWsExNoActivate = 0x08000000;

constexpr uint32_t WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ACTIVATEAPP = 0x001C;
// A bound for another program to answer a clipboard request, not a period.
constexpr auto kSelectionAnswerBound = std::chrono::seconds(5);

enum Atom {
  kWmProtocols, kWmDeleteWindow, kWmClass, kWmName, kWmNormalHints, kWmTransientFor, kWmChangeState, kUtf8String,
  kNetWmName, kNetWmPid, kNetWmState, kNetWmStateAbove, kNetWmStateBelow, kNetWmStateSkipTaskbar,
  kNetWmWindowType, kNetWmWindowTypeUtility, kNetWmWindowTypeNormal, kMotifWmHints, kNetWorkArea,
  kNetActiveWindow, kNetWmWindowTypeDialog, kNetWmStateModal, kClipboard, kTargets, kImagePng, kImageBmp, kTextPlainUtf8, kIncr, kClipboardReply,
  kResourceManager, kClipboardManager, kSaveTargets, kMultiple, kAtomPair, kAtomCount
};
constexpr const char* kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_CLASS", "WM_NAME", "WM_NORMAL_HINTS", "WM_TRANSIENT_FOR",
    "WM_CHANGE_STATE", "UTF8_STRING", "_NET_WM_NAME", "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS", "_NET_WORKAREA", "_NET_ACTIVE_WINDOW",
    "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE_MODAL", "CLIPBOARD", "TARGETS",
    "image/png", "image/bmp", "text/plain;charset=utf-8", "INCR", "_ZENTRIX_CLIPBOARD", "RESOURCE_MANAGER",
    "CLIPBOARD_MANAGER", "SAVE_TARGETS", "MULTIPLE", "ATOM_PAIR"};

// Xft.dpi from the resource database text; 0 when it is not there.
double XftDpi(const std::string& resources) {
  size_t at = 0;
  while (at < resources.size()) {
    size_t end = resources.find('\n', at);
    if (end == std::string::npos) end = resources.size();
    const std::string line = resources.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    char* stop = nullptr;
    const double dpi = std::strtod(line.c_str() + 8, &stop);
    if (stop != line.c_str() + 8 && std::isfinite(dpi) && dpi > 0) return dpi;
  }
  return 0;
}

// Shift, Ctrl and Alt of an X event's state as a mouse message's wParam bits.
uintptr_t MouseModifierBits(uint16_t state) {
  uintptr_t bits = 0;
  if (state & XCB_MOD_MASK_SHIFT) bits |= MK_SHIFT;
  if (state & XCB_MOD_MASK_CONTROL) bits |= MK_CONTROL;
  if (state & XCB_MOD_MASK_1) bits |= kMouseAltBit;
  return bits;
}

// The same as a key message's lParam bits (repeat count 1).
intptr_t KeyParam(uint16_t state) {
  intptr_t bits = 1;
  if (state & XCB_MOD_MASK_SHIFT) bits |= kKeyShiftBit;
  if (state & XCB_MOD_MASK_CONTROL) bits |= kKeyControlBit;
  if (state & XCB_MOD_MASK_1) bits |= kKeyAltBit;
  return bits;
}

// The integer settings of an XSETTINGS property (the settings manager's
// binary list); strings and colours are skipped. Empty when malformed.
std::map<std::string, int32_t> ParseXSettings(const uint8_t* p, size_t size) {
  std::map<std::string, int32_t> out;
  if (size < 12) return out;
  const bool big = p[0] != 0;
  auto card16 = [&](size_t at) {
    return big ? static_cast<uint32_t>(p[at] << 8 | p[at + 1]) : static_cast<uint32_t>(p[at + 1] << 8 | p[at]);
  };
  auto card32 = [&](size_t at) {
    return big ? (uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3])
               : (uint32_t{p[at + 3]} << 24 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 1]} << 8 | p[at]);
  };
  auto pad4 = [](size_t n) { return (n + 3) & ~size_t{3}; };
  const uint32_t count = card32(8);
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 4 > size) return {};
    const uint8_t type = p[at];
    const size_t nameLen = card16(at + 2);
    const size_t nameAt = at + 4;
    at = nameAt + pad4(nameLen) + 4;  // name, then the last-change serial
    if (at > size) return {};
    const std::string name(reinterpret_cast<const char*>(p + nameAt), nameLen);
    if (type == 0) {
      if (at + 4 > size) return {};
      out[name] = static_cast<int32_t>(card32(at));
      at += 4;
    } else if (type == 1) {
      if (at + 4 > size) return {};
      at += 4 + pad4(card32(at));
    } else if (type == 2) {
      at += 8;
    } else {
      return {};
    }
  }
  return out;
}

// Windows virtual-key codes of the keys that have no character of their own.
uint32_t VirtualKey(xkb_keysym_t sym) {
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return 'A' + (sym - XKB_KEY_a);
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return 'A' + (sym - XKB_KEY_A);
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return '0' + (sym - XKB_KEY_0);
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return 0x70 + (sym - XKB_KEY_F1);
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) return 0x60 + (sym - XKB_KEY_KP_0);
  switch (sym) {
    case XKB_KEY_BackSpace: return 0x08;
    case XKB_KEY_Tab: case XKB_KEY_ISO_Left_Tab: return 0x09;
    case XKB_KEY_Return: case XKB_KEY_KP_Enter: return 0x0D;
    case XKB_KEY_Shift_L: case XKB_KEY_Shift_R: return 0x10;
    case XKB_KEY_Control_L: case XKB_KEY_Control_R: return 0x11;
    case XKB_KEY_Alt_L: case XKB_KEY_Alt_R: return 0x12;
    case XKB_KEY_Pause: return 0x13;
    case XKB_KEY_Caps_Lock: return 0x14;
    case XKB_KEY_Escape: return 0x1B;
    case XKB_KEY_space: return 0x20;
    case XKB_KEY_Prior: return 0x21;
    case XKB_KEY_Next: return 0x22;
    case XKB_KEY_End: return 0x23;
    case XKB_KEY_Home: return 0x24;
    case XKB_KEY_Left: return 0x25;
    case XKB_KEY_Up: return 0x26;
    case XKB_KEY_Right: return 0x27;
    case XKB_KEY_Down: return 0x28;
    case XKB_KEY_Insert: return 0x2D;
    case XKB_KEY_Delete: return 0x2E;
    case XKB_KEY_KP_Multiply: return 0x6A;
    case XKB_KEY_KP_Add: return 0x6B;
    case XKB_KEY_KP_Subtract: return 0x6D;
    case XKB_KEY_KP_Decimal: return 0x6E;
    case XKB_KEY_KP_Divide: return 0x6F;
    default: return 0;
  }
}

const char* CursorName(int cursor) {
  switch (cursor) {
    case kCursorHand: return "hand2";
    case kCursorWait: return "watch";
    case kCursorSizeNWSE: return "bottom_right_corner";
    case kCursorSizeWE: return "sb_h_double_arrow";
    default: return "left_ptr";
  }
}

// The connection as backing surfaces see it; cleared when the backend goes,
// so a surface released later only gives back its memory.
struct SharedConnection {
  xcb_connection_t* conn = nullptr;
};

// A backing surface in memory shared with the X server.
struct SharedSurface {
  std::shared_ptr<SharedConnection> owner;
  xcb_shm_seg_t segment = 0;
  void* memory = nullptr;
  int width = 0, height = 0;
};
const cairo_user_data_key_t kSharedSurfaceKey{};

void ReleaseSharedSurface(void* data) {
  auto* s = static_cast<SharedSurface*>(data);
  if (xcb_connection_t* conn = s->owner->conn) {
    xcb_shm_detach(conn, s->segment);
    xcb_flush(conn);
  }
  ::shmdt(s->memory);
  delete s;
}

class X11Backend final : public Backend {
 public:
  ~X11Backend() override {
    HandOverClipboard();
    tray_.reset();
    embeds_.reset();
    shared_->conn = nullptr;
    if (fd_ >= 0) UnwatchDescriptor(fd_);
    for (auto& [id, c] : cursors_) xcb_free_cursor(conn_, c);
    if (cursorCtx_) xcb_cursor_context_free(cursorCtx_);
    if (xkbState_) xkb_state_unref(xkbState_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
    SetDesktopFactsProvider(nullptr);
    SetClipboardProvider(nullptr);
    for (xcb_generic_event_t* ev : deferred_) std::free(ev);
    im_.reset();
    if (conn_) xcb_disconnect(conn_);
  }

  bool Connect(std::string* why) {
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    screenNumber_ = screenNumber;
    if (xcb_connection_has_error(conn_)) {
      *why = std::string("cannot open the display DISPLAY=") + std::getenv("DISPLAY");
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    visual_ = FindVisual(screen_->root_visual);
    link_ = std::make_unique<X11Link>(conn_, screen_, screenNumber_, visual_);
    InternAtoms();
    SetUpKeyboard();
    xcb_cursor_context_new(conn_, screen_, &cursorCtx_);
    fd_ = xcb_get_file_descriptor(conn_);
    WatchDescriptor(fd_, [this] { Pump(); });
    SetDesktopFactsProvider([this] { return Facts(); });
    thread_ = CurrentThreadId();
    // An unmapped window owns the clipboard for the process.
    clipWindow_ = xcb_generate_id(conn_);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, clipWindow_, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const uint32_t words = xcb_get_maximum_request_length(conn_);
    maxPropertyBytes_ = words > 64 ? (static_cast<size_t>(words) - 64) * 4 : 0;
    SetClipboardProvider(std::make_shared<Clipboard>(this));
    SetUpSharedMemory();
    OpenInputMethod();
    xcb_flush(conn_);
    return true;
  }

  void OpenInputMethod() {
    X11InputMethod::Hooks hooks;
    hooks.key = [this](xcb_key_press_event_t* e) {
      returned_ = true;  // the server has seen it
      Handle(reinterpret_cast<xcb_generic_event_t*>(e));
      returned_ = false;
    };
    hooks.commit = [this](xcb_window_t id, const std::wstring& text) {
      if (Native* n = Find(id))
        for (wchar_t ch : text) Post(*n->window, WM_CHAR, static_cast<uintptr_t>(ch), 0);
    };
    hooks.compose = [this](xcb_window_t id, const std::wstring& text, size_t caret) {
      Native* n = Find(id);
      if (!n) return;
      // A dialog draws its edits' compositions itself.
      if (n->window->compose) n->window->compose(text, caret);
      else EditCompose(n->window->self, text, caret);
    };
    im_ = X11InputMethod::Open(conn_, screenNumber_, std::move(hooks));
  }

  // Frames go to the server through shared memory when it offers that (a
  // local server) and the screen keeps 32-bit pixels, as cairo does.
  void SetUpSharedMemory() {
    shared_->conn = conn_;
    xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr);
    const bool offered = v != nullptr;
    std::free(v);
    if (!offered || (screen_->root_depth != 24 && screen_->root_depth != 32)) return;
    bool fits = false;
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == screen_->root_depth && f.data->bits_per_pixel == 32) fits = true;
    if (!fits || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return;
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, screen_->root, 0, nullptr);
    useSharedMemory_ = true;
  }

  cairo_surface_t* CreateSurface(WindowData&, int width, int height) override {
    if (!useSharedMemory_ || lost_) return nullptr;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const int id = ::shmget(IPC_PRIVATE, static_cast<size_t>(stride) * height, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* memory = ::shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(conn_);
    xcb_generic_error_t* error = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, segment, id, 1));
    // Both sides are attached (or the server refused): the segment goes with its last user.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      ::shmdt(memory);
      useSharedMemory_ = false;  // a server that cannot reach our memory
      return nullptr;
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    auto* shared = new SharedSurface{shared_, segment, memory, width, height};
    if (cairo_surface_set_user_data(surface, &kSharedSurfaceKey, shared, ReleaseSharedSurface) !=
        CAIRO_STATUS_SUCCESS) {
      ReleaseSharedSurface(shared);
      cairo_surface_destroy(surface);
      return nullptr;
    }
    return surface;
  }

  // ---- Clipboard ----
  // At the end, a clipboard manager (when one runs) takes what we hold, so
  // that it can still be pasted once we are gone.
  void HandOverClipboard() {
    if (!conn_ || lost_ || offers_.empty() || CurrentThreadId() != thread_) return;
    auto ownerOf = [this](xcb_atom_t selection) {
      xcb_get_selection_owner_reply_t* r =
          xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection), nullptr);
      const xcb_window_t owner = r ? r->owner : xcb_window_t{XCB_NONE};
      std::free(r);
      return owner;
    };
    if (ownerOf(atoms_[kClipboardManager]) == XCB_NONE || ownerOf(atoms_[kClipboard]) != clipWindow_) return;
    xcb_convert_selection(conn_, clipWindow_, atoms_[kClipboardManager], atoms_[kSaveTargets],
                          atoms_[kClipboardReply], XCB_CURRENT_TIME);
    xcb_flush(conn_);
    const auto deadline = std::chrono::steady_clock::now() + kSelectionAnswerBound;
    for (;;) {
      xcb_generic_event_t* ev = xcb_poll_for_event(conn_);
      if (!ev) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (xcb_connection_has_error(conn_) || left.count() <= 0) return;
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
        continue;
      }
      const uint8_t type = ev->response_type & 0x7F;
      bool done = false;
      if (type == XCB_SELECTION_REQUEST) {
        AnswerSelection(reinterpret_cast<xcb_selection_request_event_t*>(ev));
      } else if (type == XCB_SELECTION_NOTIFY) {
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        done = n->requestor == clipWindow_ && n->selection == atoms_[kClipboardManager];
      }
      std::free(ev);
      if (done) return;
    }
  }

  // Offers what it holds until another program takes the clipboard.
  bool Offer(std::map<xcb_atom_t, std::string> offers) {
    if (lost_ || CurrentThreadId() != thread_) return false;
    for (auto& [target, bytes] : offers)
      if (bytes.size() > maxPropertyBytes_) return false;  // larger ones would need the incremental transfer
    xcb_set_selection_owner(conn_, clipWindow_, atoms_[kClipboard], XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_[kClipboard]), nullptr);
    const bool owned = r && r->owner == clipWindow_;
    std::free(r);
    if (owned) offers_ = std::move(offers);
    return owned;
  }

  bool SetClipboardText(const std::wstring& text) {
    const std::string utf8 = WideToUtf8(text);
    return Offer({{atoms_[kUtf8String], utf8}, {atoms_[kTextPlainUtf8], utf8}});
  }

  bool SetClipboardPicture(const ClipboardPicture& p) {
    std::string png = EncodePng(p.width, p.height, p.pixels), bmp = EncodeBmp(p.width, p.height, p.pixels);
    if (png.empty() || bmp.empty()) return false;
    return Offer({{atoms_[kImagePng], std::move(png)}, {atoms_[kImageBmp], std::move(bmp)}});
  }

  std::optional<std::wstring> GetClipboardText() {
    if (lost_ || CurrentThreadId() != thread_) return std::nullopt;
    xcb_get_selection_owner_reply_t* o =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_[kClipboard]), nullptr);
    const xcb_window_t owner = o ? o->owner : xcb_window_t{XCB_NONE};
    std::free(o);
    if (owner == XCB_NONE) return std::nullopt;
    if (owner == clipWindow_) {
      auto it = offers_.find(atoms_[kUtf8String]);
      if (it == offers_.end()) return std::nullopt;
      return Utf8ToWide(it->second);
    }
    xcb_delete_property(conn_, clipWindow_, atoms_[kClipboardReply]);
    xcb_convert_selection(conn_, clipWindow_, atoms_[kClipboard], atoms_[kUtf8String], atoms_[kClipboardReply],
                          XCB_CURRENT_TIME);
    xcb_flush(conn_);
    // Other events wait in order for the next pump.
    const auto deadline = std::chrono::steady_clock::now() + kSelectionAnswerBound;
    xcb_atom_t answered = XCB_NONE;
    for (bool done = false; !done;) {
      xcb_generic_event_t* ev = xcb_poll_for_event(conn_);
      if (!ev) {
        if (xcb_connection_has_error(conn_)) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
        continue;
      }
      if ((ev->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
        if (n->requestor == clipWindow_ && n->selection == atoms_[kClipboard]) {
          answered = n->property;
          done = true;
          std::free(ev);
          continue;
        }
      }
      deferred_.push_back(ev);
    }
    if (answered == XCB_NONE) return std::nullopt;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 1, clipWindow_, answered, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<uint32_t>(maxPropertyBytes_ / 4)),
        nullptr);
    std::optional<std::wstring> text;
    if (r && r->format == 8 && r->type != atoms_[kIncr])
      text = Utf8ToWide(std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                    static_cast<size_t>(xcb_get_property_value_length(r))));
    std::free(r);
    return text;
  }

  bool Open(WindowData& w) override {
    if (lost_) return false;
    xcb_window_t id = xcb_generate_id(conn_);
    // No background of the server's: the first thing shown is the engine's
    // own first frame, not a white flash before it.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, w.overrideRedirect ? 1u : 0u,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                                   XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                   XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_LEAVE_WINDOW |
                                   XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, screen_->root, static_cast<int16_t>(w.x),
                      static_cast<int16_t>(w.y), static_cast<uint16_t>(std::max(1, w.width)),
                      static_cast<uint16_t>(std::max(1, w.height)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    w.native = id;
    windows_[id] = Native{&w, nullptr, w.width, w.height, -1, w.x, w.y};
    WriteHints(w);
    xcb_flush(conn_);
    return true;
  }

  void Close(WindowData& w) override {
    if (im_) im_->Forget(w.native);
    urgent_.erase(w.native);
    auto it = windows_.find(w.native);
    if (it != windows_.end()) {
      if (it->second.target) cairo_surface_destroy(it->second.target);
      windows_.erase(it);
    }
    xcb_destroy_window(conn_, w.native);
    xcb_flush(conn_);
    w.native = 0;
  }

  void Show(WindowData& w, int command) override {
    if (command == kShowHide) {
      xcb_unmap_window(conn_, w.native);
    } else if (command == kShowMinimized) {
      // Iconic state, asked of the window manager.
      SendRootMessage(w.native, atoms_[kWmChangeState], {3, 0, 0, 0, 0});
    } else {
      // Modal and the tool-window style are known by now (they are set
      // between creation and showing).
      WriteWindowType(w);
      // A window that would take the keyboard when it appears, while another
      // program has it: a user time of 0 keeps the window manager from
      // giving it the keyboard on its own.
      const xcb_atom_t userTime = link_->Atom("_NET_WM_USER_TIME");
      if ((w.modal || w.activateOnMap) && !MayTakeKeyboard()) {
        const uint32_t never = 0;
        ChangeProperty(w.native, userTime, XCB_ATOM_CARDINAL, 32, 1, &never);
        WriteUrgency(w.native, true);
      } else {
        xcb_delete_property(conn_, w.native, userTime);
      }
      xcb_map_window(conn_, w.native);
      Restack(w);
    }
    xcb_flush(conn_);
  }

  void Place(WindowData& w) override {
    Native* n = Find(w.native);
    if (!n) return;
    // Maximised under a window manager: the manager sizes the window (and
    // keeps the size to restore it to); the state asked for says so.
    if (w.showState == kShowMaximized && !w.overrideRedirect && ManagerRuns()) return;
    if (n->x == w.x && n->y == w.y && n->width == w.width && n->height == w.height) return;
    n->x = w.x;
    n->y = w.y;
    const uint32_t values[] = {static_cast<uint32_t>(w.x), static_cast<uint32_t>(w.y),
                               static_cast<uint32_t>(std::max(1, w.width)), static_cast<uint32_t>(std::max(1, w.height))};
    xcb_configure_window(conn_, w.native,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    n->width = w.width;
    n->height = w.height;
    if (n->target) cairo_xcb_surface_set_size(n->target, std::max(1, w.width), std::max(1, w.height));
    // The manager reads them when the window maps; once shown, new ones
    // would count as asking for a new place.
    if (w.showState == kShowHide) WriteSizeHints(w);
    xcb_flush(conn_);
  }

  void Restack(WindowData& w) override {
    const bool topmost = (w.exStyle & kWsExTopmost) != 0 || w.zorder == kZTopmost;
    WriteState(w);
    uint32_t mode = w.zorder == kZBottom ? XCB_STACK_MODE_BELOW : XCB_STACK_MODE_ABOVE;
    if (w.zorder == kZNotTopmost && !topmost) mode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, w.native, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    xcb_flush(conn_);
  }

  void ApplyCursor(WindowData& w) override {
    Native* n = Find(w.native);
    const int shape = w.cursor.load();
    if (!n || n->cursor == shape || !cursorCtx_) return;
    n->cursor = shape;
    auto it = cursors_.find(shape);
    if (it == cursors_.end()) it = cursors_.emplace(shape, xcb_cursor_load_cursor(cursorCtx_, CursorName(shape))).first;
    xcb_change_window_attributes(conn_, w.native, XCB_CW_CURSOR, &it->second);
    xcb_flush(conn_);
  }

  void Present(WindowData& w) override {
    Copy(w, 0, 0, w.width, w.height);
    // The input method's candidates go under the caret of the edit with the keyboard.
    int x = 0, y = 0, height = 0;
    if (im_ && !lost_ && (w.caretAt ? w.caretAt(&x, &y, &height) : EditCaretPixels(w.self, &x, &y, &height)))
      im_->Spot(w.native, x, y + height);
    // Embedded clients follow their controls with each new frame.
    if (embeds_ && !lost_) embeds_->Sync(w.native);
  }

  void WriteIcons(WindowData* w) override {
    if (lost_) return;
    if (w) {
      WriteIcon(*w);
    } else {
      for (auto& [id, n] : windows_) WriteIcon(*n.window);
    }
    xcb_flush(conn_);
  }

  void Activate(WindowData& w) override {
    if (!lost_) GiveFocus(w);
  }

  bool PointerPosition(int* x, int* y) override {
    if (lost_) return false;
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, screen_->root), nullptr);
    if (!r) return false;
    *x = r->root_x;
    *y = r->root_y;
    std::free(r);
    return true;
  }

  void TrayShow(TrayIconRecord& icon) override {
    if (lost_) return;
    if (!tray_) tray_ = std::make_unique<X11Tray>(link_.get());
    tray_->Show(icon);
  }
  void TrayRemove(TrayIconRecord& icon) override {
    if (tray_ && !lost_) tray_->Remove(icon);
  }

  bool EmbedOpen(EmbedRecord& site) override {
    if (lost_) return false;
    if (!embeds_) embeds_ = std::make_unique<X11Embeds>(link_.get());
    return embeds_->Open(site);
  }
  void EmbedClose(EmbedRecord& site) override {
    if (embeds_ && !lost_) embeds_->Close(site);
  }
  bool EmbedAttach(EmbedRecord& site, uint32_t client) override {
    return embeds_ && !lost_ && embeds_->Attach(site, client);
  }

  bool Grab(WindowData& w, bool on) override {
    if (lost_ || !w.native) return false;
    if (!on) {
      xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
      xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
      xcb_flush(conn_);
      PointerAfterGrab(w);
      return true;
    }
    // Not the owner's events: every press and key comes to the pop-up,
    // in its coordinates, wherever on the screen it happens.
    const uint16_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW;
    const xcb_grab_pointer_cookie_t pc = xcb_grab_pointer(conn_, 0, w.native, mask, XCB_GRAB_MODE_ASYNC,
                                                          XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    const xcb_grab_keyboard_cookie_t kc =
        xcb_grab_keyboard(conn_, 0, w.native, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_grab_pointer_reply_t* p = xcb_grab_pointer_reply(conn_, pc, nullptr);
    xcb_grab_keyboard_reply_t* k = xcb_grab_keyboard_reply(conn_, kc, nullptr);
    const bool ok = p && p->status == XCB_GRAB_STATUS_SUCCESS && k && k->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(p);
    std::free(k);
    return ok;
  }

  // The other windows saw no motion while the pop-up held the pointer: each
  // learns where it is now, so that a control it left (the button that
  // opened a menu) is no longer shown under the pointer.
  void PointerAfterGrab(WindowData& popup) {
    for (auto& [id, n] : windows_) {
      if (!n.window || n.window == &popup) continue;
      xcb_query_pointer_reply_t* q = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, id), nullptr);
      if (!q) continue;
      const bool inside = q->same_screen && q->win_x >= 0 && q->win_y >= 0 && q->win_x < n.width && q->win_y < n.height;
      if (!(q->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3)))
        Post(*n.window, WM_MOUSEMOVE, MouseModifierBits(q->mask),
             inside ? MakePointParam(q->win_x, q->win_y) : MakePointParam(-1, -1));
      std::free(q);
    }
  }

  void InputSettings(uint32_t* doubleClickMs, int* doubleClickDistance, uint32_t* blinkMs) override {
    if (lost_) return;
    const std::string selection = "_XSETTINGS_S" + std::to_string(screenNumber_);
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(selection.size()), selection.c_str()), nullptr);
    xcb_intern_atom_reply_t* b =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 19, "_XSETTINGS_SETTINGS"), nullptr);
    const xcb_atom_t selectionAtom = a ? a->atom : xcb_atom_t{XCB_NONE}, settings = b ? b->atom : xcb_atom_t{XCB_NONE};
    std::free(a);
    std::free(b);
    if (selectionAtom == XCB_NONE || settings == XCB_NONE) return;
    xcb_get_selection_owner_reply_t* o =
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selectionAtom), nullptr);
    const xcb_window_t owner = o ? o->owner : xcb_window_t{XCB_NONE};
    std::free(o);
    if (owner == XCB_NONE) return;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, owner, settings, settings, 0, 1 << 16), nullptr);
    if (r && r->format == 8) {
      const auto values = ParseXSettings(static_cast<const uint8_t*>(xcb_get_property_value(r)),
                                         static_cast<size_t>(xcb_get_property_value_length(r)));
      auto get = [&](const char* name, auto* out) {
        auto it = values.find(name);
        if (it != values.end() && it->second >= 0) *out = static_cast<std::remove_pointer_t<decltype(out)>>(it->second);
      };
      get("Net/DoubleClickTime", doubleClickMs);
      get("Net/DoubleClickDistance", doubleClickDistance);
      get("Net/CursorBlinkTime", blinkMs);
      if (auto it = values.find("Net/CursorBlink"); it != values.end() && it->second == 0) *blinkMs = 0;
    }
    std::free(r);
  }

 private:
  // The clipboard service over this connection; outlived by the backend's
  // own removal of it.
  class Clipboard final : public ClipboardProvider {
   public:
    explicit Clipboard(X11Backend* b) : b_(b) {}
    bool SetText(const std::wstring& text) override { return b_->SetClipboardText(text); }
    bool SetPicture(const ClipboardPicture& picture) override { return b_->SetClipboardPicture(picture); }
    std::optional<std::wstring> GetText() override { return b_->GetClipboardText(); }

   private:
    X11Backend* b_;
  };

  struct Native {
    WindowData* window;
    cairo_surface_t* target;  // cairo-xcb surface of the window
    int width, height;        // the size last asked of the X server, or reported by it
    int cursor;
    int x, y;                 // the same for the position
  };

  Native* Find(xcb_window_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  xcb_visualtype_t* FindVisual(xcb_visualid_t id) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == id) return v.data;
    return nullptr;
  }

  void InternAtoms() {
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
    for (int i = 0; i < kAtomCount; ++i)
      cookies[i] = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(conn_, cookies[i], nullptr);
      atoms_[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
      std::free(r);
    }
  }

  void SetUpKeyboard() {
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    uint8_t firstEvent = 0;
    if (!xkb_ || !xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                              XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent,
                                              nullptr))
      return;
    int32_t device = xkb_x11_get_core_keyboard_device_id(conn_);
    if (device < 0) return;
    xkbFirstEvent_ = firstEvent;
    // A held key repeats its press only, without a release between, as key-up
    // messages must come once.
    const uint32_t repeat = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(xcb_xkb_per_client_flags_reply(
        conn_, xcb_xkb_per_client_flags(conn_, XCB_XKB_ID_USE_CORE_KBD, repeat, repeat, 0, 0, 0), nullptr));
    // A new layout (setxkbmap, the desktop's switcher) or a changed map is
    // told, so that keys are read with the keymap the server uses now.
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                           XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                           XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(conn_, static_cast<xcb_xkb_device_spec_t>(device), events, 0, 0, parts, parts,
                              &details);
    LoadKeymap();
  }

  // The keymap the server holds now; the old one stays when it cannot be read.
  void LoadKeymap() {
    const int32_t device = xkb_x11_get_core_keyboard_device_id(conn_);
    if (device < 0) return;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(xkb_, conn_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state = keymap ? xkb_x11_state_new_from_device(keymap, conn_, device) : nullptr;
    if (!state) {
      if (keymap) xkb_keymap_unref(keymap);
      return;
    }
    if (xkbState_) xkb_state_unref(xkbState_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    xkbState_ = state;
  }

  void ChangeProperty(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint8_t format, size_t count,
                      const void* data) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, prop, type, format, static_cast<uint32_t>(count), data);
  }

  // WM_NORMAL_HINTS, again whenever the window is placed while hidden: a
  // manager that reads them should find the window's real size.
  void WriteSizeHints(WindowData& w) {
    // WM_NORMAL_HINTS: the program chose position and size.
    uint32_t sizeHints[18] = {};
    sizeHints[0] = 1 | 2 | 4 | 8;
    sizeHints[1] = static_cast<uint32_t>(w.x);
    sizeHints[2] = static_cast<uint32_t>(w.y);
    sizeHints[3] = static_cast<uint32_t>(w.width);
    sizeHints[4] = static_cast<uint32_t>(w.height);
    // A window the user may resize keeps to its tracking limits.
    if (Resizable(w)) {
      sizeHints[0] |= 16 | 32;
      sizeHints[5] = static_cast<uint32_t>(std::max(1, w.minTrackW));
      sizeHints[6] = static_cast<uint32_t>(std::max(1, w.minTrackH));
      sizeHints[7] = static_cast<uint32_t>(w.maxTrackW);
      sizeHints[8] = static_cast<uint32_t>(w.maxTrackH);
    }
    // A window over its owner (a dialog, a box) is placed centred on the
    // owner's inside, a pop-up (a dialog without owner, a notice) where the
    // program put it: its own inside goes where asked, the frame around it.
    if (w.owner || (w.style & kWsPopup)) {
      sizeHints[0] |= 512;          // PWinGravity
      sizeHints[17] = 10;           // StaticGravity
    }
    ChangeProperty(w.native, atoms_[kWmNormalHints], XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
  }

  void WriteHints(WindowData& w) {
    const xcb_window_t id = w.native;
    static const std::string classHint = ProgramClassHint();
    ChangeProperty(id, atoms_[kWmClass], XCB_ATOM_STRING, 8, classHint.size(), classHint.data());
    // The engine's own class name, by which its windows are looked up, stays
    // with the window for tools that look for it.
    const std::string engineClass = WideToUtf8(GetWindowClassName(w.hwnd));
    ChangeProperty(id, link_->Atom("_VORTAL_WINDOW_CLASS"), XCB_ATOM_STRING, 8, engineClass.size(),
                   engineClass.data());
    const std::string caption = WideToUtf8(w.caption);
    ChangeProperty(id, atoms_[kWmName], atoms_[kUtf8String], 8, caption.size(), caption.data());
    ChangeProperty(id, atoms_[kNetWmName], atoms_[kUtf8String], 8, caption.size(), caption.data());
    ChangeProperty(id, atoms_[kWmProtocols], XCB_ATOM_ATOM, 32, 1, &atoms_[kWmDeleteWindow]);
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    ChangeProperty(id, atoms_[kNetWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
    // The pid means something only on the machine named beside it.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
      ChangeProperty(id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, std::strlen(host), host);
    WriteIcon(w);
    WriteSizeHints(w);
    WriteFrameActions(w);
    WriteWindowType(w);
    if (w.owner && w.owner->NativeId()) {
      const uint32_t owner = w.owner->NativeId();
      ChangeProperty(id, atoms_[kWmTransientFor], XCB_ATOM_WINDOW, 32, 1, &owner);
    }
    WriteState(w);
  }

  // Decorations and the actions the frame offers (_MOTIF_WM_HINTS). A
  // window that answers no close (a question with no way out but its
  // buttons) offers none; WM_DELETE_WINDOW stays in its protocols all the
  // same, so that a manager that closes regardless finds it ignored rather
  // than killing the program's connection.
  void WriteFrameActions(WindowData& w) {
    const xcb_window_t id = w.native;
    const bool caption_ = (w.style & kWsCaption) != 0;
    const bool closes = (w.style & kWsSysMenu) && !w.noClose;
    uint32_t functions = 4;  // move
    if (Resizable(w)) functions |= 2;
    if (w.style & kWsMinimizeBox) functions |= 8;
    if (w.style & kWsMaximizeBox) functions |= 16;
    if (closes) functions |= 32;
    uint32_t decorations = 0;
    if (caption_) decorations = 2 | 8;  // border and title
    // The menu and boxes live in the title: a pop-up without a caption has none.
    if (caption_ && closes) decorations |= 16;
    if (caption_ && (w.style & kWsMinimizeBox)) decorations |= 32;
    if (caption_ && (w.style & kWsMaximizeBox)) decorations |= 64;
    if (!(w.style & kWsPopup) && !caption_ && !w.style) decorations = 1;  // plain window: the manager's default frame
    const uint32_t motif[5] = {1 | 2, functions, decorations, 0, 0};
    ChangeProperty(id, atoms_[kMotifWmHints], atoms_[kMotifWmHints], 32, 5, motif);
  }

  void FrameActionsChanged(WindowData& w) override {
    if (!Find(w.native)) return;
    WriteFrameActions(w);
    xcb_flush(conn_);
  }

  // Whether a window manager runs (it names itself on the root window).
  bool ManagerRuns() { return ManagerWindow() != XCB_NONE; }

  // The window by which the window manager names itself, or none. A manager
  // that ended leaves the root naming a window that is gone: only one that
  // exists and names itself back is a manager's.
  xcb_window_t ManagerWindow() {
    const xcb_atom_t check = link_->Atom("_NET_SUPPORTING_WM_CHECK");
    const auto named = [&](xcb_window_t on) {
      xcb_generic_error_t* error = nullptr;  // a window gone answers BadWindow
      xcb_get_property_reply_t* r = xcb_get_property_reply(
          conn_, xcb_get_property(conn_, 0, on, check, XCB_ATOM_WINDOW, 0, 1), &error);
      xcb_window_t window = XCB_NONE;
      if (r && xcb_get_property_value_length(r) == 4)
        window = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
      std::free(r);
      std::free(error);
      return window;
    };
    const xcb_window_t window = named(screen_->root);
    return window != XCB_NONE && named(window) == window ? window : XCB_NONE;
  }

  // A resize grip or a maximise box: the window manager may size it too.
  static bool Resizable(const WindowData& w) { return (w.style & (kWsThickFrame | kWsMaximizeBox)) != 0; }

  void WriteIcon(WindowData& w) {
    const std::vector<uint32_t>& icon = w.icon.empty() ? ProgramIconCardinals() : w.icon;
    const xcb_atom_t property = link_->Atom("_NET_WM_ICON");
    if (icon.empty()) xcb_delete_property(conn_, w.native, property);
    else ChangeProperty(w.native, property, XCB_ATOM_CARDINAL, 32, icon.size(), icon.data());
  }

  void WriteWindowType(WindowData& w) {
    // A captionless pop-up that is never activated and stays on top and out
    // of the task bar is a notice, modal or not; a manager that knows no
    // notices keeps it a tool window, the next type named.
    const bool topmost = (w.exStyle & kWsExTopmost) != 0 || w.zorder == kZTopmost;
    const uint32_t notice = kWsExToolWindow | kWsExNoActivate;
    if ((w.exStyle & notice) == notice && (w.style & kWsPopup) && !(w.style & kWsCaption) && topmost) {
      const xcb_atom_t types[] = {link_->Atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"), atoms_[kNetWmWindowTypeUtility]};
      ChangeProperty(w.native, atoms_[kNetWmWindowType], XCB_ATOM_ATOM, 32, 2, types);
      return;
    }
    const xcb_atom_t type = w.modal                          ? atoms_[kNetWmWindowTypeDialog]
                            : (w.exStyle & kWsExToolWindow) ? atoms_[kNetWmWindowTypeUtility]
                                                             : atoms_[kNetWmWindowTypeNormal];
    ChangeProperty(w.native, atoms_[kNetWmWindowType], XCB_ATOM_ATOM, 32, 1, &type);
  }

  // _NET_WM_STATE as the property an unmapped window carries, and as a
  // request to the window manager for a mapped one.
  void WriteState(WindowData& w) {
    const bool topmost = (w.exStyle & kWsExTopmost) != 0 || w.zorder == kZTopmost;
    std::vector<xcb_atom_t> state;
    if (topmost) state.push_back(atoms_[kNetWmStateAbove]);
    if (w.zorder == kZBottom) state.push_back(atoms_[kNetWmStateBelow]);
    if (w.exStyle & kWsExToolWindow) state.push_back(atoms_[kNetWmStateSkipTaskbar]);
    if (w.modal) state.push_back(atoms_[kNetWmStateModal]);
    // Maximised by the program: the manager keeps it so (and says so) too.
    const bool maximized = w.showState == kShowMaximized && !w.overrideRedirect;
    const xcb_atom_t vert = link_->Atom("_NET_WM_STATE_MAXIMIZED_VERT"), horz = link_->Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    if (maximized) state.insert(state.end(), {vert, horz});
    ChangeProperty(w.native, atoms_[kNetWmState], XCB_ATOM_ATOM, 32, state.size(), state.data());
    SendRootMessage(w.native, atoms_[kNetWmState], {topmost ? 1u : 0u, atoms_[kNetWmStateAbove], 0, 1, 0});
    if (!w.overrideRedirect) SendRootMessage(w.native, atoms_[kNetWmState], {maximized ? 1u : 0u, vert, horz, 1, 0});
  }

  void SendRootMessage(xcb_window_t window, xcb_atom_t type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    std::copy(data.begin(), data.end(), ev.data.data32);
    xcb_send_event(conn_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  }

  DesktopFacts Facts() {
    DesktopFacts f;
    f.screen = {0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
    f.workArea = f.screen;
    // Both asked at once: one round trip.
    const xcb_get_property_cookie_t work =
        xcb_get_property(conn_, 0, screen_->root, atoms_[kNetWorkArea], XCB_ATOM_CARDINAL, 0, 4);
    const xcb_get_property_cookie_t resources =
        xcb_get_property(conn_, 0, screen_->root, atoms_[kResourceManager], XCB_ATOM_STRING, 0, 1 << 16);
    xcb_get_property_reply_t* r = xcb_get_property_reply(conn_, work, nullptr);
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 16) {
      const uint32_t* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
      f.workArea = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[0] + v[2]),
                    static_cast<int32_t>(v[1] + v[3])};
      // A panel is where the work area is inset.
      if (f.workArea.top > f.screen.top) f.taskBarEdge = TaskBarEdge::Top;
      else if (f.workArea.bottom < f.screen.bottom) f.taskBarEdge = TaskBarEdge::Bottom;
      else if (f.workArea.left > f.screen.left) f.taskBarEdge = TaskBarEdge::Left;
      else if (f.workArea.right < f.screen.right) f.taskBarEdge = TaskBarEdge::Right;
    }
    std::free(r);
    // Xft.dpi of the resource database, as desktops set it for scaled screens.
    r = xcb_get_property_reply(conn_, resources, nullptr);
    if (r && r->format == 8) {
      const double dpi = XftDpi(std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                            static_cast<size_t>(xcb_get_property_value_length(r))));
      if (dpi > 0) f.displayScale = dpi / 96;
    }
    std::free(r);
    return f;
  }

  void Copy(WindowData& w, int x, int y, int width, int height) {
    Native* n = Find(w.native);
    if (!n || lost_ || !w.surface) return;
    if (auto* shared = static_cast<SharedSurface*>(cairo_surface_get_user_data(w.surface, &kSharedSurfaceKey))) {
      const int right = std::min(x + width, shared->width), bottom = std::min(y + height, shared->height);
      x = std::max(0, x);
      y = std::max(0, y);
      if (right <= x || bottom <= y) return;
      cairo_surface_flush(w.surface);
      xcb_shm_put_image(conn_, w.native, gc_, static_cast<uint16_t>(shared->width),
                        static_cast<uint16_t>(shared->height), static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                        static_cast<uint16_t>(right - x), static_cast<uint16_t>(bottom - y), static_cast<int16_t>(x),
                        static_cast<int16_t>(y), screen_->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                        shared->segment, 0);
      // The next frame is drawn into the same memory: wait until the server has read this one.
      std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
      return;
    }
    if (!n->target)
      n->target = cairo_xcb_surface_create(conn_, w.native, visual_, std::max(1, n->width), std::max(1, n->height));
    cairo_t* cr = cairo_create(n->target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w.surface, 0, 0);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(n->target);
    xcb_flush(conn_);
  }

  // Who has the keyboard now, as the server tells it.
  enum class Keyboard { Ours, Nobody, Other };
  // The window that has the keyboard, as the server tells it (none when it cannot).
  xcb_window_t FocusWindow() {
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    if (!r) return XCB_NONE;
    const xcb_window_t at = r->focus;
    std::free(r);
    return at;
  }
  Keyboard KeyboardHolder() {
    xcb_window_t at = FocusWindow();
    // None, PointerRoot, or the window manager's own window, where it puts
    // the keyboard when no window has it.
    if (at == XCB_NONE || at == XCB_INPUT_FOCUS_POINTER_ROOT || at == screen_->root || at == ManagerWindow())
      return Keyboard::Nobody;
    // A window of ours or one inside it (an embedded client).
    for (int depth = 0; depth < 32; ++depth) {
      if (at == XCB_NONE || at == screen_->root) return Keyboard::Other;
      if (Find(at)) return Keyboard::Ours;
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, at), nullptr);
      if (!tree) return Keyboard::Other;
      at = tree->parent;
      std::free(tree);
    }
    return Keyboard::Other;
  }

  // Whether a window of ours may take the keyboard: it is ours or nobody's,
  // or the person clicked in a window of ours and has not gone to another
  // window since (a pop-up menu or a tray icon leaves the keyboard where it
  // was, and what the person chose there may ask a question).
  bool MayTakeKeyboard() {
    if (KeyboardHolder() != Keyboard::Other) return true;
    return lastClick_ && std::chrono::steady_clock::now() - lastClick_->at < std::chrono::minutes(1) &&
           FocusWindow() == lastClick_->focus;
  }

  // WM_HINTS: takes input, and asks for the person's attention while urgent.
  void WriteUrgency(xcb_window_t id, bool urgent) {
    const uint32_t hints[9] = {urgent ? 1u | 256u : 1u, 1, 0, 0, 0, 0, 0, 0, 0};
    ChangeProperty(id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    if (urgent) urgent_.insert(id);
    else urgent_.erase(id);
  }

  // Raises the window and gives it the keyboard, asking the window manager
  // too; but only while the keyboard is ours or nobody's. Keys typed into
  // another program must not answer a box of ours: then the window only asks
  // the window manager for the person's attention.
  void GiveFocus(WindowData& w) {
    if (!w.native) return;
    if (!MayTakeKeyboard()) {
      WriteUrgency(w.native, true);
      xcb_flush(conn_);
      return;
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(conn_, w.native, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    SendRootMessage(w.native, atoms_[kNetActiveWindow], {2, XCB_CURRENT_TIME, 0, 0, 0});
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, w.native, XCB_CURRENT_TIME);
    xcb_flush(conn_);
  }

  void Post(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (w.hwnd) PostMessage(w.hwnd, message, wParam, lParam);
  }

  void Pump() {
    if (lost_) return;
    while (!deferred_.empty()) {
      xcb_generic_event_t* ev = deferred_.front();
      deferred_.pop_front();
      Handle(ev);
      std::free(ev);
    }
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
      Handle(ev);
      std::free(ev);
    }
    if (xcb_connection_has_error(conn_)) {
      // The display went away: end the program's loop rather than hang.
      lost_ = true;
      UnwatchDescriptor(fd_);
      fd_ = -1;
      DebugOutput("vortal: the connection to the display was lost");
      PostQuitMessage(1);
    }
  }

  void Handle(xcb_generic_event_t* ev) {
    if (im_ && !returned_ && im_->Filter(ev)) return;
    if (tray_ && tray_->Handle(ev)) return;
    if (embeds_ && embeds_->Handle(ev)) return;
    if (xkbFirstEvent_ && (ev->response_type & 0x7F) == xkbFirstEvent_) {
      // XKB's events share one code; the second byte tells them apart.
      const uint8_t kind = reinterpret_cast<const uint8_t*>(ev)[1];
      if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) LoadKeymap();
      return;
    }
    switch (ev->response_type & 0x7F) {
      case XCB_MAPPING_NOTIFY: {
        auto* e = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
        if (e->request == XCB_MAPPING_KEYBOARD || e->request == XCB_MAPPING_MODIFIER) LoadKeymap();
        break;
      }
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
        if (Native* n = Find(e->window)) {
          if (!n->window->surface) n->window->self->Paint();
          Copy(*n->window, e->x, e->y, e->width, e->height);
        }
        break;
      }
      case XCB_SELECTION_REQUEST:
        AnswerSelection(reinterpret_cast<xcb_selection_request_event_t*>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
        if (e->owner == clipWindow_ && e->selection == atoms_[kClipboard]) offers_.clear();
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        Native* n = Find(e->window);
        if (!n) break;
        WindowData& w = *n->window;
        // A real event's x and y are within the parent, a window manager's
        // frame when it reparents; only its own (synthetic) events, or the
        // position read back from the root, are on the screen. A sent event
        // may come from any program: it moves the window's place, never its size.
        if (ev->response_type & 0x80) {
          w.x = e->x;
          w.y = e->y;
          n->x = w.x;
          n->y = w.y;
          break;
        } else if (xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
                       conn_, xcb_translate_coordinates(conn_, e->window, screen_->root, 0, 0), nullptr)) {
          w.x = r->dst_x;
          w.y = r->dst_y;
          std::free(r);
        }
        // What the server has now is never asked of it again.
        n->x = w.x;
        n->y = w.y;
        // A new size of the server's is told even when the engine's rectangle
        // happens to hold it already: an older one told before may still be
        // on its way to the window (a manager's map, then its maximise).
        const bool changed = e->width != n->width || e->height != n->height;
        n->width = e->width;
        n->height = e->height;
        w.displayW = e->width;
        w.displayH = e->height;
        if (n->target) cairo_xcb_surface_set_size(n->target, e->width, e->height);
        if (changed || e->width != w.width || e->height != w.height)
          Post(w, kMsgDisplaySize, 0, MakePointParam(e->width, e->height));
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (Native* n = Find(e->window))
          if (e->type == atoms_[kWmProtocols] && e->data.data32[0] == atoms_[kWmDeleteWindow])
            Post(*n->window, kMsgDisplayClose, 0, 0);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        Native* n = Find(e->window);
        if (!n || e->atom != atoms_[kNetWmState]) break;
        // The manager maximised or restored the window (its button, keys,
        // a task bar): the engine's state follows.
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, e->window, atoms_[kNetWmState], XCB_ATOM_ATOM, 0, 64), nullptr);
        int found = 0;
        if (r && r->format == 32) {
          const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
          for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
            if (atoms[i] == link_->Atom("_NET_WM_STATE_MAXIMIZED_VERT") ||
                atoms[i] == link_->Atom("_NET_WM_STATE_MAXIMIZED_HORZ"))
              ++found;
        }
        std::free(r);
        Post(*n->window, kMsgDisplayState, found == 2 ? 1 : 0, 0);
        break;
      }
      case XCB_MAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        // A modal box, or a window asked to, takes the keyboard when it appears (as the server tells it).
        if (Native* n = Find(e->window);
            n && (n->window->modal || std::exchange(n->window->activateOnMap, false)) && !(ev->response_type & 0x80))
          GiveFocus(*n->window);
        break;
      }
      case XCB_FOCUS_IN: case XCB_FOCUS_OUT: {
        auto* e = reinterpret_cast<xcb_focus_in_event_t*>(ev);
        Native* n = Find(e->event);
        if (!n || e->detail == XCB_NOTIFY_DETAIL_POINTER) break;
        const bool in = (ev->response_type & 0x7F) == XCB_FOCUS_IN;
        // The window manager activated an owner under its modal box: the box keeps the keyboard.
        if (in && !n->window->enabled) {
          if (WindowData* modal = TopModalOver(n->window)) {
            GiveFocus(*modal);
            break;
          }
        }
        if (im_) im_->Focus(e->event, in);
        // The person came to the window: it no longer asks for attention.
        if (in && urgent_.count(e->event)) {
          WriteUrgency(e->event, false);
          xcb_flush(conn_);
        }
        if (in) {
          if (!activeApp_) Post(*n->window, WM_ACTIVATEAPP, 1, 0);
          activeApp_ = true;
          Post(*n->window, WM_ACTIVATE, 1, 0);
          Post(*n->window, WM_SETFOCUS, 0, 0);
        } else {
          Post(*n->window, WM_ACTIVATE, 0, 0);
          Post(*n->window, WM_KILLFOCUS, 0, 0);
        }
        break;
      }
      case XCB_BUTTON_PRESS: case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
        Native* n = Find(e->event);
        if (!n) break;
        const bool press = (ev->response_type & 0x7F) == XCB_BUTTON_PRESS;
        const intptr_t pt = MakePointParam(e->event_x, e->event_y);
        const uintptr_t mods = MouseModifierBits(e->state);
        if (e->detail == 4 || e->detail == 5) {
          if (press) {
            const int16_t delta = e->detail == 4 ? 120 : -120;
            Post(*n->window, WM_MOUSEWHEEL, (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | mods, pt);
          }
          break;
        }
        if (e->detail != 1 && e->detail != 3) break;
        const bool left = e->detail == 1;
        if (press) {
          // Keys follow the window that was clicked, with or without a window
          // manager; a pop-up has them through its grab.
          if (!n->window->overrideRedirect) xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, e->event, e->time);
          lastClick_ = Click{std::chrono::steady_clock::now(),
                             n->window->overrideRedirect ? FocusWindow() : static_cast<xcb_window_t>(e->event)};
          Application* app = Application::Current();
          const uint32_t dblMs = app ? app->DoubleClickTime() : 400;
          const int slop = app ? app->DoubleClickDistance() : 4;
          const bool dbl = lastButton_ == e->detail && lastWindow_ == e->event && e->time - lastPressTime_ <= dblMs &&
                           std::abs(e->event_x - lastX_) <= slop && std::abs(e->event_y - lastY_) <= slop;
          lastButton_ = dbl ? 0 : e->detail;
          lastWindow_ = e->event;
          lastPressTime_ = e->time;
          lastX_ = e->event_x;
          lastY_ = e->event_y;
          uint32_t m = left ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : (dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN);
          Post(*n->window, m, (left ? MK_LBUTTON : MK_RBUTTON) | mods, pt);
        } else {
          Post(*n->window, left ? WM_LBUTTONUP : WM_RBUTTONUP, mods, pt);
        }
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
        if (Native* n = Find(e->event)) {
          uintptr_t keys = MouseModifierBits(e->state);
          if (e->state & XCB_BUTTON_MASK_1) keys |= MK_LBUTTON;
          if (e->state & XCB_BUTTON_MASK_3) keys |= MK_RBUTTON;
          Post(*n->window, WM_MOUSEMOVE, keys, MakePointParam(e->event_x, e->event_y));
        }
        break;
      }
      case XCB_LEAVE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
        Native* n = Find(e->event);
        // The pointer went elsewhere: nothing of the window is under it any
        // more (a point outside it says so). Not while a button drags.
        if (n && e->mode == XCB_NOTIFY_MODE_NORMAL && e->detail != XCB_NOTIFY_DETAIL_INFERIOR &&
            !(e->state & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3)))
          Post(*n->window, WM_MOUSEMOVE, MouseModifierBits(e->state), MakePointParam(-1, -1));
        break;
      }
      case XCB_KEY_PRESS: case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
        Native* n = Find(e->event);
        if (!n) break;
        // A key is read with the keymap of its moment, also when the input
        // method gives it back later: by then a tool that types a character
        // on a spare key for a moment may have taken that key back.
        const KeyRead read = !xkbState_ ? KeyRead{} : returned_ ? TakeForwarded(*e) : ReadKey(*e);
        // With an input method the server sees the key first and may give it back.
        if (im_ && !returned_ && im_->Forward(e)) {
          forwarded_.push_back({e->response_type, e->detail, e->time, read});
          if (forwarded_.size() > kForwardedKept) forwarded_.pop_front();
          break;
        }
        if (!xkbState_) break;
        const bool press = (ev->response_type & 0x7F) == XCB_KEY_PRESS;
        uint32_t vk = VirtualKey(read.sym);
        const std::wstring& text = read.text;
        if (!vk && text.size() == 1 && text[0] < 0x80) vk = static_cast<uint32_t>(std::towupper(text[0]));
        const bool alt = (e->state & XCB_MOD_MASK_1) != 0;
        const intptr_t param = KeyParam(e->state);
        if (!press) {
          if (vk) Post(*n->window, alt || vk == 0x12 ? WM_SYSKEYUP : WM_KEYUP, vk, param);
          break;
        }
        if (vk) Post(*n->window, alt || vk == 0x12 ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, param);
        // Alt with a key is a command, not typing.
        if (alt && !(e->state & XCB_MOD_MASK_CONTROL)) break;
        for (wchar_t ch : text) Post(*n->window, WM_CHAR, static_cast<uintptr_t>(ch), param);
        break;
      }
      default:
        break;
    }
  }

  struct KeyRead {
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
    std::wstring text;
  };
  // The key's symbol and text as the keymap has them now, with the event's own
  // modifiers, so a missed state change never sticks.
  KeyRead ReadKey(const xcb_key_press_event_t& e) {
    xkb_state_update_mask(xkbState_, e.state & 0xFF, 0, 0, 0, 0, (e.state >> 13) & 3);
    KeyRead read;
    read.sym = xkb_state_key_get_one_sym(xkbState_, e.detail);
    char utf8[64] = {};
    xkb_state_key_get_utf8(xkbState_, e.detail, utf8, sizeof utf8);
    read.text = Utf8ToWide(utf8);
    return read;
  }
  // How a key the input method gives back was read when it came; keys the
  // server kept (it composed with them) are passed over.
  KeyRead TakeForwarded(const xcb_key_press_event_t& e) {
    const auto same = [&](const Forwarded& f) {
      return (f.type & 0x7F) == (e.response_type & 0x7F) && f.detail == e.detail && f.time == e.time;
    };
    auto it = std::find_if(forwarded_.begin(), forwarded_.end(), same);
    if (it == forwarded_.end()) return ReadKey(e);
    KeyRead read = std::move(it->read);
    forwarded_.erase(forwarded_.begin(), it + 1);
    return read;
  }

  // Writes one form of what the clipboard holds; false when it holds no such form.
  bool WriteTarget(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == atoms_[kTargets]) {
      std::vector<xcb_atom_t> targets{atoms_[kTargets], atoms_[kMultiple]};
      for (const auto& [t, bytes] : offers_) targets.push_back(t);
      ChangeProperty(requestor, property, XCB_ATOM_ATOM, 32, targets.size(), targets.data());
      return true;
    }
    auto it = offers_.find(target);
    if (it == offers_.end()) return false;
    ChangeProperty(requestor, property, target, 8, it->second.size(), it->second.data());
    return true;
  }

  // Another program asks for the clipboard in one of the offered forms, or
  // in several at once (MULTIPLE: pairs of target and property, a pair's
  // property set to None where that form is not held).
  void AnswerSelection(const xcb_selection_request_event_t* e) {
    // Old clients name no property: the target is the property then.
    const xcb_atom_t property = e->property == XCB_NONE ? e->target : e->property;
    bool answered = false;
    if (e->owner == clipWindow_ && e->selection == atoms_[kClipboard] && !offers_.empty()) {
      if (e->target == atoms_[kMultiple] && e->property != XCB_NONE) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, e->requestor, e->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
            nullptr);
        if (r && r->format == 32) {
          const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
          std::vector<xcb_atom_t> pairs(v, v + xcb_get_property_value_length(r) / 4);
          for (size_t i = 0; i + 1 < pairs.size(); i += 2)
            if (pairs[i] == atoms_[kMultiple] || !WriteTarget(e->requestor, pairs[i], pairs[i + 1]))
              pairs[i + 1] = XCB_NONE;
          ChangeProperty(e->requestor, e->property, atoms_[kAtomPair], 32, pairs.size(), pairs.data());
          answered = true;
        }
        std::free(r);
      } else {
        answered = WriteTarget(e->requestor, e->target, property);
      }
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = e->time;
    n.requestor = e->requestor;
    n.selection = e->selection;
    n.target = e->target;
    n.property = answered ? property : xcb_atom_t{XCB_NONE};
    xcb_send_event(conn_, 0, e->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(conn_);
  }

  xcb_connection_t* conn_ = nullptr;
  std::unique_ptr<X11InputMethod> im_;  // when XMODIFIERS names a server
  bool returned_ = false;               // handling a key the input method gave back
  // Keys with the input method, as they were read when they came.
  struct Forwarded {
    uint8_t type;
    xcb_keycode_t detail;
    xcb_timestamp_t time;
    KeyRead read;
  };
  static constexpr size_t kForwardedKept = 256;
  std::deque<Forwarded> forwarded_;
  xcb_screen_t* screen_ = nullptr;
  std::unique_ptr<X11Link> link_;
  std::unique_ptr<X11Tray> tray_;      // made with the first tray icon
  std::unique_ptr<X11Embeds> embeds_;  // made with the first embedding site
  xcb_visualtype_t* visual_ = nullptr;
  xcb_atom_t atoms_[kAtomCount] = {};
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  uint8_t xkbFirstEvent_ = 0;  // the XKB extension's event code; 0 without it
  xcb_cursor_context_t* cursorCtx_ = nullptr;
  std::map<int, xcb_cursor_t> cursors_;
  std::map<xcb_window_t, Native> windows_;
  int fd_ = -1;
  int screenNumber_ = 0;
  bool lost_ = false;
  ThreadId thread_ = 0;
  xcb_window_t clipWindow_ = 0;
  std::shared_ptr<SharedConnection> shared_ = std::make_shared<SharedConnection>();
  bool useSharedMemory_ = false;
  xcb_gcontext_t gc_ = 0;
  size_t maxPropertyBytes_ = 0;
  std::map<xcb_atom_t, std::string> offers_;  // what the clipboard holds while we own it
  std::deque<xcb_generic_event_t*> deferred_;  // events read while waiting for the clipboard
  bool activeApp_ = false;
  std::set<xcb_window_t> urgent_;  // windows asking for the person's attention
  // The person's last click in a window of ours, and who had the keyboard then.
  struct Click {
    std::chrono::steady_clock::time_point at;
    xcb_window_t focus;
  };
  std::optional<Click> lastClick_;
  uint8_t lastButton_ = 0;
  xcb_window_t lastWindow_ = 0;
  uint32_t lastPressTime_ = 0;
  int lastX_ = 0, lastY_ = 0;
};

}  // namespace

std::unique_ptr<Backend> OpenX11Backend(std::string* why) {
  auto b = std::make_unique<X11Backend>();
  if (!b->Connect(why)) return nullptr;
  return b;
}

}  // namespace zx::vortal::detail
