/*
 * Draws a page tree, or one layer alone, through cairo into pixel buffers supplied by the caller.
 * RenderPage goes from DrawPage to DrawObject, and back again for pages carried by objects,
 * multiplying each record's matrix onto its parent's. RenderLayer enters lower down at DrawLayer
 * and so passes by masks, opacity and children. Fills and pictures are drawn as a unit square
 * centred on the origin, which a matrix takes straight to device pixels. The Ctx handed down holds
 * the cairo context, the filter and the page depth. Drawing helpers bracket their work with
 * cairo_save and cairo_restore, so a matrix set for one step does not reach the next.
 */
#include "engine/render/Render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/render/PictureCache.h"
#include "engine/text/TextLayout.h"
#include "platform/AffineMatrix.h"

namespace vortalpe::render {

namespace {

using zx::Matrix3;
namespace affine = zx::affine;

// Row-vector matrix: rows 0 and 1 are the images of the x and y axes and row 2 is the translation,
// so a point passes as (x, y, 1) times m.
struct M {
  Matrix3 m;
};

M RecordOf(const tagTransInfo& info) {
  M out;
  zx::TransInfo z;
  // A bytewise copy: the two structs must agree in layout, and tagTransInfo must hold at least
  // sizeof z bytes.
  std::memcpy(&z, &info, sizeof z);
  affine::Compose(out.m, z);
  return out;
}
// Callers put the inner matrix first: Times(record, parent) takes a point through the record and
// then through the parent. Swapped, the parent's offset would be scaled and turned by the child.
M Times(const M& a, const M& b) {
  M out;
  affine::Multiply(out.m, a.m, b.m);
  return out;
}
M Translation(double x, double y) {
  M out;
  affine::LoadIdentity(out.m);
  out.m[2][0] = x;
  out.m[2][1] = y;
  return out;
}

// A matrix cairo can take: finite and not flat.
bool Usable(const M& a) {
  for (const auto& row : a.m)
    for (double v : row)
      if (!std::isfinite(v) || std::abs(v) > 1e12) return false;
  // The determinant is the factor by which areas grow; near zero the square collapses to a line
  // and the matrix has no useful inverse.
  const double det = a.m[0][0] * a.m[1][1] - a.m[0][1] * a.m[1][0];
  return std::abs(det) > 1e-12;
}

// Replaces cairo's matrix instead of multiplying onto it, so `a` must already reach device space.
// On false the context is as it was and the caller has to skip its drawing. A matrix without an
// inverse would put the context into an error state, and cairo ignores later drawing on such a
// context.
bool SetMatrix(cairo_t* cr, const M& a) {
  if (!Usable(a)) return false;
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, a.m[0][0], a.m[0][1], a.m[1][0], a.m[1][1], a.m[2][0], a.m[2][1]);
  cairo_set_matrix(cr, &cm);
  return true;
}

// Device pixels the unit square's sides cover under the matrix.
double SideX(const M& a) { return std::hypot(a.m[0][0], a.m[0][1]); }
// Taken from the row's length, so rotation does not matter: a row of (30, 40) is a side of 50
// pixels.
double SideY(const M& a) { return std::hypot(a.m[1][0], a.m[1][1]); }

struct Ctx {
  cairo_t* cr = nullptr;
  cairo_filter_t filter = CAIRO_FILTER_BILINEAR;
  // How many carried pages are open around the current one; DrawObject raises and lowers it.
  int depth = 0;
};

// Ends the recursion when pages carry each other in a circle. Nested children do not count towards
// it.
constexpr int kMaxPageDepth = 16;
// Bounds the work for an edge picture that is tiny against the length of its side.
constexpr int kMaxTilesPerSide = 4096;

// The picture stretched over the unit square of `unit`.
void DrawPicture(Ctx& ctx, const M& unit, const Decoded& picture) {
  cairo_t* cr = ctx.cr;
  cairo_save(cr);
  if (SetMatrix(cr, unit)) {
    // After these two steps picture pixel (0, 0) falls on (-0.5, -0.5) and (width, height) on
    // (0.5, 0.5). The source has to be set after them, as cairo ties a pattern to the matrix in
    // force at that moment.
    cairo_translate(cr, -0.5, -0.5);
    cairo_scale(cr, 1.0 / picture.width, 1.0 / picture.height);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(picture.surface);
    cairo_pattern_set_filter(p, ctx.filter);
    // Filtering at the border reads past the picture; padding repeats the edge pixels there, where
    // the default would blend in transparency.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, 0, picture.width, picture.height);
    cairo_fill(cr);
    // cairo_set_source took a reference of its own, so this one can be dropped.
    cairo_pattern_destroy(p);
  }
  cairo_restore(cr);
}

// The coverage picture over the unit square of `unit` used as the mask of
// the current source.
void MaskWithPicture(Ctx& ctx, const M& unit, const Decoded& coverage) {
  cairo_t* cr = ctx.cr;
  cairo_save(cr);
  if (SetMatrix(cr, unit)) {
    // cairo_mask has no outline and a padded pattern goes on without end, so this clip is what
    // holds the paint inside the unit square.
    cairo_rectangle(cr, -0.5, -0.5, 1, 1);
    cairo_clip(cr);
    cairo_translate(cr, -0.5, -0.5);
    cairo_scale(cr, 1.0 / coverage.width, 1.0 / coverage.height);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(coverage.surface);
    cairo_pattern_set_filter(p, ctx.filter);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    // The source was tied to the caller's matrix when it was set, so the changes made here move
    // the mask alone.
    cairo_mask(cr, p);
    cairo_pattern_destroy(p);
  }
  cairo_restore(cr);
}

// The colour has red in its low byte: 0x0080FF is red 255, green 128, blue 0.
void FillUnit(Ctx& ctx, const M& unit, uint32_t colourref) {
  cairo_t* cr = ctx.cr;
  cairo_save(cr);
  if (SetMatrix(cr, unit)) {
    cairo_set_source_rgb(cr, (colourref & 0xFF) / 255.0, ((colourref >> 8) & 0xFF) / 255.0,
                         ((colourref >> 16) & 0xFF) / 255.0);
    cairo_rectangle(cr, -0.5, -0.5, 1, 1);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// Asks for the picture together with the device pixels its square covers. The result is null for a
// slot without a path and may be null otherwise, so callers test it.
std::shared_ptr<const Decoded> PictureFor(const FileSlot& file, PictureUse use, const M& unit) {
  const std::wstring path = file.Path();
  if (path.empty()) return nullptr;
  return GetPicture(path, use, SideX(unit), SideY(unit));
}

// Tiled frames: the four corner pictures and the edge picture repeated
// between them, turned so that its top faces outwards on every side. The
// two-int size is the whole drawing's size (the opening plus a corner on
// each side, as the frame code sets it), so a corner picture covers its own
// pixels of it. `frame` maps the frame's own space (width × height centred
// on 0) to the device. Each tile goes to `draw` with its unit-square matrix.
template <class Draw>
void PlaceTiles(const PictureFiles& files, const M& frame, double width, double height, Draw draw) {
  // A negative size counts by its absolute value, and the negated tests below turn away NaN as
  // well as zero.
  width = std::abs(width);
  height = std::abs(height);
  if (!(width > 0) || !(height > 0)) return;
  double cw = 0, ch = 0;
  if (files.size2[0] > 0 && files.size2[1] > 0) {
    // The first corner whose header can be read sets the size for all four. A corner 20 pixels
    // wide in a drawing 200 wide, shown at width 100, comes out 10 wide.
    for (const FileSlot& corner : files.corners) {
      PictureHeader header;
      if (!corner.Get() || !ReadHeader(corner.Path(), header) || header.width <= 0 || header.height <= 0) continue;
      cw = header.width * width / files.size2[0];
      ch = header.height * height / files.size2[1];
      break;
    }
  }
  // Without a usable size or header the corners become squares, a quarter of the shorter side.
  if (cw <= 0 || ch <= 0) cw = ch = std::min(width, height) / 4;
  // At most half of each dimension, so that opposite corners meet but do not overlap.
  cw = std::min(cw, width / 2);
  ch = std::min(ch, height / 2);
  // Corner centres clockwise from the top left, with y growing downwards. Width 100 and cw 20 give
  // x = -40 and x = 40.
  const double cx[4] = {-width / 2 + cw / 2, width / 2 - cw / 2, width / 2 - cw / 2, -width / 2 + cw / 2};
  const double cy[4] = {-height / 2 + ch / 2, -height / 2 + ch / 2, height / 2 - ch / 2, height / 2 - ch / 2};
  for (int k = 0; k < 4; ++k) {
    if (!files.corners[k].Get()) continue;
    M tile;
    affine::Compose(tile.m, cw, ch, 0, cx[k], cy[k], 0);
    draw(files.corners[k], Times(tile, frame), nullptr);
  }
  if (!files.edge.Get()) return;
  PictureHeader header;
  // An edge picture whose header cannot be read is given square tiles.
  const double aspect = ReadHeader(files.edge.Path(), header) ? static_cast<double>(header.width) / header.height : 1.0;
  // `thickness` is measured across the side, `from` and `to` bound it lengthwise, and `fixed` is
  // its centre line on the other axis.
  struct Side {
    double angle, thickness, from, to, fixed;
    bool vertical;
  };
  const double pi = std::numbers::pi;
  // Top, right, bottom, left. Each side gives up a corner's length at both ends, so it runs from
  // corner to corner.
  const Side sides[4] = {
      {0, ch, -width / 2 + cw, width / 2 - cw, -height / 2 + ch / 2, false},
      {3 * pi / 2, cw, -height / 2 + ch, height / 2 - ch, width / 2 - cw / 2, true},
      {pi, ch, -width / 2 + cw, width / 2 - cw, height / 2 - ch / 2, false},
      {pi / 2, cw, -height / 2 + ch, height / 2 - ch, -width / 2 + cw / 2, true},
  };
  for (const Side& side : sides) {
    const double length = side.to - side.from;
    // The tile's length along the side keeps the picture's proportions: a 40 by 20 picture at
    // thickness 10 gives tiles 20 long.
    const double tile = side.thickness * aspect;
    if (!(length > 0) || !(tile > 0)) continue;
    // Rounding up leaves no gap at the end: length 100 with tiles of 30 takes 4. The limit is
    // applied while the value is still a double, so a huge ratio cannot overflow the int.
    const int count = static_cast<int>(std::min<double>(std::ceil(length / tile), kMaxTilesPerSide));
    // The strip the tiles may cover; the last one is cut at the corner.
    M strip;
    if (side.vertical)
      affine::Compose(strip.m, side.thickness, length, 0, side.fixed, (side.from + side.to) / 2, 0);
    else
      affine::Compose(strip.m, length, side.thickness, 0, (side.from + side.to) / 2, side.fixed, 0);
    const M stripOnDevice = Times(strip, frame);
    for (int i = 0; i < count; ++i) {
      // The centre of tile i, half a tile past its start: with tiles of 30 the first lies 15 after
      // `from`.
      const double along = side.from + tile * (i + 0.5);
      M t;
      // On upright sides the tile keeps its length as width and its thickness as height; the
      // quarter turn in `angle` stands it up.
      if (side.vertical)
        affine::Compose(t.m, tile, side.thickness, side.angle, side.fixed, along, 0);
      else
        affine::Compose(t.m, tile, side.thickness, side.angle, along, side.fixed, 0);
      draw(files.edge, Times(t, frame), &stripOnDevice);
    }
  }
}

// The frame space of a layer or mask: its record without the scales.
M FrameSpace(const tagTransInfo& record, const M& object) {
  M frame;
  // Scales of 1 keep the record's own lengths, so tiles and text are placed by its width and
  // height and not by fractions of a unit square. Mirroring stays, as a negative x scale.
  affine::Compose(frame.m, record.mirror ? -1.0 : 1.0, 1.0, record.angle, record.x, record.y, record.skew);
  return Times(frame, object);
}

void ClipUnit(cairo_t* cr, const M* clip) {
  if (!clip) return;
  cairo_save(cr);
  if (SetMatrix(cr, *clip)) {
    cairo_rectangle(cr, -0.5, -0.5, 1, 1);
    cairo_identity_matrix(cr);
    cairo_clip(cr);
  }
  cairo_restore(cr);
}

void DrawTextLayer(Ctx& ctx, const Layer& layer, const M& object) {
  tagTransInfo box;
  if (!TextBoxRecord(layer, box)) return;
  const bool fixed = layer.text_.ints.count(22) && layer.text_.ints.at(22) != 0;
  const M space = FrameSpace(box, object);
  cairo_t* cr = ctx.cr;
  int32_t alpha = 255;
  // A record shorter than the struct is passed over and alpha stays 255, which keeps the memcpy
  // inside the stored bytes.
  if (auto it = layer.text_.records.find(8); it != layer.text_.records.end() && it->second.size() >= sizeof(tagPeTextColour)) {
    tagPeTextColour colour;
    std::memcpy(&colour, it->second.data(), sizeof colour);
    alpha = std::clamp(colour.alpha, 0, 255);
  }
  if (alpha == 0) return;
  cairo_save(cr);
  // Translucent text is drawn whole into a group and faded once, so overlapping glyphs do not show
  // through each other. The inner save and restore must close before the group is popped.
  if (alpha < 255) cairo_push_group(cr);
  cairo_save(cr);
  if (SetMatrix(cr, space)) {
    if (fixed) {
      // A box of fixed size cuts off text that runs out of it; a measured box needs no clip.
      cairo_rectangle(cr, -box.width / 2, -box.height / 2, box.width, box.height);
      cairo_clip(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The origin of `space` is the middle of the box, so the text starts half a width left of it
    // and half a height above.
    text::DrawText(cr, layer.text_, fixed, box.width, -box.width / 2, -box.height / 2);
  }
  cairo_restore(cr);
  if (alpha < 255) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha / 255.0);
  }
  cairo_restore(cr);
}

// The layer's own drawing, unmasked.
void DrawLayer(Ctx& ctx, const Object& object, const Layer* layer, const M& om) {
  // A fill replaces whatever the layer would show. Without a layer the square comes from the
  // mask's record, so object.mask_ must be set then: DrawContent checks that before calling, and
  // RenderLayer always passes a layer.
  if (object.fill_[0]) {
    const tagTransInfo& record = layer ? layer->trans_.info : object.mask_->trans_.info;
    FillUnit(ctx, Times(RecordOf(record), om), static_cast<uint32_t>(object.fill_[2]));
    return;
  }
  if (!layer) return;
  if (layer->kind_ == kLayerText) {
    DrawTextLayer(ctx, *layer, om);
    return;
  }
  const M unit = Times(RecordOf(layer->trans_.info), om);
  // The layer's own picture goes down first; frame tiles are painted over it.
  if (auto picture = PictureFor(layer->files_.file, PictureUse::Colour, unit)) DrawPicture(ctx, unit, *picture);
  if (layer->kind_ == kLayerTiled) {
    const tagTransInfo& r = layer->trans_.info;
    // PlaceTiles gets the size as separate arguments, so the matrix must come without the record's
    // scales or they would count twice.
    PlaceTiles(layer->files_, FrameSpace(r, om), r.width, r.height, [&](const FileSlot& f, const M& tile, const M* clip) {
      auto picture = PictureFor(f, PictureUse::Colour, tile);
      if (!picture) return;
      cairo_save(ctx.cr);
      ClipUnit(ctx.cr, clip);
      DrawPicture(ctx, tile, *picture);
      cairo_restore(ctx.cr);
    });
  }
}

constexpr int32_t kMaskTiled = 406;

// The layer inside its mask: the mask's unit square, with its picture's
// coverage when it has one.
void DrawContent(Ctx& ctx, const Object& object, const M& om) {
  const Layer* layer = object.layer_;
  const Mask* mask = object.mask_;
  // A fill without a layer needs the mask to say where its square lies.
  if (!layer && !(object.fill_[0] && mask)) return;
  cairo_t* cr = ctx.cr;
  if (!mask) {
    DrawLayer(ctx, object, layer, om);
    return;
  }
  const M unit = Times(RecordOf(mask->trans_.info), om);
  // Nothing shows outside the mask's square: the group need be no larger.
  cairo_save(cr);
  if (mask->kind_ != kMaskTiled && SetMatrix(cr, unit)) {
    cairo_rectangle(cr, -0.5, -0.5, 1, 1);
    // cairo has already stored the path in device coordinates, so going back to the identity does
    // not move it. The group below then opens and closes under the same matrix, which keeps its
    // content in place.
    cairo_identity_matrix(cr);
    cairo_clip(cr);
  }
  cairo_push_group(cr);
  DrawLayer(ctx, object, layer, om);
  cairo_pattern_t* content = cairo_pop_group(cr);
  cairo_save(cr);
  cairo_set_source(cr, content);
  if (mask->kind_ == kMaskTiled) {
    const tagTransInfo& r = mask->trans_.info;
    // The middle and the tiles are first united in one alpha-only group. The content is then
    // masked by the sum in a single step, not painted again for each piece.
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    if (auto picture = PictureFor(mask->files_.file, PictureUse::Coverage, unit)) {
      // In an alpha-only group just the opacity of the source counts, so opaque black leaves
      // exactly the picture's coverage.
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      MaskWithPicture(ctx, unit, *picture);
    }
    PlaceTiles(mask->files_, FrameSpace(r, om), r.width, r.height, [&](const FileSlot& f, const M& tile, const M* clip) {
      auto picture = PictureFor(f, PictureUse::Coverage, tile);
      if (!picture) return;
      cairo_save(cr);
      ClipUnit(cr, clip);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      MaskWithPicture(ctx, tile, *picture);
      cairo_restore(cr);
    });
    cairo_pattern_t* coverage = cairo_pop_group(cr);
    cairo_set_source(cr, content);
    cairo_mask(cr, coverage);
    cairo_pattern_destroy(coverage);
  } else {
    auto picture = PictureFor(mask->files_.file, PictureUse::Coverage, unit);
    if (picture) {
      // The content group is already the current source, so masking it paints the finished result.
      MaskWithPicture(ctx, unit, *picture);
    } else if (SetMatrix(cr, unit)) {
      // A mask without a (readable) picture shows its unit square.
      cairo_rectangle(cr, -0.5, -0.5, 1, 1);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
  cairo_restore(cr);
  // cairo_pop_group passed this reference to the caller; both branches above still use the
  // pattern, so it is released last.
  cairo_pattern_destroy(content);
}

// Declared ahead because DrawObject and DrawPage call each other.
void DrawPage(Ctx& ctx, const Page& page, const M& paper);

// cairo's RGB24 words to B, G, R bytes, four pixels in three stores.
void XrgbToBgr(const uint32_t* in, uint8_t* out, int64_t n) {
  int64_t x = 0;
  for (; x + 4 <= n; x += 4, out += 12) {
    const uint32_t p0 = in[x], p1 = in[x + 1], p2 = in[x + 2], p3 = in[x + 3];
    // On a little-endian machine the three words lie in memory as B0 G0 R0 B1, G1 R1 B2 G2 and R2
    // B3 G3 R3. The masks and shifts drop the top byte of each input word, which has no meaning in
    // RGB24.
    const uint32_t a = (p0 & 0xFFFFFFu) | (p1 << 24), b = ((p1 >> 8) & 0xFFFFu) | (p2 << 16),
                   c = ((p2 >> 16) & 0xFFu) | (p3 << 8);
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 4);
    std::memcpy(out + 8, &c, 4);
  }
  // The last one to three pixels go bytewise, so a row of 10 is two blocks and two singles and
  // nothing is written past 3 * n bytes.
  for (; x < n; ++x, out += 3) {
    out[0] = static_cast<uint8_t>(in[x]);
    out[1] = static_cast<uint8_t>(in[x] >> 8);
    out[2] = static_cast<uint8_t>(in[x] >> 16);
  }
}

void DrawObject(Ctx& ctx, const Object& object, const M& parent) {
  // Leaving here hides the children and the carried page too.
  if (!object.visible_) return;
  const M om = Times(RecordOf(object.trans_.info), parent);
  cairo_t* cr = ctx.cr;
  // The group takes in the content, the children and the carried page, so they fade together as
  // one picture.
  const bool group = object.opacityOn_ && object.opacity_ < 255;
  if (group) {
    // Leaves before the push, so that pushes and pops stay paired.
    if (object.opacity_ == 0) return;
    cairo_push_group(cr);
  }
  DrawContent(ctx, object, om);
  for (const Object* child : object.element_.children) DrawObject(ctx, *child, om);
  if (object.carried_ && ctx.depth < kMaxPageDepth) {
    // A carried page is centred on its carrier's origin, one unit per paper unit.
    const Page& carried = *object.carried_;
    // Raised just for the nested call: pages carried side by side each start from the same depth.
    ++ctx.depth;
    DrawPage(ctx, carried, Times(Translation(-carried.paper_.width / 2.0, -carried.paper_.height / 2.0), om));
    --ctx.depth;
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, object.opacity_ / 255.0);
  }
}

void DrawPage(Ctx& ctx, const Page& page, const M& paper) {
  const double u = page.OneSize();
  M record;
  // Object coordinates start at the middle of the paper and count in steps of u. With u = 2 on
  // paper 400 wide, x = 10 lands at 220.
  affine::Compose(record.m, u, u, 0, page.paper_.width / 2.0, page.paper_.height / 2.0, 0);
  const M objects = Times(record, paper);
  for (const Object* child : page.element_.children) DrawObject(ctx, *child, objects);
}

// The unit square of what a layer shows, in its object's space.
bool LayerUnit(const Layer& layer, M& unit) {
  if (layer.kind_ == kLayerText) {
    tagTransInfo box;
    // A text's size comes from its box and not from the stored record, which is why it takes this
    // path.
    if (!TextBoxRecord(layer, box)) return false;
    unit = RecordOf(box);
  } else {
    unit = RecordOf(layer.trans_.info);
  }
  return true;
}

}  // namespace

bool TextBoxRecord(const Layer& layer, tagTransInfo& record) {
  if (layer.kind_ != kLayerText) return false;
  const TextState& t = layer.text_;
  // A position that was never set reads as 0, so a missing 22 means a measured box.
  auto value = [&](int32_t position) {
    auto it = t.ints.find(position);
    return it == t.ints.end() ? 0 : it->second;
  };
  record = layer.trans_.info;
  // Position, angle and the rest stay as copied from the layer; the size alone is replaced, either
  // by the stored one or by the measured one.
  if (value(22)) {
    record.width = value(24);
    record.height = value(26);
  } else {
    double w = 0, h = 0;
    text::MeasureText(t, false, 0, w, h);
    // Rounded up so the box is never smaller than the measured text: 41.2 becomes 42.
    record.width = std::ceil(w);
    record.height = std::ceil(h);
  }
  return true;
}

// Returns 0 before any pixel is written when the request does not hold up, and 1 after the rows
// are filled.
int32_t RenderPage(Page& page, const tagPeRenderRequest* request) {
  if (!request || request->size < sizeof(tagPeRenderRequest)) return 0;
  const tagPeRenderTarget* target = request->target;
  if (!target || target->size < sizeof(tagPeRenderTarget) || !target->pixels) return 0;
  // Subtracted in 64 bits, so rectangles with extreme corners cannot overflow.
  const int64_t width = int64_t{target->rect.right} - target->rect.left;
  const int64_t height = int64_t{target->rect.bottom} - target->rect.top;
  if (width <= 0 || height <= 0 || width > 32767) return 0;
  // Left and top of `drawn` place the paper below; right and bottom serve just for this test.
  if (request->drawn.right <= request->drawn.left || request->drawn.bottom <= request->drawn.top) return 0;
  if (target->stride < 3 * width) return 0;
  const double zx = request->zoomX, zy = request->zoomY;
  if (!(zx > 0) || !(zy > 0) || !std::isfinite(zx) || !std::isfinite(zy)) return 0;

  // Bands of rows bound the scratch surface; each is converted once.
  const int64_t bandRows = std::clamp<int64_t>((int64_t{64} << 20) / (width * 4), 1, std::min<int64_t>(height, 32767));
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(bandRows));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  const int scratchStride = cairo_image_surface_get_stride(surface);
  for (int64_t top = 0; top < height; top += bandRows) {
    const int64_t rows = std::min(bandRows, height - top);
    cairo_t* cr = cairo_create(surface);
    // The surface is used again for each band, so the previous rows have to be painted over.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    Ctx ctx;
    ctx.cr = cr;
    ctx.filter = request->quality == 0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR;
    M paper;
    // Zooms first and then shifts: at zoom 2 with drawn.left 100, paper x = 60 lands in column 20.
    // Taking off `top` as well brings each band's first row to row 0 of the surface.
    affine::Compose(paper.m, zx, zy, 0, -static_cast<double>(request->drawn.left),
                    -static_cast<double>(request->drawn.top) - static_cast<double>(top), 0);
    DrawPage(ctx, page, paper);
    cairo_destroy(cr);
    // cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    // The last band may be shorter than the surface; rows past `rows` have no place in the target.
    for (int64_t r = 0; r < rows; ++r)
      XrgbToBgr(reinterpret_cast<const uint32_t*>(data + r * scratchStride), target->pixels + (top + r) * target->stride,
                width);
  }
  cairo_surface_destroy(surface);
  return 1;
}

int32_t RenderLayer(Layer& layer, void* request) {
  if (!request) return 0;
  tagPeLayerRenderRequest r;
  uint16_t size;
  // The size field is read alone first, as the rest of the struct may be copied only once it is
  // known to be there.
  std::memcpy(&size, request, sizeof size);
  if (size < sizeof r) return 0;
  std::memcpy(&r, request, sizeof r);
  const int64_t width = int64_t{r.target.right} - r.target.left, height = int64_t{r.target.bottom} - r.target.top;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return 0;
  // The alpha plane is required and the colour plane optional; its pitch counts only when it is
  // given.
  if (!r.alpha || r.alphaPitch < width || (r.colour && r.colourPitch < 3 * width)) return 0;
  const Object* owner = layer.owner_;
  M object, unit;
  if (!owner || !owner->MapToPaper(object.m) || !LayerUnit(layer, unit)) return 0;
  const M content = Times(unit, object);
  double b[4];
  affine::UnitSquareBounds(b, content.m);
  if (!(b[2] - b[0] > 0) || !(b[3] - b[1] > 0)) return 0;
  // The layer's bounds on the paper fitted to the target.
  M fit;
  // Each axis is scaled by itself, so the layer fills the target even if its proportions change.
  // Bounds from 50 to 150 on a target 200 wide give scale 2 and offset -100, which puts 50 at 0
  // and 150 at 200.
  affine::Compose(fit.m, width / (b[2] - b[0]), height / (b[3] - b[1]), 0, -b[0] * width / (b[2] - b[0]),
                  -b[1] * height / (b[3] - b[1]), 0);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_t* cr = cairo_create(surface);
  Ctx ctx;
  ctx.cr = cr;
  // DrawLayer multiplies in the layer's own record, so it gets the object's matrix and not
  // `content`. The new surface starts out transparent, and what stays uncovered ends with alpha 0.
  DrawLayer(ctx, *owner, &layer, Times(object, fit));
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int64_t y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + y * stride);
    uint8_t* a = r.alpha + y * r.alphaPitch;
    uint8_t* c = r.colour ? r.colour + y * r.colourPitch : nullptr;
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t p = in[x];
      const uint32_t alpha = p >> 24;
      a[x] = static_cast<uint8_t>(alpha);
      // cairo stores colours multiplied by alpha; this divides it out with rounding. A stored 64
      // at alpha 128 gives (64 * 255 + 64) / 128 = 128. Where alpha is 0 there is nothing to
      // divide, and the caller's colour bytes stay as they were.
      if (c && alpha) {
        // Straight colour: the alpha picture carries the coverage.
        c[3 * x + 0] = static_cast<uint8_t>(std::min<uint32_t>(255, ((p & 0xFF) * 255 + alpha / 2) / alpha));
        c[3 * x + 1] = static_cast<uint8_t>(std::min<uint32_t>(255, (((p >> 8) & 0xFF) * 255 + alpha / 2) / alpha));
        c[3 * x + 2] = static_cast<uint8_t>(std::min<uint32_t>(255, (((p >> 16) & 0xFF) * 255 + alpha / 2) / alpha));
      }
    }
  }
  cairo_surface_destroy(surface);
  return 1;
}

}  // namespace vortalpe::render
