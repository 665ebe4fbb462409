// The view page's edit mode: a side panel with sliders for brightness,
// contrast, saturation and sharpness, two level markers on a bar and two
// level sliders, automatic levels, restore and save. Each slider's value is
// shown beside it; a level marker and its level slider move together (the
// slider's value is the one used), and after automatic levels they show the
// black and white points applied. While attached the panel sits beside the
// views.
//
// Adjustments are always computed from the source picture (never one on top
// of another) by the adjustment library, loaded by name, on the panel's
// worker thread. The slider values are read on the UI thread when the
// worker is woken and handed over with the wake-up; the worker hands each
// result back to the UI thread, which gives it to the host as a new
// picture. Several wake-ups during one conversion give one further
// conversion with the latest values. A new picture, Cancel or Detach stops a
// running conversion and its result never reaches the host.
//
// Without the library (or with one lacking a function the panel calls) the
// adjustment sliders are disabled; automatic levels, restore and save work.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "edit/EditRules.h"
#include "platform/Unknown.h"
#include "platform/vortal/Control.h"
#include "util/MsgWnd.h"
#include "util/MySimpleThread.h"

class IPzDib;
class IVistelleHost;
namespace zx {
class Event;
}

// The message that carries a finished conversion to the UI thread.
inline constexpr uint32_t WM_EDIT_RENDERED = 6722;

class CVistelleEditPanel : public IUnknown, protected CMySimpleThread, protected CPz4ThreadSwithHelper {
 public:
  // The host is not referenced and outlives the panel. `library` is the
  // adjustment library's name (a bare name is looked for beside the
  // program first) or a full path.
  explicit CVistelleEditPanel(IVistelleHost* host, std::wstring library = L"Negafix.dll");

  // ---- IUnknown, then the panel's own slots ----
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // Stops a running conversion (its result is thrown away). 1.
  virtual int Cancel();
  virtual int Reserved() { return 1; }

  // Inserts and shows the panel, binds the controls, starts the library and
  // the worker. 1, or 0 without host or frame layout. Does nothing (1) when
  // attached already.
  int Attach();
  // Stops the worker (also while it waits to hand a result over), unbinds,
  // hides the panel. 1, or 0 without host or frame layout.
  int Detach();
  // Starts editing afresh from a copy of the picture: controls neutral, not
  // modified. 1 when a source exists afterwards.
  int SetPicture(IPzDib* picture);
  // Whether a picture was handed over (or taken from the host) since the last
  // SetPicture(nullptr).
  bool HasPicture() const;
  int IsModified() const { return modified_ ? 1 : 0; }
  void SetModified(int value) { modified_ = value != 0; }

  // ---- The controls' actions (also for tests) ----
  // Reads the controls and wakes the worker.
  void Wake();
  void AutoEnhance();
  void Restore();
  void Save();
  // A level marker dragged to the pointer's x (window coordinates).
  void DragMarker(zx::vortal::Control* marker, double pointerX);
  // The adjustment values the controls stand for now.
  edit::Adjustments ReadControls();

  bool IsAttached() const { return attached_; }
  // Whether the adjustment library is there with every function used.
  bool AdjustmentsAvailable() const;
  // Results handed to the host so far.
  int Deliveries() const { return deliveries_; }
  // Whether `picture` is a result being handed to the host right now: a
  // picture made for the host alone, whose rows the panel never touches
  // again, so the host may keep it instead of copying it.
  bool IsHandingOver(const IPzDib* picture) const { return picture && picture == handingOver_; }
  zx::vortal::Control* Find(const wchar_t* name) const;

 protected:
  ~CVistelleEditPanel();

  void Run() override;
  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;

 private:
  struct Controls;
  struct Library;
  struct Work;
  static void EventThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static int32_t AbortThunk(void* flag);
  void OnEvent(zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void BindAll(bool bind);
  void ResetControls();
  // The value labels and the level markers follow the sliders.
  void ShowValues();
  void PlaceMarkers();
  void SetCursor(int cursor);
  void Deliver();
  void HandOver(IPzDib* picture);
  // The host's picture taken as the source when a control is used before the
  // host handed one over.
  void EnsureSource();
  void StopWorker();
  // The worker's conversion of one wake-up.
  void Convert(const edit::Adjustments& values, uint64_t generation);

  IVistelleHost* host_;
  std::wstring libraryName_;
  std::atomic<uint32_t> refs_{1};
  std::unique_ptr<Controls> c_;
  std::unique_ptr<Library> lib_;
  zx::vortal::Ref<zx::vortal::Control> panelRoot_;  // the inserted panel layout
  bool attached_ = false;
  bool modified_ = false;
  int deliveries_ = 0;
  const IPzDib* handingOver_ = nullptr;
  int32_t startLeft_ = 0, startRight_ = 0;
  std::shared_ptr<zx::Event> wake_;
  // Set by the UI thread once it took a handed-over result.
  std::shared_ptr<zx::Event> taken_;
  // Ends the worker's wait for the hand-over when the panel detaches.
  std::stop_source stop_;
  std::wstring wakeName_;
  std::atomic<int32_t> abort_{0};
  // Changed by every new picture and every Cancel; a result made for an
  // older one is thrown away.
  std::atomic<uint64_t> generation_{0};

  // Shared with the worker under the lock: the source, the values of the
  // last wake-up and the result waiting to be handed over.
  mutable std::mutex mu_;
  IPzDib* source_ = nullptr;
  edit::Adjustments pending_;
  std::unique_ptr<Work> result_;
};
