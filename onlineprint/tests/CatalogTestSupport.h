// What the catalogue tests share: a settings object in a fresh root, a
// catalogue using it, fixture files written by the test and a getter helper.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/ProductCatalog.h"
#include "onlineprint/Corvel.h"
#include "settings/ClientLocale.h"
#include "settings/OPRSettings.h"
#include "testing/Fixtures.h"
#include "tests/ObjectTestSupport.h"

namespace catalog_test {

namespace fs = std::filesystem;

// A string getter's answer; "<none>" when it hands nothing out.
template <class F>
std::wstring Got(F get) {
  unsigned length = 0;
  get(nullptr, &length);
  std::wstring s(length, L'\0');
  if (length == 0 || get(s.data(), &length) != 0) return L"<none>";
  // The length counts the terminating zero: the text d reports 2 and is cut back to 1 character.
  s.resize(length - 1);
  return s;
}
// The expression is evaluated twice, once for the length and once for the text, so it must give
// the same answer both times.
#define TEXT(...) Got([&](wchar_t* b, unsigned* l) { return __VA_ARGS__; })

class CatalogTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(File("program"));
    COPRSettings::SetLibraryFolderForTests(File("program"));
    SetSystemLocaleFileForTests(File("etc/locale.conf"));
    void* out = nullptr;
    ASSERT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
    // The void pointer has to go back to the interface it was made from before the cast down to
    // the class.
    settings_ = static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out));
    ASSERT_EQ(settings_->Init(L"App", L"Sub", L"gm-1", L"Title", L"1.2.3", L"en", L"S1"), 1);
    catalog_ = new CProductCatalog();
    // This is the reference that TearDown releases.
    catalog_->AddRef();
    catalog_->SetSettings(settings_);
  }
  void TearDown() override {
    catalog_->Release();
    settings_->Release();
    // Both overrides are static state that outlives the fixture, so they are cleared for the tests
    // that follow.
    COPRSettings::SetLibraryFolderForTests({});
    SetSystemLocaleFileForTests({});
    RootedTest::TearDown();
  }
  std::wstring Write(const std::string& name, const std::string& xml) {
    const fs::path p = File(name);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is used.
    std::ofstream(p) << xml;
    return p.wstring();
  }
  CRef<CProduct> Product(int32_t id) {
    IProduct* p = nullptr;
    CRef<CProduct> r;
    // Attach takes over the reference from the lookup without adding one. A failed lookup leaves
    // the result empty.
    if (catalog_->GetProductByID(id, &p) == 0) r.Attach(CProduct::From(p));
    return r;
  }
  int32_t State(int32_t id) {
    // The -1 remains when the product is not found, which no expected state should be confused
    // with.
    int32_t s = -1;
    if (auto p = Product(id)) p->GetState(&s);
    return s;
  }
  int32_t ColorState(int32_t productId, int32_t colorId) {
    int32_t s = -1;
    IProductPrice* c = nullptr;
    if (auto p = Product(productId); p && p->GetCoverColorByID(colorId, &c) == 0) {
      c->GetState(&s);
      c->Release();
    }
    return s;
  }

  COPRSettings* settings_ = nullptr;
  CProductCatalog* catalog_ = nullptr;
};

}  // namespace catalog_test
