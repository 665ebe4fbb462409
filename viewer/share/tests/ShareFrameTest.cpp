// Sharing in a headless frame: the three menus and what their items do, the
// share dialog and what it leaves behind, e-mail, and the upload progress
// with its tip.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/MailSender.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/PopupObserver.h"
#include "share/ShareRules.h"
#include "share/VistelleShare.h"
#include "testing/Fixtures.h"
#include "testing/MessagePump.h"
#include "tests/ShareTestFrame.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"
#include "util/VizXml.h"

namespace {

namespace fs = std::filesystem;
using zx::vortal::Control;
using zx::vortal::Ref;

// Keeps every popup and answers at most one: the answer is cleared as it is used. Without an
// answer it returns std::nullopt and the menu stays up, so tests that merely look at a menu close
// it with MenuClose.
struct Popups : zx::vortal::PopupObserver {
  std::optional<int> Shown(const zx::vortal::PopupInfo& info) override {
    shown.push_back(info);
    if (answer) {
      std::optional<int> a = answer;
      answer.reset();
      return a;
    }
    return std::nullopt;
  }
  std::vector<zx::vortal::PopupInfo> shown;
  std::optional<int> answer;
};

// Answers the share dialog (types the note first) and every message box.
struct Dialogs : zx::vortal::DialogObserver {
  std::optional<int> Shown(const zx::vortal::DialogInfo& info) override {
    seen.push_back(info);
    // Message boxes are answered before the note and the answer come in, so a test that sets
    // answer to 2 cancels the share dialog and not the boxes.
    if (info.kind == zx::vortal::DialogKind::MessageBox) return 1;
    if (frame && note) {
      Ref<Control> root = Ref<Control>::Adopt(frame->GetFrameLayout()->Root());
      Ref<Control> edit = Ref<Control>::Adopt(root->Find(L"_editcontent"));
      if (edit) edit->SetText(note->c_str());
    }
    return answer;
  }
  void Ended(const zx::vortal::DialogInfo& info, int result) override { ended.emplace_back(info.layout, result); }
  sharetest::StandInFrame* frame = nullptr;
  // Unset leaves the edit as the dialog made it, which is not the same as typing an empty note.
  std::optional<std::wstring> note;
  int answer = 1;
  // seen is filled when a dialog or box appears, ended when it is over.
  std::vector<zx::vortal::DialogInfo> seen;
  std::vector<std::pair<std::string, int>> ended;
};

// Stands in for the mail program: keeps the message and reports result straight away. The callback
// for a later failure is dropped, so tests of late failures use a real script instead.
struct RecordingMail : zx::MailSender {
  zx::MailResult Send(const zx::MailMessage& m, zx::MailLaterFailure) override {
    sent.push_back(m);
    return result;
  }
  std::vector<zx::MailMessage> sent;
  zx::MailResult result = zx::MailResult::Started;
};

class ShareFrameTest : public zx::testing::RootedTest {
 protected:
  // The environment variable must be set before the application is created. The share is not made
  // here but in Start, so that a test can first change the page, the picture or the plug-in pages.
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    CPz4ImgFunc::Init();
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    ASSERT_TRUE(frame.Open(app.get()));
    zx::vortal::AddPopupObserver(&popups);
    zx::vortal::AddDialogObserver(&dialogs);
    dialogs.frame = &frame;
    page.catalogue = L"Cat";
    page.type = L"Typ";
    // Larger than the 1800 allowed for the longer side, so a shared or mailed copy has to be
    // reduced.
    page.width = 4000;
    page.height = 3000;
    frame.page = &page;
    frame.picture = L"/p/IMG_0001.JPG";
  }
  void TearDown() override {
    // The share goes first because it points to the frame; the observers follow while the frame
    // still stands, then the frame, and the application last.
    share.reset();
    zx::vortal::RemoveDialogObserver(&dialogs);
    zx::vortal::RemovePopupObserver(&popups);
    frame.Close();
    app.Reset();
    RootedTest::TearDown();
  }
  void Start() {
    // The e-mail is read through this at each call, so a test may change it after Start. The other
    // services are null, and module lists are handed in with SetGiftModules. The new share would
    // be built before the assignment drops an old one, so tests that start again call
    // share.reset() first.
    share = std::make_unique<CVistelleShare>(&frame, ShareFrameServices{[this] { return email; }, nullptr, nullptr, nullptr});
    frame.share = share.get();
    share->Start(false);
  }
  // Looks the control up anew at each call; the result is empty when the layout has no control of
  // that name, which the callers that need it assert.
  Ref<Control> Get(const wchar_t* name) {
    Ref<Control> root = Ref<Control>::Adopt(frame.GetFrameLayout()->Root());
    return Ref<Control>::Adopt(root->Find(name));
  }
  // Moves the pointer onto the control as the user would.
  void Hover(const wchar_t* name) {
    Ref<Control> c = Get(name);
    ASSERT_TRUE(c);
    double x, y, w, h;
    c->WindowRect(&x, &y, &w, &h);
    // Aims at the middle of the control: one at 10, 20 that is 40 wide and 16 high gets the
    // pointer at 30, 28.
    frame.GetFrameWindow()->Input(zx::vortal::WM_MOUSEMOVE, 0,
                                  zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2)));
  }
  void Click(const wchar_t* name) {
    Ref<Control> c = Get(name);
    ASSERT_TRUE(c);
    double x, y, w, h;
    c->WindowRect(&x, &y, &w, &h);
    auto* window = frame.GetFrameWindow();
    const intptr_t at = zx::vortal::MakePointParam(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    // Press and release at the same point make the click; the 1 says that the left button is down,
    // the 0 that it is up again.
    window->Input(zx::vortal::WM_LBUTTONDOWN, 1, at);
    window->Input(zx::vortal::WM_LBUTTONUP, 0, at);
  }
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Pops the menu up and chooses the item as the user would (from the loop).
  void Choose(CVistelleShare::MenuKind kind, int index) {
    // Set before PopUp, because the observer reads it while the menu is being shown.
    popups.answer = index;
    share->PopUp(kind);
    Pump();
    Pump();
  }
  // A separator becomes "--", so that the order of items and lines can be compared as one list.
  std::vector<std::wstring> Texts(const zx::vortal::PopupInfo& info) {
    std::vector<std::wstring> out;
    for (const auto& item : info.items) out.push_back(item.separator ? L"--" : item.text);
    return out;
  }
  // Gives an empty list when the folder does not exist, so "no files" also holds when nothing was
  // ever made. The extension is compared with its case: ".JPG", not ".jpg".
  std::vector<fs::path> PicShareFiles(const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicShare", ec))
      if (e.path().extension() == extension) out.push_back(e.path());
    return out;
  }

  Ref<zx::vortal::Application> app;
  sharetest::StandInFrame frame;
  sharetest::StandInPage page;
  std::unique_ptr<CVistelleShare> share;
  Popups popups;
  Dialogs dialogs;
  std::wstring email = L"a@b.c";
};

