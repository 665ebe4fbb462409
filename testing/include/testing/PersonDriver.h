// Driving the installed programs as a person would: a private X server with
// a real window manager (and, when asked, a system tray and an input
// method), the programs started from the installed program folder, input
// sent through XTEST (xdotool), windows found by WM_CLASS and read with
// xprop and xwininfo, the engine's control dump and screenshots kept in the
// test's output folder. Every wait is a poll with a bound.
//
// One driver per test, used from the test's thread. It owns what it starts:
// the programs are killed (SIGKILL) and the desktop is ended when it goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"

namespace zx::testing {

// The program folder the person tests run: what `cmake --install` laid out
// from this build (the tests' fixture does that before they run).
std::filesystem::path InstalledProgramFolder();

// A rectangle in screen pixels.
struct ScreenBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScreenBox&) const = default;
};

// A control of a window as the engine's dump gave it (window pixels); a
// dialog's items are named by their ids.
struct DumpedControl {
  std::string name, kind;
  ScreenBox box;
  bool shown = false;
};

// A dialog-framework control (window pixels): whether it is checked and its
// text's extent as painted (a label's wrapped in its width; 0 × 0 without text).
struct DumpedItem {
  int id = 0;
  std::string kind;
  ScreenBox box;
  bool shown = false, checked = false;
  int textWidth = 0, textHeight = 0;
  std::string text;
};

// A shown top-level window of the engine's dump, with its named controls
// and their texts (unescaped), and its dialog items.
struct DumpedWindow {
  std::string id;  // "0x..." as xprop and xdotool take it
  ScreenBox box;
  std::string caption;
  std::vector<DumpedControl> controls;
  std::vector<std::pair<std::string, std::string>> texts;  // name, text
  std::vector<DumpedItem> items;
  const DumpedControl* Control(const std::string& name) const;
  std::string Text(const std::string& name) const;
  const DumpedItem* Item(int id) const;
};

// Reads the dump's text (see DescribeShownWindows in the engine).
std::vector<DumpedWindow> ParseDump(const std::string& text);

// A program the driver started. Its standard and error output go to a log
// file in the output folder.
class PersonProgram {
 public:
  PersonProgram(pid_t pid, std::filesystem::path log) : pid_(pid), log_(std::move(log)) {}
  PersonProgram(const PersonProgram&) = delete;
  PersonProgram& operator=(const PersonProgram&) = delete;
  ~PersonProgram();

  pid_t pid() const { return pid_; }
  // False once it has ended (and then reaped).
  bool Running();
  // Waits up to `bound` for the end: the exit code, or 128 + signal; -1
  // when it still runs.
  int WaitExit(std::chrono::milliseconds bound);
  // The exit code once ended (as WaitExit), -1 while running.
  int exitCode() const { return code_; }
  void Signal(int sig);
  // What it has written so far.
  std::string Output() const;
  const std::filesystem::path& log() const { return log_; }

 private:
  pid_t pid_;
  std::filesystem::path log_;
  int code_ = -1;
};

class PersonDriver {
 public:
  // The safety bound of every wait; a wait ends as soon as its condition holds.
  static constexpr std::chrono::milliseconds kBound{20000};

  struct Desktop {
    std::string geometry = "1280x1024x24";
    bool openbox = true;   // the window manager
    bool trayer = false;   // a GtkSocket-based system tray (Debian's trayer)
    bool tint2 = false;    // a panel with a system tray
    // An fcitx5 input method ("keyboard-us", "hangul", "pinyin", ...) reached
    // through XIM; empty: none. The programs get XMODIFIERS for it.
    std::string inputMethod;
    // Whether the input method lets programs draw what is composed themselves
    // (XIM's on-the-spot style); else it shows it in a window of its own.
    bool imOnTheSpot = false;
  };

  // The output folder is made fresh under the build's test-output folder,
  // named after the running test (or `name` outside a test).
  explicit PersonDriver(const std::string& name = "");
  PersonDriver(const PersonDriver&) = delete;
  PersonDriver& operator=(const PersonDriver&) = delete;
  // Takes a screenshot ("at-failure.png") when the test has failed, then
  // kills the programs and ends the desktop.
  ~PersonDriver();

  // True when the X server and the named tools ("openbox", "trayer", ...)
  // are installed, and the installed program folder exists.
  static bool Have(const std::vector<std::string>& tools);

  // Starts the X server and what `desktop` asks for, each waited for until
  // it is ready. DISPLAY points at the server until the driver goes.
  bool Start(const Desktop& desktop);
  bool Start() { return Start(Desktop{}); }
  const std::string& display() const { return xvfb_.display(); }
  // A program Start ran for the desktop ("openbox", "fcitx5", ...), for a
  // test to signal (a server stopped for a moment); null when none runs.
  PersonProgram* Helper(const std::string& name) const;

