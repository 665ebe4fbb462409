// The installed viewer's home panel in a real window: a program folder made
// for the test, a private Xvfb, a fresh ZENTRIX_ROOT (under a folder with a
// blank), recorders in place of the host program, the sibling viewer and
// xdg-open, controls found through the engine's dump and driven with xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "support/ProgramDriver.h"
#include "viewpage/tests/PictureFixtures.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace home_x11_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;

// Records its working folder and arguments, one "[arg]" each, a line per start.
constexpr char kRecorder[] = "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"$0.log\"\n";
// The tests write these keys after SetUp has set ZENTRIX_ROOT, so the viewer they start reads the
// same hive.
constexpr wchar_t kHostKey[] = L"SOFTWARE\\Zentrix\\Craftory 2.0\\";
constexpr wchar_t kViewerKey[] = L"SOFTWARE\\Zentrix\\Craftory图片查看\\2.0\\";

using ControlBox = viewer_test::DumpedControl;
using viewer_test::WaitUntil;

// Each test prepares settings and registry values, calls Start, and then only watches from
// outside: the dump tells which controls are shown and where, xdotool clicks them, and the
// recorders' logs tell what the viewer started. The viewer draws later than the test asks, so
// states are polled with WaitUntil and not read once.
class HomeProgramX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    // The base goes first, so the ZENTRIX_ROOT saved below is the one it leaves. TearDown restores
    // that value before the base's own TearDown.
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
    // The program's own root lies under a folder with a blank.
    savedRoot = getenv("ZENTRIX_ROOT") ? getenv("ZENTRIX_ROOT") : "";
    blankRoot = File("z root/x").parent_path();
    setenv("ZENTRIX_ROOT", blankRoot.c_str(), 1);
    program = File("prog");
    fs::create_directories(program);
    // The viewer runs from a folder of its own because tests add libraries to it and even rename
    // the program.
    fs::copy_file(VISTELLE_PROGRAM, program / "Vistelle");
    fs::copy_file(VISTELLE_PZ4DLL, program / fs::path(VISTELLE_PZ4DLL).filename());
    // The names ui and UI differ only in case and are two folders here, so both are copied.
    fs::copy(fs::path(VISTELLE_DATA) / "ui", program / "ui", fs::copy_options::recursive);
    fs::copy(fs::path(VISTELLE_DATA) / "UI", program / "UI", fs::copy_options::recursive);
    // Each recorder writes its log beside itself, so the place of a log tells which program was
    // started. The host and Folio recorders are out of the viewer's sight until a test records
    // their paths in the registry.
    for (const fs::path& r : {program / "Ordaxis/Ordova", program / "Novator/Novator", File("bin/xdg-open"),
                              File("host dir/Craftory"), File("viewer dir/Folio")}) {
      fs::create_directories(r.parent_path());
      WriteBytes(r, kRecorder);
      fs::permissions(r, fs::perms(0755));
    }
    // Only the path is set here; the running viewer writes the file.
    dump = File("dump.txt");
  }
  void TearDown() override {
    // A failed ASSERT leaves the test with its viewer still running. It is killed and waited for
    // before its display is stopped.
    if (viewer.pid > 0 && !Ended()) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
    }
    xvfb.Stop();
    // An empty string stands for a variable that was not set, so it is removed instead of being
    // set to nothing.
    if (savedRoot.empty()) unsetenv("ZENTRIX_ROOT");
    else setenv("ZENTRIX_ROOT", savedRoot.c_str(), 1);
    RootedTest::TearDown();
  }

  // Replaces the whole settings file; homePage holds the lines that follow the [HomePage] heading.
  // Call it before Start.
  void Settings(const std::string& homePage) {
    WriteBytes(program / "Vistelle.ini", "[General]\nLanguage=cs\n[HomePage]\n" + homePage);
  }

  // Periods shortened, and the recorders in bin/ first on the path.
  bool Start(const std::vector<std::string>& args) {
    // The child inherits the environment as it is at the start, so the scale and the path are set
    // just for this call and taken back right after it.
    setenv("ZENTRIX_PERIOD_SCALE", "0.05", 1);
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    const std::string path = File("bin").string() + ":" + savedPath;
    setenv("PATH", path.c_str(), 1);
    const bool started = viewer_test::StartProgram(viewer, program, dump, VISTELLE_LIBRARY_PATH, args);
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("ZENTRIX_PERIOD_SCALE");
    return started;
  }

  // Empty as long as the viewer has written nothing, so searches simply find no match and the
  // polling goes on.
  std::string Dump() { return fs::exists(dump) ? ReadBytes(dump) : ""; }

  // Takes the text instead of reading the file, so that several controls can be compared in one
  // and the same dump. When the name is not found, box keeps its old value.
  static bool ControlIn(const std::string& text, const std::string& name, ControlBox* box) {
    std::smatch m;
    // After the name one field is skipped, then come x, y, width, height and the shown flag: 10 20
    // 30 40 1 is a shown control of 30 by 40 at (10, 20). The newline at the end keeps out a line
    // that is only partly written. The name goes into the pattern as it is, so it must hold no
    // special characters.
    if (!std::regex_search(text, m, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d)\n")))
      return false;
    *box = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), m[5] == "1"};
    return true;
  }
  bool Control(const std::string& name, ControlBox* box) { return ControlIn(Dump(), name, box); }
  // False for a hidden control and also for one that is not in the dump.
  bool Shown(const std::string& name) {
    ControlBox box;
    return Control(name, &box) && box.shown;
  }
  // Not the opposite of Shown: the control must be in the dump and marked hidden. A dump that is
  // missing or not yet complete therefore can't pass for a hidden control.
  bool Hidden(const std::string& name) {
    ControlBox box;
    return Control(name, &box) && !box.shown;
  }

  // Gives the window's position on the screen, which clicks need because control boxes are
  // relative to the window. The result is false until the window's width equals screenWidth, even
  // though x and y are already filled in by then.
  bool WindowOrigin(int* x, int* y) {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)"))) return false;
    *x = std::stoi(m[2]);
    *y = std::stoi(m[3]);
    return std::stoi(m[4]) == screenWidth;  // maximised and laid out at that size
  }

  // Waits until the control is shown, then clicks its middle: with the window at (0, 0), a box of
  // 30 by 40 at (10, 20) is clicked at (25, 40). A failed ASSERT here ends only this helper; the
  // calling test goes on to its next line.
  void ClickControl(const std::string& name) {
    ControlBox box;
    int x = 0, y = 0;
    ASSERT_TRUE(WaitUntil([&] { return WindowOrigin(&x, &y) && Control(name, &box) && box.shown; })) << name;
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x + box.x + box.w / 2),
                                    std::to_string(y + box.y + box.h / 2), "click", "1"});
  }

  std::vector<std::string> Log(const fs::path& recorder) {
    std::vector<std::string> lines;
    const fs::path log = recorder.string() + ".log";
    // No log means that the recorder has not been started yet, which is a valid answer and not an
    // error.
    if (!fs::exists(log)) return lines;
    std::istringstream in(ReadBytes(log));
    // Each start adds two lines, the working folder and then the arguments. A start without
    // arguments leaves the second line empty, and it is kept, so the count stays even.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The count covers all starts so far, since no test empties a log: 2 waits for the first start,
  // 4 for the second.
  bool WaitLog(const fs::path& recorder, size_t lines) {
    return WaitUntil([&] { return Log(recorder).size() >= lines; });
  }

  // A child that has exited stays in /proc as a zombie until it is waited for, so state Z counts
  // as ended, and so does a missing file. The program's name stands in brackets and may itself
  // hold blanks or brackets, so the state is looked for after the last one: in "12 (Vistelle) Z"
  // it is two characters further on.
  bool Ended() const {
    std::ifstream stat("/proc/" + std::to_string(viewer.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
  }

  // Closes through the viewer's own button and returns what Wait gives, which the tests expect to
  // be 0. A viewer that doesn't end in time is killed and gives -1, so a hang fails the same
  // check.
  int CloseAndWait() {
    ClickControl("_closeWin");
    if (!WaitUntil([&] { return Ended(); })) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
      return -1;
    }
    return viewer.Wait();
  }

  // Looks for a sanitizer's report in the viewer's output. The tests call it after CloseAndWait,
  // so that faults found while closing are included.
  void ExpectClean() { EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen; }

  PrivateXvfb xvfb;
  // Must equal the width given to xvfb.Start, or WindowOrigin never succeeds and each click runs
  // into its time limit.
  int screenWidth = 1920;
  OutputChild viewer;
  fs::path program, dump, blankRoot;
  std::string savedRoot;
};

TEST_F(HomeProgramX11Test, PanelShowsChecksAndBlinksUntilAPictureOpens) {
  Settings("");
  ASSERT_TRUE(Start({"/p", "Vistelle"}));
  ASSERT_TRUE(WaitUntil([&] { return Shown("_Panel_homepage"); })) << viewer.seen;
  EXPECT_TRUE(Shown("_beginmake_text"));
  ClickControl("_chk_LaunchShow");
  // The second click has to wait for this, or both could come before the panel has changed and the
  // hidden state would never be seen.
  EXPECT_TRUE(WaitUntil([&] { return Hidden("_panel_launch"); }));
  ClickControl("_chk_LaunchShow");
  EXPECT_TRUE(WaitUntil([&] { return Shown("_panel_launch"); }));
  // Both states of the pair come by, and every painted frame shows exactly one.
  bool sawFirst = false, sawSecond = false, oneOnly = true;
  // The result is left unused because the flags carry it: the checks below then tell a missing
  // state from two icons shown at once.
  WaitUntil([&] {
    const std::string text = Dump();
    ControlBox a, b;
    // Both icons are read from one text. Two separate reads could fall on either side of a blink
    // and show a pair that was never on the screen.
    if (ControlIn(text, "_icon_Microdermabrasion1", &a) && ControlIn(text, "_icon_Microdermabrasion2", &b)) {
      oneOnly = oneOnly && a.shown != b.shown;
      sawFirst = sawFirst || a.shown;
      sawSecond = sawSecond || b.shown;
    }
    return sawFirst && sawSecond;
  });
  EXPECT_TRUE(sawFirst && sawSecond);
  EXPECT_TRUE(oneOnly);
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();

  const fs::path pics = File("my pics/a.jpg").parent_path();
  ASSERT_TRUE(viewpage::test::Save(viewpage::test::Quadrants(64, 48), pics / "a.jpg", LUMO_FORMAT_JPEG));
  // The dump of the viewer just closed would otherwise still answer, and the waits could pass on
  // its old controls.
  fs::remove(dump);
  ASSERT_TRUE(Start({"/p", "Vistelle", "-AssetFilePath", (pics / "a.jpg").string()}));
  EXPECT_TRUE(WaitUntil([&] { return Hidden("_Panel_homepage"); })) << viewer.seen;
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();
}

TEST_F(HomeProgramX11Test, BandIsAStripBesideTheWorkAreaThatGivesItsRoomBackToEditMode) {
  Settings("");
  ASSERT_TRUE(Start({"/p", "Vistelle"}));
  int x = 0, y = 0;
  ControlBox band, work, page;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string text = Dump();
    return WindowOrigin(&x, &y) && ControlIn(text, "_Panel_homepage", &band) && band.shown &&
           ControlIn(text, "workarea", &work) && ControlIn(text, "_viewpage", &page);
  })) << Dump() << viewer.seen;
  // On the screen of 1920 the band starts at 1680, exactly where the work area ends, so the two
  // neither overlap nor leave a gap.
  EXPECT_EQ(band.w, 240);
  EXPECT_EQ(band.x, work.x + work.w);
  EXPECT_EQ(band.x + band.w, screenWidth);
  EXPECT_EQ(band.y, work.y);
  EXPECT_EQ(band.h, work.h);
  EXPECT_EQ(work.x, 0);
  EXPECT_EQ(page.x + page.w, band.x) << "the page stays in the work area";
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();

  // Edit mode in a window of the frame's declared width: the band is hidden,
  // the work area has the whole width and the edit panel lies inside it.
  xvfb.Stop();
  // The new display is narrower, so the width that WindowOrigin waits for has to change with it.
  screenWidth = 1024;
  ASSERT_TRUE(xvfb.Start("1024x768x24")) << "Xvfb did not start";
  // Adds only the files that SetUp has not copied already; those in place stay as they are.
  fs::copy(fs::path(VISTELLE_DATA) / "uilayer" / "ui", program / "ui",
           fs::copy_options::skip_existing | fs::copy_options::recursive);
  fs::copy_file(VISTELLE_NEGAFIX, program / "libNegafix.so");
  const fs::path pics = File("my pics/a.jpg").parent_path();
  ASSERT_TRUE(viewpage::test::Save(viewpage::test::Quadrants(64, 48), pics / "a.jpg", LUMO_FORMAT_JPEG));
  fs::remove(dump);
  ASSERT_TRUE(Start({"/p", "Vistelle", "-edit", "true", "-AssetFilePath", (pics / "a.jpg").string()}));
  ControlBox edit, enhance, save;
  // The wait takes in the band being hidden, so the boxes measured below belong to the finished
  // edit layout and not to a frame on the way to it.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string text = Dump();
    return WindowOrigin(&x, &y) && ControlIn(text, "_panel_edit", &edit) && edit.shown &&
           ControlIn(text, "_btn_AutoEnhance", &enhance) && ControlIn(text, "_btn_save_oper", &save) &&
           ControlIn(text, "workarea", &work) && ControlIn(text, "_Panel_homepage", &band) && !band.shown;
  })) << Dump() << viewer.seen;
  EXPECT_EQ(work.x, 0);
  EXPECT_EQ(work.w, screenWidth);
  for (const ControlBox& b : {edit, enhance, save}) {
    EXPECT_GE(b.x, work.x);
    EXPECT_LE(b.x + b.w, work.x + work.w);
    EXPECT_GE(b.y, work.y);
    EXPECT_LE(b.y + b.h, work.y + work.h);
  }
  EXPECT_EQ(edit.x + edit.w, screenWidth) << "the panel keeps to the window's right edge";
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();
}

