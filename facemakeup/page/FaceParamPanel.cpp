/*
 * Runs one entry of the tool list: a control tree cloned for one effect, which is addressed by the
 * bit pair low_ and high_. Build comes first; it looks up the child controls, binds their events
 * and shows the values that the page stores. Control events arrive at static thunks that pass them
 * to the On... handlers, and these write to the page and may ask it for a render. Values travel to
 * the page through WriteControlValues and PushSliderValues, and back through PullValues. Whatever
 * shows or hides the parameter area must end in FitHeights, because the entry's height is worked
 * out by hand.
 */
#include "page/FaceParamPanel.h"

#include <cmath>

#include "engine/ColourTable.h"
#include "page/FaceGridItem.h"
#include "page/HostText.h"
#include "page/LustraPlugIn.h"
#include "util/PZ4StrTool.h"
#include "platform/Folders.h"
#include "util/PzPath.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr uint32_t kClick = 0x30000;
constexpr uint32_t kShown = 0x20020;
// Both check events are bound to the same callback, so the handlers read p->id to tell ticking
// from clearing.
constexpr uint32_t kChecked = 0x210000;
constexpr uint32_t kUnchecked = 0x210001;
constexpr uint32_t kSliderMoved = 0x170001;
constexpr uint32_t kExpandedBack = 0xffbfd1ff;

// The cast cuts off the fraction, so 41.9 reads as 41. A missing slider reads as 0, so callers
// that must tell the two apart test the pointer first.
int SliderValue(Control* slider) { return slider ? static_cast<int>(slider->Value()) : 0; }

}  // namespace

// Takes its own reference on the clone but none on the page, which therefore has to outlive the
// panel. No child control is looked up until Build.
CFaceParamPanel::CFaceParamPanel(const EffectRow& row, CLustraPlugIn* page, Control* clone)
    : low_(row.lowBit), high_(row.highBit), id_(row.id), separator_(row.flags), icon_(row.icon), page_(page),
      clone_(clone) {
  if (clone_) clone_->AddRef();
}

CFaceParamPanel::~CFaceParamPanel() {
  // Unbinding needs the control pointers, so it comes before they are released; the bindings carry
  // this object as their context.
  Bind(false);
  if (grid_) {
    grid_->SetSink(nullptr);
    grid_->Release();
  }
  for (Control** c : {&button_, &check_, &param_, &back_, &gridControl_, &slider1_, &slider2_, &secondCheck_,
                      &param2_, &colourArea_, &title1_, &title2_, &clone_})
    if (*c) (*c)->Release();
}

// Answers for IUnknown alone; other interface ids set the result to null and return E_NOINTERFACE.
HRESULT CFaceParamPanel::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CFaceParamPanel::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Adopt takes over the reference that the lookup returns, so a temporary find is released at the
// end of its scope. The result is empty without a clone.
Ref<Control> CFaceParamPanel::Find(const wchar_t* name) {
  return Ref<Control>::Adopt(clone_ ? clone_->Find(name) : nullptr);
}

// Compares low_ for equality rather than testing bits, and ignores high_. Visibility, heights and
// the reading and writing of the second value all follow this answer.
CFaceParamPanel::Second CFaceParamPanel::SecondKind() const {
  if (low_ == kEffectEyeLine || low_ == kEffectEyeLash) return Second::Check;
  if (low_ == kEffectEyeShadow || low_ == kEffectIris || low_ == kEffectLipColour) return Second::Slider;
  return Second::None;
}

// Blush has colours but no second value, while eye line and eye lash have a second check and no
// colours, so this cannot be derived from SecondKind.
bool CFaceParamPanel::HasColours() const {
  return low_ == kEffectEyeShadow || low_ == kEffectIris || low_ == kEffectLipColour || low_ == kEffectBlush;
}

