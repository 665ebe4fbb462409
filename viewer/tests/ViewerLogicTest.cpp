// The viewer's rules apart from the window: the command line, languages,
// texts, the style list, the frame's sizes and messages, the network cache,
// the update service's arguments and the per-user settings file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/AppDataIni.h"
#include "app/StyleLangList.h"
#include "app/VistelleApp.h"
#include "app/VistelleCmdLine.h"
#include "app/VistelleMain.h"
#include "viewer/VistelleText.h"
#include "app/WebTaskBase.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "uilayer/SettingsIni.h"
#include "viewpage/VistelleViewPage.h"
#include "util/PzPath.h"
#include "testing/Fixtures.h"

namespace {

using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

// Parse() answers 2 when "/p" brings a page name and 1 otherwise, so a bare "/p" at the end of the
// line still gives 1 and an empty page name.
TEST(VistelleCmdLineTest, TextsParseByTheQuoteRules) {
  struct Case {
    const wchar_t* line;
    int result;
    const wchar_t* page;
    std::vector<std::wstring> assets;
    int edit;
  };
  // "/p" matches in either case and with quotes around it, but "-p" is not that switch. A repeated
  // "/p" or "-edit" takes its last value, while repeated "-AssetFilePath" switches add up. One
  // asset value may hold several paths split at "|". Of x.jpg, y.txt and z.Png the text file is
  // dropped, and the picture extension matches whatever its case. For "-edit", "TRUE" and "1" turn
  // editing on; "yes" does not.
  const Case cases[] = {
      {L"Vistelle", 1, L"", {}, 0},
      {L"", 1, L"", {}, 0},
      {L"Vistelle /P Lustra", 2, L"Lustra", {}, 0},
      {L"Vistelle \"/p\" \"Vistelle\"", 2, L"Vistelle", {}, 0},
      {L"Vistelle /p", 1, L"", {}, 0},
      {L"Vistelle -AssetFilePath \"D:\\a b\\x.jpg|D:\\y.txt|D:\\z.Png\"", 1, L"", {L"D:\\a b\\x.jpg", L"D:\\z.Png"}, 0},
      {L"Vistelle -edit TRUE", 1, L"", {}, 1},
      {L"Vistelle -edit yes", 1, L"", {}, 0},
      {L"Vistelle -edit 1 -edit 0", 1, L"", {}, 0},
      {L"Vistelle -AssetFilePath a.bmp -AssetFilePath b.tiff -p x", 1, L"", {L"a.bmp", L"b.tiff"}, 0},
      {L"Vistelle /p a /p b", 2, L"b", {}, 0},
  };
  for (const Case& c : cases) {
    CVistelleCmdLine cmd(c.line);
    EXPECT_EQ(cmd.Parse(), c.result) << zx::WideToUtf8(c.line);
    EXPECT_EQ(cmd.GetPageName(), c.page) << zx::WideToUtf8(c.line);
    // The stale entry shows that GetAssetFiles() replaces the vector's contents, even when there
    // is nothing to put in.
    std::vector<std::wstring> assets{L"stale"};
    EXPECT_EQ(cmd.GetAssetFiles(&assets), static_cast<int>(c.assets.size()));
    EXPECT_EQ(assets, c.assets) << zx::WideToUtf8(c.line);
    EXPECT_EQ(cmd.IsEdit(), c.edit) << zx::WideToUtf8(c.line);
  }
  // A null vector is allowed and answers 0 here, where the line names no assets.
  CVistelleCmdLine none(L"x");
  EXPECT_EQ(none.GetAssetFiles(nullptr), 0);
}

TEST(VistelleCmdLineTest, TokensKeepQuotesOfTheOtherKindAndOpenSectionsAfterAnEmptyPair) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> tokens;
  };
  // An empty pair yields no token, but the text after it is read as a quoted section. In the first
  // row this keeps the space in " b", and in the last one it splits a''b into "a" and "b". A quote
  // of the other kind inside a section is plain text, and a section left open runs to the end of
  // the line.
  const Case cases[] = {
      {L"a \"\" b", {L"a", L" b"}},
      {L"x 'it\"s'", {L"x", L"it\"s"}},
      {L"x \"it's\"", {L"x", L"it's"}},
      {L"  a\tb  ", {L"a", L"b"}},
      {L"a \"open end", {L"a", L"open end"}},
      {L"a''b", {L"a", L"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CVistelleCmdLine::Tokenize(c.line), c.tokens) << zx::WideToUtf8(c.line);
}

TEST(VistelleCmdLineTest, ArgumentsStayWholeWhateverTheyHold) {
  // Arguments that arrive already split skip the tokenizer. The asset path here holds spaces, both
  // kinds of quote, "/p" and "-edit 1". If it were joined and split again, it would set a wrong
  // page and turn editing on.
  CVistelleCmdLine cmd(std::vector<std::wstring>{L"/opt/Vistelle", L"-AssetFilePath",
                                                 L"/p q/it's \"x\" -edit 1.jpg", L"/p", L"Probe"});
  EXPECT_EQ(cmd.Parse(), 2);
  std::vector<std::wstring> assets;
  ASSERT_EQ(cmd.GetAssetFiles(&assets), 1);
  EXPECT_EQ(assets[0], L"/p q/it's \"x\" -edit 1.jpg");
  EXPECT_EQ(cmd.IsEdit(), 0);
  EXPECT_EQ(cmd.GetPageName(), L"Probe");
}

TEST(VistelleLanguageTest, IdentifiersAndLocalesMapToFolderNames) {
  struct Case {
    uint32_t id;
    const wchar_t* name;
  };
  // Regional variants have entries of their own. 1028, 2052 and 5124 all have 4 in their low ten
  // bits (5124 = 5 * 1024 + 4), yet they give "ct", "cs" and "en". An id without an entry, such as
  // 0, falls back to "en".
  for (const Case& c : {Case{2058, L"mx"}, Case{5124, L"en"}, Case{1028, L"ct"}, Case{2052, L"cs"},
                        Case{1029, L"cz"}, Case{11274, L"la"}, Case{3082, L"es"}, Case{1033, L"en"},
                        Case{16385, L"ar"}, Case{2070, L"br"}, Case{0, L"en"}})
    EXPECT_EQ(VistelleLanguageForId(c.id), c.name) << c.id;

  struct Locale {
    const char* text;
    uint32_t id;
  };
  // The encoding after "." and the modifier after "@" do not count, so "de_AT.UTF-8@euro" is
  // looked up as de_AT. An unlisted country falls back to its language, as de_BE does to the 1031
  // of "de". An unknown language gives 1033, the same as "C" and "POSIX".
  for (const Locale& l : {Locale{"C", 1033}, Locale{"POSIX", 1033}, Locale{"C.UTF-8", 1033},
                          Locale{"zh_TW.UTF-8", 1028}, Locale{"zh_CN.GB2312", 2052}, Locale{"es_MX.UTF-8", 2058},
                          Locale{"es_AR", 11274}, Locale{"de_AT.UTF-8@euro", 3079}, Locale{"de", 1031},
                          Locale{"de_BE", 1031}, Locale{"cs_CZ.UTF-8", 1029}, Locale{"xx_YY", 1033}})
    EXPECT_EQ(LanguageIdForLocale(l.text), l.id) << l.text;
}

TEST(VistelleLanguageTest, TheLocaleEnvironmentIsReadInItsOrder) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The values are copied because a pointer from getenv() may not survive the setenv() calls
  // below. The flags tell a variable that was unset from one that was set but empty.
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  // An empty LC_ALL counts as not set, so LC_MESSAGES decides first and LANG only once that is
  // gone. With none of them left the answer is 1033.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "fr_CA.UTF-8", 1);
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(SystemLanguageId(), 3084u);
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(SystemLanguageId(), 1041u);
  unsetenv("LANG");
  unsetenv("LC_ALL");
  EXPECT_EQ(SystemLanguageId(), 1033u);
  EXPECT_FALSE(SystemLocaleNamesALanguage()) << "nothing set";
  struct Named {
    const char* lang;
    bool names;
  };
  // "C" and "POSIX" name no language, with or without an encoding. "Cy_GB" guards against testing
  // the first letter alone.
  for (const Named& n : {Named{"C.UTF-8", false}, Named{"C", false}, Named{"POSIX", false}, Named{"en_US.UTF-8", true},
                         Named{"zh_CN.UTF-8", true}, Named{"Cy_GB", true}}) {
    setenv("LANG", n.lang, 1);
    EXPECT_EQ(SystemLocaleNamesALanguage(), n.names) << n.lang;
  }
  // LANG still holds "Cy_GB" from the last row, which does name a language. The false answer
  // therefore comes from LC_ALL, with no search further down the order.
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_FALSE(SystemLocaleNamesALanguage()) << "the first one set counts";
  unsetenv("LC_ALL");
  unsetenv("LANG");
  // The checks above are all EXPECT, which does not leave the test on failure, so this restore is
  // reached and later tests see the environment they started with.
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}

class VistelleFilesTest : public zx::testing::RootedTest {};

TEST_F(VistelleFilesTest, GetTextCutsToTheBufferAndAnswersZeroForWhatIsMissing) {
  WriteBytes(File("ResVistelle.xml"), "<strings><string name=\"IDD_TEN\">0123456789</string>"
                                      "<string name=\"IDD_EMPTY\"></string><string>no name</string></strings>");
  CVistelleStringTable table;
  ASSERT_TRUE(table.Load(File("ResVistelle.xml")));
  wchar_t buffer[4];
  // The filler shows that the ending zero at index 3 was written by GetText() and was not there by
  // chance.
  std::wmemset(buffer, L'#', 4);
  EXPECT_NE(CVistelleApp::GetText("IDD_TEN", buffer, 4, &table), 0);
  // The strings are built with an explicit length so that the zero takes part in the comparison.
  // Four places hold three characters of "0123456789" and the terminator.
  EXPECT_EQ(std::wstring(buffer, 4), std::wstring(L"012\0", 4));
  // An entry that exists but is empty answers 0, just like a missing id or a null one, so callers
  // cannot tell these apart by the result.
  EXPECT_EQ(CVistelleApp::GetText("IDD_EMPTY", buffer, 4, &table), 0);
  EXPECT_EQ(CVistelleApp::GetText("IDD_NONE", buffer, 4, &table), 0);
  EXPECT_EQ(CVistelleApp::GetText(nullptr, buffer, 4, &table), 0);
  // The application's own string table is cleared first, so that the null table passed next has no
  // texts behind it.
  CVistelleApp::SetAppStrings(nullptr);
  EXPECT_EQ(CVistelleApp::GetText("IDD_TEN", buffer, 4, nullptr), 0);
  CVistelleStringTable broken;
  WriteBytes(File("bad.xml"), "<strings><string name=");
  EXPECT_FALSE(broken.Load(File("bad.xml")));
}

// A layout holds the product's own texts; the table's "IDD_UI_<layout>.<name>"
// entries replace them, at any depth, and only those of named controls of
// that layout.
TEST_F(VistelleFilesTest, LayoutTextsComeFromTheTableByLayoutAndControlName) {
  // The table holds traps beside the good entries: an empty text, a name filed under another
  // layout, and a key ending in "." that would match a control with an empty name.
  WriteBytes(File("ResVistelle.xml"), "<strings><string name=\"IDD_UI_Bar.open\">Open</string>"
                                      "<string name=\"IDD_UI_Bar.deep\">Deep</string>"
                                      "<string name=\"IDD_UI_Bar.empty\"></string>"
                                      "<string name=\"IDD_UI_Other.other\">Other layout's</string>"
                                      "<string name=\"IDD_UI_Bar.\">Nameless</string></strings>");
  CVistelleStringTable table;
  ASSERT_TRUE(table.Load(File("ResVistelle.xml")));
  using zx::vortal::Control;
  using zx::vortal::Ref;
  Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadText(R"(<layout width="90" height="90">
  <panel><panel name="bar"><button name="open" text="打开"/><label text="无名"/>
    <panel><label name="deep" text="深"/></panel><label name="empty" text="空"/><label name="other" text="别"/></panel></panel>
</layout>)", "Bar.xml"));
  ASSERT_TRUE(ui);
  // The key prefix comes from the layout's file name without its extension, so "Bar.xml" looks up
  // "IDD_UI_Bar.open" for the button "open".
  CVistelleApp::LocaliseLayout(ui.get(), L"Bar.xml", &table);
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  auto text = [&](const wchar_t* name) { return Ref<Control>::Adopt(root->Find(name))->Text(); };
  EXPECT_EQ(text(L"open"), L"Open");
  EXPECT_EQ(text(L"deep"), L"Deep");
  EXPECT_EQ(text(L"empty"), L"空") << "an empty entry keeps the layout's";
  EXPECT_EQ(text(L"other"), L"别") << "another layout's control of the name";
  Ref<Control> bar = Ref<Control>::Adopt(root->Find(L"bar"));
  // The label without a name can only be reached by position. It is the second child of "bar",
  // after the button, hence index 1.
  Ref<Control> nameless = Ref<Control>::Adopt(bar->ChildAt(1));
  EXPECT_EQ(nameless->Text(), L"无名");
  // Without a table (none loaded yet) nothing changes.
  CVistelleApp::LocaliseLayout(ui.get(), L"Bar.xml", nullptr);
  // The text set by the first call stays. A call without a table does not bring back the layout's
  // own text.
  EXPECT_EQ(text(L"open"), L"Open");
}

TEST_F(VistelleFilesTest, StyleListAnswersTheFirstEntryOfALanguageWithoutRegardToCase) {
  // Two entries differ only in the case of their name, one has no name at all, and one holds an
  // empty file element, which must not turn up as an empty string in the answer.
  WriteBytes(File("Style.xml"), R"(<styles>
  <Lan name="en"><f>a.xml</f><f></f><f>b.xml</f></Lan>
  <lan name="EN"><f>second.xml</f></lan>
  <LAN><f>nameless.xml</f></LAN>
  <Other><f>other.xml</f></Other>
</styles>)");
  CStyleLangList list;
  ASSERT_EQ(list.Load(zx::FromPath(File("Style.xml")).c_str()), 1);
  std::vector<std::wstring> files{L"kept"};
  EXPECT_EQ(list.GetFiles(L"En", &files), 1);
  EXPECT_EQ(files, (std::vector<std::wstring>{L"a.xml", L"b.xml"}));
  // An empty language name gets the files of the Other entry, not those of the LAN entry that
  // lacks a name. The earlier contents of the vector are replaced.
  EXPECT_EQ(list.GetFiles(L"", &files), 1);
  EXPECT_EQ(files, (std::vector<std::wstring>{L"other.xml"}));
  // When no entry matches, the answer is 0 and the vector is left as it was, so callers must check
  // the result before they use the files.
  files = {L"kept"};
  EXPECT_EQ(list.GetFiles(L"cs", &files), 0);
  EXPECT_EQ(files, (std::vector<std::wstring>{L"kept"}));
  CStyleLangList empty;
  EXPECT_EQ(empty.Load(nullptr), 0);
  EXPECT_EQ(empty.Load(zx::FromPath(File("missing.xml")).c_str()), 0);
  WriteBytes(File("junk.xml"), "not xml at all");
  EXPECT_EQ(empty.Load(zx::FromPath(File("junk.xml")).c_str()), 0);
}

TEST_F(VistelleFilesTest, PerUserSettingsFileIsMadeAsUtf16AndKeepsWhatIsWritten) {
  CPz4AppDataIni ini;
  const std::filesystem::path file = zx::ToPath(ini.File());
  EXPECT_EQ(file.filename(), "user.ini");
  EXPECT_NE(zx::FromPath(file).find(L"Zentrix/CraftoryTMT"), std::wstring::npos);
  const std::string fresh = ReadBytes(file);
  ASSERT_GE(fresh.size(), 2u);
  // FF FE is the byte order mark of little-endian UTF-16. It must be there before any setting is
  // written, as the file is read here ahead of the first WriteInt().
  EXPECT_EQ(fresh.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(ini.ReadInt(kVistelleSection, kKeyWindowMax, 7), 7);
  EXPECT_EQ(ini.WriteInt(kVistelleSection, kKeyWindowLeft, 150), 1);
  EXPECT_EQ(ini.ReadInt(kVistelleSection, kKeyWindowLeft, 0), 150);
  // The raw bytes are searched, so this proves that the value reached the disk and in which
  // encoding, which a ReadInt() through the same object would not.
  EXPECT_NE(ReadBytes(file).find(zx::WideToUtf16Le(L"windowleft=150")), std::string::npos);
  // AddRef() and Release() both answer 1 and count nothing. The object lives on the stack here, so
  // a Release() that deleted it would break this test.
  EXPECT_EQ(ini.AddRef(), 1u);
  EXPECT_EQ(ini.Release(), 1u);
}

TEST(VistelleFrameRulesTest, WorkAreaLeavesAPixelForAnAutoHiddenTaskBar) {
  struct Case {
    zx::TaskBarEdge edge;
    bool autoHide;
    FrameArea want;
  };
  // An auto-hidden bar takes one pixel off its own edge. At the bottom the height drops from 1080
  // to 1079, while at the top or left the origin also moves to 1. A bar that stays visible, or one
  // at an unknown edge, changes nothing.
  for (const Case& c : {Case{zx::TaskBarEdge::Bottom, true, {0, 0, 1920, 1079}},
                        Case{zx::TaskBarEdge::Top, true, {0, 1, 1920, 1079}},
                        Case{zx::TaskBarEdge::Left, true, {1, 0, 1919, 1080}},
                        Case{zx::TaskBarEdge::Right, true, {0, 0, 1919, 1080}},
                        Case{zx::TaskBarEdge::Bottom, false, {0, 0, 1920, 1080}},
                        Case{zx::TaskBarEdge::Unknown, true, {0, 0, 1920, 1080}}}) {
    zx::DesktopFacts facts;
    facts.screen = facts.workArea = {0, 0, 1920, 1080};
    facts.taskBarEdge = c.edge;
    facts.taskBarAutoHide = c.autoHide;
    const FrameArea got = FrameWorkArea(facts);
    EXPECT_EQ(std::vector<int>({got.left, got.top, got.width, got.height}),
              std::vector<int>({c.want.left, c.want.top, c.want.width, c.want.height}))
        << static_cast<int>(c.edge) << c.autoHide;
  }
}

TEST(VistelleFrameRulesTest, CreationPlacementCentresUnlessARestoredRectangleIsStored) {
  struct Case {
    int max;
    FramePlacement stored, want;
  };
  const FrameArea work{0, 0, 1920, 1080};
  // The default size is 1024 by 738, centred: (1920 - 1024) / 2 = 448 and (1080 - 738) / 2 = 171.
  // A maximised frame ignores the stored rectangle. Otherwise each axis is judged alone, so a
  // stored width of 0 (100 to 100) centres left and right but keeps the stored top and bottom.
  for (const Case& c : {Case{1, {}, {448, 171, 1472, 909}},
                        Case{1, {100, 100, 600, 500}, {448, 171, 1472, 909}},
                        Case{0, {100, 100, 600, 500}, {100, 100, 600, 500}},
                        Case{0, {100, 100, 100, 500}, {448, 100, 1472, 500}},
                        Case{0, {100, 100, 600, 100}, {100, 171, 600, 909}},
                        Case{0, {}, {448, 171, 1472, 909}}}) {
    const FramePlacement got = FrameCreationPlacement(work, c.max, c.stored);
    EXPECT_EQ(std::vector<int>({got.left, got.top, got.right, got.bottom}),
              std::vector<int>({c.want.left, c.want.top, c.want.right, c.want.bottom}))
        << c.max << " " << c.stored.left << "," << c.stored.top << "," << c.stored.right << "," << c.stored.bottom;
  }
  // The work area's own origin is not added.
  const FramePlacement shifted = FrameCreationPlacement(FrameArea{0, 1, 1920, 1079}, 1, {});
  // (1079 - 738) / 2 is 170.5, cut to 170. Adding the area's top of 1 would give 171.
  EXPECT_EQ(shifted.top, 170);
}

TEST(VistelleFrameRulesTest, ResizeDragKeepsTheMinimumAndTheWorkArea) {
  struct Case {
    double x, y;
    int w, h;
  };
  const FrameArea work{0, 0, 1920, 1079};
  // Between the limits the size is the pointer position without its fraction plus 5, so 1200.9
  // gives 1205 and 800.4 gives 805. Smaller or negative positions stop at 1024 by 738, larger ones
  // at the size of the work area.
  for (const Case& c : {Case{300.7, 200.2, 1024, 738}, Case{1200.9, 800.4, 1205, 805},
                        Case{5000, 3000, 1920, 1079}, Case{-40, -3, 1024, 738}}) {
    int w = 0, h = 0;
    FrameResizeSize(c.x, c.y, work, &w, &h);
    EXPECT_EQ(w, c.w) << c.x;
    EXPECT_EQ(h, c.h) << c.y;
  }
}

TEST(VistelleFrameRulesTest, SharedPhotoNameStopsAtTheFirstZeroWithinTheBytesReceived) {
  struct Case {
    std::string bytes;
    std::wstring want;
  };
  std::string full(kSharedPhotoBlockBytes, '\0');
  const std::string name = zx::WideToUtf16Le(L"照片 1.jpg");
  full.replace(0, name.size(), name);
  std::string unterminated = zx::WideToUtf16Le(L"abcde");  // ten bytes, no zero
  std::string overlong(kSharedPhotoBlockBytes + 8, 'a');
  // Only whole two-byte units count, so nine bytes give four characters and the odd byte is
  // dropped. A message longer than the block is cut to kSharedPhotoBlockBytes, and each pair of
  // 'a' bytes (0x61) reads as the one character 0x6161.
  for (const Case& c : {Case{full, L"照片 1.jpg"}, Case{unterminated, L"abcde"}, Case{"", L""},
                        Case{unterminated.substr(0, 9), L"abcd"},
                        Case{overlong, std::wstring(kSharedPhotoBlockBytes / 2, L'\x6161')}}) {
    // A copy of exactly the bytes received, so that reading past them is caught.
    std::vector<char> block(c.bytes.begin(), c.bytes.end());
    zx::CopyDataStruct data{kSharedPhotoCopyData, static_cast<uint32_t>(block.size()),
                            block.empty() ? nullptr : block.data()};
    EXPECT_EQ(SharedPhotoName(data), c.want) << c.bytes.size();
  }
}

TEST(VistelleFrameRulesTest, UpdateServiceGetsItsSwitchesAsSeparateArguments) {
  // The number packs the first two letters, the first in the high byte: 'c' is 99 and 's' is 115,
  // so 99 * 256 + 115 = 25459. A name too short for two letters gets the number of "en", 25966.
  EXPECT_EQ(UpdateLanguageNumber(L"cs"), 25459);
  EXPECT_EQ(UpdateLanguageNumber(L"en"), 25966);
  EXPECT_EQ(UpdateLanguageNumber(L"x"), 25966);
  // An empty title stays in the list as an empty argument. Leaving it out would make "-d" take
  // "-p" as its value.
  const std::vector<std::wstring> want = {L"/opt/my app/Novator/Novator", L"-s", L"1", L"-d", L"",
                                          L"-p", L"/opt/my app", L"-l", L"25459", L"-sd", L""};
  EXPECT_EQ(UpdateCheckArguments("/opt/my app", 1, L"", L"cs"), want);
  const auto titled = UpdateCheckArguments("/x", 0, L"a \"b\" -p c", L"en");
  // The title sits at index 4 as a single argument, so its quotes and the "-p" inside it cannot
  // act as switches.
  EXPECT_EQ(titled[4], L"a \"b\" -p c");
  EXPECT_EQ(titled[8], L"25966");
}

TEST(VistelleFrameRulesTest, NetworkResultIsReusedForTwentySecondsUnlessForced) {
  // 0xFFFFF000 is 4096 below the wrap, so after 20000 ticks the counter reads 15904. Only an
  // unsigned difference still gives 20000.
  uint32_t now = 0xFFFFF000u;  // the tick wraps inside the window
  int probes = 0;
  int answer = 1;
  SetNetworkTickSource([&] { return now; });
  SetNetworkProbe([&](const wchar_t*) {
    ++probes;
    return answer;
  });
  // A result cached by an earlier test would keep the first probe from running.
  ForgetNetworkResult();
  EXPECT_EQ(CVistelleMain::CheckNetwork(nullptr, 0), 1);
  answer = 0;
  now += 20000;
  // At exactly 20000 ticks the old result still stands, although the probe would now answer 0.
  EXPECT_EQ(CVistelleMain::CheckNetwork(nullptr, 0), 1);
  EXPECT_EQ(probes, 1);
  // A forced check probes at once and stores its answer and time. The next 20001 ticks count from
  // here and are just enough to let the result expire.
  EXPECT_EQ(CVistelleMain::CheckNetwork(nullptr, 1), 0);
  EXPECT_EQ(probes, 2);
  now += 20001;
  answer = 1;
  EXPECT_EQ(CVistelleMain::CheckNetwork(L"http://127.0.0.1:1/", 0), 1);
  EXPECT_EQ(probes, 3);
  // Both functions hold references to this test's locals, so they must be taken out before the
  // test returns. The cached result goes too, as it came from the fake probe.
  SetNetworkProbe(nullptr);
  SetNetworkTickSource(nullptr);
  ForgetNetworkResult();
}

TEST(VistelleFrameRulesTest, RealProbeConnectsToAListeningAddressOnly) {
  // A port the kernel picks, listened on here; and the same port closed.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, which asks the kernel for a free one. getsockname() then writes
  // the chosen port back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  const std::wstring address = L"http://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) + L"/x";
  // No accept() is needed, because the kernel completes a connection to a listening socket by
  // itself.
  EXPECT_EQ(RealNetworkProbe(address.c_str()), 1);
  ::close(fd);
  EXPECT_EQ(RealNetworkProbe(address.c_str()), 0);
}

class VistelleFrameTest : public zx::testing::RootedTest {
 protected:
  // The frame takes over the command line object. The plug-in folder is a path in which these
  // tests put nothing, so no plug-in pages come from it.
  std::unique_ptr<CVistelleMain> MakeFrame(std::vector<std::wstring> args) {
    return std::make_unique<CVistelleMain>(std::make_unique<CVistelleCmdLine>(std::move(args)),
                                           File("nothing/VistellePlug"));
  }
};

TEST_F(VistelleFrameTest, ShareProgressPassesPercentsAndFailuresOnly) {
  auto frame = MakeFrame({L"Vistelle", L"/p", L"Nosuch"});
  EXPECT_EQ(frame->GetCurrentPage(), nullptr);
  EXPECT_EQ(frame->FrameTitle(), kFallbackTitle);
  struct Case {
    uintptr_t wParam;
    intptr_t lParam;
    bool passed;
    int value;
  };
  // With lParam 0 the percentage in wParam is passed on, and a negative lParam is passed on as the
  // failure itself. A positive lParam is dropped, so the 77 in the last row never arrives.
  for (const Case& c : {Case{40, 0, true, 40}, Case{0, -2, true, -2}, Case{77, 3, false, 0}}) {
    const int before = frame->ShareProgressCalls();
    intptr_t result = 0;
    EXPECT_EQ(frame->OnFrameMessage(nullptr, WM_PICSHARE_PROGRESS, c.wParam, c.lParam, &result), 0);
    EXPECT_EQ(frame->ShareProgressCalls() - before, c.passed ? 1 : 0) << c.lParam;
    if (c.passed) {
      EXPECT_EQ(frame->LastShareProgress(), c.value);
    }
  }
  // The name from a short block without a zero: only the bytes sent.
  std::vector<char> ten(10, 'b');
  zx::CopyDataStruct data{kSharedPhotoCopyData, 10, ten.data()};
  intptr_t result = 0;
  frame->OnFrameMessage(nullptr, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data), &result);
  EXPECT_EQ(frame->SharedPhotoNameReceived(), std::wstring(5, L'\x6262'));
  // A block with another id, here 7, is not a photo name, so the name received before must stay.
  zx::CopyDataStruct other{7, 10, ten.data()};
  frame->OnFrameMessage(nullptr, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&other), &result);
  EXPECT_EQ(frame->SharedPhotoNameReceived(), std::wstring(5, L'\x6262'));
  frame->Teardown();
}

