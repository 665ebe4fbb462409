#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "engine/ProjectFile.h"
#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

// Page 1: a rectangle with layer 200 and mask 400, a text, a carrier of a
// page with one object of its own, and a group with a child.
const char* kSeedXml = R"(<?xml version="1.0"?>
<vortalpe version="1"><page id="p1" width="2000" height="1000" scal="0">
<object id="Rectangle"><t x="0.1" y="0.2" w="0.5" h="0.25" a="0" s="0" m="0"/>
 <layer kind="200"><t w="1" h="1"/></layer><mask kind="400"><t w="0.8" h="0.8"/></mask></object>
<object id="Text"><t w="0.3" h="0.1"/><layer kind="201"><t/><text>Hello</text></layer></object>
<object id="picturelayout"><t w="0.0005" h="0.0005"/><page id="inner" width="400" height="300">
  <object id="inner-photo"><t x="0" y="0" w="0.5" h="0.5"/></object></page></object>
<object id="group"><t x="0.5" y="0" w="0.2" h="0.2"/><object id="member"><t x="0.25" y="0" w="0.5" h="0.5"/></object></object>
</page></vortalpe>)";

class EngineTest : public zx::testing::RootedTest {
 protected:
  Ref<IProject> OpenXml(const std::string& xml, const std::string& data = {}) {
    const auto path = File("seed.prj");
    EXPECT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(xml, data)));
    FsRef ref(path);
    return Ref<IProject>(engine->Open(ref.ref));
  }
  Ref<IPeEngine> engine = MakeEngine();
};

TEST(EngineContractTest, CreateProjectChecksTheClassAndTheOut) {
  IPeEngine* root = nullptr;
  EXPECT_EQ(VorPE_CreateProject(&CLSID_VortalPE, &root), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Release(), 0u);  // one reference
  GUID other = CLSID_VortalPE;
  other.Data1 ^= 1;
  root = reinterpret_cast<IPeEngine*>(1);
  EXPECT_EQ(VorPE_CreateProject(&other, &root), E_INVALIDARG);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(VorPE_CreateProject(&CLSID_VortalPE, nullptr), E_INVALIDARG);
  EXPECT_EQ(VorPE_CreateProject(nullptr, &root), E_INVALIDARG);
}

TEST_F(EngineTest, SeedOpensAndCloneIsIndependent) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  ASSERT_EQ(project->GetPageCount(), 1);
  Ref<IPage> page{project->GetPage(0)};
  ASSERT_EQ(page->GetChildCount(), 4);
  Ref<IObject> rect{page->GetChild(0)};
  EXPECT_EQ(IdOf(rect.get()), "Rectangle");
  EXPECT_EQ(rect->GetObjKind(), 200);
  Ref<IMask> mask{rect->GetMask()};
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetKind(), 400);
  Ref<IObject> text{page->GetChild(1)};
  IText* it = nullptr;
  ASSERT_EQ(text->QueryInterface(IID_IText, reinterpret_cast<void**>(&it)), S_OK);
  wchar_t buffer[4];
  EXPECT_EQ(it->GetText(buffer, 4), 5);  // the length; three characters and the end
  EXPECT_EQ(std::wstring(buffer), L"Hel");
  it->Release();
  EXPECT_NE(rect->QueryInterface(IID_IText, reinterpret_cast<void**>(&it)), S_OK);
  Ref<IObject> carrier{page->GetChild(2)};
  EXPECT_TRUE(carrier->CarriesPage());
  int32_t w = 0, h = 0;
  carrier->GetSize(&w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);

  // A clone changed leaves the seed as it was.
  const std::string before = Dump(project.get());
  Ref<IObject> copy{static_cast<IObject*>(rect->Clone())};
  copy->SetID("Changed");
  tagTransInfo info;
  info.mask = kTransWidth;
  info.width = 9;
  ITransform* t = nullptr;
  ASSERT_EQ(copy->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t)), S_OK);
  t->SetTransInfo(&info);
  t->Release();
  Ref<IMask> copyMask{copy->GetMask()};
  copyMask->SetEdgeWidth(3);
  EXPECT_EQ(Dump(project.get()), before);
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetPage(), nullptr);
  // An item lives in one place.
  EXPECT_EQ(page->InsertChild(-1, rect.get()), 0);
  EXPECT_EQ(page->InsertChild(-1, copy.get()), 1);
  EXPECT_EQ(page->GetChildCount(), 5);
}

