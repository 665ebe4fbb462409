/*
 * Builds the tabbed window that shows a web page for each task on offer and lets the user start
 * the update or change the schedule. Create makes the frame, BuildTabs adds the tabs with a child
 * dialog each, and PageProc starts a page loading when its dialog is initialised. Page results
 * travel as WM_PAGE_REPORT from the view to the page dialog and on to Proc, which decides when all
 * have reported. Show then brings the window up. Close only hides it and posts the quit code, so
 * Destroy has to follow after the loop. A tab's index is also its page's index in pages_.
 */
#include <algorithm>

#include "DialogRules.h"
#include "Windows.h"

namespace novator {

namespace ctl = zx::vortal::ctl;
using zx::vortal::BN_CLICKED;
using zx::vortal::PixelRect;
using zx::vortal::WM_COMMAND;
using zx::webview::WM_PAGE_REPORT;

namespace {

constexpr uint32_t kExToolWindow = 0x00000080;
constexpr int kTabId = 0;

struct PageKind {
  TaskSlot slot;
  int label;
  int templateId;
};
// The order here is the order of the tabs from left to right; which one opens first is decided at
// the end of BuildTabs.
constexpr PageKind kPages[] = {{TaskSlot::Upgrade, 1017, 207},
                               {TaskSlot::Update, 1015, 208},
                               {TaskSlot::Plugin, 1018, 209},
                               {TaskSlot::Companion, 1042, 216}};

// Plug-in and companion items need their property 20 for the product folder.
bool TabExists(TaskSlot slot) {
  IUpdateTask* task = Host().Task(slot);
  if (!task) return false;
  if (slot == TaskSlot::Plugin || slot == TaskSlot::Companion) {
    const std::wstring folder = Host().ProductFolder();
    // The property is looked up with the product folder as its key, so an item that has nothing
    // for this folder gets no tab.
    return !Property(task, 20, 128, folder.c_str()).empty();
  }
  return true;
}

// Property 14 is the base address and the slot picks the query put after it. The values come from
// the task, so this runs only for slots that got a page.
std::wstring PageAddressFor(TaskSlot slot) {
  IUpdateTask* task = Host().Task(slot);
  const std::wstring base = Property(task, 14, 260);
  const std::wstring letters = Host().LanguageLetters();
  const std::wstring folder = Host().ProductFolder();
  switch (slot) {
    case TaskSlot::Upgrade:
      return base + UpgradeQuery(Property(task, 19, 128), letters);
    case TaskSlot::Update:
      return base + UpdatesQuery(Host().ProductName(), letters, Property(task, 16, 64));
    case TaskSlot::Plugin:
      return base + PluginQuery(letters, Property(task, 20, 128, folder.c_str()), Property(task, 18, 260));
    case TaskSlot::Companion:
      return base + CompanionQuery(letters, Property(task, 20, 128, folder.c_str()));
    case TaskSlot::ProductList:
      break;
  }
  return base;
}

// At least 60 pixels of text plus 10 of margin: a text of 40 gives 70, one of 100 gives 110.
int MeasuredWidth(const std::wstring& text) { return std::max(TextWidth(text), 60) + 10; }

}  // namespace

CUpdateWindow::CUpdateWindow() = default;

CUpdateWindow::~CUpdateWindow() { Destroy(); }

// Returns true at once when the dialog already exists. On success the window is still hidden and
// its pages are loading.
bool CUpdateWindow::Create() {
  if (dialog_) return true;
  DialogTemplate t;
  if (!LoadTemplate(206, &t, TitleWith(1014))) return false;
  // State of an earlier run is cleared, so the window can be created again after Destroy.
  updatesTab_ = -1;
  allReported_ = false;
  updateNowOffered_ = true;
  loaded_ = reports_ = 0;
  dialog_ = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [this](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    return Proc(h, m, w, l);
  }));
  if (!dialog_) return false;
  Dialog* d = dialog_.get();
  UseDialogFont(d, t);
  // Centred with the template's size; moved there once resized to the tabs,
  // keeping that corner (a move before the resize could reach the display
  // after it and take the old size back).
  int left = 0, top = 0;
  const bool placed = CommonPlace(d, nullptr, &left, &top);
  // The buttons and the box show their own texts over empty painters.
  for (int id : {1062, 1017, 1010}) {
    auto painter = std::make_unique<CCaptionButton>(DialogFont());
    // The list keeps the painter alive as long as the control needs it; one that could not be put
    // on is dropped here.
    if (painter->Subclass(d->Item(id))) subclasses_.push_back(std::move(painter));
  }
  ctl::SetText(d->Item(1010), Text(1050));
  // Widths must be final before BuildTabs, which reads the buttons' rectangles to lay out the row
  // below the tabs.
  SetControlWidth(d->Item(1010), MeasuredButtonWidth(MeasuredButton::UpdateNow, TextWidth(Text(1050)), Host().LanguageBase()),
                  true);
  // Hidden until SwitchTab finds the Updates tab selected.
  ctl::Show(d->Item(1010), false);
  ctl::SetText(d->Item(1017), Text(1019));
  SetControlWidth(d->Item(1017), MeasuredWidth(Text(1019)), true);
  d->SetBigIcon(Picture(230));
  // Also sets display_ and the client size, both of which the link placement below depends on.
  BuildTabs();
  if (placed) d->TopWindow()->Move(left, top);
  // A tool window has no taskbar button, which suits a window still loading; Show takes the style
  // off again.
  d->TopWindow()->SetExStyle(kExToolWindow);

  // The info icon and the settings link: bottom left for some languages,
  // else top right beside the tabs.
  const int32_t base = Host().LanguageBase();
  const PixelRect client = ctl::ClientRect(d->Handle());
  const int width = TextWidth(Text(1028)) + (base == 15000 ? 30 : 0);
  const PixelRect link = ctl::WindowRect(d->Item(1053));
  if (base == 16000 || base == 13000) {
    ctl::Move(d->Item(1054), client.left + 10, client.bottom - 22, 17, 17);
    ctl::Move(d->Item(1053), client.left + 32, client.bottom - 22, link.Width(), link.Height());
  } else {
    // Centred in the strip above the pages: with display_.top at 28 the icon's top is (28 - 18) /
    // 2 = 5. The icon is 17 wide and starts 22 before the link, which leaves a gap of 5.
    ctl::Move(d->Item(1054), client.right - width - 22, (display_.top - 18) / 2, 17, 17);
    // Its text ends at the client's right edge; the control does not pass it.
    ctl::Move(d->Item(1053), client.right - width, (display_.top - 17) / 2, std::min(link.Width(), width),
              link.Height());
  }
  // Both links end in OnSettings; they differ only in their text.
  for (auto [id, text] : {std::pair{1053, 1028}, std::pair{1006, 1049}}) {
    auto label = std::make_unique<CHyperLinkLabel>(DialogFont());
    if (label->Subclass(d->Item(id))) {
      label->SetText(Text(text));
      label->SetParameters(Host().LanguageLetters());
      subclasses_.push_back(std::move(label));
    }
  }
  ctl::SetText(d->Item(1062), Text(1047));
  ctl::SetCheck(d->Item(1062), Host().LoadSchedule().mode == kScheduleWeekly);
  // Nothing to wait for: no page was made.
  if (pages_.empty()) allReported_ = true;
  return true;
}

