// The installed program in a real window: a program folder made for the
// test (the viewer, the utility library, its data, and stand-ins for the
// upload manager and the update service that record how they were
// started), a private Xvfb without a window manager, a fresh ZENTRIX_ROOT,
// controls found through the engine's dump and driven with xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Endpoint.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "support/ProgramDriver.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;

// Records its working folder and arguments, one "[arg]" each, a line per start.
constexpr char kStandIn[] = "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"$0.log\"\n";

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.w << "x" << g.h << "+" << g.x << "+" << g.y;
}

using ControlBox = viewer_test::DumpedControl;
using viewer_test::WaitUntil;

class VistelleProgramX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
    program = File("prog");
    MakeProgramFolder();
    dump = File("dump.txt");
    userIni = root() / "AppData" / "Zentrix" / "CraftoryTMT" / "user.ini";
  }
  void TearDown() override {
    xvfb.Stop();
    RootedTest::TearDown();
  }

  void MakeProgramFolder() {
    viewer_test::MakeProgramFolder(program, VISTELLE_PROGRAM, VISTELLE_PZ4DLL, VISTELLE_DATA, kStandIn);
    fs::copy(fs::path(VISTELLE_DATA) / "ui", program / "ui", fs::copy_options::recursive);
  }

  bool Start(const std::vector<std::string>& args) {
    return viewer_test::StartProgram(viewer, program, dump, VISTELLE_LIBRARY_PATH, args);
  }

  // The frame's window id and screen rectangle from the dump.
  bool ReadWindow(std::string* id, Geometry* g) {
    const std::string text = fs::exists(dump) ? ReadBytes(dump) : "";
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (.*)\n")))
      return false;
    *id = m[1];
    caption = m[6];
    *g = {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    return true;
  }

  bool Control(const std::string& name, ControlBox* box) { return viewer_test::FindControl(dump, name, box); }

  // What xwininfo says of the window.
  static Geometry XGeometry(const std::string& id) {
    // Without an id xwininfo waits for a click.
    if (id.empty()) return {};
    const std::string info = RunProgram("/usr/bin/xwininfo", {"-id", id});
    Geometry g;
    std::smatch m;
    if (std::regex_search(info, m, std::regex("Absolute upper-left X: +(-?\\d+)"))) g.x = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Absolute upper-left Y: +(-?\\d+)"))) g.y = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Width: +(\\d+)"))) g.w = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Height: +(\\d+)"))) g.h = std::stoi(m[1]);
    return g;
  }

  bool WaitGeometry(const std::string& id, const Geometry& want) {
    return WaitUntil([&] { return XGeometry(id) == want; });
  }

  // Waits for the frame, its window id and the rectangle xwininfo gives.
  bool WaitFrame(const Geometry& want) {
    Geometry g;
    if (!WaitUntil([&] { return ReadWindow(&window, &g); })) return false;
    return WaitGeometry(window, want);
  }

  void ClickControl(const std::string& name) {
    ControlBox box;
    // Control boxes from a dump painted at the window's present size only.
    Geometry g;
    ASSERT_TRUE(WaitUntil([&] {
      std::string id;
      Geometry dumped;
      g = XGeometry(window);
      return ReadWindow(&id, &dumped) && dumped.w == g.w && dumped.h == g.h && Control(name, &box) && box.shown;
    })) << name;
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(g.x + box.x + box.w / 2),
                                    std::to_string(g.y + box.y + box.h / 2), "click", "1"});
  }

  std::map<std::wstring, std::wstring> UserSettings() {
    const std::string bytes = ReadBytes(userIni);
    std::map<std::wstring, std::wstring> values;
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return values;
    std::wistringstream lines(zx::Utf16LeToWide(std::string_view(bytes).substr(2)));
    std::wstring line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      const size_t eq = line.find(L'=');
      if (eq != std::wstring::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }

  std::vector<std::string> StandInLog(const char* standIn) {
    std::vector<std::string> lines;
    const fs::path log = program / (std::string(standIn) + ".log");
    if (!fs::exists(log)) return lines;
    std::istringstream in(ReadBytes(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool Ended() const { return viewer_test::HasEnded(viewer); }

  // The exit code; -1 (and the program killed) when it did not end.
  int CloseAndWait() {
    ClickControl("_closeWin");
    if (!WaitUntil([&] { return Ended(); })) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
      return -1;
    }
    return viewer.Wait();
  }

  PrivateXvfb xvfb;
  OutputChild viewer;
  fs::path program, dump, userIni;
  std::string window, caption;
};

const Geometry kMaximised{0, 0, 1920, 1080};

TEST_F(VistelleProgramX11Test, FirstStartIsMaximisedStartsTheHelpersAndRemembersTheState) {
  ASSERT_TRUE(Start({"/p", "Nosuch"}));
  ASSERT_TRUE(WaitFrame(kMaximised)) << XGeometry(window) << "\n" << viewer.seen;
  EXPECT_EQ(caption, "Craftory一键美容");
  ASSERT_TRUE(WaitUntil([&] { return StandInLog("Ordaxis/Ordova").size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return StandInLog("Novator/Novator").size() == 2; }));
  EXPECT_EQ(StandInLog("Ordaxis/Ordova"), (std::vector<std::string>{program.string(), ""}));
  EXPECT_EQ(StandInLog("Novator/Novator"),
            (std::vector<std::string>{program.string(), "[-s][1][-d][][-p][" + program.string() +
                                                            "][-l][25459][-sd][]"}));
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  EXPECT_EQ(UserSettings()[L"windowmax"], L"1");
  EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen;
}

TEST_F(VistelleProgramX11Test, StoredPlacementIsRestoredMaximisedAndBackMovedAndResizedByDrags) {
  fs::create_directories(userIni.parent_path());
  WriteBytes(userIni, "\xFF\xFE" + zx::WideToUtf16Le(L"[Vistelle]\r\nwindowmax=0\r\nwindowleft=100\r\n"
                                                      L"windowright=600\r\nwindowtop=100\r\nwindowbottom=500\r\n"));
  ASSERT_TRUE(Start({"/p", "Nosuch"}));
  const Geometry normal{100, 100, 1024, 738};
  ASSERT_TRUE(WaitFrame(normal)) << XGeometry(window) << "\n" << viewer.seen;
  ControlBox grip;
  ASSERT_TRUE(WaitUntil([&] { return Control("_ResizeWin", &grip) && grip.shown; }));

  ClickControl("_MaxWin");
  EXPECT_TRUE(WaitGeometry(window, kMaximised)) << XGeometry(window);
  EXPECT_TRUE(WaitUntil([&] { return Control("_ResizeWin", &grip) && !grip.shown; }));
  ClickControl("_MaxWin");
  EXPECT_TRUE(WaitGeometry(window, normal)) << XGeometry(window);
  EXPECT_TRUE(WaitUntil([&] { return Control("_ResizeWin", &grip) && grip.shown; }));

  // A press on the frame's own background (right of the title, left of the
  // window buttons), dragged by (+50, +30).
  RunProgram("/usr/bin/xdotool", {"mousemove", "900", "115", "mousedown", "1"});
  for (int step = 1; step <= 5; ++step)
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(900 + 10 * step), std::to_string(115 + 6 * step)});
  RunProgram("/usr/bin/xdotool", {"mouseup", "1"});
  const Geometry moved{150, 130, 1024, 738};
  EXPECT_TRUE(WaitGeometry(window, moved)) << XGeometry(window);

  // The grip dragged from its centre (1016, 730) to (1116, 780): the size
  // follows the pointer plus five pixels.
  // One motion: the grip moves away under the pointer as the frame grows.
  RunProgram("/usr/bin/xdotool", {"mousemove", "1166", "860", "mousedown", "1"});
  RunProgram("/usr/bin/xdotool", {"mousemove", "1266", "910"});
  RunProgram("/usr/bin/xdotool", {"mouseup", "1"});
  const Geometry resized{150, 130, 1121, 785};
  EXPECT_TRUE(WaitGeometry(window, resized)) << XGeometry(window);

  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  auto settings = UserSettings();
  EXPECT_EQ(settings[L"windowmax"], L"0");
  EXPECT_EQ(settings[L"windowleft"], L"150");
  EXPECT_EQ(settings[L"windowtop"], L"130");
  EXPECT_EQ(settings[L"windowright"], L"1271");
  EXPECT_EQ(settings[L"windowbottom"], L"915");
}

