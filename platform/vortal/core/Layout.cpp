// The layout pass: places every control of a tree in its parent's content
// box, then tells bound controls whose place or size changed.
#include <algorithm>
#include <cmath>

#include "core/ControlData.h"
#include "core/WindowData.h"
#include "render/Text.h"

namespace zx::vortal::detail {

namespace {

struct Notice {
  Ref<Control> control;
  uint32_t id;
  uint32_t code;
};

// One layout pass: the notifications to send after it and the controls of
// kinds with work of their own after layout.
struct Pass {
  std::vector<Notice> notices;
  std::vector<Ref<Control>> after;
};

// The size a control asks for: its natural size where it sizes itself.
double WantedW(ControlData& d) {
  if (d.autosize & kAutoW) {
    double w, h;
    NaturalSize(d.self, &w, &h);
    return w;
  }
  return d.width;
}
double WantedH(ControlData& d) {
  if (d.autosize & kAutoH) {
    double w, h;
    NaturalSize(d.self, &w, &h);
    return h;
  }
  return d.height;
}

void Place(Control* c, double x, double y, double w, double h, double originX, double originY,
           Pass& pass);

// Share, fixed and auto tracks over `total`.
std::vector<double> Tracks(const std::vector<TrackRecord>& records, double total, const std::vector<double>& autoSizes) {
  std::vector<TrackRecord> t = records;
  if (t.empty()) t.push_back(TrackRecord{});
  std::vector<double> out(t.size(), 0);
  double used = 0, shares = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].unit == kTrackFixed) out[i] = std::max(0.0, t[i].value);
    else if (t[i].unit == kTrackAuto) out[i] = i < autoSizes.size() ? autoSizes[i] : 0;
    else shares += std::max(0.0, t[i].value);
    if (t[i].unit != kTrackShare) used += out[i];
  }
  double rest = std::max(0.0, total - used);
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].unit == kTrackShare && shares > 0) out[i] = rest * std::max(0.0, t[i].value) / shares;
  return out;
}

