// The seamless clone: regions of the mask found one by one in raster order,
// each solved channel by channel on a plane holding the source inside and
// the output's values on a one-pixel ring around it.
#include "spotclean/SeamlessClone.h"

#include "common/LiBuffer.h"

namespace {

// Blends a source image into an output through a mask, so that the pasted area takes on the tone
// of its surroundings. The setters keep image descriptors on the context, and both must have run
// before clnClone. clnClone copies the target to the output, takes out mask regions one at a time,
// builds a small plane per channel and has clnSolve replace its inside pixels. clnSolve starts
// from solves along columns and rows and refines them by fixed-point conjugate gradients. Each
// channel is written back at once, so a later region sees earlier ones in its ring.
constexpr uint32_t kCloneFormats[9] = {0, LI_GREY, LI_BGR, 0, LI_BGR, 0, LI_YUYV, LI_UYVY, LI_YUV};

void MapClone(LiImage* out, const LiImage* in) {
  *out = *in;
  const intptr_t i = in->format;
  // An entry of 0, or a format outside 0 to 8, leaves the value alone, so full format codes pass
  // through unchanged.
  if (i >= 0 && i < 9 && kCloneFormats[i] != 0) out->format = static_cast<intptr_t>(kCloneFormats[i]);
  liImgSetPlanes(out);
}

// Only these mask values are solved for. Values above 192 take the source as it is and stay fixed,
// and 1 to 64 keep the output's value, both acting as boundary for the solve.
inline bool Inside(uint8_t v) { return v >= 65 && v <= 192; }
inline int32_t Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int32_t>(v); }

// Byte address of sample c of pixel (x, y), or null for a layout the clone
// does not move. Chroma of a pixel pair is the pair's.
uint8_t* Sample(const LiImage& img, int32_t c, int32_t x, int32_t y) {
  const LiFormat code = static_cast<LiFormat>(img.format);
  if (LI_PLANAR(code)) {
    if (c != 0) return nullptr;
    return reinterpret_cast<uint8_t*>(img.plane0) + y * img.pitch + x;
  }
  uint8_t* row = reinterpret_cast<uint8_t*>(img.data) + y * img.pitch;
  // Two pixels share four bytes, so x = 5 with c = 1 reads byte 4 * 2 + 1 = 9, the same as x = 4.
  if (code == LI_YUYV) return c == 0 ? row + 2 * x : row + 4 * (x / 2) + (c == 1 ? 1 : 3);
  if (code == LI_UYVY) return c == 0 ? row + 2 * x + 1 : row + 4 * (x / 2) + (c == 1 ? 0 : 2);
  if (LI_LAYOUT(code) != 0x00 || LI_BYTES(code) != 1) return nullptr;
  const int32_t n = LI_SAMPLES(code);
  return c < n ? row + n * x + c : nullptr;
}

bool Movable(LiFormat code) {
  if (code == LI_YUYV || code == LI_UYVY || code == LI_GREY) return true;
  return !LI_PLANAR(code) && LI_LAYOUT(code) == 0x00 && LI_BYTES(code) == 1;
}

// Moves the next region of mk (raster order from *cursor) into cp; its box
// comes back right and bottom exclusive. false when none is left.
bool NextComponent(const li::ScopedMask& mk, li::ScopedMask& cp, int32_t* stack, int32_t* cursor, LiRect* box) {
  const int32_t w = mk.m.width, h = mk.m.height;
  for (int32_t y = *cursor; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (mk.at(x, y) == 0) continue;
      *cursor = y;
      *box = {x, y, x + 1, y + 1};
      int32_t top = 0;
      stack[top++] = y * w + x;
      cp.at(x, y) = mk.at(x, y);
      mk.at(x, y) = 0;
      while (top > 0) {
        const int32_t p = stack[--top], px = p % w, py = p / w;
        if (px < box->left) box->left = px;
        if (px >= box->right) box->right = px + 1;
        if (py < box->top) box->top = py;
        if (py >= box->bottom) box->bottom = py + 1;
        const int32_t nx[4] = {px, px - 1, px + 1, px}, ny[4] = {py - 1, py, py, py + 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h || mk.at(nx[k], ny[k]) == 0) continue;
          cp.at(nx[k], ny[k]) = mk.at(nx[k], ny[k]);
          mk.at(nx[k], ny[k]) = 0;
          stack[top++] = ny[k] * w + nx[k];
        }
      }
      return true;
    }
  return false;
}

