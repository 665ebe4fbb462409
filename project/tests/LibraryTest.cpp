#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "contentdb/formats/PrjFileInfo.h"
#include "core/Pz4PrjLibImp.h"
#include "platform/Text.h"
#include "project/PePrjWrappers.h"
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
