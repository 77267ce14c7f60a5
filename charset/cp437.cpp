#include "charset/cp437.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "charset/utf8.hpp"

namespace talvik::cp437 {

namespace {

// (code point, byte) pairs sorted by code point, for the way back. The space is listed once,
// as 0x20: the blank glyph of 0x00 is a space too, and a typed space must stay a space.
constexpr auto reverse_map = [] {
  std::array<std::pair<char32_t, std::uint8_t>, 255> pairs{};
  std::size_t n = 0;
  for (int b = 1; b < 256; ++b) {
    pairs[n++] = {glyph[b], static_cast<std::uint8_t>(b)};
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}();

}  // namespace

std::optional<std::uint8_t> from_unicode(char32_t code_point) {
  auto it = std::lower_bound(reverse_map.begin(), reverse_map.end(),
                             std::pair<char32_t, std::uint8_t>{code_point, 0});
  if (it == reverse_map.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

bool is_text_byte(std::uint8_t code) {
  switch (code) {
    case 1: case 4: case 15: case 16: case 17: case 19:
    case 22: case 23: case 24: case 25: case 26:
      return true;
    default:
      return code >= 32;
  }
}

std::string to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) utf8::append(out, glyph[b]);
  return out;
}

}  // namespace talvik::cp437
