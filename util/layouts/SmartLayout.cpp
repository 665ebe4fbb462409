/*
 * Keeps the state common to the smart layouts, turns an arrangement's rectangles into page cells,
 * and hands layouts out through one shared proxy. A caller picks a layout by index or guid, gives
 * it the page, images and gaps, and then asks for the layout; DoArrangedLayout checks that input,
 * sets a background picture aside and runs the arrangement. The arrangement helpers work in units
 * of the page's shorter side and scale to page units at the end. The set-file switches are cached
 * for the process and decide whether the first image is the background.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "layouts/LayoutBase.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "util/PzPath.h"
#include "util/PzRandom.h"

namespace smartlayout {
namespace {

std::optional<Settings> g_settings;

// A key absent from the file takes the default given here, which has to agree with the defaults in
// Settings.
Settings Read(const std::filesystem::path& file) {
  Settings s;
  auto get = [&](const wchar_t* key, int deflt) { return zx::GetProfileInt(file, L"user", key, deflt); };
  s.bBkgImg = get(L"bBkgImg", 0);
  s.bImgBk = get(L"bImgBk", 0);
  s.bRotate = get(L"bRotate", 0);
  s.maxCount = get(L"MaxCount", 6);
  s.maxMultiple = get(L"maxMultiple", 20);
  s.tryTimes = get(L"tryTimes", 6);
  // The lowest int stands for a missing BestCount, so that a stored 0 or negative number still
  // counts as set. When the key is missing, bestCount keeps this marker, so test hasBestCount
  // before using it.
  constexpr int kMissing = static_cast<int>(0x80000001u);
  s.bestCount = get(L"BestCount", kMissing);
  s.hasBestCount = s.bestCount != kMissing;
  return s;
}

}  // namespace

// Reads the file on first use. ReloadSettings overwrites the same object, so a reference returned
// earlier stays valid and shows the new values.
const Settings& GetSettings() {
  if (!g_settings) g_settings = Read(zx::ToPath(CPzPath::GetExeSetFile()));
  return *g_settings;
}

void ReloadSettings(std::optional<std::filesystem::path> file) {
  g_settings = Read(file ? *file : zx::ToPath(CPzPath::GetExeSetFile()));
}

// Next() yields 0 to 32767, so both 0.0 and 1.0 can come out; scaling the result to an array index
// needs a clamp.
double Rnd() { return PzRandom::Next() / 32767.0; }

LayoutBase::LayoutBase() {
  page_.size = 32;
  margin_.size = 32;
}

HRESULT LayoutBase::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  // IID_IUnknown is the one interface granted; for others the caller's pointer is nulled before
  // the error is returned.
  if (!(iid == IID_IUnknown)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *object = static_cast<AP2::IBaseLayout*>(this);
  return S_OK;
}

uint32_t LayoutBase::AddRef() { return ++refs_; }

uint32_t LayoutBase::Release() {
  // The count is copied first because the object may be gone after DeleteThis, when refs_ can no
  // longer be read.
  const uint32_t left = --refs_;
  if (left == 0) DeleteThis();
  return left;
}

// Replaces the earlier list with a copy of the array; a null array or a count of zero or less
// leaves the list empty.
void LayoutBase::SetImages(const AP2::tagSmartLayoutImage* images, int count) {
  images_.clear();
  if (images && count > 0) images_.assign(images, images + count);
}

int LayoutBase::Reserved1(void*, void*, int* out) {
  if (out) *out = 0;
  return 0;
}

int LayoutBase::Command(int type, void* data) {
  // These commands read or write through data, so a null pointer ends them here, before the casts
  // and the memcpy below.
  if (!data && (type == AP2::kCmdCanLayout || type == AP2::kCmdOption || type == AP2::kCmdMargin)) return 0;
  switch (type) {
    case AP2::kCmdCanLayout: {
      // data points to two ints: the picture count goes in at v[0], and v[1] is set to 1 even when
      // the count is refused. With bImgBk at 1, a count of 5 asks CanLayout about 4.
      auto* v = static_cast<int*>(data);
      v[1] = 1;
      if (v[0] <= 0) return 0;
      return CanLayout(v[0] - GetSettings().bImgBk);
    }
    case AP2::kCmdMargin:
      std::memcpy(&margin_, data, sizeof margin_);
      return 0;
    default:
      return 0;
  }
}

// ---- The shared DoLayout of the random and windmill layouts ----

int DoArrangedLayout(LayoutBase&, const AP2::tagSmartLayoutPage& page,
                     const std::vector<AP2::tagSmartLayoutImage>& images, double gapX, double gapY,
                     const AP2::tagSmartLayoutMargin& margin, intptr_t option, AP2::tagSmartLayoutCell* cells,
                     int count, int* out, Arrangement arrange) {
  // Each image needs a cell of its own, so a short cell array is refused before anything is
  // written.
  if (images.empty() || !cells || count <= 0 || images.size() > static_cast<size_t>(count)) return 0;
  const double W = page.width, H = page.height;
  const int bk = GetSettings().bImgBk;
  // A lone picture that serves as background fills the page, and no arrangement runs since nothing
  // is left to place.
  if (images.size() == 1 && bk) {
    cells[0].background = 1;
    cells[0].left = 0, cells[0].top = 0, cells[0].right = W, cells[0].bottom = H;
    return 1;
  }
  // Offset of the first arranged picture. With four images and a background, the arrangement sees
  // three, and its results 0 to 2 go to cells 1 to 3.
  const size_t f = bk ? 1 : 0;
  ArrangeInput in;
  for (size_t i = f; i < images.size(); ++i) {
    in.widths.push_back(static_cast<float>(images[i].width));
    in.heights.push_back(static_cast<float>(images[i].height));
  }
  in.pageW = W, in.pageH = H, in.gapX = gapX, in.gapY = gapY;
  in.marginX = margin.horizontal, in.marginY = margin.vertical;
  in.option = option;
  if (out) *out = 0;
  // The size is read before this function writes it, so the caller must have filled it in. Without
  // a background picture the loop below clears this flag again.
  if (cells[0].size >= 64) cells[0].background = 1;
  std::vector<Arranged> placed;
  if (!arrange(in, placed)) return 0;
  for (size_t k = 0; k < in.widths.size(); ++k) {
    AP2::tagSmartLayoutCell& cell = cells[f + k];
    cell.size = 64;
    cell.zero = 0;
    cell.background = 0;
    if (k < placed.size()) {
      cell.left = placed[k].left, cell.top = placed[k].top, cell.right = placed[k].right,
      cell.bottom = placed[k].bottom;
      cell.index = placed[k].index;
    } else {
      // An arrangement may return fewer rectangles than pictures; the cells left over become empty
      // instead of keeping old values.
      cell.left = cell.top = cell.right = cell.bottom = 0;
      cell.index = 0;
    }
  }
  if (bk) {
    cells[0].index = 0;
    cells[0].left = 0, cells[0].top = 0, cells[0].right = W, cells[0].bottom = H;
  }
  return 1;
}

// The tests are written as !(x > 0) so that NaN fails along with zero and negative sizes, which
// keeps later ratios finite in sign and divisor.
bool ArrangementInputOk(const ArrangeInput& in) {
  if (in.widths.empty() || in.widths.size() != in.heights.size() || !(in.pageW > 0) || !(in.pageH > 0))
    return false;
  for (size_t i = 0; i < in.widths.size(); ++i)
    if (!(in.widths[i] > 0) || !(in.heights[i] > 0)) return false;
  return true;
}

// Fits a picture of ratio r into w by h, where A and B are the parts of height and width that do
// not scale. Full height is tried first, then full width if that is too wide. With w = h = 10, r =
// 2, A = B = 1 and G = 0.5, the width would be 19, so it becomes 10 and the height 5.5; taking off
// G gives 9.5 by 5.
void ShrinkForMargins(double& nw, double& nh, double w, double h, double r, double A, double B, double G) {
  nw = (h - A) * r + B;
  nh = h;
  if (nw > w) {
    nw = w;
    nh = A + (w - B) / r;
  }
  nw -= G;
  nh -= G;
}

void PlaceAndOutput(std::vector<Placed>& p, double PW, double PH, const ArrangeInput& in,
                    std::vector<Arranged>& out) {
  // Bounds of the whole group, so that one shift moves all pictures together and keeps their
  // relative places.
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  for (const auto& q : p) {
    left = std::min(left, q.x - q.w / 2), right = std::max(right, q.x + q.w / 2);
    top = std::min(top, q.y - q.h / 2), bottom = std::max(bottom, q.y + q.h / 2);
  }
  double dx, dy;
  // Option 0 puts the group in a random corner and uses two draws, the first for top or bottom,
  // the second for the side. Other options centre it and draw nothing, so the choice changes the
  // later random sequence. With PW 1.5, PH 1 and right at 1.2, M is 0.05 and the move to the right
  // edge is 0.25.
  if (in.option == 0) {
    const double M = std::min(0.05 * PW, 0.05 * PH);
    if (Rnd() <= 0.5) {
      dx = Rnd() <= 0.5 ? PW - M - right : M - left;
      dy = M - top;
    } else {
      dx = Rnd() <= 0.5 ? M - left : PW - M - right;
      dy = PH - M - bottom;
    }
  } else {
    dx = PW / 2 - (left + right) / 2;
    dy = PH / 2 - (top + bottom) / 2;
  }
  const double u = std::min(in.pageW, in.pageH);
  const int n = static_cast<int>(p.size());
  out.clear();
  for (int k = 0; k < n; ++k) {
    const Placed& q = p[static_cast<size_t>(k)];
    const double x = q.x + dx, y = q.y + dy;
    const float l = static_cast<float>((x - q.w / 2) * u), t = static_cast<float>((y - q.h / 2) * u);
    // Sizes are held to at least 5 page units. Left and top come from the unclamped size, so a
    // tiny picture grows to the right and downwards.
    const float w = static_cast<float>(std::max(q.w * u, 5.0)), h = static_cast<float>(std::max(q.h * u, 5.0));
    // The index runs backwards: three pictures get 2, 1 and 0.
    out.push_back(Arranged{l, t, l + w, t + h, n - 1 - k});
  }
}

// ---- Registry and proxy ----

namespace {

struct BestCountEntry {
  const char* guid;
  int count;
};
constexpr BestCountEntry kBestCounts[] = {
    {"ED6B45C9-D566-476c-898F-B0673C7CB41A", 5}, {"AFFBD501-0538-4050-A55B-BFB17E1B3C07", 4},
    {"31CD33AD-70AF-4e65-A052-7E189F0D3EAA", 5}, {"A6BBC1FE-8B6F-41f9-8B60-CCF7ABAED711", 5},
    {"E8B59BD7-FE73-4289-8ED3-DEFFFC651F6B", 3}, {"9B0C1271-62FB-4c39-A686-F3B80883FEF1", 4},
    {"D9B66781-BF87-4b71-95B4-8346C9A750B2", 5},
};

bool SameNoCase(const std::wstring& a, const std::wstring& b) { return zx::FoldCase(a) == zx::FoldCase(b); }

// Forwards to the selected layout but keeps its own reference count, so AddRef and Release here
// leave the target's count alone. A target must be set before any forwarded call.
class Proxy final : public AP2::IBaseLayout {
 public:
  AP2::IBaseLayout* target = nullptr;
  HRESULT QueryInterface(const IID& iid, void** object) override { return target->QueryInterface(iid, object); }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) DeleteThis();
    return left;
  }
  void DeleteThis() override { delete this; }
  const char* GetVersion() override { return target->GetVersion(); }
  const char* GetGuid() override { return target->GetGuid(); }
  const wchar_t* GetName() override { return target->GetName(); }
  const wchar_t* GetDescription() override { return target->GetDescription(); }
  int GetMaxCount() override { return target->GetMaxCount(); }
  void SetPageInfo(AP2::tagSmartLayoutPage page) override { target->SetPageInfo(page); }
  void SetImages(const AP2::tagSmartLayoutImage* images, int count) override { target->SetImages(images, count); }
  void SetCellGap(double x, double y) override { target->SetCellGap(x, y); }
  int DoLayout(AP2::tagSmartLayoutCell* cells, int count, int* out) override {
    return target->DoLayout(cells, count, out);
  }
  int Reserved1(void* a, void* b, int* out) override { return target->Reserved1(a, b, out); }
  int Reserved2() override { return target->Reserved2(); }
  int Reserved3(void* a, void* b, void* c) override { return target->Reserved3(a, b, c); }
  // The table goes before the layout's own answer, but is capped by the layout's maximum: an entry
  // of 5 with a maximum of 4 gives 4.
  int GetBestCount() override {
    const std::wstring guid = zx::Utf8ToWide(target->GetGuid());
    for (const auto& entry : kBestCounts)
      if (SameNoCase(guid, zx::Utf8ToWide(entry.guid))) return std::min(entry.count, target->GetMaxCount());
    return target->GetBestCount();
  }
  int Command(int type, void* data) override { return target->Command(type, data); }

 private:
  // Private, so a Proxy can't live on the stack or be deleted from outside; it ends through
  // DeleteThis.
  ~Proxy() = default;
  std::atomic<uint32_t> refs_{1};
};

// Owns the layouts and the proxy, each by the reference it was created with.
struct Registry {
  std::vector<AP2::IBaseLayout*> layouts;
  Proxy* proxy = nullptr;
  void Fill() {
    if (!layouts.empty()) return;
    layouts = {NewBasicLayout(), NewRandomLayout(), NewWindmillLayout()};
  }
  // There is one proxy for all selections: choosing another layout also redirects pointers handed
  // out before. No reference is added for the caller, and the index must already be checked.
  AP2::IBaseLayout* Select(size_t index) {
    if (!proxy) proxy = new Proxy;
    proxy->target = layouts[index];
    return proxy;
  }
  ~Registry() {
    if (proxy) proxy->Release();
    for (auto* layout : layouts) layout->Release();
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace
}  // namespace smartlayout

namespace PZSMART {

int GetLayoutCount() {
  auto& r = smartlayout::TheRegistry();
  r.Fill();
  return static_cast<int>(r.layouts.size());
}

AP2::IBaseLayout* GetLayoutPtr(int32_t index) {
  auto& r = smartlayout::TheRegistry();
  r.Fill();
  // The sign is tested first, since a negative index would turn into a huge size_t.
  if (index < 0 || static_cast<size_t>(index) >= r.layouts.size()) return nullptr;
  return r.Select(static_cast<size_t>(index));
}

AP2::IBaseLayout* GetLayoutPtr(const wchar_t* guid) {
  if (!guid) return nullptr;
  auto& r = smartlayout::TheRegistry();
  r.Fill();
  for (size_t i = 0; i < r.layouts.size(); ++i)
    if (smartlayout::SameNoCase(guid, zx::Utf8ToWide(r.layouts[i]->GetGuid()))) return r.Select(i);
  return nullptr;
}

// The gap falls by 0.004 per picture, from 0.026 at two or fewer to 0.01 at six or more.
double GetCellsGap(int n) {
  if (n < 3) return 0.026;
  if (n == 3) return 0.022;
  if (n == 4) return 0.018;
  if (n == 5) return 0.014;
  return 0.01;
}

}  // namespace PZSMART
