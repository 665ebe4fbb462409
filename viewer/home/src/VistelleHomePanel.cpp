/*
 * Drives the home panel and the hand-over to the host program. Show puts in the introduction,
 * looks up its controls, binds them and starts the icon timers; events then come through
 * EventThunk to OnEvent, which starts a program, opens a link or raises the not-installed tip. The
 * tip's answer returns through OnTipResult, which opens the address stored in the tip. Close
 * undoes the bindings, and the destructor also stops the timers. CVistelleProductLink follows the
 * same pattern with its own tip and repeat guard, and shares StartProgram.
 */
#include "home/VistelleHomePanel.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "uilayer/ModalDlg.h"
#include "util/PZ4StrTool.h"
#include "util/PzPath.h"
#include "viewer/VistelleLocalText.h"
#include "viewer/VistellePage.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr wchar_t kHomePanel[] = L"_Panel_homepage";
constexpr wchar_t kPanelTipLayout[] = L"ViewPic_Tips3.xml";
constexpr wchar_t kFrameTipLayout[] = L"ViewPic_Tips.xml";
constexpr wchar_t kHostMissingText[] = L"Craftory软件尚未安装。是否现在打开Craftory网站下载安装？";
constexpr wchar_t kViewerMissingText[] = L"Craftory图片查看尚未安装。是否现在打开Craftory网站下载安装？";
constexpr wchar_t kScenePageMissingText[] = L"Craftory场景尚未安装。是否现在打开Craftory网站下载安装？";
constexpr wchar_t kFacePageMissingText[] = L"Craftory一键美容尚未安装。是否现在打开Craftory网站下载安装？";
constexpr wchar_t kComingSoonText[] = L"come on soon...";
constexpr uint32_t kIntervals[3] = {1500, 2000, 2500};
// Row t belongs to kIntervals[t] and to timers_[t]. The order within a row matters, because
// OnTimer treats entries 0 and 1 as one pair and 2 and 3 as the other.
constexpr const wchar_t* kIconNames[3][4] = {
    {L"_icon_Microdermabrasion1", L"_icon_Microdermabrasion2", L"_icon_Whitening1", L"_icon_Whitening2"},
    {L"_icon_Face-lift1", L"_icon_Face-lift2", L"_icon_Largeeyes1", L"_icon_Largeeyes2"},
    {L"_icon_Smile1", L"_icon_Smile2", L"_icon_TeethWhitening1", L"_icon_TeethWhitening2"},
};

// The installed viewer, started again for another page.
std::filesystem::path InstalledViewer() {
  std::wstring app;
  CPzPath::GetAppPath(app);
  return zx::ToPath(app) / "Vistelle";
}

// Empty when the host, its layout, the root or the control is missing, so callers test one result
// instead of four. Adopt takes over the references that Root and Find hand out; wrapping them in
// any other way would upset the counts.
Ref<Control> FindIn(IVistelleHost* host, const wchar_t* name) {
  zx::vortal::Ui* layout = host ? host->GetFrameLayout() : nullptr;
  Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
  return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
}

}  // namespace

// What a launch needs, and what the tip needs when it cannot happen: the name to look for, the
// arguments, the text's id with its fallback, the link's key and the button to stand above. The
// pointers are not owned; the callers here pass literals and constants.
struct CVistelleHomePanel::Product {
  const wchar_t* name;
  std::vector<std::wstring> arguments;
  const char* textId;
  const wchar_t* text;
  const wchar_t* linkKey;
  const wchar_t* anchor;
};

// The tip and the timers get a pointer to this object and no reference, so the destructor has to
// cut both connections.
CVistelleHomePanel::CVistelleHomePanel(IVistelleHost* host) : host_(host) {
  tip_ = new CVistelleTipPopup(host, this);
  for (CPz4Timer& t : timers_) t.SetTimerCbk(this);
}

// The timers are stopped and lose their callback first, so that no tick reaches a panel being
// taken apart. Close follows while the control references are still held, as unbinding needs them,
// and the tip's reference goes last because Close still uses the tip.
CVistelleHomePanel::~CVistelleHomePanel() {
  StopTimers();
  for (CPz4Timer& t : timers_) t.SetTimerCbk(nullptr);
  Close();
  if (tip_) tip_->Release();
}

