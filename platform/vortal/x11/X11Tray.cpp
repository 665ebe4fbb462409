// Tray icons on X11 (the freedesktop system tray): each icon is a small
// window that asks the owner of _NET_SYSTEM_TRAY_Sn to dock it; the tray
// takes it in as an XEmbed client and gives it its size. Without an owner
// the icon waits for the MANAGER announcement of a new one; a tray that goes
// away takes (or gives back) our windows, and the icons dock again into the
// next one with fresh windows. Trays built on a toolkit's socket size the
// icon by its size hints, so it carries them; it is drawn at whatever size
// the tray gives. Structure events that a program sent are not taken for
// the server's, and XEmbed messages count only from the tray it is in.
#include <cairo-xcb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/DesktopServices.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "x11/X11Services.h"

namespace zx::vortal::detail {

namespace {
constexpr uint32_t kRequestDock = 0;
// The size asked before the tray gives its own.
constexpr uint16_t kFirstSide = 24;
// WM_NORMAL_HINTS flags: the minimum and the base size are given.
constexpr uint32_t kHintMinSize = 16, kHintBaseSize = 256;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MBUTTONDBLCLK = 0x0209;
}  // namespace

struct X11Tray::Icon {
  TrayIconRecord* record = nullptr;
  xcb_window_t window = 0;
  xcb_window_t manager = 0;  // the tray it asked to dock into
  xcb_visualtype_t* visual = nullptr;
  xcb_colormap_t colormap = 0;
  bool argb = false;
  int width = kFirstSide, height = kFirstSide;
  uint8_t lastButton = 0;
  uint32_t lastTime = 0;
  int lastX = 0, lastY = 0;
};

X11Tray::X11Tray(X11Link* link) : link_(link) {
  selection_ = link_->Atom("_NET_SYSTEM_TRAY_S" + std::to_string(link_->screenNumber));
  // A new tray announces itself to the root window's structure listeners.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(link_->conn, link_->screen->root, XCB_CW_EVENT_MASK, &mask);
  FindManager();
}

X11Tray::~X11Tray() {
  for (auto& [record, icon] : icons_) Undock(*icon);
}

X11Tray::Icon* X11Tray::FindIcon(xcb_window_t window) {
  if (!window) return nullptr;
  for (auto& [record, icon] : icons_)
    if (icon->window == window) return icon.get();
  return nullptr;
}

void X11Tray::FindManager() {
  xcb_connection_t* conn = link_->conn;
  xcb_get_selection_owner_reply_t* o =
      xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, selection_), nullptr);
  xcb_window_t owner = o ? o->owner : xcb_window_t{XCB_NONE};
  std::free(o);
  if (owner != XCB_NONE && owner != manager_) {
    // Its end is seen as the owner window's destruction.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (xcb_generic_error_t* e = xcb_request_check(
            conn, xcb_change_window_attributes_checked(conn, owner, XCB_CW_EVENT_MASK, &mask))) {
      std::free(e);
      owner = XCB_NONE;  // gone already; the next one announces itself
    }
  }
  manager_ = owner;
  for (auto& [record, icon] : icons_)
    if (manager_ && (!icon->window || icon->manager != manager_)) Dock(*icon);
  xcb_flush(conn);
}

// A client message names no sender: the icon's docking counts only when it
// asked the tray that owns the selection now and sits inside a window of it.
bool X11Tray::InTray(const Icon& icon) {
  if (!manager_ || icon.manager != manager_ || !icon.window) return false;
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(link_->conn, xcb_query_tree(link_->conn, icon.window), nullptr);
  const bool inside = r && r->parent != r->root;
  std::free(r);
  return inside;
}

void X11Tray::Undock(Icon& icon) {
  if (icon.window) xcb_destroy_window(link_->conn, icon.window);
  if (icon.colormap) xcb_free_colormap(link_->conn, icon.colormap);
  icon.window = 0;
  icon.colormap = 0;
  icon.manager = 0;
  icon.record->docked = false;
  icon.record->nativeId = 0;
}

