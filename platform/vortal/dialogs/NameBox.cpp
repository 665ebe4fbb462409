/*
 * Every message of the attached edit passes through one handler, which reads the text back from
 * the window, limits the caret and anchor to it, and deals with painting, clicks, keys and typed
 * characters. Other messages go on to the procedure it replaced. The text stays in the window;
 * only the two selection ends and the scroll are kept here. The user's edits all replace the
 * selection, so deleting one character first selects it. That path also notifies the parent, which
 * setting a name from the program does not do.
 */
#include "dialogs/NameBox.h"

#include <algorithm>
#include <optional>

#include "core/EditClipboard.h"
#include "platform/Clipboard.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Events.h"

namespace zx::vortal::detail {
namespace {

// Ctrl with a letter arrives in WM_CHAR as the letter's place in the alphabet: A is 1, X is 24
// (0x18).
constexpr wchar_t kCtrlA = 0x01, kCtrlX = 0x18;

int Extent(Hwnd h, const std::wstring& text) { return text.empty() ? 0 : ctl::ListTextExtent(h, text); }

}  // namespace

void NameBox::Attach(Hwnd edit) {
  edit_ = edit;
  // The handler captures this object, so it must not move or die while the edit still receives
  // messages.
  base_ = ctl::Subclass(edit, [this](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) { return Proc(h, m, w, l); });
  const std::wstring text = Text();
  caret_ = anchor_ = text.size();
}

void NameBox::Set(const std::wstring& text, bool selectStem) {
  ctl::SetText(edit_, text);
  caret_ = anchor_ = text.size();
  if (selectStem) {
    // The last dot counts: "a.tar.gz" selects "a.tar". A leading dot is no extension, so
    // ".profile" is selected whole.
    const size_t dot = text.rfind(L'.');
    anchor_ = 0;
    caret_ = dot == std::wstring::npos || dot == 0 ? text.size() : dot;
  }
  // The next paint scrolls again if the caret would lie outside.
  offset_ = 0;
}

std::wstring NameBox::Text() const { return ctl::Text(edit_); }

void NameBox::Changed() {
  ctl::Invalidate(edit_);
  // The parent gets the usual edit notice, control id and EN_CHANGE packed together with the
  // edit's handle beside them.
  if (Hwnd parent = ctl::Parent(edit_))
    SendMessage(parent, WM_COMMAND, MakeCommandParam(ctl::Id(edit_), EN_CHANGE), reinterpret_cast<intptr_t>(edit_));
}

void NameBox::Replace(const std::wstring& with) {
  std::wstring text = Text();
  // With "abcd" and selection 1 to 3, replacing by "X" gives "aXd" and leaves the caret at 2.
  const size_t from = std::min(SelectionStart(), text.size()), to = std::min(SelectionEnd(), text.size());
  text.replace(from, to - from, with);
  ctl::SetText(edit_, text);
  // Both ends are set before the parent hears of the change, so a handler that reads the selection
  // finds the new one.
  caret_ = anchor_ = from + with.size();
  Changed();
}

intptr_t NameBox::Proc(Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
  const std::wstring text = Text();
  // Someone may have set the text directly.
  caret_ = std::min(caret_, text.size());
  // A position past the end would make the substr calls below throw.
  anchor_ = std::min(anchor_, text.size());
  switch (m) {
    case WM_PAINT: {
      // The paint context travels in the first parameter; without one there is nothing to draw on.
      if (!w) return 0;
      PaintContext& pc = *reinterpret_cast<PaintContext*>(w);
      const bool focused = ctl::Focused(h) == h;
      const bool enabled = ctl::IsEnabled(h);
      const int width = pc.Width(), height = pc.Height();
      pc.Fill({0, 0, width, height}, enabled ? 0xFFFFFF : 0xF0F0F0);
      pc.Frame({0, 0, width, height}, focused ? 0x0078D7 : 0x7A7A7A);
      int tw = 0, th = 0;
      pc.Measure(L"X", &tw, &th);
      // What an input method composes shows at the caret, underlined, with its own caret.
      size_t inside = 0;
      const std::wstring composing = focused ? ctl::Composition(h, &inside) : std::wstring();
      const std::wstring shown = composing.empty() ? text : text.substr(0, caret_) + composing + text.substr(caret_);
      // Measures the prefix of what is shown, so places after the caret include the composed text.
      auto at = [&](size_t n) {
        int x = 0, y = 0;
        if (n > 0) pc.Measure(shown.substr(0, n), &x, &y);
        return x;
      };
      const int caretX = at(caret_ + inside);
      // Scroll just enough to keep the caret inside.
      if (caretX - offset_ > width - 8) offset_ = caretX - (width - 8);
      if (caretX - offset_ < 0) offset_ = caretX;
      // Text starts 3 pixels in, less the scroll. In a box 200 wide with the caret at 250, the
      // scroll becomes 58 and the caret is drawn at 195.
      const int x0 = 3 - offset_, y = (height - th) / 2;
      pc.Clip({1, 1, width - 1, height - 1});
      pc.SetTextColor(enabled ? 0x000000 : 0x6D6D6D);
      pc.TextOut(x0, y, shown);
      if (focused) ctl::SetCaretPlace(h, x0 + caretX, y, th);
      if (!composing.empty()) {
        pc.Fill({x0 + at(caret_), y + th - 1, x0 + at(caret_ + composing.size()), y + th}, 0x000000);
        pc.Fill({x0 + caretX, y, x0 + caretX + 1, y + th}, 0x000000);
      } else if (SelectionStart() != SelectionEnd()) {
        // The selected part is drawn over the plain text: the whole line again from the same
        // origin, clipped to the selection, so the letters do not shift.
        const PixelRect sel{std::max(1, x0 + at(SelectionStart())), y, std::min(width - 1, x0 + at(SelectionEnd())),
                            y + th};
        pc.Fill(sel, focused ? 0x0078D7 : 0xCCE4F7);
        pc.Clip(sel);
        pc.SetTextColor(focused ? 0xFFFFFF : 0x000000);
        pc.TextOut(x0, y, text);
        // Each clip is a saved state: the dialog's later controls need this one given back.
        pc.ResetClip();
      } else if (focused) {
        pc.Fill({x0 + caretX, y, x0 + caretX + 1, y + th}, 0x000000);
      }
      pc.ResetClip();
      return 0;
    }
    case WM_LBUTTONDOWN: {
      ctl::SetFocus(h);
      // Undoes the drawing origin, giving a distance from the start of the text.
      const int x = PointParamX(l) - 3 + offset_;
      // Counts the characters that end at or before the click. With ends at 7, 14 and 21, a click
      // at 15 puts the caret after the second.
      size_t n = 0;
      while (n < text.size() && Extent(h, text.substr(0, n + 1)) <= x) ++n;
      caret_ = n;
      if (!(w & MK_SHIFT)) anchor_ = n;
      ctl::Invalidate(h);
      return 0;
    }
    case WM_KEYDOWN: {
      const bool shift = (l & kKeyShiftBit) != 0, ctrl = (l & kKeyControlBit) != 0;
      // Keys acted on return 1; those left alone return 0.
      if (l & kKeyAltBit) return 0;
      size_t to = caret_;
      switch (w) {
        case VK_LEFT: to = caret_ > 0 ? caret_ - 1 : 0; break;
        case VK_RIGHT: to = std::min(text.size(), caret_ + 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = text.size(); break;
        case VK_DELETE:
          if (SelectionStart() == SelectionEnd()) {
            if (caret_ == text.size()) return 1;
            // Selects the character after the caret, which Replace then removes.
            anchor_ = caret_ + 1;
          }
          Replace(L"");
          return 1;
        default: return 0;
      }
      // Without Shift an arrow leaves a selection at its edge.
      if (!shift && SelectionStart() != SelectionEnd() && (w == VK_LEFT || w == VK_RIGHT) && !ctrl)
        to = w == VK_LEFT ? SelectionStart() : SelectionEnd();
      caret_ = to;
      // With Shift the anchor stays, so the selection grows or shrinks from it.
      if (!shift) anchor_ = to;
      ctl::Invalidate(h);
      return 1;
    }
    case WM_CHAR: {
      const auto ch = static_cast<wchar_t>(w);
      if (ch == kCtrlA) {
        anchor_ = 0, caret_ = text.size();
        ctl::Invalidate(h);
      } else if (ch == kCtrlC || ch == kCtrlX) {
        // A selection is copied; with none, the whole name.
        const bool some = SelectionStart() != SelectionEnd();
        SetClipboardText(some ? text.substr(SelectionStart(), SelectionEnd() - SelectionStart()) : text);
        if (ch == kCtrlX && some) Replace(L"");
      } else if (ch == kCtrlV) {
        std::optional<std::wstring> pasted = GetClipboardText();
        const std::wstring line = pasted ? PastableLine(*pasted) : std::wstring();
        // An empty result leaves the text and the selection as they were.
        if (!line.empty()) Replace(line);
      } else if (ch == 8) {
        // Backspace selects the character before the caret; at the start of the text nothing is
        // selected and nothing happens.
        if (SelectionStart() == SelectionEnd() && caret_ > 0) anchor_ = caret_ - 1;
        if (SelectionStart() != SelectionEnd()) Replace(L"");
      } else if (ch >= 32 && ch != 127) {
        Replace(std::wstring(1, ch));
      }
      return 0;
    }
  }
  return base_ ? base_(h, m, w, l) : ctl::DefaultProc(h, m, w, l);
}

}  // namespace zx::vortal::detail
