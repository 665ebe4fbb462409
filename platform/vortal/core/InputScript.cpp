// Scripted input: the lines tests and tools drive windows with.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/MessageLoop.h"
#include "core/DesktopServices.h"
#include "platform/Text.h"
#include "platform/vortal/TrayIcon.h"
#include "platform/vortal/Window.h"

namespace zx::vortal {

namespace {

// Handles what is queued now, keeping a quit for the loop that owns it.
void HandleQueued() {
  Msg m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // PeekMessage has already removed the quit, so it is posted again with its exit code.
      // Returning at once matters: going on would fetch the same quit over and over.
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    DispatchMessage(m);
  }
}

// Runs the loop for `ms`; a quit ends the wait early and stays queued.
void RunFor(uint32_t ms) {
  bool done = false;
  // The callback writes to a local by reference, so the timer must be killed before this function
  // returns, also when a quit or an error ends the loop early.
  uintptr_t id = SetTimer(nullptr, 0, ms, [&done](Hwnd, uint32_t, uintptr_t, uint32_t) { done = true; });
  Msg m;
  while (!done) {
    int r = GetMessage(&m);
    if (r == 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (r < 0) break;
    DispatchMessage(m);
  }
  KillTimer(nullptr, id);
}

// The character the keyboard types with a key, 0 for none.
wchar_t TypedControlCharacter(uint32_t vk, bool ctrl, bool alt) {
  // Alt alone types nothing, but Ctrl with Alt is treated as Ctrl.
  if (alt && !ctrl) return 0;
  // Letters map to 1 to 26: Ctrl+C is 67 - 65 + 1 = 3 and Ctrl+V is 22, the values edits know as
  // kCtrlC and kCtrlV.
  if (ctrl) return vk >= 'A' && vk <= 'Z' ? static_cast<wchar_t>(vk - 'A' + 1) : 0;
  switch (vk) {
    // These four key codes equal the characters they type. Plain letters give none; the "text"
    // command sends those.
    case VK_BACK: case VK_TAB: case VK_RETURN: case VK_ESCAPE: return static_cast<wchar_t>(vk);
    default: return 0;
  }
}

// A script read from a descriptor inside the loop; deletes itself at the end.
class ScriptRun {
 public:
  // Shares the window, so it lives as long as the script. The descriptor is closed at the end only
  // when owned.
  ScriptRun(Window* window, int fd, bool owned, std::function<void(const std::string&)> output,
            std::function<void(bool)> done)
      : window_(Ref<Window>::Share(window)), fd_(fd), owned_(owned), output_(std::move(output)),
        done_(std::move(done)) {}

  void Start() { WatchDescriptor(fd_, [this] { OnReadable(); }); }

 private:
  void OnReadable() {
    if (finished_) return;
    // Also called before each wait: read only what is there.
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a mere check, so the read below does not hold up the loop when
    // nothing has arrived.
    if (!eof_ && ::poll(&p, 1, 0) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // Adds at most 4096 bytes per call; a line cut off in the middle waits in buffer_ for the
      // rest. End of input or a real error ends reading, while an interrupted or empty read is
      // tried again later.
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN)) eof_ = true;
    }
    // The lines run as a timer of the loop, not inside its wait, so that a
    // nested loop a line ends sees its end.
    if (!scheduled_ && !busy_ && (eof_ || buffer_.find('\n') != std::string::npos)) {
      // Keeps a second timer from being set while one is pending.
      scheduled_ = true;
      SetTimer(nullptr, 0, 0, [this](Hwnd, uint32_t, uintptr_t id, uint32_t) {
        // A timer repeats until killed, and one run is wanted. The flag is cleared before RunLines
        // because that call may delete this object.
        KillTimer(nullptr, id);
        scheduled_ = false;
        RunLines();
      });
    }
  }

