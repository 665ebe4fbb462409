// The page inside the viewer's frame: building and leaving it, opening the
// current picture, the two picture views kept in step, zoom, fit, compare,
// undo and redo.
#include <algorithm>
#include <cmath>

#include "page/LustraPlugIn.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "util/Pz4ImgFunc.h"
#include "util/RectGeometry.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

// Both picture views report under the one id kViewNotify, and OnViewEvent tells the two cases
// apart by p->code. The click, check and application ids below are compared with p->id instead.
constexpr uint32_t kViewNotify = 0x20011;
constexpr uint32_t kViewChanged = 0xA2001;
constexpr uint32_t kViewWidth = 0x22067;
constexpr uint32_t kClick = 0x30000;
constexpr uint32_t kChecked = 0x210000;
constexpr uint32_t kUnchecked = 0x210001;
constexpr uint32_t kAppLeftUp = 0x20001;
constexpr uint32_t kAppWheel = 0x20008;
constexpr double kZoomMin = 0.1, kZoomMax = 4.0;

// Takes the pointer by reference so that the member itself becomes null. BuildPage tests its
// members for null to decide what to fetch, so a released control must not leave its old address
// behind.
void Drop(Control*& c) {
  if (c) c->Release();
  c = nullptr;
}

int32_t DibWidth(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  return h ? h->biWidth : 0;
}

// A bitmap header may hold a negative height for rows stored top first, hence the absolute value.
// Without a picture the result is 0, as in DibWidth.
int32_t DibHeight(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  return h ? std::abs(h->biHeight) : 0;
}

// The view adapters take a picture as the address of its header. A null picture gives null here,
// so callers can pass a member on without testing it.
const unsigned char* Packed(IPzDib* dib) {
  return dib ? reinterpret_cast<const unsigned char*>(dib->GetBitmapInfoHeader()) : nullptr;
}

}  // namespace

// The address of a static inside this library identifies the module to look up, so the folder is
// the plug-in's and not the running program's.
std::wstring CLustraPlugIn::OwnFolder() {
  static const int anchor = 0;
  return zx::FromPath(zx::ModuleFolder(&anchor));
}

Control* CLustraPlugIn::FrameRoot() {
  Control* root = host_ ? host_->GetWorkArea() : nullptr;
  // The host's pointer is not ours to release. The added reference lets callers adopt the result
  // like that of any Find.
  if (root) root->AddRef();
  return root;
}

Control* CLustraPlugIn::FindInFrame(const wchar_t* name) {
  Ref<Control> root = Ref<Control>::Adopt(FrameRoot());
  return root ? root->Find(name) : nullptr;
}

// The viewer hands over its "workarea" itself, a host may hand over a root
// that holds one: either way the content goes into that control.
Control* CLustraPlugIn::WorkAreaIn(Control* root) {
  if (!root) return nullptr;
  if (root->Name() == L"workarea") {
    // Find returns a new reference, so this branch adds one too and the caller can release the
    // result either way.
    root->AddRef();
    return root;
  }
  return root->Find(L"workarea");
}

// The page's own layouts first: a frame may define the same names for its
// own pages, and what the page drives must be its own.
Control* CLustraPlugIn::FindOwn(const wchar_t* name) {
  // The work content is searched first, so it wins when both layouts define a name. Either may
  // still be null while BuildPage is under way.
  for (Control* own : {workContent_, pageContent_})
    if (Control* found = own ? own->Find(name) : nullptr) return found;
  return FindInFrame(name);
}

// The engine resolves layout names against the running program's folder,
// not the plug-in's: what the host cannot load comes from our own folder.
zx::vortal::Ui* CLustraPlugIn::LoadPageLayout(const std::wstring& name) {
  // A layout the host can load takes precedence over the file in our own folder. If both fail, the
  // reason goes to the debug output and the caller gets null.
  if (zx::vortal::Ui* ui = host_ ? host_->LoadLayout(name.c_str()) : nullptr) return ui;
  zx::vortal::LoadError error;
  zx::vortal::Ui* ui = zx::vortal::Ui::LoadFile(zx::ToPath(OwnFolder()) / zx::ToPath(name), &error);
  if (!ui) zx::DebugOutput("Visagio: layout not loaded: " + error.file + ":" + std::to_string(error.line) + ": " + error.reason);
  return ui;
}

// ---- Building and leaving ----