TEST_F(EngineTest, GeometryWalksCarriersAndGroups) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  Ref<IObject> rect{page->GetChild(0)};
  // Page space: one unit is the paper height (1000), centred on the paper.
  tagDRECT r;
  ASSERT_EQ(rect->GetDBounds(&r), 1);
  EXPECT_DOUBLE_EQ(r.left, 1000 + 100 - 250);
  EXPECT_DOUBLE_EQ(r.right, 1000 + 100 + 250);
  EXPECT_DOUBLE_EQ(r.top, 500 + 200 - 125);
  tagTransInfo pageInfo;
  page->GetTransInfo(&pageInfo);
  EXPECT_EQ(pageInfo.x, 1000);
  EXPECT_EQ(pageInfo.width, 1000);
  page->SetScalMode(2);
  page->GetTransInfo(&pageInfo);
  EXPECT_EQ(pageInfo.width, 2000);
  page->SetScalMode(0);

  Ref<IObject> member{Ref<IObject>{page->GetChild(3)}->GetChild(0)};
  ASSERT_EQ(member->GetDBounds(&r), 1);  // group at 0.5 of width 0.2; member at 0.25 of its space
  EXPECT_NEAR(r.left, 1000 + (0.5 + 0.2 * (0.25 - 0.25)) * 1000, 1e-9);
  EXPECT_NEAR(r.right, 1000 + (0.5 + 0.2 * 0.5) * 1000, 1e-9);

  // The carried page's object: its page is the outer one.
  Ref<IObject> carrier{page->GetChild(2)};
  Ref<IPage> inner{carrier->GetCarriedPage()};
  Ref<IObject> photo{inner->GetChild(0)};
  Ref<IPage> outer{photo->GetPage()};
  EXPECT_EQ(outer.get(), page.get());
  Ref<IPage> container{photo->GetContainerPage()};
  EXPECT_EQ(container.get(), inner.get());
  Ref<IObject> owner{inner->GetOwner()};
  EXPECT_EQ(owner.get(), carrier.get());
  ASSERT_EQ(photo->GetDBounds(&r), 1);
  // Inner: 150 x 150 centred in 400 x 300 -> centred on the carrier origin,
  // then the carrier's 0.0005 scale into page units, times 1000.
  EXPECT_NEAR(r.left, 1000 - 75 * 0.0005 * 1000, 1e-9);
  EXPECT_NEAR(r.bottom, 500 + 75 * 0.0005 * 1000, 1e-9);

  // Detaching re-expresses the record in the container's space.
  Ref<IObject> group{page->GetChild(3)};
  Ref<IObject> detached{group->DetachChild(member.get())};
  ASSERT_TRUE(detached);
  tagTransInfo d;
  ITransform* t = nullptr;
  detached->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t));
  t->GetTransInfo(&d);
  t->Release();
  EXPECT_NEAR(d.x, 0.55, 1e-12);
  EXPECT_NEAR(d.width, 0.1, 1e-12);
}

