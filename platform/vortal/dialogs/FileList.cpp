/*
 * Orders a folder's entries and keeps the selection, scroll position and drawing of the list that
 * shows them. Rows are indexes into entries_, and selected_ holds one flag per entry, so both are
 * replaced together in Reset. AreaOf turns a pixel size and font into the geometry that ScrollBar,
 * PressBar, DragBar and RowAt work from, and Paint builds the same geometry for itself, so hits
 * and drawing agree. Clicks, keys and typed letters change the current row but not top_; the
 * caller follows them with KeepInView to scroll it into sight.
 */
#include "dialogs/FileList.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/vortal/Events.h"
#include "render/ScrollBar.h"

namespace zx::vortal {
void MeasureText(const FontDesc& font, const std::wstring& text, int* width, int* height);
}

namespace zx::vortal::detail {
namespace {

icu::UnicodeString Unicode(const std::wstring& w) {
  // The cast below reads the wide string as UTF-32, which holds only where wchar_t is 32 bits;
  // elsewhere the build stops here.
  static_assert(sizeof(wchar_t) == sizeof(UChar32));
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(w.data()), static_cast<int32_t>(w.size()));
}

// The locale names the collation: "zh_CN.UTF-8" is ICU's "zh_CN"; C and
// POSIX take the root order.
std::string CollationLocale() {
  // The first variable that is set and not empty decides, even when it says C. The cut at "." or
  // "@" turns "de_DE.UTF-8@euro" into "de_DE".
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(variable);
    if (!v || !*v) continue;
    std::string name(v);
    name = name.substr(0, name.find_first_of(".@"));
    return name == "C" || name == "POSIX" ? std::string() : name;
  }
  return {};
}

}  // namespace

void SortEntries(std::vector<FileEntry>* entries) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(CollationLocale().c_str()), status));
  // Without a collator the sort still works: names then compare by their plain character values.
  if (U_FAILURE(status)) collator.reset();
  // Secondary strength: accents count, letter case does not.
  if (collator) collator->setStrength(icu::Collator::SECONDARY);
  // Keeps each name's ICU form beside its entry, so it is converted once and not at every
  // comparison.
  struct Keyed {
    FileEntry entry;
    icu::UnicodeString text;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries->size());
  for (FileEntry& e : *entries) {
    // The text is taken before the entry is moved, since the move may leave its name empty.
    icu::UnicodeString text = Unicode(e.name);
    keyed.push_back({std::move(e), std::move(text)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    // Each test decides only when the two sides differ, which keeps the order strict, as
    // std::stable_sort requires.
    if (a.entry.up != b.entry.up) return a.entry.up;
    if (a.entry.folder != b.entry.folder) return a.entry.folder;
    if (collator) {
      UErrorCode s = U_ZERO_ERROR;
      const UCollationResult r = collator->compare(a.text, b.text, s);
      if (U_SUCCESS(s) && r != UCOL_EQUAL) return r == UCOL_LESS;
    }
    // Names equal but for case still come in one fixed order.
    return a.entry.name < b.entry.name;
  });
  entries->clear();
  for (Keyed& k : keyed) entries->push_back(std::move(k.entry));
}

bool StartsWithIgnoringCase(const std::wstring& name, const std::wstring& prefix) {
  icu::UnicodeString n = Unicode(name), p = Unicode(prefix);
  // foldCase changes the string in place, and folding may lengthen it: "ß" becomes "ss", so
  // "STRASS" finds "straße". An empty prefix matches every name.
  return n.foldCase().startsWith(p.foldCase());
}

void FileList::Reset(std::vector<FileEntry> entries) {
  entries_ = std::move(entries);
  selected_.assign(entries_.size(), 0);
  current_ = anchor_ = -1;
  top_ = 0;
  // Ends a thumb drag in progress, whose offset belonged to the old rows.
  grab_ = -1;
  typed_.clear();
}

bool FileList::IsSelected(int row) const {
  return row >= 0 && row < static_cast<int>(selected_.size()) && selected_[row];
}

