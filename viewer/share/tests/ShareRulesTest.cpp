// The sharing rules apart from the windows: menu entries, names, the e-mail
// texts, the product program's arguments, the module-support documents, the
// progress indicator and the tip's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "share/ShareRules.h"
#include "tests/ShareTestFrame.h"

namespace {

using namespace share;

// Reduces the entries to their values in menu order, so one comparison covers which items are
// there and how they are sorted.
std::vector<int> Values(const std::vector<ShareMenuEntry>& entries) {
  std::vector<int> out;
  for (const auto& e : entries) out.push_back(e.value);
  return out;
}

// Without a page nothing is disabled and all three items appear. The values are fixed per item,
// not positions: with the first item removed the rest are still 1 and 2.
TEST(ShareMenuTest, ThePageDecidesWhichShareItemsAreThere) {
  EXPECT_EQ(Values(ShareMenuEntries(nullptr)), (std::vector<int>{0, 1, 2}));
  sharetest::StandInPage noSite;
  noSite.disabledItems = {"IDD_SHARE_SHARE2CRF"};
  EXPECT_EQ(Values(ShareMenuEntries(&noSite)), (std::vector<int>{1, 2}));
  sharetest::StandInPage none;
  none.disabledItems = {"IDD_SHARE_SHARE2CRF", "IDD_SHARE_UPLOAD2MICROBLOG", "IDD_SHARE_SENDEMAIL"};
  EXPECT_TRUE(ShareMenuEntries(&none).empty());
  EXPECT_STREQ(ShareMenuEntries(nullptr)[2].itemId, "IDD_SHARE_SENDEMAIL");
}

TEST(ShareMenuTest, GiftRecordsEndWithMoreGiftsOnlyWhenModulesCame) {
  // Without modules the closing entry is left out too, so the menu never consists of "more gifts"
  // alone.
  EXPECT_TRUE(GiftMenuRecords({}, kGiftPage).empty());
  const auto records = GiftMenuRecords({{L"A", L"Gift A", L"https://a/"}, {L"B", L"Gift B", L"http://b/"}}, kGiftPage);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].title, L"Gift A");
  EXPECT_EQ(records[1].interfaceUrl, L"http://b/");
  EXPECT_EQ(records[2].name, L"MoreGifts");
  EXPECT_EQ(records[2].title, L"更多礼物...");
  // "/diygift.aspx" is 13 characters long. Only the end of the address is compared, which leaves
  // the part before it open.
  EXPECT_EQ(records[2].interfaceUrl.substr(records[2].interfaceUrl.size() - 13), L"/diygift.aspx");
}

TEST(ShareMailTest, TheAttachmentIsNamedAfterTheJpegItHolds) {
  struct Case {
    const wchar_t* picture;
    const wchar_t* name;
  };
  // A .jpg or .jpeg ending is kept as written, whatever its case. Any other last extension is
  // replaced, so scan.tar.gz becomes scan.tar.jpg, and a name without one gets .jpg added. When
  // nothing is left before the extension, the name falls back to picture.jpg.
  for (const Case& c : {Case{L"/p/astronaut.png", L"astronaut.jpg"}, Case{L"/p/a.JPG", L"a.JPG"},
                        Case{L"/p/b.jpeg", L"b.jpeg"}, Case{L"/p/scan.tar.gz", L"scan.tar.jpg"},
                        Case{L"/p/noext", L"noext.jpg"}, Case{L"/p/my pic.bmp", L"my pic.jpg"},
                        Case{L"", L"picture.jpg"}, Case{L"/p/.png", L"picture.jpg"}})
    EXPECT_EQ(MailAttachmentName(c.picture), c.name) << zx::WideToUtf8(c.picture);
}

TEST(ShareMenuTest, ProductProgramGetsEachPartAsOneArgument) {
  // The arguments form a list, so the blank in the path needs no quoting.
  EXPECT_EQ(PlugProgramArguments(L"Lustra", L"/p/my pic.jpg"),
            (std::vector<std::wstring>{L"/p", L"Lustra", L"-AssetFilePath", L"/p/my pic.jpg"}));
  // Index 3 is the picture. A leading dash and inner quotes must pass through without any
  // escaping.
  EXPECT_EQ(PlugProgramArguments(L"L", L"-x \"q\".jpg")[3], L"-x \"q\".jpg");
}

