#include "viewpage/VistelleViewPage.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "edit/VistelleEditPanel.h"
#include "commands/FrameCommands.h"
#include "uilayer/ModalDlg.h"
#include "uilayer/TemplGridItem.h"
#include "util/FileTool.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDbg.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "page/MediaBrowser.h"
#include "viewpage/ViewDecode.h"
#include "page/PrintSetupDlg.h"
#include "viewpage/ViewPageRules.h"
#include "viewer/VistelleLocalText.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr wchar_t kContentLayout[] = L"ViewPic_Content.xml";
constexpr wchar_t kMenuLayout[] = L"Menu.xml";
constexpr int64_t kOpenDelayMs = 500;
// How often the page looks for a picture decoded on a worker.
constexpr uint32_t kAheadPollMs = 8;
// Said over the view when the file cannot be decoded, when the string table lacks it.
constexpr wchar_t kCannotOpenFallback[] = L"无法打开这张图片。";

// Slider range of the zoom ("scrl_zoom").
constexpr double kZoomMin = 0.1, kZoomMax = 4.0;

void ReleaseDib(IPzDib*& dib) {
  if (dib) dib->Release();
  dib = nullptr;
}

int DibWidth(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  return h ? h->biWidth : 0;
}
int DibHeight(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  return h ? (h->biHeight < 0 ? -h->biHeight : h->biHeight) : 0;
}

// A 24-bit picture of the thumbnail's size holding its header and rows, or
// null for a thumbnail with no packed 24-bit picture.
IPzDib* DibFromThumb(IPz4ImgThumb* thumb) {
  if (!thumb || thumb->GetKind() != kThumbPacked) return nullptr;
  const auto* data = static_cast<const unsigned char*>(thumb->GetData());
  const uint32_t size = thumb->GetSize();
  if (!data || size < 40) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, 40);
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biBitCount != 24 || h.biWidth <= 0 || height <= 0) return nullptr;
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(h.biWidth, height, 24);
  if (!dib) return nullptr;
  const size_t need = 40 + static_cast<size_t>(dib->GetStride()) * height;
  std::memcpy(dib->GetBitmapInfoHeader(), data, std::min<size_t>(size, need));
  return dib;
}

// The picture turned a quarter (see Turn), as a new picture; null when it
// cannot be turned.
IPzDib* TurnedCopy(IPzDib* dib, double degrees) {
  void* layer = CPz4ImgFunc::PzDib2LumoLayer(dib);
  if (!layer) return nullptr;
  void* t = CPz4ImgFunc::RotateLayer(layer, degrees);
  CPz4ImgFunc::DestroyLayer(layer);
  if (!t) return nullptr;
  IPzDib* out = CPz4ImgFunc::LumoLayer2PzDib(t);
  CPz4ImgFunc::DestroyLayer(t);
  return out;
}

void FlipRows(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
  CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), h->biHeight < 0 ? -h->biHeight : h->biHeight);
}

}  // namespace

// Every control the page looks up, one reference each.
struct CVistelleViewPage::Controls {
  Ref<Control> gridPhotoview, viewEdit, viewOriginal, thumbs, prev, next, picName, picIdx, picDate, picSize,
      splitName, splitIdx, compare, chkZoomIn, rotateLeft, rotateRight, zoomIn, zoomOut, fitIn, fullSize, del, print,
      plug, lantch, plug1, plug2, plug3, plug4, ret, undo, redo, chkWrap, zoom;
};

CVistelleViewPage::CVistelleViewPage(IVistelleHost* host) : host_(host), c_(std::make_unique<Controls>()) {
  openTimer_.SetTimerCbk(this);
  thumbTimer_.SetTimerCbk(this);
  aheadTimer_.SetTimerCbk(this);
}

CVistelleViewPage::~CVistelleViewPage() {
  openTimer_.Stop();
  thumbTimer_.Stop();
  aheadTimer_.Stop();
  ahead_.reset();
  if (observing_ || hooked_ || grid_ || editView_) LeaveView();
  ReleasePictures();
}

int CVistelleViewPage::IsShareItemEnabled(const char* itemId) {
  return itemId && strcasecmp(itemId, "IDD_SHARE_SHARE2CRF") == 0 ? 0 : 1;
}

Control* CVistelleViewPage::Find(const wchar_t* name) const {
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
  return root ? root->Find(name) : nullptr;
}

// ---- Entering and leaving ----

int CVistelleViewPage::EnterView() {
  if (!host_) return 0;
  zx::vortal::Ui* layout = host_->GetFrameLayout();
  Control* work = host_->GetWorkArea();
  if (!layout || !work) return 0;
  zx::vortal::Ui* content = host_->LoadLayout(kContentLayout);
  if (content && work->InsertUi(content)) {
    // An inserted layout keeps its designed size: it follows the work area
    // from here.
    content_ = Ref<Control>::Adopt(content->Root());
    workArea_ = Ref<Control>::Share(work);
    workArea_->Bind(zx::vortal::kEvLaidOut, this, &CVistelleViewPage::WorkAreaThunk);
    FillWorkArea();
  }
  if (!mediaBrowser_) {
    mediaBrowser_ = std::make_unique<viewpage::MediaBrowser>();
    mediaBrowser_->Start(mediaBrowserLibrary_);
  }

  auto find = [&](const wchar_t* name) { return Ref<Control>::Adopt(Find(name)); };
  Controls& c = *c_;
  c.gridPhotoview = find(L"_Grid_Photoview");
  c.viewEdit = find(L"photoviewerEDIT");
  c.viewOriginal = find(L"photovieweroriginal");
  c.thumbs = find(L"tempgrid_thumb");
  c.prev = find(L"photoviewer_prev");
  c.next = find(L"photoviewer_next");
  c.picName = find(L"_txtPicName");
  c.picIdx = find(L"_txtPicIdx");
  c.picDate = find(L"_txtpicdate");
  c.picSize = find(L"_txtpicsize");
  c.splitName = find(L"_splitPicName");
  c.splitIdx = find(L"_splitPicIdx");
  c.compare = find(L"_btn_compare");
  c.chkZoomIn = find(L"_chk_zoomin");
  c.rotateLeft = find(L"_btn_rotate_left");
  c.rotateRight = find(L"_btn_rotate_right");
  c.zoomIn = find(L"_btn_zoomin");
  c.zoomOut = find(L"_btn_zoomout");
  c.fitIn = find(L"_btn_fitin");
  c.fullSize = find(L"_btn_fullsize");
  c.del = find(L"_btn_del");
  c.print = find(L"_btn_print");
  c.plug = find(L"_btn_plug");
  c.lantch = find(L"_btn_lantch");
  c.plug1 = find(L"_btn_plug1");
  c.plug2 = find(L"_btn_plug2");
  c.plug3 = find(L"_btn_plug3");
  c.plug4 = find(L"_btn_plug4");
  c.ret = find(L"_btn_return");
  c.undo = find(L"_btn_Undo");
  c.redo = find(L"_btn_Redo");
  c.chkWrap = find(L"_chk_wrap");
  c.zoom = find(L"scrl_zoom");

  if (c.viewEdit && !editView_) editView_ = std::make_unique<CPZVIView>(c.viewEdit.get());
  if (c.viewOriginal && !compareView_) compareView_ = std::make_unique<CPZVIView>(c.viewOriginal.get());
  if (c.thumbs && !grid_) {
    grid_ = new CPz4TemplGridView(c.thumbs.get(), 0);
    grid_->SetSink(this);
  }
  if (c.zoom) {
    c.zoom->SetRange(kZoomMin, kZoomMax);
    c.zoom->SetStep(1);
    c.zoom->SetPageStep(0.5);
  }
  BindAll(true);
  if (zx::vortal::Application* app = host_->GetEngineApp(); app && !observing_) {
    app->AddMessageObserver(&CVistelleViewPage::ObserverThunk, this);
    observing_ = true;
  }
  if (zx::vortal::Application* app = host_->GetEngineApp(); app && !hooked_) {
    app->AddHook(&CVistelleViewPage::KeyHookThunk, this);
    hooked_ = true;
  }
  BuildMenus();
  if (content) content->Release();
  return 1;
}

