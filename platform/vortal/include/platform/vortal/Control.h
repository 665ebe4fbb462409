// Controls: the nodes of a loaded layout. A parent holds a reference on each
// child; removing a child drops it. Geometry is in layout units (doubles);
// window pixels are layout units times the window's display scale.
//
// Sets lay out lazily (before the next paint or geometry query), except one
// that changes the control's own size, which settles and sends its
// notifications before returning. Sets send no events but geometry
// notifications and view changes. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/vortal/Events.h"
#include "platform/vortal/Image.h"
#include "platform/vortal/Object.h"
#include "platform/vortal/Widgets.h"

namespace zx::vortal {

class Ui;
class Window;
namespace detail { struct ControlData; }

enum class Kind {
  Layout, Panel, Stack, GridPanel, Label, Button, CheckBox, Edit, Combo, Slider, Image, PicView, Grid, Menu, Web,
  Item,  // a grid's or menu's cell template and the cells made from it
};
ZXVORTAL_EXPORT const char* KindName(Kind kind);

// A menu item's flags (MenuCreateItem): greyed and not chosen, with a check
// mark, a dividing line.
inline constexpr uint32_t kMenuItemDisabled = 0x2, kMenuItemChecked = 0x8, kMenuItemSeparator = 0x800;
// Which corner of a menu goes at the screen point (MenuTrack): top-left
// without flags.
inline constexpr uint32_t kMenuAlignRight = 0x8, kMenuAlignBottom = 0x20;

// A row or column record of a layout grid.
inline constexpr uint32_t kTrackAuto = 0, kTrackFixed = 1, kTrackShare = 2;
struct TrackRecord {
  uint32_t size = sizeof(TrackRecord);
  uint32_t unit = kTrackShare;
  double value = 1;
};

// Cursor shapes.
inline constexpr int kCursorArrow = 0, kCursorHand = 1, kCursorWait = 2, kCursorSizeNWSE = 3, kCursorSizeWE = 4;

// Alignment, trimming, wrapping codes.
inline constexpr int kAlignNear = 0, kAlignFar = 1, kAlignCenter = 2;
inline constexpr int kTrimNone = 0, kTrimCharEllipsis = 3, kTrimWordEllipsis = 4;
inline constexpr int kWrapWord = 0, kWrapNone = 1;

struct Margins {
  double left = 0, top = 0, right = 0, bottom = 0;
};

class ZXVORTAL_EXPORT Control : public Object {
 public:
  ~Control() override;

  // ---- Identity and tree ----
  Kind GetKind() const;
  const std::wstring& Name() const;
  Control* Parent();       // new reference or null
  size_t ChildCount() const;
  Control* ChildAt(size_t index);  // new reference or null
  // First descendant of that name in document order; new reference or null.
  Control* Find(const std::wstring& name, bool* found = nullptr);
  // -1 appends. False when the child already has a parent or would contain this.
  bool InsertChild(Control* child, int index = -1);
  bool InsertUi(Ui* ui, int index = -1);  // the UI's root becomes the child
  bool RemoveChild(Control* child);
  Control* Clone();        // deep copy without bindings; new object
  bool IsChildOf(const Control* ancestor) const;
  Window* GetWindow();     // new reference or null

  // ---- State ----
  void Show();
  void Hide();
  void SetVisible(bool visible);
  bool IsVisible() const;  // itself and every ancestor shown
  bool IsShownItself() const;  // its own flag, whatever its ancestors
  void Enable(bool enabled);
  bool IsEnabled() const;  // itself and every ancestor enabled
  void SetChecked(bool checked);
  bool IsChecked() const;
  void SetCheckable(bool checkable);
  bool IsPointerOver() const;
  bool IsPressed() const;
  void SetFocus();
  // Tab and Shift+Tab confined to this control's part of the window (a box
  // drawn over the rest): the next or previous control in it that takes the
  // keyboard gets it. False when none does.
  bool MoveFocusWithin(bool back);
  void SetCursor(int cursor);
  int GetCursor() const;
  // The text shown beside the pointer when it rests on the control (the
  // layout's tip attribute); empty shows none.
  void SetTip(const wchar_t* tip);

