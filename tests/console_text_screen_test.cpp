// The text screen model: the character rule with its pending wrap, line ends and scrolling,
// the control codes, the moving of a text that does not fit, the checks of locate_cursor and
// set_color, the label line, the printer echo and the change bookkeeping.
#include "console/text_screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/error.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

class CountingObserver : public ScreenObserver {
 public:
  void screen_changed() override { ++calls; }
  int calls = 0;
};

// A screen filled with '.' in attribute 0x07, so that every cell an operation writes shows.
class TextScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_with_dots(screen_);
    screen_.set_bell(&bell_);
  }

  static void fill_with_dots(TextScreen& s) {
    for (int r = 1; r <= TextScreen::rows; ++r) {
      for (int c = 1; c <= TextScreen::columns; ++c) s.set_cell(r, c, Cell{'.', 0x07});
    }
  }

  static std::string dots() { return std::string(80, '.'); }
  // A row of attributes, all `hex`.
  static std::string all(std::string_view hex) {
    std::string row;
    for (int i = 0; i < 80; ++i) row += hex;
    return row;
  }
  // 80 columns: `text` at `column` over dots.
  static std::string dots_with(int column, std::string_view text) {
    std::string row = dots();
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
  }

  void expect_cursor(int row, int column) const {
    EXPECT_EQ(screen_.cursor_row(), row);
    EXPECT_EQ(screen_.cursor_column(), column);
  }

  TextScreen screen_;
  RecordingBell bell_;
};

std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

// --- print_text -------------------------------------------------------------------------------

struct PrintCase {
  const char* name;
  int row, column;  // cursor before
  std::string text;
  bool line_end;
  std::vector<std::pair<int, std::string>> rows;  // expected rows that are not all dots
  int end_row, end_column;
};

