// Dialogs built from templates: layout files in dialog units whose controls
// are platform windows of their own, each with a window procedure, so that
// PostMessage, SendMessage and SetTimer reach dialogs and controls alike and a
// control's procedure can be swapped (subclassing). A top-level dialog is an
// engine Window (a real one when a display is there); child dialogs (tab
// pages) and controls are drawn into it.
//
// Template: <dialog units="dlu" font="FACE,POINTS" width="W" height="H"
// caption="…"> holding controls with id, left, top, width, height and text:
// button (default="1"), checkbox, radio (group="1" starts a group), label,
// icon (icon="information|question|warning" or file=), image (file=), frame,
// progress, tab (text: the page labels split at '|'), listview (report,
// one column, no header) and edit (one line; typing reaches the focused one).
// Dialog units become pixels as px = MulDiv(x, bx, 4), py = MulDiv(y, by, 8)
// with the template font's base units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Object.h"

typedef struct _cairo cairo_t;

namespace zx::vortal {

class Application;
class Window;

// ---- Message numbers the dialog procedures get ----
inline constexpr uint32_t WM_SETICON = 0x0080;
inline constexpr uint32_t WM_NCDESTROY = 0x0082;
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t WM_ENDSESSION = 0x0016;
inline constexpr uint32_t WM_NOTIFY = 0x004E;
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t BN_CLICKED = 0;
inline constexpr uint32_t TCN_SELCHANGE = static_cast<uint32_t>(-551);
inline constexpr uint32_t NM_CLICK = static_cast<uint32_t>(-2), NM_DBLCLK = static_cast<uint32_t>(-3);
inline constexpr uint32_t EN_CHANGE = 0x0300;
inline constexpr int kDialogOk = 1, kDialogCancel = 2;

// WM_NOTIFY's lParam points at this.
struct NotifyHeader {
  Hwnd from = nullptr;
  uintptr_t id = 0;
  uint32_t code = 0;
};

inline uintptr_t MakeCommandParam(int id, uint32_t code) {
  return (static_cast<uintptr_t>(code & 0xFFFF) << 16) | static_cast<uint16_t>(id);
}

struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

struct FontDesc {
  std::wstring face = L"Sans";
  int pixelHeight = 12;
  int weight = 400;  // 400 or 600
  bool underline = false;
};

// Drawing in a window's client pixels, handed to WM_PAINT in wParam. Colours
// are 0xRRGGBB.
class ZXVORTAL_EXPORT PaintContext {
 public:
  PaintContext(cairo_t* cr, int width, int height, const FontDesc& font);
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetFont(const FontDesc& font) { font_ = font; }
  const FontDesc& Font() const { return font_; }
  void SetTextColor(uint32_t rgb) { textColor_ = rgb; }
  uint32_t TextColor() const { return textColor_; }
  void Fill(const PixelRect& r, uint32_t rgb);
  void Frame(const PixelRect& r, uint32_t rgb);
  void TextOut(int x, int y, const std::wstring& text);
  // Centred both ways in r.
  void DrawCentred(const PixelRect& r, const std::wstring& text);
  // Wrapped at word boundaries inside r.
  void DrawWrapped(const PixelRect& r, const std::wstring& text);
  void Measure(const std::wstring& text, int* width, int* height);
  // Limits drawing to r until ResetClip.
  void Clip(const PixelRect& r);
  void ResetClip();
  // Draws `src` (x, y, w, h of a picture file's pixels) into dst, stretched,
  // leaving out the pixels of `transparent` (0xRRGGBB; -1 for none).
  void Image(const std::filesystem::path& file, const PixelRect& src, const PixelRect& dst, int64_t transparent);
  cairo_t* Cairo() const { return cr_; }

