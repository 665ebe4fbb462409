// The project's page background ids from "usebkguid", and the page
// listeners told of a changed object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/HostProject.h"
#include "helpers/PageLayers.h"
#include "project/PeHelper.h"
#include "project/Pz4PageListener.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjObj.h"
#include "tests/EngineFixture.h"
#include "testing/ContentDouble.h"

namespace {

using PubVorPE::IObject;
using PubVorPE::IProject;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;

// A framework whose position 4 answers the host's current project.
class HostFramework : public zx::testing::FrameworkDouble {
 public:
  // Not owned: the host only lends this pointer out, so TearDown must clear it before the
  // project's last reference goes.
  IPz4Prj* current = nullptr;
  IPz4Prj* GetHostCurPrj() override { return current; }
};

// Builds photoPages pages p0, p1 and so on, each with a "bgSpread" object showing its own picture,
// and closes with one object-free page "plain". That last page therefore has index photoPages:
// PagesXml(4) gives five pages, with "plain" at 4.
std::string PagesXml(int photoPages) {
  std::string xml = R"(<vortalpe version="1">)";
  for (int i = 0; i < photoPages; ++i)
    xml += R"(<page id="p)" + std::to_string(i) +
           R"(" width="1000" height="800" rect="0,0,1000,800"><object id="bgSpread" flag="1"><layer kind="200" file="/photos/back)" +
           std::to_string(i) + R"(.jpg"/><mask kind="400"/></object></page>)";
  xml += R"(<page id="plain" width="1000" height="800" rect="0,0,1000,800"/></vortalpe>)";
  return xml;
}

class PageBackgroundIdsTest : public EngineTest {
 protected:
  // Calls RootedTest::SetUp directly instead of EngineTest::SetUp, because the library is
  // initialised here with host_, whose current project the tests switch.
  void SetUp() override {
    zx::testing::RootedTest::SetUp();
    ASSERT_EQ(fnPz4PrjInit(&host_, &lib_), 0);
    ASSERT_NE(GetPeEngine(), nullptr);
    Ref<IProject> engine = OpenXml(PagesXml(4));
    ASSERT_NE(engine, nullptr);
    project_.reset(CreatePz4Prj(engine.get()));
    ASSERT_NE(project_, nullptr);
    CPEPropertyWrapper* props = project_->GetPropertyWrapper();
    ASSERT_NE(props, nullptr);
    props->SetPropertyInt(L"SmartLayout", 1);
    // The ids are separated by colons. With usebknum at 2 only the first two are dealt out to
    // pages; G3 is still read into the list, which lets the tests tell the list's length from the
    // count.
    props->SetPropertyString(L"usebkguid", L"G1:G2:G3");
    props->SetPropertyInt(L"usebknum", 2);
    host_.current = project_.get();
  }
  // The order matters: the host forgets the project first, then the reference is released, and the
  // library is taken down last, when nothing of the project is in use.
  void TearDown() override {
    host_.current = nullptr;
    project_.reset();
    EngineTest::TearDown();
  }

  HostFramework host_;
  Ref<IPz4Prj> project_;
  // Storage behind the PrjBackgroundLists that the tests build. The struct refers to these
  // members, so a result shows up here after the call and a later call sees what an earlier one
  // left.
  std::vector<std::wstring> guids_, pageIds_;
  int32_t count_ = 0;
};