int CLustraPlugIn::BuildPage() {
  // Can be called again: each part is made only while its member is null, so a second call fills
  // in what is missing. The result is 0 without a host, a frame root or the page content.
  if (!host_) return 0;
  Ref<Control> root = Ref<Control>::Adopt(FrameRoot());
  if (!root) return 0;
  if (!workContent_) {
    if (Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(LoadPageLayout(contentLayout_))) {
      workContent_ = ui->Root();
      Ref<Control> area = Ref<Control>::Adopt(WorkAreaIn(root.get()));
      // Content that could not be inserted is dropped, so the next call loads it again. The build
      // still goes on, because FindOwn falls back to the frame's own controls.
      if (!area || !area->InsertUi(ui.get())) Drop(workContent_);
    }
  }
  if (!pageContent_) {
    if (Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(LoadPageLayout(pageLayout_))) {
      pageContent_ = ui->Root();
      // The panel is looked up through FindOwn because it may lie in the work content inserted
      // just above, so the two layouts must be loaded in this order.
      Ref<Control> panel = Ref<Control>::Adopt(FindOwn(L"_panel_content"));
      if (!panel || !panel->InsertUi(ui.get())) Drop(pageContent_);
    }
  }
  if (!pageContent_) return 0;
  built_ = true;
  if (Ref<Control> edit = Ref<Control>::Adopt(FindOwn(L"_panel_edit"))) edit->Show();

  if (!photoGrid_) photoGrid_ = FindOwn(L"_Grid_Photoview");
  if (!editView_) editView_ = FindOwn(L"photoviewerEDIT");
  if (!openPanel_) openPanel_ = FindOwn(L"_Panel_OPEN_BIG");
  if (editView_ && !editAdapter_) editAdapter_ = new CPicViewAdapter(editView_);
  if (!originalView_) originalView_ = FindOwn(L"photovieweroriginal");
  if (originalView_ && !originalAdapter_) originalAdapter_ = new CPicViewAdapter(originalView_);

  if (!faceListPanel_) faceListPanel_ = FindOwn(L"_panel_facelist");
  if (faceListPanel_) faceListPanel_->Hide();
  if (!faceDocPanel_) faceDocPanel_ = FindOwn(L"_panel_facedoc");
  if (!faceThumbGrid_) faceThumbGrid_ = FindOwn(L"tempgrid_face_thumb");
  if (faceThumbGrid_ && !faceGrid_) {
    faceThumbGrid_->Hide();
    faceThumbGrid_->GridSetOption(1, true);
    faceGrid_ = new CPz4TemplGridView(faceThumbGrid_, 0);
    faceGrid_->SetSink(this);
  }

  BuildTools();

  // Each entry pairs the address of a member with the control's name. Only the first spells out
  // std::pair: the list's element type is deduced from it, and the braced entries after it convert
  // to that type.
  for (auto [field, name] : {std::pair{&zoomInButton_, L"_btn_zoomin"}, {&zoomOutButton_, L"_btn_zoomout"},
                             {&actualSizeCheck_, L"_chk_zoomin"}, {&openButton_, L"_btn_OPEN_BIG"},
                             {&undoButton_, L"_btn_Undo"}, {&redoButton_, L"_btn_Redo"},
                             {&compareCheck_, L"_chk_compare"}, {&wrapCheck_, L"_chk_wrap"},
                             {&zoomSlider_, L"scrl_zoom"}})
    if (!*field) *field = FindOwn(name);
  // Must come after the lookups: null controls are skipped, and once bound_ is set a further call
  // with true does nothing, so a control found later would stay without its handler.
  BindControls(true);
  if (actualSizeCheck_) actualSizeCheck_->SetChecked(false);
  if (zoomSlider_) {
    // This range is also the limit for ZoomIn and ZoomOut, which read it back from the slider.
    zoomSlider_->SetRange(kZoomMin, kZoomMax);
    zoomSlider_->SetStep(1);
    zoomSlider_->SetPageStep(0.5);
  }

  const wchar_t* path = host_->GetCurrentPicturePath();
  if (path && *path) {
    // The path is copied because opening the picture calls the host again for its current path,
    // and the host's buffer need not outlive that.
    std::wstring file = path;
    OpenPictureFile(file.c_str());
  }
  if (zx::vortal::Application* app = host_->GetEngineApp()) {
    // The hook follows the host's application: the same one is not hooked twice, and a different
    // one replaces the old.
    if (hookedApp_ != app) {
      if (hookedApp_) hookedApp_->RemoveHook(&CLustraPlugIn::AppThunk, this);
      app->AddHook(&CLustraPlugIn::AppThunk, this);
      hookedApp_ = app;
    }
  }
  return 1;
}

