// The image core under the coarse locator, the object detectors and the eye
// detector: matrix views and compact image records, 32-byte aligned blocks
// and work pools in a MemArena, whole-image helpers, resizing and integral
// images. Operations report no errors: what cannot proceed returns NULL, 0
// or -1, or returns without effect. Everything covers whole records (no
// region or channel of interest). One thread at a time, like the arena.
#ifndef FACEFEATURES_IMAGECORE_H
#define FACEFEATURES_IMAGECORE_H

#include <stddef.h>
#include <stdint.h>

#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Type word: depth code in bits 0-2, channels - 1 in bits 3-4, continuity in
// bit 9, FCX_MATRIX_SIGNATURE in the high half.
#define CORE_DEPTH_8U 0
#define CORE_DEPTH_8S 1
#define CORE_DEPTH_16S 2
#define CORE_DEPTH_32S 3
#define CORE_DEPTH_32F 4
#define CORE_DEPTH_64F 5
#define CORE_DEPTH_64S 6
#define CORE_TYPE(depth, channels) ((depth) + 8 * ((channels) - 1))
#define CORE_CONTINUOUS 512

// CoreImage depths: bits per channel, 0x80000000 added for signed types.
#define CORE_IMAGE_8U 8u
#define CORE_IMAGE_8S 0x80000008u
#define CORE_IMAGE_16S 0x80000010u
#define CORE_IMAGE_32S 0x80000020u
#define CORE_IMAGE_32F 32u
#define CORE_IMAGE_64F 64u
#define CORE_IMAGE_64S 0x80000040u

// A matrix view; never owns its data.
typedef struct CoreMat {
  int32_t type;
  int32_t step;        // bytes between rows; 0 for a single row
  int32_t* refcount;   // always NULL
  unsigned char* data;
  int32_t rows;
  int32_t cols;
} CoreMat;

// A compact image record, followed by its pixels when the core made them.
typedef struct CoreImage {
  int32_t tag;  // FCX_CORE_IMAGE_TAG
  int32_t width;
  int32_t height;
  uint32_t depth;
  int32_t channels;
  int32_t step;  // rows padded to 4 bytes
  unsigned char* data;
} CoreImage;

typedef struct CoreSize {
  int32_t width;
  int32_t height;
} CoreSize;

// Inclusive pixel box.
typedef struct CoreBox {
  int32_t left, top, right, bottom;
} CoreBox;

// A bump allocator over one arena block. A pool built by the caller with base
// NULL and capacity 0 sends every request to core_alloc, for images released
// one by one. Requests a pool with storage cannot serve are still served by
// core_alloc, and those blocks belong to the pool: core_pool_release frees
// them with it.
typedef struct CorePool {
  unsigned char* base;
  MemArena* arena;
  int32_t used;
  int32_t capacity;
  void* overflow;  // chain of overflow blocks of a pool with storage
} CorePool;

// The allocator argument of every operation below is an arena (NULL: the
// heap) or, for a caller with a pool of its own, a CoreAllocator passed in
// the arena's place: its first word, CORE_ALLOCATOR_TAG, is a size no arena
// block has.
#define CORE_ALLOCATOR_TAG (-2)
typedef struct CoreAllocator {
  int32_t tag;  // CORE_ALLOCATOR_TAG
  int32_t reserved;
  void* (*alloc)(void* pool, int32_t size);
  void (*release)(void* pool, void* block);
  void* pool;
} CoreAllocator;

static inline MemArena* core_allocator_arena(CoreAllocator* allocator) { return (MemArena*)allocator; }

// Allocation: 32-byte aligned blocks; the pointer-sized word before the
// result holds the raw arena address. Sizes above 2^30 give NULL.
void* core_alloc(size_t size, MemArena* arena);
void* core_default_alloc(size_t size, MemArena* arena);
// 0 when freed or nothing to free; -1 (nothing freed) for a pointer that is
// not a multiple of 32.
int core_free(void** holder, MemArena* arena);
int core_default_free(void** holder, MemArena* arena);

// Work pools.
CorePool* core_pool_create(int32_t capacity, MemArena* arena);
void* core_pool_alloc(int32_t size, CorePool* pool);
void core_pool_release(CorePool** holder);
void core_pool_reset(CorePool* pool);

// Linear buffers: one block of size + 16 bytes handed out front to back in
// steps of 4; NULL for a size of 0 or less or when the allocator has no room.
// Once full, core_buffer_alloc serves requests with core_alloc blocks that the
// buffer frees with itself.
CorePool* core_buffer_create(int32_t size, MemArena* arena);
void* core_buffer_alloc(int32_t size, CorePool* buffer);

// Images.
CoreImage* core_image_create(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                             CorePool* pool);
CoreImage* core_image_header(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                             void* data, CorePool* pool);
void core_image_release(CoreImage** holder, MemArena* arena);
CoreSize core_get_size(const void* array);
CoreMat* core_matrix_init(CoreMat* matrix, int32_t rows, int32_t cols, int32_t type, void* data,
                          int32_t step);
CoreMat* core_get_matrix(const void* array, CoreMat* header, int32_t* coi_out);
// Element size in bytes of a type code (0 for the invalid depth 7).
int32_t core_elem_size(int32_t type);

// Whole-image helpers.
CoreImage* core_crop(const CoreImage* src, CoreBox box, CorePool* pool);
void core_threshold(const CoreImage* src, CoreImage* dst, int32_t thresh, int32_t maxval);
uint32_t core_isqrt64(uint32_t low, uint32_t high);
// Similar detector candidates {score, x, y, width, height, ...} (int32 each):
// corners within a fifth of a's width and widths within a factor 1.2.
int core_rect_similar(const void* a, const void* b, void* user_data);

// Resizing: interpolation 0 nearest neighbour, anything else bilinear (8-bit, 1-4 channels).
void core_resize(MemArena* arena, const void* src, void* dst, int32_t interpolation);
void core_resize_nn(const unsigned char* src, int32_t src_step, int32_t src_width,
                    int32_t src_height, unsigned char* dst, int32_t dst_step, int32_t dst_width,
                    int32_t dst_height, int32_t elem_size, MemArena* arena);
void core_resize_bilinear_c1(const unsigned char* src, int32_t src_step, int32_t src_width,
                             int32_t src_height, unsigned char* dst, int32_t dst_step,
                             int32_t dst_width, int32_t dst_height, MemArena* arena);
void core_resize_bilinear_c2(const unsigned char* src, int32_t src_step, int32_t src_width,
                             int32_t src_height, unsigned char* dst, int32_t dst_step,
                             int32_t dst_width, int32_t dst_height, MemArena* arena);
void core_resize_bilinear_c3(const unsigned char* src, int32_t src_step, int32_t src_width,
                             int32_t src_height, unsigned char* dst, int32_t dst_step,
                             int32_t dst_width, int32_t dst_height, MemArena* arena);
void core_resize_bilinear_c4(const unsigned char* src, int32_t src_step, int32_t src_width,
                             int32_t src_height, unsigned char* dst, int32_t dst_step,
                             int32_t dst_width, int32_t dst_height, MemArena* arena);

// Integral images of an 8-bit one-channel image into int32 arrays one column
// and one row larger; sqsum may be NULL. Sums wrap modulo 2^32.
void core_integral(const void* src, void* sum, void* sqsum);
int core_integral_8u(const unsigned char* src, int32_t src_step, int32_t* sum, int32_t sum_step,
                     int32_t* sqsum, int32_t sqsum_step, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
