// The page's slots that need no window, through the plug-in library as the
// viewer loads it, with a stand-in host that has no layouts and no frame.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "testing/Fixtures.h"
#include "viewer/VistellePage.h"

namespace {

// A host that can do almost nothing: it has no frame, layouts or settings, so the page must cope
// with null from each of these. It records the texts it is asked for and counts saves, which lets
// tests check what the page did not request.
class StandInHost : public IVistelleHost {
 public:
  const void* GetInstance() override { return nullptr; }
  CPz4SettingsIni* GetSettings() override { return nullptr; }
  zx::Hwnd GetFrameHwnd() override { return nullptr; }
  zx::vortal::Ui* LoadLayout(const wchar_t*) override { return nullptr; }
  zx::vortal::Window* GetFrameWindow() override { return nullptr; }
  zx::vortal::Application* GetEngineApp() override { return nullptr; }
  zx::vortal::Ui* GetFrameLayout() override { return nullptr; }
  zx::vortal::Control* GetWorkArea() override { return nullptr; }
  const wchar_t* GetLanguage() override { return L"en"; }
  // Returns 0 with an empty buffer for an unknown id. A known text is cut to size - 1 characters
  // and ended by hand, since wcsncpy adds no end when the text is too long. The size must be at
  // least 1.
  int GetText(const char* id, wchar_t* buffer, int size, const CVistelleStringTable*) override {
    asked.push_back({id ? id : "", size});
    buffer[0] = 0;
    auto it = texts.find(id ? id : "");
    if (it == texts.end()) return 0;
    std::wcsncpy(buffer, it->second.c_str(), static_cast<size_t>(size - 1));
    buffer[size - 1] = 0;
    return 1;
  }
  const wchar_t* GetCurrentPicturePath() override { return picture.c_str(); }
  const wchar_t* OpenPictureDialog() override { return L""; }
  int SavePictureAs(IPzDib*) override { return ++saves; }
  int CopyPictureToClipboard(intptr_t) override { return 0; }
  int ShowComingSoon(intptr_t) override { return 0; }
  int ShowComingSoon2(intptr_t) override { return 0; }
  int MakeProduct(intptr_t) override { return 0; }
  int AskSaveChanges() override { return 0; }
  IPzDib* GetCurrentDib() override { return nullptr; }
  IPzDib* GetCurrentItemDib() override { return nullptr; }
  int SetPictureDib(IPzDib*, intptr_t) override { return 0; }
  int ReservedQuery(intptr_t, intptr_t, int*) override { return 0; }
  int GetPlugins(std::vector<IVistellePage*>*) override { return 0; }
  IVistellePage* GetCurrentPage() override { return nullptr; }
  void SetGiftModules(std::vector<VistelleGiftModule>) override {}
  std::wstring GetProductPath(const std::wstring&) override { return {}; }

  struct Ask {
    std::string id;
    int size;
  };
  std::map<std::string, std::wstring> texts;
  std::vector<Ask> asked;
  std::wstring picture;
  int saves = 0;
};

class PageSlotsTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // RTLD_NOW resolves the library's functions at loading, so a missing one fails here with a
    // message and not later inside a test.
    module_ = ::dlopen(VISAGIO_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << ::dlerror();
    query_ = reinterpret_cast<OP_QueryPlugInterfaceFn>(::dlsym(module_, kQueryPlugInterfaceName));
    ASSERT_NE(query_, nullptr);
    // The fixture owns this reference and gives it up in TearDown, which runs before the member
    // `host_` is destroyed, so the page's host outlives it.
    page_ = query_(&host_, 0);
    ASSERT_NE(page_, nullptr);
  }
  void TearDown() override {
    if (page_) page_->Release();
    // The library stays loaded for the other tests of this process.
    RootedTest::TearDown();
  }

  StandInHost host_;
  void* module_ = nullptr;
  OP_QueryPlugInterfaceFn query_ = nullptr;
  IVistellePage* page_ = nullptr;
};

TEST_F(PageSlotsTest, NullHostGivesNoPage) { EXPECT_EQ(query_(nullptr, 0), nullptr); }

