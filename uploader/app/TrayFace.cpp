#include "app/TrayFace.h"

#include <algorithm>

#include "app/AppConfig.h"
#include "app/NoticeTexts.h"
#include "app/OPHistApp.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Process.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/TrayIcon.h"
#include "textmeasure/MeasureControlText.h"
#include "upload/UploadContext.h"

namespace fs = std::filesystem;
using namespace zx::vortal;

namespace {

constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uintptr_t SC_MAXIMIZE = 0xF030;
constexpr int kFrameIds[] = {113, 114, 115, 117, 118};

// The tray menu in a layout of its own, as menu files are.
constexpr char kMenuLayout[] = R"(<layout width="10" height="10">
  <menu name="menu_Tray" width="190" background="#FF4A5868">
    <item height="22" margin="24,0,12,0" background="#FFF7F9FC" hover-background="#FFDCE8F5" color="#FF222222" font="宋体" size="12"/>
  </menu>
</layout>)";

constexpr char kLostFilesDialog[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<dialog units="dlu" font="宋体,9" width="298" height="231" caption="Craftory订单上传管理器">
  <icon id="107" left="19" top="16" width="21" height="20" icon="warning"/>
  <label id="-1" left="54" top="20" width="216" height="20" text="订单上传过程中，检测到以下作品中使用的图片文件丢失。订单将暂停上传。"/>
  <listview id="1004" left="20" top="46" width="250" height="76"/>
  <label id="-1" left="23" top="128" width="253" height="70" text="请按照以下操作步骤解决此问题：&#13;&#10;&#13;&#10;1. 如果这些文件来自移动设备，请把文件所在的移动设备重新插回；&#13;&#10;2. 如果这些文件来自硬盘上的某个文件夹，请把文件恢复至原先位置；&#13;&#10;3. 然后点击下方的“重试”按钮，继续上传。&#13;&#10;&#13;&#10;点击“取消订单”按钮，将停止订单上传并取消该订单，下次订购需要重新下单。"/>
  <button id="1003" left="185" top="210" width="50" height="14" default="1" text="重试"/>
  <button id="1007" left="241" top="210" width="50" height="14" text="取消订单"/>
</dialog>
)";

Ref<Control> FindIn(Control* root, const wchar_t* name) {
  if (!root) return nullptr;
  return Ref<Control>::Adopt(root->Find(name));
}

uint32_t TimerMs(int64_t documented) { return static_cast<uint32_t>(std::max<int64_t>(1, zx::Period(documented).count())); }

}  // namespace

const char* LostFilesDialogTemplate() { return kLostFilesDialog; }

CTrayFace::CTrayFace(COPHistApp& app, Window* window, bool canAsk)
    : m_app(app), m_window(window), m_hwnd(window ? window->Handle() : nullptr), m_canAsk(canAsk) {
  if (m_window) m_window->AddRef();
  if (m_window) {
    Ref<Ui> ui = Ref<Ui>::Adopt(m_window->GetUi());
    if (ui) m_root = Ref<Control>::Adopt(ui->Root());
  }
}

CTrayFace::~CTrayFace() {
  RemoveTrayIcon();
  if (m_hwnd) {
    zx::KillTimer(m_hwnd, kMenuTimer);
    zx::KillTimer(m_hwnd, kSlideTimer);
    zx::KillTimer(m_hwnd, kSettleTimer);
  }
  UnbindLayout();
  if (m_close) m_close->Unbind(kEvClick, this, &CTrayFace::OnCloseClick);
  if (m_logo) m_logo->Unbind(kEvNotify, this, &CTrayFace::OnLogoNotify);
  if (m_menu) m_menu->MenuDestroy();
  if (m_window) m_window->Release();
}

// ---- The layout's events ----

void CTrayFace::BindLayout() {
  if (!m_root || m_hooked) return;
  m_root->Bind(kEvLaidOut, this, &CTrayFace::OnLayoutEvent);
  // Presses and drags come to the control under the pointer: the hook sees
  // them for every control of the notice.
  if (Application* a = Application::Current()) a->AddHook(&CTrayFace::OnPointerHook, this);
  m_hooked = true;
}

void CTrayFace::UnbindLayout() {
  if (!m_hooked) return;
  if (m_root) m_root->Unbind(kEvLaidOut, this, &CTrayFace::OnLayoutEvent);
  if (Application* a = Application::Current()) a->RemoveHook(&CTrayFace::OnPointerHook, this);
  m_hooked = false;
}

