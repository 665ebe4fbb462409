// MemArena: a first-fit block chain inside a buffer the caller owns, through
// which the face-feature and skin-retouch code takes all its working memory.
// A NULL arena means the process heap (malloc and free).
//
// Layout: blocks in address order, each an 8-byte header {int32 payload size,
// int32 used flag} followed by its payload, the chain ended by {-1, 0}.
// Payload sizes and the chain start are multiples of FCX_GRANULE. The arena
// keeps no other state, takes no lock and must be used by one thread at a time.
#ifndef FACEFEATURES_MEMARENA_H
#define FACEFEATURES_MEMARENA_H

#include <stddef.h>
#include <stdint.h>

#include "facefeatures/BitExact.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemArena MemArena;

// Block header of the chain; the payload follows it.
typedef struct MemArenaBlock {
  int32_t size;  // payload bytes; -1 marks the terminator
  int32_t used;  // 0 free, 1 allocated
} MemArenaBlock;

// Formats [buffer, buffer + size) as one free block and the terminator.
// NULL when the buffer is NULL or too small for a block with payload.
MemArena* arena_init(void* buffer, size_t size);

// From the arena, or from malloc/free when the arena is NULL.
void* arena_alloc(MemArena* arena, size_t size);
void arena_free(MemArena* arena, void* ptr);

// First fit; NULL for a NULL arena, a zero size or when no free block fits
// (the chain is then unchanged).
void* arena_block_alloc(MemArena* arena, size_t size);
// Frees the block whose payload is ptr and merges it with free neighbours.
// A pointer that is not the payload of a live block changes nothing.
void arena_block_free(MemArena* arena, void* ptr);

// Fills count bytes with the low byte of value.
void mem_set(void* dst, int32_t value, size_t count);
// Copies count bytes forward (the ranges must not overlap); returns count.
size_t mem_copy(void* dst, const void* src, size_t count);

#ifdef __cplusplus
}
#endif

#endif
