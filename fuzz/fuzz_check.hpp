// What the fuzz targets share: a check that stops the run with a message (libFuzzer then keeps
// the input that broke it), and a reader that takes small numbers off the front of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <span>
#include <string_view>

namespace talvik::fuzz {

inline void check(bool ok, std::string_view what,
                  std::source_location where = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "\n*** check failed at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
  std::abort();
}

// Takes bytes off the front of the input; past its end every read gives 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  bool empty() const { return at_ >= data_.size(); }
  std::size_t left() const { return data_.size() - at_; }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  // A number from 0 to `count` - 1 (count at most 256).
  int below(int count) { return count <= 1 ? 0 : byte() % count; }
  // Up to `n` bytes (fewer at the end).
  std::span<const std::uint8_t> bytes(std::size_t n) {
    const std::size_t k = n < left() ? n : left();
    auto out = data_.subspan(at_, k);
    at_ += k;
    return out;
  }
  std::span<const std::uint8_t> rest() { return bytes(left()); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// The system's libvterm (0.1.4) writes past its array of control sequence parameters when a
// CSI holds more than 16 of them (ESC [ 1;1;...;1 m with 17 numbers crashes it), so every
// emulator fed such bytes crashes: the outside-program runner's included. A target that feeds
// an emulator leaves such input out (its other checks still run), so that this one known fault
// does not hide the rest. The library is lenient about what comes between ESC and the '['
// (control bytes and intermediates), so this errs on the safe side: 16 separators (';' or ':')
// with no final byte between them, whatever else is there, count as such a sequence.
inline bool has_csi_beyond_emulator_limit(std::string_view bytes) {
  int separators = 0;
  for (unsigned char b : bytes) {
    if (b == ';' || b == ':') {
      if (++separators >= 16) return true;
    } else if (b == 0x1B || b == 0x9B || b == 0x18 || b == 0x1A || (b >= 0x40 && b <= 0x7E)) {
      separators = 0;  // a new sequence, a cancel or a final byte
    }
  }
  return false;
}

}  // namespace talvik::fuzz
