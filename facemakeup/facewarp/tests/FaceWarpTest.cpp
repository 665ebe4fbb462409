#include <gtest/gtest.h>

#include "facewarp/FaceWarp.h"

namespace {

TEST(FaceWarp, InitRefusesModesOutsideTheSix) {
  for (int32_t mode : {0, 7, -1}) {
    ZfwHandle* h = reinterpret_cast<ZfwHandle*>(0x1);
    EXPECT_EQ(ZFW_Init(nullptr, mode, &h), 2);
    EXPECT_EQ(h, reinterpret_cast<ZfwHandle*>(0x1));
  }
}

}  // namespace
