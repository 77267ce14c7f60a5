// The character set a terminal is spoken to in, the same one from the command line to the
// renderer and the key decoder. UTF-8: the cells' glyphs as UTF-8 and the sequences of today's
// terminals. Code page 437: one byte a cell and a key's byte as that character, with the
// sequences of an ANSI-BBS terminal.
#pragma once

#include <optional>
#include <string_view>

namespace talvik {

enum class Charset { utf8, cp437 };

// "cp437", "utf8" or "utf-8"; nothing for any other name.
inline std::optional<Charset> charset_named(std::string_view name) {
  if (name == "cp437") return Charset::cp437;
  if (name == "utf8" || name == "utf-8") return Charset::utf8;
  return std::nullopt;
}

}  // namespace talvik
