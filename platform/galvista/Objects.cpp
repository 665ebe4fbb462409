/*
 * Implements reference-counted objects that check their out-pointers, report through HRESULT and
 * give the caller a result to release, with the browser kept referenced by the services and folder
 * view.
 */
#include "Objects.h"

#include "Browser.h"
#include "Strings.h"

namespace galvista {

CGXServices::CGXServices(CGXBrowser* browser) : browser_(browser) { browser_->AddRef(); }
CGXServices::~CGXServices() { browser_->Release(); }

HRESULT CGXServices::GetFolderView(IGXFolderView** view) {
  if (!view) return E_POINTER;
  *view = new CGXFolderView(browser_);
  return S_OK;
}

// Hands out the browser's one shared thumbnailer, so it needs its own AddRef, unlike the new view
// above.
HRESULT CGXServices::GetThumbnailer(IGXThumbnailer** thumbnailer) {
  if (!thumbnailer) return E_POINTER;
  *thumbnailer = browser_->Thumbnailer();
  (*thumbnailer)->AddRef();
  return S_OK;
}

CGXFolderView::CGXFolderView(CGXBrowser* browser) : browser_(browser) { browser_->AddRef(); }
CGXFolderView::~CGXFolderView() { browser_->Release(); }

HRESULT CGXFolderView::ShowFolder(const char16_t* path, int32_t, int32_t) {
  // A closed view stays closed; the browser reference is still held until destruction.
  if (closed_) return E_FAIL;
  if (!path || !*path) return E_POINTER;
  browser_->ShowFolder(FromU16(path));
  return S_OK;
}

HRESULT CGXFolderView::Close(int32_t) {
  closed_ = true;
  return S_OK;
}

HRESULT CGXItem::GetInfo(GXItemInfo* info) {
  if (!info) return E_POINTER;
  info->kind = 1;
  info->index = index_;
  // At most 259 units fit beside the terminator.
  CopyU16(path_, info->path, 260);
  return S_OK;
}

HRESULT CGXItemList::GetAt(int32_t index, IGXItem** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  // The result is already null when a bad index fails.
  if (index < 0 || index >= GetCount()) return E_FAIL;
  *item = new CGXItem(items_[index].first, items_[index].second);
  return S_OK;
}

}  // namespace galvista
