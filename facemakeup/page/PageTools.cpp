// The face list, the tool list, the tips and the default effects.
#include <algorithm>
#include <cmath>

#include "page/HostText.h"
#include "page/LustraPlugIn.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

// Counts the seed itself and its 15 clones. BuildTools makes as many tools as the shorter of
// EffectTable and the seed list allows.
constexpr int kToolCount = 16;

}  // namespace

// Can be called again: once tools exist it makes no new ones, though it still takes up a changed
// root.
void CLustraPlugIn::BuildTools() {
  Ref<Control> face1 = Ref<Control>::Adopt(pageContent_ ? pageContent_->Find(L"_panel_face1") : nullptr);
  Control* root = face1 ? face1->Find(L"_panel_toolroot") : nullptr;
  // The lookup gave a reference. It either moves into toolRoot_ or, if the root is the same one,
  // is released below.
  if (root && root != toolRoot_) {
    if (toolRoot_) toolRoot_->Release();
    toolRoot_ = root;
    // Seeds of an earlier content are detached: the new content's are used.
    for (auto* seed : toolSeeds_) seed->Release();
    toolSeeds_.clear();
  } else if (root) {
    root->Release();
  }
  if (!toolRoot_ || !tools_.empty()) return;
  if (toolSeeds_.empty()) {
    Control* seed = toolRoot_->Find(L"_panel_facetoolseed");
    if (!seed) return;
    // The seed becomes the first entry; the clones follow in the order of EffectTable.
    toolSeeds_.push_back(seed);
    for (int i = 1; i < kToolCount; ++i) {
      Control* clone = seed->Clone();
      // A failed clone shortens the list instead of giving it up.
      if (!clone) break;
      toolRoot_->InsertChild(clone);
      toolSeeds_.push_back(clone);
    }
  }
  for (size_t i = 0; i < std::size(EffectTable) && i < toolSeeds_.size(); ++i) {
    // The panel adds its own reference, so toolSeeds_ keeps the one it holds.
    auto* tool = new CFaceParamPanel(EffectTable[i], this, toolSeeds_[i]);
    tool->Build();
    tools_.push_back(tool);
  }
}

int32_t CLustraPlugIn::RequestEffect(uint32_t low, uint32_t high, int32_t asynchronous) {
  engine_.Process(low, high, asynchronous);
  // The result is 1 in each case and says nothing about how the render went.
  return 1;
}

// Keeps at most one entry open. A null tool closes them all.
void CLustraPlugIn::SelectTool(CFaceParamPanel* tool) {
  for (auto* other : tools_)
    if (other != tool) other->Expand(0);
  Ref<Control> face1 = Ref<Control>::Adopt(pageContent_ ? pageContent_->Find(L"_panel_face1") : nullptr);
  // Closing entries changes their heights, so the list is laid out after the loop.
  if (face1) face1->Relayout(-1);
}

int32_t CLustraPlugIn::OnToolToggled(CFaceParamPanel* tool, int32_t on) {
  if (!tool) return 0;
  if (on) {
    if (undoButton_) undoButton_->Enable(true);
    if (redoButton_) redoButton_->Enable(false);
    return RequestEffect(tool->Low(), tool->High(), 0);
  }
  engine_.RemoveEffect(tool->Low(), tool->High());
  // AllToolsOff reads the check boxes, so the tool's box must already be cleared when this is
  // called with 0.
  if (AllToolsOff()) {
    if (undoButton_) undoButton_->Enable(false);
    if (redoButton_) redoButton_->Enable(false);
  }
  return 1;
}

void CLustraPlugIn::RefreshTools(int32_t index) {
  // A negative index stands for all faces and uses the effects they have in common; otherwise the
  // mask is that of the one face.
  FaceEffectMask mask;
  if (index < 0)
    engine_.GetCommonEffects(&mask);
  else
    mask = engine_.GetFaceEffects(static_cast<uint32_t>(index));
  for (auto* tool : tools_) {
    if (!tool) break;
    // One shared bit is enough: a tool with low bits 0x4 is on for a mask of 0x6 and off for 0x3.
    if ((tool->Low() & mask.low) || (tool->High() & mask.high)) {
      tool->SetEffectOn(1);
      tool->PullValues();
    } else {
      tool->SetEffectOn(0);
      // Tools that are off are updated too, so they show the stored values when opened later.
      tool->PullValues();
      tool->Expand(0);
    }
  }
}

// Clears the boxes alone; ResetTools also closes the entries and restores their background.
void CLustraPlugIn::UncheckAllTools() {
  for (auto* tool : tools_) tool->SetEffectOn(0);
}

void CLustraPlugIn::ResetTools() {
  for (auto* tool : tools_) tool->Reset();
}

// An empty tool list counts as all off, in which case SavePrompt does not ask.
int CLustraPlugIn::AllToolsOff() {
  for (auto* tool : tools_)
    if (tool->IsEffectOn() == 1) return 0;
  return 1;
}

