/*
 * Fills the cells of a picture grid with either a plain colour swatch or a face thumbnail. Pixels
 * are packed behind a DIB header into a reference-counted thumbnail that the item owns. When a
 * cell is updated, that thumbnail is turned into an engine image and put on a named child control,
 * which is hidden if there is no image.
 */
#include "page/FaceGridItem.h"

#include <cstring>

#include "platform/vortal/Image.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"

using zx::vortal::Control;
using zx::vortal::Ref;

namespace {

// A null control gives an empty Ref, which callers test before use.
Ref<Control> Child(Control* control, const wchar_t* name) {
  return Ref<Control>::Adopt(control ? control->Find(name) : nullptr);
}

void ShowImage(Control* control, IPz4ImgThumb* picture) {
  Ref<Control> icon = Child(control, L"icon");
  if (!icon) return;
  Ref<zx::vortal::Image> image = Ref<zx::vortal::Image>::Adopt(MakeEngineImage(picture));
  icon->SetImage(image.get());
  icon->SetVisible(image.get() != nullptr);
}

}  // namespace

CFaceGridItem::CFaceGridItem(const wchar_t* name, const wchar_t* text, const wchar_t* icon, int32_t userValue,
                             int32_t secondFlag)
    : name_(name ? name : L""), text_(text ? text : L""), userValue_(userValue), secondFlag_(secondFlag) {
  if (icon && *icon) {
    icon_ = std::wstring(L"ui\\") + icon;
    CPzPath::BuildExePath(icon_);
  }
}

// ---- Colour swatch ----

CFaceColourItem::CFaceColourItem(uint32_t colour) : CFaceGridItem(L"", L"", L"", -1, 1), colour_(colour) {
  // 32 pixels of 3 bytes make 96, already a multiple of four, so rows need no padding and one
  // running index can fill them all.
  constexpr int kSide = 32, kStride = 96;
  unsigned char rows[kSide * kStride];
  for (int i = 0; i < kSide * kSide; ++i) {
    // 0x112233 is stored as 11 22 33; the top byte is dropped.
    rows[3 * i] = static_cast<unsigned char>(colour >> 16);
    rows[3 * i + 1] = static_cast<unsigned char>(colour >> 8);
    rows[3 * i + 2] = static_cast<unsigned char>(colour);
  }
  if (unsigned char* packed = CPz4ImgFunc::AddDibHead(rows, kSide, kSide, 1)) {
    swatch_ = new CPz4ImgThumbbase();
    // The 40 is the size of the DIB header, giving 32 * 96 + 40 = 3112 bytes.
    swatch_->SetData(packed, kSide * kStride + 40, kThumbPacked);
  }
}

CFaceColourItem::~CFaceColourItem() {
  if (swatch_) swatch_->Release();
}

IPz4ImgThumb* CFaceColourItem::GetPicture() {
  // The caller gets a reference of its own and must release it; the item keeps the one its
  // destructor gives back.
  if (swatch_) swatch_->AddRef();
  return swatch_;
}

void CFaceColourItem::UpdateContent(Control* control) {
  IPz4TemplGridItem::UpdateContent(control);
  if (!control) return;
  if (Ref<Control> more = Child(control, L"_colormore")) more->Show();
  ShowImage(control, swatch_);
  if (Ref<Control> check = Child(control, L"pnlCheck")) check->SetVisible(Selected());
  Bound(control);
}

// ---- Face entry ----

CFaceThumbItem::CFaceThumbItem(int32_t l, int32_t t, int32_t r, int32_t b)
    : CFaceGridItem(L"", L"", L"", -1, 1), left(l), top(t), right(r), bottom(b) {
  SetFlags(kFaceItemSeparator);
}

CFaceThumbItem::~CFaceThumbItem() {
  if (image_) image_->Release();
}

void CFaceThumbItem::SetThumbnail(const ThumbBits& bits) {
  // Without pixels, or if packing fails below, the previous thumbnail stays in place.
  if (!bits.pixels) return;
  unsigned char* packed = CPz4ImgFunc::AddDibHead(bits.pixels, bits.width, bits.height, 1);
  if (!packed) return;
  // The object is reused, so pointers handed out by GetPicture go on referring to the item's
  // current thumbnail.
  if (!image_) image_ = new CPz4ImgThumbbase();
  image_->SetData(packed, static_cast<uint32_t>(bits.height) * static_cast<uint32_t>(bits.stride) + 40, kThumbPacked);
}

IPz4ImgThumb* CFaceThumbItem::GetPicture() {
  if (image_) image_->AddRef();
  return image_;
}

void CFaceThumbItem::UpdateContent(Control* control) {
  IPz4TemplGridItem::UpdateContent(control);
  if (!control) return;
  if (Ref<Control> separator = Child(control, L"_pnlSeperator"))
    separator->SetVisible((FlagsWord() & kFaceItemSeparator) != 0);
  if (Ref<Control> image = Child(control, L"_image")) {
    // Without a thumbnail the null image clears what the control showed before, and the control is
    // hidden.
    Ref<zx::vortal::Image> picture =
        Ref<zx::vortal::Image>::Adopt(HasThumbnail() ? MakeEngineImage(image_) : nullptr);
    image->SetImage(picture.get());
    image->SetVisible(picture.get() != nullptr);
  }
  // Comes after the children have been shown or hidden, so the layout takes their new state into
  // account.
  control->Relayout();
  Bound(control);
}
