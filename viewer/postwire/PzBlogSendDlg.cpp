// The send dialog: the picture, a text box with its counter, the follow box
// and a worker that posts. The worker holds its own job; a dialog taken down
// while it posts aborts the post and leaves the worker to the frame, and the
// worker never touches the dialog.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "blog/PzBlogDialogs.h"
#include "blog/PzBlogFrame.h"
#include "edit/UiBlocks.h"
#include "platform/vortal/Image.h"
#include "uilayer/ImgThumb.h"
#include "platform/Folders.h"
#include "platform/vortal/Events.h"
#include "viewer/VistellePage.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {
constexpr wchar_t kLayout[] = L"ViewPic_MicBlogLogin2.xml";
constexpr size_t kLimit = 130;
constexpr size_t kBoxChars = 259;
}  // namespace

// Up to and including the limit the "left" pattern is used: 100 characters give 30, 130 give 0.
// From 131 on the "over" pattern counts up from 1. A pattern without "%d" is shown unchanged.
std::wstring BlogCounterText(size_t n, const std::wstring& left, const std::wstring& over) {
  // The pattern is a table's text: only its "%d" is filled in, never used as a format.
  std::wstring text = n <= kLimit ? left : over;
  if (const size_t at = text.find(L"%d"); at != std::wstring::npos)
    text.replace(at, 2, std::to_wstring(n <= kLimit ? kLimit - n : n - kLimit));
  return text;
}

// Shared by the dialog and the thread's own lambda, so it lasts until both let go. The thread in
// it must be joined or moved out before that: destroying a joinable std::thread ends the process.
struct CPzBlogSendDlg::Job {
  CPzBlogFrame* frame = nullptr;  // outlives the worker: it joins the ones it adopts
  std::wstring picture, text;
  bool follow = true;
  zx::Hwnd notify = nullptr;
  std::thread worker;
};

// The frames of "UI/webloading.psd" and the timer that moves them on.
struct CPzBlogSendDlg::Busy : IPzLoadingTickSink {
  explicit Busy(CPzBlogSendDlg* dialog) : owner(dialog), anim(L"UI/webloading.psd") { anim.SetTickSink(this); }
  ~Busy() {
    // Stopped and detached before anim is destroyed, since a tick writes to the owner and draws
    // through it.
    anim.Stop();
    anim.SetTickSink(nullptr);
  }
  int OnLoadingTick() override {
    const int frames = anim.GetFrameCount();
    // Wraps to the first frame after the last: with 12 frames, 11 is followed by 0. The check
    // above keeps the remainder from dividing by zero.
    if (frames > 0) owner->busyFrame_ = (owner->busyFrame_ + 1) % frames;
    owner->ShowBusyFrame();
    return 1;
  }
  CPzBlogSendDlg* owner;
  CPzLoadingAnim anim;
};

CPzBlogSendDlg::CPzBlogSendDlg(CPzBlogFrame* frame) : CVistelleBlogDlgBase(kLayout, frame) {}

CPzBlogSendDlg::~CPzBlogSendDlg() {
  // Needed when Run gave up before a window existed: TakeDown then comes from the base destructor,
  // where the virtual call no longer reaches this class's OnDestroy.
  busy_.reset();
  if (notify_) zx::DestroyWindow(notify_);
}

void CPzBlogSendDlg::ShowBusyFrame() {
  if (!loadingImage_ || !busy_) return;
  Ref<zx::vortal::Image> image = Ref<zx::vortal::Image>::Adopt(MakeEngineImage(busy_->anim.GetFrame(busyFrame_)));
  if (image) loadingImage_->SetImage(image.get());
}

void CPzBlogSendDlg::OnCreate() {
  CVistelleBlogDlgBase::OnCreate();
  if (Ref<Control> nick = Find(L"_txtNickName")) {
    const std::wstring name = frame_ ? frame_->GetBlogNickName() : std::wstring();
    nick->SetText((name + Text("IDD_BLOG_WELCOME", L" ，欢迎你")).c_str());
  }
  if (Ref<Control> image = Find(L"_imgFile"); image && !picture_.empty()) image->SetImageFile(zx::ToPath(picture_));
  ShowCounter(0);  // the layout's own is in one language only
  if (Ref<Control> check = Find(L"_chkAttent")) check->SetChecked(true);
  follow_ = true;
  // The animation is optional. If the panel, its layout or the image is absent, the pointers stay
  // null and the later steps skip them, while posting still works.
  if (Ref<Control> panel = Find(L"_pnlloading"); panel && host_) {
    loadingUi_ = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(L"PageOrderEmbedWeb2.xml"));
    if (loadingUi_) {
      if (panel->InsertUi(loadingUi_.get())) loading_ = Ref<Control>::Adopt(loadingUi_->Root());
      if (loading_) {
        loading_->Hide();
        Ref<Control> label = Ref<Control>::Adopt(loading_->Find(L"_loading"));
        if (label) label->SetText(Text("IDD_BLOG_LOADING_TEXT", L"正在发布到微博...").c_str());
        loadingImage_ = Ref<Control>::Adopt(loading_->Find(L"image_loading"));
      }
    }
  }
  // Created on the dialog's thread, so the worker's posted message is handled there by the nested
  // loop and OnWorkerDone may touch the controls.
  notify_ = zx::CreateMessageWindow(L"BlogSendNotify", L"", [this](zx::Hwnd, uint32_t message, uintptr_t,
                                                                   intptr_t) -> intptr_t {
    if (message == WM_BLOG_SENT || message == WM_BLOG_SEND_FAILED) OnWorkerDone(message == WM_BLOG_SENT);
    return 0;
  });
}

