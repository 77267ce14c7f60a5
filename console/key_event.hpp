// A key event of the type-ahead: a character key (one byte 1 to 255, code page 437) or a
// special key (the byte 0 and a PC scan code). poll_key hands them out as texts of 1 or 2 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace talvik {

struct KeyEvent {
  std::uint8_t code = 0;  // the character; 0 for a special key
  std::uint8_t scan = 0;  // the scan code of a special key; 0 for a character key

  static constexpr KeyEvent character(std::uint8_t c) { return {c, 0}; }
  static constexpr KeyEvent special(std::uint8_t scan_code) { return {0, scan_code}; }
  constexpr bool is_special() const { return code == 0; }
  // The text poll_key returns: one byte, or the two bytes 0 and the scan code.
  std::string text() const {
    return is_special() ? std::string{'\0', static_cast<char>(scan)}
                        : std::string(1, static_cast<char>(code));
  }
  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The scan codes of the special keys the program knows; any other is discarded when read.
bool is_known_special_key(std::uint8_t scan);

namespace scan {
inline constexpr std::uint8_t ctrl_2 = 3, shift_tab = 15, f1 = 59, f10 = 68, home = 71, up = 72,
                              page_up = 73, left = 75, right = 77, end = 79, down = 80,
                              page_down = 81, insert = 82, del = 83, ctrl_prtsc = 114,
                              ctrl_left = 115, ctrl_right = 116, ctrl_end = 117,
                              ctrl_page_down = 118, ctrl_home = 119, ctrl_page_up = 132,
                              f11 = 133, f12 = 134;
}  // namespace scan

}  // namespace talvik
