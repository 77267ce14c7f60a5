// The ANSI art typist: what the DOS console driver would leave on an 80x25 screen.
#include <gtest/gtest.h>

#include <string>

#include "tools/picture/ansi_interpreter.hpp"

namespace talvik::picture {
namespace {

using namespace std::string_literals;

const Cell& at(const AnsiScreen& s, int row, int column) { return cell_at(s.cells, row, column); }

std::string row_text(const AnsiScreen& s, int row, int from, int to) {
  std::string out;
  for (int c = from; c <= to; ++c) out += static_cast<char>(at(s, row, c).ch);
  return out;
}

TEST(PictureAnsi, TextLandsFromTheTopLeftWithCodePageBytesAsTheyAre) {
  const auto s = interpret_ansi("A\xB0\x01\xFE"s);
  EXPECT_EQ(row_text(s, 1, 1, 5), "A\xB0\x01\xFE ");
  EXPECT_EQ(at(s, 1, 1).attr, 0x07);
  EXPECT_EQ(at(s, 25, 80), (Cell{' ', 0x07}));
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.column, 5);
}

TEST(PictureAnsi, SelectGraphicRenditionGivesThePcAttribute) {
  struct Case {
    const char* sgr;
    std::uint8_t attr;
  } cases[] = {
      {"\x1b[31m", 0x04},                 // ANSI red is PC colour 4
      {"\x1b[34m", 0x01},                 // ANSI blue is PC colour 1
      {"\x1b[33m", 0x06},                 // yellow without bold is brown
      {"\x1b[1;33m", 0x0E},               // bold makes it bright: yellow
      {"\x1b[1m\x1b[36m", 0x0B},          // bold stays on while the colour changes
      {"\x1b[5;44;37m", 0x97},            // blink is bit 7, not a bright background
      {"\x1b[1;5;37;45m", 0xDF},
      {"\x1b[1;31m\x1b[0m", 0x07},        // 0 resets everything
      {"\x1b[1;31m\x1b[m", 0x07},         // an empty list is 0
      {"\x1b[7m", 0x70},                  // reverse
      {"\x1b[34;47;7;1m", 0x1F},          // reverse swaps the colours, bold stays on the text
      {"\x1b[4;36m", 0x03},               // underline shows only on a monochrome screen
      // The driver knows no other code: only 0 ends bold, blinking, reverse and concealed,
      // and there are no default colours to go back to.
      {"\x1b[1;31m\x1b[22m", 0x0C},
      {"\x1b[5;31m\x1b[25m", 0x84},
      {"\x1b[7m\x1b[27m", 0x70},
      {"\x1b[8;34m\x1b[28m", 0x00},
      {"\x1b[32;42m\x1b[39;49m", 0x22},
      {"\x1b[41;97m", 0x47},
      {"\x1b[6;31m", 0x04},
  };
  for (const Case& c : cases) {
    const auto s = interpret_ansi(std::string(c.sgr) + "X");
    EXPECT_EQ(at(s, 1, 1).ch, 'X') << c.sgr;
    EXPECT_EQ(at(s, 1, 1).attr, c.attr) << "after " << c.sgr + 1;
  }
}

TEST(PictureAnsi, CursorMovesStopAtTheEdges) {
  struct Case {
    const char* bytes;
    int row, column;  // where the X lands
  } cases[] = {
      {"\x1b[5;10HX", 5, 10},
      {"\x1b[5;10fX", 5, 10},
      {"\x1b[HX", 1, 1},
      {"\x1b[7HX", 7, 1},
      {"\x1b[;9HX", 1, 9},
      {"\x1b[0;0HX", 1, 1},
      {"\x1b[5;10H\x1b[2AX", 3, 10},
      {"\x1b[5;10H\x1b[AX", 4, 10},
      {"\x1b[5;10H\x1b[9AX", 1, 10},
      {"\x1b[5;10H\x1b[3BX", 8, 10},
      {"\x1b[5;10H\x1b[99BX", 25, 10},
      {"\x1b[5;10H\x1b[5CX", 5, 15},
      {"\x1b[5;10H\x1b[99CX", 5, 80},
      {"\x1b[5;10H\x1b[4DX", 5, 6},
      {"\x1b[5;10H\x1b[99DX", 5, 1},
      {"\x1b[5;10H\x1b[s\x1b[20;70H\x1b[uX", 5, 10},
      {"ab\bX", 1, 2},        // backspace steps back over b
      {"\bX", 1, 1},          // and not past column 1
      {"abc\rX", 1, 1},
      {"ab\nX", 2, 3},        // a bare line feed only goes down
      {"\tX", 1, 9},
      {"abcdefgh\tX", 1, 17},  // a tab in column 9 goes to column 17
      {"a\x07X", 1, 2},       // the bell changes nothing on the screen
  };
  for (const Case& c : cases) {
    const auto s = interpret_ansi(c.bytes);
    EXPECT_EQ(at(s, c.row, c.column).ch, 'X') << "in " << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(PictureAnsi, ClearScreenUsesTheCurrentColoursAndHomes) {
  const auto s = interpret_ansi("abc\x1b[10;10Hdef\x1b[44m\x1b[2JX");
  EXPECT_EQ(at(s, 1, 1), (Cell{'X', 0x17}));
  EXPECT_EQ(at(s, 1, 2), (Cell{' ', 0x17}));
  EXPECT_EQ(at(s, 10, 10), (Cell{' ', 0x17}));
  EXPECT_EQ(at(s, 25, 80), (Cell{' ', 0x17}));
}

TEST(PictureAnsi, EraseLineClearsFromTheCursorInTheCurrentColours) {
  const auto s = interpret_ansi("abcdef\x1b[1;3H\x1b[41m\x1b[K");
  EXPECT_EQ(row_text(s, 1, 1, 4), "ab  ");
  EXPECT_EQ(at(s, 1, 2).attr, 0x07);
  EXPECT_EQ(at(s, 1, 3).attr, 0x47);
  EXPECT_EQ(at(s, 1, 80).attr, 0x47);
  EXPECT_EQ(at(s, 2, 1).attr, 0x07);
}

TEST(PictureAnsi, ColumnEightyWrapsAtOnce) {
  const std::string full(80, '=');
  // The 81st character needs no line end to reach the next row ...
  auto s = interpret_ansi(full + "B");
  EXPECT_EQ(at(s, 2, 1).ch, 'B');
  // ... so a full row followed by CR LF leaves an empty row, as on DOS.
  s = interpret_ansi(full + "\r\nB");
  EXPECT_EQ(at(s, 2, 1).ch, ' ');
  EXPECT_EQ(at(s, 3, 1).ch, 'B');
  // After exactly 80 characters the cursor already stands on the next row.
  s = interpret_ansi(full);
  EXPECT_EQ(s.row, 2);
  EXPECT_EQ(s.column, 1);
  // With wrapping switched off the last column is written over.
  s = interpret_ansi("\x1b[=7l" + full + "XY");
  EXPECT_EQ(at(s, 1, 80).ch, 'Y');
  EXPECT_EQ(at(s, 2, 1).ch, ' ');
}

TEST(PictureAnsi, TheBottomRowScrollsTheWholeScreen) {
  std::string art;
  for (int i = 1; i <= 26; ++i) art += "line " + std::to_string(i) + "\r\n";
  const auto s = interpret_ansi(art);
  // 26 line ends from row 1: two rows went off the top.
  EXPECT_EQ(s.scrolled, 2);
  EXPECT_EQ(row_text(s, 1, 1, 6), "line 3");
  EXPECT_EQ(row_text(s, 24, 1, 7), "line 26");
  EXPECT_EQ(row_text(s, 25, 1, 4), "    ");
  // The bottom-right cell scrolls as soon as it is written.
  const auto corner = interpret_ansi("\x1b[44m\x1b[25;80HZ");
  EXPECT_EQ(corner.scrolled, 1);
  EXPECT_EQ(at(corner, 24, 80).ch, 'Z');
  EXPECT_EQ(at(corner, 25, 1), (Cell{' ', 0x17}));  // the new row in the current colours
  EXPECT_EQ(corner.row, 25);
}

TEST(PictureAnsi, TypingStopsAtControlZAndTheSauceRecordIsNotDrawn) {
  std::string sauce = "SAUCE00" + std::string(121, ' ');
  sauce.replace(7, 12, "Shown nowher");
  auto s = interpret_ansi("AB\x1a" "CD" + sauce);
  EXPECT_TRUE(s.end_mark);
  EXPECT_TRUE(s.sauce);
  EXPECT_EQ(s.typed, 2u);
  EXPECT_EQ(row_text(s, 1, 1, 4), "AB  ");

  // A record without the Ctrl+Z in front is metadata all the same, with its comment block.
  std::string with_comments = sauce;
  with_comments[104] = 1;
  s = interpret_ansi("AB" + ("COMNT" + std::string(64, 'c')) + with_comments);
  EXPECT_FALSE(s.end_mark);
  EXPECT_TRUE(s.sauce);
  EXPECT_EQ(row_text(s, 1, 1, 4), "AB  ");
  EXPECT_EQ(at(s, 2, 1).ch, ' ');
}

TEST(PictureAnsi, SequencesTheConsoleDoesNotKnowAreReportedAndSkipped) {
  const auto s = interpret_ansi(
      "\x1b[5nA\x1b[5nB\x1b[38;5;200mC\x1b[?25lD\x1b[22m\x1b[41;97mE\x1b[=3h\x1b[=7h\x1b[12");
  EXPECT_EQ(row_text(s, 1, 1, 5), "ABCDE");
  // Of 38;5;200 the driver knows only the 5: C blinks. Of 41;97 only the 41.
  EXPECT_EQ(at(s, 1, 3).attr, 0x87);
  EXPECT_EQ(at(s, 1, 5).attr, 0xC7);
  // Not acted on at all: the report, the modes but the wrap, an SGR of unknown codes only,
  // the sequence cut off at the end. Acted on in part: the SGRs, with what they skipped.
  EXPECT_EQ(s.ignored_count, 6u);
  EXPECT_EQ(s.ignored, (std::vector<std::string>{"ESC[5n", "ESC[?25l", "ESC[22m", "ESC[=3h",
                                                 "ESC[12"}));
  EXPECT_EQ(s.partly_ignored_count, 2u);
  EXPECT_EQ(s.partly_ignored,
            (std::vector<std::string>{"ESC[38;5;200m (38, 200)", "ESC[41;97m (97)"}));
  EXPECT_EQ(s.lone_escapes, 0u);
}

TEST(PictureAnsi, AnEscapeWithoutBracketAndAControlInsideASequenceAreTyped) {
  // A lone ESC is shown as its glyph; a sequence broken by a line end is dropped and the line
  // end acts.
  const auto s = interpret_ansi("\x1b" "A\x1b[3\nB\x1b\x1b[1mC\x1b");
  EXPECT_EQ(at(s, 1, 1).ch, 0x1B);
  EXPECT_EQ(at(s, 1, 2).ch, 'A');
  EXPECT_EQ(at(s, 2, 3).ch, 'B');
  // An ESC right before a sequence stands alone too; one at the very end is cut off.
  EXPECT_EQ(at(s, 2, 4).ch, 0x1B);
  EXPECT_EQ(at(s, 2, 5), (Cell{'C', 0x0F}));
  EXPECT_EQ(at(s, 2, 6).ch, ' ');
  EXPECT_EQ(s.lone_escapes, 2u);
  EXPECT_EQ(s.first_lone_escape_row, 1);
  EXPECT_EQ(s.first_lone_escape_column, 1);
  EXPECT_EQ(s.ignored, (std::vector<std::string>{"ESC[3", "ESC"}));
}

TEST(PictureAnsi, ALoneEscapeIsReportedWhereItStandsOnceTheArtHasScrolled) {
  const auto lines = [](int n, const std::string& text = "x") {
    std::string out;
    for (int i = 0; i < n; ++i) out += text + "\r\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string art;
    std::size_t shown;
    int row, column;  // of the first shown
  };
  const std::vector<Case> table = {
      {"no scrolling", lines(3) + "ab\x1b" "c", 1, 4, 3},
      {"typed on row 23, moved up by one row", lines(22) + "ab\x1b" "c" + lines(3), 1, 22, 3},
      {"scrolled off the top", "\x1b" "a" + lines(25), 0, 0, 0},
      {"typed over", "ab\x1b\rabZ", 0, 0, 0},
      {"the first scrolled off, the second still shown", "\x1b" + lines(25) + "\x1b" "y", 1, 25,
       1},
      {"typed on the same cell twice", "\x1b\r\x1b", 1, 1, 1},
  };
  for (const Case& c : table) {
    const AnsiScreen s = interpret_ansi(c.art);
    EXPECT_EQ(s.lone_escapes_shown, c.shown) << c.what;
    EXPECT_EQ(s.first_lone_escape_row, c.row) << c.what;
    EXPECT_EQ(s.first_lone_escape_column, c.column) << c.what;
    if (c.shown > 0) {
      EXPECT_EQ(at(s, c.row, c.column).ch, 0x1B) << c.what;
    }
  }
}

}  // namespace
}  // namespace talvik::picture
