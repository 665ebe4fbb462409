/*
 * Turns control events into picture conversions and brings the results back to the host. OnEvent
 * updates labels and markers and calls Wake, which stores the values under mu_ and sets wake_; Run
 * gives them to Convert, and the result waits in result_ until a posted message makes Deliver hand
 * it over. Automatic levels and restore bypass the worker. abort_ and generation_ decide whether a
 * result still counts. Attach makes the library and events before starting the thread, and Detach
 * ends the thread before dropping the events and finishing the library.
 */
#include "edit/VistelleEditPanel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/NamedEvent.h"
#include "platform/lumo/Lumo.h"
#include "platform/negafix/Negafix.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "uilayer/TemplGridItem.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "viewer/VistellePage.h"

using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr wchar_t kPanelLayout[] = L"ViewPic_ViewPic.xml";
// Posted by the worker so that the cursor changes on the UI thread.
constexpr uint32_t kMsgCursor = WM_EDIT_RENDERED + 1;

// A missing picture or header counts as 0 wide, so callers can test the size without testing the
// pointer first.
int32_t DibWidth(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  return h ? h->biWidth : 0;
}
// A bitmap header gives a negative height for rows stored from the top down; only the amount
// matters here, so -480 gives 480.
int32_t DibHeight(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  return h ? (h->biHeight < 0 ? -h->biHeight : h->biHeight) : 0;
}

}  // namespace

// Every control the panel uses, one reference each.
struct CVistelleEditPanel::Controls {
  Ref<zx::vortal::Control> autoEnhance, restore, markerLeft, markerRight, bright, contrast, saturation, sharpen, levelLeft,
      levelRight, save, content, panel;
  // The value shown beside each slider, in the order of the sliders above.
  Ref<zx::vortal::Control> values[6];
};

// The adjustment library's functions the panel calls; all or nothing.
struct CVistelleEditPanel::Library {
  // The function pointers below are valid only while this module stays loaded, so both live in one
  // object.
  zx::Module module;
  bool complete = false;
  decltype(&ispStartSDK) start = nullptr;
  decltype(&ispFinishSDK) finish = nullptr;
  decltype(&ispSetParamGlobalSetting) globalSetting = nullptr;
  decltype(&ispSetParamIsFilllight) fillLight = nullptr;
  decltype(&ispSetParamBackGroundColor) background = nullptr;
  decltype(&ispDisposeRawImage) dispose = nullptr;
  decltype(&ispSetBGR24ImageColorSpace) setImage = nullptr;
  decltype(&ispSetParamDefault) setDefault = nullptr;
  decltype(&ispSetParamCurrentIndex) currentIndex = nullptr;
  decltype(&ispSetParamWorkColorSpace) workSpace = nullptr;
  decltype(&ispSetParamOutputColorSpace) outputSpace = nullptr;
  decltype(&ispSetAbortFunctionForParam) setAbort = nullptr;
  decltype(&ispSetParamBrightness) brightness = nullptr;
  decltype(&ispSetParamContrast) contrast = nullptr;
  decltype(&ispSetParamSaturation) saturation = nullptr;
  decltype(&ispSetParamSharpness) sharpness = nullptr;
  decltype(&ispSetParamLevel) level = nullptr;
  decltype(&ispGetInnerRectByParam) innerRect = nullptr;
  decltype(&ispSetRectRegion) rectRegion = nullptr;
  decltype(&ispConvertImageByParam) convert = nullptr;