TEST_F(ShareFrameTest, ShareMenuPopsUpBelowItsButtonWithThePagesItems) {
  Start();
  // Moving the pointer onto the button is enough to open the menu; there is no click.
  Hover(L"_btn_sharetofridends");
  ASSERT_EQ(popups.shown.size(), 1u);
  EXPECT_EQ(Texts(popups.shown[0]), (std::vector<std::wstring>{L"分享到Craftory", L"分享到微博", L"通过邮件发送"}));
  // The value of an item is its position, which is what the observer answers with and what
  // OnShareChoice receives.
  EXPECT_EQ(popups.shown[0].items[2].value, 2);
  // The button sits at the top of the frame: the menu drops below it, not over it.
  double bx, by, bw, bh;
  Get(L"_btn_sharetofridends")->WindowRect(&bx, &by, &bw, &bh);
  int wx = 0, wy = 0;
  frame.GetFrameWindow()->GetRect(&wx, &wy, nullptr, nullptr);
  const double scale = frame.GetFrameWindow()->Scale();
  // The button's rectangle is in layout units: it is scaled first and then moved by the window's
  // place on the screen. The menu starts at the button's lower edge.
  EXPECT_EQ(popups.shown[0].y, wy + std::lround((by + bh) * scale));
  // The menu's left edge lies one pixel to the left of the button's.
  EXPECT_EQ(popups.shown[0].x + 1, wx + std::lround(bx * scale));
  share->Menu(CVistelleShare::kShareMenu)->MenuClose();

  // A page that leaves out sharing to the site gives two items; the menu is
  // made once, with the page of the moment.
  share.reset();
  // Changed between reset and Start, so that the new share builds its menu from the changed page.
  page.disabledItems = {"IDD_SHARE_SHARE2CRF"};
  popups.shown.clear();
  Start();
  share->PopUp(CVistelleShare::kShareMenu);
  ASSERT_EQ(popups.shown.size(), 1u);
  EXPECT_EQ(popups.shown[0].items.size(), 2u);
  share->Menu(CVistelleShare::kShareMenu)->MenuClose();
  // Without plug-in pages the plug-in button goes.
  EXPECT_FALSE(Get(L"_btn_plug")->IsVisible());
}

