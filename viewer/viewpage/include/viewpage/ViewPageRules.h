// The view page's rules that need no window: which files are pictures, the
// folder's picture list and its order, turning through the list, zoom steps,
// keeping two views scrolled together, where the index goes after a
// deletion, the preview's scale, and the picture list file.
#pragma once

#include <string>
#include <vector>

namespace viewpage {

// ".bmp", ".tif", ".tiff", ".jpg", ".jpeg" or ".png" from the name's last
// dot, ignoring case.
bool IsViewablePicture(const std::wstring& path);

// The folder part of a path (everything before its last '/'); "" without one.
std::wstring FolderOf(const std::wstring& path);
// The name after the last '/'.
std::wstring FileNameOf(const std::wstring& path);

// The folder's pictures (hidden ones too, no sub-folders) as full paths,
// sorted by name ignoring case, exact order among names equal that way, so
// that the strip and the turning order stay the same from run to run.
std::vector<std::wstring> ListFolderPictures(const std::wstring& folder);

// The first entry equal to the path ignoring case, or -1.
int FindPicture(const std::vector<std::wstring>& list, const std::wstring& path);

// An index held to a list of `count` entries: -1 for an empty list, else
// within 0 .. count - 1.
int ClampIndex(int index, int count);

// Previous and next with wrap-around, from the index held to the list; with
// fewer than two pictures that index stays.
int PreviousIndex(int index, int count);
int NextIndex(int index, int count);

// After the entry at `index` left a list that now holds `count` entries:
// the index moves back when it is at or past the end, always within the list
// (-1 for an empty list).
int IndexAfterRemoval(int index, int count);

// Zoom steps of the page: in by 1.2 up to the maximum, out by 1/1.2 down to
// the minimum.
inline constexpr double kZoomInFactor = 1.2;
inline constexpr double kZoomOutFactor = 0.8333333333333334;
double ZoomedIn(double scale, double maximum);
double ZoomedOut(double scale, double minimum);

// Two views scroll together: the other view takes the sender's point when
// they differ by 0.01 or more in either coordinate.
bool ScrollPointsDiffer(double x1, double y1, double x2, double y2);

// The scale that shows a preview of `previewW` x `previewH` at the size the
// full picture will have in a view of `viewW` x `viewH`: the fit-in size,
// never larger than the full picture (by height when `byHeight`, else by
// width; a full side of 0 is unknown). 0 when the preview has no size.
double PreviewScale(int viewW, int viewH, int previewW, int previewH, int fullW, int fullH, bool byHeight);

// The picture list file: the root "PICTURESPATHS" and one "FilePath" per
// path in order, replacing `file` atomically. False when it cannot be written.
bool WritePictureListFile(const std::wstring& file, const std::vector<std::wstring>& paths);

}  // namespace viewpage
