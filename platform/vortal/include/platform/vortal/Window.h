// Loaded layouts (UI objects) and top-level windows.
//
// A window is a platform window of class "_VORTAL_20090309_1" (FindWindow,
// PostMessage, SendMessage and SetTimer reach it) with an ARGB backing
// surface, painted once per loop pass. Input arrives as the raw mouse and key
// messages, in client pixels, from the display backend or from a test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Application;
namespace detail { struct WindowData; }

inline constexpr wchar_t kWindowClass[] = L"_VORTAL_20090309_1";

// Why a layout did not load.
struct LoadError {
  std::string file;
  int line = 0;
  std::string reason;
};

class ZXVORTAL_EXPORT Ui : public Object {
 public:
  // `path` is relative to the running program's folder (or absolute); `\`
  // reads as `/`, and a name that is not there is matched without regard to
  // case. Null on failure, with `error` filled.
  static Ui* Load(const std::wstring& path, LoadError* error = nullptr);
  static Ui* LoadFile(const std::filesystem::path& file, LoadError* error = nullptr);
  static Ui* LoadText(const std::string& xml, const std::string& fileName, LoadError* error = nullptr);

  Control* Root();  // new reference
  double LayoutWidth() const { return width_; }
  double LayoutHeight() const { return height_; }
  ~Ui() override;

 private:
  friend struct detail::WindowData;
  friend class Control;
  Ui(Control* root, double w, double h);
  Control* root_;
  double width_, height_;
};

// Window message callback: runs before the engine; *handled stops it.
using MessageCallback = intptr_t (*)(void* context, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                     bool* handled);

inline constexpr int kShowHide = 0, kShowMaximized = 3, kShowNormal = 5, kShowMinimized = 6, kShowRestore = 9;
inline constexpr int kZTopmost = -1, kZNotTopmost = -2, kZBottom = 1;

class ZXVORTAL_EXPORT Window : public Object {
 public:
  // x, y, width, height in pixels. Null without an application.
  static Window* Create(Application* app, uint32_t exStyle, uint32_t style, const wchar_t* caption, int x, int y,
                        int width, int height, Window* owner);
  ~Window() override;

  Hwnd Handle() const;
  // The display's id of the real window; 0 when headless.
  uint32_t NativeId() const;
  bool AttachUi(Ui* ui);
  Ui* GetUi();  // new reference or null
  void SetMessageCallback(MessageCallback callback, void* context);
  void Show(int command);
  // Raises the window and gives it the keyboard, as showing a window does
  // where a program's new window is active: at once, and again once the
  // window manager has put it on the screen.
  void Activate();
  int ShowState() const;  // last show command
  void Move(int x, int y);
  void Resize(int width, int height);  // pixels
  void SetZOrder(int where);
  int ZOrder() const;
  void SetExStyle(uint32_t exStyle);
  uint32_t ExStyle() const;
  // Properties of the platform window, gone with it. SetProperty keeps the
  // value (an address, say) in this process; a shared number can also be
  // looked for by other processes (FindWindowByProperty).
  void SetProperty(const std::wstring& name, intptr_t value);
  void SetSharedProperty(const std::wstring& name, int32_t value);
  intptr_t GetProperty(const std::wstring& name) const;
  void Enable(bool enabled);
  bool IsEnabled() const;
  // Safe from any thread.
  void SetCursor(int cursor);
  int GetCursor() const;
  void GetRect(int* x, int* y, int* width, int* height) const;

  // Pixels per layout unit.
  void SetScale(double scale);
  double Scale() const;
  void LayoutToWindow(double* x, double* y) const;
  void WindowToLayout(double* x, double* y) const;

  // Lays out and paints now if anything changed; the frame stays for snapshots.
  void Paint();
  // The last frame: premultiplied ARGB rows of width pixels (Paint() first).
  const uint32_t* Pixels(int* width, int* height, int* stride);
  // Non-premultiplied ARGB of a pixel of the last frame.
  uint32_t PixelAt(int x, int y);
  bool WritePng(const std::filesystem::path& file);

  // Hands a raw input message to the window as a display backend does.
  intptr_t Input(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Destroys the platform window; the object stays until released.
  void Destroy();

  detail::WindowData* Data() const { return d_.get(); }

 private:
  Window();
  std::unique_ptr<detail::WindowData> d_;
};

// One line per named control of the window's UI, in tree order, as the tools
// print it: "control NAME KIND X Y W H SHOWN\n" in window pixels.
ZXVORTAL_EXPORT std::string DescribeNamedControls(Window* window);

// What every shown top-level window holds, in creation order, as text:
//   window 0xNATIVEID X Y W H CAPTION      (screen position; 0x0 headless)
//   control NAME KIND X Y W H SHOWN        (as DescribeNamedControls)
//   text NAME TEXT                         (named controls with a text)
//   item ID KIND X Y W H SHOWN CHECKED TW TH / itemtext ID TEXT
//                                          (dialog-framework controls; TW × TH
//                                          the text as painted, a label's wrapped)
// Texts and captions escape \ as \\, line breaks as \n and tabs as \t.
// With ZENTRIX_UI_DUMP=FILE set, the engine rewrites FILE with this after
// each paint of a shown window and when one is hidden or destroyed (a
// temporary beside it, then a rename: a reader never sees half of it).
ZXVORTAL_EXPORT std::string DescribeShownWindows();

// Scripted input, one line as a display would deliver it (window pixels):
//   click X Y [shift] [ctrl]   dblclick X Y   rclick X Y
//   down X Y   move X Y   up X Y   wheel X Y DELTA
//   key VK [shift] [ctrl] [alt] (the key goes down and types the control
//   character the keyboard gives with it: Ctrl+letter, Backspace, Tab,
//   Return, Escape; printable text comes with `text`)
//   keyup VK   text UTF8   wait MS   resize W H (layout units)   dump
//   tray ID click|dblclick|rclick|move|leave X Y (the window's tray icon, a screen point)
// Blank lines and lines starting with # do nothing. Afterwards what the line
// queued is handled. `dump` appends the window's control lines to *output.
// False when the line cannot be read.
ZXVORTAL_EXPORT bool ReplayInputLine(Window* window, const std::string& line, std::string* output = nullptr);

// Replays a script of such lines from the loop: a file, or "-" for standard
// input, read through the loop's descriptor watch so that timers and posted
// messages keep running while it waits for a line. `output` gets what the
// lines print; `done` runs once after the end or after the first line that
// cannot be read (false then, with the line told on standard error). False
// when the file cannot be opened. UI thread; the loop must run.
ZXVORTAL_EXPORT bool StartInputScript(Window* window, const std::string& path,
                                      std::function<void(const std::string&)> output,
                                      std::function<void(bool ok)> done);

}  // namespace zx::vortal
