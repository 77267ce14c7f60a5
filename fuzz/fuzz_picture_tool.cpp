// The picture tool's readers over any bytes: picture files, bare screens, the readable source
// and the picture report. Whatever one of them accepts must survive the way back:
//   - a picture it reads gives the cells the program's own loader stores on a blank screen;
//   - cells written out as a whole-screen picture, a bare screen or DOS ANSI art read back
//     the same (the art without its bottom-right cell, which it leaves out).
// The first byte chooses the reader.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/screen_picture.hpp"
#include "fuzz_check.hpp"
#include "tools/picture/ansi_interpreter.hpp"
#include "tools/picture/picture_tool.hpp"

namespace {

namespace picture = talvik::picture;
using talvik::fuzz::check;


void check_round_trips(const picture::Cells& cells) {
  const std::vector<std::uint8_t> full = picture::full_screen(cells);
  const auto again = picture::picture_cells(full);
  check(again && *again.value == cells, "a whole-screen picture does not read back");

  const auto bin = picture::bin_cells(picture::bin_of(cells));
  check(bin && *bin.value == cells, "a bare screen does not read back");

  const std::string art = picture::dos_ansi(cells, {"Title", "Author", "Group", "19960101"});
  const picture::AnsiScreen typed = picture::interpret_ansi(art);
  check(typed.sauce && typed.end_mark, "the art lost its end mark or its record");
  // What the art cannot carry: the glyphs that cannot be typed become spaces (a byte 0 looks
  // like one already), and the bottom-right cell is left out.
  std::array<bool, 2000> lost{};
  for (const picture::Warning& w : picture::dos_ansi_losses(cells)) {
    check(w.row >= 1 && w.row <= 25 && w.column >= 1 && w.column <= 80, "a loss off the screen");
    lost[static_cast<std::size_t>((w.row - 1) * 80 + (w.column - 1))] = true;
  }
  for (int r = 1; r <= picture::screen_rows; ++r) {
    for (int c = 1; c <= picture::screen_columns; ++c) {
      if (r == picture::screen_rows && c == picture::screen_columns) continue;
      talvik::Cell want = picture::cell_at(cells, r, c);
      if (want.ch == 0 || lost[static_cast<std::size_t>((r - 1) * 80 + (c - 1))]) want.ch = ' ';
      check(picture::cell_at(typed.cells, r, c) == want,
            "DOS ANSI art does not type back into its cells");
    }
  }
  check(typed.scrolled == 0, "DOS ANSI art scrolls the screen");
  check(!picture::terminal_ansi(cells).empty(), "no terminal picture");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  switch (data[0] % 4) {
    case 0: {
      const auto cells = picture::picture_cells(file);
      const picture::Parsed parsed = picture::parse(file);
      check(cells.value.has_value() == (parsed.completeness == picture::Completeness::complete),
            "the tool and the loader disagree on whether the picture is whole");
      if (cells) {
        std::array<talvik::Cell, 2000> loaded = picture::blank_cells();
        picture::store(parsed.header, 0, parsed.data, loaded);
        check(loaded == *cells.value, "the tool and the loader draw the picture differently");
        check_round_trips(*cells.value);
      } else {
        check(!cells.error.empty(), "a refusal without a reason");
      }
      break;
    }
    case 1: {
      const auto cells = picture::bin_cells(file);
      if (cells) {
        check_round_trips(*cells.value);
      } else {
        check(!cells.error.empty(), "a refusal without a reason");
      }
      break;
    }
    case 2: {
      const auto cells = picture::compile_source(text);
      if (cells) {
        check_round_trips(*cells.value);
        for (const std::string& name : picture::profile_names()) {
          if (const picture::Profile* p = picture::profile_for(name)) {
            (void)picture::check_cells(*cells.value, *p);
          }
        }
      } else {
        check(!cells.error.empty(), "a refusal without a reason");
      }
      break;
    }
    default: {
      const picture::InfoReport report = picture::picture_info(file);
      check(!report.text.empty(), "an empty report");
      (void)picture::check_title_art(picture::interpret_ansi(text));
      break;
    }
  }
  return 0;
}
