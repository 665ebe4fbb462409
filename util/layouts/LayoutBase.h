// What the three smart layouts share: the object's state and its common
// slots, the ".set" switches, and the random generator's draws.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "util/SmartLayout.h"

namespace smartlayout {

// The ".set" switches, read once per process.
struct Settings {
  int bBkgImg = 0, bImgBk = 0, bRotate = 0, maxCount = 6, bestCount = 0, maxMultiple = 20, tryTimes = 6;
  bool hasBestCount = false;
};
const Settings& GetSettings();
// Tests: read the switches again, from `file` (nullopt: the program's own set file).
void ReloadSettings(std::optional<std::filesystem::path> file);

// rand() / 32767.
double Rnd();

class LayoutBase : public AP2::IBaseLayout {
 public:
  LayoutBase();
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  void SetPageInfo(AP2::tagSmartLayoutPage page) override { page_ = page; }
  void SetImages(const AP2::tagSmartLayoutImage* images, int count) override;
  void SetCellGap(double horizontal, double vertical) override { gapX_ = horizontal, gapY_ = vertical; }
  int Reserved1(void*, void*, int* out) override;
  int Reserved2() override { return 0; }
  int Reserved3(void*, void*, void*) override { return 0; }
  int Command(int type, void* data) override;

 protected:
  virtual ~LayoutBase() = default;
  // Command type 1 for k = count minus "bImgBk".
  virtual int CanLayout(int k) = 0;

  AP2::tagSmartLayoutPage page_{};
  AP2::tagSmartLayoutMargin margin_{};
  std::vector<AP2::tagSmartLayoutImage> images_;
  double gapX_ = 0, gapY_ = 0;
  intptr_t option_ = 0;

 private:
  std::atomic<uint32_t> refs_{1};
};

// A picture's place from an arrangement: centre and size.
struct Placed {
  double x = 0, y = 0, w = 0, h = 0;
};

struct ArrangeInput {
  std::vector<float> widths, heights;
  double pageW = 0, pageH = 0, gapX = 0, gapY = 0, marginX = 0, marginY = 0;
  intptr_t option = 0;
};

// The random and windmill layouts' shared DoLayout around an arrangement
// that returns rectangles as (left, top, right, bottom) in page units.
struct Arranged {
  float left, top, right, bottom;
  int index;
};
using Arrangement = bool (*)(const ArrangeInput& in, std::vector<Arranged>& out);
int DoArrangedLayout(LayoutBase& self, const AP2::tagSmartLayoutPage& page,
                     const std::vector<AP2::tagSmartLayoutImage>& images, double gapX, double gapY,
                     const AP2::tagSmartLayoutMargin& margin, intptr_t option, AP2::tagSmartLayoutCell* cells,
                     int count, int* out, Arrangement arrange);

// Shared steps of the random and windmill arrangements.
bool ArrangementInputOk(const ArrangeInput& in);
// Margin and gap step: each picture's new size.
void ShrinkForMargins(double& nw, double& nh, double w, double h, double r, double A, double B, double G);
// Corner or centred placement and output (steps 8 and 9).
void PlaceAndOutput(std::vector<Placed>& p, double PW, double PH, const ArrangeInput& in,
                    std::vector<Arranged>& out);

AP2::IBaseLayout* NewBasicLayout();
AP2::IBaseLayout* NewRandomLayout();
AP2::IBaseLayout* NewWindmillLayout();

}  // namespace smartlayout