// Meant to run once per panel: the lookups overwrite the fields without releasing what they held.
// The names are searched below clone_, so each entry finds its own controls.
void CFaceParamPanel::Build() {
  if (!clone_) return;
  // Read before anything recolours the entry, since Expand(0) and Reset restore this value.
  collapsedBack_ = clone_->GetBackground();
  auto take = [&](Control*& field, const wchar_t* name) { field = clone_->Find(name); };
  take(button_, L"_btn_facetool");
  take(check_, L"_chk_skinimprove");
  take(param_, L"_panel_param");
  take(back_, L"_panelback");
  take(gridControl_, L"tempgrid_color");
  take(slider1_, L"scrl_setvalue1");
  take(slider2_, L"scrl_setvalue2");
  take(secondCheck_, L"_chk_set");
  take(param2_, L"_panel_param2");
  take(colourArea_, L"_panel_color");
  take(title1_, L"_txt_Title1");
  take(title2_, L"_txt_Title2");
  if (!HasParameters()) {
    // The entry only switches its effect.
    if (param_) param_->Release();
    // With param_ null, IsExpanded answers 0, and Expand and FitHeights leave the parameter area
    // out.
    param_ = nullptr;
  }
  if (gridControl_) {
    gridControl_->GridSetOption(1, true);
    grid_ = new CPz4TemplGridView(gridControl_, 0);
    grid_->SetSink(this);
  }
  if (Ref<Control> separator = Find(L"_pnlSeperator")) separator->SetVisible(separator_ == kEffectRowSeparator);
  // Has to follow the lookups: Bind skips null controls, and bound_ would then keep a second call
  // from adding them.
  Bind(true);
  if (check_ && page_) check_->SetText(page_->HostText(id_.c_str()).c_str());
  if (param_) param_->Hide();
  if (Ref<Control> img = Find(L"Img_1")) img->Hide();

  const Second second = SecondKind();
  if (slider2_) slider2_->SetVisible(second == Second::Slider);
  if (param2_) param2_->SetVisible(second == Second::Slider);
  if (secondCheck_) {
    secondCheck_->SetVisible(second == Second::Check);
    // Second::Check covers eye line and eye lash, so the second text goes to eye lash.
    if (second == Second::Check && page_)
      secondCheck_->SetText(page_->HostText(low_ == kEffectEyeLine ? "IDD_DOWN_EYELINE" : "IDD_DOWN_EYESHADOW").c_str());
  }
  if (title2_) title2_->SetVisible(second == Second::Slider);
  if (colourArea_) colourArea_->SetVisible(HasColours());
  if (gridControl_) gridControl_->SetVisible(HasColours());

  if (page_) {
    int level = page_->GetEffectLevel(low_, high_);
    // A stored level of 0 counts as not set. The default is written back to the page as well, so
    // that slider and page agree from the start.
    if (level == 0) {
      level = DefaultLevel(low_, high_);
      page_->SetEffectLevel(low_, high_, level);
    }
    ShowLevel(level);
    if (second == Second::Slider) {
      int value = page_->GetEffectSecondValue(low_, high_);
      // The same rule as for the level, but for sliders alone; a second check keeps its 0, which
      // means unticked.
      if (value == 0) {
        value = DefaultSecondValue(low_, high_);
        page_->SetEffectSecondValue(low_, high_, value);
      }
      ShowSecond(value);
    }
  }
  if (HasColours()) FillColours();
  // The parameter area was hidden above, so the entry starts at its collapsed height.
  FitHeights();
  // The icon is set once the button is on screen.
  if (Ref<Control> icon = button_ ? Ref<Control>::Adopt(button_->Find(L"Icon")) : Ref<Control>())
    if (!icon_.empty()) {
      // The icons ship in the plug-in's folder under the table's file names.
      std::wstring name = icon_.substr(icon_.find_last_of(L"\\/") + 1);
      // The name is what follows the last separator: "a\eye.png" gives "eye.png". Without a
      // separator the search returns npos, and npos + 1 wraps to 0, which keeps the whole name.
      icon->SetImageFile(zx::ToPath(CLustraPlugIn::OwnFolder()) / zx::ToPath(name));
    }
}

