#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// The menu lives in a layout of its own, as menu files do, and pops up over the main window.
const char kMenuLayout[] = R"(<layout width="200" height="200">
  <menu name="menu" width="120" background="#FF333333"><item height="20" background="#FFEEEEEE"/></menu>
</layout>)";

class MenuTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(R"(<layout width="400" height="300">
      <button name="other" left="0" top="0" width="40" height="40"/>
      <panel name="bar" left="50" top="200" width="300" height="60" margin="10,10,10,10">
        <button name="btn" left="20" top="10" width="60" height="30"/>
      </panel>
    </layout>)", 400, 300);
    LoadError err;
    menuUi = Ref<Ui>::Adopt(Ui::LoadText(kMenuLayout, "menu.xml", &err));
    ASSERT_TRUE(menuUi) << err.reason;
    Ref<Control> root = Ref<Control>::Adopt(menuUi->Root());
    menu = Ref<Control>::Adopt(root->Find(L"menu"));
    ASSERT_TRUE(menu);
    const wchar_t* texts[] = {L"First", L"Second"};
    for (int i = 0; i < 2; ++i) {
      Ref<Control> item = Ref<Control>::Adopt(menu->MenuCreateItem(L"", texts[i], texts[i], L"", 0));
      ASSERT_TRUE(item);
      item->SetItemValue(7 + i);
      item->Bind(kEvItemChosen, this, OnChosen);
      ASSERT_TRUE(menu->MenuInsertItem(item.get(), -1));
      items.push_back(item);
    }
  }
  void TearDown() override {
    menu->MenuDestroy();
    items.clear();
    menu.Reset();
    menuUi.Reset();
    VortalTest::TearDown();
  }
  static void OnChosen(void* ctx, Control* sender, EventParam* p) {
    auto* t = static_cast<MenuTest*>(ctx);
    t->chosen.push_back({sender, p->object, p->flag});
  }
  void PopUp() {
    Ref<Control> btn = Get(L"btn");
    ASSERT_TRUE(menu->MenuPopup(btn.get(), btn->Left(), btn->Top(), 1, 0));
  }
  struct Choice {
    Control* sender;
    IUnknown* object;
    intptr_t value;
  };
  Ref<Ui> menuUi;
  Ref<Control> menu;
  std::vector<Ref<Control>> items;
  std::vector<Choice> chosen;
};

TEST_F(MenuTest, PopsUpWithItsBottomLeftCornerAtThePoint) {
  PopUp();
  EXPECT_TRUE(menu->MenuIsOpen());
  double x, y, w, h;
  menu->WindowRect(&x, &y, &w, &h);
  // The anchor's parent content box starts at (60, 210); the point is (20, 10) in it.
  EXPECT_DOUBLE_EQ(x, 80);
  EXPECT_DOUBLE_EQ(y + h, 220);
  EXPECT_DOUBLE_EQ(w, 120);
  EXPECT_DOUBLE_EQ(h, 40);
  win->Paint();
  EXPECT_EQ(win->PixelAt(85, 185), 0xFFEEEEEEu);
  EXPECT_EQ(win->PixelAt(85, 222), win->PixelAt(85, 290));  // nothing below the point
}

TEST_F(MenuTest, AChoiceSendsTheItemAndItsValueAndCloses) {
  PopUp();
  Click(90, 210);  // the second item
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].sender, items[1].get());
  EXPECT_EQ(chosen[0].object, static_cast<IUnknown*>(items[1].get()));
  EXPECT_EQ(chosen[0].value, 8);
  EXPECT_FALSE(menu->MenuIsOpen());
  win->Paint();
  EXPECT_EQ(win->PixelAt(85, 185), 0xFFFFFFFFu);
}

TEST_F(MenuTest, APressOutsideClosesWithoutChoiceAndGoesOn) {
  PopUp();
  BindAll(L"other", {kEvLeftDown});
  Click(10, 10);
  EXPECT_FALSE(menu->MenuIsOpen());
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(Ids(L"other"), (std::vector<uint32_t>{kEvLeftDown}));
  // Closing by call, and removing an item.
  PopUp();
  menu->MenuClose();
  EXPECT_FALSE(menu->MenuIsOpen());
  EXPECT_TRUE(menu->MenuRemoveItem(items[0].get()));
  PopUp();
  double h;
  menu->WindowRect(nullptr, nullptr, nullptr, &h);
  EXPECT_DOUBLE_EQ(h, 20);
}

}  // namespace
}  // namespace zx::vortal::test
