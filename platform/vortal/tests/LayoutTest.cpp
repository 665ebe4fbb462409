/*
 * Checks layout geometry by loading small XML layouts into a window and comparing the resulting
 * positions and sizes. The tests share one pattern: Load builds the window and its controls, Get
 * looks a control up by name, and a change such as a resize, a new size or an inserted child is
 * followed by reading the geometry again. Where events matter, BindAll comes after Load, since it
 * needs the named control, and before the change, so that the event list holds only what the
 * change sent. Expected numbers are in layout units unless a test converts them to window pixels.
 */
#include <cmath>

#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// One layout serves several tests, so a changed number here moves the boxes in ExpectBoxes and the
// literals in other tests. The button lands at 10 + 5 + 5 = 20 across and 20 + 5 + 5 = 30 down:
// panel, margin, own offset. The hidden s2 takes neither height nor spacing, so s3 starts at 10 +
// 20 + 2 = 32. The grid's fixed column leaves 300 - 100 = 200, split 1 to 3 into 50 and 150.
const char kAcceptance[] = R"(<layout width="300" height="200">
  <panel name="panel" left="10" top="20" width="100" height="50" margin="5,5,5,5">
    <button name="button" left="5" top="5" width="40" height="20"/>
  </panel>
  <stack name="stack" left="150" top="10" width="120" height="150" spacing="2">
    <label name="s1" height="20"/>
    <label name="s2" height="25" visible="0"/>
    <label name="s3" height="30"/>
  </stack>
  <gridpanel name="grid" left="0" top="100" width="300" height="40" columns="100,1*,3*">
    <panel name="c0" column="0"/><panel name="c1" column="1"/><panel name="c2" column="2"/>
  </gridpanel>
  <panel name="wide" left="10" top="150" width="100" height="20" anchor="lr"/>
</layout>)";

// Expected rectangle of a named control, relative to the window and before scaling.
struct Box { const wchar_t* name; double x, y, w, h; };

class LayoutTest : public VortalTest {
 protected:
  // Compares each control's window rectangle, converted to pixels, with the table times s. A
  // failed ASSERT here leaves only this helper; the calling test goes on.
  void ExpectBoxes(double s) {
    const Box boxes[] = {{L"button", 20, 30, 40, 20}, {L"s1", 150, 10, 120, 20}, {L"s3", 150, 32, 120, 30},
                         {L"c0", 0, 100, 100, 40},    {L"c1", 100, 100, 50, 40}, {L"c2", 150, 100, 150, 40}};
    for (const Box& b : boxes) {
      Ref<Control> c = Get(b.name);
      ASSERT_TRUE(c) << WideToUtf8(b.name);
      double x, y, w, h;
      c->WindowRect(&x, &y, &w, &h);
      win->LayoutToWindow(&x, &y);
      // Sizes go through the same conversion as positions, which works because it is a pure
      // multiplication with no offset.
      win->LayoutToWindow(&w, &h);
      EXPECT_DOUBLE_EQ(x, b.x * s) << WideToUtf8(b.name);
      EXPECT_DOUBLE_EQ(y, b.y * s) << WideToUtf8(b.name);
      EXPECT_DOUBLE_EQ(w, b.w * s) << WideToUtf8(b.name);
      EXPECT_DOUBLE_EQ(h, b.h * s) << WideToUtf8(b.name);
    }
  }
};

TEST_F(LayoutTest, PlacesPanelsStacksAndGridCells) {
  Load(kAcceptance, 300, 200);
  ExpectBoxes(1);
  EXPECT_DOUBLE_EQ(Get(L"button")->Left(), 5);  // in the parent's content box
}

TEST_F(LayoutTest, ScaleMultipliesEveryNumber) {
  // 600 x 400 pixels at scale 2 is the declared 300 x 200 in layout units, so scaling alone is
  // tested, without anchors stretching anything.
  Load(kAcceptance, 600, 400, 2);
  ExpectBoxes(2);
  int w = 0, h = 0;
  // MeasuredSize answers in window pixels: 40 x 20 at scale 2 gives 80 x 40.
  Get(L"button")->MeasuredSize(&w, &h);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 40);
}

