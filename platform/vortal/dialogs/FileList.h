// The file dialogs' list of a folder's entries: the order a person expects,
// a selection of one row or (when asked) several, moving by keys and by the
// first letters of a name, and the three columns it draws. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/vortal/Dialog.h"

namespace zx::vortal::detail {

struct FileEntry {
  std::wstring name;
  bool folder = false;
  bool up = false;  // the ".." row
  uintmax_t size = 0;
  std::time_t modified = 0;
};

// Folders first, then names in the user's collation (LC_ALL, LC_COLLATE,
// LANG) without regard to case; the ".." row stays on top.
void SortEntries(std::vector<FileEntry>* entries);

// Whether `name` starts with `prefix`, ignoring case.
bool StartsWithIgnoringCase(const std::wstring& name, const std::wstring& prefix);

// Exported for the tests of its arithmetic.
class ZXVORTAL_EXPORT FileList {
 public:
  using Clock = std::chrono::steady_clock;

  // New entries: nothing selected, the top row shown.
  void Reset(std::vector<FileEntry> entries);
  void SetMulti(bool multi) { multi_ = multi; }
  const std::vector<FileEntry>& Entries() const { return entries_; }
  int Current() const { return current_; }
  bool IsSelected(int row) const;
  std::vector<int> SelectedRows() const;
  // The one row selected and current (-1: none).
  void SelectOnly(int row);

  // A click: plain selects the row; with several allowed, Ctrl adds or takes
  // it away and Shift takes the range from the last plain click.
  void Click(int row, bool shift, bool ctrl);
  // Arrows, Page Up/Down (by `page` rows), Home and End; Shift extends the
  // selection when several are allowed. False for any other key.
  bool Move(uint32_t vk, bool shift, int page);
  // Letters typed within a second of each other spell a name's beginning;
  // the current row jumps to the next entry that starts with them. False
  // when no entry does.
  bool TypeAhead(wchar_t ch, Clock::time_point now);

  // Scrolling: the first row shown.
  int Top() const { return top_; }
  void ScrollBy(int rows, int shown);
  void KeepInView(int shown);

  // Drawing: a header with the column titles over the rows.
  struct Columns {
    std::wstring name, size, modified;
  };
  // As tall as the font's tallest glyphs (Han included) need.
  static int RowHeight(const FontDesc& font);
  // Rows that fit below the header in a list of that height.
  static int RowsShown(int height, const FontDesc& font);

  // The list's size in pixels, its row height and its scroll bar's width.
  struct Area {
    int width = 0, height = 0, rowHeight = 1, barWidth = 10, minThumb = 24;
    int RowsShown() const;
  };
  // The area of a list that size, the bar as wide as the engine's others
  // at the display's scale.
  void SetScale(double scale) { scale_ = scale; }
  Area AreaOf(int width, int height, const FontDesc& font) const;
  // With more entries than rows shown, a scroll bar runs down the right
  // edge below the header: its track (list pixels) and the thumb on it.
  struct Bar {
    int x = 0, y = 0, w = 0, h = 0;
    double thumbAt = 0, thumbLength = 0;  // from the track's top
  };
  bool ScrollBar(const Area& a, Bar* bar) const;
  // A press on the bar: above or below the thumb pages up or down, on the
  // thumb starts a drag. None: the press was not on the bar.
  enum class BarPress { None, PageUp, Thumb, PageDown };
  BarPress PressBar(const Area& a, int x, int y);
  // While the thumb is held the pointer's y moves it (and the rows) along.
  bool Dragging() const { return grab_ >= 0; }
  void DragBar(const Area& a, int y);
  void ReleaseBar() { grab_ = -1; }

  // The row at (x, y) (list pixels), -1 for the header, the scroll bar or
  // below the last row.
  int RowAt(const Area& a, int x, int y) const;
  void Paint(PaintContext& pc, const Columns& titles, bool focused) const;

 private:
  void MoveTo(int row, bool extend);

  std::vector<FileEntry> entries_;
  std::vector<char> selected_;
  int current_ = -1, anchor_ = -1, top_ = 0;
  double grab_ = -1;
  double scale_ = 1;  // where on the thumb the pointer holds it
  bool multi_ = false;
  std::wstring typed_;
  Clock::time_point lastTyped_{};
};

// Sizes as the list shows them: "" for folders, whole kilobytes rounded up.
std::wstring SizeText(const FileEntry& e);
std::wstring DateText(std::time_t t);

}  // namespace zx::vortal::detail
