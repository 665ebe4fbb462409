/*
 * Keeps one process-wide list of dialog observers, created on first use. A dialog being shown is
 * put to them as a question that may yield an int, while its end is told to them with the result.
 */
#include "platform/vortal/DialogObserver.h"

#include "core/ObserverList.h"

namespace zx::vortal {

namespace {
detail::ObserverList<DialogObserver>& Observers() {
  static detail::ObserverList<DialogObserver> observers;
  return observers;
}
}  // namespace

void AddDialogObserver(DialogObserver* observer) { Observers().Add(observer); }

void RemoveDialogObserver(DialogObserver* observer) { Observers().Remove(observer); }

std::optional<int> ReportDialogShown(const DialogInfo& info) {
  return Observers().Ask([&](DialogObserver& o) { return o.Shown(info); });
}

void ReportDialogEnded(const DialogInfo& info, int result) {
  Observers().Tell([&](DialogObserver& o) { o.Ended(info, result); });
}

}  // namespace zx::vortal
