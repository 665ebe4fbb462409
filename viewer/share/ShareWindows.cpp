/*
 * Provides the share dialog with its preview picture, and the tip shown when an upload is done.
 * The dialog wraps its bitmap in a counted picture object for the engine and keeps the typed note
 * for the caller to fetch after it closes. The tip takes its panel out of its own layout, hangs it
 * into the owner and moves it along with the anchor; the answer goes to a sink. Event handlers
 * carry a raw pointer to their object, so they are unbound before it goes.
 */
#include "share/ShareWindows.h"

#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "share/ShareRules.h"
#include "util/PZ4StrTool.h"
#include "util/PzDib.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

// Find hands over a reference, which Adopt takes without adding another. An absent root or control
// gives an empty Ref, so callers test before use.
Ref<Control> FindBelow(Control* root, const wchar_t* name) {
  return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
}

}  // namespace

// ---- Thumbnail ----

CPzDibImgPicThumb::CPzDibImgPicThumb(IPzDib* dib) : dib_(dib) {
  if (dib_) dib_->AddRef();
}

CPzDibImgPicThumb::~CPzDibImgPicThumb() {
  if (dib_) dib_->Release();
}

HRESULT CPzDibImgPicThumb::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPzDibImgPicThumb::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// The pointer leads into the bitmap and lasts only as long as this object holds it. GetSize counts
// the rows straight after the header, so the pixels have to follow it without a gap.
void* CPzDibImgPicThumb::GetData() { return dib_ ? dib_->GetBitmapInfoHeader() : nullptr; }

uint32_t CPzDibImgPicThumb::GetSize() {
  const BITMAPINFOHEADER* h = dib_ ? dib_->GetBitmapInfoHeader() : nullptr;
  if (!h) return 0;
  const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  // Forty bytes are the BITMAPINFOHEADER. With 50 rows and a stride of 300 the size is 40 + 15000
  // = 15040.
  return 40u + static_cast<uint32_t>(height) * static_cast<uint32_t>(dib_->GetStride());
}

void CPzDibImgPicThumb::GetImageSize(int32_t* width, int32_t* height) {
  const BITMAPINFOHEADER* h = dib_ ? dib_->GetBitmapInfoHeader() : nullptr;
  if (width) *width = h ? h->biWidth : 0;
  if (height) *height = h ? (h->biHeight < 0 ? -h->biHeight : h->biHeight) : 0;
}

// ---- Share dialog ----

CPzShareSiteDlg::CPzShareSiteDlg() : CModalDlg(L"ViewPic_crfLogin2.xml") {}

CPzShareSiteDlg::~CPzShareSiteDlg() {
  if (dib_) dib_->Release();
}

// The new bitmap is referenced before the old one is released, so setting the same one again
// cannot free it. To show in the preview it must be set before InitControls runs.
void CPzShareSiteDlg::SetDib(IPzDib* dib) {
  if (dib) dib->AddRef();
  if (dib_) dib_->Release();
  dib_ = dib;
}

bool CPzShareSiteDlg::InitControls() {
  if (!CModalDlg::InitControls()) return false;
  ok_ = FindBelow(sizeControl_, L"_btnok");
  cancel_ = FindBelow(sizeControl_, L"_btncancel");
  edit_ = FindBelow(sizeControl_, L"_editcontent");
  thumb_ = FindBelow(sizeControl_, L"imgthumb");
  if (ok_) ok_->Bind(zx::vortal::kEvClick, this, ClickThunk);
  if (cancel_) cancel_->Bind(zx::vortal::kEvClick, this, ClickThunk);
  if (thumb_ && dib_) {
    auto* picture = new CPzDibImgPicThumb(dib_);
    Ref<zx::vortal::Image> image = Ref<zx::vortal::Image>::Adopt(MakeEngineImage(picture));
    // Gives up the local reference; picture must not be used after this.
    picture->Release();
    thumb_->SetImage(image.get());
    thumb_->ImageChanged();
  }
  return true;
}

void CPzShareSiteDlg::UninitControls() {
  if (ok_) ok_->Unbind(zx::vortal::kEvClick, this, ClickThunk);
  if (cancel_) cancel_->Unbind(zx::vortal::kEvClick, this, ClickThunk);
  CModalDlg::UninitControls();
}

// The note is stored whichever button closed the dialog, so the caller has to look at the result
// before using it.
void CPzShareSiteDlg::EndDialog(int result) {
  // The comment is read while the box still exists.
  if (edit_) {
    note_ = edit_->Text();
    CPZ4StrTool::Trim(note_);
  }
  CModalDlg::EndDialog(result);
}

void CPzShareSiteDlg::ClickThunk(void* context, Control* sender, EventParam*) {
  auto* self = static_cast<CPzShareSiteDlg*>(context);
  if (sender == self->ok_.get()) self->EndDialog(kDlgOk);
  else if (sender == self->cancel_.get()) self->EndDialog(kDlgCancel);
}

// ---- Upload tip ----