TEST_F(TextScreenTest, PrintTextPlacesTextAndMovesWhatDoesNotFit) {
  const std::string t80 = letters(80), t81 = letters(81), t64 = letters(64), t65 = letters(65);
  const std::vector<PrintCase> cases = {
      {"80 from column 1 fills the row, no empty row after", 5, 1, t80, true, {{5, t80}}, 6, 1},
      {"80 without line end leaves the wrap pending", 5, 1, t80, false, {{5, t80}}, 5, 81},
      {"81 from column 1 wraps its last character", 5, 1, t81, true,
       {{5, t80}, {6, dots_with(1, "C")}}, 7, 1},
      {"64 at column 17 fills the rest of the row", 10, 17, t64, true,
       {{10, dots_with(17, t64)}}, 11, 1},
      {"65 at column 17 starts on the next row", 10, 17, t65, true,
       {{11, dots_with(1, t65)}}, 12, 1},
      {"a text longer than 80 from mid-row starts at column 1 and wraps", 3, 40, t81, false,
       {{4, t80}, {5, dots_with(1, "C")}}, 5, 2},
      {"empty text with line end is a bare line end", 7, 33, "", true, {}, 8, 1},
      {"empty text without line end does nothing", 7, 33, "", false, {}, 7, 33},
      {"empty text at the pending wrap makes no wrap", 7, 81, "", false, {}, 7, 81},
      {"a text at the pending wrap goes to the next row", 7, 81, "AB", false,
       {{8, dots_with(1, "AB")}}, 8, 3},
      {"line end at the pending wrap moves one row only", 7, 81, "", true, {}, 8, 1},
      {"a fitting text ending at column 80", 2, 79, "XY", false, {{2, dots_with(79, "XY")}},
       2, 81},
      {"a text one too long for the rest moves", 2, 79, "XYZ", false,
       {{3, dots_with(1, "XYZ")}}, 3, 4},
      {"a control code counts towards the length", 2, 79, "X\x07Z", false,
       {{3, dots_with(1, "XZ")}}, 3, 3},
      {"row 25 is written like any other", 25, 1, "last", false, {{25, dots_with(1, "last")}},
       25, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill_with_dots(screen_);
    screen_.set_cursor(c.row, c.column);
    screen_.print_text(c.text, c.line_end);
    for (int r = 1; r <= TextScreen::rows; ++r) {
      std::string expected = dots();
      for (const auto& [row, text] : c.rows) {
        if (row == r) expected = text;
      }
      EXPECT_EQ(screen_.row_text(r), expected) << "row " << r;
    }
    expect_cursor(c.end_row, c.end_column);
  }
}

TEST_F(TextScreenTest, PrintTextWritesTheCurrentAttribute) {
  screen_.set_color(28, 5);
  screen_.locate_cursor(3, 10);
  screen_.print_text("AB", true);
  std::string attributes = all("07");
  attributes.replace(2 * 9, 4, "DCDC");
  EXPECT_EQ(screen_.row_attributes(3), attributes);
}

// --- Line end and scrolling -------------------------------------------------------------------

TEST_F(TextScreenTest, LineEndOnRow24Or25ScrollsRows1To24Only) {
  for (int start_row : {24, 25}) {
    SCOPED_TRACE(start_row);
    for (int r = 1; r <= TextScreen::rows; ++r) {
      screen_.set_cursor(r, 1);
      screen_.print_text("row " + std::to_string(r), false);
    }
    screen_.set_color(11, 1);
    screen_.set_cursor(start_row, 40);
    screen_.line_end();
    for (int r = 1; r <= 23; ++r) {
      EXPECT_EQ(screen_.row_text(r), dots_with(1, "row " + std::to_string(r + 1))) << r;
    }
    EXPECT_EQ(screen_.row_text(24), std::string(80, ' '));
    EXPECT_EQ(screen_.row_attributes(24), all("1B"));
    EXPECT_EQ(screen_.row_text(25), dots_with(1, "row 25"));
    expect_cursor(24, 1);
    screen_.set_color(7, 0);
    fill_with_dots(screen_);
  }
}

TEST_F(TextScreenTest, LineEndAboveRow24OnlyMovesTheCursor) {
  screen_.set_cursor(23, 50);
  screen_.line_end();
  expect_cursor(24, 1);
  for (int r = 1; r <= TextScreen::rows; ++r) EXPECT_EQ(screen_.row_text(r), dots());
}

TEST_F(TextScreenTest, PrintingPastRow24Scrolls) {
  screen_.set_cursor(24, 1);
  screen_.print_text(letters(81), true);
  // The wrap of the 81st character scrolls once, the line end once more.
  EXPECT_EQ(screen_.row_text(21), dots());
  EXPECT_EQ(screen_.row_text(22), letters(80));
  EXPECT_EQ(screen_.row_text(23), std::string("C") + std::string(79, ' '));
  EXPECT_EQ(screen_.row_text(24), std::string(80, ' '));
  EXPECT_EQ(screen_.row_text(25), dots());
  expect_cursor(24, 1);
}

// --- Control codes ----------------------------------------------------------------------------

struct ControlCase {
  std::uint8_t code;
  int row, column;
  int end_row, end_column;
  std::string written;  // what appears at the start position (tab's spaces)
};

TEST_F(TextScreenTest, ControlCodesMoveTheCursorWithTheirExceptions) {
  const std::vector<ControlCase> cases = {
      // 28: right
      {28, 5, 10, 5, 11, ""},   {28, 5, 80, 6, 1, ""},    {28, 5, 81, 6, 1, ""},
      {28, 24, 80, 24, 80, ""}, {28, 24, 81, 24, 81, ""}, {28, 25, 80, 25, 80, ""},
      {28, 25, 5, 25, 6, ""},   {28, 23, 80, 24, 1, ""},
      // 29: left
      {29, 5, 10, 5, 9, ""},    {29, 5, 1, 4, 80, ""},    {29, 1, 1, 1, 1, ""},
      {29, 25, 1, 25, 1, ""},   {29, 5, 81, 5, 80, ""},   {29, 24, 1, 23, 80, ""},
      // 30: up
      {30, 5, 10, 4, 10, ""},   {30, 1, 10, 1, 10, ""},   {30, 25, 10, 25, 10, ""},
      {30, 5, 81, 4, 81, ""},
      // 31: down, never scrolling
      {31, 5, 10, 6, 10, ""},   {31, 24, 10, 24, 10, ""}, {31, 25, 10, 25, 10, ""},
      {31, 23, 81, 24, 81, ""},
      // 11: home
      {11, 17, 44, 1, 1, ""},
      // 10 and 13: line end
      {10, 5, 40, 6, 1, ""},    {13, 5, 40, 6, 1, ""},
      // 9: spaces up to the next tab stop, at least one
      {9, 5, 1, 5, 9, "        "},
      {9, 5, 9, 5, 17, "        "},
      {9, 5, 12, 5, 17, "     "},
      {9, 5, 80, 5, 81, " "},
      {9, 5, 73, 5, 81, "        "},
      // 7: the bell, nothing on the screen
      {7, 5, 12, 5, 12, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " at " << c.row << ","
                                    << c.column);
    fill_with_dots(screen_);
    screen_.set_cursor(c.row, c.column);
    screen_.write_byte(c.code);
    expect_cursor(c.end_row, c.end_column);
    for (int r = 1; r <= TextScreen::rows; ++r) {
      const std::string expected =
          r == c.row && !c.written.empty() ? dots_with(c.column, c.written) : dots();
      EXPECT_EQ(screen_.row_text(r), expected) << "row " << r;
    }
  }
}

TEST_F(TextScreenTest, TabAtThePendingWrapFillsTheFirstStopOfTheNextRow) {
  screen_.set_cursor(5, 81);
  screen_.write_byte(9);
  EXPECT_EQ(screen_.row_text(5), dots());
  EXPECT_EQ(screen_.row_text(6), dots_with(1, "        "));
  expect_cursor(6, 9);
}

TEST_F(TextScreenTest, PrintedTabAtColumns1And80) {
  screen_.locate_cursor(4, 1);
  screen_.print_text("\tA", false);
  EXPECT_EQ(screen_.row_text(4), dots_with(1, "        A"));
  screen_.locate_cursor(6, 80);
  screen_.print_text("\t", false);
  EXPECT_EQ(screen_.row_text(6), dots_with(80, " "));
  expect_cursor(6, 81);
}

TEST_F(TextScreenTest, BellRingsWithoutTouchingTheScreen) {
  screen_.locate_cursor(3, 3);
  screen_.print_text("\x07\x07", false);
  EXPECT_EQ(bell_.rings(), 2);
  EXPECT_EQ(screen_.row_text(3), dots());
  expect_cursor(3, 3);
  screen_.write_byte(7);
  EXPECT_EQ(bell_.rings(), 3);
}

TEST_F(TextScreenTest, FormFeedClearsLikeClearScreen) {
  screen_.set_color(15, 5);
  screen_.locate_cursor(9, 9);
  screen_.print_text("ab\x0C" "cd", false);
  EXPECT_EQ(screen_.row_text(1), "cd" + std::string(78, ' '));
  for (int r = 2; r <= TextScreen::rows; ++r) EXPECT_EQ(screen_.row_text(r), std::string(80, ' '));
  EXPECT_EQ(screen_.cell(25, 80), (Cell{' ', 0x5F}));
  expect_cursor(1, 3);
}

TEST_F(TextScreenTest, EveryOtherByteIsAGlyph) {
  std::string glyphs;
  for (int b = 0; b < 256; ++b) {
    if (b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31)) continue;
    glyphs += static_cast<char>(b);
  }
  ASSERT_EQ(glyphs.size(), 246u);
  screen_.clear_screen();
  screen_.print_text(glyphs, false);
  std::string shown;
  for (int r = 1; r <= 4; ++r) shown += screen_.row_text(r);
  EXPECT_EQ(shown.substr(0, glyphs.size()), glyphs);
  expect_cursor(4, 246 - 240 + 1);
}

