/*
 * Shows the folder tree and the thumbnail grid inside the host's two panels and passes clicks and
 * keys on to the browser. The browser owns the listing, the folder and the selection; the view
 * copies them into the grids when told of a change. ListingChanged queues a job for each item, the
 * worker thread makes the pictures, and Tick collects them on a timer and repaints the attached
 * cells. The job and result queues are shared under the mutex, and a generation number separates
 * results of an old listing from the current one.
 */
#include "View.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "Browser.h"
#include "Counted.h"
#include "Listing.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Image.h"
#include "platform/vortal/Widgets.h"

namespace vt = zx::vortal;

namespace galvista {

namespace {

// FillTreeCell finds these controls by name and repeats the left positions 4 and 20 when it
// indents them, so change both together.
constexpr char kTreeLayout[] = R"(<layout width="280" height="600">
  <grid name="_gx_tree" left="0" top="0" width="280" height="600" anchor="ltrb" orientation="v" background="#FF262626" mouse="true">
    <item height="24">
      <panel name="_sel" left="0" top="0" width="280" height="24" anchor="ltr" background="#FF3A6EA5" visible="false"/>
      <label name="_mark" left="4" top="2" width="14" height="20" color="#FFB0B0B0"/>
      <label name="_name" left="20" top="2" width="256" height="20" color="#FFE8E8E8" trim="char" wrap="none"/>
    </item>
  </grid>
</layout>)";

// The image's 160 x 160 box has to agree with kThumbBox, from which ShowThumb works out the
// centring.
constexpr char kThumbLayout[] = R"(<layout width="744" height="600">
  <grid name="_gx_thumbs" left="0" top="0" width="744" height="600" anchor="ltrb" orientation="v" background="#FF1E1E1E" mouse="true">
    <item width="176" height="200">
      <panel name="_sel" left="2" top="2" width="172" height="196" background="#FF3A6EA5" visible="false"/>
      <image name="_thumb" left="8" top="8" width="160" height="160"/>
      <label name="_name" left="4" top="172" width="168" height="22" color="#FFE8E8E8" align="center" trim="char" wrap="none"/>
    </item>
  </grid>
</layout>)";

constexpr double kIndent = 16;
// A thumbnail cell's size (as in the layout above), for the keys' steps.
constexpr double kCellWidth = 176, kCellHeight = 200;
// Where the thumbnail box lies in a cell (as in the layout above).
constexpr double kThumbLeft = 8, kThumbTop = 8;
// The timer runs only while there is work to collect or the first showing is still to be reported.
constexpr uint32_t kTickMs = 20;

// Takes over the reference that Find returns. A null parent or an unknown name gives an empty Ref,
// which callers test for.
vt::Ref<vt::Control> Child(vt::Control* parent, const wchar_t* name) {
  return vt::Ref<vt::Control>::Adopt(parent ? parent->Find(name) : nullptr);
}

// Inserts a layout into a panel, filling it.
vt::Ref<vt::Control> Insert(vt::Control* panel, const char* xml, const char* name) {
  vt::LoadError error;
  vt::Ref<vt::Ui> ui = vt::Ref<vt::Ui>::Adopt(vt::Ui::LoadText(xml, name, &error));
  if (!ui) {
    std::fprintf(stderr, "galvista: %s:%d: %s\n", name, error.line, error.reason.c_str());
    return nullptr;
  }
  vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(ui->Root());
  // The root is held by its own Ref, since the Ui object is let go when this function returns.
  if (!root || !panel->InsertUi(ui.get())) return nullptr;
  root->SetWidth(panel->Width());
  root->SetHeight(panel->Height());
  return root;
}

}  // namespace

// The grids' owner: hands cell requests to the view while it lives.
class CellFiller final : public Counted<vt::IGridCellProvider, &vt::IID_GridCellProvider> {
 public:
  CellFiller(View* view, bool thumbs) : view_(view), thumbs_(thumbs) {}
  void FillItem(IUnknown*, intptr_t index, vt::Control* cell) override {
    if (!view_) return;
    if (thumbs_) view_->FillThumbCell(static_cast<int32_t>(index), cell);
    else view_->FillTreeCell(static_cast<int32_t>(index), cell);
  }
  void AttachItem(IUnknown*, intptr_t index, vt::Control* cell) override {
    if (view_ && thumbs_) view_->AttachThumbCell(static_cast<int32_t>(index), cell);
  }
  void DetachItem(IUnknown*, intptr_t index, vt::Control* cell) override {
    if (view_ && thumbs_) view_->DetachThumbCell(static_cast<int32_t>(index), cell);
  }
  // Not a counted reference. The view's destructor sets it to null, so a grid or timer still
  // holding the filler then does nothing.
  View* view_;