  explicit Library(const std::wstring& name) : module(name) {
    if (!module.loaded()) {
      zx::DebugOutput(L"edit panel: adjustment library not loaded: " + name);
      return;
    }
    std::string missing;
    // Takes the function type from the member being filled, so a pointer cannot be given another
    // signature by mistake. Missing names are collected rather than stopping at the first, so the
    // debug line lists them all.
    auto get = [&](auto& fn, const char* symbol) {
      fn = module.function<std::remove_reference_t<decltype(fn)>>(symbol);
      if (!fn) missing += std::string(" ") + symbol;
    };
    get(start, "ispStartSDK");
    get(finish, "ispFinishSDK");
    get(globalSetting, "ispSetParamGlobalSetting");
    get(fillLight, "ispSetParamIsFilllight");
    get(background, "ispSetParamBackGroundColor");
    get(dispose, "ispDisposeRawImage");
    get(setImage, "ispSetBGR24ImageColorSpace");
    get(setDefault, "ispSetParamDefault");
    get(currentIndex, "ispSetParamCurrentIndex");
    get(workSpace, "ispSetParamWorkColorSpace");
    get(outputSpace, "ispSetParamOutputColorSpace");
    get(setAbort, "ispSetAbortFunctionForParam");
    get(brightness, "ispSetParamBrightness");
    get(contrast, "ispSetParamContrast");
    get(saturation, "ispSetParamSaturation");
    get(sharpness, "ispSetParamSharpness");
    get(level, "ispSetParamLevel");
    get(innerRect, "ispGetInnerRectByParam");
    get(rectRegion, "ispSetRectRegion");
    get(convert, "ispConvertImageByParam");
    // Callers test this flag and never the single pointers, so one missing function must switch
    // off the whole library.
    complete = missing.empty();
    if (!complete) zx::DebugOutput("edit panel: adjustment library lacks" + missing);
  }
};

// A finished conversion waiting for the UI thread, already as the picture
// the host gets: the UI thread only hands it on.
struct CVistelleEditPanel::Work {
  IPzDib* picture = nullptr;  // one reference
  // Compared again in Deliver, because the picture may change or be cancelled after Convert has
  // made its own check.
  uint64_t generation = 0;
  ~Work() {
    if (picture) picture->Release();
  }
};

// The set of control references exists from the start, still empty, so SetPicture may reset the
// controls before the panel was ever attached.
CVistelleEditPanel::CVistelleEditPanel(IVistelleHost* host, std::wstring library)
    : host_(host), libraryName_(std::move(library)), c_(std::make_unique<Controls>()) {}

CVistelleEditPanel::~CVistelleEditPanel() {
  // The worker uses the members and the source, so it has to end before either is released.
  StopWorker();
  std::lock_guard<std::mutex> lock(mu_);
  if (source_) source_->Release();
  source_ = nullptr;
}

HRESULT CVistelleEditPanel::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CVistelleEditPanel::AddRef() { return ++refs_; }

// The count starts at 1 for the creator and the last release deletes the panel, so it must be made
// with new.
uint32_t CVistelleEditPanel::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

bool CVistelleEditPanel::AdjustmentsAvailable() const { return lib_ && lib_->complete; }

// Searches the whole frame layout, not just the panel. The reference that comes with the result
// passes to the caller, so the code here wraps it with Adopt.
zx::vortal::Control* CVistelleEditPanel::Find(const wchar_t* name) const {
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  Ref<zx::vortal::Control> root = Ref<zx::vortal::Control>::Adopt(layout ? layout->Root() : nullptr);
  return root ? root->Find(name) : nullptr;
}

void CVistelleEditPanel::SetCursor(int cursor) {
  if (zx::vortal::Window* frame = host_ ? host_->GetFrameWindow() : nullptr) frame->SetCursor(cursor);
}

// ---- Attaching ----

