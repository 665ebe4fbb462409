/*
 * Runs the dialogs around an update check: a modeless window that shows progress while a detached
 * thread works, and modal boxes for the result, a retry, the schedule and a notice that slides up
 * at the screen's edge. Each is built from a numbered template, and the modal runners return -1
 * when theirs cannot be loaded. CSubclass painters attached to the controls must live as long as
 * the dialog, so the checking window holds them in a member and the modal runners in a local
 * vector. Host() supplies the check and the schedule and is told which window is current.
 */
#include <algorithm>
#include <functional>
#include <thread>

#include "DialogRules.h"
#include "Windows.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"

namespace novator {

namespace ctl = zx::vortal::ctl;
using zx::vortal::BN_CLICKED;
using zx::vortal::WM_COMMAND;
using zx::vortal::WM_INITDIALOG;

namespace {

constexpr uintptr_t kTimerAnimation = 100, kTimerSlide = 102, kTimerLifetime = 103;

}  // namespace

// ---- Checking dialog ----

CCheckingDlg::~CCheckingDlg() { Destroy(); }

// Returns true at once when the window already exists. Otherwise it resets cancelled_ and frame_,
// so the same object can be shown again after a Cancel.
bool CCheckingDlg::Create() {
  if (dialog_) return true;
  DialogTemplate t;
  if (!LoadTemplate(201, &t, TitleWith(1040))) return false;
  cancelled_ = false;
  frame_ = 0;
  frames_.Load(Picture(202), 32, 0xECE9D8);
  // The procedure captures this, so the object must not go away before the window; the destructor
  // calls Destroy for that reason.
  dialog_ = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [this](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    return Proc(h, m, w, l);
  }));
  if (!dialog_) return false;
  UseDialogFont(dialog_.get(), t);
  CommonSetup(dialog_.get(), nullptr);
  dialog_->SetBigIcon(Picture(230));
  ctl::SetText(dialog_->Item(1003), Text(1001));
  AddCaption(subclasses_, dialog_.get(), 1000, Text(1008));
  // The animation area paints the current frame.
  struct Frames : CSubclass {
    // Plain back pointer: the owner holds this painter in subclasses_.
    CCheckingDlg* owner;
    intptr_t OnMessage(uint32_t m, uintptr_t w, intptr_t l) override {
      if (m != zx::vortal::WM_PAINT) return Previous(m, w, l);
      if (auto* pc = reinterpret_cast<zx::vortal::PaintContext*>(w)) owner->frames_.Draw(*pc, owner->frame_, 0, 0);
      // Painting is what advances the animation, from 0 to 7 and round to 0 again. The timer
      // merely invalidates the control, so a repaint for another reason also moves it one frame
      // on.
      owner->frame_ = (owner->frame_ + 1) % 8;
      return 1;
    }
  };
  auto frames = std::make_unique<Frames>();
  frames->owner = this;
  if (frames->Subclass(dialog_->Item(1002))) subclasses_.push_back(std::move(frames));
  zx::SetTimer(dialog_->Handle(), kTimerAnimation, PeriodMs(150));
  // With a check already in progress no second thread is started; the window just shows the
  // animation, and run_ keeps what it had.
  if (!Host().Checking()) {
    // Shared by this object and the thread, so the lock and the flag last until both have let go
    // of them.
    auto run = std::make_shared<CheckRun>();
    run_ = run;
    // Never killed: a check that outlives a cancel ends with the process.
    std::thread([run] {
      // Runs without the lock, so that ThreadRunning and Cancel can take it during a long check.
      // The flag is then set under the lock, or a waiter could test it and miss the notification.
      Host().RunCheck();
      std::lock_guard guard(run->lock);
      run->done = true;
      run->ended.notify_all();
    }).detach();
  }
  dialog_->Show(zx::vortal::kShowNormal);
  Host().SetCurrentWindow(dialog_->Handle(), kKindChecking);
  return true;
}

intptr_t CCheckingDlg::Proc(Hwnd h, uint32_t m, uintptr_t w, intptr_t) {
  switch (m) {
    case zx::WM_TIMER:
      // dialog_ is empty while Destroy is at work, since it is moved out before the window goes.
      if (w == kTimerAnimation && dialog_) ctl::Invalidate(dialog_->Item(1002));
      return 1;
    case WM_COMMAND:
      if (CommandId(w) == 1000 && CommandCode(w) == BN_CLICKED) Cancel();
      return 1;
    case zx::WM_CLOSE:
      Cancel();
      return 1;
    case zx::WM_DESTROY:
      zx::KillTimer(h, kTimerAnimation);
      return 0;
  }
  return 0;
}

