// The renderer's bytes are fed into an independent terminal emulator (libvterm), and what it
// then shows is compared with the TextScreen: glyphs, colours mapped back through the PC
// palette, blink, the cursor's place, visibility and shape.
#include "console/posix/renderer.hpp"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "charset/cp437.hpp"
#include "console/text_screen.hpp"
#include "support/terminal_output.hpp"

namespace talvik {

// The tests' parameter by the name of its instance, for the test names.
void PrintTo(const TerminalCapabilities& caps, std::ostream* os) {
  *os << (caps.relative_sgr ? "Relative" : "Complete");
}

namespace {

constexpr std::array<int, 8> ansi2pc = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<std::uint32_t, 16> vga_rgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// An emulated terminal with what the tests need to read back.
class Emulator {
 public:
  Emulator(int rows = 25, int columns = 80) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    callbacks_.settermprop = &Emulator::on_termprop;
    callbacks_.sb_pushline = &Emulator::on_pushline;
    callbacks_.damage = &Emulator::on_damage;
    callbacks_.moverect = &Emulator::on_moverect;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_state_set_bold_highbright(state_, 1);
    vterm_screen_reset(screen_, 1);
    touched_outside_ = false;
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    char reply[256];
    while (vterm_output_read(vt_, reply, sizeof reply) > 0) {
    }
  }

  void resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
  }

  char32_t glyph(int row, int column) const {
    const VTermScreenCell c = cell(row, column);
    return c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  }

  // The cell's attribute byte as a PC display would hold it.
  std::uint8_t attribute(int row, int column) const {
    VTermScreenCell c = cell(row, column);
    int fg = colour(c.fg, 7);
    int bg = colour(c.bg, 0);
    if (c.attrs.reverse) std::swap(fg, bg);
    return static_cast<std::uint8_t>((c.attrs.blink ? 0x80 : 0) | ((bg & 7) << 4) | fg);
  }

  // The cell has the terminal's own default colours (erased after SGR 0).
  bool default_colours(int row, int column) const {
    VTermScreenCell c = cell(row, column);
    return VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  }

  int cursor_row() const { return cursor().row + 1; }
  int cursor_column() const { return cursor().col + 1; }
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_shape() const { return cursor_shape_; }
  int lines_scrolled_off() const { return pushed_lines_; }
  // Whether a cell outside the top-left 80 x 25 has been written, erased or moved since the
  // last forget_outside().
  bool touched_outside() const { return touched_outside_; }
  void forget_outside() { touched_outside_ = false; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
  VTermPos cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state_, &p);
    return p;
  }
  int colour(VTermColor col, int fallback) const {
    if (VTERM_COLOR_IS_DEFAULT_FG(&col) || VTERM_COLOR_IS_DEFAULT_BG(&col)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&col)) {
      const int i = col.indexed.idx;
      if (i < 8) return ansi2pc[i];
      if (i < 16) return 8 + ansi2pc[i - 8];
      return -1;
    }
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
      const long dr = long(col.rgb.red) - long(vga_rgb[i] >> 16);
      const long dg = long(col.rgb.green) - long((vga_rgb[i] >> 8) & 0xFF);
      const long db = long(col.rgb.blue) - long(vga_rgb[i] & 0xFF);
      const long d = dr * dr + dg * dg + db * db;
      if (best_distance < 0 || d < best_distance) {
        best_distance = d;
        best = i;
      }
    }
    return best;
  }
  static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape_ = value->number;
    return 1;
  }
  static void note(VTermRect r, void* user) {
    if (r.end_row > TextScreen::rows || r.end_col > TextScreen::columns) {
      static_cast<Emulator*>(user)->touched_outside_ = true;
    }
  }
  static int on_damage(VTermRect r, void* user) {
    note(r, user);
    return 1;
  }
  static int on_moverect(VTermRect dest, VTermRect src, void* user) {
    note(dest, user);
    note(src, user);
    return 1;
  }
  static int on_pushline(int, const VTermScreenCell*, void* user) {
    ++static_cast<Emulator*>(user)->pushed_lines_;
    return 1;
  }

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
  int pushed_lines_ = 0;
  bool touched_outside_ = false;
};