int CVistelleEditPanel::Attach() {
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  if (!layout) return 0;
  // Chosen again while in edit mode: binding twice would run every action
  // twice, and a second worker would share the first one's state.
  if (attached_) return 1;
  Controls& c = *c_;
  auto find = [this](const wchar_t* name) { return Ref<zx::vortal::Control>::Adopt(Find(name)); };
  c.content = find(L"_panel_content");
  // Beside the views, which give it the room while editing.
  if (c.content) c.content->Show();
  // The layout is loaded and inserted once; later attaches only show it again.
  if (!panelRoot_) {
    Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(kPanelLayout));
    if (ui && c.content && c.content->InsertUi(ui.get())) panelRoot_ = Ref<zx::vortal::Control>::Adopt(ui->Root());
  }
  c.panel = find(L"_panel_edit");
  if (c.content) ShowChildByName(c.content.get(), L"_panel_edit", 1);
  c.autoEnhance = find(L"_btn_AutoEnhance");
  c.restore = find(L"_btn_restorepic");
  c.markerLeft = find(L"_btn_ColorLevelleft");
  c.markerRight = find(L"_btn_ColorLevelright");
  c.bright = find(L"scrl_bright");
  c.contrast = find(L"scrl_Contrast");
  c.saturation = find(L"scrl_Saturation");
  c.sharpen = find(L"scrl_Sharpen");
  c.levelLeft = find(L"scrl_ColorLevel_left");
  c.levelRight = find(L"scrl_ColorLevel_right");
  c.save = find(L"_btn_save_oper");
  {
    const wchar_t* names[6] = {L"_val_bright",    L"_val_Contrast",         L"_val_Saturation",
                               L"_val_Sharpen",   L"_val_ColorLevel_left", L"_val_ColorLevel_right"};
    for (int i = 0; i < 6; ++i) c.values[i] = find(names[i]);
  }
  auto slider = [](Ref<zx::vortal::Control>& s, double lo, double hi, double value) {
    if (!s) return;
    s->SetRange(lo, hi);
    s->SetStep(1);
    s->SetValue(value);
  };
  slider(c.bright, -100, 100, 0);
  slider(c.contrast, -100, 100, 0);
  slider(c.saturation, -100, 100, 0);
  slider(c.sharpen, 0, 100, 0);
  // The two ranges do not meet: the low slider ends at 125 and the high one begins at 130, so the
  // low level stays at least 5 below the high one.
  slider(c.levelLeft, 0, 125, 0);
  slider(c.levelRight, 130, 255, 255);
  // The markers' positions read here stand for level 0 and level 255 in the later conversions
  // between positions and levels.
  startLeft_ = c.markerLeft ? static_cast<int32_t>(c.markerLeft->Left()) : 0;
  startRight_ = c.markerRight ? static_cast<int32_t>(c.markerRight->Left()) : 0;
  ShowValues();
  // Binding comes after the first values are set, so setting them cannot reach OnEvent and start a
  // conversion.
  BindAll(true);

  // Loaded on the first attach and kept through Detach; a load that failed is not tried again by
  // this panel.
  if (!lib_) lib_ = std::make_unique<Library>(libraryName_);
  const bool adjust = lib_->complete;
  for (Ref<zx::vortal::Control>* s : {&c.bright, &c.contrast, &c.saturation, &c.sharpen, &c.levelLeft, &c.levelRight,
                          &c.markerLeft, &c.markerRight})
    if (*s) (*s)->Enable(adjust);
  if (adjust) {
    lib_->start();  // a failed start is not acted on; conversions report their own failures
    const IspGlobalSetting setting{{1, 1, 0}};
    lib_->globalSetting(&setting);
    lib_->fillLight(1);
  }

  wchar_t name[128];
  // The tick count and the random number vary the event's name from one attach to the next.
  std::swprintf(name, 128, L"%ls_%u_%d", L"{3FD0443B-68E6-4b40-DRFG-4EE2A544CD7E}", zx::TickCount(), std::rand());
  wakeName_ = name;
  wake_ = zx::CreateEvent(wakeName_, true, false);
  taken_ = zx::CreateEvent(L"", false, false);
  // A stop request cannot be taken back, so each attach needs a new source. It must be in place
  // with both events before the thread starts, since Run copies all three on entry.
  stop_ = std::stop_source();
  BeginThread(THREAD_PRIORITY_NORMAL);
  attached_ = true;
  return 1;
}

void CVistelleEditPanel::StopWorker() {
  // The order matters: a conversion sees the abort first, a worker waiting
  // for the hand-over sees the stop, and a worker waiting for a wake-up
  // sees the running flag cleared.
  abort_ = 1;
  // A conversion that finishes in spite of the abort flag finds its number out of date and drops
  // its result.
  ++generation_;
  m_bRunning = 0;
  stop_.request_stop();
  if (wake_) wake_->Set();
  // What follows relies on the worker being gone: messages are cleared once no more can be posted,
  // and a result left waiting is released with its picture.
  EndThread();
  RemoveAllMsgFromWnd();
  std::lock_guard<std::mutex> lock(mu_);
  result_.reset();
}

