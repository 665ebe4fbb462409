/*
 * Exercises the building blocks of the picture view one at a time: thumbnails, picture layers, the
 * view's choice of level, lookups by control name, grid items and the settings reader. Pictures
 * are mostly made in memory by one helper, so sizes, strides and row addresses can be worked out
 * by hand. The layer tests record owner notices and reference counts to show when a picture is
 * copied and when it is held. The control tests share a fixture that loads a small layout, and the
 * settings test writes and removes a real file beside the program.
 */
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/UiTestFrame.h"
#include "uilayer/ImgThumb.h"
#include "uilayer/PicLayer.h"
#include "uilayer/PlugInNames.h"
#include "uilayer/SettingsIni.h"
#include "uilayer/TemplGridItem.h"
#include "util/Pz4Dll.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"

namespace uilayer::test {
namespace {

// A packed picture: header and zeroed bottom-up rows.
std::vector<unsigned char> PackedDib(int32_t w, int32_t h, uint16_t bits) {
  // Rows are padded to whole 32-bit units. Seven pixels of 24 bits are 168 bits, (168 + 31) / 32 =
  // 6, so 24 bytes; a hundred pixels give exactly 300.
  int32_t stride = ((w * bits + 31) / 32) * 4;
  std::vector<unsigned char> dib(40 + static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  uint32_t size = 40;
  uint16_t planes = 1;
  // Header fields not written here stay zero, which in a BITMAPINFOHEADER means uncompressed rows
  // and no stated image size. The positive height marks the rows as bottom-up.
  std::memcpy(dib.data(), &size, 4);
  std::memcpy(dib.data() + 4, &w, 4);
  std::memcpy(dib.data() + 8, &h, 4);
  std::memcpy(dib.data() + 12, &planes, 2);
  std::memcpy(dib.data() + 14, &bits, 2);
  return dib;
}

// ---- Image objects ----

TEST(ImgThumbTest, ImageSizeByKind) {
  auto* t = new CPz4ImgThumbbase();
  int32_t w = -1, h = -1;
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  auto dib = PackedDib(7, 5, 24);
  // The vector keeps its bytes, hence the false. The later calls leave that argument out and pass
  // buffers from new[] that the test does not delete.
  t->SetData(dib.data(), static_cast<uint32_t>(dib.size()), kThumbPacked, false);
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 5);
  // Encoded bytes: a PNG's size from its bytes; bytes that are no picture give (0, 0).
  std::ifstream in(zx::ProgramFolder() / "ui" / "icon_info.png", std::ios::binary);
  std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(png.empty());
  auto* owned = new unsigned char[png.size()];
  std::memcpy(owned, png.data(), png.size());
  t->SetData(owned, static_cast<uint32_t>(png.size()), kThumbEncoded);
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  auto* junk = new unsigned char[64];
  std::memset(junk, 0x5a, 64);
  // The size must fall back to (0, 0) here and not keep the 32 by 32 of the PNG set before.
  t->SetData(junk, 64, kThumbEncoded);
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // A colour swatch replaces the data.
  EXPECT_EQ(t->CreateColorThumb(0x0000FF), 1);
  EXPECT_EQ(t->GetKind(), kThumbPacked);
  // The 40-byte header plus 160 rows of 160 four-byte pixels: 102440 bytes.
  EXPECT_EQ(t->GetSize(), 40u + 160u * 160u * 4u);
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 160);
  Ref<zx::vortal::Image> img = Ref<zx::vortal::Image>::Adopt(MakeEngineImage(t));
  ASSERT_TRUE(img);
  // A COLORREF has red in its low byte, while PixelAt gives red in bits 16 to 23, so 0x0000FF
  // comes back as 0xFF0000. The mask drops the top byte.
  EXPECT_EQ(img->PixelAt(80, 80) & 0xFFFFFF, 0xFF0000u);  // COLORREF red on screen
  void* unk = nullptr;
  // The successful query adds a reference that is given back through t, so the first Release
  // leaves 1 and the second ends the object.
  EXPECT_EQ(t->QueryInterface(IID_IUnknown, &unk), S_OK);
  EXPECT_EQ(t->Release(), 1u);
  EXPECT_EQ(t->Release(), 0u);
}

// ---- Picture layers ----

class Notices final : public ILayerOwner {
 public:
  void OnLayerNotice(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// A lock hands out the address of the rectangle's bottom-left pixel, because the rows are stored
// bottom-up and the lowest one comes first in memory.
TEST(PicLayerTest, LockBitsGivesTheRectanglesLowestRow) {
  Notices owner;
  auto* layer = new CPZVILayer(&owner);
  auto dib = PackedDib(100, 50, 24);
  layer->SetImage(dib.data());
  layer->SetImage(dib.data());
  // Setting the same address twice gives one notice, not two.
  EXPECT_EQ(owner.codes, (std::vector<int>{2}));
  layer->SetLevel(3);
  EXPECT_EQ(layer->GetLevelKind(), 1);
  zx::vortal::PicLockData d;
  d.left = 10;
  d.top = 20;
  d.right = 30;
  d.bottom = 40;
  ASSERT_EQ(layer->LockBits(&d), S_OK);
  EXPECT_EQ(d.stride, 300);
  EXPECT_EQ(d.bitsPerPixel, 24);
  // The layer's own copy of the rows.
  zx::vortal::PicSize size;
  layer->GetImageSize(&size);
  EXPECT_EQ(size.cx, 100);
  EXPECT_EQ(size.cy, 50);
  layer->SetLevel(2);
  EXPECT_EQ(layer->GetLevelKind(), 1);  // the reduction code
  layer->SetLevel(3);
  // The rectangle ends at 40 of 50 rows, so 10 rows of 300 bytes lie before it, and its left edge
  // adds 10 pixels of 3 bytes. Taking off 3030 gives the start of the rows, which the second lock
  // at left 0 and bottom 50 must return directly.
  unsigned char* rows = d.bits - (10 * 300 + 30);
  zx::vortal::PicLockData again;
  again.left = 0;
  again.bottom = 50;
  layer->LockBits(&again);
  EXPECT_EQ(again.bits, rows);
  layer->UnlockBits();
  layer->Release();
}

// Unlike a packed picture, an IPzDib is not copied: the layer holds a reference and gives out the
// bitmap's own rows.
TEST(PicLayerTest, ASharedPictureIsShownInPlaceAndHeldWhileInUse) {
  Notices owner;
  auto* layer = new CPZVILayer(&owner);
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(100, 50, 24);
  ASSERT_TRUE(dib);
  // Reads the count without changing it, since Release returns what is left after the AddRef is
  // undone.
  auto refs = [](IPzDib* d) {
    d->AddRef();
    return d->Release();
  };
  layer->SetImage(dib);
  layer->SetImage(dib);
  EXPECT_EQ(owner.codes, (std::vector<int>{2}));
  EXPECT_EQ(refs(dib), 2u);  // the caller's and the shown image's
  layer->SetLevel(3);
  zx::vortal::PicSize size;
  layer->GetImageSize(&size);
  EXPECT_EQ(size.cx, 100);
  EXPECT_EQ(size.cy, 50);
  zx::vortal::PicLockData d;
  d.left = 0;
  d.bottom = 50;
  ASSERT_EQ(layer->LockBits(&d), S_OK);
  EXPECT_EQ(d.bits, dib->GetBits());  // the caller's rows, not a copy
  EXPECT_EQ(d.stride, 300);
  // A new picture while the engine reads the old one: the old stays alive until unlocked.
  auto other = PackedDib(10, 10, 24);
  layer->SetImage(other.data());
  // The layer shows another picture by now, but the open lock still holds a reference. Without it
  // the engine would be reading rows that the caller could free.
  EXPECT_EQ(refs(dib), 2u);
  layer->UnlockBits();
  EXPECT_EQ(refs(dib), 1u);
  // Shown again after another picture: a new image.
  layer->SetImage(dib);
  // One notice for each change of picture: dib, other, then dib again. The repeated call at the
  // start added none.
  EXPECT_EQ(owner.codes, (std::vector<int>{2, 2, 2}));
  layer->Release();
  EXPECT_EQ(refs(dib), 1u);
  dib->Release();
}

// The fractions in box are there for the rounding test: its edges lie at 10.4, 20.6, 40.4 and
// 60.6.
constexpr char kPicXml[] = R"(<layout width="1024" height="738">
  <picview name="pic" left="0" top="0" width="400" height="300"/>
  <panel name="box" left="10.4" top="20.6" width="30" height="40">
    <button name="child" left="0" top="0" width="10" height="10"/>
  </panel>
</layout>)";

class ViewTest : public UiFrameTest {
 public:
  void SetUp() override {
    UiFrameTest::SetUp();
    Load(kPicXml);
  }
};

// The small picture stays on level 2 at the scales tried, while the large one changes to level 3
// when the scale reaches 1.0.
TEST_F(ViewTest, LevelsFollowThePictureSizeAndTheScale) {
  Ref<Control> pic = Get(L"pic");
  CPZVIView view(pic.get());
  ASSERT_TRUE(view.Source());
  auto small = PackedDib(100, 50, 24);
  view.SetImage(small.data());
  for (double s : {0.5, 1.0, 2.0}) {
    view.Source()->ChooseLevel(s);
    EXPECT_EQ(view.Source()->Layer()->Level(), 2) << "small picture at " << s;
  }
  auto large = PackedDib(1000, 800, 24);
  view.SetImage(large.data());
  zx::vortal::PicSize size;
  view.Source()->GetImageSize(&size);
  EXPECT_EQ(size.cx, 1000);
  struct Case {
    double scale;
    int level;
  };
  // 0.99 and 1.0 pin the limit: the full scale itself already belongs to level 3.
  for (Case c : {Case{0.5, 2}, Case{0.99, 2}, Case{1.0, 3}, Case{3.0, 3}}) {
    view.Source()->ChooseLevel(c.scale);
    EXPECT_EQ(view.Source()->Layer()->Level(), c.level) << c.scale;
  }
  // Through the engine's drawing object at its current scale.
  Ref<zx::vortal::PicDrawing> drawing = Ref<zx::vortal::PicDrawing>::Adopt(pic->PicDrawingObject());
  // The range comes first so that the scale of 2 lies within it.
  pic->PicSetScaleRange(0.01, 10);
  pic->PicSetScale(2);
  zx::vortal::IPicLayer* layer = view.Source()->GetLayerForView(drawing.get());
  ASSERT_TRUE(layer);
  EXPECT_EQ(view.Source()->Layer()->Level(), 3);
  // GetLayerForView returns a counted reference, which the caller has to give back.
  layer->Release();
  EXPECT_TRUE(view.Refresh());
  win->Paint();
}

// ---- Control helpers ----

TEST_F(ViewTest, HitTestRoundsTheWindowRectangle) {
  Ref<Control> box = Get(L"box");
  EXPECT_EQ(HitTestControl(10, 21, box.get()), 1);
  EXPECT_EQ(HitTestControl(9, 21, box.get()), 0);
  EXPECT_EQ(HitTestControl(39, 60, box.get()), 1);
  EXPECT_EQ(HitTestControl(40, 60, box.get()), 0);
  EXPECT_EQ(HitTestControl(10, 21, nullptr), 0);
  EXPECT_EQ(PtInControl(10, 21, box.get()), 1);
  ControlRect r;
  GetControlRect(box.get(), &r);
  // The rectangle itself is not rounded; bottom is 20.6 + 40. A null control gives zeros in place
  // of the previous values.
  EXPECT_DOUBLE_EQ(r.left, 10.4);
  EXPECT_DOUBLE_EQ(r.bottom, 60.6);
  GetControlRect(nullptr, &r);
  EXPECT_EQ(r.right, 0);
}

// Callers may name a control that a layout lacks, or pass a null root or name, without checking
// first.
TEST_F(ViewTest, ByNameHelpersIgnoreWhatIsMissing) {
  Ref<Control> root = Root();
  Ref<Control> child = Get(L"child");
  EnableControlByName(root.get(), "nothing", 0);
  EnableControlByName(nullptr, "child", 0);
  EnableControlByName(root.get(), nullptr, 0);
  EXPECT_TRUE(child->IsEnabled());
  EnableControlByName(root.get(), "child", 0);
  EXPECT_FALSE(child->IsEnabled());
  EnableControlByName(root.get(), "child", 1);
  EXPECT_TRUE(child->IsEnabled());
  ShowControlByName(root.get(), "child", 0);
  EXPECT_FALSE(child->IsVisible());
  // This helper takes a wide name, where ShowControlByName takes a narrow one, and both act on the
  // same visibility.
  ShowChildByName(root.get(), L"child", 1);
  EXPECT_TRUE(child->IsVisible());
  ShowChildByName(root.get(), L"nothing", 0);
  SetChildCheckByName(root.get(), L"child", 1);
  EXPECT_TRUE(child->IsChecked());
}

class TextItem final : public IPz4TemplGridItem {
 public:
  std::wstring GetText() override { return L"hello"; }
  int hovers = 0;
  void OnHoverChanged(int) override { ++hovers; }
};

// Both cells have a _text label, so the test looks it up through its cell. Only a has _roll, which
// makes that name unique in the window.
constexpr char kCellsXml[] = R"(<layout width="400" height="200">
  <panel name="a" left="0" top="0" width="100" height="100"><label name="_text" left="0" top="0" width="100" height="20"/><panel name="_roll" left="0" top="0" width="10" height="10" visible="false"/></panel>
  <panel name="b" left="100" top="0" width="100" height="100"><label name="_text" left="0" top="0" width="100" height="20"/></panel>
</layout>)";

TEST_F(ViewTest, AnItemBindsOneCellAtATime) {
  // SetUp has already loaded the picture layout, so its tree and window are taken down before a
  // second one is loaded.
  ui.Reset();
  win->Destroy();
  win.Reset();
  Load(kCellsXml, 400, 200);
  Ref<Control> a = Get(L"a"), b = Get(L"b");
  auto* item = new TextItem();
  item->AttachControl(a.get());
  item->UpdateContent(a.get());
  Ref<Control> aText = Ref<Control>::Adopt(a->Find(L"_text"));
  EXPECT_EQ(aText->Text(), L"hello");
  // Setting the flag is followed by UpdateVisuals, which carries it over to the cell by showing
  // _roll.
  item->SetFlag(kItemHover, true);
  item->UpdateVisuals();
  EXPECT_TRUE(Get(L"_roll")->IsVisible());
  item->AttachControl(a.get());  // the same cell: nothing changes
  EXPECT_EQ(aText->Text(), L"hello");
  // A hover notice from another control is ignored.
  zx::vortal::EventParam p;
  p.id = zx::vortal::kEvNotify;
  p.code = zx::vortal::kNotifyHover;
  item->OnControlNotify(b.get(), &p);
  EXPECT_EQ(item->hovers, 0);
  // Moving to b first cleans up a: its text is emptied and the hover flag cleared, so a cell that
  // is used again shows nothing of its former item.
  item->AttachControl(b.get());
  EXPECT_EQ(aText->Text(), L"");
  EXPECT_EQ(item->Flags() & kItemHover, 0u);
  EXPECT_EQ(item->BoundControl(), b.get());
  item->Release();
  EXPECT_EQ(b->GetKind(), zx::vortal::Kind::Panel);
}

// ---- Settings ----

void InThisProgram() {}

// The reader picks its file once, at the first read, and keeps that path even when the file is
// gone and the path lookup would answer differently.
TEST(SettingsIniTest, TheFileBoundAtTheFirstReadStays) {
  // This program is the initialised module: its own ".ini" is the settings file.
  Pz4DllInit(reinterpret_cast<HINSTANCE>(&InThisProgram), nullptr);
  std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe");
  own.replace_extension(".ini");
  {
    // The inner block closes the stream, so the text is on disk before the first read.
    std::ofstream out(own);
    out << "[View]\nZoom=7\n";
  }
  CPz4SettingsIni settings;
  // Constructing the reader binds nothing yet.
  EXPECT_EQ(std::wstring(settings.BoundFile()), L"");
  EXPECT_EQ(settings.ReadInt(L"View", L"Zoom", 1), 7);
  const std::wstring bound = settings.BoundFile();
  EXPECT_EQ(bound, own.wstring());
  std::filesystem::remove(own);
  // Without it the path answers the host's file now; the reader stays on its own.
  EXPECT_NE(CPzPath::GetUserSetFile(), bound);
  // With the file removed the default 1 comes back, not the earlier 7, so the value is not kept
  // from the first read.
  EXPECT_EQ(settings.ReadInt(L"View", L"Zoom", 1), 1);
  EXPECT_EQ(std::wstring(settings.BoundFile()), bound);
  wchar_t buffer[8];
  // The result counts the characters without the terminator; the 8 is the room in the buffer.
  EXPECT_EQ(settings.ReadString(L"View", L"Name", L"abc", buffer, 8), 3);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  // The count stays at 1 whatever is called, so releasing this reader on the stack does not delete
  // it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(settings.Release(), 1u);
  EXPECT_EQ(settings.AddRef(), 1u);
  EXPECT_DOUBLE_EQ(settings.ReadDouble(L"View", L"Scale", 1.5), 1.5);
  EXPECT_EQ(GetSettingsIni(), GetSettingsIni());
  // Undoes the module set at the top, which would otherwise stay in force for later tests in the
  // process.
  Pz4DllInit(nullptr, nullptr);
}

}  // namespace
}  // namespace uilayer::test