// The emulator shows the screen: every glyph; the colours and blink of every printed cell,
// the background of every blank one (a space shows nothing else); the cursor (its place only
// when it is shown or `placed` was asked for: a hidden one may stay elsewhere). For the Linux
// console the blink of blanks counts too (it is drawn as a bright background), and the cursor
// shapes are its own, which the emulator does not know.
// In a window of 24 rows (`rows`), rows 1 to 24 and the cursor kept on row 24.
::testing::AssertionResult shows(const Emulator& emu, const TextScreen& screen,
                                 bool linux_console = false, bool placed = false,
                                 int rows = TextScreen::rows) {
  const int blank_mask = linux_console ? 0xF0 : 0x70;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      const Cell want = screen.cell(r, c);
      const char32_t glyph = cp437::glyph[want.ch];
      const std::uint8_t attr = emu.attribute(r, c);
      const bool blank = glyph == U' ';
      const bool same = emu.glyph(r, c) == glyph &&
                        (blank ? (attr & blank_mask) == (want.attr & blank_mask)
                               : attr == want.attr);
      if (!same) {
        return ::testing::AssertionFailure()
               << "cell " << r << "," << c << ": wants U+" << std::hex
               << static_cast<std::uint32_t>(glyph) << " attr " << int(want.attr)
               << ", shows U+" << static_cast<std::uint32_t>(emu.glyph(r, c)) << " attr "
               << int(attr);
      }
    }
  }
  const bool visible = screen.cursor_shape() != CursorShape::hidden;
  if (emu.cursor_visible() != visible) {
    return ::testing::AssertionFailure() << "cursor visible " << emu.cursor_visible();
  }
  const int column = std::min(screen.cursor_column(), TextScreen::columns);
  const int row = std::min(screen.cursor_row(), rows);
  if ((visible || placed) && (emu.cursor_row() != row || emu.cursor_column() != column)) {
    return ::testing::AssertionFailure()
           << "cursor at " << emu.cursor_row() << "," << emu.cursor_column() << ", wants "
           << row << "," << column;
  }
  if (visible && !linux_console && screen.cursor_shape() != CursorShape::outside_program) {
    const int shape = screen.cursor_shape() == CursorShape::underline
                          ? VTERM_PROP_CURSORSHAPE_UNDERLINE
                          : VTERM_PROP_CURSORSHAPE_BLOCK;
    if (emu.cursor_shape() != shape) {
      return ::testing::AssertionFailure() << "cursor shape " << emu.cursor_shape();
    }
  }
  return ::testing::AssertionSuccess();
}

// Every byte below 0x20 (and DEL) is ESC opening a complete CSI sequence (or ESC ( B, the
// ASCII set), or CR, LF, BS as cursor moves; everything else is well-formed UTF-8 of printable
// characters.
::testing::AssertionResult only_deliberate_controls(std::string_view out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (out.substr(i, 3) == "\x1b(B") {
      i += 3;
    } else if (b == 0x1B) {
      if (i + 1 >= out.size() || out[i + 1] != '[') {
        return ::testing::AssertionFailure() << "ESC not opening CSI at " << i;
      }
      std::size_t j = i + 2;
      while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x20 &&
             static_cast<unsigned char>(out[j]) <= 0x3F) {
        ++j;
      }
      if (j >= out.size() || static_cast<unsigned char>(out[j]) < 0x40 ||
          static_cast<unsigned char>(out[j]) > 0x7E) {
        return ::testing::AssertionFailure() << "unterminated CSI at " << i;
      }
      i = j + 1;
    } else if (b == '\r' || b == '\n' || b == '\b') {
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      return ::testing::AssertionFailure() << "control byte " << int(b) << " at " << i;
    } else if (b < 0x80) {
      ++i;
    } else {
      const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
      if (len == 0 || i + static_cast<std::size_t>(len) > out.size()) {
        return ::testing::AssertionFailure() << "bad UTF-8 lead " << int(b) << " at " << i;
      }
      char32_t cp = b & (0xFF >> (len + 1));
      for (int k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(out[i + k]);
        if ((cont & 0xC0) != 0x80) return ::testing::AssertionFailure() << "bad UTF-8 at " << i;
        cp = (cp << 6) | (cont & 0x3F);
      }
      if (cp < 0xA0) return ::testing::AssertionFailure() << "C1 control U+" << int(cp);
      i += static_cast<std::size_t>(len);
    }
  }
  return ::testing::AssertionSuccess();
}