std::vector<int> FileList::SelectedRows() const {
  std::vector<int> out;
  for (size_t i = 0; i < selected_.size(); ++i)
    if (selected_[i]) out.push_back(static_cast<int>(i));
  return out;
}

void FileList::SelectOnly(int row) {
  std::fill(selected_.begin(), selected_.end(), 0);
  // A row out of range leaves nothing selected, current or anchored.
  if (row < 0 || row >= static_cast<int>(entries_.size())) {
    current_ = anchor_ = -1;
    return;
  }
  selected_[row] = 1;
  current_ = anchor_ = row;
}

void FileList::Click(int row, bool shift, bool ctrl) {
  if (row < 0 || row >= static_cast<int>(entries_.size())) return;
  if (multi_ && ctrl && !shift) {
    // The row becomes current and anchor even when this click deselects it, so a later Shift range
    // starts there.
    selected_[row] = !selected_[row];
    current_ = anchor_ = row;
  } else if (multi_ && shift) {
    MoveTo(row, true);
  } else {
    SelectOnly(row);
  }
}

void FileList::MoveTo(int row, bool extend) {
  if (entries_.empty()) return;
  // The empty check above must come first: with no entries the upper bound would be -1, and
  // std::clamp is undefined when its bounds are reversed.
  row = std::clamp(row, 0, static_cast<int>(entries_.size()) - 1);
  if (!(extend && multi_ && anchor_ >= 0)) return SelectOnly(row);
  std::fill(selected_.begin(), selected_.end(), 0);
  // The anchor stays put, so a range can shrink or flip: with anchor 5, row 2 selects 2 to 5, and
  // row 7 then selects 5 to 7.
  for (int i = std::min(anchor_, row); i <= std::max(anchor_, row); ++i) selected_[i] = 1;
  current_ = row;
}

bool FileList::Move(uint32_t vk, bool shift, int page) {
  const int last = static_cast<int>(entries_.size()) - 1;
  page = std::max(1, page);
  int to;
  switch (vk) {
    // With no current row, Up goes to the first row; Down gets there too, as -1 + 1. Targets past
    // either end are clamped by MoveTo.
    case VK_UP: to = current_ < 0 ? 0 : current_ - 1; break;
    case VK_DOWN: to = current_ + 1; break;
    case VK_PRIOR: to = current_ < 0 ? 0 : current_ - page; break;
    case VK_NEXT: to = std::max(current_, 0) + page; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = last; break;
    default: return false;
  }
  MoveTo(to, shift);
  return true;
}

bool FileList::TypeAhead(wchar_t ch, Clock::time_point now) {
  if (entries_.empty()) return false;
  if (now - lastTyped_ > std::chrono::seconds(1)) typed_.clear();
  lastTyped_ = now;
  typed_.push_back(ch);
  // A fresh first letter looks past the current row, so pressing it again
  // steps through the names that share it; more letters refine in place.
  const bool repeated = typed_.size() > 1 && typed_.find_first_not_of(typed_[0]) == std::wstring::npos;
  // A run of one letter, such as "aaa", searches for just "a".
  std::wstring wanted = repeated ? typed_.substr(0, 1) : typed_;
  const int n = static_cast<int>(entries_.size());
  // The search wraps and covers each row once. With 5 rows and row 3 current, a first letter tries
  // 4, 0, 1, 2 and then 3 itself.
  const int from = current_ < 0 ? 0 : (typed_.size() == 1 || repeated ? current_ + 1 : current_);
  for (int k = 0; k < n; ++k) {
    const int row = (from + k) % n;
    if (entries_[row].up) continue;
    if (StartsWithIgnoringCase(entries_[row].name, wanted)) {
      SelectOnly(row);
      return true;
    }
  }
  return false;
}

void FileList::ScrollBy(int rows, int shown) {
  const int most = std::max(0, static_cast<int>(entries_.size()) - shown);
  top_ = std::clamp(top_ + rows, 0, most);
}