 private:
  bool thumbs_;
};

// A grid's item count, read live.
class CountSource final : public Counted<vt::IGridDataSource> {
 public:
  int32_t GetLiveCount() override { return count; }
  // Cells are filled by index through CellFiller, so there is no object to give for a row.
  IUnknown* GetAt(int32_t) override { return nullptr; }
  int32_t count = 0;
};

std::unique_ptr<View> View::Create(CGXBrowser* browser, const GXAttachBlock& block) {
  if (!block.application || !block.browserPanel || !block.rightPanel) return nullptr;
  std::unique_ptr<View> view(new View(browser, block));
  // On failure the half-built view is destroyed here, so its destructor has to cope with parts
  // that were not created.
  if (!view->Build()) return nullptr;
  return view;
}

View::View(CGXBrowser* browser, const GXAttachBlock& block)
    : browser_(browser),
      app_(block.application),
      // The host's lookups gave these references to us.
      treePanel_(vt::Ref<vt::Control>::Adopt(block.browserPanel)),
      rightPanel_(vt::Ref<vt::Control>::Adopt(block.rightPanel)),
      resources_(block.resources),
      hostSite_(block.hostSite) {
  if (resources_) resources_->AddRef();
}

bool View::Build() {
  treeRoot_ = Insert(treePanel_.get(), kTreeLayout, "GXTree.xml");
  thumbRoot_ = Insert(rightPanel_.get(), kThumbLayout, "GXThumbs.xml");
  treeGrid_ = Child(treeRoot_.get(), L"_gx_tree");
  thumbGrid_ = Child(thumbRoot_.get(), L"_gx_thumbs");
  // Nothing is bound or started yet at this point, which keeps the failure path short.
  if (!treeGrid_ || !thumbGrid_) return false;
  thumbFiller_ = new CellFiller(this, true);
  treeFiller_ = new CellFiller(this, false);
  thumbCount_ = new CountSource();
  treeCount_ = new CountSource();
  thumbGrid_->GridSetOption(vt::kGridOptionWrap, true);
  thumbGrid_->SetGridOwner(thumbFiller_);
  thumbGrid_->SetGridDataSource(thumbCount_);
  treeGrid_->SetGridOwner(treeFiller_);
  treeGrid_->SetGridDataSource(treeCount_);
  for (uint32_t id : {vt::kEvGridPressed, vt::kEvGridReleased, vt::kEvGridCurrent, vt::kEvGridDoubleClick})
    thumbGrid_->Bind(id, this, OnThumbEvent);
  treeGrid_->Bind(vt::kEvGridChosen, this, OnTreeEvent);
  treePanel_->Bind(vt::kEvLaidOut, this, OnPanelLaidOut);
  rightPanel_->Bind(vt::kEvLaidOut, this, OnPanelLaidOut);
  app_->AddHook(OnHook, this);
  hooked_ = true;
  // Without a host timer manager, StartTimer falls back to a timer of the message loop.
  if (hostSite_ && hostSite_->GetTimerManager(&manager_) != S_OK) manager_ = nullptr;
  // The timer gets the filler, not the view, because the filler can outlive the view and knows
  // when it is gone.
  timerRec_ = GXTimerRec{thumbFiller_, OnTimerMethod, 1};
  // Started last, when the rest of the view is in place.
  worker_ = std::thread([this] { Worker(); });
  return true;
}