int CVistelleViewPage::EnterEdit(int request) {
  editRequest_ = request;
  if (request) OpenEditMode(false);
  return 1;
}

int CVistelleViewPage::LeaveView() {
  if (observing_) {
    if (zx::vortal::Application* app = host_ ? host_->GetEngineApp() : nullptr)
      app->RemoveMessageObserver(&CVistelleViewPage::ObserverThunk, this);
    observing_ = false;
  }
  if (hooked_) {
    if (zx::vortal::Application* app = host_ ? host_->GetEngineApp() : nullptr)
      app->RemoveHook(&CVistelleViewPage::KeyHookThunk, this);
    hooked_ = false;
  }
  openTimer_.Stop();
  thumbTimer_.Stop();
  aheadTimer_.Stop();
  ahead_.reset();
  if (editPanel_) editPanel_->Detach();
  editing_ = false;
  editView_.reset();
  compareView_.reset();
  if (editPanel_) editPanel_->Release();
  editPanel_ = nullptr;
  ReleasePictures();
  DestroyMenus();
  if (grid_) {
    grid_->SetSink(nullptr);
    grid_->RemoveAllItems();
    grid_->Release();
    grid_ = nullptr;
  }
  mediaBrowser_.reset();
  BindAll(false);
  if (workArea_) {
    workArea_->Unbind(zx::vortal::kEvLaidOut, this, &CVistelleViewPage::WorkAreaThunk);
    // A page entered again finds its own controls, not these.
    if (content_) workArea_->RemoveChild(content_.get());
  }
  workArea_.Reset();
  content_.Reset();
  return 1;
}

void CVistelleViewPage::WorkAreaThunk(void* context, Control*, EventParam*) {
  static_cast<CVistelleViewPage*>(context)->FillWorkArea();
}

void CVistelleViewPage::FillWorkArea() {
  if (!content_ || !workArea_) return;
  const double w = workArea_->Width(), h = workArea_->Height();
  if (content_->Width() != w) content_->SetWidth(w);
  if (content_->Height() != h) content_->SetHeight(h);
}

void CVistelleViewPage::BindAll(bool bind) {
  Controls& c = *c_;
  using zx::vortal::kEvClick;
  auto on = [&](Ref<Control>& control, uint32_t id) {
    if (!control) return;
    if (bind) control->Bind(id, this, &CVistelleViewPage::EventThunk);
    else control->Unbind(id, this, &CVistelleViewPage::EventThunk);
  };
  for (Ref<Control>* b : {&c.prev, &c.next, &c.compare, &c.chkZoomIn, &c.rotateLeft, &c.rotateRight, &c.zoomIn,
                          &c.zoomOut, &c.fitIn, &c.fullSize, &c.del, &c.print, &c.lantch, &c.plug1, &c.plug2,
                          &c.plug3, &c.plug4, &c.ret, &c.undo, &c.redo, &c.chkWrap})
    on(*b, kEvClick);
  on(c.viewEdit, zx::vortal::kEvNotify);
  on(c.viewOriginal, zx::vortal::kEvNotify);
  on(c.plug1, zx::vortal::kEvNotify);
  on(c.zoom, zx::vortal::kEvSlider);
}

// ---- Menus ----

void CVistelleViewPage::BuildMenus() {
  if (!host_) return;
  auto load = [&]() -> Ref<Control> {
    Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(kMenuLayout));
    if (!ui) return Ref<Control>();
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    return Ref<Control>::Adopt(root ? root->Find(L"menu") : nullptr);
  };
  auto add = [](Ref<Control>& menu, const wchar_t* caption, intptr_t value, void* context,
                zx::vortal::EventCallback callback) -> Ref<Control> {
    Ref<Control> item = Ref<Control>::Adopt(menu->MenuCreateItem(L"", caption, caption, L"", 0));
    if (!item) return item;
    item->SetItemValue(value);
    item->Bind(zx::vortal::kEvItemChosen, context, callback);
    menu->MenuInsertItem(item.get());
    return item;
  };
  if (!plugMenu_) {
    plugMenu_ = load();
    if (plugMenu_) {
      if (Ref<Control> first = add(plugMenu_, VistelleLocalText(host_, "IDD_MENU_PICTURE_TUNE", L"图片优化").c_str(), -1, this, &CVistelleViewPage::MenuThunk)) {
        first->Bind(zx::vortal::kEvNotify, this, &CVistelleViewPage::FirstItemThunk);
        plugItems_.push_back(first);
      }
      std::vector<IVistellePage*> pages;
      host_->GetPlugins(&pages);
      for (size_t i = 0; i < pages.size(); ++i) {
        const wchar_t* name = pages[i] ? pages[i]->GetDisplayName() : nullptr;
        if (Ref<Control> item = add(plugMenu_, name ? name : L"", static_cast<intptr_t>(i), this,
                                    &CVistelleViewPage::MenuThunk))
          plugItems_.push_back(item);
      }
    }
  }
  if (!printMenu_) {
    printMenu_ = load();
    if (printMenu_)
      if (Ref<Control> item = add(printMenu_, VistelleLocalText(host_, "IDD_MENU_PHOTO_PRINTS", L"照片冲印").c_str(), 0, this, &CVistelleViewPage::PrintsThunk))
        printItems_.push_back(item);
  }
}

void CVistelleViewPage::DestroyMenus() {
  auto destroy = [](Ref<Control>& menu, std::vector<Ref<Control>>& items, zx::vortal::EventCallback callback,
                    void* context) {
    for (Ref<Control>& item : items) {
      item->Unbind(zx::vortal::kEvItemChosen, context, callback);
      item->Unbind(zx::vortal::kEvNotify, context, &CVistelleViewPage::FirstItemThunk);
      if (menu) menu->MenuRemoveItem(item.get());
    }
    items.clear();
    if (menu) {
      menu->MenuClose();
      menu->MenuDestroy();
    }
    menu.Reset();
  };
  destroy(plugMenu_, plugItems_, &CVistelleViewPage::MenuThunk, this);
  destroy(printMenu_, printItems_, &CVistelleViewPage::PrintsThunk, this);
}

void CVistelleViewPage::PrintsThunk(void* context, Control*, EventParam*) {
  // Prints are made by the host program, as the frame's own prints button does.
  auto* self = static_cast<CVistelleViewPage*>(context);
  if (self->host_) self->host_->MakeProduct(0);
}

int CVistelleViewPage::PrintCurrent() {
  // The print gets the full picture, not the preview that stands in for it.
  if (OpenTimerRunning()) OnOpenTimer();
  if (!current_ || unreadable_) return 0;
  IPzDib* picture = GetResultDib();
  if (!picture) return 0;
  const std::wstring name = viewpage::FileNameOf(GetCurrentPath());
  const int printed = viewpage::RunPrintSetup(host_, picture, name.empty() ? L"Vistelle" : name);
  picture->Release();
  return printed;
}

