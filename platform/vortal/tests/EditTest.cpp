// The edit control driven by scripted input: caret, selection, clipboard
// keys, undo, lines, maximum length and password boxes.
#include <optional>

#include "platform/Clipboard.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// The boxes are stacked so that the scripts can pick one by height: y 20 lands in "one", 50 in
// "short", 80 in "secret" and 105 in the top line of "lines". The button serves to take the focus
// away.
const char kEditLayout[] = R"(<layout width="400" height="300">
  <edit name="one" left="10" top="10" width="200" height="24"/>
  <edit name="short" left="10" top="40" width="200" height="24" maxlength="5"/>
  <edit name="secret" left="10" top="70" width="200" height="24" password="1"/>
  <edit name="lines" left="10" top="100" width="120" height="60" multiline="1" valign="near"/>
  <button name="ok" left="250" top="10" width="60" height="24"/>
</layout>)";

// A clipboard in memory. text holds no value until something is copied or a test puts a string
// there to prepare a paste, and tests read it back to see what a copy or cut delivered.
struct Board : ClipboardProvider {
  std::optional<std::wstring> text;
  bool SetText(const std::wstring& t) override { return text = t, true; }
  bool SetPicture(const ClipboardPicture&) override { return false; }
  std::optional<std::wstring> GetText() override { return text; }
};

class EditTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    board = std::make_shared<Board>();
    SetClipboardProvider(board);
    Load(kEditLayout, 400, 300);
  }
  void TearDown() override {
    // The provider is set outside the fixture object, so it is taken out again before the next
    // test.
    SetClipboardProvider(nullptr);
    VortalTest::TearDown();
  }
  // On a refused line ASSERT_TRUE leaves just this helper: the remaining lines are skipped, but
  // the calling test goes on.
  void Run(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) ASSERT_TRUE(ReplayInputLine(win.get(), l)) << l;
  }
  std::shared_ptr<Board> board;
};

TEST_F(EditTest, KeysEditAtTheCaret) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after a click into the edit "one"
    std::wstring text;
  };
  // Key numbers are Windows virtual keys: 37 is Left, 36 Home, 35 End, 8 Backspace, 46 Delete. In
  // the first case Shift+Left twice selects "bc", the cut leaves "你好a" and two pastes give
  // "你好abcbc". In the fifth, "lo" is selected and Left goes to its start, offset 3, without a
  // further step. In the last undo case Backspace leaves "ab", and three Ctrl+Z give "abc", "ab"
  // and "abc" again.
  const Case cases[] = {
      {"cut and paste a selection", {"text 你好abc", "key 37 shift", "key 37 shift", "key 88 ctrl", "key 86 ctrl",
                                     "key 86 ctrl"}, L"你好abcbc"},
      {"Home and End", {"text abc", "key 36", "text X", "key 35", "text Y"}, L"XabcY"},
      {"Backspace and Delete", {"text abcd", "key 37", "key 37", "key 8", "key 46"}, L"ad"},
      {"Shift+Home selects, typing replaces", {"text hello", "key 36 shift", "text J"}, L"J"},
      {"Left ends a selection at its start", {"text hello", "key 37 shift", "key 37 shift", "key 37", "text -"},
       L"hel-lo"},
      {"Ctrl+A and Backspace", {"text hello", "key 65 ctrl", "key 8"}, L""},
      {"undo takes back a run of typing", {"text ab", "key 37", "text xyz", "key 90 ctrl"}, L"ab"},
      {"undo takes back a deletion, twice redoes", {"text abc", "key 8", "key 90 ctrl", "key 90 ctrl", "key 90 ctrl"},
       L"abc"},
      {"Return in one line types nothing", {"text ab", "key 13"}, L"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Get(L"one")->SetText(L"");
    Run({"click 15 20"});
    Run(c.lines);
    EXPECT_EQ(Get(L"one")->Text(), c.text);
  }
  // Left there by the cut in the first case; the later ones neither cut nor copy.
  EXPECT_EQ(board->text, L"bc");
}

