// What the X11 services share: atoms by name, XEmbed's messages, the program's WM_CLASS.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The instance is RESOURCE_NAME or the program's file name in lower case,
// the class that name with a capital.
std::string ProgramClassHint() {
  std::error_code ec;
  std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  if (name.empty()) name = "vortal";
  std::string instance = name, klass = name;
  for (char& c : instance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const char* given = std::getenv("RESOURCE_NAME"); given && *given) instance = given;
  klass[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(klass[0])));
  return instance + '\0' + klass + '\0';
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