void CLustraPlugIn::BindControls(bool bind) {
  // bound_ makes repeated calls harmless: a handler is neither bound twice nor unbound without
  // having been bound.
  if (bind == bound_) return;
  bound_ = bind;
  auto apply = [&](Control* c, uint32_t id, zx::vortal::EventCallback callback) {
    if (!c) return;
    if (bind)
      c->Bind(id, this, callback);
    else
      c->Unbind(id, this, callback);
  };
  apply(editView_, kViewNotify, &CLustraPlugIn::ViewThunk);
  apply(originalView_, kViewNotify, &CLustraPlugIn::ViewThunk);
  for (Control* c : {zoomInButton_, zoomOutButton_, actualSizeCheck_, openButton_, undoButton_, redoButton_})
    apply(c, kClick, &CLustraPlugIn::ControlThunk);
  for (Control* c : {compareCheck_, wrapCheck_}) {
    apply(c, kChecked, &CLustraPlugIn::ControlThunk);
    apply(c, kUnchecked, &CLustraPlugIn::ControlThunk);
  }
}

int CLustraPlugIn::LeavePage() {
  if (!host_ || !pageContent_) return 0;
  // Events are cut off before anything is released, so no click or mouse release can reach a tool
  // that is already gone.
  BindControls(false);
  if (hookedApp_) hookedApp_->RemoveHook(&CLustraPlugIn::AppThunk, this);
  hookedApp_ = nullptr;
  for (auto* tool : tools_) tool->Release();
  tools_.clear();
  // The seeds live in the page content released below: entering again
  // builds the tools on the fresh content's seeds.
  for (auto* seed : toolSeeds_) seed->Release();
  toolSeeds_.clear();
  Drop(toolRoot_);
  // Needs the lookup while pageContent_ is still set, so it stands before the content is detached
  // and dropped.
  if (Ref<Control> edit = Ref<Control>::Adopt(FindOwn(L"_panel_edit"))) edit->Hide();
  Ref<Control> parent = Ref<Control>::Adopt(pageContent_->Parent());
  if (parent) parent->RemoveChild(pageContent_);
  Drop(pageContent_);
  return 1;
}

// ---- Pictures ----

int CLustraPlugIn::OpenPictureFile(const wchar_t* path) {
  HideTips();
  // Both old pictures go before the new file is read. If it cannot be opened, both members stay
  // null and only the title is updated.
  if (result_) result_->Release();
  if (source_) source_->Release();
  result_ = source_ = nullptr;
  if (IPzDib* opened = CPz4ImgFunc::OpenImg2PzDib(path, 1, nullptr, nullptr)) {
    // The pictures are kept bottom row first, the order the views show, so the opened rows are
    // turned over once here, before the copy is made.
    CPz4ImgFunc::VFlipDib(opened->GetBits(), opened->GetStride(), DibHeight(opened));
    source_ = opened;
    // The result is a separate copy, so replacing or changing it leaves the untouched picture as
    // it was opened.
    result_ = CPz4ImgFunc::CopyPzDib(source_);
    if (result_) {
      ResetTools();
      RefreshViews();
      engine_.SetPicture(source_);
      allFacesChosen_ = 0;
      // Posted rather than handled here, so the message is dealt with after this call has finished
      // setting up the picture.
      if (engine_.GetFaceCount() > 0) Thread_PostMessage(kMsgFacesFound, 0, 0);
      ShowFaceChooser();
    }
  }
  return UpdateTitle();
}

int CLustraPlugIn::UpdateTitle() {
  if (!host_) return 0;
  zx::vortal::Ui* frame = host_->GetFrameLayout();
  Ref<Control> root = Ref<Control>::Adopt(frame ? frame->Root() : nullptr);
  if (!root) return 1;
  const wchar_t* path = host_->GetCurrentPicturePath();
  std::wstring name = path ? path : L"";
  // Accepts both kinds of slash: in "C:/pics/a.jpg" the last one is at index 7, so eight
  // characters go and "a.jpg" remains. A path without a slash is kept whole.
  size_t slash = name.find_last_of(L"/\\");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  if (Ref<Control> label = Ref<Control>::Adopt(root->Find(L"_txtPicName"))) label->SetText(name.c_str());
  if (Ref<Control> sign = Ref<Control>::Adopt(root->Find(L"_txtTitleSign"))) sign->SetVisible(!name.empty());
  return 1;
}

void CLustraPlugIn::RefreshViews() {
  if (editAdapter_ && result_) editAdapter_->SetPicture(Packed(result_));
  if (originalAdapter_ && source_) originalAdapter_->SetPicture(Packed(source_));
  if (actualSizeCheck_) actualSizeCheck_->SetChecked(false);
}

