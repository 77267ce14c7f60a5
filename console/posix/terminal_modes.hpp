// The terminal modes the program switches on for the run and gives back (for an outside
// program, and at the end).
#pragma once

#include <array>
#include <string_view>

namespace talvik {

// Kitty keyboard flags: disambiguate (1), every key as an escape code, modifier keys alone
// included (8), with its text (16). Shift, Ctrl or Alt pressed alone then end sleep_or_key;
// releases are not asked for.
inline constexpr std::string_view push_kitty_flags = "\x1b[>25u";
inline constexpr std::string_view pop_kitty_flags = "\x1b[<u";
inline constexpr std::string_view bracketed_paste_on = "\x1b[?2004h";
inline constexpr std::string_view bracketed_paste_off = "\x1b[?2004l";
// The private modes the program switches for the run, asked for at the start: the cursor's
// visibility, bracketed paste and xterm's metaSendsEscape.
inline constexpr std::array<int, 3> borrowed_modes = {25, 2004, 1036};

}  // namespace talvik
