/*
 * Walks the tags of a SWF movie up to the first ShowFrame or End tag and gives the shapes defined
 * there and where they stand. Definitions are kept by character id and placements by depth; a last
 * pass joins the two, so a placement may come before its shape. A bitmap must come before the
 * shape that fills with it, because fills look it up while the shape is read. Each tag gets its
 * own bounded Reader, so damage inside one tag does not shift the reading of the next. Within a
 * shape, edges are sorted to the styles they touch, and fill edges are then chained into contours.
 */
#include "FirstFrame.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

namespace qvl {
namespace {

enum : uint16_t {
  kEnd = 0,
  kShowFrame = 1,
  kDefineShape = 2,
  kPlaceObject = 4,
  kRemoveObject = 5,
  kDefineShape2 = 22,
  kPlaceObject2 = 26,
  kRemoveObject2 = 28,
  kDefineShape3 = 32,
  kDefineBitsLossless = 20,
  kDefineBitsJpeg2 = 21,
  kDefineBitsJpeg3 = 35,
  kDefineBitsLossless2 = 36,
};

using Bitmaps = std::unordered_map<uint16_t, std::shared_ptr<const Bitmap>>;

// Bounded reader: any read past the end sets the error flag and gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Failed() const { return failed_; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* Position() const { return p_; }

  // Drops the unread rest of a partly used byte and does nothing on a byte boundary, so calling it
  // twice does no harm. The byte readers call it first because whole-byte fields start on a
  // boundary.
  void Align() {
    if (bit_) bit_ = 0, ++p_;
  }
  uint8_t U8() {
    Align();
    if (Left() < 1) return Fail(), 0;
    return *p_++;
  }
  // Little-endian: the bytes 34 12 give 0x1234.
  uint16_t U16() {
    Align();
    if (Left() < 2) return Fail(), 0;
    uint16_t v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    p_ += 2;
    return v;
  }
  uint32_t U32() {
    Align();
    if (Left() < 4) return Fail(), 0;
    uint32_t v = p_[0] | p_[1] << 8 | p_[2] << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    return v;
  }
  // Takes bits from the highest of each byte down. From 0xB0 (10110000), Bits(3) gives 101 = 5 and
  // the next read starts at the fourth bit. A width of 0 reads nothing and gives 0.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (p_ >= end_) return Fail(), 0;
      v = v << 1 | ((*p_ >> (7 - bit_)) & 1);
      if (++bit_ == 8) bit_ = 0, ++p_;
    }
    return v;
  }
  int32_t SignedBits(int n) {
    uint32_t u = Bits(n);
    // Fills the bits above the field with its sign bit: 11110 read as 5 bits is 30 and becomes -2.
    // Widths 0 and 32 are kept out because the shifts would be undefined for them.
    if (n > 0 && n < 32 && (u >> (n - 1)) & 1) u |= ~0u << n;
    return static_cast<int32_t>(u);
  }
  void Skip(size_t n) {
    Align();
    if (Left() < n) {
      // Going to the end makes later reads fail as well, instead of reading on from a wrong place.
      p_ = end_;
      Fail();
      return;
    }
    p_ += n;
  }

 private:
  void Fail() { failed_ = true; }
  const uint8_t* p_;
  const uint8_t* end_;
  // Bits already used of the byte at p_, 0 to 7. It is nonzero only while p_ is before end_, so
  // Align cannot step past the end.
  int bit_ = 0;
  bool failed_ = false;
};

void SkipRect(Reader& in) {
  const int n = static_cast<int>(in.Bits(5));
  // Four fields of n bits in one read. That can be up to 124 bits, more than the result holds, but
  // the value is not used.
  in.Bits(4 * n);
  in.Align();
}

// The scale and rotation pairs are optional and keep the identity values when absent; the
// translation is always there. The pairs are 16.16 fixed point, so 98304 means 1.5, while the
// translation is in whole twips.
Placement ReadMatrix(Reader& in) {
  Placement m;
  in.Align();
  if (in.Bits(1)) {
    const int n = static_cast<int>(in.Bits(5));
    m.a = in.SignedBits(n) / 65536.0;
    m.d = in.SignedBits(n) / 65536.0;
  }
  if (in.Bits(1)) {
    const int n = static_cast<int>(in.Bits(5));
    m.b = in.SignedBits(n) / 65536.0;
    m.c = in.SignedBits(n) / 65536.0;
  }
  const int n = static_cast<int>(in.Bits(5));
  m.tx = in.SignedBits(n);
  m.ty = in.SignedBits(n);
  in.Align();
  return m;
}

Rgba ReadColour(Reader& in, bool alpha) {
  Rgba c;
  c.r = in.U8();
  c.g = in.U8();
  c.b = in.U8();
  // Only DefineShape3 stores an alpha byte; reading one for the older shapes would shift what
  // follows.
  c.a = alpha ? in.U8() : 255;
  return c;
}