TEST_F(EngineTest, InsertionsThatWouldMakeAnObjectHoldItselfAreRefused) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  Ref<IObject> carrier{page->TakeOutChild(2)};
  Ref<IObject> group{page->TakeOutChild(2)};
  Ref<IPage> inner{carrier->GetCarriedPage()};
  Ref<IObject> photo{inner->GetChild(0)};
  // The carrier onto the page it carries, or under an object on it.
  EXPECT_EQ(inner->InsertChild(-1, carrier.get()), 0);
  EXPECT_EQ(photo->InsertChild(-1, carrier.get()), 0);
  // The same one level further out: a group holding the carrier.
  ASSERT_EQ(group->InsertChild(-1, carrier.get()), 1);
  EXPECT_EQ(inner->InsertChild(-1, group.get()), 0);
  EXPECT_EQ(photo->InsertChild(-1, group.get()), 0);
  EXPECT_EQ(inner->GetChildCount(), 1);
  EXPECT_EQ(photo->GetChildCount(), 0);
  // The walks up end: the carried page is the outermost one while the group
  // is free, the outer page once the group is on it.
  Ref<IPage> top{photo->GetPage()};
  EXPECT_EQ(top.get(), inner.get());
  ASSERT_EQ(page->InsertChild(-1, group.get()), 1);
  top.reset(photo->GetPage());
  EXPECT_EQ(top.get(), page.get());
  tagDRECT r;
  EXPECT_EQ(photo->GetDBounds(&r), 1);
}

TEST_F(EngineTest, TakenOutPagesAreTheCallersAndOutliveTheProject) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  IPage* page = project->TakeOutPage(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(project->GetPageCount(), 0);
  EXPECT_EQ(page->GetProject(), nullptr);
  EXPECT_EQ(project->InsertPage(-1, page), 1);
  EXPECT_EQ(project->InsertPage(-1, page), 0);  // already placed
  Ref<IPage> held{project->GetPage(0)};
  page->Release();
  project.reset();
  EXPECT_EQ(held->GetProject(), nullptr);
  EXPECT_EQ(held->GetChildCount(), 4);
  Ref<IObject> rect{held->GetChild(0)};
  EXPECT_EQ(held->SetCurrentObject(rect.get()), 1);
  EXPECT_EQ(held->RemoveChild(rect.get()), 1);
  EXPECT_EQ(held->GetCurrentObject(), nullptr);  // the current object left with it
  EXPECT_EQ(rect->GetContainerPage(), nullptr);
}

TEST_F(EngineTest, PropertiesUserDataAndStringGetters) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->SetProperty(L"", L"x"), 0);
  EXPECT_EQ(project->SetProperty(L"ModuleID", L"150"), 1);
  wchar_t buffer[8];
  EXPECT_EQ(project->GetProperty(L"moduleid", buffer, 8), 3);
  EXPECT_EQ(std::wstring(buffer), L"150");
  EXPECT_EQ(project->GetProperty(L"ModuleID", buffer, 2), 3);
  EXPECT_EQ(std::wstring(buffer), L"1");
  EXPECT_EQ(project->GetProperty(L"Missing", buffer, 8), 0);
  EXPECT_EQ(project->SetProperty(L"ModuleID", L""), 1);
  EXPECT_EQ(project->GetProperty(L"ModuleID", buffer, 8), 0);
  EXPECT_EQ(project->SetProperty(L"Bad", L"a\r\nInjected=1"), 0);
  // A key read back as a section header would hide every key after it.
  EXPECT_EQ(project->SetProperty(L"[Other]", L"v"), 0);
  EXPECT_EQ(project->SetProperty(L" [Other]", L"v"), 0);
  EXPECT_EQ(project->SetProperty(L"k", L"a\xDF00"), 0);  // a lone surrogate: not UTF-16

  Ref<IPage> page{project->GetPage(0)};
  const std::string bytes("a\0b", 3);
  tagPEBlob blob;
  blob.length = 3;
  blob.data = const_cast<char*>(bytes.data());
  EXPECT_EQ(page->SetUserData(&blob), 1);
  char two[2];
  tagPEBlob out;
  out.length = 2;
  out.data = two;
  EXPECT_EQ(page->GetUserData(&out), 3);
  EXPECT_EQ(std::string(two, 2), std::string("a\0", 2));
  EXPECT_EQ(page->SetUserData(nullptr), 1);
  EXPECT_EQ(page->GetUserData(nullptr), 0);

  Ref<IObject> rect{page->GetChild(0)};
  EXPECT_EQ(rect->SetOpacity(0x1FF), 1);
  EXPECT_EQ(rect->GetOpacity(), 0xFF);
  EXPECT_EQ(rect->GetVisible(), 1);
}

