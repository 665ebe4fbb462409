// Another program's window inside a control: the display makes a child
// window at the control's rectangle and keeps it in step with the control
// (place, size, shown with the control and its ancestors, the window's
// scale), and plays the embedder's part of the XEmbed protocol with the
// client window inside. The owner hears of the site's life through a posted
// message: wParam one of the events below, lParam its value. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/MessageLoop.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Control;
namespace detail { struct EmbedRecord; }

// Events in wParam of the owner's message.
inline constexpr uintptr_t kEmbedUnavailable = 0;  // no display can host windows; lParam 0
inline constexpr uintptr_t kEmbedAttached = 1;     // lParam the client window
inline constexpr uintptr_t kEmbedMessage = 2;      // the client sent an XEmbed message; lParam its number
inline constexpr uintptr_t kEmbedEnded = 3;        // the client went away; lParam the client window

class ZXVORTAL_EXPORT EmbedSite : public Object {
 public:
  // A site in `control`, which must be in a window. Headless, or when the
  // display cannot host it, null: the owner is told kEmbedUnavailable.
  static EmbedSite* Create(Control* control, Hwnd owner, uint32_t message);
  // The same over a dialog's item (ctl handles): the site follows the item's
  // rectangle and is shown while the item and its dialogs are and `shown`
  // (when given) says so.
  static EmbedSite* CreateForItem(Hwnd item, Hwnd owner, uint32_t message, std::function<bool()> shown = nullptr);
  ~EmbedSite() override;

  // The child window that hosts the client.
  uint32_t WindowId() const;
  // Takes the window in; false when it does not exist or a client is inside.
  // The only way in: a window that puts itself inside is not taken.
  bool Embed(uint32_t client);
  uint32_t Client() const;  // 0 when none

 private:
  EmbedSite();
  std::unique_ptr<detail::EmbedRecord> d_;
};

}  // namespace zx::vortal
