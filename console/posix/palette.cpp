#include "console/posix/palette.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvik {

namespace {

// The PC's colours by the terminal's numbering: ANSI colour n is PC colour n with bits 0 and
// 2 swapped (1 is red there, blue on the PC).
constexpr std::array<std::uint32_t, 16> pc_rgb_by_ansi = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

void append_setting(std::string& out, int n, const std::string& spec) {
  out += "\x1b]4;";
  out += std::to_string(n);
  out += ';';
  out += spec;
  out += "\x1b\\";
}

}  // namespace

std::string palette_queries() {
  std::string out;
  for (int n = 0; n < 16; ++n) append_setting(out, n, "?");
  return out;
}

bool palette_complete(const PaletteReport& report) {
  return std::none_of(report.begin(), report.end(), [](const std::string& s) { return s.empty(); });
}

std::string pc_palette_setting() {
  std::string out;
  for (int n = 0; n < 16; ++n) {
    const std::uint32_t c = pc_rgb_by_ansi[static_cast<std::size_t>(n)];
    char spec[16];
    std::snprintf(spec, sizeof spec, "rgb:%02x/%02x/%02x", static_cast<unsigned>(c >> 16),
                  static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>(c & 0xFF));
    append_setting(out, n, spec);
  }
  return out;
}

std::string palette_setting(const PaletteReport& report) {
  std::string out;
  for (int n = 0; n < 16; ++n) {
    const std::string& spec = report[static_cast<std::size_t>(n)];
    if (!spec.empty()) append_setting(out, n, spec);
  }
  return out;
}

}  // namespace talvik
