// The PC's sixteen colours: their order beside ANSI's, how the VGA shows them, and the SGR
// (select graphic rendition) sequence that gives a terminal the colours of an attribute byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talvik::pc_colour {

// The PC numbers its colours blue 1, green 2, red 4; ANSI numbers them red 1, green 2, blue 4.
// The map swaps bits 0 and 2 and is its own inverse.
inline constexpr std::array<std::uint8_t, 8> ansi_order = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI number (0 to 7) of PC colour `pc`, bright or not, and the PC number of ANSI colour
// `ansi` (0 to 7).
constexpr int ansi_of(int pc) { return ansi_order[static_cast<std::size_t>(pc & 7)]; }
constexpr int pc_of(int ansi) { return ansi_order[static_cast<std::size_t>(ansi & 7)]; }

// The colours as 0xRRGGBB, as the VGA's text mode shows them.
inline constexpr std::array<std::uint32_t, 16> vga_rgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// How the sequence spells what it carries.
struct SgrStyle {
  // Colours 8 to 15 as SGR 1 (bold) with 30 to 37, as the PC's ANSI driver has them; otherwise
  // as 90 to 97.
  bool bold_for_bright = false;
  // Both colours as 38;2;R;G;B and 48;2;R;G;B from vga_rgb (bold_for_bright is then ignored).
  bool truecolor = false;
  // SGR 5 (blinking) after the colours rather than before them.
  bool blink_last = false;
};

// The SGR sequence of attribute `attr` (foreground in bits 0-3, background in 4-6, blinking in
// bit 7). It always starts with 0, so that whatever the terminal had before (bold, reverse, its
// own default colours) cannot show through: ESC [ 0 ;5 ;91 ;44 m.
std::string sgr(std::uint8_t attr, SgrStyle style = {});

}  // namespace talvik::pc_colour
