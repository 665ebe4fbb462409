/*
 * Checks the clipboard functions against a provider that records what reaches it, and without one.
 */
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

struct Recorder : ClipboardProvider {
  std::optional<std::wstring> text;
  std::vector<ClipboardPicture> pictures;
  bool SetText(const std::wstring& t) override {
    text = t;
    return true;
  }
  bool SetPicture(const ClipboardPicture& p) override {
    pictures.push_back(p);
    return true;
  }
  std::optional<std::wstring> GetText() override { return text; }
};

TEST(ClipboardTest, WithoutProviderEveryCallFails) {
  SetClipboardProvider(nullptr);
  EXPECT_FALSE(SetClipboardText(L"x"));
  EXPECT_FALSE(SetClipboardPicture(ClipboardPicture{1, 1, {0xFF000000u}}));
  EXPECT_FALSE(GetClipboardText().has_value());
}

TEST(ClipboardTest, ThePictureMustHoldItsPixelsBeforeTheProviderSeesIt) {
  auto recorder = std::make_shared<Recorder>();
  SetClipboardProvider(recorder);
  // A 2 by 2 picture needs 4 pixels and has 3; the next has no width. Only the 2 by 1 picture with
  // 2 pixels passes, so the recorder holds one picture.
  EXPECT_FALSE(SetClipboardPicture(ClipboardPicture{2, 2, {1, 2, 3}}));
  EXPECT_FALSE(SetClipboardPicture(ClipboardPicture{0, 2, {}}));
  EXPECT_TRUE(SetClipboardPicture(ClipboardPicture{2, 1, {1, 2}}));
  ASSERT_EQ(recorder->pictures.size(), 1u);
  EXPECT_EQ(recorder->pictures[0].pixels, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(SetClipboardText(L"ab"));
  EXPECT_EQ(GetClipboardText(), L"ab");
  // The provider outlives the test unless it is taken out, and later tests would reach this
  // recorder.
  SetClipboardProvider(nullptr);
}

}  // namespace
}  // namespace zx
