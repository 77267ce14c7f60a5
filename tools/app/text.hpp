// Turning the code page 437 bytes of an application into text for messages, JSON, CSV and the
// ASCII of the nodelist.
#pragma once

#include <cstdint>
#include <optional>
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

// Text as well-formed UTF-8: bytes that are not UTF-8 become U+FFFD, as in json_string.
std::string valid_utf8(std::string_view text);

// One CSV field by RFC 4180: quoted, with quotes doubled, when it holds a comma, a quote, CR or
// LF; as it is otherwise. Bytes that are not UTF-8 become U+FFFD. A value a spreadsheet would
// take for a formula gets a ' in front, so that it is shown as the text it is: one that begins,
// after any spaces, with =, @, a tab or CR, or with + or - followed by anything else than the digits, spaces,
// brackets, hyphens and dots of a phone number ("+358 2 555 0100" and "-5" stay as they are).
std::string csv_field(std::string_view text);

// The nodelist's ASCII for a code page 437 byte: itself from '!' to '~', the base letter for an
// accented one ("e" for 0x82, "ss" for 0xE1), and nothing for the rest (box drawing, symbols,
// the glyphs of the control codes). The space is kept for the caller to turn into "_".
std::string nodelist_ascii(std::uint8_t byte);

// Leading and trailing spaces cut.
std::string_view trim(std::string_view text);

// The whole number from `lo` to `hi` that an option's value is, digits only; nothing when it is
// anything else.
std::optional<int> whole_number(std::string_view value, int lo, int hi);

}  // namespace talvik::app_tool
