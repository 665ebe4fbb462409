/*
 * Puts C++ objects in front of the window procedures of dialog controls and holds two helpers for
 * the dialogs. CSubclass swaps the procedure and sends messages to OnMessage; the link, caption
 * and percent bar classes handle what they need there and hand the rest to Previous. Here WM_PAINT
 * carries a PaintContext pointer in wParam, which may be null. The helpers draw a picture with a
 * transparent colour and look up in the registry whether a product installed in a given folder is
 * running.
 */
#include "Controls.h"

#include "DialogRules.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace novator {

namespace ctl = zx::vortal::ctl;

// The flag is cleared first, so a procedure that stays installed falls back to the default one
// instead of calling into a dead object.
CSubclass::~CSubclass() {
  if (alive_) *alive_ = false;
  // The control may outlive us (a dialog destroyed after its objects).
  if (control_ && previous_ && zx::IsWindow(control_)) ctl::Subclass(control_, previous_);
}

// One object serves one control at a time: a null control or a second attachment is refused.
// Members are set only on success, so a failed call can be repeated.
bool CSubclass::Subclass(Hwnd control) {
  if (!control || control_) return false;
  // Shared with the procedure, which may outlive this object.
  auto alive = std::make_shared<bool>(true);
  // The flag is tested through the captured copy before this is touched, as the object may be gone
  // by then.
  zx::WindowProc old = ctl::Subclass(control, [this, alive](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    if (!*alive) return ctl::DefaultProc(h, m, w, l);
    if (m == zx::vortal::WM_NCDESTROY) {
      // The control's last message: its own procedure comes back.
      const intptr_t r = Previous(m, w, l);
      *alive = false;
      // Cleared only after Previous, which passes control_ on; from here the destructor has
      // nothing to restore.
      control_ = nullptr;
      return r;
    }
    return OnMessage(m, w, l);
  });
  if (!old) return false;
  control_ = control;
  previous_ = std::move(old);
  alive_ = std::move(alive);
  return true;
}

intptr_t CSubclass::Previous(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return previous_ ? previous_(control_, message, wParam, lParam) : ctl::DefaultProc(control_, message, wParam, lParam);
}

// ---- Link ----

CHyperLinkLabel::CHyperLinkLabel(const FontDesc& dialogFont) : underlined_(dialogFont) { underlined_.underline = true; }

void CHyperLinkLabel::SetText(std::wstring text) {
  text_ = std::move(text);
  if (Handle()) ctl::Invalidate(Handle());
}

intptr_t CHyperLinkLabel::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case zx::vortal::WM_LBUTTONDOWN:
      // Without an address the press goes on to the control's own procedure, and so does its
      // release, as pressed_ stays false.
      if (!address_.empty()) {
        pressed_ = true;
        zx::OpenWebAddress(address_, fallback_);
        return 1;
      }
      break;
    case zx::vortal::WM_LBUTTONUP:
      // The release of a click that opened the address is ours as well.
      if (pressed_) {
        pressed_ = false;
        return 1;
      }
      break;
    case zx::vortal::WM_MOUSEMOVE:
      // Sets the cursor once per visit instead of on every move; WM_MOUSELEAVE arms it again.
      if (!tracking_) {
        tracking_ = true;
        SetPointerShape(zx::vortal::kCursorHand);
      }
      break;
    case zx::vortal::WM_MOUSELEAVE:
      tracking_ = false;
      SetPointerShape(zx::vortal::kCursorArrow);
      break;
    case zx::vortal::WM_PAINT: {
      auto* pc = reinterpret_cast<PaintContext*>(wParam);
      if (!pc) return 1;
      pc->SetFont(underlined_);
      pc->SetTextColor(0x0000FF);
      pc->TextOut(0, 0, text_);
      return 1;
    }
  }
  return Previous(message, wParam, lParam);
}

// The cursor is the top-level window's: the link's dialog may be a page
// inside it.
void CHyperLinkLabel::SetPointerShape(int shape) {
  // Climbs from the link's parent outwards and stops at the first dialog that has a top-level
  // window. If there is none, the cursor stays as it is.
  for (Hwnd h = ctl::Parent(Handle()); h; h = ctl::Parent(h))
    if (zx::vortal::Dialog* d = zx::vortal::Dialog::FromHandle(h))
      if (zx::vortal::Window* top = d->TopWindow()) {
        top->SetCursor(shape);
        return;
      }
}

// ---- Caption painter ----

