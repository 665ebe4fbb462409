/*
 * Covers opening projects, the two property wrappers and the scope objects that take an object or
 * page out of its place for a while. The opening and property tests work on copies or seeds of a
 * template, and values are carried between the engine's wrapper and the one that works on a file
 * by saving, closing and opening again. The detach tests share a fixture over a page of six
 * objects: each notes an index, opens a block holding the scope object, checks that the link is
 * cut, and after the block checks that it is back. Index helpers from PH serve as the measuring
 * tool there and get their null cases at the end.
 */
#include "project/PePrjWrappers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "contentdb/formats/PEFileProperty.h"
#include "project/PeHelper.h"
#include "tests/EngineFixture.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace pe_prj_wrappers_test {
namespace {

using namespace PubVorPE;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;
using pz4prj::testing::Seed;

// ---- Opening ----

TEST_F(EngineTest, OpenPeprjOpensAProjectFileAndRefusesTheRest) {
  // Ref takes over the reference that OpenPeprj returns, so the project is released when the test
  // ends.
  Ref<IProject> project{OpenPeprj(Seed("ContentsCreateTemplate.prj").wstring().c_str())};
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->GetPageCount(), 1);

  EXPECT_EQ(OpenPeprj(nullptr), nullptr);
  EXPECT_EQ(OpenPeprj(File("missing.prj").wstring().c_str()), nullptr);
  // The file exists and can be read, so this refusal comes from its content and not from the path.
  zx::testing::WriteBytes(File("junk.prj"), "not a project");
  EXPECT_EQ(OpenPeprj(File("junk.prj").wstring().c_str()), nullptr);
}

TEST_F(EngineTest, TemplateComesFromTheApplicationFolder) {
  Pz4DllSetExeRootPath(root().wstring().c_str());
  EXPECT_EQ(LoadPeTempatePrj(nullptr), nullptr);
  // Not there until the application folder holds it.
  EXPECT_EQ(LoadPeTempatePrj(L"ContentsCreateTemplate.prj"), nullptr);

  // The template is looked for in the PETemplate folder below the root set above. The same call
  // that just failed now succeeds, so a failure is not remembered.
  std::filesystem::copy_file(Seed("ContentsCreateTemplate.prj"), File("PETemplate/ContentsCreateTemplate.prj"));
  Ref<IProject> project{LoadPeTempatePrj(L"ContentsCreateTemplate.prj")};
  ASSERT_NE(project, nullptr);
  ASSERT_EQ(project->GetPageCount(), 1);
  Ref<IPage> page{project->GetPage(0)};
  EXPECT_EQ(page->GetChildCount(), 1);
}

// Runs without the engine fixture on purpose. The first check is a precondition: with a library
// still set up, the null results below would say nothing about this case.
TEST(OpenWithoutRoot, GivesNoProject) {
  ASSERT_EQ(GetPz4PrjLib(), nullptr);
  EXPECT_EQ(OpenPeprj(Seed("ContentsCreateTemplate.prj").wstring().c_str()), nullptr);
  EXPECT_EQ(LoadPeTempatePrj(L"ContentsCreateTemplate.prj"), nullptr);
}

// ---- Properties ----

