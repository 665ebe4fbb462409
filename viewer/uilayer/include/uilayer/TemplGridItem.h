// The base of every item a template grid view shows in a cell, and the small
// control helpers over the skin engine that the layer's users share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Unknown.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"

class CPz4TemplGridView;
class IPz4ImgThumb;

// {9D6ED508-969F-42CE-B139-F712FC5CD167}
inline constexpr IID IID_IPz4TemplGridItem = {0x9D6ED508, 0x969F, 0x42CE, {0xB1, 0x39, 0xF7, 0x12, 0xFC, 0x5C, 0xD1, 0x67}};

// Item flags.
inline constexpr uint32_t kItemPressed = 0x1;   // shows "_push"
inline constexpr uint32_t kItemMarked = 0x2;
inline constexpr uint32_t kItemHover = 0x4;     // shows "_roll"
inline constexpr uint32_t kItemShown = 0x10000; // filled by the grid view once

// Bound to at most one cell control at a time (referenced). Everything runs
// on the UI thread except LoadContent, which the grid view calls on its job
// thread; kinds that load there keep the result for UpdateContent.
class IPz4TemplGridItem : public IUnknown {
 public:
  IPz4TemplGridItem();
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  virtual ~IPz4TemplGridItem();
  virtual void AttachControl(zx::vortal::Control* control);
  virtual void DetachControl(zx::vortal::Control* control);
  virtual void UpdateContent(zx::vortal::Control* control);
  virtual void ClearContent(zx::vortal::Control* control);
  virtual int IsContentReady() { return 1; }
  virtual int LoadContent() { return 1; }
  virtual IPz4ImgThumb* GetPicture() { return nullptr; }  // referenced
  virtual int32_t GetItemTag() { return 0; }  // the tag drag data falls back to
  virtual int IsSameItem(IPz4TemplGridItem* other) { return other == this; }
  virtual int32_t GetItemValue() { return 0; }
  virtual void OnHoverChanged(int hovered) {}
  virtual void UpdateVisuals();
  virtual const wchar_t* GetImageChildName() { return L"_image"; }
  virtual const wchar_t* GetTextChildName() { return L"_text"; }
  virtual std::wstring GetText() { return std::wstring(); }
  virtual void OnControlNotify(zx::vortal::Control* sender, zx::vortal::EventParam* param);

  // ---- Set by the grid view ----
  uint32_t Flags() const { return flags_; }
  void SetFlag(uint32_t flag, bool on);
  CPz4TemplGridView* OwnerView() const { return view_; }
  int32_t Index() const { return index_; }
  void SetOwnerView(CPz4TemplGridView* view, int32_t index) { view_ = view; index_ = index; }
  zx::vortal::Control* BoundControl() const { return control_; }

 private:
  static void NotifyThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  zx::vortal::Control* control_ = nullptr;  // referenced
  std::atomic<uint32_t> flags_{0};
  CPz4TemplGridView* view_ = nullptr;
  int32_t index_ = -1;
  std::atomic<uint32_t> refs_{1};
};

// ---- Control helpers (each does nothing for a missing container, name or child) ----
void ShowChildByName(zx::vortal::Control* container, const wchar_t* name, int show);
void SetChildCheckByName(zx::vortal::Control* container, const wchar_t* name, int checked);
// Plays the named animation resource of the application on the control. With
// a context and a callback, the value (when not 0) goes into every key of the
// control's track, and the end (0x720001) reaches the callback.
void PlayNamedAnimation(zx::vortal::Application* resources, zx::vortal::Control* control, const wchar_t* name,
                        double value, void* context, zx::vortal::EventCallback callback);

// Left, top, right, bottom.
struct ControlRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};
struct ControlPixelRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// In the engine's layout coordinates; empty for a missing control.
void GetControlRect(zx::vortal::Control* control, ControlRect* rect);
// In window pixels, each value rounded; empty for a missing control.
void GetControlWindowRect(zx::vortal::Control* control, ControlPixelRect* rect);
// Whether the window point lies in GetControlWindowRect (0 without a control).
int HitTestControl(int32_t x, int32_t y, zx::vortal::Control* control);
void EnableControlByName(zx::vortal::Control* container, const char* name, int32_t enable);