TEST_F(TextScreenTest, PutCharStoresControlBytesAsGlyphs) {
  screen_.set_cursor(2, 1);
  for (std::uint8_t b : {7, 9, 10, 13, 12, 28}) screen_.put_char(b);
  EXPECT_EQ(screen_.row_text(2), dots_with(1, "\x07\x09\x0A\x0D\x0C\x1C"));
  EXPECT_EQ(bell_.rings(), 0);
  screen_.set_cursor(2, 81);
  screen_.put_char('Z');
  EXPECT_EQ(screen_.row_text(3), dots_with(1, "Z"));
  expect_cursor(3, 2);
}

// --- Fast path against byte by byte --------------------------------------------------------------

// What print_text must amount to: a text that does not fit the rest of the row moves to the
// next row first, then every byte goes through the per-byte rule, then the line end.
void print_byte_by_byte(TextScreen& s, std::string_view text, bool line_end) {
  if (!text.empty() && static_cast<int>(text.size()) > 81 - s.cursor_column() &&
      s.cursor_column() != 1) {
    s.line_end();
  }
  for (char c : text) s.write_byte(static_cast<std::uint8_t>(c));
  if (line_end) s.line_end();
}

TEST(TextScreenProperty, PrintTextEqualsWritingByteByByte) {
  std::mt19937 random(20261223);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  RecordingBell bell;
  for (int trial = 0; trial < 3000; ++trial) {
    TextScreen fast, slow;
    fast.set_bell(&bell);
    slow.set_bell(&bell);
    // Same random background on both.
    for (int i = 0; i < 300; ++i) {
      const int r = pick(1, 25), c = pick(1, 80);
      const Cell cell{static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255))};
      fast.set_cell(r, c, cell);
      slow.set_cell(r, c, cell);
    }
    const int fg = pick(0, 31), bg = pick(0, 15);
    fast.set_color(fg, bg);
    slow.set_color(fg, bg);
    const int row = pick(1, 25), column = pick(1, 81);
    fast.set_cursor(row, column);
    slow.set_cursor(row, column);
    // Mostly plain texts (the fast path), some with control codes.
    const bool with_controls = pick(0, 3) == 0;
    const int length = pick(0, 3) == 0 ? pick(0, 170) : pick(0, 82 - column);
    std::string text;
    for (int i = 0; i < length; ++i) {
      int b = pick(32, 255);
      if (with_controls && pick(0, 5) == 0) b = pick(0, 31);
      text += static_cast<char>(b);
    }
    const bool line_end = pick(0, 1) == 1;
    fast.print_text(text, line_end);
    print_byte_by_byte(slow, text, line_end);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " at " << row << "," << column
                                    << " length " << length);
    for (int r = 1; r <= 25; ++r) {
      ASSERT_EQ(fast.row_text(r), slow.row_text(r)) << "row " << r;
      ASSERT_EQ(fast.row_attributes(r), slow.row_attributes(r)) << "row " << r;
    }
    ASSERT_EQ(fast.cursor_row(), slow.cursor_row());
    ASSERT_EQ(fast.cursor_column(), slow.cursor_column());
  }
}