void CVistelleViewPage::PopUp(Control* menu, Control* anchor) {
  if (!menu || !anchor) return;
  // The plug-in menu drops below its button as the frame's menus do: above
  // it, it would cover the frame's tool bar.
  if (menu == plugMenu_.get()) {
    menu->MenuPopupBelow(anchor);
    return;
  }
  menu->MenuPopup(anchor, static_cast<int>(anchor->Left()), static_cast<int>(anchor->Top()), 1, 0);
}

void CVistelleViewPage::FirstItemThunk(void* context, Control*, EventParam* param) {
  if (param && param->code == zx::vortal::kNotifyHover) static_cast<CVistelleViewPage*>(context)->OnFirstItemHover();
}

void CVistelleViewPage::OnFirstItemHover() {
  Control* anchor = c_->plug1.get();
  if (!plugMenu_ || !anchor || !plugMenu_->MenuIsOpen()) return;
  // The pointer has left the menu when it is over neither the menu's own
  // window (below the button, or above it where the screen ends) nor the
  // button.
  zx::vortal::Window* frame = host_ ? host_->GetFrameWindow() : nullptr;
  if (!frame) return;
  zx::vortal::ScreenPoint pointer;
  zx::vortal::GetCursorPos(&pointer);
  if (Ref<zx::vortal::Window> popup = Ref<zx::vortal::Window>::Adopt(plugMenu_->GetWindow());
      popup && popup.get() != frame) {
    int px = 0, py = 0, pw = 0, ph = 0;
    popup->GetRect(&px, &py, &pw, &ph);
    if (pointer.x >= px && pointer.x < px + pw && pointer.y >= py && pointer.y < py + ph) return;
  }
  int wx = 0, wy = 0;
  frame->GetRect(&wx, &wy, nullptr, nullptr);
  if (!HitTestControl(pointer.x - wx, pointer.y - wy, anchor)) plugMenu_->MenuClose();
}

void CVistelleViewPage::MenuThunk(void* context, Control* sender, EventParam*) {
  static_cast<CVistelleViewPage*>(context)->OnMenuChosen(sender);
}

void CVistelleViewPage::OnMenuChosen(Control* item) {
  if (!item || !host_) return;
  const bool ours = std::any_of(plugItems_.begin(), plugItems_.end(), [item](const Ref<Control>& i) { return i.get() == item; });
  const intptr_t value = ours ? item->ItemValue() : -1;
  if (value == -1) {
    OpenEditMode(true);
    RestoreToolbar();
    return;
  }
  std::vector<IVistellePage*> pages;
  host_->GetPlugins(&pages);
  if (value < 0 || static_cast<size_t>(value) >= pages.size() || !pages[value]) {
    RestoreToolbar();
    return;
  }
  const wchar_t* name = pages[value]->GetPageName();
  const std::wstring pageName = name ? name : L"";
  // An argument vector: a name with blanks, quotes or switches in it stays
  // one argument, so no quoting is needed or wanted.
  StartProgram(host_->GetProductPath(pageName), {L"/p", pageName, L"-AssetFilePath", GetCurrentPath()});
  RestoreToolbar();
}

void CVistelleViewPage::RestoreToolbar() {
  for (const wchar_t* name : {L"_MinWin", L"_closeWin", L"_MaxWin", L"_btn_OPEN", L"_btn_OPEN_BIG", L"_btn_compare",
                              L"_btn_rotate_left", L"_btn_rotate_right", L"_btn_zoomin", L"_btn_zoomout",
                              L"_btn_fitin", L"_btn_fullsize", L"_btn_del", L"_btn_print", L"_btn_plug",
                              L"_btn_lantch", L"_txtPicName", L"_txtPicIdx", L"_txtpicdate", L"_txtpicsize",
                              L"_btn_Undo", L"_btn_Redo"}) {
    Ref<Control> c = Ref<Control>::Adopt(Find(name));
    if (!c) continue;
    c->Show();
    c->Enable(true);
    if (std::wcscmp(name, L"_MaxWin") == 0) c->SetChecked(true);
  }
}

bool CVistelleViewPage::HasMediaBrowser() const { return mediaBrowser_ && mediaBrowser_->HasThumbnailer(); }

// ---- Edit mode ----

void CVistelleViewPage::OpenEditMode(bool withPicture) {
  if (!host_) return;
  if (!editPanel_) editPanel_ = new CVistelleEditPanel(host_, adjustmentLibrary_);
  editPanel_->Attach();
  if (withPicture) {
    // Edits are made on the whole picture, never on a stand-in.
    EnsureFullPicture();
    editPanel_->SetPicture(current_);
  }
  if (c_->chkWrap) c_->chkWrap->Show();
  editing_ = true;
}

bool CVistelleViewPage::LeaveEditMode() {
  // Turns stay when edit mode goes: only the panel's edits are asked about.
  if (!AskToSave(false)) return false;
  if (editPanel_) {
    editPanel_->Detach();
    if (c_->chkWrap) c_->chkWrap->Hide();
    // The edits stay with edit mode, saved as a copy or refused: the page
    // goes back to the picture they were made on (turns kept), so that what
    // it shows is what it holds, and a later edit or save starts from there
    // rather than from edits the person did not keep.
    if (editResults_) {
      editPanel_->Restore();
      turnsOnly_ = turnsOnlyBeforeEdit_ && !turnedEdits_;
    }
    editPanel_->SetModified(0);
  }
  editing_ = false;
  editResults_ = false;
  return true;
}

bool CVistelleViewPage::HasUnsavedChange() const {
  return (current_ && !turnsSaved_ && (quarterTurns_ != 0 || turnedEdits_)) ||
         (editPanel_ && editPanel_->IsModified());
}

void CVistelleViewPage::NoteSaved() {
  // The turns stay counted from the file (a later save still turns it).
  turnsSaved_ = true;
  if (editPanel_) editPanel_->SetModified(0);
}

void CVistelleViewPage::NoteFileWritten(const std::wstring& path) {
  if (!viewpage::IsViewablePicture(path) || !CPZ4StrTool::EqualI(viewpage::FolderOf(path), folder_)) return;
  if (viewpage::FindPicture(list_, path) >= 0) return;
  // A copy saved beside the picture is one of the folder's pictures now;
  // the picture shown keeps its place in the list.
  const std::wstring current = GetCurrentPath();
  list_ = viewpage::ListFolderPictures(folder_);
  const int at = viewpage::FindPicture(list_, current);
  index_ = at >= 0 ? at : viewpage::ClampIndex(index_, static_cast<int>(list_.size()));
  thumbTimer_.Start(0, 0, nullptr);
  UpdateTexts(c_->picSize && c_->picSize->IsVisible());
  SavePictureList();
}

int CVistelleViewPage::AskToSave(bool withTurns) {
  if (!host_) return 1;
  const bool edited = editPanel_ && editPanel_->IsModified();
  if (!edited && !(withTurns && HasUnsavedChange())) return 1;
  wchar_t title[260] = L"", text[260] = L"";
  host_->GetText("IDD_MSGBOX_SAVE_TITLE", title, 260, nullptr);
  host_->GetText("IDD_MSGBOX_SAVE_INFO", text, 260, nullptr);
  const int answer = commands::ShowFrameMessageBox(host_, title, text, 0x43);
  switch (answer) {
    case 6: {  // Yes: the change goes ahead only once the picture is saved
      IPzDib* current = GetResultDib();
      // A cancelled or failed save (the failure was told) keeps the person
      // where they were, with the edit.
      const int saved = current ? host_->SavePictureAs(current) : 0;
      if (current) current->Release();
      return saved ? 1 : 0;
    }
    case 7:
      return 1;
    default:
      // Cancel, and also Escape and the close button: the edits are not
      // dropped unasked.
      return 0;
  }
}

