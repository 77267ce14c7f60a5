// The one text screen of the run: 25 rows by 80 columns of code page 437 characters and
// attributes, a cursor whose column 81 marks a full row whose wrap is still to come, and the
// current colours. Rows 1 to 24 scroll; row 25 never does. This is the model only: a display
// (console/posix) shows it, nothing here does any output.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "console/cell.hpp"
#include "console/devices.hpp"

namespace talvik {

// How the display shows the cursor: hidden, except while a line is read (an underline in
// overwrite mode, a half-cell block in insert mode) and while an outside program runs.
enum class CursorShape : std::uint8_t { hidden, underline, half_block, outside_program };

class TextScreen {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;
  static constexpr int scroll_rows = 24;

  TextScreen();

  // --- The five operations of the application -------------------------------------------
  void clear_screen();
  void locate_cursor(int row, std::optional<int> column = std::nullopt,
                     std::source_location where = std::source_location::current());
  void set_color(int foreground, std::optional<int> background = std::nullopt,
                 std::source_location where = std::source_location::current());
  void print_text(std::string_view text, bool line_end = true);
  // Looks the name up in the current directory (case-insensitively when the exact name is
  // missing) and copies the picture into the cells.
  void load_screen_picture(std::string_view file_name,
                           std::source_location where = std::source_location::current());

  // --- Pieces shared with the line editor and the outside-program runner ------------------
  // Writes one byte with the control codes acting (as print_text does for each byte).
  void write_byte(std::uint8_t b);
  // Places one byte by the character rule: a pending wrap first, store, advance.
  void put_char(std::uint8_t b);
  void line_end();
  // Moves the cursor without the checks of locate_cursor (for the editor and for an outside
  // program's cursor); a position off the screen is pulled onto it (row 1 to 25, column 1 to
  // 81).
  void set_cursor(int row, int column);
  // Sets one cell; a position off the screen is ignored.
  void set_cell(int row, int column, Cell c);
  // The label line of row 25 (switched by Ctrl+T in the line editor): written in the current
  // colours, the cursor returning to where it was.
  void show_label_line(bool shown);
  bool label_line_shown() const { return label_line_; }
  // The printer echo: while set, every character print_text places (a tab's spaces included)
  // is also sent there, and every line end as CR LF; the bell, the cursor moves and the clear
  // send nothing. A text's bytes go in one write once the text is on the screen, so a printer
  // failure leaves the screen written. put_char, write_byte and line_end never echo: the line
  // editor sends its finished line itself.
  void set_printer_echo(Printer* printer) { echo_ = printer; }
  bool printer_echo() const { return echo_ != nullptr; }

  // --- State ----------------------------------------------------------------------------
  const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }
  std::uint8_t attribute() const { return attribute_; }
  CursorShape cursor_shape() const { return cursor_shape_; }
  void set_cursor_shape(CursorShape shape);
  // Counts every change of cells, cursor or cursor shape; a display compares it with the
  // count it last showed.
  std::uint64_t generation() const { return generation_; }

  void set_bell(Bell* bell) { bell_ = bell; }
  void set_observer(ScreenObserver* observer) { observer_ = observer; }

  // --- For tests ---------------------------------------------------------------------------
  // Row `row` as its 80 character bytes (code page 437, unchanged).
  std::string row_text(int row) const;
  // Row `row` as 80 two-digit hex attributes, no separators.
  std::string row_attributes(int row) const;

 private:
  static int index(int row, int column) { return (row - 1) * columns + (column - 1); }
  void scroll_up();
  // Counts a change and tells the observer; every public operation that may have changed
  // cells, cursor or cursor shape ends with it.
  void changed();
  void notify();
  // The steps without the bookkeeping of changed(): `echo`, when given, collects what the
  // printer echo is to receive.
  void write_one(std::uint8_t b, std::string* echo);
  void place(std::uint8_t b);
  void do_line_end();
  void fill_row(int row, std::uint8_t ch);
  void write_labels();
  void clear_cells();

  std::array<Cell, rows * columns> cells_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool label_line_ = false;
  CursorShape cursor_shape_ = CursorShape::hidden;
  std::uint64_t generation_ = 0;
  Bell* bell_ = nullptr;
  Printer* echo_ = nullptr;
  ScreenObserver* observer_ = nullptr;
};

}  // namespace talvik