// With a count of 2, page i takes id (i + 2 - 1) % 2. Page 0 gets index 1, G2; page 1 gets index
// 0, G1; pages 2 and 3 repeat that. Page 4 would get G2 by the same sum, but an id stored on the
// page itself wins.
TEST_F(PageBackgroundIdsTest, FirstPageTakesTheLastOfTheCountAndTheRestCycle) {
  pz4prj::PrjBackgroundLists lists{guids_, pageIds_, count_};
  {
    // The wrapper is released at the end of the block, before the ids are computed, so the
    // property has to live with the page and not with this wrapper.
    Ref<IPz4PrjPage> plain(project_->GetPage(4));
    plain->SetPropString(L"Page_BKG_ID", L"own");
  }
  ASSERT_EQ(pz4prj::ComputePageBackgrounds(project_.get(), lists), 1);
  EXPECT_EQ(guids_, (std::vector<std::wstring>{L"G1", L"G2", L"G3"}));
  EXPECT_EQ(count_, 2);
  EXPECT_EQ(pageIds_, (std::vector<std::wstring>{L"G2", L"G1", L"G2", L"G1", L"own"}));
}

TEST_F(PageBackgroundIdsTest, NothingWithoutSmartLayoutOrHostProject) {
  pz4prj::PrjBackgroundLists lists{guids_, pageIds_, count_};
  host_.current = nullptr;
  // The project passed in is valid and has its settings; the refusal comes from the host having no
  // current project.
  EXPECT_EQ(pz4prj::ComputePageBackgrounds(project_.get(), lists), 0);
  host_.current = project_.get();
  project_->GetPropertyWrapper()->SetPropertyString(L"SmartLayout", L"");
  EXPECT_EQ(pz4prj::ComputePageBackgrounds(project_.get(), lists), 0);
  // Checked after both refusals, so a call that answered 0 but had already added page ids would be
  // caught.
  EXPECT_TRUE(pageIds_.empty());
  // Nothing to apply with a count of 0.
  project_->GetPropertyWrapper()->SetPropertyInt(L"SmartLayout", 1);
  project_->GetPropertyWrapper()->SetPropertyInt(L"usebknum", 0);
  // A count of 0 is success with no work, answered with 1, unlike the refusals above that answer
  // 0. It also must not lead to a modulo by zero.
  EXPECT_EQ(pz4prj::ApplyBackgrounds(project_.get(), lists, 0, 0, nullptr), 1);
}

// Uses the project's own lists instead of the fixture's. GetBkGuid wraps over all three ids and
// not over usebknum: index 1 is G2, and 3 % 3 = 0 is G1. Wrapping over 2 would turn index 3 into
// G2.
TEST_F(PageBackgroundIdsTest, TheProjectsOwnPositionsFillItsLists) {
  ASSERT_EQ(project_->ComputePageBackgrounds(), 1);
  std::wstring guid;
  EXPECT_STREQ(project_->GetBkGuid(guid, 1), L"G2");
  EXPECT_STREQ(project_->GetBkGuid(guid, 3), L"G1");
}

// ---- Page listeners ----

class ListenerDouble final : public IPz4PageListener {
 public:
  // One entry for each notification, in the order received. The pointers are only compared, and no
  // reference is taken on them.
  std::vector<std::pair<IPz4PrjPage*, IPzPrjObjBase*>> changed;
#define ZX_LISTENER_SLOT(n) \
  intptr_t ListenerSlot##n() override { return 0; }
  // Number 13 is left out because OnPrePageMerge stands between 12 and 14. Since each slot is
  // marked override, a slot that is renamed or dropped in the interface stops this class from
  // compiling.
  ZX_LISTENER_SLOT(0) ZX_LISTENER_SLOT(1) ZX_LISTENER_SLOT(2) ZX_LISTENER_SLOT(3) ZX_LISTENER_SLOT(4)
  ZX_LISTENER_SLOT(5) ZX_LISTENER_SLOT(6) ZX_LISTENER_SLOT(7) ZX_LISTENER_SLOT(8) ZX_LISTENER_SLOT(9)
  ZX_LISTENER_SLOT(10) ZX_LISTENER_SLOT(11) ZX_LISTENER_SLOT(12)
  void OnPrePageMerge(IPz4PrjPage*, double, int32_t) override {}
  ZX_LISTENER_SLOT(14) ZX_LISTENER_SLOT(15) ZX_LISTENER_SLOT(16) ZX_LISTENER_SLOT(17) ZX_LISTENER_SLOT(18)
  ZX_LISTENER_SLOT(19) ZX_LISTENER_SLOT(20) ZX_LISTENER_SLOT(21) ZX_LISTENER_SLOT(22) ZX_LISTENER_SLOT(23)
  ZX_LISTENER_SLOT(24) ZX_LISTENER_SLOT(25)
#undef ZX_LISTENER_SLOT
  void OnPageObjChanged(IPz4PrjPage* page, IPzPrjObjBase* object) override { changed.emplace_back(page, object); }
};