int CVistelleViewPage::StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  if (program.empty()) return 0;
  std::vector<std::wstring> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return zx::StartProcess(argv, zx::ToPath(viewpage::FolderOf(program))) ? 1 : 0;
}

// ---- Events ----

void CVistelleViewPage::EventThunk(void* context, Control* sender, EventParam* param) {
  static_cast<CVistelleViewPage*>(context)->OnEvent(sender, param);
}

void CVistelleViewPage::ObserverThunk(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
  auto* self = static_cast<CVistelleViewPage*>(context);
  // Keys typed into another window, or into a box over the frame, stay there.
  if (message == zx::vortal::WM_KEYDOWN && hwnd != self->FrameHwnd()) return;
  self->OnAppMessage(message, wParam, lParam);
}

zx::Hwnd CVistelleViewPage::FrameHwnd() const {
  zx::vortal::Window* frame = host_ ? host_->GetFrameWindow() : nullptr;
  return frame ? frame->Handle() : nullptr;
}

void CVistelleViewPage::KeyHookThunk(void* context, Control* target, EventParam* param) {
  if (!param || param->id != zx::vortal::kEvKeyDown || param->handled) return;
  auto* self = static_cast<CVistelleViewPage*>(context);
  // The frame's keys only: not a box's over it, nor a text field's.
  if (!self->FrameHwnd() || param->message.hwnd != self->FrameHwnd() || IsModalDlgRunning()) return;
  if (target && target->GetKind() == zx::vortal::Kind::Edit) return;
  if (self->OnKey(param->keyCode, param->modifiers)) param->handled = true;
}

bool CVistelleViewPage::OnKey(uint32_t key, uint32_t modifiers) {
  using namespace zx::vortal;
  if (modifiers & kModAlt) return false;
  const bool ctrl = (modifiers & kModControl) != 0;
  // '+' and '-' as typed (the engine gives the character), and the keypad's.
  const bool zoomIn = key == '+' || key == '=' || key == 0x6B;
  const bool zoomOut = key == '-' || key == 0x6D;
  const bool fit = key == '0' || key == 0x60;
  if (zoomIn) ZoomIn();
  else if (zoomOut) ZoomOut();
  else if (fit) FitViews();
  else if (ctrl && key == 'S') {
    if (!unreadable_ && current_ && saveAction_) {
      saveAction_();
    } else if (!unreadable_ && current_ && host_) {
      IPzDib* picture = GetResultDib();
      host_->SavePictureAs(picture);
      if (picture) picture->Release();
    }
  } else if (ctrl && key == 'C') {
    if (!unreadable_ && current_ && host_) host_->CopyPictureToClipboard(0);
  } else if (ctrl) {
    return false;
  } else if (key == VK_LEFT || key == VK_PRIOR) {
    ShowPrevious();
  } else if (key == VK_RIGHT || key == VK_NEXT) {
    ShowNext();
  } else if (key == VK_HOME) {
    ShowFirst();
  } else if (key == VK_END) {
    ShowLast();
  } else if (key == '1' || key == 0x61) {
    ActualSize();
  } else if (key == VK_DELETE) {
    DeleteCurrent();
  } else if (key == VK_ESCAPE && editing_) {
    LeaveEditMode();
  } else {
    return false;
  }
  return true;
}

void CVistelleViewPage::OnEvent(Control* sender, EventParam* param) {
  if (!sender || !param) return;
  Controls& c = *c_;
  auto is = [sender](const Ref<Control>& control) { return control.get() == sender; };
  if (param->id == zx::vortal::kEvNotify) {
    if (is(c.viewEdit) || is(c.viewOriginal)) OnViewNotify(sender, param->code);
    else if (is(c.plug1) && param->code == zx::vortal::kNotifyHover && sender->IsPressed())
      PopUp(plugMenu_.get(), c.plug1.get());
    return;
  }
  if (param->id == zx::vortal::kEvSlider) {
    if (is(c.zoom)) SetZoomFromSlider();
    return;
  }
  if (param->id != zx::vortal::kEvClick) return;
  if (is(c.prev)) ShowPrevious();
  else if (is(c.next)) ShowNext();
  else if (is(c.compare)) SetComparison(sender->IsChecked());
  else if (is(c.chkZoomIn)) {
    if (sender->IsChecked()) ActualSize();
    else FitViews();
    SyncActualSizeToggle();
  } else if (is(c.rotateLeft)) Turn(-90);
  else if (is(c.rotateRight)) Turn(90);
  else if (is(c.zoomIn)) ZoomIn();
  else if (is(c.zoomOut)) ZoomOut();
  else if (is(c.fitIn)) FitViews();
  else if (is(c.fullSize)) ActualSize();
  else if (is(c.del)) DeleteCurrent();
  else if (is(c.print)) PrintCurrent();
  else if (is(c.lantch)) PopUp(printMenu_.get(), c.lantch.get());
  else if (is(c.chkWrap)) LeaveEditMode();
  else if (is(c.plug1) || is(c.plug2) || is(c.plug3) || is(c.plug4)) PopUp(plugMenu_.get(), c.plug1.get());
  // Return, undo and redo do nothing.
}

void CVistelleViewPage::OnAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == zx::vortal::WM_KEYDOWN) {
    if (c_->thumbs && !IsModalDlgRunning()) c_->thumbs->SetFocus();
  } else if (message == zx::vortal::WM_MOUSEWHEEL) {
    const int x = zx::vortal::PointParamX(lParam), y = zx::vortal::PointParamY(lParam);
    if (HitTestControl(x, y, c_->thumbs.get())) return;
    const auto delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
    if (delta < 0) ZoomOut();
    else ZoomIn();
  }
}

void CVistelleViewPage::OnViewNotify(Control* sender, uint32_t code) {
  Controls& c = *c_;
  // Every zoom and resize comes through here: a reduced picture shown past
  // its own pixels gives way to the whole one.
  if (code == zx::vortal::kNotifyViewChanged || code == zx::vortal::kNotifyWidth ||
      code == zx::vortal::kNotifyHeight)
    KeepSharp();
  // A new scale, or a new fit-in scale for a resized view.
  if (sender == c.viewEdit.get()) SyncActualSizeToggle();
  if (code == zx::vortal::kNotifyViewChanged) {
    if (!c.viewEdit || !c.viewOriginal) return;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    c.viewEdit->PicScrollPoint(&x1, &y1);
    c.viewOriginal->PicScrollPoint(&x2, &y2);
    if (!viewpage::ScrollPointsDiffer(x1, y1, x2, y2)) return;
    if (sender == c.viewEdit.get()) c.viewOriginal->PicSetScrollPoint(x1, y1);
    else c.viewEdit->PicSetScrollPoint(x2, y2);
  } else if (code == zx::vortal::kNotifyWidth || code == zx::vortal::kNotifyHeight) {
    if (c.zoom && c.viewEdit) c.zoom->SetRange(c.viewEdit->PicFitInScale(), c.zoom->Maximum());
  }
}

void CVistelleViewPage::OnItemClick(Control*, EventParam* p, CPz4TemplGridView*) {
  if (!p || !c_->thumbs) return;
  Control* cell = nullptr;
  IUnknown* o = nullptr;
  if (p->object && p->object->QueryInterface(zx::vortal::IID_VortalObject, reinterpret_cast<void**>(&o)) == S_OK && o) {
    cell = dynamic_cast<Control*>(static_cast<zx::vortal::Object*>(o));
    o->Release();
  }
  const int index = cell ? c_->thumbs->GridIndexOfCell(cell) : -1;
  MoveTo(index);
}

// ---- Timers ----

