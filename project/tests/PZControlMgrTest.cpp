// Control plug-ins: a test plug-in under "Controls/sub/", loaded through the
// host's library loader, claims objects "ctl..." and makes their wrappers.
#include "project/PZControlMgr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "controls/PZControlMgrImp.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "tests/EngineFixture.h"

namespace {

namespace fs = std::filesystem;
using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using pz4prj::testing::Ref;
using Log = std::vector<std::vector<intptr_t>>;

// Loads the engine the usual way and everything else by its path, keeping
// the names it was asked for.
class PathLoader final : public IPz4LibLoader {
 public:
  intptr_t LoaderSlot0() override { return 0; }
  intptr_t LoaderSlot1() override { return 0; }
  intptr_t LoaderSlot2() override { return 0; }
  intptr_t LoaderSlot3() override { return 0; }
  HMODULE LoadLib(const wchar_t* name) override {
    names.emplace_back(name);
    if (std::wstring(name) == L"VortalPE.dll") return zx::Module(name).Detach();
    return dlopen(zx::WideToUtf8(name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  int32_t FreeLib(HMODULE module) override {
    ++frees;
    return dlclose(module) == 0;
  }
  std::vector<std::wstring> names;
  int frees = 0;
};

const char* kObjects = R"(<vortalpe version="1">
  <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="ctlClock" flag="1"><object id="inner"/></object>
    <object id="photo" flag="1"><layer kind="200"/></object>
    <object id="ctlDial" flag="1"/>
  </page>
</vortalpe>)";

class PZControlMgrTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    DestroyPZControlMgr();
    fs::create_directories(root() / "Controls" / "sub");
    plugIn_ = root() / "Controls" / "sub" / "libzxtestctrl.so";
    fs::copy_file(PZ4PRJ_TESTCTRL, plugIn_);
    // The same plug-in outside the folder, reached by a link inside it.
    fs::create_directories(root() / "elsewhere");
    fs::copy_file(PZ4PRJ_TESTCTRL, root() / "elsewhere" / "libother.so");
    fs::create_symlink(root() / "elsewhere" / "libother.so", root() / "Controls" / "liblinked.so");
    Pz4DllSetExeRootPath(root().wstring().c_str());
    frameWork_.loader = &loader_;
    ASSERT_EQ(fnPz4PrjInit(&frameWork_, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
    const fs::path file = File("objects.prj");
    zx::testing::WriteBytes(file, vortalpe::FileFromXml(kObjects));
    project_.reset(OpenPeprj(file.wstring().c_str()));
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
  }
  void TearDown() override {
    page_.reset();
    project_.reset();
    DestroyPZControlMgr();
    if (lib_ != nullptr) lib_->Release();
    Pz4DllSetExeRootPath(nullptr);
    RootedTest::TearDown();
  }

  // The plug-in's own view, through the handle the loader gave out.
  template <class F>
  F PlugInExport(const char* name) {
    void* handle = dlopen(plugIn_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return nullptr;
    auto f = reinterpret_cast<F>(dlsym(handle, name));
    dlclose(handle);
    return f;
  }
  Log PlugInLog() {
    auto log = PlugInExport<const Log* (*)()>("TestCtrl_Log");
    return log != nullptr ? *log() : Log{};
  }
  std::vector<intptr_t> Commands() {
    std::vector<intptr_t> out;
    for (const auto& entry : PlugInLog()) out.push_back(entry[0]);
    return out;
  }
  IObject* Find(const char* id) { return PH::FindSubObjInElementByID(page_.get(), id); }
  int PlugInLoads() const {
    int n = 0;
    for (const auto& name : loader_.names) n += name.find(L"Controls") != std::wstring::npos;
    return n;
  }

  PathLoader loader_;
  zx::testing::FrameworkDouble frameWork_;
  IPz4PrjLib* lib_ = nullptr;
  fs::path plugIn_;
  Ref<IProject> project_;
  Ref<IPage> page_;
};

TEST_F(PZControlMgrTest, LoadsOnFirstOperationThroughTheHostLoaderAndSkipsLinksLeadingOut) {
  // The engine load made the manager, but no plug-in is loaded before its
  // first operation.
  EXPECT_EQ(PlugInLoads(), 0);
  IPZControlMgr* manager = GetPZControlMgr();
  EXPECT_EQ(manager, GetPZControlMgr());
  manager->BroadcastNotify();
  ASSERT_EQ(PlugInLoads(), 1);
  EXPECT_NE(loader_.names.back().find(L"Controls/sub/libzxtestctrl.so"), std::wstring::npos);
  const Log log = PlugInLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], (std::vector<intptr_t>{1, reinterpret_cast<intptr_t>(static_cast<IPz4FrameWork*>(&frameWork_)),
                                           reinterpret_cast<intptr_t>(manager)}));
  EXPECT_EQ(log[1][0], 8);
  EXPECT_EQ(log[2][0], 11);

  auto callBack = PlugInExport<intptr_t (*)(int32_t)>("TestCtrl_CallBack");
  ASSERT_NE(callBack, nullptr);
  EXPECT_EQ(callBack(1), 0);
  EXPECT_EQ(callBack(2), 0);
  EXPECT_EQ(callBack(3), -100001);
  EXPECT_EQ(callBack(0), -100001);

  // A second operation loads nothing again.
  manager->BroadcastNotify();
  EXPECT_EQ(PlugInLoads(), 1);

  // Unloading sends command 2 and frees the library through the loader.
  const int frees = loader_.frees;
  auto logFn = PlugInExport<const Log* (*)()>("TestCtrl_Log");
  void* keep = dlopen(plugIn_.c_str(), RTLD_NOW | RTLD_NOLOAD);  // keeps the log readable
  DestroyPZControlMgr();
  EXPECT_EQ(loader_.frees, frees + 1);
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(logFn()->back()[0], 2);
  EXPECT_EQ(callBack(3), 0);  // no manager any more
  dlclose(keep);
}

TEST_F(PZControlMgrTest, ClaimedObjectsBecomeNewPlugInWrappersInTheDispatch) {
  IObject* clock = Find("ctlClock");
  ASSERT_NE(clock, nullptr);
  IPzPrjObjBase* first = CreatePz4PrjObj(clock, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetObjKind(), 77);
  IPzPrjObjBase* second = CreatePz4PrjObj(clock, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);  // not kept: each call makes one
  const Log log = PlugInLog();
  int creates = 0;
  for (const auto& entry : log) {
    if (entry[0] != 5) continue;
    ++creates;
    EXPECT_EQ(entry[1], reinterpret_cast<intptr_t>(clock));
    EXPECT_EQ(entry[2], 16);  // flags
    EXPECT_EQ(entry[3], 0);   // value
  }
  EXPECT_EQ(creates, 2);
  first->Release();
  second->Release();
  EXPECT_EQ(PlugInExport<int (*)()>("TestCtrl_LiveWrappers")(), 0);

  // Objects nobody claims keep the library's classes.
  IPzPrjObjBase* photo = CreatePz4PrjObj(Find("photo"), 0);
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->GetObjKind(), kPrjObjPicture);
  photo->Release();

