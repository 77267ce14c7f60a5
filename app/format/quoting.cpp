#include "app/format/quoting.hpp"

#include "charset/cp437.hpp"

namespace talvik {

std::string quoted(std::string_view bytes) {
  constexpr std::size_t limit = 60;
  const bool cut = bytes.size() > limit;
  return "\"" + cp437::to_utf8(bytes.substr(0, limit)) + (cut ? "...\"" : "\"");
}

std::string hex_byte(std::uint8_t byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

}  // namespace talvik