TEST_F(ShareFrameTest, GiftMenuListsTheModulesAndOpensOnlyWebPages) {
  Start();
  // There is no gift menu until a module list has arrived; Start alone does not make one.
  EXPECT_EQ(share->Menu(CVistelleShare::kGiftMenu), nullptr);
  // One web page and two addresses of other kinds: all three are listed, and the difference shows
  // only when they are chosen.
  frame.SetGiftModules({{L"A", L"Gift A", L"https://gifts.example/a"},
                        {L"B", L"Gift B", L"file:///etc/passwd"},
                        {L"C", L"Gift C", L"javascript:alert(1)"}});
  share->PopUp(CVistelleShare::kGiftMenu);
  ASSERT_EQ(popups.shown.size(), 1u);
  // The entry for more gifts is added after the modules, and the line closes the menu at index 4.
  EXPECT_EQ(Texts(popups.shown[0]),
            (std::vector<std::wstring>{L"Gift A", L"Gift B", L"Gift C", L"更多礼物...", L"--"}));
  share->Menu(CVistelleShare::kGiftMenu)->MenuClose();

  zx::ScopedLaunchRecorder launches;
  zx::testing::DebugNotes notes;
  // The two refused items come first, then the added entry at 3 and Gift A at 0. So the first
  // recorded launch belongs to index 3 and the second to index 0, and a launch from a refused item
  // would upset both the count and the order.
  for (int index : {1, 2, 3, 0}) {
    Choose(CVistelleShare::kGiftMenu, index);
  }
  const std::string debug = notes.Take();
  const auto started = launches.launches();
  ASSERT_EQ(started.size(), 2u);
  // The last 13 characters, the length of "/diygift.aspx"; the server part before them is left
  // open.
  EXPECT_EQ(started[0].argv[1].substr(started[0].argv[1].size() - 13), L"/diygift.aspx");
  EXPECT_EQ(started[1].argv, (std::vector<std::wstring>{L"xdg-open", L"https://gifts.example/a"}));
  // A refused address is not dropped in silence: it turns up in the debug output.
  EXPECT_NE(debug.find("file:///etc/passwd"), std::string::npos);
  EXPECT_NE(debug.find("javascript:alert(1)"), std::string::npos);

  // Later lists leave the menu as it is.
  frame.SetGiftModules({});
  // Three modules and the added entry, still there after the empty list.
  EXPECT_EQ(share->GiftRecords().size(), 4u);
}

