// The component's own resources: one file per interface language, loaded
// inactive so that none of its entries shadows the viewer's.
#include <gtest/gtest.h>

#include <string>

#include "browse/GXResourceSet.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "testing/Fixtures.h"

namespace vt = zx::vortal;

namespace Galvista {
namespace {

// Takes resource sets from loading through activation to release against a headless application
// made afresh for each test. The test runs a table of language names through
// LoadComponentResources and, for each set that loads, tries a colour lookup before and after its
// key is activated. It then gives up the last reference and expects the engine to refuse the key.
class ResourcesTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Set before Create, so that the application is made with the headless setting already in
    // place.
    setenv("ZENTRIX_UI", "headless", 1);
    app_ = vt::Ref<vt::Application>::Adopt(vt::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app_);
  }
  void TearDown() override {
    app_.Reset();
    RootedTest::TearDown();
  }
  vt::Ref<vt::Application> app_;
};

TEST_F(ResourcesTest, EachLanguageLoadsInactiveAndGoesWithTheLastReference) {
  const std::wstring folder = zx::FromPath(std::filesystem::path(VISTELLE_DATA) / "UI" / "StringResource");
  struct Case {
    const wchar_t* language;
    bool loads;
  } cases[] = {
      {L"en", true}, {L"cs", true}, {L"", true}, {nullptr, true},  // no language yet: "en"
      {L"xx", false},                                             // no such folder
      {L"..", false}, {L"../StringResource/en", false}, {L"en/../cs", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language ? zx::WideToUtf8(c.language) : "(null)");
    CGXResourceSet* set = LoadComponentResources(app_.get(), folder, c.language);
    ASSERT_EQ(set != nullptr, c.loads);
    if (!set) continue;
    void* out = nullptr;
    ASSERT_EQ(set->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(set));
    // Gives back the reference QueryInterface added; without this the last Release below would
    // answer 1 instead of 0.
    set->Release();
    uint32_t argb = 0;
    EXPECT_FALSE(app_->ResolveColor(L"gx_text", &argb)) << "inactive: looked up by nobody";
    // A copy of the key, because it is used once more after the set has gone.
    const std::wstring key = set->Key();
    ASSERT_TRUE(app_->ActivateResources(key, true)) << "registered with the engine";
    EXPECT_TRUE(app_->ResolveColor(L"gx_text", &argb));
    app_->ActivateResources(key, false);
    EXPECT_EQ(set->Release(), 0u);
    EXPECT_FALSE(app_->ActivateResources(key, true)) << "unregistered with the last reference";
  }
  EXPECT_EQ(LoadComponentResources(nullptr, folder, L"en"), nullptr) << "no application";
}

}  // namespace
}  // namespace Galvista
