// Any bytes as ANSI art and as an outside program's output.
//
// 1. The picture tool's importer (interpret_ansi): never a crash, the cursor on the 80 x 25
//    screen, no more bytes typed than there are.
// 2. The outside-program runner's screen (ScreenMirror): started from a TextScreen, then the
//    bytes as the program's output, and each changed cell copied back. The painting must give
//    back every cell exactly (a byte 0 comes back as the space it looks like), since cells the
//    program scrolls or moves come back through it; afterwards the cursor stays on the screen.
//    The output passes through the mirror's EmulatorInputGuard first: the system's libvterm
//    crashes on a control sequence of more than 16 parameters and on some repeats (CSI b), and
//    the guard is what keeps those from it.
//
// Input: one byte that seeds the cells and the cursor, then the bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "console/posix/screen_mirror.hpp"
#include "fuzz_check.hpp"
#include "tools/picture/ansi_interpreter.hpp"

namespace talvik {
namespace {

using fuzz::check;

constexpr int rows = ScreenMirror::rows;
constexpr int columns = ScreenMirror::columns;

// The screen a seed gives. There are 256 of them: each is made, and its painting checked,
// once.
struct Start {
  TextScreen screen;
  bool checked = false;
};

const Start& start_of(std::uint8_t seed) {
  static std::array<std::unique_ptr<Start>, 256> starts;
  auto& start = starts[seed];
  if (start) return *start;
  start = std::make_unique<Start>();
  TextScreen& screen = start->screen;
  // Every character and every attribute somewhere; an attribute holds for a run of eight
  // cells, as on a real screen, which keeps the painting short.
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  std::uint8_t attr = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      x = x * 1664525u + 1013904223u;
      if (c % 8 == 1) attr = static_cast<std::uint8_t>(x >> 8);
      screen.set_cell(r, c, Cell{static_cast<std::uint8_t>(x >> 24), attr});
    }
  }
  screen.set_cursor(1 + seed % rows, 1 + (seed * 7) % (columns + 1));
  return *start;
}

void run_as_outside_program(std::uint8_t seed, std::string_view output) {
  Start& start = const_cast<Start&>(start_of(seed));
  TextScreen screen = start.screen;
  ScreenMirror mirror(screen);
  if (!start.checked) {
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= columns; ++c) {
        Cell want = screen.cell(r, c);
        if (want.ch == 0) want.ch = ' ';
        check(mirror.emulator_cell(r, c) == want, "the painting does not give the cell back");
      }
    }
    mirror.copy();
    check(screen.cursor_row() == start.screen.cursor_row() &&
              screen.cursor_column() == std::min(start.screen.cursor_column(), columns),
          "the painting does not give the cursor back");
    start.checked = true;
  }

  // The program's output, in two writes split where the seed says.
  const std::size_t split = output.size() * seed / 256;
  std::string replies;
  for (std::string_view part : {output.substr(0, split), output.substr(split)}) {
    mirror.write(part);
    mirror.take_replies(replies);
  }
  mirror.copy_last();
  check(screen.cursor_row() >= 1 && screen.cursor_row() <= rows, "the cursor row left the screen");
  check(screen.cursor_column() >= 1 && screen.cursor_column() <= columns,
        "the cursor column left the screen");
}

}  // namespace
}  // namespace talvik

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const talvik::picture::AnsiScreen art = talvik::picture::interpret_ansi(bytes);
  using talvik::fuzz::check;
  check(art.row >= 1 && art.row <= talvik::picture::screen_rows, "the art left the cursor row off");
  check(art.column >= 1 && art.column <= talvik::picture::screen_columns,
        "the art left the cursor column off");
  check(art.typed <= size, "more bytes typed than there are");
  check(art.ignored.size() <= 16 && art.ignored.size() <= art.ignored_count,
        "the list of ignored sequences grew past its bound");
  check(art.partly_ignored.size() <= 16 && art.partly_ignored.size() <= art.partly_ignored_count,
        "the list of partly ignored sequences grew past its bound");
  check(art.scrolled >= 0, "a negative count of scrolled rows");

  if (size == 0) return 0;
  talvik::run_as_outside_program(data[0], bytes.substr(1));
  return 0;
}