TEST_F(VistelleFrameTest, HostAnswersWithoutAWindow) {
  auto frame = MakeFrame({L"Vistelle"});
  EXPECT_EQ(frame->GetFrameHwnd(), nullptr);
  EXPECT_EQ(frame->GetPlugins(nullptr), 0);
  // The null entry shows that GetPlugins() empties the vector even when it has no pages to give.
  std::vector<IVistellePage*> pages{nullptr};
  EXPECT_EQ(frame->GetPlugins(&pages), 0);
  EXPECT_TRUE(pages.empty());
  int out = 5;
  EXPECT_EQ(frame->ReservedQuery(1, 2, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(TheVistelleApp().LoadLayout(nullptr), nullptr);
  frame->Teardown();
}

// The frame's current picture (what save, sharing and the blog read) is the
// view page's, however the page moved to it; "" once the folder is empty.
TEST_F(VistelleFrameTest, CurrentPictureFollowsTheViewPage) {
  // The file "x" is never written; its path only serves to find the folder.
  const std::filesystem::path dir = File("pics/x").parent_path();
  // The files hold a single letter instead of picture data, so the current path must follow the
  // page even when nothing can be decoded. c.txt must be passed over when stepping through the
  // folder.
  for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) std::ofstream(dir / name) << "x";
  const std::wstring a = zx::FromPath(dir / "a.jpg"), b = zx::FromPath(dir / "b.jpg");
  auto frame = MakeFrame({L"Vistelle", L"/p", L"Vistelle", L"-AssetFilePath", a});
  ASSERT_EQ(frame->SelectPage(), 1);
  auto* page = dynamic_cast<CVistelleViewPage*>(frame->GetCurrentPage());
  ASSERT_NE(page, nullptr);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::wstring want;
  };
  // The steps build on one another, so their order matters. With a and b as the only pictures,
  // next from b wraps to a and previous from a wraps to b. Deleting b falls back to a, and
  // deleting a leaves none.
  for (const Step& step : {Step{"open", [&] { page->OpenPath(a, 1); }, a}, Step{"next", [&] { page->ShowNext(); }, b},
                           Step{"next wraps", [&] { page->ShowNext(); }, a},
                           Step{"previous", [&] { page->ShowPrevious(); }, b},
                           Step{"delete b", [&] { page->DeleteCurrent(); }, a},
                           Step{"delete a", [&] { page->DeleteCurrent(); }, L""}}) {
    step.act();
    EXPECT_EQ(frame->GetCurrentPicturePath(), step.want) << step.what;
  }
  frame->Teardown();
}

