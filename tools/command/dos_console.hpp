// Typing a file as the PC's console showed it, on a terminal that follows the VT rules.
//
// Art made for the PC relies on habits of its console driver that a VT terminal does not
// share: the bytes are code page 437, control bytes other than BEL, BS, TAB, LF, CR and ESC are
// glyphs, TAB writes spaces, LF only moves down, a character in column 80 wraps at once (so
// 80 characters and CR LF leave an empty row, and the bottom-right cell scrolls the screen),
// ESC[2J also homes the cursor, SGR 1 is the bright foreground until SGR 0, and ESC[s / ESC[u
// save and restore only the position. translate_dos_console turns such bytes into UTF-8 and VT
// sequences that give the same screen.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace talvik::command {

// The part of a typed file that is shown: everything before the first Ctrl+Z (0x1A). Art files
// keep a metadata record behind it.
std::string_view before_end_of_file(std::string_view data);

// The terminal bytes that show `bytes` as the PC console would, starting with the cursor in
// `start_column` (1 to 80) and the colours white on black. Escape sequences the PC console did
// not know pass unchanged; a sequence cut off by the end of the bytes is dropped.
std::string translate_dos_console(std::string_view bytes, int start_column = 1);

// The same, for a file given piece by piece: each piece's bytes can be written at once, and a
// file of any size needs no more memory than a piece. feed and finish together give exactly
// what translate_dos_console gives for all the pieces joined.
class DosConsoleStream {
 public:
  explicit DosConsoleStream(int start_column = 1);
  ~DosConsoleStream();
  DosConsoleStream(const DosConsoleStream&) = delete;
  DosConsoleStream& operator=(const DosConsoleStream&) = delete;

  std::string feed(std::string_view bytes);
  // The end of the file: a sequence it cuts off is dropped.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvik::command
