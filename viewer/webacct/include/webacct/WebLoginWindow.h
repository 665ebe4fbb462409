// The login window: an undecorated top-level tool window of its own, kept on
// top, placed by the stored size in the middle of the work area, built from
// the skin's layouts ("Main.xml" with "ViewPic_DlgLogin.xml" in its work
// area and the page panel "PageOrderEmbedWeb.xml" in that), moved by its
// title and sized by its grip. While it is up the frame's work area is
// covered ("basemodaldlg.xml"). It shows the account page and runs its own
// loop until the page logged somebody in or the user closed it (Escape, the
// close button); closing writes the stored login and the window's placement.
// UI thread only; one window at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/IniFileReadWrite.h"
#include "webacct/WebAccount.h"
#include "webacct/WebAccountPage.h"

class IVistelleHost;
namespace zx::vortal {
class Window;
}

namespace webacct {

// The window's property that leads from its platform window to it.
inline constexpr wchar_t kLoginWindowProperty[] = L"pz4DlgSelPic";

class CWebLoginWindow {
 public:
  struct Events {
    std::function<void(uint32_t windowId)> shown;
    std::function<void(int state)> state;
    std::function<void(const ScriptCall& call)> call;
  };
  // `store` holds the placement; both must outlive the window. `frame` is the
  // viewer's frame: its layouts and the work area the window covers; null
  // loads the layouts from the program folder's "ui" and covers nothing.
  CWebLoginWindow(CIniFileReadWrite& store, CWebAccount& account, PageSettings settings, Events events,
                  IVistelleHost* frame = nullptr);
  ~CWebLoginWindow();
  CWebLoginWindow(const CWebLoginWindow&) = delete;
  CWebLoginWindow& operator=(const CWebLoginWindow&) = delete;

  // Builds the layouts, covers the frame and starts the page; false when a
  // layout the window needs is missing. DoModal builds when nobody did.
  bool Build();
  // Shows the window and returns when it closed; false when it could not be made.
  bool DoModal();
  // The close path, as Escape takes it.
  void Close();
  // The window while it is up; null before and after.
  zx::vortal::Window* TopWindow() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The loading line from the tables of a language folder: ResVistelle.xml's
// IDD_WEBPAGE_LOADING filled with Resource.xml's IDD_crf_Account; empty when
// the format is missing.
std::wstring LoadingTextOf(const std::filesystem::path& languageFolder);

// The viewer's answer to which e-mail the account has: the stored login, or
// else what the login window over `frame` ends with (the page sections from
// the frame's settings file, the texts of the frame's language). `store` is
// the per-user settings file.
std::wstring ViewerWebLoginEmail(IVistelleHost* frame, CIniFileReadWrite& store);

}  // namespace webacct
