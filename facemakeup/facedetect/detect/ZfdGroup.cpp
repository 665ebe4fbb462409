// Grouping of accepted windows into faces: classes of similar windows (the
// image core's partition), averaged; tracked faces re-found near their last
// place; new faces from merged, de-nested classes in descending score.
#include <algorithm>
#include <cstring>

#include "detect/ZfdInternal.h"

namespace zfd {
namespace {

// Turns the raw list of accepted windows into an updated set of tracked faces. Each tracked face
// first claims the windows centred on it and moves to their best average, and faces that claimed
// none are dropped. If the rules allow new faces, the unclaimed windows are clustered, averaged,
// merged and stripped of nested ones, then added by score until the list is full. A per-window
// flag array links the two phases, so a claimed window cannot start a second face. Scratch memory
// comes from the caller's storage and is not freed here.
constexpr int32_t kOk = 0, kNoMemory = 21;

struct Group {
  int32_t best, sx, sy, sw, sh, n;
};

Candidate* Element(const CoreSeq* seq, int32_t i) {
  return reinterpret_cast<Candidate*>(core_seq_get_elem(seq, i, nullptr));
}

// Partitions the list and averages the classes with at least the member
// count that keep(largest) gives. Returns the kept count, -1 when out of memory.
template <typename Keep>
int32_t AccumulateAndAverage(MemArena* allocator, CoreStorage* storage, const CoreSeq* list, Keep keep,
                             Candidate** out) {
  CoreSeq* labels = nullptr;
  const int32_t classes = core_seq_partition(allocator, list, storage, &labels, core_rect_similar, nullptr);
  // An empty list would also end here and look like exhausted memory, so both callers return
  // before passing one.
  if (!labels || classes <= 0) return -1;
  auto* groups = static_cast<Group*>(
      core_storage_alloc(storage, static_cast<int32_t>(sizeof(Group)) * classes, allocator));
  auto* averaged = static_cast<Candidate*>(
      core_storage_alloc(storage, static_cast<int32_t>(sizeof(Candidate)) * classes, allocator));
  if (!groups || !averaged) return -1;
  std::memset(groups, 0, sizeof(Group) * static_cast<size_t>(classes));
  for (int32_t i = 0; i < list->total; ++i) {
    const Candidate& c = *Element(list, i);
    const int32_t label = *reinterpret_cast<int32_t*>(core_seq_get_elem(labels, i, nullptr));
    Group& g = groups[label];
    if (g.n == 0 || c.score > g.best) g.best = c.score;
    g.sx += c.x;
    g.sy += c.y;
    g.sw += c.width;
    g.sh += c.height;
    g.n += 1;
  }
  int32_t largest = 0;
  for (int32_t k = 0; k < classes; ++k) largest = std::max(largest, groups[k].n);
  // The threshold depends on the largest class, so weak classes are tolerated only when there is
  // nothing much stronger.
  const int32_t least = keep(largest);
  int32_t kept = 0;
  for (int32_t k = 0; k < classes; ++k) {
    const Group& g = groups[k];
    if (g.n < least) continue;
    const int32_t n2 = 2 * g.n;
    // Adding n before dividing by 2n rounds to nearest: three x values adding up to 32 give (3 +
    // 64) / 6 = 11. The score is the best member's, not an average.
    averaged[kept++] = Candidate{g.best, (g.n + 2 * g.sx) / n2, (g.n + 2 * g.sy) / n2, (g.n + 2 * g.sw) / n2,
                                 (g.n + 2 * g.sh) / n2, g.n};
  }
  *out = averaged;
  return kept;
}

int64_t Intersection(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw, int32_t bh,
                     int32_t least) {
  const int32_t ix = std::min(ax + aw, bx + bw) - std::max(ax, bx);
  const int32_t iy = std::min(ay + ah, by + bh) - std::max(ay, by);
  // An overlap narrower than the given minimum in either direction counts as none, which also
  // covers disjoint boxes, where the differences are zero or negative.
  return ix >= least && iy >= least ? int64_t{ix} * iy : 0;
}

bool CentreIn(const Candidate& c, int64_t l, int64_t t, int64_t r, int64_t b) {
  const int32_t cx = c.x + c.width / 2, cy = c.y + c.height / 2;
  return l <= cx && cx <= r && t <= cy && cy <= b;
}

}  // namespace

// Expects room for max_faces entries in the tracking array. Faces are updated in place, so
// kNoMemory can be returned after some have already moved. Finding nothing is still kOk.
int32_t GroupCandidates(MemArena* allocator, CoreStorage* storage, CoreSeq* candidates, Tracking* tracking,
                        int32_t max_faces, int32_t call_counter, int32_t work_width, int32_t work_height) {
  const int32_t total = candidates->total;
  // At least one byte is requested, so an empty candidate list does not ask for a block of size 0.
  auto* taken = static_cast<uint8_t*>(core_storage_alloc(storage, std::max(total, 1), allocator));
  if (!taken) return kNoMemory;
  std::memset(taken, 0, static_cast<size_t>(std::max(total, 1)));
  for (int32_t i = 0; i < tracking->count; ++i) tracking->faces[i].found = 0;

  // Tracked faces, re-found around their last place.
  for (int32_t n = 0; n < tracking->count; ++n) {
    TrackedFace& f = tracking->faces[n];
    CoreSeq* near = core_seq_create(0, sizeof(CoreSeq), sizeof(Candidate), storage, allocator);
    if (!near) return kNoMemory;
    for (int32_t i = 0; i < total; ++i) {
      const Candidate& c = *Element(candidates, i);
      // Earlier faces in the list claim first; a window centred in two tracked faces goes to the
      // first.
      if (taken[i] || !CentreIn(c, f.left, f.top, f.right, f.bottom)) continue;
      taken[i] = 1;
      if (!core_seq_push(near, &c, allocator)) return kNoMemory;
    }
    if (near->total == 0) continue;
    Candidate* kept = nullptr;
    // Single-window classes count unless some class has four or more members; the rule is looser
    // than for new faces below, as a face was already known here.
    const int32_t count = AccumulateAndAverage(allocator, storage, near, [](int32_t m) { return m >= 4 ? 2 : 1; }, &kept);
    if (count < 0) return kNoMemory;
    if (count == 0) continue;
    const int32_t u = f.right - f.left + 1;
    int32_t chosen = -1;
    int32_t best = 0;
    for (int32_t k = 0; k < count; ++k) {
      const float r = static_cast<float>(kept[k].width) * static_cast<float>(kept[k].width) /
                          (static_cast<float>(u) * static_cast<float>(u)) -
                      1.0f;
      // The score is discounted for a change in size. At equal width r is 0 and the score counts
      // in full; at 1.5 times the width r is 1.25 and the factor 0.69; at twice the width r is 3
      // and the factor negative, which rules the class out.
      const int32_t weight = static_cast<int32_t>((1.0f - 0.2f * r * r) * static_cast<float>(kept[k].score));
      if (weight > 0 && (chosen < 0 || weight > best)) {
        chosen = k;
        best = weight;
      }
    }
    const bool by_weight = chosen >= 0;
    // If no class has a positive weight, the last one stands in, so a face with any claimed window
    // is kept.
    Candidate c = kept[by_weight ? chosen : count - 1];
    const int64_t area = int64_t{c.width} * c.width, tracked = int64_t{u} * u;
    // When the area changes by more than a factor of two, only the position is taken over and the
    // old size stays. With u = 100 and a new width of 60, 7200 < 10000, so x moves by 30 - 50 =
    // -20 and the width returns to 100. The box is then shifted back into the work image.
    if (2 * area < tracked || area > 2 * tracked) {
      c.x += (c.width >> 1) - (u >> 1);
      c.y += (c.height >> 1) - (u >> 1);
      c.width = c.height = u;
      c.x = std::max(0, std::min(c.x, work_width - u));
      c.y = std::max(0, std::min(c.y, work_height - u));
    }
    f.found = 1;
    f.hits += 1;
    f.left = c.x;
    f.top = c.y;
    f.right = c.x + c.width - 1;
    f.bottom = c.y + c.height - 1;
    // Windows centred in the new box, or up to half its width below it, are used up as well, so
    // they cannot come back as a new face beside this one.
    if (by_weight) {
      for (int32_t i = 0; i < total; ++i) {
        if (!taken[i] && CentreIn(*Element(candidates, i), c.x, c.y, int64_t{c.x} + c.width,
                                  int64_t{c.y} + c.height + c.width / 2))
          taken[i] = 1;
      }
    }
  }

  // Faces not re-found leave; the last survivors fill the gaps.
  int32_t found = 0;
  for (int32_t k = 0; k < tracking->count; ++k) found += tracking->faces[k].found ? 1 : 0;
  int32_t i = 0, j = tracking->count - 1;
  // Each gap from the front is filled by the last survivor, so order is not kept: with the first
  // of three faces lost, the third moves to its place and the count becomes 2.
  while (i <= j) {
    if (tracking->faces[i].found) {
      ++i;
      continue;
    }
    while (j > i && !tracking->faces[j].found) --j;
    if (j <= i) break;
    tracking->faces[i++] = tracking->faces[j--];
  }
  tracking->count = found;

  // New faces.
  if (tracking->count >= max_faces || (call_counter != 0 && tracking->count != 0)) return kOk;
  CoreSeq* rest = core_seq_create(0, sizeof(CoreSeq), sizeof(Candidate), storage, allocator);
  if (!rest) return kNoMemory;
  for (int32_t k = 0; k < total; ++k)
    if (!taken[k] && !core_seq_push(rest, Element(candidates, k), allocator)) return kNoMemory;
  if (rest->total == 0) return kOk;
  Candidate* kept = nullptr;
  const int32_t count = AccumulateAndAverage(
      allocator, storage, rest, [max_faces](int32_t m) { return max_faces == 1 ? 6 : m >= 4 ? 3 : 2; }, &kept);
  if (count < 0) return kNoMemory;
  if (count == 0) return kOk;

  // Merge overlapping classes under labels given in list order.
  auto* label = static_cast<int32_t*>(core_storage_alloc(storage, 4 * count, allocator));
  auto* keep = static_cast<int32_t*>(core_storage_alloc(storage, 4 * count, allocator));
  if (!label || !keep) return kNoMemory;
  for (int32_t k = 0; k < count; ++k) label[k] = -1;
  int32_t labels = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (label[k] >= 0) continue;
    label[k] = labels;
    // Repeats until a full pass adds nothing, because each class that joins can bring in others
    // that overlap only it.
    for (bool changed = true; changed;) {
      changed = false;
      for (int32_t e = 0; e < count; ++e) {
        if (label[e] >= 0) continue;
        const Candidate& ce = kept[e];
        const int64_t ae = int64_t{ce.width} * ce.height;
        for (int32_t m = 0; m < count; ++m) {
          if (label[m] != labels) continue;
          const Candidate& cm = kept[m];
          const int64_t am = int64_t{cm.width} * cm.height;
          const int64_t small = std::min(ae, am), large = std::max(ae, am);
          // The quotient is truncated, so area ratios just below 5 still pass.
          if (small <= 0 || large / small > 4) continue;
          const int64_t in = Intersection(ce.x, ce.y, ce.width, ce.height, cm.x, cm.y, cm.width, cm.height, 1);
          // More than half of either box must be shared. A 40 x 40 box sharing 40 x 20 pixels has
          // exactly half and stays apart; one more row merges it.
          if (2 * in > am || 2 * in > ae) {
            label[e] = labels;
            changed = true;
            break;
          }
        }
      }
    }
    ++labels;
  }
  // The best member of each label.
  int32_t winners = 0;
  for (int32_t l = 0; l < labels; ++l) {
    int32_t best = -1;
    for (int32_t k = 0; k < count; ++k)
      if (label[k] == l && (best < 0 || kept[k].score > kept[best].score)) best = k;
    if (best >= 0) keep[winners++] = best;
  }
  // Windows nested well inside a much larger one go.
  auto* alive = static_cast<uint8_t*>(core_storage_alloc(storage, winners, allocator));
  if (!alive) return kNoMemory;
  for (int32_t a = 0; a < winners; ++a) {
    const Candidate& l = kept[keep[a]];
    alive[a] = 1;
    for (int32_t b = 0; b < winners; ++b) {
      const Candidate& m = kept[keep[b]];
      // Removal needs less than a quarter of the other's area and strict containment on all four
      // sides. The outer window counts even if it was itself removed, so the outcome does not
      // depend on the order of the winners.
      if (a != b && 4 * int64_t{l.width} * l.height < int64_t{m.width} * m.height && m.x < l.x && m.y < l.y &&
          l.x + l.width < m.x + m.width && l.y + l.height < m.y + m.height) {
        alive[a] = 0;
        break;
      }
    }
  }
  // In descending score, the first on a tie.
  while (tracking->count < max_faces) {
    int32_t pick = -1;
    for (int32_t a = 0; a < winners; ++a)
      if (alive[a] && (pick < 0 || kept[keep[a]].score > kept[keep[pick]].score)) pick = a;
    if (pick < 0) break;
    // Clearing the flag whether the pick is added or merged is what makes the loop end.
    alive[pick] = 0;
    const Candidate& c = kept[keep[pick]];
    const int64_t area = int64_t{c.width} * c.height;
    bool replaced = false;
    for (int32_t n = 0; n < tracking->count; ++n) {
      TrackedFace& f = tracking->faces[n];
      const int32_t fw = f.right - f.left + 1, fh = f.bottom - f.top + 1;
      const int64_t in = Intersection(c.x, c.y, c.width, c.height, f.left, f.top, fw, fh, 2);
      // A pick sharing more than half of either area with a listed face moves that face instead of
      // adding one, so the count does not grow and its hits stay as they were.
      if (2 * in > area || 2 * in > int64_t{fw} * fh) {
        f.left = c.x;
        f.top = c.y;
        f.right = c.x + c.width - 1;
        f.bottom = c.y + c.height - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      tracking->faces[tracking->count++] = TrackedFace{c.x, c.y, c.x + c.width - 1, c.y + c.height - 1, 1, 1};
    }
  }
  return kOk;
}

}  // namespace zfd
