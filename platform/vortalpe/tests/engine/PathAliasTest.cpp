#include <gtest/gtest.h>

#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

std::wstring LayerFile(IObject* object) {
  Ref<ILayer> layer{object->GetLayer()};
  wchar_t buffer[512] = {};
  if (layer && layer->GetFile()) Lumo0FSRToUTF16(layer->GetFile(), buffer, 512);
  return buffer;
}

class EnginePathAliasTest : public zx::testing::RootedTest {
 protected:
  void TearDown() override {
    Lumo0TranPathRegister(L"pic", nullptr);
    RootedTest::TearDown();
  }
  Ref<IPeEngine> engine = MakeEngine();
};

// A picture under the alias's folder is written as the alias and read back
// through the alias's folder of the reading side; a picture beside the file
// stays relative to it; others stay as they are.
TEST_F(EnginePathAliasTest, FilesUnderAnAliasFolderTravelAsTheAlias) {
  const std::string xml = R"(<?xml version="1.0"?>
<vortalpe version="1"><page id="p1" width="100" height="100">
<object id="a"><t/><layer kind="200"><t/></layer></object>
<object id="b"><t/><layer kind="200"><t/></layer></object>
<object id="c"><t/><layer kind="200"><t/></layer></object></page></vortalpe>)";
  const auto seed = File("seed.prj");
  ASSERT_TRUE(zx::ReplaceFileAtomically(seed, FileFromXml(xml)));
  FsRef seedRef(seed);
  Ref<IProject> project{engine->Open(seedRef.ref)};
  ASSERT_TRUE(project);
  const auto saved = File("out/project.cft");
  const std::wstring userA = File("userA").wstring(), userB = File("userB").wstring();
  const std::wstring paths[] = {userA + L"/clip/x.png", File("out/Contents/CON00000.jpg").wstring(), L"/far/away/y.png"};
  Ref<IPage> page{project->GetPage(0)};
  for (int i = 0; i < 3; ++i) {
    Ref<IObject> o{page->GetChild(i)};
    Ref<ILayer> layer{o->GetLayer()};
    OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(paths[i].c_str());
    layer->SetFile(ref);
    Lumo0FSRRelease(ref);
  }
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", userA.c_str()), 0);
  FsRef out(saved);
  ASSERT_EQ(project->Save(out.ref), 1);
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", nullptr), 0);

  // Read where the alias is elsewhere.
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", userB.c_str()), 0);
  Ref<IProject> there{engine->Open(out.ref)};
  ASSERT_TRUE(there);
  Ref<IPage> p{there->GetPage(0)};
  Ref<IObject> a{p->GetChild(0)}, b{p->GetChild(1)}, c{p->GetChild(2)};
  EXPECT_EQ(LayerFile(a.get()), userB + L"/clip/x.png");
  EXPECT_EQ(LayerFile(b.get()), paths[1]);
  EXPECT_EQ(LayerFile(c.get()), paths[2]);

  // Without the alias the name stays in its aliased form.
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", nullptr), 0);
  Ref<IProject> bare{engine->Open(out.ref)};
  ASSERT_TRUE(bare);
  Ref<IPage> q{bare->GetPage(0)};
  Ref<IObject> a2{q->GetChild(0)};
  EXPECT_EQ(LayerFile(a2.get()), L"$(pic)/clip/x.png");
}

}  // namespace