void CVistelleViewPage::OnTimer(uint32_t timerId) {
  if (timerId == 0) return;
  if (timerId == openTimer_.GetTimerID()) OnOpenTimer();
  else if (timerId == thumbTimer_.GetTimerID()) OnThumbTimer();
  else if (timerId == aheadTimer_.GetTimerID()) OnAheadTimer();
}

void CVistelleViewPage::OnOpenTimer() {
  openTimer_.Stop();
  if (index_ < 0 || index_ >= static_cast<int>(list_.size())) return;
  FinishDecodeAhead();
  // A picture decoded when it was chosen stays; a preview gives way, and
  // the turns made on it stay with the decoded picture.
  if (shown_ != Shown::kReduced && shown_ != Shown::kFull) {
    const int turns = quarterTurns_;
    if (!LoadPicture()) {
      // No picture under this name: say so rather than show another's.
      ReleasePictures();
      ClearViews();
      SetUnreadable(true);
      UpdateTexts(false);
      return;
    }
    if (turns) KeepTurns(turns);
  }
  if (editing_) EnsureFullPicture();
  UpdateTexts(true);
  // A panel used before now took the picture itself: its edits stay.
  if (editPanel_ && !editPanel_->HasPicture()) editPanel_->SetPicture(current_);
}

// Screen pixels per layout unit of the frame.
double CVistelleViewPage::ScreenScale() const {
  const zx::vortal::Window* window = host_ ? host_->GetFrameWindow() : nullptr;
  return window && window->Scale() > 0 ? window->Scale() : 1.0;
}

// The current file decoded as the page holds pictures (rows bottom-up):
// whole, or reduced to what the edit view shows of it while nothing needs
// more (*reduced tells which). Null when it cannot be decoded.
IPzDib* CVistelleViewPage::DecodeCurrent(bool whole, bool* reduced) {
  *reduced = false;
  IPzDib* picture = nullptr;
  {
    PZDBG::CDbg3 timing(L"OpenImgPicOnlyInfo 800,800");
    int32_t vw = 0, vh = 0;
    if (!whole && editView_ && !editing_ && !comparing_) {
      editView_->GetViewSize(&vw, &vh);
      vw = static_cast<int32_t>(vw * ScreenScale() + 0.5);
      vh = static_cast<int32_t>(vh * ScreenScale() + 0.5);
    }
    picture = vw > 0 && vh > 0 ? viewpage::DecodeForView(list_[index_], vw, vh, reduced)
                               : CPz4ImgFunc::OpenImg2PzDib(list_[index_].c_str(), 1, nullptr, nullptr);
  }
  ++fullDecodes_;
  if (picture) FlipRows(picture);
  return picture;
}

// The current file decoded for the edit view, shown fitted in both views.
bool CVistelleViewPage::LoadPicture() {
  bool reduced = false;
  IPzDib* picture = DecodeCurrent(false, &reduced);
  if (!picture) return false;
  UsePicture(picture, CPz4ImgFunc::CopyPzDib(picture), reduced);
  return true;
}

// The current file's decode (one reference each) shown fitted in both views.
void CVistelleViewPage::UsePicture(IPzDib* picture, IPzDib* unedited, bool reduced) {
  ReleasePictures();
  current_ = picture;
  shown_ = reduced ? Shown::kReduced : Shown::kFull;
  turnsOnly_ = true;
  unedited_ = unedited;
  ShowPictures();
  FitNewPicture();
}

// The current file decoded for the edit view on a worker; false when it
// cannot be (no view size yet, or a mode that needs the whole picture).
bool CVistelleViewPage::StartDecodeAhead() {
  if (!decodeAhead_ || !editView_ || editing_ || comparing_) return false;
  int32_t vw = 0, vh = 0;
  editView_->GetViewSize(&vw, &vh);
  vw = static_cast<int32_t>(vw * ScreenScale() + 0.5);
  vh = static_cast<int32_t>(vh * ScreenScale() + 0.5);
  if (vw <= 0 || vh <= 0) return false;
  ahead_ = std::make_unique<viewpage::ViewDecodeJob>(list_[index_], vw, vh);
  // Polled rather than posted: the worker never touches the page.
  aheadTimer_.Start(kAheadPollMs, 0, nullptr);
  return true;
}

// The worker's picture, waited for, shown as the current one. Nothing
// changes when it could not be decoded: the open timer decodes it again and
// says so.
void CVistelleViewPage::FinishDecodeAhead() {
  aheadTimer_.Stop();
  if (!ahead_) return;
  std::unique_ptr<viewpage::ViewDecodeJob> job = std::move(ahead_);
  IPzDib *picture = nullptr, *unedited = nullptr;
  bool reduced = false;
  if (index_ < 0 || index_ >= static_cast<int>(list_.size()) || job->Path() != list_[index_]) return;
  ++fullDecodes_;
  if (!job->Take(&picture, &unedited, &reduced)) return;
  UsePicture(picture, unedited, reduced);
  UpdateTexts(true);
}

void CVistelleViewPage::OnAheadTimer() {
  if (!ahead_ || ahead_->Ready()) FinishDecodeAhead();
}

// Both views fitted, and the zoom slider from the fit-in scale up.
void CVistelleViewPage::FitNewPicture() {
  if (editView_) editView_->Refresh();
  if (compareView_) compareView_->Refresh();
  if (c_->zoom && c_->viewEdit) {
    const double v = c_->viewEdit->PicFitInScale();
    c_->zoom->SetRange(v, c_->zoom->Maximum());
    c_->zoom->SetValue(v);
  }
  KeepPersonZoom();
}

// A zoom the person chose on a stand-in stays with the picture that
// replaces it: the same size against fit, or 1:1.
void CVistelleViewPage::KeepPersonZoom() {
  Controls& c = *c_;
  if (!editView_ || !c.viewEdit || !c.zoom || (!actualSize_ && std::abs(personZoom_ - 1) < 1e-9)) return;
  auto scaleFor = [&](Control* view) {
    const double s = actualSize_ ? 1.0 : view->PicFitInScale() * personZoom_;
    return std::clamp(s, c.zoom->Minimum(), c.zoom->Maximum());
  };
  const double s1 = scaleFor(c.viewEdit.get());
  editView_->SetScale(s1);
  if (compareView_ && c.viewOriginal) compareView_->SetScale(scaleFor(c.viewOriginal.get()));
  c.zoom->SetValue(s1);
  SyncActualSizeToggle();
}

// The freshly decoded picture turned as its stand-in was.
void CVistelleViewPage::KeepTurns(int turns) {
  for (int i = 0; i < turns; ++i) {
    IPzDib* t = TurnedCopy(current_, 90);
    if (!t) return;
    ReleaseDib(current_);
    current_ = t;
    if (comparing_ && unedited_) {
      if (IPzDib* u = TurnedCopy(unedited_, 90)) {
        ReleaseDib(unedited_);
        unedited_ = u;
      }
    }
    quarterTurns_ = (quarterTurns_ + 1) % 4;
  }
  ShowPictures();
  FitNewPicture();
}

bool CVistelleViewPage::EnsureFullPicture() {
  FinishDecodeAhead();
  return shown_ == Shown::kFull || ReplaceStandIn(true);
}