// Repeated calls with the same state do nothing. Unbinding passes the same id, context and
// callback as binding did, so both directions share one list.
void CFaceParamPanel::Bind(bool on) {
  if (on == bound_) return;
  bound_ = on;
  auto apply = [&](Control* c, uint32_t id, zx::vortal::EventCallback callback) {
    if (!c) return;
    if (on)
      c->Bind(id, this, callback);
    else
      c->Unbind(id, this, callback);
  };
  apply(button_, kClick, &ButtonThunk);
  apply(check_, kChecked, &CheckThunk);
  apply(check_, kUnchecked, &CheckThunk);
  apply(slider1_, kSliderMoved, &SliderThunk);
  apply(slider2_, kSliderMoved, &SliderThunk);
  apply(secondCheck_, kChecked, &SecondCheckThunk);
  apply(secondCheck_, kUnchecked, &SecondCheckThunk);
}

void CFaceParamPanel::FillColours() {
  if (!grid_) return;
  grid_->RemoveAllItems();
  ColourTable table;
  // Beside the running program (the viewer), not beside this library.
  ReadColourTable(zx::FromPath(zx::ProgramFolder() / "VistellePlug" / "Visagio" / "colortable.xml"), table);
  eyeShadow_.insert(eyeShadow_.end(), table.eyeShadow.begin(), table.eyeShadow.end());
  lipstick_.insert(lipstick_.end(), table.lipstick.begin(), table.lipstick.end());
  blush_.insert(blush_.end(), table.blush.begin(), table.blush.end());
  iris_.insert(iris_.end(), table.iris.begin(), table.iris.end());
  // Iris is the fallback of this choice, which holds because Build calls here only if HasColours
  // is true.
  const std::vector<uint32_t>* list = low_ == kEffectEyeShadow ? &eyeShadow_
                                      : low_ == kEffectLipColour ? &lipstick_
                                      : low_ == kEffectBlush     ? &blush_
                                                                 : &iris_;
  std::vector<IUnknown*> items;
  for (uint32_t colour : *list) items.push_back(static_cast<IPz4TemplGridItem*>(new CFaceColourItem(colour)));
  grid_->SetItems(items);
  // Drops the references made by new above; from here on the items live by the grid's own.
  for (IUnknown* item : items) item->Release();
  if (gridControl_) gridControl_->Show();
}

// ---- State ----

// The engine does not size a stack to its children: the entry and its
// parameter area are made as tall as what they show.
void CFaceParamPanel::FitHeights() {
  if (!clone_) return;
  auto height = [&](const wchar_t* name) {
    Ref<Control> c = Find(name);
    return c ? c->Height() : 0.0;
  };
  double area = 0;
  if (param_) {
    // The parts are chosen by the kind of effect, not by whether they are visible. For an eye
    // shadow with parts of 40, 40 and 60 the area is 140.
    area = height(L"_panel_param1");
    if (SecondKind() == Second::Slider) area += height(L"_panel_param2");
    if (SecondKind() == Second::Check) area += height(L"_chk_set");
    if (HasColours()) area += height(L"_panel_color");
    param_->SetHeight(area);
  }
  double total = back_ ? back_->Height() : 0;
  if (separator_ == kEffectRowSeparator) total += height(L"_pnlSeperator");
  // The area counts only while it is open. With a back panel of 50 and an area of 140, the entry
  // is 190 tall when open and 50 when closed, plus the separator if the row has one.
  if (IsExpanded()) total += area;
  clone_->SetHeight(total);
}

// The visibility of param_ is the state itself; no separate flag has to be kept in step.
int CFaceParamPanel::IsExpanded() { return param_ && param_->IsVisible() ? 1 : 0; }

// Leaves the check box alone, so closing an entry does not switch its effect off. FitHeights comes
// last because it reads the new visibility.
void CFaceParamPanel::Expand(int show) {
  if (!HasParameters() || !param_) return;
  param_->SetVisible(show != 0);
  const uint32_t back = show ? kExpandedBack : collapsedBack_;
  if (clone_) clone_->SetBackground(back);
  param_->SetBackground(back);
  FitHeights();
}

// Yields exactly 1 or 0; the page's AllToolsOff compares with 1.
int CFaceParamPanel::IsEffectOn() { return check_ && check_->IsChecked() ? 1 : 0; }

