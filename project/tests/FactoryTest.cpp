#include "project/Pz4PrjFactory.h"

#include <gtest/gtest.h>

#include <string>

#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/PzPrjFrameObj.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "testing/ContentDouble.h"
#include "util/PzPath.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace factory_test {
namespace {

using PubVorPE::IMask;
using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using PubVorPE::tagTransInfo;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// A seed whose first page has only five objects: no frame prototype.
const char* kFiveObjectSeed = R"(<vortalpe version="1">
  <page id="page1" width="3000" height="2000" rect="0,0,3000,2000">
    <object id="Rectangle"><layer kind="200"/><mask kind="400"/></object>
    <object id="Text"><layer kind="201"/></object>
    <object id="picturelayout"><page id="lp" width="3000" height="2000" rect="0,0,3000,2000"/></object>
    <object id="group"/>
    <object id="fill"><layer kind="202"/></object>
  </page>
</vortalpe>)";

class FactoryTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    Pz4DllSetExeRootPath(root().wstring().c_str());
  }
  void InstallSeed() {
    std::filesystem::copy_file(pz4prj::testing::Seed("Material.tlb"), File("PETemplate/Material.tlb"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  IPz4PrjFactory* Factory() {
    IPz4PrjFactory* factory = lib_->GetPz4PrjFactory();
    EXPECT_NE(factory, nullptr);
    return factory;
  }
  std::filesystem::path Jpeg(const char* name, int width, int height) {
    const std::filesystem::path ppm = File("pic.ppm");
    imagetest::WriteQuadrantPpm(ppm, width, height, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
    const std::filesystem::path jpeg = File(name);
    EXPECT_TRUE(imagetest::Cjpeg(ppm, jpeg));
    return jpeg;
  }
  static std::string IdOf(PubVorPE::IElement* element) { return pz4prj::IdOf(element); }
};

TEST_F(FactoryTest, RootHandsOutOneFactory) {
  IPz4PrjFactory* factory = Factory();
  EXPECT_EQ(lib_->GetPz4PrjFactory(), factory);
  EXPECT_EQ(factory->GetEngine(), GetPeEngine());
}

TEST_F(FactoryTest, NewPageHoldsBackgroundAndForegroundCarriers) {
  InstallSeed();
  Ref<IPage> page(Factory()->NewPage());
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->GetChildCount(), 2);
  const struct {
    int index;
    const char* id;
    const char* carried;
  } carriers[] = {{0, "background", "backgroundpage"}, {1, "foreground", "foregroundpage"}};
  for (const auto& c : carriers) {
    Ref<IObject> carrier(page->GetChild(c.index));
    EXPECT_EQ(IdOf(carrier.get()), c.id);
    Ref<IPage> carried(carrier->GetCarriedPage());
    ASSERT_NE(carried, nullptr) << c.id;
    EXPECT_EQ(IdOf(carried.get()), c.carried);
  }
  // Each call gives a page of its own.
  Ref<IPage> second(Factory()->NewPage());
  EXPECT_NE(second.get(), page.get());
}

TEST_F(FactoryTest, PrototypeClonesCarryTheirIdsAndKinds) {
  InstallSeed();
  IPz4PrjFactory* factory = Factory();
  const struct {
    IObject* (IPz4PrjFactory::*make)();
    const char* id;
    int32_t kind;  // 0: not checked
  } cases[] = {
      {&IPz4PrjFactory::NewSmartLayoutObj, "photoslayout", kPrjObjSmartPhotoLayout},
      {&IPz4PrjFactory::NewGroupObj, "group", 0},
      {&IPz4PrjFactory::NewBgSpreadObj, "bgSpread", kPrjObjBackground},
      {&IPz4PrjFactory::NewRectObj, "Rectangle", kPrjObjPicture},
      {&IPz4PrjFactory::NewPlainRectObj, "Rectangle", kPrjObjPicture},
      {&IPz4PrjFactory::NewTextObj, "Text", kPrjObjText},
      {&IPz4PrjFactory::NewPictureLayoutObj, "picturelayout", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Ref<IObject> object((factory->*c.make)());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(IdOf(object.get()), c.id);
    if (c.kind != 0) {
      Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(object.get(), 0));
      EXPECT_EQ(wrapper->GetObjKind(), c.kind);
    }
  }
  // The rectangle prototype is marked as an added object; the plain one is not.
  Ref<IObject> rect(factory->NewRectObj());
  Ref<IObject> plain(factory->NewPlainRectObj());
  Ref<IPzPrjObjBase> rectWrapper(CreatePz4PrjObjNoLogic(rect.get()));
  Ref<IPzPrjObjBase> plainWrapper(CreatePz4PrjObjNoLogic(plain.get()));
  EXPECT_EQ(rectWrapper->GetPropInt(L"addedobj", 0), 1);
  EXPECT_EQ(plainWrapper->GetPropInt(L"addedobj", 0), 0);
  EXPECT_EQ(rect->GetUserFlag(), 1);
  // A new project has no pages.
  Ref<IProject> project(factory->NewProject());
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetPageCount(), 0);
}

TEST_F(FactoryTest, EveryNewObjectIsTheCallersAlone) {
  InstallSeed();
  IPz4PrjFactory* factory = Factory();
  IObject* first = factory->NewRectObj();
  IObject* second = factory->NewRectObj();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(second->Release(), 0u);
}

TEST_F(FactoryTest, FrameFromFileFitsItsMaskToThePicture) {
  InstallSeed();
  IPz4PrjFactory* factory = Factory();
  const std::filesystem::path photo = Jpeg("photos/wide.jpg", 400, 200);
  Ref<IObject> frame(factory->NewFrameObjFromFile(photo.wstring().c_str()));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(IdOf(frame.get()), "fr");
  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(frame.get(), 0));
  EXPECT_EQ(wrapper->GetObjKind(), kPrjObjFrame);
  EXPECT_EQ(wrapper->GetPropInt(L"rawimgframe", 0), 1);
  std::wstring name;
  wrapper->GetLayerFileName(name);
  EXPECT_EQ(name, photo.wstring());
  Ref<IMask> mask(frame->GetMask());
  tagTransInfo info;
  CPETransInfoHelper::GetTransInfo(mask.get(), info);
  EXPECT_NEAR(info.width / info.height, 2.0, 1e-9);

  EXPECT_EQ(factory->NewFrameObjFromFile(File("photos/missing.jpg").wstring().c_str()), nullptr);
  EXPECT_EQ(factory->NewFrameObjFromFile(L""), nullptr);
  EXPECT_EQ(factory->NewFrameObjFromFile(nullptr), nullptr);
}

