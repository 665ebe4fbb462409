// What a control holds inside the engine: its layout attributes, its look,
// its laid-out place and its bindings.
#pragma once

#include <memory>
#include <optional>

#include <cairo.h>
#include <string>
#include <vector>

#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "core/WidgetData.h"

namespace zx::vortal::detail {

inline constexpr unsigned kAnchorL = 1, kAnchorT = 2, kAnchorR = 4, kAnchorB = 8;
inline constexpr int kAutoW = 1, kAutoH = 2;

struct Binding {
  uint32_t id;
  void* context;
  EventCallback callback;
  bool alive = true;
};

// What an edit holds besides its text. Indices count characters of the text.
class EditLines;

struct EditState {
  size_t caret = 0, anchor = 0;  // the selection runs between them
  std::wstring undoText;         // the text before the last change, for Ctrl+Z
  size_t undoCaret = 0;
  bool canUndo = false, typing = false;  // typing: the last change was typed characters (one undo step)
  double scroll = 0;             // pixels the view is moved along (x one line, y multiline)
  bool caretOn = true;           // blink phase
  std::wstring composing;        // an input method's text not yet given, shown at the caret
  size_t composingCaret = 0;     // within `composing`
  // The caret as last drawn while focused, in window pixels (left, top, height); 0 height: not drawn.
  int caretPxX = 0, caretPxY = 0, caretPxH = 0;
  std::shared_ptr<EditLines> lines;  // the text as last laid out, kept for the next change
};

// One look variant per state, in the order they win: disabled, pressed, hover, checked, normal.
template <class T>
struct States {
  T normal{}, hover{}, pressed{}, disabled{}, checked{};
};

struct ControlData {
  explicit ControlData(Control* s, Kind k) : self(s), kind(k) {}
  static Control* Make(Kind kind) { return new Control(kind); }

  Control* self;
  Kind kind;
  std::wstring name;
  Control* parent = nullptr;
  std::vector<Control*> children;  // referenced
  Ui* ui = nullptr;                // on a UI's root: the UI (not referenced)
  Window* window = nullptr;        // on an attached root: its window (not referenced)

  // Placement as given.
  double left = 0, top = 0, width = 0, height = 0;
  bool hasWidth = false, hasHeight = false;
  unsigned anchor = kAnchorL | kAnchorT;
  double designW = 0, designH = 0;  // the parent's content size the placement was written for
  bool designSet = false;
  Margins margin;
  int autosize = 0;
  int row = 0, column = 0;

  // State.
  bool visible = true, enabled = true, checked = false, checkable = false;
  bool hover = false, pressed = false;
  int mouse = -1;  // -1: by kind
  int cursor = kCursorArrow;

  // Laid out, in layout units: relative to the parent's content box, and in the window.
  double rx = 0, ry = 0, rw = 0, rh = 0;
  double wx = 0, wy = 0;
  bool laidOut = false;
  bool layoutDirty = true;  // on a tree's top

  // Look.
  States<std::optional<uint32_t>> background;
  States<Ref<Image>> image;
  std::optional<Margins> slice;
  std::wstring text;
  uint32_t color = 0xFF000000;
  std::wstring font;
  double fontSize = 13;
  int weight = 4;
  bool italic = false;
  int align = kAlignNear, valign = kAlignCenter, trim = kTrimNone, wrap = kWrapWord;

  // Kinds.
  bool vertical = true;
  double spacing = 0;
  std::vector<TrackRecord> columns, rows;
  bool password = false;
  bool multiline = false;  // an edit: wraps at its width, Return breaks the line
  size_t maxLength = 0;    // an edit's most characters; 0 no limit
  EditState edit;          // an edit's caret, selection, undo step and scroll
  std::vector<std::wstring> comboItems;
  bool dropped = false;
  double minimum = 0, maximum = 100, step = 1, pageStep = 10, value = 0;

  Ref<Control> itemTemplate;  // a grid's or menu's <item>
  std::unique_ptr<GridData> grid;
  int32_t gridIndex = -1;     // on a grid's shown cell
  std::unique_ptr<PicData> pic;
  std::unique_ptr<WebData> web;
  intptr_t itemValue = 0;     // a menu item's value
  std::wstring tip;            // a menu item's tip, or the tooltip of a control
  uint32_t itemFlags = 0;
  Ref<Control> submenu;       // a menu item's sub-menu
  Ref<Image> itemIcon;        // a menu item's icon when its template has no "icon" control
  Window* popupHost = nullptr;  // a menu shown over that window (not referenced)
  double popupX = 0, popupY = 0, popupW = 0, popupH = 0;
  double opacity = 1;

  std::vector<std::shared_ptr<Binding>> bindings;

