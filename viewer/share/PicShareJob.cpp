/*
 * Gets a picture ready for the web site and leaves an upload task for a separate program. The
 * bitmap is fitted to the size limit, written as a JPEG and named in an XML file in the PicShare
 * folder; the program is started only once that file is on disk. The JPEG has to be written before
 * Run, which records its path without looking at the picture.
 */
#include "share/PicShareJob.h"

#include "platform/Folders.h"
#include "platform/Process.h"
#include "share/ShareRules.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "util/VizXml.h"

namespace share {

std::wstring PicShareFolder() {
  const std::filesystem::path folder = zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicShare";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return zx::FromPath(folder);
}

// The caller owns one reference to the result, be it the same bitmap or a resampled one, and must
// release it. A top-down bitmap has a negative height, so the magnitude is compared.
IPzDib* FitSharePicture(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h) return nullptr;
  const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  SIZE size;
  ShareFitSize(h->biWidth, height, &size.cx, &size.cy);
  if (size.cx == h->biWidth && size.cy == height) {
    dib->AddRef();
    return dib;
  }
  return CPz4ImgFunc::ResamplePzDib(dib, size);
}

// The flip changes dib itself and is not undone, so a bitmap goes through here once; a second pass
// would store it upside down.
int WriteShareJpeg(IPzDib* dib, const std::wstring& path) {
  BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h) return 0;
  // Pages hand over bitmaps bottom row first; the JPEG writer takes the
  // first stored row as the top.
  CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), h->biHeight < 0 ? -h->biHeight : h->biHeight);
  return CPz4ImgFunc::SavePzDib2JpgFile(dib, path.c_str());
}

void StartUploadManager() {
  std::wstring app;
  CPzPath::GetAppPath(app);
  const std::filesystem::path folder = zx::ToPath(app);
  zx::StartProcess({zx::FromPath(folder / "Ordaxis" / "Ordova")}, folder);
}

}  // namespace share

CPzPicShareJob::CPzPicShareJob() = default;
CPzPicShareJob::~CPzPicShareJob() = default;

// Returns 1 when the path or e-mail is empty or no document can be made, 2 when the text does not
// parse again or no file appears, and 0 on success; only then is lastTaskFile_ set.
int CPzPicShareJob::Run(const tagPicShareInfo& info) {
  lastTaskFile_.clear();
  if (info.filePath.empty() || info.email.empty()) return 1;
  doc_ = std::make_unique<VIZ::My_viz_DOM_Doc>();
  if (doc_->newXML() != 0) return 1;
  if (std::unique_ptr<VIZ::viz_DOM_Element> root{doc_->documentElement(L"Photo", L"")}) {
    root->addAttribute(L"UserID", info.email.c_str());
    root->addAttribute(L"CatlogName", info.catalogue.c_str());
    root->addAttribute(L"TypeName", info.type.c_str());
    root->addAttribute(L"FileName", info.fileName.c_str());
    root->addAttribute(L"PhotoNote", info.note.c_str());
    std::unique_ptr<VIZ::viz_DOM_Element> path{root->newChild(L"filepath", info.filePath.c_str())};
  }
  const std::wstring file =
      zx::FromPath(zx::ToPath(share::PicShareFolder()) / zx::ToPath(NewGuid() + L".XML"));
  std::wstring text;
  doc_->getXmlText(text);
  VIZ::My_viz_DOM_Doc second;
  if (second.loadXml((L"<?xml version='1.0' encoding='UTF-8'?>" + text).c_str()) != 0) return 2;
  second.saveAs(file.c_str());
  std::error_code ec;
  if (!std::filesystem::exists(zx::ToPath(file), ec)) return 2;
  lastTaskFile_ = file;
  share::StartUploadManager();
  return 0;
}
