// The eye-shine library's constant data, drawn at build time: the open-eye
// template with its four anchor points and the two running-average weight
// tables (weight kept out of 255, indexed by an absolute sample difference).
#ifndef EYESHINE_EYESHINETABLES_H
#define EYESHINE_EYESHINETABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 256 x 128, pitch 256: 255 inside, 0 outside; non-zero in columns 27-227
// and rows 18-103.
extern const uint8_t EyeTemplate[256 * 128];
// L, U, R, D as x, y pairs.
extern const int32_t EyeTemplatePoints[8];
// First 0 at 244 and 165.
extern const uint8_t ShineWeightsSoft[256];
extern const uint8_t ShineWeightsSteep[256];

#ifdef __cplusplus
}
#endif

#endif