// Takes things down in order: the timer first, then the worker, then the bindings, and the
// inserted layouts near the end. The worker has to be joined while the mutex and queues still
// exist.
View::~View() {
  StopTimer();
  if (manager_) manager_->Release();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // May wait for the one picture being decoded; the queued ones were dropped above.
  if (worker_.joinable()) worker_.join();
  if (hooked_) app_->RemoveHook(OnHook, this);
  if (thumbGrid_) {
    for (uint32_t id : {vt::kEvGridPressed, vt::kEvGridReleased, vt::kEvGridCurrent, vt::kEvGridDoubleClick})
      thumbGrid_->Unbind(id, this, OnThumbEvent);
    thumbGrid_->SetGridOwner(nullptr);
    thumbGrid_->SetGridDataSource(nullptr);
  }
  if (treeGrid_) {
    treeGrid_->Unbind(vt::kEvGridChosen, this, OnTreeEvent);
    treeGrid_->SetGridOwner(nullptr);
    treeGrid_->SetGridDataSource(nullptr);
  }
  for (CellFiller* f : {thumbFiller_, treeFiller_})
    if (f) {
      // Cut before releasing, because others may still hold a reference to the filler.
      f->view_ = nullptr;
      f->Release();
    }
  for (CountSource* c : {thumbCount_, treeCount_})
    if (c) c->Release();
  treePanel_->Unbind(vt::kEvLaidOut, this, OnPanelLaidOut);
  rightPanel_->Unbind(vt::kEvLaidOut, this, OnPanelLaidOut);
  if (treeRoot_) treePanel_->RemoveChild(treeRoot_.get());
  if (thumbRoot_) rightPanel_->RemoveChild(thumbRoot_.get());
  if (resources_) resources_->Release();
}

// The timer is started even with no jobs, since the first tick tells the browser that the listing
// is shown.
void View::Start() {
  RebuildTree();
  StartTimer();
}

// ---- Thumbnail grid ----

void View::ListingChanged() {
  const auto& items = browser_->Items();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A job the worker has already taken cannot be called back. Its result comes in with the old
    // number, and Tick throws it away.
    ++generation_;
    jobs_.clear();
    done_.clear();
    // Items with a kept picture are queued too, as the file may have changed; the thumbnailer's
    // cache answers quickly when it has not.
    for (size_t i = 0; i < items.size(); ++i)
      jobs_.push_back(Job{generation_, static_cast<int32_t>(i), items[i].path});
  }
  wake_.notify_all();
  // A picture still listed keeps its thumbnail until the new one is in: a
  // refresh does not blank the screen.
  std::map<std::wstring, PackedPicture> kept;
  // Matched by path, not by index, since the new listing may have moved the items.
  for (size_t i = 0; i < thumbs_.size() && i < thumbPaths_.size(); ++i)
    if (thumbs_[i]) kept.emplace(thumbPaths_[i], std::move(thumbs_[i]));
  thumbs_.assign(items.size(), nullptr);
  broken_.assign(items.size(), false);
  thumbPaths_.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    thumbPaths_.push_back(items[i].path);
    if (auto it = kept.find(items[i].path); it != kept.end()) thumbs_[i] = it->second;
  }
  // The grid reads this count live, so it has to be right before the grid is reset.
  thumbCount_->count = static_cast<int32_t>(items.size());
  thumbGrid_->GridRemoveAll();
  thumbGrid_->GridSelect(-1, 0);
  SelectionChanged();
  StartTimer();
}

// Copies the browser's selection into the grid, replacing whatever the grid had selected by
// itself.
void View::SelectionChanged() {
  const Selection& s = browser_->Selected();
  thumbGrid_->GridSelect(-1, 0);
  for (int32_t i : s.Selected()) thumbGrid_->GridSelect(i, 1);
  thumbGrid_->GridSetCurrent(s.Current());
  // Cells on screen are not refilled by this, so their highlight panels are switched directly.
  for (auto& [index, cell] : cells_) {
    vt::Ref<vt::Control> sel = Child(cell, L"_sel");
    if (sel) sel->SetVisible(s.IsSelected(index));
  }
}

void View::CurrentMoved(int32_t index) {
  // Scrolls first, so that cells attached by the scrolling are covered by the update that follows.
  thumbGrid_->GridEnsureVisible(index, 0);
  SelectionChanged();
}

void View::FillThumbCell(int32_t index, vt::Control* cell) {
  const auto& items = browser_->Items();
  // Ignores an index beyond the present listing.
  if (index < 0 || index >= static_cast<int32_t>(items.size())) return;
  if (vt::Ref<vt::Control> name = Child(cell, L"_name")) name->SetText(items[index].name.c_str());
  if (vt::Ref<vt::Control> sel = Child(cell, L"_sel")) sel->SetVisible(browser_->Selected().IsSelected(index));
  ShowThumb(index, cell);
}

