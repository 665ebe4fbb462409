/*
 * Writes small XML files to disk and checks which colour words ReadColourTable puts in each list,
 * and that a failed read adds none.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/ColourTable.h"
#include "testing/Fixtures.h"

namespace {

class ColourTableTest : public zx::testing::RootedTest {};

TEST_F(ColourTableTest, ReadsListsWhateverTheirCaseAndCutsChannels) {
  const auto path = File("colortable.xml");
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // the read.
  std::ofstream(path) << R"(<?xml version="1.0" encoding="utf-8"?>
<Colours>
  <eyeshadowlist>
    <c R="1" G="2" B="3"/>
    <c R="300" G="0" B="255"/>
  </eyeshadowlist>
  <LIPSTICKLIST><c R="255" B="16"/><Other>text</Other></LIPSTICKLIST>
  <Palette><c R="9" G="9" B="9"/></Palette>
  <BlushList/>
  <IrisList><c R="0x10" G="-1" B="7"/></IrisList>
  <!-- a comment -->
</Colours>
)";
  ColourTable t;
  ASSERT_TRUE(ReadColourTable(path.wstring(), t));
  // 300 is 0x12C, cut to 0x2C in the low (red) byte.
  EXPECT_EQ(t.eyeShadow, (std::vector<uint32_t>{0x030201, 0xFF002C}));
  // Other has no attributes, yet counts as a colour: black.
  EXPECT_EQ(t.lipstick, (std::vector<uint32_t>{0x1000FF, 0x000000}));
  EXPECT_TRUE(t.blush.empty());
  // Red "0x10" gives 0; green -1 keeps its low 8 bits, 0xFF.
  EXPECT_EQ(t.iris, (std::vector<uint32_t>{0x07FF00}));
}

TEST_F(ColourTableTest, MissingOrBrokenFileLeavesListsEmpty) {
  ColourTable t;
  EXPECT_FALSE(ReadColourTable(File("none/colortable.xml").wstring(), t));
  const auto broken = File("broken.xml");
  std::ofstream(broken) << "<Colours><EyeShadowList><c R=\"1\"";
  EXPECT_FALSE(ReadColourTable(broken.wstring(), t));
  EXPECT_TRUE(t.eyeShadow.empty() && t.lipstick.empty() && t.blush.empty() && t.iris.empty());
}

}  // namespace
