// The three fast approximations of the fitting and classifier code, from the
// float32 bit patterns with Newton steps in extended precision.
#ifndef FACEFEATURES_FITTING_FASTMATH_H
#define FACEFEATURES_FITTING_FASTMATH_H

#ifdef __cplusplus
extern "C" {
#endif

long double fcx_fast_sqrt(float x);
long double fcx_fast_invsqrt(float x);
long double fcx_fast_recip(float x);

#ifdef __cplusplus
}
#endif

#endif