void fill_random(TextScreen& screen, std::mt19937& rng, int density_percent) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      if (percent(rng) < density_percent) {
        screen.set_cell(r, c, Cell{static_cast<std::uint8_t>(byte(rng)),
                                   static_cast<std::uint8_t>(byte(rng))});
      }
    }
  }
}

// One renderer and one emulator side by side: each step changes the model, sends the update
// and checks what the emulator shows. Run with complete and with relative SGRs.
struct RendererTest : ::testing::TestWithParam<TerminalCapabilities> {
  TextScreen screen;
  Renderer renderer{GetParam()};
  Emulator emu;
  std::string last;

  ::testing::AssertionResult sync(bool place_cursor = false) {
    last = renderer.update(screen, place_cursor);
    auto controls = only_deliberate_controls(last);
    if (!controls) return controls;
    emu.feed(last);
    return shows(emu, screen, false, place_cursor);
  }
};

TEST_P(RendererTest, RandomPicturesWithEveryByteAndAttribute) {
  std::mt19937 rng(1234);
  // The first frame shows every byte with every attribute once (256 x 256 would not fit, so
  // the attribute walks ahead of the byte).
  for (int i = 0; i < 2000; ++i) {
    screen.set_cell(i / 80 + 1, i % 80 + 1,
                    Cell{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 / 8)});
  }
  ASSERT_TRUE(sync());
  for (int step = 0; step < 40; ++step) {
    switch (step % 4) {
      case 0: fill_random(screen, rng, 100); break;    // a whole new picture
      case 1: fill_random(screen, rng, 3); break;      // a few cells here and there
      case 2: screen.set_color(step % 16, step % 8); screen.clear_screen(); break;
      case 3: {                                         // text and blanks of mixed colours
        screen.set_color(static_cast<int>(rng() % 32), static_cast<int>(rng() % 8));
        screen.locate_cursor(static_cast<int>(rng() % 25) + 1, static_cast<int>(rng() % 80) + 1);
        screen.print_text(std::string(rng() % 200, ' ') + "Text \x01\x02\x1b\x7f\x9b\xff end");
        break;
      }
    }
    ASSERT_TRUE(sync()) << "step " << step;
  }
}

TEST_P(RendererTest, BlankRunsAreErasedInTheirBackground) {
  ASSERT_TRUE(sync());
  // Rows that end in blanks of another background, and a long blank run mid-row.
  for (int r = 1; r <= 25; ++r) {
    screen.set_color(15, r % 8);
    screen.locate_cursor(r, 1);
    screen.print_text("x" + std::string(r % 3 == 0 ? 40 : 79, ' ') + (r % 3 == 0 ? "y" : ""),
                      false);
  }
  ASSERT_TRUE(sync());
  EXPECT_NE(last.find("\x1b[K"), std::string::npos);
  EXPECT_LT(last.size(), 25u * 40u);
  screen.set_color(7, 2);
  screen.locate_cursor(5, 10);
  screen.print_text(std::string(30, ' '), false);
  ASSERT_TRUE(sync());
  EXPECT_NE(last.find("30X"), std::string::npos) << last;
}

TEST_P(RendererTest, NothingChangedWritesNothingAndOneCellWritesAFewBytes) {
  fill_random(screen, *std::make_unique<std::mt19937>(7), 100);
  ASSERT_TRUE(sync());
  EXPECT_TRUE(renderer.update(screen).empty());

  const Cell old = screen.cell(12, 40);
  screen.set_cell(12, 40, Cell{static_cast<std::uint8_t>(old.ch ^ 0x41), old.attr});
  ASSERT_TRUE(sync());
  EXPECT_LE(last.size(), 24u) << last;  // a move, an SGR, three glyph bytes
  EXPECT_TRUE(renderer.update(screen).empty());

  // A blank's foreground cannot be seen: changing it alone writes nothing.
  screen.set_color(7, 1);
  screen.clear_screen();
  ASSERT_TRUE(sync());
  screen.set_cell(3, 3, Cell{' ', 0x1E});
  EXPECT_TRUE(renderer.update(screen).empty());
}

