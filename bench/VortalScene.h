// The scene both skin-engine benchmarks draw: a 200-control 1024 x 738
// window (colour panels, labels, buttons with 9-slice PNG skins, images) as a
// layout for the engine and as plain cairo + pango drawing over the same files.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zx::bench::vortal {

using Clock = std::chrono::steady_clock;

// kFrames must stay a multiple of the caller's 10 rounds: 60 / 10 gives 6 repaints a round, while
// the rates are worked out from the full 60.
constexpr int kW = 1024, kH = 738, kFrames = 60;

struct SceneControl {
  // Also the index into `kinds` in LayoutXml and the branch in Draw, so the three must agree.
  int kind;  // 0 panel, 1 label, 2 button, 3 image
  int x, y, w, h;
  // 0xAARRGGBB, used by panels alone.
  uint32_t color;
  std::string text;
};

// Draws a skin, a dark frame 4 pixels wide around a lighter middle (16 x 16 in a 24 x 24 picture),
// or else eight vertical stripes, each 20 pixels wide in a picture of 160.
inline void WritePng(const std::filesystem::path& p, int w, int h, bool skin) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  if (skin) {
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.6, 0.8, 1);
    cairo_rectangle(cr, 4, 4, w - 8, h - 8);
    cairo_fill(cr);
  } else {
    for (int i = 0; i < 8; ++i) {
      cairo_set_source_rgb(cr, i / 8.0, 1 - i / 8.0, 0.5);
      cairo_rectangle(cr, i * w / 8.0, 0, w / 8.0, h);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, p.c_str());
  cairo_surface_destroy(s);
}

inline std::vector<SceneControl> Controls() {
  std::vector<SceneControl> v;
  // 20 columns x 10 rows of 48 x 66 cells, kinds in turn.
  for (int i = 0; i < 200; ++i) {
    int col = i % 20, row = i / 20;
    // The last column ends at 8 + 19 * 50 + 46 = 1004 and the last row at 8 + 9 * 72 + 64 = 720,
    // inside the window. The colour comes from the index alone, so repeated calls give the same
    // scene: item 4, a panel, gets 0xFFDDE6C4.
    SceneControl s{i % 4, 8 + col * 50, 8 + row * 72, 46, 64, 0xFF000000u | (uint32_t(i * 2654435761u) & 0xFFFFFF),
           "Item " + std::to_string(i)};
    v.push_back(s);
  }
  return v;
}

// Writes the controls in order, adding the attributes their kind needs. Texts are not escaped, so
// they must not hold quotes, "<" or "&".
inline std::string LayoutXml(const std::vector<SceneControl>& controls) {
  std::string x = "<layout width=\"1024\" height=\"738\">\n";
  char buf[512];
  for (const SceneControl& s : controls) {
    const char* kinds[] = {"panel", "label", "button", "image"};
    std::snprintf(buf, sizeof buf, "<%s left=\"%d\" top=\"%d\" width=\"%d\" height=\"%d\"", kinds[s.kind], s.x, s.y,
                  s.w, s.h);
    x += buf;
    if (s.kind == 0) { std::snprintf(buf, sizeof buf, " background=\"#%08X\"", s.color); x += buf; }
    // Font and size repeat what Reference::Load sets; changing one side alone would make the two
    // drawings differ.
    if (s.kind == 1 || s.kind == 2) x += " text=\"" + s.text + "\" size=\"13\" font=\"DejaVu Sans\"";
    // The slice of 6 is `m` in Draw, and is wide enough to hold the skin's 4-pixel frame.
    if (s.kind == 2) x += " image=\"skin.png\" slice=\"6,6,6,6\" align=\"center\"";
    if (s.kind == 3) x += " image=\"photo.png\"";
    x += "/>\n";
  }
  return x + "</layout>\n";
}

