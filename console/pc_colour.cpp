#include "console/pc_colour.hpp"

namespace talvik::pc_colour {

std::string sgr(std::uint8_t attr, SgrStyle style) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 7;
  const bool blink = (attr & 0x80) != 0;
  std::string s = "\x1b[0";
  if (style.truecolor) {
    if (blink) s += ";5";
    const auto rgb = [&s](std::uint32_t c) {
      s += std::to_string(c >> 16) + ';' + std::to_string((c >> 8) & 0xFF) + ';' +
           std::to_string(c & 0xFF);
    };
    s += ";38;2;";
    rgb(vga_rgb[static_cast<std::size_t>(fg)]);
    s += ";48;2;";
    rgb(vga_rgb[static_cast<std::size_t>(bg)]);
    return s + 'm';
  }
  const bool bold = style.bold_for_bright && fg >= 8;
  if (bold) s += ";1";
  if (blink && !style.blink_last) s += ";5";
  const int fg_base = fg < 8 || style.bold_for_bright ? 30 : 90;
  s += ';' + std::to_string(fg_base + ansi_of(fg)) + ';' + std::to_string(40 + ansi_of(bg));
  if (blink && style.blink_last) s += ";5";
  return s + 'm';
}

}  // namespace talvik::pc_colour