// The cell pointer is borrowed, and DetachThumbCell has to remove it before the cell goes away.
void View::AttachThumbCell(int32_t index, vt::Control* cell) { cells_.emplace_back(index, cell); }

void View::DetachThumbCell(int32_t index, vt::Control* cell) {
  // Both parts must match, so an entry for the same cell under another index stays.
  std::erase_if(cells_, [&](const auto& c) { return c.first == index && c.second == cell; });
}

// Shows the thumbnail if there is one, the broken mark if making it failed, and nothing while it
// is still awaited.
void View::ShowThumb(int32_t index, vt::Control* cell) {
  vt::Ref<vt::Control> image = Child(cell, L"_thumb");
  if (!image) return;
  const bool known = index >= 0 && index < static_cast<int32_t>(thumbs_.size());
  PackedPicture picture = known ? thumbs_[index] : PackedPicture();
  if (!picture && known && broken_[index]) picture = BrokenMark();
  if (!picture) {
    // Clears what the cell showed before, as it may have been used for another item.
    image->SetImage(nullptr);
    return;
  }
  vt::Ref<vt::Image> made =
      vt::Ref<vt::Image>::Adopt(vt::Image::Create(vt::kImagePackedDib, picture->data(), picture->size()));
  // The image control stretches: give it the picture's shape, centred in the box.
  int32_t w = 0, h = 0;
  if (made && PackedSize(*picture, &w, &h) && w > 0 && h > 0) {
    // A 160 x 120 picture goes to left 8 and top 8 + 20 = 28.
    image->SetLeft(kThumbLeft + (kThumbBox - w) / 2.0);
    image->SetTop(kThumbTop + (kThumbBox - h) / 2.0);
    image->SetWidth(w);
    image->SetHeight(h);
  }
  image->SetImage(made.get());
}

// ---- Tree ----

void View::RebuildTree() {
  // Starts again with one row for each place, so folders the user had opened are closed.
  rows_.clear();
  treeRootPath_ = browser_->Root();
  for (const std::wstring& place : browser_->Places()) {
    TreeRow r;
    r.path = r.root = place;
    const size_t slash = place.find_last_of(L'/');
    // "/data/pics" is shown as "pics", while "/" or a path ending in a slash is shown whole.
    r.name = slash == std::wstring::npos || slash + 1 == place.size() ? place : place.substr(slash + 1);
    r.hasChildren = HasSubFolders(place, place);
    rows_.push_back(std::move(r));
  }
  SyncTree();
}

// The tree is a flat list in display order: a folder's children follow it directly, one level
// deeper. They are gathered first and inserted in one step.
void View::Expand(size_t row) {
  if (row >= rows_.size() || rows_[row].expanded) return;
  rows_[row].expanded = true;
  const std::wstring root = rows_[row].root;
  std::vector<TreeRow> children;
  for (const FolderEntry& f : ListFolder(root, rows_[row].path, false).folders) {
    TreeRow r;
    r.path = f.path;
    r.name = f.name;
    r.root = root;
    r.depth = rows_[row].depth + 1;
    r.hasChildren = HasSubFolders(root, f.path);
    children.push_back(std::move(r));
  }
  // Corrected from the actual listing, so the mark goes away if the subfolders have disappeared.
  rows_[row].hasChildren = !children.empty();
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row) + 1, children.begin(), children.end());
}

// Removes the run of deeper rows after this one. With depths 0, 1, 2, 2, 1, collapsing row 1
// removes rows 2 and 3. Which of those were open is forgotten.
void View::Collapse(size_t row) {
  if (row >= rows_.size() || !rows_[row].expanded) return;
  rows_[row].expanded = false;
  size_t end = row + 1;
  while (end < rows_.size() && rows_[end].depth > rows_[row].depth) ++end;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row) + 1, rows_.begin() + static_cast<std::ptrdiff_t>(end));
}

void View::FolderChanged() {
  const std::wstring& root = browser_->Root();
  // If the root already has a row, the tree is kept with its open folders; otherwise the places
  // are read again.
  const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const TreeRow& r) { return r.depth == 0 && r.path == root; });
  if (!known) {
    RebuildTree();
    return;
  }
  treeRootPath_ = root;
  SyncTree();
}

