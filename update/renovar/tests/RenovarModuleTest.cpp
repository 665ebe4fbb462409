// The plug-in as the host sees it: loaded by file, through GetClassFactory.
#include <dlfcn.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/Fixtures.h"
#include "update/NovatorInterfaces.h"

namespace {

int g_firstUse = 0;
int g_lastRelease = 0;
void* g_releasedModule = nullptr;
int OnFirstUse(const wchar_t*) { return ++g_firstUse; }
int OnLastRelease(void* module) {
  g_releasedModule = module;
  return ++g_lastRelease;
}

class RenovarModuleTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    g_firstUse = g_lastRelease = 0;
    g_releasedModule = nullptr;
  }
  void* Load(const std::filesystem::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
  }
};

TEST_F(RenovarModuleTest, FactoryArgumentsNameAndObjects) {
  void* handle = Load(RENOVAR_MODULE);
  ASSERT_NE(handle, nullptr);
  auto get = reinterpret_cast<GetClassFactoryProc>(dlsym(handle, "GetClassFactory"));
  ASSERT_NE(get, nullptr);
  IPluginFactory* factory = nullptr;
  EXPECT_EQ(get(nullptr, OnFirstUse, OnLastRelease), -1);
  EXPECT_EQ(get(&factory, OnFirstUse, nullptr), -1);
  EXPECT_EQ(factory, nullptr);

  ASSERT_EQ(get(&factory, nullptr, OnLastRelease), 0);  // a null first-use callback is fine
  ASSERT_NE(factory, nullptr);
  IPluginFactory* again = nullptr;
  ASSERT_EQ(get(&again, OnFirstUse, OnLastRelease), 0);
  EXPECT_EQ(again, factory);
  EXPECT_EQ(g_firstUse, 0);  // the first reference came with no callback stored
  again->Release();

  wchar_t name[16] = {};
  unsigned len = 7;
  EXPECT_EQ(factory->GetName(name, &len), 1);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(factory->GetName(name, &len), 0);
  EXPECT_STREQ(name, L"Renovar");

  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(&IID_IUpdateTask, &object), 1);
  EXPECT_EQ(factory->CreateInstance(&IID_IUpdateBatch, &object), 1);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, &object), 0);
  auto* checker = static_cast<IUpdateChecker*>(object);
  IUpdateChecker* second = nullptr;
  ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&second)), 0);
  EXPECT_EQ(second, checker);  // one per process
  second->Release();

  // A null argument changes nothing and fails.
  IUpdateTask* slots[5] = {};
  int32_t status = 77, downloaded = 77;
  UpdateCheckRequest request{L"Sample", L"", L"en", nullptr};
  EXPECT_EQ(checker->RunCheck(&request, &slots[0], &slots[1], &slots[2], &slots[3], &slots[4], &status,
                              &downloaded),
            1);
  EXPECT_EQ(status, 77);

  // Objects hold the module: the factory goes only with the last of them.
  factory->Release();
  EXPECT_EQ(g_lastRelease, 0);
  checker->Release();
  EXPECT_EQ(g_lastRelease, 1);
  EXPECT_EQ(g_releasedModule, handle);

  // A new factory calls the first-use callback once more.
  ASSERT_EQ(get(&factory, OnFirstUse, OnLastRelease), 0);
  EXPECT_EQ(g_firstUse, 1);
  factory->Release();
  EXPECT_EQ(g_lastRelease, 2);
  dlclose(handle);
}

TEST_F(RenovarModuleTest, ACopyUnderAnotherNameAnswersMinusTwo) {
  // The copy's run path leads from its own folder to nowhere: the libraries
  // it needs are those the module loads through its own, held meanwhile.
  void* original = Load(RENOVAR_MODULE);
  ASSERT_NE(original, nullptr);
  const std::filesystem::path copy = root() / "libOther.so";
  std::filesystem::copy_file(RENOVAR_MODULE, copy);
  void* handle = Load(copy);
  ASSERT_NE(handle, nullptr);
  auto get = reinterpret_cast<GetClassFactoryProc>(dlsym(handle, "GetClassFactory"));
  ASSERT_NE(get, nullptr);
  IPluginFactory* factory = nullptr;
  EXPECT_EQ(get(&factory, OnFirstUse, OnLastRelease), -2);
  EXPECT_EQ(factory, nullptr);
  dlclose(handle);
  dlclose(original);
}

}  // namespace