TEST_P(RendererTest, TypingEchoesOneGlyphPerKey) {
  screen.set_cursor_shape(CursorShape::underline);
  screen.locate_cursor(10, 17);
  ASSERT_TRUE(sync());
  for (char ch : std::string("Typed_line")) {
    screen.print_text(std::string(1, ch), false);
    ASSERT_TRUE(sync());
    EXPECT_EQ(last, std::string(1, ch));
  }
  // A Backspace in a field clears its one cell, not the blanks of the rest of the field.
  screen.set_cell(10, 26, Cell{' ', screen.cell(10, 26).attr});
  screen.set_cursor(10, 26);
  ASSERT_TRUE(sync());
  EXPECT_EQ(last, "\b \b");
}

TEST_P(RendererTest, BottomRightCellNeverScrollsTheTerminal) {
  ASSERT_TRUE(sync());
  screen.locate_cursor(1, 1);
  screen.print_text("top row", false);
  screen.locate_cursor(25, 73);
  screen.print_text("corner!", false);  // ends in row 25, column 80: the cursor at column 81
  ASSERT_TRUE(sync());
  screen.set_cell(25, 80, Cell{0xDB, 0x4E});
  ASSERT_TRUE(sync());
  screen.set_cursor_shape(CursorShape::half_block);
  ASSERT_TRUE(sync());
  // Then more text on the row above, as the line editor would.
  screen.locate_cursor(24, 79);
  screen.print_text("ab", false);
  ASSERT_TRUE(sync());
  EXPECT_EQ(emu.lines_scrolled_off(), 0);
  EXPECT_EQ(emu.glyph(1, 1), U't');
}

TEST_P(RendererTest, ScrollingAreaScrollsInARegion) {
  screen.set_color(7, 1);
  screen.clear_screen();
  for (int i = 0; i < 24; ++i) screen.print_text("line " + std::to_string(i) + std::string(i, '.'));
  screen.locate_cursor(25, 1);
  screen.print_text("status row stays", false);
  screen.locate_cursor(24, 1);
  ASSERT_TRUE(sync());
  // The first scroll sets the region; it stays set, and each scroll is a move to its top, a
  // deleted line and the new line.
  for (int i = 0; i < 30; ++i) {
    const std::string text = "new line " + std::to_string(i);
    screen.print_text(text);
    ASSERT_TRUE(sync()) << "scroll " << i;
    EXPECT_EQ(last.find("\x1b[1;24r") != std::string::npos, i == 0) << i;
    EXPECT_EQ(last.find("\x1b[r"), std::string::npos) << i;
    if (i > 0) {
      EXPECT_LE(last.size(), text.size() + 12) << i << " " << ::testing::PrintToString(last);
    }
  }
  // Three and then ten scrolls between two updates.
  for (int n : {3, 10}) {
    for (int i = 0; i < n; ++i) screen.print_text("burst " + std::to_string(i));
    ASSERT_TRUE(sync()) << n;
  }
  // The end gives the whole screen back, the cursor at its place: a line feed at row 24 then
  // moves to row 25 and scrolls nothing.
  const std::string out = renderer.finish(screen);
  emu.feed(out);
  EXPECT_EQ(emu.cursor_row(), 24);
  EXPECT_EQ(emu.cursor_column(), 1);
  emu.feed("\x1b[24;1H\n");
  EXPECT_EQ(emu.cursor_row(), 25);
  const auto text = [&](int row, int n) {
    std::string t;
    for (int c = 1; c <= n; ++c) t += static_cast<char>(emu.glyph(row, c));
    return t;
  };
  EXPECT_EQ(text(25, 16), "status row stays");
  EXPECT_EQ(text(23, 7), "burst 9");
}

TEST_P(RendererTest, HiddenCursorStaysWhereTheDrawingEndsUntilAskedFor) {
  screen.set_cursor(20, 5);
  ASSERT_TRUE(sync(true));
  EXPECT_TRUE(renderer.cursor_return(screen).empty());
  screen.set_cell(3, 3, Cell{'A', 0x1E});
  ASSERT_TRUE(sync());
  EXPECT_EQ(emu.cursor_row(), 3);
  EXPECT_EQ(emu.cursor_column(), 4);
  EXPECT_EQ(renderer.cursor_return(screen), "\x1b[20;5H");
  ASSERT_TRUE(sync(true));
  EXPECT_TRUE(renderer.cursor_return(screen).empty());
  EXPECT_EQ(last, "\x1b[20;5H") << "a move only";
}