TEST_F(LayoutTest, ResizeStretchesAnchoredChildAndNotifies) {
  Load(kAcceptance, 300, 200);
  BindAll(L"wide", {kEvNotify});
  win->Resize(400, 200);
  // Anchored left and right, "wide" keeps 10 on the left and 300 - 10 - 100 = 190 on the right, so
  // at 400 it is 400 - 10 - 190 = 200 wide. Its position stays, hence the single width event.
  EXPECT_DOUBLE_EQ(Get(L"wide")->Width(), 200);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kNotifyWidth);
}

// Opening a window small must give the same result as opening it at the declared size and
// shrinking it. "corner" is declared 400 - 350 - 40 = 10 from the right and 240 - 200 - 30 = 10
// from the bottom, so at 300 x 200 it sits at 250, 160.
TEST_F(LayoutTest, AnchoredDistancesComeFromTheDeclaredSizeWhateverSizeTheWindowOpensAt) {
  const char* xml = R"(<layout width="400" height="240">
    <panel name="box" left="10" top="20" width="200" height="100" margin="5,5,5,5">
      <panel name="inner" left="0" top="0" width="150" height="50" anchor="ltrb"/>
    </panel>
    <panel name="wide" left="10" top="130" width="380" height="100" anchor="ltrb"/>
    <panel name="corner" left="350" top="200" width="40" height="30" anchor="rb"/>
  </layout>)";
  auto rects = [&] {
    std::vector<double> out;
    // The order of names matters: four numbers go in for each, and the last check takes the first
    // eight as "wide" and "corner".
    for (const wchar_t* name : {L"wide", L"corner", L"inner"}) {
      double x, y, w, h;
      Get(name)->WindowRect(&x, &y, &w, &h);
      out.insert(out.end(), {x, y, w, h});
    }
    return out;
  };
  Load(xml, 300, 200);  // opened smaller than declared
  const auto opened = rects();
  Load(xml, 400, 240);  // opened at the declared size, then resized
  win->Resize(300, 200);
  EXPECT_EQ(rects(), opened);
  // At 300 x 200 "wide" keeps 10 on each side and 10 below.
  EXPECT_EQ(std::vector<double>(opened.begin(), opened.begin() + 8),
            (std::vector<double>{10, 130, 280, 60, 250, 160, 40, 30}));
}

TEST_F(LayoutTest, ShowingHiddenStackChildMovesNextAndSendsTopChanged) {
  Load(kAcceptance, 300, 200);
  BindAll(L"s3", {kEvNotify});
  Get(L"s2")->Show();
  // The shown s2 now adds its own height and one more spacing, moving s3 from 22 to 49 in the
  // stack's content box.
  EXPECT_DOUBLE_EQ(Get(L"s3")->Top(), 20 + 2 + 25 + 2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kNotifyTop);
}

TEST_F(LayoutTest, ARowAlignedRightOrCentredMovesItsShownChildrenTogether) {
  struct Case {
    const char* align;
    double first;  // where the first shown child starts
  };
  // The shown children form a run of 30 + 10 + 30 = 70; the hidden one adds neither width nor
  // spacing. Within the 200 wide row at 10, the run starts at 10, 140 or 75, and "b" always
  // follows 40 after "a".
  for (const Case& c : {Case{"left", 10}, Case{"right", 10 + 200 - 70}, Case{"center", 10 + (200 - 70) / 2.0}}) {
    Load(std::string(R"(<layout width="300" height="100"><stack name="row" left="10" top="10" width="200" height="30"
        orientation="h" spacing="10" align=")") + c.align + R"(">
        <button name="a" width="30"/><button name="hidden" width="50" visible="0"/><button name="b" width="30"/>
      </stack></layout>)",
         300, 100);
    double ax, ay, aw, ah, bx, by, bw, bh;
    Get(L"a")->WindowRect(&ax, &ay, &aw, &ah);
    Get(L"b")->WindowRect(&bx, &by, &bw, &bh);
    EXPECT_DOUBLE_EQ(ax, c.first) << c.align;
    EXPECT_DOUBLE_EQ(bx, c.first + 40) << c.align;
    win->Destroy();
  }
}

