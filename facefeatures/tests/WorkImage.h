// The grey work image of a search, painted by a test: its pixels given in
// the rows a normalised plane shows when the warp moves by whole pixels.
#ifndef FACEFEATURES_TESTS_WORKIMAGE_H
#define FACEFEATURES_TESTS_WORKIMAGE_H

#include <cstring>
#include <vector>

#include "search/FcxContext.h"

// The source row that plane row 0 shows under the identity.
inline int WarpRowShift() {
  std::vector<unsigned char> source_block(fcx_gray_size(4, 4)), plane_block(fcx_gray_size(2, 2));
  fcx_gray* source = fcx_gray_init(source_block.data(), 4, 4);
  fcx_gray* plane = fcx_gray_init(plane_block.data(), 2, 2);
  for (int y = 0; y < 4; ++y) std::memset(source->rows[y], 10 * y, 4);
  const fcx_transform identity{1, 0, 0, 0};
  fcx_warp(source, plane, &identity);
  return plane->rows[0][0] / 10;
}

// A width x height work image in the handle, from the arena, pixel (x, y)
// painted as paint(x, y - the row shift); false when the arena has no room.
template <typename Paint>
bool GiveWorkImage(MemArena* arena, fcx_handle h, int width, int height, Paint paint) {
  void* block = arena_alloc(arena, fcx_gray_size(width, height));
  if (!block) return false;
  h->grey = fcx_gray_init(block, width, height);
  const int shift = WarpRowShift();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) h->grey->rows[y][x] = paint(x, y - shift);
  return true;
}

#endif
