/*
 * Hosts the media browser component inside the viewer's frame and turns its callbacks into viewer
 * actions. The page inserts its layout into the work area and then starts the host, which loads
 * the component from a library, lends it services and panels, and builds two context menus. A menu
 * request stores its path for the command chosen later. Stopping undoes this in a fixed order,
 * because component, services and library code depend on one another. Selected pictures come from
 * the bin's marks first and from the component otherwise.
 */
#include "browse/FolioviewPage.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "browse/GXResourceSet.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "viewer/VistelleLocalText.h"

namespace vt = zx::vortal;
using vt::Control;
using vt::Ref;

namespace browse {

namespace {

// The component's texts: UTF-16, null for none.
std::wstring FromU16(const char16_t* text) { return text ? zx::Utf16ToWide(text) : std::wstring(); }

// Copies whole or leaves the field empty: a cut path names another file.
template <size_t N>
void Fill(char16_t (&field)[N], const std::wstring& text) {
  std::u16string wide = zx::WideToUtf16(text);
  // The equal case is refused too, because the terminator needs a unit: a field of 260 takes 259
  // units and skips 260. The copy writes no terminator itself, so the field must be zeroed
  // beforehand.
  if (wide.size() >= N) return;
  std::copy(wide.begin(), wide.end(), field);
}

}  // namespace

// ---- Component host ----

CFolioviewHost::CFolioviewHost(IVistelleHost* host, std::wstring library)
    : host_(host), library_(std::move(library)) {
  // The timer keeps a bare pointer to this host, which the destructor clears again after
  // StopBrowser has stopped the timer.
  treeTimer_.SetTimerCbk(this);
  starter_ = [](const std::vector<std::wstring>& argv) { return zx::StartProcess(argv, {}); };
}

CFolioviewHost::~CFolioviewHost() {
  StopBrowser();
  treeTimer_.SetTimerCbk(nullptr);
}

Ref<Control> CFolioviewHost::Find(const wchar_t* name) {
  vt::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  // Root and Find return references that Adopt takes over, so the temporary root is released here
  // and the caller owns the result. A missing host, layout, root or name gives an empty Ref.
  Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
  return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
}

void CFolioviewHost::Callbacks(bool add) {
  IGXCallbackSite* callbacks = nullptr;
  if (component_->QueryInterface(IID_IGXCallbackSite, reinterpret_cast<void**>(&callbacks)) != S_OK || !callbacks)
    return;
  // These records live on the stack, so removal cannot pass the ones used for registration. It
  // passes fresh ones with the same code, function and context, which must therefore stay
  // identical for both directions.
  GXCallbackReg open{sizeof(GXCallbackReg), kGXCallbackOpen, &CFolioviewHost::OpenThunk, this};
  GXCallbackReg menu{sizeof(GXCallbackReg), kGXCallbackMenu, &CFolioviewHost::MenuThunk, this};
  if (add) {
    callbacks->RegisterCallback(&open);
    callbacks->RegisterCallback(&menu);
  } else {
    callbacks->UnregisterCallback(&open);
    callbacks->UnregisterCallback(&menu);
  }
  callbacks->Release();
}

// Returns 0 when there is no frame layout. A component that cannot be loaded still gives 1, with
// the menus and the mouse observer in place.
int CFolioviewHost::StartBrowser() {
  vt::Ui* frame = host_ ? host_->GetFrameLayout() : nullptr;
  if (!frame) return 0;
  // Lets StopBrowser destroy the process-wide registry; a host that was never started leaves it
  // alone.
  started_ = true;
  // moduleHandle_ is set when an earlier stop left the component alive. The library is then not
  // loaded again, and the start goes on without a component.
  if (!module_.loaded() && !moduleHandle_) module_ = zx::Module(library_);
  if (module_.loaded() && !component_) {
    if (auto entry = module_.function<GXGetClassObjectProc>("MyDllGetClassObject"))
      entry(&CLSID_GXBrowser, &IID_IGXBrowser, reinterpret_cast<void**>(&component_));
  }
  if (!component_) {
    BuildMenus();
    Observe(true);
    return 1;
  }

  // The component's own resources, handed over inactive; it keeps a reference if it wants them.
  Ref<Galvista::CGXResourceSet> resources = Ref<Galvista::CGXResourceSet>::Adopt(
      Galvista::LoadComponentResources(host_->GetEngineApp(), CPzPath::GetResPath(), host_->GetLanguage()));
  Ref<Control> tree = Find(L"_GX");
  Ref<Control> right = Find(L"_WorkAreaRight");
  if (!site_) {
    site_ = new Galvista::CGXHostSite(component_, frame);
    // The count of a CGXUnknown starts at 0, so this makes the host's own reference. Without it,
    // the first AddRef and Release pair by the component would delete the site.
    site_->AddRef();
  }
  if (!eventHost_) {
    eventHost_ = new Galvista::CGXEventHost(host_->GetInstance());
    eventHost_->AddRef();
  }
  // Zeroing matters beyond the size field: Fill skips a text that is too long, and the field then
  // has to read as an empty string.
  GXInitBlock init{};
  init.size = sizeof init;
  init.instance = const_cast<void*>(host_->GetInstance());
  Fill(init.appName, L"Craftory");
  Fill(init.appDataFolder, CPzPath::GetPz4AppDataFolder());
  std::wstring exe;
  CPzPath::BuildExePath(exe);
  Fill(init.exeFolder, exe);
  Fill(init.configFile, L"BrowserConfig.xml");
  init.eventHost = eventHost_;
  std::error_code ignored;
  // Changes the working directory of the whole process before the component initializes. A failure
  // is ignored and the start continues.
  if (!exe.empty()) std::filesystem::current_path(zx::ToPath(exe), ignored);
  component_->Initialize(&init);

  GXAttachBlock attach{};
  attach.size = sizeof attach;
  attach.application = host_->GetEngineApp();
  attach.resources = resources.get();
  attach.browserPanel = tree.Detach();  // the lookups' references pass to the component
  attach.rightPanel = right.Detach();
  attach.frameWindow = host_->GetFrameWindow();
  attach.hostSite = site_;
  IGXNotifySite* notify = nullptr;
  if (component_->QueryInterface(IID_IGXNotifySite, reinterpret_cast<void**>(&notify)) == S_OK && notify)
    notify->AdviseSink(this);
  component_->CreateView(&attach);
  Callbacks(true);
  Galvista::CGXItemRegistry::Instance(true)->SetProvider(component_);
  if (notify) notify->Release();
  BuildMenus();
  Observe(true);
  return 1;
}

void CFolioviewHost::StopBrowser() {
  // Passing false avoids creating a registry just to destroy it. This runs before the component is
  // released, since the registry holds a bare pointer to it as provider.
  if (started_ && Galvista::CGXItemRegistry::Instance(false)) {
    Galvista::CGXItemRegistry::Instance(false)->Clear();
    Galvista::CGXItemRegistry::DestroyInstance();
  }
  delete std::exchange(bin_, nullptr);
  if (component_) {
    component_->DestroyView();
    IGXNotifySite* notify = nullptr;
    if (component_->QueryInterface(IID_IGXNotifySite, reinterpret_cast<void**>(&notify)) == S_OK && notify) {
      notify->UnadviseSink(this);
      notify->Release();
    }
    // Has to come while component_ is still set, because Callbacks queries it without a null
    // check.
    Callbacks(false);
    component_->Uninitialize();
    // The count left decides how the rest of the teardown runs. At 0 the services are torn down
    // and the module is dropped below. At 2, say, the module is detached and both service pointers
    // are cleared, so the steps below find nothing to release and the component's code stays
    // loaded.
    const uint32_t left = component_->Release();
    component_ = nullptr;
    if (left != 0) {
      // The component lives on and may still call its services and code:
      // keep them all.
      if (module_.loaded()) moduleHandle_ = module_.Detach();
      site_ = nullptr;
      eventHost_ = nullptr;
    }
  }
  if (site_) {
    // Teardown makes the site let go of its services before the host's reference goes, while the
    // component's library is still loaded.
    site_->Teardown();
    std::exchange(site_, nullptr)->Release();
  }
  if (eventHost_) std::exchange(eventHost_, nullptr)->Release();
  // Comes after the services are dropped, since objects they hold from the component may need its
  // code to be released.
  module_ = zx::Module();
  Observe(false);
  DestroyMenus();
  treeTimer_.Stop();
  if (splitter_) {
    for (uint32_t id : {vt::kEvCursorQuery, vt::kEvDrag, vt::kEvPressQuery})
      splitter_->Unbind(id, this, &CFolioviewHost::SplitterThunk);
    splitter_.Reset();
  }
  subject_.clear();
}

// Makes the bin on first request, once a frame layout exists. The host owns it and StopBrowser
// deletes it, so callers must not keep the pointer beyond that.
IGXSelectBin* CFolioviewHost::GetSelectBin() {
  if (!bin_ && host_ && host_->GetFrameLayout()) bin_ = new Galvista::CGXSelectBin(Find(L"select_bin").get());
  return bin_;
}

int32_t CFolioviewHost::OnSinkEvent(int32_t code, int32_t, int32_t) {
  // The panel work is left to a timer, so the component's notification returns before
  // ShowTreePanel calls back into it.
  if (code == kGXSinkReady) treeTimer_.Start(0, 0, nullptr);
  return 0;
}

void CFolioviewHost::OnTimer(uint32_t) {
  // Stopping first makes this a one-shot timer; a later ready notice starts it again.
  treeTimer_.Stop();
  ShowTreePanel();
}

void CFolioviewHost::ShowTreePanel() {
  if (!host_ || !host_->GetFrameLayout() || !component_) return;
  IGXBrowserView* view = nullptr;
  if (component_->QueryInterface(IID_IGXBrowserView, reinterpret_cast<void**>(&view)) == S_OK && view) {
    view->SyncTree();
    view->Release();
  }
  Ref<Control> tree = Find(L"np_resize");
  if (!tree) return;
  tree->SetWidth(kTreeWidth);
  tree->SetMargin(vt::Margins{0, 38, 0, 38});
  if (Ref<Control> button = Find(L"_btnBrowse")) button->SetChecked(true);
  // The stored splitter doubles as a guard: a second ready notice resets the width and margins but
  // does not bind the events twice.
  if (!splitter_) {
    splitter_ = Find(L"_panel_tree_resize");
    if (splitter_) {
      splitter_->Show();
      for (uint32_t id : {vt::kEvCursorQuery, vt::kEvDrag, vt::kEvPressQuery})
        splitter_->Bind(id, this, &CFolioviewHost::SplitterThunk);
    }
  }
  if (Ref<Control> title = Find(L"pn_title")) title->Show();
}

void CFolioviewHost::SplitterThunk(void* context, Control*, vt::EventParam* param) {
  static_cast<CFolioviewHost*>(context)->OnSplitterEvent(param);
}

void CFolioviewHost::OnSplitterEvent(vt::EventParam* param) {
  if (param->id == vt::kEvPressQuery) {
    param->flag = 1;
  } else if (param->id == vt::kEvCursorQuery) {
    if (splitter_) splitter_->SetCursor(vt::kCursorSizeWE);
  } else if (param->id == vt::kEvDrag) {
    if (splitter_) splitter_->SetCursor(vt::kCursorSizeWE);
    double width = param->x;
    // Comparisons with NaN are false, so without the explicit test a NaN width would pass both
    // limits and reach SetWidth.
    if (std::isnan(width) || width < kTreeMin) width = kTreeMin;
    if (width > kTreeMax) width = kTreeMax;
    if (Ref<Control> tree = Find(L"np_resize")) tree->SetWidth(width);
  }
}

int32_t CFolioviewHost::OpenThunk(const char16_t* path, int32_t, void* context, int32_t* handled) {
  // Without a context nothing is done: the result is 1 and the handled flag stays as the caller
  // set it.
  if (!context) return 1;
  return static_cast<CFolioviewHost*>(context)->OnOpenRequest(path, handled);
}

int32_t CFolioviewHost::MenuThunk(const char16_t* path, int32_t, void* context, int32_t* handled) {
  if (!context) return 1;
  return static_cast<CFolioviewHost*>(context)->OnMenuRequest(path, handled);
}

int32_t CFolioviewHost::OnOpenRequest(const char16_t* path, int32_t* handled) {
  // Tells the component that the viewer has taken the request, not that the picture opened: the
  // flag is set first and the result of the start is not passed on.
  if (handled) *handled = 1;
  OpenInViewer(FromU16(path));
  return 0;
}

bool CFolioviewHost::OpenInViewer(const std::wstring& path) {
  // Separate arguments keep the path whole: no quoting, no cut.
  return StartProgram({L"/p", L"Vistelle", L"-AssetFilePath", path});
}

int32_t CFolioviewHost::OnMenuRequest(const char16_t* path, int32_t* handled) {
  if (handled) *handled = 1;
  subject_ = FromU16(path);
  // An empty path means the request was not for a picture, so the background menu is chosen.
  // subject_ is set even if no menu can be shown.
  Control* menu = subject_.empty() ? backMenu_.get() : itemMenu_.get();
  if (!menu) return 0;
  // The frame anchors the menu until the splitter exists.
  Ref<Control> anchor = splitter_;
  if (!anchor && host_ && host_->GetFrameLayout()) anchor = Ref<Control>::Adopt(host_->GetFrameLayout()->Root());
  if (!anchor) return 0;
  double left = 0, top = 0, w = 0, h = 0;
  // The remembered point is relative to the frame window, the popup position to the anchor's
  // parent. With the pointer at (500, 300) and the parent at (200, 40), the menu opens at (300,
  // 260). Without a parent the offsets stay 0.
  if (Ref<Control> parent = Ref<Control>::Adopt(anchor->Parent())) parent->WindowRect(&left, &top, &w, &h);
  menu->MenuPopup(anchor.get(), pointX_ - left, pointY_ - top, 0, 1);
  return 0;
}

void CFolioviewHost::ObserverThunk(void* context, zx::Hwnd, uint32_t message, uintptr_t, intptr_t lParam) {
  // The engine has no pointer query: the page remembers the last mouse point.
  if (message >= vt::WM_MOUSEMOVE && message <= vt::WM_RBUTTONDBLCLK) {
    auto* self = static_cast<CFolioviewHost*>(context);
    vt::Window* window = self->host_ ? self->host_->GetFrameWindow() : nullptr;
    // Message coordinates are in pixels and are divided into layout units: at scale 1.5, pixel 300
    // becomes 200. Without a window the scale is taken as 1.
    const double scale = window ? window->Scale() : 1.0;
    self->SetPointer(vt::PointParamX(lParam) / scale, vt::PointParamY(lParam) / scale);
  }
}

void CFolioviewHost::Observe(bool on) {
  vt::Application* app = host_ ? host_->GetEngineApp() : nullptr;
  // observing_ keeps additions and removals paired, so repeated starts do not register the
  // observer twice and a stop without a start removes nothing.
  if (!app || on == observing_) return;
  if (on) app->AddMessageObserver(&CFolioviewHost::ObserverThunk, this);
  else app->RemoveMessageObserver(&CFolioviewHost::ObserverThunk, this);
  observing_ = on;
}

void CFolioviewHost::BuildMenus() {
  if (!host_) return;
  auto build = [&](Ref<Control>& menu, std::vector<Ref<Control>>& items, const std::vector<std::wstring>& texts,
                   vt::EventCallback callback, bool lines) {
    // An existing menu is kept, so starting again does not add its items a second time.
    if (menu) return;
    Ref<vt::Ui> ui = Ref<vt::Ui>::Adopt(host_->LoadLayout(L"Menu.xml"));
    if (!ui) return;
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    menu = Ref<Control>::Adopt(root ? root->Find(L"menu") : nullptr);
    if (!menu) return;
    for (size_t i = 0; i < texts.size(); ++i) {
      Ref<Control> item = Ref<Control>::Adopt(menu->MenuCreateItem(L"", texts[i].c_str(), texts[i].c_str(), L"", 0));
      if (!item) continue;
      // The command handlers look an item up by its place in this list, not by its item value.
      items.push_back(item);
      item->SetItemValue(static_cast<intptr_t>(i));
      item->Bind(vt::kEvItemChosen, this, callback);
      menu->MenuInsertItem(item.get());
    }
    if (!lines) return;
    Ref<Control> line = Ref<Control>::Adopt(root->Find(L"spLine"));
    if (!line) return;
    // Before "照片冲印" and before "删除", which then sits at child 6.
    for (int at : {4, 6}) {
      // The two places need a control each, so the template line is cloned and stays where it is.
      // Inserting in ascending order matters: the index 6 already counts the line added at 4.
      Ref<Control> copy = Ref<Control>::Adopt(line->Clone());
      if (!copy) continue;
      copy->Show();
      menu->MenuInsertItem(copy.get(), at);
    }
  };
  // The items in the frame's language; the product's own where the tables lack one.
  auto texts = [&](std::initializer_list<std::pair<const char*, const wchar_t*>> items) {
    std::vector<std::wstring> out;
    for (const auto& [id, text] : items) out.push_back(VistelleLocalText(host_, id, text));
    return out;
  };
  // The order here has to match the switch in OnItemCommand: the fourth text, for example, is
  // handled as case 3.
  build(itemMenu_, itemItems_,
        texts({{"IDD_MENU_VIEW", L"查看"},
               {"IDD_MENU_EDIT", L"编辑"},
               {"IDD_MENU_OPEN_FOLDER", L"打开图片所在文件夹"},
               {"IDD_MENU_COPY", L"复制到QQ"},
               {"IDD_MENU_PHOTO_PRINTS", L"照片冲印"},
               {"IDD_MENU_DELETE", L"删除"}}),
        &CFolioviewHost::ItemThunk, true);
  build(backMenu_, backItems_, texts({{"IDD_MENU_SELECT_ALL", L"全选"}, {"IDD_MENU_REFRESH", L"刷新"}}),
        &CFolioviewHost::BackgroundThunk, false);
}

void CFolioviewHost::DestroyMenus() {
  auto destroy = [&](Ref<Control>& menu, std::vector<Ref<Control>>& items, vt::EventCallback callback) {
    for (Ref<Control>& item : items) {
      item->SetItemValue(0);
      // Unbinding needs the same id, context and callback as the binding, and comes before the
      // menu is destroyed, so no item keeps a pointer to this host.
      item->Unbind(vt::kEvItemChosen, this, callback);
      if (menu) menu->MenuRemoveItem(item.get());
    }
    items.clear();
    if (menu) {
      menu->MenuClose();
      menu->MenuDestroy();
    }
    // An empty reference is what allows BuildMenus to build this menu again.
    menu.Reset();
  };
  destroy(itemMenu_, itemItems_, &CFolioviewHost::ItemThunk);
  destroy(backMenu_, backItems_, &CFolioviewHost::BackgroundThunk);
}

void CFolioviewHost::ItemThunk(void* context, Control* sender, vt::EventParam*) {
  static_cast<CFolioviewHost*>(context)->OnItemCommand(sender);
}

void CFolioviewHost::BackgroundThunk(void* context, Control* sender, vt::EventParam*) {
  static_cast<CFolioviewHost*>(context)->OnBackgroundCommand(sender);
}

void CFolioviewHost::OnItemCommand(Control* sender) {
  auto it = std::find_if(itemItems_.begin(), itemItems_.end(), [&](const Ref<Control>& c) { return c.get() == sender; });
  if (it == itemItems_.end() || !host_) return;
  // A local copy also keeps the path steady if a new menu request or a stop changes subject_ while
  // the command runs.
  const std::wstring path = subject_;  // whole: a cut path names another file
  switch (it - itemItems_.begin()) {
    case 0:
      OpenInViewer(path);
      break;
    case 1:
      StartProgram({L"/p", L"Vistelle", L"-AssetFilePath", path, L"-edit", L"true"});
      break;
    case 2:
      // Opens the folder, not the file: /a/b/c.jpg leads to /a/b.
      zx::ShellOpen(zx::FromPath(zx::ToPath(path).parent_path()));
      break;
    case 3:
      // The path travels as a pointer in an integer and points into the local string, so it is
      // valid until this handler returns.
      host_->CopyPictureToClipboard(reinterpret_cast<intptr_t>(path.c_str()));
      break;
    case 4:
      host_->MakeProduct(reinterpret_cast<intptr_t>(path.c_str()));
      break;
    case 5:
      // The view is refreshed after a successful delete; component_ is tested afterwards, when the
      // call has returned.
      if (filetool::OnFileDeleteToRecycle(path.c_str(), host_->GetFrameHwnd()) && component_) component_->Refresh();
      break;
    default:
      break;
  }
}

void CFolioviewHost::OnBackgroundCommand(Control* sender) {
  if (!host_ || !component_) return;
  auto it = std::find_if(backItems_.begin(), backItems_.end(), [&](const Ref<Control>& c) { return c.get() == sender; });
  if (it == backItems_.end()) return;
  if (it == backItems_.begin()) {
    IGXBrowserView* view = nullptr;
    if (component_->QueryInterface(IID_IGXBrowserView, reinterpret_cast<void**>(&view)) == S_OK && view) {
      view->SelectAll(1);
      view->Release();
    }
  } else {
    component_->Refresh();
  }
}

bool CFolioviewHost::StartProgram(const std::vector<std::wstring>& arguments) {
  std::wstring app;
  CPzPath::GetAppPath(app);
  // The program's own path comes first, as argv[0], and the caller's arguments follow unchanged,
  // each as a separate string.
  std::vector<std::wstring> argv{zx::FromPath(zx::ToPath(app) / "Vistelle")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return starter_ && starter_(argv);
}

// Appends to the caller's list, so the count returned can include entries that were there before.
// With a component present and askComponent false, an empty bin gives 0. `word` is written just
// when the component is asked.
int CFolioviewHost::GetSelectedFiles(std::vector<std::wstring>* files, bool askComponent, int32_t* word) {
  if (!files) return 0;
  if (bin_) {
    std::vector<std::u16string> marked;
    if (auto* registry = Galvista::CGXItemRegistry::Instance(false))
      registry->GetMarkedNames(&marked, Galvista::kGXBinMark);
    for (const auto& name : marked) files->push_back(FromU16(name.c_str()));
    // A non-empty list ends the search here, so marked pictures take precedence over the
    // component's own selection.
    if (!files->empty()) return static_cast<int>(files->size());
  }
  if (!component_) return static_cast<int>(files->size());
  if (!askComponent) return 0;
  IGXItemList* list = nullptr;
  int32_t given = 0;
  component_->GetSelectedItems(&list, 0, &given);
  if (word) *word = given;
  if (!list) return 0;
  const int32_t count = list->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    IGXItem* item = nullptr;
    if (list->GetAt(i, &item) != S_OK || !item) continue;
    GXItemInfo info{};
    item->GetInfo(&info);
    // Forces an end to the text before it is read as a terminated string, even if the component
    // filled the field completely.
    info.path[259] = 0;
    files->push_back(FromU16(info.path));
    item->Release();
  }
  list->Release();
  return static_cast<int>(files->size());
}

// ---- Page ----

CFolioviewPage::CFolioviewPage(IVistelleHost* host, std::wstring library)
    : host_(host), browser_(new CFolioviewHost(host, std::move(library))) {}

CFolioviewPage::~CFolioviewPage() { LeaveBrowser(); }

int CFolioviewPage::IsShareItemEnabled(const char* itemId) {
  // The comparison ignores case. This one id gives 0; any other id, and null, gives 1.
  return itemId && strcasecmp(itemId, "IDD_SHARE_SHARE2CRF") == 0 ? 0 : 1;
}

int CFolioviewPage::EnterBrowser() {
  if (!host_ || !browser_) return 0;
  vt::Ui* frame = host_->GetFrameLayout();
  Control* work = host_->GetWorkArea();
  if (!frame || !work) return 0;
  Ref<vt::Ui> content = Ref<vt::Ui>::Adopt(host_->LoadLayout(L"ViewImage_Brower.xml"));
  // The layout goes in before StartBrowser, which looks up its panels by name in the frame. If it
  // cannot be loaded or inserted, the browser is started all the same and the result is still 1.
  if (content && work->InsertUi(content.get())) {
    content_ = Ref<Control>::Adopt(content->Root());
    workArea_ = Ref<Control>::Share(work);
    // An inserted layout keeps its own size: follow the work area's.
    workArea_->Bind(vt::kEvLaidOut, this, &CFolioviewPage::WorkAreaThunk);
    FillWorkArea();
  }
  browser_->StartBrowser();
  return 1;
}

void CFolioviewPage::WorkAreaThunk(void* context, Control*, vt::EventParam*) {
  static_cast<CFolioviewPage*>(context)->FillWorkArea();
}

void CFolioviewPage::FillWorkArea() {
  if (!content_ || !workArea_) return;
  const double w = workArea_->Width(), h = workArea_->Height();
  // Setting a size just when it differs keeps the laid-out notice from causing further layout work
  // once both sizes agree.
  if (content_->Width() != w) content_->SetWidth(w);
  if (content_->Height() != h) content_->SetHeight(h);
}

int CFolioviewPage::LeaveBrowser() {
  // The host goes first, while the controls it has bound still sit in the frame. The cleared
  // pointer makes a second call, such as the destructor's, harmless, and it also means
  // EnterBrowser returns 0 from then on.
  delete std::exchange(browser_, nullptr);
  if (workArea_) {
    workArea_->Unbind(vt::kEvLaidOut, this, &CFolioviewPage::WorkAreaThunk);
    if (content_) workArea_->RemoveChild(content_.get());
  }
  workArea_.Reset();
  content_.Reset();
  return 1;
}

int CFolioviewPage::OpenPicture() {
  if (!host_) return 0;
  const wchar_t* current = host_->GetCurrentPicturePath();
  return OpenPictureFile(current ? current : L"");
}

// Returns 1 for an empty path without starting anything, and 0 without a host or browser or when
// the program does not start.
int CFolioviewPage::OpenPictureFile(const std::wstring& path) {
  if (!host_) return 0;
  if (path.empty()) return 1;  // nothing chosen: nothing to open
  return browser_ && browser_->OpenInViewer(path) ? 1 : 0;
}

std::wstring CFolioviewPage::GetFirstSelectedPath() {
  std::vector<std::wstring> files;
  if (browser_) browser_->GetSelectedFiles(&files, true, nullptr);
  return files.empty() ? std::wstring() : files.front();
}

IPzDib* CFolioviewPage::GetResultDib() {
  const std::wstring path = GetFirstSelectedPath();
  if (path.empty()) return nullptr;
  // Opened just to learn the picture's size, which is then requested from the thumbnail call.
  // Width and height start at 0 and keep that value if a property is not delivered.
  void* info = CPz4ImgFunc::OpenImgPicOnlyInfo(path.c_str());
  if (!info) return nullptr;
  int32_t width = 0, height = 0;
  lumoGetPictureProperty(info, -203, &width, 4, 0);
  lumoGetPictureProperty(info, -204, &height, 4, 0);
  CPz4ImgFunc::DestroyLumoPicture(info);
  void* picture = CPz4ImgFunc::GetFileThumbWithExif(path.c_str(), SIZE{width, height}, nullptr, nullptr);
  if (!picture) return nullptr;
  // The layer is taken out of the picture and outlives it, so it needs its own destroy call once
  // the bitmap has been made from it.
  void* layer = lumoRemoveLayer(picture, 1, 0);
  CPz4ImgFunc::DestroyLumoPicture(picture);
  if (!layer) return nullptr;
  IPzDib* dib = CPz4ImgFunc::LumoLayer2PzDib(layer);
  lumoDestroyLayer(layer);
  // A bitmap header can carry a negative height to mark top-down rows, so the flip gets the
  // absolute value as its row count: -600 gives 600.
  if (dib && dib->GetBits() && dib->GetBitmapInfoHeader())
    CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), std::abs(dib->GetBitmapInfoHeader()->biHeight));
  return dib;
}

}  // namespace browse