TEST_F(ShareFrameTest, GiftMenuWithoutModulesHoldsOnlyTheLine) {
  Start();
  frame.SetGiftModules({});
  share->PopUp(CVistelleShare::kGiftMenu);
  // The button without gifts opens the gift page (the frame's part); the
  // menu itself holds the line alone.
  ASSERT_NE(share->Menu(CVistelleShare::kGiftMenu), nullptr);
  // With no modules the entry for more gifts is left out too, so there is no record behind any
  // child of the menu.
  EXPECT_TRUE(share->GiftRecords().empty());
  EXPECT_EQ(share->Menu(CVistelleShare::kGiftMenu)->ChildCount(), 1u);
}

TEST_F(ShareFrameTest, PlugInMenuStartsTheProductProgramWithOneArgumentPerPart) {
  sharetest::StandInPage lustra;
  lustra.pageName = L"Lustra";
  lustra.displayName = L"Lustra page";
  frame.plugins = {&lustra};
  frame.productPaths[L"Lustra"] = L"/opt/x/prog";
  struct Case {
    std::wstring picture;
  };
  // A name with a blank, one that starts with a dash and holds quotes, and an empty one. Each must
  // arrive as a single argument, unchanged, and the empty one must not be dropped.
  for (const Case& c : {Case{L"/p/my pic.jpg"}, Case{L"-x\"q\".jpg"}, Case{L""}}) {
    // Reset ahead of Start, so that each round has its own share and menu and popups.shown counts
    // one popup.
    share.reset();
    popups.shown.clear();
    frame.picture = c.picture;
    Start();
    EXPECT_TRUE(Get(L"_btn_plug")->IsVisible());
    zx::ScopedLaunchRecorder launches;
    Choose(CVistelleShare::kPlugMenu, 0);
    ASSERT_EQ(popups.shown.size(), 1u);
    EXPECT_EQ(popups.shown[0].items[0].text, L"Lustra page");
    const auto started = launches.launches();
    ASSERT_EQ(started.size(), 1u);
    // The folder /p is the same in all three rounds, though two of the names have no folder in
    // them.
    EXPECT_EQ(started[0].argv,
              (std::vector<std::wstring>{L"/opt/x/prog", L"/p", L"Lustra", L"-AssetFilePath", c.picture}));
    // The program runs in its own folder: /opt/x for /opt/x/prog.
    EXPECT_EQ(started[0].workingFolder, fs::path("/opt/x"));
  }
  // An index out of range and a page without a program start nothing.
  zx::ScopedLaunchRecorder launches;
  // There is one plug-in page, so 5 lies past the end. The second call uses a valid index, but the
  // page no longer has a program path.
  share->OnPlugChoice(5);
  frame.productPaths.clear();
  share->OnPlugChoice(0);
  EXPECT_TRUE(launches.launches().empty());
}

TEST_F(ShareFrameTest, SharingWritesTheJpegAndTheTaskAndStartsTheUploadManager) {
  Start();
  dialogs.note = L"  nice  ";
  zx::ScopedLaunchRecorder launches;
  Choose(CVistelleShare::kShareMenu, 0);
  ASSERT_EQ(dialogs.ended.size(), 1u);
  EXPECT_EQ(dialogs.ended[0], (std::pair<std::string, int>{"ViewPic_crfLogin2.xml", 1}));
  const auto jpegs = PicShareFiles(".JPG");
  ASSERT_EQ(jpegs.size(), 1u);
  const std::string name = jpegs[0].filename().string();
  // Eight characters of "IMG_0001", fourteen digits and the four of ".JPG".
  ASSERT_EQ(name.size(), 8u + 14u + 4u) << name;
  EXPECT_EQ(name.substr(0, 8), "IMG_0001");
  int w = 0, h = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension(zx::FromPath(jpegs[0]).c_str(), w, h, 0));
  // Both sides are reduced by the same factor: 4000 * 0.45 is 1800 and 3000 * 0.45 is 1350.
  EXPECT_EQ(w, 1800);
  EXPECT_EQ(h, 1350);
  const auto tasks = PicShareFiles(".XML");
  ASSERT_EQ(tasks.size(), 1u);
  // Searched for and not compared whole, so the XML declaration is left to the demo's test. The
  // blanks typed around the note are gone.
  EXPECT_NE(zx::testing::ReadBytes(tasks[0]).find(
                "<Photo UserID=\"a@b.c\" CatlogName=\"Cat\" TypeName=\"Typ\" FileName=\"IMG_0001.JPG\" "
                "PhotoNote=\"nice\"><filepath>" + jpegs[0].string() + "</filepath></Photo>"),
            std::string::npos);
  ASSERT_EQ(launches.launches().size(), 1u);
  // The program is started without arguments, so the list holds its path alone; the last 14
  // characters of it are checked.
  EXPECT_EQ(launches.launches()[0].argv.size(), 1u);
  EXPECT_EQ(launches.launches()[0].argv[0].substr(launches.launches()[0].argv[0].size() - 14), L"Ordaxis/Ordova");
}