void CTrayFace::OnLayoutEvent(void* context, Control*, EventParam*) { static_cast<CTrayFace*>(context)->LayOut(); }

void CTrayFace::OnPointerHook(void* context, Control* target, EventParam* param) {
  auto* self = static_cast<CTrayFace*>(context);
  if (!target || !self->m_root || (target != self->m_root.get() && !target->IsChildOf(self->m_root.get()))) return;
  // The close button keeps its own press and click.
  if (self->m_close && (target == self->m_close.get() || target->IsChildOf(self->m_close.get()))) return;
  ScreenPoint cursor;
  switch (param->id) {
    case kEvPressQuery:
      param->flag = 128;
      param->handled = true;
      break;
    case kEvLeftDown: {
      int w = 0, h = 0;
      self->m_window->GetRect(&self->m_downX, &self->m_downY, &w, &h);
      GetCursorPos(&cursor);
      self->m_downCursorX = cursor.x;
      self->m_downCursorY = cursor.y;
      break;
    }
    case kEvDrag:
      // The engine has no move drag: the window follows the pointer.
      GetCursorPos(&cursor);
      self->m_moved = true;
      self->m_window->Move(self->m_downX + cursor.x - self->m_downCursorX,
                           self->m_downY + cursor.y - self->m_downCursorY);
      break;
    default:
      break;
  }
}

void CTrayFace::FindControls() {
  if (!m_root) return;
  m_close = FindIn(m_root.get(), L"btn_close");
  m_icon = FindIn(m_root.get(), L"img_icon");
  m_title = FindIn(m_root.get(), L"txt_InfoTitle");
  m_info = FindIn(m_root.get(), L"txt_Info");
  m_panInfo = FindIn(m_root.get(), L"pan_Info");
  m_panTitle = FindIn(m_root.get(), L"pan_InfoTitle");
  m_dock = FindIn(m_root.get(), L"pan_Dock");
  m_logo = FindIn(m_root.get(), L"img_logo");
  if (m_close) m_close->Bind(kEvClick, this, &CTrayFace::OnCloseClick);
  if (m_logo) {
    m_logo->Bind(kEvNotify, this, &CTrayFace::OnLogoNotify);
    // The logo is shared with the client program, one folder up.
    const fs::path logo = zx::ProgramFolder().parent_path() / "UI" / "logo.png";
    std::error_code ec;
    if (fs::is_regular_file(logo, ec)) m_logo->SetImageFile(logo);
  }
}

void CTrayFace::OnCloseClick(void* context, Control*, EventParam*) { static_cast<CTrayFace*>(context)->OnClose(); }

void CTrayFace::OnLogoNotify(void* context, Control* sender, EventParam* param) {
  auto* self = static_cast<CTrayFace*>(context);
  if (param->code != kNotifyHeight || self->m_logoApplied) return;
  self->m_logoHeight = sender->Height();
  if (self->m_logoHeight > 0) self->LayOut();
}

// ---- The notice ----

void CTrayFace::Apply(const NoticeContent& c) {
  m_tip = c.title;
  if (m_iconAdded) {
    TrayIconData d;
    d.window = m_hwnd;
    d.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_hwnd));
    d.flags = kTrayTip;
    d.tip = m_tip.substr(0, kTrayTipLength);
    NotifyTrayIcon(kTrayModify, d);
  }
  if (m_title) m_title->SetText(c.title.c_str());
  if (m_info) m_info->SetText(WithoutLineBreaks(c.text).c_str());
  if (m_icon) m_icon->SetImageFile(zx::ProgramFolder() / zx::ToPath(c.icon));
  LayOut();
}

void CTrayFace::UpdateProgress(const std::wstring& orderId, int32_t percent) {
  // The upload goes on after a failed cancel, a percent at a time (many a
  // second on a fast line): the message waits until it can have been read.
  if (std::chrono::steady_clock::now() < m_progressHeldUntil) return;
  int mode;
  {
    std::lock_guard lock(Report().lock);
    mode = Report().noticeMode;
  }
  Apply(ProgressNotice(mode, orderId, percent));
  if (m_kind != 1) {
    m_kind = 1;
    if (!m_app.Quitting() && m_window && m_window->ShowState() == kShowHide) StartSlide();
  }
}