TEST_F(FactoryTest, FrameFromSeedNeedsASixthObject) {
  InstallSeed();
  const std::filesystem::path photo = Jpeg("photos/p.jpg", 60, 40);
  {
    Ref<IObject> frame(Factory()->NewFrameObjFromSeed(photo.wstring().c_str()));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(IdOf(frame.get()), "fr");
    Ref<IPage> page(frame->GetContainerPage());
    EXPECT_EQ(page, nullptr);
    Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(frame.get(), 0));
    EXPECT_EQ(wrapper->GetPropInt(L"addedobj", 0), 1);
  }
  EXPECT_EQ(Factory()->NewFrameObjFromSeed(File("photos/none.jpg").wstring().c_str()), nullptr);

  // Read anew at each call: a seed of five objects gives none.
  zx::testing::WriteBytes(File("PETemplate/Material.tlb"), vortalpe::FileFromXml(kFiveObjectSeed));
  EXPECT_EQ(Factory()->NewFrameObjFromSeed(photo.wstring().c_str()), nullptr);
}

TEST_F(FactoryTest, MissingSeedIsNotTriedAgain) {
  IPz4PrjFactory* factory = Factory();
  EXPECT_EQ(factory->NewRectObj(), nullptr);
  EXPECT_EQ(factory->NewPage(), nullptr);
  EXPECT_EQ(factory->NewProject(), nullptr);
  EXPECT_EQ(factory->NewSmartLayoutObj(), nullptr);
  InstallSeed();
  EXPECT_EQ(factory->NewRectObj(), nullptr);
}

TEST_F(FactoryTest, DemoPictureIsMadeOnceAndCloned) {
  InstallSeed();
  const std::wstring demo = CPzPath::GetDemoPicFile();
  std::filesystem::path demoPath(zx::WideToUtf8(demo));
  std::filesystem::create_directories(demoPath.parent_path());
  const std::filesystem::path made = Jpeg("demo-source.jpg", 30, 30);
  std::filesystem::copy_file(made, demoPath);
  Ref<IObject> first(Factory()->NewDemoPictureObj());
  Ref<IObject> second(Factory()->NewDemoPictureObj());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
}

// ---- Content ids ----

class ContentCacheTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    InstallSeed();
    locator_.service = &service_;
    frameWork_.locator = &locator_;
    frameWork_.module = &module_;
    module_.id = 42;
    prototype_.reset(Factory()->NewRectObj());
    ASSERT_NE(prototype_, nullptr);
  }
  // Every id from now on has an item whose object is the prototype.
  zx::testing::ContentItemDouble& Item(const std::wstring& id) {
    items_.push_back(std::make_unique<zx::testing::ContentItemDouble>());
    auto& item = *items_.back();
    item.id = id;
    item.object = prototype_.get();
    service_.byId[id] = &item;
    return item;
  }
  void Ask(const std::wstring& id) {
    if (IObject* object = Factory()->CreatePeObjByContentID(id.c_str())) object->Release();
  }
  size_t Asked(const std::wstring& id) const {
    return static_cast<size_t>(std::count(service_.askedIds.begin(), service_.askedIds.end(), id));
  }

  zx::testing::ContentServiceDouble service_;
  zx::testing::ServiceLocatorDouble locator_;
  zx::testing::ModuleDouble module_;
  std::vector<std::unique_ptr<zx::testing::ContentItemDouble>> items_;
  Ref<IObject> prototype_;
};