TEST_P(RendererTest, CursorShapesAndPlaces) {
  struct Case {
    CursorShape shape;
    int row, column;
    std::string_view expected;  // a sequence the update must contain
  };
  const Case cases[] = {
      {CursorShape::underline, 5, 5, "\x1b[4 q"},
      {CursorShape::half_block, 5, 6, "\x1b[2 q"},
      {CursorShape::hidden, 1, 1, "\x1b[?25l"},
      {CursorShape::outside_program, 20, 81, "\x1b[0 q"},
      {CursorShape::underline, 25, 81, "\x1b[4 q"},
      {CursorShape::hidden, 25, 81, "\x1b[?25l"},
      {CursorShape::underline, 12, 80, "\x1b[?25h"},
  };
  for (const Case& c : cases) {
    screen.set_cursor_shape(c.shape);
    screen.set_cursor(c.row, c.column);
    ASSERT_TRUE(sync(c.shape == CursorShape::hidden)) << int(c.shape) << " at " << c.row << ","
                                                       << c.column;
    EXPECT_NE(last.find(c.expected), std::string::npos) << int(c.shape);
  }
}

TEST(Renderer, LinuxConsoleShapesWithoutDecscusr) {
  Renderer renderer({.cursor_style = false, .linux_console = true});
  TextScreen screen;
  screen.set_cursor_shape(CursorShape::underline);
  std::string out = renderer.update(screen);
  EXPECT_NE(out.find("\x1b[?2c"), std::string::npos);
  screen.set_cursor_shape(CursorShape::half_block);
  out = renderer.update(screen);
  EXPECT_NE(out.find("\x1b[?4c"), std::string::npos);
  out += renderer.finish(screen);
  EXPECT_NE(out.find("\x1b[?0c"), std::string::npos);
  EXPECT_EQ(out.find(" q"), std::string::npos);
}

TEST_P(RendererTest, InvalidateRepaintsOverWhateverAChildLeft) {
  fill_random(screen, *std::make_unique<std::mt19937>(3), 100);
  screen.set_cursor_shape(CursorShape::underline);
  ASSERT_TRUE(sync());
  // The child leaves reverse video, bold, a scrolling region, origin mode, insert mode and the
  // line-drawing character set behind.
  emu.feed("\x1b[0m\x1b[?25l\x1b[3 q\x1b[H\x1b[2Jchild output\r\n\x1b[7;44mreverse\x1b[31;1m"
           "\x1b[5;20r\x1b[?6h\x1b[4h\x1b(0");
  renderer.invalidate();
  ASSERT_TRUE(sync());
  EXPECT_TRUE(renderer.update(screen).empty());
}

// A window that grows while the program runs gets its new cells back blank, in the terminal's
// own colours, once: some terminals fill them with the colour last set (st), others move the
// old rows down into them (GNU screen). The size found at the start is left alone (above).
TEST(Renderer, GrownTerminalIsBlankOutsideTheScreenOnce) {
  for (const bool bce : {true, false}) {
    SCOPED_TRACE(bce ? "background colour erase" : "no background colour erase");
    Emulator emu(25, 80);
    Renderer renderer({.relative_sgr = true, .background_erase = bce});
    renderer.set_terminal_size(25, 80);
    TextScreen screen;
    screen.set_color(15, 1);
    screen.clear_screen();
    screen.print_text("a field");
    emu.feed(renderer.update(screen));
    // The window grows; the terminal fills the new cells with its pen and shows old rows there.
    emu.resize(30, 100);
    emu.feed("\x1b[44m\x1b[27;1Hrow 22 again\x1b[2;85Hstale\x1b[30;100H ");
    renderer.set_terminal_size(30, 100);
    emu.feed(renderer.update(screen));
    EXPECT_TRUE(shows(emu, screen));
    for (int r = 1; r <= 30; ++r) {
      for (int c = r <= 25 ? 81 : 1; c <= 100; ++c) {
        ASSERT_EQ(emu.glyph(r, c), U' ') << r << "," << c;
        ASSERT_TRUE(emu.default_colours(r, c)) << r << "," << c;
      }
    }
    emu.forget_outside();
    screen.print_text("more");
    const std::string next = renderer.update(screen);
    emu.feed(next);
    EXPECT_FALSE(emu.touched_outside()) << "once only";
    // Shrinking writes nothing outside either; growing back to what it was does, once.
    renderer.set_terminal_size(25, 80);
    emu.resize(25, 80);
    emu.feed(renderer.update(screen));
    EXPECT_TRUE(shows(emu, screen));
  }
}

