/*
 * Decides the view page's questions that need no controls: which files count as pictures, how a
 * folder's pictures are ordered, which index comes next, and how far a zoom step goes. The
 * functions keep no state between calls; the page passes in its list, index and scales and stores
 * what comes back. An index of -1 stands for no picture throughout. The last function writes the
 * page's list out as XML.
 */
#include "viewpage/ViewPageRules.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <memory>
#include <string_view>

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/PZ4StrTool.h"
#include "util/PzPath.h"
#include "util/RectGeometry.h"
#include "util/VizXml.h"

namespace viewpage {

namespace {

constexpr const wchar_t* kExtensions[] = {L".BMP", L".TIF", L".TIFF", L".JPG", L".JPEG", L".PNG"};

int FindFilter(const std::wstring& path) { return IsViewablePicture(path) ? 1 : 0; }

// Names compared letter by letter without regard to case.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  // The first differing letter decides, so "img10" sorts before "img2"; when one name begins the
  // other, the shorter comes first.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const wint_t x = std::towlower(static_cast<wint_t>(a[i])), y = std::towlower(static_cast<wint_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool IsViewablePicture(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  const size_t dot = path.find_last_of(L'.');
  // A dot before the last slash belongs to a folder: "/trip.jpg/notes" has no extension.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  const std::wstring extension = path.substr(dot);
  for (const wchar_t* e : kExtensions)
    if (CPZ4StrTool::EqualI(extension, e)) return true;
  return false;
}

// "/p/a.jpg" gives "/p", "/a.jpg" gives "/" and a bare "a.jpg" gives an empty string.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::vector<std::wstring> ListFolderPictures(const std::wstring& folder) {
  CPzVecFindFiles found;
  CPzPath::FindFiles(folder, found, L"", &FindFilter, 0, nullptr, nullptr, 1);
  std::vector<std::wstring> list(found.begin(), found.end());
  std::sort(list.begin(), list.end(), [](const std::wstring& a, const std::wstring& b) {
    const int c = CompareNoCase(FileNameOf(a), FileNameOf(b));
    // Names that differ only in case fall back to the full path, so their order is the same on
    // every listing.
    return c != 0 ? c < 0 : a < b;
  });
  return list;
}

int FindPicture(const std::vector<std::wstring>& list, const std::wstring& path) {
  for (size_t i = 0; i < list.size(); ++i)
    if (CPZ4StrTool::EqualI(list[i], path)) return static_cast<int>(i);
  return -1;
}

// An empty list is answered first because std::clamp must not get an upper bound below its lower
// one. With 5 pictures, 7 becomes 4 and -1 becomes 0.
int ClampIndex(int index, int count) {
  if (count <= 0) return -1;
  return std::clamp(index, 0, count - 1);
}

// Wraps around: from 0 of 5 to 4. With a single picture the index comes back unchanged, which the
// page takes as no move.
int PreviousIndex(int index, int count) {
  index = ClampIndex(index, count);
  if (count < 2) return index;
  return index - 1 < 0 ? count - 1 : index - 1;
}

int NextIndex(int index, int count) {
  index = ClampIndex(index, count);
  if (count < 2) return index;
  return index + 1 >= count ? 0 : index + 1;
}

// The count is the one after removal. The following picture slides into the same index; removing
// the last of 5 gives 3, and an emptied list gives -1.
int IndexAfterRemoval(int index, int count) { return ClampIndex(index, count); }

double ZoomedIn(double scale, double maximum) { return std::min(scale * kZoomInFactor, maximum); }

double ZoomedOut(double scale, double minimum) { return std::max(scale * kZoomOutFactor, minimum); }

// The page copies one view's scroll point to the other on a change; the tolerance stops the two
// from answering each other over rounding differences.
bool ScrollPointsDiffer(double x1, double y1, double x2, double y2) {
  return std::abs(x1 - x2) >= 0.01 || std::abs(y1 - y2) >= 0.01;
}

// Scales a thumbnail to the fitted size, but not beyond the file's own. By height, with a fit of
// 600, a file of 400 and a thumbnail of 120, the result is 400 / 120 = 3.33. An unknown file size
// (0) lifts that cap, and a result of 0 tells the page to leave its scale alone.
double PreviewScale(int viewW, int viewH, int previewW, int previewH, int fullW, int fullH, bool byHeight) {
  int32_t fitW = 0, fitH = 0;
  RT::GetFitInSize(viewW, viewH, previewW, previewH, fitW, fitH);
  if (byHeight) {
    if (previewH <= 0) return 0;
    int h = fitH;
    if (fullH > 0 && fullH < h) h = fullH;
    return static_cast<double>(h) / previewH;
  }
  if (previewW <= 0) return 0;
  int w = fitW;
  if (fullW > 0 && fullW < w) w = fullW;
  return static_cast<double>(w) / previewW;
}

bool WritePictureListFile(const std::wstring& file, const std::vector<std::wstring>& paths) {
  VIZ::My_viz_DOM_Doc doc;
  if (doc.newXML() != 0) return false;
  std::unique_ptr<VIZ::viz_DOM_Element> root(doc.documentElement(L"PICTURESPATHS", L""));
  if (!root) return false;
  // The element object returned for each child is only wrapped to be freed at once; the text is
  // read from the document afterwards.
  for (const std::wstring& path : paths) std::unique_ptr<VIZ::viz_DOM_Element>(root->newChild(L"FilePath", path.c_str()));
  std::wstring text;
  if (!doc.getXmlText(text)) return false;
  return zx::ReplaceFileAtomically(zx::ToPath(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + zx::WideToUtf8(text));
}

}  // namespace viewpage
