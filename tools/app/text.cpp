#include "tools/app/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "charset/cp437.hpp"
#include "charset/utf8.hpp"

namespace talvik::app_tool {

std::string json_string(std::string_view text) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    const utf8::Decoded d = utf8::decode(text.substr(i));
    if (d.status != utf8::Decoded::ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const std::size_t n = d.length;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else if (d.code_point >= 0x80 && d.code_point < 0xA0) {
      // A C1 control (U+0080 to U+009F): escaped as well, so that no terminal acts on it.
      const auto low = static_cast<std::uint8_t>(d.code_point);
      out += "\\u00";
      out += digits[low >> 4];
      out += digits[low & 15];
    } else {
      out += text.substr(i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text.substr(i));
    if (d.status != utf8::Decoded::ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out += text.substr(i, d.length);
    i += d.length;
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

std::optional<int> whole_number(std::string_view value, int lo, int hi) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  const bool whole = ec == std::errc() && end == value.data() + value.size();
  if (!whole || n < lo || n > hi) return std::nullopt;
  return n;
}

}  // namespace talvik::app_tool