// A notification reaches the listeners through the host's document, so document, listener list and
// current project are all set before the first call.
TEST_F(PageBackgroundIdsTest, ListenersHearOfObjectsOfTheCurrentProjectOnly) {
  zx::testing::DocumentDouble document;
  ListenerDouble listener;
  document.listeners.push_back(static_cast<IPz4PageListener*>(&listener));
  host_.document = &document;
  document.currentPrj = project_.get();

  Ref<IPz4PrjPage> page(project_->GetPage(0));
  IObject* background = PH::FindSubObjInElementByID(page->GetBasePePage(), "bgSpread");
  Ref<IPzPrjObjBase> object(CreatePz4PrjObj(background, 0));
  NotifyPageObjListeners(object.get());
  // An ASSERT, since the next line reads element 0 and would run off an empty vector.
  ASSERT_EQ(listener.changed.size(), 1u);
  EXPECT_EQ(listener.changed[0].second, object.get());

  // Another project's object: nobody is told.
  Ref<IProject> other = OpenXml(PagesXml(1), "other.prj");
  // The foreign project is built from the same markup, so its object has the same id "bgSpread".
  // Only the project it belongs to sets it apart from the object reported above.
  Ref<PubVorPE::IPage> otherPage(other->GetPage(0));
  Ref<IPzPrjObjBase> foreign(CreatePz4PrjObj(PH::FindSubObjInElementByID(otherPage.get(), "bgSpread"), 0));
  NotifyPageObjListeners(foreign.get());
  EXPECT_EQ(listener.changed.size(), 1u);
  // The document is a local while host_ lives on into TearDown, so the pointer must not outlast
  // this scope.
  host_.document = nullptr;
}

}  // namespace

namespace {

// Pages in the split form: a "background" and a "foreground" object, each carrying a page of its
// own. The "bgSpread" object sits one level down in the background's page, and not directly on the
// outer page as in PagesXml.
std::string HeldPagesXml(int count) {
  std::string xml = R"(<vortalpe version="1">)";
  for (int i = 0; i < count; ++i)
    xml += R"(<page id="h)" + std::to_string(i) + R"(" width="1000" height="800" rect="0,0,1000,800">)" +
           R"(<object id="background"><page id="bp" width="1000" height="800" rect="0,0,1000,800">)" +
           R"(<object id="bgSpread" flag="1"><layer kind="200"/><mask kind="400"/></object></page></object>)" +
           R"(<object id="foreground"><page id="fp" width="1000" height="800" rect="0,0,1000,800"/></object></page>)";
  return xml + "</vortalpe>";
}

class ApplyBackgroundsTest : public PageBackgroundIdsTest {
 protected:
  // Runs the base set-up first, then makes held_ the host's current project in place of project_.
  // Both projects stay open, but the ids are worked out for held_.
  void SetUp() override {
    PageBackgroundIdsTest::SetUp();
    Pz4DllSetExeRootPath(root().wstring().c_str());
    std::filesystem::copy_file(pz4prj::testing::Seed("Material.tlb"), File("PETemplate/Material.tlb"));
    Ref<IProject> engine = OpenXml(HeldPagesXml(3), "held.prj");
    ASSERT_NE(engine, nullptr);
    held_.reset(CreatePz4Prj(engine.get()));
    CPEPropertyWrapper* props = held_->GetPropertyWrapper();
    props->SetPropertyInt(L"SmartLayout", 1);
    props->SetPropertyString(L"usebkguid", L"G1:G2:G3");
    props->SetPropertyInt(L"usebknum", 2);
    host_.current = held_.get();
    host_.hostFactory = lib_->GetPz4PrjFactory();
    locator_.service = &service_;
    host_.locator = &locator_;
    content_.reset(lib_->GetPz4PrjFactory()->NewRectObj());
    for (const wchar_t* id : {L"G1", L"G2", L"G3"}) {
      items_.push_back(std::make_unique<zx::testing::ContentItemDouble>());
      // All three ids lead to the same rectangle object. Pages can thus be told apart by the id
      // they remember, not by their content.
      items_.back()->object = content_.get();
      // The service keeps plain pointers. The items are held by unique_ptr so that their addresses
      // stay the same when the vector grows.
      service_.byId[id] = items_.back().get();
    }
  }
  // Detaches the host from held_, the locator and the factory before the base class takes the
  // library down.
  void TearDown() override {
    host_.current = nullptr;
    host_.locator = nullptr;
    host_.hostFactory = nullptr;
    held_.reset();
    PageBackgroundIdsTest::TearDown();
  }
  // Reads the id back through a fresh page wrapper, so it shows what was stored with the page.
  std::wstring PageId(int index) {
    Ref<IPz4PrjPage> page(held_->GetPage(index));
    std::wstring id;
    page->GetPropString(id, L"Page_BKG_ID", L"");
    return id;
  }

