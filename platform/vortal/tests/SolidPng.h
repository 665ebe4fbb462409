// One-colour PNG files as another program would write them, for tests.
#pragma once

#include <cairo.h>

#include <filesystem>

namespace zx::vortal::test {

inline void WriteSolidPng(const std::filesystem::path& file, int width, int height, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

}  // namespace zx::vortal::test
