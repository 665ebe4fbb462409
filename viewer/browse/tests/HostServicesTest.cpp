// The services lent to the media browser: timers, pulses, the overlay area
// and the site, alone and driving the real component library.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browse/GXHostServices.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Module.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "SolidPicture.h"

namespace vt = zx::vortal;
namespace fs = std::filesystem;

namespace Galvista {
// This file's names stay its own: test programs compile several files as
// one unit.
namespace host_services_test {
namespace {

// A counted component object whose timer method records its calls.
struct Probe final : IUnknown {
  // Counts the owner as 1, so each timer listed for this probe shows as one more. Release never
  // deletes, which lets the probe live on the stack.
  int refs = 1;
  std::vector<int32_t> calls;
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Static because a timer record holds a plain function pointer; the object comes back as the
  // first argument.
  static void Method(IUnknown* object, int32_t argument, int32_t* result) {
    // The manager must hand over a result that is already zero.
    EXPECT_EQ(*result, 0);
    static_cast<Probe*>(object)->calls.push_back(argument);
  }
};

void Pump() {
  zx::Msg m;
  while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
}

TEST(TimerManager, ListsTimersOnceAndAnswersTheCodes) {
  auto* manager = new CGXTimerManager();
  // The test's own hold on the manager, given back by the Release at the end.
  manager->AddRef();
  Probe probe;
  // Object, method and argument together identify a timer; the interval is passed separately and
  // isn't part of the match.
  GXTimerRec rec{&probe, &Probe::Method, 7};
  EXPECT_EQ(manager->AddTimer(nullptr, 0), kGXFail);
  // A null record answers 1, while a record that is merely not listed answers S_OK further down.
  EXPECT_EQ(manager->RemoveTimer(nullptr), 1);
  EXPECT_EQ(manager->AddTimer(&rec, 0), S_OK);
  EXPECT_EQ(probe.refs, 2);
  EXPECT_EQ(manager->AddTimer(&rec, 3600000), 1) << "the same three words: listed already";
  EXPECT_EQ(probe.refs, 2);
  // Called directly, so the test needs neither messages nor waiting. An interval of 0 is due on
  // each tick.
  manager->Tick();
  EXPECT_EQ(probe.calls, std::vector<int32_t>{7}) << "the first interval (0) stays";
  // Differs from rec in the argument alone, which is enough to make it another timer.
  GXTimerRec other{&probe, &Probe::Method, 8};
  EXPECT_EQ(manager->RemoveTimer(&other), S_OK) << "no such timer";
  EXPECT_EQ(manager->AddTimer(&other, 3600000), S_OK);
  manager->Tick();
  EXPECT_EQ(probe.calls, (std::vector<int32_t>{7, 7})) << "an hour's timer is not due yet";
  EXPECT_EQ(manager->RemoveTimer(&rec), S_OK);
  EXPECT_EQ(manager->RemoveTimer(&other), S_OK);
  EXPECT_EQ(probe.refs, 1);
  manager->Tick();
  EXPECT_EQ(probe.calls.size(), 2u);
  manager->Release();
}

// Removes the other probe's timer from inside its own call.
struct Remover final : IUnknown {
  int refs = 1;
  CGXTimerManager* manager = nullptr;
  GXTimerRec victim{};
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  static void Method(IUnknown* object, int32_t, int32_t*) {
    auto* self = static_cast<Remover*>(object);
    // Changes the manager's list while Tick is still working through it.
    self->manager->RemoveTimer(&self->victim);
  }
};

TEST(TimerManager, TimerRemovedDuringATickIsNotCalledInIt) {
  auto* manager = new CGXTimerManager();
  manager->AddRef();
  Probe probe;
  Remover remover;
  remover.manager = manager;
  remover.victim = GXTimerRec{&probe, &Probe::Method, 1};
  // Listed before the victim, so that Tick reaches it first. In the other order the probe would be
  // called before its removal.
  GXTimerRec first{&remover, &Remover::Method, 0};
  ASSERT_EQ(manager->AddTimer(&first, 0), S_OK);
  ASSERT_EQ(manager->AddTimer(&remover.victim, 0), S_OK);
  manager->Tick();
  EXPECT_TRUE(probe.calls.empty());
  EXPECT_EQ(probe.refs, 1) << "its reference went with the removal";
  // The remover's own timer is still listed.
  EXPECT_EQ(manager->Count(), 1u);
  manager->RemoveTimer(&first);
  manager->Release();
}

TEST(TimerManager, WindowTimerRunsOnlyWhileTimersAreListed) {
  auto* manager = new CGXTimerManager();
  manager->AddRef();
  ASSERT_NE(manager->Window(), nullptr);
  EXPECT_EQ(zx::GetWindowClassName(manager->Window()), CGXTimerManager::kClassName);
  Probe probe;
  GXTimerRec rec{&probe, &Probe::Method, 3};
  EXPECT_FALSE(manager->Running());
  manager->AddTimer(&rec, 0);
  // AddTimer doesn't start the window timer by itself: the message it posts brings the first tick,
  // and with that the timer.
  Pump();  // the wake-up
  EXPECT_TRUE(manager->Running());
  EXPECT_FALSE(probe.calls.empty());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Further calls have to come from the window timer, since nothing else is posted in the loop
  // below.
  size_t before = probe.calls.size();
  while (probe.calls.size() == before && std::chrono::steady_clock::now() < end) {
    Pump();
    std::this_thread::yield();
  }
  EXPECT_GT(probe.calls.size(), before) << "the window timer keeps ticking";
  manager->RemoveTimer(&rec);
  // Brings a tick at once instead of waiting for the window timer. That tick finds the list empty.
  zx::PostMessage(manager->Window(), zx::WM_USER, 0, 0);
  Pump();
  EXPECT_FALSE(manager->Running()) << "the first tick after the last removal stops it";
  manager->AddTimer(&rec, 0);
  Pump();
  EXPECT_TRUE(manager->Running()) << "woken again";
  manager->RemoveTimer(&rec);
  manager->Release();
}

struct Member final : IGXPulseMember {
  int refs = 1;
  // Activate asks for active alone; a pulse from the ticker needs both to be non-zero.
  int32_t active = 1, enabled = 1;
  // Keeps the flags in order of arrival: 0 comes from Activate, 1 from the ticker.
  std::vector<int32_t> pulses;
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT OnPulse(int32_t flag) override { return pulses.push_back(flag), S_OK; }
  HRESULT Reserved(intptr_t) override { return kGXFail; }
  int32_t IsActive() override { return active; }
  int32_t IsPulseEnabled() override { return enabled; }
};

TEST(PulseGroups, RegisterActivateAndTheTicker) {
  auto* groups = new CGXPulseGroups();
  groups->AddRef();
  Member a, b, c, other, idle, off;
  idle.active = 0;
  off.enabled = 0;
  EXPECT_EQ(groups->Register(1, 0, nullptr), 1);
  EXPECT_EQ(groups->Register(1, 1, &a), S_OK);
  // The second registration is refused and must add no reference, which the count of 2 below
  // confirms.
  EXPECT_EQ(groups->Register(1, 1, &a), kGXFail);
  EXPECT_EQ(groups->Register(1, 2, &b), S_OK);
  EXPECT_EQ(groups->Register(1, 3, &idle), S_OK);
  EXPECT_EQ(groups->Register(1, 4, &off), S_OK);
  EXPECT_EQ(groups->Register(2, 5, &other), S_OK);
  EXPECT_EQ(a.refs, 2);

  EXPECT_EQ(groups->Activate(9, 1), 1);
  // Reaches group 1 except for tag 1. That leaves b and off, as idle isn't active and other
  // belongs to group 2.
  EXPECT_EQ(groups->Activate(1, 1), S_OK);
  EXPECT_TRUE(a.pulses.empty()) << "the member with that tag is left out";
  EXPECT_EQ(b.pulses, std::vector<int32_t>{0});
  EXPECT_TRUE(idle.pulses.empty());
  EXPECT_EQ(off.pulses, std::vector<int32_t>{0}) << "Activate asks only IsActive";
  EXPECT_TRUE(other.pulses.empty());

  IGXPulseMember* got = nullptr;
  EXPECT_EQ(groups->Get(1, 2, nullptr), 1);
  // The first call names an unknown group, the next a known group with an unknown tag; both answer
  // 1.
  EXPECT_EQ(groups->Get(3, 2, &got), 1);
  EXPECT_EQ(groups->Get(1, 9, &got), 1);
  EXPECT_EQ(groups->Get(1, 2, &got), S_OK);
  EXPECT_EQ(got, &b);
  // Get hands out a reference of its own, which has to be given back.
  got->Release();

  EXPECT_EQ(groups->GetInterval(), CGXPulseGroups::kNoInterval);
  EXPECT_EQ(groups->Start(nullptr, 1000), 1);
  auto* manager = new CGXTimerManager();
  manager->AddRef();
  // The answer 1 is no failure here: the interval is set and the ticker is listed, as the next two
  // checks show.
  EXPECT_EQ(groups->Start(manager, 1000), 1) << "SetInterval has listed the ticker already";
  EXPECT_EQ(groups->GetInterval(), 1000u);
  EXPECT_EQ(manager->Count(), 1u);
  // Makes the ticker due on the very next Tick, so the test doesn't have to wait for the second
  // set above.
  groups->SetInterval(0);
  manager->Tick();
  EXPECT_EQ(b.pulses, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(a.pulses, std::vector<int32_t>{1});
  EXPECT_TRUE(idle.pulses.empty());
  EXPECT_EQ(off.pulses.size(), 1u) << "a pulse needs the member enabled";
  EXPECT_EQ(other.pulses, std::vector<int32_t>{1});
  EXPECT_EQ(groups->Restart(), S_OK);
  // Restarting must not leave two tickers in the list.
  EXPECT_EQ(manager->Count(), 1u);

  EXPECT_EQ(groups->Unregister(1, 1, nullptr), 1);
  EXPECT_EQ(groups->Unregister(7, 1, &a), 1);
  // Tag 2 belongs to b, so group, tag and member have to match together before anything is
  // removed.
  EXPECT_EQ(groups->Unregister(1, 2, &a), 1);
  EXPECT_EQ(groups->Unregister(2, 5, &other), S_OK);
  EXPECT_EQ(other.refs, 1);
  EXPECT_EQ(groups->Get(2, 5, &got), 1) << "the empty group went";

  EXPECT_EQ(groups->Stop(), 1);
  // The answer of Stop is 1 even when it works, so the empty list is what shows that the ticker
  // has gone.
  EXPECT_EQ(manager->Count(), 0u);
  EXPECT_EQ(groups->GetInterval(), CGXPulseGroups::kNoInterval);
  // After Stop there is no ticker left to set going again.
  EXPECT_EQ(groups->Restart(), 1);
  // The members still registered are released along with the groups, which the loop below relies
  // on.
  groups->Release();
  manager->Release();
  for (Member* m : {&a, &b, &c, &idle, &off}) EXPECT_EQ(m->refs, 1);
}

class ExtrasTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    app_ = vt::Ref<vt::Application>::Adopt(vt::Application::Create(nullptr, L"", 0, nullptr));
    // The overlay area starts hidden and measures 300 by 200. Box, at 100 by 50, fits inside it,
    // and flat has no width so that it can be refused.
    ui_ = vt::Ref<vt::Ui>::Adopt(vt::Ui::LoadText(R"(<layout width="600" height="400">
  <panel name="frame" left="0" top="0" width="600" height="400">
    <panel name="_GX" left="0" top="0" width="280" height="400"/>
    <panel name="_WorkAreaRight" left="280" top="0" width="320" height="400"/>
    <panel name="cvs_ExtrasArea" left="40" top="30" width="300" height="200" visible="false"/>
    <panel name="box" left="0" top="0" width="100" height="50"/>
    <panel name="flat" left="0" top="0" width="0" height="50"/>
  </panel>
</layout>)", "frame.xml"));
    ASSERT_TRUE(app_ && ui_);
    win_ = vt::Ref<vt::Window>::Adopt(vt::Window::Create(app_.get(), 0, 0, L"frame", 0, 0, 600, 400, nullptr));
    win_->AttachUi(ui_.get());
    win_->Show(vt::kShowNormal);
  }
  void TearDown() override {
    win_->Destroy();
    win_.Reset();
    ui_.Reset();
    app_.Reset();
    RootedTest::TearDown();
  }
  // Gives an empty reference when the name isn't found.
  vt::Ref<vt::Control> Find(const wchar_t* name) {
    vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(ui_->Root());
    return vt::Ref<vt::Control>::Adopt(root->Find(name));
  }
  vt::Ref<vt::Application> app_;
  vt::Ref<vt::Ui> ui_;
  vt::Ref<vt::Window> win_;
};

TEST_F(ExtrasTest, PlacesCentresClampsAndHidesTheArea) {
  auto* site = new CGXHostSite(nullptr, ui_.get());
  site->AddRef();
  EXPECT_EQ(site->GetExtrasArea(nullptr), kGXFail);
  IGXExtrasArea* area = nullptr;
  ASSERT_EQ(site->GetExtrasArea(&area), S_OK);
  IGXExtrasArea* again = nullptr;
  ASSERT_EQ(site->GetExtrasArea(&again), S_OK);
  EXPECT_EQ(area, again);
  again->Release();
  GXRect rect{};
  EXPECT_EQ(area->GetRect(nullptr), 1);
  ASSERT_EQ(area->GetRect(&rect), S_OK);
  // The rectangle holds edges, not sizes: right is 40 + 300 = 340 and bottom is 30 + 200 = 230.
  EXPECT_EQ(rect.left, 40);
  EXPECT_EQ(rect.top, 30);
  EXPECT_EQ(rect.right, 340);
  EXPECT_EQ(rect.bottom, 230);

  vt::Ref<vt::Control> extras = Find(L"cvs_ExtrasArea");
  vt::Ref<vt::Control> box = Find(L"box");
  vt::Ref<vt::Control> flat = Find(L"flat");
  ASSERT_TRUE(box && flat);
  vt::Ref<vt::Control> frame = Find(L"frame");
  // Takes box out of the frame before the area receives it; the reference in box keeps it alive
  // without a parent.
  frame->RemoveChild(box.get());
  EXPECT_EQ(area->AddControl(nullptr, 1, 0, 0, 0), 1);
  EXPECT_EQ(area->AddControl(flat.get(), 1, 0, 0, 0), 1) << "no width";
  // The 1 after the control asks for centring: left is (300 - 100) / 2 = 100 and top is (200 - 50)
  // / 2 = 75. The last 1 asks for the dimmed background.
  ASSERT_EQ(area->AddControl(box.get(), 1, 0, 0, 1), S_OK);
  EXPECT_EQ(area->AddControl(box.get(), 1, 0, 0, 0), 1) << "placed already";
  EXPECT_EQ(box->Left(), 100);
  EXPECT_EQ(box->Top(), 75);
  EXPECT_EQ(extras->GetBackground(), CGXExtrasArea::kDim);
  EXPECT_TRUE(extras->IsShownItself());

  // Each move starts where the last one ended, and the control is kept inside the area. From left
  // 100, -150 stops at 0; from left 0 and top 65, +1000 stops at 300 - 100 = 200 and 200 - 50 =
  // 150.
  struct Move {
    double dx, dy, left, top;
  } moves[] = {{-150, 0, 0, 75}, {20, -10, 20, 65}, {-50, 0, 0, 65}, {1000, 1000, 200, 150}, {-5, -5, 195, 145}};
  for (const auto& m : moves) {
    ASSERT_EQ(area->MoveControl(box.get(), m.dx, m.dy), S_OK);
    EXPECT_EQ(box->Left(), m.left) << m.dx;
    EXPECT_EQ(box->Top(), m.top) << m.dy;
  }
  EXPECT_EQ(area->MoveControl(flat.get(), 1, 1), 1);
  EXPECT_EQ(area->RemoveControl(flat.get()), 1);
  ASSERT_EQ(area->RemoveControl(box.get()), S_OK);
  EXPECT_EQ(extras->GetBackground(), 0u);
  EXPECT_FALSE(extras->IsShownItself());
  // Removal must leave box without a parent, so that it can be added again below.
  vt::Ref<vt::Control> parent = vt::Ref<vt::Control>::Adopt(box->Parent());
  EXPECT_FALSE(parent);

  // Without centring the two numbers are used as they are, the first as top and the second as
  // left.
  ASSERT_EQ(area->AddControl(box.get(), 0, 10, 20, 0), S_OK);
  EXPECT_EQ(box->Top(), 10);
  EXPECT_EQ(box->Left(), 20);
  EXPECT_EQ(extras->GetBackground(), 0u);
  area->RemoveControl(box.get());
  area->Release();
  site->Release();
}

TEST_F(ExtrasTest, SiteMakesEachServiceOnceAndAnswersTheCodes) {
  auto* site = new CGXHostSite(nullptr, nullptr);
  site->AddRef();
  void* out = nullptr;
  EXPECT_EQ(site->QueryInterface(IID_IGXHostSite, nullptr), GX_E_POINTER);
  // The services come from their own getters; the site doesn't answer for them through
  // QueryInterface.
  EXPECT_EQ(site->QueryInterface(IID_IGXTimerManager, &out), GX_E_NOINTERFACE);
  ASSERT_EQ(site->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IGXHostSite*>(site));
  site->Release();
  // A null pointer gets a different code from each getter: 1 here, kGXFail for the pulse groups.
  EXPECT_EQ(site->GetTimerManager(nullptr), 1);
  EXPECT_EQ(site->GetPulseGroups(nullptr), kGXFail);
  EXPECT_EQ(site->Reserved1(0), kGXFail);
  EXPECT_EQ(site->Reserved2(0), kGXFail);
  EXPECT_EQ(site->Reserved3(0), 1);
  IGXTimerManager* a = nullptr;
  IGXTimerManager* b = nullptr;
  ASSERT_EQ(site->GetTimerManager(&a), S_OK);
  ASSERT_EQ(site->GetTimerManager(&b), S_OK);
  EXPECT_EQ(a, b);
  IGXPulseGroups* groups = nullptr;
  ASSERT_EQ(site->GetPulseGroups(&groups), S_OK);
  EXPECT_EQ(groups->QueryInterface(IID_IGXPulseGroups, &out), S_OK);
  // Gives back what the query added; the reference from GetPulseGroups goes in the loop at the
  // end.
  groups->Release();
  IGXExtrasArea* area = nullptr;
  ASSERT_EQ(site->GetExtrasArea(&area), S_OK);
  GXRect rect{};
  EXPECT_EQ(area->GetRect(&rect), 1) << "no frame layout, no area control";
  Probe probe;
  GXTimerRec rec{&probe, &Probe::Method, 0};
  a->AddTimer(&rec, 0);
  // The site lets go of its services, but a and b still hold the manager, so its list survives.
  site->Teardown();
  EXPECT_EQ(probe.refs, 2) << "the component still holds the manager, which keeps the timer";
  // Done while the manager is still held, so the probe's reference is returned before the manager
  // goes.
  a->RemoveTimer(&rec);
  EXPECT_EQ(probe.refs, 1);
  for (IUnknown* o : std::initializer_list<IUnknown*>{a, b, groups, area}) o->Release();
  site->Release();
}

struct Sink final : IGXHostSink {
  int ready = 0;
  int32_t Reserved1(intptr_t, intptr_t) override { return 0; }
  int32_t Reserved2(intptr_t) override { return 0; }
  // Adds 1 for the ready code and 0 for others, so ready counts how often the signal came. The
  // comma makes the answer 0 either way.
  int32_t OnSinkEvent(int32_t code, int32_t, int32_t) override { return ready += code == kGXSinkReady, 0; }
  IGXSelectBin* GetSelectBin() override { return nullptr; }
};

using browse::test::WriteSolid;

// The real component, loaded by name, runs on the site's timer manager.
TEST_F(ExtrasTest, RealComponentRunsOnTheSitesTimers) {
  fs::path pics = File("pics/x").parent_path();
  fs::create_directories(pics);
  ASSERT_TRUE(WriteSolid(pics / "a.png", 40, 30));
  ASSERT_TRUE(WriteSolid(pics / "b.png", 30, 40));
  // Stays in scope until the test ends, past the browser's last Release, because the browser's
  // code lives in this library.
  zx::Module library(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  ASSERT_TRUE(library.loaded()) << library.error();
  auto entry = library.function<GXGetClassObjectProc>("MyDllGetClassObject");
  ASSERT_TRUE(entry);
  IGXBrowser* browser = nullptr;
  ASSERT_EQ(entry(&CLSID_GXBrowser, &IID_IGXBrowser, reinterpret_cast<void**>(&browser)), S_OK);
  GXInitBlock init{};
  init.size = sizeof init;
  ASSERT_EQ(browser->Initialize(&init), S_OK);
  IGXServices* services = nullptr;
  ASSERT_EQ(browser->GetServices(&services), S_OK);
  IGXFolderView* view = nullptr;
  ASSERT_EQ(services->GetFolderView(&view), S_OK);
  std::wstring folder = zx::FromPath(pics);
  std::u16string folder16(folder.begin(), folder.end());
  // The folder is chosen before CreateView, so the view has pictures to load from the start.
  view->ShowFolder(folder16.c_str(), 0, 0);
  view->Release();
  services->Release();
  IGXNotifySite* notify = nullptr;
  ASSERT_EQ(browser->QueryInterface(IID_IGXNotifySite, reinterpret_cast<void**>(&notify)), S_OK);
  Sink sink;
  // Advised before CreateView, so that the ready signal can't be missed.
  notify->AdviseSink(&sink);
  auto* site = new CGXHostSite(browser, ui_.get());
  site->AddRef();
  GXAttachBlock attach{};
  attach.size = sizeof attach;
  attach.application = app_.get();
  // The panels pass to the component with the lookups' references.
  attach.browserPanel = Find(L"_GX").Detach();
  attach.rightPanel = Find(L"_WorkAreaRight").Detach();
  attach.frameWindow = win_.get();
  attach.hostSite = site;
  ASSERT_EQ(browser->CreateView(&attach), S_OK);
  IGXTimerManager* manager = nullptr;
  site->GetTimerManager(&manager);
  // The site's manager is a CGXTimerManager; the cast gives access to Count and Running.
  auto* timers = static_cast<CGXTimerManager*>(manager);
  EXPECT_GE(timers->Count(), 1u) << "the component asked the site for its timer";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for three things. The window timer stops on a tick after the list has become empty, so
  // waiting for the count alone could end too early for the last check.
  while ((sink.ready == 0 || timers->Count() > 0 || timers->Running()) && std::chrono::steady_clock::now() < end) {
    Pump();
    std::this_thread::yield();
  }
  EXPECT_EQ(sink.ready, 1) << "told once, from the site's window timer";
  EXPECT_EQ(timers->Count(), 0u) << "the component stops its timer once every thumbnail is in";
  EXPECT_FALSE(timers->Running());
  manager->Release();
  // Takes things down in the reverse order of setting them up: view, sink, then the component
  // itself. The sink is on the stack and must be unadvised before it goes.
  browser->DestroyView();
  notify->UnadviseSink(&sink);
  notify->Release();
  browser->Uninitialize();
  // Zero also shows that the site, still alive here, holds no counted reference to the browser.
  EXPECT_EQ(browser->Release(), 0u);
  // The site goes last, since the component may call its services until its own release.
  site->Teardown();
  site->Release();
}

}  // namespace
}  // namespace host_services_test
}  // namespace Galvista
