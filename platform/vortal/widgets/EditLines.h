// An edit's text laid out by pango in pieces of whole lines, kept between
// paints: a change lays out again only the lines about it, and a paint draws
// only the lines in view. A short text, or one that does not wrap, is one
// piece, which is exactly the layout of the whole text. UI thread only.
#pragma once

#include <pango/pango-layout.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vortal/Control.h"

namespace zx::vortal::detail {

class EditLines {
 public:
  // Whole lines of the text; `text` is what was laid out: those lines and what follows them.
  struct Piece {
    size_t start = 0, chars = 0;  // the characters of the text its lines hold
    std::wstring text;
    PangoLayout* layout = nullptr;
    int lines = 0;           // the layout's first lines that are the piece's
    int y = 0, height = 0;   // pango units
    // Between the text's character indices and the layout's bytes (clamped to the piece's text).
    int Byte(size_t index) const;
    size_t Index(int byte) const;
  };
  // One line of a piece, positions in pango units from the top left of the text.
  struct Line {
    const Piece* piece;
    PangoLayoutLine* line;
    int x, baseline, top, bottom;
  };

  EditLines() = default;
  ~EditLines();
  EditLines(const EditLines&) = delete;
  EditLines& operator=(const EditLines&) = delete;

  // Brings the layout up to `text` in the control's font at `scale`, wrapped
  // at `width` pixels when `wrap`.
  void Update(Control* c, const std::wstring& text, double scale, bool wrap, double width);

  // The logical size in pango units.
  int Height() const;
  int Width() const;
  // The caret's place before character `index`, as pango_layout_get_cursor_pos's strong position.
  PangoRectangle CursorPos(size_t index) const;
  // The character at a point and whether the point is inside the text, as pango_layout_xy_to_index answers.
  bool IndexAt(int x, int y, size_t* index) const;
  // The first character of the line holding `index` and the one after its end.
  void LineOf(size_t index, size_t* first, size_t* end) const;
  // The lines whose logical extent meets [top, bottom), in order.
  void ForLines(int top, int bottom, const std::function<void(const Line&)>& line) const;

 private:
  struct Key {
    std::wstring font;
    double size = 0, scale = 0, width = 0;
    int weight = 0;
    bool italic = false, wrap = false;
    bool operator==(const Key&) const = default;
  };
  const Piece& PieceOf(size_t index) const;
  // Lays out whole lines from `from`, ending at `target` when that is where a line starts.
  Piece Lay(Control* c, const std::wstring& text, size_t from, size_t target) const;
  void Clear();

  Key key_;
  bool valid_ = false;
  std::wstring text_;
  std::vector<Piece> pieces_;
};

}  // namespace zx::vortal::detail