void CFaceParamPanel::SetEffectOn(int on) {
  if (check_) check_->SetChecked(on != 0);
}

// Closes and unticks the entry but leaves the sliders and the values stored in the page as they
// are.
void CFaceParamPanel::Reset() {
  if (param_) param_->Hide();
  if (clone_) clone_->SetBackground(collapsedBack_);
  SetEffectOn(0);
  FitHeights();
}

// A point on the check box does not count as a hit on the entry, since the box has events of its
// own.
int CFaceParamPanel::HitTest(int32_t x, int32_t y) {
  if (!back_) return 0;
  return PtInControl(x, y, back_) && !PtInControl(x, y, check_) ? 1 : 0;
}

int CFaceParamPanel::ShownLevel() { return SliderValue(slider1_); }

int CFaceParamPanel::ShownSecond() {
  switch (SecondKind()) {
    case Second::Check:
      return secondCheck_ && secondCheck_->IsChecked() ? 1 : 0;
    case Second::Slider:
      return SliderValue(slider2_);
    default:
      return 0;
  }
}

// ---- Labels ----

void CFaceParamPanel::SetLabel(Control* label, const std::wstring& text) {
  if (!label) return;
  // Slider moves within one whole number, such as 41.2 to 41.8, give the same text and leave the
  // label untouched.
  if (CPZ4StrTool::EqualI(label->Text(), text)) return;
  label->SetText(text.c_str());
}

void CFaceParamPanel::SetLevelText(int value) {
  // The host's text carries the place for the number: "Value %d" with 40 becomes "Value 40".
  if (page_) SetLabel(title1_, FormatHostCount(page_->HostText("IDD_PARAM_VALUE"), value));
}

void CFaceParamPanel::SetSecondText(int value) {
  const char* id = low_ == kEffectEyeShadow ? "IDD_EYESHADOW_FLASH"
                   : low_ == kEffectIris    ? "IDD_EYE_IRIS_FLASH"
                   : low_ == kEffectLipColour ? "IDD_LIP_HILIGHT"
                                              : nullptr;
  // Effects without a second slider have no text id, and their label stays as it is.
  if (id && page_) SetLabel(title2_, FormatHostCount(page_->HostText(id), value));
}

// Updates slider and label together and stores nothing in the page.
void CFaceParamPanel::ShowLevel(int value) {
  if (slider1_) slider1_->SetValue(value);
  SetLevelText(value);
}

// Does nothing for effects without a second value, so callers need not ask for the kind first.
void CFaceParamPanel::ShowSecond(int value) {
  if (SecondKind() == Second::Check) {
    if (secondCheck_) secondCheck_->SetChecked(value != 0);
  } else if (SecondKind() == Second::Slider) {
    if (slider2_) slider2_->SetValue(value);
    SetSecondText(value);
  }
}

// ---- Values between the controls and the page ----

int CFaceParamPanel::PushSliderValues() {
  // Writes only values that differ and returns 1 if one was written. It requests no render; that
  // is left to the caller.
  if (!page_) return 0;
  int changed = 0;
  if (slider1_) {
    const int level = SliderValue(slider1_);
    if (level != page_->GetEffectLevel(low_, high_)) {
      page_->SetEffectLevel(low_, high_, level);
      changed = 1;
    }
  }
  // A second check is left out here because OnSecondCheck stores it as soon as it changes.
  if (SecondKind() != Second::Check && slider2_ && slider2_->IsVisible()) {
    const int second = SliderValue(slider2_);
    if (second != page_->GetEffectSecondValue(low_, high_)) {
      page_->SetEffectSecondValue(low_, high_, second);
      changed = 1;
    }
  }
  return changed;
}