TEST_F(ShareFrameTest, NothingIsWrittenWhenTheShareStopsEarly) {
  Start();
  struct Case {
    const char* what;
    std::wstring email;
    bool shares;
    int width;
    int answer;
    // How many dialogs must have ended: 1 when the user stops the share in the dialog, 0 when it
    // stops before a dialog opens.
    size_t dialogs;
  };
  // Each case departs from a working share in one point: the answer 2 or 8, the empty e-mail, the
  // page that does not share, or the width of 0.
  for (const Case& c : {Case{"cancelled", L"a@b.c", true, 4000, 2, 1}, Case{"escape", L"a@b.c", true, 4000, 8, 1},
                        Case{"no e-mail", L"", true, 4000, 1, 0}, Case{"page does not share", L"a@b.c", false, 4000, 1, 0},
                        Case{"no picture", L"a@b.c", true, 0, 1, 0}}) {
    zx::ScopedLaunchRecorder launches;
    dialogs.ended.clear();
    // These changes reach the running share, because it reads the e-mail through the service and
    // the page through the frame's pointer.
    email = c.email;
    page.shares = c.shares;
    page.width = c.width;
    dialogs.answer = c.answer;
    // Called directly, past the menu, so a case that stops early does not depend on a popup.
    share->OnShareChoice(share::kShareToSite);
    // Files are checked after every round without clearing the folder, so one written by an
    // earlier case would fail that case first.
    EXPECT_EQ(dialogs.ended.size(), c.dialogs) << c.what;
    EXPECT_TRUE(PicShareFiles(".XML").empty()) << c.what;
    EXPECT_TRUE(PicShareFiles(".JPG").empty()) << c.what;
    EXPECT_TRUE(launches.launches().empty()) << c.what;
  }
}

TEST_F(ShareFrameTest, AJpegThatCannotBeWrittenLeavesNoTask) {
  Start();
  // The PicShare folder cannot be written into: a file stands in its place.
  const fs::path folder = zx::ToPath(CPzPath::GetPz4AppDataFolder());
  fs::create_directories(folder);
  // An ordinary file under the folder's name keeps the folder from being made, whatever rights the
  // test runs with.
  zx::testing::WriteBytes(folder / "PicShare", "not a folder");
  zx::ScopedLaunchRecorder launches;
  // Goes past the dialog straight to the writing. The 0 reports the failure, and the upload
  // program must not be started for a picture that is not there.
  EXPECT_EQ(share->UploadToShare(L"a@b.c"), 0);
  EXPECT_TRUE(launches.launches().empty());
}

