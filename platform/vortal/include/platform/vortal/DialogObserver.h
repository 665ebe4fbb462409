// A process-wide watch on the modal windows the user is asked in: message
// boxes (the engine's and the page layer's), modal dialogs and the file
// dialogs. Tests register an observer to see what was asked, and may answer
// in the user's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/vortal/Object.h"

namespace zx::vortal {

class Window;

enum class DialogKind { MessageBox, Dialog, OpenFile, SaveFile, ChooseFolder };

struct DialogInfo {
  DialogKind kind = DialogKind::Dialog;
  std::wstring caption, text;
  uint32_t style = 0;
  std::string layout;        // the template or layout it was built from, when it has a name
  Window* window = nullptr;  // its top-level window while shown; null for one drawn inside its owner
};

// Called on the UI thread; the info lives for the call only.
class DialogObserver {
 public:
  virtual ~DialogObserver() = default;
  // The dialog is shown. A value answers it: it ends at once with that
  // result (a button id, a dialog's end code) as if the user had chosen it.
  virtual std::optional<int> Shown(const DialogInfo& info) = 0;
  virtual void Ended(const DialogInfo& info, int result) = 0;
};

// Not owned; an observer removes itself before it goes. The newest answers first.
ZXVORTAL_EXPORT void AddDialogObserver(DialogObserver* observer);
ZXVORTAL_EXPORT void RemoveDialogObserver(DialogObserver* observer);

// For the code that shows dialogs: tells every observer; the first answer given.
ZXVORTAL_EXPORT std::optional<int> ReportDialogShown(const DialogInfo& info);
ZXVORTAL_EXPORT void ReportDialogEnded(const DialogInfo& info, int result);

}  // namespace zx::vortal
