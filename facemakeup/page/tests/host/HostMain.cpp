// visagio-host [--headless] [--save OUT.png] [--input FILE] PICTURE
// Stands in for the picture viewer: opens the frame, loads libVisagio.so from
// VistellePlug/Visagio/ beside the program and opens PICTURE in its page.
// Prints "window 0xID" (X11), "message 2025" and "message 2024" once the page
// has handled them, and what input lines print. Input lines go to the
// engine's scripted input, except "dump" (the dump and one line per tool) and
// "quit" (closes the page, after writing --save's PNG).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VisagioHost.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

namespace {

struct Options {
  bool headless = false;
  std::string save, input, picture, plugin;
};

int Usage() {
  std::fprintf(stderr, "usage: visagio-host [--headless] [--save OUT.png] [--input FILE] PICTURE\n");
  return 2;
}

// Lines from a descriptor, read inside the loop so that it keeps running.
class LineReader {
 public:
  LineReader(CVisagioHost& host, const Options& options, int fd) : host_(host), options_(options), fd_(fd) {}

  bool Saved() const { return saved_; }

  void Start() {
    zx::WatchDescriptor(fd_, [this] { OnReadable(); });
  }

 private:
  void OnReadable() {
    if (done_) return;
    pollfd p{fd_, POLLIN, 0};
    if (!eof_ && ::poll(&p, 1, 0) > 0) {
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0)
        buffer_.append(chunk, static_cast<size_t>(n));
      else
        eof_ = true;
    }
    // Lines run from a timer, not inside the loop's wait: a line may run a nested loop.
    if (!scheduled_ && !busy_ && (eof_ || buffer_.find('\n') != std::string::npos)) {
      scheduled_ = true;
      zx::SetTimer(nullptr, 0, 0, [this](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
        zx::KillTimer(nullptr, id);
        scheduled_ = false;
        RunLines();
      });
    }
  }

  void RunLines() {
    if (busy_ || done_) return;
    busy_ = true;
    for (;;) {
      const size_t nl = buffer_.find('\n');
      std::string line;
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
      } else if (eof_ && !buffer_.empty()) {
        line.swap(buffer_);
      } else {
        break;
      }
      if (!RunLine(line)) break;
    }
    busy_ = false;
    if (eof_ && buffer_.empty() && !done_ && !quitting_) Finish();
  }

  bool RunLine(const std::string& line) {
    if (line == "quit") {
      // Off this call: the save prompt's loop must see the lines that follow.
      quitting_ = true;
      zx::SetTimer(nullptr, 0, 0, [this](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
        zx::KillTimer(nullptr, id);
        Quit();
      });
      return true;
    }
    if (line == "dump") {
      std::fputs(host_.Dump().c_str(), stdout);
      std::fflush(stdout);
      return true;
    }
    std::string out;
    if (!zx::vortal::ReplayInputLine(host_.Frame(), line, &out)) {
      std::fprintf(stderr, "visagio-host: cannot read input line \"%s\"\n", line.c_str());
      return true;
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return true;
  }

  void Quit() {
    if (!options_.save.empty() && !saved_) {
      saved_ = true;
      if (!host_.SaveResult(options_.save)) std::fprintf(stderr, "visagio-host: %s not written\n", options_.save.c_str());
    }
    std::printf("closing\n");
    std::fflush(stdout);
    const int mayClose = host_.Page() ? host_.Page()->QueryClose() : 1;
    std::printf("query-close %d saved %d\n", mayClose, host_.SaveCount());
    std::fflush(stdout);
    if (!mayClose) {
      quitting_ = false;
      if (eof_ && buffer_.empty()) Finish();
      return;
    }
    host_.ClosePage(false);
    if (!done_) Finish();
  }

  void Finish() {
    done_ = true;
    zx::UnwatchDescriptor(fd_);
    zx::PostQuitMessage(0);
  }

  CVisagioHost& host_;
  const Options& options_;
  int fd_;
  std::string buffer_;
  bool eof_ = false, busy_ = false, scheduled_ = false, done_ = false, saved_ = false, quitting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto since = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--headless") {
      options.headless = true;
    } else if ((a == "--save" || a == "--input" || a == "--plugin") && i + 1 < argc) {
      (a == "--save" ? options.save : a == "--input" ? options.input : options.plugin) = argv[++i];
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return Usage();
    } else if (options.picture.empty()) {
      options.picture = a;
    } else {
      return Usage();
    }
  }
  if (options.picture.empty()) return Usage();
  if (options.headless) setenv("ZENTRIX_UI", "headless", 1);
  if (options.plugin.empty())
    options.plugin = (zx::ProgramFolder() / "VistellePlug" / "Visagio" / "libVisagio.so").string();

  auto host = std::make_unique<CVisagioHost>();
  if (!host->OpenFrame()) {
    std::fprintf(stderr, "visagio-host: the frame cannot be opened\n");
    return 1;
  }
  if (uint32_t id = host->Frame()->NativeId()) std::printf("window 0x%x\n", id);
  std::fflush(stdout);
  if (!host->LoadPlugin(options.plugin)) {
    std::fprintf(stderr, "visagio-host: no page from %s\n", options.plugin.c_str());
    return 1;
  }
  host->OpenPicture(zx::Utf8ToWide(options.picture));
  host->Frame()->Paint();
  const double shown = since(Clock::now());
  // A steady beat while the first render runs, so that a blocked loop shows
  // as a long gap between two dispatched messages.
  const uintptr_t beat = zx::SetTimer(nullptr, 0, 10, [](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {});

  int fd = -1;
  if (!options.input.empty()) {
    fd = options.input == "-" ? 0 : ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "visagio-host: cannot open %s\n", options.input.c_str());
      return 1;
    }
  }
  LineReader reader(*host, options, fd);
  if (fd >= 0) reader.Start();
  else zx::PostQuitMessage(0);

  // The page's messages are told once handled. For the benchmark, standard
  // error gets the times until the untouched view and the first result were
  // painted, and the longest gap between two dispatched messages while the
  // first render ran (from message 2025 to the first 2024).
  Clock::time_point last = Clock::now();
  double longestGap = 0, firstResult = -1, handOver = -1;
  bool rendering = false;
  zx::Msg m;
  while (zx::GetMessage(&m) > 0) {
    // The gap ends when a message is taken, before it is handled: the first
    // result's own hand-over into the views is not part of the render.
    const Clock::time_point taken = Clock::now();
    if (rendering) longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(taken - last).count());
    if (m.message == 2024) rendering = false;
    zx::DispatchMessage(m);
    last = Clock::now();
    if (m.message == 2024 && firstResult < 0) handOver = std::chrono::duration<double, std::milli>(last - taken).count();
    if (m.message == 2024 || m.message == 2025) {
      std::printf("message %u\n", m.message);
      std::fflush(stdout);
    }
    if (m.message == 2025 && firstResult < 0) rendering = true;
    if (m.message == 2024 && firstResult < 0) {
      host->Frame()->Paint();
      firstResult = since(Clock::now());
      zx::KillTimer(nullptr, beat);
    }
  }
  if (!options.save.empty() && !reader.Saved() && host->Page() && !host->SaveResult(options.save)) {
    std::fprintf(stderr, "visagio-host: %s not written\n", options.save.c_str());
    return 1;
  }
  // Without a quit line nobody could answer the save prompt: leave unasked.
  host->ClosePage(false);
  if (fd > 0) ::close(fd);
  std::fprintf(stderr, "visagio-host: shown %.1f ms, first result %.1f ms, longest gap %.1f ms, hand-over %.1f ms\n",
               shown, firstResult, longestGap, handOver);
  return 0;
}