// A stand-in (the strip's thumbnail or a reduced decode) replaced by the
// file decoded again, whole or for the view as it is now, turned as the
// stand-in was. The views keep their scale and place, which are in the whole
// picture's pixels. False when nothing replaced it.
bool CVistelleViewPage::ReplaceStandIn(bool whole) {
  if (shown_ == Shown::kNone || shown_ == Shown::kFull || index_ < 0 || index_ >= static_cast<int>(list_.size()))
    return false;
  bool reduced = false;
  IPzDib* picture = DecodeCurrent(whole, &reduced);
  if (!picture) return false;
  // The unedited picture is the decode as it came (comparison, which turns
  // it too, always has the whole picture).
  IPzDib* unedited = unedited_ ? CPz4ImgFunc::CopyPzDib(picture) : nullptr;
  for (int i = 0; i < quarterTurns_; ++i) {
    IPzDib* t = TurnedCopy(picture, 90);
    if (!t) break;
    picture->Release();
    picture = t;
  }
  const bool wasPreview = shown_ == Shown::kPreview;
  ReleaseDib(current_);
  ReleaseDib(unedited_);
  current_ = picture;
  unedited_ = unedited;
  shown_ = reduced ? Shown::kReduced : Shown::kFull;
  ShowPictures();
  // A thumbnail was shown in its own pixels: fit the new picture.
  if (wasPreview) FitNewPicture();
  return true;
}

void CVistelleViewPage::KeepSharp() {
  if (shown_ != Shown::kReduced || !current_ || !c_->viewEdit) return;
  int width = 0, height = 0;
  PictureSize(current_, &width, &height);
  if (width <= 0) return;
  // Screen pixels per picture pixel against the reduced picture's own.
  const double own = static_cast<double>(DibWidth(current_)) / width;
  const double scale = c_->viewEdit->PicScale();
  if (scale * ScreenScale() <= own * (1 + 1e-9)) return;
  // A view grown at fit (a window maximised after the picture came) takes
  // the file again for its new size; a zoom takes the whole picture.
  ReplaceStandIn(std::abs(scale - c_->viewEdit->PicFitInScale()) > 1e-9);
}

// The size the picture stands for: a reduced decode the whole picture's
// (turned as it is), anything else its own.
void CVistelleViewPage::PictureSize(IPzDib* picture, int* width, int* height) const {
  *width = DibWidth(picture);
  *height = DibHeight(picture);
  if (shown_ != Shown::kReduced || picture != current_ || fullW_ <= 0 || fullH_ <= 0) return;
  const bool across = quarterTurns_ % 2 != 0;
  *width = across ? fullH_ : fullW_;
  *height = across ? fullW_ : fullH_;
}

void CVistelleViewPage::OnThumbTimer() {
  thumbTimer_.Stop();
  if (!grid_) return;
  grid_->RemoveAllItems();
  std::vector<IUnknown*> items;
  items.reserve(list_.size());
  IVistelleThumbnailer* thumbnailer = thumbnailer_;
  if (!thumbnailer && HasMediaBrowser()) thumbnailer = mediaBrowser_.get();
  for (const std::wstring& path : list_) items.push_back(new CVistelleThumbItem(path, thumbnailer));
  grid_->SetItems(items);
  for (IUnknown* item : items) item->Release();
  if (mediaBrowser_) mediaBrowser_->ShowFolder(folder_);
  SelectInStrip();
}

// ---- Opening ----

int CVistelleViewPage::OpenPicture() {
  if (!host_) return 0;
  const wchar_t* path = host_->GetCurrentPicturePath();
  OpenPath(path ? path : L"", 0);
  zx::vortal::Ui* layout = host_->GetFrameLayout();
  if (!layout) return 0;
  Ref<Control> root = Ref<Control>::Adopt(layout->Root());
  ShowChildByName(root.get(), L"_panel_toolbar", 1);
  ShowChildByName(root.get(), L"_panel_thumbbar", 1);
  ShowChildByName(root.get(), L"_Panel_OPEN_BIG", 0);
  return 1;
}

int CVistelleViewPage::OpenPath(const std::wstring& path, int force) {
  if (path.empty()) return 0;
  const int count = static_cast<int>(list_.size());
  if (!force && index_ >= 0 && index_ < count && CPZ4StrTool::EqualI(list_[index_], path)) return 0;
  const std::wstring folder = viewpage::FolderOf(path);
  const bool sameFolder = CPZ4StrTool::EqualI(folder, folder_);
  int found = sameFolder ? viewpage::FindPicture(list_, path) : -1;
  std::vector<std::wstring> list;
  if (found < 0) {
    // Another folder, or a picture that came into this one since it was listed.
    list = viewpage::ListFolderPictures(folder);
    found = viewpage::FindPicture(list, path);
  }
  if (found < 0) {
    // A file the list cannot hold (another kind, or gone): the page goes to
    // its folder's pictures all the same, at its index held to them, and
    // the person hears that the file itself cannot be shown.
    int shown = 0;
    if (!sameFolder && !list.empty()) {
      if (!QueryChangePicture()) return 0;
      folder_ = folder;
      list_ = std::move(list);
      thumbTimer_.Start(0, 0, nullptr);
      shown = ShowAt(viewpage::ClampIndex(index_, static_cast<int>(list_.size())));
    }
    TellCannotShow(path);
    return shown;
  }
  if (!QueryChangePicture()) return 0;
  if (!list.empty()) {
    // The list and the index change together: no index outlives its list.
    folder_ = folder;
    list_ = std::move(list);
    thumbTimer_.Start(0, 0, nullptr);
  }
  return ShowAt(found);
}

void CVistelleViewPage::TellCannotShow(const std::wstring& path) {
  if (!host_) return;
  wchar_t title[260] = L"", text[260] = L"";
  host_->GetText("IDD_MSGBOX_SAVE_TITLE", title, 260, nullptr);
  host_->GetText("IDD_CANNOT_OPEN_PICTURE", text, 260, nullptr);
  const std::wstring said = viewpage::FileNameOf(path) + L"\n" + (text[0] ? text : kCannotOpenFallback);
  commands::ShowFrameMessageBox(host_, title, said.c_str(), 0x30);  // OK, warning icon
}

void CVistelleViewPage::MoveTo(int index) {
  if (index < 0 || index >= static_cast<int>(list_.size())) return;
  if (!QueryChangePicture()) return;
  ShowAt(index);
}

int CVistelleViewPage::ShowAt(int index) {
  if (index < 0 || index >= static_cast<int>(list_.size())) return 0;
  index_ = index;
  TellPath();
  if (!editView_ || !compareView_) return 0;

  ReleasePictures();
  SetUnreadable(false);
  if (editPanel_) {
    editPanel_->Cancel();
    editPanel_->SetPicture(nullptr);  // asked about, or dropped with a deleted file
  }
  // A picture still decoded for the last choice is not wanted any more.
  aheadTimer_.Stop();
  ahead_.reset();
  personZoom_ = 1;
  actualSize_ = false;
  // A choice made moments ago still waits: this one is part of a quick series.
  const bool series = openTimer_.GetTimerID() != 0;
  openTimer_.Stop();
  openTimer_.Start(static_cast<uint32_t>(zx::Period(kOpenDelayMs).count()), 1, nullptr);

  // The strip's thumbnail stands in until the picture is decoded.
  current_ = GetCurrentItemDib();
  if (current_) shown_ = Shown::kPreview;
  if (current_ && comparing_) unedited_ = CPz4ImgFunc::CopyPzDib(current_);
  int fullW = 0, fullH = 0;
  CPz4ImgFunc::GetImgFileDimension(list_[index_].c_str(), fullW, fullH, 1);
  fullW_ = fullW;
  fullH_ = fullH;
  // Without a thumbnail (the first picture above all) the view would stay
  // empty until the timer: decode it now, sized to the view, unless more
  // choices are coming. Ahead, the window is drawn meanwhile.
  if (!current_ && !series && StartDecodeAhead()) {
    ClearViews();
    if (c_->plug1) c_->plug1->Show();
    UpdateTexts(false);
    SavePictureList();
    SelectInStrip();
    return 1;
  }
  if (!current_ && !series && LoadPicture()) {
    if (c_->plug1) c_->plug1->Show();
    UpdateTexts(true);
    SavePictureList();
    SelectInStrip();
    return 1;
  }
  ShowPictures();
  if (!current_) ClearViews();  // no preview: not the last picture either
  if (current_) {
    int32_t vw = 0, vh = 0;
    editView_->GetViewSize(&vw, &vh);
    const double s = viewpage::PreviewScale(vw, vh, DibWidth(current_), DibHeight(current_), fullW, fullH, true);
    if (s > 0) editView_->SetScale(s);
    if (fullH > 0) previewPerFile_ = static_cast<double>(DibHeight(current_)) / fullH;
    SyncActualSizeToggle();
  }
  if (unedited_) {
    int32_t vw = 0, vh = 0;
    compareView_->GetViewSize(&vw, &vh);
    const double s = viewpage::PreviewScale(vw, vh, DibWidth(unedited_), DibHeight(unedited_), fullW, fullH, false);
    if (s > 0) compareView_->SetScale(s);
  }
  if (c_->plug1) c_->plug1->Show();
  UpdateTexts(false);
  SavePictureList();
  SelectInStrip();
  return 1;
}

