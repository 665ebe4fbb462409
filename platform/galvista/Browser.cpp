/*
 * Holds the browser's state and answers both the host's calls and the view's input. A change of
 * folder goes through ShowFolder to List, which rereads the folder into items_, carries the
 * selection over or clears it, and tells the view. The selection holds indices into items_, so the
 * two must change together. Opening an item or asking for a menu goes out through Call to the
 * host's callbacks. Initialize must come before CreateView for the last folder to be read back;
 * Uninitialize saves it.
 */
#include "Browser.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "LastFolder.h"
#include "Objects.h"
#include "Strings.h"
#include "View.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/UserFolders.h"

namespace galvista {

namespace {

// The user's own folders that exist, without repeats.
std::vector<std::wstring> UserPlaces() {
  std::vector<std::wstring> out;
  auto add = [&](const std::filesystem::path& folder) {
    // Trimmed before the comparison, so "/home/u/" and "/home/u" count as one place.
    const std::wstring path = TrimSlash(zx::FromPath(folder));
    std::error_code ec;
    if (path.empty() || std::find(out.begin(), out.end(), path) != out.end() ||
        !std::filesystem::is_directory(folder, ec))
      return;
    out.push_back(path);
  };
  add(zx::HomeFolder());
  add(zx::KnownFolder(zx::Folder::Pictures));
  for (const std::filesystem::path& drive : zx::MountedDrives()) add(drive);
  return out;
}

// The deepest place that holds `folder`, else the folder itself.
std::wstring PlaceOf(const std::wstring& folder) {
  std::wstring best;
  // Places that hold the folder are all prefixes of its path, so the longest is the deepest: for
  // "/home/u/Pictures/x", "/home/u/Pictures" wins over "/home/u".
  for (const std::wstring& place : UserPlaces())
    if (IsInTree(place, folder) && place.size() > best.size()) best = place;
  return best.empty() ? folder : best;
}

}  // namespace

CGXBrowser::CGXBrowser() : thumbnailer_(new CGXThumbnailer()) {}

std::vector<std::wstring> CGXBrowser::Places() const {
  std::vector<std::wstring> places = UserPlaces();
  if (!root_.empty() && std::find(places.begin(), places.end(), root_) == places.end()) places.push_back(root_);
  return places;
}

CGXBrowser::~CGXBrowser() {
  // The view was given this object, so it goes first, while the members still exist.
  view_.reset();
  thumbnailer_->Release();
}

HRESULT CGXBrowser::QueryInterface(const IID& iid, void** object) {
  if (!object) return GX_E_POINTER;
  *object = nullptr;
  // Each interface is a separate base with its own address, so the cast decides which pointer the
  // caller gets. IUnknown is answered through IGXBrowser, which keeps the object's identity the
  // same on each query.
  if (iid == IID_IUnknown || iid == IID_IGXBrowser) *object = static_cast<IGXBrowser*>(this);
  else if (iid == IID_IGXNotifySite) *object = static_cast<IGXNotifySite*>(this);
  else if (iid == IID_IGXCallbackSite) *object = static_cast<IGXCallbackSite*>(this);
  else if (iid == IID_IGXBrowserView) *object = static_cast<IGXBrowserView*>(this);
  else return GX_E_NOINTERFACE;
  AddRef();
  return S_OK;
}

uint32_t CGXBrowser::AddRef() { return ++refs_; }

uint32_t CGXBrowser::Release() {
  // The count is kept in a local because refs_ is gone after the delete.
  uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CGXBrowser::Initialize(const GXInitBlock* block) {
  if (!block || block->size < sizeof(GXInitBlock)) return E_FAIL;
  initialized_ = true;
  // Stays empty when the folder is missing or the name is not a plain one; then no last folder is
  // read or saved.
  configFile_.clear();
  const std::wstring folder = TrimSlash(FromU16(block->appDataFolder));
  const std::wstring name = FromU16(block->configFile);
  if (!folder.empty() && zx::IsPlainName(name)) configFile_ = (folder == L"/" ? folder : folder + L'/') + name;
  return S_OK;
}

HRESULT CGXBrowser::Shutdown() {
  // Only the view goes here. viewMade_ stays set, so a later Uninitialize still saves the folder.
  view_.reset();
  return S_OK;
}

HRESULT CGXBrowser::CreateView(const GXAttachBlock* block) {
  // One view at a time: a second call fails until the first view is destroyed.
  if (!block || block->size < sizeof(GXAttachBlock) || view_) return E_FAIL;
  view_ = View::Create(this, *block);
  readySent_ = false;
  if (!view_) return E_FAIL;
  // A ShowFolder call before the view exists has already set root_, and that choice wins over the
  // stored folder.
  if (root_.empty()) {
    // Nothing asked for yet: the folder shown last, else the user's pictures.
    folder_ = TrimSlash(zx::FromPath(zx::KnownFolder(zx::Folder::Pictures)));
    if (const std::wstring last = ReadLastFolder(configFile_); !last.empty()) folder_ = last;
    root_ = PlaceOf(folder_);
  }
  // Remembers that a folder was really shown, even after the view is gone; without it Uninitialize
  // would not save.
  viewMade_ = true;
  // The items are filled before the view starts, so it has a listing to show from the beginning.
  List(false);
  view_->Start();
  return S_OK;
}

HRESULT CGXBrowser::Uninitialize() {
  view_.reset();
  // Where the next start opens.
  if (viewMade_ && !folder_.empty()) SaveLastFolder(configFile_, folder_);
  // Cleared so that a repeated call does not save again.
  viewMade_ = false;
  initialized_ = false;
  return S_OK;
}

HRESULT CGXBrowser::GetServices(IGXServices** services) {
  if (!services) return E_POINTER;
  *services = new CGXServices(this);
  return S_OK;
}

HRESULT CGXBrowser::GetSelectedItems(IGXItemList** list, int32_t, int32_t* word) {
  if (!list) return E_POINTER;
  std::vector<std::pair<std::wstring, int32_t>> chosen;
  for (int32_t i : selection_.Selected())
    if (i < static_cast<int32_t>(items_.size())) chosen.emplace_back(items_[i].path, i);
  // The optional third argument receives the number of items in the list.
  if (word) *word = static_cast<int32_t>(chosen.size());
  *list = new CGXItemList(std::move(chosen));
  return S_OK;
}

HRESULT CGXBrowser::CreateItem(const char16_t* name, IUnknown** object, int32_t) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const std::wstring path = FromU16(name);
  if (path.empty()) return E_FAIL;
  std::error_code ec;
  // Only an existing file becomes an item, also through a link. It gets index -1 because it was
  // not taken from the listing.
  if (!std::filesystem::is_regular_file(zx::ToPath(path), ec)) return E_FAIL;
  *object = static_cast<IGXItem*>(new CGXItem(path, -1));
  return S_OK;
}

HRESULT CGXBrowser::DestroyView() {
  view_.reset();
  return S_OK;
}

HRESULT CGXBrowser::Refresh() {
  // Without a view there is nothing to update; CreateView lists the folder anew anyway.
  if (view_) List(true);
  return S_OK;
}

HRESULT CGXBrowser::AdviseSink(IGXHostSink* sink) {
  if (!sink) return E_POINTER;
  // A new sink replaces the earlier one. No reference is taken, so the host must keep it alive
  // until UnadviseSink.
  sink_ = sink;
  return S_OK;
}

HRESULT CGXBrowser::UnadviseSink(IGXHostSink* sink) {
  // Only the sink now attached can be detached; a replaced one gets a failure and leaves its
  // successor in place.
  if (!sink || sink != sink_) return E_FAIL;
  sink_ = nullptr;
  return S_OK;
}

HRESULT CGXBrowser::RegisterCallback(const GXCallbackReg* reg) {
  if (!reg || reg->size < sizeof(GXCallbackReg) || !reg->callback) return E_FAIL;
  // The block is copied, so the caller need not keep it. Registering the same one twice adds two
  // entries, and each unregister removes one.
  callbacks_.push_back(*reg);
  return S_OK;
}

HRESULT CGXBrowser::UnregisterCallback(const GXCallbackReg* reg) {
  if (!reg) return E_POINTER;
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const GXCallbackReg& r) {
    return r.id == reg->id && r.callback == reg->callback && r.context == reg->context;
  });
  if (it == callbacks_.end()) return E_FAIL;
  callbacks_.erase(it);
  return S_OK;
}