void CTrayFace::ShowResult(int32_t code) {
  std::wstring id;
  {
    std::lock_guard lock(Report().lock);
    id = Report().currentOrderId;
  }
  NoticeContent c;
  if (ResultNotice(code, id, &c)) Apply(c);
  // A failed cancel answers what the person just chose: shown even when
  // they closed the notice before, and left for them to read.
  if (IsCancelResult(code)) m_progressHeldUntil = std::chrono::steady_clock::now() + zx::Period(5000);
  if (m_kind != 2 || IsCancelResult(code)) {
    m_kind = 2;
    if (!m_app.Quitting() && m_window && m_window->ShowState() == kShowHide) StartSlide();
  }
}

void CTrayFace::StartSlide() {
  // Nobody would see it: a hidden notice also lets the program end with its work.
  if (!m_canAsk) return;
  m_window->Enable(false);
  m_window->Show(kShowNormal);
  int x = 0, w = 0, h = 0;
  m_window->GetRect(&x, &m_slideTop, &w, &h);
  m_sliding = true;
  zx::SetTimer(m_hwnd, kSlideTimer, TimerMs(10));
}

void CTrayFace::SlideTick() {
  const zx::ScreenRect work = zx::GetDesktopFacts().workArea;
  if (m_window->ShowState() == kShowHide) m_window->Show(kShowNormal);
  int x = 0, y = 0, w = 0, h = 0;
  m_window->GetRect(&x, &y, &w, &h);
  // At the right edge for the size it has now, not where an earlier size
  // left it: a window manager may report an older place late. The height
  // climbed is counted here for the same reason: a place the manager
  // reports late (or keeps out of a panel) must not hold the slide, and the
  // notice disabled with it, for ever.
  x = work.right - w;
  int next = 0;
  if (SlideStep(m_slideTop, h, work.bottom, &next)) {
    // No task bar level to stay behind here: the notice stays on top.
    m_window->SetZOrder(kZTopmost);
    m_window->Move(x, next);
    m_slideTop = next;
    // Inside now: it takes input from the moment it is seen at rest.
    if (SlideStep(next, h, work.bottom, &next)) return;
  }
  m_window->SetZOrder(kZTopmost);
  zx::KillTimer(m_hwnd, kSlideTimer);
  m_window->Enable(true);
  m_sliding = false;
  // At rest: its final place for its final size.
  LayOut();
  Settle();
}

void CTrayFace::Settle() {
  if (!m_canAsk || !m_hwnd) return;
  m_settleTicks = 5;
  // The window manager answers in its own time, whatever our periods are.
  zx::SetTimer(m_hwnd, kSettleTimer, std::max<uint32_t>(50, TimerMs(100)));
}

void CTrayFace::SettleTick() {
  if (--m_settleTicks <= 0) zx::KillTimer(m_hwnd, kSettleTimer);
  if (Shown() && !m_sliding) LayOut();
}

bool CTrayFace::Shown() const { return m_window && zx::IsWindow(m_hwnd) && m_window->ShowState() != kShowHide; }

void CTrayFace::LayOut() {
  if (!m_window) return;
  NoticeLayoutInput in;
  in.haveTitle = static_cast<bool>(m_panTitle);
  in.haveInfo = static_cast<bool>(m_panInfo);
  if (m_panTitle) {
    int w = 0, h = 0;
    m_panTitle->MeasuredSize(&w, &h);
    const double layoutWidth = m_panTitle->Width();
    if (layoutWidth > 0 && w > 0) m_scale = w / layoutWidth;
  }
  in.scale = m_scale;
  if (m_panInfo && m_info) {
    const ControlTextSize size = MeasureControlText(m_info.get(), nullptr, m_scale);
    in.textWidth = size.width;
    in.textHeight = size.height;
  }
  in.logoHeight = m_logoHeight * m_scale;
  if (m_logoHeight > 0) m_logoApplied = true;
  const zx::ScreenRect work = zx::GetDesktopFacts().workArea;
  in.workWidth = work.right;
  in.workHeight = work.bottom;
  in.visible = Shown();
  in.sliding = m_sliding;
  in.moved = m_moved;
  int w = 0, h = 0;
  m_window->GetRect(&in.x, &in.y, &w, &h);
  NoticePlace p = PlaceNotice(in);
  // The resize lays the layout out again (the same size does not), which
  // may place the window already: the place is taken for the size it has
  // after that, and from where it is then.
  if (p.width != w || p.height != h) {
    m_window->Resize(p.width, p.height);
    m_window->GetRect(&in.x, &in.y, &w, &h);
    if (w != p.width || h != p.height) return;  // not taken: the next layout places it
  }
  m_window->SetZOrder(kZTopmost);
  if (p.enable) m_window->Enable(true);
  if (p.x != in.x || p.y != in.y) {
    m_window->Move(p.x, p.y);
    // Moved while shown: looked at again once the window manager has answered.
    if (in.visible && !m_sliding && m_settleTicks <= 0) Settle();
  }
}

