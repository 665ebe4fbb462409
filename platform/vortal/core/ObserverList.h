// A process-wide list of observers (dialogs, pop-ups): registered and removed
// on the loop's thread, asked newest first over a copy, so that an observer
// may remove itself while it is being told.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

namespace zx::vortal::detail {

template <typename Observer>
class ObserverList {
 public:
  void Add(Observer* observer) {
    if (observer) observers_.push_back(observer);
  }
  void Remove(Observer* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }

  // Every observer is asked; the newest one that answers decides.
  template <typename F>
  std::optional<int> Ask(F ask) const {
    std::optional<int> answer;
    const auto copy = observers_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
      std::optional<int> a = ask(**it);
      if (a && !answer) answer = a;
    }
    return answer;
  }

  template <typename F>
  void Tell(F tell) const {
    const auto copy = observers_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) tell(**it);
  }

 private:
  std::vector<Observer*> observers_;
};

}  // namespace zx::vortal::detail