HRESULT CGXBrowser::SyncTree() {
  if (view_) view_->SyncTree();
  return S_OK;
}

HRESULT CGXBrowser::SelectAll(int32_t select) {
  if (select) selection_.SelectAll(static_cast<int32_t>(items_.size()));
  else selection_.Clear();
  if (view_) view_->SelectionChanged();
  return S_OK;
}

void CGXBrowser::ShowFolder(const std::wstring& folder, const std::wstring& root) {
  const std::wstring clean = TrimSlash(folder);
  // A given root counts only if it holds the folder; otherwise the current tree is kept when it
  // does. An empty root_ holds nothing, so the first folder always gets a place.
  if (!root.empty() && IsInTree(TrimSlash(root), clean)) root_ = TrimSlash(root);
  else if (!IsInTree(root_, clean)) root_ = PlaceOf(clean);
  const bool changed = clean != folder_;
  folder_ = clean;
  if (view_) {
    // Showing the same folder again acts as a refresh and keeps the selection; another folder
    // starts with none.
    List(!changed);
    view_->FolderChanged();
  }
}

void CGXBrowser::List(bool keepSelection) {
  std::vector<FolderEntry> fresh = ListFolder(root_, folder_, true).pictures;
  if (keepSelection) {
    // Indices shift when files come and go, so the selection is carried over by name.
    std::map<std::wstring, int32_t> where;
    for (size_t i = 0; i < fresh.size(); ++i) where[fresh[i].name] = static_cast<int32_t>(i);
    // Maps each old index to its new one, -1 for a picture that is gone: with a, b, c listed and b
    // removed it is 0, -1, 1.
    std::vector<int32_t> remap(items_.size(), -1);
    for (size_t i = 0; i < items_.size(); ++i)
      if (auto it = where.find(items_[i].name); it != where.end()) remap[i] = it->second;
    selection_.Remap(remap);
  } else {
    selection_.Clear();
  }
  // Replaced only now, because the mapping above needs the old names.
  items_ = std::move(fresh);
  if (view_) view_->ListingChanged();
}

