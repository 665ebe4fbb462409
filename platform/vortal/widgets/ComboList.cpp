// A combo's drop-down list: a pop-up window under the combo with its items,
// one row each. While it is open it takes the keys (arrows, Page Up and
// Down, Home, End, Enter, Escape) and the pointer over it (moving marks an
// item, a press chooses it, the wheel moves the mark); a press anywhere else
// closes it. Choosing sets the combo's text and reports the change as typing
// does. UI thread only.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/ControlData.h"
#include "core/PopupService.h"
#include "platform/Text.h"
#include "platform/Desktop.h"

namespace zx::vortal::detail {
namespace {

// A longer list scrolls: with 12 items, 8 rows show and top runs from 0 to 4.
constexpr int kMaxRows = 8;
constexpr uint32_t kRowColour = 0xFFFFFFFF, kMarkColour = 0xFF3399FF;

struct ComboSession {
  Ref<Control> combo;
  Ref<Window> window;
  Ref<Ui> ui;
  std::vector<Ref<Control>> rows;
  // top is the item in the first row and mark the highlighted item, both indexes into the combo's
  // items; a mark of -1 means none.
  int rowCount = 0, top = 0, mark = -1;
  double rowHeight = 0;  // layout units
  // The combo whose press closed the list: that press does not open it again.
  Control* closedByPress = nullptr;
};

// One session serves all combos, so at most one list is open at a time.
ComboSession& S() {
  static ComboSession s;
  return s;
}

// The window reference is the open flag. ItemCount, ShowRows and MarkItem use the session's combo
// unchecked and may be called only while this is true.
bool IsOpen() { return S().window.get() != nullptr; }

int ItemCount() { return static_cast<int>(S().combo->Data()->comboItems.size()); }

// The rows show the items from `top`, the marked one highlighted.
void ShowRows() {
  ComboSession& s = S();
  const auto& items = s.combo->Data()->comboItems;
  for (int r = 0; r < s.rowCount; ++r) {
    const int item = s.top + r;
    Control* row = s.rows[static_cast<size_t>(r)].get();
    row->SetText(item < static_cast<int>(items.size()) ? items[static_cast<size_t>(item)].c_str() : L"");
    row->SetBackground(item == s.mark ? kMarkColour : kRowColour);
    row->SetTextColor(item == s.mark ? 0xFFFFFFFF : 0xFF000000);
  }
  s.window->Paint();
}

// Clamps the item to the list, then scrolls just enough to show it: with 8 rows from top 0,
// marking item 9 makes top 2, and marking item 1 next makes top 1.
void MarkItem(int item) {
  ComboSession& s = S();
  const int count = ItemCount();
  if (count == 0) return;
  s.mark = std::clamp(item, 0, count - 1);
  if (s.mark < s.top) s.top = s.mark;
  if (s.mark >= s.top + s.rowCount) s.top = s.mark - s.rowCount + 1;
  ShowRows();
}

void Close() {
  ComboSession& s = S();
  if (!IsOpen()) return;
  // Taken out of the session first, so IsOpen is already false while the hiding is reported and a
  // nested Close does nothing. The combo is let go only after its last use below.
  Ref<Window> window = std::move(s.window);
  s.window.Reset();
  PopupInfo info;
  info.kind = PopupKind::List;
  info.window = window.get();
  info.menu = s.combo.get();
  ReportPopupHidden(info);
  s.rows.clear();
  s.ui.Reset();
  s.combo->Data()->dropped = false;
  Invalidate(s.combo.get(), false);
  s.combo.Reset();
  window->Destroy();
}

void Choose(int item) {
  ComboSession& s = S();
  // Close drops the session's reference, so this one keeps the combo for the text change and its
  // event.
  Ref<Control> combo = s.combo;
  const auto& items = combo->Data()->comboItems;
  // An item outside the list, such as the -1 of no mark, closes without a change.
  if (item < 0 || item >= static_cast<int>(items.size())) return Close();
  const std::wstring chosen = items[static_cast<size_t>(item)];
  // Closed before the event fires, so a handler finds no open list and may open one itself.
  // Choosing the text already shown fires nothing.
  Close();
  if (combo->Text() == chosen) return;
  combo->SetText(chosen.c_str());
  FireSimple(combo.get(), kEvTextChanged);
}

// Gives the item under a window pixel, or -1 outside the rows. At scale 2 with rows 20 units high
// and top 3, pixel 90 is 45 units down, the third row, so item 5.
int RowAt(int pixelY) {
  ComboSession& s = S();
  const double y = pixelY / s.window->Scale();
  if (y < 0 || s.rowHeight <= 0) return -1;
  const int item = s.top + static_cast<int>(y / s.rowHeight);
  return item < std::min(ItemCount(), s.top + s.rowCount) ? item : -1;
}

// What observers are told: the list's window and its visible rows.
PopupInfo Describe(int x, int y, int width, int height) {
  ComboSession& s = S();
  PopupInfo info;
  info.kind = PopupKind::List;
  info.window = s.window.get();
  info.menu = s.combo.get();
  info.x = x, info.y = y, info.width = width, info.height = height;
  const double scale = s.window->Scale();
  const auto& items = s.combo->Data()->comboItems;
  for (int r = 0; r < s.rowCount && s.top + r < static_cast<int>(items.size()); ++r) {
    PopupMenuItem item;
    item.text = items[static_cast<size_t>(s.top + r)];
    item.value = s.top + r;
    item.x = x + 1;
    // Each row is rounded from its own offset so that errors don't add up: with rows of 20.5
    // pixels, row 3 starts 62 pixels down, not three times 21.
    item.y = y + 1 + static_cast<int>(std::lround(r * s.rowHeight * scale));
    item.width = width - 2;
    item.height = static_cast<int>(std::lround(s.rowHeight * scale));
    info.items.push_back(item);
  }
  return info;
}

bool IsPress(uint32_t m) { return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_LBUTTONDBLCLK; }

}  // namespace

// False when the combo has no items, window or size, or the list can't be built. A list already
// open is closed even then.
bool OpenComboList(Control* combo) {
  ComboSession& s = S();
  if (IsOpen()) Close();
  const auto& items = combo->Data()->comboItems;
  Window* owner = WindowOf(combo);
  if (items.empty() || !owner) return false;
  double x = 0, y = 0, w = 0, h = 0;
  combo->WindowRect(&x, &y, &w, &h);
  if (!(w > 0) || !(h > 0)) return false;
  const double scale = owner->Scale();
  int ox = 0, oy = 0;
  owner->GetRect(&ox, &oy, nullptr, nullptr);
  const int rows = std::min<int>(kMaxRows, static_cast<int>(items.size()));
  // Two pixels more for the border above and below: 8 rows of 24 units at scale 1.5 make 288 + 2 =
  // 290.
  const int width = static_cast<int>(std::ceil(w * scale)), height = static_cast<int>(std::ceil(rows * h * scale)) + 2;
  int sx = ox + static_cast<int>(std::lround(x * scale)), sy = oy + static_cast<int>(std::lround((y + h) * scale));
  // Above the combo when there is no room below it.
  const ScreenRect work = GetDesktopFacts().workArea;
  // The list's bottom then meets the combo's top edge: with that edge at 860 and a height of 290,
  // it starts at 570.
  if (sy + height > work.bottom) sy = oy + static_cast<int>(std::lround(y * scale)) - height;
  KeepInWorkArea(work, &sx, &sy, width, height);

  // The panel fills the window and shows as a border round the rows. Dividing by the scale keeps
  // it one pixel wide: at scale 2 it is half a unit.
  std::string layout = "<layout width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(rows * h + 2 / scale) +
                       "\"><panel left=\"0\" top=\"0\" width=\"" + std::to_string(w) + "\" height=\"" +
                       std::to_string(rows * h + 2 / scale) + "\" background=\"#FF404040\"/>";
  for (int r = 0; r < rows; ++r)
    layout += "<label name=\"row" + std::to_string(r) + "\" left=\"" + std::to_string(1 / scale) + "\" top=\"" +
              std::to_string(1 / scale + r * h) + "\" width=\"" + std::to_string(w - 2 / scale) + "\" height=\"" +
              std::to_string(h) + "\"/>";
  layout += "</layout>";
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(layout, "combo-list.xml"));
  if (!ui) return false;
  Ref<Window> window = Ref<Window>::Adopt(MakePopupWindow(owner, L"combo list", sx, sy, width, height));
  if (!window) return false;
  window->AttachUi(ui.get());
  // The session is filled only once the layout and window exist, so the failures above leave it
  // closed.
  s.combo = Ref<Control>::Share(combo);
  s.window = window;
  s.ui = ui;
  s.rowCount = rows;
  s.rowHeight = h;
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  s.rows.clear();
  for (int r = 0; r < rows; ++r)
    s.rows.push_back(Ref<Control>::Adopt(root->Find(Utf8ToWide("row" + std::to_string(r)).c_str())));
  s.top = 0;
  s.mark = -1;
  // The first item equal to the combo's text starts out marked and scrolled into view; a text not
  // in the list leaves nothing marked.
  const auto current = std::find(items.begin(), items.end(), combo->Text());
  combo->Data()->dropped = true;
  Invalidate(combo, false);
  window->Show(kShowNormal);
  if (current != items.end()) {
    MarkItem(static_cast<int>(current - items.begin()));
  } else {
    ShowRows();
  }
  // Comes after the marking, which may have scrolled, since it describes the rows from top on.
  PopupInfo info = Describe(sx, sy, width, height);
  ReportPopupShown(info);
  return true;
}

