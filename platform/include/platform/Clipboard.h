// The user's clipboard as a service that the user-interface layer provides:
// texts for edits and a picture for pasting into other programs. Library code
// asks through these calls; with no provider installed every call fails, so
// code without a user interface (services, tests) reports the failure it
// would report for a clipboard that cannot be opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zx {

// A picture as straight (not premultiplied) ARGB, top row first, `width`
// pixels a row.
struct ClipboardPicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Implemented by the user-interface layer (or a test). Calls arrive on the
// thread that asked; a provider may refuse other threads than its own.
class ClipboardProvider {
 public:
  virtual ~ClipboardProvider() = default;
  // Takes the clipboard and offers the text (or the picture) on it; false
  // when the clipboard could not be taken.
  virtual bool SetText(const std::wstring& text) = 0;
  virtual bool SetPicture(const ClipboardPicture& picture) = 0;
  // The text on the clipboard; nullopt when it holds none or did not answer.
  virtual std::optional<std::wstring> GetText() = 0;
};

// Installs the process-wide provider (null removes it).
void SetClipboardProvider(std::shared_ptr<ClipboardProvider> provider);

// ---- Asking ----
bool SetClipboardText(const std::wstring& text);
// False for a picture without pixels (or with fewer than width × height).
bool SetClipboardPicture(const ClipboardPicture& picture);
std::optional<std::wstring> GetClipboardText();

}  // namespace zx