TEST_F(VistelleFilesTest, ServerSettingsComeFromTheHostSettingsFile) {
  // The application folder is the utility library's: its settings file is
  // put there for the test and removed again.
  std::wstring app;
  CPzPath::GetAppPath(app);
  const std::filesystem::path file = zx::ToPath(app) / "Craftory.ini";
  // The test overwrites this file and removes it at the end, so it stops here if there is already
  // one that belongs to someone else.
  ASSERT_FALSE(std::filesystem::exists(file)) << "a settings file is already there";
  struct Case {
    const char* ini;
    const wchar_t* host;
    int secure, port;
  };
  ResetServerSettings();
  const std::wstring builtIn = ServerSettings().host;
  // The rows share one set of settings. The host from the first row outlives a file without
  // PODHOST and one where it is empty. The port does not carry over: 8080 in the second row is
  // followed by 80, and a secure row without a port uses 443.
  for (const Case& c : {Case{"[CooperationBook]\nPODHOST=print.example\nISSERVERPORTSSL=1\n", L"print.example", 1, 443},
                        Case{"[CooperationBook]\nISSERVERPORTSSL=0\nSERVER_PORT=8080\n", L"print.example", 0, 8080},
                        Case{"[CooperationBook]\nPODHOST=\n", L"print.example", 0, 80}}) {
    WriteBytes(file, c.ini);
    CPzWebTaskBase* task = new CPzWebTaskBase();
    EXPECT_EQ(task->RefreshServerSettings(), 1);
    EXPECT_EQ(task->GetServer(), c.host);
    EXPECT_EQ(task->IsSecure(), c.secure);
    EXPECT_EQ(task->GetPort(), c.port);
    EXPECT_EQ(task->Release(), 0u);
  }
  std::filesystem::remove(file);
  // Removing the file is not enough, as the host read from it stays in memory. The reset brings
  // the built-in one back for the task below and for later tests.
  ResetServerSettings();
  CPzWebTaskBase* task = new CPzWebTaskBase();
  task->RefreshServerSettings();
  EXPECT_EQ(task->GetServer(), builtIn);
  EXPECT_EQ(task->GetPort(), 80);
  task->Release();
}

}  // namespace

