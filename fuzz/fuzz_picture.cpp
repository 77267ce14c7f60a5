// Any file bytes as a screen picture, through TextScreen::load_screen_picture and so through the
// real file reading. The cells must change exactly as the header says (a reference computed
// here from the addresses), a cut-off file must fail with "Bad file mode" after its data are in
// place, and the cursor and the current colours must not move.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "console/error.hpp"
#include "console/text_screen.hpp"
#include "fuzz_check.hpp"

namespace {

using talvik::Cell;
using talvik::TextScreen;
using talvik::fuzz::check;

// The folder the picture file is written to for each input: one with the name as the loader is
// given it, one with the name in upper case, so that the lookup without regard to case runs too.
struct Folder {
  std::filesystem::path root;
  Folder() {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/talvik-fuzz-picture-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  check(f != nullptr, "cannot create the picture file");
  if (size != 0) check(std::fwrite(data, 1, size, f) == size, "cannot write the picture file");
  std::fclose(f);
}

Cell pattern_cell(int row, int column) {
  return Cell{static_cast<std::uint8_t>(row * 7 + column * 13),
              static_cast<std::uint8_t>(row * 3 + column * 5 + 0x11)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  const bool other_case = size % 2 == 1;
  const std::filesystem::path written = folder.root / (other_case ? "PIC.DAT" : "pic.dat");
  const std::filesystem::path asked = folder.root / "pic.dat";
  std::error_code ec;
  std::filesystem::remove(folder.root / "PIC.DAT", ec);
  std::filesystem::remove(folder.root / "pic.dat", ec);
  write_file(written, data, size);

  TextScreen screen;
  Cell expected[TextScreen::rows][TextScreen::columns];
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      screen.set_cell(r, c, pattern_cell(r, c));
      expected[r - 1][c - 1] = pattern_cell(r, c);
    }
  }
  const int cursor_row = static_cast<int>(size % 25) + 1;
  const int cursor_column = static_cast<int>(size % 81) + 1;
  screen.set_cursor(cursor_row, cursor_column);
  screen.set_color(static_cast<int>(size % 32), static_cast<int>(size / 32 % 16));
  const std::uint8_t attribute = screen.attribute();
  const int foreground = screen.foreground();
  const int background = screen.background();

  // The reference: data byte i goes to linear address segment * 16 + offset + i; only the
  // 4,000 bytes from 0xB8000 on are cells.
  int expected_error = 0;
  if (size < 7) {
    expected_error = talvik::error::bad_file_mode;
  } else {
    const std::uint32_t segment = data[1] | (data[2] << 8);
    const std::uint32_t offset = data[3] | (data[4] << 8);
    const std::size_t length = data[5] | (data[6] << 8);
    const std::size_t present = std::min(length, size - 7);
    if (present < length) expected_error = talvik::error::bad_file_mode;
    const std::uint32_t start = segment * 16 + offset;
    for (std::size_t i = 0; i < present; ++i) {
      const std::uint32_t address = start + static_cast<std::uint32_t>(i);
      if (address < 0xB8000 || address >= 0xB8000 + 4000) continue;
      const std::uint32_t screen_byte = address - 0xB8000;
      Cell& cell = expected[screen_byte / 2 / 80][screen_byte / 2 % 80];
      (screen_byte % 2 == 0 ? cell.ch : cell.attr) = data[7 + i];
    }
  }

  int error = 0;
  try {
    screen.load_screen_picture(asked.string());
  } catch (const talvik::ConsoleError& e) {
    error = e.number();
  }
  check(error == expected_error, "the load failed (or not) unlike the header says");
  for (int r = 1; r <= TextScreen::rows; ++r) {
    for (int c = 1; c <= TextScreen::columns; ++c) {
      check(screen.cell(r, c) == expected[r - 1][c - 1], "a cell differs from the reference");
    }
  }
  check(screen.cursor_row() == cursor_row && screen.cursor_column() == cursor_column,
        "the cursor moved");
  check(screen.attribute() == attribute && screen.foreground() == foreground &&
            screen.background() == background,
        "the colours changed");
  return 0;
}
