#include "charset/utf8.hpp"

namespace talvik::utf8 {

Decoded decode(std::string_view s) {
  const auto lead = static_cast<std::uint8_t>(s[0]);
  const std::size_t need = length_from_lead(lead);
  if (need == 0) return {Decoded::invalid, 1, 0};
  if (need == 1) return {Decoded::ok, 1, lead};
  char32_t c = lead & (0x7F >> need);
  // The second byte's range is what rules out the overlong forms of E0 and F0, the surrogates
  // of ED and the code points past U+10FFFF of F4.
  std::uint8_t lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  std::uint8_t hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return {Decoded::incomplete, i, 0};
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < lo || b > hi) return {Decoded::invalid, i, 0};
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
  }
  return {Decoded::ok, need, c};
}

}  // namespace talvik::utf8
