// The renderer's stream for an ANSI-BBS terminal, typed by our own PC-console ANSI interpreter
// (whose wrap is immediate, as on those terminals): after every update the interpreter's cells
// look exactly like the TextScreen's, rows 24 and 25 and column 80 included, and nothing ever
// scrolled.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/posix/renderer.hpp"
#include "console/text_screen.hpp"
#include "tools/picture/ansi_interpreter.hpp"

namespace talvik {
namespace {

bool blank(std::uint8_t ch) { return ch == 0 || ch == ' '; }

// What a cell of the model looks like on the terminal: its glyph, or the look-alike sent for
// a control byte without doorway mode.
std::uint8_t shown_glyph(std::uint8_t ch, bool doorway) {
  if (doorway || (ch >= 0x20 && ch != 0x7F)) return ch;
  return cp437_look_alike(ch);
}

// A blank shows only its background; every other cell its glyph and whole attribute.
void expect_same_look(const TextScreen& screen, const picture::AnsiScreen& typed, bool doorway,
                      const std::string& when) {
  int wrong = 0;
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      const Cell want = screen.cell(r, c);
      const Cell got = picture::cell_at(typed.cells, r, c);
      const std::uint8_t glyph = shown_glyph(want.ch, doorway);
      const bool same = blank(glyph) ? blank(got.ch) && (got.attr & 0x70) == (want.attr & 0x70)
                                     : got.ch == glyph && got.attr == want.attr;
      if (!same && ++wrong <= 5) {
        ADD_FAILURE() << when << ": cell " << r << "," << c << " is " << int(got.ch) << "/"
                      << int(got.attr) << ", the model has " << int(want.ch) << "/"
                      << int(want.attr);
      }
    }
  }
  EXPECT_EQ(typed.scrolled, 0) << when;
  EXPECT_EQ(typed.row, screen.cursor_row()) << when;
  EXPECT_EQ(typed.column, std::min(screen.cursor_column(), TextScreen::columns)) << when;
}

struct Variant {
  bool doorway;
  bool wrap_off_honoured;
};

std::string name_of(const Variant& v) {
  return std::string(v.doorway ? "Doorway" : "LookAlikes") +
         (v.wrap_off_honoured ? "WrapOff" : "WrapOn");
}

void PrintTo(const Variant& v, std::ostream* os) { *os << name_of(v); }

class AnsiBbsStream : public ::testing::TestWithParam<Variant> {};

TEST_P(AnsiBbsStream, EveryUpdateTypesToTheModelsCells) {
  const Variant v = GetParam();
  TerminalCapabilities caps;
  caps.charset = Charset::cp437;
  caps.cursor_style = false;
  caps.doorway = v.doorway;
  Renderer renderer(caps);
  TextScreen screen;
  std::string stream = v.wrap_off_honoured ? "\x1b[?7l" : "";
  if (v.doorway) stream += "\x1b[=255h";
  std::mt19937 random(1234);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  for (int update = 0; update < 120; ++update) {
    // Changes of every kind: single cells anywhere (the last column and the last two rows
    // more often), runs of blanks, whole rows, every byte and attribute, the cursor.
    const int changes = 1 + pick(update % 10 == 0 ? 400 : 12);
    for (int k = 0; k < changes; ++k) {
      int r = 1 + pick(TextScreen::rows);
      int c = 1 + pick(TextScreen::columns);
      if (pick(4) == 0) c = TextScreen::columns - pick(2);
      if (pick(4) == 0) r = TextScreen::rows - pick(2);
      const auto ch = static_cast<std::uint8_t>(pick(3) == 0 ? ' ' : pick(256));
      const auto attr = static_cast<std::uint8_t>(pick(256));
      const int run = pick(5) == 0 ? 1 + pick(30) : 1;
      for (int i = 0; i < run && c + i <= TextScreen::columns; ++i) {
        screen.set_cell(r, c + i, Cell{ch, attr});
      }
    }
    if (pick(8) == 0) screen.set_cursor(1 + pick(TextScreen::rows), 1 + pick(81));
    if (pick(3) == 0) {
      screen.set_cursor_shape(pick(2) ? CursorShape::underline : CursorShape::hidden);
    }
    stream += renderer.update(screen);
    expect_same_look(screen, picture::interpret_ansi(stream), v.doorway,
                     "update " + std::to_string(update));
    if (HasFailure()) return;
  }
  // The end: the last frame and the cursor shown.
  stream += renderer.finish(screen);
  expect_same_look(screen, picture::interpret_ansi(stream), v.doorway, "the end");
}

TEST_P(AnsiBbsStream, TheBottomRightCellAndItsNeighbours) {
  const Variant v = GetParam();
  TerminalCapabilities caps;
  caps.charset = Charset::cp437;
  caps.doorway = v.doorway;
  Renderer renderer(caps);
  TextScreen screen;
  std::string stream = v.wrap_off_honoured ? "\x1b[?7l" : "";
  if (v.doorway) stream += "\x1b[=255h";
  stream += renderer.update(screen);
  // Column 80 of rows 24 and 25 alone, then with column 79, then a control glyph there.
  const std::vector<std::vector<std::tuple<int, int, Cell>>> steps = {
      {{25, 80, Cell{'Z', 0x1E}}},
      {{24, 80, Cell{'Y', 0x4F}}},
      {{25, 79, Cell{'X', 0x2A}}, {25, 80, Cell{'W', 0x9C}}},
      {{25, 80, Cell{0x10, 0x0F}}, {24, 80, Cell{0x7F, 0x0F}}},
      {{25, 1, Cell{'A', 0x07}}, {25, 80, Cell{' ', 0x70}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (const auto& [r, c, cell] : steps[i]) screen.set_cell(r, c, cell);
    screen.set_cursor(1, 1);
    stream += renderer.update(screen);
    expect_same_look(screen, picture::interpret_ansi(stream), v.doorway,
                     "step " + std::to_string(i));
  }
}

TEST(AnsiBbsStreamBytes, OnlyWhatAnAnsiBbsTerminalKnows) {
  TerminalCapabilities caps;
  caps.charset = Charset::cp437;
  caps.cursor_style = false;
  Renderer renderer(caps);
  TextScreen screen;
  for (int c = 1; c <= 80; ++c) screen.set_cell(3, c, Cell{static_cast<std::uint8_t>(0x80 + c), 0x9E});
  screen.set_cell(4, 1, Cell{0xFF, 0x07});
  const std::string out = renderer.update(screen) + renderer.finish(screen);
  // No UTF-8, no bright colours 90-97, no CHA, VPA, ECH, scrolling region or cursor shape.
  for (const char* absent : {"\xE2", "[9", ";9", "G", "d", "X", "r", " q"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(out.find("\x1b[0;1;5;33;44m"), std::string::npos);  // 0x9E: bright, blinking
  EXPECT_NE(out.find('\xFF'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminals, AnsiBbsStream,
                         ::testing::Values(Variant{false, false}, Variant{true, false},
                                           Variant{false, true}, Variant{true, true}),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace talvik
