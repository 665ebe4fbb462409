// The picture view: a picture at a scale within the control, panned by a
// scroll point (picture centre minus the picture point at the view centre).
// It draws either its own image or the current level of a layer source.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ControlData.h"
#include "render/Paint.h"
#include "widgets/PicShot.h"

namespace zx::vortal {

using detail::ControlData;
using detail::PicData;

namespace detail {

// Clearing `scaled` is enough to make the next paint build a new copy, whatever `scaledK` still
// holds. Calling this with nothing kept does nothing.
void PicData::DropScaled() {
  if (scaled) cairo_surface_destroy(scaled);
  scaled = nullptr;
  scaledOf = nullptr;
}

PicData::~PicData() {
  // This goes first: it joins a worker that may still be reading locked rows, then unlocks and
  // releases that layer, all before the source is released.
  DeleteLayerShots(shots);
  DropScaled();
  if (source) source->Release();
  if (drawing) drawing->Release();
}

namespace {

void ViewSize(Control* c, double* w, double* h) {
  ControlData& d = *c->Data();
  *w = std::max(0.0, d.rw - d.margin.left - d.margin.right);
  *h = std::max(0.0, d.rh - d.margin.top - d.margin.bottom);
}

// A layer source takes precedence over the control's own image, even when its GetImageSize fails.
// The size is then 0 by 0 and the result false, with no fallback to the image.
bool PictureSize(Control* c, double* w, double* h) {
  ControlData& d = *c->Data();
  *w = *h = 0;
  if (d.pic && d.pic->source) {
    PicSize s;
    if (d.pic->source->GetImageSize(&s) == S_OK) {
      *w = s.cx;
      *h = s.cy;
    }
  } else if (Image* img = d.image.normal.get()) {
    *w = img->Width();
    *h = img->Height();
  }
  return *w > 0 && *h > 0;
}

double FitIn(Control* c) {
  double vw, vh, iw, ih;
  ViewSize(c, &vw, &vh);
  if (!PictureSize(c, &iw, &ih) || vw <= 0 || vh <= 0) return 1;
  // The 1.0 keeps small pictures from being enlarged. A 1600x900 picture in a 400x300 view gives
  // min(1, 0.25, 0.333) = 0.25; a 200x100 one stays at 1.
  return std::min({1.0, vw / iw, vh / ih});
}

double Effective(Control* c) {
  PicData& p = *c->Data()->pic;
  // The fit scale is worked out on each call, so it follows the view's size, and it is not held to
  // the minimum and maximum.
  return p.fit ? FitIn(c) : p.scale;
}

// Keeps the view on the picture: centred along a direction where it is smaller than the view.
void Clamp(Control* c, double* x, double* y) {
  double vw, vh, iw, ih;
  ViewSize(c, &vw, &vh);
  if (!PictureSize(c, &iw, &ih)) {
    *x = *y = 0;
    return;
  }
  double s = Effective(c);
  // The limits are in picture pixels. A picture 1000 wide at scale 0.5 in a view 400 wide shows
  // 800 of them, so x may run from -100 to 100. At 0.25 the view has room for 1600, the limit
  // becomes 0 and the picture is centred.
  double mx = std::max(0.0, (iw - vw / s) / 2), my = std::max(0.0, (ih - vh / s) / 2);
  *x = std::clamp(*x, -mx, mx);
  *y = std::clamp(*y, -my, my);
}

void Changed(Control* c) {
  Invalidate(c, false);
  EventParam p;
  p.id = kEvNotify;
  p.code = kNotifyViewChanged;
  Fire(c, p);
}

// Sets scale state and scroll point; sends the view notification when what shows changed.
void Apply(Control* c, bool fit, double scale, double x, double y) {
  PicData& p = *c->Data()->pic;
  double before = Effective(c), bx = p.scrollX, by = p.scrollY;
  // Fit and scale are stored before clamping because Clamp reads them through Effective; the other
  // way round, the limits would be those of the old scale.
  p.fit = fit;
  p.scale = scale;
  Clamp(c, &x, &y);
  p.scrollX = x;
  p.scrollY = y;
  // Compared after clamping, so pushing against an edge sends no notification, nor does a switch
  // to fit mode that leaves scale and scroll point as they were.
  if (Effective(c) != before || x != bx || y != by) Changed(c);
  else Invalidate(c, false);
}

}  // namespace

void PicPress(Control* pic) {
  PicData& p = *pic->Data()->pic;
  p.pressScrollX = p.scrollX;
  p.pressScrollY = p.scrollY;
}

void PicDrag(Control* pic, double dx, double dy) {
  EnsureLayout(pic);
  PicData& p = *pic->Data()->pic;
  double s = Effective(pic);
  // The distances count from the press, not from the last move, so they are added to the scroll
  // point PicPress kept. Dividing by the scale turns them into picture pixels: 30 at scale 0.5
  // moves the point by 60.
  Apply(pic, p.fit, p.scale, p.pressScrollX + dx / s, p.pressScrollY + dy / s);
}

void PicAfterLayout(Control* pic) {
  PicData& p = *pic->Data()->pic;
  // A new view size can narrow the limits, so the stored point is clamped again in place, without
  // a notification.
  Clamp(pic, &p.scrollX, &p.scrollY);
}

void PaintPicture(cairo_t* cr, Control* c, double x, double y, double w, double h, double ds) {
  ControlData& d = *c->Data();
  if (!d.pic) return;
  double iw, ih;
  if (!PictureSize(c, &iw, &ih)) return;
  double cx = x + d.margin.left * ds, cy = y + d.margin.top * ds;
  double cw = w - (d.margin.left + d.margin.right) * ds, ch = h - (d.margin.top + d.margin.bottom) * ds;
  if (cw <= 0 || ch <= 0) return;
  double k = Effective(c) * ds;  // window pixels a picture pixel
  // With cx 0, cw 400, iw 1000 and k 0.5, scroll 0 puts the picture's left edge at 200 - 250 =
  // -50. Scroll 100, the limit there, puts it at 0, flush with the view.
  double ox = cx + cw / 2 - (iw / 2 - d.pic->scrollX) * k;
  double oy = cy + ch / 2 - (ih / 2 - d.pic->scrollY) * k;
  cairo_save(cr);
  cairo_rectangle(cr, cx, cy, cw, ch);
  cairo_clip(cr);
  if (d.pic->source) {
    PaintLayerShot(cr, c, {cx, cy, cw, ch, ox, oy, k}, iw);
  } else if (Image* img = d.image.normal.get()) {
    if (k < 1) {
      // Scaling a large picture down is the slow part: done once per scale.
      PicData& p = *d.pic;
      // The scroll point is no part of this test: panning only moves the finished copy. `k`
      // includes `ds`, so a change of either scale makes a new one.
      if (!p.scaled || p.scaledOf != img || p.scaledK != k) {
        p.DropScaled();
        const int sw = std::max(1, static_cast<int>(std::ceil(iw * k))), sh = std::max(1, static_cast<int>(std::ceil(ih * k)));
        p.scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
        cairo_t* sc = cairo_create(p.scaled);
        cairo_surface_t* s = ImageSurface(img);
        cairo_scale(sc, k, k);
        cairo_set_source_surface(sc, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(sc), CAIRO_FILTER_GOOD);
        cairo_set_operator(sc, CAIRO_OPERATOR_SOURCE);
        cairo_paint(sc);
        cairo_destroy(sc);
        cairo_surface_destroy(s);
        p.scaledOf = img;
        p.scaledK = k;
      }
      cairo_set_source_surface(cr, p.scaled, ox, oy);
      cairo_paint(cr);
    } else {
      cairo_surface_t* s = ImageSurface(img);
      cairo_translate(cr, ox, oy);
      cairo_scale(cr, k, k);
      cairo_set_source_surface(cr, s, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_paint(cr);
      cairo_surface_destroy(s);
    }
  }
  cairo_restore(cr);
}

}  // namespace detail

// ---- Drawing object ----
double PicDrawing::CurrentScale() const {
  if (!control_ || !control_->Data()->pic) return 0;
  detail::EnsureLayout(control_);
  return detail::Effective(control_);
}

// The place stays the same, so the next paint keeps showing the last shot while a worker prepares
// the new rows. Several calls before that paint lead to one preparation.
void PicDrawing::Redraw() {
  if (!control_) return;
  ++control_->Data()->pic->generation;  // the layer's rows are read again
  detail::Invalidate(control_, false);
}

void PicDrawing::SetLayerSource(IPicLayerSource* source) {
  if (!control_) return;
  PicData& p = *control_->Data()->pic;
  // The new reference is taken before the old one is released, so setting the same source again
  // cannot destroy it. Null removes the source, and the control's own image shows again.
  if (source) source->AddRef();
  detail::DropLayerShots(p.shots);
  ++p.generation;
  if (p.source) p.source->Release();
  p.source = source;
  detail::Invalidate(control_, false);
}

IPicLayerSource* PicDrawing::TakeLayerSource() {
  if (!control_) return nullptr;
  detail::Invalidate(control_, false);
  PicData& p = *control_->Data()->pic;
  detail::DropLayerShots(p.shots);
  ++p.generation;
  // The control's reference passes to the caller, who must release it; hence no Release here.
  return std::exchange(p.source, nullptr);
}

// ---- Control operations ----
void Control::PicSetScale(double scale) {
  if (!d_->pic || !std::isfinite(scale)) return;
  detail::EnsureLayout(this);
  PicData& p = *d_->pic;
  // Setting a scale leaves fit mode. The scroll point is in picture pixels, so the same picture
  // point stays at the view centre unless clamping moves it.
  detail::Apply(this, false, std::clamp(scale, p.minimum, p.maximum), p.scrollX, p.scrollY);
}

double Control::PicScale() {
  if (!d_->pic) return 0;
  detail::EnsureLayout(this);
  return detail::Effective(this);
}

void Control::PicSetScaleRange(double minimum, double maximum) {
  // Written as a negation so that a NaN minimum is refused too.
  if (!d_->pic || !(minimum > 0) || !std::isfinite(maximum)) return;
  d_->pic->minimum = minimum;
  // Keeps minimum <= maximum, which std::clamp in PicSetScale requires: (2, 1) becomes 2 and 2.
  // The current scale is not adjusted.
  d_->pic->maximum = std::max(minimum, maximum);
}

double Control::PicMinScale() const { return d_->pic ? d_->pic->minimum : 0; }
double Control::PicMaxScale() const { return d_->pic ? d_->pic->maximum : 0; }

double Control::PicFitInScale() {
  if (!d_->pic) return 0;
  detail::EnsureLayout(this);
  return detail::FitIn(this);
}

bool Control::PicFitToView() {
  if (!d_->pic) return false;
  detail::EnsureLayout(this);
  double w, h;
  if (!detail::PictureSize(this, &w, &h)) return false;
  // The stored scale is passed through unchanged, since Effective ignores it while fit is on.
  detail::Apply(this, true, d_->pic->scale, 0, 0);
  return true;
}

void Control::PicScrollPoint(double* x, double* y) {
  if (d_->pic) detail::EnsureLayout(this);
  if (x) *x = d_->pic ? d_->pic->scrollX : 0;
  if (y) *y = d_->pic ? d_->pic->scrollY : 0;
}

void Control::PicSetScrollPoint(double x, double y) {
  if (!d_->pic || !std::isfinite(x) || !std::isfinite(y)) return;
  detail::EnsureLayout(this);
  detail::Apply(this, d_->pic->fit, d_->pic->scale, x, y);
}

PicDrawing* Control::PicDrawingObject() {
  if (!d_->pic) return nullptr;
  if (!d_->pic->drawing) d_->pic->drawing = new PicDrawing(this);
  // Each call adds a reference the caller must release, as LockInView does; the one kept in
  // `drawing` is released by ~PicData.
  d_->pic->drawing->AddRef();
  return d_->pic->drawing;
}

}  // namespace zx::vortal
