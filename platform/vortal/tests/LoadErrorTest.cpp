/*
 * Checks what loading does with bad input. Malformed layouts must yield no Ui and fill a LoadError
 * with file, line and reason, while a missing image or font must not stop the load. The last test
 * writes a real file to check how paths are matched on disk.
 */
#include <filesystem>

#include "platform/Folders.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// A layout text that must fail, the line to be reported, counted from 1, and a piece of the
// expected reason.
struct BadCase {
  const char* xml;
  int line;
  const char* reasonPart;
};

class LoadErrorTest : public VortalTest {};

TEST_F(LoadErrorTest, MalformedLayoutsFailWithFileAndLine) {
  const BadCase cases[] = {
      {"<layout width=\"10\" height=\"10\">\n<panel>\n</layout>", 3, ""},
      {"<layout width=\"10\" height=\"10\">\n\n<frame/>\n</layout>", 3, "unknown element"},
      {"<layout width=\"10\" height=\"10\">\n<panel width=\"abc\"/>\n</layout>", 2, "abc"},
      {"<layout width=\"10\">\n</layout>", 1, "width and height"},
      {"<panel/>", 1, "<layout>"},
      {"<layout width=\"10\" height=\"10\">\n<panel background=\"red\"/></layout>", 2, "colour"},
      {"<layout width=\"10\" height=\"10\">\n<panel><item/></panel></layout>", 2, "item"},
      // Numbers held as int: beyond its range the load is refused.
      {"<layout width=\"10\" height=\"10\">\n<label weight=\"1e10\"/></layout>", 2, "range in weight"},
      {"<layout width=\"10\" height=\"10\">\n<label trim=\"-3e9\"/></layout>", 2, "range in trim"},
      {"<layout width=\"10\" height=\"10\">\n<panel row=\"2147483648\"/></layout>", 2, "range in row"},
      {"<layout width=\"10\" height=\"10\">\n<panel column=\"1e300\"/></layout>", 2, "range in column"},
      {"<!DOCTYPE l [<!ENTITY e \"x\">]>\n<layout width=\"10\" height=\"10\"><label text=\"&e;\"/></layout>", 2, ""},
  };
  for (const BadCase& c : cases) {
    // Fresh for each case, so no line or reason carries over from the one before.
    LoadError err;
    Ref<Ui> u = Ref<Ui>::Adopt(Ui::LoadText(c.xml, "bad.xml", &err));
    EXPECT_FALSE(u) << c.xml;
    EXPECT_EQ(err.file, "bad.xml");
    EXPECT_EQ(err.line, c.line) << c.xml << " → " << err.reason;
    EXPECT_NE(err.reason.find(c.reasonPart), std::string::npos) << err.reason;
  }
}

TEST_F(LoadErrorTest, DeepNestingIsRefusedWithoutCrash) {
  std::string xml = "<layout width=\"1\" height=\"1\">";
  // 100000 levels must be refused with a line reported, while 150 must load, so any nesting limit
  // has to lie between the two.
  for (int i = 0; i < 100000; ++i) xml += "<panel>";
  for (int i = 0; i < 100000; ++i) xml += "</panel>";
  xml += "</layout>";
  LoadError err;
  EXPECT_FALSE(Ref<Ui>::Adopt(Ui::LoadText(xml, "deep.xml", &err)));
  EXPECT_GT(err.line, 0);
  std::string shallow = "<layout width=\"1\" height=\"1\">";
  for (int i = 0; i < 150; ++i) shallow += "<panel>";
  for (int i = 0; i < 150; ++i) shallow += "</panel>";
  shallow += "</layout>";
  EXPECT_TRUE(Ref<Ui>::Adopt(Ui::LoadText(shallow, "ok.xml", &err)));
}

TEST_F(LoadErrorTest, MissingImageAndFontDrawTheControlWithout) {
  Load(R"(<layout width="40" height="20"><label name="l" width="40" height="20" background="#FF0000FF"
     image="nothere.png" font="No Such Font" text="Hi"/></layout>)", 40, 20);
  win->Paint();
  // The top right corner shows the label's opaque blue background, so the control was still
  // painted.
  EXPECT_EQ(win->PixelAt(39, 0), 0xFF0000FFu);
}

TEST_F(LoadErrorTest, PathsResolveWithBackslashesAndWithoutCase) {
  auto dir = std::filesystem::path(ProgramFolder()) / "UI";
  // The program folder is the test's own build folder: write there under a fresh name.
  std::filesystem::create_directories(dir);
  zx::testing::WriteBytes(dir / "GXMenuItem_vortal_test.xml", R"(<layout width="5" height="6"/>)");
  // The file on disk has mixed case; this path is lower case with a backslash, the next matches
  // the name's case. Both must find it, even on a file system that tells case apart.
  Ref<Ui> a = Ref<Ui>::Adopt(Ui::Load(L"ui\\gxmenuitem_vortal_test.xml"));
  Ref<Ui> b = Ref<Ui>::Adopt(Ui::Load(L"UI\\GXMenuItem_vortal_test.xml"));
  // Removed before the assertions, because a failed ASSERT returns at once and would leave the
  // folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->LayoutHeight(), 6);
  LoadError err;
  EXPECT_FALSE(Ref<Ui>::Adopt(Ui::Load(L"ui\\none.xml", &err)));
}

}  // namespace
}  // namespace zx::vortal::test