// The 11-bit fixed-point solve of 2 f_k - f_(k-1) - f_(k+1) = r_k along one
// run; e is scratch of n entries.
void SolveRun(const int64_t* r, int32_t n, int64_t* e, int32_t* out) {
  e[0] = r[0] * 2048;
  for (int32_t k = 1; k < n; ++k) e[k] = k * e[k - 1] / (k + 1) + r[k] * 2048;
  int64_t f = n * e[n - 1] / (n + 1);
  out[n - 1] = Clamp255((f + 2047) >> 11);
  for (int32_t k = n - 1; k >= 1; --k) {
    f = k * (f + e[k - 1]) / (k + 1);
    out[k - 1] = Clamp255((f + 2047) >> 11);
  }
}

// Each product of two 19-bit fractions is shifted before it is added, to give the sum headroom,
// and the second shift leaves a whole number.
int64_t Dot(const int32_t* a, const int32_t* b, int32_t n) {
  int64_t s = 0;
  for (int32_t i = 0; i < n; ++i) s += (int64_t{a[i]} * b[i]) >> 19;
  return s >> 19;
}

}  // namespace

extern "C" {

// Replaces the inside pixels of d in place and reads the others as fixed values. The outermost
// rows and columns are never solved, so every unknown has four neighbours to read.
int32_t clnSolve(MemArena* arena, uint8_t* d, int32_t pitch, const uint8_t* inside, int32_t ipitch, int32_t w,
                 int32_t h, int32_t iterations) {
  li::Buffer<int32_t> index(arena, int64_t{w} * h);
  if (!index.ok()) return LI_ERR_MEMORY;
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool in = x > 0 && y > 0 && x < w - 1 && y < h - 1 && inside[y * ipitch + x];
      index[y * w + x] = in ? n++ : -1;
    }
  if (n == 0) return LI_OK;
  li::Buffer<int32_t> g(arena, n), b(arena, n), est(arena, n), xs(arena, n), r(arena, n), dv(arena, n), q(arena, n);
  li::Buffer<int32_t> nb(arena, 4 * int64_t{n}), run(arena, w > h ? w : h);
  li::Buffer<int64_t> rhs(arena, w > h ? w : h), e(arena, w > h ? w : h);
  if (!g.ok() || !b.ok() || !est.ok() || !xs.ok() || !r.ok() || !dv.ok() || !q.ok() || !nb.ok() || !run.ok() ||
      !rhs.ok() || !e.ok())
    return LI_ERR_MEMORY;
  auto D = [&](int32_t x, int32_t y) { return int32_t{d[y * pitch + x]}; };
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t k = index[y * w + x];
      if (k < 0) continue;
      g[k] = D(x, y);
      const int32_t qx[4] = {x, x - 1, x + 1, x}, qy[4] = {y - 1, y, y, y + 1};
      int32_t sum = 0;
      for (int j = 0; j < 4; ++j) {
        const int32_t m = index[qy[j] * w + qx[j]];
        nb[4 * k + j] = m;
        // An unknown neighbour contributes the source's gradient, a fixed one its own value with
        // no gradient across the edge. One inside pixel among four neighbours of 100 gives b =
        // 400, and 4 f = 400 gives f = 100 whatever the pixel held.
        sum += m >= 0 ? D(x, y) - D(qx[j], qy[j]) : D(qx[j], qy[j]);
      }
      b[k] = sum;
    }
  // First estimate: along the column runs, then along the row runs averaged in.
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t lines = pass == 0 ? w : h, length = pass == 0 ? h : w;
    for (int32_t l = 1; l < lines - 1; ++l) {
      auto at = [&](int32_t i) { return pass == 0 ? i * w + l : l * w + i; };
      auto val = [&](int32_t i) { return pass == 0 ? D(l, i) : D(i, l); };
      for (int32_t s = 1; s < length - 1;) {
        if (index[at(s)] < 0) {
          ++s;
          continue;
        }
        int32_t t = s;
        while (t + 1 < length - 1 && index[at(t + 1)] >= 0) ++t;
        const int32_t cnt = t - s + 1;
        // The samples just before s and just after t are fixed, so their values join the right
        // side at the two ends. A single pixel has both ends at once and becomes their mean.
        if (cnt == 1) {
          rhs[0] = val(s - 1) + val(s + 1);
        } else {
          rhs[0] = (val(s) - val(s + 1)) + val(s - 1);
          for (int32_t k = 1; k < cnt - 1; ++k) rhs[k] = 2 * val(s + k) - val(s + k - 1) - val(s + k + 1);
          rhs[cnt - 1] = val(t + 1) + (val(t) - val(t - 1));
        }
        SolveRun(rhs.get(), cnt, e.get(), run.get());
        for (int32_t k = 0; k < cnt; ++k) {
          int32_t& v = est[index[at(s + k)]];
          // The column pass has already set every unknown, so the row pass can average with it.
          v = pass == 0 ? run[k] : Clamp255((run[k] + v + 1) >> 1);
        }
        s = t + 1;
      }
    }
  }
  // Conjugate gradients, 19 fraction bits.
  auto apply = [&](const int32_t* v, int32_t* out) {
    for (int32_t k = 0; k < n; ++k) {
      int64_t s = 4 * int64_t{v[k]};
      for (int j = 0; j < 4; ++j)
        if (nb[4 * k + j] >= 0) s -= v[nb[4 * k + j]];
      out[k] = static_cast<int32_t>(s);
    }
  };
  auto residual = [&]() {
    apply(xs.get(), q.get());
    for (int32_t k = 0; k < n; ++k) r[k] = static_cast<int32_t>((int64_t{b[k]} << 19) - q[k]);
  };
  for (int32_t k = 0; k < n; ++k) xs[k] = est[k] << 19;
  residual();
  for (int32_t k = 0; k < n; ++k) dv[k] = r[k];
  int64_t rr = Dot(r.get(), r.get(), n);
  // Counting from 1 gives at most iterations - 1 steps, and a value of 1 or less keeps the
  // estimate.
  for (int32_t j = 1; j < iterations; ++j) {
    apply(dv.get(), q.get());
    const int64_t dq = Dot(dv.get(), q.get(), n);
    // Also the way out when the estimate is already exact, since dv and q are then zero.
    if (dq == 0) break;
    const int64_t alpha = static_cast<int64_t>((static_cast<__int128>(rr) << 30) / dq);
    for (int32_t k = 0; k < n; ++k) xs[k] += static_cast<int32_t>((int64_t{dv[k]} * alpha) >> 30);
    // Every eighth step takes the residual afresh from xs, dropping the rounding error the cheaper
    // update gathers.
    if (j % 8 == 0) {
      residual();
    } else {
      for (int32_t k = 0; k < n; ++k) r[k] -= static_cast<int32_t>((int64_t{q[k]} * alpha) >> 30);
    }
    const int64_t rr2 = Dot(r.get(), r.get(), n);
    if (rr2 <= 10) break;
    const int64_t beta = rr == 0 ? 0 : static_cast<int64_t>((static_cast<__int128>(rr2) << 30) / rr);
    for (int32_t k = 0; k < n; ++k) dv[k] = r[k] + static_cast<int32_t>((int64_t{dv[k]} * beta) >> 30);
    rr = rr2;
  }
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t k = index[y * w + x];
      if (k >= 0) d[y * pitch + x] = static_cast<uint8_t>(Clamp255(xs[k] >> 19));
    }
  return LI_OK;
}

