// One tool of the make-up page: a button with the effect's icon and name, a
// check box that switches the effect for the current face, and a parameter
// area with a level slider, a second slider or check box and a colour grid.
// It reads and writes the effect's values through its page. Made, used and
// destroyed on the UI thread by the page that owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/EffectSettings.h"
#include "platform/Unknown.h"
#include "platform/vortal/Control.h"
#include "uilayer/TemplGridView.h"

class CLustraPlugIn;
class CFaceColourItem;

class CFaceParamPanel : public IUnknown, public IPz4TemplGridSink {
 public:
  // The page and the template clone are kept (the clone referenced).
  CFaceParamPanel(const EffectRow& row, CLustraPlugIn* page, zx::vortal::Control* clone);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;

  void Build();
  int IsExpanded();
  void Expand(int show);
  int IsEffectOn();
  void SetEffectOn(int on);
  // 1 when a slider value differed from the page's and was written.
  int PushSliderValues();
  // 1 when a control changed.
  int PullValues();
  void ShowLevel(int value);
  void ShowSecond(int value);
  void Reset();
  int HitTest(int32_t x, int32_t y);

  uint32_t Low() const { return low_; }
  uint32_t High() const { return high_; }
  // What the panel shows now: the level and the second value as its
  // controls hold them (for the host's dump).
  int ShownLevel();
  int ShownSecond();
  zx::vortal::Control* Clone() const { return clone_; }
  zx::vortal::Control* ToolButton() const { return button_; }
  CPz4TemplGridView* ColourGrid() const { return grid_; }
  // The colour the selection stands for; -1 without items.
  int64_t SelectedColour();

  // Colour item chosen in this panel's grid.
  void OnGridEventD0002(Control* sender, EventParam* p, CPz4TemplGridView* view) override;

 protected:
  virtual ~CFaceParamPanel();

 private:
  enum class Second { None, Slider, Check };
  bool HasParameters() const { return low_ != kEffectSpotClean && low_ != kEffectDarkCircle; }
  Second SecondKind() const;
  bool HasColours() const;
  zx::vortal::Ref<zx::vortal::Control> Find(const wchar_t* name);
  void FillColours();
  void FitHeights();
  void WriteControlValues();
  void SetLevelText(int value);
  void SetSecondText(int value);
  void SetLabel(zx::vortal::Control* label, const std::wstring& text);
  void SelectColourIndex(int32_t index);
  CFaceColourItem* ColourAt(int32_t index);  // referenced or null
  void OnButton(zx::vortal::EventParam* p);
  void OnCheck(zx::vortal::EventParam* p);
  void OnSlider(zx::vortal::Control* sender, zx::vortal::EventParam* p);
  void OnSecondCheck(zx::vortal::EventParam* p);
  static void ButtonThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* p);
  static void CheckThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* p);
  static void SliderThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* p);
  static void SecondCheckThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* p);
  void Bind(bool on);

  uint32_t low_, high_;
  std::string id_;
  uint32_t separator_;
  std::wstring icon_;
  CLustraPlugIn* page_;
  zx::vortal::Control* clone_ = nullptr;  // referenced, as every control below
  zx::vortal::Control* button_ = nullptr;
  zx::vortal::Control* check_ = nullptr;
  zx::vortal::Control* param_ = nullptr;
  zx::vortal::Control* back_ = nullptr;
  zx::vortal::Control* gridControl_ = nullptr;
  zx::vortal::Control* slider1_ = nullptr;
  zx::vortal::Control* slider2_ = nullptr;
  zx::vortal::Control* secondCheck_ = nullptr;
  zx::vortal::Control* param2_ = nullptr;
  zx::vortal::Control* colourArea_ = nullptr;
  zx::vortal::Control* title1_ = nullptr;
  zx::vortal::Control* title2_ = nullptr;
  CPz4TemplGridView* grid_ = nullptr;
  std::vector<uint32_t> eyeShadow_, lipstick_, blush_, iris_;
  uint32_t collapsedBack_ = 0;
  bool bound_ = false;
  std::atomic<uint32_t> refs_{1};
};