void View::SyncTree() {
  const std::wstring& folder = browser_->Folder();
  // Open every folder on the way down to the current one.
  for (size_t i = 0; i < rows_.size(); ++i) {
    const std::wstring& p = rows_[i].path;
    // Expand inserts right after row i, so the loop reaches the new children next and goes down
    // level by level. It can also move the rows in memory, so `p` must not be used after the call.
    if (rows_[i].root == treeRootPath_ && p != folder && IsInTree(p, folder)) Expand(i);
  }
  int32_t selected = -1;
  // The root is compared as well, because the same folder may be listed under two places.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].root == treeRootPath_ && rows_[i].path == folder) selected = static_cast<int32_t>(i);
  treeCount_->count = static_cast<int32_t>(rows_.size());
  treeGrid_->GridRemoveAll();
  treeGrid_->GridSelect(-1, 0);
  // A folder with no row in the tree leaves the scroll position alone.
  if (selected >= 0) treeGrid_->GridEnsureVisible(selected, 1);
}

void View::FillTreeCell(int32_t index, vt::Control* cell) {
  if (index < 0 || index >= static_cast<int32_t>(rows_.size())) return;
  const TreeRow& r = rows_[index];
  // At depth 2 the indent is 32, which puts the mark at 36 and the name at 52.
  const double indent = r.depth * kIndent;
  if (vt::Ref<vt::Control> mark = Child(cell, L"_mark")) {
    mark->SetLeft(4 + indent);
    mark->SetText(!r.hasChildren ? L"" : r.expanded ? L"\u25BE" : L"\u25B8");
  }
  if (vt::Ref<vt::Control> name = Child(cell, L"_name")) {
    name->SetLeft(20 + indent);
    name->SetText(r.name.c_str());
  }
  // Highlights the browser's current folder, not the grid's own selection.
  if (vt::Ref<vt::Control> sel = Child(cell, L"_sel"))
    sel->SetVisible(r.root == treeRootPath_ && r.path == browser_->Folder());
}

void View::TreeChosen(int32_t index, double x) {
  if (index < 0 || index >= static_cast<int32_t>(rows_.size())) return;
  double gx = 0, gy = 0, gw = 0, gh = 0;
  treeGrid_->WindowRect(&gx, &gy, &gw, &gh);
  // The same position as in FillTreeCell, moved by the grid's place in the window. The mark takes
  // clicks for 16 units, up to where the name starts.
  const double markLeft = gx + 4 + rows_[index].depth * kIndent;
  const bool onMark = x >= markLeft && x < markLeft + 16;
  // Copied, because ShowFolder can come back through FolderChanged and rebuild the rows while the
  // strings are in use.
  const std::wstring path = rows_[index].path, root = rows_[index].root;
  if (onMark) {
    if (rows_[index].expanded) Collapse(static_cast<size_t>(index));
    else Expand(static_cast<size_t>(index));
    // Expanding or collapsing changes the number of rows, so the grid needs the new count before
    // it is reset.
    treeCount_->count = static_cast<int32_t>(rows_.size());
    treeGrid_->GridRemoveAll();
    return;
  }
  browser_->ShowFolder(path, root);
}

// ---- Events ----

void View::OnThumbEvent(void* context, vt::Control*, vt::EventParam* p) {
  auto* self = static_cast<View*>(context);
  switch (p->id) {
    case vt::kEvGridPressed: self->browser_->ItemClicked(p->rangeFirst, p->modifiers); break;
    case vt::kEvGridDoubleClick: self->browser_->ItemOpened(p->rangeFirst); break;
    // The grid's own press selects the one item; ours (with Ctrl, Shift) wins.
    default: self->SelectionChanged(); break;
  }
}

// Our layouts fill the host's panels whatever size the frame gives them.
void View::OnPanelLaidOut(void* context, vt::Control* sender, vt::EventParam*) {
  auto* self = static_cast<View*>(context);
  // One handler serves both panels, and the sender tells which layout to resize.
  vt::Control* root = sender == self->treePanel_.get() ? self->treeRoot_.get() : self->thumbRoot_.get();
  if (!root) return;
  root->SetWidth(sender->Width());
  root->SetHeight(sender->Height());
}

void View::OnTreeEvent(void* context, vt::Control*, vt::EventParam* p) {
  static_cast<View*>(context)->TreeChosen(p->rangeFirst, p->x);
}

