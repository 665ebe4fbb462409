#include "platform/vortal/DialogObserver.h"

#include <algorithm>
#include <vector>

namespace zx::vortal {

namespace {
std::vector<DialogObserver*>& Observers() {
  static std::vector<DialogObserver*> observers;
  return observers;
}
}  // namespace

void AddDialogObserver(DialogObserver* observer) {
  if (observer) Observers().push_back(observer);
}

void RemoveDialogObserver(DialogObserver* observer) {
  auto& v = Observers();
  v.erase(std::remove(v.begin(), v.end(), observer), v.end());
}

std::optional<int> ReportDialogShown(const DialogInfo& info) {
  std::optional<int> answer;
  const auto copy = Observers();
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    std::optional<int> a = (*it)->Shown(info);
    if (a && !answer) answer = a;
  }
  return answer;
}

void ReportDialogEnded(const DialogInfo& info, int result) {
  const auto copy = Observers();
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) (*it)->Ended(info, result);
}

}  // namespace zx::vortal
