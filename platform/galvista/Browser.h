// The browser object behind MyDllGetClassObject: the current folder and its
// pictures, the selection, the host's sink and callbacks, and (after
// CreateView) the view that shows them. UI thread only, except the
// thumbnailer it hands out.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Listing.h"
#include "Selection.h"
#include "Thumbnailer.h"
#include "platform/galvista/GXComponent.h"

namespace galvista {

class View;

class CGXBrowser final : public IGXBrowser, public IGXNotifySite, public IGXCallbackSite, public IGXBrowserView {
 public:
  CGXBrowser();

  // ---- IUnknown (shared by every interface) ----
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // ---- IGXBrowser ----
  HRESULT Initialize(const GXInitBlock* block) override;
  HRESULT Shutdown() override;
  HRESULT CreateView(const GXAttachBlock* block) override;
  HRESULT Uninitialize() override;
  HRESULT GetServices(IGXServices** services) override;
  HRESULT GetSelectedItems(IGXItemList** list, int32_t reserved, int32_t* word) override;
  HRESULT CreateItem(const char16_t* name, IUnknown** object, int32_t reserved) override;
  HRESULT DestroyView() override;
  HRESULT Refresh() override;

  // ---- IGXNotifySite ----
  HRESULT AdviseSink(IGXHostSink* sink) override;
  HRESULT UnadviseSink(IGXHostSink* sink) override;

  // ---- IGXCallbackSite ----
  HRESULT RegisterCallback(const GXCallbackReg* reg) override;
  HRESULT UnregisterCallback(const GXCallbackReg* reg) override;

  // ---- IGXBrowserView ----
  HRESULT SyncTree() override;
  HRESULT SelectAll(int32_t select) override;

  // ---- For the folder view, the services and the view ----
  // Sets the current folder; with a view also lists and shows it. `root`
  // names the tree the folder was chosen in; without it a folder outside the
  // current tree goes to the deepest place that holds it, else becomes a
  // tree's root itself.
  void ShowFolder(const std::wstring& folder, const std::wstring& root = L"");
  // The tree's top folders: home, the pictures folder, the mounted drives,
  // and the current root when it is none of them.
  std::vector<std::wstring> Places() const;
  CGXThumbnailer* Thumbnailer() { return thumbnailer_; }
  const std::wstring& Root() const { return root_; }
  const std::wstring& Folder() const { return folder_; }
  const std::vector<FolderEntry>& Items() const { return items_; }
  Selection& Selected() { return selection_; }
  // The view's input.
  void ItemClicked(int32_t index, uint32_t modifiers);
  void ItemOpened(int32_t index);
  void MenuAsked(int32_t index);  // -1: the background
  // A key on the thumbnail grid, with `perLine` items a line and `perPage`
  // items a screen: the arrows, Page Up/Down, Home and End move the current
  // item (Shift extends the selection from the anchor), Ctrl+A selects all,
  // Return opens, Delete moves the selected pictures to the trash, F5
  // lists the folder again. True when the key was one of these.
  bool KeyPressed(uint32_t key, uint32_t modifiers, int32_t perLine, int32_t perPage);
  // The view's first listing is on screen: tells the sink once.
  void ListingShown();

 private:
  ~CGXBrowser();
  void List(bool keepSelection);
  // Calls the callbacks of `id` in order until one sets the handled flag.
  void Call(int32_t id, const std::wstring& path);
  void DeleteSelected();

  std::atomic<uint32_t> refs_{1};
  bool initialized_ = false;
  std::wstring configFile_;  // the folder shown last is kept there; empty: nowhere
  bool viewMade_ = false;
  std::wstring root_, folder_;
  std::vector<FolderEntry> items_;
  Selection selection_;
  IGXHostSink* sink_ = nullptr;  // not counted: the host's
  std::vector<GXCallbackReg> callbacks_;
  CGXThumbnailer* thumbnailer_;  // one reference
  std::unique_ptr<View> view_;
  bool readySent_ = false;
};

}  // namespace galvista
