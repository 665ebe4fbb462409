// What the view page's person tests share: the installed viewer started on
// a picture under a private desktop, and its frame found in the dump.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "testing/PersonDriver.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace viewpage_person {

using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

// The viewer's frame once the picture's full decode is shown (its size text
// names `size`, e.g. "400x300"); false after the bound.
inline bool WaitPicture(const PersonDriver& person, const std::string& size, DumpedWindow* frame) {
  return PersonDriver::WaitUntil([&] {
    DumpedControl text;
    return person.FindControl("_txtpicsize", frame, &text) && frame->Text("_txtpicsize").find(size) == 0;
  }, 3 * PersonDriver::kBound);
}

// Clicks the first item of the pop-up menu that `button` opens (a window of
// its own, captioned "menu", of 26-pixel items).
inline bool ChooseFirstMenuItem(const PersonDriver& person, const std::string& button) {
  if (!person.ClickControl(button)) return false;
  ScreenBox at;
  if (!PersonDriver::WaitUntil([&] {
        for (const DumpedWindow& w : person.Dump())
          if (w.caption == "menu") at = w.box;
        return at.h >= 26;
      }))
    return false;
  person.Click(at.x + at.w / 2, at.y + 13);
  return true;
}

// A screenshot, a rendered page or a decoded file as rows, top first.
class Shot {
 public:
  explicit Shot(const std::filesystem::path& file)
      : dib_(CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(file).c_str(), 1, nullptr, nullptr)) {}
  ~Shot() {
    if (dib_) dib_->Release();
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  bool ok() const { return dib_ != nullptr; }
  int width() const { return dib_ ? dib_->GetBitmapInfoHeader()->biWidth : 0; }
  int height() const { return dib_ ? std::abs(dib_->GetBitmapInfoHeader()->biHeight) : 0; }
  // Blue, green, red of a pixel.
  const uint8_t* At(int x, int y) const {
    const int bytes = dib_->GetBitmapInfoHeader()->biBitCount / 8;
    return dib_->GetBits() + static_cast<size_t>(y) * dib_->GetStride() + static_cast<size_t>(x) * bytes;
  }
  bool Near(int x, int y, int b, int g, int r) const {
    const uint8_t* p = At(x, y);
    return std::abs(p[0] - b) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - r) < 24;
  }

 private:
  IPzDib* dib_;
};

}  // namespace viewpage_person