void CGXBrowser::Call(int32_t id, const std::wstring& path) {
  // A copy, because `path` may refer into items_, which a callback can replace by asking for a
  // refresh.
  const std::u16string text = ToU16(path);
  // A callback may unregister itself: walk a copy.
  const std::vector<GXCallbackReg> regs = callbacks_;
  // A callback may drop the host's last reference; this one keeps the object alive until the loop
  // is done.
  AddRef();
  for (const GXCallbackReg& r : regs) {
    if (r.id != id) continue;
    int32_t handled = 0;
    r.callback(text.c_str(), 0, r.context, &handled);
    if (handled) break;
  }
  // May delete the object, so nothing may touch a member after it.
  Release();
}

void CGXBrowser::ItemClicked(int32_t index, uint32_t modifiers) {
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  selection_.Click(index, modifiers);
  if (view_) view_->SelectionChanged();
}

void CGXBrowser::ItemOpened(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  Call(kGXCallbackOpen, items_[index].path);
}

void CGXBrowser::MenuAsked(int32_t index) {
  // An index outside the list counts as the background, and the callbacks then get an empty path.
  const bool item = index >= 0 && index < static_cast<int32_t>(items_.size());
  // The host's item commands act on the selection: a right click on an
  // unselected item selects it first.
  if (item && !selection_.IsSelected(index)) {
    selection_.Click(index, 0);
    if (view_) view_->SelectionChanged();
  }
  Call(kGXCallbackMenu, item ? items_[index].path : std::wstring());
}