struct FillStyle {
  bool paint = false;  // false for a bitmap fill whose bitmap is not there
  Rgba colour;
  std::shared_ptr<const Bitmap> bitmap;
  Placement bitmapMatrix;
  bool repeat = false, smooth = true;
};

std::vector<FillStyle> ReadFillStyles(Reader& in, uint16_t code, const Bitmaps& bitmaps) {
  size_t count = in.U8();
  // From DefineShape2 on, 0xFF announces a 16-bit count; in DefineShape it simply means 255.
  if (count == 0xFF && code != kDefineShape) count = in.U16();
  std::vector<FillStyle> styles;
  // The error flag ends the loop, so a false count of 65535 stops where the data stops.
  for (size_t i = 0; i < count && !in.Failed(); ++i) {
    FillStyle style;
    const uint8_t type = in.U8();
    if (type == 0x00) {
      style.paint = true;
      style.colour = ReadColour(in, code == kDefineShape3);
    } else if (type == 0x10 || type == 0x12 || type == 0x13) {
      // The gradient's matrix is read just to get past it.
      ReadMatrix(in);
      const int records = in.U8() & 0x0F;
      // A gradient is painted in its first colour.
      for (int g = 0; g < records; ++g) {
        in.U8();  // ratio
        Rgba c = ReadColour(in, code == kDefineShape3);
        if (g == 0) style.paint = true, style.colour = c;
      }
      if (type == 0x13) in.U16();  // focal point
    } else if (type >= 0x40 && type <= 0x43) {
      const uint16_t id = in.U16();
      style.bitmapMatrix = ReadMatrix(in);
      style.repeat = type == 0x40 || type == 0x42;
      style.smooth = type == 0x40 || type == 0x41;
      // A bitmap that is missing or could not be decoded leaves `paint` false, and Flush then
      // leaves the fill out.
      if (auto it = bitmaps.find(id); it != bitmaps.end()) style.paint = true, style.bitmap = it->second;
    } else {
      // Asking for one byte more than is left sets the error flag, which ends both style lists and
      // makes ReadShape fail.
      in.Skip(in.Left() + 1);  // unknown style: the shape cannot be read on
    }
    // Added even when it cannot be painted, because edges name styles by their position in the
    // list.
    styles.push_back(style);
  }
  return styles;
}

struct LineStyle {
  uint16_t width = 0;
  Rgba colour;
};

std::vector<LineStyle> ReadLineStyles(Reader& in, uint16_t code) {
  size_t count = in.U8();
  if (count == 0xFF && code != kDefineShape) count = in.U16();
  std::vector<LineStyle> styles;
  for (size_t i = 0; i < count && !in.Failed(); ++i) {
    LineStyle style;
    style.width = in.U16();
    style.colour = ReadColour(in, code == kDefineShape3);
    styles.push_back(style);
  }
  return styles;
}

// Joins a fill's loose edges into closed contours: edges are chained end to
// start; whatever does not close is closed by the fill itself.
std::vector<std::vector<Segment>> Chain(std::vector<Segment> edges) {
  std::vector<std::vector<Segment>> contours;
  // Looks edges up by exact start point; whole twips make exact comparison reliable. Several edges
  // may start at one point, hence a multimap.
  std::multimap<std::pair<int64_t, int64_t>, size_t> byStart;
  for (size_t i = 0; i < edges.size(); ++i) byStart.emplace(std::make_pair(edges[i].x0, edges[i].y0), i);
  std::vector<bool> used(edges.size(), false);
  // Each unused edge starts a contour that is followed as far as it goes. Edges (0,0)-(10,0),
  // (10,10)-(0,0) and (10,0)-(10,10) come out as one contour in the order first, third, second.
  for (size_t i = 0; i < edges.size(); ++i) {
    if (used[i]) continue;
    std::vector<Segment> contour;
    size_t at = i;
    while (true) {
      // Marked before the search for the next edge, so an edge lands in exactly one contour and
      // the loop must end.
      used[at] = true;
      contour.push_back(edges[at]);
      const Segment& last = contour.back();
      // Closes at the first return to the start, so two loops that meet there become two contours.
      if (last.x1 == contour.front().x0 && last.y1 == contour.front().y0) break;
      auto range = byStart.equal_range({last.x1, last.y1});
      size_t next = edges.size();
      for (auto it = range.first; it != range.second; ++it)
        if (!used[it->second]) {
          next = it->second;
          break;
        }
      if (next == edges.size()) break;
      at = next;
    }
    contours.push_back(std::move(contour));
  }
  return contours;
}

// Swaps the ends; the control point serves both directions of a curve.
Segment Reversed(const Segment& s) { return Segment{s.x1, s.y1, s.x0, s.y0, s.curved, s.cx, s.cy}; }