// Calling it again when already detached only hides the panel once more.
int CVistelleEditPanel::Detach() {
  if (attached_) {
    StopWorker();
    wake_.reset();
    taken_.reset();
    // Follows StopWorker because Convert calls the library from the worker. It pairs with the
    // start call made by Attach.
    if (AdjustmentsAvailable()) lib_->finish();
    BindAll(false);
    attached_ = false;
    // Lowered again for the next attach, or every later conversion would be dropped.
    abort_ = 0;
  }
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  if (!layout) return 0;
  if (c_->content) {
    ShowChildByName(c_->content.get(), L"_panel_edit", 0);
    c_->content->Hide();
  }
  return 1;
}

// One list serves both directions, so each Bind is matched by an Unbind with the same event,
// context and callback. A control the layout lacks is passed over.
void CVistelleEditPanel::BindAll(bool bind) {
  Controls& c = *c_;
  auto on = [&](Ref<zx::vortal::Control>& control, uint32_t id) {
    if (!control) return;
    if (bind) control->Bind(id, this, &CVistelleEditPanel::EventThunk);
    else control->Unbind(id, this, &CVistelleEditPanel::EventThunk);
  };
  for (Ref<zx::vortal::Control>* b : {&c.autoEnhance, &c.restore, &c.save}) on(*b, zx::vortal::kEvClick);
  for (Ref<zx::vortal::Control>* m : {&c.markerLeft, &c.markerRight}) {
    on(*m, zx::vortal::kEvDrag);
    on(*m, zx::vortal::kEvLeftUp);
  }
  for (Ref<zx::vortal::Control>* s : {&c.bright, &c.contrast, &c.saturation, &c.sharpen, &c.levelLeft, &c.levelRight})
    on(*s, zx::vortal::kEvSlider);
}

void CVistelleEditPanel::EventThunk(void* context, zx::vortal::Control* sender, EventParam* param) {
  static_cast<CVistelleEditPanel*>(context)->OnEvent(sender, param);
}

void CVistelleEditPanel::OnEvent(zx::vortal::Control* sender, EventParam* param) {
  if (!sender || !param) return;
  Controls& c = *c_;
  // Dragging a marker only moves it and its slider; the conversion waits for the button's release,
  // so a long drag does not convert at every step.
  const bool marker = sender == c.markerLeft.get() || sender == c.markerRight.get();
  switch (param->id) {
    case zx::vortal::kEvClick:
      if (sender == c.autoEnhance.get()) AutoEnhance();
      else if (sender == c.restore.get()) Restore();
      else if (sender == c.save.get()) Save();
      break;
    case zx::vortal::kEvDrag:
      if (marker) DragMarker(sender, param->x);
      break;
    case zx::vortal::kEvLeftUp:
      if (marker) Wake();
      break;
    case zx::vortal::kEvSlider:
      // The value beside it and a level's marker follow every move; the
      // picture is made when the slider settles.
      ShowValues();
      if (sender == c.levelLeft.get() || sender == c.levelRight.get()) PlaceMarkers();
      if (param->code == zx::vortal::kSliderChanged) Wake();
      break;
  }
}

// ---- Controls ----

edit::Adjustments CVistelleEditPanel::ReadControls() {
  Controls& c = *c_;
  edit::Adjustments v;
  // A missing control leaves the default value in place; fractions are dropped.
  auto value = [](const Ref<zx::vortal::Control>& s, int32_t* out) {
    if (s) *out = static_cast<int32_t>(s->Value());
  };
  value(c.bright, &v.brightness);
  value(c.contrast, &v.contrast);
  value(c.saturation, &v.saturation);
  value(c.sharpen, &v.sharpness);
  // The markers are read first and the sliders then overwrite their levels, so the marker
  // positions count only where a level slider is missing.
  if (c.markerLeft && c.markerRight)
    edit::LevelsFromMarkers(static_cast<int32_t>(c.markerLeft->Left()), static_cast<int32_t>(c.markerRight->Left()),
                            startLeft_, startRight_, &v.levelLow, &v.levelHigh);
  value(c.levelLeft, &v.levelLow);
  value(c.levelRight, &v.levelHigh);
  return v;
}

