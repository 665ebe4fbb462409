// Sharing a picture to the product web site without the windows: the share
// record, the JPEG written into the per-user "PicShare" folder, and the job
// that writes the shared-photo task file and starts the order upload
// manager, which uploads the photo and deletes the task file.
#pragma once

#include <memory>
#include <string>

class IPzDib;
namespace VIZ {
class My_viz_DOM_Doc;
}

struct tagPicShareInfo {
  std::wstring filePath;   // the JPEG written into PicShare
  std::wstring email;      // the web account's e-mail
  std::wstring catalogue;
  std::wstring type;
  std::wstring fileName;   // last component of the current picture's path
  std::wstring note;       // trimmed comment, may be empty
};

// Lives as long as the frame; UI thread only.
class CPzPicShareJob {
 public:
  CPzPicShareJob();
  virtual ~CPzPicShareJob();
  // Writes "<GUID>.XML" into PicShare and starts the upload manager. 0 on
  // success; 1 for an empty file path or e-mail or a document that cannot
  // be made; 2 when the file cannot be written (nothing is started then).
  virtual int Run(const tagPicShareInfo& info);

  const std::wstring& LastTaskFile() const { return lastTaskFile_; }

 private:
  std::unique_ptr<VIZ::My_viz_DOM_Doc> doc_;
  std::wstring lastTaskFile_;
};

namespace share {

// The per-user "PicShare" folder, made when missing.
std::wstring PicShareFolder();
// A new bitmap fitted into 1800 x 1800 (the same one, referenced once more,
// when it fits already); null when it cannot be resampled.
IPzDib* FitSharePicture(IPzDib* dib);
// Turns the picture's rows over in place (pages hand them over bottom row
// first) and writes it as JPEG. 1 when written.
int WriteShareJpeg(IPzDib* dib, const std::wstring& path);
// The upload manager: the application folder's "Ordaxis/Ordova", started
// without arguments in the application folder. Its result is not looked at.
void StartUploadManager();

}  // namespace share
