// The display a process's windows live on. Without one (headless) the engine
// keeps its windows in memory only; a display backend mirrors each window as
// a real one and feeds its input back as raw messages. All calls come on the
// UI thread.
#pragma once

#include <memory>
#include <string>

#include <cairo.h>

namespace zx::vortal::detail {

struct WindowData;
struct TrayIconRecord;
struct EmbedRecord;

class Backend {
 public:
  virtual ~Backend() = default;
  // Makes the native window with every hint set before it is mapped.
  virtual bool Open(WindowData& w) = 0;
  virtual void Close(WindowData& w) = 0;
  virtual void Show(WindowData& w, int command) = 0;
  // Moves and sizes the native window to the engine's rectangle.
  virtual void Place(WindowData& w) = 0;
  virtual void Restack(WindowData& w) = 0;  // z-order and topmost
  virtual void ApplyCursor(WindowData& w) = 0;
  // Copies the painted frame to the screen.
  virtual void Present(WindowData& w) = 0;
  // A backing surface for the window that the display reads without a copy
  // through the connection; null for an ordinary image surface.
  virtual cairo_surface_t* CreateSurface(WindowData&, int /*width*/, int /*height*/) { return nullptr; }
  // The desktop's input settings; each left as it is when the desktop has none.
  virtual void InputSettings(uint32_t* /*doubleClickMs*/, int* /*doubleClickDistance*/, uint32_t* /*blinkMs*/) {}
  // Rewrites the window's icon (WindowData::icon, else the program's); null: every window's.
  virtual void WriteIcons(WindowData*) {}
  // The pointer on the screen; false when the display cannot tell.
  virtual bool PointerPosition(int* /*x*/, int* /*y*/) { return false; }
  // The window's close offer (WindowData::noClose) changed.
  virtual void FrameActionsChanged(WindowData&) {}
  // Raises the window and gives it the keyboard (a modal box's owner when the box goes).
  virtual void Activate(WindowData&) {}

  // ---- Tray icons: shown (added or changed) and removed ----
  virtual void TrayShow(TrayIconRecord&) {}
  virtual void TrayRemove(TrayIconRecord&) {}

  // ---- Embedded windows: false when the display cannot host them ----
  virtual bool EmbedOpen(EmbedRecord&) { return false; }
  virtual void EmbedClose(EmbedRecord&) {}
  virtual bool EmbedAttach(EmbedRecord&, uint32_t /*client*/) { return false; }
  // Takes (or gives back) the pointer and the keyboard for a shown pop-up:
  // every press and key reaches it, in its own coordinates. False when the
  // display would not give them.
  virtual bool Grab(WindowData&, bool /*on*/) { return false; }
};

// The process's display, or null when headless.
Backend* CurrentBackend();
// Picks the backend for a new application: ZENTRIX_UI=headless forces
// headless; otherwise the display named by DISPLAY. False (with `why`) when
// there is neither.
bool OpenBackend(std::string* why);
void CloseBackend();

// Made by the X11 backend; null with `why` when the display cannot be opened.
std::unique_ptr<Backend> OpenX11Backend(std::string* why);

}  // namespace zx::vortal::detail