  void RunLines() {
    // A line's wait runs the loop, which comes back here: the outer call goes on.
    if (busy_ || finished_) return;
    busy_ = true;
    bool ok = true;
    for (;;) {
      std::string line;
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
      } else if (eof_ && !buffer_.empty()) {
        // The last line may lack its newline; it is accepted only once the input has ended, as
        // more of it could still come before.
        line = std::move(buffer_);
        buffer_.clear();
      } else {
        break;
      }
      // Blank and comment lines count too, so the number in the error message matches the script.
      ++lineNo_;
      std::string out;
      if (!ReplayInputLine(window_.get(), line, &out)) {
        std::fprintf(stderr, "input line %d: cannot read \"%s\"\n", lineNo_, line.c_str());
        // The first unreadable line ends the script, and the lines after it are not run.
        ok = false;
        break;
      }
      if (!out.empty() && output_) output_(out);
    }
    busy_ = false;
    // With input still open the object stays and waits for the next line. Finish deletes it, so no
    // member may be used after this.
    if (!ok || (eof_ && buffer_.empty())) Finish(ok);
  }

  void Finish(bool ok) {
    finished_ = true;
    // Unwatched before it is closed and before the object goes, since the watcher's callback holds
    // this pointer.
    UnwatchDescriptor(fd_);
    if (owned_) ::close(fd_);
    // Moved to a local so that it survives the delete and can be called last, when the script has
    // let go of window and descriptor.
    auto done = std::move(done_);
    window_.Reset();
    delete this;
    if (done) done(ok);
  }

  Ref<Window> window_;
  int fd_;
  bool owned_;
  std::function<void(const std::string&)> output_;
  std::function<void(bool)> done_;
  std::string buffer_;
  bool eof_ = false, busy_ = false, finished_ = false, scheduled_ = false;
  int lineNo_ = 0;
};

}  // namespace

