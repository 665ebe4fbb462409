// The items of the make-up page's grids: the base with its texts, index and
// flags, the colour swatches of the parameter panels and the entries of the
// face list. Reference counted (the count starts at 1); UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "uilayer/ImgThumb.h"
#include "uilayer/TemplGridItem.h"

// Bit of the flags word: the face-list entry shows its separator child.
inline constexpr uint32_t kFaceItemSeparator = 0x1000000;

class CFaceGridItem : public IPz4TemplGridItem {
 public:
  // A non-empty icon name becomes the path "ui/<icon>" under the program folder.
  CFaceGridItem(const wchar_t* name, const wchar_t* text, const wchar_t* icon, int32_t userValue,
                int32_t secondFlag);

  // Called with the item and its item control each time the item is bound to one.
  using BindCallback = std::function<void(CFaceGridItem*, zx::vortal::Control*)>;

  int32_t GetItemValue() override { return userValue_; }
  std::wstring GetText() override { return text_; }
  static int32_t SameValue(int32_t a, int32_t b) { return a == b ? 1 : 0; }
  const std::wstring& Name() const { return name_; }
  std::wstring CopyName() const { return name_; }
  // The grid that placed the item and its place there; null and -1 until placed.
  CPz4TemplGridView* OwningGrid() const { return OwnerView(); }
  int32_t GridIndex() const { return Index(); }
  void SetBindCallback(BindCallback callback) { bindCallback_ = std::move(callback); }
  const std::wstring& IconPath() const { return icon_; }
  int32_t UserValue() const { return userValue_; }
  int32_t SecondFlag() const { return secondFlag_; }
  void SetName(const wchar_t* name) { name_ = name ? name : L""; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  uint32_t FlagsWord() const { return flags_; }
  void SetSelected(bool selected) { selected_ = selected; }
  bool Selected() const { return selected_; }

 protected:
  ~CFaceGridItem() override = default;
  // The derived items' binding ends here.
  void Bound(zx::vortal::Control* control) {
    if (bindCallback_) bindCallback_(this, control);
  }

 private:
  BindCallback bindCallback_;
  std::wstring name_, text_, icon_;
  int32_t userValue_;
  int32_t secondFlag_;
  uint32_t flags_ = 0;
  bool selected_ = false;
};

// One colour of a parameter panel's grid, with its 32 x 32 swatch.
class CFaceColourItem : public CFaceGridItem {
 public:
  explicit CFaceColourItem(uint32_t colour);
  uint32_t Colour() const { return colour_; }
  IPz4ImgThumb* GetPicture() override;
  // Shows "_colormore", the swatch in "icon" and "pnlCheck" while selected.
  void UpdateContent(zx::vortal::Control* control) override;

 protected:
  ~CFaceColourItem() override;

 private:
  uint32_t colour_;
  CPz4ImgThumbbase* swatch_ = nullptr;
};

// The cut-out of one face thumbnail: 24-bit rows, bottom row first.
struct ThumbBits {
  unsigned char* pixels = nullptr;  // new[]; the receiver frees it
  int32_t width = 0, height = 0;
  int32_t bitsPerPixel = 24;
  int32_t stride = 0;
};

// One entry of the face list: all faces (entry 0) or one face box.
class CFaceThumbItem : public CFaceGridItem {
 public:
  CFaceThumbItem(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Keeps a packed copy of the bits; nothing when they have no pixels.
  void SetThumbnail(const ThumbBits& bits);
  bool HasThumbnail() const { return image_ && image_->GetData(); }
  IPz4ImgThumb* GetPicture() override;
  void UpdateContent(zx::vortal::Control* control) override;
  int32_t left, top, right, bottom;

 protected:
  ~CFaceThumbItem() override;

 private:
  CPz4ImgThumbbase* image_ = nullptr;
};
