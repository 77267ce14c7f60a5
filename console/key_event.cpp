#include "console/key_event.hpp"

namespace talvik {

bool is_known_special_key(std::uint8_t s) {
  return s == 3 || s == 15 || (s >= 16 && s <= 25) || (s >= 30 && s <= 38) ||
         (s >= 44 && s <= 50) || (s >= 59 && s <= 68) || s == 71 || s == 72 || s == 73 ||
         s == 75 || s == 77 || s == 79 || s == 80 || s == 81 || s == 82 || s == 83 ||
         (s >= 84 && s <= 140);
}

}  // namespace talvik