// A fresh folder under /tmp holding the skin, the photo and the layout
// "window.xml"; empty when it cannot be made.
inline std::filesystem::path WriteSceneFiles() {
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/vortal-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  std::filesystem::path dir = tmpl;
  WritePng(dir / "skin.png", 24, 24, true);
  WritePng(dir / "photo.png", 160, 120, false);
  // The stream closes at the end of the statement, so the file is complete when the folder is
  // returned.
  std::ofstream(dir / "window.xml") << LayoutXml(Controls());
  return dir;
}

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- The reference program: plain cairo + pango over the same files ----
struct Reference {
  // Owned by the struct and null until Load, which is to run once and before Frame or Draw. The
  // destructor frees what has been set.
  cairo_surface_t* skin = nullptr;
  cairo_surface_t* photo = nullptr;
  cairo_surface_t* target = nullptr;
  std::vector<SceneControl> controls;
  PangoFontDescription* font = nullptr;

  void Load(const std::filesystem::path& dir) {
    skin = cairo_image_surface_create_from_png((dir / "skin.png").c_str());
    photo = cairo_image_surface_create_from_png((dir / "photo.png").c_str());
    target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    controls = Controls();
    font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
  }
  // Stretches a source rectangle over a destination one. The clip is needed because cairo_paint
  // fills all it may reach, which would include the rest of the picture.
  void Blit(cairo_t* cr, cairo_surface_t* s, double sx, double sy, double sw, double sh, double dx, double dy,
            double dw, double dh) {
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    // The offset brings the source rectangle's corner to the origin, in source pixels since the
    // scale is already in force.
    cairo_set_source_surface(cr, s, -sx, -sy);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  void Text(cairo_t* cr, const SceneControl& s, bool centre) {
    PangoLayout* l = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(l, font);
    pango_layout_set_text(l, s.text.c_str(), -1);
    // Gives the alignment a width to work in; without one, centring would not move a single line.
    pango_layout_set_width(l, s.w * PANGO_SCALE);
    pango_layout_set_alignment(l, centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    int tw, th;
    pango_layout_get_pixel_size(l, &tw, &th);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, s.x, s.y + (s.h - th) / 2.0);
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
  }
  // Repaints the same target; Draw's white fill covers the previous frame.
  void Frame() {
    cairo_t* cr = cairo_create(target);
    Draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
  }
  // The whole scene onto any cairo target.
  void Draw(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const SceneControl& s : controls) {
      if (s.kind == 0) {
        cairo_set_source_rgba(cr, ((s.color >> 16) & 255) / 255.0, ((s.color >> 8) & 255) / 255.0,
                              (s.color & 255) / 255.0, 1);
        cairo_rectangle(cr, s.x, s.y, s.w, s.h);
        cairo_fill(cr);
      } else if (s.kind == 1) {
        Text(cr, s, false);
      } else if (s.kind == 2) {
        double iw = cairo_image_surface_get_width(skin), ih = cairo_image_surface_get_height(skin), m = 6;
        // Four cuts a side give nine pieces. For the skin `sx` is 0, 6, 18, 24, and for item 2 at
        // x = 108 `dx` is 108, 114, 148, 154: corners keep their 6 x 6, while the 12 x 12 middle
        // stretches to 34 x 52.
        double sx[4] = {0, m, iw - m, iw}, sy[4] = {0, m, ih - m, ih};
        double dx[4] = {double(s.x), s.x + m, s.x + s.w - m, double(s.x + s.w)};
        double dy[4] = {double(s.y), s.y + m, s.y + s.h - m, double(s.y + s.h)};
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c)
            Blit(cr, skin, sx[c], sy[r], sx[c + 1] - sx[c], sy[r + 1] - sy[r], dx[c], dy[r], dx[c + 1] - dx[c],
                 dy[r + 1] - dy[r]);
        // After the skin, which would otherwise cover the text.
        Text(cr, s, true);
      } else {
        Blit(cr, photo, 0, 0, cairo_image_surface_get_width(photo), cairo_image_surface_get_height(photo), s.x, s.y,
             s.w, s.h);
      }
    }
  }
  ~Reference() {
    if (font) pango_font_description_free(font);
    for (cairo_surface_t* s : {skin, photo, target})
      if (s) cairo_surface_destroy(s);
  }
};

}  // namespace zx::bench::vortal
