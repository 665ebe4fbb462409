// Tray icons as the engine keeps them; the display shows them.
#include "platform/vortal/TrayIcon.h"

#include <algorithm>
#include <memory>

#include "core/Backend.h"
#include "core/DesktopServices.h"
#include "core/PopupService.h"
#include "platform/vortal/Application.h"

namespace zx::vortal {
namespace {

// The records sit behind pointers so that their addresses stay the same as the list grows; the
// tooltip code uses the address to tell icons apart.
std::vector<std::unique_ptr<detail::TrayIconRecord>>& Icons() {
  static std::vector<std::unique_ptr<detail::TrayIconRecord>> icons;
  return icons;
}

detail::TrayIconRecord* FindIcon(Hwnd window, uint32_t id) {
  for (auto& icon : Icons())
    if (icon->window == window && icon->id == id) return icon.get();
  return nullptr;
}

bool g_havePoint = false;
int g_pointX = 0, g_pointY = 0;

// The picture the record names, or null.
Ref<Image> Picture(const TrayIconData& data) {
  // An image given directly wins over a resource name, which needs a current application to
  // resolve it.
  if (data.image) return data.image;
  Application* app = Application::Current();
  if (data.resource.empty() || !app) return nullptr;
  const std::filesystem::path file = app->ResolveImage(data.resource);
  if (file.empty()) return nullptr;
  return Ref<Image>::Adopt(Image::FromFile(file));
}

}  // namespace

namespace detail {
void TrayPointer(const TrayIconRecord& icon, uint32_t mouseMessage, int x, int y) {
  g_havePoint = true;
  g_pointX = x;
  g_pointY = y;
  // Lets GetCursorPos answer with this point when there is no backend.
  NoteScriptedPointer(x, y);
  TrayTipPointer(&icon, icon.tip, mouseMessage, x, y);
  if (icon.callbackMessage)
    PostMessage(icon.window, icon.callbackMessage, icon.id, static_cast<intptr_t>(mouseMessage));
}
void TrayPointerLeft(const TrayIconRecord& icon) { TrayTipLeft(&icon); }
}  // namespace detail

bool NotifyTrayIcon(uint32_t action, const TrayIconData& data) {
  detail::TrayIconRecord* icon = FindIcon(data.window, data.id);
  if (action == kTrayDelete) {
    if (!icon) return false;
    // The tooltip code holds the record's address, so it must let go before the record is freed
    // below.
    detail::TrayTipLeft(icon);
    if (detail::Backend* b = detail::CurrentBackend()) b->TrayRemove(*icon);
    auto& icons = Icons();
    icons.erase(std::find_if(icons.begin(), icons.end(), [icon](auto& i) { return i.get() == icon; }));
    return true;
  }
  if (action != kTrayAdd && action != kTrayModify) return false;
  // Fails for an add whose icon exists (true and true) and for a change whose icon does not (false
  // and false).
  if ((action == kTrayAdd) == (icon != nullptr)) return false;
  Ref<Image> picture;
  // The picture is found before anything is changed, so a failure here leaves an existing icon as
  // it was and adds no new one.
  if (data.flags & kTrayIcon) {
    picture = Picture(data);
    if (!picture) return false;
  }
  std::unique_ptr<detail::TrayIconRecord> made;
  if (!icon) {
    made = std::make_unique<detail::TrayIconRecord>();
    icon = made.get();
    icon->window = data.window;
    icon->id = data.id;
  }
  if (data.flags & kTrayMessage) icon->callbackMessage = data.callbackMessage;
  // The new text is cut before it is compared, so sending the same overlong tip again does not
  // hide a tip being shown.
  if (data.flags & kTrayTip && icon->tip != data.tip.substr(0, kTrayTipLength)) {
    icon->tip = data.tip.substr(0, kTrayTipLength);
    // A shown tip goes; the next rest shows the new text.
    detail::TrayTipLeft(icon);
  }
  if (picture) {
    icon->width = picture->Width();
    icon->height = picture->Height();
    icon->pixels.assign(picture->Pixels(), picture->Pixels() + static_cast<size_t>(icon->width) * icon->height);
    ++icon->pictures;
  }
  // Moving the pointer into the list does not move the record, so `icon` is still good for the
  // backend call below.
  if (made) Icons().push_back(std::move(made));
  if (detail::Backend* b = detail::CurrentBackend()) b->TrayShow(*icon);
  return true;
}

std::vector<TrayIconState> TrayIcons() {
  std::vector<TrayIconState> out;
  for (auto& icon : Icons()) {
    TrayIconState s;
    s.window = icon->window;
    s.id = icon->id;
    s.callbackMessage = icon->callbackMessage;
    s.tip = icon->tip;
    s.frameWidth = icon->width;
    s.frameHeight = icon->height;
    // An icon added without a picture has no pixels, and its centre keeps the default. For 16 by
    // 16 the middle pixel is 8 * 16 + 8 = 136.
    if (!icon->pixels.empty()) {
      s.centre = detail::Unpremultiply(
          icon->pixels[static_cast<size_t>(icon->height / 2) * icon->width + icon->width / 2]);
    }
    s.pictures = icon->pictures;
    s.docked = icon->docked;
    s.nativeId = icon->nativeId;
    out.push_back(std::move(s));
  }
  return out;
}

bool TrayEventPoint(int* x, int* y) {
  // The point of the last pointer message on an icon, or zeros with a false result before the
  // first; leaving an icon does not change it.
  if (x) *x = g_pointX;
  if (y) *y = g_pointY;
  return g_havePoint;
}

bool TrayPointerInput(Hwnd window, uint32_t id, uint32_t mouseMessage, int screenX, int screenY) {
  detail::TrayIconRecord* icon = FindIcon(window, id);
  if (!icon) return false;
  if (mouseMessage == WM_MOUSELEAVE) detail::TrayPointerLeft(*icon);
  else detail::TrayPointer(*icon, mouseMessage, screenX, screenY);
  return true;
}

}  // namespace zx::vortal
