// A large JPEG opened in the installed viewer as a double-click on the file
// opens it, under Openbox: the picture shows fitted in the view, upright by
// its EXIF orientation, in the colours of a decode of the file, with its
// fine detail sharp (decoded for the view, not a thumbnail enlarged), and
// the view page names its whole size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "tests/person/ViewerPerson.h"
#include "testing/PersonDriver.h"
#include "tests/PictureFixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

// A decoded picture, rows top first (as the decoder gives them).
using Decoded = viewpage_person::Shot;

// Smooth red and green ramps over a flat blue, and in one quarter a fine
// checkerboard of black and full blue, a few screen pixels a cell at fit.
viewpage::test::Rows Ramps(int width, int height) {
  viewpage::test::Rows r{width, height, {}};
  r.bytes.assign(static_cast<size_t>(r.Stride()) * height, 0);
  const int cell = height / 150;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = r.At(x, y);
      const bool fine = x > width / 8 && x < 3 * width / 8 && y > height / 8 && y < 3 * height / 8;
      p[0] = fine ? static_cast<uint8_t>((x / cell + y / cell) % 2 ? 255 : 0) : 64;
      p[1] = static_cast<uint8_t>(40 + 180 * y / height);
      p[2] = static_cast<uint8_t>(30 + 200 * x / width);
    }
  return r;
}

// How the screen's picture differs from the decode fitted into `view`.
struct Comparison {
  int samples = 0, wrong = 0;  // smooth points more than 16 levels off
  int full = 0, shown = 0;     // pixels of full blue, of the shown picture
};

Comparison Compare(const Decoded& screen, const Decoded& picture, const ScreenBox& view) {
  Comparison c;
  const double fit = std::min({1.0, static_cast<double>(view.w) / picture.width(),
                               static_cast<double>(view.h) / picture.height()});
  const double sw = picture.width() * fit, sh = picture.height() * fit;
  const double ox = view.x + (view.w - sw) / 2, oy = view.y + (view.h - sh) / 2;
  for (int y = static_cast<int>(oy) + 1; y < static_cast<int>(oy + sh) - 1; ++y)
    for (int x = static_cast<int>(ox) + 1; x < static_cast<int>(ox + sw) - 1; ++x) {
      ++c.shown;
      if (screen.At(x, y)[0] > 225) ++c.full;
    }
  for (double v = 0.05; v < 0.96; v += 0.05)
    for (double u = 0.05; u < 0.96; u += 0.05) {
      const int px = static_cast<int>(u * picture.width()), py = static_cast<int>(v * picture.height());
      const uint8_t* expected = picture.At(px, py);
      // The checkerboard averages differently at each size: smooth parts
      // only, as far as one screen pixel reaches.
      const int reach = static_cast<int>(2 / fit);
      bool smooth = true;
      for (int dy = -reach; dy <= reach; dy += reach)
        for (int dx = -reach; dx <= reach; dx += reach) {
          const int qx = std::clamp(px + dx, 0, picture.width() - 1), qy = std::clamp(py + dy, 0, picture.height() - 1);
          smooth = smooth && std::abs(picture.At(qx, qy)[0] - 64) <= 8;
        }
      if (!smooth) continue;
      const uint8_t* seen = screen.At(static_cast<int>(ox + u * sw), static_cast<int>(oy + v * sh));
      ++c.samples;
      for (int k = 0; k < 3; ++k)
        if (std::abs(seen[k] - expected[k]) > 16) {
          ++c.wrong;
          break;
        }
    }
  return c;
}

TEST(ViewPageSharpPersonX11Test, ALargeTurnedJpegShowsUprightSharpAndInItsColours) {
  if (!PersonDriver::Have({"openbox", "import"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
  PersonDriver person;
  PersonDriver::Desktop desktop;
  desktop.geometry = "1920x1080x24";
  ASSERT_TRUE(person.Start(desktop));
  // 17 megapixels stored on its side, EXIF orientation 6.
  const fs::path file = person.root() / "pictures" / "large.jpg";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(viewpage::test::Save(Ramps(4800, 3600), file, LUMO_FORMAT_JPEG));
  viewpage::test::AddOrientation(file, 6);
  const Decoded picture(file);
  ASSERT_TRUE(picture.ok());
  ASSERT_EQ(picture.width(), 3600);
  ASSERT_EQ(picture.height(), 4800);

  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", file.string()});
  ASSERT_NE(viewer, nullptr);
  DumpedWindow frame;
  DumpedControl view;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    return person.FindControl("photoviewerEDIT", &frame, &view) && frame.Text("_txtpicsize") == "3600x4800像素";
  }, 3 * PersonDriver::kBound))
      << person.DumpText() << viewer->Output();
  const ScreenBox at = person.Geometry(frame.id);
  const ScreenBox onScreen{at.x + view.box.x, at.y + view.box.y, view.box.w, view.box.h};

  Comparison last;
  int shots = 0;
  const bool shown = PersonDriver::WaitUntil([&] {
    const Decoded screen(person.Screenshot("view-" + std::to_string(shots++)));
    if (!screen.ok()) return false;
    last = Compare(screen, picture, onScreen);
    // Every smooth point in its colour, and the cells of full blue apart (a
    // sixteenth of the picture is cells, half of them blue, most of each
    // pure when sharp; none when blurred).
    return last.samples > 100 && last.wrong == 0 && last.full * 100 > last.shown;
  });
  EXPECT_TRUE(shown) << last.wrong << " of " << last.samples << " points off; " << last.full << " of " << last.shown
                     << " pixels full blue; see " << person.output();
  EXPECT_TRUE(viewer->Running()) << viewer->Output();
}

}  // namespace