TEST_F(EngineTest, SaveAndReopenKeepsEverything) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  Ref<IPage> seed{project->GetPage(0)};
  for (int i = 0; i < 200; ++i) {
    Ref<IPage> copy{static_cast<IPage*>(seed->Clone())};
    const std::string data = "page " + std::to_string(i);
    tagPEBlob blob;
    blob.length = static_cast<int32_t>(data.size());
    blob.data = const_cast<char*>(data.data());
    copy->SetUserData(&blob);
    for (int k = 0; k < copy->GetChildCount(); ++k) {
      Ref<IObject> o{copy->GetChild(k)};
      const std::string od = data + " object " + std::to_string(k) + std::string(1, '\0');
      blob.length = static_cast<int32_t>(od.size());
      blob.data = const_cast<char*>(od.data());
      o->SetUserData(&blob);
      tagTransInfo info;
      info.x = 1.0 / (i + 3);
      info.angle = 0.1 * k;
      ITransform* t = nullptr;
      o->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t));
      t->SetTransInfo(&info);
      t->Release();
    }
    ASSERT_EQ(project->InsertPage(-1, copy.get()), 1);
  }
  ASSERT_EQ(project->GetPageCount(), 201);
  project->SetProperty(L"ModuleID", L"150");
  project->SetText(L"project text <&>");
  project->StoreProperties();
  const auto path = File("big.cft");
  FsRef ref(path);
  ASSERT_EQ(project->Save(ref.ref), 1);
  Ref<IProject> again{engine->Open(ref.ref)};
  ASSERT_TRUE(again);
  EXPECT_EQ(Dump(again.get()), Dump(project.get()));

  const auto bytes = *zx::ReadWholeFile(path);
  EXPECT_EQ(bytes.substr(0, 8), "VortalPE");
  EXPECT_EQ(bytes.substr(24, 4), "TABL");
  std::vector<ChunkEntry> entries;
  ASSERT_TRUE(ParseDirectory(bytes, bytes.size(), entries));
  const ChunkEntry* data = nullptr;
  for (const auto& e : entries)
    if (e.tag == kDataTag) data = &e;
  ASSERT_NE(data, nullptr);
  const std::string_view chunk = std::string_view(bytes).substr(DirectoryEnd(entries.size()) + data->offset, data->size);
  std::map<uint32_t, std::string> values;
  ASSERT_TRUE(ParseDataChunk(chunk, values));
  EXPECT_EQ(zx::Utf16LeToWide(values[1]), L"[ProjectEngine]\r\nModuleID=150\r\n");
  EXPECT_EQ(chunk, BuildDataChunk(values));  // the writer's layout, byte for byte
  EXPECT_EQ(chunk.size() % 4, 0u);
}

