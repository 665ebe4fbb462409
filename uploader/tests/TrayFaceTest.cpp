// What the upload manager shows, on the engine's headless backend: the
// notice's texts, size, place and slide-in, its drag and close, the tray
// icon and menu, the questions and the lost-files dialog.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/AppConfig.h"
#include "onlineprint/Network.h"
#include "platform/Clock.h"
#include "app/EndSession.h"
#include "app/NoticeTexts.h"
#include "app/TrayFace.h"
#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/PopupObserver.h"
#include "platform/vortal/TrayIcon.h"
#include "platform/vortal/Window.h"
#include "textmeasure/MeasureControlText.h"
#include "tests/UploadTestSupport.h"
#include "upload/UploadContext.h"

namespace upload_test {
namespace {

using namespace zx::vortal;
using namespace std::chrono_literals;

// ---- Texts and places ----

TEST(NoticeTexts, ProgressByMode) {
  const std::wstring s9 = UploadString(9), s11 = UploadString(11), s18 = UploadString(18);
  struct Case {
    int mode;
    int32_t percent;
    const wchar_t* title;
    std::wstring text;
    const wchar_t* icon;
  } cases[] = {
      {1, 37, L"订单（O1）上传中（37%）", s9, L"icon_info.png"},
      {1 | 4, 5, L"订单（O1）上传中（5%），请勿拔出移动设备...", s11, L"icon_warning.png"},
      {2, 50, L"订单（O1）续传中（50%）", s18, L"icon_info.png"},
      {2 | 4, 50, L"订单（O1）续传中（50%），请勿拔出移动设备...", s11, L"icon_warning.png"},
      {1 | 2, 101, L"订单（O1）上传中（100%）", s9, L"icon_info.png"},  // uploading wins; kept to 100
      {1, -4, L"订单（O1）上传中（0%）", s9, L"icon_info.png"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    const NoticeContent c = ProgressNotice(k.mode, L"O1", k.percent);
    EXPECT_EQ(c.title, k.title);
    EXPECT_EQ(c.text, k.text);
    EXPECT_EQ(c.icon, k.icon);
  }
  // An order id is never read as a format.
  EXPECT_EQ(ProgressNotice(1, L"%d%s%%", 9).title, L"订单（%d%s%%）上传中（9%）");
  EXPECT_EQ(WithoutLineBreaks(s9), L"正在上传订单，请勿在订单完成上传前删除或移动作品中使用的图片文件。");
}

TEST(NoticeTexts, Results) {
  struct Case {
    int32_t code;
    int title, text;
    const wchar_t* icon;
  } cases[] = {{0, 15, 16, L"icon_info.png"}, {1, 12, 13, L"icon_error.png"}, {2, 12, 14, L"icon_error.png"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    NoticeContent c;
    ASSERT_TRUE(ResultNotice(k.code, L"O9", &c));
    EXPECT_EQ(c.title, FormatUploadString(k.title, L"O9"));
    EXPECT_EQ(c.text, UploadString(k.text));
    EXPECT_EQ(c.icon, k.icon);
  }
  NoticeContent kept{L"t", L"x", L"i"};
  EXPECT_FALSE(ResultNotice(3, L"O9", &kept));
  EXPECT_EQ(kept.title, L"t");
  EXPECT_EQ(FormatUploadString(15, L"O9"), L"订单（O9）上传成功！");
  EXPECT_EQ(std::wstring(UploadString(20)), L"");
}

// A cancel that did not take says why (no answer, or the print service said
// no) and whether the upload goes on: while pictures are missing it does not.
TEST(NoticeTexts, CancelsThatDidNotTakeSayWhyAndWhatFollows) {
  struct Case {
    int32_t code;
    bool unreachable, refused, goesOn;
  } cases[] = {{kResultCancelFailed, true, false, true},
               {kResultCancelRefused, false, true, true},
               {kResultCancelFailedPicturesMissing, true, false, false},
               {kResultCancelRefusedPicturesMissing, false, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    EXPECT_TRUE(IsCancelResult(k.code));
    NoticeContent c;
    ASSERT_TRUE(ResultNotice(k.code, L"O9", &c));
    EXPECT_EQ(c.title, L"订单（O9）取消失败！");
    EXPECT_EQ(c.icon, L"icon_error.png");
    EXPECT_EQ(c.text.find(L"无法连接到服务器") != std::wstring::npos, k.unreachable) << c.text;
    EXPECT_EQ(c.text.find(L"服务器拒绝取消") != std::wstring::npos, k.refused) << c.text;
    EXPECT_EQ(c.text.find(L"仍将继续上传") != std::wstring::npos, k.goesOn) << c.text;
    EXPECT_EQ(c.text.find(L"图片文件找回之前") != std::wstring::npos, !k.goesOn) << c.text;
  }
  for (int32_t other : {0, 1, 2, kResultLostFilesAsked, 9}) EXPECT_FALSE(IsCancelResult(other)) << other;
}

TEST(NoticePlacement, SizeAndPlaceByState) {
  NoticeLayoutInput base;
  base.scale = 1;
  base.textWidth = 100;
  base.textHeight = 40;
  base.workWidth = 1280;
  base.workHeight = 770;
  struct Case {
    const char* what;
    double scale;
    int32_t textWidth;
    bool visible, sliding, moved;
    int32_t x, y;
    NoticePlace want;
  } cases[] = {
      {"hidden waits below", 1, 100, false, false, false, 0, 0, {128, 58, 1152, 770, false}},
      {"narrow text keeps 52 s", 1, 10, false, false, false, 0, 0, {52, 58, 1228, 770, false}},
      {"scale 2", 2, 100, false, false, false, 0, 0, {156, 76, 1124, 770, false}},
      {"sliding keeps its top", 1, 100, true, true, false, 5, 800, {128, 58, 1152, 800, false}},
      {"shown sits in the corner", 1, 100, true, false, false, 5, 5, {128, 58, 1152, 712, true}},
      {"moved past the right and bottom", 1, 100, true, false, true, 1250, 760, {128, 58, 1152, 712, true}},
      {"moved inside stays", 1, 100, true, false, true, 300, 200, {128, 58, 300, 200, true}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NoticeLayoutInput in = base;
    in.scale = k.scale;
    in.textWidth = k.textWidth;
    in.visible = k.visible;
    in.sliding = k.sliding;
    in.moved = k.moved;
    in.x = k.x;
    in.y = k.y;
    const NoticePlace p = PlaceNotice(in);
    EXPECT_EQ(p.width, k.want.width);
    EXPECT_EQ(p.height, k.want.height);
    EXPECT_EQ(p.x, k.want.x);
    EXPECT_EQ(p.y, k.want.y);
    EXPECT_EQ(p.enable, k.want.enable);
  }
  // The logo adds its height; no title row keeps 200.
  NoticeLayoutInput in = base;
  in.logoHeight = 30;
  in.haveTitle = false;
  in.textWidth = 10;
  EXPECT_EQ(PlaceNotice(in).width, 200);
  EXPECT_EQ(PlaceNotice(in).height, 88);
  int32_t next = 0;
  EXPECT_TRUE(SlideStep(771, 58, 770, &next));
  EXPECT_EQ(next, 770);
  EXPECT_FALSE(SlideStep(712, 58, 770, &next));
  EXPECT_TRUE(SlideStep(0, 900, 770, &next));
  EXPECT_EQ(next, 0);  // never above the screen
}

TEST(EndSession, FlagsChooseTheCommand) {
  ::setenv("XDG_SESSION_ID", "c7", 1);
  struct Case {
    uint32_t flags;
    std::vector<std::wstring> argv;
  } cases[] = {
      {kEndLogOff, {L"loginctl", L"terminate-session", L"c7"}},
      {kEndShutdown, {L"systemctl", L"halt"}},
      {kEndReboot, {L"systemctl", L"reboot"}},
      {kEndPowerOff, {L"systemctl", L"poweroff"}},
      {kEndShutdown | kEndPowerOff, {L"systemctl", L"poweroff"}},
      {4, {L"loginctl", L"terminate-session", L"c7"}},  // forcing alone still logs off
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(EndSessionCommand(k.flags), k.argv);
  }
  // A session id that could pass for an option is not handed on.
  ::setenv("XDG_SESSION_ID", "--all", 1);
  EXPECT_EQ(EndSessionCommand(0).at(1), L"terminate-user");
  ::unsetenv("XDG_SESSION_ID");
}

// ---- The face on the headless backend ----

// Answers message boxes and dialogs as scripted; an answer may be a function
// that works the dialog itself and lets it go on.
struct Asker : DialogObserver {
  Asker() { AddDialogObserver(this); }
  ~Asker() override { RemoveDialogObserver(this); }
  std::optional<int> Shown(const DialogInfo& info) override {
    shown.push_back(info);
    if (onShown) return onShown(info);
    return answer;
  }
  void Ended(const DialogInfo&, int result) override { results.push_back(result); }
  std::vector<DialogInfo> shown;
  std::vector<int> results;
  std::optional<int> answer;
  std::function<std::optional<int>(const DialogInfo&)> onShown;
};

// Sees the menus and closes them (or chooses an item).
struct MenuWatch : PopupObserver {
  MenuWatch() { AddPopupObserver(this); }
  ~MenuWatch() override { RemovePopupObserver(this); }
  std::optional<int> Shown(const PopupInfo& info) override {
    if (info.kind != PopupKind::Menu) return std::nullopt;
    std::vector<std::wstring> texts;
    for (const auto& item : info.items)
      if (!item.separator) texts.push_back(item.text);
    menus.push_back(texts);
    if (chooseValue)
      for (size_t i = 0; i < info.items.size(); ++i)
        if (!info.items[i].separator && info.items[i].value == *chooseValue) return static_cast<int>(i);
    return choose;
  }
  std::vector<std::vector<std::wstring>> menus;
  int choose = -1;
  std::optional<intptr_t> chooseValue;  // the item with this value, when shown
};

constexpr zx::ScreenRect kWork{0, 0, 1280, 770};

class TrayFaceTest : public UploadFixture {
 protected:
  void SetUp() override {
    UploadFixture::SetUp();
    ::setenv("ZENTRIX_UI", "headless", 1);
    ResetReport();
    zx::SetDesktopFactsProvider([] {
      zx::DesktopFacts f;
      f.screen = {0, 0, 1280, 800};
      f.workArea = kWork;
      return f;
    });
    ui = Ref<Application>::Adopt(Application::Create(nullptr, L"", 1, nullptr));
    window = Ref<Window>::Adopt(
        Window::Create(ui.get(), kTrayExStyle, kTrayStyle, kTrayCaption, 1080, 690, 200, 80, nullptr));
    ASSERT_TRUE(window);
    LoadError error;
    Ref<Ui> layout = Ref<Ui>::Adopt(Ui::LoadFile(ORDOVA_LAYOUT, &error));
    ASSERT_TRUE(layout) << error.file << ":" << error.line << ": " << error.reason;
    window->AttachUi(layout.get());
    face.emplace(*app, window.get(), true);
    face->BindLayout();
    face->FindControls();
    app->SetFace(&*face);
    app->SetTray(window->Handle());
    window->SetMessageCallback(
        [](void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
          return static_cast<CTrayFace*>(context)->TrayProc(hwnd, message, wParam, lParam, handled);
        },
        &*face);
  }
  void TearDown() override {
    if (window) window->SetMessageCallback(nullptr, nullptr);
    if (app) app->SetFace(nullptr);
    face.reset();
    if (window) window->Destroy();
    window.Reset();
    ui.Reset();
    zx::SetDesktopFactsProvider(nullptr);
    UploadFixture::TearDown();
  }

  static void ResetReport() {
    std::lock_guard lock(Report().lock);
    Report().exitLater = false;
    Report().noticeMode = 0;
    Report().lastPercent = 0;
    Report().currentOrderId.clear();
  }
  // Runs the loop until `done` holds; the bound only catches a hang.
  bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    zx::Msg m;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
      else ::poll(nullptr, 0, 1);
    }
    return true;
  }
  void Rect(int* x, int* y, int* w, int* h) { window->GetRect(x, y, w, h); }
  std::wstring Text(const wchar_t* name) {
    Ref<Ui> layout = Ref<Ui>::Adopt(window->GetUi());
    Ref<Control> root = Ref<Control>::Adopt(layout->Root());
    Ref<Control> c = Ref<Control>::Adopt(root->Find(name));
    return c ? c->Text() : L"<none>";
  }
  int32_t RuleWidth() {
    Ref<Ui> layout = Ref<Ui>::Adopt(window->GetUi());
    Ref<Control> root = Ref<Control>::Adopt(layout->Root());
    Ref<Control> info = Ref<Control>::Adopt(root->Find(L"txt_Info"));
    return std::max(52, 28 + MeasureControlText(info.get(), nullptr, 1).width);
  }
  void SetMode(int mode, const std::wstring& order = L"O1") {
    std::lock_guard lock(Report().lock);
    Report().noticeMode = mode;
    Report().currentOrderId = order;
  }
  intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
    return zx::SendMessage(window->Handle(), message, wParam, lParam);
  }

  Ref<Application> ui;
  Ref<Window> window;
  std::optional<CTrayFace> face;
};

TEST_F(TrayFaceTest, ProgressSlidesInOnceAndSitsInTheCorner) {
  SetMode(kNoticeUploading);
  face->UpdateProgress(L"O1", 37);
  EXPECT_EQ(Text(L"txt_InfoTitle"), L"订单（O1）上传中（37%）");
  EXPECT_EQ(Text(L"txt_Info"), WithoutLineBreaks(UploadString(9)));
  int x, y, w, h;
  Rect(&x, &y, &w, &h);
  EXPECT_TRUE(face->Sliding());
  EXPECT_FALSE(window->IsEnabled());
  EXPECT_EQ(y, kWork.bottom);  // starts just below the work area
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  Rect(&x, &y, &w, &h);
  EXPECT_EQ(w, RuleWidth());
  EXPECT_GT(w, 200);  // the one-line text is wider than the default
  EXPECT_EQ(x + w, kWork.right);
  EXPECT_EQ(y + h, kWork.bottom);
  EXPECT_TRUE(window->IsEnabled());
  EXPECT_EQ(window->ZOrder(), kZTopmost);
  EXPECT_TRUE(face->Shown());

  // Changes while shown: texts in place, no new slide.
  face->UpdateProgress(L"O1", 60);
  face->ShowResult(0);
  EXPECT_FALSE(face->Sliding());
  EXPECT_EQ(face->Kind(), 2);
  EXPECT_EQ(Text(L"txt_InfoTitle"), L"订单（O1）上传成功！");
  EXPECT_EQ(Text(L"txt_Info"), UploadString(16));
  int x2, y2, w2, h2;
  Rect(&x2, &y2, &w2, &h2);
  EXPECT_EQ(w2, RuleWidth());
  EXPECT_EQ(x2 + w2, kWork.right);
  EXPECT_EQ(y2 + h2, kWork.bottom);
}

TEST_F(TrayFaceTest, DraggedPastTheEdgeTheNextLayoutPutsItBack) {
  SetMode(kNoticeUploading);
  face->ShowResult(2);
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  int x, y, w, h;
  Rect(&x, &y, &w, &h);
  // Pressed on the text, dragged 150 pixels right and 40 down.
  const int px = w / 2, py = h / 2;
  ASSERT_TRUE(ReplayInputLine(window.get(), "down " + std::to_string(px) + " " + std::to_string(py)));
  ASSERT_TRUE(ReplayInputLine(window.get(), "move " + std::to_string(px + 150) + " " + std::to_string(py + 40)));
  int mx, my, mw, mh;
  Rect(&mx, &my, &mw, &mh);
  EXPECT_EQ(mx, x + 150);
  EXPECT_EQ(my, y + 40);
  ASSERT_TRUE(ReplayInputLine(window.get(), "up " + std::to_string(px + 150) + " " + std::to_string(py + 40)));
  face->LayOut();
  Rect(&mx, &my, &mw, &mh);
  EXPECT_EQ(mx + mw, kWork.right);
  EXPECT_EQ(my + mh, kWork.bottom);
}

TEST_F(TrayFaceTest, CloseEndsTheProgramOnlyWhenExitLaterAndIdle) {
  SetMode(kNoticeUploading);
  face->ShowResult(0);
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  // The uploader's end with the notice shown: the program waits for the close.
  bool handled = false;
  app->HandleMessage(window->Handle(), WM_UPLOADED_END, 0, 0, &handled);
  {
    std::lock_guard lock(Report().lock);
    EXPECT_TRUE(Report().exitLater);
  }
  zx::Msg m;
  EXPECT_FALSE(zx::PeekMessage(&m, nullptr, zx::WM_QUIT, zx::WM_QUIT, 0));
  face->OnClose();
  EXPECT_FALSE(face->Shown());
  EXPECT_EQ(zx::RunMessageLoop(), 0);  // the quit is there
}

// The program ends once its work and its last notice are both done, in
// either order: here the person closes the result after the uploader told
// its end but while its thread is still letting go of its work.
TEST_F(TrayFaceTest, ANoticeClosedBeforeTheUploaderHasStoppedStillEndsTheProgram) {
  // An order that failed in an earlier run counts as pending, and this run
  // sends nothing: only the uploader's own state tells whether it is idle.
  WriteHistory({Order{.id = "O1", .state = "failed"}});
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, release = false;
  app->Manager().Uploader().SetEndObserver([&] {
    std::unique_lock l(lock);
    held = true;
    changed.notify_all();
    changed.wait(l, [&] { return release; });
  });
  face->ShowResult(0);
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  ASSERT_EQ(app->Manager().Refresh(window->Handle()), 1);
  ASSERT_TRUE(RunUntil([&] {
    std::lock_guard l(lock);
    return held;
  }));
  ASSERT_TRUE(RunUntil([&] {
    std::lock_guard l(Report().lock);
    return Report().exitLater;
  }));
  face->OnClose();
  {
    std::lock_guard l(lock);
    release = true;
    changed.notify_all();
  }
  const uintptr_t watchdog =
      zx::SetTimer(nullptr, 0, 30000, [](zx::Hwnd, uint32_t, uintptr_t, uint32_t) { zx::PostQuitMessage(99); });
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  zx::KillTimer(nullptr, watchdog);
  app->ExitInstance();
  app->Manager().Uploader().SetEndObserver(nullptr);
  EXPECT_EQ(OrderAttr("O1", "state"), "failed");
}

TEST_F(TrayFaceTest, ClosedWithoutExitLaterTheProgramStays) {
  SetMode(kNoticeUploading);
  face->UpdateProgress(L"O1", 3);
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  face->OnClose();
  EXPECT_FALSE(face->Shown());
  zx::Msg m;
  EXPECT_FALSE(zx::PeekMessage(&m, nullptr, zx::WM_QUIT, zx::WM_QUIT, 0));
  // Closed during the upload: the progress of every further percent, as the
  // uploader reports it, leaves it closed; its texts still follow.
  {
    std::lock_guard lock(Report().lock);
    Report().currentOrderId = L"O1";
  }
  for (int32_t p = 4; p <= 100; ++p) {
    {
      std::lock_guard lock(Report().lock);
      Report().lastPercent = p;
    }
    Send(WM_UPLOADED, 0, 1);
  }
  EXPECT_FALSE(face->Shown());
  EXPECT_FALSE(face->Sliding());
  EXPECT_EQ(Text(L"txt_InfoTitle"), L"订单（O1）上传中（100%）");
  // The result comes back, in the corner.
  face->ShowResult(0);
  EXPECT_TRUE(face->Sliding());
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  int x, y, w, h;
  Rect(&x, &y, &w, &h);
  EXPECT_EQ(x + w, kWork.right);
  EXPECT_EQ(y + h, kWork.bottom);
  EXPECT_EQ(Text(L"txt_InfoTitle"), L"订单（O1）上传成功！");
  // Closed again: the next order's progress is news, and slides in.
  face->OnClose();
  face->UpdateProgress(L"O2", 1);
  EXPECT_TRUE(face->Sliding());
}

TEST_F(TrayFaceTest, TheNoticeComesToRestInTheCornerForItsFinalSize) {
  SetMode(kNoticeUploading);
  face->UpdateProgress(L"O1", 37);
  ASSERT_TRUE(face->Sliding());
  int x, y, w, h;
  Rect(&x, &y, &w, &h);
  const int wide = w;
  // The result's shorter text shrinks it while it slides, and a late report
  // of its older place (as a window manager may send one) moves it back.
  face->ShowResult(0);
  Rect(&x, &y, &w, &h);
  ASSERT_LT(w, wide);
  window->Move(kWork.right - wide, y);
  ASSERT_TRUE(RunUntil([&] { return !face->Sliding(); }));
  Rect(&x, &y, &w, &h);
  EXPECT_EQ(w, RuleWidth());
  EXPECT_EQ(x + w, kWork.right);
  EXPECT_EQ(y + h, kWork.bottom);
}

// The upload goes on after a failed cancel: its next percents wait until
// the message can have been read, then show again.
TEST_F(TrayFaceTest, AFailedCancelStaysUntilItCanHaveBeenRead) {
  const double scale = zx::PeriodScale();
  zx::SetPeriodScale(0.1);  // read for 500 ms
  SetMode(kNoticeUploading);
  face->UpdateProgress(L"O1", 37);
  face->ShowResult(kResultCancelFailed);
  face->UpdateProgress(L"O1", 38);
  EXPECT_EQ(Text(L"txt_InfoTitle"), L"订单（O1）取消失败！");
  EXPECT_EQ(face->Kind(), 2);
  EXPECT_TRUE(RunUntil([&] {
    face->UpdateProgress(L"O1", 39);
    return Text(L"txt_InfoTitle") == L"订单（O1）上传中（39%）";
  }));
  EXPECT_EQ(face->Kind(), 1);
  zx::SetPeriodScale(scale);
}

TEST_F(TrayFaceTest, TrayIconComesWithTheFirstUploadAndAnimates) {
  EXPECT_TRUE(TrayIcons().empty());
  Send(WM_UPLOAD_BEGIN);
  EXPECT_TRUE(app->Uploading());
  std::vector<TrayIconState> icons = TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].callbackMessage, WM_TRAY_NOTIFY);
  EXPECT_EQ(icons[0].tip, UploadString(5));
  Send(WM_UPLOAD_BEGIN);  // once per process
  EXPECT_EQ(TrayIcons().size(), 1u);
  const uint32_t pictures = icons[0].pictures;
  ASSERT_TRUE(RunUntil([&] { return face->Frame() == 4; }));
  ASSERT_TRUE(RunUntil([&] { return face->Frame() == 0; }));  // round again
  EXPECT_GE(TrayIcons().at(0).pictures, pictures + 5);
  // The notice's title becomes the tip.
  SetMode(kNoticeUploading);
  face->UpdateProgress(L"O1", 12);
  EXPECT_EQ(TrayIcons().at(0).tip, L"订单（O1）上传中（12%）");
  app->DoExitApp();
  EXPECT_TRUE(TrayIcons().empty());
  EXPECT_EQ(zx::RunMessageLoop(), 0);
}

TEST_F(TrayFaceTest, TrayClicksShowTheMenuOrTheHistory) {
  Send(WM_UPLOAD_BEGIN);
  MenuWatch menus;
  const std::vector<std::wstring> idle = {UploadString(1), UploadString(2), UploadString(4)};
  // A right press shows it at once; the cancel item only while the order may be canceled.
  Send(WM_TRAY_NOTIFY, 0, WM_RBUTTONDOWN);
  ASSERT_EQ(menus.menus.size(), 1u);
  EXPECT_EQ(menus.menus[0], idle);
  EXPECT_EQ(face->MenuValues(), (std::vector<intptr_t>{kCmdViewHistory, kCmdOpenHost, kSeparatorExit, kCmdExit}));
  // A left press waits for the double-click time (the desktop's) and then shows it.
  ui->SetDoubleClick(5, 4);
  Send(WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN);
  EXPECT_EQ(menus.menus.size(), 1u);
  ASSERT_TRUE(RunUntil([&] { return menus.menus.size() == 2; }));
  // A double click views the history instead: the host window when there is one.
  std::vector<uint32_t> hostGot;
  zx::Hwnd host = zx::CreateMessageWindow(L"HostClass", L"Host", [&](zx::Hwnd, uint32_t m, uintptr_t, intptr_t) {
    hostGot.push_back(m);
    return intptr_t{0};
  });
  AppSettings().appClass = L"HostClass";
  AppSettings().appCaption = L"Host";
  Send(WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN);
  Send(WM_TRAY_NOTIFY, 0, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(RunUntil([&] { return !hostGot.empty(); }));
  EXPECT_EQ(hostGot, std::vector<uint32_t>{WM_SHOW_HISTORY});
  zx::DestroyWindow(host);
  // Without it and without the host program in the parent folder (not
  // installed), the person is told so, in the program's language; a name
  // leading out of that folder is no host program either.
  zx::ScopedLaunchRecorder launches;
  Asker asker;
  asker.answer = zx::kIdOk;
  AppSettings().appName = L"Craftory.exe";
  Send(WM_TRAY_NOTIFY, 0, WM_LBUTTONDBLCLK);
  face->Command(kCmdOpenHost);
  AppSettings().appName = L"../evil";
  face->Command(kCmdViewHistory);
  EXPECT_TRUE(launches.launches().empty());
  ASSERT_EQ(asker.shown.size(), 3u);
  for (const DialogInfo& told : asker.shown) {
    EXPECT_EQ(told.text, L"Craftory软件尚未安装。");
    EXPECT_EQ(told.caption, UploadString(5));
  }
  EXPECT_EQ(menus.menus.size(), 2u);  // nothing more popped up
  ui->SetDoubleClick(400, 4);
}

TEST_F(TrayFaceTest, OpenShowsTheHostWindowMaximised) {
  // The host program's own engine window, found by class and caption.
  Ref<Window> host = Ref<Window>::Adopt(Window::Create(ui.get(), 0, 0x80000000, L"Craftory", 10, 10, 300, 200, nullptr));
  ASSERT_TRUE(host);
  host->Show(kShowNormal);
  AppSettings().appClass = kWindowClass;
  AppSettings().appCaption = L"Craftory";
  zx::ScopedLaunchRecorder launches;
  face->Command(kCmdOpenHost);
  ASSERT_TRUE(RunUntil([&] { return host->ShowState() == kShowMaximized; }));
  EXPECT_TRUE(launches.launches().empty());
  host->Destroy();
}

TEST_F(TrayFaceTest, ExitAsksWhileUploadingAndYesQuits) {
  Send(WM_UPLOAD_BEGIN);
  Asker asker;
  asker.answer = zx::kIdNo;
  face->Command(kCmdExit);
  ASSERT_EQ(asker.shown.size(), 1u);
  EXPECT_EQ(asker.shown[0].text, UploadString(6));
  EXPECT_EQ(asker.shown[0].caption, UploadString(5));
  EXPECT_FALSE(app->Quitting());
  asker.answer = zx::kIdYes;
  face->Command(kCmdExit);
  EXPECT_TRUE(app->Quitting());
  EXPECT_TRUE(TrayIcons().empty());
  EXPECT_EQ(zx::RunMessageLoop(), 0);
}

TEST_F(TrayFaceTest, ExitWithAnOrderLeftArrangesTheNextStartWhichResumesIt) {
  const fs::path entry = zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop";
  // Nothing left: no entry.
  Asker asker;
  asker.answer = zx::kIdYes;
  face->Command(kCmdExit);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(zx::RunMessageLoop(), 0);

  app = std::make_unique<COPHistApp>();
  face.emplace(*app, window.get(), true);
  face->FindControls();
  app->SetFace(&*face);
  app->SetTray(window->Handle());
  zx::testing::WriteBytes(File("work/book.cftz"), "project");
  Order o{.id = "O1"};
  o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/book.cftz").string()}}}};
  WriteHistory({o});
  Script() = PackerScript{.packageSize = 600000};
  sim->SetUploadKnobs({.blockDelay = std::chrono::milliseconds(50)});
  ASSERT_EQ(app->Manager().Refresh(window->Handle()), 1);
  ASSERT_TRUE(RunUntil([&] { return sim->UploadStats().blockRequests >= 1 && app->Uploading(); }));
  face->Command(kCmdExit);  // asked, and yes
  EXPECT_EQ(asker.shown.back().text, UploadString(6));
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  app->ExitInstance();
  const std::string text = zx::testing::ReadBytes(entry);
  EXPECT_NE(text.find(" -upload\n"), std::string::npos) << text;
  EXPECT_NE(OrderAttr("O1", "state"), "completed");

  // The next start (as the entry makes it) resumes where the server stands.
  sim->SetUploadKnobs({});
  const int before = sim->UploadStats().blockRequests;
  window->SetMessageCallback(nullptr, nullptr);
  app->SetFace(nullptr);
  face.reset();
  app = std::make_unique<COPHistApp>();
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(600000, 11));
  EXPECT_LE(sim->UploadStats().blockRequests - before, 6 - before + 1);
}

TEST_F(TrayFaceTest, AnotherProgramEndingTheSessionIsAlwaysAsked) {
  Asker asker;
  zx::ScopedLaunchRecorder launches;
  ::unsetenv("XDG_SESSION_ID");
  struct Case {
    uint32_t flags;
    int answer;
    const wchar_t* command;  // the second word; null: nothing started
  } cases[] = {{2, zx::kIdNo, nullptr}, {2, zx::kIdYes, L"reboot"}, {8, zx::kIdYes, L"poweroff"},
               {1, zx::kIdYes, L"halt"}};
  size_t started = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    asker.answer = k.answer;
    const size_t asked = asker.shown.size();
    Send(WM_EXIT_WINDOWS, k.flags);  // idle: asked all the same
    ASSERT_EQ(asker.shown.size(), asked + 1);
    EXPECT_EQ(asker.shown.back().text, UploadString(6));
    EXPECT_NE(asker.shown.back().style & kMbDefaultButton2, 0u);
    if (!k.command) {
      EXPECT_EQ(launches.launches().size(), started);
      continue;
    }
    ASSERT_EQ(launches.launches().size(), ++started);
    EXPECT_EQ(launches.launches().back().argv, (std::vector<std::wstring>{L"systemctl", k.command}));
  }
}

