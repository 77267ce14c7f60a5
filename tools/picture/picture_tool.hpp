// The picture tool's operations as functions over bytes, so that the command line (main.cpp)
// only reads files, calls these and writes files, and the tests can run every operation,
// damaged input included, without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen_picture.hpp"
#include "tools/picture/ansi_interpreter.hpp"

namespace talvik::picture {

// Files larger than this are refused before they are read: no picture, art or screen dump
// comes anywhere near it, and a mistaken argument (a disk image, say) is not read into memory.
inline constexpr std::uintmax_t max_input_size = 16u << 20;

// A value, or what is wrong with the input it was to come from.
template <typename T>
struct Result {
  std::optional<T> value;
  std::string error;  // set when value is empty
  explicit operator bool() const { return value.has_value(); }
};

struct Warning {
  int row = 0;
  int column = 0;
  std::string message;
};

// All cells blank, white on black: what a picture is drawn over in the tool.
Cells blank_cells();

// --- Pictures ---------------------------------------------------------------------------

// The cells a picture file leaves on a blank screen. A picture that is cut short (fewer than 7
// bytes, or fewer data bytes than its length says) is refused: the program would stop with
// "Bad file mode" on it.
Result<Cells> picture_cells(std::span<const std::uint8_t> file);

// The header, the rows the picture covers and everything odd about the file, as text. `clean`
// is false when there is anything to warn of.
struct InfoReport {
  std::string text;
  bool clean = true;
};
InfoReport picture_info(std::span<const std::uint8_t> file);

// --- The bare 4,000-byte screen ("BIN") ---------------------------------------------------

// Takes a BIN screen with or without a SAUCE record (and the Ctrl+Z in front of it) behind it.
Result<Cells> bin_cells(std::span<const std::uint8_t> file);
std::vector<std::uint8_t> bin_of(const Cells& cells);

// --- ANSI ------------------------------------------------------------------------------

// The picture for a terminal: UTF-8 glyphs and SGR colours, one line per row, SGR 0 at the end
// of every row.
std::string terminal_ansi(const Cells& cells);

// A DOS ANSI art file that types back into `cells`: a clear screen, then each row from its
// first column, then Ctrl+Z and a SAUCE record. The bottom-right cell is never typed with the
// wrap on (it would scroll the DOS screen): a blank there gives the colours of the clear, any
// other cell is typed with the wrap switched off. The cursor is left at the top-left corner.
struct Sauce {
  std::string title;
  std::string author;
  std::string group;
  std::string date;  // CCYYMMDD
};
std::string dos_ansi(const Cells& cells, const Sauce& sauce);
// What dos_ansi cannot reproduce: cells holding a byte the console driver acts on (bell,
// backspace, tab, line feed, carriage return, Ctrl+Z) or NUL (a blank on the console, dropped
// by today's terminals and viewers), typed as spaces.
std::vector<Warning> dos_ansi_losses(const Cells& cells);

// --- Compiling a picture from its readable source ---------------------------------------------
//
//   # comment                      (outside the layers)
//   colour KEY FOREGROUND BACKGROUND
//                                  a one-character key for the colour layer; FOREGROUND 0-31
//                                  (16-31 blink), BACKGROUND 0-7
//   default KEY                    the colour of cells the colour layer leaves out
//   text                           followed by 25 layer lines: the characters, in UTF-8
//   colours                        followed by 25 layer lines: one colour key per cell
//
// A layer line is "|" and up to 80 cells; a "|" after the 80th cell may mark the end. Cells
// a line leaves out are spaces (text) or the default colour (colours).
Result<Cells> compile_source(std::string_view source);

// --- Where the program writes on each picture ---------------------------------------------


// The check for a picture known by its file name (any directory and letter case; "talvik.ans"
// is the title art), or nullopt for a name the program does not use.
// One place where the program writes over the picture.
struct Spot {
  int row;
  int column;
  int width;           // cells the program's text covers for certain
  std::uint8_t attr;   // the colours it is written in
  const char* what;
  bool field;          // an input field: the picture should show a box in its background
};

struct Profile {
  const char* name;
  std::vector<Spot> spots;
};

const Profile* profile_for(std::string_view name);
std::vector<std::string> profile_names();
std::vector<Warning> check_cells(const Cells& cells, const Profile& profile);

// The title art as the program meets it after typing it: besides the cells, the cursor must
// not be left on row 25 (the program would scroll the art up a row) and nothing may scroll.
std::vector<Warning> check_title_art(const AnsiScreen& screen);

// What typing the art did not do as written: escape sequences the console ignores, colour
// sequences it acted on only in part (with the parameters it skipped), and ESC bytes that
// start no sequence and so stand on the screen as their glyph.
std::vector<std::string> typing_warnings(const AnsiScreen& screen);

}  // namespace talvik::picture
