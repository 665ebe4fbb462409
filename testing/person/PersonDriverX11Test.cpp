// The person driver itself: the installed viewer under Openbox, its window
// found by program and read through the manager, the dump and the screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

TEST(PersonDriverX11Test, RunsTheInstalledViewerUnderAWindowManager) {
  if (!PersonDriver::Have({"openbox", "wmctrl"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or X tools";
  PersonDriver person;
  ASSERT_TRUE(person.Start());
  PersonProgram* viewer = person.Run("Vistelle");
  ASSERT_NE(viewer, nullptr);

  // The window the dump names is the program's, managed by Openbox (framed).
  DumpedWindow frame;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    const std::vector<DumpedWindow> shown = person.Dump();
    if (shown.empty()) return false;
    frame = shown.front();
    return !person.Property(frame.id, "_NET_FRAME_EXTENTS").empty();
  })) << person.DumpText() << viewer->Output();
  EXPECT_EQ(person.WindowsOf(*viewer), std::vector<std::string>{frame.id});
  const ScreenBox box = person.Geometry(frame.id);
  EXPECT_GT(box.w, 0);
  EXPECT_GT(box.h, 0);
  EXPECT_TRUE(person.Activate(frame.id));

  const std::filesystem::path shot = person.Screenshot("viewer");
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
  EXPECT_TRUE(viewer->Running());
  EXPECT_EQ(person.root(), person.output() / "root");
}

}  // namespace
}  // namespace zx::testing