TEST_F(EngineTest, ForeignDataValuesAndChunkOrderSurvive) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  project->SetProperty(L"ModuleID", L"150");
  const auto path = File("order.cft");
  FsRef ref(path);
  ASSERT_EQ(project->Save(ref.ref), 1);
  // Another writer adds a key and a value 7 and puts "data" last.
  const auto bytes = *zx::ReadWholeFile(path);
  std::vector<ChunkEntry> entries;
  ASSERT_TRUE(ParseDirectory(bytes, bytes.size(), entries));
  const uint64_t base = DirectoryEnd(entries.size());
  std::string tree, foreign = "XYZ!";
  std::map<uint32_t, std::string> values;
  for (const auto& e : entries) {
    const std::string chunk = bytes.substr(base + e.offset, e.size);
    if (e.tag == kDataTag) {
      ASSERT_TRUE(ParseDataChunk(chunk, values));
    }
    else tree = chunk;
  }
  values[1] = zx::WideToUtf16Le(L"[ProjectEngine]\r\nModuleID=150\r\nNewKey=yes\r\n[Other]\r\nz=1");
  values[7] = std::string("\x01\x02\x03", 3);
  const std::string data = BuildDataChunk(values);
  std::vector<ChunkEntry> order{{Tag("tree"), 0, static_cast<uint32_t>(tree.size())},
                                {Tag("abcd"), 0, 4},
                                {kDataTag, 0, static_cast<uint32_t>(data.size())}};
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, bytes.substr(0, 24) + BuildDirectory(order) + tree + foreign + data));

  Ref<IProject> again{engine->Open(ref.ref)};
  ASSERT_TRUE(again);
  wchar_t buffer[8];
  EXPECT_EQ(again->GetProperty(L"NewKey", buffer, 8), 3);
  ASSERT_EQ(again->Save(ref.ref), 1);
  const auto saved = *zx::ReadWholeFile(path);
  std::vector<ChunkEntry> after;
  ASSERT_TRUE(ParseDirectory(saved, saved.size(), after));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1].tag, Tag("abcd"));
  EXPECT_EQ(after[2].tag, kDataTag);
  EXPECT_EQ(saved.substr(DirectoryEnd(3) + after[1].offset, 4), foreign);
  std::map<uint32_t, std::string> savedValues;
  ASSERT_TRUE(ParseDataChunk(std::string_view(saved).substr(DirectoryEnd(3) + after[2].offset), savedValues));
  EXPECT_EQ(savedValues[7], values[7]);
  EXPECT_EQ(savedValues[1], values[1]);  // the [Other] section stays too
}

TEST_F(EngineTest, HostileFilesAreRefusedAndLeftAlone) {
  const std::string good = FileFromXml(kSeedXml);
  auto flip = [](std::string s, size_t at) {
    s[at] ^= 0x20;
    return s;
  };
  auto put = [](std::string s, size_t at, uint32_t v) {
    std::string be;
    PutBe32(be, v);
    s.replace(at, 4, be);
    return s;
  };
  const size_t tree = DirectoryEnd(1);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 10)},
      {"bad magic", flip(good, 0)},
      {"flipped tree byte", flip(good, tree + 40)},
      {"version 2", put(good, 8, 2)},
      {"directory offset past the end", put(good, 36, 1u << 30)},
      {"entry count past the end", put(good, 28, 100000)},
      {"XML length of 4 GiB", put(good, tree + 8, 0xFFFFFFFFu)},
      {"newer tree", put(good, tree, 9)},
      {"DTD with entities", FileFromXml("<!DOCTYPE v [<!ENTITY a \"b\">]><vortalpe version=\"1\"/>")},
      {"external entity", FileFromXml("<!DOCTYPE v [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><vortalpe>&x;</vortalpe>")},
      {"not XML", FileFromXml("<vortalpe><page>")},
      {"bad number", FileFromXml("<vortalpe><page width=\"12z\"/></vortalpe>")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = File("bad.prj");
    ASSERT_TRUE(zx::ReplaceFileAtomically(path, c.bytes));
    FsRef ref(path);
    EXPECT_EQ(engine->Open(ref.ref), nullptr);
    EXPECT_EQ(*zx::ReadWholeFile(path), c.bytes);
  }
}

