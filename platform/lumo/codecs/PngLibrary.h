// libpng, loaded by the first PNG read or written rather than with this
// library: a program that opens only JPEGs (a thumbnail) does not pay for
// loading it at start-up. Internal to the codecs.
#pragma once

#include <png.h>

#include <csetjmp>

namespace lumo {

// clang-format off
#define LUMO_PNG_FUNCTIONS(F)                                                                                \
  F(png_create_info_struct) F(png_create_read_struct) F(png_create_write_struct) F(png_destroy_read_struct)  \
  F(png_destroy_write_struct) F(png_error) F(png_get_IHDR) F(png_get_PLTE) F(png_get_channels)               \
  F(png_get_gAMA_fixed) F(png_get_io_ptr) F(png_get_rowbytes) F(png_get_sRGB) F(png_get_tRNS)                \
  F(png_get_valid) F(png_image_begin_read_from_memory) F(png_image_finish_read) F(png_image_free)            \
  F(png_longjmp) F(png_read_info) F(png_read_row) F(png_read_update_info) F(png_set_IHDR) F(png_set_bgr)     \
  F(png_set_expand) F(png_set_gray_to_rgb) F(png_set_interlace_handling) F(png_set_longjmp_fn)               \
  F(png_set_packing) F(png_set_read_fn) F(png_set_scale_16) F(png_set_write_fn) F(png_write_end)             \
  F(png_write_info) F(png_write_row)
// clang-format on

// The entry points the codecs use, under libpng's own names.
struct PngLibrary {
#define LUMO_PNG_FIELD(name) decltype(&::name) name;
  LUMO_PNG_FUNCTIONS(LUMO_PNG_FIELD)
#undef LUMO_PNG_FIELD
};

// Loads libpng on the first call and keeps it to the end of the process;
// null when it cannot be loaded (no PNG is then read or written).
const PngLibrary* LoadPng();

// The loaded library, once LoadPng has given it.
inline const PngLibrary& Libpng() { return *LoadPng(); }

// png_jmpbuf, through the loaded library.
inline jmp_buf& PngJumpBuffer(png_structp png) { return *Libpng().png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)); }

}  // namespace lumo
