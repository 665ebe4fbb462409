// The browser page in the viewer's real frame layout (headless), hosting the
// real component library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browse/FolioviewPage.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Process.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "SolidPicture.h"
#include "support/StubHost.h"
#include "util/PzDib.h"

namespace fs = std::filesystem;
namespace vt = zx::vortal;
using vt::Control;
using vt::Ref;

namespace browse {
namespace {

using browse::test::WriteSolid;

// Drives the browser page in a headless frame window, from EnterBrowser to LeaveBrowser, with the
// component library named by each test. SetUp builds the application, layout and window and lends
// them to the page through host_. Enter replaces the program starter with a lambda, so the page's
// viewer launches end up in started_ instead of running. Thumbnails and the ready signal arrive
// while messages are dispatched, so tests wait for them with PumpUntil. TearDown leaves the page
// before the window, layout and application go.
class PageTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    app_ = Ref<vt::Application>::Adopt(vt::Application::Create(nullptr, L"", 0, nullptr));
    layout_ = Ref<vt::Ui>::Adopt(vt::Ui::LoadFile(fs::path(BROWSE_UI) / "ViewPic_MainFrame.xml"));
    ASSERT_TRUE(app_ && layout_);
    window_ = Ref<vt::Window>::Adopt(vt::Window::Create(app_.get(), 0, 0, L"frame", 0, 0, 1024, 738, nullptr));
    // The window must have its layout before it is shown and before the page is given its parts
    // through host_.
    window_->AttachUi(layout_.get());
    window_->Show(vt::kShowNormal);
    work_ = Get(L"workarea");
    host_.app = app_.get();
    host_.window = window_.get();
    host_.layout = layout_.get();
    host_.workArea = work_.get();
    host_.layoutFolders = {BROWSE_UI};
  }
  void TearDown() override {
    // Null when a test never entered a page or has released its own.
    if (page_) {
      // Tests that have already left the browser come through here too, so a second LeaveBrowser
      // must do no harm.
      page_->LeaveBrowser();
      page_->Release();
    }
    window_->Destroy();
    window_.Reset();
    work_.Reset();
    layout_.Reset();
    app_.Reset();
    RootedTest::TearDown();
  }
  // Searches from the root on each call, so it also finds controls the page has inserted since.
  // The result is empty when the name is absent, and callers test for that.
  Ref<Control> Get(const wchar_t* name) {
    Ref<Control> root = Ref<Control>::Adopt(layout_->Root());
    return Ref<Control>::Adopt(root->Find(name));
  }
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Checks the condition first and dispatches messages between checks. It gives up with false
  // after 30 seconds, so a component that never gets ready fails the test instead of hanging it.
  template <class F>
  bool PumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      // Lets other threads run while this one keeps asking.
      std::this_thread::yield();
    }
    return true;
  }
  fs::path Pictures() {
    // The x just serves to name a file inside the folder; parent_path then gives the folder
    // itself.
    fs::path pics = File("pics/x").parent_path();
    fs::create_directories(pics);
    // The two sizes differ so that a bitmap's width tells which picture it came from: 60 for
    // a.png, 40 for b.png.
    EXPECT_TRUE(WriteSolid(pics / "a.png", 60, 40));
    EXPECT_TRUE(WriteSolid(pics / "b.png", 40, 60));
    return pics;
  }
  // Expects page_ to hold nothing, since the pointer is overwritten without a Release.
  void Enter(const std::wstring& library) {
    page_ = new CFolioviewPage(&host_, library);
    // Set before EnterBrowser, so no real program can be started from the page. Returning true
    // tells the host that the start succeeded.
    page_->Host()->SetProgramStarter([this](const std::vector<std::wstring>& argv) {
      started_.push_back(argv);
      return true;
    });
    ASSERT_EQ(page_->EnterBrowser(), 1);
  }
  void ShowFolder(const fs::path& folder) {
    IGXServices* services = nullptr;
    ASSERT_EQ(page_->Host()->Component()->GetServices(&services), S_OK);
    IGXFolderView* view = nullptr;
    ASSERT_EQ(services->GetFolderView(&view), S_OK);
    std::wstring wide = zx::FromPath(folder);
    // The component takes 16-bit text. Each wide character becomes one unit, which suits the plain
    // paths used here.
    std::u16string text(wide.begin(), wide.end());
    view->ShowFolder(text.c_str(), 0, 0);
    view->Release();
    services->Release();
  }
  // Plays a whole drag with the mouse: over the control's centre, press, move to toX, release. The
  // height stays the same, so just the horizontal position can matter.
  void Drag(const Ref<Control>& from, double toX) {
    double x = 0, y = 0, w = 0, h = 0;
    from->WindowRect(&x, &y, &w, &h);
    const int cy = static_cast<int>(y + h / 2);
    const intptr_t at = vt::MakePointParam(static_cast<int>(x + w / 2), cy);
    window_->Input(vt::WM_MOUSEMOVE, 0, at);
    window_->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON, at);
    // The button flag marks the move as part of a drag; the first move above is made without it.
    window_->Input(vt::WM_MOUSEMOVE, vt::MK_LBUTTON, vt::MakePointParam(static_cast<int>(toX), cy));
    window_->Input(vt::WM_LBUTTONUP, 0, vt::MakePointParam(static_cast<int>(toX), cy));
    Pump();
  }

  struct Host : viewer_test::StubHost {
    std::vector<std::wstring> products;
    int MakeProduct(intptr_t path) override {
      // The integer carries a pointer to the path. The text is copied, so the record doesn't
      // depend on the caller's buffer.
      products.emplace_back(reinterpret_cast<const wchar_t*>(path));
      return 1;
    }
  } host_;
  Ref<vt::Application> app_;
  Ref<vt::Ui> layout_;
  Ref<vt::Window> window_;
  Ref<Control> work_;
  // A raw pointer that owns one reference. Whoever releases it during a test must set it to null,
  // or TearDown would release it again.
  CFolioviewPage* page_ = nullptr;
  std::vector<std::vector<std::wstring>> started_;
};

