// The picture of a file decoded for the view that shows it: a JPEG larger
// than the view is reduced in the decoder's DCT (each side halved up to
// three times) to the smallest size that still covers the view at fit, so
// that a person sees it sharp at once; everything else is decoded whole.
#pragma once

#include <string>

class IPzDib;

namespace viewpage {

// The largest JPEG decoding level (each side divided by 2^level, rounded
// up; 0 to 3) whose picture still holds every pixel that a view of
// viewW x viewH shows of a stored picture of width x height at fit (upright
// or turned alike). 0 when a size is unknown or the picture fits as it is.
int SharpLevel(int width, int height, int viewW, int viewH);

// The file's picture for a view of viewW x viewH: upright as the full decode
// with its EXIF orientation gives it (CPz4ImgFunc::OpenImg2PzDib), rows in
// the same order. *reduced tells whether it is smaller than the file's
// picture. Null when the file cannot be decoded.
IPzDib* DecodeForView(const std::wstring& path, int viewW, int viewH, bool* reduced);

}  // namespace viewpage