// One group of styles and the edges drawn with them.
struct Group {
  std::vector<FillStyle> fills;
  std::vector<LineStyle> lines;
  std::vector<std::vector<Segment>> fillEdges;  // per fill style
  std::vector<std::vector<Segment>> lineEdges;  // per line style

  void Start(std::vector<FillStyle> f, std::vector<LineStyle> l) {
    fills = std::move(f);
    lines = std::move(l);
    fillEdges.assign(fills.size(), {});
    lineEdges.assign(lines.size(), {});
  }
  // Appends the collected edges to the shape and empties the lists. It has to run before the
  // styles are replaced and once at the end, or the edges of that group are lost. Styles without
  // edges leave nothing behind.
  void Flush(Shape& shape) {
    for (size_t i = 0; i < fills.size(); ++i)
      if (fills[i].paint && !fillEdges[i].empty())
        shape.fills.push_back(Fill{fills[i].colour, Chain(std::move(fillEdges[i])), fills[i].bitmap,
                                   fills[i].bitmapMatrix, fills[i].repeat, fills[i].smooth});
    for (size_t i = 0; i < lines.size(); ++i)
      if (!lineEdges[i].empty()) shape.strokes.push_back(Stroke{lines[i].colour, lines[i].width, std::move(lineEdges[i])});
    fillEdges.assign(fills.size(), {});
    lineEdges.assign(lines.size(), {});
  }
};

bool ReadShape(Reader& in, uint16_t code, const Bitmaps& bitmaps, Shape& shape) {
  in.U16();  // id, read by the caller
  SkipRect(in);
  Group group;
  {
    auto fills = ReadFillStyles(in, code, bitmaps);
    auto lines = ReadLineStyles(in, code);
    group.Start(std::move(fills), std::move(lines));
  }
  int fillBits = static_cast<int>(in.Bits(4)), lineBits = static_cast<int>(in.Bits(4));
  // Style numbers count from 1, and 0 means none.
  uint32_t fill0 = 0, fill1 = 0, line = 0;
  int64_t x = 0, y = 0;
  auto add = [&](const Segment& s) {
    // The two fills lie on opposite sides of the edge. Turning the edge for fill0 makes the edges
    // of a fill run the same way round, whichever side it was on, so that Chain can join them.
    // With fill0 = 1 and fill1 = 2 the edge goes reversed to the first style and unchanged to the
    // second. Numbers beyond the list are ignored.
    if (fill0 && fill0 <= group.fills.size()) group.fillEdges[fill0 - 1].push_back(Reversed(s));
    if (fill1 && fill1 <= group.fills.size()) group.fillEdges[fill1 - 1].push_back(s);
    if (line && line <= group.lines.size()) group.lineEdges[line - 1].push_back(s);
  };
  while (!in.Failed()) {
    // A first bit of 0 is a change of style or position, 1 is an edge.
    if (in.Bits(1) == 0) {
      const uint32_t flags = in.Bits(5);
      if (flags == 0) break;  // end of shape
      if (flags & 0x01) {
        const int n = static_cast<int>(in.Bits(5));
        // A move is measured from the shape's origin, not from the current point, so it replaces x
        // and y.
        x = in.SignedBits(n);
        y = in.SignedBits(n);
      }
      // The fields follow in this fixed order without alignment, so a flagged one must be read
      // even if its value does not matter.
      if (flags & 0x02) fill0 = in.Bits(fillBits);
      if (flags & 0x04) fill1 = in.Bits(fillBits);
      if (flags & 0x08) line = in.Bits(lineBits);
      if (flags & 0x10) {
        if (code == kDefineShape) return false;  // not allowed in the first version
        // The edges so far belong to the old style lists and must be handed over before Start
        // replaces them.
        group.Flush(shape);
        auto fills = ReadFillStyles(in, code, bitmaps);
        auto lines = ReadLineStyles(in, code);
        group.Start(std::move(fills), std::move(lines));
        fillBits = static_cast<int>(in.Bits(4));
        lineBits = static_cast<int>(in.Bits(4));
        fill0 = fill1 = line = 0;
      }
      continue;
    }
    const bool straight = in.Bits(1);
    // The width is stored less two, so 0 means 2 bits and 15 means 17.
    const int n = static_cast<int>(in.Bits(4)) + 2;
    Segment s{x, y, x, y, !straight, 0, 0};
    if (straight) {
      int64_t dx = 0, dy = 0;
      // A first bit of 1 means both deltas follow. Otherwise a second bit tells a vertical line
      // (1) from a horizontal one (0), with a single delta.
      if (in.Bits(1)) {
        dx = in.SignedBits(n);
        dy = in.SignedBits(n);
      } else if (in.Bits(1)) {
        dy = in.SignedBits(n);
      } else {
        dx = in.SignedBits(n);
      }
      s.x1 = x + dx;
      s.y1 = y + dy;
    } else {
      // The control point is relative to the current point, but the end is relative to the control
      // point: from x = 100, deltas 20 and 30 give control 120 and end 150.
      s.cx = x + in.SignedBits(n);
      s.cy = y + in.SignedBits(n);
      s.x1 = s.cx + in.SignedBits(n);
      s.y1 = s.cy + in.SignedBits(n);
    }
    // Checked before the edge is added, as a failed read gives zeros that would look like a real
    // edge.
    if (in.Failed()) break;
    add(s);
    x = s.x1;
    y = s.y1;
  }
  if (in.Failed()) return false;
  group.Flush(shape);
  return true;
}

