// What the X11 services share: atoms by name and XEmbed's messages.
#include <cstdlib>
#include <cstring>

#include "x11/X11Services.h"

namespace zx::vortal::detail {

xcb_atom_t X11Link::Atom(const std::string& name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  atoms_[name] = atom;
  return atom;
}

void X11Link::SendXEmbed(xcb_window_t to, uint32_t message, uint32_t detail, uint32_t data1, uint32_t data2) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = to;
  ev.type = Atom("_XEMBED");
  const uint32_t data[5] = {XCB_CURRENT_TIME, message, detail, data1, data2};
  std::memcpy(ev.data.data32, data, sizeof data);
  xcb_send_event(conn, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
}

}  // namespace zx::vortal::detail
