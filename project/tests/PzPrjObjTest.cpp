/*
 * Checks the wrappers that CreatePz4PrjObj puts around engine objects: which kind an object
 * becomes, what counts as a photo, how groups, parents and texts answer, and how named properties
 * are kept in an object's user data. Each fixture test opens the kKinds document afresh, finds an
 * engine object by ID and questions the wrapper made for it. The property tests also read and
 * write the user data directly, so they compare the stored bytes as well as the wrapper's answers.
 * Wrappers are held in Ref, while the pointers from Find are only borrowed and are not released
 * here.
 */
#include "project/PzPrjObj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Text.h"
#include "project/PeHelper.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "util/IniTools.h"

namespace {

using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using PubVorPE::tagPEBlob;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;

// Objects by ID: layers on photos, a text, groups, carriers.
const char* kKinds = R"(<vortalpe version="1">
  <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="GROUP"><object id="g1" flag="1"/><object id="g2"/><object id="g3"/></object>
    <object id="BG"><layer kind="200"/><mask kind="400"/></object>
    <object id="bgSpread" flag="1"><layer kind="200"/><mask kind="400"/></object>
    <object id="cl" flag="1"><layer kind="200"/></object>
    <object id="ri" flag="1"><layer kind="200"/></object>
    <object id="st" flag="1"><layer kind="200"/></object>
    <object id="words" flag="1"><layer kind="201"><text>ab</text></layer></object>
    <object id="photo" flag="1"><layer kind="200"/></object>
    <object id="sp" flag="1"><layer kind="200"/></object>
    <object id="br" flag="1"><layer kind="200"/></object>
    <object id="ab2frX" flag="1"><layer kind="200"/></object>
    <object id="dc-bg-x" flag="1"><layer kind="200"/></object>
    <object id="hidden" flag="1" visible="0"><layer kind="200"/></object>
    <object id="unflagged"><layer kind="200"/></object>
    <object id="bare" flag="1"/>
    <object id="foreground"><page id="fp" width="1000" height="1000" rect="0,0,1000,1000"><object id="infg"/></page></object>
    <object id="holder"><page id="hp" width="1000" height="1000" rect="0,0,1000,1000"><object id="inholder"/></page></object>
  </page>
  <page id="p2" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="group"><object id="only"/></object>
  </page>
</vortalpe>)";

// Gives the tests one open document and its first page. The second page is not kept, so a test
// that needs it fetches it itself.
class PzPrjObjTest : public EngineTest {
 protected:
  // A failed assertion in SetUp makes gtest skip the test body, so no test runs with an empty
  // page_.
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenXml(kKinds);
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
  }
  // The search also reaches nested objects, such as g1 inside GROUP and infg on the page that
  // foreground carries. A miss is reported with the ID but does not stop the test: null is
  // returned and passed on.
  IObject* Find(const char* id) {
    IObject* object = PH::FindSubObjInElementByID(page_.get(), id);
    EXPECT_NE(object, nullptr) << id;
    return object;
  }
  Ref<IPzPrjObjBase> Wrap(const char* id, int parentTest = 0) {
    return Ref<IPzPrjObjBase>(CreatePz4PrjObj(Find(id), parentTest));
  }

  // Declared before page_, because members are destroyed in reverse order and the page should be
  // let go before its project.
  Ref<IProject> project_;
  Ref<IPage> page_;
};

