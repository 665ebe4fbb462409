// Filters of the image core: one row-buffer engine for separable kernels and
// binary masks (a row pass filters each incoming row into a cyclic buffer of
// kernel-height rows, a column pass combines them), with box and Gaussian
// smoothing, Sobel derivatives, corner eigenvalues, and grey-level erosion.
// Borders are replicated; src and dst may be the same image.
#ifndef FACEFEATURES_COREFILTER_H
#define FACEFEATURES_COREFILTER_H

#include <stdint.h>

#include "facefeatures/ImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Element types of buffered rows.
#define CORE_FILTER_8U 1
#define CORE_FILTER_32S 7
#define CORE_FILTER_32F 9

// Kernel codes (row code in bits 0-7 of the kernel type, column code in bits
// 8-15) and forms (bits 16-19).
#define CORE_KERNEL_NONE 0
#define CORE_KERNEL_SYMMETRIC 1
#define CORE_KERNEL_ANTISYMMETRIC 2
#define CORE_KERNEL_SMOOTH3 5
#define CORE_KERNEL_DIFF3 10
#define CORE_KERNEL_SECOND3 13
#define CORE_KERNEL_SCHARR 17
#define CORE_FORM_BINARY 0
#define CORE_FORM_SEPARABLE 0x10000

// Row-pass modes.
#define CORE_PASS_WHOLE 0
#define CORE_PASS_START 1
#define CORE_PASS_END 2
#define CORE_PASS_ALL 3
#define CORE_PASS_CONTINUE 4

// Smoothing kinds.
#define CORE_BOX_SUM 0
#define CORE_BOX_AVERAGE 1
#define CORE_GAUSSIAN 2
#define CORE_MEDIAN 3
#define CORE_BILATERAL 4

typedef struct CoreFilterState {
  int32_t kw, kh;
  int32_t anchor_x, anchor_y;
  int32_t kernel_type;
  void* kernel0;  // row kernel, or the mask of a binary form
  void* kernel1;  // column kernel, or the complement mask
  int32_t spare;
  double divisor;
  int32_t max_width;
  int32_t data_type;
  int32_t channels;
  int32_t origin;
  char* buffer;
  int32_t buffer_step;
  int32_t buffered;
  char** rows;  // the buffered rows, oldest first
  char* temp;   // scratch for the border extension
  int32_t spare2[2];
} CoreFilterState;

// Separable forms take kw row entries then kh column entries, binary forms
// kw x kh cells; entries are int32 for CORE_FILTER_32S, float otherwise.
// Returns 0 with *state_out set; the data type for an argument out of range,
// -1 when the allocation fails (*state_out NULL).
int32_t core_filter_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t channels,
                                 int32_t kw, int32_t kh, int32_t anchor_x, int32_t anchor_y,
                                 const void* values, int32_t kernel_type, CoreFilterState** state_out);
void core_filter_state_release(CoreFilterState** holder, MemArena* arena);

// Writes the kernel (int32, or float for CORE_FILTER_32F) and returns its
// code, or -1 for an order the taps cannot have. taps -1 is Scharr's.
int32_t core_sobel_kernel(void* values, int32_t order, int32_t taps, int32_t data_type, int32_t origin);
int32_t core_sobel_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t aperture,
                                int32_t origin, int32_t dx, int32_t dy, CoreFilterState** state_out);
int32_t core_smooth_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t channels,
                                 int32_t kw, int32_t kh, int32_t kind, CoreFilterState** state_out);
int32_t core_box_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t size,
                              CoreFilterState** state_out);

// Row passes: src rows in, dst rows out (rows lag by the kernel's lower part
// until the pass ends the image).
void core_box_rows_8u(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                      CoreSize size, CoreFilterState* state, int32_t mode);
void core_box_rows_32f(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                       CoreSize size, CoreFilterState* state, int32_t mode);
void core_gauss_rows_32f(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                         CoreSize size, CoreFilterState* state, int32_t mode);
void core_sobel_rows_8u16s(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                           CoreSize size, CoreFilterState* state, int32_t mode);
void core_filter_nop(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                     CoreSize size, CoreFilterState* state, int32_t mode);

// kind: CORE_BOX_AVERAGE on 8-bit images of 1, 3 or 4 channels; box sum,
// box average and Gaussian on float images. Other kinds and depths leave dst
// unwritten.
void core_smooth(MemArena* arena, const void* src, void* dst, int32_t kind, int32_t size1, int32_t size2);
// dst (float) = the smaller eigenvalue of the gradient structure matrix over
// block x block pixels, scaled by 1 / (255 * (2^(aperture-1))^2 * block^2).
void core_corner_min_eigen(MemArena* arena, const void* src, void* dst, int32_t block, int32_t aperture);

// Structuring elements and erosion.
#define CORE_SHAPE_RECT 0
#define CORE_SHAPE_CROSS 1
#define CORE_SHAPE_ELLIPSE 2
#define CORE_SHAPE_CUSTOM 100

typedef struct CoreStructElem {
  int32_t cols, rows;
  int32_t anchor_x, anchor_y;
  int32_t* values;  // cols x rows cells: -1 in the element, 0 outside
  int32_t shape;
} CoreStructElem;

CoreStructElem* core_struct_elem_create(MemArena* arena, int32_t cols, int32_t rows, int32_t anchor_x,
                                        int32_t anchor_y, int32_t shape, const int32_t* values);
int core_struct_elem_release(CoreStructElem** holder, MemArena* arena);
int32_t core_morph_state_create(MemArena* arena, int32_t width, int32_t data_type, int32_t channels,
                                int32_t cols, int32_t rows, int32_t anchor_x, int32_t anchor_y, int32_t shape,
                                const int32_t* values, CoreFilterState** state_out);
void core_erode_rows_8u(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                        CoreSize size, CoreFilterState* state, int32_t mode);
// 8-bit one-channel src and dst of one size; element NULL is a 3 x 3
// rectangle anchored at its centre.
void core_erode(MemArena* arena, const void* src, void* dst, const CoreStructElem* element, int32_t iterations);

#ifdef __cplusplus
}
#endif

#endif
