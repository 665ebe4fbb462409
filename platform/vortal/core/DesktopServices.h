// What the engine shares with a display about the services beside its
// windows: tray icons, embedded windows, the pointer and window icons.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/Image.h"

namespace zx::vortal::detail {

// ---- Tray icons ----
struct TrayIconRecord {
  Hwnd window = nullptr;
  uint32_t id = 0;
  uint32_t callbackMessage = 0;
  std::wstring tip;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB, the picture as given
  uint32_t pictures = 0;
  // Kept by the display.
  bool docked = false;
  uint32_t nativeId = 0;
};
// Hands a pointer event on the icon to its owner; the point is on the screen.
void TrayPointer(const TrayIconRecord& icon, uint32_t mouseMessage, int x, int y);
// The pointer left the icon.
void TrayPointerLeft(const TrayIconRecord& icon);

// ---- Embedded windows ----
struct EmbedRecord {
  EmbedSite* site = nullptr;
  Ref<Control> control;
  Hwnd owner = nullptr;
  uint32_t message = 0;
  uint32_t host = 0;    // the top-level native window the control is in
  uint32_t socket = 0;  // the child window made for the client
  uint32_t client = 0;
  // Where a site that follows no control (a dialog's item) stands.
  std::function<bool(int* x, int* y, int* width, int* height)> placer;
  void Tell(uintptr_t event, intptr_t value) const;
  // The control's rectangle in its window's pixels; false when it is not shown.
  bool Placement(int* x, int* y, int* width, int* height) const;
};

// ---- Pointer ----
// Where scripted mouse input put the pointer (screen pixels).
void NoteScriptedPointer(int x, int y);

// ---- Window icons ----
// The program's icon as _NET_WM_ICON cardinals; empty when none is set.
const std::vector<uint32_t>& ProgramIconCardinals();
// A picture as _NET_WM_ICON cardinals: width, height, then non-premultiplied
// ARGB rows, for each size from 16 to 256 that the picture covers (16 and 32 always).
std::vector<uint32_t> IconCardinals(const Image& picture);
// One premultiplied ARGB pixel with straight alpha.
inline uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  auto un = [a](uint32_t c) { return a ? (c * 255 + a / 2) / a > 255 ? 255u : (c * 255 + a / 2) / a : 0u; };
  return a << 24 | un((p >> 16) & 255) << 16 | un((p >> 8) & 255) << 8 | un(p & 255);
}
// Paints premultiplied ARGB pixels whole and centred into a box at the origin,
// as large as the box allows.
void PaintFitted(cairo_t* cr, const uint32_t* pixels, int width, int height, int boxWidth, int boxHeight);

}  // namespace zx::vortal::detail
