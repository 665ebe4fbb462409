#include "widgets/PicShot.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/ControlData.h"
#include "platform/MessageLoop.h"

namespace zx::vortal::detail {

namespace {

constexpr uint32_t kMsgShotReady = WM_APP + 0x31;

// Rows are blue, green, red (and an unused fourth byte at 32 bits); pictures are opaque.
uint32_t Pixel(const uint8_t* p) { return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }

// The locked part of the level in view.
struct Rows {
  const uint8_t* bits = nullptr;
  int stride = 0, bitsPerPixel = 0;
  int32_t l = 0, t = 0, r = 0, b = 0;
  double ratio = 1;  // level pixels a picture pixel
};

// The window pixels a shot covers.
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
  explicit Area(const PicShotPlace& p)
      : x(static_cast<int>(std::floor(p.cx))), y(static_cast<int>(std::floor(p.cy))),
        w(static_cast<int>(std::ceil(p.cx + p.cw)) - x), h(static_cast<int>(std::ceil(p.cy + p.ch)) - y) {}
};

struct Shot {
  cairo_surface_t* surface = nullptr;  // covers Area(place)
  PicShotPlace place;
  uint64_t generation = 0;
  ~Shot() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Works on no engine object: runs on any thread.
cairo_surface_t* Render(const Rows& rows, const PicShotPlace& p) {
  const int sw = rows.r - rows.l, sh = rows.b - rows.t;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  auto* out = cairo_image_surface_get_data(s);
  const int ostride = cairo_image_surface_get_stride(s);
  cairo_surface_flush(s);
  const int step = rows.bitsPerPixel / 8;
  for (int row = 0; row < sh; ++row) {
    const uint8_t* src = rows.bits + static_cast<ptrdiff_t>(sh - 1 - row) * rows.stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(row) * ostride);
    for (int col = 0; col < sw; ++col) dst[col] = Pixel(src + col * step);
  }
  cairo_surface_mark_dirty(s);
  const Area a(p);
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, a.w), std::max(1, a.h));
  cairo_t* cr = cairo_create(shot);
  const double k = p.k / rows.ratio;
  cairo_translate(cr, p.ox + rows.l / rows.ratio * p.k - a.x, p.oy + rows.t / rows.ratio * p.k - a.y);
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), k >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return shot;
}

// The layer in view with the part at `p` locked, or null when there is nothing to draw.
IPicLayer* LockInView(Control* c, const PicShotPlace& p, double pictureWidth, Rows* rows) {
  PicData& pic = *c->Data()->pic;
  PicDrawing* drawing = c->PicDrawingObject();
  IPicLayer* layer = pic.source->GetLayerForView(drawing);
  drawing->Release();
  if (!layer) return nullptr;
  PicSize ls;
  if (layer->GetImageSize(&ls) == S_OK && ls.cx > 0 && ls.cy > 0) {
    const double r = ls.cx / pictureWidth;
    // Only the part in view is read.
    PicLockData lock;
    lock.left = std::clamp<int32_t>(static_cast<int32_t>(std::floor((p.cx - p.ox) / p.k * r)) - 1, 0, ls.cx);
    lock.top = std::clamp<int32_t>(static_cast<int32_t>(std::floor((p.cy - p.oy) / p.k * r)) - 1, 0, ls.cy);
    lock.right = std::clamp<int32_t>(static_cast<int32_t>(std::ceil((p.cx + p.cw - p.ox) / p.k * r)) + 1, 0, ls.cx);
    lock.bottom = std::clamp<int32_t>(static_cast<int32_t>(std::ceil((p.cy + p.ch - p.oy) / p.k * r)) + 1, 0, ls.cy);
    if (lock.right > lock.left && lock.bottom > lock.top && layer->LockBits(&lock) == S_OK) {
      if (lock.bits && (lock.bitsPerPixel == 24 || lock.bitsPerPixel == 32)) {
        *rows = {lock.bits, lock.stride, lock.bitsPerPixel, lock.left, lock.top, lock.right, lock.bottom, r};
        return layer;
      }
      layer->UnlockBits();
    }
  }
  layer->Release();
  return nullptr;
}

// A shot in preparation. The layer stays locked until the user-interface
// thread takes the result. The control's picture state is the job's only
// owner, so a live job means a live control: a control that goes first joins
// its job's thread and drops it.
struct Job {
  Control* control = nullptr;
  IPicLayer* layer = nullptr;
  Rows rows;
  PicShotPlace place;
  uint64_t generation = 0;
  cairo_surface_t* out = nullptr;
  std::thread thread;
  ~Job() {
    if (thread.joinable()) thread.detach();  // only past its last step
    if (out) cairo_surface_destroy(out);
  }
};

}  // namespace