// Works in two passes, because the page dialogs need display_ when they are initialised and
// display_ depends on the largest template. The first pass loads templates and inserts tabs, the
// second creates the dialogs.
void CUpdateWindow::BuildTabs() {
  Dialog* d = dialog_.get();
  tab_ = d->Item(kTabId);
  std::vector<const PageKind*> kinds;
  for (const PageKind& k : kPages)
    if (TabExists(k.slot)) kinds.push_back(&k);
  int index = 0;
  int maxCx = 0, maxCy = 0;
  std::vector<DialogTemplate> templates;
  for (const PageKind* k : kinds) {
    DialogTemplate t;
    // A page whose template fails to load is left out before index moves on, so tabs, pages_ and
    // templates stay in step.
    if (!LoadTemplate(k->templateId, &t)) continue;
    ctl::TabInsert(tab_, index, Text(k->label));
    if (k->slot == TaskSlot::Update) updatesTab_ = index;
    maxCx = std::max(maxCx, t.width);
    maxCy = std::max(maxCy, t.height);
    templates.push_back(std::move(t));
    auto page = std::make_unique<Page>();
    page->slot = k->slot;
    pages_.push_back(std::move(page));
    ++index;
  }
  // The tab control fits the largest page, one dialog unit in.
  int bx, by;
  // Template sizes are in dialog units, a quarter of the base width and an eighth of the base
  // height. With base units of 8 by 16, a page of 200 by 100 units takes 400 by 200 pixels.
  d->BaseUnits(&bx, &by);
  const int h = bx / 4, v = by / 8;
  // Grows the page area to the whole tab control, moves that to the margin, then shrinks it back
  // to learn where the pages go.
  PixelRect r = ctl::TabAdjustRect(tab_, true, {0, 0, maxCx * bx / 4, maxCy * by / 8});
  r = {h, v, h + r.Width(), v + r.Height()};
  display_ = ctl::TabAdjustRect(tab_, false, r);
  ctl::Move(tab_, r.left, r.top, r.Width(), r.Height());

  const PixelRect k = ctl::WindowRect(d->Item(1062)), b = ctl::WindowRect(d->Item(1017));
  const PixelRect now = ctl::WindowRect(d->Item(1010)), second = ctl::WindowRect(d->Item(1006));
  ctl::Move(d->Item(1062), r.left, r.bottom + v, k.Width(), k.Height());
  ctl::Move(d->Item(1006), r.left + k.Width() + 2 * h, r.bottom + 2 * v, second.Width(), second.Height());
  // The button row is placed from the right edge: 1017 outermost, then 1010 one horizontal unit to
  // its left.
  const int buttonsTop = r.bottom + 2 * v + k.Height();
  ctl::Move(d->Item(1017), r.right - b.Width(), buttonsTop, b.Width(), b.Height());
  ctl::Move(d->Item(1010), r.right - now.Width() - b.Width() - h, buttonsTop, now.Width(), now.Height());
  // The window's own frame and caption are the window manager's here: the
  // client area takes the dialog's own margins alone.
  d->Resize(r.right + v, r.bottom + 3 * v + k.Height() + b.Height());

  // The callback holds a bare Page pointer. It stays good because each Page is allocated on its
  // own and pages_ is not changed again before Destroy.
  for (size_t i = 0; i < pages_.size(); ++i) {
    Page* page = pages_[i].get();
    page->dialog = Ref<Dialog>::Adopt(Dialog::CreateChild(
        templates[i], d->Handle(), display_.left, display_.top,
        [this, page](Hwnd ph, uint32_t m, uintptr_t w, intptr_t l) { return PageProc(page, ph, m, w, l); }));
    if (page->dialog) {
      UseDialogFont(page->dialog.get(), templates[i]);
      page->dialog->Show(0);
    }
  }
  // Upgrade is preferred, then Plugin, then Update, else the first tab. With only Update and
  // Plugin present, the second tab opens first.
  int selected = 0;
  auto indexOf = [&](TaskSlot slot) {
    for (size_t i = 0; i < pages_.size(); ++i)
      if (pages_[i]->slot == slot) return static_cast<int>(i);
    return -1;
  };
  if (indexOf(TaskSlot::Upgrade) >= 0) selected = indexOf(TaskSlot::Upgrade);
  else if (indexOf(TaskSlot::Plugin) >= 0) selected = indexOf(TaskSlot::Plugin);
  else if (updatesTab_ >= 0) selected = updatesTab_;
  if (!pages_.empty()) ctl::TabSelect(tab_, selected);
  ctl::SetFont(tab_, DialogFont());
  // Called directly, so the first page appears without depending on a selection notice. With no
  // pages it leaves current_ null.
  SwitchTab();
}