TEST_F(EditTest, MaximumLengthAndPasswordBoxes) {
  Run({"click 15 50", "text abcdefg"});
  EXPECT_EQ(Get(L"short")->Text(), L"abcde");
  board->text = L"zz";
  // The first paste finds the box full at five characters and changes nothing. Selecting "e" then
  // frees one place, so one "z" of the two goes in.
  Run({"key 86 ctrl", "key 37 shift", "key 86 ctrl"});
  EXPECT_EQ(Get(L"short")->Text(), L"abcdz") << "a paste over a selection fits as much as there is room for";
  board->text = L"unchanged";
  Run({"click 15 80", "text secret", "key 65 ctrl", "key 67 ctrl", "key 88 ctrl"});
  EXPECT_EQ(board->text, L"unchanged") << "a password is neither copied nor cut";
  EXPECT_EQ(Get(L"secret")->Text(), L"secret");
}

TEST_F(EditTest, MultiLineBreaksMovesByLinesAndScrollsToTheCaret) {
  // Up from the end of "cdef" lands at the end of the shorter "ab", so X gives "abX" and Y "abXY";
  // Down and Home then put Z before "cdef".
  Run({"click 15 105", "text ab", "key 13", "text cdef", "key 38", "text X", "key 35", "text Y", "key 40", "key 36",
       "text Z"});
  EXPECT_EQ(Get(L"lines")->Text(), L"abXY\nZcdef");
  // A paste keeps its line breaks here.
  board->text = L"1\r\n2\n3";
  Run({"key 65 ctrl", "key 86 ctrl"});
  EXPECT_EQ(Get(L"lines")->Text(), L"1\n2\n3");
  // Long text wraps at the width, and the view follows the caret down and up.
  Get(L"lines")->SetText(L"");
  Run({"click 15 105"});
  for (int i = 0; i < 12; ++i) Run({"text word" + std::to_string(i) + " "});
  // Paints and then copies the pixels of the edit's own rectangle, 120 by 60 at 10, 100, so that
  // two scroll positions can be compared by what they show.
  auto box = [&] {
    win->Paint();
    std::vector<uint32_t> px;
    for (int y = 100; y < 160; ++y)
      for (int x = 10; x < 130; ++x) px.push_back(win->PixelAt(x, y));
    return px;
  };
  const auto atEnd = box();
  Run({"key 36 ctrl"});
  const auto atTop = box();
  EXPECT_NE(atEnd, atTop);
  Run({"key 35 ctrl"});
  EXPECT_EQ(box(), atEnd);
}

TEST_F(EditTest, MouseSetsTheCaretDragsASelectionAndDoubleClickTakesAWord) {
  Ref<Control> one = Get(L"one");
  one->SetText(L"hello world");
  int prefix = 0, h = 0;
  // Measuring the text before the click point makes the test independent of the font's widths.
  one->MeasureText(L"hello wo", 1, &prefix, &h);
  const int wordX = 10 + prefix;  // inside "world"
  Run({"dblclick " + std::to_string(wordX) + " 20", "text there"});
  EXPECT_EQ(one->Text(), L"hello there");
  // A drag from the start to the end selects everything.
  Run({"down 10 20", "move 100 20", "move 205 20", "up 205 20", "text new"});
  EXPECT_EQ(one->Text(), L"new");
  // A click puts the caret where it lands; Shift+click extends from there.
  one->SetText(L"abcdef");
  int ab = 0;
  one->MeasureText(L"ab", 1, &ab, &h);
  Run({"click " + std::to_string(10 + ab) + " 20", "text -"});
  EXPECT_EQ(one->Text(), L"ab-cdef");
  // The caret is behind the "-", so the extension to the right end takes in "cdef" and typing
  // replaces it.
  Run({"click 205 20 shift", "text +"});
  EXPECT_EQ(one->Text(), L"ab-+");
}

TEST_F(EditTest, TheFocusedEditDrawsItsCaret) {
  Run({"click 15 20"});
  win->Paint();
  int dark = 0;
  // Samples 16 rows of the edit's first column. The mask drops the top byte; the rest is compared
  // as one number.
  for (int y = 14; y < 30; ++y) dark += (win->PixelAt(10, y) & 0xFFFFFF) < 0x808080;
  EXPECT_GT(dark, 8) << "a caret at the start of the empty edit";
  Run({"click 280 20"});  // the button takes the focus
  win->Paint();
  dark = 0;
  for (int y = 14; y < 30; ++y) dark += (win->PixelAt(10, y) & 0xFFFFFF) < 0x808080;
  EXPECT_EQ(dark, 0);
}

