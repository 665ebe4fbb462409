// Embedded windows on X11: the XEmbed embedder. Each site is a child window
// (the socket) of the control's top-level window at the control's rectangle;
// the client window lives inside it. The client is in our save-set, so it
// outlives us, and tells through _XEMBED_INFO whether it wants to be mapped.
// Any program on the display can send us any event: a client comes in only
// through Attach, structure events that another program sent are not taken
// for the server's, and XEmbed messages count only while the site really
// holds its client.
#include <cstdlib>

#include "core/DesktopServices.h"
#include "x11/X11Services.h"

namespace zx::vortal::detail {

X11Embeds::~X11Embeds() {
  for (auto& [socket, slot] : sites_) slot.site->socket = 0;
}

X11Embeds::Slot* X11Embeds::BySocket(xcb_window_t socket) {
  auto it = sites_.find(socket);
  return it == sites_.end() ? nullptr : &it->second;
}

X11Embeds::Slot* X11Embeds::ByClient(xcb_window_t client) {
  if (!client) return nullptr;
  for (auto& [socket, slot] : sites_)
    if (slot.site->client == client) return &slot;
  return nullptr;
}

bool X11Embeds::Open(EmbedRecord& site) {
  xcb_connection_t* conn = link_->conn;
  const xcb_window_t socket = xcb_generate_id(conn);
  const uint32_t values[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_generic_error_t* error = xcb_request_check(
      conn, xcb_create_window_checked(conn, XCB_COPY_FROM_PARENT, socket, site.host, 0, 0, 1, 1, 0,
                                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values));
  if (error) {
    std::free(error);
    return false;
  }
  site.socket = socket;
  Slot& slot = sites_[socket];
  slot.site = &site;
  Place(slot);
  xcb_flush(conn);
  return true;
}

void X11Embeds::Close(EmbedRecord& site) {
  xcb_connection_t* conn = link_->conn;
  if (site.client) {
    // Handed back to the desktop, unmapped, as the protocol's end asks.
    xcb_unmap_window(conn, site.client);
    xcb_reparent_window(conn, site.client, link_->screen->root, 0, 0);
    xcb_change_save_set(conn, XCB_SET_MODE_DELETE, site.client);
    site.client = 0;
  }
  xcb_destroy_window(conn, site.socket);
  sites_.erase(site.socket);
  site.socket = 0;
  xcb_flush(conn);
}

bool X11Embeds::Attach(EmbedRecord& site, xcb_window_t client) {
  Slot* slot = BySocket(site.socket);
  if (!slot || ByClient(client)) return false;
  return Take(*slot, client);
}

bool X11Embeds::Take(Slot& slot, xcb_window_t client) {
  xcb_connection_t* conn = link_->conn;
  EmbedRecord& site = *slot.site;
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (xcb_generic_error_t* e =
          xcb_request_check(conn, xcb_change_window_attributes_checked(conn, client, XCB_CW_EVENT_MASK, &mask))) {
    std::free(e);  // no such window
    return false;
  }
  xcb_change_save_set(conn, XCB_SET_MODE_INSERT, client);
  site.client = client;
  xcb_unmap_window(conn, client);
  xcb_reparent_window(conn, client, site.socket, 0, 0);
  slot.focused = false;
  link_->SendXEmbed(client, kXEmbedEmbeddedNotify, 0, site.socket, kXEmbedVersion);
  if (activeHosts_[site.host]) link_->SendXEmbed(client, kXEmbedWindowActivate, 0, 0, 0);
  slot.mapped = false;
  slot.width = slot.height = -1;
  Place(slot);
  site.Tell(kEmbedAttached, static_cast<intptr_t>(client));
  xcb_flush(conn);
  return true;
}

// Maps the client when it asks to be shown; a window without the property is shown.
void X11Embeds::ApplyInfo(Slot& slot) {
  xcb_connection_t* conn = link_->conn;
  const xcb_window_t client = slot.site->client;
  const xcb_atom_t info = link_->Atom("_XEMBED_INFO");
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(conn, xcb_get_property(conn, 0, client, info, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr);
  bool mapped = true;
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 8)
    mapped = (static_cast<const uint32_t*>(xcb_get_property_value(r))[1] & kXEmbedMapped) != 0;
  std::free(r);
  if (mapped) xcb_map_window(conn, client);
  else xcb_unmap_window(conn, client);
}

void X11Embeds::Place(Slot& slot) {
  xcb_connection_t* conn = link_->conn;
  EmbedRecord& site = *slot.site;
  int x = 0, y = 0, w = 0, h = 0;
  const bool shown = site.Placement(&x, &y, &w, &h) && site.client;
  if (shown && (x != slot.x || y != slot.y || w != slot.width || h != slot.height)) {
    const uint32_t place[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
                              static_cast<uint32_t>(h)};
    xcb_configure_window(conn, site.socket,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         place);
    const uint32_t inside[] = {0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    xcb_configure_window(conn, site.client,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         inside);
    slot.x = x;
    slot.y = y;
    slot.width = w;
    slot.height = h;
  }
  if (shown != slot.mapped) {
    // A hidden control's client is unmapped too, as a hidden window's
    // children are; shown again, it is mapped as it last asked.
    if (shown) {
      ApplyInfo(slot);
      xcb_map_window(conn, site.socket);
    } else {
      xcb_unmap_window(conn, site.socket);
      if (site.client) xcb_unmap_window(conn, site.client);
    }
    slot.mapped = shown;
  }
}

void X11Embeds::Sync(xcb_window_t host) {
  bool any = false;
  for (auto& [socket, slot] : sites_)
    if (slot.site->host == host) {
      Place(slot);
      any = true;
    }
  if (any) xcb_flush(link_->conn);
}

bool X11Embeds::HoldsClient(const Slot& slot) {
  const xcb_window_t client = slot.site->client;
  if (!client) return false;
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(link_->conn, xcb_query_tree(link_->conn, client), nullptr);
  const bool inside = r && r->parent == slot.site->socket;
  std::free(r);
  return inside;
}

// The client went away: the control shows its own drawing again.
void X11Embeds::End(Slot& slot) {
  EmbedRecord& site = *slot.site;
  const xcb_window_t client = site.client;
  site.client = 0;
  slot.focused = false;
  Place(slot);
  xcb_flush(link_->conn);
  site.Tell(kEmbedEnded, static_cast<intptr_t>(client));
}

bool X11Embeds::Handle(xcb_generic_event_t* ev) {
  xcb_connection_t* conn = link_->conn;
  const uint8_t type = ev->response_type & 0x7F;
  if ((ev->response_type & 0x80) && IsStructureEvent(type)) {
    // Sent by a program, not by the server: about our sites it means nothing.
    auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);  // each holds its windows where this one does
    return ByClient(e->window) || BySocket(e->window) || BySocket(e->event);
  }
  switch (type) {
    case XCB_DESTROY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
      if (Slot* slot = ByClient(e->window)) {
        End(*slot);
        return true;
      }
      if (Slot* slot = BySocket(e->window)) {
        // Went with its top-level window; a client inside was given back to the root.
        EmbedRecord& site = *slot->site;
        const xcb_window_t client = site.client;
        site.client = 0;
        site.socket = 0;
        sites_.erase(e->window);
        if (client) site.Tell(kEmbedEnded, static_cast<intptr_t>(client));
        return true;
      }
      return false;
    }
    case XCB_REPARENT_NOTIFY: {
      auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
      if (Slot* slot = ByClient(e->window)) {
        if (e->parent != slot->site->socket) End(*slot);
        return true;
      }
      // A window that put itself into a site stays a stranger: only the
      // window the owner names is taken in.
      return BySocket(e->parent) != nullptr;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // A client that sizes itself is put back to its site's size.
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
      Slot* slot = ByClient(e->window);
      if (!slot) return false;
      if (slot->mapped && slot->width > 0 &&
          (e->x != 0 || e->y != 0 || e->width != slot->width || e->height != slot->height)) {
        const uint32_t inside[] = {0, 0, static_cast<uint32_t>(slot->width), static_cast<uint32_t>(slot->height)};
        xcb_configure_window(conn, e->window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             inside);
        xcb_flush(conn);
      }
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
      Slot* slot = ByClient(e->window);
      if (!slot) return false;
      if (e->atom == link_->Atom("_XEMBED_INFO") && slot->mapped) {
        ApplyInfo(*slot);
        xcb_flush(conn);
      }
      return true;
    }
    case XCB_CLIENT_MESSAGE: {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
      Slot* slot = BySocket(e->window);
      if (!slot || e->type != link_->Atom("_XEMBED")) return false;
      // A client message names no sender: it counts only while the site
      // holds the client it was given, really inside it.
      if (!HoldsClient(*slot)) return true;
      const uint32_t message = e->data.data32[1];
      if (message == kXEmbedRequestFocus && slot->site->client) {
        link_->SendXEmbed(slot->site->client, kXEmbedFocusIn, kXEmbedFocusCurrent, 0, 0);
        slot->focused = true;
        xcb_flush(conn);
      }
      slot->site->Tell(kEmbedMessage, static_cast<intptr_t>(message));
      return true;
    }
    case XCB_FOCUS_IN: case XCB_FOCUS_OUT: {
      auto* e = reinterpret_cast<xcb_focus_in_event_t*>(ev);
      if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->detail == XCB_NOTIFY_DETAIL_INFERIOR) return false;
      const bool in = (ev->response_type & 0x7F) == XCB_FOCUS_IN;
      if (activeHosts_[e->event] == in) return false;
      activeHosts_[e->event] = in;
      bool any = false;
      for (auto& [socket, slot] : sites_) {
        if (slot.site->host != e->event || !slot.site->client) continue;
        if (!in && slot.focused) {
          link_->SendXEmbed(slot.site->client, kXEmbedFocusOut, 0, 0, 0);
          slot.focused = false;
        }
        link_->SendXEmbed(slot.site->client, in ? kXEmbedWindowActivate : kXEmbedWindowDeactivate, 0, 0, 0);
        any = true;
      }
      if (any) xcb_flush(conn);
      return false;  // the window's own handling goes on
    }
    case XCB_KEY_PRESS: case XCB_KEY_RELEASE: {
      // Keys come to the top-level window; while a client inside has the
      // focus they are its, passed on as the protocol has the embedder do.
      auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
      for (auto& [socket, slot] : sites_)
        if (slot.site->host == e->event && slot.focused && slot.site->client) {
          xcb_key_press_event_t passed = *e;
          passed.event = slot.site->client;
          passed.child = XCB_NONE;
          xcb_send_event(conn, 0, slot.site->client, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&passed));
          xcb_flush(conn);
          return true;
        }
      return false;
    }
    case XCB_BUTTON_PRESS: {
      // A click elsewhere in the window takes the keyboard from the client.
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
      for (auto& [socket, slot] : sites_)
        if (slot.site->host == e->event && slot.focused) {
          link_->SendXEmbed(slot.site->client, kXEmbedFocusOut, 0, 0, 0);
          slot.focused = false;
          xcb_flush(conn);
        }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace zx::vortal::detail