// Handles a page dialog's messages. Item 1008 hosts the web view, and without it nothing here
// applies.
intptr_t CUpdateWindow::PageProc(Page* page, Hwnd h, uint32_t m, uintptr_t w, intptr_t) {
  Dialog* pd = Dialog::FromHandle(h);
  if (!pd || !pd->Item(1008)) return 0;
  switch (m) {
    case zx::vortal::WM_INITDIALOG: {
      page->view = std::make_unique<zx::webview::CWebView>();
      const PixelRect& dr = display_;
      if (page->slot == TaskSlot::Update)
        ctl::Move(h, dr.left - 2, dr.top + 1, dr.Width() + 2, dr.Height() - 1);
      else
        ctl::Move(h, dr.left - 2, dr.top + 2, dr.Width() + 2, dr.Height() - 2);
      const PixelRect c = ctl::ClientRect(h);
      ctl::Move(pd->Item(1008), 0, 0, c.Width(), c.Height());
      const bool created = page->view->Create(pd->Item(1008));
      // Set even when the view could not be created, so that PageAddress can still tell where the
      // page was meant to go.
      page->view->SetAddress(PageAddressFor(page->slot));
      if (created) {
        page->view->Navigate();
      } else {
        // Counted as failed so that the window does not wait for it.
        zx::PostMessage(h, WM_PAGE_REPORT, 0, 0);
      }
      return 1;
    }
    case zx::vortal::WM_PAINT:
      if (auto* pc = reinterpret_cast<zx::vortal::PaintContext*>(w)) pc->Fill({0, 0, pc->Width(), pc->Height()}, 0xFFFFFF);
      return 1;
    case WM_PAGE_REPORT:
      // Passed on unchanged: the window counts 1 as loaded and any other value only as reported.
      if (dialog_) zx::PostMessage(dialog_->Handle(), WM_PAGE_REPORT, w, 0);
      return 1;
    case WM_COMMAND:
      // Escape pressed inside a page is the window's.
      if (CommandId(w) == zx::vortal::kDialogCancel && dialog_) zx::PostMessage(dialog_->Handle(), m, w, 0);
      return 1;
    case zx::WM_DESTROY:
      if (page->view) page->view->Destroy();
      return 0;
  }
  return 0;
}