// The ID alone does not decide: "words" becomes a text through its layer of kind 201, and GROUP
// needs its children. Picture is what is left when no other test matches, which is why g1, an
// object without a layer, ends there when it is judged by itself.
TEST_F(PzPrjObjTest, DispatchChoosesTheKind) {
  const struct {
    const char* id;
    int32_t kind;
  } cases[] = {{"GROUP", kPrjObjGroup}, {"BG", kPrjObjBg},
               {"bgSpread", kPrjObjBackground}, {"cl", kPrjObjClipArt}, {"ri", kPrjObjRi},
               {"st", kPrjObjSt}, {"words", kPrjObjText}, {"photo", kPrjObjPicture},
               {"ab2frX", kPrjObjFrame}, {"g1", kPrjObjPicture}};
  for (const auto& c : cases) {
    Ref<IPzPrjObjBase> object = Wrap(c.id);
    ASSERT_NE(object, nullptr) << c.id;
    EXPECT_EQ(object->GetObjKind(), c.kind) << c.id;
    EXPECT_EQ(object->GetPeObj(), Find(c.id)) << c.id;
  }
  // A group of one falls through to the later tests.
  Ref<IPage> second(project_->GetPage(1));
  // Looked up directly because Find searches only the first page. This group holds a single child,
  // so it ends as a picture, while GROUP with its three children became a group.
  Ref<IPzPrjObjBase> single(CreatePz4PrjObj(PH::FindSubObjInElementByID(second.get(), "group"), 0));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->GetObjKind(), kPrjObjPicture);
  EXPECT_EQ(CreatePz4PrjObj(nullptr, 1), nullptr);
  EXPECT_EQ(CreatePz4PrjObjNoLogic(nullptr), nullptr);
  // The variant without logic skips the dispatch, so the same GROUP gets the generic picture
  // wrapper.
  Ref<IPzPrjObjBase> plain(CreatePz4PrjObjNoLogic(Find("GROUP")));
  EXPECT_EQ(plain->GetObjKind(), kPrjObjPicture);
  // With the parent test a child of a group is judged by its root.
  Ref<IPzPrjObjBase> viaRoot = Wrap("g1", 1);
  EXPECT_EQ(viaRoot->GetObjKind(), kPrjObjGroup);
  EXPECT_EQ(viaRoot->GetPeObj(), Find("GROUP"));
}

// Only "photo" passes. "hidden", "unflagged" and "bare" each lack one thing it has (visibility,
// the flag, a layer), "words" has a text layer, and the rest are ruled out by their IDs. "photo"
// passes without a layer file, unlike the background in the next test.
TEST_F(PzPrjObjTest, PhotoTest) {
  const struct {
    const char* id;
    int32_t photo;
  } cases[] = {{"photo", 1}, {"sp", 0}, {"br", 0}, {"ab2frX", 0}, {"dc-bg-x", 0}, {"words", 0},
               {"hidden", 0}, {"unflagged", 0}, {"bare", 0}, {"cl", 0}, {"ri", 0}, {"st", 0}, {"BG", 0}};
  for (const auto& c : cases) {
    // The generic object's test for the frame prefix: frames are photos of their own kind.
    Ref<IPzPrjObjBase> object =
        std::strcmp(c.id, "ab2frX") == 0 ? Ref<IPzPrjObjBase>(CreatePz4PrjObjNoLogic(Find(c.id))) : Wrap(c.id);
    EXPECT_EQ(object->IsPhotoObj(), c.photo) << c.id;
  }
  Ref<IPzPrjObjBase> dc = Wrap("dc-bg-x");
  EXPECT_EQ(dc->IsDCBgObj(), 1);
  EXPECT_EQ(dc->IsDCClObj(), 0);
}