TEST_F(EngineTest, PropertyWrapperConvertsAndFallsBackToDefaults) {
  Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj");
  ASSERT_NE(project, nullptr);
  CPEPropertyWrapper props(project.get());

  EXPECT_EQ(props.SetPropertyString(L"count", L"12abc"), 1);
  // The text is read as a number up to the first character that does not fit, so "12abc" gives 12
  // and not the default 5.
  EXPECT_EQ(props.GetPropertyInt(L"count", 5), 12);
  EXPECT_EQ(props.GetPropertyInt(L"missing", 5), 5);
  EXPECT_EQ(props.GetPropertyDouble(L"missing", 2.5), 2.5);

  EXPECT_EQ(props.SetPropertyDouble(L"ratio", 0.5), 1);
  wchar_t text[32] = {};
  // Doubles are stored as text with six decimals. The result is the length without the terminator:
  // "0.500000" has 8 characters.
  EXPECT_EQ(props.GetPropertyString(L"ratio", text, L"", 32), 8);
  EXPECT_STREQ(text, L"0.500000");
  EXPECT_EQ(props.GetPropertyDouble(L"ratio", 0), 0.5);
  EXPECT_EQ(props.SetPropertyInt(L"n", -7), 1);
  EXPECT_EQ(props.GetPropertyInt(L"n", 0), -7);

  // The default, cut to the buffer; a buffer of one character takes none.
  wchar_t small[4] = {L'x', L'y', L'z', L'\0'};
  EXPECT_EQ(props.GetPropertyString(L"missing", small, L"deflt", 1), 0);
  EXPECT_EQ(small[0], L'\0');
  // A buffer size of 1 leaves room for the terminator alone, so the second character must remain
  // as it was.
  EXPECT_EQ(small[1], L'y');
  // Size 4 holds three characters and the terminator: "deflt" is cut to "def", and the result is
  // the cut length.
  EXPECT_EQ(props.GetPropertyString(L"missing", small, L"deflt", 4), 3);
  EXPECT_STREQ(small, L"def");
  EXPECT_EQ(props.GetPropertyString(L"missing", small, nullptr, 4), 0);
  // Without a buffer the stored length.
  EXPECT_EQ(props.GetPropertyString(L"ratio", nullptr, L"d", 0), 8);

  // Without a project every call gives 0 or the default.
  CPEPropertyWrapper none(nullptr);
  EXPECT_EQ(none.GetPropertyInt(L"count", 9), 9);
  EXPECT_EQ(none.GetPropertyDouble(L"count", 1.5), 1.5);
  EXPECT_EQ(none.SetPropertyString(L"count", L"1"), 0);
  EXPECT_EQ(none.SetPropertyInt(L"count", 1), 0);
  EXPECT_EQ(none.GetPropertySection(text, 32), 0);
  EXPECT_EQ(none.Save(), 0);
  // The default is copied out even without a project, following the same buffer rule.
  EXPECT_EQ(none.GetPropertyString(L"count", small, L"ab", 4), 2);
  EXPECT_STREQ(small, L"ab");
}

TEST_F(EngineTest, PropertiesCrossBetweenEngineAndFileWrapper) {
  const std::filesystem::path path = File("props.prj");
  {
    // The block lets go of the engine's project before the file wrapper opens the same path, so
    // everything read afterwards comes from disk.
    Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj", "props.prj");
    ASSERT_NE(project, nullptr);
    CPEPropertyWrapper props(project.get());
    ASSERT_EQ(props.SetPropertyString(L"title", L"Summer"), 1);
    ASSERT_EQ(props.SetPropertyInt(L"pages", 24), 1);
    // The wrapper is saved first and the project second, because the project's save is what writes
    // the file that the next block opens.
    ASSERT_EQ(props.Save(), 1);
    ASSERT_EQ(project->Save(project->GetFile()), 1);
  }
  {
    CPEPropertyWrapper2 file(path.wstring().c_str());
    ASSERT_EQ(file.IsValid(), 1);
    wchar_t text[32] = {};
    EXPECT_GT(file.GetPropertyString(L"title", text, L"", 32), 0u);
    EXPECT_STREQ(text, L"Summer");
    EXPECT_EQ(file.GetPropertyInt(L"pages", 0), 24);
    // Only the title is changed and a scale added. The page count is left alone, to show later
    // that saving keeps untouched entries.
    ASSERT_EQ(file.SetPropertyString(L"title", L"Winter"), 1);
    ASSERT_EQ(file.SetPropertyDouble(L"scale", 0.25), 1);
    ASSERT_EQ(file.Save(), 1);
  }
  // Opened afresh, so the values are those of the file and not of the earlier project object.
  Ref<IProject> project{OpenPeprj(path.wstring().c_str())};
  ASSERT_NE(project, nullptr);
  CPEPropertyWrapper props(project.get());
  wchar_t text[32] = {};
  EXPECT_EQ(props.GetPropertyString(L"title", text, L"", 32), 6);
  EXPECT_STREQ(text, L"Winter");
  EXPECT_EQ(props.GetPropertyInt(L"pages", 0), 24);
  // A quarter has an exact binary form, so comparing for equality holds after the trip through the
  // file.
  EXPECT_EQ(props.GetPropertyDouble(L"scale", 0), 0.25);
}

