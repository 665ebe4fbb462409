// Modal dialogs that the dialog observer sees as another kind (the file dialogs).
#pragma once

#include "platform/vortal/Dialog.h"
#include "platform/vortal/DialogObserver.h"

namespace zx::vortal::detail {

// Dialog::RunModal, reported to the dialog observers as `kind`.
int RunModalAs(DialogKind kind, const DialogTemplate& t, Window* owner, DialogProc proc, intptr_t initParam,
               std::function<void(Dialog*)> onShown);

}  // namespace zx::vortal::detail
