// The person driver's reading of the engine's dump.
#include <gtest/gtest.h>

#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

// One dump covers the line kinds and their optional parts. A line belongs to the window line above
// it, so the order of the lines matters: item 1 goes to the first window, 1030 and 1031 to the
// second.
TEST(PersonDriverTest, ReadsWindowsControlsAndEscapedTexts) {
  const std::vector<DumpedWindow> windows = ParseDump(
      "window 0x400007 10 -20 800 600 Vistelle \\\\ 照片\n"
      "control btn_close button 770 4 24 24 1\n"
      "control txt_Info static -5 30 100 20 0\n"
      "text txt_Info two\\nlines\\tand a tab\n"
      "item 1 button 1 2 3 4 1\n"
      "window 0x600001 0 0 300 100 \n"
      "text btn_ok OK\n"
      "item 1030 radio 10 20 80 16 1 1 42 15\n"
      "item 1031 radio 10 40 80 16 0 0 0 0\n"
      "itemtext 1030 Daily\\nnow\n");
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, "0x400007");
  EXPECT_EQ(windows[0].box, (ScreenBox{10, -20, 800, 600}));
  EXPECT_EQ(windows[0].caption, "Vistelle \\ 照片");
  // A dialog's item is a control named by its id.
  ASSERT_EQ(windows[0].controls.size(), 3u);
  // The item line is entered twice, as item 1 and as a control named "1", which makes three
  // controls from two control lines.
  ASSERT_NE(windows[0].Control("1"), nullptr);
  EXPECT_EQ(windows[0].Control("1")->box, (ScreenBox{1, 2, 3, 4}));
  ASSERT_NE(windows[0].Control("btn_close"), nullptr);
  EXPECT_TRUE(windows[0].Control("btn_close")->shown);
  EXPECT_EQ(windows[0].Control("txt_Info")->box, (ScreenBox{-5, 30, 100, 20}));
  EXPECT_FALSE(windows[0].Control("txt_Info")->shown);
  EXPECT_EQ(windows[0].Text("txt_Info"), "two\nlines\tand a tab");
  EXPECT_EQ(windows[1].caption, "");
  EXPECT_EQ(windows[1].Text("btn_ok"), "OK");
  // A text line alone does not create a control: the text can be read, but there is no box to look
  // up.
  EXPECT_EQ(windows[1].Control("btn_ok"), nullptr);
  // Items, with and without the checked state and text extent.
  ASSERT_EQ(windows[0].items.size(), 1u);
  EXPECT_EQ(windows[0].Item(1)->box, (ScreenBox{1, 2, 3, 4}));
  EXPECT_TRUE(windows[0].Item(1)->shown);
  // This item's line ends after the shown flag, so checked falls back to false. Item 1030 goes on
  // with 1 42 15: checked, then the text's width and height.
  EXPECT_FALSE(windows[0].Item(1)->checked);
  const DumpedItem* daily = windows[1].Item(1030);
  ASSERT_NE(daily, nullptr);
  EXPECT_EQ(daily->kind, "radio");
  EXPECT_TRUE(daily->checked);
  EXPECT_EQ(daily->textWidth, 42);
  EXPECT_EQ(daily->textHeight, 15);
  EXPECT_EQ(daily->text, "Daily\nnow");
  EXPECT_FALSE(windows[1].Item(1031)->shown);
  EXPECT_FALSE(windows[1].Item(1031)->checked);
  EXPECT_EQ(windows[1].Item(7), nullptr);
  EXPECT_TRUE(ParseDump("").empty());
}

}  // namespace
}  // namespace zx::testing