HRESULT CVistelleHomePanel::QueryInterface(const IID&, void** object) {
  if (object) *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CVistelleHomePanel::AddRef() { return ++refs_; }

// The new count is kept in a local, since refs_ no longer exists once the object has deleted
// itself.
uint32_t CVistelleHomePanel::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

Ref<Control> CVistelleHomePanel::Find(const wchar_t* name) { return FindIn(host_, name); }

int CVistelleHomePanel::Show(const wchar_t* layoutName) {
  Ref<Control> home = Find(kHomePanel);
  if (!home) return 0;
  // With no name, or a layout that does not load, Show carries on with whatever the panel already
  // holds.
  if (layoutName && *layoutName) {
    Ref<zx::vortal::Ui> intro = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(layoutName));
    if (intro) home->InsertUi(intro.get());
  }
  // Looked up after the introduction has been inserted, so that controls it brings are found. A
  // name that is missing leaves an empty reference, which the later steps skip.
  check_ = Find(L"_chk_LaunchShow");
  launchPanel_ = Find(L"_panel_launch");
  crf_ = Find(L"_btn_lantchcrf");
  picShow_ = Find(L"_btn_lantchpicshow");
  effect_ = Find(L"_btn_lantcheffect");
  scene_ = Find(L"_btn_lantchscene");
  shantu_ = Find(L"_btn_lantchShantu");
  faceEffect_ = Find(L"_btn_lantchFaceEffect");
  microBlog_ = Find(L"_btn_mocronlog");
  help_ = Find(L"_btn_helpeffect");
  more_ = Find(L"_btn_moreeffect");
  // Has to follow the lookups, because the table in BindEvents is built from these references.
  BindEvents(true);
  // The flag keeps the observer registered once and tells Close whether there is one to remove.
  // Without an engine application it stays false, so a later Show tries again.
  if (!observing_) {
    if (zx::vortal::Application* app = host_->GetEngineApp()) {
      app->AddMessageObserver(&CVistelleHomePanel::IgnoreMessage, this);
      observing_ = true;
    }
  }
  for (size_t t = 0; t < icons_.size(); ++t)
    for (size_t i = 0; i < icons_[t].size(); ++i) icons_[t][i] = Find(kIconNames[t][i]);
  StartTimers();
  return 1;
}

void CVistelleHomePanel::BindEvents(bool bind) {
  using namespace zx::vortal;
  // One table serves both directions, so what is bound is also what gets unbound. A new event
  // belongs here and needs its case in OnEvent.
  const std::pair<Control*, uint32_t> table[] = {
      {check_.get(), kEvChecked},       {check_.get(), kEvUnchecked},    {crf_.get(), kEvClick},
      {picShow_.get(), kEvClick},       {effect_.get(), kEvClick},       {shantu_.get(), kEvClick},
      {scene_.get(), kEvClick},         {faceEffect_.get(), kEvClick},   {microBlog_.get(), kEvClick},
      {help_.get(), kEvClick},          {more_.get(), kEvClick},         {check_.get(), kEvEnter},
      {check_.get(), kEvLeave},         {crf_.get(), kEvEnter},          {crf_.get(), kEvLeave},
      {picShow_.get(), kEvEnter},       {picShow_.get(), kEvLeave},      {faceEffect_.get(), kEvEnter},
      {faceEffect_.get(), kEvLeave},    {microBlog_.get(), kEvEnter},    {microBlog_.get(), kEvLeave},
      {help_.get(), kEvEnter},          {help_.get(), kEvLeave},
  };
  // Nothing to do when the state is already the wanted one; this keeps a control from being bound
  // twice and makes a repeated Close harmless here.
  if (bind == bound_) return;
  for (const auto& [control, event] : table) {
    if (!control) continue;
    if (bind) control->Bind(event, this, &CVistelleHomePanel::EventThunk);
    else control->Unbind(event, this, &CVistelleHomePanel::EventThunk);
  }
  bound_ = bind;
}

// Bind takes a plain function, so the panel travels as the context pointer and is cast back here.
void CVistelleHomePanel::EventThunk(void* context, Control* sender, EventParam* param) {
  static_cast<CVistelleHomePanel*>(context)->OnEvent(sender, param);
}

