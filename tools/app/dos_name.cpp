#include "tools/app/dos_name.hpp"

#include <algorithm>
#include <cctype>

#include "tools/app/text.hpp"

namespace talvik::app_tool {

namespace {

constexpr std::size_t max_stem = 8;

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

std::string dos_stem(std::string_view last_name) {
  std::string stem;
  for (char c : last_name) {
    for (char a : nodelist_ascii(static_cast<std::uint8_t>(c))) {
      if (stem.size() < max_stem && std::isalpha(static_cast<unsigned char>(a))) {
        stem += upper(a);
      }
    }
  }
  return stem.empty() ? std::string("TALVIK") : stem;
}

std::string dos_application_name(std::string_view stem, int collision) {
  std::string name(stem.substr(0, max_stem));
  if (collision > 0) {
    const std::string number = std::to_string(collision);
    name = name.substr(0, max_stem - std::min(number.size(), max_stem)) + number;
  }
  return name + ".APP";
}

std::string_view file_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool same_dos_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace talvik::app_tool
