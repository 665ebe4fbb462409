// The dialogs a program's libraries ask for (platform/Dialogs.h: message
// boxes, open and save dialogs) shown as the engine's own windows, whichever
// thread asks: every program that shows windows installs them at its start.
#pragma once

#include <memory>

#include "platform/Dialogs.h"
#include "zxvortal_export.h"

namespace zx::vortal {

// The engine's dialogs (CreateDialogProvider) for requests from any thread:
// made on the UI thread, whose loop shows them while the asking thread
// waits for the answer. Message boxes asked while no application lives get
// the platform's own answer.
ZXVORTAL_EXPORT std::shared_ptr<DialogProvider> CreateProgramDialogs();

// Installs the engine's dialog provider for the process. Called on the UI
// thread, whose loop then shows the dialogs other threads ask for (they wait
// for the answer). Installing again replaces the earlier one. Without a
// display (or headless) nothing is installed: nobody could answer.
ZXVORTAL_EXPORT void InstallProgramDialogs();
// Removes it again (UI thread, before the loop's end of life): dialogs
// answer "cancelled" from then on.
ZXVORTAL_EXPORT void RemoveProgramDialogs();

}  // namespace zx::vortal