TEST_F(ShareFrameTest, MailHandsAFittedCopyToTheMailProgram) {
  Start();
  RecordingMail mail;
  // Puts the recording sender in place until the end of the test, so no composer is started.
  zx::ScopedMailSender scoped(&mail);
  Choose(CVistelleShare::kShareMenu, 2);
  ASSERT_EQ(mail.sent.size(), 1u);
  EXPECT_EQ(mail.sent[0].subject, L"分享照片 ");
  EXPECT_EQ(mail.sent[0].body, L"附件中有 1 张照片。");
  ASSERT_EQ(mail.sent[0].attachments.size(), 1u);
  const fs::path attached = mail.sent[0].attachments[0];
  EXPECT_EQ(attached.filename(), "IMG_0001.JPG");
  int w = 0, h = 0;
  ASSERT_TRUE(CPz4ImgFunc::GetImgFileDimension(zx::FromPath(attached).c_str(), w, h, 0));
  EXPECT_EQ(w, 1800);
  EXPECT_EQ(h, 1350);
  // A mail that was started raises neither a dialog nor a box; the share dialog belongs to sharing
  // with the site only.
  EXPECT_TRUE(dialogs.seen.empty());

  // Without a mail program: the message box, and nothing else.
  mail.result = zx::MailResult::NoMailProgram;
  share->SendPictureByMail();
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.seen[0].kind, zx::vortal::DialogKind::MessageBox);
  EXPECT_EQ(dialogs.seen[0].text, L"加载 MAPI 动态库失败！");

  // Folders of mails more than a day old go at the next start; a young one stays.
  const fs::path old = attached.parent_path();
  // 25 hours are 90000 seconds, over the limit of 24 * 3600 = 86400 passed below. The second
  // mail's folder keeps its real time of a moment ago.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(25));
  const fs::path young = mail.sent.back().attachments[0].parent_path();
  // Each mail has a folder of its own; with a shared one, removing the old copy would take the new
  // one along.
  ASSERT_NE(old, young);
  CVistelleShare::RemoveOldMailFolders(24 * 3600);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
}

// The desktop's composer, a stand-in first on PATH: it may give up only
// seconds after its start (the real one tries every browser first). The
// frame says so once, and its loop runs on meanwhile.
TEST_F(ShareFrameTest, AComposerThatGivesUpLaterIsToldOnceWhileTheLoopRuns) {
  // One round of the loop: how the composer behaves and which boxes must appear, in full. The exit
  // code picks the text: 3 gives the one also shown when there is no composer, 4 the other.
  struct Case {
    const char* what;
    const char* script;  // empty: no composer on PATH
    bool waitsForGo;     // ends only once the test's loop has run
    std::vector<std::wstring> messages;
  } cases[] = {
      {"no mail program, found late", "exit 3", true, {L"加载 MAPI 动态库失败！"}},
      {"hand-over failed, found late", "exit 4", true, {L"获取函数地址失败！"}},
      {"composer opened", "exit 0", false, {}},
      {"no composer at all: told at once", "", false, {L"加载 MAPI 动态库失败！"}},
  };
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  Start();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each round, so that the go and ran files of an earlier one cannot count for
    // this one.
    const fs::path bin = File("bin" + std::to_string(++round));
    fs::create_directories(bin);
    const fs::path composer = bin / "xdg-email";
    const std::string go = (bin / "go").string(), ran = (bin / "ran").string();
    if (*c.script) {
      std::string text = "#!/bin/sh\n";
      // Holds the script until the go file exists. The timer below writes that file, and the timer
      // runs only from the message loop, so a send that waited for the composer could not finish.
      if (c.waitsForGo) text += "while [ ! -e '" + go + "' ]; do sleep 0.02; done\n";
      text += "touch '" + ran + "'\n" + c.script + "\n";
      zx::testing::WriteBytes(composer, text);
      fs::permissions(composer, fs::perms::owner_all);
    }
    // The stand-in first; without one, no folder that could hold a real composer.
    setenv("PATH", (*c.script ? bin.string() + ":" + savedPath : bin.string()).c_str(), 1);
    dialogs.seen.clear();
    // 1 means that a composer was started, whatever its end will be; 0 that there was none to
    // start.
    EXPECT_EQ(share->SendPictureByMail(), *c.script ? 1 : 0);
    setenv("PATH", savedPath.c_str(), 1);
    if (!*c.script) {
      ASSERT_EQ(dialogs.seen.size(), 1u);
      EXPECT_EQ(dialogs.seen[0].text, c.messages[0]);
      continue;
    }
    // Sent without waiting: nothing told yet, and the loop lets the composer go on.
    EXPECT_TRUE(dialogs.seen.empty());
    int ticks = 0;
    const uintptr_t timer = zx::SetTimer(nullptr, 0, 10, [&](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {
      // Equal to 3 and not "at least", so the file is written once.
      if (++ticks == 3) zx::testing::WriteBytes(go, "");
    });
    if (!c.messages.empty()) {
      ASSERT_TRUE(zx::testing::PumpUntil([&] { return !dialogs.seen.empty(); }, std::chrono::seconds(20)));
      EXPECT_GE(ticks, 3) << "the loop ran while the composer was busy";
    } else {
      // With no message to wait for, the ran file is the sign that the composer got to its end.
      ASSERT_TRUE(zx::testing::PumpUntil([&] { return fs::exists(ran); }, std::chrono::seconds(20)));
    }
    // Time for a second report, which must not come.
    const int seenTicks = ticks;
    // About thirty more ticks of 10 ms. The outcome is not checked: the wait is there to let a
    // second message come, and the comparison below would show it.
    zx::testing::PumpUntil([&] { return ticks >= seenTicks + 30; }, std::chrono::seconds(5));
    // The timer's function holds references to ticks and go, so it must be stopped before this
    // round's variables go.
    zx::KillTimer(nullptr, timer);
    std::vector<std::wstring> texts;
    for (const auto& d : dialogs.seen) texts.push_back(d.text);
    // The whole list is compared, so a message told twice fails as well as one not told.
    EXPECT_EQ(texts, c.messages);
  }
}