  bool InPopup() const { return popupHost != nullptr; }
  bool TakesPointer() const {
    if (mouse >= 0) return mouse != 0;
    return kind != Kind::Label && kind != Kind::Image && kind != Kind::Layout;
  }
  Control* Top() {
    Control* c = self;
    while (c->Data()->parent) c = c->Data()->parent;
    return c;
  }
};

// ---- Engine operations shared between files ----
// Kinds that take the keyboard focus by Tab.
inline bool TakesFocus(Kind k) {
  return k == Kind::Edit || k == Kind::Button || k == Kind::CheckBox || k == Kind::Slider || k == Kind::Combo ||
         k == Kind::Grid;
}
// The control that paints its focus mark now, or null.
const Control* FocusMarked();
// Marks the tree for layout and its window for painting.
void Invalidate(Control* c, bool layout);
// Lays the tree holding `c` out if anything changed and sends the geometry notifications.
void EnsureLayout(Control* c);
// Hooks, then the bindings, in order; true when handled.
bool Fire(Control* c, EventParam& param);
bool FireSimple(Control* c, uint32_t id, uint32_t code = 0);
// The window whose UI holds the control; not referenced.
Window* WindowOf(const Control* c);
double ScaleOf(const Control* c);
// Natural size in layout units of an auto-sized control.
void NaturalSize(Control* c, double* w, double* h);
// Detaches a subtree from its window: clears hover, press and focus that point into it.
void ForgetSubtree(Control* c);

// ---- Kinds (widgets/) ----
// Lays a grid's shown cells out in its content box.
void GridPlaceCells(Control* grid, double cx, double cy, double cw, double ch,
                    void (*place)(Control*, double, double, double, double, double, double, void*), void* pass);
// Makes, drops and fills cells for the indices the grid shows now; true when the cells changed.
bool GridRealise(Control* grid);
// After layout: the visible range and re-laid-out events, when they changed.
void GridAfterLayout(Control* grid);
// The grid's part of pointer and key input; the cell is the nearest cell holding the target.
void GridPress(Control* grid, Control* cell, const EventParam& base);
void GridMove(Control* grid, const EventParam& base, double pressX, double pressY);
void GridRelease(Control* grid, Control* cell, Control* over, const EventParam& base);
void GridDoubleClick(Control* grid, Control* cell, const EventParam& base);
bool GridWheel(Control* grid, int delta, const EventParam& base);
bool GridKey(Control* grid, uint32_t key);
// A grid longer than its view has a scroll bar along its far edge (window
// units): the track, and the thumb's start and length along it.
struct GridBar {
  double x = 0, y = 0, w = 0, h = 0;
  double thumbAt = 0, thumbLength = 0;
  bool vertical = true;
  bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  double Along(double px, double py) const { return vertical ? py - y : px - x; }
};
bool GridScrollBar(Control* grid, GridBar* bar);
// Scrolls so that the thumb starts `thumbAt` along the track.
void GridScrollToThumb(Control* grid, double thumbAt, const EventParam& base);
// The grid and cell holding `c`, if any (not referenced).
Control* GridCellOf(Control* c, Control** grid);
void GridForget(Control* grid);

// An edit's own handling of input, positions in window layout units.
void EditPress(Control* edit, double x, double y, bool extend);
void EditDrag(Control* edit, double x, double y);
void EditSelectWord(Control* edit, double x, double y);
bool EditKey(Control* edit, uint32_t key, uint32_t modifiers);  // true when the key was the edit's
// A typed character; true when the text changed.
bool EditChar(Control* edit, wchar_t ch);
// After SetText: the caret at the end, nothing to undo.
void EditReset(Control* edit);
// An input method's text being composed in `window`, drawn at the caret of its focused edit; empty when done.
void EditCompose(Window* window, const std::wstring& text, size_t caret);
// Where the caret of the window's focused edit was last drawn (window
// pixels); false when no edit of the window has the keyboard.
bool EditCaretPixels(Window* window, int* x, int* y, int* height);
void PaintEdit(cairo_t* cr, Control* edit, const std::wstring& shown, double x, double y, double w, double h,
               double scale, bool focused);

void PicPress(Control* pic);
void PicDrag(Control* pic, double dx, double dy);
void PicAfterLayout(Control* pic);
void PaintPicture(cairo_t* cr, Control* pic, double x, double y, double w, double h, double scale);

void WebAfterLayout(Control* web);

// The popped-up menu holding `c`, if any.
Control* PopupOf(Control* c);
Control* MenuItemOf(Control* c);
void MenuChosen(Control* item);
void MenuNaturalSize(Control* menu, double* w, double* h);

}  // namespace zx::vortal::detail