void CVistelleHomePanel::OnEvent(Control* sender, EventParam* param) {
  using namespace zx::vortal;
  const uint32_t id = param->id;
  // Hover events are settled first, whoever sent them, so the branches below need not tell them
  // from clicks.
  if (id == kEvEnter || id == kEvLeave) {
    if (Window* window = host_->GetFrameWindow()) window->SetCursor(id == kEvEnter ? kCursorHand : kCursorArrow);
    return;
  }
  // Has to come before the click filter: the check box reports checked and unchecked, which the
  // filter would drop.
  if (sender == check_.get()) {
    if (launchPanel_) launchPanel_->SetVisible(check_->IsChecked());
    return;
  }
  if (id != kEvClick) return;
  // Only the four buttons that start a program are guarded. The guard comes before the launch, so
  // a refused click does not raise the tip either.
  if (sender == crf_.get() || sender == picShow_.get() || sender == scene_.get() || sender == faceEffect_.get()) {
    if (!guard_.Allow(sender)) return;
  }
  if (sender == crf_.get()) {
    LaunchProduct({L"Craftory", {}, "IDD_HOST_NOT_INSTALLED", kHostMissingText, home::kKeyHostMissing,
                   L"_btn_lantchcrf"});
  } else if (sender == picShow_.get()) {
    LaunchProduct({L"Vistelle", {L"/p", L"Folioview"}, "IDD_VIEWER_NOT_INSTALLED", kViewerMissingText,
                   home::kKeyViewerMissing, L"_btn_lantchpicshow"});
  } else if (sender == effect_.get() || sender == shantu_.get()) {
    ShowComingSoon();
  } else if (sender == scene_.get()) {
    LaunchPage({L"Jestrum", {L"/p", L"Jestrum"}, "IDD_SCENES_NOT_INSTALLED", kScenePageMissingText,
                home::kKeyViewerMissing, L"_btn_lantchscene"});
  } else if (sender == faceEffect_.get()) {
    LaunchPage({L"Lustra", {L"/p", L"Lustra"}, "IDD_FACE_NOT_INSTALLED", kFacePageMissingText,
                home::kKeyViewerMissing, L"_btn_lantchFaceEffect"});
  } else if (sender == microBlog_.get()) {
    // LinkSetting returns a web address from the settings or a built-in one, so its result goes to
    // the shell as it is.
    zx::ShellOpen(home::LinkSetting(host_->GetSettings(), home::kKeyMicroBlog));
  } else if (sender == help_.get()) {
    OpenLink(L"_btn_helpeffect", home::kKeyHelp);
  } else if (sender == more_.get()) {
    OpenLink(L"_btn_moreeffect", home::kKeyMore);
  }
}

void CVistelleHomePanel::OpenLink(const wchar_t* controlName, const wchar_t* key) {
  std::wstring link;
  if (IVistellePage* page = host_->GetCurrentPage()) {
    int flag = 0;
    // Copies character by character, which is right for the plain ASCII control names passed here
    // and would garble others.
    const std::string narrow(controlName, controlName + std::char_traits<wchar_t>::length(controlName));
    if (const wchar_t* given = page->GetLinkUrl(0, narrow.c_str(), &flag)) link = given;
  }
  // A plug-in page is outside code: its link is opened only when it is a
  // web page, else the setting's page is.
  zx::OpenWebAddress(link, home::LinkSetting(host_->GetSettings(), key));
}

// A product with no recorded path gives an empty path, which IsStartableProgram refuses, so a
// product never installed and one whose file is gone both end in the tip.
void CVistelleHomePanel::LaunchProduct(const Product& product) {
  const std::filesystem::path program = home::ProgramFile(host_->GetProductPath(product.name));
  if (home::IsStartableProgram(program)) {
    StartProgram(program, product.arguments);
    return;
  }
  ShowMissingTip(product);
}

void CVistelleHomePanel::LaunchPage(const Product& page) {
  // The page runs in a viewer of its own; without its plug-in that viewer
  // would come up on a page that cannot do the page's work.
  std::vector<IVistellePage*> pages;
  host_->GetPlugins(&pages);
  for (IVistellePage* p : pages) {
    // Null entries and pages without a name are passed over. The names are compared without regard
    // to case, and the first match ends the search.
    const wchar_t* name = p ? p->GetPageName() : nullptr;
    if (name && CPZ4StrTool::EqualI(name, page.name)) {
      StartProgram(InstalledViewer(), page.arguments);
      return;
    }
  }
  ShowMissingTip(page);
}

