// Block kernels under the texture pass of skin smoothing and the eye-shine
// code: 8 x 8 statistics, matching costs, weighted accumulation of candidate
// blocks and the blend of their mean. Unsigned kernels take type 0x10
// samples, the S kernels signed 0x110 samples. Fast paths read four samples
// at a time when the pointers are 4-aligned and give exactly the byte
// paths' results. Costs are D * D >> 6 of a sum of absolute differences D.
// Accumulators are in row order; "16-bit lanes" keep two samples in one
// 32-bit word, the lower-numbered sample in the low half.
#ifndef COMMON_LIKERNELS_H
#define COMMON_LIKERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Statistics and costs.
void liBlockMeanVar8(const uint8_t* block, int32_t pitch, int32_t* sum, int32_t* spread);
void liBlockStats8(const uint8_t* block, int32_t pitch, int32_t* sum, int32_t* spread, int32_t type);
int32_t liBlockSAD8(const uint8_t* a, int32_t pitch_a, const uint8_t* b, int32_t pitch_b);
int32_t liBlockSADAny8(const uint8_t* a, int32_t pitch_a, const uint8_t* b, int32_t pitch_b);
int32_t liBlockSADS8x(const uint8_t* a, int32_t pitch_a, const uint8_t* b, int32_t pitch_b);
int32_t liBlockSADS8(const uint8_t* a, int32_t pitch_a, const uint8_t* b, int32_t pitch_b);
int32_t liBlockSADType(const uint8_t* a, int32_t pitch_a, const uint8_t* b, int32_t pitch_b, int32_t type);

// Gradients: the block against itself shifted by one sample; they read one
// sample beyond each side. V and H return costs, D and AD plain sums.
void liBlockGradV8(const uint8_t* block, int32_t pitch, int32_t* up, int32_t* down);
void liBlockGradH8(const uint8_t* block, int32_t pitch, int32_t* left, int32_t* right);
void liBlockGradD8(const uint8_t* block, int32_t pitch, int32_t* up_left, int32_t* down_right);
void liBlockGradAD8(const uint8_t* block, int32_t pitch, int32_t* up_right, int32_t* down_left);
void liBlockGradVS8(const uint8_t* block, int32_t pitch, int32_t* up, int32_t* down);
void liBlockGradHS8(const uint8_t* block, int32_t pitch, int32_t* left, int32_t* right);
void liBlockGradDS8(const uint8_t* block, int32_t pitch, int32_t* up_left, int32_t* down_right);
void liBlockGradADS8(const uint8_t* block, int32_t pitch, int32_t* up_right, int32_t* down_left);

// Accumulation of a candidate with weight w (1..16).
void liBlockAccumulate(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n);
void liBlockAccumulate8(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w);
void liBlockAccumulateS16(int16_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n);
void liBlockAccumulateS32(int32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n);
void liBlockAccumulatePacked4(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w);
void liBlockAccumulatePacked8(uint32_t* acc, const uint8_t* a, int32_t pitch, int32_t wa, const uint8_t* b,
                              int32_t wb);

// Blend of the mean m of the accumulators (weight sum W) with the block's
// own samples p by the keep factor a (0..256), written to dst.
void liBlockBlendMean(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                      int32_t dst_pitch, const uint32_t* acc);
void liBlockBlendMeanFast8(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, uint8_t* dst,
                           int32_t dst_pitch, const uint32_t* acc);
void liBlockBlendMean8(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, uint8_t* dst,
                       int32_t dst_pitch, const uint32_t* acc);
void liBlockBlendMeanS16(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                         int32_t dst_pitch, const int16_t* acc);
void liBlockBlendMeanS8(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                        int32_t dst_pitch, const int32_t* acc);
// dst (8 x 8) blended by a with the 2x enlargement of 4 x 4 coarse samples
// (the coarse row and column after them are read too).
void liBlockBlend2x4(const uint8_t* coarse, int32_t coarse_pitch, uint8_t* dst, int32_t dst_pitch, int32_t a);

// n 16-bit accumulators become n 32-bit ones in place, last to first.
void liWidenS16(void* acc, int32_t n);
void liWidenU16(void* acc, int32_t n);

// The eye-shine dispatchers, by block size.
void liBlockAccumulatePairN(uint32_t* acc, const uint8_t* a, int32_t pitch_a, int32_t wa, const uint8_t* b,
                            int32_t pitch_b, int32_t wb, int32_t n);
void liBlockAccumulateN(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n);
void liBlockBlendMeanN(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                       int32_t dst_pitch, const uint32_t* acc);

#ifdef __cplusplus
}
#endif

#endif