TEST_F(TrayFaceTest, LostFilesDialogListsTheFilesAndAnswers) {
  const std::wstring wide = L"/media/usb/" + std::wstring(120, L'长') + L".jpg";
  const std::vector<std::wstring> lines = {L"/media/usb/a.jpg", wide};
  Asker asker;
  struct Seen {
    std::vector<std::wstring> rows;
    int width = 0, wideExtent = 0;
    bool closeBox = true;
    bool buttonsInside = false;
    std::vector<int> tabStops;
  } seen;
  // The dialog as the user sees it, then the user's act: a button or the session's end.
  auto work = [&](int act) {
    asker.onShown = [&, act](const DialogInfo& info) -> std::optional<int> {
      if (info.kind != DialogKind::Dialog) return std::nullopt;
      Dialog* d = Dialog::FromHandle(face->OpenDialog());
      if (!d) return 99;
      const zx::Hwnd list = d->Item(kIdLostList);
      seen.rows.clear();
      for (int i = 0; i < ctl::ListCount(list); ++i) seen.rows.push_back(ctl::ListText(list, i));
      seen.width = ctl::ListColumnWidth(list);
      seen.wideExtent = ctl::ListTextExtent(list, wide);
      seen.closeBox = d->GetCloseItem() != CloseItem::Removed;
      // Both buttons inside the window, and the keyboard reaches them.
      const zx::vortal::PixelRect client = ctl::ClientRect(d->Handle());
      seen.buttonsInside = true;
      for (int id : {kIdRetry, kIdCancelOrder}) {
        const zx::vortal::PixelRect b = ctl::WindowRect(d->Item(id));
        seen.buttonsInside = seen.buttonsInside && b.left >= 0 && b.top >= 0 && b.right <= client.right &&
                             b.bottom <= client.bottom;
      }
      seen.tabStops.clear();
      for (int i = 0; i < 3; ++i) {
        d->TopWindow()->Input(zx::vortal::WM_KEYDOWN, zx::vortal::VK_TAB, 1);
        seen.tabStops.push_back(ctl::Id(ctl::Focused(d->Handle())));
      }
      if (act == 0) zx::PostMessage(face->OpenDialog(), zx::vortal::WM_QUERYENDSESSION, 0, 0);
      else zx::PostMessage(face->OpenDialog(), zx::vortal::WM_COMMAND, MakeCommandParam(act, BN_CLICKED),
                           reinterpret_cast<intptr_t>(d->Item(act)));
      return std::nullopt;
    };
  };
  {
    std::lock_guard lock(Report().lock);
    Report().lastPercent = 55;
    Report().wParam = 1;
    Report().lParam = 3;
  }
  struct Case {
    int act, want;
  } cases[] = {{kIdRetry, 4}, {kIdCancelOrder, 2}, {0, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.act);
    work(k.act);
    EXPECT_EQ(face->RunLostFiles(lines), k.want);
    EXPECT_EQ(seen.rows, lines);
    EXPECT_GT(seen.wideExtent, 350);
    EXPECT_EQ(seen.width, seen.wideExtent);  // widened to the longest line
    EXPECT_FALSE(seen.closeBox);
    EXPECT_TRUE(seen.buttonsInside);
    EXPECT_EQ(seen.tabStops, (std::vector<int>{kIdLostList, kIdRetry, kIdCancelOrder}));
    EXPECT_EQ(face->OpenDialog(), nullptr);
  }
  ASSERT_FALSE(asker.shown.empty());
  EXPECT_EQ(asker.shown[0].caption, L"Craftory订单上传管理器");
  // The retry packed again from 0 %: its WM_PACKAGED came with the last report.
  std::lock_guard lock(Report().lock);
  EXPECT_EQ(Report().lastPercent, 0);
}