TEST_F(ContentCacheTest, OneIdAskedTwiceAsksTheHostOnce) {
  auto& item = Item(L"c1");
  item.onMachine = 0;
  Ref<IObject> first(Factory()->CreatePeObjByContentID(L"c1"));
  Ref<IObject> second(Factory()->CreatePeObjByContentID(L"C1"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first.get(), prototype_.get());
  EXPECT_EQ(Asked(L"c1"), 1u);
  // The query carried the module, 0 and the id; the item was fetched first.
  ASSERT_EQ(locator_.queries.size(), 1u);
  EXPECT_EQ(locator_.queries[0]->ints[9], 42);
  EXPECT_EQ(locator_.queries[0]->ints[10], 0);
  EXPECT_EQ(locator_.queries[0]->strings[11], L"c1");
  ASSERT_EQ(item.CallsOf(29).size(), 1u);
  EXPECT_EQ(item.CallsOf(29)[0].args, (std::vector<intptr_t>{0, 0, 1}));
  ASSERT_EQ(item.CallsOf(30).size(), 1u);
  EXPECT_EQ(item.CallsOf(30)[0].args, (std::vector<intptr_t>{1, 0}));
  // Every reference to the host's objects came back.
  EXPECT_EQ(item.refs, 1);
  EXPECT_EQ(service_.refs, 1);
  EXPECT_EQ(locator_.queries[0]->refs, 0);
}

TEST_F(ContentCacheTest, TwentyOtherIdsPushTheFirstOut) {
  Item(L"first");
  Ask(L"first");
  for (int i = 0; i < 19; ++i) {
    const std::wstring id = L"id" + std::to_wstring(i);
    Item(id);
    Ask(id);
  }
  // Still one of the 20 kept.
  Ask(L"first");
  EXPECT_EQ(Asked(L"first"), 1u);
  // "first" is now the most recent; 20 more push it out.
  for (int i = 19; i < 39; ++i) {
    const std::wstring id = L"id" + std::to_wstring(i);
    Item(id);
    Ask(id);
  }
  Ref<IObject> again(Factory()->CreatePeObjByContentID(L"first"));
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(Asked(L"first"), 2u);
}

TEST_F(ContentCacheTest, NothingIsCachedWhenTheHostHasNoObject) {
  auto& item = Item(L"empty");
  item.object = nullptr;
  EXPECT_EQ(Factory()->CreatePeObjByContentID(L"empty"), nullptr);
  EXPECT_EQ(Factory()->CreatePeObjByContentID(L"empty"), nullptr);
  EXPECT_EQ(Asked(L"empty"), 2u);
  EXPECT_EQ(Factory()->CreatePeObjByContentID(L"unknown"), nullptr);
  locator_.makesQueries = false;
  Item(L"noquery");
  EXPECT_EQ(Factory()->CreatePeObjByContentID(L"noquery"), nullptr);
  EXPECT_EQ(Asked(L"noquery"), 0u);
}

class FactoryNoHostTest : public pz4prj::testing::EngineTest {};

TEST_F(FactoryNoHostTest, ContentIdsNeedAHost) {
  IPz4PrjFactory* factory = lib_->GetPz4PrjFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->CreatePeObjByContentID(L"c1"), nullptr);
}

}  // namespace
}  // namespace factory_test

namespace factory_test {
namespace {

TEST_F(FactoryTest, LoadedProjectPagesArePreparedAndHandedOver) {
  InstallSeed();
  const char* xml = R"(<vortalpe version="1">
    <page id="one" width="1000" height="800" rect="0,0,1000,800">
      <object id="bg" flag="1"><layer kind="200"/></object>
      <object id="photo" flag="1"><layer kind="200"/></object>
    </page>
    <page id="two" width="1000" height="800" rect="0,0,1000,800"/>
  </vortalpe>)";
  const std::filesystem::path path = File("load.prj");
  zx::testing::WriteBytes(path, vortalpe::FileFromXml(xml));
  std::vector<IPage*> pages;
  EXPECT_EQ(Factory()->LoadProjectPages(path.wstring().c_str(), pages), 2);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(IdOf(pages[0]), "one");
  // Split into the background and foreground holders.
  Ref<IObject> first(pages[0]->GetChild(0));
  EXPECT_EQ(IdOf(first.get()), "background");
  for (IPage* page : pages) page->Release();
  pages.clear();
  EXPECT_EQ(Factory()->LoadProjectPages(File("none.prj").wstring().c_str(), pages), 0);
  EXPECT_TRUE(pages.empty());
}

}  // namespace
}  // namespace factory_test