// Runs when the message about found faces arrives. All tools get their default values, but only
// those in DefaultEffectSet are switched on.
void CLustraPlugIn::ApplyDefaults() {
  if (photoGrid_) SetUntouchedColumn(1.0);
  if (compareCheck_) compareCheck_->SetChecked(true);
  engine_.CreateFaceSettings();
  FaceEffectMask request;
  for (auto* tool : tools_) {
    const int32_t level = DefaultLevel(tool->Low(), tool->High());
    const int32_t second = DefaultSecondValue(tool->Low(), tool->High());
    engine_.SetLevel(tool->Low(), tool->High(), level);
    engine_.SetSecondValue(tool->Low(), tool->High(), second);
    // DefaultEffectSet is compared with low bits alone, so tools with high bits are left out here.
    if (tool->High() != 0) continue;
    if (std::find(std::begin(DefaultEffectSet), std::end(DefaultEffectSet), tool->Low()) ==
        std::end(DefaultEffectSet))
      continue;
    tool->SetEffectOn(1);
    tool->ShowLevel(level);
    tool->ShowSecond(second);
    // The bits are collected so that one render covers all the defaults: 0x1 and 0x4 give 0x5.
    request.low |= tool->Low();
    request.high |= tool->High();
  }
  engine_.Process(request.low, request.high, 1);
}

// ---- Face list ----

void CLustraPlugIn::ShowFaceChooser() {
  // The panel is created on first use and then kept. If it cannot be inserted, it is released and
  // the next call tries again.
  if (!tipsPanel_) {
    Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(LoadPageLayout(tipsLayout_));
    Ref<Control> root = Ref<Control>::Adopt(FrameRoot());
    if (ui && root) {
      tipsPanel_ = ui->Root();
      if (!root->InsertUi(ui.get())) {
        tipsPanel_->Release();
        tipsPanel_ = nullptr;
      }
    }
    if (!tipsPanel_) return;
  }
  const int32_t n = engine_.GetFaceCount();
  // Without a face there is nothing to edit, so the edit panel, compare and undo are turned off
  // and the tip remains without a timer.
  if (n == 0) {
    EnableControlByName(workContent_, "_panel_edit", 0);
    ShowControlByName(workContent_, "_panel_edit", 0);
    if (wrapCheck_) wrapCheck_->Enable(false);
    SetUntouchedColumn(0.0);
    if (compareCheck_) compareCheck_->SetChecked(false);
    ShowTip(true, 0);
    if (faceListPanel_) faceListPanel_->Hide();
    if (undoButton_) undoButton_->Enable(false);
    if (compareCheck_) {
      compareCheck_->Enable(false);
      compareCheck_->SetChecked(false);
    }
    return;
  }
  EnableControlByName(workContent_, "_panel_edit", 1);
  ShowControlByName(workContent_, "_panel_edit", 1);
  if (wrapCheck_) {
    wrapCheck_->Enable(true);
    wrapCheck_->SetChecked(true);
  }
  if (compareCheck_) compareCheck_->Enable(true);
  // A single face needs no choice: the tip and the list stay hidden, and effects apply to that
  // face.
  if (n == 1) {
    tipsPanel_->Hide();
    if (faceListPanel_) faceListPanel_->Hide();
    engine_.m_applyToAll = 0;
    FitToFace(0);
    return;
  }
  FitToFace(-1);
  ShowTip(false, n);
  // Set before the start so that the tick finds its receiver; OnTimer then hides the tip.
  tipTimer_.SetTimerCbk(this);
  tipTimer_.Start(kTipTimerMs, 1, nullptr);
  if (faceListPanel_) {
    faceListPanel_->Show();
    faceListPanel_->SetTop(250);
  }
  if (!faceGrid_) return;
  std::vector<IUnknown*> entries;
  RECT all{};
  engine_.GetFaceRect(&all, -1);
  auto add = [&](const RECT& box) {
    auto* entry = new CFaceThumbItem(box.left, box.top, box.right, box.bottom);
    ThumbBits bits;
    CropThumbnail(source_, box.left, box.top, box.right, box.bottom, &bits);
    entry->SetThumbnail(bits);
    // CropThumbnail allocated the pixels and this is where they are freed. After a failed crop the
    // pointer is null and the delete does nothing.
    delete[] bits.pixels;
    entries.push_back(static_cast<IPz4TemplGridItem*>(entry));
  };
  // The area of all faces goes in first, so face i stands at place i + 1. OnFaceChosen relies on
  // this shift.
  add(all);
  for (int32_t i = 0; i < n; ++i) {
    RECT box{};
    engine_.GetFaceRect(&box, i);
    add(box);
  }
  faceGrid_->RemoveAllItems();
  faceGrid_->SetItems(entries);
  // The selected first entry has to match the two flags set below, which also stand for all faces.
  faceGrid_->SelectItem(0, 0, 1);
  if (faceThumbGrid_) faceThumbGrid_->Show();
  allFacesChosen_ = 1;
  engine_.m_applyToAll = 1;
  // Two faces give 160 and three give 210, where the height stops growing.
  if (faceDocPanel_) faceDocPanel_->SetHeight(std::min(n * 50 + 60, 210));
  for (IUnknown* entry : entries) entry->Release();
}

