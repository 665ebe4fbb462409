// The project engine's page render: an A4 page at 300 dpi (2,480 × 3,508
// pixels: four 12-megapixel JPEGs under picture masks, two text blocks),
// beside the same drawing done directly with cairo and pango (libjpeg-turbo
// at the same DCT scale, the same matrices) in the same run; the 180 × 180
// preview of that page beside the direct drawing from 1/8 decodes; and the
// second render with a warm picture cache. Prints times, ratios and peak
// memory (the rise of the resident high-water mark during each step).
#include <cairo.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"

namespace {

using namespace PubVorPE;
namespace fs = std::filesystem;

constexpr int kPageW = 2480, kPageH = 3508;
// 4:3, the same shape as the kLayerW by kLayerH picture layer, so the photographs are drawn
// without distortion.
constexpr int kPhotoW = 4000, kPhotoH = 3000;

// Looks up one line of the process status by its prefix and returns its figure in kB, or 0 when no
// line matches. The prefix must take in the colon, so that only blanks stand before the number.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

struct Result {
  double seconds = 0;
  long peakKb = 0;
};

// Best of three (each prepared by `before`), with the peak of the first run.
Result Time(const std::function<void()>& step, const std::function<void()>& before = [] {}) {
  Result best{1e9, 0};
  for (int i = 0; i < 3; ++i) {
    // Runs ahead of the reset and the clock, so its cost shows in neither figure. It runs before
    // all three repetitions; clearing a cache just once would leave the second and third run warm,
    // and the best time would be a warm one.
    before();
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const long rss = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    step();
    best.seconds = std::min(best.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Only the first run counts for memory: later ones can draw on pages the allocator has kept,
    // and would show a smaller rise.
    if (i == 0) best.peakKb = StatusKb("VmHWM:") - rss;
  }
  return best;
}

// ---- Fixtures ----
bool WritePicture(const fs::path& path, int w, int h, int format, const std::function<void(int, int, uint8_t*)>& bgr) {
  // Builds a picture of one layer from a pixel callback and exports it as JPEG or PNG. The
  // callback fills three bytes, blue first, for one pixel at a time.
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) bgr(x, y, &row[static_cast<size_t>(x) * 3]);
    // Hands over a strip one pixel high, y to y + 1, so a single row buffer serves the whole
    // picture.
    lumoSetLayerBits(row.data(), layer, LumoRect{0, y, w, y + 1}, w * 3, -1);
  }
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &w, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &h, 4, 0);
  LUMO_FILE_RECORD file{};
  // copy() adds no terminator; the zero-initialised record supplies it. Longer paths are cut at
  // 259 characters.
  path.wstring().copy(file.path, 259);
  LUMO_JPEG_OPTIONS jpeg{0, 90};
  int32_t png[2] = {0, 0};
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = format;
  // The options pointer has to match the format: the JPEG record for JPEG, the pair of integers
  // otherwise.
  request.formatOptions = format == LUMO_FORMAT_JPEG ? static_cast<const void*>(&jpeg) : png;
  // Zero means success. The result is kept so that the picture is destroyed on failure too.
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

struct Photo {
  double cx, cy;  // the centre on the paper
};
// Two columns at 1240 - 600 and 1240 + 600, symmetrical about the middle of the paper. The centres
// lie 1200 and 1300 apart, more than kPhotoSide, so the objects do not overlap.
const Photo kPhotos[4] = {{640, 900}, {1840, 900}, {640, 2200}, {1840, 2200}};
constexpr double kPhotoSide = 1150;                   // the object, paper units
constexpr double kLayerW = 1.0, kLayerH = 0.75;       // of the object
// Smaller than the layer both ways, 1058 x 805 within 1150 x 862.5, so the mask's square lies
// inside the photograph.
constexpr double kMaskW = 0.92, kMaskH = 0.7;
// A text box by its centre and size in paper pixels. `height` is the font size that DrawDirect
// sets; `w` is also its wrapping width.
struct TextBlock {
  double cx, cy, w, h;
  int height;
  const char* text;
};
const TextBlock kTexts[2] = {
    {1240, 3080, 2100, 260, 64,
     "Summer at the lake: long evenings on the jetty, the boat we finally repaired, and a storm that came over the "
     "hills faster than anyone expected."},
    {1240, 3330, 2100, 120, 40, "Printed with love - page 12 of 48"},
};