// A long text is laid out in pieces, and a change lays out again only the
// lines about it: after edits anywhere the edit shows, and moves through its
// lines, exactly as one given the resulting text afresh.
TEST_F(EditTest, ALongTextEditedAnywhereMatchesTheSameTextGivenAfresh) {
  // Two equal edits, 190 apart: "a" is edited step by step, "b" is given the result.
  Load(R"(<layout width="400" height="300">
  <edit name="a" left="10" top="10" width="120" height="100" multiline="1" valign="near"/>
  <edit name="b" left="200" top="10" width="120" height="100" multiline="1" valign="near"/>
  <button name="ok" left="10" top="250" width="60" height="24"/>
</layout>)", 400, 300);
  std::wstring big;
  // At least 12,000 characters, with a line break whenever i is a multiple of 11 and a word too
  // long for the width whenever it is a multiple of 29.
  for (int i = 0; big.size() < 12000; ++i) {
    big += L"word" + std::to_wstring(i) + L" 你好 ";
    if (i % 11 == 0) big += L"\n";
    if (i % 29 == 0) big += L"averyveryveryveryveryveryverylongwordbrokenbycharacters ";
  }
  auto repeat = [](int n, const std::string& line) { return std::vector<std::string>(n, line); };
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // from the start of the text
    std::wstring tail = L"";         // after the long text
  };
  // Five Right presses pass "word0", the first word. In the last case 2,100 Left presses pass "
  // end" and 2,096 of the x's, so the space goes in after 2,904 of them and splits the word.
  const Case cases[] = {
      {"typing at the start", {"text Hello there "}},
      {"a line break after the first word", join({repeat(5, "key 39"), {"key 13"}})},
      {"typing in the middle", join({repeat(300, "key 40"), {"text some words typed here "}})},
      {"deleting lines across pieces", join({repeat(250, "key 40"), repeat(200, "key 40 shift"), {"key 46"}})},
      {"pasting a long text in the middle", join({repeat(350, "key 40"), {"key 86 ctrl"}})},
      {"backspace at the end", join({{"key 35 ctrl"}, repeat(30, "key 8")})},
      {"typing then undo", {"text abc", "key 90 ctrl"}},
      {"letters into a word longer than the pieces", join({{"key 35 ctrl"}, repeat(5, "key 37"), {"text abc"}}),
       std::wstring(5000, L'x')},
      {"a space into a word longer than the pieces", join({{"key 35 ctrl"}, repeat(2100, "key 37"), {"text  "}}),
       std::wstring(5000, L'x') + L" end"},
  };
  // Longer than the pieces the text is laid out in.
  board->text = L"pasted\nlines, and one long enough to wrap over the width\n";
  for (int i = 0; i < 600; ++i) *board->text += L"pasted" + std::to_wstring(i) + L" ";
  Ref<Control> a = Get(L"a"), b = Get(L"b");
  for (const Case& c : cases) {
    a->SetText((big + c.tail).c_str());
    Run({"click 15 15", "key 36 ctrl"});
    Run(c.lines);
    b->SetText(a->Text().c_str());
    // From either end, moving by lines lands at the same place in both and shows the same there.
    const auto fromEnd = join({{"key 35 ctrl"}, repeat(120, "key 38")});
    const auto fromStart = join({{"key 36 ctrl"}, repeat(400, "key 40")});
    for (const auto& moves : {fromEnd, fromStart}) {
      size_t landed[2] = {};
      for (int i = 0; i < 2; ++i) {
        Run({i == 0 ? "click 15 15" : "click 205 15"});
        Run(moves);
        // The typed # marks where the caret is; it occurs nowhere else in the texts, so find gives
        // the caret's offset. Backspace then takes it out again.
        Run({"text #"});
        landed[i] = (i == 0 ? a : b)->Text().find(L'#');
        Run({"key 8"});
      }
      EXPECT_EQ(landed[0], landed[1]) << c.what;
      Run({"click 20 260"});  // neither shows a caret
      win->Paint();
      int differing = 0;
      // x + 190 is the same spot in "b".
      for (int y = 10; y < 110; ++y)
        for (int x = 10; x < 130; ++x) differing += win->PixelAt(x, y) != win->PixelAt(x + 190, y);
      EXPECT_EQ(differing, 0) << c.what;
    }
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both long texts.
    EXPECT_TRUE(a->Text() == b->Text()) << c.what;
  }
}

}  // namespace
}  // namespace zx::vortal::test
