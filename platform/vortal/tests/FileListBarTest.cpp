// The file dialogs' list scroll bar: where the thumb sits, what a press on
// the track does and how a drag moves the rows, in list pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vortal/Events.h"
#include "vortal/dialogs/FileList.h"

namespace zx::vortal::test {
namespace {

using detail::FileList;

// Ten rows of 20 pixels below the header; the track runs from y 21 for 202
// pixels in the last 10 pixels before the right frame (x 189..198).
constexpr FileList::Area kArea{200, 4 + 20 + 10 * 20, 20, 10, 24};
constexpr int kShown = 10, kTrackTop = 21, kTrack = 202, kBarX = 189;

FileList ListOf(int count, int top = 0) {
  std::vector<detail::FileEntry> entries(count);
  for (int i = 0; i < count; ++i) entries[i].name = L"f" + std::to_wstring(i);
  FileList list;
  list.Reset(std::move(entries));
  list.ScrollBy(top, kShown);
  return list;
}

TEST(FileListBar, ThumbFollowsEntriesAndTop) {
  ASSERT_EQ(kArea.RowsShown(), kShown);
  struct Case {
    int count, top;
    bool bar;
    double thumbAt, thumbLength;
  } cases[] = {
      {0, 0, false, 0, 0},
      {10, 0, false, 0, 0},                            // all rows fit: no bar
      {11, 0, true, 0, kTrack * 10.0 / 11},            // the share shown
      {11, 1, true, kTrack - kTrack * 10.0 / 11, kTrack * 10.0 / 11},
      {200, 0, true, 0, 24},                           // never shorter than the least thumb
      {200, 95, true, (kTrack - 24) / 2.0, 24},        // halfway down
      {200, 190, true, kTrack - 24, 24},               // at the end
      {200, 500, true, kTrack - 24, 24},               // scrolled past: held at the end
      {40, 15, true, (kTrack - 50.5) / 2, 50.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " entries, top " << c.top);
    FileList list = ListOf(c.count, c.top);
    FileList::Bar bar;
    ASSERT_EQ(list.ScrollBar(kArea, &bar), c.bar);
    if (!c.bar) continue;
    EXPECT_EQ(bar.x, kBarX);
    EXPECT_EQ(bar.y, kTrackTop);
    EXPECT_EQ(bar.w, 10);
    EXPECT_EQ(bar.h, kTrack);
    EXPECT_NEAR(bar.thumbAt, c.thumbAt, 1e-9);
    EXPECT_NEAR(bar.thumbLength, c.thumbLength, 1e-9);
  }
}

TEST(FileListBar, PressOnTrackPagesAndOnThumbHolds) {
  using P = FileList::BarPress;
  // 200 entries: the thumb is 24 long; at top 95 it spans 89..113 of the track.
  struct Case {
    int top, x, y;
    P press;
    int topAfter;
  } cases[] = {
      {95, kBarX + 5, kTrackTop + 10, P::PageUp, 85},
      {95, kBarX + 5, kTrackTop + 88, P::PageUp, 85},     // just above the thumb
      {95, kBarX + 5, kTrackTop + 89, P::Thumb, 95},      // its first pixel
      {95, kBarX, kTrackTop + 112, P::Thumb, 95},         // its last pixel, the bar's first column
      {95, kBarX + 9, kTrackTop + 113, P::PageDown, 105},  // just below it
      {95, kBarX + 5, kTrackTop + kTrack - 1, P::PageDown, 105},
      {5, kBarX + 5, kTrackTop + kTrack - 1, P::PageDown, 15},
      {0, kBarX + 5, kTrackTop + 150, P::PageDown, 10},
      {3, kBarX + 5, kTrackTop + 1, P::PageUp, 0},          // held at the top
      {185, kBarX + 5, kTrackTop + kTrack - 1, P::PageDown, 190},  // held at the end
      {95, kBarX - 1, kTrackTop + 10, P::None, 95},       // left of the bar: a row
      {95, kBarX + 10, kTrackTop + 10, P::None, 95},      // the frame
      {95, kBarX + 5, kTrackTop - 1, P::None, 95},        // the header
      {95, kBarX + 5, kTrackTop + kTrack, P::None, 95},   // the frame below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "top " << c.top << " press at " << c.x << "," << c.y);
    FileList list = ListOf(200, c.top);
    EXPECT_EQ(list.PressBar(kArea, c.x, c.y), c.press);
    EXPECT_EQ(list.Top(), c.topAfter);
    EXPECT_EQ(list.Dragging(), c.press == P::Thumb);
  }
  FileList fits = ListOf(10);
  EXPECT_EQ(fits.PressBar(kArea, kBarX + 5, kTrackTop + 10), P::None) << "no bar, nothing to press";
}

TEST(FileListBar, DraggingTheThumbMovesTheRows) {
  FileList list = ListOf(200);
  // Held 5 pixels into the thumb: the thumb's top follows the pointer less 5.
  ASSERT_EQ(list.PressBar(kArea, kBarX + 5, kTrackTop + 5), FileList::BarPress::Thumb);
  struct Step {
    int y, top;
  } steps[] = {
      {kTrackTop + 5 + 89, 95},         // thumb halfway: halfway down the rows
      {kTrackTop + 5 + 1, 1},
      {kTrackTop + 5 + 178, 190},       // thumb at the track's end: the last rows
      {kTrackTop + 5 + 400, 190},       // pointer below the list
      {kTrackTop + 5 + 177, 189},
      {-300, 0},                        // above the list
  };
  for (const Step& s : steps) {
    list.DragBar(kArea, s.y);
    EXPECT_EQ(list.Top(), s.top) << "pointer at " << s.y;
  }
  list.DragBar(kArea, kTrackTop + 5 + 178);
  FileList::Bar bar;
  ASSERT_TRUE(list.ScrollBar(kArea, &bar));
  EXPECT_DOUBLE_EQ(bar.thumbAt, kTrack - 24);
  list.ReleaseBar();
  list.DragBar(kArea, kTrackTop);
  EXPECT_EQ(list.Top(), 190) << "let go, the pointer no longer moves the rows";
}

TEST(FileListBar, RowsLeaveOutTheBarAndKeysMoveTheThumb) {
  const int row0 = kTrackTop + 1 + 10;  // the middle of the first row shown
  FileList fits = ListOf(10);
  EXPECT_EQ(fits.RowAt(kArea, kBarX + 5, row0), 0) << "no bar: the row runs to the frame";
  FileList list = ListOf(200, 50);
  EXPECT_EQ(list.RowAt(kArea, kBarX - 1, row0), 50);
  EXPECT_EQ(list.RowAt(kArea, kBarX, row0), -1);
  EXPECT_EQ(list.RowAt(kArea, 20, row0 + 3 * 20), 53);
  // End and the view kept on the current row: the thumb at the track's end.
  list.Move(VK_END, false, kShown - 1);
  list.KeepInView(kShown);
  FileList::Bar bar;
  ASSERT_TRUE(list.ScrollBar(kArea, &bar));
  EXPECT_DOUBLE_EQ(bar.thumbAt, kTrack - 24);
  EXPECT_EQ(list.RowAt(kArea, 20, row0 + 9 * 20), 199);
  // The wheel moves it back up in step.
  list.ScrollBy(-95, kShown);
  ASSERT_TRUE(list.ScrollBar(kArea, &bar));
  EXPECT_DOUBLE_EQ(bar.thumbAt, (kTrack - 24) / 2.0);
}

}  // namespace
}  // namespace zx::vortal::test
