#include "colourmakeup/ZfmHandle.h"

#include <gtest/gtest.h>

TEST(ZfmHandleTest, Placeholder) {}