intptr_t CUpdateWindow::Proc(Hwnd, uint32_t m, uintptr_t w, intptr_t l) {
  switch (m) {
    case WM_PAGE_REPORT:
      // Results of 1, 0 and 1 from three pages give loaded_ 2 and reports_ 3, and the waiting is
      // over although one page failed.
      if (w == 1) ++loaded_;
      if (++reports_ >= static_cast<int>(pages_.size())) allReported_ = true;
      return 1;
    case zx::vortal::WM_NOTIFY: {
      auto* header = reinterpret_cast<zx::vortal::NotifyHeader*>(l);
      if (header && header->from == tab_ && header->code == zx::vortal::TCN_SELCHANGE) SwitchTab();
      return 1;
    }
    case zx::WM_CLOSE:
      if (dialog_ && dialog_->GetCloseItem() == zx::vortal::CloseItem::Enabled) Close();
      return 1;
    case WM_COMMAND:
      // Escape closes the window as its close does, and not while an install runs.
      if (CommandId(w) == zx::vortal::kDialogCancel) {
        if (dialog_ && dialog_->GetCloseItem() == zx::vortal::CloseItem::Enabled) Close();
        return 1;
      }
      if (CommandCode(w) != BN_CLICKED) return 1;
      switch (CommandId(w)) {
        case 1017: Close(); break;
        case 1010: UpdateNow(); break;
        case 1053: case 1006: OnSettings(); break;
        case 1062: OnWeeklyBox(); break;
      }
      return 1;
  }
  return 0;
}

