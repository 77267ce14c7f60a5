// Any bytes as ANSI art and as an outside program's output.
//
// 1. The picture tool's importer (interpret_ansi): never a crash, the cursor on the 80 x 25
//    screen, no more bytes typed than there are.
// 2. The outside-program runner's screen: the emulator it uses, started the way the runner
//    starts it (the TextScreen painted into it), then the bytes as the program's output, and
//    each changed cell copied back through the runner's conversion. The conversion is internal
//    to outside_program.cpp, so that file is compiled into this target. The painting must give
//    back every cell exactly (a byte 0 comes back as the space it looks like), since cells the
//    program scrolls or moves come back through it; afterwards the cursor stays on the screen.
//    The output passes through the runner's EmulatorInputGuard first, as it does in the
//    runner: the system's libvterm crashes on a control sequence of more than 16 parameters
//    and on some repeats (CSI b), and the guard is what keeps those from it.
//
// Input: one byte that seeds the cells and the cursor, then the bytes.
#include "console/posix/outside_program.cpp"  // NOLINT: reaches the runner's conversion

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_check.hpp"
#include "tools/picture/ansi_interpreter.hpp"

namespace talvik {
namespace {

using fuzz::check;

// What the runner's callbacks collect: the cells the program changed, and its cursor.
struct Mirror {
  bool painting = true;  // the damage of the painting itself is of no interest
  std::array<std::uint8_t, rows * columns> damaged{};  // 1: changed (a byte each, set by rows)
  VTermPos cursor{0, 0};
};

int on_damage(VTermRect rect, void* user) {
  auto* m = static_cast<Mirror*>(user);
  if (m->painting) return 1;
  const int c0 = std::max(rect.start_col, 0), c1 = std::min(rect.end_col, columns);
  if (c0 >= c1) return 1;
  for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, rows); ++r) {
    std::memset(m->damaged.data() + r * columns + c0, 1, static_cast<std::size_t>(c1 - c0));
  }
  return 1;
}

int on_movecursor(VTermPos pos, VTermPos, int, void* user) {
  static_cast<Mirror*>(user)->cursor = pos;
  return 1;
}

// The screen a seed gives, and the runner's painting of it. There are 256 of them: each is
// made, and its painting checked, once.
struct Start {
  TextScreen screen;
  std::string paint;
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
  start->paint = painting_of(screen);
  return *start;
}

void run_as_outside_program(std::uint8_t seed, std::string_view output) {
  Start& start = const_cast<Start&>(start_of(seed));
  TextScreen screen = start.screen;

  Mirror mirror;
  VTerm* vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  VTermScreen* vscreen = vterm_obtain_screen(vt);
  VTermScreenCallbacks callbacks{};
  callbacks.damage = &on_damage;
  callbacks.movecursor = &on_movecursor;
  vterm_screen_set_callbacks(vscreen, &callbacks, &mirror);
  vterm_state_set_bold_highbright(vterm_obtain_state(vt), 1);
  vterm_screen_enable_altscreen(vscreen, 1);
  vterm_screen_reset(vscreen, 1);

  vterm_input_write(vt, start.paint.data(), start.paint.size());
  vterm_screen_flush_damage(vscreen);
  if (!start.checked) {
    VTermScreenCell vc;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        check(vterm_screen_get_cell(vscreen, VTermPos{r, c}, &vc) != 0,
              "no cell in the emulator");
        Cell want = screen.cell(r + 1, c + 1);
        if (want.ch == 0) want.ch = ' ';
        check(cell_of(vscreen, vc) == want, "the painting does not give the cell back");
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    check(pos.row + 1 == screen.cursor_row() &&
              pos.col + 1 == std::min(screen.cursor_column(), columns),
          "the painting does not give the cursor back");
    start.checked = true;
  }
  mirror.painting = false;

  // The program's output, in two writes split where the seed says.
  const std::size_t split = output.size() * seed / 256;
  talvik::EmulatorInputGuard guard;
  for (std::string_view part : {output.substr(0, split), output.substr(split)}) {
    const std::string_view safe = guard.filter(part);
    vterm_input_write(vt, safe.data(), safe.size());
  }
  VTermScreenCell vc;
  char replies[256];
  while (vterm_output_read(vt, replies, sizeof replies) > 0) {
  }
  vterm_screen_flush_damage(vscreen);
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &mirror.cursor);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (mirror.damaged[static_cast<std::size_t>(r * columns + c)] == 0) continue;
      if (vterm_screen_get_cell(vscreen, VTermPos{r, c}, &vc)) {
        screen.set_cell(r + 1, c + 1, cell_of(vscreen, vc));
      }
    }
  }
  screen.set_cursor(std::clamp(mirror.cursor.row, 0, rows - 1) + 1,
                    std::clamp(mirror.cursor.col, 0, columns - 1) + 1);
  check(screen.cursor_row() >= 1 && screen.cursor_row() <= rows, "the cursor row left the screen");
  check(screen.cursor_column() >= 1 && screen.cursor_column() <= columns,
        "the cursor column left the screen");
  vterm_free(vt);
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
