// Random screen operations and renderer updates, the updates written to an emulator of the
// terminal's size. After the last update the emulator must show the TextScreen in its top-left
// 80 x 25 cells (a blank by its background alone, and its blink where that shows), the cursor at
// the model's cursor and visible exactly when the model shows it. Now and then the emulator's
// screen is scribbled over and the renderer told so, as after an outside program.
//
// Input: one byte of capabilities, one of terminal size, then one operation per byte with its
// arguments in the bytes after it.
#include <cstdint>
#include <string>
#include <vterm.h>

#include "charset/cp437.hpp"
#include "console/posix/renderer.hpp"
#include "console/text_screen.hpp"
#include "fuzz_check.hpp"

namespace {

using talvik::Cell;
using talvik::TextScreen;
using talvik::fuzz::check;

constexpr std::array<int, 8> ansi2pc = {0, 4, 2, 6, 1, 5, 3, 7};

struct Emulator {
  VTerm* vt;
  VTermScreen* screen;
  bool cursor_visible = true;
  Emulator(int rows, int columns) : vt(vterm_new(rows, columns)) {
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) {
        static_cast<Emulator*>(user)->cursor_visible = value->boolean != 0;
      }
      return 1;
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt), 1);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void write(const std::string& bytes) {
    vterm_input_write(vt, bytes.data(), bytes.size());
    char replies[256];
    while (vterm_output_read(vt, replies, sizeof replies) > 0) {
    }
  }

  // The cell as a code page 437 byte and an attribute, the colours mapped back to the PC's.
  Cell cell(int row, int column) {
    VTermScreenCell vc;
    check(vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &vc) != 0, "no cell");
    Cell out;
    const std::uint32_t ch = vc.chars[0];
    out.ch = ch == 0 ? ' ' : talvik::cp437::from_unicode(static_cast<char32_t>(ch)).value_or('?');
    const int fg = colour(vc.fg, 7), bg = colour(vc.bg, 0);
    int f = fg, b = bg;
    if (vc.attrs.bold && f < 8) f += 8;
    if (vc.attrs.reverse) std::swap(f, b);
    out.attr = static_cast<std::uint8_t>((vc.attrs.blink ? 0x80 : 0) | ((b & 7) << 4) | f);
    return out;
  }
  int colour(VTermColor c, int fallback) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return fallback;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
      return ansi2pc[c.indexed.idx & 7] + (c.indexed.idx & 8);
    }
    vterm_screen_convert_color_to_rgb(screen, &c);
    // The VGA palette: 0x00, 0x55, 0xAA, 0xFF steps; brown is AA5500.
    const int r = c.rgb.red, g = c.rgb.green, b = c.rgb.blue;
    const bool bright = (r == 0x55 || r == 0xFF) && (g == 0x55 || g == 0xFF) &&
                        (b == 0x55 || b == 0xFF);
    const int red = r >= 0xAA, green = g >= 0xAA, blue = b >= 0xAA;
    if (r == 0xAA && g == 0x55 && b == 0) return 6;
    return (bright ? 8 : 0) + (red ? 4 : 0) + (green ? 2 : 0) + (blue ? 1 : 0);
  }

  VTermScreenCallbacks callbacks{};
};

bool is_blank(std::uint8_t ch) { return ch == 0 || ch == ' '; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvik::fuzz::Reader in(data, size);
  const std::uint8_t caps_byte = in.byte();
  talvik::TerminalCapabilities caps;
  caps.synchronized_output = caps_byte & 1;
  caps.cursor_style = caps_byte & 2;
  caps.linux_console = caps_byte & 4;
  caps.truecolor = caps_byte & 8;
  caps.relative_sgr = caps_byte & 16;
  const std::uint8_t size_byte = in.byte();
  // A terminal of 80 x 25 or somewhat larger; the screen is drawn in its top-left corner.
  const bool larger = size_byte & 0x80;
  const int term_rows = TextScreen::rows + (larger ? size_byte % 4 : 0);
  const int term_columns = TextScreen::columns + (larger ? size_byte / 4 % 5 : 0);

  talvik::Renderer renderer(caps);
  if (larger) renderer.set_terminal_size(term_rows, term_columns);
  Emulator emulator(term_rows, term_columns);
  TextScreen screen;

  // Updates in the middle are where the renderer's memory of the terminal is built up; each
  // costs a look at every cell, and a dozen of them, with any changes between, reach the
  // states a hundred do.
  int operations = 0, updates = 0;
  while (!in.empty() && operations++ < 128) {
    const std::uint8_t op = in.byte();
    switch (op % 12) {
      case 0:
      case 1: {
        std::string text;
        for (int n = in.below(100); n > 0; --n) text.push_back(static_cast<char>(in.byte()));
        if (op & 0x80) {
          // No bell, no clear: those would only ring or wipe.
          for (char& c : text) {
            if (c == 7 || c == 12) c = 'x';
          }
        }
        screen.print_text(text, op & 0x40);
        break;
      }
      case 2: {
        const int r = 1 + in.below(25), c = 1 + in.below(80);
        screen.set_cell(r, c, Cell{in.byte(), in.byte()});
        break;
      }
      case 3: {
        const int r = 1 + in.below(25);
        screen.set_cursor(r, 1 + in.below(81));
        break;
      }
      case 4:
        screen.set_cursor_shape(static_cast<talvik::CursorShape>(in.below(4)));
        break;
      case 5:
        if (op & 0x10) screen.clear_screen();
        else screen.line_end();
        break;
      case 6: {
        const int fg = in.below(32), bg = in.below(16);
        screen.set_color(fg, bg);
        break;
      }
      case 7:
        screen.show_label_line(op & 0x10);
        break;
      case 8: {
        // Something else draws on the terminal; the renderer is told.
        std::string scribble = "\x1b[0m\x1b[H";
        for (int n = in.below(64); n > 0; --n) {
          scribble.push_back(static_cast<char>(32 + in.byte() % 95));
        }
        scribble += "\x1b[" + std::to_string(1 + in.below(60)) + ";5H\x1b[41mX\x1b[2K";
        emulator.write(scribble);
        renderer.invalidate();
        break;
      }
      default:
        if (updates++ < 12) emulator.write(renderer.update(screen));
        break;
    }
  }
  emulator.write(renderer.update(screen));
  check(renderer.update(screen).empty(), "a second update with nothing changed sent bytes");

  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      const Cell want = screen.cell(r, c);
      const Cell got = emulator.cell(r, c);
      if (is_blank(want.ch)) {
        check(is_blank(got.ch), "a blank cell shows a character");
        check((want.attr & 0x70) == (got.attr & 0x70), "a blank of another background");
        if (caps.linux_console) {
          check((want.attr & 0x80) == (got.attr & 0x80), "a blank that blinks otherwise");
        }
      } else {
        check(want == got, "the terminal shows another cell");
      }
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator.vt), &pos);
  const bool shown = screen.cursor_shape() != talvik::CursorShape::hidden;
  check(emulator.cursor_visible == shown, "the cursor's visibility differs");
  if (shown && screen.cursor_column() <= TextScreen::columns) {
    check(pos.row + 1 == screen.cursor_row() && pos.col + 1 == screen.cursor_column(),
          "the cursor stands elsewhere");
  }
  return 0;
}
