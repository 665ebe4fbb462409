// A combo's drop-down list in headless windows: opened by a press on the
// combo, driven by keys, the pointer and the wheel, closed by Escape or a
// press elsewhere.
#include "platform/Desktop.h"
#include "platform/vortal/PopupObserver.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

struct ListRecorder : PopupObserver {
  std::optional<int> Shown(const PopupInfo& info) override {
    if (info.kind == PopupKind::List) shown.push_back(info), ++open;
    return std::nullopt;
  }
  void Hidden(const PopupInfo& info) override {
    if (info.kind == PopupKind::List) --open;
  }
  std::vector<PopupInfo> shown;
  int open = 0;
};

class ComboListTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    SetDesktopFactsProvider([] {
      DesktopFacts f;
      f.screen = {0, 0, 1280, 800};
      f.workArea = {0, 0, 1280, 770};
      return f;
    });
    AddPopupObserver(&rec);
    Load(R"(<layout width="300" height="200">
      <combo name="combo" left="20" top="30" width="120" height="20" text="First"/>
      <button name="other" left="200" top="150" width="40" height="20"/>
    </layout>)", 300, 200);
    win->Move(100, 100);
    combo = Get(L"combo");
    for (const wchar_t* item : {L"First", L"Second", L"Third", L"Fourth"}) combo->ComboAdd(item);
    BindAll(L"combo", {kEvTextChanged});
  }
  void TearDown() override {
    RemovePopupObserver(&rec);
    SetDesktopFactsProvider(nullptr);
    combo.Reset();
    VortalTest::TearDown();
  }
  void Key(uint32_t vk) { ASSERT_TRUE(ReplayInputLine(win.get(), "key " + std::to_string(vk))); }
  void Open() {
    Click(60, 40);
    ASSERT_EQ(rec.open, 1);
  }
  Window* List() { return rec.shown.back().window; }
  // The middle of a row of the list, in the list window's pixels.
  intptr_t Row(int r) {
    const PopupMenuItem& item = rec.shown.back().items.at(static_cast<size_t>(r));
    return MakePointParam(item.x - rec.shown.back().x + item.width / 2, item.y - rec.shown.back().y + item.height / 2);
  }
  size_t Changes() const { return events.size(); }

  ListRecorder rec;
  Ref<Control> combo;
};

TEST_F(ComboListTest, APressOpensTheListUnderTheComboWithItsItems) {
  Open();
  const PopupInfo& p = rec.shown.back();
  EXPECT_EQ(p.menu, combo.get());
  EXPECT_EQ(std::tuple(p.x, p.y, p.width), std::tuple(120, 150, 120)) << "under the combo, as wide";
  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[2].text, L"Third");
  EXPECT_EQ(p.items[1].y - p.items[0].y, 20);
  // The current value is marked: its row is drawn in the mark colour.
  List()->Paint();
  const uint32_t marked = List()->PixelAt(10, 10), plain = List()->PixelAt(10, 30);
  EXPECT_NE(marked, plain);
  // Another press on the combo closes it.
  Click(60, 40);
  EXPECT_EQ(rec.open, 0);
  EXPECT_EQ(Changes(), 0u);
}

TEST_F(ComboListTest, ArrowsAndEnterChooseEscapeKeepsTheValue) {
  Open();
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(VK_RETURN);
  EXPECT_EQ(rec.open, 0);
  EXPECT_EQ(combo->Text(), L"Third");
  ASSERT_EQ(Changes(), 1u);
  EXPECT_EQ(events[0].id, kEvTextChanged);

  Open();
  Key(VK_UP);
  Key(VK_ESCAPE);
  EXPECT_EQ(rec.open, 0);
  EXPECT_EQ(combo->Text(), L"Third");
  EXPECT_EQ(Changes(), 1u);

  // The ends hold; choosing the value it has reports nothing.
  Open();
  for (int i = 0; i < 6; ++i) Key(VK_DOWN);
  Key(VK_END);
  Key(VK_RETURN);
  EXPECT_EQ(combo->Text(), L"Fourth");
  Open();
  Key(VK_RETURN);
  EXPECT_EQ(combo->Text(), L"Fourth");
  EXPECT_EQ(Changes(), 2u);
}

TEST_F(ComboListTest, ThePointerAndTheWheelChooseAndAPressElsewhereCloses) {
  Open();
  List()->Input(WM_MOUSEMOVE, 0, Row(1));
  List()->Input(WM_LBUTTONDOWN, MK_LBUTTON, Row(1));
  EXPECT_EQ(rec.open, 0);
  EXPECT_EQ(combo->Text(), L"Second");

  // The wheel moves the mark down from the value.
  Open();
  List()->Input(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-120)) << 16, Row(0));
  Key(VK_RETURN);
  EXPECT_EQ(combo->Text(), L"Third");

  // A press on another control closes the list, which changes nothing, and
  // the press still reaches that control.
  BindAll(L"other", {kEvClick});
  Open();
  Click(210, 160);
  EXPECT_EQ(rec.open, 0);
  EXPECT_EQ(combo->Text(), L"Third");
  EXPECT_EQ(Ids(L"other"), (std::vector<uint32_t>{kEvClick}));

  // The combo's own call opens and closes it too.
  combo->ComboDropDown(true);
  EXPECT_EQ(rec.open, 1);
  combo->ComboDropDown(false);
  EXPECT_EQ(rec.open, 0);
  EXPECT_EQ(Ids(L"combo"), (std::vector<uint32_t>{kEvTextChanged, kEvTextChanged}));
}

TEST_F(ComboListTest, AComboWithoutItemsOpensNothing) {
  combo->ComboClear();
  Click(60, 40);
  EXPECT_EQ(rec.open, 0);
  EXPECT_TRUE(rec.shown.empty());
}

}  // namespace
}  // namespace zx::vortal::test
