#include "widgets/EditLines.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "core/ControlData.h"
#include "render/Text.h"

namespace zx::vortal::detail {

namespace {

// Characters a piece lays out beyond its lines, and what follows a line
// that should start the next piece: enough for a line and the word after it.
constexpr size_t kPieceChars = 2048, kLookahead = 1024;
constexpr size_t kNone = static_cast<size_t>(-1);

size_t Utf8Length(wchar_t ch) {
  const auto c = static_cast<uint32_t>(ch);
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

int EditLines::Piece::Byte(size_t index) const {
  const size_t local = index > start ? std::min(index - start, text.size()) : 0;
  size_t bytes = 0;
  for (size_t i = 0; i < local; ++i) bytes += Utf8Length(text[i]);
  return static_cast<int>(bytes);
}

size_t EditLines::Piece::Index(int byte) const {
  size_t bytes = 0, i = 0;
  while (i < text.size() && bytes < static_cast<size_t>(std::max(0, byte))) bytes += Utf8Length(text[i++]);
  return start + i;
}

EditLines::~EditLines() { Clear(); }

void EditLines::Clear() {
  for (Piece& p : pieces_)
    if (p.layout) g_object_unref(p.layout);
  pieces_.clear();
  valid_ = false;
}

EditLines::Piece EditLines::Lay(Control* c, const std::wstring& text, size_t from, size_t target) const {
  size_t limit = kPieceChars;
  for (;;) {
    size_t end = from + limit;
    if (target != kNone && target > from && target - from <= 2 * limit) end = target + kLookahead;
    const bool last = !key_.wrap || end >= text.size();
    if (last) end = text.size();
    Piece p;
    p.start = from;
    p.text = text.substr(from, end - from);
    // An empty text keeps the font's line height.
    p.layout = MakeTextLayout(MeasureCairo(), c, p.text.empty() ? std::wstring(L" ") : p.text, key_.scale);
    if (p.text.empty()) pango_layout_set_text(p.layout, "", 0);
    if (key_.wrap) {
      pango_layout_set_width(p.layout, static_cast<int>(std::max(1.0, key_.width) * PANGO_SCALE));
      pango_layout_set_wrap(p.layout, PANGO_WRAP_WORD_CHAR);
    }
    if (last) {
      PangoRectangle logical;
      pango_layout_get_extents(p.layout, nullptr, &logical);
      p.chars = p.text.size();
      p.lines = pango_layout_get_line_count(p.layout);
      p.height = logical.height;
      return p;
    }
    std::vector<size_t> starts;
    std::vector<int> tops;
    PangoLayoutIter* it = pango_layout_get_iter(p.layout);
    size_t index = 0, bytes = 0;
    do {
      const int byte = pango_layout_iter_get_line_readonly(it)->start_index;
      while (index < p.text.size() && bytes < static_cast<size_t>(byte)) bytes += Utf8Length(p.text[index++]);
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      starts.push_back(index);
      tops.push_back(y0);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    // The last line's start moves with the word the cut splits; the ones before it are final.
    const int n = static_cast<int>(starts.size());
    int cut = -1;
    for (int i = 1; i + 1 < n; ++i)
      if (from + starts[i] == target) cut = i;
    if (cut < 0 && n >= 3) cut = n - 2;
    if (cut > 0) {
      p.lines = cut;
      p.chars = starts[cut];
      p.height = tops[cut];
      return p;
    }
    g_object_unref(p.layout);
    limit *= 2;
  }
}

void EditLines::Update(Control* c, const std::wstring& text, double scale, bool wrap, double width) {
  const ControlData& d = *c->Data();
  Key key{d.font, d.fontSize, scale, wrap ? width : 0, d.weight, d.italic, wrap};
  std::vector<Piece> fresh;
  size_t pos = 0;
  size_t keep = kNone;  // the first old piece taken over, shifted
  ptrdiff_t delta = 0;
  size_t first = 0;     // the first old piece laid out again
  if (valid_ && key == key_) {
    if (text == text_) return;
    // The change lies between a common start and a common end.
    const size_t shorter = std::min(text.size(), text_.size());
    size_t p = 0;
    while (p < shorter && text[p] == text_[p]) ++p;
    size_t s = 0;
    while (s < shorter - p && text[text.size() - 1 - s] == text_[text_.size() - 1 - s]) ++s;
    const size_t oldEnd = text_.size() - s;
    delta = static_cast<ptrdiff_t>(text.size()) - static_cast<ptrdiff_t>(text_.size());
    // The line before the change may take the first word of the line
    // holding it, so that line is laid out again too. Lines further back
    // stay: a word that runs from one of them to the change is a line or
    // more long before the change and so never fits where it did not.
    first = static_cast<size_t>(&PieceOf(p) - pieces_.data());
    if (first > 0) --first;
    pos = pieces_[first].start;
    for (size_t i = 0; i < first; ++i) fresh.push_back(std::exchange(pieces_[i], Piece{}));
    // Old pieces after the change hold the same lines once a new line starts where one of them does.
    size_t k = first + 1;
    do {
      auto shifted = [&](size_t i) { return static_cast<ptrdiff_t>(pieces_[i].start) + delta; };
      while (k < pieces_.size() && (pieces_[k].start < oldEnd || shifted(k) <= static_cast<ptrdiff_t>(pos))) ++k;
      const size_t target = k < pieces_.size() ? pieces_[k].start + delta : kNone;
      Piece piece = Lay(c, text, pos, target);
      pos += piece.chars;
      fresh.push_back(std::move(piece));
      if (target != kNone && pos == target) {
        keep = k;
        break;
      }
    } while (pos < text.size());
  } else {
    Clear();
    key_ = key;
    do {
      Piece piece = Lay(c, text, pos, kNone);
      pos += piece.chars;
      fresh.push_back(std::move(piece));
    } while (pos < text.size());
  }
  for (size_t i = first; i < pieces_.size(); ++i) {
    if (keep != kNone && i >= keep) {
      pieces_[i].start = static_cast<size_t>(static_cast<ptrdiff_t>(pieces_[i].start) + delta);
      fresh.push_back(std::exchange(pieces_[i], Piece{}));
    } else if (pieces_[i].layout) {
      g_object_unref(pieces_[i].layout);
    }
  }
  pieces_ = std::move(fresh);
  int y = 0;
  for (Piece& p : pieces_) {
    p.y = y;
    y += p.height;
  }
  text_ = text;
  valid_ = true;
}

int EditLines::Height() const { return pieces_.empty() ? 0 : pieces_.back().y + pieces_.back().height; }

int EditLines::Width() const {
  int width = 0;
  for (const Piece& p : pieces_) {
    PangoRectangle logical;
    pango_layout_get_extents(p.layout, nullptr, &logical);
    width = std::max(width, logical.width);
  }
  return width;
}

const EditLines::Piece& EditLines::PieceOf(size_t index) const {
  // A piece's end is where the next one's first line starts.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), index,
                             [](size_t i, const Piece& p) { return i < p.start; });
  return it == pieces_.begin() ? pieces_.front() : *(it - 1);
}

PangoRectangle EditLines::CursorPos(size_t index) const {
  const Piece& p = PieceOf(index);
  PangoRectangle pos;
  pango_layout_get_cursor_pos(p.layout, p.Byte(index), &pos, nullptr);
  pos.y += p.y;
  return pos;
}

bool EditLines::IndexAt(int x, int y, size_t* index) const {
  const Piece* p = &pieces_.back();
  for (const Piece& q : pieces_)
    if (y < q.y + q.height) {
      p = &q;
      break;
    }
  int byte = 0, trailing = 0;
  const bool inside = pango_layout_xy_to_index(p->layout, x, y - p->y, &byte, &trailing);
  *index = std::min(text_.size(), p->Index(byte) + static_cast<size_t>(trailing));
  return inside;
}

void EditLines::LineOf(size_t index, size_t* first, size_t* end) const {
  const Piece& p = PieceOf(index);
  int line = 0, x = 0;
  pango_layout_index_to_line_x(p.layout, p.Byte(index), 0, &line, &x);
  PangoLayoutLine* l = pango_layout_get_line_readonly(p.layout, line);
  *first = l ? p.Index(l->start_index) : 0;
  *end = l ? p.Index(l->start_index + l->length) : text_.size();
}

void EditLines::ForLines(int top, int bottom, const std::function<void(const Line&)>& line) const {
  for (const Piece& p : pieces_) {
    if (p.y >= bottom) break;
    if (p.y + p.height <= top && &p != &pieces_.back()) continue;
    PangoLayoutIter* it = pango_layout_get_iter(p.layout);
    int i = 0;
    do {
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      if (p.y + y0 >= bottom) break;
      if (p.y + y1 > top) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        line({&p, pango_layout_iter_get_line_readonly(it), logical.x, p.y + pango_layout_iter_get_baseline(it),
              p.y + y0, p.y + y1});
      }
    } while (++i < p.lines && pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }
}

}  // namespace zx::vortal::detail
