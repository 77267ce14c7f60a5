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
// screen, which does only with `defbce on`. The innermost terminal is GNU screen when it said
// so in its secondary attributes (`terminal_kind` 83; tmux says 84), else when STY is set
// without TMUX, or TERM names screen (and TMUX does not say tmux named itself so). Inside GNU
// screen a TERM of its own entries decides by terminfo (screen-bce has bce, screen does not);
// any other TERM there (`term xterm-256color` in .screenrc) is only a name, and screen erases
// with the default colours unless told otherwise.
bool has_background_colour_erase(const char* term, const char* sty, const char* tmux,
                                 std::optional<int> terminal_kind = std::nullopt);

}  // namespace talvik
