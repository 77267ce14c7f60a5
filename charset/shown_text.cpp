#include "charset/shown_text.hpp"

#include <cstdint>

#include "charset/utf8.hpp"

namespace talvik {

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `s` that is
// no C1 control, or 0.
std::size_t sequence_length(std::string_view s) {
  const utf8::Decoded c = utf8::decode(s);
  return c.status == utf8::Decoded::ok && c.code_point >= 0xA0 ? c.length : 0;
}

void append_escaped(std::string& out, std::uint8_t byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

}  // namespace

std::string shown_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x20 || b == 0x7F) {
      append_escaped(out, b);
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if (const std::size_t n = sequence_length(bytes.substr(i)); n > 0) {
      out += bytes.substr(i, n);
      i += n;
    } else {
      // A C1 control as UTF-8 is escaped byte by byte, as is a stray byte.
      append_escaped(out, b);
      ++i;
    }
  }
  return out;
}

}  // namespace talvik
