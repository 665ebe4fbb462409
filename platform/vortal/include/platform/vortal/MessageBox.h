// Message boxes drawn by the engine: modal over their owner (which is
// disabled meanwhile), run in a nested loop, ended by a button, Enter (the
// default button) or Escape (Cancel, when offered; OK in a box with only OK).
// The standard buttons speak the language of the question.
// Also offered to library code through the platform dialog service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Dialogs.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Window;

// Style bits: buttons in the low four bits, the icon, the default button.
inline constexpr uint32_t kMbOk = 0x0, kMbOkCancel = 0x1, kMbYesNoCancel = 0x3, kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconWarning = 0x10, kMbIconQuestion = 0x20, kMbIconInformation = 0x40;
inline constexpr uint32_t kMbDefaultButton2 = 0x100;

struct MessageBoxOptions {
  Window* owner = nullptr;
  // Replacement button texts; empty keeps the standard ones.
  std::wstring ok, cancel, yes, no;
  // Called once the box is shown, before its loop runs (tools print it).
  void (*onShown)(void* context, Window* box) = nullptr;
  void* context = nullptr;
};

// The button chosen: kIdOk, kIdCancel, kIdYes or kIdNo; 0 when the box could
// not be made (no application) or a quit ended the loop (the quit is passed on).
ZXVORTAL_EXPORT int ShowMessageBox(const std::wstring& text, const std::wstring& caption, uint32_t style,
                                   const MessageBoxOptions& options = {});

// A dialog provider whose message boxes, open and save dialogs and folder
// browser are the engine's; the owner of a request, when set, is the engine
// Window.
ZXVORTAL_EXPORT std::shared_ptr<DialogProvider> CreateDialogProvider();

}  // namespace zx::vortal
