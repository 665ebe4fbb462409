// Test support: a library root with the real engine (found beside the test
// program) under a fresh root folder, and owning engine pointers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Pz4PrjLibImp.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/PePrjWrappers.h"
#include "testing/Fixtures.h"
#include "util/Pz4Dll.h"

namespace pz4prj::testing {

template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

inline std::filesystem::path Seed(const char* name) { return std::filesystem::path(PZ4PRJ_SEED_FOLDER) / name; }

class EngineTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    ASSERT_EQ(fnPz4PrjInit(nullptr, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
  }
  void TearDown() override {
    if (lib_ != nullptr) lib_->Release();
    Pz4DllSetExeRootPath(nullptr);
    RootedTest::TearDown();
  }

  // A private copy of a seed under the root, opened in the engine.
  Ref<PubVorPE::IProject> OpenCopy(const char* seed, const char* as = nullptr) {
    const std::filesystem::path copy = File(as != nullptr ? as : seed);
    std::filesystem::copy_file(Seed(seed), copy, std::filesystem::copy_options::overwrite_existing);
    return Ref<PubVorPE::IProject>(OpenPeprj(copy.wstring().c_str()));
  }

  IPz4PrjLib* lib_ = nullptr;
};

}  // namespace pz4prj::testing