void CPzBlogSendDlg::BindControls() {
  CVistelleBlogDlgBase::BindControls();
  using namespace zx::vortal;
  Bind(L"_edtDesc", kEvTextChanged, [this](EventParam*) { OnTextChanged(); });
  Bind(L"_btnLogout", kEvClick, [this](EventParam*) {
    // No log-out call is made here: the code takes ShareToBlog back to the log-in dialog, whose
    // LoginAttempt logs out before it logs in.
    endCode_ = kBlogLogout;
    Close();
  });
  Bind(L"_chkAttent", kEvClick, [this](EventParam*) { follow_ = !follow_; });
  Bind(L"_btnSend", kEvClick, [this](EventParam*) { StartSending(); });
}

void CPzBlogSendDlg::OnTextChanged() {
  Ref<Control> box = Find(L"_edtDesc");
  if (!box) return;
  std::wstring text = box->Text();
  // Counts the text before the cut: 300 characters show as 170 over the limit, while text_ keeps
  // the first 259.
  ShowCounter(text.size());
  if (text.size() > kBoxChars) text.resize(kBoxChars);
  text_ = text;
}

void CPzBlogSendDlg::ShowCounter(size_t characters) {
  if (Ref<Control> counter = Find(L"_txtLimitNum"))
    counter->SetText(BlogCounterText(characters, Text("IDD_BLOG_CHARS_LEFT", L"你还可以输入%d个字"),
                                     Text("IDD_BLOG_CHARS_OVER", L"已超出%d个字"))
                         .c_str());
}

void CPzBlogSendDlg::StartSending() {
  endCode_ = kBlogSendClicked;
  if (loading_) {
    loading_->Show();
    if (!busy_) {
      busy_ = std::make_unique<Busy>(this);
      // The first frame shown is where the clock stands in the animation.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
      busy_->anim.GetFrame(0);
      const int frames = std::max(1, busy_->anim.GetFrameCount());
      // The clock picks one of 20 steps, then the remainder fits it to the animation: 1234 ms
      // gives 14, which is frame 2 of 12. The count is at least 1, so the remainder is defined.
      busyFrame_ = static_cast<int>(ms.count() % 20) % frames;
    }
    busy_->anim.Start(0);
    ShowBusyFrame();
  }
  if (job_ || !frame_) return;  // one post at a time
  // Joins the workers of earlier dialogs and lifts their abort before the new thread starts;
  // otherwise the new post could meet the old abort.
  frame_->PrepareSend();
  auto job = std::make_shared<Job>();
  // Everything the worker needs is copied now, so typing or clicking the follow box during the
  // post does not change it.
  job->frame = frame_;
  job->picture = picture_;
  job->text = text_;
  job->follow = follow_;
  job->notify = notify_;
  job_ = job;
  job->worker = std::thread([job]() {
    // The outcome of following is ignored: the post goes ahead either way, and its result alone
    // decides the message.
    if (job->follow) job->frame->FollowOfficialBlog();
    const int sent = job->frame->Send(job->picture.c_str(), job->text.c_str());
    // A window already gone takes nothing: the post fails quietly.
    zx::PostMessage(job->notify, sent ? WM_BLOG_SENT : WM_BLOG_SEND_FAILED, 0, 0);
  });
}

void CPzBlogSendDlg::StopLoading() {
  if (busy_) busy_->anim.Stop();
  if (loadingImage_) loadingImage_->SetImage(nullptr);
  if (loading_) loading_->Hide();
}

void CPzBlogSendDlg::OnWorkerDone(bool sent) {
  if (job_) {
    job_->worker.join();  // it has posted: it ends now
    // Cleared before the failure message, so that the person can press Send again; StartSending
    // refuses while job_ is set.
    job_.reset();
  }
  StopLoading();
  if (sent) {
    // Makes ShareToBlog show the result dialog. After a failure this dialog stays open with its
    // text, and its code remains kBlogSendClicked.
    endCode_ = kBlogDone;
    Close();
  } else {
    ShowMessage("IDD_BLOG_SEND_FAILED", L"发送失败！", "IDD_BLOG_SEND_CAPTION", L"发送提示");
  }
}

void CPzBlogSendDlg::OnDestroy() {
  CVistelleBlogDlgBase::OnDestroy();
  if (notify_) {
    // Goes before the worker is handed over, so a result arriving from now on finds no dialog to
    // call.
    zx::DestroyWindow(notify_);
    notify_ = nullptr;
  }
  if (job_) {
    // The thread is moved out because the worker may hold the last reference to the Job: a
    // joinable thread still inside would then be destroyed from its own thread.
    if (frame_) frame_->AdoptWorker(std::move(job_->worker));
    job_.reset();
  }
  // Ends the ticks before the image control they draw into is released.
  busy_.reset();
  loadingImage_.Reset();
  if (loading_) {
    if (Ref<Control> parent = Ref<Control>::Adopt(loading_->Parent())) parent->RemoveChild(loading_.get());
    loading_.Reset();
  }
}

CPzBlogResultDlg::CPzBlogResultDlg(CPzBlogFrame* frame) : CVistelleBlogDlgBase(L"ViewPic_MicBlogLogin3.xml", frame) {}

void CPzBlogResultDlg::BindControls() {
  CVistelleBlogDlgBase::BindControls();
  Bind(L"_btnOk", zx::vortal::kEvClick, [this](EventParam*) {
    endCode_ = kBlogDone;
    Close();
  });
  Bind(L"_btnOpenMicBolg", zx::vortal::kEvClick, [this](EventParam*) {
    // The dialog stays open behind the profile page, and OK can still change the code afterwards.
    // ShareToBlog does not look at this dialog's answer.
    endCode_ = kBlogOpenProfile;
    if (DialogWindow()) DialogWindow()->SetZOrder(zx::vortal::kZBottom);
    if (frame_) frame_->OpenBlogProfile();
  });
}
