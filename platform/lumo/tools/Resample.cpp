#include "tools/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumo {
namespace {

constexpr int kOne = 1 << 14;

#if defined(__SSE2__)
// The horizontal taps of 24-bit rows laid out for 16-byte loads: each output
// pixel's taps in groups of up to five source pixels, a group being where its
// 16 bytes start in the row and, per colour, a weight for each of those bytes
// (zero for the other colours' bytes and for bytes outside the group). Sums
// of the same products as the plain loop's, so the same bytes come out.
struct BgrTaps {
  std::vector<int32_t> firstGroup;  // per output pixel and one past the last; empty: not laid out
  std::vector<int32_t> at;          // per group: byte offset in the row
  std::vector<int16_t> weights;     // per group: 16 lanes for each of B, G, R
};

constexpr int kLanes = 16, kGroupPixels = 5;
#endif

// For each output index: the first source index and the weights from there
// on, summing to kOne.
struct Taps {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<int32_t> offset;
  std::vector<int32_t> weights;
#if defined(__SSE2__)
  BgrTaps bgr;  // taps taken across 24-bit rows only
#endif
};

// `extent`, when given, is how much of the `from` samples the picture
// covers: a reduced JPEG decode's last column and row are partial pixels.
Taps MakeTaps(int32_t from, int32_t to, double extent = 0) {
  Taps t;
  t.first.resize(static_cast<size_t>(to));
  t.count.resize(static_cast<size_t>(to));
  t.offset.resize(static_cast<size_t>(to));
  const double scale = (extent > 0 && extent < from ? extent : from) / static_cast<double>(to);
  std::vector<double> w;
  for (int32_t i = 0; i < to; ++i) {
    w.clear();
    int32_t start = 0;
    if (from > to) {  // area: the source span [i*scale, (i+1)*scale)
      double a = i * scale, b = (i + 1) * scale;
      start = static_cast<int32_t>(std::floor(a));
      int32_t end = std::min<int32_t>(from, static_cast<int32_t>(std::ceil(b)));
      for (int32_t s = start; s < end; ++s) w.push_back(std::min<double>(b, s + 1) - std::max<double>(a, s));
    } else {  // bilinear between the two nearest centres
      double c = (i + 0.5) * scale - 0.5;
      if (c < 0) c = 0;
      start = static_cast<int32_t>(std::floor(c));
      if (start >= from - 1) {
        start = from - 1;
        w.push_back(1.0);
      } else {
        double f = c - start;
        w.push_back(1.0 - f);
        w.push_back(f);
      }
    }
    double sum = 0;
    for (double x : w) sum += x;
    t.first[i] = start;
    t.count[i] = static_cast<int32_t>(w.size());
    t.offset[i] = static_cast<int32_t>(t.weights.size());
    int32_t given = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      int32_t q = k + 1 == w.size() ? kOne - given : static_cast<int32_t>(std::lround(w[k] / sum * kOne));
      given += q;
      t.weights.push_back(q);
    }
  }
  return t;
}

#if defined(__SSE2__)
// Lays out `t.bgr`; rows under 16 bytes keep the plain loop.
void LayOutBgr(Taps& t, int32_t width) {
  const int32_t rowBytes = width * 3;
  if (rowBytes < kLanes) return;
  const auto outW = static_cast<int32_t>(t.first.size());
  BgrTaps& out = t.bgr;
  out.firstGroup.assign(1, 0);
  for (int32_t x = 0; x < outW; ++x) {
    for (int32_t done = 0; done < t.count[x]; done += kGroupPixels) {
      const int32_t pixel = t.first[x] + done, n = std::min(kGroupPixels, t.count[x] - done);
      // A group near the row's end loads the row's last 16 bytes instead.
      const int32_t at = std::min(pixel * 3, rowBytes - kLanes);
      out.at.push_back(at);
      const size_t base = out.weights.size();
      out.weights.resize(base + 3 * kLanes, 0);
      for (int32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c)
          out.weights[base + c * kLanes + ((pixel + k) * 3 + c - at)] =
              static_cast<int16_t>(t.weights[static_cast<size_t>(t.offset[x] + done + k)]);
    }
    out.firstGroup.push_back(static_cast<int32_t>(out.at.size()));
  }
}

