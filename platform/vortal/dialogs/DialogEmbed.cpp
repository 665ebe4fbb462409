// Embedding sites over dialog items, which are no controls of a layout.
#include "core/Backend.h"
#include "core/DesktopServices.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {

namespace {

// The top-level dialog's window of an item; null when it has none.
Window* TopWindowOf(Hwnd item) {
  for (Hwnd h = item; h; h = ctl::Parent(h))
    if (Dialog* d = Dialog::FromHandle(h); d && d->TopWindow()) return d->TopWindow();
  return nullptr;
}

}  // namespace

EmbedSite* EmbedSite::CreateForItem(Hwnd item, Hwnd owner, uint32_t message, std::function<bool()> shown) {
  detail::Backend* b = detail::CurrentBackend();
  Window* window = item ? TopWindowOf(item) : nullptr;
  auto* site = new EmbedSite();
  detail::EmbedRecord& r = *site->d_;
  r.site = site;
  r.owner = owner;
  r.message = message;
  r.host = window ? window->NativeId() : 0;
  r.placer = [item, shown](int* x, int* y, int* width, int* height) {
    if (shown && !shown()) return false;
    for (Hwnd h = item; h; h = ctl::Parent(h)) {
      Dialog* d = Dialog::FromHandle(h);
      if (d && d->TopWindow()) break;  // the window's own state is the window manager's
      if (!ctl::IsShown(h)) return false;
    }
    const PixelRect rect = ctl::WindowRect(item);
    *x = rect.left, *y = rect.top, *width = rect.Width(), *height = rect.Height();
    return *width > 0 && *height > 0;
  };
  if (!b || !r.host || !b->EmbedOpen(r)) {
    r.Tell(kEmbedUnavailable, 0);
    site->Release();
    return nullptr;
  }
  return site;
}

}  // namespace zx::vortal
