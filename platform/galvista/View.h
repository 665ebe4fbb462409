// The browser's window side: a folder tree (the rows of a grid, indented by
// depth, with an expand mark per folder) in the host's browser panel and a
// wrapping grid of thumbnails of the current folder in its right panel.
// Thumbnails are made on a worker thread and handed to the cells on the UI
// thread by a timer: the host site's timer manager when it gives one, else
// a timer of the platform's loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Thumbnailer.h"
#include "platform/galvista/GXComponent.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {
struct EventParam;
}

namespace galvista {

class CGXBrowser;
class CellFiller;
class CountSource;

class View {
 public:
  // Null when either panel or the application is missing.
  static std::unique_ptr<View> Create(CGXBrowser* browser, const GXAttachBlock& block);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Starts the timer; its first tick tells the browser the listing is shown.
  void Start();
  // The browser's items were replaced (the selection may have changed too).
  void ListingChanged();
  // The current folder (or the tree's root) changed.
  void FolderChanged();
  void SelectionChanged();
  // The keys moved the current item: it scrolls into view.
  void CurrentMoved(int32_t index);
  void SyncTree();

  // For the cell fillers and the timer.
  void FillThumbCell(int32_t index, zx::vortal::Control* cell);
  void AttachThumbCell(int32_t index, zx::vortal::Control* cell);
  void DetachThumbCell(int32_t index, zx::vortal::Control* cell);
  void FillTreeCell(int32_t index, zx::vortal::Control* cell);
  void Tick();

 private:
  struct TreeRow {
    std::wstring path, name;
    std::wstring root;  // the top folder the row lies under
    int depth = 0;
    bool expanded = false, hasChildren = false;
  };
  struct Job {
    uint64_t generation;
    int32_t index;
    std::wstring path;
  };
  struct Done {
    uint64_t generation;
    int32_t index;
    PackedPicture picture;
  };

  View(CGXBrowser* browser, const GXAttachBlock& block);
  bool Build();
  void RebuildTree();
  void Expand(size_t row);
  void Collapse(size_t row);
  void TreeChosen(int32_t index, double x);
  void ShowThumb(int32_t index, zx::vortal::Control* cell);
  void StartTimer();
  void StopTimer();
  void Worker();

  static void OnThumbEvent(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnPanelLaidOut(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnTreeEvent(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnHook(void* context, zx::vortal::Control* target, zx::vortal::EventParam* param);
  static void OnTimerMethod(IUnknown* object, int32_t argument, int32_t* result);

  CGXBrowser* browser_;
  zx::vortal::Application* app_;
  zx::vortal::Ref<zx::vortal::Control> treePanel_, rightPanel_;
  IUnknown* resources_;  // one reference, or null
  IGXHostSite* hostSite_;  // the host's; lives as long as the view
  zx::vortal::Ref<zx::vortal::Control> treeRoot_, thumbRoot_, treeGrid_, thumbGrid_;
  CellFiller* thumbFiller_ = nullptr;  // one reference each
  CellFiller* treeFiller_ = nullptr;
  CountSource* thumbCount_ = nullptr;
  CountSource* treeCount_ = nullptr;
  bool hooked_ = false;

  std::vector<TreeRow> rows_;
  std::wstring treeRootPath_;
  std::vector<PackedPicture> thumbs_;
  std::vector<std::wstring> thumbPaths_;  // whose thumbs_ they are
  std::vector<bool> broken_;  // made and failed: the cell shows the broken mark
  std::vector<std::pair<int32_t, zx::vortal::Control*>> cells_;  // attached thumbnail cells

  // Timer: the host's manager (one reference) or a loop timer.
  IGXTimerManager* manager_ = nullptr;
  GXTimerRec timerRec_{};
  uintptr_t loopTimer_ = 0;
  bool timerOn_ = false;
  bool shown_ = false;

  // Worker.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  size_t busy_ = 0;  // jobs taken and not yet done
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace galvista