TEST_F(LayoutTest, SizeSetSettlesBeforeReturning) {
  Load(kAcceptance, 300, 200);
  BindAll(L"button", {kEvNotify, kEvLaidOut});
  Get(L"button")->SetWidth(60);
  // No geometry query in between: the set itself sent them.
  ASSERT_EQ(events.size(), 2u);
  // The order is part of the check: the width notification comes before the laid-out event.
  EXPECT_EQ(events[0].code, kNotifyWidth);
  EXPECT_EQ(events[1].id, kEvLaidOut);
}

TEST_F(LayoutTest, GridTrackRecordsAndShareZeroHides) {
  Load(kAcceptance, 300, 200);
  Ref<Control> g = Get(L"grid");
  TrackRecord r;
  ASSERT_TRUE(g->GetColumn(2, &r));
  EXPECT_EQ(r.unit, kTrackShare);
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(r.size, 16u);
  // With a share of 0, c1 drops out of the division and c2 gets the whole 200 left beside the
  // fixed column.
  g->SetColumn(1, TrackRecord{16, kTrackShare, 0});
  EXPECT_DOUBLE_EQ(Get(L"c1")->Width(), 0);
  EXPECT_DOUBLE_EQ(Get(L"c2")->Width(), 200);
  EXPECT_FALSE(g->GetColumn(3, &r));
}

TEST_F(LayoutTest, TreeOperations) {
  Load(kAcceptance, 300, 200);
  Ref<Control> panel = Get(L"panel");
  // The clone brings its children along and starts without a parent, which is why it can be
  // inserted below. Adopt takes over the reference that Clone, Find and ChildAt hand back.
  Ref<Control> copy = Ref<Control>::Adopt(panel->Clone());
  bool found = false;
  Ref<Control> inner = Ref<Control>::Adopt(copy->Find(L"button", &found));
  EXPECT_TRUE(found);
  EXPECT_TRUE(inner->IsChildOf(copy.get()));
  EXPECT_FALSE(inner->IsChildOf(panel.get()));
  Ref<Control> stack = Get(L"stack");
  ASSERT_TRUE(stack->InsertChild(copy.get(), 0));
  EXPECT_FALSE(stack->InsertChild(copy.get(), 0));  // already has a parent
  EXPECT_DOUBLE_EQ(Get(L"s1")->Top(), 50 + 2);
  // First in document order: the original panel's button comes before the stack's copy.
  EXPECT_EQ(Get(L"button").get(), Ref<Control>::Adopt(panel->ChildAt(0)).get());
  ASSERT_TRUE(stack->RemoveChild(copy.get()));
  EXPECT_EQ(copy->Parent(), nullptr);
  EXPECT_DOUBLE_EQ(Get(L"s1")->Top(), 0);
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  // Set to true first, so the check proves that a failed Find writes false.
  found = true;
  EXPECT_FALSE(Ref<Control>::Adopt(root->Find(L"nothing", &found)));
  EXPECT_FALSE(found);
}

TEST_F(LayoutTest, InsertUiAsChild) {
  Load(kAcceptance, 300, 200);
  Ref<Ui> other = Ref<Ui>::Adopt(Ui::LoadText(R"(<layout width="50" height="10"><label name="x" width="50" height="10"/></layout>)", "o.xml"));
  ASSERT_TRUE(other);
  Ref<Control> stack = Get(L"stack");
  ASSERT_TRUE(stack->InsertUi(other.get(), -1));
  EXPECT_TRUE(Get(L"x"));
  // The inserted layout arrives as a single child beside the stack's three, the hidden one
  // included.
  EXPECT_EQ(stack->ChildCount(), 4u);
}