void AcrossBgr(const BgrTaps& t, const uint8_t* row, int32_t outW, uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kOne / 2);
  const int32_t* at = t.at.data();
  const auto* w = reinterpret_cast<const __m128i*>(t.weights.data());
  for (int32_t x = 0, group = 0; x < outW; ++x, dst += 3) {
    __m128i b = zero, g = zero, r = zero;
    for (const int32_t end = t.firstGroup[x + 1]; group < end; ++group, w += 6) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at[group]));
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
      // One colour's sum over the sixteen bytes, from its two weight halves.
      auto colour = [&](const __m128i* half) {
        return _mm_add_epi32(_mm_madd_epi16(lo, _mm_loadu_si128(half)), _mm_madd_epi16(hi, _mm_loadu_si128(half + 1)));
      };
      b = _mm_add_epi32(b, colour(w));
      g = _mm_add_epi32(g, colour(w + 2));
      r = _mm_add_epi32(r, colour(w + 4));
    }
    // Each colour's four lanes to one: [b g r r].
    __m128i bg = _mm_add_epi32(_mm_unpacklo_epi32(b, g), _mm_unpackhi_epi32(b, g));
    bg = _mm_add_epi32(bg, _mm_unpackhi_epi64(bg, bg));
    r = _mm_add_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 3, 2)));
    r = _mm_add_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi64(bg, r), half), 14);
    v = _mm_packus_epi16(_mm_packs_epi32(v, v), zero);
    const auto pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    dst[0] = static_cast<uint8_t>(pixel), dst[1] = static_cast<uint8_t>(pixel >> 8);
    dst[2] = static_cast<uint8_t>(pixel >> 16);
  }
}
#endif

// The taps across rows of `bpp` bytes a pixel.
Taps MakeAcrossTaps(int32_t from, int32_t to, int bpp, double extent = 0) {
  Taps t = MakeTaps(from, to, extent);
#if defined(__SSE2__)
  if (bpp == 3) LayOutBgr(t, from);
#endif
  return t;
}

// One source row through the horizontal taps: what Resample keeps of it.
// The taps are read into locals once per pixel, as the byte stores would
// otherwise make the compiler read them again for every sample.
void Across(const Taps& across, const uint8_t* row, int32_t outW, int bpp, uint8_t* dst) {
#if defined(__SSE2__)
  if (bpp == 3 && !across.bgr.firstGroup.empty()) return AcrossBgr(across.bgr, row, outW, dst);
#endif
  const int32_t* first = across.first.data();
  const int32_t* count = across.count.data();
  const int32_t* offset = across.offset.data();
  const int32_t* weights = across.weights.data();
  auto store = [](int32_t acc) { return static_cast<uint8_t>(std::min(255, acc >> 14)); };
  if (bpp == 3) {
    for (int32_t x = 0; x < outW; ++x, dst += 3) {
      const int32_t* w = weights + offset[x];
      const uint8_t* src = row + static_cast<size_t>(first[x]) * 3;
      int32_t b = kOne / 2, g = kOne / 2, r = kOne / 2;
      for (int32_t k = 0, n = count[x]; k < n; ++k, src += 3) {
        b += w[k] * src[0];
        g += w[k] * src[1];
        r += w[k] * src[2];
      }
      dst[0] = store(b), dst[1] = store(g), dst[2] = store(r);
    }
    return;
  }
  for (int32_t x = 0; x < outW; ++x) {
    const int32_t* w = weights + offset[x];
    const uint8_t* src = row + static_cast<size_t>(first[x]) * bpp;
    const int32_t n = count[x];
    for (int c = 0; c < bpp; ++c) {
      int32_t acc = kOne / 2;
      for (int32_t k = 0; k < n; ++k) acc += w[k] * src[k * bpp + c];
      dst[x * bpp + c] = store(acc);
    }
  }
}