namespace {

TEST(VistelleLanguageTest, SettingNamesAnExistingFolderElseTheDefaultIsUsed) {
  // The program settings file the reads bind to, put there for the test.
  const std::filesystem::path file = zx::ToPath(GetSettingsIni()->BoundFile()[0] ? GetSettingsIni()->BoundFile()
                                                                                  : CPzPath::GetUserSetFile().c_str());
  ASSERT_FALSE(std::filesystem::exists(file)) << "a settings file is already there: " << file;
  ASSERT_TRUE(std::filesystem::is_directory(zx::ToPath(CPzPath::GetResPath() + L"en")));
  const char* saved = std::getenv("LC_ALL");
  const std::string savedAll = saved ? saved : "";
  struct Case {
    const char* setting;
    const char* locale;
    const wchar_t* want;
  };
  // "cs" is the default. A setting that names no folder goes straight to it, not to the locale,
  // for "C" would have led to "en". The locale counts only when the setting is empty: en_GB gives
  // "en", while es_MX, whose folder name is "mx", ends at the default.
  for (const Case& c : {Case{"en", "C", L"en"}, Case{"nosuch", "C", L"cs"}, Case{"../en", "C", L"cs"},
                        Case{"", "en_GB.UTF-8", L"en"}, Case{"", "es_MX.UTF-8", L"cs"}}) {
    WriteBytes(file, std::string("[General]\nLanguage=") + c.setting + "\n");
    setenv("LC_ALL", c.locale, 1);
    std::wstring language = L"stale";
    CVistelleApp::GetLanguage(&language);
    EXPECT_EQ(language, c.want) << c.setting << " " << c.locale;
  }
  std::filesystem::remove(file);
  if (saved) setenv("LC_ALL", savedAll.c_str(), 1);
  else unsetenv("LC_ALL");
}

}  // namespace