void CVistelleViewPage::ReleasePictures() {
  ReleaseDib(current_);
  ReleaseDib(unedited_);
  shown_ = Shown::kNone;
  turnsOnly_ = false;
  editResults_ = false;
  quarterTurns_ = 0;
  turnedEdits_ = false;
  turnsSaved_ = false;
  previewPerFile_ = 1;
}

void CVistelleViewPage::ClearViews() {
  for (CPZVIView* view : {editView_.get(), compareView_.get()}) {
    if (!view) continue;
    view->SetImage(static_cast<IPzDib*>(nullptr));
    if (view->Source()) view->Source()->SetImageSize(0, 0);
    view->SetScale(1.0);  // drawn again, now empty
  }
  SyncActualSizeToggle();
}

void CVistelleViewPage::SetUnreadable(bool unreadable) {
  unreadable_ = unreadable;
  if (Ref<Control> note = Ref<Control>::Adopt(Find(L"_txtCannotOpen"))) {
    if (unreadable) {
      wchar_t text[260] = L"";
      if (host_) host_->GetText("IDD_CANNOT_OPEN_PICTURE", text, 260, nullptr);
      note->SetText(text[0] ? text : kCannotOpenFallback);
      note->Show();
    } else {
      note->Hide();
    }
  }
  // Nothing to save, copy or print under this name.
  for (const wchar_t* name : {L"_btn_save", L"_btn_QQ", L"_btn_print"})
    if (Ref<Control> c = Ref<Control>::Adopt(Find(name))) c->Enable(!unreadable);
}

void CVistelleViewPage::ShowPictures() {
  // The views share the page's pictures, which are replaced, never changed in place.
  int width = 0, height = 0;
  PictureSize(current_, &width, &height);
  if (editView_) editView_->SetImage(current_, width, height);
  if (compareView_) compareView_->SetImage(comparing_ ? unedited_ : nullptr);
  SyncActualSizeToggle();
}

void CVistelleViewPage::SyncActualSizeToggle() {
  Controls& c = *c_;
  if (!c.chkZoomIn) return;
  // A thumbnail standing in is shown in its own pixels; the other pictures at the file's size.
  const double perFile = PerFile();
  const double shown = current_ && c.viewEdit ? c.viewEdit->PicScale() * perFile : 0;
  c.chkZoomIn->SetChecked(std::abs(shown - 1) < 1e-6);
}

void CVistelleViewPage::UpdateTexts(bool showSize) {
  if (list_.empty() || index_ < 0 || index_ >= static_cast<int>(list_.size())) return;
  Controls& c = *c_;
  const std::wstring& path = list_[index_];
  const std::wstring name = viewpage::FileNameOf(path);
  if (c.picName) c.picName->SetText(name.c_str());
  {
    zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
    Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
    ShowChildByName(root.get(), L"_txtTitleSign", name.empty() ? 0 : 1);
  }
  wchar_t text[64];
  if (c.picIdx) {
    std::swprintf(text, 64, L"%d/%d", index_ + 1, static_cast<int>(list_.size()));
    c.picIdx->SetText(text);
  }
  if (c.picDate) {
    SYSTEMTIME t{};
    if (filetool::GetFileLastModifyTime(path.c_str(), t)) {
      std::swprintf(text, 64, L"%d-%02d-%02d", t.year, t.month, t.day);
      c.picDate->SetText(text);
    }
  }
  if (c.picSize && current_) {
    c.picSize->SetVisible(showSize);
    int width = 0, height = 0;
    PictureSize(current_, &width, &height);
    const std::wstring size = std::to_wstring(width) + L"x" + std::to_wstring(height) +
                              VistelleLocalText(host_, "IDD_PIXELS", L"像素");
    c.picSize->SetText(size.c_str());
  } else if (c.picSize && !showSize) {
    c.picSize->Hide();
  }
  if (c.splitName) c.splitName->Show();
  if (c.splitIdx) c.splitIdx->Show();
}

void CVistelleViewPage::SelectInStrip() {
  if (!grid_ || index_ < 0 || index_ >= grid_->GetCount()) return;
  grid_->SelectItem(-1, index_, 1);
  if (c_->thumbs) c_->thumbs->GridSetCurrent(index_);
}

void CVistelleViewPage::SavePictureList() {
  viewpage::WritePictureListFile(CPzPath::GetPz4AppDataFolder() + L"/PicPath.xml", list_);
}

bool CVistelleViewPage::GetTurnedSource(std::wstring* path, int* quarterTurns, int* width, int* height) const {
  if (!current_ || !turnsOnly_ || !path || !quarterTurns) return false;
  *path = GetCurrentPath();
  *quarterTurns = quarterTurns_;
  if (width && height) {
    *width = *height = 0;
    // A reduced decode stands for the whole picture, whose size it knows.
    if (shown_ == Shown::kReduced || shown_ == Shown::kFull) PictureSize(current_, width, height);
  }
  return !path->empty();
}

void CVistelleViewPage::TellPath() {
  if (pathSink_) pathSink_(GetCurrentPath());
}

std::wstring CVistelleViewPage::GetCurrentPath() const {
  return index_ >= 0 && index_ < static_cast<int>(list_.size()) ? list_[index_] : std::wstring();
}

// ---- Pictures for the host ----

IPzDib* CVistelleViewPage::GetResultDib() {
  // Whoever asks (save, copy, print, share) gets the whole picture, never a stand-in.
  FinishDecodeAhead();
  if (shown_ == Shown::kPreview || shown_ == Shown::kReduced) EnsureFullPicture();
  return current_ ? CPz4ImgFunc::CopyPzDib(current_) : nullptr;
}

IPzDib* CVistelleViewPage::GetCurrentDib() { return GetResultDib(); }

IPzDib* CVistelleViewPage::GetCurrentItemDib() {
  if (!grid_ || index_ < 0 || index_ >= grid_->GetCount()) return nullptr;
  IUnknown* item = grid_->GetItem(index_);
  IPzDib* dib = nullptr;
  // Until the strip is filled again for a new list, its items are the old list's.
  auto* thumbItem = dynamic_cast<CVistelleThumbItem*>(item);
  if (thumbItem && index_ < static_cast<int>(list_.size()) && thumbItem->Path() == list_[index_])
    dib = DibFromThumb(thumbItem->GetThumbnail());
  if (item) item->Release();
  return dib;
}