TEST_F(PageSlotsTest, NamesAndFixedAnswers) {
  EXPECT_STREQ(page_->GetPageName(), L"Lustra");
  EXPECT_STREQ(page_->GetExtraText(), L"");
  EXPECT_STREQ(page_->GetAboutLayout(0), L"about.xml");
  EXPECT_STREQ(page_->GetBeginMakeLayout(nullptr), L"ViewPic_Lustra_BeginMake.xml");
  // The second text starts with a value of its own to show that the call fills in the first and
  // leaves the second untouched.
  std::wstring catalogue, type = L"kept";
  EXPECT_EQ(page_->GetShareCategory(&catalogue, &type), 1);
  EXPECT_EQ(catalogue, L"明星脸");
  EXPECT_EQ(type, L"kept");
  EXPECT_EQ(page_->Initialize(), 1);
  EXPECT_EQ(page_->CanEnter(), 1);
  EXPECT_EQ(page_->ReservedNotify(1, 2, 3, 4), 0);
  EXPECT_EQ(page_->ReservedCheckC(1, 2, 3), 0);
  void* out = nullptr;
  EXPECT_EQ(page_->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(page_));
  // A successful QueryInterface adds a reference. Releasing it must leave exactly one, the
  // fixture's own.
  EXPECT_EQ(page_->Release(), 1u);
  EXPECT_EQ(page_->QueryInterface(IID{1, 2, 3, {}}, &out), E_NOINTERFACE);
}

TEST_F(PageSlotsTest, DisplayNameIsAskedWith260UntilTheHostHasIt) {
  EXPECT_STREQ(page_->GetDisplayName(), L"");
  EXPECT_STREQ(page_->GetDisplayName(), L"");
  // An empty answer is not remembered, so two calls mean two questions to the host.
  ASSERT_EQ(host_.asked.size(), 2u);
  for (const auto& ask : host_.asked) {
    EXPECT_EQ(ask.id, "IDD_PLUGIN_NAME_FACE");
    EXPECT_EQ(ask.size, 260);
  }
  host_.texts["IDD_PLUGIN_NAME_FACE"] = std::wstring(400, L'x');
  // Of the 400 characters 259 arrive, because the buffer of 260 also needs room for the end mark.
  EXPECT_EQ(std::wstring(page_->GetDisplayName()), std::wstring(259, L'x'));
  page_->GetDisplayName();
  EXPECT_EQ(host_.asked.size(), 3u) << "a cached name is not asked again";
}

TEST_F(PageSlotsTest, QueryPanelAnswersItsTwoPanels) {
  // Names match without regard to case but only as a whole, so a trailing underscore is enough to
  // miss. The -7 put in beforehand shows that a miss leaves the output alone.
  struct Case {
    const char* name;
    int result;
    int out;
  } cases[] = {{"_panel_edit", 1, 1}, {"_PANEL_EDIT", 1, 1}, {"_Panel_Content", 1, 1},
               {"_panel_toolbar", 0, -7}, {"", 0, -7}, {"_panel_edit_", 0, -7}};
  for (const Case& c : cases) {
    int out = -7;
    EXPECT_EQ(page_->QueryPanel(0, c.name, &out), c.result) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
  // Neither a null name nor a null output pointer may be followed.
  EXPECT_EQ(page_->QueryPanel(0, nullptr, nullptr), 0);
}

// The user settings file sits beside the running program; the test program has none.
TEST_F(PageSlotsTest, HelpLinkWithoutSettingIsEmpty) {
  for (const char* name : {"_btn_helpeffect", "_BTN_HELPEFFECT", "_btn_other", ""})
    EXPECT_STREQ(page_->GetLinkUrl(0, name, nullptr), L"") << name;
  EXPECT_STREQ(page_->GetLinkUrl(0, nullptr, nullptr), L"");
}

TEST_F(PageSlotsTest, NoPictureNoPromptNoResult) {
  EXPECT_EQ(page_->QueryClose(), 1);
  EXPECT_EQ(page_->QueryChangePicture(), 1);
  // The host was asked for no text, which shows that both questions were answered without
  // preparing a prompt.
  EXPECT_TRUE(host_.asked.empty()) << "no prompt texts were fetched";
  EXPECT_EQ(page_->GetResultDib(), nullptr);
  // Without an open prompt the page leaves this frame message to others: it returns 0 and keeps
  // the -3, whereas with a prompt open it sets the value to 1.
  intptr_t handled = -3;
  EXPECT_EQ(page_->OnFrameMessage(nullptr, 16, 0, 0, &handled), 0);
  EXPECT_EQ(handled, -3);
  EXPECT_EQ(page_->OpenPicture(), 1);
}

TEST_F(PageSlotsTest, TerminateTwiceAndCloseWithoutLayouts) {
  // Entering succeeds although the host returns null for each layout. Leaving twice and then
  // closing must work from that state as well.
  EXPECT_EQ(page_->Enter(), 1);
  EXPECT_EQ(page_->Terminate(), 0);
  EXPECT_EQ(page_->Terminate(), 0);
  EXPECT_EQ(page_->Close(), 1);
}

}  // namespace