void CCaptionButton::SetCaption(std::wstring caption) {
  caption_ = std::move(caption);
  if (Handle()) ctl::Invalidate(Handle());
}

intptr_t CCaptionButton::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != zx::vortal::WM_PAINT) return Previous(message, wParam, lParam);
  // The control draws its face first and the caption goes on top; the other way round the face
  // would cover it.
  Previous(message, wParam, lParam);
  auto* pc = reinterpret_cast<PaintContext*>(wParam);
  // With no caption set, the control's own painting is left as it is.
  if (!pc || caption_.empty()) return 1;
  pc->SetFont(font_);
  // Enabled, the caption keeps the colour the face left it.
  if (!ctl::IsEnabled(Handle())) pc->SetTextColor(0x808080);
  int w = 0, h = 0;
  pc->Measure(caption_, &w, &h);
  pc->TextOut((pc->Width() - w) / 2, (pc->Height() - h) / 2, caption_);
  return 1;
}

// ---- Percent bar ----

void CPercentBar::Paint(PaintContext& pc, int pos) {
  const int W = pc.Width(), H = pc.Height();
  const PercentBarPaint p = PercentBarLayout(pos, W);
  pc.Fill({p.greyFrom, 0, W, H}, kBarGrey);
  pc.Fill({0, 0, p.filled, H}, kBarBlue);
  const std::wstring text = std::to_wstring(pos) + L"%";
  int tw = 0, th = 0;
  pc.Measure(text, &tw, &th);
  // Centred between the text limits: with limits 40 and 80 and a text 30 wide, x is 45.
  const int x = p.textLeft + (p.textRight - p.textLeft - tw) / 2;
  // White over the blue, black over the grey.
  if (p.split > p.textLeft) {
    // Both passes draw the whole text at the same x and let the clip cut it at the split, so a
    // digit across the border shows both colours. A split at either limit leaves a single pass.
    pc.Clip({p.textLeft, 0, p.split, H});
    pc.SetTextColor(0xFFFFFF);
    pc.TextOut(x, 0, text);
    pc.ResetClip();
  }
  if (p.split < p.textRight) {
    pc.Clip({p.split, 0, p.textRight, H});
    pc.SetTextColor(0x000000);
    pc.TextOut(x, 0, text);
    pc.ResetClip();
  }
}

intptr_t CPercentBar::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message != zx::vortal::WM_PAINT) return Previous(message, wParam, lParam);
  if (auto* pc = reinterpret_cast<PaintContext*>(wParam)) Paint(*pc, ctl::ProgressPosition(Handle()));
  return 1;
}

void DrawTransparentBitmap(PaintContext& pc, const PixelRect& dst, const std::filesystem::path& picture,
                           const PixelRect& src, uint32_t transparent) {
  // Image takes the source before the destination, the reverse of this function's parameters.
  pc.Image(picture, src, dst, transparent);
  // The text colour is black afterwards, whatever the caller had set.
  pc.SetTextColor(0x000000);
}

// ---- Product detection ----

namespace {

std::wstring WithoutTrailingSlash(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  if (!path.empty() && path.back() == L'/') path.pop_back();
  return path;
}

}  // namespace

bool IsProductRunning(std::wstring_view productName, std::wstring_view productFolder) {
  using namespace zx::registry;
  const std::wstring key = L"SOFTWARE\\Zentrix\\" + std::wstring(productName) + L"\\";
  std::vector<std::wstring> versions;
  if (SubKeys(Hive::Machine, key, versions) != Result::Ok) return false;
  const std::wstring folder = WithoutTrailingSlash(std::wstring(productFolder));
  std::wstring appName;
  bool found = false;
  for (const std::wstring& version : versions) {
    // Only subkeys that begin with a digit count as versions, such as 2.1.
    if (version.empty() || version[0] < L'0' || version[0] > L'9') continue;
    std::wstring appPath;
    if (ReadString(Hive::Machine, key + version, L"AppPath", appPath) != Result::Ok) continue;
    if (appPath.size() > 259) appPath.resize(259);
    if (!zx::EqualsNoCase(WithoutTrailingSlash(appPath), folder)) continue;
    // The result is not tested here; an empty name is caught after the loop.
    ReadString(Hive::Machine, key + version, L"AppName", appName);
    found = true;
    // The first version whose folder matches decides, and later ones are not read.
    break;
  }
  if (!found || appName.empty()) return false;
  if (appName.size() > 259) appName.resize(259);
  return zx::IsProcessRunning(appName);
}

}  // namespace novator