CPzUploadTips::CPzUploadTips(Control* owner, Control* anchor)
    : owner_(Ref<Control>::Share(owner)), anchor_(Ref<Control>::Share(anchor)) {
  Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::Load(L"ui/ViewPic_Tips2.xml"));
  // Without the layout root_ stays empty, and Show and Reposition then return at once.
  if (!ui) return;
  ui_ = Ref<Control>::Adopt(ui->Root());
  root_ = FindBelow(ui_.get(), L"_root");
  yes_ = FindBelow(ui_.get(), L"butn_Y");
  no_ = FindBelow(ui_.get(), L"butn_N");
  text_ = FindBelow(ui_.get(), L"txt_Dialog");
  // The tip's panel goes into the owner by itself, placed in the owner's
  // coordinates; the rest of its layout would cover the frame.
  if (root_) {
    root_->Hide();
    if (Ref<Control> parent = Ref<Control>::Adopt(root_->Parent())) parent->RemoveChild(root_.get());
  }
  Bind(true);
}

// Hiding a visible tip still calls the sink from here. An owner that is itself going away must
// clear the sink before it releases the tip.
CPzUploadTips::~CPzUploadTips() {
  if (IsShown()) Show(false);
  Bind(false);
  if (root_ && owner_ && root_->IsChildOf(owner_.get())) owner_->RemoveChild(root_.get());
}

void CPzUploadTips::Release() {
  if (--refs_ == 0) delete this;
}

// One table serves both directions, so whatever is bound is also unbound with the same event and
// context.
void CPzUploadTips::Bind(bool bind) {
  const std::pair<Control*, uint32_t> table[] = {{root_.get(), zx::vortal::kEvNotify},
                                                 {anchor_.get(), zx::vortal::kEvNotify},
                                                 {yes_.get(), zx::vortal::kEvClick},
                                                 {no_.get(), zx::vortal::kEvClick}};
  for (const auto& [control, event] : table) {
    if (!control) continue;
    if (bind) control->Bind(event, this, EventThunk);
    else control->Unbind(event, this, EventThunk);
  }
}

void CPzUploadTips::SetText(const wchar_t* text) {
  if (text_) text_->SetText(text);
}

bool CPzUploadTips::IsShown() const { return visible_; }

// The panel joins the owner at the first call. Asking for the present state again changes nothing
// more, so OnTipsClosed comes once for each time the tip goes from shown to hidden.
void CPzUploadTips::Show(bool visible) {
  if (!root_ || !owner_) return;
  if (!root_->IsChildOf(owner_.get())) owner_->InsertChild(root_.get());
  if (visible_ == visible) return;
  visible_ = visible;
  root_->SetVisible(visible);
  Reposition();
  if (!visible && sink_) sink_->OnTipsClosed();
}

void CPzUploadTips::Reposition() {
  if (!root_ || !anchor_) return;
  // The anchor sits deeper in the frame: its place in the window's
  // coordinates, which are the owner's.
  share::TipBox anchor;
  anchor_->WindowRect(&anchor.left, &anchor.top, &anchor.width, &anchor.height);
  share::TipBox bounds;
  if (owner_) {
    bounds = {0, 0, owner_->Width(), owner_->Height()};
  } else {
    bounds = {0, 0, static_cast<double>(zx::vortal::GetSystemMetrics(zx::vortal::SM_CXSCREEN)),
              static_cast<double>(zx::vortal::GetSystemMetrics(zx::vortal::SM_CYSCREEN))};
  }
  int x = 0, y = 0;
  // A panel that has no size yet keeps its place; the width or height notice that follows its
  // layout brings it here again.
  if (!share::UploadTipPosition(root_->Width(), root_->Height(), anchor, bounds, &x, &y)) return;
  root_->SetLeft(x);
  root_->SetTop(y);
}

void CPzUploadTips::EventThunk(void* context, Control* sender, EventParam* param) {
  auto* self = static_cast<CPzUploadTips*>(context);
  using namespace zx::vortal;
  if (param->id == kEvNotify) {
    // For the panel only size changes count. Reposition itself sets its left and top, so answering
    // those would call it from its own work.
    const bool rootMoved = sender == self->root_.get() && (param->code == kNotifyWidth || param->code == kNotifyHeight);
    const bool anchorMoved = sender == self->anchor_.get() && (param->code == kNotifyLeft || param->code == kNotifyTop);
    if (rootMoved || anchorMoved) self->Reposition();
    return;
  }
  if (param->id != kEvClick) return;
  // The sink may release the tip while it handles the answer; this reference keeps self alive
  // until Show has finished.
  self->AddRef();
  if (sender == self->yes_.get()) {
    // The answer is reported first and the closing second: Show(false) then calls OnTipsClosed on
    // the same sink.
    if (self->sink_) self->sink_->OnTipsYes();
    self->Show(false);
  } else if (sender == self->no_.get()) {
    if (self->sink_) self->sink_->OnTipsNo();
    self->Show(false);
  }
  self->Release();
}