TEST_F(HomeProgramX11Test, LaunchButtonsStartTheRecordedProducts) {
  Settings("");
  const fs::path host = File("host dir/Craftory"), folio = File("viewer dir/Folio");
  ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kHostKey, L"AppName", zx::FromPath(host)),
            zx::registry::Result::Ok);
  ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kViewerKey, L"AppName", zx::FromPath(folio)),
            zx::registry::Result::Ok);
  // The sibling pages start the installed viewer: a recorder in its place
  // after the viewer itself is up.
  ASSERT_TRUE(Start({"/p", "Vistelle"}));
  ASSERT_TRUE(WaitUntil([&] { return Shown("_Panel_homepage"); })) << viewer.seen;
  ClickControl("_btn_lantchcrf");
  ASSERT_TRUE(WaitLog(host, 2));
  ClickControl("_btn_lantchpicshow");
  ASSERT_TRUE(WaitLog(folio, 2));
  // The host is started in its own folder and without arguments, hence the empty second line.
  // Folio gets the page to open.
  EXPECT_EQ(Log(host), (std::vector<std::string>{host.parent_path().string(), ""}));
  EXPECT_EQ(Log(folio), (std::vector<std::string>{folio.parent_path().string(), "[/p][Folioview]"}));
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();

  // Without their plug-ins the scene and face pages start no viewer: the
  // not-installed tip shows at each button instead.
  fs::rename(program / "Vistelle", program / "Vistelle.real");
  // The wrapper stands in for the viewer. A start with /p Vistelle has Vistelle as its second
  // argument and is passed on to the real program; exec keeps the process number, so the fixture
  // still watches the right process. Any other start falls through to the recorder's commands. The
  // first 10 characters cut off are the recorder's own "#!/bin/sh" line with its newline.
  WriteBytes(program / "Vistelle", "#!/bin/sh\ncase \"$2\" in Vistelle) exec \"$0.real\" \"$@\";; esac\n" +
                                       std::string(kRecorder).substr(10));
  fs::permissions(program / "Vistelle", fs::perms(0755));
  fs::remove(dump);
  ASSERT_TRUE(Start({"/p", "Vistelle"}));
  ASSERT_TRUE(WaitUntil([&] { return Shown("_Panel_homepage"); })) << viewer.seen;
  for (const char* button : {"_btn_lantchscene", "_btn_lantchFaceEffect"}) {
    ClickControl(button);
    ASSERT_TRUE(WaitUntil([&] { return Shown("_roottip"); })) << button << viewer.seen;
    ControlBox tip, anchor;
    ASSERT_TRUE(Control("_roottip", &tip) && Control(button, &anchor));
    // The tip's lower edge meets the button's upper edge. Placed at the button's left it would
    // pass the window's right edge, so it is moved left until it fits.
    EXPECT_EQ(tip.y + tip.h, anchor.y) << button;
    EXPECT_EQ(tip.x + tip.w, screenWidth) << button << ": kept whole inside the window at its right edge";
    ClickControl("butn_N");
    EXPECT_TRUE(WaitUntil([&] { return Hidden("_roottip"); })) << button;
  }
  // An empty log proves that neither button started a viewer for another page, since the wrapper
  // would have recorded it.
  EXPECT_TRUE(Log(program / "Vistelle").empty());
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();
}

