#include <gtest/gtest.h>

#include "platform/lumo/Lumo.h"

TEST(LumoPicture, Placeholder) { EXPECT_NE(lumoIOLoadPlugs(), nullptr); }