// Puts everything back to neutral without waking the worker; the callers see to the picture
// themselves.
void CVistelleEditPanel::ResetControls() {
  Controls& c = *c_;
  for (Ref<zx::vortal::Control>* s : {&c.bright, &c.contrast, &c.saturation, &c.sharpen, &c.levelLeft})
    if (*s) (*s)->SetValue(0);
  if (c.levelRight) c.levelRight->SetValue(255);
  if (c.markerLeft) c.markerLeft->SetLeft(startLeft_);
  if (c.markerRight) c.markerRight->SetLeft(startRight_);
  ShowValues();
}

void CVistelleEditPanel::ShowValues() {
  Controls& c = *c_;
  const Ref<zx::vortal::Control>* sliders[6] = {&c.bright, &c.contrast, &c.saturation,
                                                &c.sharpen, &c.levelLeft, &c.levelRight};
  for (int i = 0; i < 6; ++i) {
    if (!*sliders[i] || !c.values[i]) continue;
    const std::wstring text = std::to_wstring(static_cast<int32_t>((*sliders[i])->Value()));
    // Text that has not changed is not set again, since this runs on every slider move.
    if (c.values[i]->Text() != text) c.values[i]->SetText(text.c_str());
  }
}

// The way back from DragMarker: here the slider leads and the marker follows.
void CVistelleEditPanel::PlaceMarkers() {
  Controls& c = *c_;
  if (c.markerLeft && c.levelLeft)
    c.markerLeft->SetLeft(edit::MarkerForLevel(static_cast<int32_t>(c.levelLeft->Value()), startLeft_, startRight_));
  if (c.markerRight && c.levelRight)
    c.markerRight->SetLeft(edit::MarkerForLevel(static_cast<int32_t>(c.levelRight->Value()), startLeft_, startRight_));
}

void CVistelleEditPanel::DragMarker(zx::vortal::Control* marker, double pointerX) {
  Controls& c = *c_;
  Ref<zx::vortal::Control> bar = Ref<zx::vortal::Control>::Adopt(Find(L"_nb_level"));
  if (!marker || !bar) return;
  // The pointer comes in window coordinates, the markers' positions are
  // their parent's: measure the pointer from the bar's window position.
  double bx = 0, by = 0, bw = 0, bh = 0;
  bar->WindowRect(&bx, &by, &bw, &bh);
  // With the bar at 20 in its parent and at 220 in the window, a pointer at 270 becomes 70.
  const double p = bar->Left() + (pointerX - bx);
  const double barLeft = bar->Left(), barRight = bar->Left() + bar->Width();
  if (marker == c.markerLeft.get()) {
    // A missing partner is taken to lie one gap beyond the bar's end, so the limit, partner less
    // gap, falls exactly on that end.
    const double other = c.markerRight ? c.markerRight->Left() : barRight + edit::kMarkerGap;
    marker->SetLeft(edit::LeftMarkerPosition(p, barLeft, startLeft_, other));
  } else if (marker == c.markerRight.get()) {
    const double other = c.markerLeft ? c.markerLeft->Left() : barLeft - edit::kMarkerGap;
    marker->SetLeft(edit::RightMarkerPosition(p, barRight, startRight_, other));
  } else {
    return;
  }
  // The level sliders decide the levels: a marker moves its slider, so the
  // two show one value. Past the slider's range the marker stops where the
  // slider does.
  const bool left = marker == c.markerLeft.get();
  Ref<zx::vortal::Control>& slider = left ? c.levelLeft : c.levelRight;
  if (!slider) return;
  int32_t low = 0, high = 255;
  // Both arguments are the same marker because only one of the two results is used, low for the
  // left marker and high for the right.
  edit::LevelsFromMarkers(static_cast<int32_t>(marker->Left()), static_cast<int32_t>(marker->Left()), startLeft_,
                          startRight_, &low, &high);
  const int32_t level = left ? low : high;
  slider->SetValue(level);
  // The slider may hold less than asked. With markers running from 0 to 510, a left marker at 300
  // means level 150; if the slider stops at 125, the marker goes back to 250.
  if (static_cast<int32_t>(slider->Value()) != level)
    marker->SetLeft(edit::MarkerForLevel(static_cast<int32_t>(slider->Value()), startLeft_, startRight_));
  ShowValues();
}

