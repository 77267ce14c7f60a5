#include "console/pc_colour.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik::pc_colour {
namespace {

TEST(PcColour, TheOrderIsItsOwnInverseAndSwapsRedAndBlue) {
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(pc_of(ansi_of(pc)), pc & 7) << pc;
  EXPECT_EQ(ansi_of(1), 4);   // blue
  EXPECT_EQ(ansi_of(4), 1);   // red
  EXPECT_EQ(ansi_of(14), 3);  // yellow
  EXPECT_EQ(vga_rgb[6], 0xAA5500u);  // brown, not dark yellow
}

TEST(PcColour, EachStyleSpellsTheAttributeItsWay) {
  struct Case {
    std::uint8_t attr;
    SgrStyle style;
    std::string sgr;
  } cases[] = {
      {0x07, {}, "\x1b[0;37;40m"},
      {0x1E, {}, "\x1b[0;93;44m"},
      {0x8C, {}, "\x1b[0;5;91;40m"},
      {0x8C, {.blink_last = true}, "\x1b[0;91;40;5m"},
      {0x1E, {.bold_for_bright = true}, "\x1b[0;1;33;44m"},
      {0xCF, {.bold_for_bright = true}, "\x1b[0;1;5;37;41m"},
      {0x71, {.bold_for_bright = true}, "\x1b[0;34;47m"},
      {0x9E, {.truecolor = true}, "\x1b[0;5;38;2;255;255;85;48;2;0;0;170m"},
  };
  for (const Case& c : cases) EXPECT_EQ(sgr(c.attr, c.style), c.sgr) << int(c.attr);
}

}  // namespace
}  // namespace talvik::pc_colour
