// The family's built-in templates: one 8-bit channel each, rows of width
// bytes. All but the blush are generated at build time from their shape
// descriptions.
#ifndef COLOURMAKEUP_ZFMTEMPLATES_H
#define COLOURMAKEUP_ZFMTEMPLATES_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open eye, 200 x 86: 255 between the lids; anchors L, U, R, D.
extern const uint8_t EyeShadowTemplate[200 * 86];
extern const fcx_point EyeShadowTemplatePoints[4];
// Both lips, 120 x 95: 255 inside, the enclosed opening 0; anchors T0..T5.
extern const uint8_t LipTemplate[120 * 95];
extern const fcx_point LipTemplatePoints[6];

extern const uint8_t fmBlushTemplate[20 * 19];
extern const fcx_point fmBlushAnchors[3];
extern const uint8_t fmLidTemplate[104 * 52];
extern const fcx_point fmLidAnchors[2];
extern const uint8_t fmShimmerTemplate[256 * 184];
extern const fcx_point fmShimmerAnchors[2];
extern const uint8_t fmUpperLashTemplate[184 * 66];
extern const fcx_point fmUpperLashAnchors[3];
extern const uint8_t fmLowerLashTemplate[160 * 44];
extern const fcx_point fmLowerLashAnchors[3];
extern const uint8_t fmUpperLineTemplate[200 * 70];
extern const fcx_point fmUpperLineAnchors[3];
extern const uint8_t fmLowerLineTemplate[92 * 30];
extern const fcx_point fmLowerLineAnchors[3];
// Iris pattern, 256 x 256: 0 = full colour, 255 = none (pupil and outside).
extern const uint8_t fmIrisTexture[256 * 256];
// Outline, 256 x 256, blue, green, red bytes: white outside the circle, dark
// along its rim, light toward the centre.
extern const uint8_t fmOutlineTexture[256 * 256 * 3];

#ifdef __cplusplus
}
#endif

#endif
