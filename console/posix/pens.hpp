// The pens of the renderer: the SGR (select graphic rendition) that sets an attribute byte,
// complete from 0, as each kind of terminal takes it, and the shorter change that names only
// what differs from the pen before.
#pragma once

#include <array>
#include <string>

#include "console/pc_colour.hpp"

namespace talvik {

// The complete SGR of each attribute byte: for an ANSI-BBS terminal (bold for the bright
// foregrounds, the eight colours of 30-37 and 40-47, as the PC's ANSI driver had them), with
// exact VGA colours (truecolor), or in the terminal's palette.
using SgrTable = std::array<std::string, 256>;
const SgrTable& complete_sgrs(bool ansi_bbs, bool truecolor);

// The parameters that turn pen `from` into `to` without a reset, and how many there are.
// Leaving a bright foreground also sends 22 (normal intensity): some terminals (the Linux
// console among them) show 90-97 as bold 30-37, and the bold would stay.
struct SgrChange {
  std::array<int, 4> parameters{};
  int count = 0;
};
constexpr SgrChange sgr_change(int from, int to) {
  SgrChange change;
  auto& params = change.parameters;
  int& n = change.count;
  const int fg_from = from & 0x0F, fg_to = to & 0x0F;
  if (fg_from != fg_to) {
    if (fg_to < 8 && fg_from >= 8) params[n++] = 22;
    params[n++] = (fg_to < 8 ? 30 : 90) + pc_colour::ansi_of(fg_to);
  }
  const int bg_from = (from >> 4) & 7, bg_to = (to >> 4) & 7;
  if (bg_from != bg_to) params[n++] = 40 + pc_colour::ansi_of(bg_to);
  if ((from & 0x80) != (to & 0x80)) params[n++] = (to & 0x80) ? 5 : 25;
  return change;
}

// The bytes of the change's CSI ... m.
constexpr int sgr_change_length(int from, int to) {
  const SgrChange change = sgr_change(from, to);
  int len = 2 + change.count;  // CSI, the separators and the final m
  for (int i = 0; i < change.count; ++i) {
    const int p = change.parameters[i];
    len += p >= 100 ? 3 : p >= 10 ? 2 : 1;
  }
  return len;
}

}  // namespace talvik