void FileList::KeepInView(int shown) {
  if (current_ < 0) return;
  if (current_ < top_) top_ = current_;
  // Scrolls no further than needed: current row 25 with 10 shown makes 16 the top row, so 25 is
  // the last in view.
  if (current_ >= top_ + shown) top_ = current_ - shown + 1;
}

int FileList::RowHeight(const FontDesc& font) {
  // One measurement is cached for all lists and redone when the face, size or weight changes.
  static FontDesc measured;
  static int height = 0;
  if (height == 0 || measured.face != font.face || measured.pixelHeight != font.pixelHeight ||
      measured.weight != font.weight) {
    int w = 0, h = 0;
    MeasureText(font, L"Xg照", &w, &h);
    measured = font;
    height = std::max(h, font.pixelHeight) + 4;
  }
  return height;
}

int FileList::RowsShown(int height, const FontDesc& font) {
  Area a;
  a.height = height, a.rowHeight = RowHeight(font);
  return a.RowsShown();
}

// Counts whole rows only: height 224 with rows of 20 gives (224 - 4 - 20) / 20 = 10. The minimum
// of one keeps paging moving in a tiny list.
int FileList::Area::RowsShown() const { return std::max(1, (height - 4 - rowHeight) / rowHeight); }

FileList::Area FileList::AreaOf(int width, int height, const FontDesc& font) const {
  const double scale = scale_;
  Area a;
  a.width = width, a.height = height, a.rowHeight = RowHeight(font);
  a.barWidth = static_cast<int>(std::lround(kScrollBarWidth * scale));
  a.minThumb = static_cast<int>(std::lround(kScrollBarMinThumb * scale));
  return a;
}

bool FileList::ScrollBar(const Area& a, Bar* bar) const {
  const int shown = a.RowsShown(), count = static_cast<int>(entries_.size());
  // Inside the frame, from the header's line to the bottom.
  Bar b{a.width - 1 - a.barWidth, a.rowHeight + 1, a.barWidth, a.height - 2 - a.rowHeight};
  // On false, *bar is left untouched. Past this point count - shown is above zero.
  if (count <= shown || b.h <= 0 || b.x <= 0) return false;
  const ScrollThumb t = ThumbOnTrack(b.h, shown, count - shown, top_, a.minThumb);
  b.thumbAt = t.at, b.thumbLength = t.length;
  *bar = b;
  return true;
}

FileList::BarPress FileList::PressBar(const Area& a, int x, int y) {
  Bar bar;
  if (!ScrollBar(a, &bar) || x < bar.x || x >= bar.x + bar.w || y < bar.y || y >= bar.y + bar.h) return BarPress::None;
  const double along = y - bar.y;
  const int shown = a.RowsShown();
  if (along < bar.thumbAt) {
    ScrollBy(-shown, shown);
    return BarPress::PageUp;
  }
  if (along >= bar.thumbAt + bar.thumbLength) {
    ScrollBy(shown, shown);
    return BarPress::PageDown;
  }
  // Remembers how far down the thumb it was taken, so it doesn't jump under the pointer. The value
  // is never negative, which is what Dragging tests.
  grab_ = along - bar.thumbAt;
  return BarPress::Thumb;
}

void FileList::DragBar(const Area& a, int y) {
  Bar bar;
  if (!Dragging() || !ScrollBar(a, &bar)) return;
  const int shown = a.RowsShown(), most = static_cast<int>(entries_.size()) - shown;
  // Taking off the track's top and the grab offset gives the thumb's wanted top: held 5 pixels
  // down with the pointer 45 into the track, it is 40.
  const double rows = ScrollForThumb(bar.h, bar.thumbLength, most, y - bar.y - grab_);
  top_ = std::clamp(static_cast<int>(std::lround(rows)), 0, most);
}

int FileList::RowAt(const Area& a, int x, int y) const {
  Bar bar;
  if (ScrollBar(a, &bar) && x >= bar.x) return -1;
  const int below = y - 2 - a.rowHeight;
  // Needed before the division, which rounds toward zero and would give header clicks to the top
  // row.
  if (below < 0) return -1;
  const int row = top_ + below / a.rowHeight;
  return row < static_cast<int>(entries_.size()) ? row : -1;
}