TEST_F(TrayFaceTest, ALostFilesOrderIsRetriedOrCanceledThroughTheDialog) {
  struct Case {
    int button;
    int packs;
    const char* state;
  } cases[] = {{kIdRetry, 2, "completed"}, {kIdCancelOrder, 1, "canceled"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.button);
    zx::testing::WriteBytes(File("work/book.cftz"), "project");
    Order o{.id = "O1"};
    o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/book.cftz").string()}}}};
    WriteHistory({o});
    Script() = PackerScript{.packageSize = 1000, .failuresLeft = 1};
    ResetReport();
    Asker asker;
    std::vector<std::wstring> rows;
    std::wstring asking;
    asker.onShown = [&](const DialogInfo& info) -> std::optional<int> {
      if (info.kind != DialogKind::Dialog) return std::nullopt;
      asking = Text(L"txt_InfoTitle") + L"|" + Text(L"txt_Info");
      Dialog* d = Dialog::FromHandle(face->OpenDialog());
      const zx::Hwnd list = d->Item(kIdLostList);
      for (int i = 0; i < ctl::ListCount(list); ++i) rows.push_back(ctl::ListText(list, i));
      zx::PostMessage(face->OpenDialog(), zx::vortal::WM_COMMAND, MakeCommandParam(k.button, BN_CLICKED), 0);
      return std::nullopt;
    };
    // The program's loop with the engine window as its tray. The result
    // notice is shown at the uploader's end: the program stays until it is closed.
    ASSERT_EQ(app->Manager().Refresh(window->Handle()), 1);
    const uintptr_t closer = zx::SetTimer(nullptr, 0, 1, [this](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {
      bool later;
      {
        std::lock_guard lock(Report().lock);
        later = Report().exitLater;
      }
      if (later && face->Shown()) face->OnClose();
    });
    EXPECT_EQ(zx::RunMessageLoop(), 0);
    zx::KillTimer(nullptr, closer);
    app->ExitInstance();
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"/media/usb/a.jpg", L"/media/usb/b.jpg"}));
    // While it asks, the notice says that the order waits for the answer.
    EXPECT_EQ(asking, L"订单（O1）暂停上传|作品使用的图片文件丢失，请在对话框中选择“重试”或“取消订单”。");
    EXPECT_EQ(Text(L"txt_InfoTitle"), k.button == kIdRetry ? L"订单（O1）上传成功！" : L"订单（O1）上传失败！");
    EXPECT_EQ(Script().packs, k.packs);
    EXPECT_EQ(OrderAttr("O1", "state"), k.state);
    window->SetMessageCallback(nullptr, nullptr);
    app->SetFace(nullptr);
    face.reset();
    app = std::make_unique<COPHistApp>();
    face.emplace(*app, window.get(), true);
    face->FindControls();
    app->SetFace(&*face);
    window->SetMessageCallback(
        [](void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
          return static_cast<CTrayFace*>(context)->TrayProc(hwnd, message, wParam, lParam, handled);
        },
        &*face);
  }
}