// Returns 1 on success and failure alike; a null out->pixels is the sign that no thumbnail was
// made.
int CLustraPlugIn::CropThumbnail(IPzDib* picture, int32_t l, int32_t t, int32_t r, int32_t b, ThumbBits* out) {
  if (!out) return 1;
  *out = ThumbBits{};
  out->width = r - l;
  out->height = b - t;
  // Rows of 24-bit pixels are padded to whole groups of four bytes: a width of 50 needs 150 bytes
  // and gets 152.
  out->stride = ((out->width * 24 + 31) / 32) * 4;
  const BITMAPINFOHEADER* h = picture ? picture->GetBitmapInfoHeader() : nullptr;
  if (!h || out->width <= 0 || out->height <= 0) return 1;
  // The height of a DIB is negative when its rows run from top to bottom, so the sign is dropped.
  const int32_t H = std::abs(h->biHeight);
  void* layer = CPz4ImgFunc::PzDib2LumoLayer(picture);
  if (!layer) return 1;
  out->pixels = new (std::nothrow) unsigned char[static_cast<size_t>(out->stride) * out->height];
  if (out->pixels) {
    // The face box counts from the top and the layer from the bottom. With H = 600, a box from 100
    // to 180 becomes 420 to 500; the rows are then flipped.
    LumoRect area{l, H - b, r, H - t};
    if (lumoGetLayerBits(out->pixels, layer, area, out->stride) == 0) {
      CPz4ImgFunc::VFlipDib(out->pixels, out->stride, out->height);
    } else {
      delete[] out->pixels;
      out->pixels = nullptr;
    }
  }
  lumoDestroyLayer(layer);
  return 1;
}

void CLustraPlugIn::OnGridEventD0002(Control* sender, EventParam* p, CPz4TemplGridView*) {
  OnFaceChosen(sender, p ? EventControl(p->object) : nullptr);
}

void CLustraPlugIn::OnFaceChosen(Control* grid, Control* entry) {
  if (!host_ || !entry || !grid || grid != faceThumbGrid_) return;
  const int32_t k = grid->GridIndexOfCell(entry);
  if (k == -1) return;
  // Choosing the current face again does nothing: face 2 stands at place 3, and 2 + 1 equals k.
  // While all faces are chosen, the test does not apply.
  if (!allFacesChosen_ && k == static_cast<int32_t>(engine_.m_currentFace) + 1) return;
  if (k > 0) {
    allFacesChosen_ = 0;
    engine_.m_applyToAll = 0;
    engine_.m_currentFace = static_cast<uint32_t>(k - 1);
  } else {
    allFacesChosen_ = 1;
    engine_.m_applyToAll = 1;
  }
  // Place 0 becomes -1, which both calls take as all faces.
  RefreshTools(k - 1);
  FitToFace(k - 1);
}

// ---- Tips ----

void CLustraPlugIn::HideTips() {
  if (tipsPanel_ && tipsPanel_->IsVisible()) tipsPanel_->Hide();
  // Stopped even if the tips are hidden already, so that an old timer cannot close a later tip.
  tipTimer_.Stop();
}

void CLustraPlugIn::ShowTip(bool noFace, int faceCount) {
  if (!tipsPanel_) return;
  Ref<Control> text = Ref<Control>::Adopt(tipsPanel_->Find(L"_TipText"));
  Ref<Control> box = Ref<Control>::Adopt(tipsPanel_->Find(L"_root"));
  std::wstring tip = noFace ? HostText("IDD_NOFACE") : FormatHostCount(HostText("IDD_MUL_FACE"), faceCount);
  if (text) text->SetText(tip.c_str());
  int width = 0, height = 0;
  // Measured with the final text, because the box width below depends on it.
  if (text) text->MeasureText(tip.c_str(), 1.0, &width, &height);
  if (box) {
    box->SetWidth(width + 20);
    if (noFace) {
      Ref<Control> root = Ref<Control>::Adopt(FrameRoot());
      const double W = root ? root->Width() : 0;
      // Centres the box: in a frame 1000 wide, a text of 180 gives a box of 200 at 400. With no
      // frame width the position is left alone.
      if (W != 0) box->SetLeft((W - (width + 20)) / 2);
      box->SetTop(36);
    } else {
      box->SetLeft(2);
      box->SetTop(120);
    }
  }
  // Shown last, once text, size and position are set.
  tipsPanel_->Show();
}
