/*
 * Checks the desktop, open-dialog, launch and message helpers of ost without a real screen, dialog
 * or started program. The tests put fakes behind the platform layer: a function that supplies
 * desktop facts, a dialog that records its requests and a recorder for launches. They then call
 * ost and compare what reached the fake with what came back to the caller. Providers and the
 * current folder belong to the whole process, so the fixture resets both after each test. The
 * message test needs no fixture: it fills the queues of two windows itself and looks at what is
 * left.
 */
#include "util/Ost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "testing/Fixtures.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace {

class OstTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    savedFolder_ = fs::current_path();
  }
  // Undoes the test's changes before the base class cleans up, the reverse of the order in SetUp.
  // A provider left in place would also serve later tests.
  void TearDown() override {
    zx::SetDesktopFactsProvider(nullptr);
    zx::SetDialogProvider(nullptr);
    fs::current_path(savedFolder_);
    RootedTest::TearDown();
  }
  fs::path savedFolder_;
};

TEST_F(OstTest, DesktopGeometryComesFromTheDesktopFacts) {
  // No provider is set yet, so these are the default facts: no task bar is reported as position
  // -1.
  RECT r;
  ost::GetDeskRect(r);
  EXPECT_EQ(r.right - r.left, 1920);
  EXPECT_EQ(r.bottom - r.top, 1080);
  EXPECT_EQ(ost::GetTaskBarPos(), -1);
  EXPECT_EQ(ost::IsTaskBarAutoHide(), 0);

  // The work area ends 40 pixels above the bottom of the screen (1400 against 1440), so mixing up
  // the two rectangles would show.
  zx::SetDesktopFactsProvider([] {
    zx::DesktopFacts f;
    f.screen = {0, 0, 2560, 1440};
    f.workArea = {0, 0, 2560, 1400};
    f.taskBarEdge = zx::TaskBarEdge::Bottom;
    f.taskBarAutoHide = true;
    return f;
  });
  ost::GetDeskWorkAreaRect(r);
  EXPECT_EQ(r.bottom, 1400);
  ost::GetDeskRect(r);
  EXPECT_EQ(r.bottom, 1440);
  int32_t w = 0, h = 0;
  ost::GetDeskSize(&w, &h);
  EXPECT_EQ(w, 2560);
  EXPECT_EQ(h, 1440);
  // Either pointer may be null; these calls only have to return.
  ost::GetDeskSize(nullptr, &h);
  ost::GetDeskSize(&w, nullptr);
  EXPECT_EQ(ost::GetTaskBarPos(), 3);
  EXPECT_EQ(ost::IsTaskBarAutoHide(), 1);
}

// Keeps a copy of each request and returns the prepared answer; an empty optional means that the
// user cancelled.
class FakeOpenDialog : public zx::DialogProvider {
 public:
  std::optional<std::vector<std::wstring>> answer;
  std::vector<zx::OpenFileRequest> requests;
  std::optional<std::vector<std::wstring>> OpenFiles(const zx::OpenFileRequest& r) override {
    requests.push_back(r);
    ::chdir("/");  // dialogs may move the current folder
    return answer;
  }
  std::optional<std::wstring> ChooseFolder(const zx::FolderRequest&) override { return std::nullopt; }
};