// Hides the window first, because the wait below can hold this thread for a while. A second call
// returns at once, so the quit message is posted once for each Create.
void CCheckingDlg::Cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (dialog_) dialog_->Show(zx::vortal::kShowHide);
  Host().CancelCheck();
  if (std::shared_ptr<CheckRun> run = run_) {
    std::unique_lock lock(run->lock);
    // The wait gives up the lock so the worker can set done, and returns at once if it is already
    // set. After the time limit the code goes on regardless, and the worker finishes with its own
    // share of CheckRun.
    run->ended.wait_for(lock, zx::Period(5000), [&] { return run->done; });
  }
  Destroy();
  zx::PostQuitMessage(kQuit);
}

void CCheckingDlg::Destroy() {
  if (!dialog_) return;
  // Moved out first, so a call or message arriving during the teardown finds dialog_ empty and
  // does not start a second one. The painters are cleared last, after their controls.
  Ref<Dialog> d = std::move(dialog_);
  zx::KillTimer(d->Handle(), kTimerAnimation);
  d->Destroy();
  subclasses_.clear();
}

bool CCheckingDlg::ThreadRunning() const {
  if (!run_) return false;
  std::lock_guard guard(run_->lock);
  return !run_->done;
}

// ---- Nothing found, retry ----

int RunNothingFound(const std::wstring& message, bool failure) {
  // Declared outside the callback that fills it, so the painters last until RunModal has returned.
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  if (!LoadTemplate(211, &t, Text(1040))) return -1;
  // Changes the template, not the control, so it has to happen before RunModal builds the dialog
  // from it.
  if (failure)
    for (auto& c : t.controls)
      if (c.id == 1049) c.icon = L"warning";
  return Dialog::RunModal(
      t, nullptr, EndOnCommands({1}),
      0, [&](Dialog* d) {
        UseDialogFont(d, t);
        CommonSetup(d, nullptr);
        Host().SetCurrentWindow(d->Handle(), kKindOther);
        // Text ids and control ids are separate ranges: text 1040 is the window title, while
        // control 1040 shows the message.
        ctl::SetText(d->Item(1040), message);
        AddCaption(keep, d, 1, Text(1007));
        d->SetBigIcon(Picture(230));
        BringToFront(d);
      });
}

int RunRetry() {
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  if (!LoadTemplate(212, &t, TitleWith(1014))) return -1;
  // The ids given to EndOnCommands are those of the two buttons captioned below; change them
  // together.
  return Dialog::RunModal(
      t, nullptr, EndOnCommands({6, 7}),
      0, [&](Dialog* d) {
        UseDialogFont(d, t);
        CommonSetup(d, nullptr);
        Host().SetCurrentWindow(d->Handle(), kKindOther);
        ctl::SetText(d->Item(1041), Text(1039));
        AddCaption(keep, d, 6, Text(1026));
        AddCaption(keep, d, 7, Text(1027));
        d->SetBigIcon(Picture(230));
        BringToFront(d);
      });
}

// ---- Schedule settings ----

int RunScheduleSettings(Window* owner) {
  // The choices are kept apart from the record until button 1 copies them in, so leaving by button
  // 2 or by closing saves nothing.
  struct State {
    CCheckSchedule record;
    int32_t mode = 0, option = 0;
  };
  auto state = std::make_shared<State>();
  state->record = Host().LoadSchedule();
  state->mode = state->record.mode;
  state->option = state->record.noticeOption;
  std::vector<std::unique_ptr<CSubclass>> keep;
  DialogTemplate t;
  if (!LoadTemplate(214, &t, Text(1028))) return -1;
  // Pairs of control id and text id. The two often differ by one: control 1029 shows text 1030,
  // and control 1030 shows text 1031.
  static const int kTexts[][2] = {{1032, 1029}, {1029, 1030}, {1030, 1031}, {1061, 1048}, {1031, 1032},
                                  {1033, 1033}, {1035, 1034}, {1036, 1035}, {1, 1007},    {2, 1008}};
  return Dialog::RunModal(
      t, owner,
      [state](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
        if (m == zx::WM_CLOSE) {
          EndDialog(h, -1);
          return 1;
        }
        if (m != WM_COMMAND || CommandCode(w) != BN_CLICKED) return 0;
        switch (CommandId(w)) {
          // Modes do not follow the order of the ids: 1061 stands for mode 2 and 1031 for mode 3.
          // The initial check marks further down must use the same mapping.
          case 1029: state->mode = 0; break;
          case 1030: state->mode = 1; break;
          case 1061: state->mode = 2; break;
          case 1031: state->mode = 3; break;
          case 1035: state->option = 0; break;
          case 1036: state->option = 1; break;
          case 1: {
            CCheckSchedule& r = state->record;
            r.noticeOption = state->option;
            r.mode = state->mode;
            // Needs the new mode in place and must come before Save, so that the date is stored
            // with it. Other modes keep the date they had.
            if (r.mode == kScheduleDaily || r.mode == kScheduleWeekly) r.SetNextDate(r.mode);
            r.Save();
            EndDialog(h, 1);
            break;
          }
          case 2: EndDialog(h, 2); break;
        }
        return 1;
      },
      0, [&](Dialog* d) {
        UseDialogFont(d, t);
        CommonSetup(d, owner);
        for (const auto& [id, text] : kTexts) {
          ctl::SetText(d->Item(id), Text(text));
          // The controls show their own texts; the painters stay empty.
          if (id != 1032 && id != 1033) {
            auto painter = std::make_unique<CCaptionButton>(DialogFont());
            if (painter->Subclass(d->Item(id))) keep.push_back(std::move(painter));
          }
        }
        d->SetBigIcon(Picture(243));
        const int32_t mode = state->record.mode;
        // Mode 1 and values outside 0 to 3 all mark 1030; a notice option other than 1 marks 1035.
        ctl::SetCheck(d->Item(mode == 0 ? 1029 : mode == 2 ? 1061 : mode == 3 ? 1031 : 1030), true);
        ctl::SetCheck(d->Item(state->record.noticeOption == 1 ? 1036 : 1035), true);
      });
}

