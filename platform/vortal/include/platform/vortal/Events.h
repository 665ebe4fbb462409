// Event ids, notification codes and the parameter every event callback gets.
#pragma once

#include <cstdint>

#include "platform/MessageLoop.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Control;

// ---- Event ids ----
inline constexpr uint32_t kEvClick = 0x30000;
inline constexpr uint32_t kEvLeftDown = 0x20000;
inline constexpr uint32_t kEvLeftUp = 0x20001;
inline constexpr uint32_t kEvDrag = 0x20002;
inline constexpr uint32_t kEvWheel = 0x20008;
inline constexpr uint32_t kEvMove = 0x2000b;
inline constexpr uint32_t kEvRest = 0x2000c;
inline constexpr uint32_t kEvKeyDown = 0x2000d;
inline constexpr uint32_t kEvKey = 0x2000e;
inline constexpr uint32_t kEvKeyUp = 0x2000f;
inline constexpr uint32_t kEvNotify = 0x20011;
inline constexpr uint32_t kEvPressQuery = 0x20012;
inline constexpr uint32_t kEvDoubleClick = 0x2001b;
inline constexpr uint32_t kEvRightUp = 0x2001c;
inline constexpr uint32_t kEvRightDoubleClick = 0x2001d;
inline constexpr uint32_t kEvRightDown = 0x2001e;
inline constexpr uint32_t kEvShown = 0x20020;
inline constexpr uint32_t kEvHidden = 0x20021;
inline constexpr uint32_t kEvFocusIn = 0x20022;
inline constexpr uint32_t kEvFocusOut = 0x20023;
inline constexpr uint32_t kEvLaidOut = 0x20025;
inline constexpr uint32_t kEvEnter = 0x20026;
inline constexpr uint32_t kEvLeave = 0x20027;
inline constexpr uint32_t kEvDragOver = 0x20028;
inline constexpr uint32_t kEvCursorQuery = 0x2002d;
inline constexpr uint32_t kEvTextChanged = 0x160000;
inline constexpr uint32_t kEvSlider = 0x170001;
inline constexpr uint32_t kEvChecked = 0x210000;
inline constexpr uint32_t kEvUnchecked = 0x210001;
inline constexpr uint32_t kEvItemChosen = 0x690000;
inline constexpr uint32_t kEvComboFocusIn = 0x700006;
inline constexpr uint32_t kEvComboFocusOut = 0x700007;
inline constexpr uint32_t kEvAnimationEnded = 0x720001;
inline constexpr uint32_t kEvGridPressed = 0xd0000;
inline constexpr uint32_t kEvGridReleased = 0xd0001;
inline constexpr uint32_t kEvGridChosen = 0xd0002;
inline constexpr uint32_t kEvGridCurrent = 0xd0003;
inline constexpr uint32_t kEvGridVisibleRange = 0xd0004;
inline constexpr uint32_t kEvGridScrolled = 0xd0005;
inline constexpr uint32_t kEvGridDoubleClick = 0xd0006;
inline constexpr uint32_t kEvGridSelected = 0xd0007;
inline constexpr uint32_t kEvGridUnselected = 0xd0008;
inline constexpr uint32_t kEvGridDragStart = 0xd0009;
inline constexpr uint32_t kEvGridDrop = 0xd000a;
inline constexpr uint32_t kEvGridRelaid = 0xd0015;
inline constexpr uint32_t kEvWebFirst = 0xf0000;
inline constexpr uint32_t kEvWebLast = 0xf0003;

// ---- Codes of kEvNotify ----
inline constexpr uint32_t kNotifyHover = 0x22002;
inline constexpr uint32_t kNotifyLeft = 0x22065;
inline constexpr uint32_t kNotifyTop = 0x22066;
inline constexpr uint32_t kNotifyWidth = 0x22067;
inline constexpr uint32_t kNotifyHeight = 0x22068;
inline constexpr uint32_t kNotifyViewChanged = 0xA2001;

// Code of kEvSlider when the value changed.
inline constexpr uint32_t kSliderChanged = 5;

// ---- Raw messages the engine takes as input ----
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_CHAR = 0x0102;
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;  // with Alt held
inline constexpr uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr uint32_t WM_MOUSELEAVE = 0x02A3;

// Buttons and modifiers in a mouse message's wParam.
inline constexpr uintptr_t MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8;
// Alt in a mouse message's wParam (a bit the platform leaves unused).
inline constexpr uintptr_t kMouseAltBit = 0x100;
// Modifiers in a key message's lParam: Alt is the platform's context bit;
// Shift and Ctrl ride in its reserved bits, so a posted key keeps the state
// it was typed with.
inline constexpr intptr_t kKeyShiftBit = intptr_t{1} << 25, kKeyControlBit = intptr_t{1} << 26,
                          kKeyAltBit = intptr_t{1} << 29;

// Virtual keys the engine itself reacts to.
inline constexpr uint32_t VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
                          VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
                          VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27,
                          VK_DOWN = 0x28, VK_DELETE = 0x2E;

// Modifier bits of EventParam::modifiers: MK_SHIFT and MK_CONTROL as the
// mouse messages carry them, and Alt.
inline constexpr uint32_t kModShift = 0x4, kModControl = 0x8, kModAlt = 0x100;

// Whether Shift (VK_SHIFT), Ctrl (VK_CONTROL) or Alt (VK_MENU) was down for
// the input message being handled (the last one otherwise). UI thread.
ZXVORTAL_EXPORT bool IsKeyDown(uint32_t virtualKey);

// Client point packed as the raw messages carry it.
inline intptr_t MakePointParam(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}
inline int PointParamX(intptr_t l) { return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF); }
inline int PointParamY(intptr_t l) { return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF); }

// What a callback learns of one event. Lives for the callback only.
struct EventParam {
  uint32_t id = 0;
  uint32_t code = 0;      // notification code, slider code, wheel value
  uint32_t keyCode = 0;   // virtual key
  Msg message;            // the raw message behind the event, if any
  IUnknown* object = nullptr;  // carried object (menu item, cell, image)
  int32_t rangeFirst = -1, rangeLast = -1;  // grid range
  double x = 0, y = 0;    // pointer in window coordinates, layout units
  intptr_t flag = 0;      // the callback may set it; a press query's stays with the press
  uint32_t modifiers = 0; // kModShift, kModControl, kModAlt of the input behind the event
  bool handled = false;   // stops the bindings after this one
  bool handledDefault = false;  // stops the engine's own follow-up (a key after a key down)

  int32_t Wheel() const { return static_cast<int32_t>(code); }
};

// (context, sender, param). Binding, unbinding, removing or releasing inside
// a callback is safe.
using EventCallback = void (*)(void* context, Control* sender, EventParam* param);

}  // namespace zx::vortal