void LayChildren(Control* c, Pass& pass) {
  ControlData& d = *c->Data();
  double cx = d.wx + d.margin.left, cy = d.wy + d.margin.top;
  double cw = std::max(0.0, d.rw - d.margin.left - d.margin.right);
  double ch = std::max(0.0, d.rh - d.margin.top - d.margin.bottom);
  if (d.kind == Kind::Stack) {
    // A row aligned far or centred moves its shown children together to
    // that end of its box.
    double pos = 0;
    if (!d.vertical && d.align != kAlignNear) {
      double used = 0;
      int shown = 0;
      for (Control* k : d.children)
        if (k->Data()->visible) used += WantedW(*k->Data()) + (shown++ ? d.spacing : 0);
      pos = std::max(0.0, cw - used) / (d.align == kAlignFar ? 1 : 2);
    }
    bool first = true;
    for (Control* k : d.children) {
      ControlData& kd = *k->Data();
      if (d.vertical) {
        double h = WantedH(kd);
        if (!kd.visible) { Place(k, 0, pos, cw, h, cx, cy, pass); continue; }
        if (!first) pos += d.spacing;
        Place(k, 0, pos, cw, h, cx, cy, pass);
        pos += h;
      } else {
        double w = WantedW(kd);
        if (!kd.visible) { Place(k, pos, 0, w, ch, cx, cy, pass); continue; }
        if (!first) pos += d.spacing;
        Place(k, pos, 0, w, ch, cx, cy, pass);
        pos += w;
      }
      first = false;
    }
    return;
  }
  if (d.kind == Kind::Grid) {
    GridPlaceCells(c, cx, cy, cw, ch,
                   [](Control* k, double x, double y, double w, double h, double ox, double oy, void* p) {
                     Place(k, x, y, w, h, ox, oy, *static_cast<Pass*>(p));
                   },
                   &pass);
    return;
  }
  if (d.kind == Kind::Menu) {
    // Items one under the other, each as wide as the menu.
    double pos = 0;
    for (Control* k : d.children) {
      ControlData& kd = *k->Data();
      double h = WantedH(kd);
      Place(k, 0, pos, cw, h, cx, cy, pass);
      if (kd.visible) pos += h;
    }
    return;
  }
  if (d.kind == Kind::GridPanel) {
    size_t nc = std::max<size_t>(1, d.columns.size()), nr = std::max<size_t>(1, d.rows.size());
    std::vector<double> autoW(nc, 0), autoH(nr, 0);
    for (Control* k : d.children) {
      ControlData& kd = *k->Data();
      if (!kd.visible) continue;
      size_t col = std::min<size_t>(std::max(0, kd.column), nc - 1), row = std::min<size_t>(std::max(0, kd.row), nr - 1);
      autoW[col] = std::max(autoW[col], WantedW(kd));
      autoH[row] = std::max(autoH[row], WantedH(kd));
    }
    std::vector<double> ws = Tracks(d.columns, cw, autoW), hs = Tracks(d.rows, ch, autoH);
    std::vector<double> xs(ws.size(), 0), ys(hs.size(), 0);
    for (size_t i = 1; i < ws.size(); ++i) xs[i] = xs[i - 1] + ws[i - 1];
    for (size_t i = 1; i < hs.size(); ++i) ys[i] = ys[i - 1] + hs[i - 1];
    for (Control* k : d.children) {
      ControlData& kd = *k->Data();
      size_t col = std::min<size_t>(std::max(0, kd.column), ws.size() - 1);
      size_t row = std::min<size_t>(std::max(0, kd.row), hs.size() - 1);
      Place(k, xs[col], ys[row], ws[col], hs[row], cx, cy, pass);
    }
    return;
  }
  for (Control* k : d.children) {
    ControlData& kd = *k->Data();
    if (!kd.designSet) {
      kd.designW = cw;
      kd.designH = ch;
      kd.designSet = true;
    }
    double w = WantedW(kd), h = WantedH(kd), x = kd.left, y = kd.top;
    bool l = kd.anchor & kAnchorL, r = kd.anchor & kAnchorR, t = kd.anchor & kAnchorT, b = kd.anchor & kAnchorB;
    double right = kd.designW - (kd.left + w), bottom = kd.designH - (kd.top + h);
    if (l && r) w = std::max(0.0, cw - x - right);
    else if (r) x = cw - right - w;
    if (t && b) h = std::max(0.0, ch - y - bottom);
    else if (b) y = ch - bottom - h;
    Place(k, x, y, w, h, cx, cy, pass);
  }
}

void Place(Control* c, double x, double y, double w, double h, double originX, double originY,
           Pass& pass) {
  ControlData& d = *c->Data();
  if (d.popupHost) {
    // A shown menu sits where it was popped up, in window coordinates.
    x = d.popupX;
    y = d.popupY;
    w = d.popupW;
    h = d.popupH;
    originX = originY = 0;
  }
  if (d.kind == Kind::Grid || d.kind == Kind::PicView || d.kind == Kind::Web)
    pass.after.push_back(Ref<Control>::Share(c));
  if (d.laidOut && !d.bindings.empty()) {
    if (d.rx != x) pass.notices.push_back({Ref<Control>::Share(c), kEvNotify, kNotifyLeft});
    if (d.ry != y) pass.notices.push_back({Ref<Control>::Share(c), kEvNotify, kNotifyTop});
    if (d.rw != w) pass.notices.push_back({Ref<Control>::Share(c), kEvNotify, kNotifyWidth});
    if (d.rh != h) pass.notices.push_back({Ref<Control>::Share(c), kEvNotify, kNotifyHeight});
    if (d.rw != w || d.rh != h) pass.notices.push_back({Ref<Control>::Share(c), kEvLaidOut, 0});
  }
  d.rx = x; d.ry = y; d.rw = w; d.rh = h;
  d.wx = originX + x;
  d.wy = originY + y;
  d.laidOut = true;
  LayChildren(c, pass);
}

}  // namespace

