// One cell of the text screen: a code page 437 character and its attribute byte.
#pragma once

#include <cstdint>

namespace talvik {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
constexpr std::uint8_t attribute_of(int foreground, int background) {
  return static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) + 16 * (background % 8) +
                                   (foreground % 16));
}

}  // namespace talvik