// ---- The picture ----

int CVistelleEditPanel::SetPicture(IPzDib* picture) {
  modified_ = false;
  // The copy is made before taking the lock, so the worker is not held up by it. If there is no
  // picture or copying fails, the panel is left without a source.
  IPzDib* copy = picture ? CPz4ImgFunc::CopyPzDib(picture) : nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (source_) source_->Release();
    source_ = copy;
    // Changed under the same lock as the source. A worker that read the old number just before and
    // then picks up the new source still drops its result, because the numbers differ.
    ++generation_;
  }
  ResetControls();
  // Lowers the flag that Cancel raised, so conversions of the new picture can run.
  abort_ = 0;
  return copy ? 1 : 0;
}

bool CVistelleEditPanel::HasPicture() const {
  std::lock_guard<std::mutex> lock(mu_);
  return source_ != nullptr;
}

// The host hands its picture over once its decode settles; a person may use
// a control before that, on the picture they already see.
void CVistelleEditPanel::EnsureSource() {
  if (!host_ || HasPicture()) return;
  IPzDib* shown = host_->GetCurrentDib();
  if (!shown) return;
  std::lock_guard<std::mutex> lock(mu_);
  // The lock was free while the host was asked, so the source is checked again; the spare
  // reference is released. Otherwise the reference from the host is kept as the panel's own,
  // without a copy.
  if (source_) {
    shown->Release();
    return;
  }
  source_ = shown;
}

int CVistelleEditPanel::Cancel() {
  SetCursor(zx::vortal::kCursorArrow);
  // Stays raised until SetPicture or Detach clears it; the new generation also rejects a result
  // that is already finished and waiting.
  abort_ = 1;
  ++generation_;
  return 1;
}

// Without wake_, which exists only from Attach to Detach, there is no worker and nothing happens.
void CVistelleEditPanel::Wake() {
  if (!wake_) return;
  EnsureSource();
  const edit::Adjustments values = ReadControls();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Values from an earlier wake-up are overwritten. They are stored before the event is set, so
    // the worker finds them in place when it wakes.
    pending_ = values;
  }
  wake_->Set();
}

// Runs entirely on the calling thread and starts from the source, not from the picture shown. It
// then leaves the sliders neutral except for the two levels.
void CVistelleEditPanel::AutoEnhance() {
  EnsureSource();
  IPzDib* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    source = source_;
    // The extra reference keeps the source alive through the work below, which runs without the
    // lock.
    if (source) source->AddRef();
  }
  const int32_t w = DibWidth(source), h = DibHeight(source);
  IPzDib* picture = w > 0 && h > 0 ? CPz4ImgFunc::CreatePzDib(w, h, 24) : nullptr;
  // These neutral values are what the level controls show if any step below fails.
  int32_t autoLow = 0, autoHigh = 255;
  if (host_ && source && picture) {
    const int32_t stride = edit::Stride24(w);
    const LumoRect rect{0, 0, w, h};
    void* layer = lumoCreateLayer(rect, 0);
    const int32_t depth = 24;
    void* leveled = nullptr;
    int lows[3] = {0, 0, 0}, highs[3] = {255, 255, 255};
    if (layer && lumoSetLayerProperty(layer, -112, &depth, 4, 0) >= 0 &&
        lumoSetLayerBits(source->GetBits(), layer, rect, stride, -1) == 0) {
      leveled = lmxAutoLevel(layer, 0, 0);
      if (leveled) lmxAutoLevelPoints(layer, lows, highs);
    }
    edit::LevelsShownForAutomatic(lows, highs, &autoLow, &autoHigh);
    if (leveled) lumoGetLayerBits(picture->GetBits(), leveled, rect, stride);
    if (leveled) lumoDestroyLayer(leveled);
    if (layer) lumoDestroyLayer(layer);
    // Only a picture that was really levelled reaches the host; after a failure the host keeps
    // what it has.
    if (leveled) {
      modified_ = true;
      HandOver(picture);
    }
  }
  if (picture) picture->Release();
  if (source) source->Release();
  ResetControls();
  // The level controls show the black and white points just applied.
  Controls& c = *c_;
  // No wake-up follows. The next slider change converts the source again with these two levels,
  // one pair for all three channels, so the levels have to be in the sliders by then.
  if (c.levelLeft) c.levelLeft->SetValue(autoLow);
  if (c.levelRight) c.levelRight->SetValue(autoHigh);
  PlaceMarkers();
  ShowValues();
}