TEST(TextScreenProperty, PlainTextEqualsPutChar) {
  std::mt19937 random(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int trial = 0; trial < 1000; ++trial) {
    TextScreen fast, slow;
    const int row = pick(1, 25), column = pick(1, 80);
    fast.set_cursor(row, column);
    slow.set_cursor(row, column);
    std::string text;
    for (int i = pick(1, 81 - column); i > 0; --i) text += static_cast<char>(pick(32, 255));
    fast.print_text(text, false);
    for (char c : text) slow.put_char(static_cast<std::uint8_t>(c));
    for (int r = 1; r <= 25; ++r) ASSERT_EQ(fast.row_text(r), slow.row_text(r));
    ASSERT_EQ(fast.cursor_column(), slow.cursor_column());
  }
}

// --- locate_cursor and set_color --------------------------------------------------------------

TEST_F(TextScreenTest, LocateCursorRefusesOutOfRangeAndChangesNothing) {
  struct Case {
    int row;
    std::optional<int> column;
    bool label_line;
  } cases[] = {
      {0, 1, false},  {26, 1, false}, {5, 0, false},          {5, 81, false},
      {-1, {}, false}, {26, {}, false}, {25, 1, true},        {25, {}, true},
      {0, 0, false},  {5, -3, false}, {1000, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column.value_or(-99) << " labels "
                                    << c.label_line);
    screen_.show_label_line(c.label_line);
    screen_.set_cursor(7, 81);
    const auto generation = screen_.generation();
    const auto here = std::source_location::current();
    try {
      screen_.locate_cursor(c.row, c.column, here);
      ADD_FAILURE() << "accepted";
    } catch (const ConsoleError& e) {
      EXPECT_EQ(e.number(), error::illegal_function_call);
      EXPECT_EQ(e.place(), Place::of(here));
    }
    expect_cursor(7, 81);
    EXPECT_EQ(screen_.generation(), generation);
  }
}

TEST_F(TextScreenTest, LocateCursorAcceptsTheWholeScreen) {
  screen_.locate_cursor(25, 80);
  expect_cursor(25, 80);
  screen_.locate_cursor(1, 1);
  expect_cursor(1, 1);
  screen_.show_label_line(true);
  screen_.locate_cursor(24, 80);
  expect_cursor(24, 80);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(screen_.row_text(r), dots());
}

TEST_F(TextScreenTest, LocateCursorWithTheRowAloneKeepsTheColumnEven81) {
  screen_.set_cursor(3, 81);
  screen_.locate_cursor(9);
  expect_cursor(9, 81);
  screen_.set_cursor(3, 12);
  screen_.locate_cursor(25);
  expect_cursor(25, 12);
}