// Hides the page shown before, then shows the selected one, and settles whether the update button
// is visible.
void CUpdateWindow::SwitchTab() {
  if (current_ && current_->dialog) current_->dialog->Show(0);
  const int selection = ctl::TabSelection(tab_);
  // With no Updates tab updatesTab_ is -1, which would match an empty selection of -1; the last
  // test rules that out.
  ctl::Show(dialog_->Item(1010), selection == updatesTab_ && updateNowOffered_ && selection >= 0);
  current_ = selection >= 0 && selection < static_cast<int>(pages_.size()) ? pages_[selection].get() : nullptr;
  if (current_ && current_->dialog) current_->dialog->Show(zx::vortal::kShowNormal);
}

// Puts the progress panel into the Updates page. If the panel cannot be created, the page and the
// button stay as they were and the user can try again.
void CUpdateWindow::UpdateNow() {
  if (updatesTab_ < 0) return;
  Page* page = pages_[updatesTab_].get();
  if (!page->dialog) return;
  panel_ = std::make_unique<CProgressPanel>();
  if (!panel_->Create(page->dialog->Handle(), dialog_.get())) {
    panel_.reset();
    return;
  }
  // The web view's host is only hidden, as the panel takes its place in the same page.
  ctl::Show(page->dialog->Item(1008), false);
  ctl::Show(dialog_->Item(1010), false);
  // Keeps SwitchTab from showing the button again when the user leaves this tab and returns.
  updateNowOffered_ = false;
}

// Starts from the stored record so that its other fields survive. Clearing the box means daily,
// whatever the mode was before.
void CUpdateWindow::OnWeeklyBox() {
  CCheckSchedule record = Host().LoadSchedule();
  record.mode = ctl::IsChecked(dialog_->Item(1062)) ? kScheduleWeekly : kScheduleDaily;
  record.SetNextDate(record.mode);
  record.Save();
}

void CUpdateWindow::OnSettings() {
  // Only an OK has saved anything, so only then is the box brought in line with the stored mode.
  if (RunScheduleSettings(dialog_->TopWindow()) == 1)
    ctl::SetCheck(dialog_->Item(1062), Host().LoadSchedule().mode == kScheduleWeekly);
}

void CUpdateWindow::Close() {
  if (IUpdateTask* task = Host().Task(TaskSlot::Update)) task->Stop(0);
  // The pass that runs the window destroys it once its loop has ended.
  dialog_->Show(zx::vortal::kShowHide);
  zx::PostQuitMessage(kQuit);
}

void CUpdateWindow::Show() {
  if (!dialog_) return;
  Window* w = dialog_->TopWindow();
  w->SetExStyle(0);
  Host().SetCurrentWindow(dialog_->Handle(), kKindOther);
  BringToFront(dialog_.get());
}

// Does nothing on a second call. The panel goes first because it sits in a page and holds a
// pointer to the dialog.
void CUpdateWindow::Destroy() {
  if (!dialog_) return;
  panel_.reset();
  // dialog_ is empty before the window goes, so page handlers called during the teardown find it
  // null and post nothing to it.
  Ref<Dialog> d = std::move(dialog_);
  d->Destroy();
  for (auto& page : pages_) {
    if (page->view) page->view->Destroy();
    page->dialog.Reset();
  }
  pages_.clear();
  current_ = nullptr;
  subclasses_.clear();
}

// Empty when the tab is out of range or its page never got a view.
std::wstring CUpdateWindow::PageAddress(int tab) const {
  if (tab < 0 || tab >= static_cast<int>(pages_.size()) || !pages_[tab]->view) return {};
  return pages_[tab]->view->Address();
}

Hwnd CUpdateWindow::PageHandle(int tab) const {
  if (tab < 0 || tab >= static_cast<int>(pages_.size()) || !pages_[tab]->dialog) return nullptr;
  return pages_[tab]->dialog->Handle();
}

}  // namespace novator