// The tip is created before the rest because its text and its box belong to the layout that Create
// loads. One popup serves all the buttons, so text, address and place are set anew each time.
void CVistelleHomePanel::ShowMissingTip(const Product& product) {
  if (!tip_) return;
  tip_->Create(kPanelTipLayout);
  tip_->Show(1);
  tip_->SetText(VistelleLocalText(host_, product.textId, product.text).c_str());
  tip_->SetUrl(home::LinkSetting(host_->GetSettings(), product.linkKey).c_str());
  Ref<Control> anchor = Find(product.anchor);
  // The tip's own box: the frame's tip has one of the same name.
  Control* box = tip_->Root();
  if (anchor && box) {
    double x = 0, y = 0, w = 0, h = 0;
    anchor->WindowRect(&x, &y, &w, &h);
    home::TipSpot spot = home::TipAboveAnchor(x, y, box->Height());
    // A button near the frame's right edge keeps its tip whole inside the
    // frame: its No would be out of reach past the edge.
    zx::vortal::Ui* layout = host_->GetFrameLayout();
    Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
    // In a frame 1024 wide a box of 200 may start at 824 at most, so a spot of 900 is pulled back
    // to 824. A box wider than the frame starts at 0.
    if (root && spot.left + box->Width() > root->Width())
      spot.left = std::max(0, static_cast<int>(root->Width() - box->Width()));
    // The tip's layout covers the frame from its origin: its own place is
    // the window's.
    double px = 0, py = 0, pw = 0, ph = 0;
    box->WindowRect(&px, &py, &pw, &ph);
    // SetLeft counts from the parent, while the spot is in window coordinates, so the box is moved
    // by the difference. With its parent 10 to the right, a box at 290 stands at 300 in the
    // window; for a spot of 500 it gets 290 + 200 = 490, which is 500 in the window.
    box->SetLeft(box->Left() + (spot.left - px));
    box->SetTop(box->Top() + (spot.top - py));
  }
}

