// Test support: a library root with the real engine (found beside the test
// program) under a fresh root folder, and owning engine pointers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "engine/XmlFile.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/PePrjWrappers.h"
#include "testing/Fixtures.h"
#include "testing/FrameworkDouble.h"
#include "util/Pz4Dll.h"

namespace pz4prj::testing {

template <class T>
using Ref = pz4prj::Ref<T>;

inline std::filesystem::path Seed(const char* name) { return std::filesystem::path(PZ4PRJ_SEED_FOLDER) / name; }

class EngineTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    ASSERT_EQ(fnPz4PrjInit(nullptr, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
  }
  void TearDown() override {
    // Engine objects that fixtures keep in members are released with the
    // fixture, after the root: the engine library stays loaded until then.
    if (lib_ != nullptr) {
      enginePin_.Take();
      lib_->Release();
    }
    Pz4DllSetExeRootPath(nullptr);
    RootedTest::TearDown();
  }

  // A private copy of a seed under the root, opened in the engine.
  Ref<PubVorPE::IProject> OpenCopy(const char* seed, const char* as = nullptr) {
    const std::filesystem::path copy = File(as != nullptr ? as : seed);
    std::filesystem::copy_file(Seed(seed), copy, std::filesystem::copy_options::overwrite_existing);
    return Ref<PubVorPE::IProject>(OpenPeprj(copy.wstring().c_str()));
  }

  // A project file written from the engine's XML tree form and opened.
  Ref<PubVorPE::IProject> OpenXml(const std::string& xml, const char* name = "xml.prj") {
    const std::filesystem::path path = File(name);
    zx::testing::WriteBytes(path, vortalpe::FileFromXml(xml));
    return Ref<PubVorPE::IProject>(OpenPeprj(path.wstring().c_str()));
  }

  IPz4PrjLib* lib_ = nullptr;

 private:
  // A load of the engine library of our own, given back when the fixture
  // goes: after the members of the fixtures built on this one.
  class EnginePin {
   public:
    EnginePin() = default;
    EnginePin(const EnginePin&) = delete;
    EnginePin& operator=(const EnginePin&) = delete;
    ~EnginePin() {
      if (handle_ != nullptr) dlclose(handle_);
    }
    void Take() {
      if (handle_ != nullptr) return;
      const std::filesystem::path engine = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libVortalPE.so";
      handle_ = dlopen(engine.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }

   private:
    void* handle_ = nullptr;
  };
  EnginePin enginePin_;
};

// The same with a host framework: a double the test fills.
class FrameworkTest : public EngineTest {
 protected:
  void SetUp() override {
    zx::testing::RootedTest::SetUp();
    ASSERT_EQ(fnPz4PrjInit(&frameWork_, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
  }

  zx::testing::FrameworkDouble frameWork_;
};

}  // namespace pz4prj::testing
