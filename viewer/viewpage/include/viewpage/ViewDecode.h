// The picture of a file decoded for the view that shows it: a JPEG larger
// than the view is reduced in the decoder's DCT (each side to 1/8 .. 7/8) to
// the smallest size that still covers the view at fit, so that a person sees
// it sharp at once; everything else is decoded whole.
#pragma once

#include <future>
#include <string>

class IPzDib;

namespace viewpage {

// The fewest eighths of each side (rounded up; 1 to 8) a JPEG is decoded at
// whose picture still holds every pixel that a view of viewW x viewH shows of
// a stored picture of width x height at fit (upright or turned alike). 8
// when a size is unknown or the picture fits as it is.
int SharpEighths(int width, int height, int viewW, int viewH);

// The file's picture for a view of viewW x viewH: upright as the full decode
// with its EXIF orientation gives it (CPz4ImgFunc::OpenImg2PzDib), rows in
// the same order. *reduced tells whether it is smaller than the file's
// picture. Null when the file cannot be decoded.
IPzDib* DecodeForView(const std::wstring& path, int viewW, int viewH, bool* reduced);

// DecodeForView on a worker thread, for a picture wanted while the window
// is still being built: its rows bottom-up as the page holds pictures, with
// a copy of it as the unedited picture. The pictures are taken on the
// thread that made the job; a job dropped untaken waits for its worker and
// releases what it made.
class ViewDecodeJob {
 public:
  ViewDecodeJob(std::wstring path, int viewW, int viewH);
  ~ViewDecodeJob();
  ViewDecodeJob(const ViewDecodeJob&) = delete;
  ViewDecodeJob& operator=(const ViewDecodeJob&) = delete;

  const std::wstring& Path() const { return path_; }
  // The worker has finished: Take returns at once.
  bool Ready() const;
  // Waits for the worker. False (and null pictures) when the file could not
  // be decoded or the pictures were taken before; else both pictures, one
  // reference each, and whether they are reduced.
  bool Take(IPzDib** picture, IPzDib** unedited, bool* reduced);

 private:
  struct Result {
    IPzDib* picture = nullptr;
    IPzDib* unedited = nullptr;
    bool reduced = false;
  };
  std::wstring path_;
  std::future<Result> result_;
};

}  // namespace viewpage