void X11Tray::Dock(Icon& icon) {
  xcb_connection_t* conn = link_->conn;
  Undock(icon);
  // A tray that names a visual with alpha gets icons with see-through
  // corners; others lend their background (same depth as the root's).
  icon.visual = link_->visual;
  icon.argb = false;
  uint8_t depth = XCB_COPY_FROM_PARENT;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, manager_, link_->Atom("_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID, 0, 1),
      nullptr);
  if (r && r->format == 32 && xcb_get_property_value_length(r) == 4) {
    const xcb_visualid_t wanted = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    for (auto d = xcb_screen_allowed_depths_iterator(link_->screen); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == wanted && d.data->depth == 32) {
          icon.visual = v.data;
          icon.argb = true;
          depth = 32;
        }
  }
  std::free(r);
  icon.window = xcb_generate_id(conn);
  const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
                          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                          XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;
  if (icon.argb) {
    icon.colormap = xcb_generate_id(conn);
    xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, icon.colormap, link_->screen->root, icon.visual->visual_id);
    const uint32_t values[] = {0, 0, events, icon.colormap};
    xcb_create_window(conn, depth, icon.window, link_->screen->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, icon.visual->visual_id,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
  } else {
    const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, events};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, icon.window, link_->screen->root, 0, 0, kFirstSide, kFirstSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, link_->screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  }
  icon.width = icon.height = kFirstSide;
  const uint32_t info[2] = {kXEmbedVersion, kXEmbedMapped};
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, icon.window, link_->Atom("_XEMBED_INFO"),
                      link_->Atom("_XEMBED_INFO"), 32, 2, info);
  static const std::string classHint = ProgramClassHint();
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, icon.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(classHint.size()), classHint.data());
  // The size the tray should ask for: without it a socket-based tray gives 1 pixel.
  uint32_t hints[18] = {};
  hints[0] = kHintMinSize | kHintBaseSize;
  hints[5] = hints[6] = hints[15] = hints[16] = kFirstSide;
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, icon.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      18, hints);
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, icon.window, link_->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  const std::string tip = WideToUtf8(icon.record->tip);
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, icon.window, link_->Atom("_NET_WM_NAME"),
                      link_->Atom("UTF8_STRING"), 8, static_cast<uint32_t>(tip.size()), tip.data());
  icon.manager = manager_;
  icon.record->nativeId = icon.window;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = manager_;
  ev.type = link_->Atom("_NET_SYSTEM_TRAY_OPCODE");
  const uint32_t data[5] = {XCB_CURRENT_TIME, kRequestDock, icon.window, 0, 0};
  std::memcpy(ev.data.data32, data, sizeof data);
  xcb_send_event(conn, 0, manager_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(conn);
}

void X11Tray::Draw(Icon& icon) {
  const TrayIconRecord& rec = *icon.record;
  if (!icon.window || icon.width <= 0 || icon.height <= 0) return;
  xcb_connection_t* conn = link_->conn;
  if (!icon.argb) xcb_clear_area(conn, 0, icon.window, 0, 0, 0, 0);
  cairo_surface_t* target = cairo_xcb_surface_create(conn, icon.window, icon.visual, icon.width, icon.height);
  cairo_t* cr = cairo_create(target);
  if (icon.argb) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // Whole, centred, at the size the tray gives.
  if (!rec.pixels.empty()) PaintFitted(cr, rec.pixels.data(), rec.width, rec.height, icon.width, icon.height);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  xcb_flush(conn);
}

void X11Tray::Show(TrayIconRecord& record) {
  auto it = icons_.find(&record);
  if (it == icons_.end()) {
    auto icon = std::make_unique<Icon>();
    icon->record = &record;
    Icon& made = *icon;
    icons_.emplace(&record, std::move(icon));
    if (manager_) Dock(made);
    return;
  }
  Icon& icon = *it->second;
  if (icon.window) {
    const std::string tip = WideToUtf8(record.tip);
    xcb_change_property(link_->conn, XCB_PROP_MODE_REPLACE, icon.window, link_->Atom("_NET_WM_NAME"),
                        link_->Atom("UTF8_STRING"), 8, static_cast<uint32_t>(tip.size()), tip.data());
  }
  Draw(icon);
}

void X11Tray::Remove(TrayIconRecord& record) {
  auto it = icons_.find(&record);
  if (it == icons_.end()) return;
  Undock(*it->second);
  icons_.erase(it);
  xcb_flush(link_->conn);
}

