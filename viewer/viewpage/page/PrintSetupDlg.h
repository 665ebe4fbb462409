// The view page's print set-up over the frame: printer, paper, orientation
// and copies, filled from the print service. UI thread.
#pragma once

#include <string>
#include <vector>

#include "page/PrintPicture.h"
#include "uilayer/ModalDlg.h"

class IVistelleHost;

namespace viewpage {

class CPrintSetupDlg : public CModalDlg {
 public:
  // `printers` and `defaultPrinter` as ListPrinters gives them; the
  // orientation starts as the picture's shape.
  CPrintSetupDlg(std::vector<std::string> printers, std::string defaultPrinter, bool landscape);
  const wchar_t* GetClassName() override { return L"CPrintSetupDlg"; }
  const wchar_t* GetSizeControlName() override { return L"_DialogSize"; }
  bool InitControls() override;
  void UninitControls() override;
  // OK only with a printer; the choice is read then.
  int CanEnd(int result) override;
  const PrintChoice& Choice() const { return choice_; }
  // What the dialog says when there is no printer, in the frame's language.
  void SetNoPrinterText(std::wstring text) { noPrinterText_ = std::move(text); }

 protected:
  ~CPrintSetupDlg() override = default;

 private:
  static void EventThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void OnEvent(zx::vortal::Control* sender);
  void SetLandscape(bool landscape);
  zx::vortal::Control* Get(const wchar_t* name) { return Find(name); }

  std::vector<std::string> printers_;
  std::string defaultPrinter_;
  bool landscape_;
  PrintChoice choice_;
  std::wstring noPrinterText_ = L"没有找到打印机";
};

// Shows the print set-up over the host's frame and, when the person asks
// for it, prints the picture as one page. The job's number, or 0 when
// cancelled or failed (a failure is told in a message box).
int RunPrintSetup(IVistelleHost* host, IPzDib* picture, const std::wstring& title);

}  // namespace viewpage
