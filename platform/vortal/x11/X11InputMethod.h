// Typing through an input method server over XIM: keys go to the server
// first, which gives back the ones it does not want, shows what is being
// composed and hands over the finished text. Used by the X11 backend only,
// on the UI thread.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>

namespace zx::vortal::detail {

class X11InputMethod {
 public:
  struct Hooks {
    // A key the server passed back: handled as if it came from the display.
    std::function<void(xcb_key_press_event_t*)> key;
    // Finished text for the window.
    std::function<void(xcb_window_t, const std::wstring&)> commit;
    // The text being composed in the window and the caret within it; empty when done.
    std::function<void(xcb_window_t, const std::wstring&, size_t)> compose;
  };

  // Null when XMODIFIERS names no server. A server that is not running yet
  // is connected to when it starts; until then keys stay with the program.
  static std::unique_ptr<X11InputMethod> Open(xcb_connection_t* conn, int screen, Hooks hooks);
  virtual ~X11InputMethod() = default;

  // True when the event was the input method's own.
  virtual bool Filter(xcb_generic_event_t* ev) = 0;
  // True when the server takes the key press (it comes back through the hooks).
  virtual bool Forward(xcb_key_press_event_t* ev) = 0;
  virtual void Focus(xcb_window_t window, bool in) = 0;
  // Where the window's caret is (its pixels, the caret's foot): the server
  // places its candidate window there.
  virtual void Spot(xcb_window_t window, int x, int y) = 0;
  virtual void Forget(xcb_window_t window) = 0;
};

}  // namespace zx::vortal::detail