void CTrayFace::OnClose() {
  m_moved = false;
  zx::KillTimer(m_hwnd, kSlideTimer);
  zx::KillTimer(m_hwnd, kSettleTimer);
  m_settleTicks = 0;
  m_sliding = false;
  m_window->Show(kShowHide);
  m_window->Enable(true);
  // The kind stays: further reports of the same kind leave it closed, only
  // a change (a result after progress) brings it back.
  bool exitLater;
  {
    std::lock_guard lock(Report().lock);
    exitLater = Report().exitLater;
  }
  if (exitLater && m_app.Manager().IsIdle() == 1) m_app.DoExitApp();
}

// ---- Questions ----

void CTrayFace::Tell(const std::wstring& text) {
  if (!m_canAsk) return;
  const bool enabled = m_menuEnabled;
  m_menuEnabled = false;
  ShowMessageBox(text, UploadString(5), kMbOk | kMbIconInformation);
  m_menuEnabled = enabled;
}

bool CTrayFace::AskYesNo(const std::wstring& text, bool secondDefault) {
  if (!m_canAsk) return false;
  const uint32_t style = kMbYesNo | kMbIconQuestion | (secondDefault ? kMbDefaultButton2 : 0);
  return ShowMessageBox(text, UploadString(5), style) == zx::kIdYes;
}

int CTrayFace::RunLostFiles(const std::vector<std::wstring>& lines) {
  if (!m_canAsk) return 2;
  DialogTemplate t;
  std::string error;
  if (!t.Parse(kLostFilesDialog, &error)) return 2;
  m_menuEnabled = false;
  auto proc = [this, &lines](zx::Hwnd dialog, uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
    Dialog* d = Dialog::FromHandle(dialog);
    switch (message) {
      case WM_INITDIALOG: {
        m_dialog = dialog;
        if (!d) return 1;
        d->CentreOnDesktop();
        d->SetCloseItem(CloseItem::Removed);  // answered by its buttons only
        d->SetBigIcon(zx::ProgramFolder() / "ui" / "tray113.png");
        const zx::Hwnd list = d->Item(kIdLostList);
        int width = 350;
        for (size_t i = 0; i < lines.size(); ++i) {
          ctl::ListInsert(list, static_cast<int>(i), lines[i]);
          width = std::max(width, ctl::ListTextExtent(list, lines[i]));
        }
        ctl::ListSetColumnWidth(list, width);
        if (Window* top = d->TopWindow()) top->SetZOrder(kZTopmost);
        return 1;
      }
      case zx::vortal::WM_COMMAND: {
        const int id = static_cast<int>(wParam & 0xFFFF);
        if (id == kIdRetry) {
          m_menuEnabled = true;
          d->End(4);
          uintptr_t w = 0;
          intptr_t l = 0;
          {
            std::lock_guard lock(Report().lock);
            Report().lastPercent = 0;
            w = Report().wParam;
            l = Report().lParam;
          }
          zx::PostMessage(m_hwnd, WM_PACKAGED, w, l);
          return 1;
        }
        if (id == kIdCancelOrder) {
          m_menuEnabled = true;
          d->End(2);
          return 1;
        }
        return 0;
      }
      case zx::vortal::WM_QUERYENDSESSION:
        zx::DebugOutput(L"WM_QUERYENDSESSION");
        d->End(3);
        return 1;
      case zx::vortal::WM_ENDSESSION:
        zx::DebugOutput(L"WM_ENDSESSION");
        return 1;
      default:
        return 0;
    }
  };
  const int result = Dialog::RunModal(t, nullptr, proc);
  m_dialog = nullptr;
  m_menuEnabled = true;
  return result == 4 || result == 2 || result == 3 ? result : 2;
}

// ---- The tray icon and its menu ----