// The result reports changes of level and second value; a new colour selection does not count.
int CFaceParamPanel::PullValues() {
  if (!page_) return 0;
  int changed = 0;
  const int level = page_->GetEffectLevel(low_, high_);
  if (slider1_ && SliderValue(slider1_) != level) {
    ShowLevel(level);
    changed = 1;
  }
  const int second = page_->GetEffectSecondValue(low_, high_);
  if (SecondKind() == Second::Check) {
    // Both sides are reduced to 0 or 1, so a stored 5 equals a ticked box.
    if (secondCheck_ && (secondCheck_->IsChecked() ? 1 : 0) != (second != 0 ? 1 : 0)) {
      secondCheck_->SetChecked(second != 0);
      changed = 1;
    }
  } else if (SecondKind() == Second::Slider && slider2_ && SliderValue(slider2_) != second) {
    ShowSecond(second);
    changed = 1;
  }
  if (grid_ && grid_->GetCount() > 0) {
    const int32_t colour = page_->GetEffectColour(low_, high_);
    int32_t match = -1;
    // Stops at the first match, so of two equal colours the earlier one is selected.
    for (int32_t i = 0; i < grid_->GetCount() && match < 0; ++i) {
      CFaceColourItem* item = ColourAt(i);
      if (item && colour >= 0 && item->Colour() == static_cast<uint32_t>(colour)) match = i;
      if (item) item->Release();
    }
    // If the stored colour is not in the grid, the first one is selected and also written to the
    // page. Pulling can thus change the page.
    if (match < 0) {
      SelectColourIndex(0);
      if (CFaceColourItem* first = ColourAt(0)) {
        page_->SetEffectColour(low_, high_, static_cast<int32_t>(first->Colour()));
        first->Release();
      }
    } else {
      SelectColourIndex(match);
    }
  }
  return changed;
}

// The wide return type keeps -1 for "nothing selected" apart from the colour 0xffffffff, which
// comes back as 4294967295.
int64_t CFaceParamPanel::SelectedColour() {
  if (!grid_) return -1;
  for (int32_t i = 0; i < grid_->GetCount(); ++i) {
    CFaceColourItem* item = ColourAt(i);
    if (!item) continue;
    const bool selected = item->Selected();
    const uint32_t colour = item->Colour();
    item->Release();
    if (selected) return colour;
  }
  return -1;
}

// The caller must release the returned item. The reference from GetItem is dropped here, while the
// one from QueryInterface is handed on.
CFaceColourItem* CFaceParamPanel::ColourAt(int32_t index) {
  IUnknown* item = grid_ ? grid_->GetItem(index) : nullptr;
  if (!item) return nullptr;
  IPz4TemplGridItem* base = nullptr;
  if (item->QueryInterface(IID_IPz4TemplGridItem, reinterpret_cast<void**>(&base)) != S_OK) base = nullptr;
  item->Release();
  auto* colour = dynamic_cast<CFaceColourItem*>(base);
  // The cast adds no reference, so an item of another type has to be released here.
  if (!colour && base) base->Release();
  return colour;
}

// Leaves at most one item selected; an index outside the grid clears them all. Moving from 2 to 5
// redraws just those two.
void CFaceParamPanel::SelectColourIndex(int32_t index) {
  if (!grid_) return;
  for (int32_t i = 0; i < grid_->GetCount(); ++i) {
    CFaceColourItem* item = ColourAt(i);
    if (!item) continue;
    if (item->Selected() != (i == index)) {
      item->SetSelected(i == index);
      grid_->RefreshItem(static_cast<IPz4TemplGridItem*>(item));
    }
    item->Release();
  }
}

// Brings the page up to date with all controls before a render, including the second check and the
// colour, which PushSliderValues leaves out.
void CFaceParamPanel::WriteControlValues() {
  if (!page_) return;
  if (slider1_) {
    const int level = SliderValue(slider1_);
    if (level != page_->GetEffectLevel(low_, high_)) page_->SetEffectLevel(low_, high_, level);
  }
  // -1 stands for "no second value", since 0 is a valid one.
  int second = -1;
  if (SecondKind() == Second::Check && secondCheck_)
    second = secondCheck_->IsChecked() ? 1 : 0;
  else if (SecondKind() == Second::Slider && slider2_)
    second = SliderValue(slider2_);
  if (second >= 0 && second != page_->GetEffectSecondValue(low_, high_))
    page_->SetEffectSecondValue(low_, high_, second);
  if (grid_ && grid_->GetCount() > 0) {
    int64_t colour = SelectedColour();
    // Without a selection the first colour of the grid is stored.
    if (colour < 0)
      if (CFaceColourItem* first = ColourAt(0)) {
        colour = first->Colour();
        first->Release();
      }
    if (colour >= 0 && colour != page_->GetEffectColour(low_, high_))
      page_->SetEffectColour(low_, high_, static_cast<int32_t>(colour));
  }
}

