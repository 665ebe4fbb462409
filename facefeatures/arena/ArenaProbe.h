// What first-fit would give, judged without taking anything.
#ifndef FACEFEATURES_ARENA_ARENAPROBE_H
#define FACEFEATURES_ARENA_ARENAPROBE_H

#include <stddef.h>

#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// True when arena_block_alloc would give blocks of sizes[0 .. n) taken in
// turn: judged from the first free block that fits sizes[0] alone, which
// must hold them all one after the other. False when that block cannot, or
// for a NULL arena: the answer is then not known, not "no".
int arena_block_would_give(MemArena* arena, const size_t* sizes, int n);

// The payload of the arena's largest free block (what one request can be
// given at most); 0 for a NULL arena or when no block is free.
size_t arena_largest_free(MemArena* arena);

#ifdef __cplusplus
}
#endif

#endif
