/*
 * Shows the print set-up dialog and prints with what was chosen in it. RunPrintSetup gathers the
 * printers, runs the dialog modally, copies its choice and passes that to PrintPicture. Inside the
 * dialog, InitControls fills and binds the controls, clicks travel through EventThunk to OnEvent,
 * and CanEnd turns the controls' contents into choice_ when the answer is OK. The choice therefore
 * means something only after an OK.
 */
#include "page/PrintSetupDlg.h"

#include <algorithm>
#include <cwctype>

#include "commands/FrameCommands.h"
#include "platform/Text.h"
#include "platform/vortal/Events.h"
#include "util/PzDib.h"
#include "viewer/VistelleLocalText.h"
#include "viewer/VistellePage.h"

using zx::vortal::Control;
using zx::vortal::EventParam;

namespace viewpage {

namespace {

// InitControls binds and UninitControls unbinds from this one list, so a button added here gets
// both.
constexpr const wchar_t* kButtons[] = {L"_btn_printok", L"_btn_printcancel", L"_chk_portrait", L"_chk_landscape"};

}  // namespace

CPrintSetupDlg::CPrintSetupDlg(std::vector<std::string> printers, std::string defaultPrinter, bool landscape)
    : CModalDlg(L"ViewPic_Print.xml"),
      printers_(std::move(printers)),
      defaultPrinter_(std::move(defaultPrinter)),
      landscape_(landscape) {}

bool CPrintSetupDlg::InitControls() {
  if (!CModalDlg::InitControls()) return false;
  if (Control* printer = Get(L"_cmb_printer")) {
    printer->ComboClear();
    for (const std::string& name : printers_) printer->ComboAdd(zx::Utf8ToWide(name).c_str());
    // The default queue comes first, then the first one listed, then an empty text. The mixed
    // operands produce a temporary string, which the const reference keeps alive to the end of the
    // block.
    const std::string& first = !defaultPrinter_.empty() ? defaultPrinter_ : printers_.empty() ? "" : printers_[0];
    printer->SetText(zx::Utf8ToWide(first).c_str());
  }
  if (Control* paper = Get(L"_cmb_paper")) {
    paper->ComboClear();
    for (const PaperSize& p : PaperSizes()) paper->ComboAdd(p.label);
    paper->SetText(PaperSizes()[0].label);
  }
  if (Control* info = Get(L"_txt_printinfo")) info->SetText(printers_.empty() ? noPrinterText_.c_str() : L"");
  // CanEnd refuses an empty printer list as well, so OK cannot go through by another way than the
  // button.
  if (Control* ok = Get(L"_btn_printok")) ok->Enable(!printers_.empty());
  // Passing the member to its own setter brings both check boxes in line with the starting
  // orientation.
  SetLandscape(landscape_);
  for (const wchar_t* name : kButtons)
    if (Control* b = Get(name)) b->Bind(zx::vortal::kEvClick, this, EventThunk);
  return true;
}

void CPrintSetupDlg::UninitControls() {
  for (const wchar_t* name : kButtons)
    if (Control* b = Get(name)) b->Unbind(zx::vortal::kEvClick, this, EventThunk);
  CModalDlg::UninitControls();
}

// The context is the dialog pointer given to Bind; unbinding has to name the same event, context
// and function.
void CPrintSetupDlg::EventThunk(void* context, Control* sender, EventParam*) {
  static_cast<CPrintSetupDlg*>(context)->OnEvent(sender);
}

void CPrintSetupDlg::OnEvent(Control* sender) {
  if (!sender) return;
  if (sender == Get(L"_btn_printok")) EndDialog(kDlgOk);
  else if (sender == Get(L"_btn_printcancel")) EndDialog(kDlgCancel);
  else if (sender == Get(L"_chk_portrait")) SetLandscape(false);
  else if (sender == Get(L"_chk_landscape")) SetLandscape(true);
}

void CPrintSetupDlg::SetLandscape(bool landscape) {
  landscape_ = landscape;
  // Two buttons, one choice: the one clicked stays checked.
  if (Control* p = Get(L"_chk_portrait")) p->SetChecked(!landscape);
  if (Control* l = Get(L"_chk_landscape")) l->SetChecked(landscape);
}

// Returns 1 to let the dialog end and 0 to keep it open; anything but OK passes at once. The
// choice is built in a local and stored last, so a refused OK leaves choice_ as it was.
int CPrintSetupDlg::CanEnd(int result) {
  if (result != kDlgOk) return 1;
  if (printers_.empty()) return 0;
  PrintChoice c;
  Control* printer = Get(L"_cmb_printer");
  c.printer = printer ? zx::WideToUtf8(printer->Text()) : "";
  // The box's text must equal a listed queue name exactly, compared in the UTF-8 form CUPS gave.
  if (std::find(printers_.begin(), printers_.end(), c.printer) == printers_.end()) return 0;
  // A text that matches no label leaves the index at 0, the first paper.
  if (Control* paper = Get(L"_cmb_paper"))
    for (size_t i = 0; i < PaperSizes().size(); ++i)
      if (paper->Text() == PaperSizes()[i].label) c.paper = i;
  c.landscape = landscape_;
  // Only digits count: "12 x" gives 12, while an empty field or "0" ends as 1. The upper limit of
  // 99 is applied in SubmitPrint.
  int copies = 0;
  if (Control* edit = Get(L"_edt_copies"))
    for (wchar_t ch : edit->Text())
      if (std::iswdigit(ch)) copies = copies * 10 + (ch - L'0');
  c.copies = copies < 1 ? 1 : copies;
  choice_ = c;
  return 1;
}

int RunPrintSetup(IVistelleHost* host, IPzDib* picture, const std::wstring& title) {
  std::string defaultPrinter;
  std::vector<std::string> printers = ListPrinters(&defaultPrinter);
  const BITMAPINFOHEADER* h = picture ? picture->GetBitmapInfoHeader() : nullptr;
  // A square picture, or one with no header, starts as portrait.
  const bool landscape = h && h->biWidth > (h->biHeight < 0 ? -h->biHeight : h->biHeight);
  auto* dlg = new CPrintSetupDlg(std::move(printers), std::move(defaultPrinter), landscape);
  dlg->SetNoPrinterText(VistelleLocalText(host, "IDD_PRINT_NO_PRINTER", L"没有找到打印机"));
  // The dialog sits in the frame, over its layout, with the frame's layouts.
  const int answer = commands::WithFrameDialogs(host, [dlg] { return dlg->DoModal(nullptr, nullptr); });
  // Copied out before Release, since the dialog may be gone after it.
  const PrintChoice choice = dlg->Choice();
  dlg->Release();
  if (answer != kDlgOk) return 0;
  std::string error;
  const int job = PrintPicture(picture, choice, zx::WideToUtf8(title), &error);
  if (!job && host)
    commands::ShowFrameMessageBox(
        host, VistelleLocalText(host, "IDD_PRINT_TITLE", L"打印").c_str(),
        (VistelleLocalText(host, "IDD_PRINT_FAILED", L"无法打印：") + zx::Utf8ToWide(error)).c_str(), 0x10);
  return job;
}

}  // namespace viewpage
