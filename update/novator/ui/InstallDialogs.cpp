/*
 * Takes an update from download to result, either through modal dialogs or inside the panel of the
 * update window. Both paths start the host's update task, poll its state from a timer and choose
 * what to show by the state number. RunReadyToInstall repeats its question while the install ends
 * because the product is running. In the panel, Tick calls the display methods, which share the
 * flags running_, downloadShown_ and installShown_ with OnButton, where a click stops or starts
 * the task.
 */
#include <algorithm>

#include "DialogRules.h"
#include "Windows.h"
#include "NovatorConfig.h"
#include "platform/Clock.h"

namespace novator {

namespace ctl = zx::vortal::ctl;
using zx::vortal::BN_CLICKED;
using zx::vortal::WM_COMMAND;

namespace {

constexpr uintptr_t kTimerPoll = 101;


// `keep` owns the subclass and must outlive the bar. If the bar cannot be taken over, the object
// is dropped here and the bar is left without its percentage.
void SubclassPercentBar(std::vector<std::unique_ptr<CSubclass>>& keep, Hwnd bar) {
  auto percent = std::make_unique<CPercentBar>();
  if (percent->Subclass(bar)) keep.push_back(std::move(percent));
}

// A measured button: its text's width by the language rule, one edge fixed.
void Measure(Hwnd button, const std::wstring& text, MeasuredButton kind, bool rightFixed) {
  SetControlWidth(button, MeasuredButtonWidth(kind, TextWidth(text), Host().LanguageBase()), rightFixed);
}

// What an install ended in.
enum class InstallEnd { Done, Again, Failed };

InstallEnd RunInstallProgress();

}  // namespace

// ---- Waiting, restart, result ----

int RunWaitingDialog(Window* owner) {
  // Held by this frame, outside the setup lambda, so the caption painters live until the modal run
  // is over.
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  // -1 is neither button's id, so Tick treats a template that did not load like a refusal to try
  // again.
  if (!LoadTemplate(204, &t, TitleWith(1014))) return -1;
  return Dialog::RunModal(
      t, owner, EndOnCommands({1013, 1000}),
      0, [&](Dialog* d) {
        UseDialogFont(d, t);
        ctl::SetText(d->Item(1011), Text(1010));
        AddCaption(keep, d, 1013, Text(1007));
        AddCaption(keep, d, 1000, Text(1011));
        Measure(d->Item(1000), Text(1011), MeasuredButton::WaitCancel, false);
        CommonSetup(d, owner);
      });
}

int RunRestartDialog(Window* owner) {
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  if (!LoadTemplate(213, &t, TitleWith(1014))) return -1;
  // Escape and the window's close decline the restart, as "Restart later" does.
  auto proc = [end = EndOnCommands({6, 7}, false)](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) -> intptr_t {
    // Tested before `end`, which would swallow command 2 and the close without ending anything,
    // since its closeEnds is false.
    if ((m == WM_COMMAND && CommandId(w) == 2) || m == zx::WM_CLOSE) {
      EndDialog(h, 7);
      return 1;
    }
    return end(h, m, w, l);
  };
  return Dialog::RunModal(
      t, owner, proc,
      0, [&](Dialog* d) {
        UseDialogFont(d, t);
        ctl::SetText(d->Item(1028), Text(1025) + L" " + Text(1043));
        AddCaption(keep, d, 6, Text(1026));
        AddCaption(keep, d, 7, Text(1046));
        Measure(d->Item(7), Text(1046), MeasuredButton::RestartNo, false);
        CommonSetup(d, owner);
        if (Host().Task(TaskSlot::Update) && Host().PackageDownloaded())
          Host().SetCurrentWindow(d->Handle(), kKindOther);
        BringToFront(d);
      });
}

int RunResultDialog(Window* owner, const std::wstring& message) {
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  if (!LoadTemplate(258, &t, TitleWith(1014))) return -1;
  // The icon is set on the template, before the dialog is built from it. The message itself
  // decides: text 1023, shown after a finished install, gets the information icon, any other text
  // the warning.
  for (auto& c : t.controls)
    if (c.id == 1049) c.icon = message == Text(1023) ? L"information" : L"warning";
  return Dialog::RunModal(
      t, owner, EndOnCommands({1}),
      0, [&](Dialog* d) {
        UseDialogFont(d, t);
        CommonSetup(d, owner);
        ctl::SetText(d->Item(1060), message);
        AddCaption(keep, d, 1, Text(1007));
        Host().SetCurrentWindow(d->Handle(), kKindOther);
        BringToFront(d);
      });
}

// ---- Ready to install, install progress ----

void RunReadyToInstall() {
  // Each pass builds the dialog anew and asks again whether the product runs, so its second
  // sentence is current. Only an accepted dialog followed by state 12 leads to another pass.
  for (;;) {
    std::vector<std::unique_ptr<CSubclass>> keep;
    bool accepted = false;
    DialogTemplate t;
    if (!LoadTemplate(256, &t, TitleWith(1014))) return;
    Dialog::RunModal(
        t, nullptr,
        [&accepted](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
          if (m == WM_COMMAND && CommandId(w) == 1056) {
            accepted = true;
            EndDialog(h, -1);
          }
          // Other commands, Escape's included, and the close are swallowed, so 1056 is the only
          // command that ends the dialog.
          return m == WM_COMMAND || m == zx::WM_CLOSE;
        },
        0, [&](Dialog* d) {
          UseDialogFont(d, t);
          CommonSetup(d, nullptr);
          const std::wstring second = IsProductRunning(Host().ProductName(), Host().ProductFolder())
                                          ? FormatOneString(Text(1044), Host().ProductTitle())
                                          : Text(1045);
          ctl::SetText(d->Item(1057), Text(1037) + L" " + second);
          AddCaption(keep, d, 1056, Text(1007));
          d->SetCloseItem(zx::vortal::CloseItem::Removed);
          Host().SetCurrentWindow(d->Handle(), kKindOther);
          BringToFront(d);
        });
    // The order of the test matters: the install starts only if 1056 was pressed.
    if (!accepted || RunInstallProgress() != InstallEnd::Again) return;
  }
}

namespace {

InstallEnd RunInstallProgress() {
  IUpdateTask* task = Host().Task(TaskSlot::Update);
  if (!task) return InstallEnd::Failed;
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  if (!LoadTemplate(257, &t, TitleWith(1014))) return InstallEnd::Failed;
  int outcome = 0;  // the state that ended it
  Dialog::RunModal(
      t, nullptr,
      [&, task](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
        // Closing the window does not leave a running install; the dialog ends itself when the
        // task reaches one of the states below.
        if (m == zx::WM_CLOSE) return 1;
        if (m != zx::WM_TIMER || w != kTimerPoll) return 0;
        const int32_t state = task->GetState();
        if (state == 4) {
          if (Dialog* d = Dialog::FromHandle(h)) {
            d->Show(zx::vortal::kShowNormal);
            ctl::ProgressSet(d->Item(1007), task->GetProgress());
          }
        } else if (state >= 6 && state <= 12) {
          // 6 done; 7 to 10 failed (7 and 10 as well, or the dialog would
          // wait for ever); 11 restart; 12 the product is running.
          zx::KillTimer(h, kTimerPoll);
          // Kept outside the dialog because the end code is -1 for every ending, while the switch
          // below needs the state itself.
          outcome = state;
          EndDialog(h, -1);
        }
        return 1;
      },
      0, [&, task](Dialog* d) {
        UseDialogFont(d, t);
        CommonSetup(d, nullptr);
        ctl::SetText(d->Item(1059), Text(1004));
        SubclassPercentBar(keep, d->Item(1007));
        ctl::ProgressSet(d->Item(1007), 0);
        zx::SetTimer(d->Handle(), kTimerPoll, PeriodMs(10));
        task->Start(1);
        Host().SetCurrentWindow(d->Handle(), kKindOther);
        BringToFront(d);
      });
  switch (outcome) {
    case 6:
      RunResultDialog(nullptr, Text(1023));
      return InstallEnd::Done;
    case 11:
      if (RunRestartDialog(nullptr) == 6) {
        // The quit is only queued, so RestartSystem still runs after it. A declined restart counts
        // as Done too, because the install itself is complete.
        zx::PostQuitMessage(kQuit);
        Host().RestartSystem();
      }
      return InstallEnd::Done;
    case 12:
      // Sends RunReadyToInstall round its loop to ask once more.
      return InstallEnd::Again;
    case 0:
      // No ending state was seen, for instance because the dialog did not open, so no result is
      // shown either.
      return InstallEnd::Failed;
    default:
      RunResultDialog(nullptr, Text(1022));
      return InstallEnd::Failed;
  }
}

}  // namespace

// ---- Progress panel ----

bool CProgressPanel::Create(Hwnd page, Dialog* updateWindow) {
  // False means there is no panel: its template or its window could not be made. updateWindow is
  // borrowed, so it must outlive the panel; it may be null, and each later use tests it first.
  DialogTemplate t;
  if (!LoadTemplate(202, &t)) return false;
  updateWindow_ = updateWindow;
  dialog_ = Ref<Dialog>::Adopt(Dialog::CreateChild(t, page, 0, 0, [this](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    return Proc(h, m, w, l);
  }));
  if (!dialog_) return false;
  Dialog* d = dialog_.get();
  UseDialogFont(d, t);
  // Centred in the page. Its units follow its own font, so it may come out
  // larger than the page: it then takes the page's size, the stop button
  // keeps its margin on the right, and the texts, the bar and the list area
  // give up what is missing.
  const zx::vortal::PixelRect pr = ctl::ClientRect(page), me = ctl::ClientRect(d->Handle());
  // For a panel 420 wide in a page 400 wide, overX is 20, the left edge 0 and the new width 400. A
  // panel that fits has 0 for both and is only centred.
  const int overX = std::max(0, me.Width() - pr.Width()), overY = std::max(0, me.Height() - pr.Height());
  ctl::Move(d->Handle(), std::max(0, (pr.Width() - me.Width()) / 2), std::max(0, (pr.Height() - me.Height()) / 2),
            me.Width() - overX, me.Height() - overY);
  const zx::vortal::PixelRect origin = ctl::WindowRect(d->Handle());
  for (int id : {1008, 1007, 1025, 1013}) {
    const zx::vortal::PixelRect r = ctl::WindowRect(d->Item(id));
    // Both rectangles are in screen coordinates while Move counts from the parent, hence the
    // subtraction. The origin has to be read after the panel itself was moved, or these offsets
    // would be wrong.
    const int x = r.left - origin.left, y = r.top - origin.top;
    if (id == 1025) ctl::Move(d->Item(id), x - overX, y, r.Width(), r.Height());
    else ctl::Move(d->Item(id), x, y, std::max(0, r.Width() - overX), std::max(0, r.Height() - (id == 1013 ? overY : 0)));
  }
  running_ = true;
  SubclassPercentBar(subclasses_, d->Item(1007));
  // The caption starts empty because SetButtonText sets it through button_, together with the
  // width. When the control could not be taken over, button_ is null and SetButtonText does
  // nothing.
  button_ = AddCaption(subclasses_, d, 1025, L"");
  SetButtonText(1008);
  ctl::Show(d->Item(1001), false);
  auto link = std::make_unique<CHyperLinkLabel>(DialogFont());
  if (link->Subclass(d->Item(1001))) {
    link->SetParameters(Host().LanguageLetters());
    std::wstring home = Host().HomePageUrl();
    if (!home.empty()) {
      if (home.size() > 260) home.resize(260);
      link->SetAddress(home, kDefaultHomePageUrl);
      link->SetText(Text(1005));
    }
    subclasses_.push_back(std::move(link));
  }
  // Without a product list its area stays away: an empty frame says nothing.
  ctl::Show(d->Item(1013), false);
  if (IUpdateTask* list = Host().Task(TaskSlot::ProductList)) {
    productList_ = std::make_unique<zx::webview::CWebView>();
    // The area is shown only once the browser exists in it; if Create fails it stays hidden and
    // nothing is loaded.
    if (productList_->Create(d->Item(1013))) {
      ctl::Show(d->Item(1013), true);
      productList_->SetAddress(Property(list, 14, 260) +
                               ProductListQuery(Host().LanguageLetters(), Property(list, 17, 260)));
      productList_->Navigate();
    }
  }
  if (IUpdateTask* task = Host().Task(TaskSlot::Update)) {
    // Without an update task the panel is shown but nothing polls. With one, the first Tick
    // replaces this 1 by the task's own state.
    lastState_ = 1;
    StartTimer();
    task->Start(0);
  }
  d->Show(zx::vortal::kShowNormal);
  return true;
}

// The order matters. Stopping the timer needs the dialog's handle, the product list sits in one of
// the dialog's controls, and the dialog's procedure captures `this`, so the window has to go while
// the members still exist. The subclasses go last because the controls can call them until they
// are destroyed.
CProgressPanel::~CProgressPanel() {
  StopTimer();
  productList_.reset();
  if (dialog_) dialog_->Destroy();
  subclasses_.clear();
}

intptr_t CProgressPanel::Proc(Hwnd, uint32_t m, uintptr_t w, intptr_t) {
  switch (m) {
    case zx::vortal::WM_PAINT:
      if (auto* pc = reinterpret_cast<zx::vortal::PaintContext*>(w)) pc->Fill({0, 0, pc->Width(), pc->Height()}, 0xEFF6F7);
      return 1;
    case zx::WM_TIMER:
      if (w == kTimerPoll) Tick();
      return 1;
    case WM_COMMAND:
      // The low word is the control's id and the high word the notification, so only a click
      // counts, not another notice from the same button.
      if (CommandId(w) == 1025 && ((w >> 16) & 0xFFFF) == BN_CLICKED) OnButton();
      // Escape in the panel is the update window's.
      if (CommandId(w) == zx::vortal::kDialogCancel && updateWindow_)
        zx::PostMessage(updateWindow_->Handle(), WM_COMMAND, w, 0);
      return 1;
    // The window can be destroyed before this object is, for example with its page; the timer and
    // the product list's window are then given up here.
    case zx::WM_DESTROY:
      StopTimer();
      if (productList_) productList_->Destroy();
      return 0;
    case zx::webview::WM_PAGE_REPORT:
      return 1;  // the product list's reports are not used
  }
  return 0;
}

void CProgressPanel::StartTimer() {
  // timer_ is set only when the timer really exists, and StopTimer clears it, so a second stop
  // does nothing.
  if (dialog_ && zx::SetTimer(dialog_->Handle(), kTimerPoll, PeriodMs(10))) timer_ = true;
}

void CProgressPanel::StopTimer() {
  if (timer_ && dialog_) zx::KillTimer(dialog_->Handle(), kTimerPoll);
  timer_ = false;
}

// Caption and width change together. The right edge stays put, so a longer text makes the button
// grow to the left.
void CProgressPanel::SetButtonText(int offset) {
  if (!button_) return;
  button_->SetCaption(Text(offset));
  Measure(dialog_->Item(1025), Text(offset), MeasuredButton::Stop, true);
}

// running_ decides whether a click stops or starts. After a stop the timer goes on, because Tick
// must still see the task reach its ending state and show it. Once FailedDisplay has stopped the
// timer, the next click has to set a new one before it starts the task.
void CProgressPanel::OnButton() {
  IUpdateTask* task = Host().Task(TaskSlot::Update);
  ctl::Invalidate(dialog_->Item(1025));
  if (running_) {
    SetButtonText(1024);
    if (task) task->Stop(0);
    running_ = false;
  } else {
    SetButtonText(1008);
    running_ = true;
    lastState_ = 1;
    StartTimer();
    if (task) task->Start(0);
  }
}

void CProgressPanel::DownloadDisplay() {
  // Tick comes here on each poll in states 1 and 2, and the flag limits the work to the first. It
  // also keeps a late poll after a stop from giving the button its running caption again.
  if (downloadShown_) return;
  downloadShown_ = true;
  if (!running_) {
    SetButtonText(1008);
    running_ = true;
  }
  ctl::SetText(dialog_->Item(1008), Text(1003));
  ctl::Show(dialog_->Item(1007), true);
}

void CProgressPanel::InstallDisplay() {
  if (installShown_) return;
  installShown_ = true;
  // Lets a later download put its own text back. The button is disabled next, so an install cannot
  // be stopped from the panel.
  downloadShown_ = false;
  ctl::Enable(dialog_->Item(1025), false);
  ctl::SetText(dialog_->Item(1008), Text(1004));
  ctl::Show(dialog_->Item(1007), true);
  ctl::ProgressSet(dialog_->Item(1007), 0);
  if (updateWindow_) ctl::Invalidate(updateWindow_->Item(1017));
}

// State 4 turns the window's close item and control 1017 off. Each way out of an install must come
// through here with true, or the update window would stay locked.
void CProgressPanel::SetClosing(bool enabled) {
  if (!updateWindow_) return;
  updateWindow_->SetCloseItem(enabled ? zx::vortal::CloseItem::Enabled : zx::vortal::CloseItem::Disabled);
  ctl::Enable(updateWindow_->Item(1017), enabled);
}

void CProgressPanel::FinishedDisplay() {
  StopTimer();
  downloadShown_ = installShown_ = false;
  // Relies on lastState_: 11 arrives here after a declined restart and gets text 1025, while state
  // 6 gets 1023.
  ctl::SetText(dialog_->Item(1008), Text(lastState_ == 11 ? 1025 : 1023));
  ctl::Show(dialog_->Item(1007), false);
  ctl::Show(dialog_->Item(1025), false);
  SetClosing(true);
}

void CProgressPanel::FailedDisplay() {
  StopTimer();
  downloadShown_ = installShown_ = false;
  // A download that failed says so, and why where it is known; one the
  // person stopped says that, apart from a failed install.
  IUpdateTask* task = Host().Task(TaskSlot::Update);
  // States 8 and 9, and a 12 that was not retried, keep this general text.
  int text = 1022;
  if (lastState_ == 7) {
    const int32_t why = task ? task->GetResult() : kUpdateResultNone;
    text = why == kUpdateResultDamaged ? 1054 : why == kUpdateResultStalled ? 1055 : 1006;
  } else if (lastState_ == 10) {
    text = 1053;
  }
  ctl::SetText(dialog_->Item(1008), Text(text));
  ctl::Show(dialog_->Item(1007), false);
  // InstallDisplay may have disabled the button. It has to come back as the one that starts: after
  // a stop by the person OnButton has already changed it, otherwise running_ is still true and is
  // switched here.
  ctl::Enable(dialog_->Item(1025), true);
  if (running_) {
    SetButtonText(1024);
    running_ = false;
  }
  SetClosing(true);
}

void CProgressPanel::Tick() {
  IUpdateTask* task = Host().Task(TaskSlot::Update);
  if (!task || !dialog_) return;
  // Stored in the member because FinishedDisplay and FailedDisplay choose their text by it. States
  // 2 and 4 first move the bar, then fall through to the display of their phase.
  lastState_ = task->GetState();
  Window* owner = updateWindow_ ? updateWindow_->TopWindow() : nullptr;
  switch (lastState_) {
    case 2:
      ctl::ProgressSet(dialog_->Item(1007), task->GetProgress());
      [[fallthrough]];
    case 1:
      DownloadDisplay();
      break;
    case 4:
      SetClosing(false);
      ctl::ProgressSet(dialog_->Item(1007), task->GetProgress());
      [[fallthrough]];
    case 3:
      InstallDisplay();
      break;
    case 6:
      FinishedDisplay();
      break;
    case 7: case 8: case 9: case 10:
      FailedDisplay();
      break;
    case 11:
      // Timer messages go on arriving while a modal dialog runs. Without this stop a further Tick
      // would find state 11 again and open a second restart dialog.
      StopTimer();
      ctl::ProgressSet(dialog_->Item(1007), 100);
      if (RunRestartDialog(owner) == 6) {
        zx::PostQuitMessage(kQuit);
        Host().RestartSystem();
      } else {
        FinishedDisplay();
      }
      break;
    case 12:
      // Stopped for the same reason as in state 11. Answer 1013 starts the task again with a new
      // timer; any other answer, -1 included, ends as a failure while lastState_ is still 12.
      StopTimer();
      InstallDisplay();
      if (RunWaitingDialog(owner) == 1013) {
        lastState_ = 1;
        StartTimer();
        task->Start(0);
      } else {
        FailedDisplay();
      }
      break;
  }
}

}  // namespace novator
