// Whole-screen pictures that the tests write beside the program: every cell one character in
// one attribute, with labels over them, so that what the program writes stands out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talvik {

struct PictureLabel {
  int row;
  int column;
  std::string text;
};

inline void write_picture(const std::filesystem::path& path, std::uint8_t attr,
                          const std::vector<PictureLabel>& labels = {}, char fill = ' ') {
  std::string cells(4000, '\0');
  for (std::size_t i = 0; i < 4000; i += 2) {
    cells[i] = fill;
    cells[i + 1] = static_cast<char>(attr);
  }
  for (const auto& label : labels) {
    for (std::size_t i = 0; i < label.text.size(); ++i) {
      cells[2 * (80 * static_cast<std::size_t>(label.row - 1) +
                 static_cast<std::size_t>(label.column - 1) + i)] = label.text[i];
    }
  }
  std::ofstream(path, std::ios::binary) << std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7) << cells;
}

}  // namespace talvik
