// Printing the view page's picture on the desktop's print system: the
// printers come from CUPS, the page is made as a PDF (the picture fitted and
// centred on the paper) and handed to CUPS as one job. UI thread; each call
// waits for the local print service's answer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class IPzDib;

namespace viewpage {

// The papers offered, in the order shown; sizes in points (1/72 inch),
// portrait.
struct PaperSize {
  const wchar_t* label;
  const char* media;  // the CUPS media name
  double width, height;
};
const std::vector<PaperSize>& PaperSizes();

// What the person chose in the print set-up.
struct PrintChoice {
  std::string printer;
  size_t paper = 0;  // index into PaperSizes()
  bool landscape = false;
  int copies = 1;
};

// The print queues CUPS offers, in its order; `defaultPrinter` gets the
// default one ("" when none is set). Empty when no print service answers.
std::vector<std::string> ListPrinters(std::string* defaultPrinter);

// Writes one PDF page of the paper (turned for landscape) with the picture
// (a 24-bit picture whose rows are in display order) fitted inside a margin
// and centred. False when the picture or the file cannot be had.
bool WritePicturePage(IPzDib* picture, const PaperSize& paper, bool landscape, const std::filesystem::path& pdf);

// Prints the PDF with the choice's printer, paper and copies under `title`:
// the job's number, or 0 with `error` saying why.
int SubmitPrint(const PrintChoice& choice, const std::filesystem::path& pdf, const std::string& title,
                std::string* error);

// The picture as one page on the chosen printer: WritePicturePage in the
// private temporary folder, then SubmitPrint. The job's number or 0.
int PrintPicture(IPzDib* picture, const PrintChoice& choice, const std::string& title, std::string* error);

}  // namespace viewpage