  // ---- Geometry (layout units) ----
  double Left();
  double Top();
  double Width();
  double Height();
  void SetLeft(double v);
  void SetTop(double v);
  void SetWidth(double v);
  void SetHeight(double v);
  void SetMargin(const Margins& m);
  Margins GetMargin() const;
  // Rectangle in window coordinates, layout units.
  void WindowRect(double* x, double* y, double* w, double* h);
  // Laid-out size in window pixels (rounded up).
  void MeasuredSize(int* width, int* height);
  void Relayout(int how = -1);

  // ---- Look ----
  void SetBackground(uint32_t argb);
  uint32_t GetBackground() const;
  void SetText(const wchar_t* text);
  // Copies at most size-1 characters and a terminator; a null buffer gives the length.
  size_t GetText(wchar_t* buffer, size_t size) const;
  std::wstring Text() const;
  void SetTextColor(uint32_t argb);
  void SetFontFace(const wchar_t* face);
  void SetFontSize(double pixels);
  void SetItalic(bool italic);
  void SetWeight(int code);  // 1-9, 7 bold
  void SetAlign(int align);
  void SetVAlign(int align);
  void SetTrimming(int trim);
  void SetWrapping(int wrap);
  // The text (null: the control's own) as this control draws it at `scale`,
  // in whole pixels.
  void MeasureText(const wchar_t* text, double scale, int* width, int* height);
  // ARGB of what lies under the control's area (its ancestors' painting),
  // and that area's offset in the window, in pixels.
  bool BackgroundBits(std::vector<uint32_t>* pixels, int* width, int* height, int* offsetX, int* offsetY);
  bool SetImageFile(const std::filesystem::path& path);
  void SetImage(Image* image);  // null removes it
  Image* GetImage();            // new reference or null
  void ImageChanged();

  // ---- Events ----
  void Bind(uint32_t id, void* context, EventCallback callback);
  void Unbind(uint32_t id, void* context, EventCallback callback);

  // ---- Stack and layout grid ----
  void SetOrientation(bool vertical);
  void SetSpacing(double spacing);
  void ClearColumns();
  void ClearRows();
  void SetColumn(size_t index, const TrackRecord& record);
  void SetRow(size_t index, const TrackRecord& record);
  bool GetColumn(size_t index, TrackRecord* record) const;
  bool GetRow(size_t index, TrackRecord* record) const;

  // ---- Button, edit, combo, slider ----
  void SetPassword(bool password);
  void ComboClear();
  void ComboAdd(const wchar_t* text);
  size_t ComboCount() const;
  void ComboDropDown(bool open);
  void SetRange(double minimum, double maximum);
  void SetStep(double step);
  void SetPageStep(double step);
  void SetValue(double value);
  double Value() const;
  double Minimum() const;
  double Maximum() const;

  // ---- Grid (virtualised: cells are cloned from its <item> for the visible
  // indices only and handed to the owner's cell provider) ----
  void SetGridOwner(IUnknown* owner);  // not referenced; null clears
  void SetGridDataSource(IGridDataSource* source);  // referenced; null clears
  int32_t GridCount();                 // the source's live count
  int32_t GridIndex(int32_t n);        // the index shown n-th, or -1
  bool GridIsSelected(int32_t index) const;
  // index < 0 clears the selection; add 0 makes it the only selected index.
  void GridSelect(int32_t index, int add);
  // Scrolls the least that shows the index whole; select makes it current and selected.
  void GridEnsureVisible(int32_t index, int select);
  void GridSetCurrent(int32_t index);
  int32_t GridCurrent() const;
  void GridAddOrUpdate(int32_t index);  // refills the index's cell if shown
  void GridItemAdded(int32_t index);    // a new item at index; later ones move up
  void GridRemoveIndex(int32_t index);  // later items move down
  void GridRemoveAll();
  int32_t GridIndexOfCell(Control* cellOrChild);  // -1 when not a cell of this grid
  int GridState() const;                // 1 while dragging
  void GridSetOption(int option, bool on);
  bool GridOption(int option) const;
  double GridScroll();                  // layout units along the grid
  size_t GridCellCount() const;         // cells made so far (shown or kept for reuse)