int32_t clnCreate(MemArena* arena, int32_t mode, ClnContext** out) {
  if (!out) return LI_ERR_ARGUMENT;
  auto* c = static_cast<ClnContext*>(liAlloc(arena, static_cast<int32_t>(sizeof(ClnContext))));
  *out = c;
  if (!c) return LI_ERR_MEMORY;
  // Zeroed widths make clnClone refuse the context until source and mask are set.
  liMemSet(c, 0, static_cast<int32_t>(sizeof(ClnContext)));
  c->arena = arena;
  c->mode = mode;
  return LI_OK;
}

void clnDestroy(ClnContext* ctx) {
  if (!ctx) return;
  liMaskRelease(ctx->arena, &ctx->components);
  liFree(ctx->arena, ctx);
}

int32_t clnSetSource(ClnContext* ctx, const LiImage* source) {
  if (!ctx || !source) return LI_ERR_ARGUMENT;
  // Only the descriptor is kept here, so the pixels must stay in place until the last clnClone
  // that reads them.
  MapClone(&ctx->source, source);
  return LI_OK;
}

int32_t clnSetMask(ClnContext* ctx, const LiImage* mask) {
  if (!ctx || !mask) return LI_ERR_ARGUMENT;
  MapClone(&ctx->mask, mask);
  return LI_OK;
}