// Runs one command and returns false for a null window, an unknown command or bad arguments. Most
// input goes straight to the window's Input as the message a real device would cause.
bool ReplayInputLine(Window* win, const std::string& line, std::string* output) {
  if (!win) return false;
  std::istringstream ls(line);
  std::string op;
  // Blank lines and lines starting with # succeed without doing anything.
  if (!(ls >> op) || op[0] == '#') return true;
  // Trailing modifier words.
  auto modifiers = [&ls](bool* shift, bool* ctrl, bool* alt) {
    // Reads to the end of the line, and an unknown word fails it. Mouse commands pass null for
    // alt, so "alt" is an error there.
    std::string word;
    while (ls >> word) {
      if (word == "shift") *shift = true;
      else if (word == "ctrl") *ctrl = true;
      else if (word == "alt" && alt) *alt = true;
      else return false;
    }
    return true;
  };
  long a = 0, b = 0, c = 0;
  bool shift = false, ctrl = false, alt = false;
  if (op == "click" || op == "dblclick" || op == "rclick" || op == "down" || op == "move" || op == "up") {
    if (!(ls >> a >> b) || !modifiers(&shift, &ctrl, nullptr)) return false;
    const intptr_t pt = MakePointParam(static_cast<int>(a), static_cast<int>(b));
    const uintptr_t mods = (shift ? MK_SHIFT : 0) | (ctrl ? MK_CONTROL : 0);
    int left = 0, top = 0;
    win->GetRect(&left, &top, nullptr, nullptr);
    // Script points are relative to the window, the noted one to the screen: 10 20 in a window at
    // 100 50 is noted as 110 70.
    detail::NoteScriptedPointer(left + static_cast<int>(a), top + static_cast<int>(b));
    if (op == "rclick") {
      win->Input(WM_RBUTTONDOWN, MK_RBUTTON | mods, pt);
      win->Input(WM_RBUTTONUP, mods, pt);
    } else if (op == "move") {
      win->Input(WM_MOUSEMOVE, mods, pt);
    } else {
      // "down" and "up" send one half each, so a script can drag with moves between them; "click"
      // sends both. A double click adds the double-click message and a second release after the
      // first pair.
      if (op != "up") win->Input(WM_LBUTTONDOWN, MK_LBUTTON | mods, pt);
      if (op != "down") win->Input(WM_LBUTTONUP, mods, pt);
      if (op == "dblclick") {
        win->Input(WM_LBUTTONDBLCLK, MK_LBUTTON | mods, pt);
        win->Input(WM_LBUTTONUP, mods, pt);
      }
    }
  } else if (op == "tray") {
    // tray ID click|dblclick|rclick|move|leave X Y: on the window's tray icon, at a screen point.
    std::string how;
    if (!(ls >> a >> how >> b >> c) || a < 0) return false;
    std::vector<uint32_t> messages;
    if (how == "click") messages = {WM_LBUTTONDOWN, WM_LBUTTONUP};
    else if (how == "dblclick") messages = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    else if (how == "rclick") messages = {WM_RBUTTONDOWN, WM_RBUTTONUP};
    else if (how == "move") messages = {WM_MOUSEMOVE};
    else if (how == "leave") messages = {WM_MOUSELEAVE};
    else return false;
    for (uint32_t m : messages)
      if (!TrayPointerInput(win->Handle(), static_cast<uint32_t>(a), m, static_cast<int>(b), static_cast<int>(c)))
        return false;
  } else if (op == "wheel") {
    if (!(ls >> a >> b >> c) || !modifiers(&shift, &ctrl, nullptr)) return false;
    // The wheel delta travels as a signed 16-bit value in the upper half of the word: -120 becomes
    // 0xFF88 there, and the narrowing keeps its sign bits out of the rest.
    win->Input(WM_MOUSEWHEEL,
               (static_cast<uintptr_t>(static_cast<uint16_t>(static_cast<int16_t>(c))) << 16) |
                   (shift ? MK_SHIFT : 0) | (ctrl ? MK_CONTROL : 0),
               MakePointParam(static_cast<int>(a), static_cast<int>(b)));
  } else if (op == "key" || op == "keyup") {
    if (!(ls >> a) || a <= 0 || a > 0xFE || !modifiers(&shift, &ctrl, &alt)) return false;
    const uint32_t vk = static_cast<uint32_t>(a);
    // The low 1 is the repeat count; the modifiers are added as bits beside it.
    intptr_t param = 1 | (shift ? kKeyShiftBit : 0) | (ctrl ? kKeyControlBit : 0) | (alt ? kKeyAltBit : 0);
    if (op == "keyup") {
      win->Input(alt ? WM_SYSKEYUP : WM_KEYUP, vk, param);
    } else {
      win->Input(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, param);
      // The character follows the key press, as from a keyboard; "keyup" sends none.
      if (wchar_t ch = TypedControlCharacter(vk, ctrl, alt)) win->Input(WM_CHAR, static_cast<uintptr_t>(ch), param);
    }
  } else if (op == "text") {
    std::string rest;
    // Skips the blanks before the text but keeps those inside and after it.
    std::getline(ls >> std::ws, rest);
    for (wchar_t ch : Utf8ToWide(rest)) win->Input(WM_CHAR, static_cast<uintptr_t>(ch), 1);
  } else if (op == "wait") {
    if (!(ls >> a) || a < 0) return false;
    RunFor(static_cast<uint32_t>(a));
  } else if (op == "resize") {
    if (!(ls >> a >> b) || a < 0 || b < 0) return false;
    const double s = win->Scale();
    // The script gives layout units and Resize takes pixels: 300 at scale 1.5 becomes 450.
    win->Resize(static_cast<int>(std::lround(a * s)), static_cast<int>(std::lround(b * s)));
  } else if (op == "dump") {
    // Paints first so that the description reflects the changes made by earlier lines.
    win->Paint();
    if (output) *output += DescribeShownWindows();
  } else {
    return false;
  }
  // Handles what the command posted, so the next line meets its results.
  HandleQueued();
  return true;
}

// Returns before any line has run; the lines run from the message loop. When it returns false,
// neither callback is called.
bool StartInputScript(Window* window, const std::string& path, std::function<void(const std::string&)> output,
                      std::function<void(bool)> done) {
  if (!window) return false;
  int fd = 0;
  bool owned = false;
  // "-" reads standard input, which stays open afterwards because it is not owned.
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    owned = true;
  }
  (new ScriptRun(window, fd, owned, std::move(output), std::move(done)))->Start();
  return true;
}

}  // namespace zx::vortal
