// What the terminal's terminfo entry says, where the program needs it and no probe can tell:
// read from the compiled database the way the curses library finds it ($TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, then /etc/terminfo, /lib/terminfo, /usr/share/terminfo), without
// linking the library.
#pragma once

#include <optional>
#include <string_view>

namespace talvik {

namespace terminfo {
// Boolean capabilities by their place in the compiled entry (the order of term.h).
inline constexpr int back_color_erase = 28;  // bce
}  // namespace terminfo

// Boolean capability `index` of the entry for `term`; nothing when no entry is found (or the
// name cannot be a terminal's: empty, with a '/', or starting with '.').
std::optional<bool> terminfo_boolean(std::string_view term, int index);

// Whether erased cells take the current background. Every terminal in use does so but GNU
// screen (TERM names screen, and not tmux's), which does only with `defbce on`; for it the
// terminfo entry of TERM decides (screen-bce has bce, screen does not).
bool has_background_colour_erase(const char* term, const char* sty, const char* tmux);

}  // namespace talvik