struct PicShotState {
  std::unique_ptr<Shot> shot;
  std::shared_ptr<Job> job;
};

namespace {

// Waits for the job in flight (if any) and keeps its shot.
void Finish(PicShotState& st) {
  std::shared_ptr<Job> job = std::move(st.job);
  if (!job) return;
  job->thread.join();
  job->layer->UnlockBits();
  job->layer->Release();
  job->layer = nullptr;
  auto shot = std::make_unique<Shot>();
  shot->surface = std::exchange(job->out, nullptr);
  shot->place = job->place;
  shot->generation = job->generation;
  st.shot = std::move(shot);
}

// The jobs of this user-interface thread by number, weakly: a report that
// arrives after its job was dropped, or never arrives, holds nothing.
std::unordered_map<uintptr_t, std::weak_ptr<Job>>& PendingJobs() {
  thread_local std::unordered_map<uintptr_t, std::weak_ptr<Job>> pending;
  return pending;
}

// One per user-interface thread: where the workers report.
Hwnd NoticeWindow() {
  thread_local Hwnd window = nullptr;
  if (window && IsWindow(window)) return window;
  window = CreateMessageWindow(L"zx.picshot", L"", [](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    if (m != kMsgShotReady) return DefWindowProc(h, m, w, l);
    auto& pending = PendingJobs();
    const auto found = pending.find(w);
    if (found == pending.end()) return 0;
    std::shared_ptr<Job> job = found->second.lock();
    pending.erase(found);
    if (!job) return 0;
    Control* c = job->control;
    PicData* pic = c->Data()->pic.get();
    if (pic && pic->shots && pic->shots->job == job) {
      job.reset();
      Finish(*pic->shots);
      Invalidate(c, false);  // shows it, and prepares newer rows if they changed meanwhile
    }
    return 0;
  });
  return window;
}

bool Start(Control* c, PicShotState& st, const PicShotPlace& place, double pictureWidth) {
  Hwnd notice = NoticeWindow();
  if (!notice) return false;
  auto job = std::make_shared<Job>();
  job->layer = LockInView(c, place, pictureWidth, &job->rows);
  if (!job->layer) return false;
  job->control = c;
  job->place = place;
  job->generation = c->Data()->pic->generation;
  static std::atomic<uintptr_t> lastNumber{0};
  const uintptr_t number = ++lastNumber;
  PendingJobs()[number] = job;
  Job* raw = job.get();
  st.job = std::move(job);
  raw->thread = std::thread([raw, number, notice] {
    raw->out = Render(raw->rows, raw->place);
    // When the user-interface thread is gone nothing takes the result; the
    // job's owner frees it.
    PostMessage(notice, kMsgShotReady, number, 0);
  });
  return true;
}

}  // namespace

void PaintLayerShot(cairo_t* cr, Control* c, const PicShotPlace& place, double pictureWidth) {
  PicData& pic = *c->Data()->pic;
  if (!pic.shots) pic.shots = new PicShotState;
  PicShotState& st = *pic.shots;
  if (st.job && !(st.job->place == place)) Finish(st);  // the view moved: what is prepared no longer fits
  const bool placed = st.shot && st.shot->place == place;
  if (!placed || st.shot->generation != pic.generation) {
    if (placed) {
      // Only the rows changed: the last shot stays until the new one is ready.
      if (!st.job && !Start(c, st, place, pictureWidth)) st.shot.reset();
    } else {
      st.shot.reset();
      Rows rows;
      if (IPicLayer* layer = LockInView(c, place, pictureWidth, &rows)) {
        auto shot = std::make_unique<Shot>();
        shot->surface = Render(rows, place);
        shot->place = place;
        shot->generation = pic.generation;
        layer->UnlockBits();
        layer->Release();
        st.shot = std::move(shot);
      }
    }
  }
  if (!st.shot) return;
  const Area a(place);
  cairo_set_source_surface(cr, st.shot->surface, a.x, a.y);
  cairo_paint(cr);
}

void DropLayerShots(PicShotState* state) {
  if (!state) return;
  Finish(*state);
  state->shot.reset();
}

void DeleteLayerShots(PicShotState* state) {
  DropLayerShots(state);
  delete state;
}

}  // namespace zx::vortal::detail