void CTrayFace::MakeTrayIcon() {
  if (m_iconAdded || !m_hwnd) return;
  m_frames.clear();
  for (int id : kFrameIds) m_frames.push_back(zx::ProgramFolder() / "ui" / ("tray" + std::to_string(id) + ".png"));
  m_frame = 0;
  if (m_tip.empty()) m_tip = UploadString(5);
  TrayIconData d;
  d.window = m_hwnd;
  d.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_hwnd));
  d.flags = kTrayMessage | kTrayIcon | kTrayTip;
  d.callbackMessage = WM_TRAY_NOTIFY;
  d.image = Ref<Image>::Adopt(Image::FromFile(m_frames[0]));
  d.tip = m_tip.substr(0, kTrayTipLength);
  // A missing picture still gives an icon to click: the tip and menu work.
  if (!d.image) d.image = Ref<Image>::Adopt(Image::CreateBlank(16, 16, 0xFF2F7FD0));
  m_iconAdded = NotifyTrayIcon(kTrayAdd, d);
  zx::SetTimer(m_hwnd, kFrameTimer, TimerMs(300));

  m_menuUi = Ref<Ui>::Adopt(Ui::LoadText(kMenuLayout, "traymenu.xml"));
  if (!m_menuUi) return;
  Ref<Control> root = Ref<Control>::Adopt(m_menuUi->Root());
  m_menu = FindIn(root.get(), L"menu_Tray");
  if (!m_menu) return;
  auto add = [&](intptr_t value, int text, uint32_t flags) {
    // Named, so that tools that list the screen's controls see the items.
    const std::wstring name = L"item_" + std::to_wstring(value);
    Ref<Control> item =
        Ref<Control>::Adopt(m_menu->MenuCreateItem(name.c_str(), UploadString(text), L"", L"", flags));
    item->SetItemValue(value);
    m_menu->MenuInsertItem(item.get());
    return item;
  };
  add(kCmdViewHistory, 1, 0);
  add(kCmdOpenHost, 2, 0);
  m_separatorCancel = add(kSeparatorCancel, 0, kMenuItemSeparator);
  m_itemCancel = add(kCmdCancel, 3, 0);
  m_separatorExit = add(kSeparatorExit, 0, kMenuItemSeparator);
  add(kCmdExit, 4, 0);
}

void CTrayFace::RemoveTrayIcon() {
  if (!m_iconAdded) return;
  TrayIconData d;
  d.window = m_hwnd;
  d.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_hwnd));
  NotifyTrayIcon(kTrayDelete, d);
  m_iconAdded = false;
  if (m_hwnd) zx::KillTimer(m_hwnd, kFrameTimer);
}

void CTrayFace::NextFrame() {
  if (!m_iconAdded || m_frames.empty()) return;
  m_frame = (m_frame + 1) % static_cast<int>(m_frames.size());
  Ref<Image> image = Ref<Image>::Adopt(Image::FromFile(m_frames[static_cast<size_t>(m_frame)]));
  if (!image) return;
  TrayIconData d;
  d.window = m_hwnd;
  d.id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_hwnd));
  d.flags = kTrayIcon;
  d.image = image;
  NotifyTrayIcon(kTrayModify, d);
}

void CTrayFace::PrepareMenu() {
  if (!m_menu) return;
  m_menu->MenuRemoveItem(m_itemCancel.get());
  m_menu->MenuRemoveItem(m_separatorCancel.get());
  if (m_app.Manager().Uploader().CanCancel() == 0) return;
  // Back before the exit's separator, with its own before it.
  for (size_t i = 0; i < m_menu->ChildCount(); ++i) {
    Ref<Control> item = Ref<Control>::Adopt(m_menu->ChildAt(i));
    if (item.get() != m_separatorExit.get()) continue;
    m_menu->MenuInsertItem(m_separatorCancel.get(), static_cast<int>(i));
    m_menu->MenuInsertItem(m_itemCancel.get(), static_cast<int>(i) + 1);
    break;
  }
}

std::vector<intptr_t> CTrayFace::MenuValues() const {
  std::vector<intptr_t> values;
  if (!m_menu) return values;
  for (size_t i = 0; i < m_menu->ChildCount(); ++i) {
    Ref<Control> item = Ref<Control>::Adopt(m_menu->ChildAt(i));
    if (item) values.push_back(item->ItemValue());
  }
  return values;
}

