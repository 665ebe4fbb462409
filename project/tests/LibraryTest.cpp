#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "contentdb/formats/PrjFileInfo.h"
#include "core/Pz4PrjLibImp.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjObj.h"
#include "tests/EngineFixture.h"
#include "testing/Fixtures.h"
#include "testing/FrameworkDouble.h"
#include "util/Pz4Dll.h"

namespace {
std::atomic<int> g_loads{0};
std::atomic<int> g_unloads{0};
}  // namespace

// Called by the test engine library as it is loaded (1) and unloaded (0).
extern "C" __attribute__((visibility("default"))) void Pz4PrjTestEngineEvent(int loaded) {
  (loaded != 0 ? g_loads : g_unloads)++;
}

namespace {

// A framework whose loader maps "VortalPE.dll" to a library of the test's.
class TestLoader final : public IPz4LibLoader {
 public:
  explicit TestLoader(std::string path) : path_(std::move(path)) {}
  intptr_t LoaderSlot0() override { return 0; }
  intptr_t LoaderSlot1() override { return 0; }
  intptr_t LoaderSlot2() override { return 0; }
  intptr_t LoaderSlot3() override { return 0; }
  HMODULE LoadLib(const wchar_t* name) override {
    ++loads;
    lastName = name;
    return dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  int32_t FreeLib(HMODULE module) override {
    ++frees;
    return dlclose(module) == 0;
  }
  int loads = 0, frees = 0;
  std::wstring lastName;

 private:
  std::string path_;
};

class TestFrameWork final : public zx::testing::FrameworkDouble {
 public:
  explicit TestFrameWork(IPz4LibLoader* testLoader) { loader = testLoader; }
};

class LibraryTest : public zx::testing::RootedTest {};

TEST_F(LibraryTest, InitAnswersAndQueriesOnlyIUnknown) {
  IPz4PrjLib* root = nullptr;
  EXPECT_EQ(fnPz4PrjInit(nullptr, nullptr), static_cast<HRESULT>(0x80004005u));
  ASSERT_EQ(fnPz4PrjInit(nullptr, &root), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(GetPz4PrjLib(), root);
  EXPECT_EQ(GetPz4FrameWork(), nullptr);

  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void* out = &out;
  EXPECT_EQ(root->QueryInterface(other, &out), static_cast<HRESULT>(0x80004002u));
  EXPECT_EQ(out, &out);
  EXPECT_EQ(root->QueryInner(other, &out, 0, 0), static_cast<HRESULT>(0x80004002u));
  ASSERT_EQ(root->QueryInterface(IID_IUnknown, &out), 0);
  EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);

  // Position 6 hands out a file-information object.
  IPz4PrjFileInfo* info = root->CreatePz4PrjFileInfo(L"/nowhere.prj");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Release(), 0u);
  EXPECT_NE(root->GetPz4ZPrjMgr(), nullptr);
  EXPECT_NE(root->GetPz4PrjCatalog(), nullptr);

  // The real engine, found beside the program.
  PubVorPE::IPeEngine* engine = GetPeEngine();
  EXPECT_NE(engine, nullptr);
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(GetPz4PrjLib(), nullptr);
  EXPECT_EQ(GetPeEngine(), nullptr);
  EXPECT_EQ(GetPz4FrameWork(), nullptr);
  EXPECT_EQ(GetZPrjMgr(), nullptr);
}

TEST_F(LibraryTest, EngineWithoutTheExportIsLoadedOnceAndFreed) {
  TestLoader loader(PZ4PRJ_NOENGINE);
  TestFrameWork frameWork(&loader);
  const int loadsBefore = g_loads.load(), unloadsBefore = g_unloads.load();
  IPz4PrjLib* root = nullptr;
  ASSERT_EQ(fnPz4PrjInit(&frameWork, &root), 0);
  EXPECT_EQ(GetPz4FrameWork(), &frameWork);
  EXPECT_EQ(GetPeEngine(), nullptr);
  EXPECT_EQ(GetPeEngine(), nullptr);
  EXPECT_EQ(OpenPeprj(L"/any.prj"), nullptr);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.lastName, L"VortalPE.dll");
  EXPECT_EQ(g_loads.load() - loadsBefore, 1);
  root->Release();
  EXPECT_EQ(loader.frees, 1);
  EXPECT_EQ(g_unloads.load() - unloadsBefore, 1);
  EXPECT_EQ(GetPz4PrjLib(), nullptr);
}

