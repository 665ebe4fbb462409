// Records the tooltips the engine shows and hides, for the tests.
#pragma once

#include <optional>
#include <vector>

#include "platform/vortal/PopupObserver.h"

namespace zx::vortal::test {

struct TipRecorder : PopupObserver {
  std::optional<int> Shown(const PopupInfo& info) override {
    if (info.kind == PopupKind::Tip) shown.push_back(info);
    return std::nullopt;
  }
  void Hidden(const PopupInfo& info) override {
    if (info.kind == PopupKind::Tip) ++hidden;
  }
  std::vector<PopupInfo> shown;
  int hidden = 0;
};

}  // namespace zx::vortal::test
