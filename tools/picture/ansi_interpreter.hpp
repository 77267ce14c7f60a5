// Types an ANSI art file onto an 80x25 colour text screen the way the DOS console driver did:
// code page 437 bytes stand as they are, a character in column 80 wraps at once (on row 25 the
// whole screen scrolls at once), and typing stops at the first Ctrl+Z, so a SAUCE record after
// it is never drawn. Two things of today's BBS terminals are understood too: ICH (CSI n @) and
// doorway mode (CSI = 255 h). A pure function of the bytes: no files, no terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.hpp"

namespace talvik::picture {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;

// The 2,000 cells, row 1 first.
using Cells = std::array<Cell, screen_rows * screen_columns>;

inline Cell& cell_at(Cells& cells, int row, int column) {
  return cells[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))];
}
inline const Cell& cell_at(const Cells& cells, int row, int column) {
  return cells[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))];
}

struct AnsiScreen {
  Cells cells{};           // starts as blanks in white on black, as after a clear screen
  int row = 1;             // where the cursor was left, 1-based
  int column = 1;
  std::size_t typed = 0;   // bytes taken, up to (not including) the Ctrl+Z or the SAUCE record
  bool end_mark = false;   // typing stopped at a Ctrl+Z
  bool sauce = false;      // a SAUCE record stands at the end of the file
  int scrolled = 0;        // rows that went off the top of the screen
  // Escape sequences the console driver did not act on at all, each once, in order of first
  // appearance (at most 16 are kept; ignored_count counts all of them).
  std::vector<std::string> ignored;
  std::size_t ignored_count = 0;
  // Colour sequences (SGR) the driver acted on only in part, each with the parameters it
  // skipped: "ESC[41;97m (97)". Kept and counted as `ignored` is.
  std::vector<std::string> partly_ignored;
  std::size_t partly_ignored_count = 0;
  // ESC bytes that start no sequence (no [ follows): the driver shows them as the glyph 0x1B.
  std::size_t lone_escapes = 0;
  // Those of them still on the picture when the typing ended (the others scrolled off the top
  // or were typed over), and where the first of those stands then, 1-based (0 when none).
  std::size_t lone_escapes_shown = 0;
  int first_lone_escape_row = 0;
  int first_lone_escape_column = 0;
};

AnsiScreen interpret_ansi(std::string_view bytes);

}  // namespace talvik::picture