  // Listings with 0x10000 do not descend into claimed objects.
  PH::ObjList all, stopped;
  PH::EnumSubObjsEx(page_.get(), all, PH::kEnumRecurse);
  PH::EnumSubObjsEx(page_.get(), stopped, PH::kEnumRecurse | PH::kEnumStopAtControls);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(stopped.size(), 3u);
}

TEST_F(PZControlMgrTest, CallObjOpKeepsItsWrapperUntilForgotten) {
  IPZControlMgr* manager = GetPZControlMgr();
  IObject* dial = Find("ctlDial");
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(manager->CallObjOp(dial, 3, 4), 7);
  EXPECT_EQ(manager->CallObjOp(dial, 5, 6), 11);
  EXPECT_EQ(manager->CallObjOp(nullptr, 5, 6), 0);
  EXPECT_EQ(manager->CallObjOp(Find("photo"), 5, 6), 0);  // the plug-in makes none
  Log log = PlugInLog();
  std::vector<std::vector<intptr_t>> creates, ops;
  for (const auto& entry : log) {
    if (entry[0] == 5) creates.push_back(entry);
    if (entry[0] == 57) ops.push_back(entry);
  }
  ASSERT_EQ(creates.size(), 2u);  // dial once, photo once
  EXPECT_EQ(creates[0][2], 1);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0][3], ops[1][3]);  // the same wrapper both times
  EXPECT_EQ(ops[1][1], 5);
  EXPECT_EQ(ops[1][2], 6);

  // The kept wrapper is what CreateCtrlObj hands out, with a reference.
  IPzPrjObjBase* kept = manager->CreateCtrlObj(dial, 0, 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(kept), ops[0][3]);
  EXPECT_EQ(manager->CallObjOp2(kept, 6, 7), 42);
  EXPECT_EQ(manager->CallObjOp2(nullptr, 6, 7), 0);
  manager->ForgetObj(kept);
  kept->Release();
  EXPECT_EQ(PlugInExport<int (*)()>("TestCtrl_LiveWrappers")(), 0);
  EXPECT_EQ(manager->CreateCtrlObj(dial, 0, 0), nullptr);
  // A new call makes a new one.
  EXPECT_EQ(manager->CallObjOp(dial, 1, 1), 2);
  int created = 0;
  for (const auto& entry : PlugInLog()) created += entry[0] == 5;
  EXPECT_EQ(created, 3);

  GUID clsid{};
  EXPECT_EQ(manager->ClaimObj(dial, &clsid), 1);
  EXPECT_TRUE(clsid == CLSID_PZControlObj);
  EXPECT_EQ(manager->ClaimObj(Find("photo"), &clsid), 0);
}

TEST(PZControlMgrNoPlugInTest, WithoutPlugInsNothingIsClaimed) {
  // No "Controls" folder: nothing is claimed and nothing is made.
  DestroyPZControlMgr();
  IPZControlMgr* manager = GetPZControlMgr();
  GUID clsid{};
  EXPECT_EQ(manager->ClaimObj(nullptr, &clsid), 0);
  EXPECT_EQ(manager->CreateCtrlObj(nullptr, 0, 1), nullptr);
  DestroyPZControlMgr();
}

}  // namespace
