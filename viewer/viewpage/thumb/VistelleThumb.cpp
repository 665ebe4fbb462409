/*
 * Makes the packed thumbnails of the view page's picture strip and lays them out in their grid
 * cells. A thumbnail comes either from a supplied thumbnailer, wrapped as it is, or from the file
 * itself, where a reduced-size libjpeg decode is tried first and the imaging platform's decode
 * second. Both decoders end in the same resample, turn and copy-out step. An item publishes its
 * thumbnail through one atomic pointer that is set once, so loading and drawing may run on
 * different threads. Layout does nothing until that pointer is set.
 */
#include "viewpage/VistelleThumb.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDbg.h"
#include "util/RectGeometry.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Object.h"

namespace viewpage {

namespace {

LumoRect RectOf(void* layer) {
  LumoRect r{};
  // A null layer, or a call that leaves r untouched, gives the zero rectangle, which
  // FinishFromLayer rejects as empty.
  if (layer) lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, sizeof r, 0);
  return r;
}

// The layer resampled to the size and turned; its rows go to `out`.
// The source layer stays the caller's.
bool FinishFromLayer(void* layer, int fitW, int fitH, double turn, ThumbPixels* out) {
  void* sized = CPz4ImgFunc::ResampleLayer(layer, fitW, fitH, 2);
  if (!sized) return false;
  if (turn != 0) {
    void* turned = CPz4ImgFunc::RotateLayer(sized, turn);
    lumoDestroyLayer(sized);
    if (!turned) return false;
    sized = turned;
  }
  // The size is read back from the layer, not taken from fitW and fitH, because a quarter turn
  // swaps the sides.
  const LumoRect r = RectOf(sized);
  ThumbPixels p;
  p.width = r.right - r.left;
  p.height = r.bottom - r.top;
  bool ok = p.width > 0 && p.height > 0;
  if (ok) {
    p.rows.assign(static_cast<size_t>(p.Stride()) * p.height, 0);
    ok = lumoGetLayerBits(p.rows.data(), sized, r, p.Stride()) == 0;
  }
  lumoDestroyLayer(sized);
  // Written on success only, so after a failure the caller can hand the same `out` to another
  // decoder.
  if (ok) *out = std::move(p);
  return ok;
}

// `base` must stay the first member: libjpeg hands back a pointer to it, and the handlers cast
// that pointer to the whole struct to reach `jump`.
struct JpegErrors {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return. This jumps back to the setjmp in RunJpeg,
// which destroys the decompressor and reports failure.
[[noreturn]] void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// A file that ends early decodes as grey rows: treat it as unreadable.
void OnJpegMessage(j_common_ptr info, int level) {
  // Negative levels are warnings, zero and up are trace messages. Any other warning is dropped and
  // decoding goes on.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints to stderr.
void Quiet(j_common_ptr) {}

// Everything longjmp may leave behind lives here, outside the frame it
// returns to.
struct JpegRun {
  // Zeroed, so that jpeg_destroy_decompress finds no memory manager and does nothing if creation
  // itself fails.
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  FILE* file = nullptr;
  std::vector<unsigned char> rows;
  int width = 0, height = 0, stride = 0;
  int orientation = 0;
  int fullW = 0, fullH = 0;
  // Closes the file only; RunJpeg destroys the decompressor itself on each of its ways out.
  ~JpegRun() {
    if (file) std::fclose(file);
  }
};

// Decodes s.file into s.rows as 24-bit BGR, top row first, at the smallest libjpeg scale that
// still covers the fitted size. That fitted size goes to targetW and targetH, and the caller
// resamples down to it. The file must already be open.
bool RunJpeg(JpegRun& s, int fitW, int fitH, int* targetW, int* targetH) {
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = OnJpegError;
  s.errors.base.emit_message = OnJpegMessage;
  s.errors.base.output_message = Quiet;
  // Must be set before the first libjpeg call that can fail, since the handlers jump here. A
  // nonzero return means a jump came back.
  if (setjmp(s.errors.jump)) {
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  jpeg_create_decompress(&s.info);
  jpeg_stdio_src(&s.info, s.file);
  // Has to precede jpeg_read_header, which otherwise skips APP1 and leaves no Exif data in
  // marker_list. 0xFFFF keeps the marker at any length.
  jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  s.fullW = static_cast<int>(s.info.image_width);
  s.fullH = static_cast<int>(s.info.image_height);
  // Other colour spaces, CMYK among them, are refused here, and LoadFromFile then turns to the
  // platform decoder.
  const bool plain = s.info.jpeg_color_space == JCS_YCbCr || s.info.jpeg_color_space == JCS_GRAYSCALE ||
                     s.info.jpeg_color_space == JCS_RGB;
  // Multiplied in 64 bits: 60000 x 60000 is 3.6 billion, more than an int holds.
  if (!plain || int64_t{s.fullW} * s.fullH > lumo::kMaxPixels) {
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  // A file may hold several APP1 markers, XMP for one. Those without a usable orientation give 0
  // and the search goes on.
  for (jpeg_saved_marker_ptr m = s.info.marker_list; m && !s.orientation; m = m->next)
    if (m->marker == JPEG_APP0 + 1) s.orientation = ExifOrientation(m->data, m->data_length);
  RT::GetFitInSize(fitW, fitH, s.fullW, s.fullH, *targetW, *targetH);
  s.info.scale_num = static_cast<unsigned>(JpegScaleEighths(s.fullW, s.fullH, *targetW, *targetH));
  s.info.scale_denom = 8;
  s.info.out_color_space = JCS_EXT_BGR;
  s.info.dct_method = JDCT_ISLOW;
  // Progressive files keep every coefficient in memory: bound it as the
  // imaging platform does.
  s.info.mem->max_memory_to_use = 1536L * 1024 * 1024;
  // Works out the output size from the scale set above; the row buffer is sized from it, so it
  // must come after the scale and before the allocation.
  jpeg_calc_output_dimensions(&s.info);
  s.width = static_cast<int>(s.info.output_width);
  s.height = static_cast<int>(s.info.output_height);
  // Rows are padded to four bytes: 5 pixels are 120 bits, which gives 16 bytes instead of 15.
  s.stride = ((s.width * 24 + 31) / 32) * 4;
  s.rows.assign(static_cast<size_t>(s.stride) * s.height, 0);
  jpeg_start_decompress(&s.info);
  while (s.info.output_scanline < s.info.output_height) {
    JSAMPROW row = s.rows.data() + static_cast<size_t>(s.info.output_scanline) * s.stride;
    if (jpeg_read_scanlines(&s.info, &row, 1) != 1) {
      jpeg_destroy_decompress(&s.info);
      return false;
    }
  }
  jpeg_finish_decompress(&s.info);
  jpeg_destroy_decompress(&s.info);
  return true;
}

uint32_t Read32(const unsigned char* p, bool little) {
  // Only the top byte needs the cast: shifted by 24 as an int, a value of 128 or more would reach
  // the sign bit.
  return little ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24
                : static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint16_t Read16(const unsigned char* p, bool little) {
  return static_cast<uint16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
}

}  // namespace

// Gives the angle for RotateLayer from the stored, unturned size. Only pictures stored wider than
// high are turned. The result is an angle alone, so 5 shares that of 8, and 7 that of 6.
double UprightTurn(int orientation, int width, int height) {
  if (width <= height) return 0;
  switch (orientation) {
    case 3: return 180;
    case 6:
    case 7: return 270;
    case 5:
    case 8: return 90;
    default: return 0;
  }
}

int ExifOrientation(const unsigned char* app1, size_t size) {
  // 14 bytes are the 6-byte Exif mark and the 8-byte TIFF header, the least that the reads below
  // touch.
  if (!app1 || size < 14 || std::memcmp(app1, "Exif\0\0", 6) != 0) return 0;
  const unsigned char* tiff = app1 + 6;
  const size_t length = size - 6;
  bool little;
  if (std::memcmp(tiff, "II*\0", 4) == 0) little = true;
  else if (std::memcmp(tiff, "MM\0*", 4) == 0) little = false;
  else return 0;
  const uint32_t ifd = Read32(tiff + 4, little);
  // Offsets count from the TIFF header. Subtracting after the first test avoids the wrap that ifd
  // + 2 could have with a huge offset.
  if (ifd > length || length - ifd < 2) return 0;
  const uint16_t entries = Read16(tiff + ifd, little);
  for (uint32_t i = 0; i < entries; ++i) {
    // An entry is 12 bytes: tag 2, type 2, count 4, value 4. With the directory at 8, the first
    // entry is at 10 and its value at 18.
    const size_t at = ifd + 2 + static_cast<size_t>(i) * 12;
    if (at + 12 > length) return 0;
    if (Read16(tiff + at, little) != 0x0112) continue;
    if (Read16(tiff + at + 2, little) != 3) return 0;  // SHORT
    // A SHORT sits in the first two bytes of the value field in either byte order, so a 16-bit
    // read is right for both.
    const int value = Read16(tiff + at + 8, little);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

// Finds the smallest m for which m/8 of the picture covers the fit, so the later resample only
// shrinks. For 4800x3600 into 640x480, m = 1 gives 600x450, too small, and m = 2 gives 1200x900,
// so 2 is returned.
int JpegScaleEighths(int width, int height, int fitW, int fitH) {
  for (int m = 1; m < 8; ++m) {
    // libjpeg-turbo rounds scaled sizes up.
    const int64_t w = (int64_t{width} * m + 7) / 8, h = (int64_t{height} * m + 7) / 8;
    if (w >= fitW && h >= fitH) return m;
  }
  return 8;
}

bool DecodeJpegThumb(const std::wstring& path, int fitW, int fitH, ThumbPixels* out) {
  // On the heap, so its fields keep their values when longjmp returns into RunJpeg.
  auto s = std::make_unique<JpegRun>();
  s->file = std::fopen(zx::ToPath(path).c_str(), "rb");
  if (!s->file) return false;
  int targetW = 0, targetH = 0;
  if (!RunJpeg(*s, fitW, fitH, &targetW, &targetH) || targetW <= 0 || targetH <= 0) return false;
  void* layer = CPz4ImgFunc::BitMap2Layer(s->rows.data(), s->width, s->height, 24);
  if (!layer) return false;
  // The target was fitted before the turn, so a quarter turn stays inside the box only if the box
  // is square, as LoadFromFile passes it.
  const bool ok = FinishFromLayer(layer, targetW, targetH, UprightTurn(s->orientation, s->fullW, s->fullH), out);
  lumoDestroyLayer(layer);
  return ok;
}

bool DecodeThumbByPlatform(const std::wstring& path, int fitW, int fitH, ThumbPixels* out) {
  int width = 0, height = 0;
  if (!CPz4ImgFunc::GetImgFileDimension(path.c_str(), width, height, 0)) return false;
  int32_t targetW = 0, targetH = 0;
  RT::GetFitInSize(fitW, fitH, width, height, targetW, targetH);
  if (targetW <= 0 || targetH <= 0) return false;
  void* picture = CPz4ImgFunc::OpenImgFile(path.c_str(), DEFLATE_LEVEL_0);
  if (!picture) return false;
  bool ok = false;
  // The layer is not destroyed here, and it is used up before the picture it came from is
  // destroyed.
  if (void* layer = lumoGetLayer(picture, 1, nullptr))
    ok = FinishFromLayer(layer, targetW, targetH,
                         UprightTurn(CPz4ImgFunc::GetFileOrientation(picture), width, height), out);
  CPz4ImgFunc::DestroyLumoPicture(picture);
  return ok;
}

}  // namespace viewpage

// ---- CVistelleImgThumb ----

CVistelleImgThumb::CVistelleImgThumb(IPz4ImgThumb* wrapped) : wrapped_(wrapped) {
  // Holds its own reference to the wrapped thumbnail; the getters then forward to it and data_ is
  // not consulted.
  if (wrapped_) wrapped_->AddRef();
  PZDBG::IncreasePair(L"CVistelleImgThumb");
}

CVistelleImgThumb::~CVistelleImgThumb() {
  if (wrapped_) wrapped_->Release();
  PZDBG::DecreasePair(L"CVistelleImgThumb");
}

HRESULT CVistelleImgThumb::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CVistelleImgThumb::AddRef() { return ++refs_; }

uint32_t CVistelleImgThumb::Release() {
  // Kept in a local because no member may be read after the delete.
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

uint32_t CVistelleImgThumb::GetKind() { return wrapped_ ? wrapped_->GetKind() : kThumbPacked; }

void* CVistelleImgThumb::GetData() {
  if (wrapped_) return wrapped_->GetData();
  return data_.empty() ? nullptr : data_.data();
}

uint32_t CVistelleImgThumb::GetSize() {
  return wrapped_ ? wrapped_->GetSize() : static_cast<uint32_t>(data_.size());
}

void CVistelleImgThumb::GetImageSize(int32_t* width, int32_t* height) {
  if (wrapped_) return wrapped_->GetImageSize(width, height);
  if (width) *width = targetWidth_;
  if (height) *height = targetHeight_;
}

void CVistelleImgThumb::LoadFromFile(const wchar_t* path) {
  if (!path || !*path || !filetool::IsFileExist(path)) return;
  viewpage::ThumbPixels pixels;
  bool ok = viewpage::DecodeJpegThumb(path, viewpage::kThumbFit, viewpage::kThumbFit, &pixels) ||
            viewpage::DecodeThumbByPlatform(path, viewpage::kThumbFit, viewpage::kThumbFit, &pixels);
  if (!ok) {
    // With no pixels, the fitted size is still recorded: GetData stays null, but GetImageSize can
    // answer and the cell can be laid out.
    int width = 0, height = 0;
    if (CPz4ImgFunc::GetImgFileDimension(path, width, height, 0))
      RT::GetFitInSize(viewpage::kThumbFit, viewpage::kThumbFit, width, height, targetWidth_, targetHeight_);
    return;
  }
  std::unique_ptr<unsigned char[]> packed(CPz4ImgFunc::AddDibHead(pixels.rows.data(), pixels.width, pixels.height, 1));
  if (!packed) return;
  targetWidth_ = pixels.width;
  targetHeight_ = pixels.height;
  // The 40 bytes are the bitmap header in front of the rows: a stride of 300 and 75 rows make
  // 22540 bytes.
  data_.assign(packed.get(), packed.get() + 40 + static_cast<size_t>(pixels.Stride()) * pixels.height);
}

// ---- CVistelleThumbItem ----

CVistelleThumbItem::CVistelleThumbItem(const std::wstring& path, IVistelleThumbnailer* thumbnailer)
    : path_(path), thumbnailer_(thumbnailer) {}

CVistelleThumbItem::~CVistelleThumbItem() {
  if (CVistelleImgThumb* t = thumb_.exchange(nullptr)) t->Release();
}

namespace {

// Keeps `made` unless another thread set one first.
CVistelleImgThumb* Install(std::atomic<CVistelleImgThumb*>& slot, CVistelleImgThumb* made) {
  // A failed exchange writes the winner into `expected`, so both callers end with the same object.
  // The slot owns the reference; the returned pointer is borrowed.
  CVistelleImgThumb* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made)) return made;
  made->Release();
  return expected;
}

}  // namespace

// Asks the thumbnailer first and decodes the file only if it gives nothing. A thumbnail whose
// decode failed is installed too, so the file is not tried again. The result is 1 in each case.
int CVistelleThumbItem::LoadContent() {
  if (thumb_.load()) return 1;
  if (GetThumbnail()) return 1;
  auto* thumb = new CVistelleImgThumb();
  thumb->LoadFromFile(path_.c_str());
  Install(thumb_, thumb);
  return 1;
}

// Never decodes the file itself, and returns null if there is no thumbnail yet and the thumbnailer
// has none. The pointer is borrowed and lives as long as the item.
CVistelleImgThumb* CVistelleThumbItem::GetThumbnail() {
  if (CVistelleImgThumb* t = thumb_.load()) return t;
  if (!thumbnailer_) return nullptr;
  IPz4ImgThumb* given = thumbnailer_->GetThumbnail(path_.c_str());
  if (!given) return nullptr;
  auto* wrapper = new CVistelleImgThumb(given);
  given->Release();  // the wrapper keeps its own
  return Install(thumb_, wrapper);
}

IPz4ImgThumb* CVistelleThumbItem::GetPicture() {
  CVistelleImgThumb* t = thumb_.load();
  // Unlike GetThumbnail, this adds a reference, which the caller must release.
  if (t) t->AddRef();
  return t;
}

void CVistelleThumbItem::UpdateContent(zx::vortal::Control* control) {
  IPz4TemplGridItem::UpdateContent(control);
  CVistelleImgThumb* thumb = thumb_.load();
  if (!control || !thumb) return;
  using zx::vortal::Control;
  using zx::vortal::Ref;
  Ref<Control> image = Ref<Control>::Adopt(control->Find(GetImageChildName()));
  Ref<Control> frame = Ref<Control>::Adopt(image ? image->Parent() : nullptr);
  // The image is placed within its parent, so a parent that is the item control itself is left
  // alone.
  if (!frame || frame.get() == control) return;
  int32_t w = 0, h = 0;
  thumb->GetImageSize(&w, &h);
  double fitW = 0, fitH = 0;
  RT::GetFitInSize(frame->Width(), frame->Height(), static_cast<double>(w), static_cast<double>(h), fitW, fitH);
  // Also catches a thumbnail with no known size.
  if (fitW <= 0 || fitH <= 0) return;
  // Centres the image: a fit of 100x150 in a 200x150 frame gets left 50 and top 0.
  image->SetLeft((frame->Width() - fitW) / 2);
  image->SetTop((frame->Height() - fitH) / 2);
  image->SetWidth(fitW);
  image->SetHeight(fitH);
}
