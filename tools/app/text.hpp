// Turning the code page 437 bytes of an application into text for messages, JSON, CSV and the
// ASCII of the nodelist.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/format/quoting.hpp"

namespace talvik::app_tool {

// quoted() and hex_byte() for messages come with the application format.
using talvik::hex_byte;
using talvik::quoted;

// A JSON string literal (quotes included) of UTF-8 text; bytes that are not UTF-8 become U+FFFD,
// control characters (C0, DEL and C1) are escaped.
std::string json_string(std::string_view utf8);

// One CSV field by RFC 4180: quoted, with quotes doubled, when it holds a comma, a quote, CR or
// LF; as it is otherwise.
std::string csv_field(std::string_view utf8);

// The nodelist's ASCII for a code page 437 byte: itself from '!' to '~', the base letter for an
// accented one ("e" for 0x82, "ss" for 0xE1), and nothing for the rest (box drawing, symbols,
// the glyphs of the control codes). The space is kept for the caller to turn into "_".
std::string nodelist_ascii(std::uint8_t byte);

// Leading and trailing spaces cut.
std::string_view trim(std::string_view text);

}  // namespace talvik::app_tool
