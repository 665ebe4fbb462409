/*
 * Checks the message loop and what windows and the application do around it: nested loops,
 * properties, size limits, posted messages, show states and resources. Tests that run the loop
 * first set a callback on the shared window and post their messages, which wait in the queue until
 * Run delivers them; a handler then has to end the loop or Run would not return. Callbacks are
 * plain functions without captures, so each test passes its state through a context pointer to a
 * local.
 */
#include "platform/Endpoint.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

class LoopTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(R"(<layout width="100" height="100"/>)", 100, 100);
  }
};

TEST_F(LoopTest, NestedLoopEndsByEndWhileOuterRunsOn) {
  Ref<NestedLoop> loop = Ref<NestedLoop>::Adopt(app->CreateNestedLoop());
  // The start values differ from the expected ones, so the checks show that the nested Run really
  // returned.
  struct Ctx { NestedLoop* loop; int inner = -1; bool after = false; } ctx{loop.get()};
  win->SetMessageCallback([](void* c, Hwnd, uint32_t m, uintptr_t, intptr_t, bool* handled) -> intptr_t {
    auto* x = static_cast<Ctx*>(c);
    // This handler stays inside the nested Run until End(4) makes it return 4. Only then does it
    // post the quit code 9 that ends the outer loop.
    if (m == WM_USER + 1) { *handled = true; x->inner = x->loop->Run(); x->after = true; PostQuitMessage(9); }
    if (m == WM_USER + 2) { *handled = true; x->loop->End(4); }
    return 0;
  }, &ctx);
  // The order matters: the first message enters the nested loop, which then takes the second one
  // and is ended by it.
  PostMessage(win->Handle(), WM_USER + 1, 0, 0);
  PostMessage(win->Handle(), WM_USER + 2, 0, 0);
  EXPECT_EQ(app->Run(), 9);
  EXPECT_EQ(ctx.inner, 4);
  EXPECT_TRUE(ctx.after);
}

TEST_F(LoopTest, QuitInsideNestedLoopEndsBoth) {
  Ref<NestedLoop> loop = Ref<NestedLoop>::Adopt(app->CreateNestedLoop());
  struct Ctx { NestedLoop* loop; int inner = -1; } ctx{loop.get()};
  win->SetMessageCallback([](void* c, Hwnd, uint32_t m, uintptr_t, intptr_t, bool* handled) -> intptr_t {
    auto* x = static_cast<Ctx*>(c);
    if (m == WM_USER + 1) { *handled = true; x->inner = x->loop->Run(); }
    // Quit is called while both loops are running, and both Run calls must return its code, 17.
    if (m == WM_USER + 2) { *handled = true; Application::Current()->Quit(17); }
    return 0;
  }, &ctx);
  PostMessage(win->Handle(), WM_USER + 1, 0, 0);
  PostMessage(win->Handle(), WM_USER + 2, 0, 0);
  EXPECT_EQ(app->Run(), 17);
  EXPECT_EQ(ctx.inner, 17);
}

TEST_F(LoopTest, WindowPropertiesLiveOnThePlatformWindowAndOnlySharedNumbersAreFindable) {
  int frame = 0;
  // A plain property can hold a pointer-sized value but is not found by a search; a shared one is
  // a number that can be read and found through the platform window.
  win->SetProperty(L"vistellemain", reinterpret_cast<intptr_t>(&frame));
  win->SetSharedProperty(L"vistelleexe", 1);
  EXPECT_EQ(win->GetProperty(L"vistellemain"), reinterpret_cast<intptr_t>(&frame));
  EXPECT_EQ(GetWindowProperty(win->Handle(), L"vistelleexe"), 1);
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 1), win->Handle());
  EXPECT_EQ(FindWindowByProperty(L"vistellemain", int32_t(reinterpret_cast<intptr_t>(&frame))), nullptr);
  win->Destroy();
  // Destroying the window drops both kinds of property: the search finds nothing and the plain one
  // reads as 0.
  EXPECT_EQ(FindWindowByProperty(L"vistelleexe", 1), nullptr);
  EXPECT_EQ(win->GetProperty(L"vistellemain"), 0);
}

TEST_F(LoopTest, CreationAsksForTheTrackingLimitsAndTakesTheDisplayScale) {
  struct Limits {
    int asked = 0;
  } limits;
  auto observer = [](void* c, Hwnd, uint32_t m, uintptr_t, intptr_t lp) {
    if (m != WM_GETMINMAXINFO) return;
    ++static_cast<Limits*>(c)->asked;
    // Five pairs of 32-bit numbers, width or x first: index 2 starts the maximum size, 6 the
    // minimum track size and 8 the maximum one.
    auto* info = reinterpret_cast<int32_t*>(lp);  // reserved, max size, max position, min track, max track
    EXPECT_EQ(info[2], 1920);
    EXPECT_EQ(info[3], 1080);
    info[6] = 120, info[7] = 90;
    info[8] = 250, info[9] = 150;
  };
  app->AddMessageObserver(observer, &limits);
  // Set before the windows are created, since they take their scale at creation. The limits are in
  // pixels and are not multiplied by it.
  setenv("ZENTRIX_UI_SCALE", "1.5", 1);
  struct Case {
    int w, h, wantW, wantH;
  };
  // One size above the limits is cut to 250 x 150, one below is raised to 120 x 90, and one
  // between them stays.
  for (const Case& c : {Case{300, 200, 250, 150}, Case{50, 40, 120, 90}, Case{200, 100, 200, 100}}) {
    Ref<Window> w = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"limited", 0, 0, c.w, c.h, nullptr));
    ASSERT_TRUE(w);
    int x, y, width, height;
    w->GetRect(&x, &y, &width, &height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.wantW, c.wantH)) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(w->Scale(), 1.5);
    w->Destroy();
  }
  unsetenv("ZENTRIX_UI_SCALE");
  // The observer holds a pointer to a local, so it has to go before the test returns; it is
  // removed by the same function and context it was added with.
  app->RemoveMessageObserver(observer, &limits);
  EXPECT_EQ(limits.asked, 3);
  // With no observer to set limits, a window larger than the 1920 x 1080 reported above keeps its
  // size.
  Ref<Window> plain = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"plain", 0, 0, 5000, 3000, nullptr));
  int width, height;
  plain->GetRect(nullptr, nullptr, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(5000, 3000)) << "no limit of its own";
  EXPECT_DOUBLE_EQ(plain->Scale(), 1);
  plain->Destroy();
}

