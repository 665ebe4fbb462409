// The frame's sharing (menus, e-mail, sharing to the web site, the upload's
// progress), made by the program once the frame window exists and kept until
// the frame's teardown. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "viewer/VistellePage.h"

class IVistelleFrameShare {
 public:
  virtual ~IVistelleFrameShare() = default;
  // Builds the menus and asks the print service for the gift modules.
  virtual void OnFrameCreated() = 0;
  virtual void SetGiftModules(std::vector<VistelleGiftModule> modules) = 0;
  // A value of message 2159.
  virtual void OnShareProgress(int value) = 0;
  // Opens a gift page in the web browser, telling the person when none took it.
  virtual void OpenGiftPage(const std::wstring& address) = 0;
};

// Makes the sharing for a frame; the program sets it before the frame is
// created. Without one the frame has no sharing.
using VistelleFrameShareFactory = std::function<std::unique_ptr<IVistelleFrameShare>(IVistelleHost* frame)>;
void SetVistelleFrameShareFactory(VistelleFrameShareFactory factory);