double FaceFitScale(int32_t viewW, int32_t viewH, const RECT* box, int32_t resultW, int32_t resultH,
                    int32_t sourceW) {
  // A box 100 wide and 120 high is widened to 160 by 192, each side held to the result's size. If
  // the fitted width comes back as 500, the scale is 500 / 160 = 3.125; with a source only 400
  // wide it is 400 / 160 = 2.5.
  int32_t w = resultW, h = resultH;
  if (box) {
    w = std::min(static_cast<int32_t>((box->right - box->left) * 1.6), resultW);
    h = std::min(static_cast<int32_t>((box->bottom - box->top) * 1.6), resultH);
  }
  int32_t fw = 0, fh = 0;
  RT::GetFitInSize(viewW, viewH, w, h, fw, fh);
  // Guards the division: an empty box or picture yields scale 1.0.
  if (w <= 0) return 1.0;
  return static_cast<double>(std::min(fw, sourceW)) / w;
}

void CLustraPlugIn::FitToFace(int32_t index) {
  if (!source_) return;
  double s = 1.0;
  if (result_ && editAdapter_ && editView_) {
    const int32_t W = static_cast<int32_t>(editView_->Width()), H = static_cast<int32_t>(editView_->Height());
    const int32_t sourceW = DibWidth(source_), sourceH = DibHeight(source_);
    // An index at or past the face count, such as 0 when no face was found, takes the other branch
    // and fits the whole picture.
    if (index < engine_.GetFaceCount()) {
      RECT box{};
      engine_.GetFaceRect(&box, index);
      s = FaceFitScale(W, H, &box, DibWidth(result_), DibHeight(result_), sourceW);
      editAdapter_->SetScale(s);
      // The scroll point is the distance from the face's centre to the picture's centre. In a
      // source 1000 wide, a box from 200 to 400 gives 500 - 300 = 200; a face right of the centre
      // gives a negative value.
      editView_->PicSetScrollPoint(sourceW / 2 - (box.left + box.right) / 2, sourceH / 2 - (box.top + box.bottom) / 2);
    } else if (DibWidth(result_) > 0) {
      s = FaceFitScale(W, H, nullptr, DibWidth(result_), DibHeight(result_), sourceW);
      editAdapter_->SetScale(s);
    }
  }
  if (originalAdapter_) originalAdapter_->SetScale(s);
}

// ---- Events ----

void CLustraPlugIn::ViewThunk(void* context, Control* sender, EventParam* p) {
  // The context is the page pointer that BindControls passed along with the callback.
  static_cast<CLustraPlugIn*>(context)->OnViewEvent(sender, p);
}

void CLustraPlugIn::ControlThunk(void* context, Control* sender, EventParam* p) {
  static_cast<CLustraPlugIn*>(context)->OnControlEvent(sender, p);
}

void CLustraPlugIn::AppThunk(void* context, Control* target, EventParam* p) {
  static_cast<CLustraPlugIn*>(context)->OnAppEvent(target, p);
}

void CLustraPlugIn::OnViewEvent(Control* sender, EventParam* p) {
  if (!p) return;
  if (p->code == kViewChanged) {
    if (!editView_ || !originalView_) return;
    if (tipsPanel_ && tipsPanel_->IsVisible() && engine_.GetFaceCount() == 0) ShowTip(true, 0);
    double sx = 0, sy = 0, ox = 0, oy = 0;
    Control* other = sender == editView_ ? originalView_ : editView_;
    sender->PicScrollPoint(&sx, &sy);
    other->PicScrollPoint(&ox, &oy);
    // The tolerance ends the exchange between the views: when the moved view reports its own
    // change, both points already agree to within 0.01 and nothing is set again.
    if (std::fabs(sx - ox) >= 0.01 || std::fabs(sy - oy) >= 0.01) other->PicSetScrollPoint(sx, sy);
  } else if (p->code == kViewWidth) {
    FitToFace(allFacesChosen_ ? -1 : static_cast<int32_t>(engine_.m_currentFace));
  }
}