Window* WindowOf(const Control* c) {
  for (;;) {
    if (c->Data()->popupHost) return c->Data()->popupHost;
    if (!c->Data()->parent) return c->Data()->window;
    c = c->Data()->parent;
  }
}

double ScaleOf(const Control* c) {
  Window* w = WindowOf(c);
  return w ? w->Data()->scale : 1.0;
}

void Invalidate(Control* c, bool layout) {
  Control* top = c->Data()->Top();
  if (layout) top->Data()->layoutDirty = true;
  if (Window* w = WindowOf(c)) w->Data()->SchedulePaint();
}

void EnsureLayout(Control* c) {
  Ref<Control> top = Ref<Control>::Share(c->Data()->Top());
  ControlData& td = *top->Data();
  if (!td.layoutDirty) return;
  Pass pass;
  // Grids make their cells after seeing their size, which needs another pass.
  for (int round = 0; round < 4 && td.layoutDirty; ++round) {
    td.layoutDirty = false;
    double w = td.width, h = td.height;
    if (td.window) td.window->Data()->RootSize(&w, &h);
    else if (td.ui) { w = td.ui->LayoutWidth(); h = td.ui->LayoutHeight(); }
    else { w = WantedW(td); h = WantedH(td); }
    pass.after.clear();
    Place(top.get(), 0, 0, w, h, 0, 0, pass);
    for (auto& k : pass.after)
      if (k->GetKind() == Kind::Grid && GridRealise(k.get())) td.layoutDirty = true;
  }
  for (Notice& n : pass.notices) {
    if (!n.control->Data()->laidOut) continue;
    EventParam p;
    p.id = n.id;
    p.code = n.code;
    Fire(n.control.get(), p);
  }
  for (auto& k : pass.after) {
    if (k->GetKind() == Kind::Grid) GridAfterLayout(k.get());
    else if (k->GetKind() == Kind::PicView) PicAfterLayout(k.get());
    else if (k->GetKind() == Kind::Web) WebAfterLayout(k.get());
  }
}

void NaturalSize(Control* c, double* w, double* h) {
  ControlData& d = *c->Data();
  *w = d.width;
  *h = d.height;
  if (Image* img = d.image.normal.get()) {
    *w = img->Width();
    *h = img->Height();
    return;
  }
  if (d.kind == Kind::Label || d.kind == Kind::Button || d.kind == Kind::CheckBox || !d.text.empty()) {
    int tw = 0, th = 0;
    MeasureControlText(c, nullptr, 1.0, &tw, &th);
    if (d.autosize & kAutoW) *w = tw + d.margin.left + d.margin.right;
    if (d.autosize & kAutoH) *h = th + d.margin.top + d.margin.bottom;
  }
}

bool Fire(Control* c, EventParam& p) {
  Ref<Control> keep = Ref<Control>::Share(c);
  if (Application* app = Application::Current()) {
    if (app->RunHooks(c, &p)) return true;
  }
  auto snapshot = c->Data()->bindings;
  for (auto& b : snapshot) {
    if (!b->alive || b->id != p.id) continue;
    b->callback(b->context, c, &p);
    if (p.handled) break;
  }
  return p.handled;
}

bool FireSimple(Control* c, uint32_t id, uint32_t code) {
  EventParam p;
  p.id = id;
  p.code = code;
  return Fire(c, p);
}

void ForgetSubtree(Control* c) {
  if (Window* w = WindowOf(c)) w->Data()->Forget(c);
  if (Application* app = Application::Current()) {
    Ref<Control> f = Ref<Control>::Adopt(app->Focus());
    if (f && (f.get() == c || f->IsChildOf(c))) app->SetFocusControl(nullptr);
  }
}

}  // namespace zx::vortal::detail
