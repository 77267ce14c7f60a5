// Draws a picture as the PC's colour screen showed it: the 8x16 code page 437 font and the
// sixteen standard colours, 640 by 400 pixels, through libansilove's binary-screen renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/picture/picture_tool.hpp"

namespace talvik::picture {

// Blinking cells are drawn in their visible phase (a still image cannot blink). The renderer is
// given the attributes without the blink bit: with iCE colours off it should treat bit 7 as
// blink, but it draws a blinking cell on black as a grey background.
Result<std::vector<std::uint8_t>> render_png(const Cells& cells);

}  // namespace talvik::picture