void FileList::Paint(PaintContext& pc, const Columns& titles, bool focused) const {
  const int w = pc.Width(), h = pc.Height();
  const Area area = AreaOf(w, h, pc.Font());
  const int rh = area.rowHeight;
  Bar bar;
  const bool barShown = ScrollBar(area, &bar);
  // The rows end where the bar begins.
  const int right = barShown ? bar.x : w - 1;
  pc.Fill({0, 0, w, h}, 0xFFFFFF);
  pc.Frame({0, 0, w, h}, focused ? 0x0078D7 : 0x828790);
  int dateWidth, sizeWidth, th;
  pc.Measure(L"0000-00-00 00:00  ", &dateWidth, &th);
  pc.Measure(L"000,000 KB  ", &sizeWidth, &th);
  // In a narrow list the lower limits win, so the name keeps a third of the width. With right at
  // 600 and widths of 120 and 80, the columns start at 477 and 397.
  const int dateX = std::max(right / 2, right - 3 - dateWidth), sizeX = std::max(right / 3, dateX - sizeWidth);
  // Header.
  pc.Fill({1, 1, w - 1, 1 + rh}, 0xF0F0F0);
  pc.Fill({1, rh, w - 1, rh + 1}, 0xD5D5D5);
  pc.SetTextColor(0x404040);
  auto cell = [&](int left, int right, int y, const std::wstring& text, bool alignRight) {
    // The clip keeps long text inside its column and off the frame, and must be reset before
    // anything else is drawn.
    pc.Clip({left, std::max(1, y), std::max(left, right - 4), std::min(h - 1, y + rh)});
    int tw = 0, tth = 0;
    if (alignRight) pc.Measure(text, &tw, &tth);
    pc.TextOut(alignRight ? right - 8 - tw : left + 4, y + 2, text);
    pc.ResetClip();
  };
  cell(1, sizeX, 1, titles.name, false);
  cell(sizeX, dateX, 1, titles.size, true);
  cell(dateX, right, 1, titles.modified, false);
  for (int i = top_; i < static_cast<int>(entries_.size()); ++i) {
    const int y = 2 + rh + (i - top_) * rh;
    // The last row may be cut off by the bottom edge; it is drawn though RowsShown does not count
    // it.
    if (y >= h - 1) break;
    const FileEntry& e = entries_[i];
    const bool sel = IsSelected(i);
    if (sel) pc.Fill({1, y, right, std::min(h - 1, y + rh)}, focused ? 0x0078D7 : 0xCCE4F7);
    pc.SetTextColor(sel && focused ? 0xFFFFFF : 0x000000);
    cell(1, sizeX, y, e.folder ? e.name + L"/" : e.name, false);
    if (!e.folder) cell(sizeX, dateX, y, SizeText(e), true);
    if (!e.up) cell(dateX, right, y, DateText(e.modified), false);
    // Drawn after the cells, and also on a current row that Ctrl has deselected.
    if (i == current_ && focused) pc.Frame({1, y, right, std::min(h - 1, y + rh)}, 0x003C78);
  }
  if (barShown)
    PaintScrollBar(pc.Cairo(), bar.x, bar.y, bar.w, bar.h, {bar.thumbAt, bar.thumbLength}, true,
                   area.barWidth / kScrollBarWidth);
}

std::wstring SizeText(const FileEntry& e) {
  if (e.folder) return L"";
  // Rounds up: 1 byte gives 1 KB, 1025 give 2, and an empty file gives 0.
  uintmax_t kb = (e.size + 1023) / 1024;
  std::wstring digits = std::to_wstring(kb), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever the digits left are a multiple of three: 1234567 gets one before 2 and
    // one before 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(L',');
    out.push_back(digits[i]);
  }
  return out + L" KB";
}

std::wstring DateText(std::time_t t) {
  // Zero is FileEntry's default for modified, and shows as blank.
  if (t == 0) return L"";
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return L"";
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
  return std::wstring(buffer, buffer + n);
}

}  // namespace zx::vortal::detail
