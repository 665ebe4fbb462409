// The names and shapes under which the make-up plug-in reaches this layer.
// They are thin adapters over the layer's own pieces, so that both programs
// run one source.
#pragma once

#include <cstdint>

#include "uilayer/ModalDlg.h"
#include "uilayer/PicLayer.h"
#include "uilayer/TemplGridItem.h"

// Over one picture-view control: shows a packed picture (nothing for null)
// and sets the view's scale with a redraw.
class CPicViewAdapter {
 public:
  explicit CPicViewAdapter(zx::vortal::Control* picView) : view_(picView) {}
  void SetPicture(const unsigned char* dib) {
    if (dib) view_.SetImage(dib);
  }
  void SetScale(double scale) { view_.SetScale(scale); }
  CPZVIView& View() { return view_; }

 private:
  CPZVIView view_;
};

// Shows (non-zero) or hides (0) the named child; nothing when either is missing.
void ShowControlByName(zx::vortal::Control* container, const char* name, int32_t show);
// 1 when the window point lies in the control's rectangle; 0 for a null control.
int PtInControl(int32_t x, int32_t y, zx::vortal::Control* control);
