// The edit control: caret, selection, clipboard keys, one undo step, lines
// that wrap, a maximum length and password boxes. The text is laid out with
// pango in window pixels; indices count the text's characters.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <functional>

#include "core/ControlData.h"
#include "core/EditClipboard.h"
#include "platform/Clipboard.h"
#include "platform/vortal/Application.h"
#include "render/Text.h"
#include "widgets/EditLines.h"

namespace zx::vortal::detail {

namespace {

// Turns keys, mouse points and clipboard text into changes of a control's text, caret and anchor,
// and paints the result. Insertions and deletions go through Replace, which applies the length
// limit and saves the undo step before it touches the text; Ctrl+Z swaps texts instead. Hit
// testing, line keys and painting share one EditLines in the control's edit state, brought up to
// date by Lay before each use. PaintEdit moves the scroll offset to show the caret, and HitIndex
// reads that offset later. It also stores the caret's device pixels for EditCaretPixels.
constexpr wchar_t kBullet = 0x25CF;
// Ctrl with a letter arrives as the letter's place in the alphabet: A is 1, X is 24 (0x18), Z is
// 26 (0x1A).
constexpr wchar_t kCtrlA = 0x01, kCtrlX = 0x18, kCtrlZ = 0x1A;

// One bullet stands for each character, so an index into the shown text is also an index into
// d.text.
std::wstring Shown(const ControlData& d) { return d.password ? std::wstring(d.text.size(), kBullet) : d.text; }

// The content box in pixels, as the painter places it.
void ContentBox(Control* c, double scale, double* x, double* y, double* w, double* h) {
  ControlData& d = *c->Data();
  const double bx = std::round(d.wx * scale), by = std::round(d.wy * scale);
  // The far edges are rounded, not the sizes. With wx 10.4, rw 20.4 and scale 1 the edges are 10
  // and 31, so the width is 21, where rounding rw alone would give 20.
  const double bw = std::round((d.wx + d.rw) * scale) - bx, bh = std::round((d.wy + d.rh) * scale) - by;
  *x = bx + d.margin.left * scale;
  *y = by + d.margin.top * scale;
  *w = bw - (d.margin.left + d.margin.right) * scale;
  *h = bh - (d.margin.top + d.margin.bottom) * scale;
}

// The edit's text laid out in pixels and where its origin lies.
EditLines& Lay(Control* c, const std::wstring& shown, double x, double y, double w, double h, double scale,
               double* ox, double* oy) {
  ControlData& d = *c->Data();
  if (!d.edit.lines) d.edit.lines = std::make_shared<EditLines>();
  EditLines& lines = *d.edit.lines;
  // Cheap when nothing changed: Update returns early for the same text, font, scale and wrap
  // width. `w` matters only when lines wrap.
  lines.Update(c, shown, scale, d.multiline, w);
  if (d.multiline) {
    *ox = x;
    *oy = y - d.edit.scroll;
  } else {
    // Height() is in Pango units, while the box is in pixels.
    int height = PANGO_PIXELS_CEIL(lines.Height());
    if (height == 0) {
      // An empty line still has the font's height.
      PangoLayout* probe = MakeTextLayout(MeasureCairo(), c, L"X", scale);
      PangoRectangle logical;
      pango_layout_get_pixel_extents(probe, nullptr, &logical);
      height = logical.height;
      g_object_unref(probe);
    }
    *ox = x - d.edit.scroll;
    *oy = d.valign == kAlignCenter ? y + (h - height) / 2 : d.valign == kAlignFar ? y + h - height : y;
  }
  return lines;
}

// The character index under a window point (layout units).
size_t HitIndex(Control* c, double lx, double ly) {
  const double scale = ScaleOf(c);
  EnsureLayout(c);
  double x, y, w, h, ox, oy;
  ContentBox(c, scale, &x, &y, &w, &h);
  const std::wstring shown = Shown(*c->Data());
  EditLines& lines = Lay(c, shown, x, y, w, h, scale, &ox, &oy);
  size_t index = 0;
  // Layout units become pixels, then an offset from the text's origin, then Pango units: lx 30 at
  // scale 2 with ox 10 gives (60 - 10) * 1024 = 51200.
  lines.IndexAt(static_cast<int>((lx * scale - ox) * PANGO_SCALE), static_cast<int>((ly * scale - oy) * PANGO_SCALE),
                &index);
  return std::min(shown.size(), index);
}

// Shows the caret at once, even in the dark half of a blink, and asks for a repaint. It does not
// report a text change; that is left to the callers.
void Changed(Control* c) {
  ControlData& d = *c->Data();
  d.edit.caretOn = true;
  Invalidate(c, false);
}

// The anchor stays where a selection began and the caret is its moving end, so either may be the
// larger. Code that needs them in order takes SelStart and SelEnd.
bool HasSelection(const EditState& e) { return e.caret != e.anchor; }
size_t SelStart(const EditState& e) { return std::min(e.caret, e.anchor); }
size_t SelEnd(const EditState& e) { return std::max(e.caret, e.anchor); }

// Must run before the text changes, as it copies the text and caret to return to. Typing "abc"
// after "x" saves "x" once; moving the caret clears `typing`, so the next character saves again.
void SaveUndo(ControlData& d, bool typing) {
  if (typing && d.edit.typing) return;  // one run of typing is one step
  d.edit.undoText = d.text;
  d.edit.undoCaret = d.edit.caret;
  d.edit.canUndo = true;
  d.edit.typing = typing;
}

// Puts `text` in place of the selection, as much as the maximum length lets in.
bool Replace(Control* c, std::wstring text, bool typing) {
  ControlData& d = *c->Data();
  EditState& e = d.edit;
  const size_t start = SelStart(e), end = SelEnd(e);
  if (d.maxLength > 0) {
    // The selected characters make room too: with a maximum of 10, 8 characters and 3 of them
    // selected, 5 stay and 5 may come in. The comparison comes first because the unsigned
    // subtraction would wrap when the text is already over the limit.
    const size_t room = d.maxLength > d.text.size() - (end - start) ? d.maxLength - (d.text.size() - (end - start)) : 0;
    if (text.size() > room) text.resize(room);
  }
  // Nothing to insert and nothing to remove: returning here keeps the saved undo step intact. With
  // a selection, an empty text goes on and deletes it.
  if (text.empty() && start == end) return false;
  SaveUndo(d, typing);
  d.text.replace(start, end - start, text);
  e.caret = e.anchor = start + text.size();
  Changed(c);
  return true;
}

// From 0x2E80 up every character counts as part of a word, whatever iswalnum says in the current
// locale.
bool IsWordChar(wchar_t ch) { return std::iswalnum(static_cast<wint_t>(ch)) || ch == L'_' || ch >= 0x2E80; }

// A pasted text as the edit takes it: one line, or lines with \n breaks.
std::wstring Pastable(const std::wstring& text, bool multiline) {
  if (!multiline) return PastableLine(text);
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t ch = text[i];
    // \r\n and a lone \r both become one \n, and other control characters are dropped:
    // "a\r\nb\rc\t" gives "a\nb\nc".
    if (ch == L'\r') {
      out.push_back(L'\n');
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (ch == L'\n' || (ch >= 0x20 && ch != 0x7F)) {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

void EditReset(Control* c) {
  ControlData& d = *c->Data();
  d.edit.caret = d.edit.anchor = d.text.size();
  // With canUndo off, Ctrl+Z can't swap the old undoText into the new text.
  d.edit.canUndo = d.edit.typing = false;
  d.edit.scroll = 0;
}

void EditCompose(Window* window, const std::wstring& text, size_t caret) {
  Application* app = Application::Current();
  Ref<Control> focus = app ? Ref<Control>::Adopt(app->Focus()) : Ref<Control>();
  if (!focus || focus->GetKind() != Kind::Edit || WindowOf(focus.get()) != window) return;
  EditState& e = focus->Data()->edit;
  if (e.composing == text && e.composingCaret == caret) return;
  // The composed text stays apart from d.text, so it touches neither the maximum length nor the
  // undo step. PaintEdit inserts it into a copy for display; an empty text ends the display.
  e.composing = text;
  e.composingCaret = std::min(caret, text.size());
  Changed(focus.get());
}

bool EditCaretPixels(Window* window, int* x, int* y, int* height) {
  Application* app = Application::Current();
  Ref<Control> focus = app ? Ref<Control>::Adopt(app->Focus()) : Ref<Control>();
  if (!focus || focus->GetKind() != Kind::Edit || WindowOf(focus.get()) != window) return false;
  const EditState& e = focus->Data()->edit;
  // PaintEdit stores a height of at least 1, so anything less means that no position has been
  // painted yet.
  if (e.caretPxH <= 0) return false;
  *x = e.caretPxX, *y = e.caretPxY, *height = e.caretPxH;
  return true;
}

void EditPress(Control* c, double x, double y, bool extend) {
  EditState& e = c->Data()->edit;
  e.caret = HitIndex(c, x, y);
  // When extending, the old anchor stays and the selection runs from it to the pressed point.
  if (!extend) e.anchor = e.caret;
  e.typing = false;
  Changed(c);
}

void EditDrag(Control* c, double x, double y) {
  // The anchor set by EditPress stays, so the selection follows the pointer in either direction.
  c->Data()->edit.caret = HitIndex(c, x, y);
  Changed(c);
}

void EditSelectWord(Control* c, double x, double y) {
  ControlData& d = *c->Data();
  const size_t at = HitIndex(c, x, y);
  // Both ends grow from the hit over characters of the same sort, never across a line break. In
  // "foo bar" a hit at 5 gives 4 to 7. At the end of the text the character before decides the
  // sort.
  size_t start = at, end = at;
  // The word under the point, or the run of other characters there.
  const bool word = at < d.text.size() ? IsWordChar(d.text[at]) : at > 0 && IsWordChar(d.text[at - 1]);
  while (start > 0 && IsWordChar(d.text[start - 1]) == word && d.text[start - 1] != L'\n') --start;
  while (end < d.text.size() && IsWordChar(d.text[end]) == word && d.text[end] != L'\n') ++end;
  d.edit.anchor = start;
  d.edit.caret = end;
  Changed(c);
}

// Returns true when the key was used, even if nothing moved. The movement keys only choose `to`;
// the shared end of the function then moves the caret and, without Shift, the anchor.
bool EditKey(Control* c, uint32_t key, uint32_t modifiers) {
  ControlData& d = *c->Data();
  EditState& e = d.edit;
  const bool shift = (modifiers & kModShift) != 0, ctrl = (modifiers & kModControl) != 0;
  const size_t size = d.text.size();
  size_t to = e.caret;
  // Lines of a multi-line edit come from its layout.
  auto lineBounds = [&](size_t* first, size_t* last) {
    const double scale = ScaleOf(c);
    double x, y, w, h, ox, oy;
    ContentBox(c, scale, &x, &y, &w, &h);
    Lay(c, Shown(d), x, y, w, h, scale, &ox, &oy).LineOf(e.caret, first, last);
    // A line ended by a break ends before it.
    if (*last > *first && *last <= size && d.text[*last - 1] == L'\n') --*last;
  };
  auto verticalMove = [&](int lines) {
    const double scale = ScaleOf(c);
    double x, y, w, h, ox, oy;
    ContentBox(c, scale, &x, &y, &w, &h);
    EditLines& laid = Lay(c, Shown(d), x, y, w, h, scale, &ox, &oy);
    const PangoRectangle pos = laid.CursorPos(e.caret);
    // Aims at the middle of the line above or below. With pos.y and pos.height both 20480, one
    // line up is 20480 + 10240 - 20480 = 10240, the middle of the first line.
    const int ty = pos.y + pos.height / 2 + lines * pos.height;
    size_t index = 0;
    // Up from the first line lands above the text and goes to its start.
    if (ty < 0) to = 0;
    else if (!laid.IndexAt(pos.x, ty, &index) && ty > pos.y) to = size;
    else to = std::min(size, index);
  };
  switch (key) {
    case VK_LEFT:
      // Without Shift, a selection collapses to its near end instead of stepping: from 2 to 5
      // selected, Left goes to 2 and Right to 5.
      to = HasSelection(e) && !shift ? SelStart(e) : e.caret > 0 ? e.caret - 1 : 0;
      break;
    case VK_RIGHT:
      to = HasSelection(e) && !shift ? SelEnd(e) : std::min(size, e.caret + 1);
      break;
    case VK_HOME: case VK_END: {
      size_t first = 0, last = size;
      if (d.multiline && !ctrl) lineBounds(&first, &last);
      to = key == VK_HOME ? first : last;
      break;
    }
    case VK_UP: case VK_DOWN:
      if (!d.multiline) return false;
      verticalMove(key == VK_UP ? -1 : 1);
      break;
    case VK_DELETE:
      if (!HasSelection(e)) {
        if (e.caret >= size) return true;
        // Selects the next character so that Replace has something to remove.
        e.anchor = e.caret + 1;
      }
      Replace(c, L"", false);
      // Fired here because the return value only says that the key was used, not that the text
      // changed.
      FireSimple(c, kEvTextChanged);
      return true;
    default:
      return false;
  }
  e.caret = to;
  if (!shift) e.anchor = to;
  e.typing = false;
  Changed(c);
  return true;
}

// Returns true only when the text changed, so selecting all and copying return false.
bool EditChar(Control* c, wchar_t ch) {
  ControlData& d = *c->Data();
  EditState& e = d.edit;
  switch (ch) {
    case kCtrlA:
      e.anchor = 0;
      e.caret = d.text.size();
      Changed(c);
      return false;
    case kCtrlC: case kCtrlX: {
      if (d.password) return false;  // a password never leaves its box
      // Without a selection Ctrl+C takes the whole text.
      if (!HasSelection(e)) {
        if (ch == kCtrlC) SetClipboardText(d.text);
        return false;
      }
      // Copied before Replace removes the selection that Ctrl+X takes.
      SetClipboardText(d.text.substr(SelStart(e), SelEnd(e) - SelStart(e)));
      return ch == kCtrlX && Replace(c, L"", false);
    }
    case kCtrlV: {
      std::optional<std::wstring> pasted = GetClipboardText();
      const std::wstring text = pasted ? Pastable(*pasted, d.multiline) : std::wstring();
      // The empty check must come before Replace, which would otherwise delete the selection when
      // the clipboard holds no usable text.
      return !text.empty() && Replace(c, text, false);
    }
    case kCtrlZ: {
      if (!e.canUndo) return false;
      // A swap, not a copy: the text just left becomes the undo text, so a second Ctrl+Z brings it
      // back.
      std::swap(d.text, e.undoText);
      std::swap(e.caret, e.undoCaret);
      e.caret = std::min(e.caret, d.text.size());
      e.anchor = e.caret;
      e.typing = false;
      Changed(c);
      return true;
    }
    case 8:
      if (!HasSelection(e)) {
        if (e.caret == 0) return false;
        e.anchor = e.caret - 1;
      }
      // Not counted as typing, so each Backspace saves its own undo step and ends a run of typing.
      return Replace(c, L"", false);
    case L'\r':
      return d.multiline && Replace(c, L"\n", false);
    default:
      if (ch < 0x20 || ch == 0x7F) return false;
      return Replace(c, std::wstring(1, ch), true);
  }
}

void PaintEdit(cairo_t* cr, Control* c, const std::wstring& plain, double x, double y, double w, double h,
               double scale, bool focused) {
  ControlData& d = *c->Data();
  EditState& e = d.edit;
  // The text may have become shorter since the indices were set, and inserting the composed text
  // past the end would throw.
  e.caret = std::min(e.caret, d.text.size());
  e.anchor = std::min(e.anchor, d.text.size());
  if (w <= 0 || h <= 0) return;
  // What an input method is composing shows at the caret, underlined, with its own caret.
  const bool composing = focused && !d.password && !e.composing.empty();
  std::wstring withComposing;
  // With "ab", the caret at 1 and "xy" being composed with its caret at 2, "axyb" is shown and
  // caretAt is 3. Password boxes are left out, as this would show the characters in clear.
  if (composing) withComposing = std::wstring(plain).insert(e.caret, e.composing);
  const std::wstring& shown = composing ? withComposing : plain;
  const size_t caretAt = composing ? e.caret + e.composingCaret : e.caret;
  double ox, oy;
  EditLines& lines = Lay(c, shown, x, y, w, h, scale, &ox, &oy);
  // The view follows the caret.
  const PangoRectangle pos = lines.CursorPos(caretAt);
  const double caretX = pos.x / static_cast<double>(PANGO_SCALE), caretY = pos.y / static_cast<double>(PANGO_SCALE);
  const double caretH = std::max(1.0, pos.height / static_cast<double>(PANGO_SCALE));
  // Lay placed the origin with this offset. Once the scroll has changed, the difference is added
  // to the origin, which saves a second layout.
  const double before = e.scroll;
  if (d.multiline) {
    if (caretY + caretH - e.scroll > h) e.scroll = caretY + caretH - h;
    // Checked after the lower edge, so a caret taller than the box shows its top.
    if (caretY - e.scroll < 0) e.scroll = caretY;
    // Pulls the view back when the text has become shorter. The inner max keeps the upper limit
    // from falling below 0, which std::clamp requires.
    e.scroll = std::clamp(e.scroll, 0.0, std::max(0.0, PANGO_PIXELS_CEIL(lines.Height()) - h));
    oy += before - e.scroll;
  } else {
    // One pixel is kept for the caret at the right end: with w 100 and caretX 120 the scroll
    // becomes 21 and the caret stands at 99. The limit below has the same extra pixel.
    if (caretX - e.scroll > w - 1) e.scroll = caretX - w + 1;
    if (caretX - e.scroll < 0) e.scroll = caretX;
    e.scroll = std::clamp(e.scroll, 0.0, std::max(0.0, PANGO_PIXELS_CEIL(lines.Width()) - w + 1));
    ox += before - e.scroll;
  }
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  const uint32_t col = d.color;
  auto textColour = [&](uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                          ((argb >> 24) & 255) / 255.0);
  };
  constexpr double kUnit = PANGO_SCALE;
  // Only the lines in view are drawn.
  const int top = static_cast<int>(std::floor((y - oy) * kUnit));
  // Rounded outwards, like `top`, so that lines partly in view are included. Both are offsets from
  // the text's origin in Pango units.
  const int bottom = static_cast<int>(std::ceil((y + h - oy) * kUnit));
  auto draw = [&](const EditLines::Line& l) {
    cairo_move_to(cr, ox + l.x / kUnit, oy + l.baseline / kUnit);
    pango_cairo_show_layout_line(cr, l.line);
  };
  // Calls `box` for each stretch of a line in view that holds characters [from, to).
  auto stretches = [&](size_t from, size_t to, const std::function<void(double, double, const EditLines::Line&)>& box) {
    lines.ForLines(top, bottom, [&](const EditLines::Line& l) {
      int* ranges = nullptr;
      int n = 0;
      // Byte turns character indices into UTF-8 offsets and clamps them to the piece, so a range
      // over several pieces gives each line its own part. Text of mixed direction can give several
      // ranges for one line.
      pango_layout_line_get_x_ranges(l.line, l.piece->Byte(from), l.piece->Byte(to), &ranges, &n);
      for (int i = 0; i < n; ++i) {
        const double rw = (ranges[2 * i + 1] - ranges[2 * i]) / kUnit;
        if (rw > 0) box(ox + ranges[2 * i] / kUnit, rw, l);
      }
      // Pango allocates the ranges; the caller frees them.
      g_free(ranges);
    });
  };
  textColour(col);
  lines.ForLines(top, bottom, draw);
  if (composing) {
    // What is being composed is underlined.
    const double thick = std::max(1.0, std::round(scale));
    stretches(e.caret, e.caret + e.composing.size(), [&](double rx, double rw, const EditLines::Line& l) {
      // Only adds to the path; the one fill after the loop paints all the stretches.
      cairo_rectangle(cr, rx, oy + l.bottom / kUnit - thick, rw, thick);
    });
    cairo_fill(cr);
  } else if (focused && HasSelection(e)) {
    // The selection: highlighted, its text in white over it.
    stretches(SelStart(e), SelEnd(e), [&](double rx, double rw, const EditLines::Line& l) {
      // Each stretch needs its own save and restore, because cairo clips only ever shrink and the
      // next box would otherwise be cut by this one.
      cairo_save(cr);
      cairo_rectangle(cr, rx, oy + l.top / kUnit, rw, (l.bottom - l.top) / kUnit);
      cairo_clip(cr);
      cairo_set_source_rgb(cr, 0x33 / 255.0, 0x99 / 255.0, 1);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      // Neighbouring lines too, for the parts of their glyphs that reach into the box.
      lines.ForLines(2 * l.top - l.bottom, 2 * l.bottom - l.top, draw);
      cairo_restore(cr);
    });
  }
  if (focused) {
    // An input method puts its candidates here.
    double cx = std::round(ox + caretX), top = oy + caretY, bottom = top + caretH;
    // cairo_user_to_device changes both of its arguments, so the second call gets a spare x and
    // `cx` is not converted twice.
    double unusedX = cx;
    cairo_user_to_device(cr, &cx, &top);
    cairo_user_to_device(cr, &unusedX, &bottom);
    e.caretPxX = static_cast<int>(std::lround(cx));
    e.caretPxY = static_cast<int>(std::lround(top));
    e.caretPxH = std::max(1, static_cast<int>(std::lround(bottom - top)));
  }
  if (focused && e.caretOn) {
    textColour(col);
    cairo_rectangle(cr, std::round(ox + caretX), oy + caretY, std::max(1.0, std::round(scale)), caretH);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace zx::vortal::detail
