/*
 * Runs the whole share sequence in one blocking call: the log-in dialog, the send dialog, then the
 * result dialog, with a log-out in the send dialog starting it over. The other calls go to one
 * client object, which the dialogs and the posting threads reach through the frame. Threads left
 * behind by a closing send dialog wait in orphans_ and are joined before the next post or at
 * destruction, so none of them outlives the client it uses.
 */
#include "blog/PzBlogFrame.h"

#include <filesystem>

#include "blog/PzBlogDialogs.h"
#include "platform/Folders.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "viewer/VistellePage.h"

CPzBlogFrame::CPzBlogFrame(const VistelleBlogContext& context)
    : host_(context.host), checkNetwork_(context.checkNetwork), client_(new CPzBlogClient(context.host)) {
  settings_.SetFile(context.settingsFile.c_str());
}

CPzBlogFrame::~CPzBlogFrame() {
  // Aborting first keeps the joins short; the client goes last because a worker may still be
  // inside one of its calls.
  client_->AbortSends();
  for (std::thread& worker : orphans_) worker.join();
  client_->Release();
}

void CPzBlogFrame::AdoptWorker(std::thread worker) {
  // Aborts but does not join, so the closing dialog is not held up; PrepareSend or the destructor
  // joins later.
  client_->AbortSends();
  orphans_.push_back(std::move(worker));
}

void CPzBlogFrame::PrepareSend() {
  // Every adopted worker was aborted: they end at once.
  for (std::thread& worker : orphans_) worker.join();
  orphans_.clear();
  // Only after the joins: lifted earlier, the abort could miss a worker that is still posting.
  client_->ResetSends();
}

int CPzBlogFrame::CheckNetwork() { return checkNetwork_ ? checkNetwork_() : 0; }

int CPzBlogFrame::BlogLogin(const wchar_t* account, const wchar_t* password, std::wstring* error) {
  return client_->Login(account ? account : L"", password ? password : L"", error);
}
int CPzBlogFrame::BlogLogout() { return client_->Logout(); }
std::wstring CPzBlogFrame::GetBlogNickName() { return client_->GetNickName(); }
int CPzBlogFrame::OpenBlogProfile() { return client_->OpenProfile(); }
int CPzBlogFrame::FollowOfficialBlog() { return client_->FollowOfficial(); }

int CPzBlogFrame::Send(const wchar_t* picturePath, const wchar_t* text) {
  std::wstring words = text ? text : L"";
  if (words.empty()) words = L"分享图片";
  return client_->SendTextAndPicture(words, picturePath ? picturePath : L"");
}

void CPzBlogFrame::ShareToBlog() {
  bool afterLogout = false;
  int sendResult = 0;
  while (true) {
    CPzBlogLoginDlg login(this);
    login.SetAfterLogout(afterLogout);
    // Closed after an attempt that failed, the dialog still answers "tried":
    // the person gave up on logging in, and a send dialog without a log-in
    // could only fail.
    if (login.DoModal() != kBlogLoginTried || !client_->LoggedIn()) return;

    std::wstring picture = host_ && host_->GetCurrentPicturePath() ? host_->GetCurrentPicturePath() : L"";
    std::wstring temporary;
    if (IPzDib* dib = host_ ? host_->GetCurrentDib() : nullptr) {
      BITMAPINFOHEADER* info = dib->GetBitmapInfoHeader();
      if (info && dib->GetBits()) {
        CPz4ImgFunc::VFlipDib(dib->GetBits(), static_cast<long>(dib->GetStride()), std::abs(info->biHeight));
        if (CPzPath::CreateMyTmpFile(temporary, L".jpg", nullptr) &&
            CPz4ImgFunc::SavePzDib2JpgFile(dib, temporary.c_str()))
          picture = temporary;
      }
      dib->Release();
    }

    CPzBlogSendDlg send(this);
    send.SetPicture(picture);
    sendResult = send.DoModal();
    // The copy of the shown picture is only the dialog's.
    if (!temporary.empty()) {
      std::error_code ignored;
      std::filesystem::remove(zx::ToPath(temporary), ignored);
    }
    // Any other answer ends the loop. After a log-out the next log-in dialog must not use the
    // remembered account by itself, hence afterLogout.
    if (sendResult != kBlogLogout) break;
    afterLogout = true;
  }
  if (sendResult == kBlogDone) {
    CPzBlogResultDlg result(this);
    result.DoModal();
  }
}

std::unique_ptr<IVistelleBlog> CreatePzBlogFrame(const VistelleBlogContext& context) {
  return std::make_unique<CPzBlogFrame>(context);
}