TEST_F(HomeProgramX11Test, MissingHostTipAndLinksOpenOnlyWebPages) {
  const fs::path xdg = File("bin/xdg-open");
  const fs::path script = File("bin/evil.sh");
  // The script leaves a file beside itself when it runs, so a link that was executed instead of
  // refused can be noticed at the end.
  WriteBytes(script, "#!/bin/sh\ntouch \"$0.ran\"\n");
  fs::permissions(script, fs::perms(0755));
  // Only the first link is a web address. The other three, a program's path, a file address and a
  // shell command, must each give way to the default page.
  Settings("crfnotinstall=https://example.invalid/get\nofficialmicroblog=" + script.string() +
           "\ndefaulthelp=file:///etc/passwd\ndefaultmore=; touch x\n");
  // A folder where the program should be.
  ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kHostKey, L"AppName",
                                      zx::FromPath(File("host dir/Craftory").parent_path())),
            zx::registry::Result::Ok);
  ASSERT_TRUE(Start({"/p", "Vistelle"}));
  ASSERT_TRUE(WaitUntil([&] { return Shown("_Panel_homepage"); })) << viewer.seen;
  ClickControl("_btn_lantchcrf");
  ASSERT_TRUE(WaitUntil([&] { return Shown("_roottip"); })) << viewer.seen;
  ControlBox tip, button;
  ASSERT_TRUE(Control("_roottip", &tip));
  ASSERT_TRUE(Control("_btn_lantchcrf", &button));
  EXPECT_EQ(tip.x, button.x);
  EXPECT_EQ(tip.y + tip.h, button.y);
  ClickControl("butn_N");
  EXPECT_TRUE(WaitUntil([&] { return Hidden("_roottip"); }));
  ClickControl("_btn_lantchcrf");
  ASSERT_TRUE(WaitUntil([&] { return Shown("_roottip"); }));
  ClickControl("butn_Y");
  // Waiting for each start before the next click keeps the log in the order of the clicks, which
  // the fixed indexes below rely on.
  ASSERT_TRUE(WaitLog(xdg, 2));
  EXPECT_TRUE(WaitUntil([&] { return Hidden("_roottip"); }));
  ClickControl("_btn_mocronlog");
  ASSERT_TRUE(WaitLog(xdg, 4));
  ClickControl("_btn_helpeffect");
  ASSERT_TRUE(WaitLog(xdg, 6));
  ClickControl("_btn_moreeffect");
  ASSERT_TRUE(WaitLog(xdg, 8));
  const std::vector<std::string> log = Log(xdg);
  // Odd indexes are argument lines, even ones the working folders. The tip was answered with No
  // first, so this being the first entry shows that No opened nothing.
  EXPECT_EQ(log[1], "[https://example.invalid/get]") << "Yes only; No opened nothing";
  EXPECT_EQ(log[3], "[https://www.craftory.com/microblog.aspx]");
  EXPECT_EQ(log[5], "[https://www.craftory.com/help.aspx]");
  EXPECT_EQ(log[7], "[https://www.craftory.com/help.aspx]");
  EXPECT_FALSE(fs::exists(script.string() + ".ran"));
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();
}

