// The teeth mask of one face at the working scale: ratio map, mouth region,
// contrast clusters, component filters and the soft finish.
#ifndef TEETHWHITE_MASK_TWMASK_H
#define TEETHWHITE_MASK_TWMASK_H

#include <cstdint>

#include "common/LiImage.h"
#include "common/LiMask.h"

void twHalveBox(int32_t code, LiRect* box);
// Similarity fill over the ratio plane g (pitch gp) into l (pitch lp) from
// (x, y); box widened by the pixels taken. 1 plus the pushes.
int32_t twFloodSimilar(const uint8_t* g, int32_t gp, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t* l,
                       int32_t lp, LiRect* box, uint32_t* stack, int32_t stack_bytes);
int32_t twSeedFills(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* s, int32_t code, LiMask* l);
void twKeepEnclosed(LiMask* l);
int32_t twPickMouthComponent(MemArena* arena, const LiMask* l, const int32_t* points, LiMask* b);
void twMaskBox(LiMask* mask);
int32_t twMouthRegion(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* s, int32_t code,
                      const int32_t* points, LiMask* b);
int32_t twLocalContrast(MemArena* arena, const uint8_t* in, int32_t ip, LiMask* out, int32_t r);
// Labels 0..k-1 of the samples (three features each); counts of the last
// accumulation.
void twKMeans(const int64_t* samples, int32_t n, int32_t k, uint8_t* labels, int32_t iterations, int64_t threshold,
              int32_t* counts);
int32_t twContrastMap(MemArena* arena, const uint8_t* g, int32_t gp, const LiRect* rb, LiMask* a, LiMask* o);
int32_t twLabelComponents(MemArena* arena, LiMask* o, int32_t n, LiMask* a);
// 1 outside, 0 inside (also for a point on a corner).
int32_t twInsideQuad(int32_t x, int32_t y, const int32_t* quad);
int32_t twDropOutsideMouth(MemArena* arena, const int32_t* points, LiMask* a, LiMask* o);
int32_t twWeighByEdge(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* a, LiMask* o);
int32_t twFilterComponents(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* b, int32_t n,
                           const int32_t* points, LiMask* a, LiMask* o);
int32_t twMaskMax(MemArena* arena, const LiMask* src, LiMask* dst, int32_t size);
void twThreshold(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t width, int32_t rows, int32_t v,
                 int32_t type);
int32_t twFinishMask(MemArena* arena, const LiImage* q, int32_t n, LiMask* a, LiMask* o);

#endif
