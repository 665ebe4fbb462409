// The programs' dialog provider: a question asked on a worker thread is
// shown by the UI thread's loop and its answer goes back to the asker.
#include "platform/vortal/ProgramDialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VortalFixture.h"
#include "platform/Thread.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/MessageBox.h"

namespace zx::vortal::test {
namespace {

class ProgramDialogsTest : public VortalTest {};

// Answers every box with No in the user's place, noting where it was shown.
struct Answerer : DialogObserver {
  std::atomic<ThreadId> thread{0};
  std::wstring text;
  std::optional<int> Shown(const DialogInfo& info) override {
    thread = CurrentThreadId();
    text = info.text;
    return kIdNo;
  }
  void Ended(const DialogInfo&, int) override {}
};

TEST_F(ProgramDialogsTest, AQuestionFromAWorkerThreadIsShownByTheUiThreadAndAnswersTheWorker) {
  Answerer answerer;
  AddDialogObserver(&answerer);
  std::shared_ptr<DialogProvider> dialogs = CreateProgramDialogs();
  const ThreadId ui = CurrentThreadId();
  MessageBoxRequest request;
  request.text = L"Trust the server?";
  request.style = kMbYesNo;

  std::optional<int> answer;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answer = dialogs->MessageBox(request);
    done = true;
    PostThreadMessage(ui, WM_NULL, 0, 0);
  });
  while (!done) {
    Msg m;
    if (GetMessage(&m) <= 0) break;
    DispatchMessage(m);
  }
  worker.join();
  EXPECT_EQ(answer, kIdNo);
  EXPECT_EQ(answerer.thread.load(), ui);
  EXPECT_EQ(answerer.text, L"Trust the server?");

  // Asked on the UI thread itself: shown at once.
  answerer.thread = 0;
  EXPECT_EQ(dialogs->MessageBox(request), kIdNo);
  EXPECT_EQ(answerer.thread.load(), ui);
  RemoveDialogObserver(&answerer);
}

}  // namespace
}  // namespace zx::vortal::test