// ---- Scoped detach ----

// Material holds six objects on its page; the third carries a page.
class DetachTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenCopy("Material.tlb");
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    ASSERT_NE(page_, nullptr);
    // The tests pick objects by fixed index, up to 5, so a seed with another count has to stop
    // them here.
    ASSERT_EQ(page_->GetChildCount(), 6);
  }

  // GetChild's result goes straight into a Ref, which keeps the object alive even while it is out
  // of its page.
  Ref<IObject> Child(IElement* parent, int32_t index) { return Ref<IObject>(parent->GetChild(index)); }

  Ref<IProject> project_;
  Ref<IPage> page_;
};

TEST_F(DetachTest, ObjectLeavesItsPageForTheScopeAndComesBackCurrent) {
  Ref<IObject> object = Child(page_.get(), 2);
  // Made current first, because leaving the page ends that state and the scope object has to bring
  // it back as well.
  ASSERT_EQ(page_->SetCurrentObject(object.get()), 1);
  {
    CTmpRemovePeObjFromParent detach(object.get());
    EXPECT_EQ(page_->GetChildCount(), 5);
    EXPECT_EQ(PH::GetPeObjIndex(page_.get(), object.get(), nullptr), -1);
    Ref<IPage> container{object->GetContainerPage()};
    EXPECT_EQ(container, nullptr);
  }
  int32_t count = 0;
  // Back at index 2 among six: the object returns to its old place and is not put at the end.
  EXPECT_EQ(PH::GetPeObjIndex(page_.get(), object.get(), &count), 2);
  EXPECT_EQ(count, 6);
  Ref<IObject> current{page_->GetCurrentObject()};
  EXPECT_EQ(current.get(), object.get());
}

// The counterpart of the test before: bringing an object back must not make it current if it was
// not.
TEST_F(DetachTest, ObjectThatIsNotCurrentStaysSo) {
  Ref<IObject> current = Child(page_.get(), 0);
  ASSERT_EQ(page_->SetCurrentObject(current.get()), 1);
  Ref<IObject> object = Child(page_.get(), 4);
  { CTmpRemovePeObjFromParent detach(object.get()); }
  EXPECT_EQ(PH::GetPeObjIndex(page_.get(), object.get(), nullptr), 4);
  Ref<IObject> now{page_->GetCurrentObject()};
  EXPECT_EQ(now.get(), current.get());
}

TEST_F(DetachTest, SubObjectGoesBackIntoItsParent) {
  Ref<IObject> group = Child(page_.get(), 3);
  Ref<IObject> first = Child(page_.get(), 0);
  Ref<IObject> a{static_cast<IObject*>(first->Clone())};
  Ref<IObject> b{static_cast<IObject*>(first->Clone())};
  // Index -1 appends, so the clones become children 0 and 1 of the group.
  ASSERT_EQ(group->InsertChild(-1, a.get()), 1);
  ASSERT_EQ(group->InsertChild(-1, b.get()), 1);
  {
    CTmpRemovePeObjFromParent detach(a.get());
    int32_t count = 0;
    EXPECT_EQ(PH::GetSubObjIndex(group.get(), a.get(), &count), -1);
    // Only b is left in the group, while the page keeps its six objects: the detach works on the
    // direct parent, not on the page.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(page_->GetChildCount(), 6);
  }
  // If a were appended on return, it would stand at 1 behind b.
  EXPECT_EQ(PH::GetSubObjIndex(group.get(), a.get(), nullptr), 0);
  EXPECT_EQ(PH::GetSubObjIndex(group.get(), b.get(), nullptr), 1);
}

// A fresh clone has no parent, so there is nothing to take it from and nowhere to put it back.
// Null is accepted in the same way.
TEST_F(DetachTest, LooseObjectIsLeftAlone) {
  Ref<IObject> first = Child(page_.get(), 0);
  Ref<IObject> loose{static_cast<IObject*>(first->Clone())};
  { CTmpRemovePeObjFromParent detach(loose.get()); }
  Ref<IObject> parent{loose->GetParent()};
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(page_->GetChildCount(), 6);
  { CTmpRemovePeObjFromParent none(nullptr); }
}