std::string ProjectXml(const fs::path& folder) {
  // Positions count from the middle of the paper and are divided by its height. Photo 0 at (640,
  // 900) becomes x = (640 - 1240) / 3508 = -0.1710 and y = (900 - 1754) / 3508 = -0.2434, with a
  // side of 1150 / 3508 = 0.3278.
  const double u = kPageH;  // ScalMode 1: one page unit is the paper height
  std::string xml = "<vortalpe version=\"1\"><page id=\"a4\" width=\"" + std::to_string(kPageW) + "\" height=\"" +
                    std::to_string(kPageH) + "\" scal=\"1\">";
  char buffer[1024];
  for (int i = 0; i < 4; ++i) {
    // %.17g carries a double through text without loss, so both drawings start from the same
    // positions. The element, with its two file paths, has to fit the 1024 bytes, as snprintf cuts
    // what is longer.
    std::snprintf(buffer, sizeof buffer,
                  "<object id=\"photo%d\"><t x=\"%.17g\" y=\"%.17g\" w=\"%.17g\" h=\"%.17g\"/>"
                  "<layer kind=\"200\" file=\"%s\"><t w=\"%g\" h=\"%g\"/></layer>"
                  "<mask kind=\"400\" file=\"%s\"><t w=\"%g\" h=\"%g\"/></mask></object>",
                  i, (kPhotos[i].cx - kPageW / 2.0) / u, (kPhotos[i].cy - kPageH / 2.0) / u, kPhotoSide / u,
                  kPhotoSide / u, (folder / ("photo" + std::to_string(i) + ".jpg")).c_str(), kLayerW, kLayerH,
                  (folder / "mask.png").c_str(), kMaskW, kMaskH);
    xml += buffer;
  }
  for (int i = 0; i < 2; ++i) {
    // The object is one paper pixel in size (1 / u); the box's real width and height travel as
    // whole numbers in `tk`. The text goes in unescaped, so kTexts must not contain "<" or "&".
    std::snprintf(buffer, sizeof buffer,
                  "<object id=\"text%d\"><t x=\"%.17g\" y=\"%.17g\" w=\"%.17g\" h=\"%.17g\"/>"
                  "<layer kind=\"201\" tk=\"22:1;24:%d;26:%d;\"><t/><text>%s</text></layer></object>",
                  i, (kTexts[i].cx - kPageW / 2.0) / u, (kTexts[i].cy - kPageH / 2.0) / u, 1 / u, 1 / u,
                  static_cast<int>(kTexts[i].w), static_cast<int>(kTexts[i].h), kTexts[i].text);
    xml += buffer;
  }
  return xml + "</page></vortalpe>";
}