// Whether the engine library is mapped, as the kernel lists this process's
// mappings. (The loader's own list, read through dl_iterate_phdr, races in
// ThreadSanitizer's eyes with the freeing thread's dlclose: the loader's
// lock that orders them is not instrumented.)
bool EngineMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with("/libVortalPE.so")) return true;
  return false;
}

std::filesystem::path EngineBesideTheProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libVortalPE.so";
}

// Whether this build's engine library can be unloaded at all: a build whose
// library defines unique symbols that its loading binds is kept by the loader
// for good.
bool EngineUnloads() {
  void* probe = dlopen(EngineBesideTheProgram().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (probe == nullptr) return false;
  dlclose(probe);
  return !EngineMapped();
}

// A host may release the root before the projects, pages and objects it was
// handed: their releases call into the engine, which must still be there,
// and the engine goes with the last of them.
class EngineLifetimeTest : public pz4prj::testing::EngineTest {
 protected:
  void SetUp() override { zx::testing::RootedTest::SetUp(); }

  void RootFirstThenEachObject(IPz4FrameWork* frameWork, TestLoader* loader) {
    // Loaded already only where a test before this one could not unload it.
    const bool unloads = !EngineMapped() && EngineUnloads();
    ASSERT_EQ(fnPz4PrjInit(frameWork, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
    ASSERT_TRUE(EngineMapped());
    IPz4Prj* project = nullptr;
    IPz4PrjPage* page = nullptr;
    IPzPrjObjBase* object = nullptr;
    {
      pz4prj::Ref<PubVorPE::IProject> engineProject = OpenXml(R"(<vortalpe version="1">
  <page id="page1" width="3000" height="2000" rect="0,0,3000,2000">
    <object id="Rectangle"><layer kind="200"/></object>
  </page>
</vortalpe>)");
      ASSERT_NE(engineProject, nullptr);
      pz4prj::Ref<PubVorPE::IPage> enginePage(engineProject->GetPage(0));
      ASSERT_NE(enginePage, nullptr);
      pz4prj::Ref<PubVorPE::IObject> engineObject(enginePage->GetChild(0));
      ASSERT_NE(engineObject, nullptr);
      project = CreatePz4Prj(engineProject.get());
      page = CreatePz4Page(enginePage.get());
      object = CreatePz4PrjObj(engineObject.get(), 0);
    }
    ASSERT_TRUE(project != nullptr && page != nullptr && object != nullptr);

    EXPECT_EQ(lib_->Release(), 0u);
    lib_ = nullptr;
    EXPECT_EQ(GetPz4PrjLib(), nullptr);
    EXPECT_EQ(GetPeEngine(), nullptr);
    if (loader != nullptr) EXPECT_EQ(loader->frees, 1) << "the host's loader gets its library back with the root";
    ASSERT_TRUE(EngineMapped()) << "freed under a live project, page and object";

    // Still usable: these call into the engine.
    object->SetPropInt(L"kept", 7);
    EXPECT_EQ(object->GetPropInt(L"kept", 0), 7);
    EXPECT_EQ(project->GetPageCount(), 1);
    EXPECT_NE(page->GetPePage(), nullptr);

    EXPECT_EQ(page->Release(), 0u);
    EXPECT_TRUE(EngineMapped());
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(EngineMapped());
    EXPECT_EQ(project->Release(), 0u);
    if (unloads)
      EXPECT_FALSE(EngineMapped()) << "the engine outlived its last object";
    else
      RecordProperty("unload", "this build's engine library is never unloaded");
  }
};

TEST_F(EngineLifetimeTest, RootReleasedFirstKeepsTheEngineUntilItsLastObjectGoes) {
  RootFirstThenEachObject(nullptr, nullptr);
}

TEST_F(EngineLifetimeTest, ALibraryFromTheHostsLoaderOutlivesTheRootToo) {
  TestLoader loader(EngineBesideTheProgram().string());
  TestFrameWork frameWork(&loader);
  RootFirstThenEachObject(&frameWork, &loader);
  EXPECT_EQ(loader.loads, 1);
}

// Polls every 10 ms, up to 20 s, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A host's own use of the engine: a project opened through the exported
// OpenPeprj, its first page and that page's first object, the root released
// before any of them. Each stays usable until its own release, in every
// order, and the engine library goes after the last of them; through this
// program's copy of the library and through the library file a host loads.
TEST_F(EngineLifetimeTest, EngineObjectsOpenedThroughTheExportOutliveTheRootInEveryOrder) {
  const double scale = zx::PeriodScale();
  zx::SetPeriodScale(0.1);  // the unload polls 100 ms apart
  const bool unloads = !EngineMapped() && EngineUnloads();
  const std::filesystem::path file = File("host.prj");
  zx::testing::WriteBytes(file, vortalpe::FileFromXml(R"(<vortalpe version="1">
  <page id="page1" width="3000" height="2000" rect="0,0,3000,2000">
    <object id="Rectangle"><layer kind="200"/></object>
  </page>
</vortalpe>)"));
  void* library = dlopen(PZ4PRJ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using Init = HRESULT (*)(IPz4FrameWork*, IPz4PrjLib**);
  using Open = PubVorPE::IProject* (*)(const wchar_t*);
  TestLoader loader(EngineBesideTheProgram().string());
  TestFrameWork frameWork(&loader);
  const struct {
    const char* name;
    Init init;
    Open open;
    TestFrameWork* frameWork;
  } hosts[] = {{"this program's copy", &fnPz4PrjInit, &OpenPeprj, nullptr},
               {"this program's copy, the engine from the host's loader", &fnPz4PrjInit, &OpenPeprj, &frameWork},
               {"the library file", reinterpret_cast<Init>(dlsym(library, "fnPz4PrjInit")),
                reinterpret_cast<Open>(dlsym(library, "_Z9OpenPeprjPKw")), nullptr}};
  enum { kProject, kPage, kObject };
  const char* const names[] = {"project", "page", "object"};
  const int orders[][3] = {{kProject, kPage, kObject}, {kProject, kObject, kPage}, {kPage, kProject, kObject},
                           {kPage, kObject, kProject}, {kObject, kProject, kPage}, {kObject, kPage, kProject}};
  for (const auto& host : hosts) {
    ASSERT_TRUE(host.init != nullptr && host.open != nullptr) << host.name;
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(host.name) + ": " + names[order[0]] + ", " + names[order[1]] + ", " + names[order[2]]);
      IPz4PrjLib* root = nullptr;
      ASSERT_EQ(host.init(host.frameWork, &root), 0);
      ASSERT_NE(root, nullptr);
      const int freesBefore = loader.frees;
      PubVorPE::IProject* project = host.open(file.wstring().c_str());
      ASSERT_NE(project, nullptr);
      PubVorPE::IPage* page = project->GetPage(0);
      ASSERT_NE(page, nullptr);
      PubVorPE::IObject* object = page->GetChild(0);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(root->Release(), 0u);
      if (host.frameWork != nullptr)
        EXPECT_EQ(loader.frees, freesBefore + 1) << "the host's loader gets its library back with the root";

      bool held[] = {true, true, true};
      // Each call runs the engine's code.
      const auto useThoseHeld = [&] {
        if (held[kProject]) EXPECT_EQ(project->GetPageCount(), 1);
        if (held[kPage]) EXPECT_EQ(page->GetChildCount(), 1);
        if (held[kObject]) EXPECT_EQ(pz4prj::IdOf(object), "Rectangle");
      };
      useThoseHeld();
      for (int item : order) {
        ASSERT_TRUE(EngineMapped()) << "unloaded before the " << names[item] << "'s release";
        if (item == kProject) project->Release();
        if (item == kPage) page->Release();
        if (item == kObject) object->Release();
        held[item] = false;
        useThoseHeld();
      }
      if (unloads)
        EXPECT_TRUE(Eventually([] { return !EngineMapped(); })) << "the engine outlived its last object";
      else
        RecordProperty("unload", "this build's engine library is never unloaded");
    }
  }
  dlclose(library);
  zx::SetPeriodScale(scale);
}

TEST(LibraryExports, SharedLibraryExportsTheEntryAndTheFileWrapper) {
  void* library = dlopen(PZ4PRJ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "fnPz4PrjInit"), nullptr);
  EXPECT_NE(dlsym(library, "_ZN19CPEPropertyWrapper2C1EPKw"), nullptr);
  EXPECT_NE(dlsym(library, "_ZN19CPEPropertyWrapper217GetPropertyStringEPKwPwS1_j"), nullptr);
  EXPECT_EQ(dlsym(library, "_ZN17CPEFilePropertyImpC1EPKw"), nullptr);
  dlclose(library);
}

}  // namespace
