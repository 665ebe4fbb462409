/*
 * Opens two stored projects from the seed folder through a fresh engine and checks the objects,
 * masks and layers found on their first pages. The first test then clones an object, edits the
 * clone and compares text dumps of the source from before and after, so state shared between the
 * two would show as a difference.
 */
#include <gtest/gtest.h>

#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe::testing;

const std::filesystem::path kSeeds = VORTALPE_SEED_FOLDER;

// The file reference lives only for the open call. The caller has to test the result before using
// it.
Ref<IProject> OpenSeed(IPeEngine* engine, const char* name) {
  FsRef ref(kSeeds / name);
  return Ref<IProject>(engine->Open(ref.ref));
}

TEST(SeedTest, MaterialHoldsThePrototypes) {
  auto engine = MakeEngine();
  auto project = OpenSeed(engine.get(), "Material.tlb");
  ASSERT_TRUE(project);
  ASSERT_GE(project->GetPageCount(), 1);
  Ref<IPage> page{project->GetPage(0)};
  ASSERT_GE(page->GetChildCount(), 6);
  // Searches the page's direct children in order. The first equal ID wins, and a missing one gives
  // an empty Ref.
  auto find = [&](const std::string& id) -> Ref<IObject> {
    for (int i = 0; i < page->GetChildCount(); ++i) {
      Ref<IObject> o{page->GetChild(i)};
      if (IdOf(o.get()) == id) return o;
    }
    return nullptr;
  };
  Ref<IObject> rect = find("Rectangle");
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->GetObjKind(), 200);
  Ref<IMask> mask{rect->GetMask()};
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetKind(), 400);
  Ref<IObject> text = find("Text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->GetObjKind(), 201);
  Ref<IObject> layout = find("picturelayout");
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->CarriesPage());
  // Index 5 is the reason for asking for at least 6 children above.
  Ref<IObject> fifth{page->GetChild(5)};
  EXPECT_EQ(fifth->GetObjKind(), 200);
  EXPECT_TRUE(Ref<IMask>(fifth->GetMask()));

  // A changed clone leaves the seed object as it was.
  const std::string before = [&] { std::string s; DumpObject(s, rect.get(), 0); return s; }();
  Ref<IObject> clone{static_cast<IObject*>(rect->Clone())};
  clone->SetID("changed");
  tagTransInfo moved;
  moved.mask = kTransX | kTransWidth;
  moved.x = 0.3;
  moved.width = 2;
  ITransform* t = nullptr;
  ASSERT_EQ(clone->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t)), S_OK);
  t->SetTransInfo(&moved);
  t->Release();
  // The clone's edge goes to 7 while the seed's own mask must still read 0 below, so the two
  // cannot share one mask.
  Ref<IMask> cloneMask{clone->GetMask()};
  cloneMask->SetEdgeWidth(7);
  const std::string after = [&] { std::string s; DumpObject(s, rect.get(), 0); return s; }();
  EXPECT_EQ(before, after);
  double width = 0;
  mask->GetEdgeWidth(&width);
  EXPECT_EQ(width, 0);
}

TEST(SeedTest, ContentsTemplateStartsWithAPicture) {
  auto engine = MakeEngine();
  auto project = OpenSeed(engine.get(), "ContentsCreateTemplate.prj");
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  ASSERT_TRUE(page);
  Ref<IObject> first{page->GetChild(0)};
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetObjKind(), 200);
  EXPECT_TRUE(Ref<ILayer>(first->GetLayer()));
}

}  // namespace