int CVistelleViewPage::SetPicture(IPzDib* picture, const unsigned char* header) {
  if (picture) {
    // The edit panel's results are made for us on its worker: kept, not copied.
    IPzDib* copy = nullptr;
    if (editPanel_ && editPanel_->IsHandingOver(picture)) {
      picture->AddRef();
      copy = picture;
    } else {
      copy = CPz4ImgFunc::CopyPzDib(picture);
    }
    if (!copy) return 0;
    ReleaseDib(current_);
    current_ = copy;
    shown_ = Shown::kFull;
    if (editing_ && !editResults_) turnsOnlyBeforeEdit_ = turnsOnly_;
    editResults_ = editResults_ || editing_;
    turnsOnly_ = false;
    ShowPictures();
    return 1;
  }
  if (header) {
    if (editView_) editView_->SetImage(header);
    return 1;
  }
  return 0;
}

// ---- Tool bar ----

void CVistelleViewPage::ShowPrevious() {
  const int at = viewpage::PreviousIndex(index_, static_cast<int>(list_.size()));
  if (at != index_) MoveTo(at);
}

void CVistelleViewPage::ShowNext() {
  const int at = viewpage::NextIndex(index_, static_cast<int>(list_.size()));
  if (at != index_) MoveTo(at);
}

void CVistelleViewPage::ShowFirst() {
  if (!list_.empty() && index_ != 0) MoveTo(0);
}

void CVistelleViewPage::ShowLast() {
  const int last = static_cast<int>(list_.size()) - 1;
  if (last >= 0 && index_ != last) MoveTo(last);
}

void CVistelleViewPage::ZoomIn() {
  Controls& c = *c_;
  if (!editView_ || !compareView_ || !c.zoom || !c.viewEdit || !c.viewOriginal) return;
  // In the file's pixels, as the slider's limits are: a thumbnail standing in has its own.
  const double perFile = PerFile();
  const double s1 = viewpage::ZoomedIn(c.viewEdit->PicScale() * perFile, c.zoom->Maximum());
  const double s2 = viewpage::ZoomedIn(c.viewOriginal->PicScale() * perFile, c.zoom->Maximum());
  NotePersonZoom(c.viewEdit->PicScale() * perFile, s1);
  editView_->SetScale(s1 / perFile);
  compareView_->SetScale(s2 / perFile);
  c.zoom->SetValue(s1);
}

void CVistelleViewPage::ZoomOut() {
  Controls& c = *c_;
  if (!editView_ || !compareView_ || !c.zoom || !c.viewEdit || !c.viewOriginal) return;
  const double perFile = PerFile();
  const double s1 = viewpage::ZoomedOut(c.viewEdit->PicScale() * perFile, c.zoom->Minimum());
  const double s2 = viewpage::ZoomedOut(c.viewOriginal->PicScale() * perFile, c.zoom->Minimum());
  NotePersonZoom(c.viewEdit->PicScale() * perFile, s1);
  editView_->SetScale(s1 / perFile);
  compareView_->SetScale(s2 / perFile);
  c.zoom->SetValue(s1);
}

// The person's zoom against fit, for a picture that replaces a stand-in.
void CVistelleViewPage::NotePersonZoom(double from, double to) {
  if (from > 0) personZoom_ *= to / from;
  actualSize_ = false;
}

void CVistelleViewPage::FitViews() {
  personZoom_ = 1;
  actualSize_ = false;
  if (!editView_ || !compareView_) return;
  editView_->Refresh();
  compareView_->Refresh();
}

void CVistelleViewPage::ActualSize() {
  personZoom_ = 1;
  actualSize_ = true;
  if (!editView_ || !compareView_) return;
  editView_->SetScale(1.0 / PerFile());
  compareView_->SetScale(1.0 / PerFile());
}

// View pixels per file pixel of what is shown: a thumbnail standing in has fewer.
double CVistelleViewPage::PerFile() const {
  return shown_ == Shown::kPreview && previewPerFile_ > 0 ? previewPerFile_ : 1;
}

void CVistelleViewPage::SetZoomFromSlider() {
  if (!c_->zoom) return;
  const double v = c_->zoom->Value();
  if (c_->viewEdit) NotePersonZoom(c_->viewEdit->PicScale() * PerFile(), v);
  if (editView_) editView_->SetScale(v / PerFile());
  if (compareView_) compareView_->SetScale(v / PerFile());
}

void CVistelleViewPage::Turn(double degrees) {
  auto turned = [degrees](IPzDib* dib) { return TurnedCopy(dib, degrees); };
  if (editPanel_) {
    if (current_ && editPanel_->IsModified()) turnedEdits_ = true;
    editPanel_->Cancel();
  }
  if (!current_) return;
  IPzDib* t = turned(current_);
  if (!t) return;
  ReleaseDib(current_);
  current_ = t;
  quarterTurns_ = (quarterTurns_ + (degrees > 0 ? 1 : 3)) % 4;
  turnsSaved_ = false;
  if (comparing_ && unedited_) {
    if (IPzDib* u = turned(unedited_)) {
      ReleaseDib(unedited_);
      unedited_ = u;
    }
  }
  ShowPictures();
  FitViews();
  UpdateTexts(true);  // the size text follows the turned picture
  if (editPanel_) editPanel_->SetPicture(current_);
}

void CVistelleViewPage::DeleteCurrent() {
  if (index_ < 0 || index_ >= static_cast<int>(list_.size())) return;
  const std::wstring path = list_[index_];
  if (!filetool::IsFileExist(path.c_str())) return;
  if (!filetool::OnFileDeleteToRecycle(path.c_str(), host_ ? host_->GetFrameHwnd() : nullptr)) return;
  ReleasePictures();
  list_.erase(list_.begin() + index_);
  if (grid_) grid_->RemoveAt(index_);
  index_ = viewpage::IndexAfterRemoval(index_, static_cast<int>(list_.size()));
  // The picture that takes its place is shown, unasked: what was changed
  // went with the deleted file.
  if (ShowAt(index_)) return;
  TellPath();
  ClearViews();
  SetUnreadable(false);
  Controls& c = *c_;
  if (list_.empty()) {
    if (c.picName) c.picName->SetText(L"");
    if (c.picDate) c.picDate->SetText(L"");
    if (c.picSize) c.picSize->Hide();
    if (c.picIdx) c.picIdx->SetText(L"0/0");
  } else {
    UpdateTexts(false);
  }
}

void CVistelleViewPage::SetComparison(bool on) {
  comparing_ = on;
  if (on) {
    // The two views compare the whole pictures.
    EnsureFullPicture();
    if (!unedited_ && index_ >= 0 && index_ < static_cast<int>(list_.size())) {
      // Upright like the edit view's picture, so that the two compare.
      if ((unedited_ = CPz4ImgFunc::OpenImg2PzDib(list_[index_].c_str(), 1, nullptr, nullptr))) {
        const BITMAPINFOHEADER* h = unedited_->GetBitmapInfoHeader();
        CPz4ImgFunc::VFlipDib(unedited_->GetBits(), unedited_->GetStride(),
                              h->biHeight < 0 ? -h->biHeight : h->biHeight);
      }
    }
    if (unedited_ && compareView_) {
      compareView_->SetImage(unedited_);
      FitViews();
    }
  } else if (compareView_) {
    compareView_->SetImage(static_cast<IPzDib*>(nullptr));
  }
  if (Controls& c = *c_; c.gridPhotoview) {
    zx::vortal::TrackRecord record;
    record.unit = zx::vortal::kTrackShare;
    record.value = on ? 1.0 : 0.0;
    c.gridPhotoview->SetColumn(1, record);
  }
}
