// The thumbnail grid's selection: a set of item indexes changed by clicks
// with or without Ctrl and Shift, with the anchor that Shift extends from.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace galvista {

class Selection {
 public:
  // Modifier bits as the engine reports them.
  static constexpr uint32_t kShift = 0x4, kControl = 0x8;

  // A click on `index`: alone, Ctrl toggles it, Shift selects from the
  // anchor to it (Ctrl+Shift adds that range). The clicked item becomes the
  // current one; without Shift it becomes the anchor too.
  void Click(int32_t index, uint32_t modifiers);
  void SelectAll(int32_t count);
  void Clear();
  // Keeps only the given indexes' new places (-1: gone), after a re-listing.
  void Remap(const std::vector<int32_t>& newIndex);

  bool IsSelected(int32_t index) const { return selected_.count(index) != 0; }
  const std::set<int32_t>& Selected() const { return selected_; }  // ascending = display order
  int32_t Current() const { return current_; }

 private:
  std::set<int32_t> selected_;
  int32_t anchor_ = -1, current_ = -1;
};

}  // namespace galvista
