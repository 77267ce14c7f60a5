// How the bytes of an application are named in a message: a value as its glyphs in quotes, a
// byte by its number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvik {

// A value for a message: in double quotes, as UTF-8 glyphs, cut after 60 characters.
std::string quoted(std::string_view cp437_bytes);

// "0x0D".
std::string hex_byte(std::uint8_t byte);

}  // namespace talvik
