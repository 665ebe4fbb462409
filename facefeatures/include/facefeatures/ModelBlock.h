// The model block: the trained tables of fcx, one read-only array compiled
// into the library and read at fixed offsets. fcxmodel writes it at build
// time; all multi-byte values in it are little-endian.
#ifndef FACEFEATURES_MODELBLOCK_H
#define FACEFEATURES_MODELBLOCK_H

#include <stdint.h>

// Packed nose and mouth cascades (the blob of Cascade.h).
#define FCX_MODEL_NOSE_CASCADE 0x186B64
#define FCX_MODEL_MOUTH_CASCADE 0x188DD8
// The eye refinement model and the eye scan cascade.
#define FCX_MODEL_EYE_REFINE 0x1A7580
#define FCX_MODEL_EYE_CASCADE 0x1B9FB4
// 1.15^(i + 3): doubles to six decimals, then 8.24 values truncated.
#define FCX_MODEL_SCALE_DOUBLES 0x1C8974
#define FCX_MODEL_SCALE_FIXED 0x1C8A88
#define FCX_MODEL_SCALE_COUNT 32
// floor(16 * sqrt(i)) for i = 0 .. 255, int32.
#define FCX_MODEL_ISQRT_TABLE 0x1C9838
#define FCX_MODEL_SIZE 0x1C9C38

#ifdef __cplusplus
extern "C" {
#endif

// FCX_MODEL_SIZE bytes.
extern const unsigned char fcx_model_block[];

#ifdef __cplusplus
}
#endif

#endif