TEST(Renderer, LargerTerminalGetsTheTopLeftCornerAndNothingElseChanges) {
  Emulator emu(30, 100);
  emu.feed("\x1b[28;90Hstale\x1b[1;85Hshell");
  emu.forget_outside();
  Renderer renderer;
  renderer.set_terminal_size(30, 100);
  TextScreen screen;
  fill_random(screen, *std::make_unique<std::mt19937>(5), 100);
  screen.set_cell(25, 80, Cell{'Z', 0x1F});
  screen.set_cursor(25, 81);
  emu.feed(renderer.update(screen));
  EXPECT_TRUE(shows(emu, screen));
  screen.set_cell(25, 79, Cell{'Y', 0x2F});
  emu.feed(renderer.update(screen));
  EXPECT_TRUE(shows(emu, screen));
  // Coloured rows ending in blanks, and rows 1 to 24 scrolled: no erase to the window's
  // edge, no scrolling region moving whole rows.
  screen.set_color(15, 1);
  screen.clear_screen();
  for (int i = 0; i < 30; ++i) screen.print_text("row " + std::to_string(i));
  emu.feed(renderer.update(screen));
  EXPECT_TRUE(shows(emu, screen));
  EXPECT_FALSE(emu.touched_outside());
  EXPECT_EQ(emu.glyph(28, 90), U's');
  EXPECT_EQ(emu.glyph(1, 85), U's');
  EXPECT_EQ(emu.lines_scrolled_off(), 0);
}

TEST(Renderer, SmallTerminalGetsANoticeUntilEnlarged) {
  Emulator emu(20, 60);
  Renderer renderer;
  renderer.set_terminal_size(20, 60);
  TextScreen screen;
  screen.print_text("hello");
  const std::string notice = renderer.update(screen);
  ASSERT_TRUE(only_deliberate_controls(notice));
  emu.feed(notice);
  EXPECT_TRUE(renderer.showing_notice());
  EXPECT_EQ(emu.glyph(1, 1), U'T');
  EXPECT_EQ(emu.lines_scrolled_off(), 0);
  EXPECT_NE(notice.find("80 columns by 24 rows"), std::string::npos);
  EXPECT_TRUE(renderer.update(screen).empty());

  emu.resize(25, 80);
  renderer.set_terminal_size(25, 80);
  emu.feed(renderer.update(screen));
  EXPECT_FALSE(renderer.showing_notice());
  EXPECT_TRUE(shows(emu, screen));
}

TEST(Renderer, TruecolorGivesTheVgaColours) {
  Emulator emu;
  Renderer renderer({.truecolor = true});
  TextScreen screen;
  for (int a = 0; a < 256; ++a) screen.set_cell(a / 80 + 1, a % 80 + 1, Cell{'#', static_cast<std::uint8_t>(a)});
  const std::string out = renderer.update(screen);
  EXPECT_NE(out.find("38;2;170;85;0"), std::string::npos);  // brown
  emu.feed(out);
  EXPECT_TRUE(shows(emu, screen));
}