void CTrayFace::ShowMenu() {
  if (!m_menuEnabled || m_menuShown || !m_menu) return;
  ScreenPoint at;
  if (!GetCursorPos(&at)) TrayEventPoint(&at.x, &at.y);
  PrepareMenu();
  m_menuShown = true;
  intptr_t chosen = -1;
  const bool picked = m_menu->MenuTrack(m_window, at.x, at.y, kMenuAlignRight, &chosen);
  m_menuShown = false;
  if (picked) Command(chosen);
}

void CTrayFace::Command(intptr_t command) {
  switch (command) {
    case kCmdViewHistory:
      ViewHistory();
      break;
    case kCmdOpenHost:
      OpenHost();
      break;
    case kCmdCancel:
      m_menuEnabled = false;
      if (AskYesNo(UploadString(7), false)) m_app.Manager().CancelCurrentOrder();
      m_menuEnabled = true;
      break;
    case kCmdExit:
      zx::DebugOutput(L"get a exit command");
      m_menuEnabled = false;
      if (!m_app.Uploading() || AskYesNo(UploadString(6), false)) m_app.QuitNow();
      m_menuEnabled = true;
      break;
    default:
      break;
  }
}

zx::Hwnd CTrayFace::HostWindow() const {
  const AppConfig& c = AppSettings();
  if (c.appClass.empty() && c.appCaption.empty()) return nullptr;
  zx::Hwnd host = zx::FindWindow(c.appClass.empty() ? nullptr : c.appClass.c_str(),
                                 c.appCaption.empty() ? nullptr : c.appCaption.c_str());
  return host == m_hwnd ? nullptr : host;
}

fs::path CTrayFace::HostProgram() const {
  const std::wstring parent = zx::FromPath(zx::ProgramFolder().parent_path());
  const std::optional<std::wstring> joined = zx::JoinBelow(parent, AppSettings().appName);
  if (!joined) return {};
  return zx::ProgramPath(*joined);
}

void CTrayFace::StartHost() {
  const fs::path program = HostProgram();
  std::error_code ec;
  // Nothing to start: the person is told rather than left waiting.
  if (program.empty() || !fs::is_regular_file(program, ec)) {
    Tell(HostMissingText());
    return;
  }
  zx::StartProcess({zx::FromPath(program)}, program.parent_path());
}

void CTrayFace::ViewHistory() {
  if (zx::Hwnd host = HostWindow()) {
    zx::PostMessage(host, WM_SHOW_HISTORY, 0, 0);
    return;
  }
  StartHost();
}

void CTrayFace::OpenHost() {
  if (zx::Hwnd host = HostWindow()) {
    zx::PostMessage(host, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    return;
  }
  StartHost();
}

// ---- Messages ----

intptr_t CTrayFace::TrayProc(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
  *handled = true;
  switch (message) {
    case zx::WM_TIMER:
      if (wParam == kMenuTimer) {
        zx::KillTimer(m_hwnd, kMenuTimer);
        ShowMenu();
      } else if (wParam == kFrameTimer) {
        NextFrame();
      } else if (wParam == kSlideTimer) {
        SlideTick();
      } else if (wParam == kSettleTimer) {
        SettleTick();
      } else {
        *handled = false;
      }
      return 0;
    case WM_TRAY_NOTIFY:
      if (lParam == WM_LBUTTONDOWN) {
        const Application* a = Application::Current();
        zx::SetTimer(m_hwnd, kMenuTimer, (a ? a->DoubleClickTime() : 400) + 2);
      } else if (lParam == WM_LBUTTONDBLCLK) {
        zx::DebugOutput(L"WM_LBUTTONDBLCLK upload");
        zx::KillTimer(m_hwnd, kMenuTimer);
        ViewHistory();
      } else if (lParam == WM_RBUTTONDOWN) {
        ShowMenu();
      }
      return 0;
    case zx::vortal::WM_COMMAND:
      Command(static_cast<intptr_t>(wParam & 0xFFFF));
      return 0;
    case zx::WM_CLOSE:
      // The window manager's close (Alt+F4) is the notice's close button:
      // the window stays for the tray and the uploads.
      OnClose();
      return 0;
    case WM_UPLOAD_BEGIN:
      MakeTrayIcon();
      [[fallthrough]];  // the application keeps its flag
    default:
      *handled = false;
      return m_app.HandleMessage(hwnd, message, wParam, lParam, handled);
  }
}