int32_t clnClone(ClnContext* ctx, const LiImage* target, int32_t x, int32_t y, const LiImage* output) {
  if (!ctx || !target || !output || !ctx->mask.width || !ctx->source.width) return LI_ERR_ARGUMENT;
  MemArena* arena = ctx->arena;
  LiImage t, o;
  MapClone(&t, target);
  MapClone(&o, output);
  // Checked before anything is written, so that a refused call changes nothing.
  if (t.width != o.width || t.height != o.height) return LI_ERR_SIZE;
  const LiFormat code = static_cast<LiFormat>(o.format);
  if (code != static_cast<LiFormat>(t.format) || code != static_cast<LiFormat>(ctx->source.format))
    return LI_ERR_FORMAT;
  if (!Movable(code)) return LI_ERR_FORMAT;
  const LiImage& mask = ctx->mask;
  const LiFormat mcode = static_cast<LiFormat>(mask.format);
  const int32_t mw = static_cast<int32_t>(mask.width), mh = static_cast<int32_t>(mask.height);
  if ((mcode & 0xF) != 1 && !LI_PLANAR(mcode) && !(mcode < 0x20000000u && Movable(mcode))) return LI_ERR_ARGUMENT;
  li::ScopedMask mk(arena), cp(arena);
  if (mk.create(mw, mh) || cp.create(mw, mh)) return LI_ERR_MEMORY;
  li::Buffer<int32_t> stack(arena, int64_t{mw} * mh);
  if (!stack.ok()) return LI_ERR_MEMORY;
  // The mask is copied, from its first sample only, because NextComponent erases what it takes.
  for (int32_t j = 0; j < mh; ++j)
    for (int32_t i = 0; i < mw; ++i) mk.at(i, j) = *Sample(mask, 0, i, j);
  liMaskFill(&cp.m, 0);
  if (const int32_t rc = liImgCopy(&t, &o)) return rc;
  const int32_t W = static_cast<int32_t>(o.width), H = static_cast<int32_t>(o.height);
  const int32_t sx = code >= 0x20000000u ? 2 : 1, sy = LI_HALF_Y(code) ? 2 : 1;
  const int32_t channels = LI_SAMPLES(code) < 3 ? LI_SAMPLES(code) : 3;
  int32_t cursor = 0;
  LiRect box;
  while (NextComponent(mk, cp, stack.get(), &cursor, &box)) {
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    int32_t X = x + box.left, Y = y + box.top;
    // Rounded up to an even column so that the box starts on a chroma pair: 5 becomes 6, 4 stays.
    if (sx == 2) X = (X + 1) & ~1;
    if (sy == 2) Y = (Y + 1) & ~1;
    ctx->px = ctx->py = 1;
    ctx->iterations = bw + bh;
    const int32_t pw = bw + 2 * sx, ph = bh + 2 * sy, ppitch = liAlign4(pw);
    li::Buffer<uint8_t> P(arena, int64_t{ppitch} * ph), in(arena, int64_t{bw + 2} * (bh + 2));
    // A failure from here on leaves the output with the target plus whatever has been written back
    // so far.
    if (!P.ok() || !in.ok()) return LI_ERR_MEMORY;
    liMemSet(in.get(), 0, (bw + 2) * (bh + 2));
    for (int32_t j = 0; j < bh; ++j)
      for (int32_t i = 0; i < bw; ++i) in[(j + 1) * (bw + 2) + i + 1] = Inside(cp.at(box.left + i, box.top + j));
    for (int32_t c = 0; c < channels; ++c) {
      // The ring beyond the output takes the nearest output pixel.
      for (int32_t j = 0; j < ph; ++j)
        for (int32_t i = 0; i < pw; ++i) {
          int32_t ox = X - sx + i, oy = Y - sy + j;
          ox = ox < 0 ? 0 : ox >= W ? W - 1 : ox;
          oy = oy < 0 ? 0 : oy >= H ? H - 1 : oy;
          P[j * ppitch + i] = *Sample(o, c, ox, oy);
        }
      // Source pixels go over the output's values wherever the mask exceeds 64. They are read at
      // mask coordinates, so the source must cover the mask's area.
      for (int32_t j = 0; j < bh; ++j)
        for (int32_t i = 0; i < bw; ++i)
          if (cp.at(box.left + i, box.top + j) > 64)
            P[(sy + j) * ppitch + sx + i] = *Sample(ctx->source, c, box.left + i, box.top + j);
      // The plane's margin is sx by sy, but the solver takes a ring of one. With sx = 2 the view
      // starts at column 1 and spans bw + 2.
      if (const int32_t rc = clnSolve(arena, P.get() + (sy - 1) * ppitch + (sx - 1), ppitch, in.get(), bw + 2,
                                      bw + 2, bh + 2, ctx->iterations))
        return rc;
      for (int32_t j = 0; j < bh; ++j)
        for (int32_t i = 0; i < bw; ++i) {
          const int32_t ox = X + i, oy = Y + j;
          if (ox >= W || oy >= H) continue;
          if (c > 0 && sx == 2 && (ox & 1)) continue;  // a pair's chroma from its first sample
          *Sample(o, c, ox, oy) = P[(sy + j) * ppitch + sx + i];
        }
    }
    // cp is emptied again because the boxes of later regions may overlap this one.
    for (int32_t j = box.top; j < box.bottom; ++j) liMemSet(&cp.at(box.left, j), 0, bw);
  }
  return LI_OK;
}

}  // extern "C"