TEST_F(DetachTest, PageLeavesItsProjectAndComesBackAtItsIndex) {
  for (int i = 0; i < 2; ++i) {
    Ref<IPage> copy{static_cast<IPage*>(page_->Clone())};
    // Two appended clones make three pages. The middle one is detached, because there a wrong
    // index on return shows up on either side.
    ASSERT_EQ(project_->InsertPage(-1, copy.get()), 1);
  }
  ASSERT_EQ(project_->GetPageCount(), 3);
  Ref<IPage> second{project_->GetPage(1)};
  {
    CTmpRemovePePageFromPrj detach(second.get());
    EXPECT_EQ(project_->GetPageCount(), 2);
    EXPECT_EQ(PH::GetPePageIndex(project_.get(), second.get()), -1);
  }
  EXPECT_EQ(project_->GetPageCount(), 3);
  EXPECT_EQ(PH::GetPePageIndex(project_.get(), second.get()), 1);
  EXPECT_EQ(PH::GetPePageIndex(project_.get(), page_.get()), 0);

  // A page of no project is left alone.
  Ref<IPage> loose{static_cast<IPage*>(page_->Clone())};
  { CTmpRemovePePageFromPrj detach(loose.get()); }
  EXPECT_EQ(project_->GetPageCount(), 3);
}

TEST_F(DetachTest, CarriedPageIsFreeOfItsCarrierForTheScope) {
  Ref<IObject> carrier = Child(page_.get(), 2);
  Ref<IPage> carried{carrier->GetCarriedPage()};
  ASSERT_NE(carried, nullptr);
  {
    // The link is cut in both directions: the carrier reports no page and the page reports no
    // owner.
    CTmpRemovePageFromObj detach(carried.get());
    Ref<IPage> now{carrier->GetCarriedPage()};
    EXPECT_EQ(now, nullptr);
    Ref<IObject> owner{carried->GetOwner()};
    EXPECT_EQ(owner, nullptr);
  }
  Ref<IPage> back{carrier->GetCarriedPage()};
  EXPECT_EQ(back.get(), carried.get());
  Ref<IObject> owner{carried->GetOwner()};
  EXPECT_EQ(owner.get(), carrier.get());
}

// This page belongs to the project but to no object. The scope object handles only the link to a
// carrier, so the page must keep its place in the project, inside the block too.
TEST_F(DetachTest, PageNoObjectCarriesPassesUnchanged) {
  {
    CTmpRemovePageFromObj detach(page_.get());
    Ref<IObject> owner{page_->GetOwner()};
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(PH::GetPePageIndex(project_.get(), page_.get()), 0);
  }
  EXPECT_EQ(project_->GetPageCount(), 1);
  EXPECT_EQ(PH::GetPePageIndex(project_.get(), page_.get()), 0);
  EXPECT_EQ(page_->GetChildCount(), 6);
  Ref<IObject> owner{page_->GetOwner()};
  EXPECT_EQ(owner, nullptr);
  { CTmpRemovePageFromObj none(nullptr); }
}

// ---- Indices ----

TEST_F(DetachTest, IndicesTakeNullsAndCountChildren) {
  Ref<IObject> object = Child(page_.get(), 5);
  int32_t count = -1;
  EXPECT_EQ(PH::GetPeObjIndex(page_.get(), object.get(), &count), 5);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(PH::GetPeSubObjIndex(page_.get(), nullptr, &count), -1);
  // With a null child the count comes out as 0, although the page has six objects. The starting -1
  // and the 6 read before show that it really is written.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(PH::GetPeObjIndex(nullptr, object.get(), &count), -1);
  EXPECT_EQ(PH::GetSubObjIndex(nullptr, object.get(), nullptr), -1);
  EXPECT_EQ(PH::GetPePageIndex(project_.get(), nullptr), -1);
  EXPECT_EQ(PH::GetPePageIndex(nullptr, page_.get()), -1);
}

}  // namespace
}  // namespace pe_prj_wrappers_test