TEST_F(LoopTest, PostedMessageReachesCallbackAndFindWindowFindsIt) {
  struct Ctx { uintptr_t w = 0; intptr_t l = 0; int observed = 0; } ctx;
  win->SetMessageCallback([](void* c, Hwnd, uint32_t m, uintptr_t wp, intptr_t lp, bool* handled) -> intptr_t {
    if (m == 2141) { static_cast<Ctx*>(c)->w = wp; static_cast<Ctx*>(c)->l = lp; *handled = true; PostQuitMessage(0); }
    return 0;
  }, &ctx);
  // Counts the message separately from the callback: an observer sees it even though the callback
  // marks it handled.
  auto observer = [](void* c, Hwnd, uint32_t m, uintptr_t, intptr_t) { if (m == 2141) ++static_cast<Ctx*>(c)->observed; };
  app->AddMessageObserver(observer, &ctx);
  EXPECT_EQ(FindWindow(kWindowClass, L"test"), win->Handle());
  ASSERT_TRUE(PostMessage(FindWindow(kWindowClass, L"test"), 2141, 12, 34));
  app->Run();
  app->RemoveMessageObserver(observer, &ctx);
  EXPECT_EQ(ctx.w, 12u);
  EXPECT_EQ(ctx.l, 34);
  EXPECT_EQ(ctx.observed, 1);
}

TEST_F(LoopTest, MaximiseAsksMinMaxInfoAndReportsSizes) {
  struct Ctx { std::vector<uint32_t> seen; std::vector<uintptr_t> sizes; } ctx;
  // Only records and leaves the handled flag alone.
  win->SetMessageCallback([](void* c, Hwnd, uint32_t m, uintptr_t wp, intptr_t, bool*) -> intptr_t {
    auto* x = static_cast<Ctx*>(c);
    if (m == WM_GETMINMAXINFO) x->seen.push_back(m);
    if (m == WM_SIZE) x->sizes.push_back(wp);
    return 0;
  }, &ctx);
  win->Show(kShowMaximized);
  win->Show(kShowMinimized);
  win->Show(kShowRestore);
  EXPECT_EQ(ctx.seen.size(), 1u);
  // The size codes are maximised, minimised and restored, in the order of the Show calls. Only
  // maximising asks for the limits.
  EXPECT_EQ(ctx.sizes, (std::vector<uintptr_t>{2, 1, 0}));
  int w, h;
  win->GetRect(nullptr, nullptr, &w, &h);
  // Restoring from minimised returns to the original 100 x 100, not to the maximised size.
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
}

TEST_F(LoopTest, ResourcesStringsColoursAndImages) {
  zx::testing::WriteBytes(File("res/r.xml"), R"(<resources><string id="3">Hello</string>
    <color name="accent" value="#FF112233"/></resources>)");
  std::wstring key;
  // The key returned here names the loaded set in the later calls that switch it off and
  // unregister it.
  ASSERT_TRUE(app->LoadResourceFile(File("res/r.xml"), &key));
  // As with control text, no buffer gives the full length and a buffer of 3 takes 2 characters and
  // the terminator. An unknown id gives -1, which keeps it distinct from an empty string.
  EXPECT_EQ(app->GetString(3, nullptr, 0), 5);
  wchar_t buf[3];
  EXPECT_EQ(app->GetString(3, buf, 3), 2);
  EXPECT_STREQ(buf, L"He");
  EXPECT_EQ(app->GetString(4, nullptr, 0), -1);
  Ref<Ui> u = Ref<Ui>::Adopt(Ui::LoadText(R"(<layout width="9" height="9"><panel name="p" background="@accent"/></layout>)", "r.xml"));
  ASSERT_TRUE(u);
  Ref<Control> root = Ref<Control>::Adopt(u->Root());
  EXPECT_EQ(Ref<Control>::Adopt(root->Find(L"p"))->GetBackground(), 0xFF112233u);
  // Switching the set off hides its strings at once, yet it stays registered until
  // UnregisterResources.
  EXPECT_TRUE(app->ActivateResources(key, false));
  EXPECT_EQ(app->GetString(3, nullptr, 0), -1);
  EXPECT_TRUE(app->UnregisterResources(key));
  zx::testing::WriteBytes(File("res/bad.xml"), "<resources><string id=\"300\">x</string></resources>");
  EXPECT_FALSE(app->LoadResourceFile(File("res/bad.xml"), nullptr));
}

}  // namespace
}  // namespace zx::vortal::test
