// The small objects the browser hands out: its services, the folder view,
// the selected-item list and items.
#pragma once

#include <string>
#include <vector>

#include "Counted.h"
#include "platform/galvista/GXComponent.h"

namespace galvista {

class CGXBrowser;

// Each holds a reference on the browser.
class CGXServices final : public Counted<IGXServices> {
 public:
  explicit CGXServices(CGXBrowser* browser);
  HRESULT GetFolderView(IGXFolderView** view) override;
  HRESULT GetThumbnailer(IGXThumbnailer** thumbnailer) override;

 private:
  // Private, so outside code cannot delete the object or put it on the stack; it has to go through
  // reference counting.
  ~CGXServices() override;
  CGXBrowser* browser_;
};

class CGXFolderView final : public Counted<IGXFolderView> {
 public:
  explicit CGXFolderView(CGXBrowser* browser);
  HRESULT ShowFolder(const char16_t* path, int32_t reserved1, int32_t reserved2) override;
  HRESULT Close(int32_t reserved) override;

 private:
  ~CGXFolderView() override;
  CGXBrowser* browser_;
  // Set by Close and not reset, after which ShowFolder fails.
  bool closed_ = false;
};

// Keeps its own copy of the path and index, so a later change of listing does not alter it.
class CGXItem final : public Counted<IGXItem> {
 public:
  CGXItem(std::wstring path, int32_t index) : path_(std::move(path)), index_(index) {}
  HRESULT GetInfo(GXItemInfo* info) override;
  // The reference is valid only while the item lives.
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
  int32_t index_;
};

// Owns a fixed list of path and index pairs; GetAt makes a new item on each call.
class CGXItemList final : public Counted<IGXItemList> {
 public:
  explicit CGXItemList(std::vector<std::pair<std::wstring, int32_t>> items) : items_(std::move(items)) {}
  HRESULT GetAt(int32_t index, IGXItem** item) override;
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }

 private:
  std::vector<std::pair<std::wstring, int32_t>> items_;
};

}  // namespace galvista
