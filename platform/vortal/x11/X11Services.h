// The X11 services beside the backend's own windows (tray icons, embedded
// windows). They share the backend's connection and see each of its events
// first; all run on the UI thread.
#pragma once

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>

namespace zx::vortal::detail {

struct TrayIconRecord;
struct EmbedRecord;

// The backend's connection as the services use it.
class X11Link {
 public:
  X11Link(xcb_connection_t* conn, xcb_screen_t* screen, int screenNumber, xcb_visualtype_t* visual)
      : conn(conn), screen(screen), screenNumber(screenNumber), visual(visual) {}
  xcb_atom_t Atom(const std::string& name);
  // XEmbed's message to `to` (data: message, detail, data1, data2).
  void SendXEmbed(xcb_window_t to, uint32_t message, uint32_t detail, uint32_t data1, uint32_t data2);

  xcb_connection_t* conn;
  xcb_screen_t* screen;
  int screenNumber;
  xcb_visualtype_t* visual;

 private:
  std::map<std::string, xcb_atom_t> atoms_;
};

// WM_CLASS as desktop programs set it (instance and class, each ended by a
// zero byte), so that task bars and window rules tell the programs apart.
std::string ProgramClassHint();

// The events that tell of a window's place in the tree, its size and its
// being shown or gone. The server makes them; one with the send-event bit
// was sent by some program and proves nothing about the window. Each holds
// the window it is about as its third word.
inline bool IsStructureEvent(uint8_t type) {
  switch (type) {
    case XCB_DESTROY_NOTIFY: case XCB_UNMAP_NOTIFY: case XCB_MAP_NOTIFY: case XCB_REPARENT_NOTIFY:
    case XCB_CONFIGURE_NOTIFY: case XCB_GRAVITY_NOTIFY: case XCB_CIRCULATE_NOTIFY:
      return true;
    default:
      return false;
  }
}

// XEmbed's messages and flags.
inline constexpr uint32_t kXEmbedEmbeddedNotify = 0, kXEmbedWindowActivate = 1, kXEmbedWindowDeactivate = 2,
                          kXEmbedRequestFocus = 3, kXEmbedFocusIn = 4, kXEmbedFocusOut = 5;
inline constexpr uint32_t kXEmbedFocusCurrent = 0, kXEmbedMapped = 1, kXEmbedVersion = 0;

class X11Tray {
 public:
  explicit X11Tray(X11Link* link);
  ~X11Tray();
  void Show(TrayIconRecord& icon);
  void Remove(TrayIconRecord& icon);
  // True when the event was the tray's alone.
  bool Handle(xcb_generic_event_t* ev);

 private:
  struct Icon;
  void FindManager();
  void Dock(Icon& icon);
  void Undock(Icon& icon);
  void Draw(Icon& icon);
  bool InTray(const Icon& icon);
  Icon* FindIcon(xcb_window_t window);

  X11Link* link_;
  xcb_atom_t selection_ = 0;
  xcb_window_t manager_ = 0;
  std::map<TrayIconRecord*, std::unique_ptr<Icon>> icons_;
};

class X11Embeds {
 public:
  explicit X11Embeds(X11Link* link) : link_(link) {}
  ~X11Embeds();
  bool Open(EmbedRecord& site);
  void Close(EmbedRecord& site);
  bool Attach(EmbedRecord& site, xcb_window_t client);
  // Puts the sites of that top-level window where their controls are now.
  void Sync(xcb_window_t host);
  // Sees every event; true when it was a site's alone.
  bool Handle(xcb_generic_event_t* ev);

 private:
  struct Slot {
    EmbedRecord* site = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    bool focused = false;  // the client was told it has the keyboard
  };
  void End(Slot& slot);
  void ApplyInfo(Slot& slot);
  void Place(Slot& slot);
  bool Take(Slot& slot, xcb_window_t client);
  bool HoldsClient(const Slot& slot);
  Slot* BySocket(xcb_window_t socket);
  Slot* ByClient(xcb_window_t client);

  X11Link* link_;
  std::map<xcb_window_t, Slot> sites_;         // by socket
  std::map<xcb_window_t, bool> activeHosts_;  // top-level windows that have the keyboard
};

}  // namespace zx::vortal::detail