void CVistelleEditPanel::Restore() {
  EnsureSource();
  IPzDib* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    source = source_;
    if (source) source->AddRef();
  }
  // Goes straight to the host and not through HandOver, so IsHandingOver is false: the panel goes
  // on using the source, and the host must not keep it as its own.
  if (host_ && source) host_->SetPictureDib(source, 0);
  if (source) source->Release();
  ResetControls();
  modified_ = false;
}

void CVistelleEditPanel::Save() {
  if (!host_) return;
  IPzDib* current = host_->GetCurrentDib();
  host_->SavePictureAs(current);
  // GetCurrentDib gave a reference of its own, held until saving has returned.
  if (current) current->Release();
}

// ---- The worker ----

int32_t CVistelleEditPanel::AbortThunk(void* flag) {
  // The library calls this during a conversion, with the address of abort_; anything but 0 means
  // stop, and a missing flag counts as stop.
  return flag ? static_cast<std::atomic<int32_t>*>(flag)->load() : 1;
}

void CVistelleEditPanel::Run() {
  // These copies keep both events alive for the whole run, whatever happens to the members.
  std::shared_ptr<zx::Event> wake = wake_, taken = taken_;
  const std::stop_token stop = stop_.get_token();
  while (true) {
    // The stop as well as the wake-up ends the wait: a detach that sets the
    // wake-up between this worker's check and its reset below would
    // otherwise leave it waiting for good.
    wake->Wait(zx::INFINITE, stop);
    if (!m_bRunning || stop.stop_requested()) break;
    // Reset before the values are read: a wake-up that comes later sets the event again and brings
    // another round. Reset after reading, it could wipe out a wake-up whose values were never
    // seen.
    wake->Reset();
    edit::Adjustments values;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      values = pending_;
      // Read together with the values, so a new picture or a Cancel during the conversion shows up
      // as a different number.
      generation = generation_;
    }
    Convert(values, generation);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Nothing to hand over, because the conversion failed or was dropped. Waiting for taken here
      // would block, as no message was posted.
      if (!result_) continue;
    }
    zx::DebugOutput(L"raw convert finish");
    Thread_PostMessage(WM_EDIT_RENDERED, 0, 0);
    // Waits like a send would, but a detaching panel can end the wait: the UI
    // thread is then in Detach and will never take the result.
    taken->Wait(zx::INFINITE, stop);
    std::lock_guard<std::mutex> lock(mu_);
    // Deliver has normally moved the result out already; this releases one left behind when the
    // stop ended the wait.
    result_.reset();
  }
}