TEST(SharePictureTest, LargePicturesAreFittedInto1800Square) {
  struct Case {
    int w, h, outW, outH;
  };
  // The longer side decides: 3000x4000 is scaled by 0.45 to 1350x1800. For 1801x10 the height
  // works out at about 9.99 and must come out as 10, so cutting off the fraction would fail.
  // 640x480 is already small enough and stays.
  for (const Case& c : {Case{4000, 3000, 1800, 1350}, Case{3000, 4000, 1350, 1800}, Case{1800, 1800, 1800, 1800},
                        Case{1801, 10, 1800, 10}, Case{640, 480, 640, 480}}) {
    int w = 0, h = 0;
    ShareFitSize(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
}

TEST(SharePictureTest, JpegNameFollowsThePictureAndTheDate) {
  // The fields run year, month, day of the week, day, hour, minute, second, milliseconds. The 6 is
  // therefore a weekday and is absent from the expected stamp 20110305090702, in which single
  // digits are padded to two.
  const zx::SystemTime t{2011, 3, 6, 5, 9, 7, 2, 0};
  struct Case {
    const wchar_t* picture;
    const wchar_t* name;
  };
  // The stamp goes between the stem and a kept .JPG. Both slash and backslash end the folder part.
  // For a.b.png only the last extension is dropped, while "x.my pic" is kept whole in front of the
  // stamp. An empty path leaves the stamp alone.
  for (const Case& c : {Case{L"/p/IMG_0001.JPG", L"IMG_000120110305090702.JPG"},
                        Case{L"D:\\pics\\IMG_0001.JPG", L"IMG_000120110305090702.JPG"},
                        Case{L"/p/a.b.png", L"a.b20110305090702"}, Case{L"", L"20110305090702"},
                        Case{L"/p/noext", L"noext20110305090702"},
                        Case{L"/p/x.my pic", L"x.my pic20110305090702"}})
    EXPECT_EQ(ShareJpegName(c.picture, t), c.name) << zx::WideToUtf8(c.picture);
  // Two-digit values in each part of the date and time, where padding must add nothing.
  const zx::SystemTime late{2026, 12, 0, 31, 23, 59, 59, 0};
  EXPECT_EQ(ShareJpegName(L"/p/a.jpg", late), L"a20261231235959.jpg");
  EXPECT_EQ(LastComponent(L"/p/IMG_0001.JPG"), L"IMG_0001.JPG");
  EXPECT_EQ(NameExtension(L"a.tar.gz"), L".gz");
  // A dot in a folder's name is not the start of an extension.
  EXPECT_EQ(NameExtension(L"dir.d/file"), L"");
}

TEST(ShareMailTest, NoteTakesOneNumberAndIsCut) {
  struct Case {
    std::wstring format;
    int count;
    std::wstring note;
  };
  // The first %d or %i takes the count; a second %d stays as text, and so do %s, %n, %x, %p and a
  // lone % at the end. %% becomes a single %. The format is thus never treated as a real printf
  // format, which would read arguments that were not passed. The result is cut to 259 characters.
  const Case cases[] = {
      {L"%d pictures attached", 1, L"1 pictures attached"},
      {L"%s and %d and %d", 2, L"%s and 2 and %d"},
      {L"100%% sure, %i", 3, L"100% sure, 3"},
      {L"%n%x%p", 1, L"%n%x%p"},
      {L"trailing %", 1, L"trailing %"},
      {std::wstring(300, L'x'), 1, std::wstring(259, L'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(MailNote(c.format, c.count), c.note) << zx::WideToUtf8(c.format);
  // The subject always gains one trailing blank.
  EXPECT_EQ(MailSubject(L"A photo"), L"A photo ");
}

TEST(ModuleSupportTest, RequestCarriesTheClientInfo) {
  // Markup characters in the client's values must be escaped, or the request would no longer be
  // well-formed XML.
  EXPECT_EQ(ModuleSupportRequest({L"g<1>", L"Soft & Co", L"1.2.3"}),
            L"<request><clientinfo><gmid>g&lt;1&gt;</gmid><softwaretitle>Soft &amp; Co</softwaretitle>"
            L"<buildversion>1.2.3</buildversion><language>cs</language></clientinfo></request>");
}

TEST(ModuleSupportTest, ReplyGivesOneRecordPerChildOfEveryModulesList) {
  const std::wstring longText(300, L'y');
  struct Case {
    std::wstring reply;
    bool parsed;
    std::vector<std::wstring> titles;
  };
  // Lists named modules are found whatever their case and their children are joined in document
  // order, while children of other elements are skipped. An empty or absent list still counts as
  // parsed. A reply cut off in its second record yields nothing, not even the complete first one.
  // Titles are cut to 259 characters.
  const Case cases[] = {
      {L"<r><modules><m name='A' title='TA' interface='https://a/'/><m name='B' title='TB'/></modules></r>", true,
       {L"TA", L"TB"}},
      {L"<r><MODULES><m title='X'/></MODULES><other><m title='no'/></other><Modules><m title='Y'/></Modules></r>",
       true, {L"X", L"Y"}},
      {L"<r><modules/></r>", true, {}},
      {L"<r/>", true, {}},
      {L"not xml at all", false, {}},
      {L"<r><modules><m name='A' title='TA' interface='https://a/'/><m name='B' tit", false, {}},
      {L"", false, {}},
      {L"<r><modules><m title='" + longText + L"'/></modules></r>", true, {std::wstring(259, L'y')}},
  };
  for (const Case& c : cases) {
    // Starts with a leftover record, so each case also proves that the parser clears the list,
    // including when it returns false.
    std::vector<VistelleGiftModule> modules{{L"stale", L"stale", L"stale"}};
    EXPECT_EQ(ParseModuleSupportReply(c.reply, &modules), c.parsed) << zx::WideToUtf8(c.reply);
    std::vector<std::wstring> titles;
    for (const auto& m : modules) titles.push_back(m.title);
    EXPECT_EQ(titles, c.titles) << zx::WideToUtf8(c.reply);
  }
  std::vector<VistelleGiftModule> modules;
  // Fatal on failure, because modules[0] is read next.
  ASSERT_TRUE(ParseModuleSupportReply(L"<r><modules><m name='A' title='TA' interface='https://a/'/></modules></r>",
                                      &modules));
  EXPECT_EQ(modules[0].name, L"A");
  EXPECT_EQ(modules[0].interfaceUrl, L"https://a/");
}

TEST(ShareProgressTest, IndicatorFollowsTheValue) {
  struct Case {
    int value;
    bool visible, setText, tip;
  };
  // 10 and 100 show the indicator with a text. 0 hides it but still sets the text. -2 shows it
  // together with the tip and leaves the text alone. Other values outside 0 to 100, here -1, 101
  // and -7, change nothing.
  for (const Case& c : {Case{10, true, true, false}, Case{100, true, true, false}, Case{0, false, true, false},
                        Case{-2, true, false, true}, Case{-1, false, false, false}, Case{101, false, false, false},
                        Case{-7, false, false, false}}) {
    const IndicatorState s = ShareIndicator(c.value);
    EXPECT_EQ(s.visible, c.visible) << c.value;
    EXPECT_EQ(s.setText, c.setText) << c.value;
    EXPECT_EQ(s.showTip, c.tip) << c.value;
  }
  EXPECT_EQ(PercentText(50), L"50%");
}

TEST(ShareProgressTest, TipGoesBesideItsAnchorAndStaysInside) {
  struct Case {
    TipBox anchor;
    int x, y;
  };
  const TipBox bounds{0, 0, 1000, 700};
  // Normally x is the anchor's left edge less the tip's width and 20, so 500 - 200 - 20 = 280, and
  // y is 10 below the anchor, 100 + 30 + 10 = 140. Fractions are dropped: 200.9 counts as 200 and
  // 30.7 as 30. At 1300 the tip would start at 1080, so it is pulled back to 795. At 650 it would
  // reach from 690 to 770, past 700, so it moves up to 585.
  const Case cases[] = {
      {{500, 100, 60, 30.7}, 500 - 200 - 20, 140},
      {{1300, 100, 60, 30}, 1000 - 200 - 5, 140},        // anchor past the right edge
      {{500, 650, 60, 30}, 280, 690 - 80 - 25},          // near the bottom: lifted
  };
  for (const Case& c : cases) {
    // Starts at -1, which no case expects, so a position that was never written shows up.
    int x = -1, y = -1;
    ASSERT_TRUE(UploadTipPosition(200.9, 80.2, c.anchor, bounds, &x, &y));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  int x = 0, y = 0;
  // A tip without width, or bounds without width, gives no position and returns false.
  EXPECT_FALSE(UploadTipPosition(0, 80, {500, 100, 60, 30}, bounds, &x, &y));
  EXPECT_FALSE(UploadTipPosition(200, 80, {500, 100, 60, 30}, {0, 0, 0, 700}, &x, &y));
}

}  // namespace
