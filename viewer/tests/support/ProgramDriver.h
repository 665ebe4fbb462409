// Driving the installed viewer from a window test: started from a program
// folder made for the test with the engine's dump switched on, its controls
// read from that dump, and waits paced by the program, not by its periods.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace viewer_test {

// The folder a window test runs the program from: the viewer, its utility
// library, the UI/ data, the two helper programs as the `standIn` script and
// the settings file in Czech. The layouts (ui/) are the caller's to add.
inline void MakeProgramFolder(const std::filesystem::path& program, const std::filesystem::path& viewer,
                              const std::filesystem::path& utilityLibrary, const std::filesystem::path& data,
                              const std::string& standIn) {
  namespace fs = std::filesystem;
  fs::create_directories(program);
  fs::copy_file(viewer, program / "Vistelle");
  fs::copy_file(utilityLibrary, program / utilityLibrary.filename());
  fs::copy(data / "UI", program / "UI", fs::copy_options::recursive);
  for (const char* helper : {"Ordaxis/Ordova", "Novator/Novator"}) {
    zx::testing::WriteBytes(program / helper, standIn);
    fs::permissions(program / helper, fs::perms(0755));
  }
  zx::testing::WriteBytes(program / "Vistelle.ini", "[General]\nLanguage=cs\n");
}

// The layouts of the frame, the sharing windows and the picture layers,
// together in the program's "ui" folder as the installed program has them.
inline void CopyWindowLayouts(const std::filesystem::path& program, const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  fs::create_directories(program / "ui");
  for (const char* folder : {"ui", "share/ui", "uilayer/ui"})
    for (const auto& e : fs::directory_iterator(data / folder))
      fs::copy_file(e.path(), program / "ui" / e.path().filename(), fs::copy_options::overwrite_existing);
}

// Polls until `done` or the bound.
inline bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + zx::testing::OutputChild::kBound;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The program folder's "Vistelle" with the arguments, its libraries found in
// the folder and then on `libraryPath`, the dump written to `dump`.
inline bool StartProgram(zx::testing::OutputChild& child, const std::filesystem::path& program,
                         const std::filesystem::path& dump, const std::string& libraryPath,
                         const std::vector<std::string>& args) {
  setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
  const std::string libraries = program.string() + ":" + libraryPath;
  setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
  std::vector<std::string> command{(program / "Vistelle").string()};
  command.insert(command.end(), args.begin(), args.end());
  const bool started = child.Start(command, true);
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("ZENTRIX_UI_DUMP");
  return started;
}

// A control's box and shown flag as the dump last gave them.
struct DumpedControl {
  int x = 0, y = 0, w = 0, h = 0;
  bool shown = false;
};
inline bool FindControl(const std::filesystem::path& dump, const std::string& name, DumpedControl* box) {
  const std::string text = std::filesystem::exists(dump) ? zx::testing::ReadBytes(dump) : "";
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d)\n")))
    return false;
  *box = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), m[5] == "1"};
  return true;
}

// Whether the program has ended (a zombie until reaped).
inline bool HasEnded(const zx::testing::OutputChild& child) {
  std::ifstream stat("/proc/" + std::to_string(child.pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
}

}  // namespace viewer_test