  // ---- Picture view (scale 1: one picture pixel per layout unit) ----
  void PicSetScale(double scale);       // kept within the range
  double PicScale();
  void PicSetScaleRange(double minimum, double maximum);
  double PicMinScale() const;
  double PicMaxScale() const;
  double PicFitInScale();               // min(1, view / picture)
  bool PicFitToView();                  // fit-in scale, centred; false without a picture
  // Picture centre minus the picture point at the view centre, in picture pixels.
  void PicScrollPoint(double* x, double* y);
  void PicSetScrollPoint(double x, double y);
  PicDrawing* PicDrawingObject();       // new reference; null for other kinds

  // ---- Menu and its items ----
  // A new item (not inserted) from the menu's <item>; new object.
  Control* MenuCreateItem(const wchar_t* name, const wchar_t* text, const wchar_t* tip, const wchar_t* icon,
                          uint32_t flags);
  bool MenuInsertItem(Control* item, int index = -1);
  bool MenuRemoveItem(Control* item);
  void MenuDestroy();                   // removes every item
  void SetItemValue(intptr_t value);
  intptr_t ItemValue() const;
  std::wstring ItemTip() const;
  // Opens `submenu` (another menu) beside `item`, an item of this menu;
  // null removes it. False when either is not what it should be.
  bool MenuSetSubmenu(Control* item, Control* submenu);
  // Shows the menu over the anchor's window at (x, y) in the anchor's parent's content box: align 0 puts its top-left
  // corner there (a context menu: downwards), others its bottom-left; flipped at screen edges. It closes on a choice
  // (0x690000 on the item, carrying it and its value) or a press outside.
  bool MenuPopup(Control* anchor, double x, double y, int align, int flags);
  // Shows the menu as one popped from a button: below the anchor, its left edge at the anchor's; above the anchor
  // where the screen ends below, and its right edge at the anchor's where it ends on the right. Never over the anchor
  // while the screen has room on either side.
  bool MenuPopupBelow(Control* anchor);
  // Pops the menu up at a screen point (pixels) with the corner the align
  // flags name there, kept inside the work area, and waits until it closes.
  // True when an item was chosen, with its value in *chosen; the item's
  // event fires as with MenuPopup. `owner` (may be null) gives the scale,
  // and its end closes the menu. False at once when it cannot open or
  // another menu is being tracked.
  bool MenuTrack(Window* owner, int screenX, int screenY, uint32_t align, intptr_t* chosen);
  void MenuClose();
  bool MenuIsOpen() const;

  // ---- Web (forwarded to the installed browser) ----
  HRESULT WebNavigate(const wchar_t* url, uint32_t flags, const void* postData, size_t size);
  void WebSetEventSink(IUnknown* sink);
  void WebRegisterName(const wchar_t* name);
  void WebSetOption(int32_t option);
  void WebSetSwitch(bool on);
  intptr_t WebForward(intptr_t a, intptr_t b, intptr_t c);
  HRESULT WebGetBrowserInterface(const IID& iid, void** object);
  // For the browser: sends one of the web events, carrying `object`.
  void WebReport(uint32_t id, IUnknown* object);

  // ---- Animation ----
  void SetOpacity(double opacity);
  double Opacity() const;

  // Internal state, for the engine's own files.
  detail::ControlData* Data() const { return d_.get(); }

 private:
  friend struct detail::ControlData;
  explicit Control(Kind kind);
  std::unique_ptr<detail::ControlData> d_;
};

}  // namespace zx::vortal
