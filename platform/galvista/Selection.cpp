/*
 * Changes the selected set, the anchor and the current item together, with -1 standing for no
 * anchor or no current item.
 */
#include "Selection.h"

#include <algorithm>

namespace galvista {

void Selection::Click(int32_t index, uint32_t modifiers) {
  if (index < 0) return;
  const bool shift = (modifiers & kShift) != 0, control = (modifiers & kControl) != 0;
  if (shift && anchor_ >= 0) {
    if (!control) selected_.clear();
    // The anchor stays put: after a click on 5, Shift on 8 gives 5..8, then Shift on 3 gives 3..5.
    for (int32_t i = std::min(anchor_, index); i <= std::max(anchor_, index); ++i) selected_.insert(i);
  } else if (control) {
    if (!selected_.erase(index)) selected_.insert(index);
    anchor_ = index;
  } else {
    selected_ = {index};
    anchor_ = index;
  }
  current_ = index;
}

// Leaves the anchor and current item as they were.
void Selection::SelectAll(int32_t count) {
  selected_.clear();
  for (int32_t i = 0; i < count; ++i) selected_.insert(i);
}

void Selection::Clear() {
  selected_.clear();
  anchor_ = current_ = -1;
}

void Selection::Remap(const std::vector<int32_t>& newIndex) {
  // With newIndex {2, -1, 0}, a selection {0, 1} becomes {2}.
  auto map = [&](int32_t i) { return i >= 0 && i < static_cast<int32_t>(newIndex.size()) ? newIndex[i] : -1; };
  std::set<int32_t> kept;
  for (int32_t i : selected_)
    if (int32_t n = map(i); n >= 0) kept.insert(n);
  selected_ = std::move(kept);
  anchor_ = map(anchor_);
  current_ = map(current_);
}

}  // namespace galvista
