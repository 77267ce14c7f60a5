#include "console/posix/pens.hpp"

#include <cstdint>

namespace talvik {

const SgrTable& complete_sgrs(bool ansi_bbs, bool truecolor) {
  static const auto build = [](auto make) {
    SgrTable t;
    for (int a = 0; a < 256; ++a) t[a] = make(static_cast<std::uint8_t>(a));
    return t;
  };
  static const SgrTable palette = build([](std::uint8_t a) { return pc_colour::sgr(a); });
  static const SgrTable exact =
      build([](std::uint8_t a) { return pc_colour::sgr(a, {.truecolor = true}); });
  static const SgrTable bbs =
      build([](std::uint8_t a) { return pc_colour::sgr(a, {.bold_for_bright = true}); });
  return ansi_bbs ? bbs : truecolor ? exact : palette;
}

}  // namespace talvik