// Null closes the list of whichever combo has it open.
void CloseComboList(Control* combo) {
  if (IsOpen() && (!combo || S().combo.get() == combo)) Close();
}

void ComboPressed(Control* combo) {
  ComboSession& s = S();
  // A press on the combo of an open list first closes the list in ComboListTakesInput, then
  // arrives here; without this check it would open the list again.
  if (s.closedByPress == combo) {
    s.closedByPress = nullptr;
    return;
  }
  OpenComboList(combo);
}

// True means the list has used the message up; false lets it go on to its target.
bool ComboListTakesInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  ComboSession& s = S();
  // The mark left by one press must not outlast it, or a later press on that combo would be
  // ignored.
  if (IsPress(message)) s.closedByPress = nullptr;
  if (!IsOpen()) return false;
  // Choose and Close empty the session, so this holds the list's window until its message is
  // handled.
  Ref<Window> keep = s.window;
  if (w.self == s.window.get()) {
    switch (message) {
      case WM_MOUSEMOVE:
        if (const int item = RowAt(PointParamY(lParam)); item >= 0 && item != s.mark) MarkItem(item);
        return true;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        if (const int item = RowAt(PointParamY(lParam)); item >= 0) Choose(item);
        return true;
      case WM_MOUSEWHEEL: {
        const int delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
        // Without a mark the wheel counts from the first visible row.
        MarkItem((s.mark < 0 ? s.top : s.mark) + (delta > 0 ? -1 : 1));
        return true;
      }
      default:
        return true;
    }
  }
  // The combo is noted before Close lets go of it.
  if (IsPress(message)) {
    // Anywhere else: the list goes and the press goes on to its target.
    s.closedByPress = s.combo.get();
    Close();
    return false;
  }
  if (message == WM_MOUSEWHEEL) {
    const int delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
    // Without a mark, either direction lands on item 0, as MarkItem clamps both 0 and -2.
    MarkItem((s.mark < 0 ? -1 : s.mark) + (delta > 0 ? -1 : 1));
    return true;
  }
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    // One row less than is visible, so a page step keeps one row in sight: 7 for 8 rows.
    const int page = std::max(1, s.rowCount - 1);
    switch (wParam) {
      case VK_DOWN: MarkItem(s.mark + 1); break;
      case VK_UP: MarkItem(s.mark < 0 ? 0 : s.mark - 1); break;
      case VK_NEXT: MarkItem(s.mark + page); break;
      case VK_PRIOR: MarkItem(s.mark - page); break;
      case VK_HOME: MarkItem(0); break;
      case VK_END: MarkItem(ItemCount() - 1); break;
      case VK_RETURN: Choose(s.mark); break;
      case VK_ESCAPE: Close(); break;
      // Tab closes the list but is passed on, unlike the other keys, which end here even when they
      // do nothing.
      case VK_TAB: Close(); return false;
      default: break;
    }
    return true;
  }
  // Releases and characters are held back too, so the window beneath doesn't get them for keys the
  // list took.
  return message == WM_KEYUP || message == WM_SYSKEYUP || message == WM_CHAR;
}

// Closes the list when the window it was opened from goes; lists of other windows stay open.
void ComboListOwnerGone(WindowData& w) {
  ComboSession& s = S();
  if (IsOpen() && s.window->Data()->owner == w.self) Close();
}

}  // namespace zx::vortal::detail
