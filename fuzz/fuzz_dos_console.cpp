// The command interpreter's TYPE, which turns a DOS file into bytes for a VT terminal
// (translate_dos_console), against the picture tool's DOS console (interpret_ansi). Both claim
// the PC console's screen for the same bytes, so typed onto an emulator of 80 x 25 the first
// must give the cells the second computes.
//
// 1. Any bytes: translated at any start column and written to the emulator, never a crash;
//    typed in pieces of any size (as TYPE reads a file), the same bytes for the terminal.
// 2. Bytes built from the vocabulary both know (text, CR, LF, TAB, BS, the cursor moves, the
//    erases, save and restore, SGR 0 1 5 7 30-37 40-47): the emulator's cells, read back through
//    the outside-program runner's conversion (cell_of), equal the importer's, and so does the
//    cursor.
//    Blank cells are compared by their background only: a blank's foreground is never seen.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/posix/screen_mirror.hpp"
#include "fuzz_check.hpp"
#include "tools/command/dos_console.hpp"
#include "tools/picture/ansi_interpreter.hpp"

namespace talvik {
namespace {

using fuzz::check;

constexpr int rows = ScreenMirror::rows;
constexpr int columns = ScreenMirror::columns;

struct Emulator {
  VTerm* vt;
  VTermScreen* screen;
  Emulator() : vt(vterm_new(rows, columns)) {
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt), 1);
    vterm_screen_reset(screen, 1);
    // libvterm 0.1.4 hangs on a repeat (CSI b) before anything has been printed; the
    // outside-program runner always paints its screen first, and so does this.
    write(" \x1b[H");
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void write(std::string_view bytes) {
    vterm_input_write(vt, bytes.data(), bytes.size());
    char replies[256];
    while (vterm_output_read(vt, replies, sizeof replies) > 0) {
    }
    vterm_screen_flush_damage(screen);
  }
  Cell cell(int row, int column) const {
    VTermScreenCell vc;
    check(vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &vc) != 0, "no cell");
    return cell_of(screen, vc);
  }
  VTermPos cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    return pos;
  }
};

constexpr int sgr_codes[] = {0, 1, 5, 7, 30, 31, 32, 33, 34, 35, 36, 37,
                             40, 41, 42, 43, 44, 45, 46, 47};

// Bytes of the vocabulary both sides know, one piece per input byte.
std::string vocabulary_text(fuzz::Reader& in) {
  std::string out;
  while (!in.empty()) {
    const std::uint8_t b = in.byte();
    const int n = 1 + in.below(30);
    switch (b % 16) {
      case 0: out += '\r'; break;
      case 1: out += '\n'; break;
      case 2: out += '\t'; break;
      case 3: out += '\b'; break;
      case 4: out += "\x1b[" + std::to_string(n) + "ABCD"[b / 16 % 4]; break;
      case 5: out += "\x1b[" + std::to_string(1 + in.below(25)) + ';' + std::to_string(n) + 'H';
        break;
      case 6: out += b & 16 ? "\x1b[2J" : "\x1b[K"; break;
      case 7: out += b & 16 ? "\x1b[s" : "\x1b[u"; break;
      case 8: {
        out += "\x1b[" + std::to_string(sgr_codes[in.below(20)]);
        for (int k = b / 16 % 3; k > 0; --k) out += ';' + std::to_string(sgr_codes[in.below(20)]);
        out += 'm';
        break;
      }
      default: {
        // Text: a run of characters, code page 437 glyphs included (no controls).
        for (int k = n; k > 0; --k) {
          std::uint8_t c = in.byte();
          if (c < 32 || c == 127) c = static_cast<std::uint8_t>('a' + c % 26);
          out += static_cast<char>(c);
        }
      }
    }
  }
  return out;
}

}  // namespace
}  // namespace talvik

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using talvik::fuzz::check;
  if (size == 0) return 0;
  talvik::fuzz::Reader in(data, size);
  const std::uint8_t mode = in.byte();

  if (mode & 1) {
    const int start_column = 1 + mode / 2 % 80;
    auto rest = in.rest();
    const std::string_view bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::string_view typed = talvik::command::before_end_of_file(bytes);
    const std::string shown = talvik::command::translate_dos_console(typed, start_column);
    const std::size_t piece = 1 + (typed.empty() ? 0 : static_cast<unsigned char>(typed[0]) % 97);
    talvik::command::DosConsoleStream stream(start_column);
    std::string streamed;
    for (std::size_t at = 0; at < typed.size(); at += piece) {
      streamed += stream.feed(typed.substr(at, piece));
    }
    streamed += stream.finish();
    check(streamed == shown, "the file typed in pieces shows otherwise");
    // Sequences TYPE does not know pass through unchanged; the emulator cannot take the long
    // ones (see has_csi_beyond_emulator_limit).
    if (talvik::fuzz::has_csi_beyond_emulator_limit(shown)) return 0;
    talvik::Emulator emulator;
    emulator.write("\x1b[1;" + std::to_string(start_column) + "H");
    emulator.write(shown);
    return 0;
  }

  const std::string text = talvik::vocabulary_text(in);
  if (std::getenv("TALVIK_FUZZ_SHOW") != nullptr) {
    for (unsigned char ch : text) {
      if (ch >= 32 && ch < 127) std::fputc(ch, stderr);
      else std::fprintf(stderr, "\\x%02X", ch);
    }
    std::fputc('\n', stderr);
  }
  const talvik::picture::AnsiScreen art = talvik::picture::interpret_ansi(text);
  // The importer takes a SAUCE record at the end as metadata even without the Ctrl+Z before
  // it, where TYPE shows it: no comparison then.
  if (art.sauce) return 0;
  talvik::Emulator emulator;
  emulator.write(talvik::command::translate_dos_console(text, 1));
  for (int r = 1; r <= talvik::picture::screen_rows; ++r) {
    for (int c = 1; c <= talvik::picture::screen_columns; ++c) {
      const talvik::Cell want = talvik::picture::cell_at(art.cells, r, c);
      const talvik::Cell got = emulator.cell(r, c);
      const bool same = want.ch == ' ' && got.ch == ' '
                            ? (want.attr & 0x70) == (got.attr & 0x70)
                            : want == got;
      if (!same) {
        std::fprintf(stderr, "row %d, column %d: the importer %02X/%02X, TYPE %02X/%02X\n", r, c,
                     want.ch, want.attr, got.ch, got.attr);
      }
      check(same, "TYPE and the importer disagree on a cell");
    }
  }
  const VTermPos pos = emulator.cursor();
  if (pos.row + 1 != art.row || pos.col + 1 != art.column) {
    std::fprintf(stderr, "cursor: the importer %d,%d, TYPE %d,%d\n", art.row, art.column,
                 pos.row + 1, pos.col + 1);
  }
  check(pos.row + 1 == art.row && pos.col + 1 == art.column,
        "TYPE and the importer leave the cursor in different places");
  return 0;
}