  Ref<IPz4Prj> held_;
  zx::testing::ContentServiceDouble service_;
  zx::testing::ServiceLocatorDouble locator_;
  std::vector<std::unique_ptr<zx::testing::ContentItemDouble>> items_;
  Ref<IObject> content_;
};

TEST_F(ApplyBackgroundsTest, PagesTakeTheGuidsFromTheFirstPageOn) {
  pz4prj::PrjBackgroundLists lists{guids_, pageIds_, count_};
  // First page 0 and no list of pages covers the whole project: indexes 0, 1 and 2 give G2, G1, G2
  // by the rule (i + 1) % 2.
  ASSERT_EQ(pz4prj::ApplyBackgrounds(held_.get(), lists, 0, 0, nullptr), 1);
  EXPECT_EQ(PageId(0), L"G2");
  EXPECT_EQ(PageId(1), L"G1");
  EXPECT_EQ(PageId(2), L"G2");
  // Only the listed pages, with first -1.
  guids_.clear();
  // With -1 as first page the choice rests on the list alone, and a null list selects no page,
  // hence 0.
  ASSERT_EQ(pz4prj::ApplyBackgrounds(held_.get(), lists, 0, -1, nullptr), 0);
  const std::vector<int32_t> listed{1};
  {
    Ref<IPz4PrjPage> second(held_->GetPage(1));
    second->SetPropString(L"Page_BKG_ID", L"");
  }
  ASSERT_EQ(pz4prj::ApplyBackgrounds(held_.get(), lists, 0, -1, &listed), 1);
  // The id follows the page's place in the project, not its place in the list: page 1 gives (1 +
  // 1) % 2 = 0, G1. Counting by list position 0 would have given G2.
  EXPECT_EQ(PageId(1), L"G1");
  // A first page past the end: nothing.
  EXPECT_EQ(pz4prj::ApplyBackgrounds(held_.get(), lists, 0, 7, nullptr), 0);
}

// No lists are passed and none were computed beforehand, so the project has to fill its own before
// it applies them.
TEST_F(ApplyBackgroundsTest, TheProjectsOwnPositionApplies) {
  ASSERT_EQ(held_->ApplyBackgrounds(0, 0, nullptr), 1);
  EXPECT_EQ(PageId(0), L"G2");
  EXPECT_EQ(PageId(1), L"G1");
}

}  // namespace