// The frame going before the composer gives up: nothing is told, nothing breaks.
TEST_F(ShareFrameTest, AComposerOutlivingTheFrameTellsNobody) {
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  const fs::path bin = File("late");
  fs::create_directories(bin);
  const std::string go = (bin / "go").string();
  // Ends with 3, the code that brings up a message box in the test above, but only after the go
  // file has been written.
  zx::testing::WriteBytes(bin / "xdg-email", "#!/bin/sh\nwhile [ ! -e '" + go + "' ]; do sleep 0.02; done\nexit 3\n");
  fs::permissions(bin / "xdg-email", fs::perms::owner_all);
  Start();
  setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
  EXPECT_EQ(share->SendPictureByMail(), 1);
  setenv("PATH", savedPath.c_str(), 1);
  // The order is the point of the test: the composer is still held when the share goes, and only
  // then is it let out. With go written earlier, its end could reach a share that still exists.
  share.reset();
  frame.share = nullptr;
  zx::testing::WriteBytes(go, "");
  int ticks = 0;
  const uintptr_t timer = zx::SetTimer(nullptr, 0, 10, [&](zx::Hwnd, uint32_t, uintptr_t, uint32_t) { ++ticks; });
  // Runs the loop for fifty ticks, so that a report of the composer's end would have the chance to
  // be delivered and be seen.
  zx::testing::PumpUntil([&] { return ticks >= 50; }, std::chrono::seconds(10));
  zx::KillTimer(nullptr, timer);
  EXPECT_TRUE(dialogs.seen.empty());
}