// Works on its own reference to the source, converts it with the given values and leaves a Work in
// result_ only if the result is complete and still wanted.
void CVistelleEditPanel::Convert(const edit::Adjustments& v, uint64_t generation) {
  IPzDib* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    source = source_;
    if (source) source->AddRef();
  }
  const int32_t w = DibWidth(source), h = DibHeight(source), stride = edit::Stride24(w);
  if (!source || w <= 0 || h <= 0 || stride <= 0 || !AdjustmentsAvailable()) {
    if (source) source->Release();
    return;
  }
  // The cursor belongs to the frame window, so the worker only posts a request and OnMsgWndMessage
  // changes it.
  Thread_PostMessage(kMsgCursor, zx::vortal::kCursorWait, 0);
  const Library& lib = *lib_;
  IspRawImage raw{};
  lib.dispose(&raw);
  lib.setImage(&raw, source->GetBits(), w, h, 0, 0);
  lib.setDefault(&raw);
  lib.currentIndex(&raw, 0);
  lib.background(0, 0, 0);
  lib.workSpace(&raw, 0);
  lib.outputSpace(&raw, 0);
  // The library gets the address of abort_ itself, so a change made by the UI thread is seen in
  // the middle of a conversion.
  lib.setAbort(&raw, &CVistelleEditPanel::AbortThunk, &abort_);
  auto note = [](const char* format, int32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, format, value);
    zx::DebugOutput(std::string_view(line));
  };
  // A value of 0 is neutral and is not passed on, which leaves the library's default for it; the
  // same goes for the three below.
  if (v.brightness) {
    note("curpicstatus.lBright = %d", v.brightness);
    lib.brightness(&raw, v.brightness, 0);
  }
  if (v.contrast) {
    note("curpicstatus.lContrast = %d", v.contrast);
    lib.contrast(&raw, v.contrast, 0);
  }
  if (v.saturation) {
    note("curpicstatus.lSaturation = %d", v.saturation);
    lib.saturation(&raw, v.saturation);
  }
  if (v.sharpness) {
    note("curpicstatus.lSharpen = %d", v.sharpness);
    lib.sharpness(&raw, v.sharpness);
  }
  if (!v.LevelsNeutral()) lib.level(&raw, v.levelLow, v.levelHigh, 1.0f, 0);
  const IspPictureRect rect{w, h, {0, 0}};
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  lib.innerRect(&rect, &left, &top, &right, &bottom);
  IspRegion region{};
  int32_t word = 0;
  lib.rectRegion(&raw, left, top, right, bottom, &region, &word);
  uint8_t* out = nullptr;
  int32_t outStride = 0, outHeight = 0;
  auto work = std::make_unique<Work>();
  // Widened before multiplying: a stride of 24000 and 100000 rows make 2.4 billion bytes, too many
  // for 32 signed bits.
  const size_t size = static_cast<size_t>(stride) * h;
  // Success is 0, but the output must also hold at least as many bytes as are copied, or the copy
  // would read past its end.
  if (lib.convert(&raw, 0, &out, &region, &outStride, &outHeight) == 0 && out &&
      static_cast<int64_t>(outStride) * outHeight >= static_cast<int64_t>(size)) {
    work->picture = CPz4ImgFunc::CreatePzDib(w, h, 24);
    if (work->picture) lumoMemCopy(work->picture->GetBits(), out, size);
  }
  // Comes after the copy, so the pixels are already in the panel's own picture when the library
  // lets go of the image.
  lib.dispose(&raw);
  source->Release();
  // An empty output is not handed over: the host keeps its picture.
  if (abort_ || generation_ != generation || !work->picture) {
    // A dropped result never gets to Deliver, which would otherwise restore the cursor.
    Thread_PostMessage(kMsgCursor, zx::vortal::kCursorArrow, 0);
    return;
  }
  work->generation = generation;
  std::lock_guard<std::mutex> lock(mu_);
  result_ = std::move(work);
}

LRESULT CVistelleEditPanel::OnMsgWndMessage(HWND, uint32_t message, WPARAM wParam, LPARAM, BOOL* handled) {
  if (message == kMsgCursor) {
    *handled = 1;
    SetCursor(static_cast<int>(wParam));
    return 0;
  }
  // Other messages are left with handled untouched.
  if (message != WM_EDIT_RENDERED) return 0;
  *handled = 1;
  Deliver();
  return 0;
}

void CVistelleEditPanel::Deliver() {
  std::unique_ptr<Work> work;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Moving the result out makes this function its owner, so the worker can clear or replace
    // result_ without touching the picture being delivered.
    work = std::move(result_);
  }
  // The worker is let go before the host is called, so it can begin the next conversion while the
  // host takes this picture.
  if (work && taken_) taken_->Set();
  SetCursor(zx::vortal::kCursorArrow);
  // Last check before the host sees the picture: one made before a Cancel or a new picture is
  // released here along with its Work.
  if (!work || !host_ || abort_ || work->generation != generation_) return;
  HandOver(work->picture);
  modified_ = true;
  ++deliveries_;
}

void CVistelleEditPanel::HandOver(IPzDib* picture) {
  // Set only for the length of the call, which is when the host can ask IsHandingOver. The caller
  // has checked host_ and still releases its own reference afterwards.
  handingOver_ = picture;
  host_->SetPictureDib(picture, 0);
  handingOver_ = nullptr;
}