TEST(Renderer, SynchronizedOutputAroundLongUpdates) {
  Renderer renderer({.synchronized_output = true});
  TextScreen screen;
  fill_random(screen, *std::make_unique<std::mt19937>(9), 100);
  const std::string out = renderer.update(screen);
  EXPECT_EQ(out.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_TRUE(out.ends_with("\x1b[?2026l"));
}

TEST_P(RendererTest, FinishResetsAttributesAndShowsTheCursor) {
  fill_random(screen, *std::make_unique<std::mt19937>(11), 100);
  screen.set_cursor(7, 81);
  ASSERT_TRUE(sync());
  const std::string out = renderer.finish(screen);
  ASSERT_TRUE(only_deliberate_controls(out));
  emu.feed(out);
  EXPECT_NE(out.find("\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[0 q"), std::string::npos);
  EXPECT_TRUE(emu.cursor_visible());
  EXPECT_EQ(emu.cursor_row(), 7);
  EXPECT_EQ(emu.cursor_column(), 80);
}

// Random operations of the text screen, with updates in between, on terminals of the exact
// size and larger ones, with each kind of SGR and the Linux console's view of blinking blanks.
TEST(Renderer, RandomOperationsOnSeveralTerminals) {
  struct Terminal {
    int rows, columns;
    TerminalCapabilities caps;
  };
  const Terminal terminals[] = {
      {25, 80, {}},
      {25, 80, {.relative_sgr = true}},
      {26, 80, {.relative_sgr = true}},
      {25, 81, {}},
      {40, 132, {.synchronized_output = true}},
      {25, 80, {.cursor_style = false, .linux_console = true, .relative_sgr = true}},
      {25, 80, {.relative_sgr = true, .background_erase = false}},
      {30, 100, {.background_erase = false}},
      // Row 25 left out.
      {24, 80, {}},
      {24, 80, {.relative_sgr = true, .background_erase = false}},
      {24, 100, {.synchronized_output = true}},
      // A caller's: no cursor move by LF or CR.
      {25, 80, {.relative_sgr = true, .line_moves = false}},
      {24, 80, {.line_moves = false}},
  };
  std::mt19937 rng(77);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (const Terminal& t : terminals) {
    SCOPED_TRACE(::testing::Message() << t.rows << "x" << t.columns << " terminal #"
                                      << (&t - terminals));
    Emulator emu(t.rows, t.columns);
    Renderer renderer(t.caps);
    renderer.set_terminal_size(t.rows, t.columns);
    TextScreen screen;
    for (int step = 0; step < 400; ++step) {
      switch (pick(9)) {
        case 0: screen.set_color(pick(32), pick(16)); break;
        case 1: screen.locate_cursor(pick(25) + 1, pick(80) + 1); break;
        case 2: {
          std::string text(static_cast<std::size_t>(pick(120)), ' ');
          for (char& ch : text) ch = static_cast<char>(pick(4) == 0 ? pick(256) : 'a' + pick(26));
          screen.print_text(text, pick(2) == 0);
          break;
        }
        case 3: screen.clear_screen(); break;
        case 4: screen.set_cursor_shape(static_cast<CursorShape>(pick(4))); break;
        case 5: fill_random(screen, rng, pick(20)); break;
        case 6:
          emu.feed("\x1b[0;7m\x1b[12;1Hsomething else\r\n\x1b[?25h");
          emu.forget_outside();
          renderer.invalidate();
          break;
        case 7:
          for (int i = pick(5); i >= 0; --i) screen.print_text("scrolled " + std::to_string(step));
          break;
        case 8: screen.set_cursor(pick(25) + 1, pick(81) + 1); break;
      }
      const bool place = pick(4) == 0;
      const std::string out = renderer.update(screen, place);
      ASSERT_TRUE(only_deliberate_controls(out)) << "step " << step;
      if (!t.caps.line_moves) {
        ASSERT_EQ(out.find_first_of("\r\n"), std::string::npos)
            << "step " << step << " " << ::testing::PrintToString(out);
      }
      if (!t.caps.background_erase) {
        ASSERT_EQ(erases_in(out), std::vector<std::string>{}) << "step " << step;
      }
      emu.feed(out);
      ASSERT_FALSE(emu.touched_outside()) << "step " << step;
      ASSERT_TRUE(shows(emu, screen, t.caps.linux_console, place, std::min(t.rows, 25)))
          << "step " << step << " " << ::testing::PrintToString(out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sgr, RendererTest,
                         ::testing::Values(TerminalCapabilities{},
                                           TerminalCapabilities{.relative_sgr = true}),
                         [](const auto& info) {
                           return info.param.relative_sgr ? "Relative" : "Complete";
                         });

}  // namespace
}  // namespace talvik