// A background is a photo only while three things hold: it has a layer file, ObjCBType does not
// rule it out, and the file does not lie under toolbox/papers. The test breaks them one at a time.
// It creates none of the named files, so the answers rest on the stored paths.
TEST_F(PzPrjObjTest, BackgroundPhotoDependsOnFileAndProperties) {
  Ref<IPzPrjObjBase> bg = Wrap("bgSpread");
  // The cast relies on the dispatch having made bgSpread a kPrjObjBackground; on a wrapper of
  // another kind it would be undefined behaviour.
  auto* background = static_cast<IPzPrjObjBackground*>(bg.get());
  EXPECT_EQ(bg->IsPhotoObj(), 0);  // no file
  ASSERT_EQ(bg->SetLayerFileName(L"/home/u/pictures/sea.jpg"), 1);
  EXPECT_EQ(background->IsBackgroundPhoto(), 1);
  EXPECT_EQ(bg->GetImagePeObj(), Find("bgSpread"));
  EXPECT_EQ(bg->GetTransFlag5(), 0);
  EXPECT_EQ(bg->HasEditLayer(), 1);

  // The file is still the accepted one, so the 0 below comes from the property alone. Setting it
  // back to 0 afterwards leaves the path as the only reason in the paper cases.
  EXPECT_EQ(bg->SetPropInt(L"ObjCBType", 3), 1);
  EXPECT_EQ(bg->IsPhotoObj(), 0);
  EXPECT_EQ(bg->SetPropInt(L"ObjCBType", 0), 1);
  // The two spellings differ in letter case and in the kind of slash, and both must be recognised
  // as paper.
  for (const wchar_t* paper : {L"/opt/app/toolbox/papers/a.jpg", L"C:\\App\\ToolBox\\Papers\\b.jpg"}) {
    ASSERT_EQ(bg->SetLayerFileName(paper), 1);
    EXPECT_EQ(bg->IsPhotoObj(), 0) << paper;
    EXPECT_EQ(bg->GetImagePeObj(), nullptr);
    EXPECT_EQ(bg->IsDemoImage(), 0);
  }

  // For the mask it is the folder ToolBox/Cutter that counts, and the answer comes from the BG
  // wrapper, not the bgSpread one.
  Ref<IPzPrjObjBase> cutter = Wrap("BG");
  ASSERT_EQ(cutter->SetMaskFileName(L"/opt/app/ToolBox/Cutter/heart.png"), 1);
  EXPECT_EQ(static_cast<IPzPrjObjBg*>(cutter.get())->IsCutterMask(), 1);
  EXPECT_EQ(cutter->HasImageMask(), 1);
}

TEST_F(PzPrjObjTest, GroupsTextsAndParents) {
  Ref<IPzPrjObjBase> group = Wrap("GROUP");
  EXPECT_EQ(group->GetSubObjCount(), 3);
  // Valid indexes are 0 to 2 here; one past the end and a negative index both answer null.
  EXPECT_EQ(group->GetSubObj(3), nullptr);
  EXPECT_EQ(group->GetSubObj(-1), nullptr);
  // GetSubObj hands out a reference that the caller owns, so it goes into a Ref, as does the
  // result of GetParentObj below.
  Ref<IPzPrjObjBase> second(group->GetSubObj(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetPeObj(), Find("g2"));
  Ref<IPzPrjObjBase> parent(second->GetParentObj());
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->GetPeObj(), Find("GROUP"));

  Ref<IPzPrjObjBase> text = Wrap("words");
  auto* words = static_cast<IPzPrjTextObj*>(text.get());
  ASSERT_NE(words->GetPeText(), nullptr);
  // The line break is written through the engine's text, past the wrapper. GetText must drop the
  // one at the end, so a text of nothing but a line break reads as empty.
  ASSERT_NE(words->GetPeText()->SetText(L"ab\r\n"), 0);
  std::wstring out;
  EXPECT_STREQ(words->GetText(out), L"ab");
  words->GetPeText()->SetText(L"\r\n");
  EXPECT_STREQ(words->GetText(out), L"");
  EXPECT_EQ(words->SetText(L"plain"), 1);
  EXPECT_STREQ(words->GetRichText(out), L"plain");
  EXPECT_EQ(words->SetEdited(1), 1);
  EXPECT_EQ(words->IsEdited(), 1);
  std::wstring stamp;
  text->GetPropString(stamp, L"Txt_EditDate", L"");
  const zx::SystemTime now = zx::UtcTime();
  // SetEdited(1) also stamps the UTC date. The month has no leading zero, so March 2024 would
  // begin "2024-3-". Searching backwards from position 0 makes rfind a test for the beginning
  // only.
  EXPECT_EQ(stamp.rfind(std::to_wstring(now.year) + L"-" + std::to_wstring(now.month) + L"-", 0), 0u) << stamp;

  // Two objects sit on pages carried by other objects, yet differ: "foreground" does not count as
  // a parent, so infg is top level and its own root, while "holder" is both parent and root of
  // inholder.
  Ref<IPzPrjObjBase> inForeground = Wrap("infg");
  EXPECT_EQ(inForeground->GetParentObj(), nullptr);
  EXPECT_EQ(inForeground->IsTopLevel(), 1);
  Ref<IPzPrjObjBase> inHolder = Wrap("inholder");
  Ref<IPzPrjObjBase> carrier(inHolder->GetParentObj());
  ASSERT_NE(carrier, nullptr);
  EXPECT_EQ(carrier->GetPeObj(), Find("holder"));
  EXPECT_EQ(inHolder->IsTopLevel(), 0);
  EXPECT_EQ(GetRootObj(Find("inholder")), Find("holder"));
  EXPECT_EQ(GetRootObj(Find("infg")), Find("infg"));
}