TEST_F(TrayFaceTest, TheMenusCancelReachesThePrintServiceOrSaysItDidNot) {
  using Sim = zx::testing::PrintServiceSim;
  const double scale = zx::PeriodScale();
  zx::SetPeriodScale(0.01);
  ScopedNetworkState online(true);
  // Online, the library's own status refresh learns that the order may be canceled.
  ASSERT_TRUE(NetworkOnline());
  struct Case {
    const char* cancelSite;  // nothing answers on 127.0.0.9
    const char* random;      // the print service's; one the history does not hold makes it refuse
    bool reached, refused;
    const wchar_t* says;
  } cases[] = {{"127.0.0.1", "", true, false, L""},
               {"127.0.0.9", "", false, false, L"无法连接到服务器"},
               {"127.0.0.1", "another", false, true, L"服务器拒绝取消该订单"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.cancelSite) + " " + k.random);
    WriteCorvelSettings(CorvelFolder(), std::string("port=80\ncancelordersite=") + k.cancelSite + "\n");
    zx::testing::SimOrderStatus o1{.orderId = "O1", .random = k.random, .attributes = {{"transactionid", "T1"}}};
    sim->SetOrder(o1);
    sim->SetHeld("O1", 11, 1, "");  // an earlier case's upload starts nothing here
    sim->clearLog();
    sim->ResetUploadStats();
    sim->SetUploadKnobs({.blockDelay = std::chrono::milliseconds(60)});
    zx::testing::WriteBytes(File("work/book.cftz"), "project");
    Order o{.id = "O1"};
    o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/book.cftz").string()}}}};
    WriteHistory({o});
    Script() = PackerScript{.packageSize = 2000000};
    ResetReport();
    MenuWatch menus;
    menus.chooseValue = kCmdCancel;
    Asker asker;
    asker.answer = zx::kIdYes;

    ASSERT_EQ(app->Manager().Refresh(window->Handle()), 1);
    ASSERT_TRUE(RunUntil([&] {
      return sim->UploadStats().blockRequests >= 2 && face->HasTrayIcon() && app->Manager().Uploader().CanCancel();
    }));
    // A right press on the icon: the item is there and chosen, and asked about.
    Send(WM_TRAY_NOTIFY, 0, WM_RBUTTONDOWN);
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_EQ(menus.menus[0],
              (std::vector<std::wstring>{UploadString(1), UploadString(2), UploadString(3), UploadString(4)}));
    ASSERT_EQ(asker.shown.size(), 1u);
    EXPECT_EQ(asker.shown[0].text, UploadString(7));
    const auto cancels = [&] {
      int n = 0;
      for (const auto& ex : sim->exchanges()) n += ex.path == Sim::kCancelPath && ex.query.find("InvoiceNo=O1") == 0;
      return n;
    };
    if (k.reached) {
      // Canceled there and here; the program ends after a canceled order.
      const uintptr_t watchdog = zx::SetTimer(nullptr, 0, 30000, [](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {
        zx::PostQuitMessage(99);
      });
      EXPECT_EQ(zx::RunMessageLoop(), 0);
      zx::KillTimer(nullptr, watchdog);
      EXPECT_EQ(cancels(), 1);
      EXPECT_EQ(sim->Order("O1")->status, 9);
      EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
      EXPECT_LT(sim->UploadStats().blockRequests, 20);
    } else {
      // Told at once, even with the notice closed; nothing changed anywhere.
      face->OnClose();
      ASSERT_TRUE(RunUntil([&] { return Text(L"txt_InfoTitle") == L"订单（O1）取消失败！"; }));
      EXPECT_TRUE(face->Shown() || face->Sliding());
      // Why, and that the upload goes on, as it does.
      EXPECT_NE(Text(L"txt_Info").find(k.says), std::wstring::npos) << Text(L"txt_Info");
      EXPECT_NE(Text(L"txt_Info").find(L"仍将继续上传"), std::wstring::npos) << Text(L"txt_Info");
      EXPECT_EQ(OrderAttr("O1", "state"), "uploading");
      // Not canceled at the service either (its upload may have completed there meanwhile).
      EXPECT_NE(sim->Order("O1")->status, 9);
      EXPECT_EQ(cancels(), k.refused ? 1 : 0);
      // The upload goes on with the next try and completes.
      const uintptr_t closer = zx::SetTimer(nullptr, 0, 1, [this](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {
        bool later;
        {
          std::lock_guard lock(Report().lock);
          later = Report().exitLater;
        }
        if (later && face->Shown() && !face->Sliding()) face->OnClose();
      });
      EXPECT_EQ(zx::RunMessageLoop(), 0);
      zx::KillTimer(nullptr, closer);
      EXPECT_EQ(OrderAttr("O1", "state"), "completed");
      EXPECT_EQ(sim->Order("O1")->status, 3);
    }
    app->ExitInstance();
    window->SetMessageCallback(nullptr, nullptr);
    app->SetFace(nullptr);
    face.reset();
    app = std::make_unique<COPHistApp>();
    face.emplace(*app, window.get(), true);
    face->BindLayout();
    face->FindControls();
    app->SetFace(&*face);
    app->SetTray(window->Handle());
    window->SetMessageCallback(
        [](void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled) {
          return static_cast<CTrayFace*>(context)->TrayProc(hwnd, message, wParam, lParam, handled);
        },
        &*face);
  }
  zx::SetPeriodScale(scale);
}

}  // namespace
}  // namespace upload_test