TEST_F(TextScreenTest, SetColorComputesTheAttribute) {
  struct Case {
    int foreground;
    std::optional<int> background;
    std::uint8_t attribute;
  } cases[] = {
      {7, 0, 0x07},  {15, 0, 0x0F}, {15, 5, 0x5F}, {11, 5, 0x5B}, {28, 5, 0xDC}, {28, 0, 0x8C},
      {11, 0, 0x0B}, {11, 1, 0x1B}, {12, 4, 0x4C}, {10, 2, 0x2A}, {9, 1, 0x19},
      {7, 8, 0x07},  {31, 15, 0xFF}, {16, 9, 0x90}, {0, 0, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << "," << *c.background);
    screen_.set_color(c.foreground, c.background);
    EXPECT_EQ(screen_.attribute(), c.attribute);
    EXPECT_EQ(screen_.foreground(), c.foreground);
    EXPECT_EQ(screen_.background(), *c.background);
  }
}

TEST_F(TextScreenTest, SetColorWithTheForegroundAloneKeepsBackgroundAndOldCells) {
  screen_.set_color(15, 0);
  screen_.locate_cursor(2, 1);
  screen_.print_text("old", false);
  screen_.set_color(28);
  EXPECT_EQ(screen_.attribute(), 0x8C);
  EXPECT_EQ(screen_.background(), 0);
  screen_.print_text("new", false);
  EXPECT_EQ(screen_.row_attributes(2).substr(0, 12), "0F0F0F8C8C8C");
  screen_.set_color(1, 13);
  screen_.set_color(14);
  EXPECT_EQ(screen_.attribute(), 0x5E);
}

TEST_F(TextScreenTest, SetColorRefusesOutOfRangeAndChangesNothing) {
  struct Case {
    int foreground;
    std::optional<int> background;
  } cases[] = {{-1, {}}, {32, {}}, {7, -1}, {7, 16}, {32, 0}, {-5, 99}, {255, {}}};
  screen_.set_color(11, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << "," << c.background.value_or(-99));
    const auto here = std::source_location::current();
    try {
      screen_.set_color(c.foreground, c.background, here);
      ADD_FAILURE() << "accepted";
    } catch (const ConsoleError& e) {
      EXPECT_EQ(e.number(), error::illegal_function_call);
      EXPECT_EQ(e.place(), Place::of(here));
    }
    EXPECT_EQ(screen_.foreground(), 11);
    EXPECT_EQ(screen_.background(), 5);
    EXPECT_EQ(screen_.attribute(), 0x5B);
  }
}

// --- clear_screen and the label line ---------------------------------------------------------

const std::string labels =
    "1       2       3       4       5       6       7       8       9       10      ";

TEST_F(TextScreenTest, ClearScreenBlanksAllInTheCurrentAttribute) {
  screen_.set_color(11, 1);
  screen_.set_cursor(25, 81);
  screen_.clear_screen();
  for (int r = 1; r <= TextScreen::rows; ++r) {
    EXPECT_EQ(screen_.row_text(r), std::string(80, ' ')) << r;
    EXPECT_EQ(screen_.row_attributes(r), all("1B")) << r;
  }
  expect_cursor(1, 1);
  EXPECT_EQ(screen_.foreground(), 11);
  EXPECT_EQ(screen_.background(), 1);
}

TEST_F(TextScreenTest, LabelLineShowsTenNumbersInTheCurrentColoursAndKeepsTheCursor) {
  ASSERT_EQ(labels.size(), 80u);
  screen_.set_color(15, 5);
  screen_.set_cursor(12, 34);
  screen_.show_label_line(true);
  EXPECT_TRUE(screen_.label_line_shown());
  EXPECT_EQ(screen_.row_text(25), labels);
  EXPECT_EQ(screen_.row_attributes(25), all("5F"));
  EXPECT_EQ(screen_.row_text(24), dots());
  expect_cursor(12, 34);

  screen_.set_color(7, 0);
  screen_.clear_screen();
  EXPECT_EQ(screen_.row_text(25), labels);
  EXPECT_EQ(screen_.cell(25, 1).attr, 0x07);

  screen_.set_cursor(3, 3);
  screen_.show_label_line(false);
  EXPECT_FALSE(screen_.label_line_shown());
  EXPECT_EQ(screen_.row_text(25), std::string(80, ' '));
  expect_cursor(3, 3);
  screen_.locate_cursor(25, 1);
  expect_cursor(25, 1);
}

// --- Printer echo ------------------------------------------------------------------------------