TEST_F(ShareFrameTest, ProgressDrivesTheIndicatorAndTheTip) {
  Start();
  Ref<Control> element = Get(L"ele_uploadex");
  Ref<Control> button = Get(L"btn_uploadex");
  ASSERT_TRUE(element && button);
  struct Step {
    int value;
    bool shown;
    const wchar_t* text;
    bool tip;
  };
  // The numbers from 10 to 100 set the text and show the indicator. The -2 means done: the text
  // stays at 100% and the tip appears.
  for (const Step& s : {Step{10, true, L"10%", false}, Step{50, true, L"50%", false}, Step{100, true, L"100%", false},
                        Step{-2, true, L"100%", true}}) {
    share->OnShareProgress(s.value);
    EXPECT_EQ(element->IsVisible(), s.shown) << s.value;
    EXPECT_EQ(button->Text(), s.text) << s.value;
    // The tip may not have been made yet, and a missing one counts as not shown.
    EXPECT_EQ(share->Tip() && share->Tip()->IsShown(), s.tip) << s.value;
  }
  CPzUploadTips* tip = share->Tip();
  ASSERT_TRUE(tip && tip->Root());
  double bx, by, bw, bh;
  button->WindowRect(&bx, &by, &bw, &bh);
  // The tip lies to the left of the button, 280 units from its left edge with the fraction
  // dropped: a button at 700.5 puts it at 420.
  EXPECT_EQ(tip->Root()->Left(), std::trunc(bx) - 260 - 20);
  // Top and height are cut separately, not their sum: 12.7 and 20.6 give 12 + 20 + 10 = 42, where
  // cutting the sum of 33.3 would give 43.
  EXPECT_EQ(tip->Root()->Top(), std::trunc(by) + std::trunc(bh) + 10);
  // The tip's controls are found through the frame's own layout, which is also why Click can reach
  // butn_Y.
  Ref<Control> text = Get(L"txt_Dialog");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Text(), L"照片已上传完成，是否去网站查看?");

  // Yes: the user's page of the settings, else the site's home; the tip and
  // the indicator go.
  zx::ScopedLaunchRecorder launches;
  Click(L"butn_Y");
  ASSERT_EQ(launches.launches().size(), 1u);
  // No settings have been written in this test, so the address falls back to the site's home.
  EXPECT_EQ(launches.launches()[0].argv[1], share::kSiteHome);
  EXPECT_FALSE(tip->IsShown());
  EXPECT_FALSE(element->IsVisible());

  // A failure hides the indicator and shows no tip.
  share->OnShareProgress(50);
  // The failure follows a running upload, so there is an indicator to hide; the text keeps the
  // last percentage.
  share->OnShareProgress(-1);
  EXPECT_FALSE(element->IsVisible());
  EXPECT_FALSE(tip->IsShown());
  EXPECT_EQ(button->Text(), L"50%");
  // 0 resets the text but does not bring the hidden indicator back.
  share->OnShareProgress(0);
  EXPECT_FALSE(element->IsVisible());
  EXPECT_EQ(button->Text(), L"0%");
}

TEST_F(ShareFrameTest, TheTipOpensOnlyAWebPageOfTheSettingsElseTheSitesHome) {
  // The program settings file the reads bind to, put there for the test.
  const fs::path file = zx::ToPath(GetSettingsIni()->BoundFile()[0] ? GetSettingsIni()->BoundFile()
                                                                    : CPzPath::GetUserSetFile().c_str());
  // The test overwrites this file and removes it at the end, so it must not start when one is
  // already there.
  ASSERT_FALSE(fs::exists(file)) << "a settings file is already there: " << file;
  Start();
  struct Case {
    std::string value;
    std::wstring opened;
  } cases[] = {{"https://site.example/mine", L"https://site.example/mine"},
               {"file:///etc/passwd", share::kSiteHome},
               {"/usr/bin/xterm", share::kSiteHome},
               {"javascript:alert(1)", share::kSiteHome},
               {"", share::kSiteHome}};
  // The one web address is opened as written. A file address, a program's path, a script and an
  // empty value all lead to the site's home.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Rewritten after Start and in every round, so the address has to be read afresh; one kept
    // from an earlier round would fail the next case.
    zx::testing::WriteBytes(file, "[user]\nStandIn=" + c.value + "\n");
    // The click of the round before has hidden the tip, and -2 brings it up again.
    share->OnShareProgress(-2);
    ASSERT_TRUE(share->Tip() && share->Tip()->IsShown());
    // A recorder for each round, made after the tip is shown, so its one launch is the one from
    // the click.
    zx::ScopedLaunchRecorder launches;
    Click(L"butn_Y");
    ASSERT_EQ(launches.launches().size(), 1u);
    EXPECT_EQ(launches.launches()[0].argv, (std::vector<std::wstring>{L"xdg-open", c.opened}));
  }
  fs::remove(file);
}

}  // namespace
