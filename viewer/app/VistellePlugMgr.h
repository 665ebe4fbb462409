// Finds, loads, initialises and releases the viewer's plug-in pages: every
// library under the application folder's "VistellePlug" (sub-folders and
// hidden files included) that passes the file checks and exports
// OP_QueryPlugInterface. Owned by the main frame; UI thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "viewer/VistellePage.h"

class CVistellePlugMgr {
 public:
  explicit CVistellePlugMgr(IVistelleHost* host) : host_(host) {}
  // Does not unload: the frame calls UnloadPlugins first.
  ~CVistellePlugMgr() = default;

  // The number of pages.
  int LoadPlugins();
  // The same from another plug-in folder (tests).
  int LoadPluginsFrom(const std::filesystem::path& folder);
  // Copies the pages (not referenced); 0 for null.
  int GetPages(std::vector<IVistellePage*>* pages) const;
  // Terminate and Release for every page, then frees the libraries. 1.
  int UnloadPlugins();

  // Whether a library file may be loaded: a regular file below `folder`
  // (no link leading out of it), owned by us or root, writable by no one
  // else. Tells the debugger why not.
  static bool IsTrustedPluginFile(const std::filesystem::path& folder, const std::filesystem::path& file);

 private:
  // Adds the library's page; false when nothing was added.
  bool LoadOne(const std::filesystem::path& folder, const std::filesystem::path& file, bool* lustra);

  IVistelleHost* host_;
  std::vector<void*> modules_;
  std::vector<IVistellePage*> pages_;
};
