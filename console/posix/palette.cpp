#include "console/posix/palette.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "console/pc_colour.hpp"

namespace talvik {

namespace {

void append_setting(std::string& out, int n, const std::string& colour) {
  out += "\x1b]4;";
  out += std::to_string(n);
  out += ';';
  out += colour;
  out += "\x1b\\";
}

}  // namespace

std::string palette_queries() {
  // Ended by BEL: a terminal answers in the form it was asked, and rxvt-unicode ends its
  // answer to a query ended by ST with a bare ESC.
  std::string out;
  for (int n = 0; n < 16; ++n) {
    out += "\x1b]4;";
    out += std::to_string(n);
    out += ";?\a";
  }
  return out;
}

bool palette_complete(const PaletteReport& report) {
  return std::none_of(report.begin(), report.end(), [](const std::string& s) { return s.empty(); });
}

std::string pc_palette_setting() {
  std::string out;
  for (int n = 0; n < 16; ++n) {
    // The terminal's colour n is ANSI's: the PC's colour of that number with bits 0 and 2
    // swapped, bright or not.
    const int pc = pc_colour::pc_of(n) | (n & 8);
    const std::uint32_t c = pc_colour::vga_rgb[static_cast<std::size_t>(pc)];
    char colour[16];
    std::snprintf(colour, sizeof colour, "rgb:%02x/%02x/%02x", static_cast<unsigned>(c >> 16),
                  static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>(c & 0xFF));
    append_setting(out, n, colour);
  }
  return out;
}

std::string palette_setting(const PaletteReport& report) {
  std::string out;
  for (int n = 0; n < 16; ++n) {
    const std::string& colour = report[static_cast<std::size_t>(n)];
    if (!colour.empty()) append_setting(out, n, colour);
  }
  return out;
}

}  // namespace talvik