struct DisplayEntry {
  uint16_t character = 0;
  Placement matrix;
};

}  // namespace

FirstFrame ReadFirstFrame(const uint8_t* tags, size_t size) {
  FirstFrame frame;
  // Holds indexes rather than pointers, because the vector of shapes moves its elements as it
  // grows. Defining an id again points it to the newer shape.
  std::unordered_map<uint16_t, size_t> shapeById;
  Bitmaps bitmaps;
  // An ordered map, so the last loop yields the placements in depth order without sorting.
  std::map<uint16_t, DisplayEntry> display;  // by depth
  Reader in(tags, size);
  while (!in.Failed() && in.Left() >= 2) {
    const uint16_t header = in.U16();
    // The upper ten bits are the code and the lower six the length. 0x00BF gives code 2 and length
    // 63, and 63 means that the real length follows in 32 bits.
    const uint16_t code = header >> 6;
    size_t length = header & 0x3F;
    if (length == 0x3F) length = in.U32();
    if (in.Failed() || length > in.Left()) break;
    Reader tag(in.Position(), length);
    // Moves past the whole body now, so the next header is found however much of the tag is read
    // below.
    in.Skip(length);
    if (code == kEnd || code == kShowFrame) break;
    switch (code) {
      case kDefineShape:
      case kDefineShape2:
      case kDefineShape3: {
        // A second reader takes the id, because ReadShape expects to start at the id itself.
        Reader peek(tag.Position(), tag.Left());
        const uint16_t id = peek.U16();
        Shape shape;
        if (!peek.Failed() && ReadShape(tag, code, bitmaps, shape)) {
          shapeById[id] = frame.shapes.size();
          frame.shapes.push_back(std::move(shape));
        }
        break;
      }
      case kDefineBitsLossless:
      case kDefineBitsJpeg2:
      case kDefineBitsJpeg3:
      case kDefineBitsLossless2: {
        const uint16_t id = tag.U16();
        if (tag.Failed()) break;
        // When decoding fails the id is not stored, and fills that name it find no bitmap unless
        // an earlier one had that id.
        if (auto bitmap = DecodeBitmap(code, tag.Position(), tag.Left())) bitmaps[id] = std::move(bitmap);
        break;
      }
      case kPlaceObject: {
        DisplayEntry entry;
        entry.character = tag.U16();
        const uint16_t depth = tag.U16();
        entry.matrix = ReadMatrix(tag);
        if (!tag.Failed()) display[depth] = entry;
        break;
      }
      case kPlaceObject2: {
        const uint8_t flags = tag.U8();
        const uint16_t depth = tag.U16();
        const bool move = flags & 0x01, hasCharacter = flags & 0x02, hasMatrix = flags & 0x04;
        DisplayEntry entry;
        auto existing = display.find(depth);
        // A move starts from what stands at this depth, so fields without a flag keep their
        // values: a move with just a matrix keeps the character.
        if (move && existing != display.end()) entry = existing->second;
        if (hasCharacter) entry.character = tag.U16();
        if (hasMatrix) entry.matrix = ReadMatrix(tag);
        // Without a character there must already be something at this depth, otherwise the tag has
        // nothing to place.
        if (tag.Failed() || (!hasCharacter && existing == display.end())) break;
        display[depth] = entry;
        break;
      }
      case kRemoveObject:
        // The character id is read to reach the depth; the depth alone decides what is removed.
        tag.U16();
        if (uint16_t depth = tag.U16(); !tag.Failed()) display.erase(depth);
        break;
      case kRemoveObject2:
        if (uint16_t depth = tag.U16(); !tag.Failed()) display.erase(depth);
        break;
      default:
        break;
    }
  }
  for (const auto& [depth, entry] : display) {
    // Placed characters that are not shapes read above, such as dropped ones or other kinds, are
    // left out.
    auto shape = shapeById.find(entry.character);
    if (shape != shapeById.end()) frame.placed.push_back(PlacedShape{depth, entry.matrix, shape->second});
  }
  return frame;
}

}  // namespace qvl
