// The terminal's sixteen-colour palette, borrowed for the run: asked with OSC 4 ; n ; ?, set to
// the PC's colours, and set back to exactly what the terminal reported on every way out.
#pragma once

#include <array>
#include <string>

namespace talvik {

using PaletteReport = std::array<std::string, 16>;

// The sixteen queries, OSC 4 ; n ; ? BEL for n = 0 to 15.
std::string palette_queries();
// Every colour was reported.
bool palette_complete(const PaletteReport& report);
// Sets colours 0 to 15 to the PC's, in its order (0 black, 1 red, 2 green, 3 yellow, ...).
std::string pc_palette_setting();
// Sets each colour back to what the terminal reported.
std::string palette_setting(const PaletteReport& report);

}  // namespace talvik
