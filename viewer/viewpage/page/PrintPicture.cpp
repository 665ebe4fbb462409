/*
 * Turns a 24-bit picture into a one-page PDF with cairo and hands that file to CUPS as a print
 * job. PrintPicture runs the whole path: WritePicturePage draws the page into a temporary file,
 * SubmitPrint queues it, and the file is removed whether or not the job was taken. The paper is
 * passed around as an index into one table, which gives both the page size for drawing and the
 * media name for CUPS, so the two agree.
 */
#include "page/PrintPicture.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/Folders.h"
#include "util/PzDib.h"

namespace viewpage {

namespace {

// A quarter inch of paper left around the picture, as photo printers keep.
constexpr double kMarginPt = 18;
constexpr double kDotsPerInch = 300;

}  // namespace

const std::vector<PaperSize>& PaperSizes() {
  static const std::vector<PaperSize> papers = {
      {L"A4", "iso_a4_210x297mm", 595.28, 841.89},
      {L"Letter", "na_letter_8.5x11in", 612, 792},
      {L"6寸 (4×6英寸)", "na_index-4x6_4x6in", 288, 432},
  };
  return papers;
}

std::vector<std::string> ListPrinters(std::string* defaultPrinter) {
  if (defaultPrinter) defaultPrinter->clear();
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance) continue;  // one line per queue
    names.emplace_back(dests[i].name);
    if (dests[i].is_default && defaultPrinter) *defaultPrinter = dests[i].name;
  }
  // The names were copied into strings above, because this call frees the array they point into.
  cupsFreeDests(count, dests);
  return names;
}

bool WritePicturePage(IPzDib* picture, const PaperSize& paper, bool landscape, const std::filesystem::path& pdf) {
  const BITMAPINFOHEADER* h = picture ? picture->GetBitmapInfoHeader() : nullptr;
  // The copy loop below reads three bytes per pixel, so other depths are refused. A negative
  // height is valid and only says that the top row is stored first.
  if (!h || h->biBitCount != 24 || h->biWidth <= 0 || h->biHeight == 0) return false;
  const int w = h->biWidth, rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const bool topDown = h->biHeight < 0;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, rows);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return false;
  }
  // Cairo needs a flush before its pixels are written directly and a mark-dirty afterwards, or it
  // may go on using stale contents.
  cairo_surface_flush(image);
  unsigned char* out = cairo_image_surface_get_data(image);
  const int outStride = cairo_image_surface_get_stride(image);
  const unsigned char* bits = picture->GetBits();
  const int stride = picture->GetStride();
  for (int y = 0; y < rows; ++y) {
    // With a positive height the last stored row is the top one: in a 100-row picture, output row
    // 0 is read from stored row 99.
    const unsigned char* src = bits + static_cast<size_t>(topDown ? y : rows - 1 - y) * stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * outStride);
    // Stored bytes run blue, green, red, while cairo wants one word with red highest: bytes 10 20
    // 30 (hex) become 0x00302010.
    for (int x = 0; x < w; ++x, src += 3) dst[x] = (uint32_t{src[2]} << 16) | (uint32_t{src[1]} << 8) | src[0];
  }
  cairo_surface_mark_dirty(image);

  const double pw = landscape ? paper.height : paper.width, ph = landscape ? paper.width : paper.height;
  // Points per picture pixel, the tighter side deciding. For 6000x4000 on landscape A4 the width
  // gives 805.89 / 6000 = 0.1343 and the height 559.28 / 4000 = 0.1398, so 0.1343 is used. Small
  // pictures are enlarged by the same rule.
  const double s = std::min((pw - 2 * kMarginPt) / w, (ph - 2 * kMarginPt) / rows);
  // A printer shows no more than 300 dots an inch: a larger picture is
  // reduced to that first, which keeps the job small.
  const int tw = static_cast<int>(std::ceil(w * s * kDotsPerInch / 72)),
            th = static_cast<int>(std::ceil(rows * s * kDotsPerInch / 72));
  // The 6000x4000 example needs only 3358x2239 dots, so it is reduced. A 3000x2000 picture needs
  // the same dots, has fewer, and is left alone.
  if (tw < w && th < rows && tw > 0 && th > 0) {
    cairo_surface_t* reduced = cairo_image_surface_create(CAIRO_FORMAT_RGB24, tw, th);
    cairo_t* rc = cairo_create(reduced);
    cairo_scale(rc, static_cast<double>(tw) / w, static_cast<double>(th) / rows);
    cairo_set_source_surface(rc, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(rc), CAIRO_FILTER_GOOD);
    cairo_paint(rc);
    cairo_destroy(rc);
    // A failed reduction is not an error: the full-size image is kept and printed instead.
    if (cairo_surface_status(reduced) == CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      image = reduced;
    } else {
      cairo_surface_destroy(reduced);
    }
  }
  const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
  cairo_surface_t* page = cairo_pdf_surface_create(pdf.c_str(), pw, ph);
  cairo_t* cr = cairo_create(page);
  // The offset comes before the scale so that it counts in points. Dividing by the kept image's
  // own size in the scale makes the printed size w * s by rows * s, reduced or not.
  cairo_translate(cr, (pw - w * s) / 2, (ph - rows * s) / 2);
  cairo_scale(cr, s * w / iw, s * rows / ih);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishing writes out the rest of the PDF, so the surface's status is read only after it; that
  // is where a failed write shows.
  cairo_surface_finish(page);
  const bool written = cairo_surface_status(page) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(page);
  cairo_surface_destroy(image);
  return drawn && written;
}

int SubmitPrint(const PrintChoice& choice, const std::filesystem::path& pdf, const std::string& title,
                std::string* error) {
  if (choice.printer.empty() || choice.paper >= PaperSizes().size()) {
    if (error) *error = "no printer";
    return 0;
  }
  cups_option_t* options = nullptr;
  int n = cupsAddOption("media", PaperSizes()[choice.paper].media, 0, &options);
  // Each call returns the new option count and may move the array, so both are carried on to the
  // next call and to the final free.
  n = cupsAddOption("copies", std::to_string(std::clamp(choice.copies, 1, 99)).c_str(), n, &options);
  n = cupsAddOption("document-format", "application/pdf", n, &options);
  const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, choice.printer.c_str(), pdf.c_str(), title.c_str(), n, options);
  cupsFreeOptions(n, options);
  if (job <= 0 && error) *error = cupsLastErrorString() ? cupsLastErrorString() : "print failed";
  return job > 0 ? job : 0;
}

int PrintPicture(IPzDib* picture, const PrintChoice& choice, const std::string& title, std::string* error) {
  if (choice.paper >= PaperSizes().size()) return 0;
  // The process id keeps two running programs from writing to the same file.
  std::filesystem::path pdf = zx::KnownFolder(zx::Folder::Temp) / ("print-" + std::to_string(::getpid()) + ".pdf");
  if (!WritePicturePage(picture, PaperSizes()[choice.paper], choice.landscape, pdf)) {
    if (error) *error = "the page could not be made";
    std::error_code ec;
    std::filesystem::remove(pdf, ec);
    return 0;
  }
  // CUPS has its own copy once the job is taken.
  const int job = SubmitPrint(choice, pdf, title, error);
  std::error_code ec;
  std::filesystem::remove(pdf, ec);
  return job;
}

}  // namespace viewpage