TEST_F(TextScreenTest, PrinterEchoGetsEveryPrintedCharacterAndLineEndsAsCrLf) {
  RecordingPrinter printer;
  screen_.set_printer_echo(&printer);
  EXPECT_TRUE(screen_.printer_echo());
  screen_.locate_cursor(1, 1);
  screen_.print_text("Hello", true);            // fast path
  screen_.print_text("a\tb\x07\x1C" "c\nd", false);  // byte by byte
  screen_.print_text("", true);
  EXPECT_EQ(printer.bytes(), "Hello\r\na" + std::string(7, ' ') + "bc\r\nd\r\n");
  EXPECT_EQ(bell_.rings(), 1);

  // Only print_text echoes: the line editor sends its line itself.
  printer.clear();
  screen_.put_char('x');
  screen_.write_byte('y');
  screen_.line_end();
  EXPECT_EQ(printer.bytes(), "");

  screen_.set_printer_echo(nullptr);
  EXPECT_FALSE(screen_.printer_echo());
  screen_.print_text("quiet", true);
  EXPECT_EQ(printer.bytes(), "");
}

TEST_F(TextScreenTest, APrinterFailureComesAfterTheTextIsOnTheScreen) {
  RecordingPrinter printer;
  printer.fail_with(error::device_fault);
  screen_.set_printer_echo(&printer);
  screen_.locate_cursor(4, 1);
  try {
    screen_.print_text("paper out", true);
    ADD_FAILURE() << "no failure";
  } catch (const ConsoleError& e) {
    EXPECT_EQ(e.number(), error::device_fault);
  }
  EXPECT_EQ(screen_.row_text(4), dots_with(1, "paper out"));
  expect_cursor(5, 1);
}

// --- Change bookkeeping ---------------------------------------------------------------------

TEST_F(TextScreenTest, EveryOperationTellsTheObserverAndChangesCountInTheGeneration) {
  CountingObserver observer;
  screen_.set_observer(&observer);
  struct Step {
    const char* name;
    std::function<void(TextScreen&)> run;
    bool changes;
  };
  const std::vector<Step> steps = {
      {"clear_screen", [](TextScreen& s) { s.clear_screen(); }, true},
      {"locate_cursor", [](TextScreen& s) { s.locate_cursor(5, 5); }, true},
      {"set_color", [](TextScreen& s) { s.set_color(3, 4); }, false},
      {"print_text", [](TextScreen& s) { s.print_text("x", false); }, true},
      {"print_text empty with line end", [](TextScreen& s) { s.print_text("", true); }, true},
      {"put_char", [](TextScreen& s) { s.put_char('p'); }, true},
      {"write_byte", [](TextScreen& s) { s.write_byte(28); }, true},
      {"line_end", [](TextScreen& s) { s.line_end(); }, true},
      {"set_cursor", [](TextScreen& s) { s.set_cursor(2, 2); }, true},
      {"set_cell", [](TextScreen& s) { s.set_cell(2, 2, Cell{'q', 0x1F}); }, true},
      {"show_label_line", [](TextScreen& s) { s.show_label_line(true); }, true},
      {"set_cursor_shape", [](TextScreen& s) { s.set_cursor_shape(CursorShape::underline); },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int calls = observer.calls;
    const auto generation = screen_.generation();
    step.run(screen_);
    EXPECT_EQ(observer.calls, calls + 1);
    if (step.changes) {
      EXPECT_GT(screen_.generation(), generation);
    } else {
      EXPECT_EQ(screen_.generation(), generation);
    }
  }
  screen_.set_observer(nullptr);
}

TEST_F(TextScreenTest, CursorShapeIsKept) {
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::hidden);
  screen_.set_cursor_shape(CursorShape::half_block);
  EXPECT_EQ(screen_.cursor_shape(), CursorShape::half_block);
  const auto generation = screen_.generation();
  screen_.set_cursor_shape(CursorShape::half_block);
  EXPECT_EQ(screen_.generation(), generation);
}

TEST(TextScreenStart, StartsBlankInWhiteOnBlackAtTheTopLeft) {
  TextScreen screen;
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.foreground(), 7);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_FALSE(screen.label_line_shown());
  EXPECT_FALSE(screen.printer_echo());
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 0x07}));
}

TEST(TextScreenStart, SetCursorAndSetCellStayOnTheScreen) {
  TextScreen screen;
  screen.set_cursor(0, 0);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  screen.set_cursor(99, 99);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 81);
  screen.set_cell(0, 1, Cell{'x', 1});
  screen.set_cell(26, 1, Cell{'x', 1});
  screen.set_cell(1, 81, Cell{'x', 1});
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen.row_text(r), std::string(80, ' '));
}

}  // namespace
}  // namespace talvik