TEST_F(LayoutTest, InsertedLayoutFillsItsContainerWithItsDeclaredDistances) {
  // The container is smaller or larger than the inserted layout says, and
  // later resized; right and bottom anchored controls keep the distances the
  // layout declares.
  const char* inserted = R"(<layout width="200" height="100">
    <panel name="side" left="150" top="0" width="50" height="100" anchor="trb"/>
    <panel name="foot" left="0" top="80" width="150" height="20" anchor="lrb"/>
  </layout>)";
  struct Case { double holderW, holderH, resizeW, resizeH; };
  // Grows after insertion, shrinks after insertion, and a container that matches the declared size
  // throughout.
  for (const Case& c : {Case{140, 70, 260, 90}, Case{280, 150, 120, 60}, Case{200, 100, 200, 100}}) {
    SCOPED_TRACE(::testing::Message() << c.holderW << "x" << c.holderH);
    if (win) win->Destroy();
    Load(R"(<layout width="400" height="300"><panel name="holder" left="0" top="0" width="200" height="100"/></layout>)",
         400, 300);
    Ref<Control> holder = Get(L"holder");
    holder->SetWidth(c.holderW);
    holder->SetHeight(c.holderH);
    Ref<Ui> other = Ref<Ui>::Adopt(Ui::LoadText(inserted, "i.xml"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(holder->InsertUi(other.get()));
    // The first pass checks the geometry right after insertion, the second after the holder is
    // resized. For a 140 x 70 holder, "side" starts at 140 - 50 = 90 and "foot" at 70 - 20 = 50,
    // being 140 - 50 = 90 wide.
    for (double pass = 0; pass < 2; ++pass) {
      const double w = pass ? c.resizeW : c.holderW, h = pass ? c.resizeH : c.holderH;
      if (pass) {
        holder->SetWidth(w);
        holder->SetHeight(h);
      }
      Ref<Control> root = Ref<Control>::Adopt(other->Root());
      EXPECT_DOUBLE_EQ(root->Width(), w);
      EXPECT_DOUBLE_EQ(root->Height(), h);
      Ref<Control> side = Get(L"side"), foot = Get(L"foot");
      EXPECT_DOUBLE_EQ(side->Left(), w - 50);
      EXPECT_DOUBLE_EQ(side->Height(), h);
      EXPECT_DOUBLE_EQ(foot->Top(), h - 20);
      EXPECT_DOUBLE_EQ(foot->Width(), w - 50);
    }
    // A size set by the caller stands, as for any stretched control.
    Ref<Control> root = Ref<Control>::Adopt(other->Root());
    root->SetWidth(90);
    // The extra 30 makes this a real change of width in each case, since the holder is already at
    // resizeW. "side" follows the root's fixed 90, giving 90 - 50 = 40.
    holder->SetWidth(c.resizeW + 30);
    EXPECT_DOUBLE_EQ(root->Width(), 90);
    EXPECT_DOUBLE_EQ(Get(L"side")->Left(), 40);
  }
}

TEST_F(LayoutTest, TextGetterAndMeasure) {
  Load(R"(<layout width="200" height="50"><label name="t" width="10" height="10" autosize="wh" text="Hello"/></layout>)", 200, 50);
  Ref<Control> t = Get(L"t");
  // Without a buffer the call returns the full length, not counting the terminator. With room for
  // 4 it copies 3 characters and the terminator.
  EXPECT_EQ(t->GetText(nullptr, 0), 5u);
  wchar_t buf[4];
  EXPECT_EQ(t->GetText(buf, 4), 3u);
  EXPECT_STREQ(buf, L"Hel");
  int w1, h1, w2, h2;
  // A null text measures the control's own text; the second argument is the scale. Doubling the
  // scale need not double the width exactly, so the comparison allows 3.
  t->MeasureText(nullptr, 1, &w1, &h1);
  t->MeasureText(nullptr, 2, &w2, &h2);
  EXPECT_GT(w1, 10);
  EXPECT_NEAR(w2, 2 * w1, 3);
  EXPECT_DOUBLE_EQ(t->Width(), w1);  // autosized
  t->SetText(L"Hello, world");
  EXPECT_GT(t->Width(), w1);
  int cw, ch;
  t->MeasureText(L"宋体文字", 1, &cw, &ch);
  EXPECT_GT(cw, 20);
}

}  // namespace
}  // namespace zx::vortal::test
