#include "tools/app/text.hpp"

#include <algorithm>
#include <array>

#include "charset/cp437.hpp"

namespace talvik::app_tool {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = b(0);
  std::size_t n = 0;
  char32_t c = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3F);
  }
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  const bool invalid = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
  return overlong || invalid ? 0 : n;
}

}  // namespace

std::string json_string(std::string_view utf8) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t n = utf8_sequence(utf8.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else if (c == 0xC2 && static_cast<std::uint8_t>(utf8[i + 1]) < 0xA0) {
      // A C1 control (U+0080 to U+009F): escaped as well, so that no terminal acts on it.
      const auto low = static_cast<std::uint8_t>(utf8[i + 1]);
      out += "\\u00";
      out += digits[low >> 4];
      out += digits[low & 15];
    } else {
      out += utf8.substr(i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out += text.substr(i, n);
    i += n;
  }
  return out;
}

namespace {

// Whether a spreadsheet opening the CSV would evaluate the value as a formula.
bool formula_like(std::string_view value) {
  value = value.substr(std::min(value.find_first_not_of(' '), value.size()));
  if (value.empty()) return false;
  const char c = value[0];
  if (c == '=' || c == '@' || c == '\t' || c == '\r') return true;
  if (c != '+' && c != '-') return false;
  // A phone number or a plain number holds nothing a formula could call or refer to.
  return value.substr(1).find_first_not_of("0123456789 ()-.") != std::string_view::npos;
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::string utf8 = valid_utf8(text);
  if (formula_like(utf8)) utf8.insert(0, 1, '\'');
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string nodelist_ascii(std::uint8_t byte) {
  if (byte >= 0x20 && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
  // The Latin letters of code page 437 (0x80 to 0xA5 and the sharp s), by their base letters.
  static constexpr std::array<std::string_view, 38> letters = {
      "C", "u", "e", "a", "a",  "a",  "a", "c", "e", "e", "e", "i", "i",
      "i", "A", "A", "E", "ae", "AE", "o", "o", "o", "u", "u", "y", "O",
      "U", "",  "",  "",  "",   "",   "a", "i", "o", "u", "n", "N"};
  if (byte >= 0x80 && byte < 0x80 + letters.size()) return std::string(letters[byte - 0x80]);
  if (byte == 0xE1) return "ss";
  return "";
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace talvik::app_tool