void Resample(const uint8_t* in, size_t inStride, int32_t inW, int32_t inH, uint8_t* out, size_t outStride,
              int32_t outW, int32_t outH, int bpp) {
  Taps across = MakeAcrossTaps(inW, outW, bpp);
  Taps down = MakeTaps(inH, outH);
  const size_t tmpStride = static_cast<size_t>(outW) * bpp;
  std::vector<uint8_t> tmp(tmpStride * inH);
  for (int32_t y = 0; y < inH; ++y) Across(across, in + inStride * y, outW, bpp, tmp.data() + tmpStride * y);
  std::vector<int32_t> acc(tmpStride);
  for (int32_t y = 0; y < outH; ++y) {
    std::fill(acc.begin(), acc.end(), kOne / 2);
    const int32_t* w = &down.weights[down.offset[y]];
    for (int32_t k = 0; k < down.count[y]; ++k) {
      const uint8_t* src = tmp.data() + tmpStride * (down.first[y] + k);
      const int32_t weight = w[k];
      for (size_t i = 0; i < tmpStride; ++i) acc[i] += weight * src[i];
    }
    uint8_t* dst = out + outStride * y;
    for (size_t i = 0; i < tmpStride; ++i) dst[i] = static_cast<uint8_t>(std::min(255, acc[i] >> 14));
  }
}

}  // namespace

struct RowReducer::State {
  int32_t width = 0, height = 0, outWidth = 0, outHeight = 0;
  bool withMask = false;
  Taps across, down;
  // The result, zeroed: an output row is stored as soon as its last source
  // row has come, and at the end when some never came.
  std::unique_ptr<Layer> layer;
  // Sums of weight × value (colour, then mask) per output row still open;
  // the rounding half is added when it is stored. Integer sums, so the
  // order rows come in does not matter. A row's sums are taken at its first
  // source row and given back when it is stored: rows that come in order
  // keep two or three open, so the sums stay in the same few cache-warm
  // blocks instead of a fresh page for every few output rows.
  std::vector<int32_t*> sumsOf;  // per output row, null until opened
  std::vector<int32_t> pending;  // per output row: source rows still to come
  std::vector<bool> given;       // per source row
  // Room for a block per output row is reserved at the start, so that
  // adding a row allocates nothing but, rarely, a block.
  std::vector<std::unique_ptr<int32_t[]>> blocks;
  std::vector<int32_t*> spare;
  bool short_ = false;
  std::vector<uint8_t> colourRow, maskRow;

  size_t SumsSize() const { return static_cast<size_t>(outWidth) * (withMask ? 4 : 3); }

  // Null when memory is short; the reducer then gives no picture.
  int32_t* Open(size_t o) {
    if (sumsOf[o]) return sumsOf[o];
    if (spare.empty()) {
      std::unique_ptr<int32_t[]> block(new (std::nothrow) int32_t[SumsSize()]);
      if (!block || blocks.size() == blocks.capacity()) return nullptr;
      spare.push_back(block.get());
      blocks.push_back(std::move(block));
    }
    int32_t* sums = spare.back();
    spare.pop_back();
    std::fill(sums, sums + SumsSize(), 0);
    return sumsOf[o] = sums;
  }

  void Store(size_t o) {
    int32_t* sums = sumsOf[o];
    if (!sums) return;
    auto put = [](const int32_t* from, size_t n, uint8_t* to) {
      for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(std::min(255, (from[i] + kOne / 2) >> 14));
    };
    const size_t colour = static_cast<size_t>(outWidth) * 3;
    put(sums, colour, layer->Row(static_cast<int32_t>(o)));
    if (withMask) put(sums + colour, static_cast<size_t>(outWidth), layer->mask->Row(static_cast<int32_t>(o)));
    sumsOf[o] = nullptr;
    spare.push_back(sums);
  }
};

RowReducer::RowReducer() = default;
RowReducer::~RowReducer() = default;

