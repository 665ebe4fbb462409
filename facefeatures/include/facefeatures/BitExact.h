// The arithmetic ground rules of the face-feature and skin-retouch code,
// which must reproduce its results to the bit on every build: the
// allocation granule, the identifying values of the records, and the
// floating-point model the code relies on. Targets that include this header
// are built through zx_bit_exact() (wrap-around, no contraction, SSE maths).
#ifndef FACEFEATURES_BITEXACT_H
#define FACEFEATURES_BITEXACT_H

#include <float.h>
#include <stdint.h>

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "float and double must be evaluated in their own precision (build with -msse2 -mfpmath=sse)"
#endif

// Arena blocks and pool requests are laid out in pointer-sized steps, so that
// the pointers the records keep are naturally aligned: 4 bytes in a 32-bit
// build, 8 in a 64-bit one.
#define FCX_GRANULE ((int32_t)sizeof(void*))
#define FCX_ROUND_GRANULE(n) (((n) + (FCX_GRANULE - 1)) & ~(FCX_GRANULE - 1))

// Values that identify records; they stay whatever the pointer size.
#define FCX_CORE_IMAGE_TAG 28
#define FCX_CASCADE_TAG 160
#define FCX_MATRIX_SIGNATURE 0x42420000u
#define FCX_STORAGE_SIGNATURE 0x42890000u
#define FCX_SEQ_SIGNATURE 0x42990000u

// trunc(0.2 w + 0.5) and trunc(1.2 w + 0.5) of the grouping tests, in
// integers: (2w + 5) / 10 and (12w + 5) / 10 are never whole numbers, so the
// double forms, a hair off in the last bit, truncate to the same values.
#define FCX_FIFTH_ROUNDED(w) ((2 * (int32_t)(w) + 5) / 10)
#define FCX_SIX_FIFTHS_ROUNDED(w) ((12 * (int32_t)(w) + 5) / 10)

#endif
