/*
 * Runs the layout tool as a child process and checks the text it prints. Each test writes its
 * layout, and where needed a script of input lines, to files, passes their paths as arguments and
 * searches the output.
 */
#include <gtest/gtest.h>

#include "testing/Fixtures.h"

namespace {

using zx::testing::RunProgram;
using zx::testing::WriteBytes;

class ToolTest : public zx::testing::RootedTest {};

const char kLayout[] = R"(<layout width="300" height="200">
  <panel name="panel" left="10" top="20" width="100" height="50" margin="5,5,5,5">
    <button name="button" left="5" top="5" width="40" height="20" background="#FFFF0000"/>
  </panel>
  <panel name="wide" left="10" top="150" width="100" height="20" anchor="lr"/>
  <slider name="slider" left="0" top="175" width="200" height="20" min="0" max="100" step="1"/>
</layout>)";

TEST_F(ToolTest, PrintsControlsEventsAndValues) {
  WriteBytes(File("a.xml"), kLayout);
  WriteBytes(File("in.txt"), "click 40 40\nclick 50 185\nresize 400 200\n");
  std::string out = RunProgram(ZX_VORTAL_TOOL, {File("a.xml").string(), "--input", File("in.txt").string(), "--png",
                                                File("a.png").string()});
  // Panel offset, margin and button offset add up: 10 + 5 + 5 = 20 and 20 + 5 + 5 = 30. Scale 2
  // below doubles all four numbers.
  EXPECT_NE(out.find("control button button 20 30 40 20 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("event button 0x20000 0\nevent button 0x20001 0\nevent button 0x30000 0\n"), std::string::npos);
  EXPECT_EQ(out.find("event panel 0x20000"), std::string::npos);
  // The click at x 50 on a slider 200 wide with a range of 0 to 100 gives 50 / 200 * 100 = 25.
  EXPECT_NE(out.find("event slider 0x170001 5\nvalue slider 25\n"), std::string::npos);
  EXPECT_NE(out.find("event wide 0x20011 0x22067\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::file_size(File("a.png")) > 0);
  std::string scaled = RunProgram(ZX_VORTAL_TOOL, {File("a.xml").string(), "--scale", "2"});
  EXPECT_NE(scaled.find("control button button 40 60 80 40 1\n"), std::string::npos) << scaled;
}

TEST_F(ToolTest, FailingLayoutPrintsErrorLine) {
  WriteBytes(File("bad.xml"), "<layout width=\"1\" height=\"1\">\n<panel width=\"abc\"/>\n</layout>");
  std::string out = RunProgram(ZX_VORTAL_TOOL, {File("bad.xml").string()});
  EXPECT_EQ(out.rfind("error " + File("bad.xml").string() + ":2: ", 0), 0u) << out;
}

}  // namespace
