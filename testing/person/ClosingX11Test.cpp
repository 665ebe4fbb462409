// Closing and ending the installed programs under Openbox, as a person does
// it: the window manager's close (Alt+F4) runs the window's own close with
// its questions, and SIGTERM ends each program cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/Fixtures.h"
#include "person/Loopback.h"
#include "testing/PersonDriver.h"

namespace zx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exit code within the bound, the time it took kept in the test's record.
int TimedExit(PersonProgram* program, const char* what) {
  const auto from = std::chrono::steady_clock::now();
  const int code = program->WaitExit(3s);
  ::testing::Test::RecordProperty(
      what, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count()));
  return code;
}

// The per-user settings file (UTF-16LE) as ASCII text.
std::string UserIni(const fs::path& root) {
  const std::string bytes = ReadBytes(root / "AppData" / "Zentrix" / "CraftoryTMT" / "user.ini");
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    if (bytes[i + 1] == 0) text += bytes[i];
  return text;
}

class ClosingX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "wmctrl", "convert"}))
      GTEST_SKIP() << "no program folder, Xvfb, Openbox or X tools";
    ASSERT_TRUE(person.Start());
    KeepToLoopback(person);
  }
  // A picture whose halves are 100 and 150 grey: automatic levels change it.
  fs::path LowPicture() {
    const fs::path picture = person.root() / "pictures" / "low.png";
    fs::create_directories(picture.parent_path());
    person.Tool("convert", {"-size", "200x300", "xc:rgb(100,100,100)", "-size", "200x300", "xc:rgb(150,150,150)",
                            "+append", picture.string()});
    return picture;
  }

  PersonDriver person;
};

TEST_F(ClosingX11Test, AltF4OnTheViewerWithAnEditAsksToSaveAndNoEndsItWithItsSettings) {
  PersonProgram* viewer =
      person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", LowPicture().string(), "-edit", "true"});
  ASSERT_NE(viewer, nullptr);
  const std::string frame = person.WaitManaged(*viewer);
  ASSERT_FALSE(frame.empty()) << viewer->Output();
  // Once the picture shows, automatic levels change it.
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person.Dump())
      if (w.Text("_txtpicsize") == "400x300像素") return true;
    return false;
  })) << person.DumpText() << viewer->Output();
  // The level controls then show the black and white points it found. On a
  // loaded machine a click or a key can be lost on its way in: made again,
  // as a person would, while nothing shows that it arrived.
  const auto leveled = [&] {
    for (const DumpedWindow& w : person.Dump())
      if (w.Text("_val_ColorLevel_left") == "100" && w.Text("_val_ColorLevel_right") == "150") return true;
    return false;
  };
  for (int attempt = 0; attempt < 5 && !leveled(); ++attempt) {
    ASSERT_TRUE(person.ClickControl("_btn_AutoEnhance")) << person.DumpText();
    PersonDriver::WaitUntil(leveled, 2s);
  }
  ASSERT_TRUE(leveled()) << person.DumpText();

  // The save question, as the close button asks it; the frame stays meanwhile.
  DumpedWindow box;
  DumpedControl no;
  const auto asked = [&] { return person.FindControl("butn_N", &box, &no); };
  for (int attempt = 0; attempt < 5 && !asked() && viewer->Running(); ++attempt) {
    ASSERT_TRUE(person.Activate(frame));
    person.Keys({"alt+F4"});
    PersonDriver::WaitUntil(asked, 2s);
  }
  ASSERT_TRUE(asked()) << person.DumpText() << viewer->Output();
  EXPECT_TRUE(viewer->Running());
  EXPECT_FALSE(person.Geometry(frame).w == 0);
  ASSERT_TRUE(person.ClickControl("butn_N"));
  EXPECT_EQ(TimedExit(viewer, "ms_to_exit"), 0) << viewer->Output();
  // Torn down as on a normal exit: the window's state is kept.
  const std::string ini = UserIni(person.root());
  EXPECT_NE(ini.find("[Vistelle]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("windowmax="), std::string::npos) << ini;
}

TEST_F(ClosingX11Test, TheManagersCloseOnAViewerWithNothingToAskEndsIt) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Nosuch"});
  ASSERT_NE(viewer, nullptr);
  const std::string frame = person.WaitManaged(*viewer);
  ASSERT_FALSE(frame.empty()) << viewer->Output();
  person.CloseByManager(frame);
  EXPECT_EQ(TimedExit(viewer, "ms_to_exit"), 0) << viewer->Output();
  EXPECT_NE(UserIni(person.root()).find("windowmax="), std::string::npos);
}

TEST_F(ClosingX11Test, SigtermEndsEachProgramWithCodeZero) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  // The update program as an interactive check of a product shows its window.
  const std::vector<std::string> check{"-s", "0", "-d", "Foto", "-p", person.root().string()};
  for (const Case& c : {Case{"Vistelle", {"/p", "Nosuch"}}, Case{"Novator/Novator", check}}) {
    SCOPED_TRACE(c.program);
    PersonProgram* program = person.Run(c.program, c.args);
    ASSERT_NE(program, nullptr);
    ASSERT_FALSE(person.WaitManaged(*program).empty()) << program->Output();
    program->Signal(SIGTERM);
    EXPECT_EQ(TimedExit(program, (std::string("ms_to_exit_") + fs::path(c.program).filename().string()).c_str()), 0)
        << program->Output();
  }
}

}  // namespace
}  // namespace zx::testing
