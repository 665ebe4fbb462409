// Sites that host another program's window inside a control.
#include "platform/vortal/Embed.h"

#include <cmath>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "core/DesktopServices.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {

namespace detail {
// Posts, so the owner handles the event later from its message queue and not inside this call.
// Without an owner or a message number nothing is sent.
void EmbedRecord::Tell(uintptr_t event, intptr_t value) const {
  if (owner && message) PostMessage(owner, message, event, value);
}

bool EmbedRecord::Placement(int* x, int* y, int* width, int* height) const {
  // A placer takes precedence and the control is then not looked at.
  if (placer) return placer(x, y, width, height);
  Window* window = WindowOf(control.get());
  if (!window || !control->IsVisible()) return false;
  double lx = 0, ly = 0, lw = 0, lh = 0;
  control->WindowRect(&lx, &ly, &lw, &lh);
  const double scale = window->Scale();
  // The same edges the painter rounds to, so the client covers the control exactly.
  const long left = std::lround(lx * scale), top = std::lround(ly * scale);
  *x = static_cast<int>(left);
  *y = static_cast<int>(top);
  *width = static_cast<int>(std::lround((lx + lw) * scale) - left);
  *height = static_cast<int>(std::lround((ly + lh) * scale) - top);
  return *width > 0 && *height > 0;
}
}  // namespace detail

EmbedSite::EmbedSite() : d_(std::make_unique<detail::EmbedRecord>()) {}

EmbedSite* EmbedSite::Create(Control* control, Hwnd owner, uint32_t message) {
  detail::Backend* b = detail::CurrentBackend();
  Window* window = control ? detail::WindowOf(control) : nullptr;
  auto* site = new EmbedSite();
  detail::EmbedRecord& r = *site->d_;
  r.site = site;
  r.control = Ref<Control>::Share(control);
  r.owner = owner;
  r.message = message;
  r.host = window ? window->NativeId() : 0;
  // Without a control in a native window host is 0 and opening is not tried.
  if (!b || !r.host || !b->EmbedOpen(r)) {
    // Sent before the release, because r lives inside the site.
    r.Tell(kEmbedUnavailable, 0);
    site->Release();
    return nullptr;
  }
  return site;
}

EmbedSite::~EmbedSite() {
  if (detail::Backend* b = detail::CurrentBackend(); b && d_->socket) b->EmbedClose(*d_);
}

uint32_t EmbedSite::WindowId() const { return d_->socket; }
uint32_t EmbedSite::Client() const { return d_->client; }

bool EmbedSite::Embed(uint32_t client) {
  detail::Backend* b = detail::CurrentBackend();
  // A site takes one client, and only once its socket exists.
  if (!b || !client || d_->client || !d_->socket) return false;
  return b->EmbedAttach(*d_, client);
}

}  // namespace zx::vortal