bool RowReducer::Start(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight, bool withMask,
                       double extentWidth, double extentHeight) {
  state_.reset();
  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0 || outWidth > width || outHeight > height ||
      (outWidth == width && outHeight == height))
    return false;
  try {
    auto s = std::make_unique<State>();
    s->width = width, s->height = height, s->outWidth = outWidth, s->outHeight = outHeight;
    s->withMask = withMask;
    s->across = MakeAcrossTaps(width, outWidth, 3, extentWidth);
    s->down = MakeTaps(height, outHeight, extentHeight);
    const LumoRect rect{0, 0, outWidth, outHeight};
    s->layer = MakeLayer(rect, 24);
    if (!s->layer) return false;
    if (withMask) {
      s->layer->mask = MakeLayer(rect, 8);
      if (!s->layer->mask) return false;
    }
    s->sumsOf.assign(static_cast<size_t>(outHeight), nullptr);
    s->pending = s->down.count;
    s->given.assign(static_cast<size_t>(height), false);
    s->blocks.reserve(static_cast<size_t>(outHeight));
    s->spare.reserve(static_cast<size_t>(outHeight));
    s->colourRow.resize(static_cast<size_t>(outWidth) * 3);
    if (withMask) s->maskRow.resize(static_cast<size_t>(outWidth));
    state_ = std::move(s);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void RowReducer::Add(int32_t y, const uint8_t* bgr, const uint8_t* mask) {
  State& s = *state_;
  if (y < 0 || y >= s.height || s.given[static_cast<size_t>(y)] || s.short_) return;
  s.given[static_cast<size_t>(y)] = true;
  Across(s.across, bgr, s.outWidth, 3, s.colourRow.data());
  const bool withMask = s.withMask && mask;
  if (withMask) Across(s.across, mask, s.outWidth, 1, s.maskRow.data());
  // The output rows whose taps take source row y lie around y's place.
  const int64_t centre = int64_t{y} * s.outHeight / s.height;
  for (int64_t o = std::max<int64_t>(0, centre - 2); o < std::min<int64_t>(s.outHeight, centre + 3); ++o) {
    const auto row = static_cast<size_t>(o);
    const int32_t first = s.down.first[row];
    if (y < first || y >= first + s.down.count[row]) continue;
    const int32_t weight = s.down.weights[static_cast<size_t>(s.down.offset[row] + (y - first))];
    int32_t* sums = s.Open(row);
    if (!sums) {
      s.short_ = true;
      return;
    }
    for (size_t i = 0; i < s.colourRow.size(); ++i) sums[i] += weight * s.colourRow[i];
    if (withMask) {
      int32_t* maskSums = sums + s.colourRow.size();
      for (size_t i = 0; i < s.maskRow.size(); ++i) maskSums[i] += weight * s.maskRow[i];
    }
    if (--s.pending[row] == 0) s.Store(row);
  }
}

std::unique_ptr<Layer> RowReducer::Finish() {
  State& s = *state_;
  for (size_t o = 0; o < s.sumsOf.size(); ++o) s.Store(o);
  auto layer = s.short_ ? nullptr : std::move(s.layer);
  state_.reset();
  return layer;
}

std::unique_ptr<Layer> ResampleLayer(const Layer& source, int32_t width, int32_t height) {
  if (source.rows.empty()) return nullptr;
  LumoRect rect{source.rect.left, source.rect.top, source.rect.left + width, source.rect.top + height};
  auto layer = MakeLayer(rect, source.depth);
  if (!layer) return nullptr;
  try {
    if (width == source.Width() && height == source.Height()) {
      std::memcpy(layer->rows.data(), source.rows.data(), source.rows.size());
    } else {
      Resample(source.rows.data(), source.stride, source.Width(), source.Height(), layer->rows.data(),
               layer->stride, width, height, source.BytesPerPixel());
    }
    if (source.mask) {
      layer->mask = ResampleLayer(*source.mask, width, height);
      if (!layer->mask) return nullptr;
      layer->mask->rect = layer->rect;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return layer;
}

void FitInSize(int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t* outWidth,
               int32_t* outHeight) {
  if (frameWidth <= 0 || frameHeight <= 0 || width <= 0 || height <= 0) {
    *outWidth = *outHeight = 0;
    return;
  }
  if (int64_t{frameWidth} * height >= int64_t{frameHeight} * width) {
    *outHeight = frameHeight;
    *outWidth = static_cast<int32_t>(std::floor(static_cast<double>(width) * frameHeight / height + 0.5));
  } else {
    *outWidth = frameWidth;
    *outHeight = static_cast<int32_t>(std::floor(static_cast<double>(height) * frameWidth / width + 0.5));
  }
  if (*outWidth < 1) *outWidth = 1;
  if (*outHeight < 1) *outHeight = 1;
}

}  // namespace lumo