  // ---- Programs ----
  // Starts `program` (relative to the installed program folder, e.g.
  // "Vistelle", "Ordaxis/Ordova") with `args` and `env` ("NAME=VALUE", over
  // the test's own environment) in root() as the working folder, with
  // ZENTRIX_ROOT=root() and the engine's dump written to dumpFile(). Null
  // when it cannot be started.
  PersonProgram* Run(const std::string& program, const std::vector<std::string>& args = {},
                     const std::vector<std::string>& env = {});

  // Writes `content` to `relative` in the folder the programs run from, as
  // a person's settings beside an installation (the servers a test's
  // programs talk to, on 127.0.0.1). The first call makes that folder the
  // test's own: the installed files hard-linked into the output folder, so
  // that the programs find themselves and their files there.
  void ProgramFile(const std::string& relative, const std::string& content);
  // The installed program folder, or the test's own once ProgramFile made it.
  const std::filesystem::path& programFolder() const { return programs_folder_; }

  // The fresh ZENTRIX_ROOT the programs get (and their working folder).
  const std::filesystem::path& root() const { return root_; }
  // Where screenshots, logs and the dump go; kept after the test.
  const std::filesystem::path& output() const { return output_; }
  const std::filesystem::path& dumpFile() const { return dump_; }

  // ---- Windows ----
  // The viewable top-level client windows whose WM_CLASS instance or class
  // is `wmClass` and whose title contains `title`.
  std::vector<std::string> FindWindows(const std::string& wmClass, const std::string& title = "") const;
  // The first such window once one shows; empty after the bound.
  std::string WaitWindow(const std::string& wmClass, const std::string& title = "") const;
  // The viewable windows of a program (by _NET_WM_PID).
  std::vector<std::string> WindowsOf(const PersonProgram& program) const;
  // The program's first window once it shows and the window manager has
  // framed it; empty after the bound (a program's start under the
  // sanitizers on a loaded machine is slow).
  std::string WaitManaged(const PersonProgram& program, std::chrono::milliseconds bound = 3 * kBound) const;
  // A property as xprop prints it after " = " (or ": " for the text ones);
  // empty when the window has none.
  std::string Property(const std::string& id, const std::string& name) const;
  // The window's viewable rectangle on the screen (xwininfo); zero size when gone.
  ScreenBox Geometry(const std::string& id) const;
  // Whether the window and its parents are mapped: under a window manager,
  // framed and placed.
  bool Viewable(const std::string& id) const;
  // Whether the window is viewable with the rectangle `last` held from the
  // call before (then updated): placed, and no longer being moved or sized.
  bool HoldsStill(const std::string& id, ScreenBox* last) const;
  // The window the manager says is active (_NET_ACTIVE_WINDOW), "0x..." or empty.
  std::string ActiveWindow() const;

  // ---- Input, through XTEST ----
  // Key names as xdotool takes them: "alt+F4", "Return", "ctrl+s".
  void Keys(const std::vector<std::string>& keys) const;
  // Typed at `delayMs` a key (xdotool's pace by default; a fast typist's is 60).
  void Type(const std::string& text, int delayMs = 30) const;
  void Click(int x, int y, int button = 1) const;
  void DoubleClick(int x, int y) const;
  void MoveMouse(int x, int y) const;
  // Presses at `from`, moves to `to` and lets go.
  void Drag(int fromX, int fromY, int toX, int toY) const;
  // Wheel clicks at a point: positive away from the user (up), negative towards.
  void Wheel(int x, int y, int clicks) const;
  // The window manager's close, as a task bar or `wmctrl -c` asks for it.
  void CloseByManager(const std::string& id) const;
  // Raises and focuses through the manager, and waits until it is active.
  bool Activate(const std::string& id) const;
  // Waits until the window has the keyboard focus, as a person waits for a
  // dialog to come up before typing into it.
  bool WaitFocused(const std::string& id) const;

  // ---- The engine's dump ----
  std::string DumpText() const;
  std::vector<DumpedWindow> Dump() const { return ParseDump(DumpText()); }
  // The shown control named `name` (in the window whose caption contains
  // `caption`), with its window. False when none is shown.
  bool FindControl(const std::string& name, DumpedWindow* window, DumpedControl* control,
                   const std::string& caption = "") const;
  // Waits until the control shows, then clicks its middle.
  bool ClickControl(const std::string& name, const std::string& caption = "") const;

  // ---- Screens ----
  // The whole screen as "NAME.png" in the output folder; its path.
  std::filesystem::path Screenshot(const std::string& name) const;

  // Runs a tool from /usr/bin with DISPLAY set; its standard output.
  std::string Tool(const std::string& tool, const std::vector<std::string>& args) const;

  // Polls `done` until it holds or `bound` passes; its last answer.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound);

 private:
  bool StartHelper(const std::string& name, const std::vector<std::string>& command,
                   const std::vector<std::string>& env);

  PrivateXvfb xvfb_;
  std::filesystem::path output_, root_, dump_, programs_folder_ = InstalledProgramFolder();
  std::vector<std::unique_ptr<PersonProgram>> helpers_;
  std::vector<std::unique_ptr<PersonProgram>> programs_;
  std::string imModifiers_;
};

}  // namespace zx::testing