void CLustraPlugIn::OnControlEvent(Control* sender, EventParam* p) {
  if (!sender || !p) return;
  if (sender == openButton_) {
    if (host_) host_->OpenPictureDialog();
  } else if (sender == undoButton_) {
    // Undo and redo form a single step: using one disables its button and enables the other. Undo
    // clears the tools' checks, while redo reloads them for the engine's current face.
    engine_.Undo();
    if (undoButton_) undoButton_->Enable(false);
    if (redoButton_) redoButton_->Enable(true);
    UncheckAllTools();
  } else if (sender == redoButton_) {
    engine_.Redo();
    if (undoButton_) undoButton_->Enable(true);
    if (redoButton_) redoButton_->Enable(false);
    RefreshTools(static_cast<int32_t>(engine_.m_currentFace));
  } else if (sender == compareCheck_) {
    ToggleCompare();
  } else if (sender == wrapCheck_) {
    ShowControlByName(workContent_, "_panel_edit", p->id == kChecked ? 1 : 0);
  } else if (sender == zoomInButton_) {
    ZoomIn();
  } else if (sender == zoomOutButton_) {
    ZoomOut();
  } else if (sender == actualSizeCheck_) {
    ToggleActualSize();
  }
}

void CLustraPlugIn::SetUntouchedColumn(double value) {
  // Column 1 gets a share of the remaining width, so 0.0 collapses the untouched view and 1.0
  // brings it back.
  if (photoGrid_) photoGrid_->SetColumn(1, zx::vortal::TrackRecord{16, zx::vortal::kTrackShare, value});
}

void CLustraPlugIn::ToggleCompare() {
  const bool on = compareCheck_ && compareCheck_->IsChecked();
  if (originalAdapter_) {
    if (on)
      originalAdapter_->SetPicture(Packed(source_));
    else
      originalAdapter_->SetPicture(nullptr);
  }
  SetUntouchedColumn(on ? 1.0 : 0.0);
}

void CLustraPlugIn::ZoomIn() {
  if (!editView_ || !originalView_ || !zoomSlider_) return;
  // Starts from the edited view's scale and gives the result to both, so views that had drifted
  // apart agree again. At 3.5 the step would give 4.2 and is held to 4.0. The adapters need no
  // test, as BuildPage creates one for each view it finds.
  const double s = std::min(editView_->PicScale() * 1.2, zoomSlider_->Maximum());
  editAdapter_->SetScale(s);
  originalAdapter_->SetScale(s);
  zoomSlider_->SetValue(s);
}

void CLustraPlugIn::ZoomOut() {
  if (!editView_ || !originalView_ || !zoomSlider_) return;
  // The factor is 1 / 1.2, so one step out undoes one step in unless a limit was hit.
  const double s = std::max(editView_->PicScale() * 0.8333333333333334, zoomSlider_->Minimum());
  editAdapter_->SetScale(s);
  originalAdapter_->SetScale(s);
  zoomSlider_->SetValue(s);
}

void CLustraPlugIn::ToggleActualSize() {
  if (!editView_ || !originalView_ || !zoomSlider_) return;
  if (actualSizeCheck_ && actualSizeCheck_->IsChecked()) {
    editAdapter_->SetScale(1.0);
    originalAdapter_->SetScale(1.0);
  } else {
    FitViews();
  }
}

void CLustraPlugIn::FitViews() {
  if (editView_) editView_->PicFitToView();
  if (originalView_) originalView_->PicFitToView();
}

void CLustraPlugIn::OnAppEvent(Control*, EventParam* p) {
  if (!p) return;
  if (p->id == kAppWheel) {
    // A wheel value of zero counts as zooming in.
    if (p->Wheel() >= 0)
      ZoomIn();
    else
      ZoomOut();
    return;
  }
  if (p->id != kAppLeftUp) return;
  // The event's point is in layout units; the tools test window pixels.
  double px = p->x, py = p->y;
  if (zx::vortal::Window* w = host_ ? host_->GetFrameWindow() : nullptr) w->LayoutToWindow(&px, &py);
  const int32_t x = static_cast<int32_t>(std::lround(px)), y = static_cast<int32_t>(std::lround(py));
  // The mark lives for one release only. It is set when a tool's button is hit, and
  // TakeReleaseToggle then keeps the click that follows from toggling the same panel back.
  releaseToggled_ = nullptr;
  for (auto* tool : tools_) {
    if (tool->HitTest(x, y)) {
      releaseToggled_ = tool;
      tool->Expand(tool->IsExpanded() ? 0 : 1);
      SelectTool(tool);
      return;
    }
  }
  for (auto* tool : tools_) {
    if (!tool->IsExpanded()) continue;
    // A release outside the tool buttons may end a slider drag. The effect is requested only if a
    // value differs from the page's, and only the first expanded tool is looked at.
    if (tool->PushSliderValues()) {
      tool->SetEffectOn(1);
      RequestEffect(tool->Low(), tool->High(), 0);
    }
    break;
  }
}