// ---- The direct drawing ----
struct JpegError {
  // Must stay the first member: the error handler gets a pointer to `mgr` and casts it to the
  // whole JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Decodes a JPEG at 1/denom of its size into a new cairo surface, which the caller destroys.
cairo_surface_t* DecodeJpeg(const fs::path& path, int denom) {
  const std::string bytes = *zx::ReadWholeFile(path);
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  // libjpeg's own handler would end the process. It is replaced before the decompressor is
  // created, since that call can already report an error.
  error.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  cairo_surface_t* surface = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // The scale and colour space count only if set between reading the header and starting the
  // decompression.
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denom);
  info.out_color_space = JCS_EXT_BGRX;  // cairo's RGB24 in memory order
  jpeg_start_decompress(&info);
  // output_width and output_height are final only after the start: 4000 x 3000 at a denominator of
  // 8 gives 500 x 375.
  surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                       static_cast<int>(info.output_height));
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  while (info.output_scanline < info.output_height) {
    // libjpeg writes straight into the surface's memory, row by row at cairo's stride, so no
    // second copy of the picture is needed.
    JSAMPROW row = data + static_cast<ptrdiff_t>(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Tells cairo that the pixels were changed behind its back.
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Turns a grey picture into a coverage mask by taking the second-lowest byte, green, of each
// 32-bit pixel; in a grey picture the three channels are equal. It relies on cairo loading the PNG
// with four bytes a pixel. The caller owns the result.
cairo_surface_t* GreyPngToA8(const fs::path& path) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  const unsigned char* in = cairo_image_surface_get_data(png);
  unsigned char* out = cairo_image_surface_get_data(a8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[y * cairo_image_surface_get_stride(a8) + x] =
          static_cast<unsigned char>(reinterpret_cast<const uint32_t*>(in + y * cairo_image_surface_get_stride(png))[x] >> 8);
  cairo_surface_mark_dirty(a8);
  cairo_surface_destroy(png);
  return a8;
}

// The smallest DCT scale (1, 2, 4, 8) that still covers the drawn size.
int DenomFor(double drawnW, double drawnH) {
  // A full page draws a photograph 1150 x 862.5: half size, 2000 x 1500, covers that but a
  // quarter, 1000 x 750, does not, so the result is 2. For the preview it is about 59 x 44, and
  // the loop runs on to its limit of 8.
  int d = 1;
  while (d < 8 && std::ceil(kPhotoW / (2.0 * d)) >= drawnW && std::ceil(kPhotoH / (2.0 * d)) >= drawnH) d *= 2;
  return d;
}

// Draws the page into `bgr`, which must already hold `height` rows of the padded width. The mask,
// photographs and fonts are set up anew on every call, so the time includes decoding, as it does
// for a render from a cold cache.
void DrawDirect(const fs::path& folder, double zoom, int width, int height, std::vector<uint8_t>& bgr) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_surface_t* mask = GreyPngToA8(folder / "mask.png");
  for (int i = 0; i < 4; ++i) {
    const double side = kPhotoSide * zoom;
    cairo_surface_t* photo =
        DecodeJpeg(folder / ("photo" + std::to_string(i) + ".jpg"), DenomFor(side * kLayerW, side * kLayerH));
    // The group only as large as the mask's square.
    cairo_save(cr);
    cairo_rectangle(cr, (kPhotos[i].cx - kPhotoSide * kMaskW / 2) * zoom, (kPhotos[i].cy - kPhotoSide * kMaskH / 2) * zoom,
                    side * kMaskW, side * kMaskH);
    cairo_clip(cr);
    // cairo sizes a group by the current clip. With the clip set first, the temporary surface at
    // zoom 1 is about 1058 x 805 and not the whole 2480 x 3508 page.
    cairo_push_group(cr);
    cairo_save(cr);
    // The steps act on a pixel from the last to the first: shrink the photograph to a unit square,
    // centre it on the origin, scale it to the layer and move it to its place. At zoom 1 the top
    // left corner of photo 0 lands at (640 - 575, 900 - 431.25) = (65, 468.75).
    cairo_translate(cr, kPhotos[i].cx * zoom, kPhotos[i].cy * zoom);
    cairo_scale(cr, side * kLayerW, side * kLayerH);
    cairo_translate(cr, -0.5, -0.5);
    cairo_scale(cr, 1.0 / cairo_image_surface_get_width(photo), 1.0 / cairo_image_surface_get_height(photo));
    cairo_pattern_t* p = cairo_pattern_create_for_surface(photo);
    cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
    // Repeats the edge pixels outwards; otherwise the bilinear filter would mix transparency into
    // the photograph's rim.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(photo), cairo_image_surface_get_height(photo));
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    cairo_restore(cr);
    // The save and restore inside the group must balance before this call, which brings back the
    // state from before the push.
    cairo_pattern_t* content = cairo_pop_group(cr);
    cairo_save(cr);
    // Must come before the translate and scale below. cairo ties a source to the coordinates in
    // force when it is set, so the group stays where it was drawn while the new matrix moves only
    // the mask.
    cairo_set_source(cr, content);
    cairo_translate(cr, kPhotos[i].cx * zoom, kPhotos[i].cy * zoom);
    cairo_scale(cr, side * kMaskW, side * kMaskH);
    // The mask pattern is padded without end, so this clip is what stops it at its own square.
    cairo_rectangle(cr, -0.5, -0.5, 1, 1);
    cairo_clip(cr);
    cairo_translate(cr, -0.5, -0.5);
    cairo_scale(cr, 1.0 / cairo_image_surface_get_width(mask), 1.0 / cairo_image_surface_get_height(mask));
    cairo_pattern_t* m = cairo_pattern_create_for_surface(mask);
    cairo_pattern_set_filter(m, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(m, CAIRO_EXTEND_PAD);
    cairo_mask(cr, m);
    cairo_pattern_destroy(m);
    cairo_restore(cr);
    // The second restore drops the clip set before the group; the next photograph would otherwise
    // be cut by it.
    cairo_restore(cr);
    cairo_pattern_destroy(content);
    cairo_surface_destroy(photo);
  }
  cairo_surface_destroy(mask);
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinted metrics round glyph widths to whole pixels. The layout is made in paper pixels and
  // scaled afterwards, so unrounded widths let the preview break its lines where the full page
  // does.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  for (const TextBlock& t : kTexts) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, t.text, -1);
    PangoFontDescription* d = pango_font_description_from_string("sans-serif");
    // An absolute size is in device units and not points, so no screen resolution enters: 64
    // becomes 64 * PANGO_SCALE.
    pango_font_description_set_absolute_size(d, t.height * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_width(layout, static_cast<int>(t.w * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    cairo_save(cr);
    cairo_scale(cr, zoom, zoom);
    cairo_translate(cr, t.cx, t.cy);
    // The box around the translated origin; lines that run below it are cut. The first block's top
    // left corner is at (1240 - 1050, 3080 - 130) = (190, 2950).
    cairo_rectangle(cr, -t.w / 2, -t.h / 2, t.w, t.h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, -t.w / 2, -t.h / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
  }
  g_object_unref(context);
  cairo_destroy(cr);
  // Pending drawing has to be finished before the pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Rows are padded to a multiple of 4 bytes: 2480 pixels take 7440 as they are, while 127 pixels
  // take 381, padded to 384.
  const int outStride = (width * 3 + 3) & ~3;
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    uint8_t* out = bgr.data() + static_cast<size_t>(y) * outStride;
    for (int x = 0; x < width; ++x, out += 3) {
      // RGB24 keeps blue in the low byte, then green and red; the unused top byte is dropped.
      out[0] = static_cast<uint8_t>(in[x]);
      out[1] = static_cast<uint8_t>(in[x] >> 8);
      out[2] = static_cast<uint8_t>(in[x] >> 16);
    }
  }
  cairo_surface_destroy(surface);
}

// Renders through the engine with the same buffer layout as DrawDirect, so that MeanDifference can
// compare byte by byte. `bgr` must have its full size beforehand. Render reports success with 1.
bool RenderOurs(IPage* page, double zoom, int width, int height, std::vector<uint8_t>& bgr) {
  tagPeRenderTarget target;
  target.pixels = bgr.data();
  target.stride = (width * 3 + 3) & ~3;
  target.rect = {0, 0, width, height};
  tagPeRenderRequest request;
  request.zoomX = request.zoomY = zoom;
  request.drawn = {0, 0, width, height};
  request.target = &target;
  return page->Render(&request) == 1;
}

// Averages the absolute difference over the whole buffer, row padding included: 0 for equal
// buffers, at most 255. `b` must be at least as long as `a`, and `a` must not be empty.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("vortalpe_render_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::printf("writing four %d x %d JPEGs and a mask...\n", kPhotoW, kPhotoH);
  for (int i = 0; i < 4; ++i)
    WritePicture(folder / ("photo" + std::to_string(i) + ".jpg"), kPhotoW, kPhotoH, LUMO_FORMAT_JPEG,
                 [i](int x, int y, uint8_t* p) {
                   // Gradients with fine detail, so that the JPEG has the weight of a photograph.
                   const uint32_t n = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u + i);
                   // The top four bits of the hash add 0 to 15 of noise to the gradient; the mask
                   // wraps sums above 255.
                   p[0] = static_cast<uint8_t>((x * 255 / kPhotoW + (n >> 28)) & 0xFF);
                   // Shifts green by 40 from one photograph to the next, so the four files differ.
                   p[1] = static_cast<uint8_t>((y * 255 / kPhotoH + i * 40) & 0xFF);
                   p[2] = static_cast<uint8_t>(((x + y) / 40 * 17 + (n >> 29)) & 0xFF);
                 });
  WritePicture(folder / "mask.png", 512, 512, LUMO_FORMAT_PNG, [](int x, int y, uint8_t* p) {
    // 255.5 is the middle of pixels 0 to 511. Dividing by 256 puts the square's sides near -1 and
    // 1, so the test keeps an inscribed disc white and leaves the corners black.
    const double dx = (x - 255.5) / 256, dy = (y - 255.5) / 256;
    const uint8_t v = dx * dx + dy * dy <= 1 ? 255 : 0;
    p[0] = p[1] = p[2] = v;
  });
  zx::ReplaceFileAtomically(folder / "page.prj", vortalpe::FileFromXml(ProjectXml(folder)));

  IPeEngine* engine = nullptr;
  VorPE_CreateProject(&CLSID_VortalPE, &engine);
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath((folder / "page.prj").wstring().c_str());
  IProject* project = engine->Open(ref);
  Lumo0FSRRelease(ref);
  if (!project) return 1;
  IPage* page = project->GetPage(0);
  // A cap of 0 leaves the cache no room for pictures; the second call gives back 256 MiB, so that
  // the render can use the cache again.
  auto coldCache = [&] {
    engine->SetPictureCacheCap(0);
    engine->SetPictureCacheCap(int64_t{256} << 20);
  };

  // 7440 bytes a row by 3508 rows, about 26 MB for each buffer, allocated before the runs and so
  // outside their peaks.
  std::vector<uint8_t> ours(static_cast<size_t>((kPageW * 3 + 3) & ~3) * kPageH);
  std::vector<uint8_t> direct(ours.size());
  const Result ourFull = Time([&] { RenderOurs(page, 1.0, kPageW, kPageH, ours); }, coldCache);
  const Result directFull = Time([&] { DrawDirect(folder, 1.0, kPageW, kPageH, direct); });
  // No preparation here: the pictures left by the last cold render are what makes this one warm.
  // DrawDirect in between does not touch the engine.
  const Result warm = Time([&] { RenderOurs(page, 1.0, kPageW, kPageH, ours); });
  const double fullDifference = MeanDifference(ours, direct);

  // The 180 × 180 preview: the page fitted by its height.
  const double zoom = 180.0 / kPageH;
  // 2480 * 180 / 3508 is 127.25, rounded to 127 pixels.
  const int pw = static_cast<int>(std::floor(kPageW * zoom + 0.5)), ph = 180;
  std::vector<uint8_t> ourPreview(static_cast<size_t>((pw * 3 + 3) & ~3) * ph), directPreview(ourPreview.size());
  const Result ourSmall = Time([&] { RenderOurs(page, zoom, pw, ph, ourPreview); }, coldCache);
  const Result directSmall = Time([&] { DrawDirect(folder, zoom, pw, ph, directPreview); });
  int64_t cached = 0;
  // Read after the preview runs, which began with the cap at 0, so the figure does not include the
  // full-page pictures.
  engine->GetPictureCacheStats(&cached, nullptr);

  std::printf("A4 page at 300 dpi (%d x %d), cold cache: ours %.1f ms (peak +%ld KiB), direct cairo+pango %.1f ms "
              "(peak +%ld KiB); speed ratio (direct / ours) %.2f (goal >= 0.8); mean pixel difference %.2f\n",
              kPageW, kPageH, ourFull.seconds * 1e3, ourFull.peakKb, directFull.seconds * 1e3, directFull.peakKb,
              directFull.seconds / ourFull.seconds, fullDifference);
  // There is no warm figure for the direct side, so its full cold time is divided by the warm one.
  std::printf("second render, warm cache: ours %.1f ms (peak +%ld KiB); direct (cold, it has no cache) / ours %.2f\n",
              warm.seconds * 1e3, warm.peakKb, directFull.seconds / warm.seconds);
  std::printf("180 x 180 preview (%d x %d), cold cache: ours %.2f ms (peak +%ld KiB), direct from 1/8 decodes %.2f ms "
              "(peak +%ld KiB); speed ratio (direct / ours) %.2f (goal >= 0.8); mean pixel difference %.2f; "
              "cache now %lld KiB\n",
              pw, ph, ourSmall.seconds * 1e3, ourSmall.peakKb, directSmall.seconds * 1e3, directSmall.peakKb,
              directSmall.seconds / ourSmall.seconds, MeanDifference(ourPreview, directPreview),
              static_cast<long long>(cached / 1024));
  // Released from the inside out: the page, its project, then the engine.
  page->Release();
  project->Release();
  engine->Release();
  fs::remove_all(folder);
  return 0;
}
