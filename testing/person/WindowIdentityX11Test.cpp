// What the window manager and task bars see of the installed programs under
// Openbox: each program's own WM_CLASS, and a viewer frame the manager may
// maximise and resize, whose state the program follows.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "person/Loopback.h"
#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

using namespace std::chrono_literals;

class WindowIdentityX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "wmctrl"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or X tools";
    ASSERT_TRUE(person.Start());
    KeepToLoopback(person);
  }
  bool Maximized(const std::string& id) const {
    const std::string state = person.Property(id, "_NET_WM_STATE");
    return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
  }
  // The frame's size as the program itself last painted it.
  ScreenBox Painted(const std::string& id) const {
    for (const DumpedWindow& w : person.Dump())
      if (w.id == id) return w.box;
    return {};
  }
  bool GripShown() const {
    DumpedWindow w;
    DumpedControl grip;
    return person.FindControl("_ResizeWin", &w, &grip);
  }

  PersonDriver person;
};

TEST_F(WindowIdentityX11Test, EachProgramsWindowNamesItsProgram) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* wmClass;
  };
  const std::vector<std::string> check{"-s", "0", "-d", "Foto", "-p", person.root().string()};
  for (const Case& c : {Case{"Vistelle", {"/p", "Nosuch"}, "\"vistelle\", \"Vistelle\""},
                        Case{"Novator/Novator", check, "\"novator\", \"Novator\""}}) {
    SCOPED_TRACE(c.program);
    PersonProgram* program = person.Run(c.program, c.args);
    ASSERT_NE(program, nullptr);
    ASSERT_FALSE(person.WaitManaged(*program).empty()) << program->Output();
    // A shown window of the program, read whole while it stays (the update
    // program's first window gives way to its next when the check ends).
    std::string id, wmClass, engineClass, title;
    DumpedWindow shown;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      for (const std::string& window : person.WindowsOf(*program))
        for (const DumpedWindow& w : person.Dump())
          if (w.id == window) {
            id = window;
            shown = w;
            wmClass = person.Property(id, "WM_CLASS");
            engineClass = person.Property(id, "_VORTAL_WINDOW_CLASS");
            title = person.Property(id, "_NET_WM_NAME");
            if (!title.empty() && person.Geometry(id).w > 0) return true;
          }
      return false;
    })) << person.DumpText();
    EXPECT_EQ(wmClass, c.wmClass);
    EXPECT_EQ(engineClass, "\"_VORTAL_20090309_1\"");
    // The title the manager shows is the caption the program gave, and the
    // one the viewer draws in its own title row.
    EXPECT_EQ(title, "\"" + shown.caption + "\"");
    if (std::string(c.program) == "Vistelle") EXPECT_EQ(shown.caption, shown.Text("_title"));
    program->Signal(SIGKILL);
    program->WaitExit(5s);
  }
}

TEST_F(WindowIdentityX11Test, OpenboxMaximisesAndResizesTheViewerAndTheViewerFollows) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Nosuch"});
  ASSERT_NE(viewer, nullptr);
  const std::string frame = person.WaitManaged(*viewer);
  ASSERT_FALSE(frame.empty()) << viewer->Output();
  const ScreenBox screen{0, 0, 1280, 1024};

  // A first start maximises the frame: the manager is asked, and says so.
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Maximized(frame) && person.Geometry(frame) == screen; }))
      << person.Property(frame, "_NET_WM_STATE") << " " << person.Geometry(frame).w << "x"
      << person.Geometry(frame).h;
  const std::string allowed = person.Property(frame, "_NET_WM_ALLOWED_ACTIONS");
  for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                             "_NET_WM_ACTION_CLOSE"})
    EXPECT_NE(allowed.find(action), std::string::npos) << action << " in " << allowed;

  // Restored by the manager: the program's frame follows and shows its grip.
  person.Tool("wmctrl", {"-i", "-r", frame, "-b", "remove,maximized_vert,maximized_horz"});
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    const ScreenBox now = person.Geometry(frame);
    return !Maximized(frame) && now.w < screen.w && Painted(frame).w == now.w && GripShown();
  })) << person.Property(frame, "_NET_WM_STATE") << "\n" << person.DumpText();

  // The manager sizes the frame (as a task bar or a tiling key asks it to),
  // larger: the restored frame is at its least size. The program paints at
  // the new size.
  const ScreenBox before = person.Geometry(frame);
  person.Tool("wmctrl", {"-i", "-r", frame, "-e",
                         "0,0,0," + std::to_string(before.w + 100) + "," + std::to_string(before.h + 80)});
  ScreenBox after;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    after = person.Geometry(frame);
    return after.w == before.w + 100 && after.h == before.h + 80 && Painted(frame).w == after.w &&
           Painted(frame).h == after.h;
  })) << before.w << "x" << before.h << " -> " << after.w << "x" << after.h;

  // Maximised by the manager: the whole screen, and the grip goes.
  person.Tool("wmctrl", {"-i", "-r", frame, "-b", "add,maximized_vert,maximized_horz"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    return Maximized(frame) && person.Geometry(frame) == screen && Painted(frame).w == screen.w && !GripShown();
  })) << person.Property(frame, "_NET_WM_STATE") << "\n" << person.DumpText();
}

// The manager maximises and restores the frame, then moves and sizes it (as
// a task bar or a tiling key asks it to), five times over: each time the
// frame stays where the manager put it, at the size it gave, painted at it.
TEST_F(WindowIdentityX11Test, TheFrameStaysWhereTheManagerPutItAfterMaximiseAndRestore) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Nosuch"});
  ASSERT_NE(viewer, nullptr);
  const std::string frame = person.WaitManaged(*viewer);
  ASSERT_FALSE(frame.empty()) << viewer->Output();
  const ScreenBox screen{0, 0, 1280, 1024};
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Maximized(frame) && person.Geometry(frame) == screen; }));

  const auto painted = [&](const ScreenBox& at) {
    const ScreenBox p = Painted(frame);
    return p.w == at.w && p.h == at.h;
  };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    person.Tool("wmctrl", {"-i", "-r", frame, "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      return Maximized(frame) && person.Geometry(frame) == screen && painted(screen) && !GripShown();
    })) << person.Property(frame, "_NET_WM_STATE") << "\n" << person.DumpText();
    person.Tool("wmctrl", {"-i", "-r", frame, "-b", "remove,maximized_vert,maximized_horz"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      const ScreenBox now = person.Geometry(frame);
      return !Maximized(frame) && now.w < screen.w && painted(now) && GripShown();
    })) << person.Property(frame, "_NET_WM_STATE") << "\n" << person.DumpText();

    // A new place and size each round, all above the frame's least size.
    const ScreenBox target{60 + 23 * round, 40 + 17 * round, 1180 - 31 * round, 820 - 19 * round};
    person.Tool("wmctrl", {"-i", "-r", frame, "-e",
                           "0," + std::to_string(target.x) + "," + std::to_string(target.y) + "," +
                               std::to_string(target.w) + "," + std::to_string(target.h)});
    ScreenBox now;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      now = person.Geometry(frame);
      return now == target && painted(target);
    })) << now.x << "," << now.y << " " << now.w << "x" << now.h;
    // And it stays there: nothing of the program's puts it back.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
      now = person.Geometry(frame);
      ASSERT_EQ(now, target) << "moved to " << now.x << "," << now.y << " " << now.w << "x" << now.h;
    }
    EXPECT_TRUE(painted(target));
    EXPECT_FALSE(Maximized(frame));
  }
  EXPECT_TRUE(viewer->Running()) << viewer->Output();
}

}  // namespace
}  // namespace zx::testing
