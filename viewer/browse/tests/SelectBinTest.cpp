// The item registry and the selection bin over it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/GXSelectBin.h"

namespace Galvista {
namespace {

// Counts references but never deletes itself, so one can live on the stack or in a vector and
// still be read after the registry has let go of it. The count starts at 1 for the test's own
// reference, so 2 means one more holder.
struct Thing final : IUnknown {
  int refs = 1;
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
};

using Names = std::vector<std::u16string>;

Names Marked(CGXItemRegistry& r, uint32_t marks) {
  Names names;
  r.GetMarkedNames(&names, marks);
  return names;
}

TEST(ItemRegistry, MatchesByHashAndNameIgnoringCase) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    size_t entries;
  } cases[] = {
      {u"/p/a.jpg", u"/p/A.jpg", 2},   // one letter: the hashes differ
      {u"/p/ab.jpg", u"/p/AB.jpg", 1},  // two letters: same hash, same name ignoring case
      {u"/p/a.jpg", u"/p/a.jpg", 1},
      {u"/p/ab.jpg", u"/p/ba.jpg", 2},  // same hash, other name
  };
  for (const auto& c : cases) {
    CGXItemRegistry r;
    // Both adds carry a different mark, so a merged entry shows up as 0x10000 | 0x20000 = 0x30000.
    r.Add(c.first, nullptr, 0x10000);
    r.Add(c.second, nullptr, 0x20000);
    // Nine units are the whole of "/p/ab.jpg". For the shorter "/p/A.jpg" they are its eight plus
    // the terminating null, where c_str() ends the printed text.
    EXPECT_EQ(r.Count(), c.entries) << std::string(c.second, c.second + 9).c_str();
    if (c.entries == 1) {
      EXPECT_EQ(r.MarksAt(0), 0x30000u);
    }
  }
  EXPECT_EQ(CGXItemRegistry::Hash(u""), 0x0303);
  // 'a' is 0x61, which gives 0x0362, while 'A' gives 0x0342. A change of case flips bit 0x20, and
  // in the table above two such flips cancel out while a single one does not.
  EXPECT_EQ(CGXItemRegistry::Hash(u"a"), 0x0303 ^ u'a');
}

TEST(ItemRegistry, RemoveMarksObjectsAndFind) {
  CGXItemRegistry r;
  Thing a, b;
  r.Add(u"/a", &a, 0x30000);
  r.Add(u"/b", nullptr, 0x10000);
  // Marks of 0 add nothing to the entry's 0x10000, and no second "/b" appears.
  r.Add(u"/b", &b, 0);
  EXPECT_EQ(b.refs, 2) << "an entry without object takes the one given";
  r.Add(u"/c", nullptr, 0x20000);
  EXPECT_EQ(r.CountMarked(0x10000), 2);
  // A mask of 0 counts all entries, whatever their marks.
  EXPECT_EQ(r.CountMarked(0), 3);
  EXPECT_EQ(Marked(r, 0x10000), (Names{u"/a", u"/b"}));
  EXPECT_EQ(r.GetObjectAt(0), &a);
  EXPECT_EQ(r.GetObjectAt(3), nullptr);
  EXPECT_EQ(r.GetNameAt(-1), nullptr);
  EXPECT_EQ(r.Find(u"/A", 0, 0x40000), nullptr) << "one letter in other case: another hash";
  EXPECT_EQ(r.Find(u"/a", 0, 0x40000), &a);
  // Find adds its mark to the entry it hits: 0x30000 | 0x40000. The misses around it add no entry,
  // as the count of 3 below shows.
  EXPECT_EQ(r.MarksAt(0), 0x70000u);
  EXPECT_EQ(r.Find(u"/none", 1, 0), nullptr) << "no provider";

  r.Remove(u"/a", 0x10000);
  ASSERT_EQ(r.Count(), 3u);
  EXPECT_EQ(r.MarksAt(0), 0x60000u) << "only the bit goes";
  // 0x10000 was the only mark "/b" had, so the whole entry goes and its object is released.
  r.Remove(u"/b", 0x10000);
  EXPECT_EQ(r.Count(), 2u);
  EXPECT_EQ(b.refs, 1);
  r.Add(u"/d", nullptr, 0x10000);
  r.Add(u"/e", nullptr, 0x30000);
  // "/d" loses its only mark and goes. "/e" keeps 0x20000 and moves up to index 2.
  r.RemoveMark(0x10000);
  EXPECT_EQ(Marked(r, 0), (Names{u"/a", u"/c", u"/e"}));
  EXPECT_EQ(r.MarksAt(2), 0x20000u);
  r.RemoveMark(kGXAllMarks);
  EXPECT_EQ(r.Count(), 0u);
  EXPECT_EQ(a.refs, 1);
}

