#include "NovatorDialogs.h"

namespace {

class CHeadlessDialogs final : public INovatorDialogs {
 public:
  bool CreateCheckingDialog() override { return false; }
  bool CheckingCancelled() override { return false; }
  void DestroyCheckingDialog() override {}
  bool CreateUpdateWindow() override { return false; }
  bool AllPagesReported() override { return true; }
  int LoadedPageCount() override { return 0; }
  void ShowUpdateWindow() override {}
  void DestroyUpdateWindow() override {}
  int RunTrayNotice() override { return 0; }
  int RunReadyToInstall() override { return 0; }
  int RunRetry() override { return 0; }
  int RunNothingFound() override { return 0; }
  void BringToFront(zx::Hwnd) override {}
};

}  // namespace

std::unique_ptr<INovatorDialogs> CreateHeadlessDialogs() { return std::make_unique<CHeadlessDialogs>(); }

std::unique_ptr<INovatorDialogs> CreateNovatorDialogs() { return CreateHeadlessDialogs(); }
