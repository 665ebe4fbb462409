/*
 * Forwards clipboard requests to one replaceable provider; without a provider, setting returns
 * false and reading returns nothing. Current copies the shared pointer under the lock, so a call
 * runs unlocked and its provider outlives a replacement.
 */
#include "platform/Clipboard.h"

#include <mutex>

namespace zx {
namespace {

std::mutex g_mutex;
std::shared_ptr<ClipboardProvider> g_provider;

std::shared_ptr<ClipboardProvider> Current() {
  std::lock_guard lock(g_mutex);
  return g_provider;
}

}  // namespace

void SetClipboardProvider(std::shared_ptr<ClipboardProvider> provider) {
  std::lock_guard lock(g_mutex);
  g_provider = std::move(provider);
}

bool SetClipboardText(const std::wstring& text) {
  auto provider = Current();
  return provider && provider->SetText(text);
}

bool SetClipboardPicture(const ClipboardPicture& picture) {
  // Dividing avoids overflow in width * height: 5 pixels at width 3 hold one full row.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() / static_cast<size_t>(picture.width) < static_cast<size_t>(picture.height))
    return false;
  auto provider = Current();
  return provider && provider->SetPicture(picture);
}

std::optional<std::wstring> GetClipboardText() {
  auto provider = Current();
  if (!provider) return std::nullopt;
  return provider->GetText();
}

}  // namespace zx
