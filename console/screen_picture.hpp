// The screen picture file: a memory image of the colour text screen with a 7-byte header.
//
//   offset 0  type     1 byte, 0xFD by convention; the loader ignores it
//   offset 1  segment  little-endian word: the memory segment of the target
//   offset 3  offset   little-endian word: the offset of the target within that segment
//   offset 5  length   little-endian word: the number of data bytes that follow
//   offset 7  data     `length` bytes in memory order from the target on; anything after them
//                      is not read
//
// Data byte i goes to the linear address segment * 16 + offset + i (no wrap at one megabyte).
// The screen is the 4,000 bytes from 0xB8000 on: screen byte 2 * (80 * (row - 1) + (column - 1))
// is the character of that cell, the byte after it its attribute. Where the other data bytes go:
//   - 0xB8FA0 to 0xBFFFF is screen memory beyond the 2,000 cells, which is never shown: such a
//     byte changes nothing;
//   - below 0xB8000 or above 0xBFFFF lies memory the screen does not have (a picture made for
//     other memory): such a byte is skipped as well, and the rest of the picture still loads.
//     Refusing the whole picture would lose the part that does hit the screen, and a skipped
//     byte changes nothing outside the cells either way.
// Codes 0 to 31 in the data are glyphs, never control codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "console/cell.hpp"

namespace talvik::picture {

inline constexpr std::size_t header_size = 7;
inline constexpr std::uint8_t usual_type = 0xFD;
inline constexpr std::uint32_t screen_address = 0xB8000;        // screen byte 0
inline constexpr std::size_t screen_bytes = 4000;                 // 2,000 cells of two bytes
inline constexpr std::uint32_t screen_memory_end = 0xC0000;       // first address past it
inline constexpr std::uint16_t full_screen_segment = 0xB800;
inline constexpr std::size_t full_screen_file_size = header_size + screen_bytes;  // 4,007

struct Header {
  std::uint8_t type = usual_type;
  std::uint16_t segment = full_screen_segment;
  std::uint16_t offset = 0;
  std::uint16_t length = 0;

  // The linear address of data byte 0.
  constexpr std::uint32_t start_address() const {
    return static_cast<std::uint32_t>(segment) * 16u + offset;
  }
  friend bool operator==(const Header&, const Header&) = default;
};

// The header from the first 7 bytes, little-endian; `bytes` must hold at least 7.
Header decode_header(std::span<const std::uint8_t, header_size> bytes);
std::array<std::uint8_t, header_size> encode_header(const Header& header);

// How much of a picture file's bytes make up the picture.
enum class Completeness : std::uint8_t {
  complete,     // the header and all `length` data bytes are there
  short_header, // fewer than 7 bytes: no header ("Bad file mode" when loading)
  short_data,   // fewer data bytes than the length says ("Bad file mode", after the
                // data that is there has gone to the screen)
};

struct Parsed {
  Completeness completeness = Completeness::short_header;
  Header header{};                      // meaningful unless short_header
  std::span<const std::uint8_t> data{};  // the data bytes present, at most `length`
};

// Splits a whole picture file into header and data. Never reads past `file`.
Parsed parse(std::span<const std::uint8_t> file);

// The screen byte (0 to 3,999) that data byte `index` lands on, or -1 when it changes no cell
// (beyond the 2,000 cells, or outside the screen memory altogether).
int screen_byte_of(const Header& header, std::size_t index);

// The data bytes that land on the screen form one run, since consecutive data bytes go to
// consecutive addresses: data[first_data, first_data + count) go to screen bytes
// first_screen_byte on. count is 0 when none does.
struct ScreenRun {
  std::size_t first_data = 0;
  std::size_t count = 0;
  std::size_t first_screen_byte = 0;
  friend bool operator==(const ScreenRun&, const ScreenRun&) = default;
};
ScreenRun screen_run(const Header& header, std::size_t data_count);

// Stores data bytes data[0..] (which are the picture's bytes from `first_index` on) into the
// cells they land on. Returns the number of screen bytes changed.
std::size_t store(const Header& header, std::size_t first_index,
                  std::span<const std::uint8_t> data, std::span<Cell> cells);

// The 4,007 bytes of a whole-screen picture of `cells` (row 1 column 1 first): type 0xFD,
// segment 0xB800, offset 0, length 4,000, then character and attribute of every cell.
std::vector<std::uint8_t> full_screen(std::span<const Cell> cells);

}  // namespace talvik::picture
