#include "tools/command/dos_console.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvik::command {
namespace {

struct Case {
  const char* what;
  std::string input;
  std::string expected;
  int start_column = 1;
};

std::string xs(int n) { return std::string(static_cast<std::size_t>(n), 'x'); }

TEST(DosConsole, TranslatesAsThePcConsoleShowedIt) {
  const Case cases[] = {
      // Characters
      {"plain text", "Hello, world", "Hello, world"},
      {"code page 437 above 0x7F", "\xB0\xDB\xC9\xCD\xAE\xAF\xFE", "░█╔═«»■"},
      {"control bytes that are glyphs", std::string("\x01\x02\x0C\x7F\x00", 5), "☺☻♀⌂ "},
      {"bell and backspace act", "a\bb\a", "a\bb\a"},
      // Line ends
      {"CR LF", "a\r\nb", "a\r\nb"},
      {"bare LF only moves down", "a\nb", "a\x1b" "Db"},
      {"LF CR", "a\n\rb", "a\x1b" "D\rb"},
      // Tabs write spaces to the next multiple of eight
      {"tab at column 1", "\tx", "        x"},
      {"tab after two characters", "ab\tx", "ab      x"},
      {"tab from the start column", "\t", "  ", 7},
      {"tab in column 79 wraps", "\t", "  \r\n", 79},
      // Column 80 wraps at once
      {"80 characters and CR LF leave an empty row", xs(80) + "\r\n", xs(80) + "\r\n\r\n"},
      {"81 characters", xs(81), xs(80) + "\r\nx"},
      {"wrap counted from the start column", "abc", "abc\r\n", 78},
      {"wrap counted from a cursor position", "\x1b[5;75H" + xs(6) + "y",
       "\x1b[5;75H" + xs(6) + "\r\ny"},
      {"wrap counted after cursor forward", "\x1b[70C" + xs(10), "\x1b[70C" + xs(10) + "\r\n"},
      {"wrap counted after cursor back", "\x1b[79C\x1b[5D" + xs(6), "\x1b[79C\x1b[5D" + xs(6) + "\r\n"},
      {"wrap counted after CR", xs(40) + "\r" + xs(80), xs(40) + "\r" + xs(80) + "\r\n"},
      {"wrap switched off", "\x1b[=7l" + xs(81) + "\x1b[=7h", "\x1b[?7l" + xs(81) + "\x1b[?7h"},
      {"wrap switched off, VT form", "\x1b[?7l" + xs(81), "\x1b[?7l" + xs(81)},
      // Erasing
      {"erase display homes the cursor", "ab\x1b[2J" + xs(80), "ab\x1b[2J\x1b[H" + xs(80) + "\r\n"},
      {"other erases pass", "\x1b[J\x1b[K\x1b[1K", "\x1b[J\x1b[K\x1b[1K"},
      // Colours
      {"bold red is light red", "\x1b[1;31mA", "\x1b[0;91;40mA"},
      {"reset is white on black", "\x1b[0m\x1b[m", "\x1b[0;37;40m\x1b[0;37;40m"},
      {"bright stays until reset", "\x1b[1m\x1b[32mA\x1b[0;32mB", "\x1b[0;97;40m\x1b[0;92;40mA\x1b[0;32;40mB"},
      {"blink and background", "\x1b[44;33;1;5m", "\x1b[0;93;44;5m"},
      {"reverse", "\x1b[7m", "\x1b[0;30;47m"},
      {"concealed", "\x1b[1;32;44;8m", "\x1b[0;34;44m"},
      {"unknown renditions ignored", "\x1b[36m\x1b[4;22;39m", "\x1b[0;36;40m\x1b[0;36;40m"},
      {"only 0 ends bold and blinking", "\x1b[1;5;31m\x1b[22;25;27;28;39;49m",
       "\x1b[0;91;40;5m\x1b[0;91;40;5m"},
      {"6 (fast blink) is unknown", "\x1b[6;31m", "\x1b[0;31;40m"},
      // Saving and restoring the cursor
      {"save and restore", "\x1b[sA\x1b[u", "\x1b" "7A\x1b" "8"},
      {"restore keeps the present colours", "\x1b[s\x1b[31mA\x1b[u", "\x1b" "7\x1b[0;31;40mA\x1b" "8\x1b[0;31;40m"},
      {"restore brings back the column", "\x1b[10;70H\x1b[s\r\x1b[u" + xs(11),
       "\x1b[10;70H\x1b" "7\r\x1b" "8" + xs(11) + "\r\n"},
      // Other sequences
      {"video modes dropped", "\x1b[=3hA\x1b[=1l", "A"},
      {"cursor moves pass", "\x1b[2A\x1b[B\x1b[6n\x1b[?25l", "\x1b[2A\x1b[B\x1b[6n\x1b[?25l"},
      {"cut off at the end", "A\x1b[3", "A"},
      {"lone ESC at the end", "A\x1b", "A"},
      {"ESC without [ is its glyph", "\x1bXY", "←XY"},
      {"broken sequence: the byte is text again", "\x1b[3\x01m", "☺m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_dos_console(c.input, c.start_column), c.expected) << c.what;
  }
}

TEST(DosConsole, OverlongSequenceIsDropped) {
  const std::string params(100, '1');
  EXPECT_EQ(translate_dos_console("\x1b[" + params + "mA"), "A");
}

TEST(DosConsole, EveryByteValueTranslatesWithoutLoss) {
  // Each glyph byte comes out as exactly one character: 80 of them make one wrap per row.
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A || b == 0x1B)
      continue;
    all += static_cast<char>(b);
  }
  const std::string out = translate_dos_console(all);
  std::size_t wraps = 0;
  for (std::size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos; at += 2) ++wraps;
  EXPECT_EQ(wraps, all.size() / 80);
}

TEST(DosConsole, EndOfFileMark) {
  EXPECT_EQ(before_end_of_file("art\x1aSAUCE00"), "art");
  EXPECT_EQ(before_end_of_file("art"), "art");
  EXPECT_EQ(before_end_of_file("\x1a\x1a"), "");
  EXPECT_EQ(before_end_of_file(""), "");
}

TEST(DosConsole, AFileInPiecesGivesWhatItGivesWhole) {
  // TYPE writes each piece as it is read: wherever the pieces split a sequence, a long run of
  // parameters or a lone ESC, the terminal gets the same bytes.
  const std::string inputs[] = {
      "\x1b[2J\x1b[1;36m\xC9\xCD\xBB\r\n\xB0\tTalvik\n\x1b[s\x1b[31mA\x1b[u\x1b[10;70Hxyz",
      "A\x1b[" + std::string(200, '1') + "mB\x1b[" + std::string(90, '2') + "  $mC",
      "A\x1b[" + std::string(70, '3') + "\x01m\x1b[" + std::string(66, '4') + " \x02",
      "\x1bXY\x1b[3\x01m\x1b[=7l" + std::string(90, 'w') + "\x1b[=7h\tend\x1b",
      "tail cut off\x1b[12",
  };
  for (const std::string& input : inputs) {
    const std::string whole = translate_dos_console(input, 5);
    for (std::size_t size = 1; size <= input.size(); size = size < 8 ? size + 1 : size * 3) {
      DosConsoleStream stream(5);
      std::string pieces;
      for (std::size_t at = 0; at < input.size(); at += size) {
        pieces += stream.feed(std::string_view(input).substr(at, size));
      }
      pieces += stream.finish();
      EXPECT_EQ(pieces, whole) << input.substr(0, 20) << "... in pieces of " << size;
    }
  }
}

}  // namespace
}  // namespace talvik::command
