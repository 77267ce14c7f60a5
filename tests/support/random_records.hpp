// Random application records as the program's line editor could have typed them, for
// property tests. A fixed seed gives the same records, so a failure repeats.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "app/format/application_record.hpp"
#include "console/keyboard.hpp"

namespace talvik::test_support {

// Mostly short values, now and then an empty one or one as long as the line editor allows;
// spaces, commas and underscores (the separators of the file's last line and of the nodelist)
// far more often than chance, the other bytes drawn from every byte the line editor takes.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint32_t seed) : random_(seed) {
    for (int b = 1; b <= 0xFF; ++b) {
      if (is_text_byte(static_cast<std::uint8_t>(b))) bytes_.push_back(static_cast<char>(b));
    }
  }

  ApplicationRecord next() {
    ApplicationRecord r;
    for (const RecordField& f : record_fields) r.*f.member = value();
    return r;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

 private:
  std::string value() {
    const int kind = pick(0, 9);
    const std::size_t length = kind == 0   ? 0
                               : kind == 1 ? Keyboard::max_line
                                           : static_cast<std::size_t>(pick(1, 40));
    std::string v;
    for (std::size_t i = 0; i < length; ++i) {
      const int k = pick(0, 9);
      v += k == 0 ? ' ' : k == 1 ? ',' : k == 2 ? '_' : bytes_[pick(0, int(bytes_.size()) - 1)];
    }
    return v;
  }

  std::mt19937 random_;
  std::vector<char> bytes_;
};

}  // namespace talvik::test_support
