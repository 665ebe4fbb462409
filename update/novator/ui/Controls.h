// The controls Novator's dialogs draw themselves: link labels, buttons whose
// caption is painted in the dialog font, a progress bar with its percentage
// in the middle, the transparent bitmap routine, and the question whether
// the installed product is running. Each control class takes over an
// existing dialog control and passes what it does not handle to the
// control's previous procedure.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Events.h"

namespace novator {

using zx::Hwnd;
using zx::vortal::FontDesc;
using zx::vortal::PaintContext;
using zx::vortal::PixelRect;

// Shared by the subclasses: keeps the control and its previous procedure,
// and puts that procedure back when the control goes.
class CSubclass {
 public:
  virtual ~CSubclass();
  bool Subclass(Hwnd control);
  Hwnd Handle() const { return control_; }

 protected:
  virtual intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  intptr_t Previous(uint32_t message, uintptr_t wParam, intptr_t lParam);

 private:
  Hwnd control_ = nullptr;
  zx::WindowProc previous_;
  std::shared_ptr<bool> alive_;
};

// A link. With an address, a click opens it and the dialog hears nothing;
// without one the click is the button's own. The address comes from a
// settings file: only a web address opens (else the built-in `fallback`),
// through the desktop's opener, never as a program; a web address takes no
// parameters.
class CHyperLinkLabel : public CSubclass {
 public:
  explicit CHyperLinkLabel(const FontDesc& dialogFont);
  void SetAddress(std::wstring address, std::wstring fallback = {}) {
    address_ = std::move(address);
    fallback_ = std::move(fallback);
  }
  void SetText(std::wstring text);
  void SetParameters(std::wstring parameters) { parameters_ = std::move(parameters); }
  const std::wstring& Text() const { return text_; }

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  void SetPointerShape(int shape);

  std::wstring address_, fallback_, text_, parameters_;
  FontDesc underlined_;
  bool pressed_ = false;
  bool tracking_ = false;  // the pointer is over the link
};

// Paints its caption centred in the dialog font over the control's own face;
// grey when disabled. Without a caption it adds nothing.
class CCaptionButton : public CSubclass {
 public:
  explicit CCaptionButton(const FontDesc& dialogFont) : font_(dialogFont) {}
  void SetCaption(std::wstring caption);
  const std::wstring& Caption() const { return caption_; }

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 private:
  FontDesc font_;
  std::wstring caption_;
};

// A progress bar that prints its position in the middle.
class CPercentBar : public CSubclass {
 public:
  static void Paint(PaintContext& pc, int pos);

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
};

// Draws `src` of the picture file into `dst`, leaving out the pixels of the
// transparent colour (0xRRGGBB); the context's text colour ends black.
void DrawTransparentBitmap(PaintContext& pc, const PixelRect& dst, const std::filesystem::path& picture,
                           const PixelRect& src, uint32_t transparent);

// Whether the product (registered under SOFTWARE\Zentrix\<product>\ with a
// version key whose AppPath is `productFolder`) runs its AppName program.
bool IsProductRunning(std::wstring_view productName, std::wstring_view productFolder);

}  // namespace novator