TEST_F(OstTest, ImageOpenDialog) {
  std::wstring app;
  CPzPath::GetAppPath(app);
  wchar_t file[3 * 260];
  wcscpy(file, L"start.jpg");
  // No dialog service: cancelled, and the current folder is the application's.
  EXPECT_EQ(ost::OpenImageFile(nullptr, file, nullptr, nullptr, 1, nullptr), 0);
  EXPECT_EQ(fs::current_path(), zx::ToPath(app));

  auto dialog = std::make_shared<FakeOpenDialog>();
  zx::SetDialogProvider(dialog);
  dialog->answer = std::vector<std::wstring>{L"/pics/one.jpg"};
  EXPECT_EQ(ost::OpenImageFile(nullptr, file, L"Pick", nullptr, 1, L"/pics"), 1);
  EXPECT_STREQ(file, L"/pics/one.jpg");
  EXPECT_EQ(fs::current_path(), zx::ToPath(app));
  ASSERT_EQ(dialog->requests.size(), 1u);
  // Use this reference only until the next dialog call: its push_back may move the stored
  // requests.
  const zx::OpenFileRequest& r = dialog->requests[0];
  EXPECT_EQ(r.title, L"Pick");
  EXPECT_EQ(r.initialFolder, L"/pics");
  // The cancelled call left the buffer alone, so its old text is still offered as the initial
  // file.
  EXPECT_EQ(r.initialFile, L"start.jpg");
  EXPECT_EQ(r.defaultExtension, L"jpg");
  EXPECT_FALSE(r.multiSelect);
  ASSERT_EQ(r.filters.size(), 6u);
  EXPECT_EQ(r.filters[0], (zx::FileFilter{L"All Image Files", L"*.BMP;*.TIF;*.TIFF;*.JPG;*.JPEG;*.PNG"}));
  EXPECT_EQ(r.filters[1], (zx::FileFilter{L"\tBMP (*.bmp;*.dib)", L"*.BMP;*.DIB"}));
  EXPECT_EQ(r.filters[5], (zx::FileFilter{L"\tAll Files (*.*)", L"*.*"}));

  // Several files: the folder, each name, and an extra terminator.
  dialog->answer = std::vector<std::wstring>{L"/pics/a.jpg", L"/pics/b.png"};
  // The filter text separates its parts with a backslash and a '0', two ordinary characters, not
  // with a real null. The limit of 3 files turns on multiple selection.
  EXPECT_EQ(ost::OpenImageFile(nullptr, file, nullptr, L"Photos\\0*.jpg;*.png\\0Everything\\0*.*\\0", 3, nullptr),
            1);
  // Compared by length because nulls lie inside: 6 for the folder with its null, 6 for each name
  // and 1 at the end make 19.
  EXPECT_EQ(std::wstring(file, 19), std::wstring(L"/pics\0a.jpg\0b.png\0\0", 19));
  EXPECT_TRUE(dialog->requests[1].multiSelect);
  EXPECT_EQ(dialog->requests[1].filters,
            (std::vector<zx::FileFilter>{{L"Photos", L"*.jpg;*.png"}, {L"Everything", L"*.*"}}));

  // A choice that does not fit max(files, 1) x 260 characters is refused;
  // nothing is written past the buffer.
  std::vector<wchar_t> small(260 + 1, L'#');
  small[0] = 0;
  dialog->answer = std::vector<std::wstring>{L"/" + std::wstring(300, L'p')};
  // A limit of 0 counts as one file, so 260 characters are allowed and this path of 301 is
  // refused. Element 260 is the canary.
  EXPECT_EQ(ost::OpenImageFile(nullptr, small.data(), nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(small[260], L'#');
  EXPECT_EQ(ost::OpenImageFile(nullptr, nullptr, nullptr, nullptr, 1, nullptr), 0);
}

TEST_F(OstTest, ShellRunOpensFilesAndStartsPrograms) {
  zx::ScopedLaunchRecorder recorder;
  const fs::path program = File("bin/tool");
  zx::testing::WriteBytes(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  const fs::path picture = File("pic.jpg");
  zx::testing::WriteBytes(picture, "x");

  ost::PzShellRun(zx::FromPath(picture).c_str(), L"ignored");
  ost::PzShellRun(zx::FromPath(program).c_str(), L"-a \"b c\"");
  ost::PzShellRun(nullptr, L"x");
  const auto launches = recorder.launches();
  // Three calls give two launches, as the null file starts nothing. The picture goes to xdg-open
  // without its parameters; the program is started directly, with the quoted part as one argument.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].argv, (std::vector<std::wstring>{L"xdg-open", zx::FromPath(picture)}));
  EXPECT_EQ(launches[1].argv, (std::vector<std::wstring>{zx::FromPath(program), L"-a", L"b c"}));
}

TEST(RemoveMessageTest, DropsTheWindowsMessagesAndKeepsAPendingQuit) {
  std::vector<uint32_t> handled;
  auto proc = [&handled](zx::Hwnd, uint32_t m, uintptr_t, intptr_t) -> intptr_t {
    handled.push_back(m);
    return 0;
  };
  zx::Hwnd window = zx::CreateMessageWindow(L"test", L"a", proc);
  zx::Hwnd other = zx::CreateMessageWindow(L"test", L"b", proc);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(zx::PostMessage(window, zx::WM_USER + 1, 0, 0));
  ASSERT_TRUE(zx::PostMessage(other, zx::WM_USER + 3, 0, 0));
  ASSERT_TRUE(zx::PostMessage(window, zx::WM_USER + 2, 0, 0));
  zx::PostQuitMessage(7);

  // Message number 0 selects every message of this window, so +1 and +2 vanish unhandled while the
  // other window's +3 stays.
  ost::RemoveMessage(window, 0, 0);
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(zx::RunMessageLoop(), 7);  // the quit is still there
  EXPECT_EQ(handled, (std::vector<uint32_t>{zx::WM_USER + 3}));

  // With the dispatch flag, the chosen message is handled on the way out;
  // others stay queued.
  handled.clear();
  zx::PostMessage(window, zx::WM_USER + 1, 0, 0);
  zx::PostMessage(window, zx::WM_USER + 2, 0, 0);
  zx::PostMessage(window, zx::WM_USER + 1, 0, 0);
  ost::RemoveMessage(window, zx::WM_USER + 1, 1);
  EXPECT_EQ(handled, (std::vector<uint32_t>{zx::WM_USER + 1, zx::WM_USER + 1}));
  zx::PostQuitMessage(0);
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  // The message left in the queue is handled by the loop before it reaches the quit.
  EXPECT_EQ(handled.back(), zx::WM_USER + 2);
  zx::DestroyWindow(window);
  zx::DestroyWindow(other);
}

}  // namespace