TEST_F(HomeProgramX11Test, PrintsButtonHandsThePictureToTheHost) {
  Settings("");
  const fs::path host = File("host dir/Craftory");
  const fs::path pics = File("my pics/a.jpg").parent_path();
  ASSERT_TRUE(viewpage::test::Save(viewpage::test::Quadrants(64, 48), pics / "a.jpg", LUMO_FORMAT_JPEG));
  ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kHostKey, L"AppName", zx::FromPath(host)),
            zx::registry::Result::Ok);
  ASSERT_TRUE(Start({"/p", "Vistelle", "-AssetFilePath", (pics / "a.jpg").string()}));
  ClickControl("_btn_photoprints");
  ASSERT_TRUE(WaitLog(host, 2)) << viewer.seen;
  const fs::path picPath = blankRoot / "AppData" / "Zentrix" / "CraftoryTMT" / "PicPath.xml";
  // The whole path stands inside one pair of brackets although its root has a blank in its name,
  // so it arrived as a single argument.
  EXPECT_EQ(Log(host), (std::vector<std::string>{host.parent_path().string(),
                                                 "[/m][90][/p][-1][-AssetFilePath][" + picPath.string() + "]"}));
  const std::string xml = ReadBytes(picPath);
  EXPECT_NE(xml.find("<FilePath>" + (pics / "a.jpg").string() + "</FilePath>"), std::string::npos) << xml;
  // The search starts behind the first closing tag, so any hit would be a second picture.
  EXPECT_EQ(xml.find("<FilePath>", xml.find("</FilePath>")), std::string::npos) << "one FilePath";

  // Without the key: the frame's tip at the button, and Yes opens the download page.
  ASSERT_EQ(zx::registry::DeleteKey(zx::registry::Hive::Machine, kHostKey), zx::registry::Result::Ok);
  // A second scaled by 0.05 is 50 ms, so 100 ms is enough for the same button to be accepted
  // again.
  std::this_thread::sleep_for(100ms);  // past the double-click guard, shortened with the periods
  // This is still the same viewer, which started the host a moment ago. The tip shows that the key
  // is looked up at each click and not remembered.
  ClickControl("_btn_photoprints");
  ASSERT_TRUE(WaitUntil([&] { return Shown("_roottip"); })) << viewer.seen;
  ControlBox tip, button;
  ASSERT_TRUE(Control("_roottip", &tip));
  ASSERT_TRUE(Control("_btn_photoprints", &button));
  // Below the button, over the work area: the bar's buttons stay uncovered.
  ControlBox bar;
  ASSERT_TRUE(Control("_toolbar", &bar));
  EXPECT_GE(tip.y, bar.y + bar.h);
  // The tip starts to the left of the button by 0.8 of its own width but not beyond the window's
  // edge: a tip 300 wide goes to 460 for a button at 700, and to 0 for one at 100.
  EXPECT_EQ(tip.x, std::max(0, button.x - static_cast<int>(0.8 * tip.w)));
  ClickControl("butn_Y");
  ASSERT_TRUE(WaitLog(File("bin/xdg-open"), 2));
  EXPECT_EQ(Log(File("bin/xdg-open"))[1], "[https://www.craftory.com/download.aspx]");
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();
}

TEST_F(HomeProgramX11Test, NoiseAsTheMachineHiveGivesTheTip) {
  Settings("");
  std::string noise(4096, '\0');
  uint32_t x = 1u;
  // The same noise in each run, as the seed is fixed and the unsigned arithmetic wraps. The top
  // byte is used because the low bits of such a sequence repeat after a few steps.
  for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  // The path follows ZENTRIX_ROOT, so the noise lands in the test's own root. It is written before
  // Start, so the viewer never sees a readable hive.
  const fs::path hive = zx::registry::HiveFile(zx::registry::Hive::Machine);
  fs::create_directories(hive.parent_path());
  WriteBytes(hive, noise);
  ASSERT_TRUE(Start({"/p", "Vistelle"}));
  ClickControl("_btn_lantchcrf");
  // A hive that can't be read counts as a host that is not installed: the button answers with the
  // tip, and the viewer goes on and closes with 0.
  EXPECT_TRUE(WaitUntil([&] { return Shown("_roottip"); })) << viewer.seen;
  ClickControl("butn_N");
  EXPECT_TRUE(WaitUntil([&] { return Hidden("_roottip"); }));
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  ExpectClean();
}

}  // namespace
}  // namespace home_x11_test