// Attribute values read as the XML means them, however they are spelled:
// references, several text pieces, base64 with or without padding.
TEST_F(EngineTest, AttributeValuesReadTheSameHoweverTheyAreSpelled) {
  const struct {
    const char* attributes;
    std::string id, user;
    int32_t width;
  } cases[] = {
      {R"(id="plain" user="AAEC" width="30")", "plain", std::string("\0\1\2", 3), 30},
      {R"(id="a&amp;b" user="AA&#69;C" width="3&#48;")", "a&b", std::string("\0\1\2", 3), 30},
      {R"(id="&#x4E2D;&lt;x&gt;&quot;" user="AAEC==" width="7")", "\xe4\xb8\xad<x>\"", std::string("\0\1\2", 3), 7},
      {R"(id="" user="AAE" width="0")", "", std::string("\0\1", 2), 0},
      {R"(id="x" user="" width="-5")", "x", "", -5},
      {R"(user="AAECAw=ignored" id="y")", "y", std::string("\0\1\2\3", 4), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    auto project = OpenXml(std::string("<vortalpe version=\"1\"><page ") + c.attributes + "/></vortalpe>");
    ASSERT_TRUE(project);
    Ref<IPage> page{project->GetPage(0)};
    ASSERT_TRUE(page);
    char id[64] = {};
    page->GetID(id, sizeof id);
    EXPECT_EQ(std::string(id), c.id);
    char user[16];
    tagPEBlob blob;
    blob.length = sizeof user;
    blob.data = user;
    const int32_t n = page->GetUserData(&blob);
    EXPECT_EQ(std::string(user, static_cast<size_t>(std::max(n, 0))), c.user);
    tagPaperInfo paper;
    page->GetPaperInfo(&paper);
    EXPECT_EQ(paper.width, c.width);
  }
  for (const char* bad : {R"(user="AA*C")", R"(user="AA EC")", R"(width="1&#48;x")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(OpenXml(std::string("<vortalpe version=\"1\"><page ") + bad + "/></vortalpe>"));
  }
}

// However a document is laid out (white space between elements, comments,
// CDATA, references), the same content reads as the same project: every
// variant saves the bytes the seed saves, and so does the engine's own file.
TEST_F(EngineTest, EveryLayoutOfTheSameDocumentReadsAsTheSameProject) {
  auto save = [&](const std::string& xml) -> std::string {
    auto project = OpenXml(xml);
    if (!project) return "not opened";
    const auto path = File("saved.cft");
    FsRef ref(path);
    if (project->Save(ref.ref) != 1) return "not saved";
    return *zx::ReadWholeFile(path);
  };
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string seed = kSeedXml;
  std::string squeezed;  // no white space between tags
  for (size_t i = 0; i < seed.size(); ++i) {
    if (seed[i] == '\n' || (seed[i] == ' ' && !squeezed.empty() && (squeezed.back() == '>' || squeezed.back() == '\n')))
      continue;
    squeezed += seed[i];
  }
  const std::string saved = save(seed);
  ASSERT_GT(saved.size(), 32u);
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"squeezed", squeezed},
      {"no declaration", squeezed.substr(squeezed.find("<vortalpe"))},
      {"text in pieces", replace(squeezed, "<text>Hello</text>", "<text>He<!-- x --><![CDATA[ll]]>&#111;</text>")},
      {"references in attributes", replace(squeezed, "id=\"Rectangle\"", "id=\"Rec&#116;angle\"")},
      {"a comment between elements", replace(squeezed, "<object id=\"group\">", "<!-- g --><object id=\"group\">")},
      {"spaces inside tags", replace(squeezed, "<t x=\"0.1\"", "<t   x = \"0.1\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(save(c.xml), saved);
  }
  // The engine's own file, read back and saved again.
  const auto own = File("own.cft");
  ASSERT_TRUE(zx::ReplaceFileAtomically(own, saved));
  FsRef ref(own);
  Ref<IProject> project(engine->Open(ref.ref));
  ASSERT_TRUE(project);
  const auto again = File("again.cft");
  FsRef out(again);
  ASSERT_EQ(project->Save(out.ref), 1);
  EXPECT_EQ(*zx::ReadWholeFile(again), saved);
}

TEST_F(EngineTest, SaveOntoAFolderFailsCleanly) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  const auto folder = File("folder/x").parent_path();
  FsRef ref(folder);
  EXPECT_EQ(project->Save(ref.ref), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(folder.parent_path())) files += e.path() != folder;
  EXPECT_EQ(files, 1u);  // the seed only
}

// Whatever Save writes, Open reads: a project whose file would break the
// reader's limits is not saved and the old file stays.
TEST_F(EngineTest, SaveWritesOnlyWhatOpenReads) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  const auto path = File("kept.prj");
  FsRef ref(path);
  ASSERT_EQ(project->Save(ref.ref), 1);
  const std::string before = *zx::ReadWholeFile(path);
  auto filesIn = [&] {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(path.parent_path())) n += e.is_regular_file();
    return n;
  };
  const size_t files = filesIn();

  // Page user data that takes the XML past the limit (lowered for the test
  // from 256 MiB): 48 KiB is 64 KiB in base64.
  struct Restore {
    ~Restore() { SetXmlLimitForTests(0); }
  } restore;
  SetXmlLimitForTests(64 << 10);
  std::string data(48 << 10, '\x5a');
  tagPEBlob blob;
  blob.length = static_cast<int32_t>(data.size());
  blob.data = data.data();
  Ref<IPage> page{project->GetPage(0)};
  ASSERT_EQ(page->SetUserData(&blob), 1);
  EXPECT_EQ(project->Save(ref.ref), 0);
  EXPECT_EQ(*zx::ReadWholeFile(path), before);
  EXPECT_EQ(filesIn(), files);
  // Below the limit it is saved and read back.
  blob.length = 32 << 10;
  ASSERT_EQ(page->SetUserData(&blob), 1);
  ASSERT_EQ(project->Save(ref.ref), 1);
  {
    Ref<IProject> again{engine->Open(ref.ref)};
    ASSERT_TRUE(again);
    Ref<IPage> p{again->GetPage(0)};
    EXPECT_EQ(UserDataOf(p.get()), data.substr(0, 32 << 10));
  }
  SetXmlLimitForTests(0);

  // Objects nested deeper than the reader follows.
  const std::string saved = *zx::ReadWholeFile(path);
  Ref<IObject> outer{page->GetChild(0)};
  IObject* at = outer.get();
  std::vector<Ref<IElement>> chain;
  for (int i = 0; i < 300; ++i) {
    Ref<IElement> copy{at->Clone()};
    IObject* child = static_cast<IObject*>(copy.get());
    while (child->GetChildCount()) Ref<IObject>{child->TakeOutChild(0)};
    ASSERT_EQ(at->InsertChild(-1, child), 1);
    at = child;
    chain.push_back(std::move(copy));
  }
  EXPECT_EQ(project->Save(ref.ref), 0);
  EXPECT_EQ(*zx::ReadWholeFile(path), saved);
}

// A child saves again and again with one page more each time and reports
// each save's start and end; the parent kills it at a random point inside a
// save (timed from the saves it has seen). The file always opens with the
// pages of the last finished save or of the one cut short.
TEST_F(EngineTest, SavesSurviveSigkill) {
  auto project = OpenXml(kSeedXml);
  ASSERT_TRUE(project);
  {
    // Enough on each page that a save takes a while.
    Ref<IPage> seed{project->GetPage(0)};
    const std::string user(1024, 'u');
    for (int i = 0; i < 20; ++i) {
      Ref<IObject> first{seed->GetChild(0)};
      Ref<IObject> copy{static_cast<IObject*>(first->Clone())};
      tagPEBlob blob;
      blob.length = static_cast<int32_t>(user.size());
      blob.data = const_cast<char*>(user.data());
      copy->SetUserData(&blob);
      seed->InsertChild(-1, copy.get());
    }
  }
  const auto path = File("killed.cft");
  FsRef ref(path);
  ASSERT_EQ(project->Save(ref.ref), 1);
  std::mt19937 random(12345);
  int insideSaves = 0;
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < 20; ++round) {
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipes[0]);
      Ref<IProject> mine{engine->Open(ref.ref)};
      if (!mine) _exit(1);
      for (;;) {
        Ref<IPage> seed{mine->GetPage(0)};
        Ref<IPage> copy{static_cast<IPage*>(seed->Clone())};
        mine->InsertPage(-1, copy.get());
        char start[5] = {'s'};
        const int32_t pages = mine->GetPageCount();
        std::memcpy(start + 1, &pages, 4);
        (void)!write(pipes[1], start, 5);
        mine->Save(ref.ref);
        (void)!write(pipes[1], "e\0\0\0\0", 5);
      }
    }
    close(pipes[1]);
    // Watch a few saves to learn how long one takes, then kill inside one.
    const int watched = 1 + static_cast<int>(random() % 3);
    int32_t finished = -1, started = -1;
    Clock::duration saveTime{};
    Clock::time_point startedAt;
    bool killed = false;
    for (int seen = 0; !killed;) {
      char message[5];
      ASSERT_EQ(read(pipes[0], message, 5), 5) << "round " << round;
      if (message[0] == 'e') {
        finished = started;
        saveTime = Clock::now() - startedAt;
        continue;
      }
      std::memcpy(&started, message + 1, 4);
      startedAt = Clock::now();
      if (++seen <= watched) continue;
      const auto at = startedAt + std::chrono::duration_cast<Clock::duration>(
                                      saveTime * std::uniform_real_distribution<double>(0.0, 0.9)(random));
      while (Clock::now() < at) {
      }
      kill(child, SIGKILL);
      killed = true;
    }
    int status = 0;
    waitpid(child, &status, 0);
    // What the child reported before it died: was the save still running?
    char message[5];
    bool inside = true;
    while (read(pipes[0], message, 5) == 5) {
      inside = message[0] != 'e';
      if (inside) std::memcpy(&started, message + 1, 4);  // a later save than the one aimed at
    }
    close(pipes[0]);
    insideSaves += inside;
    FsRef reread(path);
    Ref<IProject> after{engine->Open(reread.ref)};
    ASSERT_TRUE(after) << "round " << round;
    const int32_t pages = after->GetPageCount();
    if (inside)
      EXPECT_TRUE(pages == started - 1 || pages == started) << pages << " after a kill in the save of " << started;
    else
      EXPECT_EQ(pages, started) << "round " << round;
    EXPECT_GE(finished, 0);
    // Keep the file from growing without end: back to the seed page count.
    while (after->GetPageCount() > 3) after->RemovePage(Ref<IPage>(after->GetPage(after->GetPageCount() - 1)).get());
    ASSERT_EQ(after->Save(reread.ref), 1);
  }
  // Most kills must have cut a save short, or the test shows nothing (a
  // loaded machine may let a few saves finish first).
  EXPECT_GE(insideSaves, 10);
  std::printf("%d of 20 kills landed inside a save\n", insideSaves);
}

// A host may unload the library only when nothing of it is left: the root,
// a project it opened, and a page taken out of that project each count,
// whichever goes last.
class UnloadTest : public zx::testing::RootedTest {};

TEST_F(UnloadTest, CanUnloadOnlyOnceTheLastObjectIsReleased) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK) << "a test before this one left an object";
  const auto path = File("unload.prj");
  ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(kSeedXml)));
  IPeEngine* root = nullptr;
  ASSERT_EQ(VorPE_CreateProject(&CLSID_VortalPE, &root), 0);
  EXPECT_EQ(DllCanUnloadNow(), 1);
  IProject* project = nullptr;
  {
    FsRef ref(path);
    project = root->Open(ref.ref);
  }
  ASSERT_NE(project, nullptr);
  IPage* page = project->GetPage(0);
  ASSERT_NE(page, nullptr);
  IObject* object = page->GetChild(0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), 1);
  EXPECT_EQ(project->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), 1) << "the page and its object are still out";
  EXPECT_EQ(page->Release(), 0u);
  EXPECT_EQ(IdOf(object), "Rectangle");
  EXPECT_EQ(DllCanUnloadNow(), 1);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
