#include "charset/shown_text.hpp"

#include <cstdint>

#include "charset/utf8.hpp"

namespace talvik {

namespace {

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
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(bytes.substr(i));
    if (d.status == utf8::Decoded::ok && d.code_point >= 0xA0) {
      out += bytes.substr(i, d.length);
      i += d.length;
    } else {
      // A C1 control written as UTF-8 is escaped byte by byte, as is a stray byte.
      append_escaped(out, b);
      ++i;
    }
  }
  return out;
}

}  // namespace talvik