// ---- Events ----

void CFaceParamPanel::ButtonThunk(void* context, Control*, EventParam* p) {
  static_cast<CFaceParamPanel*>(context)->OnButton(p);
}
void CFaceParamPanel::CheckThunk(void* context, Control*, EventParam* p) {
  static_cast<CFaceParamPanel*>(context)->OnCheck(p);
}
void CFaceParamPanel::SliderThunk(void* context, Control* sender, EventParam* p) {
  static_cast<CFaceParamPanel*>(context)->OnSlider(sender, p);
}
void CFaceParamPanel::SecondCheckThunk(void* context, Control*, EventParam* p) {
  static_cast<CFaceParamPanel*>(context)->OnSecondCheck(p);
}

void CFaceParamPanel::OnButton(EventParam*) {
  if (!page_) return;
  // The page's release handler has toggled this tool already.
  if (page_->TakeReleaseToggle(this)) return;
  // Remembers the switch so that the render is requested at the end, after the values are stored.
  bool switchedOn = false;
  if (!HasParameters()) {
    // A tool without parameters is only switched on by its button; a second click leaves it on.
    if (!IsEffectOn()) {
      SetEffectOn(1);
      switchedOn = true;
    }
  } else if (param_) {
    if (IsExpanded()) {
      Expand(0);
    } else {
      Expand(1);
      if (!IsEffectOn()) {
        SetEffectOn(1);
        switchedOn = true;
      }
      param_->Enable(true);
    }
  }
  // Closes the other entries and lays the list out again, so it has to follow Expand, which sets
  // this entry's height.
  page_->SelectTool(this);
  WriteControlValues();
  if (switchedOn) page_->OnToolToggled(this, 1);
}

void CFaceParamPanel::OnCheck(EventParam* p) {
  if (!page_ || !p) return;
  if (p->id == kChecked) {
    // The values must be stored first, because the toggle below requests the render with them.
    WriteControlValues();
    if (HasParameters() && !param_) return;
  }
  page_->OnToolToggled(this, p->id == kChecked ? 1 : 0);
}

// Moves only the labels; the values reach the page later, through PushSliderValues or
// WriteControlValues.
void CFaceParamPanel::OnSlider(Control* sender, EventParam*) {
  if (sender == slider1_)
    SetLevelText(SliderValue(slider1_));
  else if (sender == slider2_)
    SetSecondText(SliderValue(slider2_));
}

void CFaceParamPanel::OnSecondCheck(EventParam* p) {
  if (!page_ || !p) return;
  page_->SetEffectSecondValue(low_, high_, p->id == kChecked ? 1 : 0);
  page_->RequestEffect(low_, high_, 0);
  // Clearing the second check also switches the effect on, because either change has just asked
  // for a render.
  SetEffectOn(1);
}

void CFaceParamPanel::OnGridEventD0002(Control* sender, EventParam* p, CPz4TemplGridView* view) {
  if (!page_ || !p || view != grid_ || sender != gridControl_) return;
  Control* cell = EventControl(p->object);
  // An event that belongs to no cell gives -1 and is dropped below.
  const int32_t index = cell && gridControl_ ? gridControl_->GridIndexOfCell(cell) : -1;
  CFaceColourItem* item = index >= 0 ? ColourAt(index) : nullptr;
  if (!item) return;
  SelectColourIndex(index);
  // Stored before RequestEffect so that the render uses the new colour.
  page_->SetEffectColour(low_, high_, static_cast<int32_t>(item->Colour()));
  item->Release();
  SetEffectOn(1);
  page_->RequestEffect(low_, high_, 0);
}
