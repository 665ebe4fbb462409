// Another program's window for the person tests: a plain X window titled
// "zx-keylog" that writes a line for every key pressed in it ("key <code>")
// and for every change of its keyboard focus ("focus in", "focus out"), so
// that a test sees where the keys a person types go.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (!conn || xcb_connection_has_error(conn)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t window = xcb_generate_id(conn);
  const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 240, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  static const char kTitle[] = "zx-keylog";
  static const char kClass[] = "zx-keylog\0zx-keylog";
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof kTitle - 1,
                      kTitle);
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                      kClass);
  xcb_map_window(conn, window);
  xcb_flush(conn);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("window 0x%x\n", window);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(conn)) {
    switch (ev->response_type & 0x7F) {
      case XCB_KEY_PRESS:
        std::printf("key %u\n", reinterpret_cast<xcb_key_press_event_t*>(ev)->detail);
        break;
      case XCB_FOCUS_IN:
        std::printf("focus in\n");
        break;
      case XCB_FOCUS_OUT:
        std::printf("focus out\n");
        break;
    }
    std::free(ev);
  }
  xcb_disconnect(conn);
  return 0;
}