TEST(ItemRegistry, TrimsToKeepObjectsAndHigherMarks) {
  CGXItemRegistry r;
  std::vector<Thing> things(1000);
  for (int i = 0; i < 3000; ++i) {
    // One ideograph per name, from 0x4E00 on: no two are alike and none has another case, so no
    // entries merge.
    std::u16string name = u"/p/" + std::u16string(1, static_cast<char16_t>(0x4E00 + i));
    r.Add(name.c_str(), i < 1000 ? &things[i] : nullptr, i < 500 ? 0x20000 : 0x10000);
  }
  ASSERT_EQ(r.Count(), 3000u);
  // The add that finds 3000 entries trims first: 2800 stay and the new one makes 2801. The 200
  // that go come from the 2000 without an object.
  r.Add(u"/new", nullptr, 0);
  EXPECT_EQ(r.Count(), 2801u);
  int withObject = 0;
  for (int32_t i = 0; i < 2801; ++i) withObject += r.GetObjectAt(i) != nullptr;
  EXPECT_EQ(withObject, 1000) << "entries without an object go first";
  EXPECT_EQ(r.MarksAt(0), 0x20000u) << "higher marks first";
  EXPECT_EQ(std::u16string(r.GetNameAt(2800)), u"/new");
  // `things` is destroyed before `r`, so the references have to be given back here.
  r.Clear();
  for (const Thing& t : things) EXPECT_EQ(t.refs, 1);
}

TEST(SelectBin, KeysListsAndTheRegistryMarks) {
  // Starts without an instance, so that the one found below can only come from the bin.
  CGXItemRegistry::DestroyInstance();
  CGXSelectBin bin(nullptr);
  CGXItemRegistry* r = CGXItemRegistry::Instance(false);
  ASSERT_NE(r, nullptr) << "made with the bin";
  bin.Add(u"/p/ab.jpg", nullptr, 0);
  bin.Add(u"/p/c.jpg", nullptr, 0);
  bin.Add(u"/p/AB.jpg", nullptr, 0);
  EXPECT_EQ(bin.Keys(), (Names{u"/p/ab.jpg", u"/p/c.jpg", u"/p/AB.jpg"}));
  EXPECT_EQ(Marked(*r, kGXBinMark), (Names{u"/p/ab.jpg", u"/p/c.jpg"})) << "one entry for both";
  EXPECT_EQ(bin.Contains(u"/p/c.jpg"), 1);
  EXPECT_EQ(bin.Contains(u"/p/C.jpg"), 0);
  char16_t buffer[260] = u"keep";
  // With nothing current the answer is 0 and the caller's buffer stays untouched.
  EXPECT_EQ(bin.GetCurrent(buffer), 0);
  EXPECT_EQ(std::u16string(buffer), u"keep");
  // Remove ignores case altogether, unlike Contains above: five letters differ here and the key
  // still goes.
  bin.Remove(u"/P/C.JPG");
  EXPECT_EQ(bin.Keys(), (Names{u"/p/ab.jpg", u"/p/AB.jpg"}));

  Thing t;
  // The element without a name ends up as an empty key, not skipped.
  GXNamedObject elements[] = {{{0, u"/x", 0, 0}, &t}, {{0, nullptr, 0, 0}, nullptr}, {{0, u"/p/c.jpg", 0, 0}, nullptr}};
  GXNamedObjectList backwards{0, elements + 2, elements, 0};
  EXPECT_EQ(bin.AddList(&backwards), 0);
  EXPECT_EQ(bin.Keys().size(), 2u) << "an end before the start adds nothing";
  GXNamedObjectList list{0, elements, elements + 3, 0};
  EXPECT_EQ(bin.AddList(&list), 0);
  EXPECT_EQ(bin.Keys(), (Names{u"/p/ab.jpg", u"/p/AB.jpg", u"/x", u"", u"/p/c.jpg"}));
  // The bin and the registry together hold a single reference to the object, which Clear gives
  // back.
  EXPECT_EQ(t.refs, 2);
  bin.Clear();
  EXPECT_TRUE(bin.Keys().empty());
  EXPECT_EQ(r->CountMarked(kGXBinMark), 0);
  EXPECT_EQ(t.refs, 1);
  CGXItemRegistry::DestroyInstance();
}

}  // namespace
}  // namespace Galvista