// The picture is stored as 40 by 30. Orientations 6 and 8 are quarter turns and swap the sides to
// 30 by 40; 3 is a half turn and 1 no turn, so both keep them.
TEST_F(PzPrjObjTest, ImageSizeTurnsWithTheExifOrientation) {
  const auto ppm = File("p.ppm");
  imagetest::WriteQuadrantPpm(ppm, 40, 30, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
  Ref<IPzPrjObjBase> photo = Wrap("photo");
  const struct {
    int orientation;
    int32_t cx, cy;
  } cases[] = {{6, 30, 40}, {3, 40, 30}, {8, 30, 40}, {1, 40, 30}};
  for (const auto& c : cases) {
    const auto jpeg = File("o" + std::to_string(c.orientation) + ".jpg");
    ASSERT_TRUE(imagetest::Cjpeg(ppm, jpeg));
    // The # after the tag name makes ExifTool take the value as the raw number instead of a
    // description.
    imagetest::Exiftool(jpeg, {"-Orientation#=" + std::to_string(c.orientation)});
    ASSERT_EQ(photo->SetLayerFileName(jpeg.wstring().c_str()), 1);
    PubVorPE::SIZE size;
    EXPECT_NE(photo->GetImageSize(&size), 0);
    EXPECT_EQ(size.cx, c.cx) << c.orientation;
    EXPECT_EQ(size.cy, c.cy) << c.orientation;
  }
}

// ---- The property store ----

std::string UserData(IObject* object) {
  // Asking with null returns only the length, which sizes the buffer for the second call that
  // fills it. An object without user data gives length 0 and an empty string.
  std::string out(static_cast<size_t>(object->GetUserData(nullptr)), '\0');
  tagPEBlob blob;
  blob.length = static_cast<int32_t>(out.size());
  blob.data = out.data();
  object->GetUserData(&blob);
  return out;
}

// blob.data is not a pointer to const, hence the cast. Callers pass temporaries, so the bytes are
// valid only until this call returns.
void SetUserData(IObject* object, const std::string& bytes) {
  tagPEBlob blob;
  blob.length = static_cast<int32_t>(bytes.size());
  blob.data = const_cast<char*>(bytes.data());
  object->SetUserData(&blob);
}

// The user data is a header of 1068 bytes, then the INI text in UTF-16LE, then two zero bytes.
// Writing a property may change only the text and must leave foreign sections in place.
TEST_F(PzPrjObjTest, PropertiesKeepTheHeaderAndOtherSections) {
  IObject* engine = Find("photo");
  std::string header(1068, '\0');
  // Recognisable bytes at the start and in the middle, so that a header rebuilt by the write would
  // show in the comparison.
  header[0] = 0x78, header[1] = 0x56, header[2] = 0x34, header[3] = 0x12, header[500] = 0x5A;
  SetUserData(engine, header + zx::WideToUtf16Le(L"[other]\nk=v\n") + std::string(2, '\0'));

  Ref<IPzPrjObjBase> object = Wrap("photo");
  EXPECT_EQ(object->SetPropInt(L"x", 5), 1);
  const std::string stored = UserData(engine);
  // The text "[other]\nk=v\n[sec]\nx=5\n" has 8 + 4 + 6 + 4 = 22 characters, that is 44 bytes, and
  // 1068 + 44 + 2 = 1114.
  ASSERT_EQ(stored.size(), 1114u);
  EXPECT_EQ(stored.substr(0, 1068), header);
  EXPECT_EQ(stored.substr(1068), zx::WideToUtf16Le(L"[other]\nk=v\n[sec]\nx=5\n") + std::string(2, '\0'));

  // Two wrappers over one engine object read each other's writes in both directions, so neither
  // may answer from an outdated copy of its own.
  Ref<IPzPrjObjBase> second = Wrap("photo");
  EXPECT_EQ(second->GetPropInt(L"x", 0), 5);
  const unsigned char bytes[3] = {0x01, 0xAB, 0xFF};
  EXPECT_EQ(second->SetPropStruct(L"s", bytes, 3), 1);
  std::wstring text;
  // A struct is stored as lowercase hex, two digits a byte: 01 AB FF becomes "01abff".
  EXPECT_STREQ(object->GetPropString(text, L"s", L"dflt"), L"01abff");
  unsigned char back[3] = {};
  EXPECT_EQ(object->GetPropStruct(L"s", back, 3), 1);
  EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
  EXPECT_EQ(object->SetPropString(L"n", L"12ab"), 1);
  // An integer is read from the leading digits, so "12ab" gives 12; the default 7 is for a missing
  // key.
  EXPECT_EQ(object->GetPropInt(L"n", 7), 12);
  EXPECT_EQ(object->GetPropInt(L"absent", 7), 7);
  // A missing string key answers an empty text here, not the default that was passed.
  EXPECT_STREQ(object->GetPropString(text, L"absent", L"dflt"), L"");
  EXPECT_EQ(object->SetPropDouble(L"r", 0.25), 1);
  EXPECT_DOUBLE_EQ(object->GetPropDouble(L"r", 1), 0.25);
  EXPECT_EQ(object->SetLayerOriFile(L"/src/a.jpg"), 1);
  EXPECT_STREQ(object->GetLayerOriFile(text), L"/src/a.jpg");
}

TEST_F(PzPrjObjTest, AStoreWithoutUserDataStartsAFreshHeader) {
  IObject* engine = Find("bare");
  ASSERT_EQ(UserData(engine).size(), 0u);
  Ref<IPzPrjObjBase> object = Wrap("bare");
  EXPECT_EQ(object->SetPropString(L"k", L"v"), 1);
  const std::string stored = UserData(engine);
  ASSERT_GT(stored.size(), 1068u);
  uint32_t mark = 0;
  std::memcpy(&mark, stored.data(), 4);
  EXPECT_EQ(mark, 21548u);
  // Bytes 4 to 1067 are zero, and the first byte after them that is not zero is the start of the
  // text at 1068.
  EXPECT_EQ(stored.find_first_not_of('\0', 4), 1068u);
}

TEST_F(PzPrjObjTest, ATooLongTextIsRefusedAndChangesNothing) {
  Ref<IPzPrjObjBase> object = Wrap("photo");
  ASSERT_EQ(object->SetPropInt(L"x", 1), 1);
  const std::string before = UserData(Find("photo"));
  const std::wstring huge(10241, L'w');
  EXPECT_EQ(object->SetPropString(L"big", huge.c_str()), 0);
  // A refused write returns 0 and leaves the stored bytes exactly as they were, so the earlier x
  // can still be read.
  EXPECT_EQ(UserData(Find("photo")), before);
  EXPECT_EQ(object->GetPropInt(L"x", 0), 1);
  // What still fits is taken: 10,240 characters with the terminator.
  const std::wstring fits(10240 - 1 - std::wstring(L"[sec]\nx=1\nbig=\n").size(), L'w');
  // "[sec]\nx=1\nbig=\n" takes 15 characters and the terminator one, so the value has 10240 - 16 =
  // 10224 characters and fills the limit exactly.
  EXPECT_EQ(object->SetPropString(L"big", fits.c_str()), 1);
  std::wstring read;
  object->GetPropString(read, L"big", L"");
  // The read hands back 2599 of the 10224 characters, so a successful write does not promise that
  // GetPropString returns the whole value.
  EXPECT_EQ(read.size(), 2599u);
}

TEST_F(PzPrjObjTest, PropertyReadsAnswerAsTheIniToolsParse) {
  // Texts the store reads; every read must give what a parse of the same
  // text answers.
  const std::wstring texts[] = {
      L"[sec]\nk=v\n",
      L"[SEC]\r\nk=first\r\n[Sec]\r\nk=second\r\n[other]\r\nk=third",
      L"[sec]\nk=v\nk=w\nK=upper\n",
      L"noise before\n[sec]\n; k=comment\n k = spaced \n-x=dash\nk2=\nk3=\t\t\nk4=  tail",
      L"[se]\nk=no\n[secx]\nk=no\n[sec]\n",
      L"[\u017Fec]\nk=long s\n",
      L"[sec]\nab\ncd=joined\nk=",
      L"[sec]\nk=v;not a comment\n[sec\nk=inside the name]\nk=after",
      L"[sec]\n\u00E9=accent\n=empty\nk=last",
      L"[other]\nk=elsewhere\n",
      L"[sec]\nk=\U0001F600 pair\n",
  };
  // Asked of each text above: K checks letter case, "ab\ncd" a name that runs across a line break,
  // and "k = spaced " a name with an equals sign in it.
  const wchar_t* keys[] = {L"k", L"K", L"k2", L"k3", L"k4", L"ab\ncd", L"x", L"absent", L"k = spaced "};
  IObject* engine = Find("photo");
  for (const std::wstring& text : texts) {
    SetUserData(engine, std::string(1068, '\0') + zx::WideToUtf16Le(text) + std::string(2, '\0'));
    CIniTools ini;
    // Parse gets a writable pointer, so it works on a copy and the original text stays as it was
    // for the failure message.
    std::wstring parsed = text;
    ini.Parse(parsed.data());
    Ref<IPzPrjObjBase> object = Wrap("photo");
    for (const wchar_t* key : keys) {
      // The marker stays in place when Get finds nothing, which tells a missing key from one that
      // is present but empty.
      std::wstring expected = L"(none)";
      ini.Get(L"sec", key, expected);
      std::wstring read;
      object->GetPropString(read, key, L"");
      EXPECT_EQ(read, expected == L"(none)" ? L"" : expected) << testing::PrintToString(text) << " "
                                                              << testing::PrintToString(std::wstring(key));
      // A missing or empty value takes the default -7, while a value without leading digits, such
      // as "v", reads as 0.
      const int expectedInt = expected == L"(none)" || expected.empty() ? -7 : std::wcstol(expected.c_str(), nullptr, 10);
      EXPECT_EQ(object->GetPropInt(key, -7), expectedInt);
    }
  }
}

// A plain TEST without the fixture: null input must be answered with null even though no document
// was opened.
TEST(PzPrjObjWithoutEngine, NeutralAnswers) {
  Ref<IPzPrjObjBase> none(nullptr);
  EXPECT_EQ(CreatePz4PrjObj(nullptr, 0), nullptr);
  EXPECT_EQ(GetRootObj(nullptr), nullptr);
  EXPECT_EQ(QueryPeText(nullptr), nullptr);
}

}  // namespace
