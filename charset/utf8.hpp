// UTF-8, encoded and decoded in one place. The decoder is strict: overlong forms, surrogates
// (U+D800 to U+DFFF) and code points past U+10FFFF are no characters, so that a byte string
// has one reading only, whoever reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvik::utf8 {

// The bytes of one code point (at most U+10FFFF).
struct Encoded {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
  constexpr std::string_view view() const { return {bytes.data(), size}; }
};

constexpr Encoded encode(char32_t c) {
  Encoded e;
  const auto put = [&e](unsigned byte) { e.bytes[e.size++] = static_cast<char>(byte); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return e;
}

inline void append(std::string& out, char32_t c) { out += encode(c).view(); }

// How many bytes a character that starts with `lead` has (1 to 4), or 0 for a byte that
// starts none: a continuation byte, 0xC0, 0xC1 (only overlong forms start with them) and 0xF5
// up (only code points past U+10FFFF).
constexpr std::size_t length_from_lead(std::uint8_t lead) {
  return lead < 0x80                   ? 1
         : lead >= 0xC2 && lead <= 0xDF ? 2
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                        : 0;
}

struct Decoded {
  enum Status : std::uint8_t { ok, incomplete, invalid } status;
  // ok: the bytes of the character. incomplete: the bytes there are, all of them a good start.
  // invalid: the bytes to drop, the longest good start of a character (at least 1), so that
  // reading goes on at the next byte that may start one.
  std::size_t length;
  char32_t code_point;  // for ok
};

// The character at the front of `s`, which is not empty.
Decoded decode(std::string_view s);

}  // namespace talvik::utf8
