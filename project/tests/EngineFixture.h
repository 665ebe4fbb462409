// Test support: a library root with the real engine (found beside the test
// program) under a fresh root folder, and owning engine pointers.
#pragma once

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

  // A project file written from the engine's XML tree form and opened.
  Ref<PubVorPE::IProject> OpenXml(const std::string& xml, const char* name = "xml.prj") {
    const std::filesystem::path path = File(name);
    zx::testing::WriteBytes(path, vortalpe::FileFromXml(xml));
    return Ref<PubVorPE::IProject>(OpenPeprj(path.wstring().c_str()));
  }

  IPz4PrjLib* lib_ = nullptr;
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