bool CGXBrowser::KeyPressed(uint32_t key, uint32_t modifiers, int32_t perLine, int32_t perPage) {
  constexpr uint32_t kKeyA = 'A', kKeyF5 = 0x74, kKeyReturn = 0x0D, kKeyDelete = 0x2E;
  const bool control = (modifiers & Selection::kControl) != 0, shift = (modifiers & Selection::kShift) != 0;
  const int32_t count = static_cast<int32_t>(items_.size());
  // At least one item a line and one line a page, so the keys still move when the view reports 0.
  perLine = std::max(1, perLine);
  perPage = std::max(perLine, perPage);
  if (key == kKeyF5) {
    Refresh();
    return true;
  }
  if (control && key == kKeyA) {
    SelectAll(1);
    return true;
  }
  if (key == kKeyReturn) {
    const int32_t current = selection_.Current();
    const auto& selected = selection_.Selected();
    // Return prefers the current item. If that is unselected while others are selected, the first
    // selected one opens instead. With no current item the index is out of range and ItemOpened
    // ignores it.
    ItemOpened(selection_.IsSelected(current) || selected.empty() ? current : *selected.begin());
    return true;
  }
  if (key == kKeyDelete) {
    DeleteSelected();
    return true;
  }
  const int32_t current = selection_.Current();
  int32_t next;
  switch (key) {
    case 0x25: next = current - 1; break;          // Left
    case 0x27: next = current + 1; break;          // Right
    case 0x26: next = current - perLine; break;    // Up
    case 0x28: next = current + perLine; break;    // Down
    case 0x21: next = current - perPage; break;    // Page Up
    case 0x22: next = current + perPage; break;    // Page Down
    case 0x24: next = 0; break;                    // Home
    case 0x23: next = count - 1; break;            // End
    default: return false;
  }
  // An empty folder still consumes the key. Leaving here also keeps the upper bound of the clamp
  // below from becoming -1.
  if (count == 0) return true;
  // Nothing current yet: the first key picks the first item (End the last).
  if (current < 0) next = key == 0x23 ? count - 1 : 0;
  // Steps past either end stop at the last or first item: of 10 items with 4 a line, Down from 8
  // gives 12, cut to 9.
  next = std::clamp(next, 0, count - 1);
  selection_.Click(next, shift ? Selection::kShift : 0);
  if (view_) view_->CurrentMoved(next);
  return true;
}

void CGXBrowser::DeleteSelected() {
  // Paths are collected first, since the refresh below renumbers the items.
  std::vector<std::wstring> paths;
  for (int32_t i : selection_.Selected())
    if (i < static_cast<int32_t>(items_.size())) paths.push_back(items_[i].path);
  if (paths.empty()) return;
  // Read before the refresh, which drops deleted pictures from the selection.
  const int32_t first = *selection_.Selected().begin();
  for (const std::wstring& path : paths) zx::MoveToTrash(zx::ToPath(path));
  // Relisting shows what is really gone: a picture still in the folder is found again by name, and
  // the selection is then left as it is.
  Refresh();
  // The picture that took the first one's place is the next to act on.
  if (selection_.Selected().empty() && !items_.empty()) {
    // With 5 pictures and 3 and 4 deleted, first is 3 but the last index is now 2, so 2 is chosen.
    const int32_t next = std::min(first, static_cast<int32_t>(items_.size()) - 1);
    selection_.Click(next, 0);
    if (view_) view_->CurrentMoved(next);
  }
}

void CGXBrowser::ListingShown() {
  if (readySent_) return;
  // Set before the sink is called, so a nested call cannot report twice. CreateView clears it, so
  // each new view reports once.
  readySent_ = true;
  if (sink_) sink_->OnSinkEvent(kGXSinkReady, 0, 0);
}

}  // namespace galvista
