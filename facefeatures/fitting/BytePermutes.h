// AVX-512's byte permutes (x86-64 only): picking bytes of a row by index.
#ifndef FACEFEATURES_FITTING_BYTEPERMUTES_H
#define FACEFEATURES_FITTING_BYTEPERMUTES_H

#if defined(__x86_64__)
#include <immintrin.h>
#define FCX_BYTE_PERMUTES_BUILT 1
#define FCX_BYTE_PERMUTES __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace byte_permutes {

inline bool Available() {
  __builtin_cpu_init();  // this may run before the runtime's own start-up code
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

// The mask of a load's first `bytes` bytes (none below 1, all from 64).
inline __mmask64 FirstBytes(int bytes) {
  return bytes >= 64 ? ~__mmask64{0} : bytes <= 0 ? __mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// Bytes at indices 0 .. 127 of the `span` bytes from p (those past span
// read as 0, nothing past them touched).
FCX_BYTE_PERMUTES inline __m512i Pick(const unsigned char* p, int span, __m512i at) {
  return _mm512_permutex2var_epi8(_mm512_maskz_loadu_epi8(FirstBytes(span), p), at,
                                  _mm512_maskz_loadu_epi8(FirstBytes(span - 64), p + 64));
}

}  // namespace byte_permutes
#endif

#endif