void View::OnHook(void* context, vt::Control* target, vt::EventParam* p) {
  auto* self = static_cast<View*>(context);
  if (!target || !self->rightPanel_) return;
  vt::Control* panel = self->rightPanel_.get();
  // The hook belongs to the application, so events aimed outside the right panel are left alone
  // here.
  const bool inside = target == panel || target->IsChildOf(panel);
  if (!inside) return;
  if (p->id == vt::kEvRightUp) {
    self->browser_->MenuAsked(self->thumbGrid_->GridIndexOfCell(target));
  } else if (p->id == vt::kEvKeyDown) {
    vt::Control* grid = self->thumbGrid_.get();
    // A grid of 744 x 600 gives 4 cells a line and 3 lines, so 12 a page. The minimum of 1 keeps
    // the steps above zero in a very small panel.
    const int32_t perLine = std::max(1, static_cast<int32_t>(grid->Width() / kCellWidth));
    const int32_t perPage = perLine * std::max(1, static_cast<int32_t>(grid->Height() / kCellHeight));
    // A key the browser does not use is left unhandled for others.
    if (self->browser_->KeyPressed(p->keyCode, p->modifiers, perLine, perPage)) p->handled = true;
  }
}

// ---- Timer and worker ----

void View::OnTimerMethod(IUnknown* object, int32_t, int32_t*) {
  // The cast goes back through the interface that CellFiller derives from, as plain IUnknown does
  // not lead straight to the class.
  auto* filler = static_cast<CellFiller*>(static_cast<vt::IGridCellProvider*>(object));
  if (filler && filler->view_) filler->view_->Tick();
}

void View::StartTimer() {
  // Calling this again while the timer runs does nothing, so callers need not check.
  if (timerOn_) return;
  timerOn_ = true;
  if (manager_) {
    manager_->AddTimer(&timerRec_, kTickMs);
    return;
  }
  // The callback captures the view itself, so the timer has to be stopped before the view is
  // destroyed.
  loopTimer_ = zx::SetTimer(nullptr, 0, kTickMs, [this](zx::Hwnd, uint32_t, uintptr_t, uint32_t) { Tick(); });
}

void View::StopTimer() {
  if (!timerOn_) return;
  timerOn_ = false;
  if (manager_) manager_->RemoveTimer(&timerRec_);
  else if (loopTimer_) zx::KillTimer(nullptr, loopTimer_);
  loopTimer_ = 0;
}

void View::Tick() {
  std::vector<Done> done;
  bool idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the whole list at once keeps the lock short; the cells are painted without it.
    done.swap(done_);
    idle = jobs_.empty() && busy_ == 0;
  }
  for (Done& d : done) {
    // Drops results of an earlier listing, whose indexes may now mean other items.
    if (d.generation != generation_ || d.index < 0 || d.index >= static_cast<int32_t>(thumbs_.size())) continue;
    // A null picture means the thumbnail could not be made, and ShowThumb then uses the broken
    // mark.
    broken_[d.index] = !d.picture;
    thumbs_[d.index] = std::move(d.picture);
    for (auto& [index, cell] : cells_)
      if (index == d.index) ShowThumb(index, cell);
  }
  if (idle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again, since new jobs may have been queued after the first look. StopTimer does not
    // take the mutex, so it can be called with the lock held.
    if (done_.empty() && jobs_.empty() && busy_ == 0) StopTimer();
  }
  // Last: the host's sink may tear the view down.
  if (!shown_) {
    // Set before the call, because the view may no longer exist when it returns.
    shown_ = true;
    browser_->ListingShown();
  }
}

void View::Worker() {
  CGXThumbnailer* thumbnailer = browser_->Thumbnailer();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    // Stopping comes before any jobs still queued.
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Counts a picture being made. Without it Tick could find both queues empty and stop the timer
    // before the result arrived.
    ++busy_;
    // Decoding runs unlocked, so Tick and ListingChanged need not wait for it.
    lock.unlock();
    PackedPicture picture = thumbnailer->Thumbnail(zx::ToPath(job.path));
    lock.lock();
    // Lowered under the same lock that adds the result, so Tick cannot see the job as neither busy
    // nor done.
    --busy_;
    done_.push_back(Done{job.generation, job.index, std::move(picture)});
  }
}

}  // namespace galvista
