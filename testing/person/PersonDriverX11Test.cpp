// The person driver itself: the installed viewer under Openbox, its window
// found by program and read through the manager, the dump and the screen.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Windows of another client made and destroyed all the while: a search for
// the viewer's windows that meets one going still finds the viewer's frame.
TEST(PersonDriverX11Test, FindsAProgramsWindowWhileOtherWindowsComeAndGo) {
  if (!PersonDriver::Have({"openbox"})) GTEST_SKIP() << "no program folder, Xvfb or Openbox";
  PersonDriver person;
  ASSERT_TRUE(person.Start());
  PersonProgram* viewer = person.Run("Vistelle");
  ASSERT_NE(viewer, nullptr);
  const std::string frame = person.WaitManaged(*viewer);
  ASSERT_FALSE(frame.empty()) << viewer->Output();

  xcb_connection_t* conn = xcb_connect(person.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(conn), 0);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // Override-redirect, so the manager neither frames nor lists them.
    const uint32_t overrideRedirect = 1;
    while (!stop) {
      std::vector<xcb_window_t> made;
      for (int i = 0; i < 100; ++i) {
        const xcb_window_t w = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 8, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(conn, w);
        made.push_back(w);
      }
      for (xcb_window_t w : made) xcb_destroy_window(conn, w);
      std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }
  });
  for (int search = 0; search < 20; ++search) EXPECT_EQ(person.WindowsOf(*viewer), std::vector<std::string>{frame});
  stop = true;
  churn.join();
  xcb_disconnect(conn);
}

}  // namespace
}  // namespace zx::testing
