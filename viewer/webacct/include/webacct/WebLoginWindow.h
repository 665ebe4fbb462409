// The login window: a top-level window of its own, placed by the stored
// size in the middle of the work area, that shows the account page in a web
// view and runs until the page logged somebody in or the user closed it
// (Escape, the close box). Closing writes the stored login and the window's
// placement. UI thread only; one window at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "util/IniFileReadWrite.h"
#include "webacct/WebAccount.h"
#include "webacct/WebAccountPage.h"

namespace webacct {

class CWebLoginWindow {
 public:
  struct Events {
    std::function<void(uint32_t windowId)> shown;
    std::function<void(int state)> state;
    std::function<void(const ScriptCall& call)> call;
  };
  // `store` holds the placement; both must outlive the window.
  CWebLoginWindow(CIniFileReadWrite& store, CWebAccount& account, PageSettings settings, Events events);
  ~CWebLoginWindow();
  CWebLoginWindow(const CWebLoginWindow&) = delete;
  CWebLoginWindow& operator=(const CWebLoginWindow&) = delete;

  // Shows the window and returns when it closed; false when it could not be made.
  bool DoModal();
  // The close path, as Escape takes it.
  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace webacct