int CVistelleHomePanel::StartProgram(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
  // The program's own path goes first, where a started process expects its name; each argument
  // stays an element of its own, so spaces need no quoting.
  std::vector<std::wstring> argv{zx::FromPath(program)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::filesystem::path folder = program.has_parent_path() ? program.parent_path() : std::filesystem::path();
  return zx::StartProcess(argv, folder) ? 1 : 0;
}

void CVistelleHomePanel::ShowComingSoon() {
  // The box's own caption, and its text in the frame's language.
  const std::wstring text = VistelleLocalText(host_, "IDD_COMING_SOON", kComingSoonText);
  ShowMessageBox(host_->GetFrameHwnd(), nullptr, text.c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void CVistelleHomePanel::OnTipResult(int button) {
  // Only answer 1, the Yes button, opens the address; the other answers just hide the tip. The
  // address is the one LinkSetting gave when the tip was raised.
  if (button == 1 && tip_) zx::ShellOpen(tip_->GetUrl());
  if (tip_) tip_->Show(0);
}

void CVistelleHomePanel::OnTimer(uint32_t timerId) {
  // A stopped timer reports the id 0, so an id of 0 would match each stopped timer below and
  // toggle its icons.
  if (timerId == 0) return;
  for (size_t t = 0; t < timers_.size(); ++t) {
    if (timers_[t].GetTimerID() != timerId) continue;
    for (size_t pair = 0; pair < 2; ++pair) {
      Control* first = icons_[t][pair * 2].get();
      Control* second = icons_[t][pair * 2 + 1].get();
      // Both icons or neither: with one missing, the other would blink alone.
      if (!first || !second) continue;
      // Each icon flips its own state, so a pair that starts with one shown and one hidden goes on
      // alternating. A pair that starts alike would blink together.
      first->SetVisible(!first->IsShownItself());
      second->SetVisible(!second->IsShownItself());
    }
  }
}

// The periods go through zx::Period, which may shorten them; the lower limit of 1 keeps a short
// one from becoming 0.
void CVistelleHomePanel::StartTimers() {
  for (size_t t = 0; t < timers_.size(); ++t)
    timers_[t].Start(static_cast<uint32_t>(std::max<int64_t>(1, zx::Period(kIntervals[t]).count())), 0, nullptr);
}

void CVistelleHomePanel::StopTimers() {
  for (CPz4Timer& t : timers_) t.Stop();
}

bool CVistelleHomePanel::TimersRunning() const {
  return std::all_of(timers_.begin(), timers_.end(), [](const CPz4Timer& t) { return t.GetTimerID() != 0; });
}

// Not the opposite of TimersRunning: that one is false as soon as a single timer has stopped,
// while this one is false only when all three have.
bool CVistelleHomePanel::AnyTimerRunning() const {
  return std::any_of(timers_.begin(), timers_.end(), [](const CPz4Timer& t) { return t.GetTimerID() != 0; });
}

void CVistelleHomePanel::SetVisible(int visible) {
  Ref<Control> home = Find(kHomePanel);
  // Returns before the timers are touched, so without the panel they stay as they were.
  if (!home) return;
  home->SetVisible(visible != 0);
  if (visible) StartTimers();
  else StopTimers();
}

// The flags make a second call skip the unbinding and the observer, which matters because the
// destructor calls this again. The icon timers are not stopped here; SetVisible(0) and the
// destructor do that.
void CVistelleHomePanel::Close() {
  if (tip_) tip_->Destroy();
  BindEvents(false);
  if (observing_) {
    if (zx::vortal::Application* app = host_->GetEngineApp())
      app->RemoveMessageObserver(&CVistelleHomePanel::IgnoreMessage, this);
    observing_ = false;
  }
}

// ---- The frame's hand-over ----

CVistelleProductLink::CVistelleProductLink(IVistelleHost* host) : host_(host) {}

// Takes the tip out of the layout first, then gives back the one reference held since MakeProduct
// created it.
CVistelleProductLink::~CVistelleProductLink() {
  CloseTip();
  if (tip_) tip_->Release();
}

int CVistelleProductLink::WritePicPathFile() {
  // No current picture gives a null pointer, which is written as empty text.
  const wchar_t* picture = host_->GetCurrentPicturePath();
  return home::WritePicPathFile(home::PicPathFile(), picture ? picture : L"") ? 1 : 0;
}

int CVistelleProductLink::MakeProduct() {
  // There is one action to guard here, so the object's own address serves as the button.
  if (!guard_.Allow(this)) return 0;
  // Written before the start, because the host program is handed this file's path as an argument.
  // It is also written when the host turns out to be missing.
  WritePicPathFile();
  const std::filesystem::path program = home::ProgramFile(host_->GetProductPath(L"Craftory"));
  if (home::IsStartableProgram(program))
    return CVistelleHomePanel::StartProgram(program, home::HostArguments(home::PicPathFile()));
  // Created on first need and kept, so later calls reuse the same popup.
  if (!tip_) tip_ = new CVistelleTipPopup(host_, this);
  tip_->Create(kFrameTipLayout);
  tip_->Show(1);
  tip_->SetText(VistelleLocalText(host_, "IDD_HOST_NOT_INSTALLED", kHostMissingText).c_str());
  // Without the button the tip stays where its layout puts it.
  if (Ref<Control> button = FindIn(host_, L"_btn_photoprints")) {
    // The button sits in the title bar: the tip hangs below it, over the
    // work area, never over the bar.
    double x = 0, y = 0, w = 0, h = 0;
    button->WindowRect(&x, &y, &w, &h);
    zx::vortal::Ui* layout = host_->GetFrameLayout();
    Ref<Control> root = Ref<Control>::Adopt(layout ? layout->Root() : nullptr);
    // A button at y = 4 and 24 high gives 4 + 24 + 6 = 34, a gap of 6 under it. The frame's width
    // goes along as the limit, or 0 when there is no root.
    tip_->MoveBelow(static_cast<int>(x), static_cast<int>(y + h) + 6, root ? root->Width() : 0);
  }
  tip_->SetUrl(home::LinkSetting(host_->GetSettings(), home::kKeyHostMissing).c_str());
  return 0;
}

void CVistelleProductLink::OnTipResult(int button) {
  if (button == 1 && tip_) zx::ShellOpen(tip_->GetUrl());
  // Hides the tip without destroying it; the object stays for the next MakeProduct.
  if (tip_) tip_->Show(0);
}

void CVistelleProductLink::CloseTip() {
  // tip_ keeps its reference, so a later MakeProduct can create the layout again.
  if (tip_) tip_->Destroy();
}