 private:
  cairo_t* cr_;
  int width_, height_;
  FontDesc font_;
  uint32_t textColor_ = 0;
};

// Base units (average character width, line height in pixels) of a font; the
// program-wide ones come from the default dialog font.
ZXVORTAL_EXPORT void FontBaseUnits(const FontDesc& font, int* bx, int* by);
ZXVORTAL_EXPORT void ProgramBaseUnits(int* bx, int* by);
ZXVORTAL_EXPORT FontDesc DefaultDialogFont();

// A dialog procedure: nonzero when it handled the message. WM_INITDIALOG's
// lParam is the value given at creation.
using DialogProc = std::function<intptr_t(Hwnd dialog, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

struct ControlTemplate {
  std::string kind;
  int id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  std::wstring text;
  bool isDefault = false, group = false;
  std::wstring icon, file;
};

struct ZXVORTAL_EXPORT DialogTemplate {
  int width = 0, height = 0;  // dialog units
  std::wstring caption;
  // A pop-up without caption and border (frame="none"): a notice, say.
  bool bare = false;
  FontDesc font;
  int points = 9;
  std::vector<ControlTemplate> controls;

  // False with `error` when the file is not a dialog template.
  bool Parse(const std::string& xml, std::string* error);
  bool Load(const std::filesystem::path& file, std::string* error);
};

// How the system menu's close item stands.
enum class CloseItem { Enabled, Disabled, Removed };

class ZXVORTAL_EXPORT Dialog : public Object {
 public:
  // A modeless top-level dialog, hidden until Show. Null without an
  // application. WM_INITDIALOG arrives before this returns.
  static Dialog* Create(const DialogTemplate& t, Window* owner, DialogProc proc, intptr_t initParam = 0);
  // A child dialog (a tab page) inside `parent` at (x, y) client pixels.
  static Dialog* CreateChild(const DialogTemplate& t, Hwnd parent, int x, int y, DialogProc proc,
                             intptr_t initParam = 0);
  // Runs a modal dialog centred over its owner (disabled meanwhile) until
  // End; returns the end code, or -1 when it could not be made.
  static int RunModal(const DialogTemplate& t, Window* owner, DialogProc proc, intptr_t initParam = 0,
                      std::function<void(Dialog*)> onShown = nullptr);
  static Dialog* FromHandle(Hwnd hwnd);  // not referenced; null when not a dialog
  ~Dialog() override;

  Hwnd Handle() const;
  Window* TopWindow() const;  // the engine window of a top-level dialog; null for a child
  Hwnd Item(int id) const;
  void BaseUnits(int* bx, int* by) const;
  // Dialog units to pixels with this dialog's base units.
  PixelRect MapRect(int x, int y, int w, int h) const;
  void Show(int command);
  // Ends a modal dialog's loop with the code (a modeless one is hidden).
  void End(int code);
  void Destroy();
  void SetCloseItem(CloseItem state);
  CloseItem GetCloseItem() const;
  void SetBigIcon(const std::filesystem::path& file);
  // Moves a top-level dialog to the middle of the work area.
  void CentreOnDesktop();
  // Gives a top-level dialog a new size in pixels, keeping its place.
  void Resize(int width, int height);
  // Paints into the window now (tests, snapshots).
  void Repaint();

  struct Data;
  Data* GetData() const { return d_; }

 private:
  Dialog() = default;
  Data* d_ = nullptr;
};

// ---- Controls (and dialogs) by handle ----
namespace ctl {
ZXVORTAL_EXPORT std::wstring Kind(Hwnd h);
ZXVORTAL_EXPORT int Id(Hwnd h);
ZXVORTAL_EXPORT Hwnd Parent(Hwnd h);
ZXVORTAL_EXPORT void SetText(Hwnd h, const std::wstring& text);
ZXVORTAL_EXPORT std::wstring Text(Hwnd h);
ZXVORTAL_EXPORT void Show(Hwnd h, bool shown);
ZXVORTAL_EXPORT bool IsShown(Hwnd h);
ZXVORTAL_EXPORT void Enable(Hwnd h, bool enabled);
ZXVORTAL_EXPORT bool IsEnabled(Hwnd h);
// Client pixels of the parent.
ZXVORTAL_EXPORT void Move(Hwnd h, int x, int y, int width, int height);
ZXVORTAL_EXPORT PixelRect ClientRect(Hwnd h);
// In the top-level window's client pixels (the top-level dialog itself is at 0, 0).
ZXVORTAL_EXPORT PixelRect WindowRect(Hwnd h);
ZXVORTAL_EXPORT void SetCheck(Hwnd h, bool checked);
ZXVORTAL_EXPORT bool IsChecked(Hwnd h);
ZXVORTAL_EXPORT void SetUserData(Hwnd h, intptr_t value);
ZXVORTAL_EXPORT intptr_t UserData(Hwnd h);
ZXVORTAL_EXPORT void SetFont(Hwnd h, const FontDesc& font);
ZXVORTAL_EXPORT FontDesc Font(Hwnd h);
ZXVORTAL_EXPORT void Invalidate(Hwnd h);
// Installs a new procedure; the returned old one gets whatever the new one
// passes on. Empty when `h` is no control or dialog. The focused control's
// procedure sees each WM_KEYDOWN (but Tab) before the dialog does; a nonzero
// answer keeps it from the dialog's own keys (Return, Escape, arrows).
ZXVORTAL_EXPORT WindowProc Subclass(Hwnd h, WindowProc proc);
// The built-in procedure of the control's kind (draws the default face).
ZXVORTAL_EXPORT intptr_t DefaultProc(Hwnd h, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Tab control.
ZXVORTAL_EXPORT int TabInsert(Hwnd h, int index, const std::wstring& text);
ZXVORTAL_EXPORT int TabCount(Hwnd h);
ZXVORTAL_EXPORT int TabSelection(Hwnd h);
ZXVORTAL_EXPORT void TabSelect(Hwnd h, int index);
// Window rectangle to display area (larger false) or back (true).
ZXVORTAL_EXPORT PixelRect TabAdjustRect(Hwnd h, bool larger, PixelRect r);

// Progress bar, 0–100.
ZXVORTAL_EXPORT void ProgressSet(Hwnd h, int position);
ZXVORTAL_EXPORT int ProgressPosition(Hwnd h);

// List view (report, one column, no header).
ZXVORTAL_EXPORT int ListInsert(Hwnd h, int index, const std::wstring& text);
ZXVORTAL_EXPORT int ListCount(Hwnd h);
ZXVORTAL_EXPORT std::wstring ListText(Hwnd h, int index);
ZXVORTAL_EXPORT void ListSetColumnWidth(Hwnd h, int width);
ZXVORTAL_EXPORT int ListColumnWidth(Hwnd h);
ZXVORTAL_EXPORT int ListTextExtent(Hwnd h, const std::wstring& text);
ZXVORTAL_EXPORT void ListClear(Hwnd h);
// The selected row (a click selects and sends NM_CLICK, a double click then
// NM_DBLCLK); -1 for none. Selecting scrolls the row into view.
ZXVORTAL_EXPORT int ListSelection(Hwnd h);
ZXVORTAL_EXPORT void ListSelect(Hwnd h, int index);

// Edit focus within a top-level dialog (a click on an edit also gives it);
// typing changes the focused edit's text and sends EN_CHANGE.
ZXVORTAL_EXPORT void SetFocus(Hwnd edit);
ZXVORTAL_EXPORT Hwnd Focused(Hwnd inDialog);
// What an input method is composing in the focused edit, shown at its caret
// until it is committed as typed characters; empty for any other control.
ZXVORTAL_EXPORT std::wstring Composition(Hwnd edit, size_t* caretInside);
// An edit's caret as drawn (its client pixels): the input method shows its
// candidates there.
ZXVORTAL_EXPORT void SetCaretPlace(Hwnd edit, int x, int y, int height);
}  // namespace ctl

// Frames cut from one picture strip, with a mask colour drawn transparent.
class ZXVORTAL_EXPORT ImageList {
 public:
  bool Load(const std::filesystem::path& strip, int frameWidth, uint32_t maskRgb);
  int Count() const { return count_; }
  void Draw(PaintContext& pc, int index, int x, int y) const;

 private:
  std::filesystem::path file_;
  int frameWidth_ = 0, frameHeight_ = 0, count_ = 0;
  uint32_t mask_ = 0;
};

}  // namespace zx::vortal