TEST_F(PageTest, EntersShowsTheTreeWhenReadyAndSizesItWithTheSplitter) {
  const fs::path pics = Pictures();
  Enter(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  ASSERT_NE(page_->Host()->Component(), nullptr);
  ShowFolder(pics);
  Ref<Control> tree = Get(L"np_resize");
  Ref<Control> splitter = Get(L"_panel_tree_resize");
  Ref<Control> title = Get(L"pn_title");
  ASSERT_TRUE(tree && splitter && title) << "the page's layout went into the work area";
  // The splitter's becoming visible is used as the sign of readiness; the checks below hold from
  // then on.
  ASSERT_TRUE(PumpUntil([&] { return splitter->IsShownItself(); })) << "the browser said it is ready";
  EXPECT_EQ(tree->Width(), CFolioviewHost::kTreeWidth);
  vt::Margins m = tree->GetMargin();
  EXPECT_EQ(m.top, 38);
  EXPECT_EQ(m.bottom, 38);
  EXPECT_EQ(m.left, 0);
  EXPECT_TRUE(title->IsShownItself());
  EXPECT_TRUE(Get(L"_btnBrowse")->IsChecked());
  EXPECT_FALSE(page_->Host()->TreeTimerRunning());
  EXPECT_GT(Get(L"_WorkAreaRight")->ChildCount(), 0u) << "the thumbnail grid sits in the right panel";
  EXPECT_GT(Get(L"_GX")->ChildCount(), 0u) << "the folder tree in the left one";

  // The width follows the pointer between two limits: 50 is raised to 100, 800 is cut to 600, and
  // 350 lies between them and is taken as it is.
  struct Case {
    double x, width;
  } cases[] = {{50, 100}, {800, 600}, {350, 350}};
  for (const auto& c : cases) {
    Drag(splitter, c.x);
    EXPECT_EQ(tree->Width(), c.width) << c.x;
  }
  IGXBrowserView* view = nullptr;
  ASSERT_EQ(page_->Host()->Component()->QueryInterface(IID_IGXBrowserView, reinterpret_cast<void**>(&view)), S_OK);
  // Selects again on each pass, because a selection made before the pictures are listed finds
  // nothing to select.
  ASSERT_TRUE(PumpUntil([&] {
    view->SelectAll(1);
    return !page_->GetFirstSelectedPath().empty();
  }));
  view->Release();
  std::vector<std::wstring> files;
  EXPECT_EQ(page_->Host()->GetSelectedFiles(&files, true, nullptr), 2);
  EXPECT_EQ(files, (std::vector<std::wstring>{zx::FromPath(pics / "a.png"), zx::FromPath(pics / "b.png")}));
  EXPECT_EQ(page_->GetFirstSelectedPath(), zx::FromPath(pics / "a.png"));
  files.clear();
  // The two pictures are still selected; the false flag alone brings the count down to 0.
  EXPECT_EQ(page_->Host()->GetSelectedFiles(&files, false, nullptr), 0) << "only when asked";
  IPzDib* dib = page_->GetResultDib();
  ASSERT_NE(dib, nullptr);
  // Width 60 belongs to a.png, so the bitmap was made from the first selected picture.
  EXPECT_EQ(dib->GetBitmapInfoHeader()->biWidth, 60);
  dib->Release();

  IGXSelectBin* bin = page_->Host()->GetSelectBin();
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(page_->Host()->GetSelectBin(), bin) << "made once";
  // Uses b.png because the grid's own first picture is a.png; the answer then shows which source
  // was asked first.
  const std::wstring marked = zx::FromPath(pics / "b.png");
  bin->Add(std::u16string(marked.begin(), marked.end()).c_str(), nullptr, 0);
  EXPECT_EQ(page_->GetFirstSelectedPath(), marked) << "the bin's pictures come first";

  EXPECT_EQ(page_->LeaveBrowser(), 1);
  // Passing false asks for the registry without having one made, so null proves that it has gone.
  EXPECT_EQ(Galvista::CGXItemRegistry::Instance(false), nullptr) << "the registry goes with the page";
}

TEST_F(PageTest, OpenRequestStartsTheViewerWithThePathWhole) {
  Enter(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  // Names that would suffer if a command line were built as text: one holds quotes, spaces and
  // something like a switch, and the last is 307 characters long. Each must arrive as one unbroken
  // argument.
  const std::wstring names[] = {L"/p/my \"pic\" -edit 1.jpg", L"/p/plain.jpg", L"/p/" + std::wstring(300, L'x') + L".jpg"};
  for (const std::wstring& name : names) {
    // Emptied for each name, so that entry 0 belongs to the request just made.
    started_.clear();
    std::u16string text(name.begin(), name.end());
    int32_t handled = 0;
    EXPECT_EQ(page_->Host()->OnOpenRequest(text.c_str(), &handled), 0);
    EXPECT_EQ(handled, 1);
    ASSERT_EQ(started_.size(), 1u);
    ASSERT_EQ(started_[0].size(), 5u);
    // Compares the file name alone, since the folder of the program depends on where it runs.
    EXPECT_EQ(fs::path(zx::ToPath(started_[0][0])).filename(), "Vistelle");
    EXPECT_EQ(std::vector<std::wstring>(started_[0].begin() + 1, started_[0].end()),
              (std::vector<std::wstring>{L"/p", L"Vistelle", L"-AssetFilePath", name}));
  }
  int32_t handled = 0;
  // An empty path is answered as handled too, but leaves no subject picture.
  EXPECT_EQ(page_->Host()->OnMenuRequest(u"", &handled), 0);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(page_->Host()->SubjectPath().empty());
}

TEST_F(PageTest, OpenPictureOpensTheChosenPictureInTheViewer) {
  Enter(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  EXPECT_EQ(page_->OpenPicture(), 1) << "nothing chosen";
  EXPECT_TRUE(started_.empty());
  host_.picture = L"/p/my pic.jpg";
  EXPECT_EQ(page_->OpenPicture(), 1);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(std::vector<std::wstring>(started_[0].begin() + 1, started_[0].end()),
            (std::vector<std::wstring>{L"/p", L"Vistelle", L"-AssetFilePath", L"/p/my pic.jpg"}));
  // A viewer that does not start leaves the frame as it was.
  page_->Host()->SetProgramStarter([](const std::vector<std::wstring>&) { return false; });
  // The starter's false comes back as 0, whereas having nothing chosen counted as 1.
  EXPECT_EQ(page_->OpenPicture(), 0);
}

TEST_F(PageTest, WithoutAUsableLibraryThePageStillOpensAndCloses) {
  const fs::path text = File("text/libGalvista.so");
  zx::testing::WriteBytes(text, "not a library");
  // Four ways to end up without a component: no file at the path, plain text instead of a library,
  // and two test libraries supplied by the build.
  const std::wstring libraries[] = {zx::FromPath(File("none/libGalvista.so")), zx::FromPath(text),
                                    zx::FromPath(fs::path(NO_ENTRY_LIBRARY)), zx::FromPath(fs::path(NO_OBJECT_LIBRARY))};
  for (const std::wstring& library : libraries) {
    Enter(library);
    EXPECT_EQ(page_->Host()->Component(), nullptr);
    EXPECT_TRUE(Get(L"_WorkAreaRight")) << "the page's layout is there";
    std::vector<std::wstring> files;
    EXPECT_EQ(page_->Host()->GetSelectedFiles(&files, true, nullptr), 0);
    EXPECT_EQ(page_->GetResultDib(), nullptr);
    EXPECT_EQ(page_->Host()->ItemMenuItems().size(), 6u) << "both menus are built all the same";
    EXPECT_EQ(page_->Host()->BackgroundItems().size(), 2u);
    EXPECT_EQ(page_->LeaveBrowser(), 1);
    page_->Release();
    // Cleared so that the next round can enter a new page and TearDown doesn't release this one
    // again.
    page_ = nullptr;
    // Takes the finished page's layout out of the work area, so that the lookups of the next round
    // can't find its controls.
    Ref<Control> inserted = Get(L"_browserpage");
    if (inserted) work_->RemoveChild(inserted.get());
  }
}

TEST_F(PageTest, MenusActOnTheSubjectPicture) {
  // Catches programs launched through the platform, which don't pass through the page's starter.
  // It has to exist before the folder command runs.
  zx::ScopedLaunchRecorder recorder;
  const fs::path pics = Pictures();
  Enter(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  ShowFolder(pics);
  CFolioviewHost* host = page_->Host();
  ASSERT_TRUE(host->ItemMenu() && host->BackgroundMenu());
  const auto& items = host->ItemMenuItems();
  ASSERT_EQ(items.size(), 6u);
  ASSERT_EQ(host->BackgroundItems().size(), 2u);
  Control* menu = host->ItemMenu();
  ASSERT_EQ(menu->ChildCount(), 8u);
  // Dividing lines sit at positions 4 and 6, so item 4 is child 5 and item 5 is child 7: six items
  // and two lines make eight children.
  const size_t order[] = {0, 1, 2, 3, 99, 4, 99, 5};  // 99: a dividing line
  for (size_t i = 0; i < 8; ++i) {
    Ref<Control> child = Ref<Control>::Adopt(menu->ChildAt(i));
    if (order[i] == 99) EXPECT_EQ(child->Name(), L"spLine") << i;
    else EXPECT_EQ(child.get(), items[order[i]].get()) << i;
  }

  const std::wstring picture = zx::FromPath(pics / "b.png");
  std::u16string text(picture.begin(), picture.end());
  int32_t handled = 0;
  // Makes the picture the subject that the item commands below work on.
  host->OnMenuRequest(text.c_str(), &handled);
  EXPECT_EQ(host->SubjectPath(), picture);
  host->OnItemCommand(items[1].get());
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(std::vector<std::wstring>(started_[0].begin() + 1, started_[0].end()),
            (std::vector<std::wstring>{L"/p", L"Vistelle", L"-AssetFilePath", picture, L"-edit", L"true"}));
  // Opens the folder that holds the picture, not the picture itself.
  host->OnItemCommand(items[2].get());
  ASSERT_EQ(recorder.launches().size(), 1u);
  EXPECT_EQ(recorder.launches()[0].argv, (std::vector<std::wstring>{L"xdg-open", zx::FromPath(pics)}));
  host->OnItemCommand(items[4].get());
  EXPECT_EQ(host_.products, std::vector<std::wstring>{picture});
  // Comes last among the item commands because b.png no longer exists afterwards.
  host->OnItemCommand(items[5].get());
  EXPECT_FALSE(fs::exists(pics / "b.png"));
  EXPECT_TRUE(fs::exists(File("AppData/Trash/info/b.png.trashinfo"))) << "moved into the trash with its record";

  host->OnMenuRequest(u"", &handled);
  EXPECT_TRUE(host->SubjectPath().empty());
  // Repeated until the listing has caught up with the removal; the first selected path must then
  // be a.png.
  ASSERT_TRUE(PumpUntil([&] {
    host->OnBackgroundCommand(host->BackgroundItems()[0].get());
    return page_->GetFirstSelectedPath() == zx::FromPath(pics / "a.png");
  })) << "select all, then the remaining picture is the first";
  // Sends a background item to the handler of the item menu. The one launch counted is the earlier
  // edit command.
  host->OnItemCommand(host->BackgroundItems()[0].get());
  EXPECT_EQ(started_.size(), 1u) << "a sender of the other menu does nothing";
}

TEST_F(PageTest, AComponentStillHeldAfterTeardownKeepsItsCodeAndServices) {
  Enter(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  IGXBrowser* component = page_->Host()->Component();
  ASSERT_NE(component, nullptr);
  // Stands for an owner that keeps the component beyond the page's life.
  component->AddRef();
  // Both pointers are fetched before LeaveBrowser, because the test goes on using the objects
  // after it.
  Galvista::CGXHostSite* site = page_->Host()->Site();
  Galvista::CGXEventHost* events = page_->Host()->EventHost();
  ASSERT_TRUE(site && events);
  EXPECT_EQ(page_->LeaveBrowser(), 1);
  // Its library is still loaded and its site still answers: nothing it may
  // call was freed.
  IGXTimerManager* manager = nullptr;
  EXPECT_EQ(site->GetTimerManager(&manager), S_OK);
  if (manager) manager->Release();
  // Zero means the page had given up its own reference and this was the last.
  EXPECT_EQ(component->Release(), 0u);
  // Whoever outlives the component gives the services back.
  site->Teardown();
  site->Release();
  events->Release();
}

TEST_F(PageTest, PageAnswersAndMissingFrame) {
  // Without a host, entering and opening both answer 0, but the names and share answers still
  // work.
  CFolioviewPage* page = new CFolioviewPage(nullptr);
  EXPECT_EQ(page->EnterBrowser(), 0);
  EXPECT_EQ(page->OpenPicture(), 0);
  EXPECT_STREQ(page->GetPageName(), L"Folioview");
  EXPECT_STREQ(page->GetDisplayName(), L"Craftory图片查看");
  struct Share {
    const char* id;
    // The first two ids differ just in letter case and are both disabled, so case is ignored.
    // Other ids, the empty one included, stay enabled.
    int enabled;
  } shares[] = {{"IDD_SHARE_SHARE2CRF", 0}, {"idd_share_Share2crf", 0}, {"IDD_SHARE_SHARE2QQ", 1}, {"", 1}};
  for (const auto& s : shares) EXPECT_EQ(page->IsShareItemEnabled(s.id), s.enabled) << s.id;
  void* out = nullptr;
  EXPECT_EQ(page->QueryInterface(IID_IGXBrowser, &out), E_NOINTERFACE);
  page->Release();
  host_.layout = nullptr;
  page = new CFolioviewPage(&host_);
  EXPECT_EQ(page->EnterBrowser(), 0) << "no frame layout";
  // The host is there but has no picture chosen, which counts as done. With no host at all the
  // answer above was 0.
  EXPECT_EQ(page->OpenPicture(), 1);
  page->Release();
}

}  // namespace
}  // namespace browse