// ---- Tray notice ----

constexpr uint32_t kExTopmost = 0x00000008, kExToolWindow = 0x00000080, kExNoActivate = 0x08000000;

// The procedure calls init on WM_INITDIALOG to lay out the notice; the callback given to RunModal
// then puts it below the work area and starts the slide timer. When the slide ends, the lifetime
// timer takes over. The result is 1009 for the link and -1 for the close box or a timeout.
int RunTrayNotice(Window* owner) {
  std::vector<std::unique_ptr<CSubclass>> keep;
  int stepsLeft = 0;
  int slideX = 0, slideY = 0;  // where the slide has put it
  Dialog* self = nullptr;
  DialogTemplate t;
  // Named and marked as the program's in task lists and switchers, though it
  // keeps out of the task bar.
  if (!LoadTemplate(215, &t, TitleWith(1014))) return -1;
  // Declared ahead of proc, which captures it by reference, and filled in before RunModal can send
  // a message.
  std::function<void(Dialog*)> init;
  auto proc = [&](Hwnd h, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
    if (m == WM_INITDIALOG) {
      // Sized before it is first shown, so that the display never sees another size.
      if ((self = Dialog::FromHandle(h))) init(self);
      return 1;
    }
    if (m == zx::WM_TIMER && self) {
      Window* win = self->TopWindow();
      if (w == kTimerSlide) {
        if (stepsLeft > 0) {
          --stepsLeft;
          // From where it was put, not from where the display last said it
          // was: under a window manager that answer lags behind the moves.
          --slideY;
          // Only the position handed to the window is held at 0 or above; slideY itself goes on
          // counting down.
          win->Move(slideX, std::max(0, slideY));
          // X11 has no task bar window to stand behind.
          win->SetZOrder(zx::vortal::kZTopmost);
        } else {
          // The first tick after the last step ends the slide, enables the window and gives the
          // notice 60 seconds to live.
          zx::KillTimer(h, kTimerSlide);
          win->Enable(true);
          zx::SetTimer(h, kTimerLifetime, PeriodMs(60000));
        }
        const zx::vortal::PixelRect c = ctl::ClientRect(h);
        if (Hwnd back = self->Item(-1)) ctl::Move(back, 0, 0, c.Width(), c.Height());
      } else if (w == kTimerLifetime) {
        zx::KillTimer(h, kTimerLifetime);
        EndDialog(h, -1);
      }
      return 1;
    }
    if (m == WM_COMMAND) {
      if (CommandId(w) == 1009 && CommandCode(w) == BN_CLICKED) EndDialog(h, 1009);
      else if (CommandId(w) == 1055) EndDialog(h, -1);
      return 1;
    }
    // Swallowed, so a close request does not end the notice; the link, the close box and the
    // lifetime timer do.
    if (m == zx::WM_CLOSE) return 1;
    if (m == zx::WM_DESTROY) {
      // The notice can end during either phase, so both timers are stopped.
      zx::KillTimer(h, kTimerSlide);
      zx::KillTimer(h, kTimerLifetime);
    }
    return 0;
  };
  init = [&](Dialog* d) {
    UseDialogFont(d, t);
    d->SetBigIcon(Picture(230));
    // A notice, as the desktop knows one: on top and out of the task bar.
    if (Window* top = d->TopWindow()) {
      top->SetExStyle(top->ExStyle() | kExToolWindow | kExTopmost | kExNoActivate);
      top->SetZOrder(zx::vortal::kZTopmost);
    }
    ctl::SetFont(d->Item(1048), BoldDialogFont());
    ctl::SetText(d->Item(1048), Host().ProductTitle());
    ctl::SetText(d->Item(1039), Text(1037));
    // Statics in the notice's own grey.
    for (int id : {1048, 1039}) {
      struct Grey : CSubclass {
        intptr_t OnMessage(uint32_t m, uintptr_t w, intptr_t l) override {
          if (m != zx::vortal::WM_PAINT) return Previous(m, w, l);
          auto* pc = reinterpret_cast<zx::vortal::PaintContext*>(w);
          if (pc) {
            // Uses the control's own font, which is how the bold font set on 1048 reaches the
            // screen.
            pc->SetFont(ctl::Font(Handle()));
            pc->SetTextColor(0x3E454B);
            pc->DrawWrapped({0, 0, pc->Width(), pc->Height()}, ctl::Text(Handle()));
          }
          return 1;
        }
      };
      auto grey = std::make_unique<Grey>();
      if (grey->Subclass(d->Item(id))) keep.push_back(std::move(grey));
    }
    auto link = std::make_unique<CHyperLinkLabel>(DialogFont());
    if (link->Subclass(d->Item(1009))) {
      link->SetText(Text(1036));
      link->SetParameters(Host().LanguageLetters());
      keep.push_back(std::move(link));
    }
    // The 242 and 98 return in the layout below, in the slide's start position and in its step
    // count; change them together.
    d->Resize(242, 98);
    // Starts at 224 and is 13 wide, so it ends at 237 and leaves 5 on the right, the same as above
    // it.
    ctl::Move(d->Item(1055), 242 - 18, 5, 13, 11);
    // The message wraps onto a second line and the link follows it, both as
    // wide as the picture leaves them, so that neither is cut.
    {
      int textW = 0, lineH = 0;
      zx::vortal::PaintContext(nullptr, 0, 0, DialogFont()).Measure(L"Ag", &textW, &lineH);
      const zx::vortal::PixelRect message = ctl::WindowRect(d->Item(1039));
      // Leaves a margin of 8 on the right: a message starting at 60 gets 242 - 60 - 8 = 174.
      const int width = 242 - message.left - 8;
      ctl::Move(d->Item(1039), message.left, message.top, width, 2 * lineH);
      ctl::Move(d->Item(1009), message.left, message.top + 2 * lineH + 2, std::min(width, TextWidth(Text(1036)) + 2),
                lineH + 2);
    }
    struct CloseBox : CSubclass {
      intptr_t OnMessage(uint32_t m, uintptr_t w, intptr_t l) override {
        if (m != zx::vortal::WM_PAINT) return Previous(m, w, l);
        if (auto* pc = reinterpret_cast<zx::vortal::PaintContext*>(w))
          DrawTransparentBitmap(*pc, {0, 0, pc->Width(), pc->Height()}, Picture(240), {0, 0, 14, 12}, 0x000000);
        return 1;
      }
    };
    auto box = std::make_unique<CloseBox>();
    if (box->Subclass(d->Item(1055))) keep.push_back(std::move(box));
  };
  const int result = Dialog::RunModal(t, owner, proc, 0, [&](Dialog* d) {
    const zx::ScreenRect work = zx::GetDesktopFacts().workArea;
    slideX = work.right - 242;
    // Starts with its top edge on the bottom of the work area, hence outside it.
    slideY = work.bottom;
    d->TopWindow()->Move(slideX, slideY);
    d->TopWindow()->SetZOrder(zx::vortal::kZTopmost);
    // One step per pixel of height: with a work area bottom of 1040 the notice comes to rest at
    // 942, fully in view.
    stepsLeft = 98;
    // Disabled while it moves; the slide's last tick enables it again.
    d->TopWindow()->Enable(false);
    zx::SetTimer(d->Handle(), kTimerSlide, PeriodMs(10));
    Host().SetTrayNoticeWindow(d->Handle());
    Host().SetCurrentWindow(d->Handle(), kKindTrayNotice);
  });
  // The handle is no longer valid once the dialog has ended, so Host() must not keep it.
  Host().SetTrayNoticeWindow(nullptr);
  return result;
}

}  // namespace novator
