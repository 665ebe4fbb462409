/*
 * Supplies a picture-view control with bitmap rows. The view object records the picture's size in
 * a layer source and gives the bitmap to the source's layer, which fills its three levels and
 * sends a notice that triggers a redraw. When the drawing asks for a layer, the source picks a
 * level from the current scale, and locking the layer then yields a pointer into that level's
 * rows. The source and layer point back to the view without owning it, so the view detaches them
 * before it goes.
 */
#include "uilayer/PicLayer.h"

#include <cstring>

#include "util/Ost.h"
#include "util/RectGeometry.h"

using zx::vortal::PicLockData;
using zx::vortal::PicSize;

namespace {

HRESULT AnswerUnknown(IUnknown* self, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = self;
    self->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

// ---- CVIImage ----

CVIImage::CVIImage(const unsigned char* dib) {
  // Must come first, since the size below is computed from the fields it fills. On a refused
  // header the buffer stays empty and Rows gives null.
  if (!ReadHeader(dib)) return;
  // The caller must provide this many readable bytes. A 10 x 5 picture at 24 bits has a stride of
  // 32, so 5 * 32 + 40 = 200 bytes are copied.
  size_t bytes = static_cast<size_t>(height_) * static_cast<size_t>(Stride()) + 40;
  dib_.assign(dib, dib + bytes);
}

CVIImage::CVIImage(IPzDib* dib) {
  if (!dib || !dib->GetBits() || !ReadHeader(reinterpret_cast<const unsigned char*>(dib->GetBitmapInfoHeader())))
    return;
  dib->AddRef();
  shared_ = dib;
}

CVIImage::~CVIImage() {
  if (shared_) shared_->Release();
}

unsigned char* CVIImage::Rows() {
  if (shared_) return shared_->GetBits();
  return dib_.empty() ? nullptr : dib_.data() + 40;
}

bool CVIImage::ReadHeader(const unsigned char* dib) {
  if (!dib) return false;
  std::memcpy(&width_, dib + 4, 4);
  int32_t h = 0;
  std::memcpy(&h, dib + 8, 4);
  uint16_t bits = 0;
  std::memcpy(&bits, dib + 14, 2);
  height_ = h < 0 ? -h : h;
  bits_ = bits;
  // Only 24 and 32 bits pass, so no colour table is expected between the 40-byte header and the
  // rows; an 8-bit picture is refused and all fields return to 0.
  if (width_ <= 0 || height_ <= 0 || (bits_ != 24 && bits_ != 32)) {
    width_ = height_ = bits_ = 0;
    return false;
  }
  return true;
}

HRESULT CVIImage::QueryInterface(const IID& iid, void** object) { return AnswerUnknown(this, iid, object); }

uint32_t CVIImage::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// ---- CPZVILayer ----

CPZVILayer::CPZVILayer(ILayerOwner* owner) : owner_(owner) {}

CPZVILayer::~CPZVILayer() {
  if (locked_) locked_->Release();
  ClearLevels();
}

HRESULT CPZVILayer::QueryInterface(const IID& iid, void** object) { return AnswerUnknown(this, iid, object); }

uint32_t CPZVILayer::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Levels count from 1 and slots from 0. The initial level 0 gives null, as does a level with no
// image.
CVIImage* CPZVILayer::Current() { return level_ >= 1 && level_ <= 3 ? levels_[level_ - 1] : nullptr; }

int32_t CPZVILayer::GetLevelKind() {
  if (level_ == 2) return reduction_;
  if (level_ == 3) return 1;
  return -1;
}

HRESULT CPZVILayer::GetImageSize(PicSize* size) {
  CVIImage* img = Current();
  size->cx = img ? img->Width() : 0;
  size->cy = img ? img->Height() : 0;
  return S_OK;
}

HRESULT CPZVILayer::LockBits(PicLockData* data) {
  CVIImage* img = Current();
  // Without rows the call still succeeds and leaves `data` as the caller filled it.
  if (!img || !img->Rows()) return S_OK;
  // With a height of 100, bottom 30, left 10, 32 bits and a stride of 400, the pointer below lands
  // (100 - 30) * 400 + 40 = 28040 bytes into the rows.
  int32_t stride = img->Stride();
  data->bitsPerPixel = img->BitsPerPixel();
  data->stride = stride;
  // Rows are stored bottom-up: the rectangle's lowest row comes first.
  data->bits = img->Rows() + static_cast<ptrdiff_t>(img->Height() - data->bottom) * stride +
               static_cast<ptrdiff_t>(data->left) * img->BitsPerPixel() / 8;
  // Keeps the rows alive until UnlockBits, even if a new picture clears the levels meanwhile. It
  // precedes the release of the old lock because both may be the same image.
  img->AddRef();
  if (locked_) locked_->Release();
  locked_ = img;
  return S_OK;
}

HRESULT CPZVILayer::UnlockBits() {
  if (locked_) locked_->Release();
  locked_ = nullptr;
  return S_OK;
}

void CPZVILayer::ClearLevels() {
  for (CVIImage*& l : levels_) {
    if (l) l->Release();
    l = nullptr;
  }
}

void CPZVILayer::SetImage(const unsigned char* dib) { Replace(dib, [dib] { return new CVIImage(dib); }); }

void CPZVILayer::SetImage(IPzDib* dib) {
  const unsigned char* header = dib ? reinterpret_cast<const unsigned char*>(dib->GetBitmapInfoHeader()) : nullptr;
  Replace(header, [dib] { return new CVIImage(dib); });
}

template <class Make>
void CPZVILayer::Replace(const unsigned char* header, Make make) {
  // Compares the header's address, not the content, so pixels changed in place are not picked up.
  // Null always goes on and clears the layer.
  if (header && header == lastSet_) return;
  ClearLevels();
  {
    CLockCri lock(cri_.GetCri());
    ready_ = 0;
  }
  lastSet_ = header;
  // The image is built only here, so a repeated picture costs no copy.
  if (header) Show(make());
}

// `img` comes with one reference, which becomes level 1's.
void CPZVILayer::Show(CVIImage* img) {
  // With the reference from creation this makes three, one per slot, matching the three releases
  // in ClearLevels.
  img->AddRef();
  img->AddRef();
  levels_[0] = levels_[1] = levels_[2] = img;
  reduction_ = 1;
  // The flags follow the slots, so a ready level always has its image. Together they make 0x1110.
  for (uint32_t flag : {kLevel1Ready, kLevel2Ready, kLevel3Ready}) {
    CLockCri lock(cri_.GetCri());
    ready_ |= flag;
  }
  // Sent last, because the redraw it causes may come straight back to ChooseLevel, which reads the
  // flags.
  if (owner_) owner_->OnLayerNotice(2);
}

// ---- CPZVILayerSource ----

CPZVILayerSource::CPZVILayerSource(IViewSizeProvider* sizes, ILayerOwner* owner)
    : layer_(new CPZVILayer(owner)), sizes_(sizes) {}

CPZVILayerSource::~CPZVILayerSource() { layer_->Release(); }

HRESULT CPZVILayerSource::QueryInterface(const IID& iid, void** object) { return AnswerUnknown(this, iid, object); }

uint32_t CPZVILayerSource::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Gives the size set by the view, which can be larger than the layer's own when a reduced copy is
// shown.
HRESULT CPZVILayerSource::GetImageSize(PicSize* size) {
  size->cx = width_;
  size->cy = height_;
  return S_OK;
}

void CPZVILayerSource::ChooseLevel(double s) {
  int32_t vw = 0, vh = 0;
  if (sizes_) sizes_->GetViewSize(&vw, &vh);
  double r = 1;
  if (vw > 0 && vh > 0 && width_ > 0 && height_ > 0) {
    int32_t fw = 0, fh = 0;
    RT::GetFitInSize(vw, vh, width_, height_, fw, fh);
    // r stays 1 if the fitted size exceeds the picture. A picture 4000 wide fitted to 1000 gives
    // 0.25, so scale 1 picks level 3 and scale 0.5 picks level 2.
    if (fw > 0 && fh > 0 && width_ >= fw && height_ >= fh) r = static_cast<double>(fw) / width_;
  }
  if (r < 1 && s >= 1 && layer_->Ready(kLevel3Ready)) layer_->SetLevel(3);
  else if (layer_->Ready(kLevel2Ready)) layer_->SetLevel(2);
  else layer_->SetLevel(1);
}

zx::vortal::IPicLayer* CPZVILayerSource::GetLayerForView(zx::vortal::PicDrawing* drawing) {
  if (!drawing) return nullptr;
  ChooseLevel(drawing->CurrentScale());
  // The caller gets its own reference, but to the same layer every time: a new level choice also
  // affects earlier holders.
  layer_->AddRef();
  return layer_;
}

// ---- CPZVIView ----

CPZVIView::CPZVIView(zx::vortal::Control* picView) {
  // With no control all pointers stay null, and the other methods check for that.
  if (!picView) return;
  picView->AddRef();
  control_ = picView;
  drawing_ = control_->PicDrawingObject();
  source_ = new CPZVILayerSource(this, this);
  if (drawing_) drawing_->SetLayerSource(source_);
}

CPZVIView::~CPZVIView() {
  if (drawing_) {
    // Takes the source back from the drawing, which could otherwise call into this view through it
    // after destruction.
    if (zx::vortal::IPicLayerSource* s = drawing_->TakeLayerSource()) s->Release();
    drawing_->Release();
  }
  if (source_) source_->Release();
  if (control_) control_->Release();
}

void CPZVIView::SetImage(const unsigned char* dib) {
  if (!source_) return;
  if (dib) {
    int32_t w = 0, h = 0;
    std::memcpy(&w, dib + 4, 4);
    std::memcpy(&h, dib + 8, 4);
    // Set before the layer gets the picture, since that may trigger a redraw that needs the new
    // size.
    source_->SetImageSize(w, h < 0 ? -h : h);
  }
  source_->Layer()->SetImage(dib);
}

void CPZVIView::SetImage(IPzDib* dib) { SetImage(dib, 0, 0); }

void CPZVIView::SetImage(IPzDib* dib, int32_t width, int32_t height) {
  if (!source_) return;
  // A 1000 x 500 copy passed with 4000 x 2000 is reported as 4000 x 2000; zero sizes fall back to
  // the bitmap's header.
  if (dib && width > 0 && height > 0) source_->SetImageSize(width, height);
  else if (const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr)
    source_->SetImageSize(h->biWidth, h->biHeight < 0 ? -h->biHeight : h->biHeight);
  source_->Layer()->SetImage(dib);
}

void CPZVIView::SetScale(double scale) {
  if (!control_) return;
  control_->PicSetScale(scale);
  if (drawing_) drawing_->Redraw();
}

bool CPZVIView::Refresh() { return control_ ? control_->PicFitToView() : false; }

void CPZVIView::GetViewSize(int32_t* width, int32_t* height) {
  int32_t w = control_ ? static_cast<int32_t>(control_->Width()) : 0;
  int32_t h = control_ ? static_cast<int32_t>(control_->Height()) : 0;
  // A control with either side at 0 has no usable size yet, so both sides are taken from the
  // desktop.
  if (w == 0 || h == 0) {
    RECT desk{};
    ost::GetDeskRect(desk);
    w = desk.right - desk.left;
    h = desk.bottom - desk.top;
  }
  *width = w;
  *height = h;
}

void CPZVIView::OnLayerNotice(int code) {
  if ((code == 1 || code == 2 || code == 3) && drawing_) drawing_->Redraw();
}
