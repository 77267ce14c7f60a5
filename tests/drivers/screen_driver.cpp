// The screen driver: the program's own TextScreen at the point where it first waits for a key
// that is not there. It runs the program in the current directory (its pictures) with the keys
// of its command line, one character key each, ten seconds apart on a clock of its own, and an
// outside program that draws nothing. When the keys have run out and the program waits with no
// time limit, it prints the screen and exits 0:
//
//   cursor ROW COLUMN
//   then 25 lines of 80 cells, each cell "GLYPH<TAB>AA" with a tab between cells: the UTF-8 of
//   the cell's code page 437 glyph and its attribute as two hex digits.
//
// The browser tests compare the cells of the page's terminal with it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/program.hpp"
#include "charset/cp437.hpp"
#include "console/console.hpp"
#include "console/keyboard.hpp"
#include "console/text_screen.hpp"
#include "support/fake_devices.hpp"

namespace talvik {
namespace {

class SilentHost : public Host {
 public:
  void refresh() override {}
  void write_standard_output(std::string_view) override {}
  bool standard_streams_are_console() const override { return false; }
  void wait_for_key_press() override {}
  void run_outside_program(const std::string&, const std::vector<std::string>&,
                           std::source_location) override {}
};

class NoBell : public Bell {
 public:
  void ring() override {}
};

[[noreturn]] void print_and_exit(const TextScreen& screen) {
  std::string out = "cursor " + std::to_string(screen.cursor_row()) + " " +
                    std::to_string(screen.cursor_column()) + "\n";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      const Cell& cell = screen.cell(r, c);
      out += cp437::to_utf8(std::string_view(reinterpret_cast<const char*>(&cell.ch), 1));
      out += '\t';
      out += hex[cell.attr >> 4];
      out += hex[cell.attr & 0x0F];
      out += c == TextScreen::columns ? '\n' : '\t';
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace
}  // namespace talvik

int main(int argc, char** argv) {
  using namespace talvik;
  if (argc != 2) {
    std::fputs("usage: screen_driver KEYS\n", stderr);
    return 2;
  }
  TextScreen screen;
  FakeClock clock;
  ScriptedKeySource keys(clock);
  keys.type_spaced(argv[1], Time{0}, std::chrono::seconds(10));
  keys.set_on_wait([&] {
    if (keys.remaining() == 0 && !keys.last_deadline()) print_and_exit(screen);
  });
  NoBell bell;
  RecordingPrinter printer;
  Keyboard keyboard(screen, keys, clock, bell, printer);
  Console console(screen, keyboard);
  SilentHost host;
  Program(console, host).run();
  std::fputs("the program ended before it waited for another key\n", stderr);
  return 1;
}