bool X11Tray::Handle(xcb_generic_event_t* ev) {
  const uint8_t type = ev->response_type & 0x7F;
  if ((ev->response_type & 0x80) && IsStructureEvent(type)) {
    // Sent by a program: the icon's place and the tray's life are what the server says.
    auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
    return FindIcon(e->window) || FindIcon(e->event) || (manager_ && e->window == manager_);
  }
  switch (type) {
    case XCB_CLIENT_MESSAGE: {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
      if (e->window == link_->screen->root && e->type == link_->Atom("MANAGER") && e->data.data32[1] == selection_) {
        // The owner is asked of the server, never taken from the message.
        FindManager();
        return true;
      }
      if (Icon* icon = FindIcon(e->window)) {
        if (e->type == link_->Atom("_XEMBED") && e->data.data32[1] == kXEmbedEmbeddedNotify && InTray(*icon))
          icon->record->docked = true;
        return true;
      }
      return false;
    }
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
      if (manager_ && e->window == manager_) {
        manager_ = 0;
        FindManager();
        return true;
      }
      if (Icon* icon = FindIcon(e->window)) {
        // Went with a tray that did not give it back.
        icon->window = 0;
        Undock(*icon);
        FindManager();
        if (manager_ && !icon->window) Dock(*icon);
        return true;
      }
      return false;
    }
    case XCB_REPARENT_NOTIFY: {
      auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
      Icon* icon = FindIcon(e->window);
      if (!icon) return false;
      if (e->parent == link_->screen->root) {
        // Given back by a tray that ended: never left standing on the desktop.
        Undock(*icon);
        FindManager();
        if (manager_ && !icon->window) Dock(*icon);
      } else {
        icon->record->docked = true;
      }
      return true;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      Icon* icon = FindIcon(e->window);
      if (!icon) return false;
      if (icon->width != e->width || icon->height != e->height) {
        icon->width = e->width;
        icon->height = e->height;
        Draw(*icon);
      }
      return true;
    }
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
      Icon* icon = FindIcon(e->window);
      if (!icon) return false;
      if (e->count == 0) Draw(*icon);
      return true;
    }
    case XCB_MAP_NOTIFY: case XCB_UNMAP_NOTIFY: {
      auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
      return FindIcon(e->window) != nullptr;
    }
    case XCB_BUTTON_PRESS: case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
      Icon* icon = FindIcon(e->event);
      if (!icon) return false;
      if (e->detail < 1 || e->detail > 3) return true;
      const bool press = (ev->response_type & 0x7F) == XCB_BUTTON_PRESS;
      static constexpr uint32_t kDown[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
      static constexpr uint32_t kUp[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
      static constexpr uint32_t kDouble[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
      const int b = e->detail - 1;
      uint32_t message = kUp[b];
      if (press) {
        Application* app = Application::Current();
        const uint32_t dblMs = app ? app->DoubleClickTime() : 400;
        const int slop = app ? app->DoubleClickDistance() : 4;
        const bool dbl = icon->lastButton == e->detail && e->time - icon->lastTime <= dblMs &&
                         std::abs(e->root_x - icon->lastX) <= slop && std::abs(e->root_y - icon->lastY) <= slop;
        icon->lastButton = dbl ? 0 : e->detail;
        icon->lastTime = e->time;
        icon->lastX = e->root_x;
        icon->lastY = e->root_y;
        message = dbl ? kDouble[b] : kDown[b];
      }
      TrayPointer(*icon->record, message, e->root_x, e->root_y);
      return true;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
      Icon* icon = FindIcon(e->event);
      if (!icon) return false;
      TrayPointer(*icon->record, WM_MOUSEMOVE, e->root_x, e->root_y);
      return true;
    }
    case XCB_ENTER_NOTIFY: {
      // A pointer put there moves on it as far as the rest is concerned.
      auto* e = reinterpret_cast<xcb_enter_notify_event_t*>(ev);
      Icon* icon = FindIcon(e->event);
      if (!icon) return false;
      if (e->mode == XCB_NOTIFY_MODE_NORMAL) TrayPointer(*icon->record, WM_MOUSEMOVE, e->root_x, e->root_y);
      return true;
    }
    case XCB_LEAVE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
      Icon* icon = FindIcon(e->event);
      if (!icon) return false;
      // Into a child of the icon is not away from it.
      if (e->detail != XCB_NOTIFY_DETAIL_INFERIOR) TrayPointerLeft(*icon->record);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zx::vortal::detail