TEST_F(VistelleProgramX11Test, GarbageSettingsAndAShortUnterminatedNameLeaveTheFrameAsOnFirstStart) {
  fs::create_directories(userIni.parent_path());
  std::mt19937 random(20261213);
  std::string junk(4096, '\0');
  for (char& c : junk) c = static_cast<char>(random() & 0xFF);
  WriteBytes(userIni, junk);
  ASSERT_TRUE(Start({"/p", "Nosuch"}));
  ASSERT_TRUE(WaitFrame(kMaximised)) << XGeometry(window) << "\n" << viewer.seen;

  zx::Hwnd frame = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (frame = zx::FindWindowByProperty(L"vistelleexe", 1)) != nullptr; }));
  const std::string ten = "abcdefghij";
  zx::CopyDataStruct data{2159, static_cast<uint32_t>(ten.size()), ten.data()};
  zx::SendMessage(frame, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data));
  zx::SendMessage(frame, 2159, 40, 0);
  EXPECT_TRUE(WaitGeometry(window, kMaximised));

  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen;
  EXPECT_EQ(viewer.seen.find("runtime error"), std::string::npos) << viewer.seen;
}

}  // namespace

namespace {

TEST_F(VistelleProgramX11Test, WithoutItsLayoutTheProgramSaysWhyAndEndsWithZero) {
  std::filesystem::remove_all(program / "ui");
  setenv("ZENTRIX_DEBUG_OUTPUT", "1", 1);
  ASSERT_TRUE(Start({"/p", "Nosuch"}));
  unsetenv("ZENTRIX_DEBUG_OUTPUT");
  EXPECT_EQ(viewer.Wait(), 0);
  EXPECT_NE(viewer.seen.find("main frame window could not be made"), std::string::npos) << viewer.seen;
  EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen;
}

}  // namespace
