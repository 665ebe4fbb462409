// Whether first-fit would give a run of blocks, judged without taking them.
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

#ifdef __cplusplus
}
#endif

#endif
