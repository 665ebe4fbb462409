// The media browser component as the view page uses it: loaded by name,
// started once, asked for the folder view (shown the page's folder) and for
// thumbnails it already made. Everything is optional: without the library,
// its entry or its object the page works with thumbnails of its own.
#pragma once

#include <string>

#include "platform/Module.h"
#include "viewpage/VistelleThumb.h"

class IGXBrowser;
class IGXFolderView;
class IGXThumbnailer;

namespace viewpage {

class MediaBrowser : public IVistelleThumbnailer {
 public:
  MediaBrowser() = default;
  ~MediaBrowser();
  MediaBrowser(const MediaBrowser&) = delete;
  MediaBrowser& operator=(const MediaBrowser&) = delete;

  // Loads and initialises the component once; true when it gives thumbnails.
  bool Start(const std::wstring& library);
  void Stop();
  void ShowFolder(const std::wstring& folder);
  bool HasThumbnailer() const { return thumbnailer_ != nullptr; }

  // ---- IVistelleThumbnailer (any thread) ----
  IPz4ImgThumb* GetThumbnail(const wchar_t* path) override;

 private:
  zx::Module module_;
  bool started_ = false;
  IGXBrowser* browser_ = nullptr;       // referenced
  IGXFolderView* folderView_ = nullptr;  // referenced
  IGXThumbnailer* thumbnailer_ = nullptr;  // referenced
};

}  // namespace viewpage
